#pragma once

// A camera stand-in for benchmarks and tests: a live appsrc that sleeps until each frame's
// time and hands out buffers from a pool it reuses, as v4l2src does with the driver's
// buffers, stamped with their capture time on the pipeline clock. The frames show three
// bright spots (a three-point clip) on a dark background, in YUY2 or as MJPEG.

#include "capture/VideoState.h"

#include <cstdint>
#include <filesystem>
#include <gst/gst.h>
#include <memory>
#include <vector>

struct CameraStandInFormat {
    enum class Kind { Yuy2, Mjpeg };
    Kind kind = Kind::Yuy2;
    int width = 640;
    int height = 480;
    int fps = 120;
};

class CameraStandIn {
public:
    explicit CameraStandIn(CameraStandInFormat format);
    ~CameraStandIn();
    CameraStandIn(const CameraStandIn&) = delete;
    CameraStandIn& operator=(const CameraStandIn&) = delete;

    // A new source element (floating) that delivers this stand-in's frames; one at a time.
    GstElement* makeSource();

    // Frames handed to the pipeline so far (any thread).
    std::uint64_t framesDelivered() const;

    // The "Compressor" value of the camera settings for this format.
    const char* compressor() const;

    // Writes into the INI file `file` the settings that track this stand-in: it as the chosen
    // camera at its size, rate and format, a three-point clip at threshold 200, `samples`
    // output samples per frame.
    void writeSettings(const std::filesystem::path& file, int samples) const;
    // What the engine's device enumeration finds: this stand-in alone.
    std::vector<CameraDevice> devices() const;

    // Writes an MJPEG AVI file of `frames` of this stand-in's frames at its rate (an MJPEG
    // stand-in only); throws std::runtime_error when GStreamer cannot.
    void writeMjpegAvi(const std::filesystem::path& file, int frames) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
