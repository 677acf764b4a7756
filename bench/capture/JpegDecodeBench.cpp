// MJPEG decoding for the filter, side by side on the same frames: the demo's frames (320 x 240)
// and the camera stand-in's (640 x 480). The choices:
//   jpegdec         GStreamer's decoder, the whole colour image, with its default (and fastest)
//                   IDCT, "ifast"
//   jpegdec_islow   the same with the accurate IDCT
//   luma            kelvanejpegluma: the luma alone, straight into GRAY8 (its default, ifast)
//   luma_islow      the same with the accurate IDCT
//   LumaFloor       libjpeg decoding the luma at 1/8 scale (each block's DC term only), in
//                   process: the Huffman decoding of every component, which no decoder can
//                   skip, and next to nothing else: the floor of a luma-only decode
// The decoders run as appsrc ! decoder ! fakesink, every frame queued before the pipeline
// plays, so one streaming thread decodes them back to back; cpu_us is the process's CPU time
// per frame. spot_diff_px is the largest distance of a spot centre (the filter's finder on the
// decoded brightness) from the one found on jpegdec's frame, over every frame; spots counts
// the spots found, so that a decode that loses a spot shows.

#include "capture/JpegLuma.h"
#include "capture/filter/KelvaneSpots.h"
#include "tests/support/CameraStandIn.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <jpeglib.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFrames = 240;

struct Frames {
    std::string caps;
    std::vector<GstBuffer*> jpegs;
    int threshold = 100;
};

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void initGst() {
    setenv("GST_REGISTRY", "/tmp/kelvane-bench-gst-registry.bin", 0);
    gst_init(nullptr, nullptr);
    kelvane_jpeg_luma_register();
}

// The JPEG frames of an MJPEG AVI file, as avidemux hands them over.
Frames readAvi(const std::filesystem::path& file, int threshold) {
    Frames frames;
    frames.threshold = threshold;
    const std::string description =
        "filesrc location=\"" + file.string() + "\" ! avidemux ! appsink name=out sync=false";
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while (static_cast<int>(frames.jpegs.size()) < kFrames) {
        GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(out));
        if (sample == nullptr) {
            break;
        }
        if (frames.caps.empty()) {
            gchar* text = gst_caps_to_string(gst_sample_get_caps(sample));
            frames.caps = text;
            g_free(text);
        }
        frames.jpegs.push_back(gst_buffer_ref(gst_sample_get_buffer(sample)));
        gst_sample_unref(sample);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(out);
    gst_object_unref(pipeline);
    return frames;
}

const Frames& frameSet(int which) {
    static std::map<int, Frames> sets;
    if (auto it = sets.find(which); it != sets.end()) {
        return it->second;
    }
    initGst();
    if (which == 0) {
        sets[0] = readAvi(std::filesystem::path(KELVANE_BENCH_APP_DIR) / "demo.avi", 100);
    } else {
        CameraStandInFormat format;
        format.kind = CameraStandInFormat::Kind::Mjpeg;
        const auto file = std::filesystem::temp_directory_path() /
                          ("kelvane-bench-standin-" + std::to_string(getpid()) + ".avi");
        CameraStandIn(format).writeMjpegAvi(file, kFrames);
        sets[1] = readAvi(file, 200);
        std::filesystem::remove(file);
    }
    return sets[which];
}

// Decodes every frame with `decoder` into fakesink, or into `decoded` when given; returns the
// process's CPU time from the start of playing to the end of the stream.
double decodeAll(const Frames& frames, const std::string& decoder,
                 std::vector<GstSample*>* decoded) {
    const std::string sink =
        decoded != nullptr ? "appsink name=out sync=false max-buffers=0" : "fakesink sync=false";
    const std::string description = "appsrc name=in format=time max-bytes=0 caps=\"" + frames.caps +
                                    "\" ! " + decoder + " ! " + sink;
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    for (GstBuffer* jpeg : frames.jpegs) {
        gst_app_src_push_buffer(GST_APP_SRC(in), gst_buffer_ref(jpeg));
    }
    gst_app_src_end_of_stream(GST_APP_SRC(in));
    const double cpu0 = processCpuSeconds();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    if (decoded != nullptr) {
        while (GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(out))) {
            decoded->push_back(sample);
        }
    } else {
        GstBus* bus = gst_element_get_bus(pipeline);
        if (GstMessage* done = gst_bus_timed_pop_filtered(
                bus, 60 * GST_SECOND,
                static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))) {
            gst_message_unref(done);
        }
        gst_object_unref(bus);
    }
    const double cpu = processCpuSeconds() - cpu0;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    if (out != nullptr) {
        gst_object_unref(out);
    }
    gst_object_unref(in);
    gst_object_unref(pipeline);
    return cpu;
}

using Spots = std::vector<std::vector<KelvaneSpot>>;

