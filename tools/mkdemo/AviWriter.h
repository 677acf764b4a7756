#pragma once

// Writes RGB frames into an MJPEG AVI file through GStreamer:
// appsrc ! videoconvert ! video/x-raw,format=I420 ! jpegenc ! avimux ! filesink.
// avimux does not take raw RGB, and MJPEG is what every player and decodebin read.

#include <cstdint>
#include <filesystem>
#include <vector>

struct _GstElement;

namespace kelvane::mkdemo {

class AviWriter {
public:
    // Builds and starts the pipeline; throws std::runtime_error when GStreamer cannot.
    AviWriter(const std::filesystem::path& path, int width, int height, int framesPerSecond,
              int jpegQuality);
    ~AviWriter();
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Queues frame n (timestamp n / framesPerSecond); throws on a pipeline error.
    void push(const std::vector<std::uint8_t>& rgb, int frame);
    // Ends the stream and waits until the file is complete; throws on a pipeline error.
    void finish();

private:
    void throwPipelineError(const char* what);
    void release();

    _GstElement* pipeline_ = nullptr;
    _GstElement* source_ = nullptr;
    int framesPerSecond_;
    std::size_t frameBytes_;
};

} // namespace kelvane::mkdemo
