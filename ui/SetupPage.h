#pragma once

// The Setup page (form KelvaneSetup): the tracking model and its dimensions, the clip's mount
// and centre-of-rotation offsets (with their calibration), the interpolation between frames
// and the precise pose with its field of view.

#include "settings/Parameters.h"
#include "ui/PageContext.h"

#include <array>
#include <cstdint>
#include <memory>

class QLineEdit;
class QSlider;
class QToolButton;

namespace Ui {
class KelvaneSetup;
} // namespace Ui

namespace ui {

class SetupPage final : public WindowPage {
public:
    SetupPage(PageContext& context, QWidget* page);
    ~SetupPage() override;

    // Its part of applying the configuration: the tracking-model button of the stored method.
    void applyTrackingMethod(int method);
    // Its part of applying the configuration: clip mount and offsets, interpolation, the model of
    // the method and the dimensions.
    void applyConfiguration(const TConfig& config, std::uint8_t method);
    // The buttons and the dimensions show the method in use.
    void showTrackingMethod(int method);

protected:
    // The dimension fields: Enter moves to the next field, leaving a field applies its model.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Handlers (names of the design).
    void sbTrackingMethodClick(int method);
    void Apply3PClipChanges();
    void Apply3PCapChanges();
    void Apply4PChanges();
    bool editEnterKeyPress(QLineEdit* field);
    void rgClipMountClick(int index);
    void tb3POffsetChange(int index);
    void butOffsetDefaultClick();
    void butOffsetCalibrateClick();
    void udNumExtraInterpSamplesClick(int position);
    void cbAutoInterpClick();
    void udInterpWebcamFPSClick(int fps);
    void showAutoSampleCount();
    void cbPrecisePoseClick();
    void udFieldOfViewChange(int degrees);

    bool applyDimensions(int model);

    std::unique_ptr<Ui::KelvaneSetup> form_;
    std::array<QToolButton*, kTrackingMethodCount> trackButtons_{};
    std::array<QSlider*, kOffset3PtsCount> offsetBars_{};
    std::array<QLabel*, kOffset3PtsCount> offsetLabels_{};
    std::array<QLineEdit*, 4> clipFields_{};      // z1, y1, z2, y2 (ClipField order)
    std::array<QLineEdit*, 3> capFields_{};       // x, y, z
    std::array<QLineEdit*, 5> fourPointFields_{}; // x1, y1, z1, y2, z2
    bool applyingDimensions_ = false;
};

} // namespace ui