// The spots of each decoded frame, found on its brightness plane (plane 0).
Spots spotsOf(const std::vector<GstSample*>& decoded, int threshold) {
    Spots spots;
    KelvaneSpotFinder* finder = nullptr;
    for (GstSample* sample : decoded) {
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
        if (finder == nullptr) {
            finder = kelvane_spot_finder_new(GST_VIDEO_INFO_WIDTH(&info));
        }
        GstVideoFrame frame;
        gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ);
        KelvaneSpot found[KELVANE_MAX_SPOTS];
        const int n = kelvane_find_spots(
            finder, kelvane_kernel_best(), KELVANE_LAYOUT_GRAY8,
            static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
            GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), GST_VIDEO_FRAME_WIDTH(&frame),
            GST_VIDEO_FRAME_HEIGHT(&frame), static_cast<std::uint8_t>(threshold), found,
            KELVANE_MAX_SPOTS, nullptr);
        gst_video_frame_unmap(&frame);
        spots.emplace_back(found, found + std::max(n, 0));
    }
    kelvane_spot_finder_free(finder);
    return spots;
}

// The largest distance between matching spots of two decodes; infinite when a frame's spot
// count differs.
double largestDifference(const Spots& a, const Spots& b) {
    if (a.size() != b.size()) {
        return INFINITY;
    }
    double largest = 0;
    for (std::size_t f = 0; f < a.size(); ++f) {
        if (a[f].size() != b[f].size()) {
            return INFINITY;
        }
        for (std::size_t s = 0; s < a[f].size(); ++s) {
            largest = std::max(largest, std::hypot(a[f][s].x - b[f][s].x, a[f][s].y - b[f][s].y));
        }
    }
    return largest;
}

const Spots& referenceSpots(int which) {
    static std::map<int, Spots> cache;
    if (auto it = cache.find(which); it != cache.end()) {
        return it->second;
    }
    const Frames& frames = frameSet(which);
    std::vector<GstSample*> decoded;
    decodeAll(frames, "jpegdec", &decoded);
    cache[which] = spotsOf(decoded, frames.threshold);
    for (GstSample* s : decoded) {
        gst_sample_unref(s);
    }
    return cache[which];
}

void Decode(benchmark::State& state, const std::string& decoder) {
    const int which = static_cast<int>(state.range(0));
    const Frames& frames = frameSet(which);
    if (frames.jpegs.empty()) {
        state.SkipWithError("no frames");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        cpu += decodeAll(frames, decoder, nullptr);
    }
    const double decodes = static_cast<double>(state.iterations()) * frames.jpegs.size();
    state.counters["cpu_us"] = cpu * 1e6 / decodes;
    std::vector<GstSample*> decoded;
    decodeAll(frames, decoder, &decoded);
    const Spots spots = spotsOf(decoded, frames.threshold);
    for (GstSample* s : decoded) {
        gst_sample_unref(s);
    }
    std::size_t count = 0;
    for (const auto& f : spots) {
        count += f.size();
    }
    state.counters["spots"] = static_cast<double>(count);
    state.counters["spot_diff_px"] = largestDifference(spots, referenceSpots(which));
}

// libjpeg decoding the luma at 1/8 scale: the whole bitstream entropy-decoded, one DC value
// per block put out.
void LumaFloor(benchmark::State& state) {
    const Frames& frames = frameSet(static_cast<int>(state.range(0)));
    jpeg_decompress_struct decoder{};
    jpeg_error_mgr errors{};
    decoder.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&decoder);
    std::vector<GstMapInfo> maps(frames.jpegs.size());
    for (std::size_t i = 0; i < frames.jpegs.size(); ++i) {
        gst_buffer_map(frames.jpegs[i], &maps[i], GST_MAP_READ);
    }
    std::vector<JSAMPLE> row(4096);
    JSAMPROW rows[1] = {row.data()};
    double cpu = 0;
    for (auto _ : state) {
        const double cpu0 = processCpuSeconds();
        for (const GstMapInfo& map : maps) {
            jpeg_mem_src(&decoder, map.data, static_cast<unsigned long>(map.size));
            jpeg_read_header(&decoder, TRUE);
            decoder.out_color_space = JCS_GRAYSCALE;
            decoder.scale_num = 1;
            decoder.scale_denom = 8;
            jpeg_start_decompress(&decoder);
            while (decoder.output_scanline < decoder.output_height) {
                jpeg_read_scanlines(&decoder, rows, 1);
            }
            jpeg_finish_decompress(&decoder);
            benchmark::DoNotOptimize(row.data());
        }
        cpu += processCpuSeconds() - cpu0;
    }
    for (std::size_t i = 0; i < frames.jpegs.size(); ++i) {
        gst_buffer_unmap(frames.jpegs[i], &maps[i]);
    }
    jpeg_destroy_decompress(&decoder);
    state.counters["cpu_us"] =
        cpu * 1e6 / (static_cast<double>(state.iterations()) * frames.jpegs.size());
}

void frameSets(benchmark::internal::Benchmark* b) {
    b->ArgName("standin640x480")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(Decode, jpegdec, std::string("jpegdec"))->Apply(frameSets);
BENCHMARK_CAPTURE(Decode, jpegdec_islow, std::string("jpegdec idct-method=islow"))
    ->Apply(frameSets);
BENCHMARK_CAPTURE(Decode, luma, std::string(KELVANE_JPEG_LUMA_ELEMENT))->Apply(frameSets);
BENCHMARK_CAPTURE(Decode, luma_islow, std::string(KELVANE_JPEG_LUMA_ELEMENT " idct-method=0"))
    ->Apply(frameSets);
BENCHMARK(LumaFloor)->Apply(frameSets);

} // namespace

BENCHMARK_MAIN();
