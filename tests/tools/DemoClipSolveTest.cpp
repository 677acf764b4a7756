// The demo video's spots, fed to the clip solver with the default clip settings, give back the
// scripted motion with the signs the frame routine publishes: each axis of the ground truth
// moves its published axis the same way.

#include "tests/support/Csv.h"
#include "tracking/Pose.h"

#include <array>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The six values as the frame routine publishes them from a clip pose (before centring):
// Yaw 5 yaw, Pitch 5 pitch, Roll 2 roll (radians), X tx, Y -ty, Z 10 tz.
std::array<double, 6> published(const PoseResult& p) {
    return {5.0 * p.yaw, 5.0 * p.pitch, 2.0 * p.roll, p.tx, -p.ty, 10.0 * p.tz};
}

class DemoClipSolve : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto poses = readCsv(KELVANE_DEMO_CSV).rows;
        const auto spots = readCsv(KELVANE_DEMO_SPOTS_CSV).rows;
        ASSERT_EQ(poses.size(), spots.size());
        TPoseObject solver;
        solver.setClipModel({60, 60}, {80, 80});
        const std::int32_t offsets[4] = {100, 53, 58, 190};
        for (int i = 0; i < 4; ++i) {
            solver.setRotationOffset(i, offsets[i]);
        }
        solver.setClipMount(0);
        for (std::size_t n = 0; n < spots.size(); ++n) {
            // Top, middle, bottom: the order the clip's point sort gives. Centred on the image
            // as the frame routine does (x/2 - W/2 with x in half pixels).
            std::array<Point2D32f, 3> points;
            for (int i = 0; i < 3; ++i) {
                points[i] = {static_cast<float>(spots[n][1 + 2 * i] - 160.0),
                             static_cast<float>(spots[n][2 + 2 * i] - 120.0)};
            }
            out_.push_back(published(solver.clipPose(points)));
            truth_.push_back(
                {poses[n][2], poses[n][3], poses[n][4], poses[n][5], poses[n][6], poses[n][7]});
        }
    }

    // Least-squares gain of the published axis (centred on frame 0, angles in degrees) over
    // the true axis, and their correlation, over frames [first, last).
    static void fit(int axis, int first, int last, double& gain, double& correlation) {
        const double toDegrees = axis < 3 ? 180.0 / std::numbers::pi : 1.0;
        double st = 0, se = 0, stt = 0, see = 0, ste = 0;
        const int count = last - first;
        for (int n = first; n < last; ++n) {
            const double t = truth_[n][axis];
            const double e = (out_[n][axis] - out_[0][axis]) * toDegrees;
            st += t;
            se += e;
            stt += t * t;
            see += e * e;
            ste += t * e;
        }
        gain = ste / stt;
        const double cov = ste - st * se / count;
        correlation = cov / std::sqrt((stt - st * st / count) * (see - se * se / count));
    }

    static inline std::vector<std::array<double, 6>> out_, truth_;
};

TEST_F(DemoClipSolve, EachAxisAloneComesBackWithItsSignAndScale) {
    // Published units per unit of truth: 5 per degree of yaw and pitch, 2 per degree of roll,
    // one model unit (mm) per mm of X and Y, 300 / f per mm of Z.
    const double nominal[6] = {5, 5, 2, 1, 1, 300.0 / 320.0};
    for (int axis = 0; axis < 6; ++axis) {
        SCOPED_TRACE("axis " + std::to_string(axis));
        const int first = 30 + axis * 105;
        double gain = 0, correlation = 0;
        fit(axis, first, first + 105, gain, correlation);
        EXPECT_GT(gain, 0.85 * nominal[axis]);
        EXPECT_LT(gain, 1.1 * nominal[axis]);
        EXPECT_GT(correlation, 0.99);
    }
}

TEST_F(DemoClipSolve, AllAxesTogetherStillFollowTheTruth) {
    for (int axis = 0; axis < 6; ++axis) {
        double gain = 0, correlation = 0;
        fit(axis, 660, 870, gain, correlation);
        EXPECT_GT(correlation, 0.9) << "axis " << axis;
    }
}

} // namespace
