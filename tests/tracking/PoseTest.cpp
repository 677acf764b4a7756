/*
 * Checks the pose solver from its numeric helpers up to complete head movements. For most solver
 * tests a projection harness turns a known head pose into image points, a sort puts them in LED
 * order, centring moves the origin to the image centre, and a solve returns a PoseResult.
 * rawPoseOf and expectedRawDelta then relate that result to the pose put in. The design solves
 * (clipPose, capPose, fourPointPose) are checked on sign and rough size, the precise ones on exact
 * values. A TPoseObject keeps its model and last poses between calls, so the order of calls on one
 * object matters.
 */
#include "tracking/Pose.h"

#include "settings/Parameters.h"
#include "tests/support/Projection.h"
#include "tracking/Models.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <ostream>
#include <random>
#include <string>

namespace {

// The amount a solve adds to certain negative angles, so -0.1 comes back as about 6.183.
constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;
using Mat3 = std::array<std::array<float, 3>, 3>;
using Vec3f = std::array<float, 3>;

// Rotation about the first axis by t radians, for column vectors: a positive t turns the second
// axis towards the third.
Mat3 rotX(float t) {
    return {{{1, 0, 0}, {0, std::cos(t), -std::sin(t)}, {0, std::sin(t), std::cos(t)}}};
}
// Rotation about the second axis; a positive t turns the third axis towards the first.
Mat3 rotY(float t) {
    return {{{std::cos(t), 0, std::sin(t)}, {0, 1, 0}, {-std::sin(t), 0, std::cos(t)}}};
}
// Matrix product l times r. Applied to a point, r acts first, so mul(rotY(a), rotX(b)) tilts about
// the first axis and then turns about the second.
Mat3 mul(const Mat3& l, const Mat3& r) {
    Mat3 out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                out[i][j] += l[i][k] * r[k][j];
    return out;
}

// Orthographic image of a model point under rotation m and scale s, around reference q0.
Point2D32f image(const Mat3& m, const Vec3f& p, float s, Point2D32f q0) {
    // The third row of m is left out because depth has no influence on an orthographic image. A
    // model point at the origin lands on q0.
    return {q0.x + s * (m[0][0] * p[0] + m[0][1] * p[1] + m[0][2] * p[2]),
            q0.y + s * (m[1][0] * p[0] + m[1][1] * p[1] + m[1][2] * p[2])};
}

bool allFinite(const PoseResult& p) {
    return std::isfinite(p.pitch) && std::isfinite(p.yaw) && std::isfinite(p.roll) &&
           std::isfinite(p.tx) && std::isfinite(p.ty) && std::isfinite(p.tz);
}

TEST(InverseSqrt, MatchesOneOverSqrtAcrossMagnitudes) {
    for (float x : {1e-20f, 1e-6f, 0.01f, 0.5f, 1.0f, 2.0f, 3.0f, 100.0f, 12345.0f, 1e6f, 1e20f}) {
        const float expected = 1.0f / std::sqrt(x);
        // The tolerance is relative, about four float epsilons, because the results run from 1e-10
        // to 1e10: for x = 1e-20 the expected 1e10 may be off by 5000.
        EXPECT_NEAR(inverseSqrt(x), expected, 5e-7f * expected) << x;
    }
}

TEST(Atan2Float, MatchesTheLibraryInEveryOctantAndOnTheAxes) {
    float worst = 0;
    // The grid covers both signs of x and y, both axes and the origin. The unequal steps 0.37 and
    // 0.41 keep the points with |i| = |j| slightly off the diagonals.
    for (int i = -200; i <= 200; ++i) {
        for (int j = -200; j <= 200; ++j) {
            const float y = static_cast<float>(i) * 0.37f;
            const float x = static_cast<float>(j) * 0.41f;
            const float expected = static_cast<float>(std::atan2(double{y}, double{x}));
            worst = std::max(worst, std::fabs(atan2Float(y, x) - expected));
        }
    }
    EXPECT_LT(worst, 5e-7f);
    EXPECT_EQ(atan2Float(0.0f, 1.0f), 0.0f);
    EXPECT_EQ(atan2Float(0.0f, -1.0f), std::numbers::pi_v<float>);
    // The sign of a zero y chooses the side of the cut along the negative x axis: +0 gives π and
    // -0 gives -π. The grid above produces just the positive zero.
    EXPECT_EQ(atan2Float(-0.0f, -1.0f), -std::numbers::pi_v<float>);
    EXPECT_EQ(atan2Float(1.0f, 0.0f), std::numbers::pi_v<float> / 2);
    // The quotient here is -1e-60, below the float range, and in the next check 1e60, above it.
    // Both must still end at the limiting angle and not at NaN.
    EXPECT_EQ(atan2Float(-1e-30f, 1e30f), -0.0f);
    EXPECT_EQ(atan2Float(1e30f, 1e-30f), std::numbers::pi_v<float> / 2);
}

// --- The projection harness the solver tests rely on.

TEST(ProjectionHarness, ReferenceAtTheCentreAndTranslationsInImageDirections) {
    const projection::Camera camera{500, 1000, 640, 480};
    projection::Projector projector({}, camera, 3);
    // Without shuffling, entry 0 is the reference LED, so it can be addressed by index below.
    projector.shuffle = false;
    const auto neutral = projector.project(TrackingMethod::Method4P, {});
    EXPECT_EQ(neutral.frame().count, 4);
    EXPECT_EQ(neutral.points[0].x, 640); // half pixels: the image centre
    EXPECT_EQ(neutral.points[0].y, 480);
    const auto moved = projector.project(TrackingMethod::Method4P, {0, 0, 0, 20, 10, 0});
    // By similar triangles a shift of 20 at distance 1000 with focal length 500 is 10 pixels, so x
    // becomes 330. The shift of 10 upwards gives 5 pixels, and y becomes 235 because image y grows
    // downwards.
    EXPECT_FLOAT_EQ(moved.exactPixels[0].x, 320 + 500 * 20 / 1000.0f); // +X: image right
    EXPECT_FLOAT_EQ(moved.exactPixels[0].y, 240 - 500 * 10 / 1000.0f); // +Y: image up
    // A positive Z moves the head away from the camera, which draws an off-centre LED closer to
    // the image centre.
    const auto far = projector.project(TrackingMethod::Method4P, {0, 0, 0, 0, 0, 250});
    EXPECT_LT(std::fabs(far.exactPixels[1].x - 320), std::fabs(neutral.exactPixels[1].x - 320));
}

TEST(ProjectionHarness, ShuffledFramesAndCopiesKeepTheirOwnPoints) {
    projection::Projector projector({}, {}, 9);
    const auto frame =
        projector.project(TrackingMethod::Method3PCap, {0.1, 0.2, 0.3, 1, 2, 3}, 0.5);
    ASSERT_EQ(frame.frame().count, 3);
    std::array<bool, 3> seen{};
    for (int i = 0; i < 3; ++i) {
        // The distance from the start of the frame's own storage is the LED index. The three
        // entries must hit three different indices, whatever order the shuffle gave.
        const auto index = static_cast<std::size_t>(frame.frame().points[i] - frame.points.data());
        ASSERT_LT(index, 3u);
        seen[index] = true;
    }
    EXPECT_EQ(seen, (std::array<bool, 3>{true, true, true}));
    const projection::ProjectedFrame copy = frame;
    for (int i = 0; i < 3; ++i) {
        // The offsets are taken from the copy's own points. If copying kept the old addresses, the
        // copied pointers would still aim into the original frame.
        EXPECT_EQ(copy.frame().points[i] - copy.points.data(),
                  frame.frame().points[i] - frame.points.data());
    }
    EXPECT_EQ(copy.centred(), frame.centred());
}

// --- Model set-ups.

TEST(ThreePointModel, ClipAfterCapGivesTheFrameOfAFreshObject) {
    TPoseObject fresh;
    fresh.setClipModel({60, 60}, {80, 80});
    // The cap frame has components that the planar clip frame must not inherit, so a reused object
    // has to end up bit-equal to a fresh one.
    TPoseObject reused;
    reused.setCapModel(70, 80, 100);
    reused.setClipModel({60, 60}, {80, 80});
    EXPECT_EQ(reused.modelAxes(), fresh.modelAxes());
    EXPECT_EQ(reused.modelDistances(), fresh.modelDistances());
    // The clip frame is planar: I and J have no third component, K lies along the third axis.
    const auto axes = fresh.modelAxes();
    EXPECT_EQ(axes[0][2], 0.0f);
    EXPECT_EQ(axes[1][2], 0.0f);
    EXPECT_EQ(axes[2][0], 0.0f);
    EXPECT_EQ(axes[2][1], 0.0f);
}

TEST(ThreePointModel, DistancesOfTheHalvedDimensions) {
    TPoseObject pose;
    pose.setCapModel(70, 80, 100);
    const auto d = pose.modelDistances();
    // The model works with half dimensions: 70, 80, 100 become 35, 40, 50, and both sides from the
    // top LED measure √5325, about 72.97.
    const float side = std::sqrt(35.0f * 35 + 40 * 40 + 50 * 50);
    EXPECT_FLOAT_EQ(d[0], side);
    EXPECT_FLOAT_EQ(d[1], side);
    EXPECT_FLOAT_EQ(d[2], 70.0f); // |x| for the cap
    pose.setClipModel({60, 60}, {80, 80});
    const auto c = pose.modelDistances();
    EXPECT_FLOAT_EQ(c[0], std::sqrt(30.0f * 30 + 30 * 30));
    EXPECT_FLOAT_EQ(c[1], std::sqrt(40.0f * 40 + 40 * 40));
    // The clip's outer LEDs lie at (30, 30) and (40, -40) from the reference. They differ by 10
    // and 70, which gives about 70.71.
    EXPECT_FLOAT_EQ(c[2], std::sqrt(10.0f * 10 + 70 * 70));
}

// The fields stand in the argument order of setFourPointModel.
struct FourPointDims {
    float x1, y1, z1, y2, z2;
};

TEST(FourPointModel, DeterminantIsTheSquareOfTwiceX1TimesTheCrossTerms) {
    for (const FourPointDims& d : {FourPointDims{70, 80, 100, 20, 40},
                                   {1, 1, 1, 1, 1},
                                   {3, 5, 7, 11, 13},
                                   {0.5f, 2, 0.25f, 4, 1},
                                   {0, 80, 100, 20, 40}}) {
        // For the default dimensions the root is 2 · 70 · (80 · 40 + 100 · 20) = 728000. The
        // absolute part of the tolerance is for x1 = 0, where the expected value is zero and a
        // relative limit would allow no error.
        const double expected = std::pow(2.0 * d.x1 * (d.y1 * d.z2 + d.z1 * d.y2), 2);
        EXPECT_NEAR(fourPointModelDeterminant(d.x1, d.y1, d.z1, d.y2, d.z2), expected,
                    1e-5 * expected + 1e-3)
            << d.x1 << " " << d.y1 << " " << d.z1 << " " << d.y2 << " " << d.z2;
    }
}

TEST(FourPointModel, InverseTimesObjectVectorsIsTheIdentity) {
    TPoseObject pose;
    pose.setFourPointModel(70, 80, 100, 20, 40);
    EXPECT_EQ(pose.fourPointModelCount(), 4);
    // The rows are the vectors from the top LED to the other three, in the order left, middle,
    // right. For the outer ones -100 is -(80 + 20) and -60 is 40 - 100. The determinant of this
    // matrix is 728000, the root used in the determinant test.
    const float a[3][3] = {{-70, -100, -60}, {0, -80, -100}, {70, -100, -60}};
    const auto b = pose.inverseObjectMatrix();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            float sum = 0;
            for (int j = 0; j < 3; ++j) {
                // The inverse is stored row by row in nine floats, hence r * 3 + j. It multiplies
                // the object vectors from the left.
                sum += b[static_cast<std::size_t>(r * 3 + j)] * a[j][c];
            }
            EXPECT_NEAR(sum, r == c ? 1.0f : 0.0f, 1e-5f) << r << "," << c;
        }
    }
}

