/*
 * Connects the controls of the Cam page to the engine. Choosing a source or moving the threshold
 * calls the engine directly, and an exception from it becomes an error message; the camera and
 * stream buttons only pass a request on, and the dialogs open through openCameraPage() and
 * openStreamPage(). connectVideoControls() must run before videoStateChanged() or
 * openStreamPage(), which use the controls it makes. start() needs the engine and makes the
 * exposure window.
 */
#include "ui/CamPage.h"

#include "engine/EngineControl.h"
#include "ui/CameraDialog.h"
#include "ui/ForceCamProp_fm.h"
#include "ui/Kelvane_fm.h"
#include "ui/VideoControls.h"
#include "ui/VideoWidget.h"
#include "ui_KelvaneCam.h"

#include <QComboBox>

namespace ui {

void Dialogs::cameraDialog(QWidget* parent, const CameraDevice& camera) {
    showCameraDialog(camera, parent);
}

std::optional<StreamChoice> Dialogs::streamDialog(QWidget* parent, const CameraDevice& camera,
                                                  const std::string& currentSubtype,
                                                  int currentWidth, int currentHeight) {
    return showStreamDialog(camera, currentSubtype, currentWidth, currentHeight, parent);
}

CamPage::CamPage(PageContext& context, QWidget* page)
    : WindowPage(context, page), form_(std::make_unique<Ui::KelvaneCam>()) {
    form_->setupUi(page);
    connect(form_->combDevices, &QComboBox::activated, this, &CamPage::combDevicesChange);
    connect(form_->tbSeuil, &QSlider::valueChanged, this, &CamPage::tbSeuilChange);
    connect(form_->butCamera, &QPushButton::clicked, this, &CamPage::butCameraClick);
    connect(form_->butStream, &QPushButton::clicked, this, &CamPage::butStreamClick);
    connect(form_->butForceExposure, &QPushButton::clicked, this, &CamPage::butForceExposureClick);
    // The engine is looked up at each call, not when the page is built; without one the widget
    // simply gets no picture.
    form_->VideoWindow1->setFrameSource(
        [this] { return engine_ != nullptr ? engine_->latestPicture() : std::nullopt; });
}

// Defined here because the header only declares the three owned types, and unique_ptr needs them
// complete to delete them.
CamPage::~CamPage() = default;

void CamPage::connectVideoControls(QPushButton* start, QCheckBox* mouseOutput) {
    videoControls_ = std::make_unique<VideoControls>(
        VideoControls::Controls{form_->combDevices, start, form_->butCamera, form_->butStream,
                                form_->butForceExposure, mouseOutput, form_->VideoWindow1});
    // Stays hidden until updateVideoVisibility() finds capture in a state other than stopped.
    form_->VideoWindow1->hide();
}

void CamPage::start() {
    forceCamPropForm_ = std::make_unique<ForceCamPropForm>(engine_->forceCamProp(), window_);
}

void CamPage::applyConfiguration(const TConfig& config) {
    quietly(form_->tbSeuil, [&](QSlider* s) { s->setValue(config.Threshold); });
    // Called by hand because the slider does not signal a value it already has. It passes the
    // slider's own value, which is kept within the slider's range, so the label and the engine get
    // the same number.
    tbSeuilChange(form_->tbSeuil->value());
    form_->laKelvaneFilter->setText(qs(engine_->filterBuildName()));
}

void CamPage::videoStateChanged(const VideoState& state) {
    videoControls_->apply(state);
}

void CamPage::openCameraPage(const CameraDevice& camera) {
    dialogs_->cameraDialog(window_, camera);
}

void CamPage::openStreamPage(const CameraDevice& camera) {
    // The line of the stream asked for and the capture size is selected at first.
    const VideoState& video = videoControls_->state();
    const std::optional<StreamChoice> choice =
        dialogs_->streamDialog(window_, camera, video.subtype, video.width, video.height);
    // Without a choice the stream format stays as it is.
    if (choice) {
        engine_->setStreamFormat(choice->subtype, choice->width, choice->height);
    }
}

void CamPage::updateVideoVisibility() {
    form_->VideoWindow1->setVisible(engine_ != nullptr &&
                                    engine_->runState() != VideoState::Stopped);
}

void CamPage::repaintVideo() {
    form_->VideoWindow1->update();
}

void CamPage::clearVideo() {
    form_->VideoWindow1->clear();
}

void CamPage::combDevicesChange(int index) {
    try {
        engine_->selectSource(index);
    } catch (const std::exception& e) {
        showError(qs(e.what()));
    }
    // Reached after a failed selection too, so the label shows what the engine reports now.
    form_->laKelvaneFilter->setText(qs(engine_->filterBuildName()));
    // Another source: the "Force Exposure" window's page and control names follow.
    if (forceCamPropForm_ && forceCamPropForm_->isVisible()) {
        forceCamPropForm_->refresh();
    }
}

void CamPage::tbSeuilChange(int position) {
    // Set before the engine is asked, so the label follows the slider even when the engine refuses
    // the value.
    form_->laSeuil->setText(number(position));
    try {
        engine_->setThreshold(position);
    } catch (const std::exception& e) {
        showError(qs(e.what())); // "Failed to set IID_ISeuil.": capture goes on
    }
}

void CamPage::butCameraClick() {
    if (engine_ != nullptr) {
        engine_->showCameraPage();
    }
}

void CamPage::butStreamClick() {
    if (engine_ != nullptr) {
        engine_->showStreamPage();
    }
}

void CamPage::butForceExposureClick() {
    // Before start() there is no window to show, and the click does nothing.
    if (!forceCamPropForm_) {
        return;
    }
    // The one window is used again: its contents are brought up to date first, and if it is
    // already open it comes to the front.
    forceCamPropForm_->refresh();
    forceCamPropForm_->show();
    forceCamPropForm_->raise();
    forceCamPropForm_->activateWindow();
}

} // namespace ui
