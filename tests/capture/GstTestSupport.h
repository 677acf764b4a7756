#pragma once

// GStreamer set-up shared by the capture tests: a registry file of the tests' own, set
// before GStreamer starts.

#include <gst/gst.h>

#include <cstdlib>

inline void initGstForTests() {
    setenv("GST_REGISTRY", KELVANE_TEST_GST_REGISTRY, 0);
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
}
