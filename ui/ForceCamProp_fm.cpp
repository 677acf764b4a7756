/*
 * Shows the settings held by a TForceCamProp and passes the user's edits back to it. The form
 * keeps no settings of its own: handlers write to prop_, and enabling and names are then read back
 * from it. Moving a slider or clicking the force box also calls Apply(), whose notes reach the
 * form through the callback set in the constructor. refresh() goes the other way and refills the
 * widgets from prop_, with showing_ telling the slider handlers not to write back. prop_ is a
 * reference and must outlive the form.
 */
#include "ui/ForceCamProp_fm.h"

#include "capture/ForceCamProp.h"
#include "ui_ForceCamProp_fm.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStringList>

namespace ui {

ForceCamPropForm::ForceCamPropForm(TForceCamProp& prop, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), prop_(prop),
      ui_(std::make_unique<Ui::ForceCamProp>()) {
    ui_->setupUi(this);
    panelStates_ = {ui_->cbPanelState1, ui_->cbPanelState2, ui_->cbPanelState3};
    panels_ = {ui_->paControl1, ui_->paControl2, ui_->paControl3};
    pageEdits_ = {ui_->edPageNum1, ui_->edPageNum2, ui_->edPageNum3};
    controlEdits_ = {ui_->edControlNum1, ui_->edControlNum2, ui_->edControlNum3};
    pageNames_ = {ui_->laPageName1, ui_->laPageName2, ui_->laPageName3};
    controlNames_ = {ui_->laControlName1, ui_->laControlName2, ui_->laControlName3};
    // The first panel has a check box, cbForce1, in place of a force slider and label. Its null
    // entries mark that, and loops over the panels must test for them.
    forceBars_ = {nullptr, ui_->tbForce2, ui_->tbForce3};
    forceLabels_ = {nullptr, ui_->laForce2, ui_->laForce3};

    // The number edits take digits only, at most nine: every text is a valid int32.
    auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]{0,9}"), this);
    for (int i = 0; i < TForceCamProp::kPanelCount; ++i) {
        pageEdits_[i]->setValidator(digits);
        controlEdits_[i]->setValidator(digits);
        // clicked comes from the user and not from setChecked(), so filling the check boxes starts
        // no handler. textChanged and valueChanged also fire on changes made by code, which is why
        // refresh() blocks the edits and sets showing_.
        connect(panelStates_[i], &QCheckBox::clicked, this, [this, i] { cbPanelStateClick(i); });
        connect(pageEdits_[i], &QLineEdit::textChanged, this, [this, i] { edPPageNumChange(i); });
        connect(controlEdits_[i], &QLineEdit::textChanged, this,
                [this, i] { edPControlNumChange(i); });
        if (forceBars_[i] != nullptr) {
            connect(forceBars_[i], &QSlider::valueChanged, this,
                    [this, i](int position) { tbForceChange(i, position); });
        }
    }
    connect(ui_->cbCameraControlInterface, &QCheckBox::clicked, this,
            [this] { cbInterfaceClick(ui_->cbCameraControlInterface); });
    connect(ui_->cbPropertyPageInterface, &QCheckBox::clicked, this,
            [this] { cbInterfaceClick(ui_->cbPropertyPageInterface); });
    connect(ui_->tbExposure, &QSlider::valueChanged, this, &ForceCamPropForm::tbExposureChange);
    connect(ui_->cbForce1, &QCheckBox::clicked, this, &ForceCamPropForm::cbForceClick);

    prop_.setAppliedNotify([this] { showApplyNotes(); });
    refresh();
}

ForceCamPropForm::~ForceCamPropForm() {
    // The callback captures this, so it has to be removed before the form is gone, or a later
    // Apply() could call into a destroyed object.
    prop_.setAppliedNotify({});
}

void ForceCamPropForm::LoadSettings(IniFile& ini) {
    prop_.LoadSettings(ini);
    refresh();
}

void ForceCamPropForm::SaveSettings(IniFile& ini) const {
    prop_.SaveSettings(ini);
}

// Refills the widgets without writing anything back to prop_ or applying it. The enabling and the
// notes come last, when the fields are filled.
void ForceCamPropForm::refresh() {
    showing_ = true;
    ui_->cbCameraControlInterface->setChecked(prop_.cameraControlInterface());
    ui_->cbPropertyPageInterface->setChecked(prop_.propertyPageInterface());
    ui_->tbExposure->setValue(prop_.exposure());
    // Set here as well as in the slider's handler, because setValue() emits nothing when the
    // slider already stands at that value and the label would keep its old text.
    ui_->laExposureSetting->setText(QString::number(prop_.exposure()));
    for (int i = 0; i < TForceCamProp::kPanelCount; ++i) {
        const TForceCamProp::Panel& panel = prop_.panel(i);
        panelStates_[i]->setChecked(panel.state);
        {
            // The names are shown once below, not once per edit.
            const QSignalBlocker pageBlock(pageEdits_[i]);
            const QSignalBlocker controlBlock(controlEdits_[i]);
            pageEdits_[i]->setText(QString::number(panel.page));
            controlEdits_[i]->setText(QString::number(panel.control));
        }
        if (forceBars_[i] != nullptr) {
            forceBars_[i]->setValue(panel.percent);
            forceLabels_[i]->setText(QString::number(panel.percent));
        } else {
            ui_->cbForce1->setChecked(panel.force);
        }
        showNames(i);
    }
    showing_ = false;
    updateEnabling();
    showApplyNotes();
}

