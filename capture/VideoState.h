#pragma once

// What the video manager tells its owner, as plain data without GStreamer: the cameras, the
// state of capture and of the source (which the window turns into captions, images and
// enabled flags), and a frame picture for the video window.

#include <cstdint>
#include <string>
#include <vector>

// A camera found by the device monitor.
struct CameraDevice {
    std::string name; // friendly name, shown in the source combo
    std::string path; // device node for v4l2src, e.g. /dev/video0
    int width = 0;    // the camera's own current size, 0 when unknown
    int height = 0;
};

// The state of capture after a command of the video manager. Every field is the manager's;
// the owner shows it (the window: the source combo, the start button, the camera buttons, the
// mouse output box and the video window's size).
struct VideoState {
    enum : std::uint8_t { Stopped = 0, Running = 1, Paused = 2 };
    std::uint8_t runState = Stopped;
    // The source list ("Demo Video", then each camera) and the selected item (-1: none).
    std::vector<std::string> sources;
    int sourceIndex = -1;
    // The source can be changed (not while capturing).
    bool sourceSelectable = true;
    // A usable source is selected: capture can start.
    bool startAvailable = false;
    // Which camera buttons apply: the camera's controls, its stream formats (not while
    // capturing), the exposure forcing. None for the demo.
    bool cameraControls = false;
    bool streamFormats = false;
    bool exposureForcing = false;
    // The mouse output works with this source (the demo cannot drive the mouse). Each time a
    // source without it is applied the count goes up: the output's switch goes off then.
    bool mouseOutputAvailable = true;
    std::uint32_t mouseOutputWithdrawals = 0;
    // The capture size (the stored one, then what the graph negotiated) and the stream
    // format asked of the camera (media subtype as GUID text).
    int width = 320;
    int height = 240;
    std::string subtype;

    bool operator==(const VideoState&) const = default;
};

// A frame for the video window, copied out of the video sink: rows of `stride` bytes.
struct VideoPicture {
    enum class Format : std::uint8_t { Rgb888, Bgr888, Rgbx8888, Xrgb32, Gray8 };
    int width = 0;
    int height = 0;
    int stride = 0;
    Format format = Format::Xrgb32; // Xrgb32: 0xffRRGGBB words (BGRx bytes, little-endian)
    std::vector<std::uint8_t> bytes;
};