TEST(FourPointModel, CoplanarLedsAreRefusedAndThePreviousModelStays) {
    TPoseObject pose;
    pose.setFourPointModel(70, 80, 100, 20, 40);
    const auto before = pose.inverseObjectMatrix();
    // Caught by hand because the message text is checked as well as the type.
    try {
        pose.setFourPointModel(0, 80, 100, 20, 40);
        FAIL() << "no error for x1 = 0";
    } catch (const CoplanarModelError& e) {
        EXPECT_EQ(std::string(e.what()), "Leds cannot be coplanar");
    }
    EXPECT_EQ(pose.inverseObjectMatrix(), before);
    // A fresh object refuses as well and keeps its zero matrix.
    TPoseObject fresh;
    // CoplanarModelError derives from std::runtime_error, so a caller may catch the general type.
    EXPECT_THROW(fresh.setFourPointModel(0, 1, 1, 1, 1), std::runtime_error);
    EXPECT_EQ(fresh.inverseObjectMatrix(), (std::array<float, 9>{}));
    EXPECT_EQ(fresh.fourPointModelCount(), 0);
}

TEST(FourPointModel, TheLimitIsADeterminantOfOneTenThousandth) {
    // The limit of 1e-4 is bracketed from both sides: x1 = 0.01 gives 0.04² = 1.6e-3 and passes,
    // x1 = 0.001 gives 0.004² = 1.6e-5 and is refused. The last case has a large x1 and fails
    // because y1 z2 + z1 y2 is zero.
    struct Case {
        FourPointDims d;
        bool accepted;
    };
    // (2 x1 (y1 z2 + z1 y2))²: 16, 1.6e-3, 1.6e-5 and 0.
    for (const Case& c : {Case{{1, 1, 1, 1, 1}, true}, Case{{0.01f, 1, 1, 1, 1}, true},
                          Case{{0.001f, 1, 1, 1, 1}, false}, Case{{5, 0, 0, 1, 1}, false}}) {
        TPoseObject pose;
        if (c.accepted) {
            EXPECT_NO_THROW(pose.setFourPointModel(c.d.x1, c.d.y1, c.d.z1, c.d.y2, c.d.z2));
        } else {
            EXPECT_THROW(pose.setFourPointModel(c.d.x1, c.d.y1, c.d.z1, c.d.y2, c.d.z2),
                         CoplanarModelError);
        }
    }
}

