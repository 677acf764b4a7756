#pragma once

// The Output page (form KelvaneOutput): the six output switches, the mouse's sources and
// modes, the joystick's controller number and the key outputs' thresholds, auto-press boxes
// and keys. The devices behind them are WindowOutputs' (ui/WindowOutputs.h).

#include "settings/Parameters.h"
#include "ui/PageContext.h"

#include <array>
#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QSlider;
class HotKeyEdit;

namespace Ui {
class KelvaneOutput;
} // namespace Ui

namespace ui {

class OutputPage final : public WindowPage {
    Q_OBJECT

public:
    OutputPage(PageContext& context, QWidget* page);
    ~OutputPage() override;

    // Its part of applying a profile: the output switches, the mouse's switches, sources and
    // wheel scale, the joystick controller (with its handler).
    void applyProfile(const TProfile& profile);
    // Its part of applying a profile: the key outputs' thresholds, auto-press boxes and keys.
    void applyKeyOutputFields(const TProfile& profile);
    // Control tables.
    const std::array<QCheckBox*, kOutputCount>& outputBoxes() const { return outputBoxes_; }
    const std::array<std::array<HotKeyEdit*, 2>, kAxisCount>& keyOutputKeys() const {
        return keyOutputKeys_;
    }
    QGroupBox* outputsBox() const;
    QLabel* joystickImage() const;

signals:
    // udPPJoyControllerClick: the joystick's controller number.
    void joystickControllerSelected(int controller);
    // The end of cbOutputClick, and the output boxes filled from a profile.
    void outputBoxClicked();
    void outputBoxesApplied();

private:
    // Handlers (names of the design).
    void cbOutputClick(int index);
    void combMouseSourceSelect(int channel);
    void cbMouseModeClick(QCheckBox* sender);
    void tbMouseWheelScaleChange(int position);
    void cbMiddleMouseClick();
    void udPPJoyControllerClick(int controller);
    void tbKeyOutputThresholdChange(int axis);
    void cbKeyOutputAutoPressClick(int axis);

    std::unique_ptr<Ui::KelvaneOutput> form_;
    std::array<QSlider*, kAxisCount> tbKeyOutputThreshold_{};
    std::array<QCheckBox*, kAxisCount> cbKeyOutputAutoPress_{};
    std::array<std::array<HotKeyEdit*, 2>, kAxisCount> keyOutputKeys_{};
    std::array<QCheckBox*, kOutputCount> outputBoxes_{};
    std::array<QComboBox*, kMouseChannelCount> mouseSources_{};
};

} // namespace ui
