#pragma once

// What the pose accuracy and continuity benchmarks share: a solver (design or precise) set
// up for a model, fed by the projection harness, its solves in harness units.
#include "settings/Parameters.h"
#include "tests/support/Projection.h"
#include "tracking/Models.h"
#include "tracking/Pose.h"

#include <array>
#include <cmath>
#include <numbers>

namespace posebench {

inline const projection::Camera kCamera{560, 600, 640, 480};
inline constexpr double kDeg = 180.0 / std::numbers::pi;

inline bool sortFor(std::uint8_t method, FramePoints& frame) {
    return method == TrackingMethod::Method3PClip ? SortClipPoints(frame) : SortCapPoints(frame);
}

// The harness's LED index (projection::ledOffsets) of each point in model order, as the
// point ordering should leave them.
inline std::array<std::ptrdiff_t, 4> modelOrder(std::uint8_t method) {
    if (method == TrackingMethod::Method3PClip) {
        return {1, 0, 2, 3}; // top, reference, bottom
    }
    if (method == TrackingMethod::Method3PCap) {
        return {0, 2, 1, 3}; // reference, the LED on the image's left, the one on its right
    }
    return {0, 1, 2, 3};
}

// One row of the table: a solver on a model, and what it is told of the camera.
struct Row {
    const char* name;
    std::uint8_t method;
    bool precise = false;
    double focalScale = 1; // the focal length the precise solver is given, × the true one
    bool clipOuterForward = false;
};

// One solve in the frame routine's units (rawPose), or false.
inline bool solve(const Row& row, TPoseObject& pose, const std::array<Point2D32f, 4>& pts,
                  std::array<double, 6>& raw) {
    PoseResult r;
    const std::span<const Point2D32f, 3> three(pts.data(), 3);
    const auto f = static_cast<float>(kCamera.focalPx * row.focalScale);
    if (row.precise) {
        const bool ok =
            row.method == TrackingMethod::Method4P      ? pose.preciseFourPointPose(pts, f, r)
            : row.method == TrackingMethod::Method3PCap ? pose.preciseCapPose(three, f, r)
                                                        : pose.preciseClipPose(three, f, r);
        if (!ok) {
            return false;
        }
    } else if (row.method == TrackingMethod::Method4P) {
        if (!pose.fourPointPose(pts, r)) {
            return false;
        }
    } else if (row.method == TrackingMethod::Method3PCap) {
        r = pose.capPose(three);
    } else {
        r = pose.clipPose(three);
    }
    raw = projection::rawPoseOf(row.method, r);
    return true;
}

// A solver set up for a row, with the harness that feeds it and its centre solve.
struct Bench {
    Row row;
    TPoseObject pose;
    projection::Projector projector;
    std::array<double, 6> centre{};
    std::array<double, 6> perUnit{};

    explicit Bench(const Row& r, std::uint32_t seed = 1234) : row(r), projector({}, kCamera, seed) {
        TConfig config;
        setDefaultModelDimensions(config);
        config.Tracking_Method = row.method;
        applyModelOfMethod(config, pose);
        projector.clipOuterLedsForward = row.clipOuterForward;
        solve(row, pose, frameFor({}, 0), centre);
        perUnit = projection::expectedRawDelta(row.method, {1, 1, 1, 1, 1, 1}, kCamera.focalPx);
    }

    // False after a frame whose sorted points are not in the model's order.
    bool ordered = true;

    std::array<Point2D32f, 4> frameFor(const projection::HeadPose& hp, double noise) {
        auto frame = projector.project(row.method, hp, noise);
        sortFor(row.method, frame.frame());
        const auto order = modelOrder(row.method);
        ordered = true;
        for (std::int32_t k = 0; k < frame.frame().count; ++k) {
            ordered = ordered && frame.frame().points[k] - frame.points.data() ==
                                     order[static_cast<std::size_t>(k)];
        }
        return frame.centred(noise == 0);
    }

    // Errors against the truth in harness units (degrees for the angles), or false.
    bool errors(const std::array<Point2D32f, 4>& pts, const projection::HeadPose& hp,
                std::array<double, 6>& err) {
        std::array<double, 6> raw{};
        if (!solve(row, pose, pts, raw)) {
            return false;
        }
        const double truth[6] = {hp.yaw, hp.pitch, hp.roll, hp.x, hp.y, hp.z};
        for (std::size_t a = 0; a < 6; ++a) {
            double d = raw[a] - centre[a];
            if (a < 3) { // angles shifted into 0..2π by some solvers: unwrap
                const double period = 2 * std::numbers::pi * perUnit[a];
                d -= period * std::round(d / period);
            }
            err[a] = d / perUnit[a] - truth[a];
            if (a < 3) {
                err[a] *= kDeg;
            }
        }
        return true;
    }
};

} // namespace posebench