// --- Angle shifts and the clip's mount side, on exact orthographic images.

TEST(CapPose, NegativeBetaIsShiftedByTwoPiAndTheOtherAnglesAreNot) {
    TPoseObject pose;
    pose.setCapModel(70, 80, 100);
    // beta = -0.1; the half-turn about the first axis puts both side LEDs behind the top one,
    // the depth side the solver assumes.
    const Mat3 m = mul(rotY(-0.1f), rotX(std::numbers::pi_v<float>));
    const float s = 4;
    const Point2D32f q0{12, -7};
    // The entries are given directly in LED order, top first, without a sort. The half dimensions
    // 35, 40, 50 match the cap set above.
    const std::array<Point2D32f, 3> pts{q0, image(m, {35, -40, 50}, s, q0),
                                        image(m, {-35, -40, 50}, s, q0)};
    const PoseResult r = pose.capPose(pts);
    EXPECT_NEAR(r.yaw, kTwoPi - 0.1f, 0.01f);
    EXPECT_NEAR(std::fabs(r.pitch), std::numbers::pi_v<float>, 0.01f); // as computed: ±π
    EXPECT_NEAR(r.roll, 0.0f, 0.01f);
    // The reference point divided by the scale gives 12 / 4 = 3 and -7 / 4 = -1.75, and the depth
    // is 30 / 4 = 7.5.
    EXPECT_NEAR(r.tx, q0.x / s, 0.05f);
    EXPECT_NEAR(r.ty, q0.y / s, 0.05f);
    EXPECT_NEAR(r.tz, 30 / s, 0.05f);
}

TEST(ClipPose, NegativeRollIsShiftedByTwoPi) {
    TPoseObject pose;
    pose.setClipModel({60, 60}, {80, 80});
    // alpha = 0.1, so roll = -alpha is negative before the shift.
    const Mat3 m = mul(rotY(std::numbers::pi_v<float>), rotX(0.1f));
    const float s = 4;
    const Point2D32f ref{0, 0};
    // The reference LED is the middle entry, as clipPose expects. The outer two use the half
    // dimensions of the clip set above, with no third component because the clip is planar.
    const std::array<Point2D32f, 3> pts{image(m, {30, 30, 0}, s, ref), ref,
                                        image(m, {40, -40, 0}, s, ref)};
    const PoseResult r = pose.clipPose(pts);
    EXPECT_NEAR(r.roll, kTwoPi - 0.1f, 0.01f);
    EXPECT_GT(r.roll, std::numbers::pi_v<float>);
}

