// Continuity of the pose solvers along one smooth head trajectory of 10 000 frames (60
// frames per second, yaw ±40°, pitch ±30°, roll ±20°, X, Y ±20, Z ±50 units, each axis a
// sum of two sines of unrelated periods), 0.1 px noise rounded to half pixels: the largest
// rotation error of any frame, the frames more than 2° off, and the largest change of the
// error from one frame to the next (a jump to another solution shows there). Frames the point
// ordering cannot put in model order are counted and skipped (the precise solves then start
// afresh, as after points lost and found again).
//
// Usage: PoseContinuity [frames]   (default 10000)
#include "bench/tracking/PoseHarness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using posebench::Bench;
using posebench::kDeg;
using posebench::Row;

projection::HeadPose trajectory(int frame) {
    const double t = frame / 60.0;
    auto wave = [t](double amplitude, double p1, double p2, double phase) {
        return amplitude * (0.7 * std::sin(2 * std::numbers::pi * t / p1 + phase) +
                            0.3 * std::sin(2 * std::numbers::pi * t / p2 + 2 * phase));
    };
    return {wave(40 / kDeg, 7.3, 2.9, 0.1), wave(30 / kDeg, 5.1, 1.7, 1.3),
            wave(20 / kDeg, 6.7, 2.3, 2.1), wave(20, 9.1, 3.7, 0.7),
            wave(20, 8.3, 3.1, 1.9),        wave(50, 11.9, 4.3, 2.7)};
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    std::printf("%d frames at 60/s, 0.1 px noise; rotation errors in degrees\n", frames);
    std::printf("%-26s | %9s | %9s | %9s | %10s | %5s\n", "solver", "worst", "over 2°", "rms",
                "worst jump", "misordered");
    const std::uint8_t clip = TrackingMethod::Method3PClip, cap = TrackingMethod::Method3PCap,
                       four = TrackingMethod::Method4P;
    const std::vector<Row> rows{
        {"clipPose outer fwd", clip, false, 1, true},
        {"preciseClipPose outer fwd", clip, true, 1, true},
        {"capPose", cap},
        {"preciseCapPose", cap, true},
        {"fourPointPose", four},
        {"preciseFourPointPose", four, true},
    };
    for (const Row& row : rows) {
        Bench bench(row, 4321);
        double worst = 0, worstJump = 0, sum = 0;
        int over = 0, misordered = 0, counted = 0;
        std::array<double, 6> previousErr{};
        bool havePrevious = false;
        for (int i = 0; i < frames; ++i) {
            const projection::HeadPose hp = trajectory(i);
            const auto pts = bench.frameFor(hp, 0.1);
            if (!bench.ordered) {
                ++misordered;
                bench.pose.forgetPrecisePose();
                havePrevious = false;
                continue;
            }
            std::array<double, 6> err{};
            if (!bench.errors(pts, hp, err)) {
                ++over;
                havePrevious = false;
                continue;
            }
            double frameWorst = 0;
            for (std::size_t a = 0; a < 3; ++a) {
                frameWorst = std::max(frameWorst, std::fabs(err[a]));
                sum += err[a] * err[a];
                if (havePrevious) {
                    worstJump = std::max(worstJump, std::fabs(err[a] - previousErr[a]));
                }
            }
            ++counted;
            previousErr = err;
            havePrevious = true;
            worst = std::max(worst, frameWorst);
            over += frameWorst > 2 ? 1 : 0;
        }
        std::printf("%-26s | %9.2f | %9d | %9.2f | %10.2f | %5d\n", row.name, worst, over,
                    counted > 0 ? std::sqrt(sum / (3.0 * counted)) : 0.0, worstJump, misordered);
    }
    return 0;
}
