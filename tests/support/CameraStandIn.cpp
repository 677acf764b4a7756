#include "tests/support/CameraStandIn.h"

#include "settings/IniFile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr std::uint8_t kDark = 16;
constexpr std::uint8_t kBright = 255;
constexpr int kSpotRadius = 3;
constexpr guint kPoolBuffers = 6;
constexpr const char* kName = "Stand-in camera";

std::int64_t monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void sleepUntilNs(std::int64_t when) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(when / 1'000'000'000);
    t.tv_nsec = static_cast<long>(when % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

} // namespace

struct CameraStandIn::State {
    CameraStandInFormat format;
    std::vector<std::uint8_t> jpeg; // the MJPEG frame, encoded once
    GstBufferPool* pool = nullptr;
    gsize frameBytes = 0;
    std::int64_t nextFrameNs = 0;
    std::atomic<std::uint64_t> delivered{0};
    GQuark filledQuark = g_quark_from_static_string("kelvane-stand-in-filled");

    // Spot centres in pixels: a clip's three LEDs, one above the other, slightly apart.
    std::array<std::array<int, 2>, 3> spots() const {
        const int w = format.width;
        const int h = format.height;
        return {{{w / 2, h / 2 - h / 8}, {w / 2 + w / 20, h / 2}, {w / 2 + w / 80, h / 2 + h / 8}}};
    }

    void paintRaw(std::uint8_t* data, bool background) const {
        const int stride = format.width * 2;
        if (background) {
            for (int y = 0; y < format.height; ++y) {
                std::uint8_t* row = data + static_cast<std::size_t>(y) * stride;
                for (int x = 0; x < format.width; ++x) {
                    row[2 * x] = kDark;
                    row[2 * x + 1] = 128;
                }
            }
        }
        // The spots every frame: the filter draws its marks into the frame it saw.
        for (const auto& s : spots()) {
            for (int dy = -kSpotRadius - 2; dy <= kSpotRadius + 2; ++dy) {
                for (int dx = -kSpotRadius - 2; dx <= kSpotRadius + 2; ++dx) {
                    const int x = s[0] + dx;
                    const int y = s[1] + dy;
                    const bool inside = dx * dx + dy * dy <= kSpotRadius * kSpotRadius;
                    data[static_cast<std::size_t>(y) * stride + 2 * x] = inside ? kBright : kDark;
                    data[static_cast<std::size_t>(y) * stride + 2 * x + 1] = 128;
                }
            }
        }
    }

    void encodeJpeg() {
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(format.width) * format.height * 2);
        paintRaw(raw.data(), true);
        const std::string description =
            "appsrc name=in ! videoconvert ! jpegenc quality=90 ! appsink name=out sync=false";
        GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
        if (pipeline == nullptr) {
            throw std::runtime_error("no jpegenc");
        }
        GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
        GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
        GstCaps* caps = gst_caps_new_simple(
            "video/x-raw", "format", G_TYPE_STRING, "YUY2", "width", G_TYPE_INT, format.width,
            "height", G_TYPE_INT, format.height, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
        g_object_set(in, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
        gst_caps_unref(caps);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        GstBuffer* buffer = gst_buffer_new_memdup(raw.data(), raw.size());
        GST_BUFFER_PTS(buffer) = 0;
        gst_app_src_push_buffer(GST_APP_SRC(in), buffer);
        gst_app_src_end_of_stream(GST_APP_SRC(in));
        GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(out));
        if (sample != nullptr) {
            GstMapInfo map;
            GstBuffer* encoded = gst_sample_get_buffer(sample);
            gst_buffer_map(encoded, &map, GST_MAP_READ);
            jpeg.assign(map.data, map.data + map.size);
            gst_buffer_unmap(encoded, &map);
            gst_sample_unref(sample);
        }
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(in);
        gst_object_unref(out);
        gst_object_unref(pipeline);
        if (jpeg.empty()) {
            throw std::runtime_error("the stand-in's JPEG frame could not be encoded");
        }
    }

    GstCaps* caps() const {
        if (format.kind == CameraStandInFormat::Kind::Mjpeg) {
            return gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, format.width, "height",
                                       G_TYPE_INT, format.height, "framerate", GST_TYPE_FRACTION,
                                       format.fps, 1, nullptr);
        }
        return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "YUY2", "width",
                                   G_TYPE_INT, format.width, "height", G_TYPE_INT, format.height,
                                   "framerate", GST_TYPE_FRACTION, format.fps, 1, nullptr);
    }

    void makePool() {
        frameBytes = format.kind == CameraStandInFormat::Kind::Mjpeg
                         ? jpeg.size()
                         : static_cast<gsize>(format.width) * format.height * 2;
        pool = gst_buffer_pool_new();
        GstStructure* config = gst_buffer_pool_get_config(pool);
        GstCaps* c = caps();
        gst_buffer_pool_config_set_params(config, c, static_cast<guint>(frameBytes), kPoolBuffers,
                                          kPoolBuffers);
        gst_caps_unref(c);
        gst_buffer_pool_set_config(pool, config);
        gst_buffer_pool_set_active(pool, TRUE);
    }

    // On the source's streaming thread (the capture thread): wait for the frame's time, then
    // hand over a pooled buffer. Its contents are written once per pool buffer; a raw frame
    // gets its spots again (the filter's marks are drawn into it).
    void needData(GstAppSrc* source) {
        const std::int64_t period = 1'000'000'000 / format.fps;
        const std::int64_t now = monotonicNs();
        if (nextFrameNs == 0 || nextFrameNs < now - period) {
            nextFrameNs = now;
        }
        sleepUntilNs(nextFrameNs);
        nextFrameNs += period;

        GstBuffer* buffer = nullptr;
        if (gst_buffer_pool_acquire_buffer(pool, &buffer, nullptr) != GST_FLOW_OK) {
            return;
        }
        const bool filled =
            gst_mini_object_get_qdata(GST_MINI_OBJECT(buffer), filledQuark) != nullptr;
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            if (format.kind == CameraStandInFormat::Kind::Mjpeg) {
                if (!filled) {
                    std::copy(jpeg.begin(), jpeg.end(), map.data);
                }
            } else {
                paintRaw(map.data, !filled);
            }
            gst_buffer_unmap(buffer, &map);
        }
        if (!filled) {
            gst_mini_object_set_qdata(GST_MINI_OBJECT(buffer), filledQuark, this, nullptr);
        }
        // Timestamps come from the source (do-timestamp): the clock's time at the hand-over.
        GST_BUFFER_PTS(buffer) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(period);
        delivered.fetch_add(1, std::memory_order_relaxed);
        gst_app_src_push_buffer(source, buffer);
    }
};