TEST(ClipPose, MountSideFlipsOnlyTheSignOfTheTermsThatCarryIt) {
    projection::Projector projector({}, {560, 600, 640, 480}, 7);
    projector.shuffle = false;
    auto frame = projector.project(TrackingMethod::Method3PClip, {0.3, 0.2, 0.1, 5, -3, 20});
    ASSERT_TRUE(SortClipPoints(frame.frame()));
    const auto c = frame.centred(true);
    const std::span<const Point2D32f, 3> pts(c.data(), 3);

    // A new object for each call keeps the mount side, offsets and last pose of one solve out of
    // the next, so the results differ by the arguments alone.
    auto solve = [&](std::int32_t side, std::array<std::int32_t, 4> offsets) {
        TPoseObject pose;
        pose.setClipModel({60, 60}, {80, 80});
        pose.setClipMount(side);
        for (int i = 0; i < 4; ++i) {
            pose.setRotationOffset(i, offsets[static_cast<std::size_t>(i)]);
        }
        return pose.clipPose(pts);
    };
    const std::array<std::int32_t, 4> offsets{100, 53, 58, 190};
    const PoseResult left = solve(0, offsets);
    const PoseResult right = solve(1, offsets);
    const PoseResult other = solve(5, offsets); // any non-zero side is the right side
    // Offsets 0 and 3 are the ones multiplied by the mount sign, in ty and tx. Setting them to
    // zero leaves the part of tx that is the same on both sides, built from offsets 1 and 2.
    const PoseResult noMountTerms = solve(0, {0, 53, 58, 0});
    const PoseResult none = solve(0, {0, 0, 0, 0});
    const PoseResult noneRight = solve(1, {0, 0, 0, 0});

    EXPECT_EQ(right, other);
    EXPECT_EQ(left.yaw, right.yaw);
    EXPECT_EQ(left.pitch, right.pitch);
    EXPECT_EQ(left.roll, right.roll);
    // The m terms cancel in the sum of both sides; what remains is the rest of the formula.
    EXPECT_NEAR(left.tx + right.tx, 2 * noMountTerms.tx, 1e-4f);
    // The one offset in ty carries the mount sign, so the sum of both sides is twice the value
    // without offsets.
    EXPECT_NEAR(left.ty + right.ty, 2 * none.ty, 1e-4f);
    EXPECT_NEAR(left.tz + right.tz, none.tz + noneRight.tz, 1e-4f);
    EXPECT_NE(left.tx, right.tx);
    EXPECT_NE(left.ty, right.ty);
    EXPECT_NE(left.tz, right.tz);
    // The middle entry is the reference: tx, ty = its position / s, with 30 / s the mean tz
    // of both sides.
    const float invScale = (none.tz + noneRight.tz) / 60;
    // The depth is 30 / s plus or minus the mount term, so both sides add up to 60 / s and
    // dividing by 60 leaves 1 / s.
    EXPECT_NEAR(none.tx, pts[1].x * invScale, 1e-3f);
    EXPECT_NEAR(none.ty, pts[1].y * invScale, 1e-3f);
    // Without offsets tx and ty do not depend on the side; tz keeps its 8 m term.
    EXPECT_EQ(none.tx, noneRight.tx);
    EXPECT_EQ(none.ty, noneRight.ty);
    EXPECT_NE(none.tz, noneRight.tz);
}

TEST(FourPointPose, ReferenceAtTheImageCentreGivesZeroTxTy) {
    TPoseObject pose;
    pose.setFourPointModel(70, 80, 100, 20, 40);
    projection::Projector projector({}, {560, 600, 640, 480}, 3);
    for (const projection::HeadPose& hp :
         {projection::HeadPose{}, {0.3, -0.2, 0.1, 0, 0, 0}, {-0.2, 0.1, -0.3, 40, 30, -50}}) {
        auto frame = projector.project(TrackingMethod::Method4P, hp);
        ASSERT_TRUE(SortCapPoints(frame.frame()));
        auto c = frame.centred(true);
        // Copied before the loop, which overwrites c[0] on its first step. A reference would read
        // zero from then on and leave the other points unshifted.
        const Point2D32f p0 = c[0];
        for (auto& p : c) {
            p = {p.x - p0.x, p.y - p0.y};
        }
        PoseResult r;
        ASSERT_TRUE(pose.fourPointPose(c, r));
        // Exact zero is expected, since tx and ty are the reference point's position divided by
        // the scale. The head translation in the third pose is removed by the shift above.
        EXPECT_EQ(r.tx, 0.0f);
        EXPECT_EQ(r.ty, 0.0f);
        EXPECT_GT(r.tz, 0.0f);
        EXPECT_GE(r.pitch, 0.0f); // shifted into 0..2π
    }
}

// --- Impossible input never lets NaN or infinity out.

struct BadTriangle {
    // The points are handed to the solve in this order, without sorting, because a sort would undo
    // a swapped arrangement.
    const char* name;
    std::uint8_t method;
    std::array<Point2D32f, 3> points;
};
void PrintTo(const BadTriangle& value, std::ostream* os) {
    *os << value.name;
}

class ImpossibleTriangle : public testing::TestWithParam<BadTriangle> {};

TEST_P(ImpossibleTriangle, ReturnsThePreviousPose) {
    const BadTriangle& bad = GetParam();
    TPoseObject pose;
    pose.setClipModel({60, 60}, {80, 80});
    // The clip and cap share one three-LED model, so the cap set-up replaces the clip set just
    // before it.
    if (bad.method == TrackingMethod::Method3PCap) {
        pose.setCapModel(70, 80, 100);
    }
    auto solve = [&](const std::array<Point2D32f, 3>& p) {
        return bad.method == TrackingMethod::Method3PCap ? pose.capPose(p) : pose.clipPose(p);
    };
    // Before any good solve the fallback is the zero pose.
    EXPECT_EQ(solve(bad.points), PoseResult{});

    // One possible pose of the same model gives the solve something to remember. The same bad
    // points must then return that pose instead of zeros.
    projection::Projector projector({}, {560, 600, 640, 480}, 11);
    auto frame = projector.project(bad.method, {0.2, -0.1, 0.05, 10, 5, 0});
    bad.method == TrackingMethod::Method3PCap ? SortCapPoints(frame.frame())
                                              : SortClipPoints(frame.frame());
    const auto c = frame.centred();
    const PoseResult good = solve({c[0], c[1], c[2]});
    ASSERT_TRUE(allFinite(good));
    // Needed for the last check: if the good pose were zero, falling back on it could not be told
    // from having no earlier pose.
    ASSERT_NE(good, PoseResult{});
    EXPECT_EQ(solve(bad.points), good);
}

