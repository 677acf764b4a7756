// The element in pipelines, built into the test (one kernel build per test program):
// once-per-frame callbacks with the right points, every accepted format with padded strides,
// marks, a fresh instance without callback, and changes while playing.

#include "capture/filter/KelvaneFilter.h"
#include "capture/filter/KelvaneFilterStatic.h"
#include "capture/filter/KelvaneSpots.h"
#include "tests/capture/FilterGst.h"

#include <atomic>
#include <cstring>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#ifndef KELVANE_TEST_FILTER_SIMD
#error "KELVANE_TEST_FILTER_SIMD must name the build under test"
#endif

// One suite name per build, so that both programs' tests stand apart in CTest.
#if KELVANE_TEST_FILTER_SIMD
#define FILTER_ELEMENT FilterElementSSE2
#else
// When the setting is 0, the suite also expects the element's kernel property to read "scalar".
#define FILTER_ELEMENT FilterElementMMX
#endif

namespace {

using kelvane::test::CallbackRecorder;

// GoogleTest runs SetUp once before the first test. GStreamer has to be initialised before the
// element is registered, and a fatal failure here keeps the tests from running without the
// element.
class GstEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        kelvane::test::initGstForTests();
        ASSERT_TRUE(kelvane_filter_register_static());
    }
};
// Added during static initialisation, before the tests start. GoogleTest takes ownership of the
// object, so nothing here may delete it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

// Where a format keeps the brightness of plane 0.
struct FormatCase {
    GstVideoFormat format;
    const char* name;
    // Distance in bytes between horizontally neighbouring pixels.
    int pixelStride;
    // Byte offset of the first brightness or colour byte inside a pixel.
    int firstChannel;
    // Three selects the colour path in makeFrame and in the mark check; other values are treated
    // as a single brightness byte.
    int channels;
};
// Every format the filter takes, from its own table.
const std::vector<FormatCase> kFormats = [] {
    std::vector<FormatCase> formats;
    // Keeps the order of the filter's table. rgb() and the marks test pick their formats by
    // position, so reordering that table changes which format they run on.
    for (int i = 0; i < KELVANE_PIXEL_FORMAT_COUNT; ++i) {
        const KelvanePixelFormat& f = kelvane_pixel_formats()[i];
        formats.push_back({gst_video_format_from_string(f.format), f.format, f.bytesPerPixel,
                           f.firstChannel, f.channels});
    }
    return formats;
}();

// An RGB row holds 321 * 3 = 963 bytes, which GStreamer's default layout pads to a stride of 964.
// Code that took width times pixel size as the stride would drift by one byte per row.
constexpr int kWidth = 321; // odd sizes: rows are padded to GStreamer's strides
constexpr int kHeight = 241;

// Uses the stride of the mapped frame, not one computed from the width. Coordinates are not
// checked, so callers must stay inside the frame, and the pointer is valid only while the frame is
// mapped.
std::uint8_t* pixelAt(GstVideoFrame* frame, const FormatCase& fc, int x, int y) {
    auto* data = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0));
    return data + GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0) * y + x * fc.pixelStride + fc.firstChannel;
}

// A black frame with 2 x 2 squares of brightness `value` whose top-left pixels are given.
GstBuffer* makeFrame(const FormatCase& fc, const std::vector<std::pair<int, int>>& squares,
                     std::uint8_t value, int index) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, fc.format, kWidth, kHeight);
    // The caller owns the returned buffer. Its fresh memory has undefined contents, hence the
    // clearing that follows; stray bright bytes would be found as extra points.
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    gst_buffer_memset(buffer, 0, 0, GST_VIDEO_INFO_SIZE(&info));
    GstVideoFrame frame;
    EXPECT_TRUE(gst_video_frame_map(&frame, &info, buffer, GST_MAP_WRITE));
    for (auto [sx, sy] : squares) {
        // Squares are not clipped: a top-left pixel may be at most (kWidth - 2, kHeight - 2).
        for (int y = sy; y < sy + 2; ++y) {
            for (int x = sx; x < sx + 2; ++x) {
                std::uint8_t* p = pixelAt(&frame, fc, x, y);
                p[0] = value;
                // For a value of 200 the bytes become 200, 100 and 66, so a filter that averaged
                // the channels or read the wrong one would see a darker square.
                if (fc.channels == 3) {
                    p[1] = value / 2; // the largest channel decides
                    p[2] = value / 3;
                }
            }
        }
    }
    gst_video_frame_unmap(&frame);
    // Multiplying before dividing keeps rounding errors from adding up: frame 1 starts at 33333333
    // ns and frame 30 at exactly one second.
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(index) * GST_SECOND / 30;
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 30;
    return buffer;
}