CameraStandIn::CameraStandIn(CameraStandInFormat format) : state_(std::make_unique<State>()) {
    state_->format = format;
    if (format.kind == CameraStandInFormat::Kind::Mjpeg) {
        state_->encodeJpeg();
    }
    state_->makePool();
}

CameraStandIn::~CameraStandIn() {
    if (state_->pool != nullptr) {
        gst_buffer_pool_set_active(state_->pool, FALSE);
        gst_object_unref(state_->pool);
    }
}

GstElement* CameraStandIn::makeSource() {
    GstElement* source = gst_element_factory_make("appsrc", "camera");
    GstCaps* caps = state_->caps();
    g_object_set(source, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp",
                 TRUE, "max-buffers", static_cast<guint64>(1), nullptr);
    gst_caps_unref(caps);
    state_->nextFrameNs = 0;
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = [](GstAppSrc* src, guint, gpointer data) {
        static_cast<State*>(data)->needData(src);
    };
    gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, state_.get(), nullptr);
    return source;
}

std::uint64_t CameraStandIn::framesDelivered() const {
    return state_->delivered.load(std::memory_order_relaxed);
}

void CameraStandIn::writeMjpegAvi(const std::filesystem::path& file, int frames) const {
    const CameraStandInFormat& format = state_->format;
    if (format.kind != CameraStandInFormat::Kind::Mjpeg) {
        throw std::runtime_error("an AVI file needs the MJPEG stand-in");
    }
    // The caps in the description, so that avimux gives the source a video pad.
    GstCaps* caps = state_->caps();
    gchar* capsText = gst_caps_to_string(caps);
    gst_caps_unref(caps);
    const std::string description = std::string("appsrc name=in format=time caps=\"") + capsText +
                                    "\" ! mux.video_0 avimux name=mux ! filesink location=\"" +
                                    file.string() + "\"";
    g_free(capsText);
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    if (pipeline == nullptr) {
        throw std::runtime_error("no avimux");
    }
    GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const auto period = static_cast<GstClockTime>(GST_SECOND / format.fps);
    for (int i = 0; i < frames; ++i) {
        GstBuffer* buffer = gst_buffer_new_memdup(state_->jpeg.data(), state_->jpeg.size());
        GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(i) * period;
        GST_BUFFER_DURATION(buffer) = period;
        gst_app_src_push_buffer(GST_APP_SRC(in), buffer);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(in));
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* done = gst_bus_timed_pop_filtered(
        bus, 30 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool written = done != nullptr && GST_MESSAGE_TYPE(done) == GST_MESSAGE_EOS;
    if (done != nullptr) {
        gst_message_unref(done);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(in);
    gst_object_unref(pipeline);
    if (!written) {
        throw std::runtime_error("the MJPEG AVI file could not be written");
    }
}

const char* CameraStandIn::compressor() const {
    return state_->format.kind == CameraStandInFormat::Kind::Mjpeg
               ? "{47504A4D-0000-0010-8000-00AA00389B71}"
               : "{32595559-0000-0010-8000-00AA00389B71}";
}

void CameraStandIn::writeSettings(const std::filesystem::path& file, int samples) const {
    const CameraStandInFormat& format = state_->format;
    IniFile ini(file);
    ini.writeString("Camera", "Name", kName);
    ini.writeInteger("Camera", "Fps", format.fps);
    ini.writeInteger("Camera", "Width", format.width);
    ini.writeInteger("Camera", "Height", format.height);
    ini.writeString("Camera", "Compressor", compressor());
    ini.writeInteger("Defaults", "Threshold", 200);
    ini.writeInteger("Defaults", "Tracking_Method", 1); // three-point clip
    ini.writeBool("Defaults", "AutoNumberInterpolationSamples", false);
    ini.writeInteger("Defaults", "NumberInterpolationSamples", samples);
    ini.writeInteger("Defaults", "InterpWebcamFPS", format.fps);
}

std::vector<CameraDevice> CameraStandIn::devices() const {
    return {{kName, "", state_->format.width, state_->format.height}};
}
