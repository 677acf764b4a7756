/*
 * Checks the steps between the settings and the pose solver: putting detected points in the order
 * a solver expects, choosing a tracking method, and turning typed dimensions into a stored model.
 * Dimension text is parsed first, stored in a TConfig once the whole set is valid, and for the
 * three-LED models passed straight on to a TPoseObject. Four-LED dimensions stop at the
 * configuration until applyTrackingMethod runs again. Solver state is compared through modelAxes,
 * modelDistances and inverseObjectMatrix against a second object set up directly with the expected
 * numbers, so equal inputs must give bit-equal results.
 */
#include "tracking/Models.h"

#include "settings/Parameters.h"
#include "tracking/Pose.h"

#include <array>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

// ImagePoint has no comparison of its own; found by argument-dependent lookup.
static bool operator==(const ImagePoint& a, const ImagePoint& b) {
    return a.x == b.x && a.y == b.y;
}

namespace {

// A frame record over its own points, in the order given.
struct Frame {
    // The pointer list is filled before its data address goes into the record, because push_back
    // may move the list's storage and would leave record.points dangling.
    explicit Frame(std::vector<ImagePoint> pts) : points(std::move(pts)) {
        for (auto& p : points) {
            pointers.push_back(&p);
        }
        record.points = pointers.data();
        record.count = static_cast<std::int32_t>(points.size());
        record.capacity = record.count;
    }
    // Reads the points through the pointer list, so it shows what a sort did to the entries, while
    // the points member shows whether the storage itself was touched.
    std::vector<ImagePoint> order() const {
        std::vector<ImagePoint> out;
        for (const ImagePoint* p : pointers) {
            out.push_back(*p);
        }
        return out;
    }
    // The pointers aim into this vector and the record into the pointer list. A copied Frame would
    // therefore still refer to the source's storage, so the tests use it in place.
    std::vector<ImagePoint> points;
    std::vector<ImagePoint*> pointers;
    FramePoints record;
};

// One input for either sort. For a refused input, sorted is false and out repeats in, because a
// refusal must leave the order as it was.
struct SortCase {
    const char* name;
    bool cap; // SortCapPoints, else SortClipPoints
    std::vector<ImagePoint> in;
    bool sorted;
    std::vector<ImagePoint> out;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw contents.
void PrintTo(const SortCase& value, std::ostream* os) {
    *os << value.name;
}

class PointOrder : public testing::TestWithParam<SortCase> {};

TEST_P(PointOrder, PermutesThePointerEntries) {
    const SortCase& c = GetParam();
    Frame frame(c.in);
    const bool result = c.cap ? SortCapPoints(frame.record) : SortClipPoints(frame.record);
    EXPECT_EQ(result, c.sorted);
    EXPECT_EQ(frame.order(), c.out);
    EXPECT_EQ(frame.points, c.in); // the points themselves stay where they are
    EXPECT_EQ(frame.record.count, static_cast<std::int32_t>(c.in.size()));
}

// The clip order is ascending y and takes exactly three points. The cap order takes three or four:
// the point with the smallest y goes to the front, the smaller x winning a tie, and the rest
// follow by ascending x. In FourPointTopToFront {30, 20} has the smallest y, then x runs 10, 20,
// 40. ClipNegativeAndLarge has y values 4,000,000,000 apart, which a comparison by 32-bit signed
// subtraction could not represent.
INSTANTIATE_TEST_SUITE_P(
    Cases, PointOrder,
    testing::Values(
        SortCase{
            "ClipByY", false, {{10, 50}, {30, 20}, {20, 40}}, true, {{30, 20}, {20, 40}, {10, 50}}},
        SortCase{"ClipNegativeAndLarge",
                 false,
                 {{0, 2000000000}, {0, -2000000000}, {0, 0}},
                 true,
                 {{0, -2000000000}, {0, 0}, {0, 2000000000}}},
        SortCase{"ClipRefusesTwo", false, {{10, 50}, {30, 20}}, false, {{10, 50}, {30, 20}}},
        SortCase{"ClipRefusesFour",
                 false,
                 {{4, 4}, {3, 3}, {2, 2}, {1, 1}},
                 false,
                 {{4, 4}, {3, 3}, {2, 2}, {1, 1}}},
        SortCase{"FourPointTopToFront",
                 true,
                 {{10, 50}, {30, 20}, {20, 40}, {40, 60}},
                 true,
                 {{30, 20}, {10, 50}, {20, 40}, {40, 60}}},
        SortCase{
            "CapThree", true, {{50, 70}, {10, 70}, {30, 10}}, true, {{30, 10}, {10, 70}, {50, 70}}},
        SortCase{"CapTopAlreadyLeftmost",
                 true,
                 {{40, 30}, {5, 1}, {20, 30}},
                 true,
                 {{5, 1}, {20, 30}, {40, 30}}},
        SortCase{"TieOnTopGoesToSmallerX",
                 true,
                 {{40, 10}, {20, 10}, {30, 50}, {10, 60}},
                 true,
                 {{20, 10}, {10, 60}, {30, 50}, {40, 10}}},
        SortCase{"CapRefusesOne", true, {{1, 2}}, false, {{1, 2}}},
        SortCase{"CapRefusesFive",
                 true,
                 {{5, 1}, {4, 2}, {3, 3}, {2, 4}, {1, 5}},
                 false,
                 {{5, 1}, {4, 2}, {3, 3}, {2, 4}, {1, 5}}}),
    [](const testing::TestParamInfo<SortCase>& info) { return std::string(info.param.name); });

// --- Choosing a method.

class MethodChoice : public testing::Test {
protected:
    // Starts with non-zero centre offsets (0.5, 1.5, 2.5 and so on) and non-zero image points, so
    // a test can tell a cleared value from one that was left alone.
    MethodChoice() {
        setDefaultModelDimensions(config);
        for (int axis = 0; axis < kAxisCount; ++axis) {
            config.setCenter(axis, 0.5f + static_cast<float>(axis));
        }
    }
    TConfig config;
    TPoseObject pose;
    std::array<Point2D32f, 4> imagePoints{{{1, 2}, {3, 4}, {5, 6}, {7, 8}}};
};

TEST_F(MethodChoice, OnePointClearsPointsAndCentreOffsets) {
    applyTrackingMethod(TrackingMethod::Method1P, config, pose, imagePoints);
    EXPECT_EQ(config.Tracking_Method, TrackingMethod::Method1P);
    EXPECT_EQ(imagePoints, (std::array<Point2D32f, 4>{}));
    for (int axis = 0; axis < kAxisCount; ++axis) {
        EXPECT_EQ(config.getCenter(axis), 0.0f) << axis;
    }
}

TEST_F(MethodChoice, OtherMethodsKeepCentreOffsetsAndSetTheirModel) {
    for (std::uint8_t method :
         {TrackingMethod::Method3PClip, TrackingMethod::Method3PCap, TrackingMethod::Method4P}) {
        // The previous pass zeroed the points, so they are filled again to show that this method
        // clears them too.
        imagePoints = {{{1, 2}, {3, 4}, {5, 6}, {7, 8}}};
        applyTrackingMethod(method, config, pose, imagePoints);
        EXPECT_EQ(config.Tracking_Method, method);
        EXPECT_EQ(imagePoints, (std::array<Point2D32f, 4>{}));
        for (int axis = 0; axis < kAxisCount; ++axis) {
            EXPECT_EQ(config.getCenter(axis), 0.5f + static_cast<float>(axis));
        }
    }
    // The four-point set-up leaves the three-LED axes alone, so after the loop the object holds
    // two models at once: the cap axes and the four-point inverse matrix. The expected object is
    // built in the same order.
    TPoseObject expected;
    expected.setCapModel(70, 80, 100);
    expected.setFourPointModel(70, 80, 100, 20, 40);
    EXPECT_EQ(pose.modelAxes(), expected.modelAxes()); // the cap was the last three-LED model
    EXPECT_EQ(pose.inverseObjectMatrix(), expected.inverseObjectMatrix());

    // Going back to the clip must replace the cap's axes and distances completely, even though
    // this object has held other models.
    applyTrackingMethod(TrackingMethod::Method3PClip, config, pose, imagePoints);
    TPoseObject clip;
    clip.setClipModel({60, 60}, {80, 80});
    EXPECT_EQ(pose.modelAxes(), clip.modelAxes());
    EXPECT_EQ(pose.modelDistances(), clip.modelDistances());
}

TEST_F(MethodChoice, FourPointDimensionsReachTheSolverOnlyWhenChosenAgain) {
    applyTrackingMethod(TrackingMethod::Method4P, config, pose, imagePoints);
    // A copy of the matrix from the default dimensions. apply4PChanges receives no pose object, so
    // the solver must still hold exactly this matrix after the new values are stored.
    const auto before = pose.inverseObjectMatrix();
    const DimensionCheck check = apply4PChanges({"50", "60", "70", "10", "30"}, config);
    EXPECT_TRUE(check.accepted);
    // The texts run x1, y1, z1, y2, z2: the first three land in FourPoint[1], the last two in the
    // y and z of FourPoint[2].
    EXPECT_EQ(config.FourPoint[1], (Point3D32f{50, 60, 70}));
    EXPECT_EQ(config.FourPoint[2].y, 10.0f);
    EXPECT_EQ(config.FourPoint[2].z, 30.0f);
    EXPECT_EQ(pose.inverseObjectMatrix(), before);

    applyTrackingMethod(TrackingMethod::Method4P, config, pose, imagePoints);
    TPoseObject expected;
    expected.setFourPointModel(50, 60, 70, 10, 30);
    EXPECT_EQ(pose.inverseObjectMatrix(), expected.inverseObjectMatrix());
}

TEST_F(MethodChoice, CoplanarFourPointModelIsReportedAndTheOldOneStays) {
    applyTrackingMethod(TrackingMethod::Method4P, config, pose, imagePoints);
    const auto before = pose.inverseObjectMatrix();
    // With x1 = 0 the model determinant, the square of 2 x1 (y1 z2 + z1 y2), is zero and the
    // matrix has no inverse. The exception must come before the stored matrix is overwritten.
    config.FourPoint[1].x = 0;
    EXPECT_THROW(applyTrackingMethod(TrackingMethod::Method4P, config, pose, imagePoints),
                 CoplanarModelError);
    EXPECT_EQ(pose.inverseObjectMatrix(), before);
}

// --- Dimensions.

TEST(DimensionText, ParsesDigitsOnlyAndRefusesZero) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    };
    // Leading zeros are allowed, so "007" gives 7, but a value of zero is refused however many
    // digits spell it. A sign, a letter or a leading blank refuses the whole text.
    for (const Case& c :
         {Case{"", std::nullopt}, Case{"0", std::nullopt}, Case{"00", std::nullopt},
          Case{"000", std::nullopt}, Case{"007", 7}, Case{"7", 7}, Case{"999", 999},
          Case{"-5", std::nullopt}, Case{"1a", std::nullopt}, Case{" 5", std::nullopt}}) {
        EXPECT_EQ(parseDimension(c.text), c.value) << '"' << c.text << '"';
    }
    // The sign is dropped when a stored value is turned back into text.
    EXPECT_EQ(dimensionText(-45.0f), "45");
    EXPECT_EQ(dimensionText(62.5f), "62"); // ties to even
    EXPECT_EQ(dimensionText(63.5f), "64");
}

