// The demo video's spots through the frame routine at a fresh installation's settings (the
// default configuration, the default profile's values and curves, the three-point clip that
// the demo selects): every axis moves visibly and none sits at full scale for more than a
// moment; and the centre-of-rotation calibration, recorded over the demo's turn, nod and tilt,
// finds the demo's centre.

#include "platform/Event.h"
#include "settings/IniFile.h"
#include "settings/Parameters.h"
#include "tests/support/Csv.h"
#include "tests/support/FakeFrameHost.h"
#include "tests/support/ManualReferenceClock.h"
#include "tracking/FramePipeline.h"
#include "tracking/Response.h"
#include "tracking/RotationCalibration.h"
#include "tracking/TrackingRig.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFrameRate = 30;

// Per axis, over the whole video: the largest output as a share of the curve's full scale,
// the share of frames at full scale and the longest run of such frames.
struct AxisRange {
    double peakShare = 0;
    double fullScaleShare = 0;
    int longestFullScaleRun = 0;
};

// A calibration recording over part of the demo: from `firstFrame`, one phase (turn, nod,
// tilt) per `phaseFrames` frames, as the calibration dialog asks for them.
struct CalibrationWindow {
    int firstFrame = -1; // none
    int phaseFrames = 0;
};

struct DemoRun {
    std::array<AxisRange, kAxisCount> range{};
    CalibrationResult calibration;
};

// The rotation offsets the demo's head turns about (tools/mkdemo) and those a fresh
// installation starts with.
constexpr std::array<std::int32_t, 4> kDemoCentre{100, 53, 58, 100};
constexpr std::array<std::int32_t, 4> kFreshOffsets{100, 53, 58, 190};

DemoRun playDemo(bool precise = false, CalibrationWindow window = {}) {
    IniFile missing(std::filesystem::temp_directory_path() / "kelvane-no-such-file.ini");
    TrackingRig rig;
    rig.config.LoadSettings(missing);
    rig.profile.LoadProfile(missing);
    rig.config.PrecisePose = precise;
    // The default profile's curves: "Linear" on the rotations, "Medium deadzone" on the
    // translations.
    for (int a = 0; a < kAxisCount; ++a) {
        rig.curves[a]->SetControlPoints(ResponseCurve::presetPoints(a < 3 ? 0 : 2));
    }
    FakeFrameHost host;
    ManualReferenceClock clock;
    FramePipeline pipeline(rig, host);
    pipeline.selectTrackingMethod(TrackingMethod::Method3PClip);
    pipeline.applyProfileSmoothing();
    pipeline.publishSettings();
    pipeline.setRunState(1);
    pipeline.videoStarted();
    pipeline.demoStarted();

    const auto spots = readCsv(KELVANE_DEMO_SPOTS_CSV).rows;
    EXPECT_GE(spots.size(), 900u);
    DemoRun result;
    auto& range = result.range;
    std::array<int, kAxisCount> run{};
    const int lastFrame = window.firstFrame + kCalibrationPhaseCount * window.phaseFrames;
    int frameIndex = 0;
    for (const auto& row : spots) {
        if (frameIndex == window.firstFrame) {
            pipeline.calibration.start();
        }
        if (window.firstFrame >= 0 && frameIndex >= window.firstFrame && frameIndex < lastFrame) {
            pipeline.calibration.setPhase(static_cast<CalibrationPhase>(
                (frameIndex - window.firstFrame) / window.phaseFrames));
        }
        if (window.firstFrame >= 0 && frameIndex == lastFrame) {
            pipeline.calibration.stop();
            result.calibration =
                fitRotationOffsets(pipeline.calibration.samples(),
                                   pipeline.calibration.lostFrames(), 0, kFreshOffsets);
        }
        ++frameIndex;
        // The filter hands the spots over in half pixels.
        std::array<ImagePoint, 3> points;
        std::array<ImagePoint*, 3> pointers;
        for (int i = 0; i < 3; ++i) {
            points[i] = {static_cast<std::int32_t>(std::lround(row[1 + 2 * i] * 2)),
                         static_cast<std::int32_t>(std::lround(row[2 + 2 * i] * 2))};
            pointers[i] = &points[i];
        }
        FramePoints frame{};
        frame.points = pointers.data();
        frame.count = 3;
        frame.capacity = 3;
        frame.clock = &clock;
        frame.width = 320;
        frame.height = 240;
        pipeline.onFrame(frame);
        clock.advance(10'000'000 / kFrameRate);
        host.tick += 1000 / kFrameRate;
        for (int a = 0; a < kAxisCount; ++a) {
            const double share = std::fabs(pipeline.axisValue[a].load()) /
                                 static_cast<double>(rig.curves[a]->fullScaleOutput());
            range[a].peakShare = std::max(range[a].peakShare, share);
            run[a] = share > 0.999 ? run[a] + 1 : 0;
            range[a].longestFullScaleRun = std::max(range[a].longestFullScaleRun, run[a]);
            range[a].fullScaleShare += share > 0.999 ? 1.0 / static_cast<double>(spots.size()) : 0;
        }
    }
    return result;
}

TEST(DemoRange, EveryAxisMovesWithoutStayingAtFullScale) {
    // At the default settings every axis sweeps most of its curve (the least peak output, as a
    // share of full scale) and none stays at full scale.
    const double leastPeak[kAxisCount] = {0.6, 0.6, 0.6, 0.6, 0.6, 0.6};
    const auto range = playDemo().range;
    for (int a = 0; a < kAxisCount; ++a) {
        SCOPED_TRACE(std::string(kAxisNames[static_cast<std::size_t>(a)]));
        EXPECT_GT(range[a].peakShare, leastPeak[a]);
        // A moment: at most a fifth of a second at a time, and under 1 % of the video.
        EXPECT_LE(range[a].longestFullScaleRun, kFrameRate / 5);
        EXPECT_LT(range[a].fullScaleShare, 0.01);
    }
}

// The demo turns, nods and tilts in its first ten seconds, in the order the calibration dialog
// asks for them. With the precise pose the fit finds the demo's centre (XZ, which shows only
// through the cosine of the turn, within a few steps); the design's solve, whose translation
// is stillest at other offsets, finds offsets that move less than a fresh installation's.
TEST(DemoCalibration, TheDemosTurnNodAndTiltGiveItsCentreOfRotation) {
    const CalibrationWindow window{30, 105};
    const CalibrationResult precise = playDemo(true, window).calibration;
    ASSERT_TRUE(precise.ok()) << precise.message;
    const std::array<int, 4> tolerance{1, 1, 1, 5};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(precise.offsets[k], kDemoCentre[k], tolerance[k]) << k;
    }
    EXPECT_LT(precise.movementAfter, precise.movementBefore);

    const CalibrationResult design = playDemo(false, window).calibration;
    ASSERT_TRUE(design.ok()) << design.message;
    EXPECT_LT(design.movementAfter, design.movementBefore);
}

} // namespace