// appsrc ! kelvanefilter ! appsink, playing; each push returns the filtered frame.
class AppPipeline {
public:
    // sync=false lets the sink hand over frames without waiting for their timestamps, so the tests
    // do not run at 30 frames per second.
    explicit AppPipeline(const FormatCase& fc) : format_(fc) {
        GError* error = nullptr;
        pipeline_ = gst_parse_launch("appsrc name=src format=time ! kelvanefilter name=filter ! "
                                     "appsink name=sink sync=false",
                                     &error);
        EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
        // Each lookup returns a new reference, which the destructor gives back.
        src_ = gst_bin_get_by_name(GST_BIN(pipeline_), "src");
        filter_ = gst_bin_get_by_name(GST_BIN(pipeline_), "filter");
        sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
        GstVideoInfo info;
        gst_video_info_set_format(&info, fc.format, kWidth, kHeight);
        // Matches the 1/30 s spacing that makeFrame writes into the buffers.
        GST_VIDEO_INFO_FPS_N(&info) = 30;
        GST_VIDEO_INFO_FPS_D(&info) = 1;
        GstCaps* caps = gst_video_info_to_caps(&info);
        // The caps must be set before the pipeline starts, because appsrc describes its raw
        // buffers downstream with them. The property takes its own reference, so the local one is
        // released.
        g_object_set(src_, "caps", caps, nullptr);
        gst_caps_unref(caps);
        // Only outright failure is rejected: the change normally completes later, as the sink
        // cannot preroll before the first frame is pushed.
        EXPECT_NE(gst_element_set_state(pipeline_, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    }
    ~AppPipeline() {
        // Going to NULL stops the streaming threads, and an element must be in that state before
        // its last reference is dropped.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(src_);
        gst_object_unref(filter_);
        gst_object_unref(sink_);
        gst_object_unref(pipeline_);
    }
    // A copy would release the same references a second time.
    AppPipeline(const AppPipeline&) = delete;
    AppPipeline& operator=(const AppPipeline&) = delete;

    // Borrowed pointer: the pipeline object keeps the reference, so callers must not unref it.
    GstElement* filter() const { return filter_; }

    // Pushes one frame and waits for it at the sink; returns the output buffer (owned).
    GstBuffer* process(const std::vector<std::pair<int, int>>& squares, std::uint8_t value = 200) {
        GstFlowReturn ret = GST_FLOW_ERROR;
        GstBuffer* in = makeFrame(format_, squares, value, frameIndex_++);
        g_signal_emit_by_name(src_, "push-buffer", in, &ret);
        // The push-buffer signal, unlike the gst_app_src_push_buffer function, does not take over
        // the caller's reference.
        gst_buffer_unref(in);
        EXPECT_EQ(ret, GST_FLOW_OK);
        GstSample* sample = nullptr;
        // Blocks until a frame arrives, or gives null at end of stream or when the sink stops.
        // Waiting here puts the frame past the filter, which is why tests can read the recorder as
        // soon as process returns.
        g_signal_emit_by_name(sink_, "pull-sample", &sample);
        EXPECT_NE(sample, nullptr);
        if (sample == nullptr) {
            return nullptr;
        }
        // The sample only lends its buffer, so a reference is taken before the sample is released.
        GstBuffer* out = gst_buffer_ref(gst_sample_get_buffer(sample));
        gst_sample_unref(sample);
        return out;
    }

private:
    FormatCase format_;
    GstElement* pipeline_ = nullptr;
    GstElement* src_ = nullptr;
    GstElement* filter_ = nullptr;
    GstElement* sink_ = nullptr;
    int frameIndex_ = 0;
};

const FormatCase& rgb() {
    return kFormats[0]; // RGB
}

TEST(FILTER_ELEMENT, OffersTheInterfaceAndNamesItsKernel) {
    GstElement* filter = gst_element_factory_make("kelvanefilter", nullptr);
    ASSERT_NE(filter, nullptr);
    EXPECT_TRUE(kelvane_filter_has_interface(filter));
    // The starting values 0 and TRUE differ from the expected defaults, so a property that was
    // never written cannot pass unnoticed.
    guint threshold = 0;
    gboolean enabled = TRUE;
    gchar* kernel = nullptr;
    g_object_get(filter, "threshold", &threshold, "callback-enabled", &enabled, "kernel", &kernel,
                 nullptr);
    EXPECT_EQ(threshold, 100u);
    EXPECT_FALSE(enabled);
#if KELVANE_TEST_FILTER_SIMD
    EXPECT_STREQ(kernel, kelvane_kernel_name(kelvane_kernel_best()));
    EXPECT_STRNE(kernel, "scalar");
#else
    EXPECT_STREQ(kernel, "scalar");
#endif
    // g_object_get hands out a copy of a string property, which the caller must free.
    g_free(kernel);
    // Written through the interface function and read back through the property, to show that both
    // reach the same setting.
    EXPECT_TRUE(kelvane_filter_set_threshold(filter, 42));
    g_object_get(filter, "threshold", &threshold, nullptr);
    EXPECT_EQ(threshold, 42u);
    gst_object_unref(filter);

    // A fakesink lacks the interface, so the setters must report false and leave it alone; a null
    // element is likewise answered with false.
    GstElement* other = gst_element_factory_make("fakesink", nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(kelvane_filter_has_interface(other));
    EXPECT_FALSE(kelvane_filter_set_threshold(other, 10));
    EXPECT_FALSE(kelvane_filter_enable_callback(other, 1));
    EXPECT_FALSE(kelvane_filter_set_callback(other, &CallbackRecorder::callback, nullptr));
    gst_object_unref(other);
    EXPECT_FALSE(kelvane_filter_has_interface(nullptr));
}

// Every accepted format: the points in half pixels, once per frame, and the marks drawn.
TEST(FILTER_ELEMENT, EachFormatReportsItsPointsAndMarksThem) {
    for (const FormatCase& fc : kFormats) {
        SCOPED_TRACE(fc.name);
        AppPipeline p(fc);
        CallbackRecorder recorder;
        ASSERT_TRUE(
            kelvane_filter_set_callback(p.filter(), &CallbackRecorder::callback, &recorder));
        ASSERT_TRUE(kelvane_filter_enable_callback(p.filter(), 1));
        // A square in the middle and one in the bottom-right corner of the odd-sized frame.
        GstBuffer* out = p.process({{100, 50}, {kWidth - 2, kHeight - 2}});
        ASSERT_NE(out, nullptr);
        auto frames = recorder.take();
        ASSERT_EQ(frames.size(), 1u);
        ASSERT_EQ(frames[0].points.size(), 2u);
        // The square covers pixels 100 and 101, so its centre lies 101 pixels from the left edge,
        // or 202 half pixels; vertically it is 51 pixels, or 102.
        EXPECT_EQ(frames[0].points[0], std::make_pair(202, 102));
        // Pixels 319 and 320 of the 321 columns have their centre at 320, which is 640 half pixels
        // or 2 * 321 - 2. The rows give 480 in the same way.
        EXPECT_EQ(frames[0].points[1], std::make_pair(2 * kWidth - 2, 2 * kHeight - 2));
        EXPECT_EQ(frames[0].capacity, KELVANE_MAX_SPOTS);
        EXPECT_EQ(frames[0].filterWord, 0u);

        GstVideoInfo info;
        gst_video_info_set_format(&info, fc.format, kWidth, kHeight);
        GstVideoFrame frame;
        ASSERT_TRUE(gst_video_frame_map(&frame, &info, out, GST_MAP_READ));
        // The cross is centred on pixel (100, 50) and reaches (102, 50) and (100, 48).
        for (auto [x, y] :
             {std::make_pair(100, 50), std::make_pair(102, 50), std::make_pair(100, 48),
              std::make_pair(kWidth - 2, kHeight - 2), std::make_pair(kWidth - 1, kHeight - 2)}) {
            // The second cross is centred on column 319. An arm of two pixels would end at column
            // 321, just outside the frame, so these samples also cover a mark cut off by the edge.
            const std::uint8_t* px = pixelAt(&frame, fc, x, y);
            // Green is the middle colour byte in both RGB and BGR order, so one expectation serves
            // all colour formats. With a single channel the mark is black, to stand out from the
            // bright square.
            if (fc.channels == 3) {
                EXPECT_EQ(px[0], 0) << x << "," << y;
                EXPECT_EQ(px[1], 255) << x << "," << y;
                EXPECT_EQ(px[2], 0) << x << "," << y;
            } else {
                EXPECT_EQ(px[0], 0) << x << "," << y;
            }
        }
        // Off the cross the frame is untouched.
        EXPECT_EQ(pixelAt(&frame, fc, 101, 51)[0], 200);
        gst_video_frame_unmap(&frame);
        gst_buffer_unref(out);
    }
}

TEST(FILTER_ELEMENT, MarksCanBeTurnedOff) {
    AppPipeline p(kFormats[6]); // GRAY8, the table's seventh
    g_object_set(p.filter(), "marks", FALSE, nullptr);
    GstBuffer* out = p.process({{10, 10}});
    ASSERT_NE(out, nullptr);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(out, &map, GST_MAP_READ));
    // All four pixels of the square must keep the value 200. A cross would blacken at least the
    // centre pixel and lower the count.
    std::size_t bright = 0;
    for (gsize i = 0; i < map.size; ++i) {
        bright += map.data[i] == 200 ? 1 : 0;
    }
    EXPECT_EQ(bright, 4u);
    gst_buffer_unmap(out, &map);
    gst_buffer_unref(out);
}

TEST(FILTER_ELEMENT, FreshInstanceHasNoCallbackUntilSetAndEnabled) {
    AppPipeline p(rgb());
    CallbackRecorder recorder;
    gst_buffer_unref(p.process({{100, 50}}));
    // Enabled without a routine: nothing to call.
    kelvane_filter_enable_callback(p.filter(), 1);
    gst_buffer_unref(p.process({{100, 50}}));
    // A routine but disabled: not called.
    kelvane_filter_enable_callback(p.filter(), 0);
    kelvane_filter_set_callback(p.filter(), &CallbackRecorder::callback, &recorder);
    gst_buffer_unref(p.process({{100, 50}}));
    // Covers all three frames so far: neither a routine alone nor the enable switch alone may lead
    // to a call.
    EXPECT_TRUE(recorder.take().empty());
    kelvane_filter_enable_callback(p.filter(), 1);
    gst_buffer_unref(p.process({{100, 50}}));
    // take() empties the recorder, so this counts only the frame pushed after enabling.
    EXPECT_EQ(recorder.take().size(), 1u);
    // Cleared again.
    kelvane_filter_set_callback(p.filter(), nullptr, nullptr);
    gst_buffer_unref(p.process({{100, 50}}));
    EXPECT_TRUE(recorder.take().empty());
}

TEST(FILTER_ELEMENT, ThresholdSetWhilePlayingAppliesToTheNextFrame) {
    AppPipeline p(rgb());
    CallbackRecorder recorder;
    kelvane_filter_set_callback(p.filter(), &CallbackRecorder::callback, &recorder);
    kelvane_filter_enable_callback(p.filter(), 1);
    struct Step {
        std::uint8_t threshold;
        std::size_t points;
    };
    // The comparison is strict: a brightness of 200 passes a threshold of 199 but not one of 200.
    // At threshold 0 the black background is not above the limit either, so the square remains the
    // only point.
    const Step steps[] = {{100, 1}, {199, 1}, {200, 0}, {255, 0}, {0, 1}, {150, 1}};
    for (const Step& s : steps) {
        kelvane_filter_set_threshold(p.filter(), s.threshold);
        gst_buffer_unref(p.process({{100, 50}}, 200));
        auto frames = recorder.take();
        // The callback is expected even for a frame without points, so an empty result differs
        // from a missing call.
        ASSERT_EQ(frames.size(), 1u) << int(s.threshold);
        EXPECT_EQ(frames[0].points.size(), s.points) << int(s.threshold);
    }
}

// Threshold and callback changed from another thread during streaming: every frame is
// reported at most once, to a whole (routine, context) pair.
TEST(FILTER_ELEMENT, ChangesFromAnotherThreadWhileStreaming) {
    AppPipeline p(rgb());
    CallbackRecorder a;
    CallbackRecorder b;
    // Enabled from the start, but the routine comes from the other thread. Frames that pass before
    // its first round are not reported to anyone.
    kelvane_filter_enable_callback(p.filter(), 1);
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (unsigned i = 0; !stop.load(); ++i) {
            // The square's brightness of 200 lies between the two thresholds, so a frame has one
            // point or none depending on the setting it meets.
            kelvane_filter_set_threshold(p.filter(), i % 2 == 0 ? 100 : 250);
            kelvane_filter_set_callback(p.filter(), &CallbackRecorder::callback,
                                        i % 3 == 0 ? &a : &b);
        }
    });
    constexpr int kFrames = 100;
    for (int i = 0; i < kFrames; ++i) {
        gst_buffer_unref(p.process({{100, 50}}));
    }
    // The thread uses the filter and both recorders, so it must be joined before they go out of
    // scope. The frames are finished by then too, since each process call waited for its own.
    stop = true;
    changer.join();
    const auto fa = a.take();
    const auto fb = b.take();
    // The sum is what matters: a frame reported to both recorders could push it above the number
    // of frames pushed.
    EXPECT_LE(fa.size() + fb.size(), static_cast<std::size_t>(kFrames));
    EXPECT_GE(fa.size() + fb.size(), 1u);
    for (const auto* frames : {&fa, &fb}) {
        for (const auto& f : *frames) {
            EXPECT_LE(f.points.size(), 1u);
        }
    }
}

