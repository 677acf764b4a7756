// The centre-of-rotation calibration on the projection harness: a clip turned, nodded and
// tilted about a known centre, solved frame by frame by the design's clip solve or the
// precise one, recorded and fitted, gives back the offsets of that centre; a recording with
// too little rotation or lost points is refused with a message.

#include "tracking/RotationCalibration.h"

#include "settings/Parameters.h"
#include "tests/support/Projection.h"
#include "tracking/Models.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <string>

namespace {

constexpr double kDeg = std::numbers::pi / 180;
// The demo video's camera: 320 × 240, f = 320 px, the clip 450 units away.
const projection::Camera kWebcam{320, 450, 320, 240};
// Frames of each phase at 30 frames per second: turning 5 s, nodding and tilting 2.5 s each.
constexpr std::array<int, kCalibrationPhaseCount> kPhaseFrames{150, 75, 75};
constexpr int kRecordedFrames = 300;

// Offsets YX, XX, XY, XZ. A real head has one centre, so YX and XZ (both its distance across
// the head from the clip) are equal.
using Offsets = std::array<std::int32_t, 4>;

// The vector from the rotation centre to the clip's middle LED in the harness's head frame,
// for the clip with its outer LEDs forward: XX along the clip's first axis (forward and up,
// towards LED 1), -XY along its second (forward and down), XZ across the head.
projection::Vec3 centreToReference(const Offsets& o, std::int32_t mount) {
    const double r = std::numbers::sqrt2 / 2;
    const double across = mount == 0 ? 1.0 : -1.0; // a left clip sits on the camera's right
    const double xx = o[1], xy = o[2];
    return {across * o[3], r * xx + r * xy, r * xx - r * xy};
}

struct Motion {
    std::array<double, kCalibrationPhaseCount> amplitudeDeg{40, 20, 20};
    double noisePx = 0.1;
    int lostEvery = 0; // every n-th frame loses a point (0: none)
    // The projection before the half-pixel rounding of the filter's points.
    bool exactPoints = false;
    projection::Camera camera = kWebcam;
};

struct Recording {
    RotationCalibrationRecorder recorder;
    std::int32_t mount = 0;
};

// Records the three phases as the frame routine does: solve, then the terms of a solve that
// succeeded, or a lost frame.
void record(Recording& rec, const Offsets& truth, bool precise, const Motion& motion) {
    TConfig config;
    setDefaultModelDimensions(config);
    config.Tracking_Method = TrackingMethod::Method3PClip;
    config.LeftClipMount = rec.mount;
    TPoseObject pose;
    applyModelOfMethod(config, pose);
    pose.setClipMount(rec.mount);
    projection::ModelDimensions dims;
    dims.clipMount = rec.mount;
    projection::Projector projector(dims, motion.camera, 7);
    projector.clipOuterLedsForward = true;
    // The harness mirrors the pivot in depth with the clip.
    const projection::Vec3 c = centreToReference(truth, rec.mount);
    projector.pivotToReference = {c.a, c.b, -c.c};

    rec.recorder.start();
    int frame = 0;
    for (int p = 0; p < kCalibrationPhaseCount; ++p) {
        rec.recorder.setPhase(static_cast<CalibrationPhase>(p));
        const int frames = kPhaseFrames[static_cast<std::size_t>(p)];
        for (int i = 0; i < frames; ++i, ++frame) {
            if (motion.lostEvery > 0 && frame % motion.lostEvery == 0) {
                rec.recorder.recordLost();
                pose.forgetPrecisePose();
                continue;
            }
            const double a = motion.amplitudeDeg[static_cast<std::size_t>(p)] * kDeg *
                             std::sin(2 * std::numbers::pi * i / frames);
            projection::HeadPose hp;
            (p == 0 ? hp.yaw : p == 1 ? hp.pitch : hp.roll) = a;
            auto f = projector.project(TrackingMethod::Method3PClip, hp, motion.noisePx);
            ASSERT_TRUE(SortClipPoints(f.frame()));
            const auto pts = f.centred(motion.exactPoints);
            const std::span<const Point2D32f, 3> three(pts.data(), 3);
            PoseResult r;
            if (precise) {
                pose.preciseClipPose(three, static_cast<float>(motion.camera.focalPx), r);
            } else {
                r = pose.clipPose(three);
            }
            if (pose.lastClipSolved()) {
                rec.recorder.record(pose.lastClipTerms(), r);
            } else {
                rec.recorder.recordLost();
            }
        }
    }
    rec.recorder.stop();
}

CalibrationResult fit(const Recording& rec, const Offsets& current) {
    return fitRotationOffsets(rec.recorder.samples(), rec.recorder.lostFrames(), rec.mount,
                              current);
}

struct Centre {
    Offsets truth;
    std::int32_t mount;
};
const Centre kCentres[] = {
    {{100, 53, 58, 100}, 0}, // the demo video's centre
    {{150, 30, 90, 150}, 1},
    {{60, 120, 20, 60}, 0},
    {{190, 53, 58, 190}, 1},
};

std::string describe(const char* solve, const Centre& c, const CalibrationResult& r) {
    std::string text = std::string(solve) + ", mount " + std::to_string(c.mount) + ", truth";
    for (const std::int32_t o : c.truth) {
        text += " " + std::to_string(o);
    }
    text += ", fitted";
    for (std::size_t k = 0; k < 4; ++k) {
        text += " " + std::to_string(r.exact[k]) + "±" + std::to_string(r.uncertainty[k]);
    }
    return text + (r.ok() ? "" : ": " + r.message);
}

void expectTruth(const char* solve, bool precise, const Motion& motion, int tolerance) {
    for (const Centre& c : kCentres) {
        Recording rec;
        rec.mount = c.mount;
        record(rec, c.truth, precise, motion);
        const CalibrationResult r = fit(rec, kRotationOffsetDefaults);
        const std::string what = describe(solve, c, r);
        ASSERT_TRUE(r.ok()) << what;
        EXPECT_EQ(r.lostFrames, 0) << what;
        EXPECT_EQ(r.trackedFrames, kRecordedFrames) << what;
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_LE(std::abs(r.offsets[k] - c.truth[k]), tolerance)
                << what << " (offset " << k << ")";
            EXPECT_FALSE(r.limited[k]) << what;
        }
        EXPECT_LT(r.movementAfter, r.movementBefore) << what;
        EXPECT_NEAR(r.rangeDeg[0], 80, 3) << what;
        EXPECT_NEAR(r.rangeDeg[1], 40, 3) << what;
        EXPECT_NEAR(r.rangeDeg[2], 40, 3) << what;
    }
}

