/*
 * Pins down the smoothing arithmetic with hand-worked numbers, from the smallest function up to a
 * whole frame. Points and axes follow one rule: the output leaves the previous output and covers
 * change / (change + weight) of the way to the new value, so jitter is damped while large moves
 * get through. For points the weight is a fixed 2. For an axis, smoothAxis builds it in steps: a
 * base weight from settings and zoom, then a factor for head speed, then the active modes.
 * SmoothingState keeps previous outputs, mode factors and the zoom multiplier between frames, so
 * the order of calls matters in its tests.
 */
#include "tracking/Smoothing.h"

#include "settings/Parameters.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// --- point blending -------------------------------------------------------------------

struct BlendCase {
    float previous;
    float filtered;
    float expected;
};

class BlendTest : public testing::TestWithParam<BlendCase> {};

TEST_P(BlendTest, MovesByChangeOverChangePlusTwo) {
    const BlendCase& c = GetParam();
    // y is the mirror image of x, so one case checks both directions: for 10 to 12, x must end at
    // 11 and y at -11.
    Point2D32f previous{c.previous, -c.previous};
    const Point2D32f r = blendPoint({c.filtered, -c.filtered}, previous);
    EXPECT_NEAR(r.x, c.expected, 1e-5);
    EXPECT_NEAR(r.y, -c.expected, 1e-5);
    // The result is also written back into previous, so the next frame continues from the blended
    // point and not from the filtered one.
    EXPECT_EQ(previous, r);
}

// The step is change x change / (change + 2). From 0 to 20 that is 400 / 22, about 18.2; from -100
// to 100 it is 40000 / 202, which stops 400 / 202 short of the target.
INSTANTIATE_TEST_SUITE_P(Changes, BlendTest,
                         testing::Values(BlendCase{10, 12, 11},             // 2: midpoint
                                         BlendCase{10, 8, 9},               // 2 the other way
                                         BlendCase{5, 5, 5},                // no change
                                         BlendCase{0, 0.2f, 0.2f / 11},     // about a tenth
                                         BlendCase{0, 20, 20 * 20.0f / 22}, // about 91 %
                                         BlendCase{-100, 100, 100 - 200 * 2.0f / 202}));

TEST(PointConditioningTest, FilterThenBlend) {
    TAverage filter;
    filter.SetWindow(2);
    Point2D32f previous{0, 0};
    // This call puts a first sample of 0 into the window and leaves previous at 0, so the next
    // result depends on two known samples.
    conditionPoint(filter, {0, 0}, previous);
    // Average of 0 and 4 is 2: a change of 2 from the previous point moves half way.
    const Point2D32f r = conditionPoint(filter, {4, 8}, previous);
    EXPECT_FLOAT_EQ(r.x, 1.0f);
    // y averages 0 and 8 to 4, and a change of 4 moves 4 / 6 of the way. Each coordinate is
    // blended by its own change, which is why x moves only half way in the same call.
    EXPECT_NEAR(r.y, 4 * 4.0f / 6, 1e-5);
}

TEST(PointConditioningTest, WindowOfAllFourFilters) {
    std::array<TAverage, 4> filters;
    setPointFilterWindows(filters, 7);
    for (const TAverage& f : filters) {
        EXPECT_EQ(f.Window(), 7);
    }
    // A window of 0 is refused: all four filters keep the 7 set before.
    setPointFilterWindows(filters, 0);
    for (const TAverage& f : filters) {
        EXPECT_EQ(f.Window(), 7);
    }
}

// --- zoom multiplier -------------------------------------------------------------------

struct ZoomCase {
    float z;
    int pz;
    int gz;
    float expected;
};

class ZoomTest : public testing::TestWithParam<ZoomCase> {};

