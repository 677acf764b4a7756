// Any bytes as one frame of a 64 x 48 MJPEG stream: the luma decoder never crashes, hangs or
// touches memory it does not own, and what it puts out is a whole GRAY8 frame of the stream's
// size (a frame it cannot decode is dropped). The frames go through one long-lived decoder, as
// a camera's do, so its per-image memory is reused and grown across inputs.

#include "capture/JpegLuma.h"

#include <cstdint>
#include <cstdlib>
#include <gst/check/gstharness.h>

namespace {

constexpr gsize kFrameBytes = 64 * 48; // GRAY8 rows of 64 are already 4-byte aligned

GstHarness* decoder() {
    static GstHarness* harness = [] {
        setenv("GST_REGISTRY", "/tmp/kelvane-fuzz-gst-registry.bin", 0);
        gst_init(nullptr, nullptr);
        if (!kelvane_jpeg_luma_register()) {
            std::abort();
        }
        GstHarness* made = gst_harness_new(KELVANE_JPEG_LUMA_ELEMENT);
        gst_harness_set_src_caps_str(made, "image/jpeg,width=64,height=48,framerate=30/1");
        return made;
    }();
    return harness;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    GstHarness* harness = decoder();
    GstBuffer* frame = size > 0 ? gst_buffer_new_memdup(data, size) : gst_buffer_new();
    gst_harness_push(harness, frame);
    while (GstBuffer* out = gst_harness_try_pull(harness)) {
        if (gst_buffer_get_size(out) < kFrameBytes) {
            std::abort();
        }
        gst_buffer_unref(out);
    }
    return 0;
}
