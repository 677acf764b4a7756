/*
 * Feeds raw RGB frames into a GStreamer pipeline that encodes them as JPEG and muxes them into an
 * AVI file. The constructor builds and starts the pipeline, push() hands over timestamped frames,
 * and finish() drains it, so the calls must come in that order. Errors that elements post on the
 * pipeline's bus become exceptions carrying the GStreamer text. The pipeline and its source
 * element are held as counted references until release() drops them.
 */
#include "tools/mkdemo/AviWriter.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <stdexcept>
#include <string>

namespace kelvane::mkdemo {

namespace {

// ": <text>" of an error message, or nothing.
std::string errorText(GstMessage* message) {
    // Only reads the message; the caller still owns it and must unref it afterwards.
    if (message == nullptr || GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) {
        return {};
    }
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    if (error == nullptr) {
        return {};
    }
    std::string text = std::string(": ") + error->message;
    g_error_free(error);
    return text;
}

} // namespace

AviWriter::AviWriter(const std::filesystem::path& path, int width, int height, int framesPerSecond,
                     int jpegQuality)
    : framesPerSecond_(framesPerSecond),
      frameBytes_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
    gst_init(nullptr, nullptr);
    // The queue limit is four frames: 320 x 240 gives 230400 bytes a frame, so max-bytes is
    // 921600. With block=true a full queue makes push() wait instead of growing memory.
    const std::string description =
        "appsrc name=source format=time block=true max-bytes=" + std::to_string(4 * frameBytes_) +
        " ! videoconvert ! video/x-raw,format=I420 ! jpegenc name=encoder ! avimux"
        " ! filesink name=sink";
    GError* error = nullptr;
    // The parser can return a pipeline and still set an error, so both are checked and both
    // released.
    pipeline_ = gst_parse_launch(description.c_str(), &error);
    if (pipeline_ == nullptr || error != nullptr) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) {
            g_error_free(error);
        }
        if (pipeline_ != nullptr) {
            gst_object_unref(pipeline_);
            pipeline_ = nullptr;
        }
        throw std::runtime_error("cannot build the encoding pipeline: " + message);
    }
    GstBin* bin = GST_BIN(pipeline_);
    // Each lookup by name returns a new reference. This one is kept for push() and finish(); the
    // other two are dropped once their properties are set.
    source_ = gst_bin_get_by_name(bin, "source");
    GstElement* encoder = gst_bin_get_by_name(bin, "encoder");
    GstElement* sink = gst_bin_get_by_name(bin, "sink");
    g_object_set(encoder, "quality", jpegQuality, nullptr);
    // Set as a property, not in the description, so spaces or quotes in the path never reach the
    // pipeline parser.
    g_object_set(sink, "location", path.c_str(), nullptr);
    gst_object_unref(encoder);
    gst_object_unref(sink);

    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGB", "width",
                                        G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                        "framerate", GST_TYPE_FRACTION, framesPerSecond, 1,
                                        "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
    gst_app_src_set_caps(GST_APP_SRC(source_), caps);
    gst_caps_unref(caps);

    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // A throwing constructor never runs the destructor, so the references must be released
        // here.
        try {
            throwPipelineError("cannot start the encoding pipeline");
        } catch (...) {
            release();
            throw;
        }
    }
}

AviWriter::~AviWriter() {
    release();
}

void AviWriter::release() {
    if (pipeline_ != nullptr) {
        // Elements must be in the NULL state before their last reference goes.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(source_);
        gst_object_unref(pipeline_);
        pipeline_ = nullptr;
        source_ = nullptr;
    }
}

void AviWriter::push(const std::vector<std::uint8_t>& rgb, int frame) {
    if (rgb.size() != frameBytes_) {
        throw std::runtime_error("frame of the wrong size");
    }
    // Copies the pixels, so the caller may reuse its vector at once.
    GstBuffer* buffer = gst_buffer_new_memdup(rgb.data(), rgb.size());
    const auto rate = static_cast<guint64>(framesPerSecond_);
    const auto n = static_cast<guint64>(frame);
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(n, GST_SECOND, rate);
    // Subtracting neighbouring timestamps keeps frames gapless despite rounding: at 30 fps the
    // durations run 33333333, 33333333, 33333334 ns.
    GST_BUFFER_DURATION(buffer) =
        gst_util_uint64_scale(n + 1, GST_SECOND, rate) - gst_util_uint64_scale(n, GST_SECOND, rate);
    // Takes the buffer; blocks while the queue is full.
    if (gst_app_src_push_buffer(GST_APP_SRC(source_), buffer) != GST_FLOW_OK) {
        throwPipelineError("the encoding pipeline refused a frame");
    }
}

void AviWriter::finish() {
    // End of stream lets the muxer complete the file; the wait below has no timeout.
    gst_app_src_end_of_stream(GST_APP_SRC(source_));
    GstBus* bus = gst_element_get_bus(pipeline_);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    if (message == nullptr || GST_MESSAGE_TYPE(message) != GST_MESSAGE_EOS) {
        const std::string detail = errorText(message);
        if (message != nullptr) {
            gst_message_unref(message);
        }
        throw std::runtime_error("the encoding pipeline failed" + detail);
    }
    gst_message_unref(message);
    gst_element_set_state(pipeline_, GST_STATE_NULL);
}

void AviWriter::throwPipelineError(const char* what) {
    GstBus* bus = gst_element_get_bus(pipeline_);
    // Does not wait: if no error has been posted, the exception carries only the given text.
    GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    gst_object_unref(bus);
    const std::string detail = errorText(message);
    if (message != nullptr) {
        gst_message_unref(message);
    }
    throw std::runtime_error(what + detail);
}

} // namespace kelvane::mkdemo