// A real source: the callback once per frame, with the element's clock (none only before the
// pipeline has one).
TEST(FILTER_ELEMENT, VideoTestSourceCallsOncePerFrame) {
    GError* error = nullptr;
    GstElement* pipeline =
        gst_parse_launch("videotestsrc num-buffers=12 ! video/x-raw,format=RGB,width=320,"
                         "height=240 ! kelvanefilter name=filter threshold=200 ! fakesink",
                         &error);
    // The message is read only if the assertion fails, so a null error is not dereferenced.
    ASSERT_EQ(error, nullptr) << error->message;
    GstElement* filter = gst_bin_get_by_name(GST_BIN(pipeline), "filter");
    CallbackRecorder recorder;
    kelvane_filter_set_callback(filter, &CallbackRecorder::callback, &recorder);
    // Set up before the pipeline plays; otherwise the first frames could pass unreported and the
    // count of 12 would fall short.
    kelvane_filter_enable_callback(filter, 1);
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    // Returns with the pipeline stopped, so no further callback can arrive while the results are
    // read.
    ASSERT_TRUE(kelvane::test::runToEos(pipeline));

    const auto frames = recorder.take();
    EXPECT_EQ(frames.size(), 12u);
    std::size_t withClock = 0;
    for (const auto& f : frames) {
        // Whenever the callback got a clock pointer, it must refer to a real GstClock object.
        EXPECT_EQ(f.hadClock, f.clockIsClock);
        withClock += f.hadClock ? 1 : 0;
        // Points are in half pixels, so a 320 x 240 frame spans 640 x 480. The centre of the first
        // pixel is at 1 and that of the last column at 639, which bounds any spot inside the
        // frame.
        for (auto [x, y] : f.points) {
            EXPECT_GE(x, 1);
            EXPECT_LE(x, 639);
            EXPECT_GE(y, 1);
            EXPECT_LE(y, 479);
        }
    }
    EXPECT_GE(withClock, frames.size() - 1); // the preroll frame may come before the clock
    gst_object_unref(filter);
    gst_object_unref(pipeline);
}

} // namespace