// Each kind of bad triangle appears for both models, because clipPose and capPose keep their last
// poses separately.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImpossibleTriangle,
    testing::Values(
        BadTriangle{"ClipAllAtOnePoint", TrackingMethod::Method3PClip, {{{5, 5}, {5, 5}, {5, 5}}}},
        BadTriangle{"CapAllAtOnePoint", TrackingMethod::Method3PCap, {{{0, 0}, {0, 0}, {0, 0}}}},
        BadTriangle{
            "ClipNoDepthFits", TrackingMethod::Method3PClip, {{{39, -25}, {7, -9}, {41, 59}}}},
        BadTriangle{"ClipSwappedReflection",
                    TrackingMethod::Method3PClip,
                    {{{-44, 16}, {-26, 34}, {39, -31}}}},
        BadTriangle{
            "CapNoDepthFits", TrackingMethod::Method3PCap, {{{-43, -9}, {57, 33}, {31, -34}}}},
        BadTriangle{"CapSwappedReflection",
                    TrackingMethod::Method3PCap,
                    {{{58, -41}, {-54, -5}, {-1, -17}}}}),
    [](const testing::TestParamInfo<BadTriangle>& info) { return std::string(info.param.name); });

TEST(ThreePointPose, EachSolveFallsBackOnItsOwnLastPose) {
    TPoseObject pose;
    pose.setCapModel(70, 80, 100);
    const std::array<Point2D32f, 3> capPoints{{{0, -20}, {-30, 14}, {30, 14}}};
    const PoseResult cap = pose.capPose(capPoints);
    ASSERT_NE(cap, PoseResult{});
    // Changing the model must not make the cap's pose available to the clip. No clip solve has
    // succeeded yet, so its fallback is still zero.
    pose.setClipModel({60, 60}, {80, 80});
    const std::array<Point2D32f, 3> impossible{{{39, -25}, {7, -9}, {41, 59}}};
    EXPECT_EQ(pose.clipPose(impossible), PoseResult{}); // not the cap's pose
}

TEST(ThreePointPose, NoModelYetGivesTheZeroPose) {
    TPoseObject pose;
    const std::array<Point2D32f, 3> pts{{{0, -30}, {0, 0}, {0, 40}}};
    EXPECT_EQ(pose.clipPose(pts), PoseResult{});
    EXPECT_EQ(pose.capPose(pts), PoseResult{});
}

TEST(ThreePointPose, AnyTriangleGivesFiniteNumbers) {
    // Swapped, degenerate, collinear and arbitrary triangles alike.
    TPoseObject clip;
    clip.setClipModel({60, 60}, {80, 80});
    TPoseObject cap;
    cap.setCapModel(70, 80, 100);
    // The fixed seed repeats the same triangles on each run, so the index printed on failure
    // identifies the input.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> coord(-120, 120);
    for (int i = 0; i < 20000; ++i) {
        std::array<Point2D32f, 3> p;
        for (auto& q : p) {
            // The integer division gives whole coordinates from -60 to 60, coarse enough for
            // collinear points to turn up among the random ones.
            q = {static_cast<float>(coord(rng) / 2), static_cast<float>(coord(rng) / 2)};
        }
        if (i % 5 == 0) {
            // Multiples of five alternate between even and odd, so the third point coincides in
            // turn with the first and the second.
            p[2] = p[i % 2]; // two points at one place
        }
        ASSERT_TRUE(allFinite(clip.clipPose(p))) << i;
        ASSERT_TRUE(allFinite(cap.capPose(p))) << i;
    }
}

TEST(FourPointPose, DegeneratePointsFailAndLeaveTheResult) {
    TPoseObject pose;
    pose.setFourPointModel(70, 80, 100, 20, 40);
    // Six distinct non-zero values, so a partial write to the result would show.
    const PoseResult sentinel{1, 2, 3, 4, 5, 6};
    PoseResult r = sentinel;
    const std::array<Point2D32f, 4> same{{{3, 4}, {3, 4}, {3, 4}, {3, 4}}};
    EXPECT_FALSE(pose.fourPointPose(same, r));
    EXPECT_EQ(r, sentinel);
    TPoseObject fresh; // no model: no scale
    const std::array<Point2D32f, 4> pts{{{0, -20}, {-30, 10}, {0, 5}, {30, 10}}};
    EXPECT_FALSE(fresh.fourPointPose(pts, r));
    EXPECT_EQ(r, sentinel);
    // The same points succeed once a model is set, which shows that the refusal just above came
    // from the missing model.
    EXPECT_TRUE(pose.fourPointPose(pts, r));
    EXPECT_TRUE(allFinite(r));
}

// --- Each solver on projected poses: its own output moves with the expected sign, the
// others stay near zero, after subtracting the pose at the centre. Unrounded image points:
// a 20-unit depth move changes the image scale by 3 %, of the order of half-pixel rounding.

struct AxisMove {
    const char* name;
    std::uint8_t method;
    // Indices 0 to 2 are yaw, pitch and roll with the amount in radians; 3 to 5 are X, Y and Z in
    // model units.
    int axis; // AxisIndex
    double amount;
};
void PrintTo(const AxisMove& value, std::ostream* os) {
    *os << value.name;
}

// Builds names such as ClipYawPlus. The table is indexed by the method number, so its first entry
// keeps the others in place although no one-point case is generated.
std::string moveName(const testing::TestParamInfo<AxisMove>& info) {
    static constexpr const char* methods[] = {"1P", "Clip", "Cap", "FourPoint"};
    return std::string(methods[info.param.method]) + info.param.name +
           (info.param.amount > 0 ? "Plus" : "Minus");
}

class SolverAxis : public testing::TestWithParam<AxisMove> {};

