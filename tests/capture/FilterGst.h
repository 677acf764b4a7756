#pragma once

// GStreamer set-up for the filter's tests: a registry in the temporary folder (never the
// user's ~/.cache) and, for pipelines, a recorder of the frame callback.

#include "capture/filter/KelvaneFilter.h"

#include <cstdlib>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kelvane::test {

inline void initGstForTests() {
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string registry = std::string(g_get_tmp_dir()) + "/kelvane-test-registry-" +
                                     std::to_string(getuid()) + ".bin";
        setenv("GST_REGISTRY", registry.c_str(), 1);
        gst_init(nullptr, nullptr);
    });
}

// Plays a pipeline (already PLAYING) until its end of stream; false on an error or after
// 20 s. Leaves the pipeline stopped (NULL).
inline bool runToEos(GstElement* pipeline) {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, 20 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool eos = msg != nullptr && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg != nullptr) {
        gst_message_unref(msg);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return eos;
}

// Collects what the frame callback receives; the callback runs on the streaming thread.
struct CallbackRecorder {
    struct Frame {
        std::vector<std::pair<int, int>> points;
        std::uint32_t filterWord = 0;
        int capacity = 0;
        bool hadClock = false;
        bool clockIsClock = false;
    };

    static void callback(void* context, KelvaneFilterFrame* frame) {
        auto* self = static_cast<CallbackRecorder*>(context);
        Frame f;
        for (int i = 0; i < frame->count; ++i) {
            f.points.emplace_back(frame->points[i]->x, frame->points[i]->y);
        }
        f.filterWord = frame->filterWord;
        f.capacity = frame->capacity;
        f.hadClock = frame->clock != nullptr;
        f.clockIsClock = f.hadClock && GST_IS_CLOCK(frame->clock);
        // The routine may reorder the pointers in place.
        if (frame->count > 1) {
            std::swap(frame->points[0], frame->points[frame->count - 1]);
        }
        std::lock_guard lock(self->mutex);
        self->frames.push_back(std::move(f));
    }

    std::vector<Frame> take() {
        std::lock_guard lock(mutex);
        return std::exchange(frames, {});
    }

    std::mutex mutex;
    std::vector<Frame> frames;
};

} // namespace kelvane::test
