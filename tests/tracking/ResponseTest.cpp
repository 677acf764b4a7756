/*
 * Tests the response curve that turns an input index into an output value through lookup tables.
 * Four control points, given in plot pixels, are walked into a table of angles in radians, and a
 * table of outputs holds each angle times a scale. Most tests build a fresh curve, change it
 * through presets, control points, plot size or scale, and then read table entries back, with the
 * odd symmetry and scaling checks shared between them. An index is the input times 1000, so input
 * 50 is entry 50000. The notice tests at the end check when the change callback runs and what it
 * can see.
 */
#include "tracking/Response.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

namespace {

// Output units per plot unit of output: 16383 / 180.
constexpr double kUnitsPerPlotUnit = 16383.0 / 180.0;

double plotUnitsAt(const ResponseCurve& c, std::int32_t index) {
    // Plot units of output are degrees: 14336 output units / 91.017 is about 157.5.
    return c.outputAt(index) / kUnitsPerPlotUnit;
}

// The last index the walk wrote (entries above it stay 0).
std::int32_t lastWritten(const ResponseCurve& c) {
    // Scans down from the top, so zeros below the end of the curve don't stop it early. Index 0 is
    // left out, and an all-zero table gives 0.
    for (std::int32_t i = ResponseCurve::kTableHalf; i > 0; --i) {
        if (c.angleAt(i) != 0.0f) {
            return i;
        }
    }
    return 0;
}

// Compares floats exactly, so outputs must come from the same float product as here. A failed
// ASSERT leaves only this helper; the calling test goes on.
void expectInvariants(const ResponseCurve& c, bool entryZeroIsZero = true) {
    const float scale = c.getScale();
    for (std::int32_t i = 1; i <= ResponseCurve::kTableHalf; ++i) {
        ASSERT_EQ(c.angleAt(-i), -c.angleAt(i)) << "odd symmetry at " << i;
        ASSERT_EQ(c.outputAt(i), c.angleAt(i) * scale) << "scaling at " << i;
        ASSERT_EQ(c.outputAt(-i), c.angleAt(-i) * scale) << "scaling at " << -i;
        ASSERT_TRUE(std::isfinite(c.outputAt(i))) << i;
    }
    if (entryZeroIsZero) {
        EXPECT_EQ(c.angleAt(0), 0.0f);
        EXPECT_EQ(c.outputAt(0), 0.0f);
    }
}

// Each test owns its own curve, so no table contents or scale carry over from another test.
std::unique_ptr<ResponseCurve> makeCurve() {
    return std::make_unique<ResponseCurve>();
}

struct PresetCase {
    int index;
    const char* caption;
    double at10000; // plot units of output at input 10
    double at25000; // < 0: not checked
};

// Values at input 10 (and 25 for the large deadzone) as the curves are designed.
const PresetCase kPresetCases[] = {
    {0, "Linear", 31.1, -1},         {1, "Small deadzone", 16.7, -1},
    {2, "Medium deadzone", 3.6, -1}, {3, "Large deadzone", 1.0, 22.3},
    {4, "Small soft", 13.2, -1},     {5, "Medium soft", 8.2, -1},
    {6, "Large soft", 3.2, -1},
};

class PresetTest : public testing::TestWithParam<PresetCase> {};

TEST_P(PresetTest, ValuesFullScaleAndInvariants) {
    const PresetCase& pc = GetParam();
    auto c = makeCurve();
    c->ApplyPreset(pc.index);
    EXPECT_EQ(c->controlPoints(), ResponseCurve::presetPoints(pc.index));
    EXPECT_EQ(ResponseCurve::presetCaption(pc.index), pc.caption);
    // The expected values are rounded to one decimal, which alone can be 0.05 off. Linear gives
    // about 2835 / 91.017 = 31.148 against the listed 31.1.
    EXPECT_NEAR(plotUnitsAt(*c, 10000), pc.at10000, 0.06); // one decimal, "about"
    if (pc.at25000 >= 0) {
        EXPECT_NEAR(plotUnitsAt(*c, 25000), pc.at25000, 0.05);
    }
    // Every preset ends at output 157.5 for input 50.
    EXPECT_NEAR(plotUnitsAt(*c, 50000), 157.5, 0.05);
    EXPECT_NEAR(c->fullScaleAngle(), 157.5 * M_PI / 180.0, 1e-3);
    EXPECT_EQ(c->fullScaleAngle(), c->angleAt(50000));
    EXPECT_EQ(c->fullScaleOutput(), c->outputAt(50000));
    EXPECT_EQ(c->lookup(10000), c->outputAt(10000));
    // Inputs below zero mirror the positive side, with the sign turned.
    EXPECT_EQ(c->lookup(-10000), -c->outputAt(10000));
    // The float32 walk ends a few indices past 50000.
    const std::int32_t last = lastWritten(*c);
    EXPECT_GE(last, 50001);
    EXPECT_LE(last, 50006);
    EXPECT_EQ(c->angleAt(last + 1), 0.0f);
    EXPECT_EQ(c->angleAt(51000), 0.0f);
    EXPECT_EQ(c->getScale(), ResponseCurve::kDefaultScale);
    expectInvariants(*c);
}

INSTANTIATE_TEST_SUITE_P(AllPresets, PresetTest, testing::ValuesIn(kPresetCases));

// Ties the units together: 31.148 degrees is 0.5436 rad, and 0.5436 × 5214.87 is about 2835 output
// units.
TEST(ResponseCurveTest, LinearPresetInRadiansAndOutputUnits) {
    auto c = makeCurve();
    c->ApplyPreset(0);
    EXPECT_NEAR(c->angleAt(10000), 0.544, 0.001);
    EXPECT_NEAR(c->outputAt(10000), 2835, 1);
    EXPECT_NEAR(c->angleAt(50000), 2.749, 0.001);
    EXPECT_NEAR(c->outputAt(50000), 14336, 1);
}

TEST(ResponseCurveTest, ScaleIs16383OverPiAsFloat) {
    // The division is done in long double and rounded to float once, which the exact comparison
    // depends on.
    EXPECT_EQ(ResponseCurve::kDefaultScale, static_cast<float>(16383.0L / M_PIl));
    auto c = makeCurve();
    EXPECT_EQ(c->getScale(), 5214.87109375f);
}

// A new curve must have both its points and its tables ready before any preset is applied.
TEST(ResponseCurveTest, CreatedWithMediumDeadzone) {
    auto c = makeCurve();
    CurvePoints p{};
    c->GetControlPoints(p);
    EXPECT_EQ(p, ResponseCurve::presetPoints(2));
    EXPECT_NEAR(plotUnitsAt(*c, 10000), 3.6, 0.05);
}

TEST(ResponseCurveTest, EndHandleAtRightEdgeGivesFullOutput) {
    auto c = makeCurve();
    c->ApplyPreset(0);
    // Pixel x 360 is output 360 / 2 = 180, the full 16383 units; y 2 keeps the input at (104 - 2 -
    // 2) / 2 = 50.
    c->setControlPoint(3, {360, 2});
    EXPECT_NEAR(plotUnitsAt(*c, 50000), 180.0, 0.05);
    EXPECT_NEAR(c->fullScaleOutput(), 16383, 5);
    expectInvariants(*c);
}

TEST(ResponseCurveTest, CoincidingPointsGiveOneValueUpToTheirInput) {
    auto c = makeCurve();
    // Pixel (100, 50): output 50, input (104 - 2 - 50) / 2 = 26.
    const CurvePoint p{100, 50};
    // With no distance between the points, entries 1 to 26000 share one angle, 50 degrees or about
    // 0.873 rad, and the walk writes nothing above input 26.
    c->SetControlPoints({p, p, p, p});
    const float expected = static_cast<float>(50.0L * M_PIl / 180.0L);
    for (std::int32_t i : {1, 2, 13000, 25999, 26000}) {
        EXPECT_EQ(c->angleAt(i), expected) << i;
    }
    for (std::int32_t i : {26001, 40000, 50000, 51000}) {
        EXPECT_EQ(c->angleAt(i), 0.0f) << i;
    }
    expectInvariants(*c);
}

TEST(ResponseCurveTest, PointsAtPixelOriginGiveFlatCurve) {
    auto c = makeCurve();
    c->SetControlPoints({}); // all four at (0, 0): input 51, output 0
    for (std::int32_t i = -ResponseCurve::kTableHalf; i <= ResponseCurve::kTableHalf; ++i) {
        ASSERT_EQ(c->outputAt(i), 0.0f) << i;
    }
    EXPECT_EQ(c->fullScaleAngle(), 0.0f);
    EXPECT_EQ(c->fullScaleOutput(), 0.0f);
}

TEST(ResponseCurveTest, RecycledBuffersStartFromZero) {
    // The coinciding-point curve leaves everything above 26000 at 0, even after several
    // builds of a curve that filled those entries in the same (recycled) buffers.
    auto c = makeCurve();
    // Repeated builds fill entries above 26000 in the buffers that later builds take up again.
    for (int n = 0; n < 4; ++n) {
        c->ApplyPreset(0);
    }
    const CurvePoint p{100, 50};
    for (int n = 0; n < 3; ++n) {
        c->SetControlPoints({p, p, p, p});
        EXPECT_EQ(c->angleAt(26001), 0.0f);
        EXPECT_EQ(c->angleAt(50000), 0.0f);
        // Refills the upper entries, so the next round again starts after a curve that used them.
        c->ApplyPreset(0);
        EXPECT_NEAR(plotUnitsAt(*c, 50000), 157.5, 0.05);
    }
}

TEST(ResponseCurveTest, LookupLimitsTheIndex) {
    auto c = makeCurve();
    c->ApplyPreset(0);
    const float full = c->outputAt(50000);
    EXPECT_EQ(c->lookup(50000), full);
    EXPECT_EQ(c->lookup(50001), full);
    EXPECT_EQ(c->lookup(std::numeric_limits<std::int32_t>::max()), full);
    EXPECT_EQ(c->lookup(-50001), -full);
    // The lowest int32 has no positive counterpart, so the index has to be limited before any
    // change of sign.
    EXPECT_EQ(c->lookup(std::numeric_limits<std::int32_t>::min()), -full);
    EXPECT_EQ(c->lookup(0), 0.0f);
}

// Control points from a profile are not validated: far-off points make the walk produce
// indices beyond the table, which are skipped; everything inside stays consistent.
struct FarCase {
    // Becomes part of the test name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    CurvePoints points;
    int plotHeight;
};

// With height 104, y = -100000 is input (102 + 100000) / 2 = 50051, or index 50051000. In the
// Int32Limits row 102 - y doesn't even fit in an int32.
const FarCase kFarCases[] = {
    {"P1FarAbove", {{{0, 102}, {80, -100000}, {202, 38}, {315, 2}}}, 104},
    {"AllFarAbove", {{{0, -5000}, {80, -5000}, {202, -5000}, {315, -5000}}}, 104},
    {"FarBelow", {{{0, 102}, {80, 100000}, {202, 38}, {315, 2}}}, 104},
    {"Int32Limits", {{{INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MIN}, {0, 0}, {315, 2}}}, 104},
    {"TallPlot", {{{0, 202}, {80, 176}, {202, 138}, {315, 2}}}, 204},
};

class FarPointsTest : public testing::TestWithParam<FarCase> {};

TEST_P(FarPointsTest, OnlyTableEntriesAreWritten) {
    const FarCase& fc = GetParam();
    auto c = makeCurve();
    // The plot height enters the conversion from y to input, so it is set before the points are.
    c->setPlotSize(ResponseCurve::kPlotWidth, fc.plotHeight);
    c->SetControlPoints(fc.points);
    // Far-off points may leave entry 0 non-zero, so that check is off and the loop below tests
    // index 0 for being finite.
    expectInvariants(*c, false);
    for (std::int32_t i : {-51000, -50000, 0, 50000, 51000}) {
        EXPECT_TRUE(std::isfinite(c->outputAt(i))) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FarPointsTest, testing::ValuesIn(kFarCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResponseCurveTest, TallPlotFillsTheTableToItsEnd) {
    auto c = makeCurve();
    // Input 100 is index 100000, past the table's end, so entry 51000 is filled here, while the
    // presets leave it at 0.
    c->setPlotSize(ResponseCurve::kPlotWidth, 204); // P3 at y = 2 is input 100
    c->SetControlPoints({{{0, 202}, {80, 176}, {202, 138}, {315, 2}}});
    EXPECT_NE(c->angleAt(51000), 0.0f);
    EXPECT_EQ(c->angleAt(-51000), -c->angleAt(51000));
}

TEST(ResponseCurveTest, AssigningScaleRecomputesOutputUntilNextRebuild) {
    auto c = makeCurve();
    c->ApplyPreset(0);
    const float angle = c->angleAt(10000);
    // With a scale of 1 the outputs equal the angles, which shows that only the output table was
    // recomputed.
    c->setScale(1.0f);
    EXPECT_EQ(c->getScale(), 1.0f);
    EXPECT_EQ(c->angleAt(10000), angle);
    EXPECT_EQ(c->outputAt(10000), angle);
    EXPECT_EQ(c->lookup(-10000), -angle);
    expectInvariants(*c);
    // A rebuild puts the default scale back, so an assigned scale has to be set again afterwards.
    c->RebuildTables();
    EXPECT_EQ(c->getScale(), ResponseCurve::kDefaultScale);
    EXPECT_EQ(c->outputAt(10000), angle * ResponseCurve::kDefaultScale);
}

struct NoticeCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*action)(ResponseCurve&);
    int notices;
};

// Finished drags and valid presets raise one notice; setting points or scale and rebuilding from
// code raise none, nor do calls with an index out of range.
const NoticeCase kNoticeCases[] = {
    {"ApplyPreset", [](ResponseCurve& c) { c.ApplyPreset(4); }, 1},
    {"endHandleDrag",
     [](ResponseCurve& c) {
         c.endHandleDrag(1, {40, 40});
     },
     1},
    {"SetControlPoints",
     [](ResponseCurve& c) { c.SetControlPoints(ResponseCurve::presetPoints(5)); }, 0},
    {"setControlPoint",
     [](ResponseCurve& c) {
         c.setControlPoint(2, {100, 30});
     },
     0},
    {"RebuildTables", [](ResponseCurve& c) { c.RebuildTables(); }, 0},
    {"setScale", [](ResponseCurve& c) { c.setScale(2.0f); }, 0},
    {"PresetOutOfRange", [](ResponseCurve& c) { c.ApplyPreset(7); }, 0},
    {"DragOfNoHandle",
     [](ResponseCurve& c) {
         // The four points are numbered 0 to 3, so 4 is the first index without a handle.
         c.endHandleDrag(4, {1, 1});
     },
     0},
};

class NoticeTest : public testing::TestWithParam<NoticeCase> {};

TEST_P(NoticeTest, RaisedOnlyAfterDragsAndPresets) {
    auto c = makeCurve();
    int notices = 0;
    ResponseCurve* sender = nullptr;
    c->OnCurveChanged = [&](ResponseCurve& s) {
        ++notices;
        sender = &s;
        // The tables are already rebuilt when the notice comes.
        EXPECT_EQ(s.fullScaleAngle(), s.angleAt(50000));
    };
    GetParam().action(*c);
    // Counting straight after the action requires the callback to run before the call returns.
    EXPECT_EQ(notices, GetParam().notices);
    if (notices > 0) {
        EXPECT_EQ(sender, c.get());
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, NoticeTest, testing::ValuesIn(kNoticeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResponseCurveTest, NoticeSeesTheNewCurve) {
    auto c = makeCurve();
    // A new curve would give about 3.6 here and a missing notice 0, so 31.1 proves the callback
    // read the new tables.
    double seen = 0;
    c->OnCurveChanged = [&](ResponseCurve& s) { seen = plotUnitsAt(s, 10000); };
    c->ApplyPreset(0);
    EXPECT_NEAR(seen, 31.1, 0.05);
}

// Presets run from 0 to 6; the indices just outside must leave both the points and the tables as
// they were.
TEST(ResponseCurveTest, InvalidPresetChangesNothing) {
    auto c = makeCurve();
    const CurvePoints before = c->controlPoints();
    const float value = c->lookup(20000);
    c->ApplyPreset(-1);
    c->ApplyPreset(7);
    EXPECT_EQ(c->controlPoints(), before);
    EXPECT_EQ(c->lookup(20000), value);
}

} // namespace