// For an accepted entry failedField is -1 and restored is not compared.
struct ClipEntry {
    const char* name;
    std::array<std::string_view, 4> texts; // z1, y1, z2, y2
    bool accepted;
    int failedField;
    std::int32_t restored;
};
void PrintTo(const ClipEntry& value, std::ostream* os) {
    *os << value.name;
}

class ClipDimensions : public testing::TestWithParam<ClipEntry> {};

TEST_P(ClipDimensions, AreCheckedInTheOrderZ1Z2Y1Y2) {
    const ClipEntry& e = GetParam();
    TConfig config;
    setDefaultModelDimensions(config);
    // Fractional values show the rounding of the restored number: 61.4 gives 61, 62.5 gives 62 and
    // 83.5 gives 84. Both z2 and y2 restore 84, so failedField is what tells those two apart.
    config.ThreePointClip = {{61.4f, 62.5f}, {83.5f, 84.0f}}; // z1, y1 / z2, y2
    TPoseObject pose;
    const auto stored = config.ThreePointClip;
    const DimensionCheck check = apply3PClipChanges(e.texts, config, pose);
    EXPECT_EQ(check.accepted, e.accepted);
    EXPECT_EQ(check.failedField, e.failedField);
    if (!e.accepted) {
        EXPECT_EQ(check.restoredValue, e.restored);
        EXPECT_EQ(config.ThreePointClip, stored); // nothing stored
        // A refused set must not reach the solver either: the distances are still the zeros of a
        // new object.
        EXPECT_EQ(pose.modelDistances(), (std::array<float, 3>{}));
    }
}

