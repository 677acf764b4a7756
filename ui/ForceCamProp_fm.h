#pragma once

// The "Force Exposure" window: a stay-on-top window over TForceCamProp, opened by the camera
// page's `butForceExposure`. Its controls show the state of the one TForceCamProp and every
// change goes to it at once; changing the exposure, the check box to force or a percentage
// forces the choice on the camera again (Apply). Below the controls a line lists what the
// last Apply skipped (no such control, or a value the camera refused), whoever called it.
//
// Enabling: the exposure track bar and its labels only with the camera-control interface;
// the three panel boxes only with the property-page interface; a panel's controls only when
// that interface and the panel's box are both checked.

#include <QWidget>
#include <array>
#include <memory>

class IniFile;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QSlider;
class TForceCamProp;

namespace Ui {
class ForceCamProp;
} // namespace Ui

namespace ui {

class ForceCamPropForm : public QWidget {
    Q_OBJECT

public:
    // The window is created hidden; prop outlives it.
    explicit ForceCamPropForm(TForceCamProp& prop, QWidget* parent = nullptr);
    ~ForceCamPropForm() override;

    // Loads TForceCamProp's settings (which forces them once) and shows them.
    void LoadSettings(IniFile& ini);
    void SaveSettings(IniFile& ini) const;
    // Shows TForceCamProp's state in the controls again, without applying it.
    void refresh();

    TForceCamProp& forceCamProp() { return prop_; }

private:
    // Handlers, named after their controls.
    void cbInterfaceClick(QCheckBox* sender);
    void cbPanelStateClick(int panel);
    void tbExposureChange(int position);
    void cbForceClick(bool checked);
    void tbForceChange(int panel, int position);
    void edPPageNumChange(int panel);
    void edPControlNumChange(int panel);

    void updateEnabling();
    void showNames(int panel);
    void showApplyNotes();

    TForceCamProp& prop_;
    std::unique_ptr<Ui::ForceCamProp> ui_;
    // The panels' controls, indexed 0..2 for panels 1 to 3.
    std::array<QCheckBox*, 3> panelStates_{};
    std::array<QFrame*, 3> panels_{};
    std::array<QLineEdit*, 3> pageEdits_{};
    std::array<QLineEdit*, 3> controlEdits_{};
    std::array<QLabel*, 3> pageNames_{};
    std::array<QLabel*, 3> controlNames_{};
    std::array<QSlider*, 3> forceBars_{}; // panels 2 and 3
    std::array<QLabel*, 3> forceLabels_{};
    bool showing_ = false; // the controls are being filled from the state: no Apply
};

} // namespace ui