// ---------------------------------------------------------------------------------------
// Handlers

void ForceCamPropForm::cbInterfaceClick(QCheckBox* sender) {
    // The two interfaces exclude each other; the state decides, the boxes follow.
    const bool pageInterfaceWas = prop_.propertyPageInterface();
    if (sender == ui_->cbCameraControlInterface) {
        prop_.setCameraControlInterface(sender->isChecked());
    } else if (sender == ui_->cbPropertyPageInterface) {
        prop_.setPropertyPageInterface(sender->isChecked());
    }
    ui_->cbCameraControlInterface->setChecked(prop_.cameraControlInterface());
    ui_->cbPropertyPageInterface->setChecked(prop_.propertyPageInterface());
    updateEnabling();
    // The names depend on the page interface: "" or "No Name" while it is off.
    if (prop_.propertyPageInterface() != pageInterfaceWas) {
        // The test compares the state before and after instead of looking at the sender, since a
        // click on the other interface's box can change the page interface too.
        for (int i = 0; i < TForceCamProp::kPanelCount; ++i) {
            showNames(i);
        }
    }
}

void ForceCamPropForm::cbPanelStateClick(int panel) {
    // Stored first, because updateEnabling() reads the panel's state from prop_ and not from the
    // check box.
    prop_.setPanelState(panel, panelStates_[panel]->isChecked());
    updateEnabling();
}

void ForceCamPropForm::tbExposureChange(int position) {
    // The label follows the slider in both cases; storing and applying are left out while
    // refresh() moves it.
    ui_->laExposureSetting->setText(QString::number(position));
    if (showing_) {
        return;
    }
    prop_.setExposure(position);
    prop_.Apply();
}

void ForceCamPropForm::cbForceClick(bool checked) {
    prop_.setForce(checked);
    prop_.Apply();
}

void ForceCamPropForm::tbForceChange(int panel, int position) {
    forceLabels_[panel]->setText(QString::number(position));
    if (showing_) {
        return;
    }
    prop_.setPercent(panel, position);
    prop_.Apply();
}

void ForceCamPropForm::edPPageNumChange(int panel) {
    QLineEdit* edit = pageEdits_[panel];
    if (edit->text().isEmpty()) {
        // An emptied edit gets the stored number back. If page 3 is stored and the user deletes
        // the "3", setText("3") emits textChanged, this handler runs again with text, stores 3 and
        // shows the names, and then the outer call returns. The nested call ends there because a
        // number's text is never empty.
        edit->setText(QString::number(prop_.panel(panel).page)); // comes back here
        return;
    }
    prop_.setPageNumber(panel, edit->text().toInt());
    showNames(panel);
}

void ForceCamPropForm::edPControlNumChange(int panel) {
    QLineEdit* edit = controlEdits_[panel];
    if (edit->text().isEmpty()) {
        edit->setText(QString::number(prop_.panel(panel).control)); // comes back here
        return;
    }
    // Only this panel's names are looked up again, after the new number is stored, because
    // showNames() reads it from prop_.
    prop_.setControlNumber(panel, edit->text().toInt());
    showNames(panel);
}

// ---------------------------------------------------------------------------------------

void ForceCamPropForm::updateEnabling() {
    const bool cameraControl = prop_.cameraControlInterface();
    ui_->tbExposure->setEnabled(cameraControl);
    ui_->laExposure->setEnabled(cameraControl);
    ui_->laExposureSetting->setEnabled(cameraControl);
    const bool pages = prop_.propertyPageInterface();
    for (int i = 0; i < TForceCamProp::kPanelCount; ++i) {
        panelStates_[i]->setEnabled(pages);
        // A panel's fields need both the page interface and the panel's own state, while its check
        // box needs just the interface. With the interface on and the state off, the box can still
        // be ticked to open the panel.
        panels_[i]->setEnabled(pages && prop_.panel(i).state);
    }
}

// The page's name and the control's on it: the control's name depends on the page too.
void ForceCamPropForm::showNames(int panel) {
    const TForceCamProp::Panel& p = prop_.panel(panel);
    pageNames_[panel]->setText(QString::fromStdString(prop_.PageName(p.page)));
    // The kind of control comes from the panel's index, so the same page and control numbers can
    // be looked up as different kinds in different panels.
    controlNames_[panel]->setText(QString::fromStdString(
        prop_.ControlName(p.page, TForceCamProp::panelKind(panel), p.control)));
}

// Runs after each refresh() and whenever prop_ reports an apply. The notes replace the earlier
// ones, and the label is hidden when there are none.
void ForceCamPropForm::showApplyNotes() {
    QStringList lines;
    for (const std::string& note : prop_.lastApplyNotes()) {
        lines << QString::fromStdString(note);
    }
    ui_->laApplyNotes->setText(lines.join('\n'));
    ui_->laApplyNotes->setVisible(!lines.isEmpty());
}

} // namespace ui
