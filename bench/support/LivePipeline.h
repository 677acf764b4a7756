#pragma once

// A live pipeline playing for the whole benchmark program, for the real pipeline clock
// (videotestsrc is-live=true ! fakesink), with a GStreamer registry of its own.

#include <cstdlib>
#include <gst/gst.h>

inline GstElement* livePipeline() {
    static GstElement* pipeline = [] {
        setenv("GST_REGISTRY", "/tmp/kelvane-bench-gst-registry.bin", 0);
        gst_init(nullptr, nullptr);
        GstElement* p = gst_parse_launch("videotestsrc is-live=true ! fakesink", nullptr);
        gst_element_set_state(p, GST_STATE_PLAYING);
        gst_element_get_state(p, nullptr, nullptr, 5 * GST_SECOND);
        return p;
    }();
    return pipeline;
}
