#pragma once

// VideoControls: the camera page's and the bottom bar's controls of capture, following the
// state the video manager reports. The state says what is so (run state, sources, which
// buttons apply, the capture size); this turns it into the window's captions, images and
// enabled flags.

#include "capture/VideoState.h"

#include <QString>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace ui {

class VideoWidget;

class VideoControls {
public:
    struct Controls {
        QComboBox* sources;     // combDevices
        QPushButton* start;     // butStart
        QPushButton* camera;    // butCamera
        QPushButton* stream;    // butStream
        QPushButton* exposure;  // butForceExposure
        QCheckBox* mouseOutput; // cbMouseOutput
        VideoWidget* video;     // VideoWindow1
    };

    // The start button shows the start image until the first state.
    explicit VideoControls(Controls controls);

    // The start button's caption for a run state: "Start", "Stop", "Resume".
    static QString startCaption(std::uint8_t runState);

    // Shows a reported state. The source combo changes without running its handler; the
    // mouse output box is unchecked (running its handler) each time a source without the
    // mouse output was applied.
    void apply(const VideoState& state);
    // The state shown last.
    const VideoState& state() const { return shown_; }

private:
    void showStartImage(bool stop);

    Controls controls_;
    VideoState shown_;
    bool stopImage_ = false;
};

} // namespace ui