TEST_P(SolverAxis, MovesItsOwnOutput) {
    const AxisMove& move = GetParam();
    const projection::Camera camera{560, 600, 640, 480};
    projection::Projector projector({}, camera, 17);
    TConfig config;
    setDefaultModelDimensions(config);
    config.Tracking_Method = move.method;
    TPoseObject pose;
    applyModelOfMethod(config, pose);
    // Projects, sorts and solves one pose on the shared object. The harness shuffles the points,
    // so the sort is what restores the LED order, and centred(true) gives the unrounded positions.
    auto solve = [&](const projection::HeadPose& hp) {
        auto frame = projector.project(move.method, hp);
        PoseResult r;
        if (move.method == TrackingMethod::Method4P) {
            EXPECT_TRUE(SortCapPoints(frame.frame()));
            EXPECT_TRUE(pose.fourPointPose(frame.centred(true), r));
        } else if (move.method == TrackingMethod::Method3PCap) {
            EXPECT_TRUE(SortCapPoints(frame.frame()));
            const auto c = frame.centred(true);
            r = pose.capPose(std::span<const Point2D32f, 3>(c.data(), 3));
        } else {
            EXPECT_TRUE(SortClipPoints(frame.frame()));
            const auto c = frame.centred(true);
            r = pose.clipPose(std::span<const Point2D32f, 3>(c.data(), 3));
        }
        return projection::rawPoseOf(move.method, r);
    };
    // The rest pose is not zero in the solver's output, so it is solved first and subtracted from
    // the moved one.
    const auto centre = solve({});
    projection::HeadPose hp;
    // The order must match the axis index, since move.axis picks the field to change.
    double* field[] = {&hp.yaw, &hp.pitch, &hp.roll, &hp.x, &hp.y, &hp.z};
    *field[move.axis] = move.amount;
    const auto moved = solve(hp);
    // A pose of one unit on each axis gives the signed factor from harness units to solver output,
    // which brings different axes and methods to a common measure.
    const auto perUnit =
        projection::expectedRawDelta(move.method, {1, 1, 1, 1, 1, 1}, camera.focalPx);
    for (int axis = 0; axis < kAxisCount; ++axis) {
        const auto a = static_cast<std::size_t>(axis);
        const double equivalent = (moved[a] - centre[a]) / perUnit[a]; // in harness units
        if (axis == move.axis) {
            // The ratio also checks the direction, because a wrong sign makes it negative. For a
            // yaw of 0.2 the solved change must lie between 0.14 and 0.26 radians.
            EXPECT_GT(equivalent / move.amount, 0.7) << kAxisNames[a];
            EXPECT_LT(equivalent / move.amount, 1.3) << kAxisNames[a];
        } else if (axis < 3) {
            EXPECT_LT(std::fabs(equivalent), 0.05) << kAxisNames[a]; // radians
        } else if (axis < 5) {
            EXPECT_LT(std::fabs(equivalent), 1.5) << kAxisNames[a]; // model units
        } else {
            // Depth follows the scale, which rotation and perspective move a little.
            EXPECT_LT(std::fabs(moved[a] - centre[a]), 0.05 * centre[a]) << kAxisNames[a];
        }
    }
}

std::vector<AxisMove> allMoves() {
    static constexpr const char* names[] = {"Yaw", "Pitch", "Roll", "X", "Y", "Z"};
    std::vector<AxisMove> moves;
    for (std::uint8_t method :
         {TrackingMethod::Method3PClip, TrackingMethod::Method3PCap, TrackingMethod::Method4P}) {
        for (int axis = 0; axis < kAxisCount; ++axis) {
            for (double sign : {1.0, -1.0}) {
                // Moves both ways from rest by 0.2 radians, about 11 degrees, for rotations and by
                // 20 model units for translations.
                moves.push_back({names[axis], method, axis, sign * (axis < 3 ? 0.2 : 20.0)});
            }
        }
    }
    return moves;
}

INSTANTIATE_TEST_SUITE_P(Poses, SolverAxis, testing::ValuesIn(allMoves()), moveName);

// --- The precise solves on the projection harness: exact poses (after centring, in harness
// units) for a table of poses of every model, the design's rest values, continuity along a
// sweep, and refusals.