// The order shows where two fields are wrong at once. Z2BeforeY1 has y1 = "0" and z2 = "00" and
// reports z2, although y1 comes earlier in the texts. Y1BeforeY2 has both y values wrong and
// reports y1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClipDimensions,
    testing::Values(ClipEntry{"AllValid", {"60", "60", "80", "80"}, true, -1, 0},
                    ClipEntry{"Z1Empty", {"", "0", "0", "0"}, false, ClipField::Z1, 61},
                    ClipEntry{"Z2BeforeY1", {"60", "0", "00", "80"}, false, ClipField::Z2, 84},
                    ClipEntry{"Y1BeforeY2", {"60", "0", "80", ""}, false, ClipField::Y1, 62},
                    ClipEntry{"Y2Last", {"60", "60", "80", "0"}, false, ClipField::Y2, 84}),
    [](const testing::TestParamInfo<ClipEntry>& info) { return std::string(info.param.name); });

TEST(ClipDimensions, AcceptedValuesAreStoredAndSetTheModel) {
    TConfig config;
    setDefaultModelDimensions(config);
    TPoseObject pose;
    // The texts are z1, y1, z2, y2, so the first pair becomes {7, 50} and the second {90, 70}.
    const DimensionCheck check = apply3PClipChanges({"007", "50", "90", "70"}, config, pose);
    EXPECT_TRUE(check.accepted);
    EXPECT_EQ(config.ThreePointClip[0], (Point2D32f{7, 50}));
    EXPECT_EQ(config.ThreePointClip[1], (Point2D32f{90, 70}));
    TPoseObject expected;
    expected.setClipModel({7, 50}, {90, 70});
    EXPECT_EQ(pose.modelAxes(), expected.modelAxes());
    EXPECT_EQ(pose.modelDistances(), expected.modelDistances());
}

