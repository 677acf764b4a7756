// A profile switch takes effect between two frames, never within one: frames run on their
// own thread while the user-interface thread switches between two very different profiles,
// and every frame's output must be exactly what one of the two profiles gives.

#include "platform/Event.h"
#include "settings/IniFile.h"
#include "settings/Parameters.h"
#include "tests/support/FakeFrameHost.h"
#include "tracking/FramePipeline.h"
#include "tracking/Response.h"
#include "tracking/TrackingRig.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Profiles {
    // A: low sensitivity, inverted; B: high sensitivity, not inverted, other smoothing.
    static void apply(TProfile& p, bool a) {
        for (int axis = 0; axis < kAxisCount; ++axis) {
            p.setSensitivity(axis, a ? 30 : 170);
            p.setInverted(axis, a);
            p.setDeadzone(axis, a ? 1 : 200);
        }
    }
};

class Rig : public TrackingRig {
public:
    Rig() {
        IniFile missing(std::filesystem::temp_directory_path() / "kelvane-no-such-file.ini");
        config.LoadSettings(missing);
        profile.LoadProfile(missing);
        for (auto& c : curves) {
            c->ApplyPreset(0);
        }
        pipeline = std::make_unique<FramePipeline>(*this, host);
        pipeline->setDynamic(38); // no axis smoothing: a settled frame gives an exact value
        pipeline->setRunState(1);
    }
    // One frame of a point held still at (200, 100) on a 320 x 240 capture.
    float frame() {
        point = {400, 200};
        pointer = &point;
        FramePoints fp;
        fp.points = &pointer;
        fp.count = 1;
        fp.capacity = 1;
        fp.width = 320;
        fp.height = 240;
        // The point blending (a soft deadband) creeps towards a still point; primed with it,
        // every frame has the same raw pose.
        pipeline->previousImagePoints[0] = {40, -20};
        pipeline->onFrame(fp);
        return pipeline->axisValue[AxisIndex::Yaw];
    }
    float settledOutput(bool a) {
        Profiles::apply(profile, a);
        pipeline->publishSettings();
        float v = 0;
        for (int i = 0; i < 50; ++i) {
            v = frame();
        }
        return v;
    }

    FakeFrameHost host;
    std::unique_ptr<FramePipeline> pipeline;
    ImagePoint point{};
    ImagePoint* pointer = nullptr;
};

TEST(SettingsSnapshot, NoFrameMixesTwoProfiles) {
    Rig rig;
    const float outA = rig.settledOutput(true);
    const float outB = rig.settledOutput(false);
    ASSERT_NE(outA, outB);
    ASSERT_LT(outA * outB, 0) << "the two profiles invert differently";

    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::vector<float> outputs;
    outputs.reserve(200000);
    std::thread capture([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            outputs.push_back(rig.frame());
            frames.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // 20 000 switches, and on for as long as it takes the frames to overlap them (a loaded
    // machine may start the capture thread only after the switches are done).
    for (int i = 0; i < 20000 || frames.load(std::memory_order_relaxed) < 1000; ++i) {
        Profiles::apply(rig.profile, i % 2 == 0);
        rig.pipeline->publishSettings();
    }
    stop = true;
    capture.join();

    ASSERT_FALSE(outputs.empty());
    int a = 0, b = 0;
    for (const float v : outputs) {
        if (v == outA) {
            ++a;
        } else if (v == outB) {
            ++b;
        } else {
            FAIL() << "a frame gave " << v << ", neither profile's " << outA << " nor " << outB;
        }
    }
    EXPECT_GT(a + b, 0);
}

} // namespace
