// Cost of one pose solve per call: the clip, cap and four-LED solvers, design and precise
// (the precise ones track a smooth loop of poses, as frames follow each other, and also
// start afresh every frame, their worst case), next to OpenCV's solvePnP on the same
// four-LED model (AP3P, and the iterative solver started from the previous frame's pose) so
// that the ratio shows.
#include "tests/support/Projection.h"
#include "tracking/Models.h"
#include "tracking/Pose.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <vector>

namespace {

constexpr int kFrames = 256; // a loop of different poses, so no result can be folded away
const projection::Camera kCamera{560, 600, 640, 480};

// Centred image points of a method along a smooth loop of head poses (as frames follow each
// other), 0.1 px noise, rounded to half pixels as the filter delivers them, in model order.
std::vector<std::array<Point2D32f, 4>> sweep(std::uint8_t method) {
    projection::Projector projector({}, kCamera, 42);
    projector.clipOuterLedsForward = true; // the layout the precise clip solve assumes
    std::vector<std::array<Point2D32f, 4>> frames;
    for (int i = 0; i < kFrames; ++i) {
        const double t = 2 * 3.14159265358979 * i / kFrames;
        const projection::HeadPose pose{0.35 * std::sin(t),         0.25 * std::sin(2 * t + 1),
                                        0.17 * std::sin(3 * t + 2), 20 * std::sin(t + 0.5),
                                        20 * std::sin(2 * t),       40 * std::sin(t + 2)};
        auto frame = projector.project(method, pose, 0.1);
        if (method == TrackingMethod::Method3PClip) {
            SortClipPoints(frame.frame());
        } else {
            SortCapPoints(frame.frame());
        }
        frames.push_back(frame.centred());
    }
    return frames;
}

void BM_ClipPose(benchmark::State& state) {
    TPoseObject pose;
    pose.setClipModel({60, 60}, {80, 80});
    for (int i = 0; i < 4; ++i) {
        pose.setRotationOffset(i, kRotationOffsetDefaults[static_cast<std::size_t>(i)]);
    }
    const auto frames = sweep(TrackingMethod::Method3PClip);
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& f = frames[i];
        benchmark::DoNotOptimize(pose.clipPose(std::span<const Point2D32f, 3>(f.data(), 3)));
        i = (i + 1) & (kFrames - 1);
    }
}
BENCHMARK(BM_ClipPose);

void BM_CapPose(benchmark::State& state) {
    TPoseObject pose;
    pose.setCapModel(70, 80, 100);
    const auto frames = sweep(TrackingMethod::Method3PCap);
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& f = frames[i];
        benchmark::DoNotOptimize(pose.capPose(std::span<const Point2D32f, 3>(f.data(), 3)));
        i = (i + 1) & (kFrames - 1);
    }
}
BENCHMARK(BM_CapPose);

void BM_FourPointPose(benchmark::State& state) {
    TPoseObject pose;
    pose.setFourPointModel(70, 80, 100, 20, 40);
    const auto frames = sweep(TrackingMethod::Method4P);
    std::size_t i = 0;
    PoseResult result;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pose.fourPointPose(frames[i], result));
        benchmark::DoNotOptimize(result);
        i = (i + 1) & (kFrames - 1);
    }
}
BENCHMARK(BM_FourPointPose);

// Precise solves: arg 0 tracks from the previous frame, 1 starts afresh every frame.
void BM_PreciseClipPose(benchmark::State& state) {
    TPoseObject pose;
    pose.setClipModel({60, 60}, {80, 80});
    for (int i = 0; i < 4; ++i) {
        pose.setRotationOffset(i, kRotationOffsetDefaults[static_cast<std::size_t>(i)]);
    }
    const auto frames = sweep(TrackingMethod::Method3PClip);
    const bool fresh = state.range(0) != 0;
    std::size_t i = 0;
    PoseResult result;
    for (auto _ : state) {
        if (fresh) {
            pose.forgetPrecisePose();
        }
        const auto& f = frames[i];
        benchmark::DoNotOptimize(pose.preciseClipPose(std::span<const Point2D32f, 3>(f.data(), 3),
                                                      static_cast<float>(kCamera.focalPx), result));
        benchmark::DoNotOptimize(result);
        i = (i + 1) & (kFrames - 1);
    }
}
BENCHMARK(BM_PreciseClipPose)->Arg(0)->Arg(1);