namespace precisetest {

// The focal length 560 appears again as the default of Rig::precise and inside Rig::harness. The
// three must agree, or correct solves would be measured with the wrong scale.
const projection::Camera kCamera{560, 600, 640, 480};

struct Model {
    const char* name;
    std::uint8_t method;
};
const Model kModels[] = {{"Clip", TrackingMethod::Method3PClip},
                         {"Cap", TrackingMethod::Method3PCap},
                         {"FourPoint", TrackingMethod::Method4P}};

// A solver and the harness for a model (the clip with its outer LEDs forward).
struct Rig {
    // The configuration is needed just to carry the default dimensions into the pose object. The
    // forward direction of the clip's outer LEDs is a setting of the projector, so a test that
    // replaces the projector has to set it again.
    explicit Rig(std::uint8_t m, std::uint32_t seed = 5) : method(m), projector({}, kCamera, seed) {
        TConfig config;
        setDefaultModelDimensions(config);
        config.Tracking_Method = method;
        applyModelOfMethod(config, pose);
        projector.clipOuterLedsForward = true;
    }
    // Projects one pose and returns its points in solver order around the image centre. Without
    // noise the unrounded positions are used, so exact answers can be expected.
    std::array<Point2D32f, 4> frame(const projection::HeadPose& hp, double noise = 0) {
        auto f = projector.project(method, hp, noise);
        EXPECT_TRUE(method == TrackingMethod::Method3PClip ? SortClipPoints(f.frame())
                                                           : SortCapPoints(f.frame()));
        return f.centred(noise == 0);
    }
    // Calls the precise solve that belongs to the method. A three-LED solve sees the first three
    // entries; the fourth is ignored. The focal length must be that of the camera that made the
    // points.
    bool precise(const std::array<Point2D32f, 4>& pts, PoseResult& r, double focal = 560) {
        const std::span<const Point2D32f, 3> three(pts.data(), 3);
        const auto f = static_cast<float>(focal);
        return method == TrackingMethod::Method4P      ? pose.preciseFourPointPose(pts, f, r)
               : method == TrackingMethod::Method3PCap ? pose.preciseCapPose(three, f, r)
                                                       : pose.preciseClipPose(three, f, r);
    }
    // The weak-perspective counterpart of precise, on the same points. It takes no focal length.
    PoseResult design(const std::array<Point2D32f, 4>& pts) {
        const std::span<const Point2D32f, 3> three(pts.data(), 3);
        PoseResult r;
        if (method == TrackingMethod::Method4P) {
            EXPECT_TRUE(pose.fourPointPose(pts, r));
        } else {
            r = method == TrackingMethod::Method3PCap ? pose.capPose(three) : pose.clipPose(three);
        }
        return r;
    }
    // The pose in harness units (radians, model units, harness Z), centred on rest.
    std::array<double, 6> harness(const PoseResult& r, const PoseResult& rest) const {
        const auto raw = projection::rawPoseOf(method, r);
        const auto centre = projection::rawPoseOf(method, rest);
        const auto perUnit = projection::expectedRawDelta(method, {1, 1, 1, 1, 1, 1}, 560);
        std::array<double, 6> out{};
        for (std::size_t a = 0; a < 6; ++a) {
            double d = raw[a] - centre[a];
            if (a < 3) {
                // Solver angles may differ by a whole turn after a 2π shift, so the nearest
                // multiple is removed. With a factor of 1, a rest of 0 and a result of 6.183
                // differ by 0.98 turns, which rounds to one and leaves -0.1. Translations have no
                // period and skip this.
                const double period = 2 * std::numbers::pi * perUnit[a];
                d -= period * std::round(d / period);
            }
            out[a] = d / perUnit[a];
        }
        return out;
    }
    std::uint8_t method;
    TPoseObject pose;
    projection::Projector projector;
};

TEST(PrecisePose, ExactForEveryModelAcrossATableOfPoses) {
    const projection::HeadPose poses[] = {{0.7, 0, 0, 0, 0, 0},
                                          {-0.7, 0, 0, 0, 0, 0},
                                          {0, 0.5, 0, 0, 0, 0},
                                          {0, -0.5, 0, 0, 0, 0},
                                          {0, 0, 0.35, 0, 0, 0},
                                          {0, 0, -0.35, 0, 0, 0},
                                          {0, 0, 0, 40, -30, 0},
                                          {0, 0, 0, 0, 0, 200},
                                          {0, 0, 0, 0, 0, -250},
                                          {0.5, 0.35, 0.2, 25, 15, 60},
                                          {-0.6, 0.3, -0.25, -20, 20, -80},
                                          {0.3, -0.4, 0.3, 10, -25, 100}};
    for (const Model& model : kModels) {
        for (const projection::HeadPose& hp : poses) {
            // A fresh rig for each pose, so no result depends on the pose before it in the table.
            Rig rig(model.method);
            PoseResult rest, r;
            ASSERT_TRUE(rig.precise(rig.frame({}), rest)) << model.name;
            // Without this the second solve could start from the rest pose. Forgetting it makes
            // the solve find the pose from the image points alone.
            rig.pose.forgetPrecisePose();
            ASSERT_TRUE(rig.precise(rig.frame(hp), r)) << model.name;
            const auto got = rig.harness(r, rest);
            const double truth[6] = {hp.yaw, hp.pitch, hp.roll, hp.x, hp.y, hp.z};
            for (std::size_t a = 0; a < 6; ++a) {
                // The clip's depth carries the design's -8 m F[2][2] term, which yaw moves.
                if (model.method == TrackingMethod::Method3PClip && a == 5) {
                    continue;
                }
                EXPECT_NEAR(got[a], truth[a], a < 3 ? 2e-5 : 2e-3)
                    << model.name << " axis " << kAxisNames[a] << " pose " << hp.yaw << ","
                    << hp.pitch << "," << hp.roll;
            }
        }
    }
}

TEST(PrecisePose, RestValuesAndSignsAreTheDesignSolvesOnes) {
    for (const Model& model : kModels) {
        // Far away with a long lens, the design's weak-perspective solves are nearly exact:
        // the precise solve agrees with them there, rest values and small moves alike.
        const projection::Camera far{560000, 60000, 6400, 4800};
        Rig rig(model.method);
        rig.projector = projection::Projector({}, far, 5);
        rig.projector.clipOuterLedsForward = true;
        for (const projection::HeadPose& hp :
             {projection::HeadPose{}, projection::HeadPose{0.1, 0, 0, 0, 0, 0},
              projection::HeadPose{0, 0.1, 0, 0, 0, 0}, projection::HeadPose{0, 0, 0.1, 0, 0, 0},
              projection::HeadPose{0, 0, 0, 20, -20, 0}}) {
            const auto pts = rig.frame(hp);
            const PoseResult d = rig.design(pts);
            PoseResult p;
            // The far camera's focal length has to be passed, since the default belongs to the
            // near camera.
            ASSERT_TRUE(rig.precise(pts, p, far.focalPx)) << model.name;
            EXPECT_NEAR(p.yaw, d.yaw, 0.01) << model.name;
            EXPECT_NEAR(p.pitch, d.pitch, 0.01) << model.name;
            EXPECT_NEAR(p.roll, d.roll, 0.01) << model.name;
            EXPECT_NEAR(p.tx, d.tx, 0.05) << model.name;
            EXPECT_NEAR(p.ty, d.ty, 0.05) << model.name;
            EXPECT_NEAR(p.tz, d.tz, 0.01 * d.tz) << model.name;
        }
    }
}

TEST(PrecisePose, ClipKeepsTheMountSideAndRotationOffsets) {
    Rig rig(TrackingMethod::Method3PClip);
    for (int i = 0; i < 4; ++i) {
        rig.pose.setRotationOffset(i, kRotationOffsetDefaults[static_cast<std::size_t>(i)]);
    }
    const auto pts = rig.frame({0.3, 0.2, 0.1, 5, 5, 0});
    PoseResult left, right;
    rig.pose.setClipMount(0);
    ASSERT_TRUE(rig.precise(pts, left));
    // Read right after the left solve, because the terms describe the latest solve. They hold the
    // rotation and position before the offset correction, so both sides can be predicted from this
    // one copy.
    const ClipTerms t = rig.pose.lastClipTerms();
    rig.pose.setClipMount(1);
    ASSERT_TRUE(rig.precise(pts, right));
    // The design's correction on the precise terms; the mount flips the terms that carry it.
    EXPECT_NEAR(left.tx, t.x - 53 * t.f00 + 58 * t.f01 - 190 * t.f02, 1e-3);
    EXPECT_NEAR(right.tx, t.x - 53 * t.f00 + 58 * t.f01 + 190 * t.f02, 1e-3);
    // Offset 0 is 100 and acts on ty through f12 alone; the other three, 53, 58 and 190, act on
    // tx.
    EXPECT_NEAR(left.ty, t.y - 100 * t.f12, 1e-3);
    EXPECT_NEAR(right.ty, t.y + 100 * t.f12, 1e-3);
    EXPECT_NEAR(left.tz + right.tz, 2 * 30 * (left.tz + right.tz) / 60, 1e-4); // ±8 F[2][2]
    // Exact equality: the mount side enters the translation correction and leaves the angles
    // alone.
    EXPECT_EQ(left.yaw, right.yaw);
    EXPECT_EQ(left.roll, right.roll);
}

TEST(PrecisePose, FollowsASmoothSweepWithoutJumping) {
    for (const Model& model : kModels) {
        Rig rig(model.method, 11);
        PoseResult rest;
        ASSERT_TRUE(rig.precise(rig.frame({}), rest));
        std::array<double, 6> previous{};
        for (int i = 0; i <= 2000; ++i) {
            const double t = i / 60.0;
            // At 60 steps per second yaw changes by at most 0.7 / 60 radians, about 0.67 degrees a
            // frame, and pitch and roll by less. The limit of 2 degrees leaves room for noise but
            // not for a jump to another solution.
            const projection::HeadPose hp{0.7 * std::sin(t),
                                          0.45 * std::sin(1.3 * t + 1),
                                          0.3 * std::sin(0.7 * t + 2),
                                          0,
                                          0,
                                          0};
            PoseResult r;
            // The last pose is deliberately not forgotten here, so each solve can follow on from
            // the frame before. The noise of 0.05 makes the points slightly inconsistent with any
            // exact pose.
            ASSERT_TRUE(rig.precise(rig.frame(hp, 0.05), r)) << model.name << " frame " << i;
            const auto got = rig.harness(r, rest);
            for (std::size_t a = 0; a < 3; ++a) {
                const double truth[3] = {hp.yaw, hp.pitch, hp.roll};
                ASSERT_LT(std::fabs(got[a] - truth[a]), 2 * std::numbers::pi / 180)
                    << model.name << " frame " << i << " axis " << a;
                // The first frame has no predecessor; the zeros in previous are not a solved pose,
                // and the sweep starts with pitch and roll away from rest.
                if (i > 0) {
                    ASSERT_LT(std::fabs(got[a] - previous[a]), 2 * std::numbers::pi / 180)
                        << model.name << " frame " << i;
                }
            }
            previous = got;
        }
    }
}

TEST(PrecisePose, ImpossiblePointsFailAndLeaveTheResult) {
    const PoseResult sentinel{1, 2, 3, 4, 5, 6};
    for (const Model& model : kModels) {
        Rig rig(model.method);
        // The result starts with recognisable values, and one variable goes through the refusals
        // below, so a write by any of them would show.
        PoseResult r = sentinel;
        const std::array<std::array<Point2D32f, 4>, 2> bad{{
            {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}},           // all at one place
            {{{0, 0}, {1e30f, 0}, {0, 1e30f}, {NAN, 0}}}, // not numbers
        }};
        for (const auto& pts : bad) {
            rig.pose.forgetPrecisePose();
            EXPECT_FALSE(rig.precise(pts, r)) << model.name;
            EXPECT_EQ(r, sentinel) << model.name;
        }
        TPoseObject fresh; // no model yet
        EXPECT_FALSE(
            fresh.preciseCapPose(std::span<const Point2D32f, 3>(bad[0].data(), 3), 560, r));
        EXPECT_FALSE(fresh.preciseFourPointPose(rig.frame({}), 560, r));
        EXPECT_EQ(r, sentinel);
    }
    // Four LEDs on one line of the image, or two of them swapped: no pose fits them. (Three
    // LEDs can lie on one line of the image: the clip seen edge-on.)
    Rig four(TrackingMethod::Method4P);
    PoseResult r = sentinel;
    EXPECT_FALSE(four.precise({{{0, 0}, {10, 10}, {20, 20}, {30, 30}}}, r));
    auto swapped = four.frame({0.2, 0.1, 0, 0, 0, 0});
    // Entries 1 and 2 are two different LEDs after the sort. Exchanging them keeps four plausible
    // image points but assigns them to the wrong places on the model.
    std::swap(swapped[1], swapped[2]);
    four.pose.forgetPrecisePose();
    EXPECT_FALSE(four.precise(swapped, r));
    EXPECT_EQ(r, sentinel);
}