// The precise solve reads the clip exactly: from exact image points the fit finds the true
// centre within one step, through the demo video's webcam (f = 320 px, 450 units away).
TEST(RotationCalibration, FindsTheCentreOfRotationWithThePreciseSolve) {
    Motion exact;
    exact.noisePx = 0;
    exact.exactPoints = true;
    expectTruth("precise", true, exact, 1);
}

// With the filter's half-pixel points and 0.1 px of noise, ten seconds at 30 frames per second
// leave XZ (which F02 shows only through the cosine of the turn) and YX within two steps.
TEST(RotationCalibration, FindsTheCentreOfRotationWithThePreciseSolveFromNoisyPoints) {
    expectTruth("precise", true, {}, 2);
}

// The design's weak-perspective solve reads the clip's rotation off by the angle at which the
// camera sees it, which changes as the head turns about a centre beside the clip, so its
// translation is stillest with offsets other than the true centre's. The fit finds those:
// less movement than with the true centre's offsets.
TEST(RotationCalibration, GivesTheDesignSolveItsStillestOffsets) {
    for (const bool exactPoints : {true, false}) {
        for (const Centre& c : kCentres) {
            Recording rec;
            rec.mount = c.mount;
            Motion motion;
            motion.exactPoints = exactPoints;
            motion.noisePx = exactPoints ? 0 : 0.1;
            record(rec, c.truth, false, motion);
            const CalibrationResult r = fit(rec, c.truth);
            const std::string what = describe("design", c, r);
            ASSERT_TRUE(r.ok()) << what;
            EXPECT_LT(r.movementAfter, r.movementBefore) << what;
        }
    }
}

