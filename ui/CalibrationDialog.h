#pragma once

// The centre-of-rotation calibration of the clip ("Calibrate" in the group "Center of Rotation
// Calibration"): Start records the frame routine's clip frames while the dialog asks the player
// to turn the head left and right, nod it up and down and tilt it left and right, about ten
// seconds with the progress shown; then the fitted offsets stand beside the current ones, with
// how much the position still moves while rotating before and after. Accept is possible only
// for a recording the fit accepts; a refused one says why. Nothing changes here: the window
// puts the accepted offsets into the sliders.

#include "tracking/RotationCalibration.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <array>
#include <cstdint>

class QLabel;
class QProgressBar;
class QPushButton;

namespace ui {

class CalibrationDialog : public QDialog {
    Q_OBJECT

public:
    // Duration of each phase (Turn, Nod, Tilt) in milliseconds.
    using PhaseDurations = std::array<int, kCalibrationPhaseCount>;
    static constexpr PhaseDurations kPhaseDurations{5000, 2500, 2500};

    // `current`: the offsets in use (YX, XX, XY, XZ); `clipMount` the mount side (0 left).
    CalibrationDialog(RotationCalibrationRecorder& recorder,
                      const std::array<std::int32_t, 4>& current, std::int32_t clipMount,
                      QWidget* parent = nullptr, PhaseDurations durations = kPhaseDurations);
    ~CalibrationDialog() override; // stops the recording

    // The last recording's fit (valid once one has ended).
    const CalibrationResult& result() const { return result_; }

    QPushButton* startButton() const { return start_; }
    QPushButton* acceptButton() const { return accept_; }
    QPushButton* cancelButton() const { return cancel_; }
    QProgressBar* progress() const { return progress_; }
    QLabel* instruction() const { return instruction_; }
    QLabel* summary() const { return summary_; }
    // The calibrated offset shown for index 0..3 (YX, XX, XY, XZ).
    QLabel* calibratedLabel(int index) const {
        return calibrated_[static_cast<std::size_t>(index)];
    }

private:
    void startRecording();
    void tick();
    void finish();

    RotationCalibrationRecorder& recorder_;
    std::array<std::int32_t, 4> current_;
    std::int32_t clipMount_;
    PhaseDurations durations_;
    CalibrationResult result_;
    QTimer timer_;
    QElapsedTimer elapsed_;
    QLabel* instruction_ = nullptr;
    QLabel* frames_ = nullptr;
    QProgressBar* progress_ = nullptr;
    std::array<QLabel*, 4> calibrated_{};
    QLabel* summary_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* accept_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace ui
