// Accuracy of the pose solvers against the true pose, with the projection harness: random
// head poses within ±40° yaw, ±30° pitch, ±20° roll, ±20 units X and Y, ±50 units Z, exact
// (unrounded image points) and with 0.1 px Gaussian noise (then rounded to half pixels, as
// the filter delivers them). Each solve is centred by subtracting the solve at the centre
// pose, then brought back to the harness's units (the frame routine's factors removed).
// The precise (full-perspective) solvers' rows, named "precise...", follow the design's, with
// OpenCV beside them on the same data: solvePnP (AP3P, refined by the iterative solver) on the
// four-LED model, solveP3P (the solution nearest the truth) on the three-LED models. Then
// the Cramér-Rao bound of each precise row's model at the same poses (the lowest error any
// unbiased single-frame estimator can reach), the precise solvers told a focal length 20 % off,
// and the cross-talk of each solver.
//
// Usage: PoseAccuracy [poses]   (default 4000)
#include "bench/tracking/PoseHarness.h"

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

using posebench::Bench;
using posebench::kCamera;
using posebench::kDeg;
using posebench::Row;

struct Stats {
    std::vector<double> errors[6];
    int failures = 0;
    int misordered = 0;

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

void printRow(const std::string& name, double noise, const std::array<double, 6>& rms,
              const std::array<double, 6>& p95, int failures, int misordered) {
    std::printf("%-28s %5.2f |", name.c_str(), noise);
    for (std::size_t a = 0; a < 6; ++a) {
        std::printf(" %6.2f %6.2f |", rms[a], p95[a]);
    }
    std::printf(" %5d %5d\n", failures, misordered);
}

void printRow(const std::string& name, double noise, const Stats& s) {
    std::array<double, 6> rms{}, p95{};
    for (int a = 0; a < 6; ++a) {
        rms[static_cast<std::size_t>(a)] = s.rms(a);
        p95[static_cast<std::size_t>(a)] = s.percentile(a, 0.95);
    }
    printRow(name, noise, rms, p95, s.failures, s.misordered);
}

// The head poses of the table, drawn in turn from one generator.
projection::HeadPose randomPose(std::mt19937& rng) {
    std::uniform_real_distribution<double> unit(-1, 1);
    return {40 / kDeg * unit(rng), 30 / kDeg * unit(rng), 20 / kDeg * unit(rng),
            20 * unit(rng),        20 * unit(rng),        50 * unit(rng)};
}

// The Cramér-Rao bound at a pose: the lowest standard deviation of each of the six pose
// values (the table's units) any unbiased estimator can reach from one frame whose points
// carry independent noise of `sigma` px per coordinate, sqrt(diag((JᵀJ)⁻¹)) sigma, with J the
// derivative of the exact image points by the pose (five-point central differences).
std::array<double, 6> poseBound(projection::Projector& projector, std::uint8_t method,
                                const projection::HeadPose& hp, double sigma) {
    const std::size_t n = projection::ledOffsets(method, {}).size();
    const double step[6] = {0.02, 0.02, 0.02, 2, 2, 10}; // radians, then model units
    cv::Mat jacobian(static_cast<int>(2 * n), 6, CV_64F);
    for (int a = 0; a < 6; ++a) {
        auto pointsAt = [&](double offset) {
            projection::HeadPose moved = hp;
            double* field[] = {&moved.yaw, &moved.pitch, &moved.roll, &moved.x, &moved.y, &moved.z};
            *field[a] += offset * step[a];
            return projector.project(method, moved, 0).exactPixels;
        };
        const auto p1 = pointsAt(1), m1 = pointsAt(-1), p2 = pointsAt(2), m2 = pointsAt(-2);
        for (std::size_t i = 0; i < n; ++i) {
            auto derivative = [&](auto coordinate) {
                return (8 * (coordinate(p1[i]) - coordinate(m1[i])) -
                        (coordinate(p2[i]) - coordinate(m2[i]))) /
                       (12 * step[a]);
            };
            jacobian.at<double>(static_cast<int>(2 * i), a) =
                derivative([](const Point2D32f& p) { return static_cast<double>(p.x); });
            jacobian.at<double>(static_cast<int>(2 * i + 1), a) =
                derivative([](const Point2D32f& p) { return static_cast<double>(p.y); });
        }
    }
    // (JᵀJ)⁻¹ = J⁺ J⁺ᵀ: the variances are the squared norms of the pseudo-inverse's rows.
    cv::Mat inverse;
    cv::invert(jacobian, inverse, cv::DECOMP_SVD);
    std::array<double, 6> bound{};
    for (int a = 0; a < 6; ++a) {
        bound[static_cast<std::size_t>(a)] = sigma * cv::norm(inverse.row(a)) * (a < 3 ? kDeg : 1);
    }
    return bound;
}

// The bound over the table's poses (those the point ordering gets right), as an estimator
// at the bound would score with Gaussian errors: RMS = sqrt(mean of the variances), p95 the
// 95th percentile of |error| over the mixture of the poses' Gaussians.
void printBound(const Row& row, int count, double sigma) {
    Bench bench(row);
    std::mt19937 rng(99);
    std::vector<std::array<double, 6>> bounds;
    int misordered = 0;
    for (int i = 0; i < count; ++i) {
        const projection::HeadPose hp = randomPose(rng);
        bench.frameFor(hp, 0);
        if (!bench.ordered) {
            ++misordered;
            continue;
        }
        bounds.push_back(poseBound(bench.projector, row.method, hp, sigma));
    }
    std::array<double, 6> rms{}, p95{};
    for (std::size_t a = 0; a < 6; ++a) {
        double sum = 0, high = 0;
        for (const auto& b : bounds) {
            sum += b[a] * b[a];
            high = std::max(high, b[a]);
        }
        rms[a] = bounds.empty() ? 0 : std::sqrt(sum / static_cast<double>(bounds.size()));
        // Bisection on the share of the mixture within ±q.
        double low = 0;
        high *= 4;
        for (int k = 0; k < 60 && !bounds.empty(); ++k) {
            const double q = (low + high) / 2;
            double within = 0;
            for (const auto& b : bounds) {
                within += std::erf(q / (std::numbers::sqrt2 * b[a]));
            }
            (within / static_cast<double>(bounds.size()) < 0.95 ? low : high) = q;
        }
        p95[a] = high;
    }
    const char* model = row.method == TrackingMethod::Method4P      ? "4 points"
                        : row.method == TrackingMethod::Method3PCap ? "3-point cap"
                        : row.clipOuterForward                      ? "3-point clip outer fwd"
                                                                    : "3-point clip";
    printRow(std::string("bound ") + model, sigma, rms, p95, 0, misordered);
}

// OpenCV on the same data: the four-LED model through solvePnP (AP3P, refined by the
// iterative solver), three-LED models through solveP3P, taking the solution nearest the
// truth (the best OpenCV can do without a rule to choose).
bool openCvErrors(const Row& row, const std::array<Point2D32f, 4>& pts,
                  const projection::HeadPose& hp, std::array<double, 6>& err) {
    std::vector<cv::Point3f> object;
    for (const projection::Vec3& p : projection::ledOffsets(row.method, {})) {
        const double c = row.clipOuterForward ? -p.c : p.c;
        object.emplace_back(static_cast<float>(p.a), static_cast<float>(p.b),
                            static_cast<float>(c));
    }
    const std::size_t n = object.size();
    std::vector<cv::Point2f> image;
    std::vector<cv::Point3f> sorted;
    const auto order = posebench::modelOrder(row.method);
    for (std::size_t i = 0; i < n; ++i) {
        image.emplace_back(pts[i].x, pts[i].y);
        sorted.push_back(object[static_cast<std::size_t>(order[i])]);
    }
    object = sorted;
    const cv::Mat camera =
        (cv::Mat_<double>(3, 3) << kCamera.focalPx, 0, 0, 0, kCamera.focalPx, 0, 0, 0, 1);
    // The harness angles of the pose OpenCV sees (mirrored for the outer-forward clip).
    const double sign = row.clipOuterForward ? -1 : 1;
    const double truth[3] = {sign * hp.yaw, sign * hp.pitch, hp.roll};
    std::vector<cv::Mat> rvecs, tvecs;
    if (n == 4) {
        cv::Mat rvec, tvec;
        // AP3P for a start (the iterative solver's own start needs 6 points), then the
        // iterative refinement.
        if (!cv::solvePnP(object, image, camera, cv::noArray(), rvec, tvec, false,
                          cv::SOLVEPNP_AP3P) ||
            !cv::solvePnP(object, image, camera, cv::noArray(), rvec, tvec, true,
                          cv::SOLVEPNP_ITERATIVE)) {
            return false;
        }
        rvecs.push_back(rvec);
        tvecs.push_back(tvec);
    } else if (cv::solveP3P(object, image, camera, cv::noArray(), rvecs, tvecs, cv::SOLVEPNP_P3P) ==
               0) {
        return false;
    }
    double best = INFINITY;
    for (std::size_t k = 0; k < rvecs.size(); ++k) {
        const auto angles = harnessAngles(rvecs[k]);
        std::array<double, 6> e{};
        for (std::size_t a = 0; a < 3; ++a) {
            e[a] = sign * (angles[a] - truth[a]) * kDeg;
        }
        const cv::Mat& t = tvecs[k];
        e[3] = t.at<double>(0) - hp.x;
        e[4] = -t.at<double>(1) - hp.y;
        e[5] = t.at<double>(2) - kCamera.distance - hp.z;
        const double size = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
        if (size < best) {
            best = size;
            err = e;
        }
    }
    return true;
}

// Largest error of the two other rotations while one rotation alone sweeps its range.
std::array<double, 3> crossTalk(Bench& bench, double noise) {
    const double range[3] = {40 / kDeg, 30 / kDeg, 20 / kDeg};
    std::array<double, 3> peak{};
    for (int axis = 0; axis < 3; ++axis) {
        for (int i = 0; i <= 400; ++i) {
            projection::HeadPose hp;
            double* field[] = {&hp.yaw, &hp.pitch, &hp.roll};
            *field[axis] = range[axis] * (i / 200.0 - 1);
            std::array<double, 6> err{};
            if (!bench.errors(bench.frameFor(hp, noise), hp, err)) {
                continue;
            }
            for (int other = 0; other < 3; ++other) {
                if (other != axis) {
                    peak[static_cast<std::size_t>(axis)] =
                        std::max(peak[static_cast<std::size_t>(axis)],
                                 std::fabs(err[static_cast<std::size_t>(other)]));
                }
            }
        }
    }
    return peak;
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4000;
    std::printf("%d random poses, camera f = %.0f px, %dx%d, head at %.0f units\n", count,
                kCamera.focalPx, kCamera.width, kCamera.height, kCamera.distance);
    std::printf("errors: rotations in degrees, X/Y in model units, Z in harness depth units\n");
    std::printf("%-28s %5s | %-13s | %-13s | %-13s | %-13s | %-13s | %-13s | fails\n", "solver",
                "noise", "yaw rms p95", "pitch rms p95", "roll rms p95", "X rms p95", "Y rms p95",
                "Z rms p95");
    std::printf("%-28s %5s   %s\n", "", "", "(then: fails, misordered)");
    std::printf(
        "fails: four-LED and precise solves that failed, three-LED solves that held the previous "
        "pose\n");
    std::printf("misordered: frames the point ordering cannot put in model order (a side LED "
                "above the top one); every solver gets them wrong, they are left out\n");
    std::printf("'outer fwd': the clip with its outer LEDs in front of the middle one (the layout "
                "the precise clip solve assumes)\n");
    std::printf("'f +20%%' / 'f -20%%': the precise solver told a focal length 20%% too long / "
                "short\n");
    std::printf("precise rows follow the head from pose to pose (%d frames on the way); 'fresh': "
                "each pose a fresh start\n",
                10);
    std::printf("noise: Gaussian, then rounded to half pixels as the filter delivers points "
                "(0.1 px gives 0.17 px in all)\n");

    const std::uint8_t clip = TrackingMethod::Method3PClip, cap = TrackingMethod::Method3PCap,
                       four = TrackingMethod::Method4P;
    const std::vector<Row> rows{
        {"clipPose", clip},
        {"clipPose outer fwd", clip, false, 1, true},
        {"preciseClipPose outer fwd", clip, true, 1, true},
        {"capPose", cap},
        {"preciseCapPose", cap, true},
        {"fourPointPose", four},
        {"preciseFourPointPose", four, true},
    };
    const std::vector<Row> focalRows{
        {"preciseClipPose f +20%", clip, true, 1.2, true},
        {"preciseClipPose f -20%", clip, true, 0.8, true},
        {"preciseCapPose f +20%", cap, true, 1.2},
        {"preciseCapPose f -20%", cap, true, 0.8},
        {"preciseFourPointPose f +20%", four, true, 1.2},
        {"preciseFourPointPose f -20%", four, true, 0.8},
    };

    // The precise solves follow the head: each pose is reached in kGlide frames from the
    // one before (solved, not counted); with `fresh` each pose is a fresh start instead.
    constexpr int kGlide = 10;
    auto run = [&](const Row& row, double noise, bool withOpenCv, bool fresh = false) {
        Bench bench(row);
        Bench glide(row, 555); // the frames on the way, from their own noise
        std::mt19937 rng(99);
        Stats stats;
        Stats openCv;
        std::array<double, 6> previous = bench.centre;
        projection::HeadPose last{};
        for (int i = 0; i < count; ++i) {
            const projection::HeadPose hp = randomPose(rng);
            if (row.precise && fresh) {
                bench.pose.forgetPrecisePose();
            } else if (row.precise) {
                for (int k = 1; k < kGlide; ++k) {
                    const double u = static_cast<double>(k) / kGlide;
                    auto mix = [u](double a, double b) { return a + u * (b - a); };
                    const projection::HeadPose step{
                        mix(last.yaw, hp.yaw), mix(last.pitch, hp.pitch), mix(last.roll, hp.roll),
                        mix(last.x, hp.x),     mix(last.y, hp.y),         mix(last.z, hp.z)};
                    std::array<double, 6> ignored{};
                    posebench::solve(row, bench.pose, glide.frameFor(step, noise), ignored);
                }
            }
            last = hp;
            const auto pts = bench.frameFor(hp, noise);
            if (!bench.ordered) {
                ++stats.misordered;
                if (row.precise) {
                    bench.pose.forgetPrecisePose(); // as after points lost and found again
                }
                continue;
            }
            std::array<double, 6> err{};
            std::array<double, 6> raw{};
            // A failure, or a three-LED solve that held the previous pose.
            if (!bench.errors(pts, hp, err) ||
                (!row.precise && posebench::solve(row, bench.pose, pts, raw) && raw == previous)) {
                ++stats.failures;
                continue;
            }
            if (!row.precise) {
                previous = raw;
            }
            stats.add(err);
            if (withOpenCv) {
                if (openCvErrors(row, pts, hp, err)) {
                    openCv.add(err);
                } else {
                    ++openCv.failures;
                }
            }
        }
        printRow(std::string(row.name) + (fresh ? " fresh" : ""), noise, stats);
        if (withOpenCv) {
            printRow(row.method == four ? "cv::solvePnP AP3P+ITER" : "cv::solveP3P best of all",
                     noise, openCv);
        }
    };
    for (double noise : {0.0, 0.1}) {
        for (const Row& row : rows) {
            run(row, noise, row.precise);
        }
    }
    // Half-pixel rounding adds an error uniform over ±0.25 px, variance 0.5² / 12.
    const double effectiveSigma = std::sqrt(0.1 * 0.1 + 0.5 * 0.5 / 12);
    std::printf("\nCramer-Rao bound of each precise row's model at the same poses, for 0.1 px "
                "Gaussian noise alone and for the %.3f px of the noise and rounding together "
                "(p95: of Gaussian errors at the bound)\n",
                effectiveSigma);
    for (const Row& row : rows) {
        if (row.precise) {
            for (double sigma : {0.1, effectiveSigma}) {
                printBound(row, count, sigma);
            }
        }
    }
    std::printf("\nevery pose a fresh start (no previous frame to follow), 0.1 px noise:\n");
    for (const Row& row : rows) {
        if (row.precise) {
            run(row, 0.1, false, true);
        }
    }
    std::printf("\nfocal length 20%% off, 0.1 px noise:\n");
    for (const Row& row : focalRows) {
        run(row, 0.1, false);
    }

    std::printf("\ncross-talk: peak error (degrees) of the two other rotations while one "
                "rotation alone sweeps its range (yaw ±40°, pitch ±30°, roll ±20°)\n");
    std::printf("%-28s | %-19s | %-19s | %-19s\n", "solver", "yaw sweep exact 0.1",
                "pitch sweep exact 0.1", "roll sweep exact 0.1");
    for (const Row& row : rows) {
        Bench exact(row);
        Bench noisy(row, 77);
        const auto a = crossTalk(exact, 0);
        const auto b = crossTalk(noisy, 0.1);
        std::printf("%-28s | %8.2f %8.2f   | %8.2f %8.2f     | %8.2f %8.2f\n", row.name, a[0], b[0],
                    a[1], b[1], a[2], b[2]);
    }
    return 0;
}
