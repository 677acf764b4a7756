#pragma once

// The Cam page (form KelvaneCam): the video source with its camera, stream and exposure
// buttons, the filter's threshold and build, and the video window VideoWindow1. The page owns
// the capture controls (VideoControls) that show the state the video manager reports, and
// the "Force Exposure" window on the engine's TForceCamProp. `butCamera` and `butStream` ask
// the video manager, which asks the window (its listener) for the camera or stream page when
// a camera (not the demo) is selected; the window hands the request to this page, which opens
// the dialog. The buttons never reach the dialogs directly, so a dialog can never lead back
// to a button's request.

#include "capture/VideoState.h"
#include "settings/Parameters.h"
#include "ui/PageContext.h"

#include <memory>

class QCheckBox;
class QPushButton;
struct CameraDevice;

namespace Ui {
class KelvaneCam;
} // namespace Ui

namespace ui {

class ForceCamPropForm;
class VideoControls;

class CamPage final : public WindowPage {
public:
    CamPage(PageContext& context, QWidget* page);
    ~CamPage() override;

    // The capture controls outside the page: the bottom bar's start button and the Output
    // page's mouse box (the pages are made first, in their order).
    void connectVideoControls(QPushButton* start, QCheckBox* mouseOutput);
    // Start-up, the engine made: the "Force Exposure" window (hidden until its button; it
    // shows the state loaded at start-up).
    void start();
    // Its part of applying the configuration: the threshold (with its handler) and the filter
    // build.
    void applyConfiguration(const TConfig& config);

    // The video manager's state, and its requests for the camera's dialogs.
    void videoStateChanged(const VideoState& state);
    void openCameraPage(const CameraDevice& camera);
    void openStreamPage(const CameraDevice& camera);

    // The video window: shown while capture is not stopped; repainted with the newest frame
    // at the status refresh's pace; black once capture stopped.
    void updateVideoVisibility();
    void repaintVideo();
    void clearVideo();

    ForceCamPropForm* forceCamPropForm() const { return forceCamPropForm_.get(); }

private:
    // Handlers (names of the design).
    void combDevicesChange(int index);
    void tbSeuilChange(int position);
    void butCameraClick();
    void butStreamClick();
    void butForceExposureClick();

    std::unique_ptr<Ui::KelvaneCam> form_;
    std::unique_ptr<VideoControls> videoControls_;
    // Edits the engine's TForceCamProp: destroyed with the page, before the engine.
    std::unique_ptr<ForceCamPropForm> forceCamPropForm_;
};

} // namespace ui
