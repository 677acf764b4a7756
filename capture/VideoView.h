#pragma once

// The controls of the main window that the video manager drives, behind an interface so
// that the manager runs without a window (headless runner, tests). The main window
// implements it on its widgets. Every call comes on the user-interface thread.

#include <string>
#include <vector>

struct CameraDevice;

// The image of the start button, by its index in the start/stop image list.
enum class StartImage { Start = 0, Stop = 1 };

// What the start button offers; the window shows it in its own words ("Start", "Stop",
// "Resume").
enum class StartCaption { Start, Stop, Resume };

// The buttons of the camera page that follow the source: camera property pages, stream
// format page, exposure forcing window.
enum class CameraButton { Camera, Stream, ForceExposure };

class VideoView {
public:
    virtual ~VideoView() = default;

    // Source combo (`combDevices`): the items, the current index (-1: none), enabled state.
    virtual void SetSourceItems(const std::vector<std::string>& items) = 0;
    virtual int SourceIndex() const = 0;
    virtual void SetSourceIndex(int index) = 0;
    virtual void SetSourceEnabled(bool enabled) = 0;

    // Start button (`butStart`).
    virtual void SetStartCaption(StartCaption caption) = 0;
    virtual void SetStartImage(StartImage image) = 0;
    virtual void SetStartEnabled(bool enabled) = 0;

    virtual void SetCameraButtonEnabled(CameraButton button, bool enabled) = 0;

    // Mouse output box (`cbMouseOutput`): false unchecks and disables it (the demo source
    // cannot drive the mouse), true enables it and leaves its check as it is.
    virtual void SetMouseOutputAvailable(bool available) = 0;

    // Video window (`VideoWindow1`): its size is the capture size.
    virtual int VideoWidth() const = 0;
    virtual int VideoHeight() const = 0;
    virtual void SetVideoSize(int width, int height) = 0;
    virtual void RepaintVideo() = 0;

    // The camera's own settings pages and the stream-format page. No Linux counterpart
    // yet: the main window may show a dialog of its own for the device (v4l2 controls,
    // formats). Defaults do nothing.
    virtual void ShowCameraPage(const CameraDevice& /*camera*/) {}
    virtual void ShowStreamPage(const CameraDevice& /*camera*/) {}
};

// A view without widgets: it keeps what it is told, so the headless runner can drive the
// manager and tests can check what the window would show.
class HeadlessVideoView : public VideoView {
public:
    void SetSourceItems(const std::vector<std::string>& items) override {
        sourceItems = items;
        if (sourceIndex >= static_cast<int>(items.size())) {
            sourceIndex = -1;
        }
    }
    int SourceIndex() const override { return sourceIndex; }
    void SetSourceIndex(int index) override { sourceIndex = index; }
    void SetSourceEnabled(bool enabled) override { sourceEnabled = enabled; }

    void SetStartCaption(StartCaption caption) override { startCaption = caption; }
    void SetStartImage(StartImage image) override { startImage = image; }
    void SetStartEnabled(bool enabled) override { startEnabled = enabled; }

    void SetCameraButtonEnabled(CameraButton button, bool enabled) override {
        buttonEnabled[static_cast<int>(button)] = enabled;
    }
    bool CameraButtonEnabled(CameraButton button) const {
        return buttonEnabled[static_cast<int>(button)];
    }

    void SetMouseOutputAvailable(bool available) override {
        mouseOutputEnabled = available;
        if (!available) {
            mouseOutputChecked = false;
        }
    }

    int VideoWidth() const override { return videoWidth; }
    int VideoHeight() const override { return videoHeight; }
    void SetVideoSize(int width, int height) override {
        videoWidth = width;
        videoHeight = height;
    }
    void RepaintVideo() override { ++repaints; }

    std::vector<std::string> sourceItems;
    int sourceIndex = -1;
    bool sourceEnabled = true;
    StartCaption startCaption = StartCaption::Start;
    StartImage startImage = StartImage::Start;
    bool startEnabled = false;
    bool buttonEnabled[3] = {false, false, false};
    bool mouseOutputEnabled = true;
    bool mouseOutputChecked = false;
    int videoWidth = 320;
    int videoHeight = 240;
    int repaints = 0;
};