void BM_PreciseCapPose(benchmark::State& state) {
    TPoseObject pose;
    pose.setCapModel(70, 80, 100);
    const auto frames = sweep(TrackingMethod::Method3PCap);
    const bool fresh = state.range(0) != 0;
    std::size_t i = 0;
    PoseResult result;
    for (auto _ : state) {
        if (fresh) {
            pose.forgetPrecisePose();
        }
        const auto& f = frames[i];
        benchmark::DoNotOptimize(pose.preciseCapPose(std::span<const Point2D32f, 3>(f.data(), 3),
                                                     static_cast<float>(kCamera.focalPx), result));
        benchmark::DoNotOptimize(result);
        i = (i + 1) & (kFrames - 1);
    }
}
BENCHMARK(BM_PreciseCapPose)->Arg(0)->Arg(1);

void BM_PreciseFourPointPose(benchmark::State& state) {
    TPoseObject pose;
    pose.setFourPointModel(70, 80, 100, 20, 40);
    const auto frames = sweep(TrackingMethod::Method4P);
    const bool fresh = state.range(0) != 0;
    std::size_t i = 0;
    PoseResult result;
    for (auto _ : state) {
        if (fresh) {
            pose.forgetPrecisePose();
        }
        benchmark::DoNotOptimize(
            pose.preciseFourPointPose(frames[i], static_cast<float>(kCamera.focalPx), result));
        benchmark::DoNotOptimize(result);
        i = (i + 1) & (kFrames - 1);
    }
}
BENCHMARK(BM_PreciseFourPointPose)->Arg(0)->Arg(1);

void BM_InverseSqrt(benchmark::State& state) {
    float x = 1.5f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(inverseSqrt(x));
        x = x > 1000 ? 1.5f : x + 0.75f;
    }
}
BENCHMARK(BM_InverseSqrt);

// OpenCV on the same four LEDs, the reference LED at the object origin.
struct OpenCvInput {
    std::vector<cv::Point3f> object;
    std::vector<std::vector<cv::Point2f>> images;
    cv::Mat camera;
};

OpenCvInput openCvInput() {
    OpenCvInput in;
    for (const projection::Vec3& p : projection::ledOffsets(TrackingMethod::Method4P, {})) {
        in.object.emplace_back(static_cast<float>(p.a), static_cast<float>(p.b),
                               static_cast<float>(p.c));
    }
    for (const auto& f : sweep(TrackingMethod::Method4P)) {
        std::vector<cv::Point2f> pts;
        for (const Point2D32f& p : f) {
            pts.emplace_back(p.x, p.y);
        }
        in.images.push_back(pts);
    }
    const auto fx = static_cast<double>(kCamera.focalPx);
    in.camera = (cv::Mat_<double>(3, 3) << fx, 0, 0, 0, fx, 0, 0, 0, 1); // centred points
    return in;
}

void BM_OpenCvSolvePnPAp3p(benchmark::State& state) {
    const OpenCvInput in = openCvInput();
    cv::Mat rvec, tvec;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cv::solvePnP(in.object, in.images[i], in.camera, cv::noArray(),
                                              rvec, tvec, false, cv::SOLVEPNP_AP3P));
        i = (i + 1) & (kFrames - 1);
    }
}
BENCHMARK(BM_OpenCvSolvePnPAp3p);

void BM_OpenCvSolvePnPIterativeFromPrevious(benchmark::State& state) {
    const OpenCvInput in = openCvInput();
    cv::Mat rvec, tvec;
    cv::solvePnP(in.object, in.images[0], in.camera, cv::noArray(), rvec, tvec, false,
                 cv::SOLVEPNP_AP3P);
    std::size_t i = 0;
    for (auto _ : state) {
        // The guess is the previous frame's pose, as a tracker would hold it.
        benchmark::DoNotOptimize(cv::solvePnP(in.object, in.images[i], in.camera, cv::noArray(),
                                              rvec, tvec, true, cv::SOLVEPNP_ITERATIVE));
        i = (i + 1) & (kFrames - 1);
    }
}
BENCHMARK(BM_OpenCvSolvePnPIterativeFromPrevious);

} // namespace

BENCHMARK_MAIN();
