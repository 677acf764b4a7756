// The main window's camera buttons: `butCamera` and `butStream` ask the video manager, which
// asks the window for the camera or stream page when a camera (not the demo) is selected,
// and the window's pages open the dialogs; `butForceExposure` shows the "Force Exposure" window on
// the engine's TForceCamProp. The buttons never reach the view's pages directly, so a page can
// never lead back to a button's request.

#include "ui/CameraDialog.h"
#include "ui/Kelvane_fm.h"
#include "ui/VideoControls.h"
#include "ui_KelvaneCam.h"

#include <QComboBox>

namespace ui {

void Dialogs::cameraDialog(QWidget* parent, const CameraDevice& camera) {
    ShowCameraDialog(camera, parent);
}

std::optional<StreamChoice> Dialogs::streamDialog(QWidget* parent, const CameraDevice& camera,
                                                  const std::string& currentSubtype,
                                                  int currentWidth, int currentHeight) {
    return ShowStreamDialog(camera, currentSubtype, currentWidth, currentHeight, parent);
}

void TfmKelvane::connectCameraButtons() {
    // Hidden until its button; it shows the state loaded at start-up.
    forceCamPropForm_ = std::make_unique<ForceCamPropForm>(engine_->forceCamProp(), this);
    connect(this, &TfmKelvane::cameraPageRequested, this, [this] { engine_->showCameraPage(); });
    connect(this, &TfmKelvane::streamPageRequested, this, [this] { engine_->showStreamPage(); });
    connect(this, &TfmKelvane::forceExposureRequested, this, [this] {
        forceCamPropForm_->refresh();
        forceCamPropForm_->show();
        forceCamPropForm_->raise();
        forceCamPropForm_->activateWindow();
    });
    // Another source: the page and control names follow (the source's handler runs first).
    connect(cam_->combDevices, &QComboBox::activated, this, [this] {
        if (forceCamPropForm_->isVisible()) {
            forceCamPropForm_->refresh();
        }
    });
}

void TfmKelvane::openCameraPage(const CameraDevice& camera) {
    dialogs_->cameraDialog(this, camera);
}

void TfmKelvane::openStreamPage(const CameraDevice& camera) {
    // The line of the stream asked for and the capture size is selected at first.
    const VideoState& video = videoControls_->state();
    const std::optional<StreamChoice> choice =
        dialogs_->streamDialog(this, camera, video.subtype, video.width, video.height);
    if (choice) {
        engine_->setStreamFormat(choice->subtype, choice->width, choice->height);
    }
}

} // namespace ui
