#include "ui/HeadMath.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <set>

namespace ui {
namespace {

constexpr float kTolerance = 1e-5f;

void expectNear(Vec3 actual, Vec3 expected, float tolerance = kTolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST(HeadMath, ProductAppliesTheLeftMatrixFirst) {
    // Translate by 1 along x, then double: the origin ends at x = 2.
    expectNear(transformCoord({0, 0, 0}, translation(1, 0, 0) * scaling(2, 2, 2)), {2, 0, 0});
    expectNear(transformCoord({0, 0, 0}, scaling(2, 2, 2) * translation(1, 0, 0)), {1, 0, 0});
    EXPECT_EQ(identity() * translation(1, 2, 3), translation(1, 2, 3));
}

// Left-handed rotations: looking along the axis towards the origin, positive angles turn
// clockwise. Yaw turns x towards -z, pitch turns y towards +z, roll turns x towards +y.
TEST(HeadMath, RotationsTurnTheAxesOfALeftHandedFrame) {
    struct Case {
        float yaw, pitch, roll;
        Vec3 in, out;
    };
    const float q = kPi / 2;
    const Case cases[] = {
        {q, 0, 0, {1, 0, 0}, {0, 0, -1}},
        {q, 0, 0, {0, 0, 1}, {1, 0, 0}},
        {0, q, 0, {0, 1, 0}, {0, 0, 1}},
        {0, q, 0, {0, 0, 1}, {0, -1, 0}},
        {0, 0, q, {1, 0, 0}, {0, 1, 0}},
        // Roll first, then pitch, then yaw: (0, 1, 0) pitched to +z, then yawed to +x.
        {q, q, 0, {0, 1, 0}, {1, 0, 0}},
        // (1, 0, 0) rolled to +y, pitched to +z, yawed to +x.
        {q, q, q, {1, 0, 0}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.yaw << " " << c.pitch << " " << c.roll);
        expectNear(transformCoord(c.in, rotationYawPitchRoll(c.yaw, c.pitch, c.roll)), c.out);
    }
    // About an axis, the same sense as the single-axis rotations.
    for (float angle : {0.3f, -1.2f, 2.5f}) {
        const Mat4 aroundY = rotationAxis({0, 2, 0}, angle); // the axis need not be a unit
        const Mat4 aroundX = rotationAxis({1, 0, 0}, angle);
        const Mat4 aroundZ = rotationAxis({0, 0, 1}, angle);
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(aroundY.m[i], rotationYawPitchRoll(angle, 0, 0).m[i], kTolerance);
            EXPECT_NEAR(aroundX.m[i], rotationYawPitchRoll(0, angle, 0).m[i], kTolerance);
            EXPECT_NEAR(aroundZ.m[i], rotationYawPitchRoll(0, 0, angle).m[i], kTolerance);
        }
    }
}

// Each fixed view puts the origin 5 ahead; the point in the second column shows where the
// screen's right (x) and up (y) are.
TEST(HeadMath, FixedViewsLookAtTheOriginFromFiveUnits) {
    struct Case {
        ViewMode mode;
        Vec3 world, view;
    };
    const Case cases[] = {
        {ViewMode::Front, {0, 0, 0}, {0, 0, 5}},
        {ViewMode::Front, {1, 2, 0}, {1, 2, 5}},
        {ViewMode::Top, {0, 0, 0}, {0, 0, 5}},
        {ViewMode::Top, {1, 0, 2}, {1, 2, 5}}, // up on screen is +z
        {ViewMode::Top, {0, 1, 0}, {0, 0, 4}}, // +y comes towards the eye
        {ViewMode::Side, {0, 0, 0}, {0, 0, 5}},
        {ViewMode::Side, {0, 2, -1}, {1, 2, 5}}, // right on screen is -z
        {ViewMode::FirstPerson, {0, 0, 3}, {0, 0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        expectNear(transformCoord(c.world, viewMatrix(c.mode)), c.view);
    }
}

TEST(HeadMath, PerspectiveMapsTheFrustumToUnitsAndDepthToZeroOne) {
    const float aspect = 392.0f / 300;
    const Mat4 p = perspectiveFovLH(kPi / 4, aspect, 0.1f, 10000);
    const float halfHeight = 5 * std::tan(kPi / 8);
    // The frustum's top edge and right edge at distance 5.
    expectNear(transformCoord({0, halfHeight, 5}, p), {0, 1, p(2, 2) + p(3, 2) / 5});
    EXPECT_NEAR(transformCoord({halfHeight * aspect, 0, 5}, p).x, 1, kTolerance);
    EXPECT_NEAR(transformCoord({0, 0, 0.1f}, p).z, 0, kTolerance);
    EXPECT_NEAR(transformCoord({0, 0, 10000}, p).z, 1, kTolerance);
    EXPECT_NEAR(p(1, 1), 1 / std::tan(kPi / 8), kTolerance);
    EXPECT_EQ(p(2, 3), 1);
    EXPECT_EQ(p(3, 3), 0);
}

TEST(HeadMath, NormalsFollowTheInverseTransposedBlock) {
    // Stretching x by 2 tilts a 45-degree normal towards y.
    const Mat4 n = normalMatrix(scaling(2, 1, 1) * translation(5, 5, 5));
    expectNear(transformNormal({1, 1, 0}, n), {0.5f, 1, 0});
    const Mat4 r = rotationYawPitchRoll(0.4f, -0.2f, 1.1f);
    const Mat4 nr = normalMatrix(r);
    for (int i = 0; i < 12; ++i) {
        EXPECT_NEAR(nr.m[i], r.m[i], kTolerance); // a rotation is its own inverse transposed
    }
    EXPECT_EQ(normalMatrix(scaling(0, 1, 1)), identity());
}

TEST(HeadMath, FirstPersonViewTurnsWithThePoseAndLooksAlongMinusZ) {
    // Zero pose: the eye at the origin looks towards -z, +x stays on the right.
    const Mat4 ahead = firstPersonView(0, 0, 0, 0, 0, 0, false);
    expectNear(transformCoord({0, 0, -3}, ahead), {0, 0, 3});
    expectNear(transformCoord({1, 2, 0}, ahead), {1, 2, 0});
    // Turned by a = pi/2 about up: the line of sight is -x.
    const Mat4 turned = firstPersonView(kPi / 2, 0, 0, 0, 0, 0, false);
    expectNear(transformCoord({-3, 0, 0}, turned), {0, 0, 3});
    // Pitch pi/2 about the right: the line of sight turns up, so points above are ahead.
    const Mat4 pitched = firstPersonView(0, kPi / 2, 0, 0, 0, 0, false);
    expectNear(transformCoord({0, 3, 0}, pitched), {0, 0, 3});
    // Roll pi/2, turning by -pi/2 about the line of sight: +x goes down the screen.
    const Mat4 rolled = firstPersonView(0, 0, kPi / 2, 0, 0, 0, false);
    expectNear(transformCoord({1, 0, 0}, rolled), {0, -1, 0});
    // Position: the fourth row is (o.r, o.up, o.p) with o = (x, -y, -z), or (x, -y, 0) with
    // zoom, so the origin lands there.
    expectNear(transformCoord({0, 0, 0}, firstPersonView(0, 0, 0, 0.2f, 0.4f, 0.6f, false)),
               {0.2f, -0.4f, 0.6f});
    expectNear(transformCoord({0, 0, 0}, firstPersonView(0, 0, 0, 0.2f, 0.4f, 0.6f, true)),
               {0.2f, -0.4f, 0});
}

TEST(HeadMath, ZoomFieldOfViewWidensLeaningInAndNarrowsLeaningBack) {
    struct Case {
        float z, factor;
    };
    const Case cases[] = {
        {0.15f, 1.14f},      // z = 0.3 before halving
        {-0.15f, 1 / 1.42f}, // z = -0.3 before halving
        {0, 1},
        {0.01f, 1},
        {-0.01f, 1},
        {0.02f, 1.01f},
        {-0.02f, 1 / 1.03f},
        {0.5f, 1.49f},
        {3, 3},               // 3.99 x pi/4 limited to 3 pi/4
        {-1000, 1 / 3001.0f}, // narrows towards 0, never below
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(zoomFieldOfView(c.z), c.factor * kPi / 4, 1e-5f) << c.z;
    }
}

TEST(HeadScene, PoseSetsTheHeadMatricesWithHalvedTranslation) {
    HeadScene scene;
    // The head's point (0, 1, 0) is its turning point: at the origin for a zero pose.
    expectNear(transformCoord({0, 1, 0}, scene.headWorld()), {0, 0, 0});
    scene.setPose(-0.3f, 0.2f, 0.1f, 2, 4, 6);
    expectNear(transformCoord({0, 0, 0}, scene.headTranslation()), {1, 2, 3});
    // Yaw is the negated argument, roll is negated, pitch as it is.
    const Mat4 r = rotationYawPitchRoll(0.3f, 0.2f, -0.1f);
    for (Vec3 p : {Vec3{0, 1, 0}, Vec3{0.5f, 2, -0.4f}}) {
        expectNear(transformCoord(p, scene.headWorld()),
                   transformCoord(transformCoord({p.x, p.y - 1, p.z}, r), translation(1, 2, 3)));
        expectNear(transformCoord(p, scene.headFrame()),
                   transformCoord(transformCoord(p, r), translation(1, 2, 3)));
    }
    scene.SetLimits(0.5f, 0.4f, 0.3f, 2, 3, 4);
    EXPECT_EQ(scene.limits(), (std::array<float, 6>{0.5f, 0.4f, 0.3f, 1, 1.5f, 2}));
}

TEST(HeadScene, FirstPersonZoomRebuildsTheProjection) {
    HeadScene scene;
    scene.setAspect(2);
    scene.SetViewMode(static_cast<int>(ViewMode::FirstPerson));
    scene.setZoom(true);
    scene.setPose(0, 0, 0, 0, 0, 0.3f);
    EXPECT_NEAR(scene.fieldOfView(), 1.14f * kPi / 4, 1e-6f);
    EXPECT_EQ(scene.projection(), perspectiveFovLH(scene.fieldOfView(), 2, 0.1f, 10000));
    scene.setPose(0, 0, 0, 0, 0, -0.3f);
    EXPECT_NEAR(scene.fieldOfView(), kPi / 4 / 1.42f, 1e-6f);
    // The eye keeps its depth with zoom: the origin stays at view depth 0.
    EXPECT_NEAR(transformCoord({0, 0, 0}, scene.view()).z, 0, kTolerance);
    // Zoom off: back to pi/4 at once.
    scene.setZoom(false);
    scene.setPose(0, 0, 0, 0, 0, -0.3f);
    EXPECT_EQ(scene.fieldOfView(), kPi / 4);
    EXPECT_NEAR(transformCoord({0, 0, 0}, scene.view()).z, -0.15f, kTolerance);
    // Other views never zoom.
    scene.setZoom(true);
    scene.SetViewMode(static_cast<int>(ViewMode::Front));
    scene.setPose(0, 0, 0, 0, 0, 0.3f);
    EXPECT_EQ(scene.fieldOfView(), kPi / 4);
    EXPECT_EQ(scene.view(), viewMatrix(ViewMode::Front));
    // A new view mode starts again from pi/4.
    scene.SetViewMode(static_cast<int>(ViewMode::FirstPerson));
    scene.setPose(0, 0, 0, 0, 0, 0.3f);
    scene.SetViewMode(static_cast<int>(ViewMode::FirstPerson));
    EXPECT_EQ(scene.fieldOfView(), kPi / 4);
    scene.SetViewMode(7); // ignored
    EXPECT_EQ(scene.Mode(), ViewMode::FirstPerson);
}

std::vector<SceneMesh> meshesOf(const std::vector<DrawStep>& steps) {
    std::vector<SceneMesh> meshes;
    for (const DrawStep& s : steps) {
        meshes.push_back(s.mesh);
    }
    return meshes;
}

std::vector<DrawStep> plan(ViewMode mode, std::initializer_list<HeadAid> aids) {
    HeadScene scene;
    scene.SetViewMode(static_cast<int>(mode));
    for (HeadAid aid : aids) {
        scene.SetAid(static_cast<int>(aid), true);
    }
    scene.SetLimits(0.5f, 0.4f, 0.3f, 2, 3, 4);
    std::vector<DrawStep> steps;
    scene.planFrame(steps);
    return steps;
}

// The leading draws that do not move with the pose, which the display keeps as a picture.
TEST(HeadScene, StaticStepsAreThoseThePoseDoesNotMove) {
    const std::initializer_list<HeadAid> all{
        HeadAid::WhiteSky,         HeadAid::Sphere,        HeadAid::Axes,
        HeadAid::Labels,           HeadAid::TrackingAxes,  HeadAid::LimitBox,
        HeadAid::AbsoluteLimitBox, HeadAid::RotationLimits};
    for (ViewMode mode : {ViewMode::Front, ViewMode::Top, ViewMode::Side, ViewMode::FirstPerson}) {
        SCOPED_TRACE(static_cast<int>(mode));
        HeadScene scene;
        scene.SetViewMode(static_cast<int>(mode));
        for (HeadAid aid : all) {
            scene.SetAid(static_cast<int>(aid), true);
        }
        // From the second frame on: a frame starts from the material the last one left.
        std::vector<DrawStep> still, moved;
        scene.planFrame(still);
        scene.planFrame(still);
        const std::size_t count = scene.staticSteps();
        scene.setPose(0.4f, -0.2f, 0.3f, 0.5f, -0.4f, 0.6f);
        scene.planFrame(moved);
        EXPECT_EQ(scene.staticSteps(), count);
        if (mode == ViewMode::FirstPerson) {
            EXPECT_EQ(count, 0u);
            continue;
        }
        EXPECT_EQ(count, 6u); // sky, sphere, two axes, two labels
        ASSERT_EQ(still.size(), moved.size());
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(still[i], moved[i]) << "draw " << i;
        }
        // The next draws follow the head: the tracking axes, the pointer, the head.
        for (std::size_t i = count; i < count + 4; ++i) {
            EXPECT_NE(still[i].world, moved[i].world) << "draw " << i;
        }
    }
}

TEST(HeadScene, AllAidsOffDrawsOnlyTheHeadBoneThenTeeth) {
    const std::vector<DrawStep> steps = plan(ViewMode::Front, {});
    ASSERT_EQ(steps.size(), 4u);
    const int subsets[] = {0, 3, 1, 2};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(steps[i].mesh, SceneMesh::Head);
        EXPECT_EQ(steps[i].subset, subsets[i]);
        EXPECT_FALSE(steps[i].blend);
        EXPECT_EQ(steps[i].world, translation(0, -1, 0));
    }
    const Material bone{{1, 0.5f, 0.2f, 1}, {}, {}, {0.1f, 0.1f, 0.1f, 1}, 0};
    const Material teeth{{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {0.5f, 0.5f, 0.5f, 1}, 0};
    EXPECT_EQ(steps[0].material, bone);
    EXPECT_EQ(steps[1].material, bone);
    EXPECT_EQ(steps[2].material, teeth);
    EXPECT_EQ(steps[3].material, teeth);
    // First Person has no head of its own.
    EXPECT_TRUE(plan(ViewMode::FirstPerson, {}).empty());
}

TEST(HeadScene, AxesAndTrackingAxesLeaveOutTheAxisAlongTheLineOfSight) {
    using M = SceneMesh;
    struct Case {
        ViewMode mode;
        std::vector<SceneMesh> axes;
        std::vector<SceneMesh> tracking; // before the head
    };
    const Case cases[] = {
        {ViewMode::Front, {M::AxisX, M::AxisY}, {M::AxisX, M::AxisY, M::Pointer}},
        {ViewMode::Top, {M::AxisX, M::AxisZ}, {M::AxisX, M::AxisZ, M::Pointer}},
        {ViewMode::Side, {M::AxisY, M::AxisZ}, {M::AxisY, M::AxisZ, M::Pointer}},
        {ViewMode::FirstPerson, {M::LongAxisX, M::LongAxisY, M::LongAxisZ}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        std::vector<SceneMesh> axes = meshesOf(plan(c.mode, {HeadAid::Axes}));
        axes.erase(std::remove(axes.begin(), axes.end(), M::Head), axes.end());
        EXPECT_EQ(axes, c.axes);
        const std::vector<DrawStep> steps = plan(c.mode, {HeadAid::TrackingAxes});
        std::vector<SceneMesh> tracking = meshesOf(steps);
        tracking.erase(std::remove(tracking.begin(), tracking.end(), M::Head), tracking.end());
        EXPECT_EQ(tracking, c.tracking);
        for (const DrawStep& s : steps) {
            if (s.mesh != M::Head) {
                EXPECT_EQ(s.material.diffuse, (Colour{1, 0, 0, 1}));
            }
        }
    }
    for (const DrawStep& s : plan(ViewMode::Top, {HeadAid::Axes})) {
        if (s.mesh != M::Head) {
            EXPECT_EQ(s.material.diffuse, (Colour{0, 0, 1, 0.3f}));
            EXPECT_EQ(s.material.emissive, (Colour{0, 0, 1, 0.3f}));
            EXPECT_FALSE(s.blend); // drawn before blending is switched on
        }
    }
}

TEST(HeadScene, LabelsSitAtTheEndsOfTheAxesOfTheView) {
    using M = SceneMesh;
    struct Case {
        ViewMode mode;
        std::vector<std::pair<SceneMesh, Vec3>> labels; // where each letter's origin lands
    };
    const Case cases[] = {
        {ViewMode::Front, {{M::LabelX, {1.8f, 0.1f, 0}}, {M::LabelY, {0.1f, 1.8f, 0}}}},
        {ViewMode::Top, {{M::LabelX, {1.8f, 0, 0.1f}}, {M::LabelZ, {0.1f, 0, 1.8f}}}},
        {ViewMode::Side, {{M::LabelY, {0, 1.8f, -0.1f}}, {M::LabelZ, {0, 0.1f, 1.8f}}}},
        {ViewMode::FirstPerson,
         {{M::LabelX, {-5, 0.2f, 0.1f}},
          {M::LabelZ, {0.1f, 0.2f, 5}},
          {M::LabelY, {-0.1f, 5, 0.2f}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        std::vector<std::pair<SceneMesh, Vec3>> labels;
        for (const DrawStep& s : plan(c.mode, {HeadAid::Labels})) {
            if (s.mesh != M::Head) {
                labels.push_back({s.mesh, transformCoord({0, 0, 0}, s.world)});
            }
        }
        ASSERT_EQ(labels.size(), c.labels.size());
        for (std::size_t i = 0; i < labels.size(); ++i) {
            EXPECT_EQ(labels[i].first, c.labels[i].first);
            expectNear(labels[i].second, c.labels[i].second);
        }
    }
    // The letters read in the view: in Top, the letter's up (+y) is the screen's up (+z);
    // in Side, the letter's right (+x) is the screen's right (-z). Letters are 0.3 em.
    const DrawStep top = plan(ViewMode::Top, {HeadAid::Labels})[0];
    expectNear(transformNormal({0, 1, 0}, top.world), {0, 0, 0.3f});
    const DrawStep side = plan(ViewMode::Side, {HeadAid::Labels})[0];
    expectNear(transformNormal({1, 0, 0}, side.world), {0, 0, -0.3f});
}

TEST(HeadScene, LimitBoxesAreTwelveBlendedEdgesOfTheirHalfSizes) {
    struct Case {
        HeadAid aid;
        Vec3 half;
        Colour colour;
    };
    const Case cases[] = {
        {HeadAid::AbsoluteLimitBox, {1.7f, 1.7f, 1.7f}, {0, 0, 1, 0.3f}},
        {HeadAid::LimitBox, {1, 1.5f, 2}, {0, 1, 0, 0.5f}}, // the limits 2, 3, 4 halved
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.aid));
        std::set<std::array<float, 6>> edges; // both ends of each edge
        for (const DrawStep& s : plan(ViewMode::Front, {c.aid})) {
            if (s.mesh == SceneMesh::Head) {
                continue;
            }
            EXPECT_TRUE(s.blend);
            EXPECT_EQ(s.material.diffuse, c.colour);
            const int axis = static_cast<int>(s.mesh) - static_cast<int>(SceneMesh::EdgeX);
            ASSERT_TRUE(axis >= 0 && axis < 3);
            Vec3 along{};
            (axis == 0 ? along.x : axis == 1 ? along.y : along.z) = 1; // half the edge mesh
            const Vec3 a = transformCoord(along, s.world);
            const Vec3 b = transformCoord({-along.x, -along.y, -along.z}, s.world);
            const auto r = [](float v) { return std::round(v * 1000) / 1000; };
            edges.insert({r(std::min(a.x, b.x)), r(std::min(a.y, b.y)), r(std::min(a.z, b.z)),
                          r(std::max(a.x, b.x)), r(std::max(a.y, b.y)), r(std::max(a.z, b.z))});
        }
        // The twelve edges of the box: each joins two corners that differ in one coordinate.
        std::set<std::array<float, 6>> expected;
        const auto r = [](float v) { return std::round(v * 1000) / 1000; };
        for (int axis = 0; axis < 3; ++axis) {
            for (float s1 : {-1.0f, 1.0f}) {
                for (float s2 : {-1.0f, 1.0f}) {
                    std::array<float, 3> lo{s1, s1, s1};
                    std::array<float, 3> hi{s1, s1, s1};
                    lo[(axis + 1) % 3] = hi[(axis + 1) % 3] = s1;
                    lo[(axis + 2) % 3] = hi[(axis + 2) % 3] = s2;
                    lo[axis] = -1;
                    hi[axis] = 1;
                    const std::array<float, 3> h{c.half.x, c.half.y, c.half.z};
                    expected.insert({r(lo[0] * h[0]), r(lo[1] * h[1]), r(lo[2] * h[2]),
                                     r(hi[0] * h[0]), r(hi[1] * h[1]), r(hi[2] * h[2])});
                }
            }
        }
        EXPECT_EQ(edges, expected);
    }
}

TEST(HeadScene, RotationLimitsAreTwoLinesAtPlusAndMinusTheLimit) {
    struct Case {
        ViewMode mode;
        SceneMesh mesh;
        Vec3 tip; // the far end of the + line
    };
    // Limits yaw 0.5, pitch 0.4, roll 0.3; the lines run 20 from the head's centre.
    const Case cases[] = {
        {ViewMode::Front, SceneMesh::AxisY,
         transformCoord({0, 20, 0}, rotationYawPitchRoll(0, 0, 0.3f))},
        {ViewMode::Top, SceneMesh::AxisZ,
         transformCoord({0, 0, -20}, rotationYawPitchRoll(0.5f, 0, 0))},
        {ViewMode::Side, SceneMesh::AxisZ,
         transformCoord({0, 0, -20}, rotationYawPitchRoll(0, 0.4f, 0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        std::vector<DrawStep> lines;
        for (const DrawStep& s : plan(c.mode, {HeadAid::RotationLimits})) {
            if (s.mesh != SceneMesh::Head) {
                lines.push_back(s);
            }
        }
        ASSERT_EQ(lines.size(), 2u);
        for (const DrawStep& s : lines) {
            EXPECT_EQ(s.mesh, c.mesh);
            EXPECT_TRUE(s.blend);
            // Near end at the head's centre (the origin for a zero pose).
            const Vec3 end = c.mesh == SceneMesh::AxisY ? Vec3{0, -10, 0} : Vec3{0, 0, 10};
            expectNear(transformCoord(end, s.world), {0, 0, 0}, 1e-4f);
        }
        const Vec3 far = c.mesh == SceneMesh::AxisY ? Vec3{0, 10, 0} : Vec3{0, 0, -10};
        expectNear(transformCoord(far, lines[0].world), c.tip, 1e-4f);
        const Vec3 mirrored = transformCoord(far, lines[1].world);
        expectNear(mirrored,
                   c.mode == ViewMode::Front ? Vec3{-c.tip.x, c.tip.y, c.tip.z}
                   : c.mode == ViewMode::Top ? Vec3{-c.tip.x, c.tip.y, c.tip.z}
                                             : Vec3{c.tip.x, -c.tip.y, c.tip.z},
                   1e-4f);
    }
    EXPECT_TRUE(plan(ViewMode::FirstPerson, {HeadAid::RotationLimits}).empty());
}

TEST(HeadScene, SkyAndSphereComeFirstTheSphereAsWireframe) {
    const std::vector<DrawStep> steps =
        plan(ViewMode::Front, {HeadAid::WhiteSky, HeadAid::Sphere, HeadAid::LimitBox});
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps[0].mesh, SceneMesh::Sky);
    EXPECT_EQ(steps[0].world, translation(0, 7, 0));
    EXPECT_EQ(steps[0].material.emissive, (Colour{1, 1, 1, 1}));
    EXPECT_FALSE(steps[0].wireframe);
    EXPECT_EQ(steps[1].mesh, SceneMesh::Sphere);
    EXPECT_TRUE(steps[1].wireframe);
    EXPECT_EQ(steps[1].material.diffuse, (Colour{0, 0, 0, 1}));
    EXPECT_EQ(steps[1].material.emissive, (Colour{0.5f, 0.5f, 0.5f, 1}));
    EXPECT_EQ(
        std::count_if(steps.begin(), steps.end(), [](const DrawStep& s) { return s.wireframe; }),
        1);
}

} // namespace
} // namespace ui