TEST_P(ZoomTest, Multiplier) {
    const ZoomCase& c = GetParam();
    EXPECT_FLOAT_EQ(zoomMultiplierFor(c.z, c.pz, c.gz), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Values, ZoomTest,
                         testing::Values(ZoomCase{-20, 1, 1, 1},      // at the threshold
                                         ZoomCase{-40, 1, 1, 1},      // float(1.01) is inside
                                         ZoomCase{0, 200, 200, 1},    // nearer only counts
                                         ZoomCase{500, 200, 200, 1},  // farther: 1
                                         ZoomCase{-60, 1, 1, 1.02f},  // stays
                                         ZoomCase{-30, 1, 1, 1},      // 1.005 snaps to 1
                                         ZoomCase{-21, 200, 200, 21}, // 1 + 1 x 5 x 4e4 x 1e-4
                                         ZoomCase{-40, 10, 2, 1.2f}));

// --- dynamic scale ---------------------------------------------------------------------

struct DynamicCase {
    int q;
    float d;
};

class DynamicTest : public testing::TestWithParam<DynamicCase> {};

TEST_P(DynamicTest, Scale) {
    // The scale comes out as a whole number, so exact comparison works. The zeros must be exact,
    // because a scale of 0 is what turns the axis smoothing off.
    EXPECT_EQ(dynamicScaleFor(GetParam().q), GetParam().d);
}

// The values inside the range fit 1000 x ((41 - q) / 40) cubed, rounded to the nearest whole
// number: 15 gives 0.65 cubed, 274.6, so 275, and 38 gives 0.42, so 0.
INSTANTIATE_TEST_SUITE_P(Values, DynamicTest,
                         testing::Values(DynamicCase{1, 1000}, DynamicCase{5, 729},
                                         DynamicCase{10, 465}, DynamicCase{15, 275},
                                         DynamicCase{20, 145}, DynamicCase{25, 64},
                                         DynamicCase{30, 21}, DynamicCase{35, 3},
                                         DynamicCase{36, 2}, DynamicCase{37, 1}, DynamicCase{38, 0},
                                         DynamicCase{39, 0}, DynamicCase{40, 0},
                                         // outside the track bar's range: its nearest limit
                                         DynamicCase{0, 1000}, DynamicCase{-7, 1000},
                                         DynamicCase{41, 0}, DynamicCase{500, 0}));

// --- axis weights ----------------------------------------------------------------------

struct WeightCase {
    int axis;
    int p;
    int g;
    float zoom;
    float expected;
};

class BaseWeightTest : public testing::TestWithParam<WeightCase> {};

TEST_P(BaseWeightTest, FromSettings) {
    const WeightCase& c = GetParam();
    EXPECT_FLOAT_EQ(axisBaseWeight(c.axis, c.p, c.g, c.zoom), c.expected);
}

// Rotations use p x g / 20000 and translations p x g / 2500, so 100 and 100 give 0.5 and 4. The
// zoom multiplies the result on the axes other than Z.
INSTANTIATE_TEST_SUITE_P(
    Values, BaseWeightTest,
    testing::Values(
        WeightCase{AxisIndex::Yaw, 100, 100, 1, 0.5f},
        WeightCase{AxisIndex::Pitch, 100, 100, 1, 0.5f},
        WeightCase{AxisIndex::Roll, 200, 50, 1, 0.5f}, WeightCase{AxisIndex::X, 100, 100, 1, 4},
        WeightCase{AxisIndex::Y, 100, 100, 1, 4}, WeightCase{AxisIndex::Z, 100, 100, 1, 4},
        WeightCase{AxisIndex::Yaw, 100, 100, 2, 1}, WeightCase{AxisIndex::X, 100, 100, 2, 8},
        WeightCase{AxisIndex::Z, 100, 100, 2, 4}, // Z ignores the zoom
        WeightCase{AxisIndex::Yaw, 1, 1, 1, 0.00005f}, WeightCase{AxisIndex::Y, 200, 200, 1, 16}));

// The cases fit weight x 10 x D / (D + change x k). The factor falls from 10 for a still head
// through 1 at change x k = 9 D, and tends to 0 for faster movement.
TEST(SpeedReductionTest, StillHeadTimesTenFallingWithSpeed) {
    // Still: x 10.
    EXPECT_FLOAT_EQ(speedReducedWeight(AxisIndex::Yaw, 0.5f, 275, 0), 5.0f);
    EXPECT_FLOAT_EQ(speedReducedWeight(AxisIndex::X, 4, 275, 0), 40.0f);
    // change x k = 9 D: factor 1 (k 1000 for rotations, 50 for translations).
    EXPECT_FLOAT_EQ(speedReducedWeight(AxisIndex::Roll, 0.5f, 275, 9 * 275 / 1000.0f), 0.5f);
    EXPECT_FLOAT_EQ(speedReducedWeight(AxisIndex::Z, 4, 275, 9 * 275 / 50.0f), 4.0f);
    // D = 0: no smoothing, even for a still head (no 0 / 0).
    EXPECT_EQ(speedReducedWeight(AxisIndex::Yaw, 0.5f, 0, 0), 0.0f);
    EXPECT_EQ(speedReducedWeight(AxisIndex::X, 4, 0, 3), 0.0f);
}

// The third argument weights the new value and the fourth the previous one: (10 x 3 + 0 x 1) / 4 =
// 7.5. When both are 0 the quotient would be 0 / 0, so the new value is returned as it is.
TEST(BlendAxisTest, WeightedAndDegenerate) {
    EXPECT_FLOAT_EQ(blendAxis(10, 0, 1, 1), 5);
    EXPECT_FLOAT_EQ(blendAxis(10, 0, 3, 1), 7.5f);
    EXPECT_EQ(blendAxis(10, 0, 0, 0), 10);
    EXPECT_EQ(blendAxis(-2.5f, -2.5f, 0, 0), -2.5f);
}

// --- the whole axis smoothing ----------------------------------------------------------

TEST(SmoothAxisTest, DefaultsByTheFormula) {
    const SmoothingModes modes{}; // D 275, modes off
    const float v = 0.01f;
    const float prev = 0;
    const AxisSmoothing r = smoothAxis(AxisIndex::Yaw, v, prev, 100, 100, 1, modes, false);
    const double change = 0.01f;
    // The change of 0.01 slows the weight from 5 to 0.5 x 2750 / (275 + 10), about 4.82. The
    // output then covers only 0.01 / 4.83 of the step, about 0.2 %.
    const double w = 0.5 * 275 * 10 / (275 + change * 1000);
    EXPECT_NEAR(r.weight, w, 1e-5);
    EXPECT_NEAR(r.value, v * change / (change + w), 1e-9);
}

TEST(SmoothAxisTest, PassThroughDuringCentringAndAfterStart) {
    const SmoothingModes modes{};
    for (int axis = 0; axis < kAxisCount; ++axis) {
        const float v = 3.0f;
        const float prev = -7.0f;
        const AxisSmoothing r = smoothAxis(axis, v, prev, 100, 100, 1, modes, true);
        EXPECT_FLOAT_EQ(r.weight, 0.0001f);
        // Passing through uses a fixed change of 1 in place of the real distance of 10. The output
        // therefore lags by 10 x 0.0001 / 1.0001, about 0.001; with the real distance it would lag
        // by about 0.0001, which the tolerance tells apart.
        EXPECT_NEAR(r.value, v + (prev - v) * 0.0001 / 1.0001, 1e-6) << axis;
    }
}

struct ModeCase {
    bool stable;
    int stableFactor;
    bool raw;
    float rawFactor;
    float factor; // expected weight relative to modes off
};

class ModesTest : public testing::TestWithParam<ModeCase> {};

TEST_P(ModesTest, ScaleTheWeight) {
    const ModeCase& c = GetParam();
    const SmoothingModes off{};
    SmoothingModes on{};
    on.stableActive = c.stable;
    on.stableFactor = c.stableFactor;
    on.rawActive = c.raw;
    on.rawFactor = c.rawFactor;
    // Both calls see the same movement from 0.9 to 1, so base weight and speed factor cancel out
    // and the ratio of the weights is the modes' share alone.
    const float base = smoothAxis(AxisIndex::Pitch, 1, 0.9f, 100, 100, 1, off, false).weight;
    const float w = smoothAxis(AxisIndex::Pitch, 1, 0.9f, 100, 100, 1, on, false).weight;
    EXPECT_NEAR(w, base * c.factor, 1e-5 * base * c.factor);
}

// The two active factors multiply: 50 x 0.02 = 1 brings the weight back to where it is with both
// modes off.
INSTANTIATE_TEST_SUITE_P(Values, ModesTest,
                         testing::Values(ModeCase{false, 25, false, 0.75f, 1},
                                         ModeCase{true, 25, false, 0.75f, 25},
                                         ModeCase{false, 25, true, 0.75f, 0.75f},
                                         ModeCase{true, 50, true, 0.02f, 1},
                                         // a factor held while the mode is off is not used
                                         ModeCase{false, 50, false, 0.02f, 1}));

// No undefined value ever leaves the axis smoothing, whatever the settings.
struct DegenerateCase {
    // Becomes part of the test's name, so it must be unique and hold only letters and digits.
    const char* name;
    float dynamicScale;
    int p;
    int g;
    float value;
    float previous;
    float expected;
};

class DegenerateTest : public testing::TestWithParam<DegenerateCase> {};

TEST_P(DegenerateTest, ValuePassesAndStaysDefined) {
    const DegenerateCase& c = GetParam();
    SmoothingModes modes{};
    modes.dynamicScale = c.dynamicScale;
    for (int axis = 0; axis < kAxisCount; ++axis) {
        const AxisSmoothing r = smoothAxis(axis, c.value, c.previous, c.p, c.g, 1, modes, false);
        ASSERT_TRUE(std::isfinite(r.value)) << axis;
        ASSERT_TRUE(std::isfinite(r.weight)) << axis;
        // With weight 0 the blend takes the whole step, so the value must come through exactly,
        // not just nearly.
        EXPECT_EQ(r.value, c.expected) << axis;
        EXPECT_EQ(r.weight, 0.0f) << axis;
    }
}

// The negative cases need their own guard. A scale of -5 with a still head gives -5 / -5 = 1,
// hence a plausible weight of 5 for yaw. A p of -100 gives yaw a weight near -5, which would hold
// the output at about 0.999 instead of 1. Both must end as weight 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DegenerateTest,
    testing::Values(
        // Dynamic 38..40: D = 0, no smoothing; a still head keeps its value
        DegenerateCase{"DynamicZeroStill", dynamicScaleFor(38), 100, 100, 0.25f, 0.25f, 0.25f},
        DegenerateCase{"DynamicZeroMoving", 0, 100, 100, 0.25f, 0.0f, 0.25f},
        DegenerateCase{"SmoothingZeroStill", 275, 0, 100, 1.5f, 1.5f, 1.5f},
        // settings outside their ranges from a hand-edited file
        DegenerateCase{"NegativeSmoothing", 275, -100, 100, 1.0f, 0.999f, 1.0f},
        DegenerateCase{"NegativeDynamic", -5, 100, 100, 2.0f, 2.0f, 2.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the state, the handlers and one frame ----------------------------------------------

class SmoothingStateTest : public testing::Test {
protected:
    // Settings of 100 in both objects give base weights of 0.5 for rotations and 4 for
    // translations, Zooming of 1 keeps the zoom effect small, and position 15 gives the scale 275.
    // The expected numbers in the tests below rest on these values.
    SmoothingStateTest() {
        for (int a = 0; a < kAxisCount; ++a) {
            config.setDeadzone(a, 100);
            profile.setDeadzone(a, 100);
        }
        config.Zooming = 1;
        profile.Zooming = 1;
        state.setDynamic(15);
    }
    TConfig config;
    TProfile profile;
    SmoothingState state;
};

TEST_F(SmoothingStateTest, SmoothStableHotkeyAndTrackBar) {
    state.smoothStableChanged(40); // off: the factor stays 1
    EXPECT_EQ(state.stableFactor, 1);
    // Switching on takes the track bar position passed in; the 40 moved to while the mode was off
    // has not been remembered.
    EXPECT_TRUE(state.toggleSmoothStable(25));
    EXPECT_EQ(state.stableFactor, 25);
    state.smoothStableChanged(40);
    EXPECT_EQ(state.stableFactor, 40);
    EXPECT_FALSE(state.toggleSmoothStable(25));
    EXPECT_FALSE(state.stableActive);
    EXPECT_EQ(state.stableFactor, 1);
}

TEST_F(SmoothingStateTest, SmoothRawHotkeyAndTrackBar) {
    state.smoothRawChanged(50);
    EXPECT_EQ(state.rawFactor, 1.0f);
    EXPECT_TRUE(state.toggleSmoothRaw(25));
    // The raw factor is 1 - position / 100, so a higher position means less smoothing: 25 gives
    // 0.75 and 98 gives 0.02.
    EXPECT_FLOAT_EQ(state.rawFactor, 0.75f);
    state.smoothRawChanged(98);
    EXPECT_FLOAT_EQ(state.rawFactor, 0.02f);
    EXPECT_FALSE(state.toggleSmoothRaw(25));
    EXPECT_EQ(state.rawFactor, 1.0f);
}

TEST_F(SmoothingStateTest, ProfileApplyResetsModesAndZoom) {
    state.toggleSmoothStable(25);
    state.toggleSmoothRaw(50);
    state.zoomMultiplier = 1.5f;
    // The product joins both mode factors and the zoom multiplier: 25 x 1.5 x 0.5 = 18.75. After
    // the reset each of them must be back at 1, or a new profile would inherit the old one's
    // smoothing.
    EXPECT_FLOAT_EQ(state.modesProduct(), 25 * 1.5f * 0.5f);
    state.resetForProfile();
    EXPECT_FALSE(state.stableActive);
    EXPECT_FALSE(state.rawActive);
    EXPECT_EQ(state.stableFactor, 1);
    EXPECT_EQ(state.rawFactor, 1.0f);
    EXPECT_EQ(state.zoomMultiplier, 1.0f);
    EXPECT_EQ(state.modesProduct(), 1.0f);
}

TEST_F(SmoothingStateTest, DynamicHandler) {
    state.setDynamic(38);
    EXPECT_EQ(state.dynamicScale, 0.0f);
    state.setDynamic(1);
    EXPECT_EQ(state.dynamicScale, 1000.0f);
}

TEST_F(SmoothingStateTest, FirstFrameAfterStartPassesOnAllAxesThenSmooths) {
    for (auto& p : state.smoothedPrevious) {
        p = 0.0f;
    }
    state.requestSkipSmoothing();
    std::array<float, kAxisCount> values{0.1f, 0.2f, 0.3f, 4, 5, 6};
    // smoothFrame overwrites the array it is given, so the input is copied for the comparison.
    const std::array<float, kAxisCount> first = values;
    state.smoothFrame(values, PipelineSettings::from(config, profile), false);
    // The request lasts for one frame and is cleared only after all the axes have used it; cleared
    // earlier, the later axes would be smoothed from the stale zeros.
    EXPECT_FALSE(state.skipSmoothingOnce);
    for (int a = 0; a < kAxisCount; ++a) {
        const auto i = static_cast<std::size_t>(a);
        EXPECT_NEAR(values[i], first[i] / 1.0001, 1e-6) << a;
        EXPECT_FLOAT_EQ(state.smoothingWeight[i], 0.0001f) << a;
        // The output is stored as the starting point of the next frame, and this also has to
        // happen on a frame that skips smoothing.
        EXPECT_EQ(state.smoothedPrevious[i], values[i]) << a;
    }
    // The next frame is smoothed normally: a small step is damped heavily.
    std::array<float, kAxisCount> next = values;
    for (auto& v : next) {
        v += 0.001f;
    }
    const std::array<float, kAxisCount> previous = values;
    state.smoothFrame(next, PipelineSettings::from(config, profile), false);
    for (int a = 0; a < kAxisCount; ++a) {
        const auto i = static_cast<std::size_t>(a);
        EXPECT_GT(state.smoothingWeight[i], 1.0f) << a;
        EXPECT_LT(next[i] - previous[i], 0.0005f) << a;
        // Not a strict comparison: the damped step is below 1e-6, and near 4 to 6 a float cannot
        // represent so small a move, so the value may stay where it was.
        EXPECT_GE(next[i], previous[i]) << a;
    }
}

TEST_F(SmoothingStateTest, CentringPassesEveryFrame) {
    std::array<float, kAxisCount> values{1, 1, 1, 1, 1, 1};
    state.smoothFrame(values, PipelineSettings::from(config, profile), true);
    // Unlike the request after a start, centring is passed in by the caller on each frame, so a
    // second frame passes just like the first.
    state.smoothFrame(values, PipelineSettings::from(config, profile), true);
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_FLOAT_EQ(state.smoothingWeight[i], 0.0001f);
    }
}

TEST_F(SmoothingStateTest, ZoomFromCentredZEntersRotationAndXYWeights) {
    std::array<float, kAxisCount> values{0, 0, 0, 0, 0, -60};
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Previous equal to current makes the change 0 on each axis, so the speed factor is
        // exactly 10 and Z stays at -60.
        state.smoothedPrevious[i] = values[i];
    }
    state.smoothFrame(values, PipelineSettings::from(config, profile), false);
    EXPECT_FLOAT_EQ(state.zoomMultiplier, 1.02f);
    // A still head: base x 10 (D over D).
    EXPECT_FLOAT_EQ(state.smoothingWeight[AxisIndex::Yaw], 0.5f * 1.02f * 10);
    EXPECT_FLOAT_EQ(state.smoothingWeight[AxisIndex::X], 4 * 1.02f * 10);
    EXPECT_FLOAT_EQ(state.smoothingWeight[AxisIndex::Z], 4 * 10.0f);
    EXPECT_FLOAT_EQ(values[AxisIndex::Z], -60);
}

} // namespace
