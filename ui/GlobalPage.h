#pragma once

// The Global page (form KelvaneGlobal): the configuration's sensitivity, smoothing and
// inversion per axis, zoom smoothing, auto-centring and the program's options (start-up
// entry, start minimised, confirm close, auto-minimise, auto load and save of profiles).

#include "settings/Parameters.h"
#include "ui/PageContext.h"

#include <array>
#include <filesystem>
#include <memory>

class QCheckBox;
class QSlider;

namespace Ui {
class KelvaneGlobal;
} // namespace Ui

namespace ui {

class GlobalPage final : public WindowPage {
public:
    // The start-up entry "Launch at startup" writes: its file and the program it starts.
    struct Autostart {
        std::filesystem::path entryFile;
        std::filesystem::path programFile;
    };

    GlobalPage(PageContext& context, QWidget* page, Autostart autostart);
    ~GlobalPage() override;

    // Its part of applying the configuration: sensitivity and smoothing, zoom smoothing and
    // inversion, auto-centring (with its handlers), the options.
    void applyConfiguration(const TConfig& config);
    void applyHints();

private:
    // Handlers (names of the design).
    void tbSensitivityChange(int axis);
    void tbDeadzoneChange(int axis);
    void cbInvertClick(int axis);
    void tbGlobalDeadzoneZoomingChange(int position);
    void cbAutoCenteringClick();
    void tbAutoCenteringSpeedChange(int position);
    void cbOptionsClick(int index);

    std::unique_ptr<Ui::KelvaneGlobal> form_;
    Autostart autostart_;
    std::array<QSlider*, kAxisCount> tbGlobalSensitivity_{};
    std::array<QSlider*, kAxisCount> tbGlobalDeadzone_{};
    std::array<QLabel*, kAxisCount> laGlobalSensitivity_{};
    std::array<QLabel*, kAxisCount> laGlobalDeadzone_{};
    std::array<QCheckBox*, kAxisCount> cbGlobalInvert_{};
    std::array<QCheckBox*, kBinaryOptionCount> optionBoxes_{};
};

} // namespace ui