TEST(PrecisePose, ANewModelStartsAfresh) {
    // After the cap model the clip solve does not start from the cap's pose.
    Rig cap(TrackingMethod::Method3PCap);
    PoseResult r;
    // Leaves a yaw of 0.4 behind in the object, solved with the old dimensions, before the model
    // is changed.
    ASSERT_TRUE(cap.precise(cap.frame({0.4, 0, 0, 0, 0, 0}), r));
    cap.pose.setCapModel(90, 60, 120);
    projection::ModelDimensions dims;
    dims.capX = 90;
    dims.capY = 60;
    dims.capZ = 120;
    // The harness must project the same 90, 60, 120 cap that the solver now holds, otherwise no
    // exact pose would fit the points.
    cap.projector = projection::Projector(dims, kCamera, 5);
    PoseResult rest, moved;
    cap.pose.forgetPrecisePose();
    ASSERT_TRUE(cap.precise(cap.frame({}), rest));
    // This solve follows the rest solve without forgetting it and must still reach the new pose,
    // 0.3 radians away.
    ASSERT_TRUE(cap.precise(cap.frame({-0.3, 0.1, 0, 0, 0, 0}), moved));
    EXPECT_NEAR(cap.harness(moved, rest)[0], -0.3, 1e-4);
    EXPECT_NEAR(cap.harness(moved, rest)[1], 0.1, 1e-4);
}

} // namespace precisetest
} // namespace