TEST(CapDimensions, CheckOrderXYZAndModelOnAcceptance) {
    TConfig config;
    setDefaultModelDimensions(config);
    TPoseObject pose;
    // Both y and z are wrong here. The check stops at y and hands back the stored default 80; once
    // y is valid, the next call reaches z and its stored 100.
    DimensionCheck check = apply3PCapChanges({"70", "", "0"}, config, pose);
    EXPECT_FALSE(check.accepted);
    EXPECT_EQ(check.failedField, CapField::Y);
    EXPECT_EQ(check.restoredValue, 80);
    check = apply3PCapChanges({"70", "80", "0"}, config, pose);
    EXPECT_EQ(check.failedField, CapField::Z);
    EXPECT_EQ(check.restoredValue, 100);
    EXPECT_EQ(config.ThreePointCap[0], (Point3D32f{70, 80, 100}));

    check = apply3PCapChanges({"40", "50", "60"}, config, pose);
    EXPECT_TRUE(check.accepted);
    EXPECT_EQ(config.ThreePointCap[0], (Point3D32f{40, 50, 60}));
    TPoseObject expected;
    expected.setCapModel(40, 50, 60);
    EXPECT_EQ(pose.modelAxes(), expected.modelAxes());
}

TEST(FourPointDimensions, CheckOrderX1Y1Z1Y2Z2) {
    TConfig config;
    setDefaultModelDimensions(config);
    struct Case {
        std::array<std::string_view, 5> texts;
        int field;
        std::int32_t restored;
    };
    // Each row makes one more leading field valid, so the first failure moves along the order x1,
    // y1, z1, y2, z2. The restored numbers are the defaults, which holds for later rows because a
    // refusal stores nothing.
    for (const Case& c : {Case{{"0", "0", "0", "0", "0"}, FourPointField::X1, 70},
                          Case{{"1", "0", "0", "0", "0"}, FourPointField::Y1, 80},
                          Case{{"1", "1", "", "0", "0"}, FourPointField::Z1, 100},
                          Case{{"1", "1", "1", "00", "0"}, FourPointField::Y2, 20},
                          Case{{"1", "1", "1", "1", ""}, FourPointField::Z2, 40}}) {
        const DimensionCheck check = apply4PChanges(c.texts, config);
        EXPECT_FALSE(check.accepted);
        EXPECT_EQ(check.failedField, c.field);
        EXPECT_EQ(check.restoredValue, c.restored);
    }
    // The last row had four valid values of 1, and still none of them was kept.
    EXPECT_EQ(config.FourPoint[1], (Point3D32f{70, 80, 100}));
}

// --- Clip extras.

TEST(ClipExtras, MountAndOffsetsReachConfigurationAndSolver) {
    TConfig config;
    TPoseObject pose;
    applyClipMount(1, config, pose);
    EXPECT_EQ(config.LeftClipMount, 1);
    EXPECT_EQ(pose.clipMount(), 1);

    // Offset 3 first gets a value other than its default of 190, so the reset below has something
    // to undo. The returned text is the stored number, for the caller to display.
    EXPECT_EQ(applyRotationOffset(3, 250, config, pose), "250");
    EXPECT_EQ(config.getOffset3Pts(3), 250);
    EXPECT_EQ(pose.rotationOffset(3), 250);

    // The defaults must reach both places, since the solver holds its own copy of the offsets and
    // does not read the configuration.
    applyRotationOffsetDefaults(config, pose);
    const std::array<std::int32_t, 4> defaults{100, 53, 58, 190};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(config.getOffset3Pts(i), defaults[static_cast<std::size_t>(i)]);
        EXPECT_EQ(pose.rotationOffset(i), defaults[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(kRotationOffsetDefaults, defaults);
}

} // namespace
