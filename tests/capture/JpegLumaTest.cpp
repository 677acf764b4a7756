// The MJPEG luma decoder: its GRAY8 frames are jpegdec's brightness byte for byte (the same
// library and IDCT), for each chroma layout and for sizes that are not whole blocks; damaged
// frames are dropped, and a stream of them stops with libjpeg's reason.

#include "capture/JpegLuma.h"

#include <cstdlib>
#include <cstring>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Registers the luma decoder once for the whole suite and skips a test when a stock GStreamer
// element it relies on is absent.
class JpegLumaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The last argument 1 replaces a value already in the environment. It has to be set before
        // gst_init, and the decoder can be registered only after it.
        setenv("GST_REGISTRY", KELVANE_TEST_GST_REGISTRY, 1);
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(kelvane_jpeg_luma_register());
    }
    void SetUp() override {
        for (const char* element : {"jpegenc", "jpegdec", "videotestsrc"}) {
            if (GstElementFactory* f = gst_element_factory_find(element)) {
                // The find call returns a reference, and the test wants to know only whether the
                // element exists.
                gst_object_unref(f);
            } else {
                GTEST_SKIP() << "GStreamer's " << element << " is not installed";
            }
        }
    }
};

// Owns one reference to each buffer in frames. It is handed around by reference, because a copy
// would release the same buffers a second time.
struct Encoded {
    std::string caps;
    std::vector<GstBuffer*> frames;
    ~Encoded() {
        for (GstBuffer* b : frames) {
            gst_buffer_unref(b);
        }
    }
};

// Plays the pipeline to its end and returns what reached the sink named "out". The caller must
// unref the samples, which stay valid after the pipeline is stopped.
std::vector<GstSample*> pullAll(GstElement* pipeline) {
    std::vector<GstSample*> samples;
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // The pull blocks until a sample is there and returns null at the end of the stream, which
    // ends the loop.
    while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(out))) {
        samples.push_back(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(out);
    return samples;
}

// A few frames of a moving test pattern, encoded by jpegenc from `format` (I420: 4:2:0,
// Y42B: 4:2:2, GRAY8: a grayscale JPEG).
void encode(const std::string& format, int width, int height, Encoded& encoded) {
    const std::string description =
        "videotestsrc num-buffers=4 pattern=ball ! video/x-raw,format=" + format +
        ",width=" + std::to_string(width) + ",height=" + std::to_string(height) +
        ",framerate=30/1 ! jpegenc quality=85 ! appsink name=out sync=false";
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    ASSERT_NE(pipeline, nullptr);
    for (GstSample* sample : pullAll(pipeline)) {
        // The caps of the first frame serve for the whole stream, and decode() puts their text
        // into its appsrc.
        if (encoded.caps.empty()) {
            gchar* text = gst_caps_to_string(gst_sample_get_caps(sample));
            encoded.caps = text;
            g_free(text);
        }
        // The buffer belongs to the sample, so it needs a reference of its own to outlive the
        // unref below.
        encoded.frames.push_back(gst_buffer_ref(gst_sample_get_buffer(sample)));
        gst_sample_unref(sample);
    }
    gst_object_unref(pipeline);
}

// Queues the frames and the end of the stream first, then lets pullAll start the pipeline and
// drain it. The caller owns the returned samples.
std::vector<GstSample*> decode(const Encoded& encoded, const std::string& decoder) {
    const std::string description = "appsrc name=in format=time caps=\"" + encoded.caps + "\" ! " +
                                    decoder + " ! appsink name=out sync=false";
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    for (GstBuffer* frame : encoded.frames) {
        // appsrc takes over the reference it is given. The extra one keeps the frame for the next
        // call, as the same Encoded goes through both decoders.
        gst_app_src_push_buffer(GST_APP_SRC(in), gst_buffer_ref(frame));
    }
    gst_app_src_end_of_stream(GST_APP_SRC(in));
    gst_object_unref(in);
    std::vector<GstSample*> samples = pullAll(pipeline);
    gst_object_unref(pipeline);
    return samples;
}

// Plane 0 of a decoded frame, rows without their padding.
std::vector<std::uint8_t> brightness(GstSample* sample, std::string* format = nullptr) {
    GstVideoInfo info;
    gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
    if (format != nullptr) {
        *format = GST_VIDEO_INFO_NAME(&info);
    }
    GstVideoFrame frame;
    gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ);
    std::vector<std::uint8_t> plane;
    // Plane 0 is the whole picture in GRAY8 and the Y plane in I420 and Y42B, so the two decoders
    // can be compared directly.
    const auto* data = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    for (int y = 0; y < GST_VIDEO_FRAME_HEIGHT(&frame); ++y) {
        // Rows may be padded. With GStreamer's default layout an I420 row 322 pixels wide takes
        // 324 bytes, and the last two must stay out of the comparison.
        const std::uint8_t* row = data + y * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        plane.insert(plane.end(), row, row + GST_VIDEO_FRAME_WIDTH(&frame));
    }
    gst_video_frame_unmap(&frame);
    return plane;
}