TEST(RotationCalibration, RefusesTooLittleRotationOrLostPoints) {
    struct Case {
        const char* name;
        Motion motion;
        CalibrationProblem problem;
        const char* words;
    };
    const Case cases[] = {
        {"small turn", {{8, 20, 20}}, CalibrationProblem::TooLittleTurning, "turning"},
        {"small nod", {{40, 3, 20}}, CalibrationProblem::TooLittleNodding, "nodding"},
        {"small tilt", {{40, 20, 3}}, CalibrationProblem::TooLittleTilting, "tilting"},
        {"lost points", {{40, 20, 20}, 0.1, 10}, CalibrationProblem::LostPoints, "lost in 30 of"},
    };
    for (const Case& c : cases) {
        Recording rec;
        record(rec, {100, 53, 58, 100}, false, c.motion);
        const CalibrationResult r = fit(rec, kRotationOffsetDefaults);
        EXPECT_EQ(r.problem, c.problem) << c.name << ": " << r.message;
        EXPECT_NE(r.message.find(c.words), std::string::npos) << c.name << ": " << r.message;
    }
}

TEST(RotationCalibration, RefusesARecordingWithoutFrames) {
    Recording rec;
    rec.recorder.start();
    for (int i = 0; i < 50; ++i) {
        rec.recorder.recordLost();
    }
    const CalibrationResult r = fit(rec, kRotationOffsetDefaults);
    EXPECT_EQ(r.problem, CalibrationProblem::TooFewFrames);
    EXPECT_EQ(r.lostFrames, 50);
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ(fitRotationOffsets({}, 0, 0, kRotationOffsetDefaults).problem,
              CalibrationProblem::TooFewFrames);
}

TEST(RotationCalibration, RecorderKeepsOneSessionAndStopsWhenFull) {
    RotationCalibrationRecorder recorder;
    // Not started: frames are not recorded.
    recorder.record({}, {});
    recorder.recordLost();
    EXPECT_TRUE(recorder.samples().empty());
    EXPECT_EQ(recorder.lostFrames(), 0);

    recorder.start();
    EXPECT_TRUE(recorder.recording());
    recorder.setPhase(CalibrationPhase::Tilt);
    recorder.record({1, 2, 3, 4, 5, 6}, {0.1f, 0.2f, 0.3f, 0, 0, 0});
    recorder.recordLost();
    ASSERT_EQ(recorder.samples().size(), 1u);
    EXPECT_EQ(recorder.samples()[0].terms.f12, 6);
    EXPECT_EQ(recorder.samples()[0].yaw, 0.2f);
    EXPECT_EQ(recorder.samples()[0].phase, CalibrationPhase::Tilt);
    EXPECT_EQ(recorder.lostFrames(), 1);

    // A new start discards the previous recording and begins in phase Turn.
    recorder.start();
    EXPECT_TRUE(recorder.samples().empty());
    EXPECT_EQ(recorder.lostFrames(), 0);
    for (std::size_t i = 0; i < RotationCalibrationRecorder::kCapacity + 10; ++i) {
        recorder.record({static_cast<float>(i)}, {});
    }
    ASSERT_EQ(recorder.samples().size(), RotationCalibrationRecorder::kCapacity);
    EXPECT_EQ(recorder.samples().back().terms.x,
              static_cast<float>(RotationCalibrationRecorder::kCapacity - 1));
    EXPECT_EQ(recorder.samples()[0].phase, CalibrationPhase::Turn);

    // Stopped: kept, nothing more recorded.
    recorder.stop();
    EXPECT_FALSE(recorder.recording());
    recorder.recordLost();
    EXPECT_EQ(recorder.lostFrames(), 0);
    EXPECT_EQ(recorder.samples().size(), RotationCalibrationRecorder::kCapacity);
}

} // namespace
