// Accuracy of the pose solvers against the true pose, with the projection harness: random
// head poses within ±40° yaw, ±30° pitch, ±20° roll, ±20 units X and Y, ±50 units Z, exact
// (unrounded image points) and with 0.1 px Gaussian noise (then rounded to half pixels, as
// the filter delivers them). Each solve is centred by subtracting the solve at the centre
// pose, then brought back to the harness's units (the frame routine's factors removed).
// OpenCV's solvePnP (AP3P, refined by the iterative solver) on the four-LED model is printed
// alongside as a reference.
//
// Usage: PoseAccuracy [poses]   (default 4000)
#include "settings/Parameters.h"
#include "tests/support/Projection.h"
#include "tracking/Models.h"
#include "tracking/Pose.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <opencv2/calib3d.hpp>
#include <random>
#include <string>
#include <vector>

namespace {

const projection::Camera kCamera{560, 600, 640, 480};
constexpr double kDeg = 180.0 / std::numbers::pi;

struct Stats {
    std::vector<double> errors[6];
    int failures = 0;

    void add(const std::array<double, 6>& e) {
        for (int a = 0; a < 6; ++a) {
            errors[a].push_back(std::fabs(e[static_cast<std::size_t>(a)]));
        }
    }
    double rms(int a) const {
        double sum = 0;
        for (double e : errors[a]) {
            sum += e * e;
        }
        return errors[a].empty() ? 0 : std::sqrt(sum / static_cast<double>(errors[a].size()));
    }
    double percentile(int a, double p) const {
        std::vector<double> v = errors[a];
        if (v.empty()) {
            return 0;
        }
        std::sort(v.begin(), v.end());
        return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
    }
};

bool sortFor(std::uint8_t method, FramePoints& frame) {
    return method == TrackingMethod::Method3PClip ? SortClipPoints(frame) : SortCapPoints(frame);
}

// One solve in the frame routine's units (rawPose), or false.
bool solve(std::uint8_t method, TPoseObject& pose, const std::array<Point2D32f, 4>& pts,
           std::array<double, 6>& raw) {
    PoseResult r;
    if (method == TrackingMethod::Method4P) {
        if (!pose.fourPointPose(pts, r)) {
            return false;
        }
    } else if (method == TrackingMethod::Method3PCap) {
        r = pose.capPose(std::span<const Point2D32f, 3>(pts.data(), 3));
    } else {
        r = pose.clipPose(std::span<const Point2D32f, 3>(pts.data(), 3));
    }
    raw = projection::rawPoseOf(method, r);
    return true;
}

// Yaw, pitch, roll of the harness from a camera-frame rotation of the head (OpenCV's rvec).
std::array<double, 3> harnessAngles(const cv::Mat& rvec) {
    cv::Mat rc;
    cv::Rodrigues(rvec, rc);
    // Head frame to camera frame at the neutral pose: a -> x, b -> -y, c -> -z.
    const cv::Mat q = (cv::Mat_<double>(3, 3) << 1, 0, 0, 0, -1, 0, 0, 0, -1);
    const cv::Mat r = q.t() * rc; // = Rb(yaw) Ra(pitch) Rc(-roll)
    const double pitch = std::asin(-r.at<double>(1, 2));
    const double yaw = std::atan2(r.at<double>(0, 2), r.at<double>(2, 2));
    const double roll = -std::atan2(r.at<double>(1, 0), r.at<double>(1, 1));
    return {yaw, pitch, roll};
}

void printRow(const char* name, double noise, const Stats& s) {
    std::printf("%-22s %5.2f |", name, noise);
    for (int a = 0; a < 6; ++a) {
        std::printf(" %6.2f %6.2f |", s.rms(a), s.percentile(a, 0.95));
    }
    std::printf(" %d\n", s.failures);
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4000;
    std::printf("%d random poses, camera f = %.0f px, %dx%d, head at %.0f units\n", count,
                kCamera.focalPx, kCamera.width, kCamera.height, kCamera.distance);
    std::printf("errors: rotations in degrees, X/Y in model units, Z in harness depth units\n");
    std::printf("%-22s %5s | %-13s | %-13s | %-13s | %-13s | %-13s | %-13s | fails\n", "solver",
                "noise", "yaw rms p95", "pitch rms p95", "roll rms p95", "X rms p95", "Y rms p95",
                "Z rms p95");
    std::printf(
        "fails: four-LED solves that failed, three-LED solves that held the previous pose\n");

    for (double noise : {0.0, 0.1}) {
        for (std::uint8_t method : {TrackingMethod::Method3PClip, TrackingMethod::Method3PCap,
                                    TrackingMethod::Method4P}) {
            TConfig config;
            setDefaultModelDimensions(config);
            config.Tracking_Method = method;
            TPoseObject pose;
            applyModelOfMethod(config, pose);
            projection::Projector projector({}, kCamera, 1234);
            std::mt19937 rng(99);
            std::uniform_real_distribution<double> unit(-1, 1);

            auto frameFor = [&](const projection::HeadPose& hp, double n) {
                auto frame = projector.project(method, hp, n);
                sortFor(method, frame.frame());
                return frame.centred(n == 0);
            };
            std::array<double, 6> centre{};
            solve(method, pose, frameFor({}, 0), centre);
            const auto perUnit =
                projection::expectedRawDelta(method, {1, 1, 1, 1, 1, 1}, kCamera.focalPx);

            Stats stats;
            Stats openCv;
            std::array<double, 6> previous = centre;
            std::vector<cv::Point3f> object;
            for (const projection::Vec3& p : projection::ledOffsets(method, {})) {
                object.emplace_back(static_cast<float>(p.a), static_cast<float>(p.b),
                                    static_cast<float>(p.c));
            }
            const cv::Mat camera =
                (cv::Mat_<double>(3, 3) << kCamera.focalPx, 0, 0, 0, kCamera.focalPx, 0, 0, 0, 1);

            for (int i = 0; i < count; ++i) {
                const projection::HeadPose hp{40 / kDeg * unit(rng), 30 / kDeg * unit(rng),
                                              20 / kDeg * unit(rng), 20 * unit(rng),
                                              20 * unit(rng),        50 * unit(rng)};
                const auto pts = frameFor(hp, noise);
                std::array<double, 6> raw{};
                // A four-LED failure, or a three-LED solve that held the previous pose.
                if (!solve(method, pose, pts, raw) || raw == previous) {
                    ++stats.failures;
                    continue;
                }
                previous = raw;
                const double truth[6] = {hp.yaw, hp.pitch, hp.roll, hp.x, hp.y, hp.z};
                std::array<double, 6> err{};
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
                stats.add(err);

                if (method == TrackingMethod::Method4P) {
                    std::vector<cv::Point2f> image;
                    for (const Point2D32f& p : pts) {
                        image.emplace_back(p.x, p.y);
                    }
                    cv::Mat rvec, tvec;
                    // AP3P for a start (the iterative solver's own start needs 6 points),
                    // then the iterative refinement.
                    if (!cv::solvePnP(object, image, camera, cv::noArray(), rvec, tvec, false,
                                      cv::SOLVEPNP_AP3P) ||
                        !cv::solvePnP(object, image, camera, cv::noArray(), rvec, tvec, true,
                                      cv::SOLVEPNP_ITERATIVE)) {
                        ++openCv.failures;
                        continue;
                    }
                    const auto angles = harnessAngles(rvec);
                    openCv.add({(angles[0] - hp.yaw) * kDeg, (angles[1] - hp.pitch) * kDeg,
                                (angles[2] - hp.roll) * kDeg, tvec.at<double>(0) - hp.x,
                                -tvec.at<double>(1) - hp.y,
                                tvec.at<double>(2) - kCamera.distance - hp.z});
                }
            }
            static constexpr const char* names[] = {"", "clipPose", "capPose", "fourPointPose"};
            printRow(names[method], noise, stats);
            if (method == TrackingMethod::Method4P) {
                printRow("cv::solvePnP AP3P+ITER", noise, openCv);
            }
        }
    }
    return 0;
}
