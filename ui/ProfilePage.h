#pragma once

// The Profile page (form KelvaneProfile): the profile's sensitivity, smoothing, inversion and
// enable per axis, zoom, dynamic and point smoothing, the average and the smoothing modes'
// multipliers. The profile manager, which start-up places into `gpProfiles`, is the window's
// glue (ui/Kelvane_fm_profiles.cpp).

#include "settings/Parameters.h"
#include "ui/PageContext.h"

#include <array>
#include <memory>

class QCheckBox;
class QGroupBox;
class QSlider;

namespace Ui {
class KelvaneProfile;
} // namespace Ui

namespace ui {

class ProfilePage final : public WindowPage {
public:
    ProfilePage(PageContext& context, QWidget* page);
    ~ProfilePage() override;

    // Its part of applying a profile: average (with its handler), sensitivity and smoothing,
    // inversion and axis enable, zoom, dynamic (with its handler) and point smoothing.
    void applyProfile(const TProfile& profile);
    // Its part of applying a profile: the smoothing multipliers.
    void applySmoothingMultipliers(const TProfile& profile);
    void applyHints();

    // The axis boxes the hotkeys switch, in AxisIndex order.
    const std::array<QCheckBox*, kAxisCount>& axisBoxes() const { return cbAxisEnabled_; }
    QGroupBox* profilesBox() const;

private:
    // Handlers (names of the design).
    void tbSensitivityChange(int axis);
    void tbDeadzoneChange(int axis);
    void cbInvertClick(int axis);
    void cbAxisEnabledClick(int axis);
    void tbGameDeadzoneZoomingChange(int position);
    void tbAverageChange(int position);
    void tbDynamicDeadzoneChange(int position);
    void tbPointDeadzoneChange(int position);
    void tbSmoothStableChange(int position);
    void tbSmoothRawChange(int position);

    std::unique_ptr<Ui::KelvaneProfile> form_;
    std::array<QSlider*, kAxisCount> tbGameSensitivity_{};
    std::array<QSlider*, kAxisCount> tbGameDeadzone_{};
    std::array<QLabel*, kAxisCount> laGameSensitivity_{};
    std::array<QLabel*, kAxisCount> laGameDeadzone_{};
    std::array<QCheckBox*, kAxisCount> cbGameInvert_{};
    std::array<QCheckBox*, kAxisCount> cbAxisEnabled_{};
};

} // namespace ui
