// The demo scene: geometry and sign conventions of the clip, the script, the frame checks and
// the deterministic drawing.

#include "tools/mkdemo/DemoScene.h"

#include "tools/mkdemo/SpotRenderer.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kelvane::mkdemo {
namespace {

FrameSpots spotsOf(const HeadPose& pose) {
    return projectAll(ledPositions(pose));
}

TEST(DemoScene, RestPoseStacksTheSpotsOnTheCentreColumn) {
    const FrameSpots rest = spotsOf({});
    // The reference LED sits on the optical axis; LED 1 is 30 mm up and 30 mm nearer, LED 2 is
    // 40 mm down and 40 mm nearer.
    EXPECT_DOUBLE_EQ(rest[1].x, kCentreX);
    EXPECT_DOUBLE_EQ(rest[1].y, kCentreY);
    EXPECT_NEAR(rest[0].x, kCentreX, 1e-9);
    EXPECT_NEAR(rest[0].y, kCentreY - kFocalPx * 30.0 / (kRestDistanceMm - 30.0), 1e-9);
    EXPECT_NEAR(rest[2].x, kCentreX, 1e-9);
    EXPECT_NEAR(rest[2].y, kCentreY + kFocalPx * 40.0 / (kRestDistanceMm - 40.0), 1e-9);
}

// What each positive axis does to the image: the conventions the tracker's output follows.
struct SignCase {
    const char* name;
    HeadPose pose;
    double (*measure)(const FrameSpots&);
};

double led1RightOfReference(const FrameSpots& s) {
    return s[0].x - s[1].x;
}
double led1AboveReference(const FrameSpots& s) {
    return s[1].y - s[0].y;
}
double referenceRight(const FrameSpots& s) {
    return s[1].x - kCentreX;
}
double referenceUp(const FrameSpots& s) {
    return kCentreY - s[1].y;
}
double shrink(const FrameSpots& s) {
    return s[0].y - s[2].y;
}

TEST(DemoScene, PositiveAxesMoveTheSpotsAsDocumented) {
    const SignCase cases[] = {
        // Face turns to the image's left: the forward LEDs swing left of the reference.
        {"yaw", {10, 0, 0, 0, 0, 0}, [](const FrameSpots& s) { return -led1RightOfReference(s); }},
        // Face turns up: LED 1, in front and above, rises further above the reference.
        {"pitch", {0, 10, 0, 0, 0, 0}, led1AboveReference},
        // Top of the head tilts to the image's right: LED 1 leans right of the reference.
        {"roll", {0, 0, 10, 0, 0, 0}, led1RightOfReference},
        {"x", {0, 0, 0, 10, 0, 0}, referenceRight},
        {"y", {0, 0, 0, 0, 10, 0}, referenceUp},
        // Away from the camera: the spots draw together.
        {"z", {0, 0, 0, 0, 0, 10}, shrink},
    };
    const FrameSpots rest = spotsOf({});
    for (const SignCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GT(c.measure(spotsOf(c.pose)), c.measure(rest) + 0.5);
        HeadPose opposite = c.pose;
        for (double* v : {&opposite.yawDeg, &opposite.pitchDeg, &opposite.rollDeg, &opposite.xMm,
                          &opposite.yMm, &opposite.zMm}) {
            *v = -*v;
        }
        EXPECT_LT(c.measure(spotsOf(opposite)), c.measure(rest) - 0.5);
    }
}

TEST(DemoScene, ScriptVisitsEveryAxisInTurnThenAllTogether) {
    // Largest excursion of each axis in its own part of the script, and no movement of the
    // other axes there.
    const double peaks[6] = {12, 9, 22, 45, 30, 40};
    for (int axis = 0; axis < 6; ++axis) {
        SCOPED_TRACE(axis);
        const int first = 30 + axis * 105;
        double own = 0, others = 0;
        for (int frame = first; frame < first + 105; ++frame) {
            const HeadPose p = scriptedPose(frameTime(frame));
            const double values[6] = {p.yawDeg, p.pitchDeg, p.rollDeg, p.xMm, p.yMm, p.zMm};
            for (int a = 0; a < 6; ++a) {
                double& largest = a == axis ? own : others;
                largest = std::max(largest, std::abs(values[a]));
            }
        }
        EXPECT_NEAR(own, peaks[axis], 0.01 * peaks[axis]);
        EXPECT_EQ(others, 0.0);
    }
    const HeadPose together = scriptedPose(25.0);
    EXPECT_NE(together.yawDeg, 0.0);
    EXPECT_NE(together.rollDeg, 0.0);
    EXPECT_NE(together.zMm, 0.0);
}

TEST(DemoScene, ScriptStartsAndEndsAtRestSoTheLoopIsSeamless) {
    // The first ten frames are at rest: the demo's start re-centres on them.
    for (int frame : {0, 9, 29, kFrameCount - 30, kFrameCount - 1}) {
        const HeadPose p = scriptedPose(frameTime(frame));
        EXPECT_EQ(p.yawDeg, 0.0) << frame;
        EXPECT_EQ(p.pitchDeg + p.rollDeg + p.xMm + p.yMm + p.zMm, 0.0) << frame;
    }
}

TEST(DemoScene, EveryScriptedFrameMeetsTheLimits) {
    for (int frame = 0; frame < kFrameCount; ++frame) {
        const LedPositions leds = ledPositions(scriptedPose(frameTime(frame)));
        const auto breach = checkFrame(leds, projectAll(leds));
        ASSERT_FALSE(breach.has_value()) << "frame " << frame << ": " << *breach;
    }
}

TEST(DemoScene, CheckFrameNamesEachBreach) {
    const LedPositions rest = ledPositions({});
    const FrameSpots good = projectAll(rest);
    ASSERT_FALSE(checkFrame(rest, good).has_value());

    struct Case {
        const char* expected;
        FrameSpots spots;
        LedPositions leds;
    };
    FrameSpots nearBorder = good;
    nearBorder[2].x = kWidth - 1 - kEdgeMarginPx + 0.5;
    FrameSpots tooClose = good;
    tooClose[0].y = good[1].y - (kMinSeparationPx - 1);
    FrameSpots swapped = good;
    std::swap(swapped[0], swapped[2]);
    LedPositions behind = rest;
    behind[2].z = rest[1].z + 1;
    const Case cases[] = {
        {"border", nearBorder, rest},
        {"closer than", tooClose, rest},
        {"order", swapped, rest},
        {"nearer the camera", good, behind},
    };
    for (const Case& c : cases) {
        const auto breach = checkFrame(c.leds, c.spots);
        ASSERT_TRUE(breach.has_value()) << c.expected;
        EXPECT_NE(breach->find(c.expected), std::string::npos) << *breach;
    }
}

TEST(NoiseSource, SameSeedSameSequenceAndUnitSpread) {
    NoiseSource a(kNoiseSeed), b(kNoiseSeed), other(kNoiseSeed + 1);
    double sum = 0, squares = 0;
    bool differs = false;
    constexpr int kDraws = 100000;
    for (int i = 0; i < kDraws; ++i) {
        const double x = a.nextNormal();
        ASSERT_EQ(x, b.nextNormal());
        differs = differs || x != other.nextNormal();
        sum += x;
        squares += x * x;
    }
    EXPECT_TRUE(differs);
    EXPECT_NEAR(sum / kDraws, 0.0, 0.02);
    EXPECT_NEAR(std::sqrt(squares / kDraws), 1.0, 0.02);
}

TEST(SpotRenderer, SpotsAreCentredWhereAskedAndFramesRepeatExactly) {
    const FrameSpots spots{{{100.25, 60.7}, {160.5, 120.0}, {40.9, 200.35}}};
    NoiseSource first(kNoiseSeed), second(kNoiseSeed);
    std::vector<std::uint8_t> a, b;
    renderFrame(spots, first, a);
    renderFrame(spots, second, b);
    ASSERT_EQ(a.size(), static_cast<std::size_t>(kWidth * kHeight * 3));
    EXPECT_EQ(a, b);
    for (const Spot& spot : spots) {
        double weight = 0, sx = 0, sy = 0, peak = 0;
        const int cx = static_cast<int>(std::lround(spot.x));
        const int cy = static_cast<int>(std::lround(spot.y));
        for (int y = cy - 6; y <= cy + 6; ++y) {
            for (int x = cx - 6; x <= cx + 6; ++x) {
                const double v = a[3 * (static_cast<std::size_t>(y) * kWidth + x)];
                peak = std::max(peak, v);
                const double w = std::max(0.0, v - 2 * kBackgroundLevel);
                weight += w;
                sx += w * x;
                sy += w * y;
            }
        }
        EXPECT_NEAR(sx / weight, spot.x, 0.05);
        EXPECT_NEAR(sy / weight, spot.y, 0.05);
        EXPECT_GT(peak, 200.0);
    }
}

} // namespace
} // namespace kelvane::mkdemo