TEST_F(JpegLumaTest, GivesJpegdecsBrightnessByteForByte) {
    struct Case {
        const char* format;
        int width, height;
        int idct; // the luma decoder's idct-method; jpegdec gets the same transform
    };
    // 322 by 242 leaves 2 pixels over in both directions after whole 16-pixel blocks, which tests
    // the edges. The other cases vary the transform, the chroma layout and the grayscale input.
    for (const Case& c :
         {Case{"I420", 320, 240, 1}, Case{"I420", 320, 240, 0}, Case{"Y42B", 640, 480, 1},
          Case{"I420", 322, 242, 1}, Case{"GRAY8", 160, 120, 1}}) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height) + " idct " + std::to_string(c.idct));
        Encoded encoded;
        encode(c.format, c.width, c.height, encoded);
        ASSERT_EQ(encoded.frames.size(), 4u);
        const auto luma = decode(encoded, std::string(KELVANE_JPEG_LUMA_ELEMENT " idct-method=") +
                                              std::to_string(c.idct));
        const auto full = decode(encoded, std::string("jpegdec idct-method=") +
                                              (c.idct == 1 ? "ifast" : "islow"));
        ASSERT_EQ(luma.size(), encoded.frames.size());
        ASSERT_EQ(full.size(), encoded.frames.size());
        for (std::size_t i = 0; i < luma.size(); ++i) {
            std::string format;
            const auto ours = brightness(luma[i], &format);
            EXPECT_EQ(format, "GRAY8");
            // For the 322 by 242 case this is 77 924 bytes, one for each pixel.
            EXPECT_EQ(ours.size(), static_cast<std::size_t>(c.width) * c.height);
            // Comparing inside EXPECT_TRUE makes a mismatch print the frame number and not two
            // whole planes.
            EXPECT_TRUE(ours == brightness(full[i])) << "frame " << i;
        }
        for (GstSample* s : luma) {
            gst_sample_unref(s);
        }
        for (GstSample* s : full) {
            gst_sample_unref(s);
        }
    }
}

TEST_F(JpegLumaTest, DamagedFramesAreDroppedAndAStreamOfThemStopsWithTheReason) {
    Encoded good;
    encode("I420", 64, 48, good);
    Encoded small;
    encode("I420", 32, 24, small);
    Encoded large; // refused from its header, before libjpeg takes memory for its size
    encode("I420", 640, 480, large);
    ASSERT_FALSE(good.frames.empty());
    ASSERT_FALSE(small.frames.empty());
    ASSERT_FALSE(large.frames.empty());
    GstBuffer* garbage = gst_buffer_new_allocate(nullptr, 500, nullptr);
    // A JPEG starts with the bytes FF D8, so a buffer filled with 5A fails at its very start.
    gst_buffer_memset(garbage, 0, 0x5a, 500);

    // The caps promise 64 by 48, which the small and large frames contradict. With max-buffers=0
    // the sink's queue has no limit, so it does not hold up the decoder.
    const std::string description = "appsrc name=in format=time caps=\"" + good.caps +
                                    "\" ! " KELVANE_JPEG_LUMA_ELEMENT
                                    " ! appsink name=out sync=false max-buffers=0";
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // Each push gives away one new reference, so the same garbage buffer can be sent 35 times and
    // still belong to the test.
    auto push = [&](GstBuffer* frame) {
        gst_app_src_push_buffer(GST_APP_SRC(in), gst_buffer_ref(frame));
    };
    // A good frame, damaged ones and two of other sizes (all dropped), a good one again.
    push(good.frames[0]);
    for (int i = 0; i < 5; ++i) {
        push(garbage);
    }
    push(small.frames[0]);
    push(large.frames[0]);
    push(good.frames[1]);
    int decoded = 0;
    // Nine frames went in and two should come out. Frames keep their order, so once the second
    // sample arrives the seven bad ones before it have been dealt with, and the look at the bus
    // below is meaningful.
    for (int i = 0; i < 2; ++i) {
        if (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 10 * GST_SECOND)) {
            ++decoded;
            gst_sample_unref(s);
        }
    }
    EXPECT_EQ(decoded, 2);
    GstBus* bus = gst_element_get_bus(pipeline);
    EXPECT_EQ(gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR), nullptr) << "dropped, not failed";

    // Thirty damaged frames in a row: the stream stops, saying why.
    for (int i = 0; i < 30; ++i) {
        push(garbage);
    }
    GstMessage* error = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, GST_MESSAGE_ERROR);
    ASSERT_NE(error, nullptr);
    GError* gerror = nullptr;
    gst_message_parse_error(error, &gerror, nullptr);
    ASSERT_NE(gerror, nullptr);
    EXPECT_NE(std::strstr(gerror->message, "MJPEG frames cannot be decoded: "), nullptr)
        << gerror->message;
    // More than 20 characters must follow the prefix, so a message without a reason fails.
    EXPECT_GT(std::strlen(gerror->message), std::strlen("MJPEG frames cannot be decoded: ") + 20)
        << "libjpeg's reason follows: " << gerror->message;
    // gst_message_parse_error returns a copy, which is freed apart from the message.
    g_error_free(gerror);
    gst_message_unref(error);

    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_buffer_unref(garbage);
    gst_object_unref(in);
    gst_object_unref(out);
    gst_object_unref(pipeline);
}

} // namespace
