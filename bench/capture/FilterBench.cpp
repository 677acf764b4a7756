// Time per frame of the spot finder, per kernel and layout, at 320 x 240 and 640 x 480, and of
// OpenCV's two usual pipelines on the same RGB frames (single-threaded, like the filter):
// cvtColor + threshold + findContours + moments, and cvtColor + threshold +
// connectedComponentsWithStats. Scene: dark noise, four LED blobs, twenty one-pixel specks.

#include "capture/filter/KelvaneSpots.h"
#include "tests/support/FilterFrames.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

using kelvane::test::Frame;
using kelvane::test::kLayouts;
using kelvane::test::makeLedScene;

// Compares the project's spot finder with two OpenCV pipelines by registering benchmarks at run
// time. For each size, main registers one run per available kernel and layout, then the two OpenCV
// runs, and only then starts them. Each benchmark body builds its scene and working storage before
// its timed loop, so setup stays out of the result. All three share one threshold and report a
// "spots" counter, which shows what each method found beside its time.
constexpr std::uint8_t kThreshold = 150;

struct Size {
    int width, height;
};
constexpr Size kSizes[] = {{320, 240}, {640, 480}};

void spots(benchmark::State& state, KelvaneKernel kernel, KelvaneLayout layout, Size size) {
    const Frame frame = makeLedScene(layout, size.width, size.height);
    // Video buffers are aligned; so is this copy of the frame.
    const std::size_t bytes = static_cast<std::size_t>(frame.stride()) * frame.height();
    // aligned_alloc wants a size that is a multiple of the alignment, so the byte count is rounded
    // up: 100 becomes 128, while 128 stays 128.
    auto* aligned = static_cast<std::uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
    std::memcpy(aligned, frame.data(), bytes);
    KelvaneSpotFinder* finder = kelvane_spot_finder_new(size.width);
    KelvaneSpot out[KELVANE_MAX_SPOTS];
    int found = 0;
    for (auto _ : state) {
        // Together with ClobberMemory below, this makes the compiler assume the pixels may have
        // changed, so it cannot move the search out of the loop or drop its writes to out.
        benchmark::DoNotOptimize(aligned);
        found = kelvane_find_spots(finder, kernel, layout, aligned, frame.stride(), frame.width(),
                                   frame.height(), kThreshold, out, KELVANE_MAX_SPOTS, nullptr);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.counters["spots"] = found;
    // Stride rather than width is used, so row padding counts as processed. The 64-bit first
    // factor matters: 921600 bytes over 10000 iterations is already past the range of int.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frame.stride() *
                            frame.height());
    kelvane_spot_finder_free(finder);
    std::free(aligned);
}

cv::Mat rgbScene(Size size) {
    // A cv::Mat built on existing memory neither copies nor owns it, so this static list keeps the
    // pixels alive after the function returns.
    static std::vector<Frame> keep;
    keep.push_back(makeLedScene(KELVANE_LAYOUT_RGB24, size.width, size.height));
    return cv::Mat(size.height, size.width, CV_8UC3, keep.back().data(),
                   static_cast<std::size_t>(keep.back().stride()));
}

void openCvContours(benchmark::State& state, Size size) {
    cv::setNumThreads(1);
    const cv::Mat rgb = rgbScene(size);
    // Declared outside the loop so that OpenCV reuses their buffers once the first iteration has
    // sized them.
    cv::Mat grey, binary;
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Point2d> centres;
    for (auto _ : state) {
        cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
        // The comparison is strict: a grey value of 150 becomes 0 and 151 becomes 255.
        cv::threshold(grey, binary, kThreshold, 255, cv::THRESH_BINARY);
        cv::findContours(binary, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        centres.clear();
        for (const auto& c : contours) {
            const cv::Moments m = cv::moments(c);
            // A one-pixel contour encloses no area, so its m00 is 0; the test avoids dividing by
            // zero and leaves such specks out of the count.
            if (m.m00 > 0) {
                centres.emplace_back(m.m10 / m.m00, m.m01 / m.m00);
            }
        }
        benchmark::DoNotOptimize(centres.data());
    }
    state.counters["spots"] = static_cast<double>(centres.size());
}

void openCvComponents(benchmark::State& state, Size size) {
    cv::setNumThreads(1);
    const cv::Mat rgb = rgbScene(size);
    cv::Mat grey, binary, labels, stats, centroids;
    int n = 0;
    for (auto _ : state) {
        cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
        cv::threshold(grey, binary, kThreshold, 255, cv::THRESH_BINARY);
        // With 8-connectivity, pixels touching only at a corner belong to one component.
        n = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8, CV_32S);
        benchmark::DoNotOptimize(centroids.data);
    }
    // Label 0 is the background, so n = 5 means four components. One-pixel components are counted
    // here, unlike in the contour version.
    state.counters["spots"] = n - 1;
}

} // namespace

int main(int argc, char** argv) {
    for (const Size& size : kSizes) {
        const std::string dims = std::to_string(size.width) + "x" + std::to_string(size.height);
        for (KelvaneKernel kernel :
             {KELVANE_KERNEL_SCALAR, KELVANE_KERNEL_SSE2, KELVANE_KERNEL_AVX2}) {
            if (!kelvane_kernel_available(kernel)) {
                continue;
            }
            for (const auto& layout : kLayouts) {
                const std::string name = std::string("Spots/") + kelvane_kernel_name(kernel) + "/" +
                                         layout.name + "/" + dims;
                benchmark::RegisterBenchmark(name.c_str(), spots, kernel, layout.layout, size)
                    ->Unit(benchmark::kMicrosecond);
            }
        }
        benchmark::RegisterBenchmark(("OpenCV/contours+moments/RGB24/" + dims).c_str(),
                                     openCvContours, size)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("OpenCV/connectedComponents/RGB24/" + dims).c_str(),
                                     openCvComponents, size)
            ->Unit(benchmark::kMicrosecond);
    }
    // Takes the benchmark library's own flags out of argv; a name filter given there is applied
    // when the registered benchmarks run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
