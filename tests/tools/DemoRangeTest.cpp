// The demo video's spots through the frame routine at a fresh installation's settings (the
// default configuration, the default profile's values and curves, the three-point clip that
// the demo selects): every axis moves visibly and none sits at full scale for more than a
// moment.

#include "platform/Event.h"
#include "settings/IniFile.h"
#include "settings/Parameters.h"
#include "tests/support/Csv.h"
#include "tests/support/FakeFrameHost.h"
#include "tests/support/ManualReferenceClock.h"
#include "tracking/FramePipeline.h"
#include "tracking/Response.h"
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

std::array<AxisRange, kAxisCount> playDemo() {
    IniFile missing(std::filesystem::temp_directory_path() / "kelvane-no-such-file.ini");
    TrackingRig rig;
    rig.config.LoadSettings(missing);
    rig.profile.LoadProfile(missing);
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
    std::array<AxisRange, kAxisCount> range{};
    std::array<int, kAxisCount> run{};
    for (const auto& row : spots) {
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
    return range;
}

TEST(DemoRange, EveryAxisMovesWithoutStayingAtFullScale) {
    // At the default settings every axis sweeps most of its curve (the least peak output, as a
    // share of full scale) and none stays at full scale.
    const double leastPeak[kAxisCount] = {0.6, 0.6, 0.6, 0.6, 0.6, 0.6};
    const auto range = playDemo();
    for (int a = 0; a < kAxisCount; ++a) {
        SCOPED_TRACE(std::string(kAxisNames[static_cast<std::size_t>(a)]));
        EXPECT_GT(range[a].peakShare, leastPeak[a]);
        // A moment: at most a fifth of a second at a time, and under 1 % of the video.
        EXPECT_LE(range[a].longestFullScaleRun, kFrameRate / 5);
        EXPECT_LT(range[a].fullScaleShare, 0.01);
    }
}

} // namespace
