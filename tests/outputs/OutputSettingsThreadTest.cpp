// A profile switch takes effect between two output passes, never within one: passes run on
// their own thread while the user-interface thread switches between two profiles that differ
// in every output field the worker reads, and every pass must be exactly what one of the two
// profiles gives.

#include "outputs/MouseOutput.h"
#include "outputs/OutputPass.h"
#include "settings/Parameters.h"
#include "tests/outputs/FakeInjector.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using injecttest::Mouse;

// A stage that counts its runs (the flight-simulator slots, switched by the profile).
class CountingStage final : public OutputStage {
public:
    void run(const OutputPassContext&) override { ++runs; }
    int runs = 0; // output worker
};

// A: FSUIPC, absolute mouse from yaw, pitch, roll, wheel 50. B: SimConnect, autopan from
// pitch, yaw, X, wheel 200.
void applyProfile(TProfile& p, bool a) {
    p.setOutput(OutputSwitch::Mouse, true);
    p.setOutput(OutputSwitch::FS, a);
    p.setOutput(OutputSwitch::SimConnect, !a);
    p.MouseAbsolute = a;
    p.MouseAutoPan = !a;
    p.MouseWheelScale = a ? 50 : 200;
    const int sources[2][kMouseChannelCount] = {
        {AxisIndex::Pitch, AxisIndex::Yaw, AxisIndex::X},
        {AxisIndex::Yaw, AxisIndex::Pitch, AxisIndex::Roll}};
    for (int c = 0; c < kMouseChannelCount; ++c) {
        p.setMouseSource(c, static_cast<std::uint8_t>(sources[a ? 1 : 0][c]));
        p.setMouseSourceEnabled(c, true);
    }
}

// What one pass did: which flight-simulator stage ran (1 FSUIPC, 2 SimConnect, 3 both, 0
// none) and the mouse record it sent.
struct Pass {
    int flight = 0;
    Mouse mouse{};
    friend bool operator==(const Pass&, const Pass&) = default;
};

class Rig {
public:
    Rig() {
        samples.trackingStatus = TrackingStatus::Tracking;
        samples.sampleCount = 1;
        const float values[kAxisCount] = {1000, -3000, 500, 7000, 0, 0};
        for (int a = 0; a < kAxisCount; ++a) {
            samples.sampleBuffers[a][0] = values[a];
        }
        samples.startRun();
        injector.mice.reserve(1000000);
    }
    Pass runPass() {
        const int fsBefore = fsuipc.runs;
        const int scBefore = simConnect.runs;
        pass.SendOutputs();
        Pass p;
        p.flight = (fsuipc.runs > fsBefore ? 1 : 0) + (simConnect.runs > scBefore ? 2 : 0);
        p.mouse = injector.mice.empty() ? Mouse{} : injector.mice.back();
        return p;
    }
    Pass passUnder(bool a) {
        applyProfile(profile, a);
        pass.publishSettings();
        return runPass();
    }

    OutputSamples samples;
    TProfile profile;
    injecttest::FakeInjector injector;
    MouseOutput mouse{injector};
    CountingStage fsuipc;
    CountingStage simConnect;
    OutputPass pass{samples, profile, nullptr,
                    OutputStages{nullptr, &mouse, &fsuipc, &simConnect, nullptr}};
};

TEST(OutputSettingsSnapshot, NoPassMixesTwoProfiles) {
    Rig rig;
    const Pass passA = rig.passUnder(true);
    const Pass passB = rig.passUnder(false);
    ASSERT_EQ(passA.flight, 1);
    ASSERT_EQ(passB.flight, 2);
    ASSERT_NE(passA.mouse.dx, passB.mouse.dx);
    ASSERT_NE(passA.mouse.dy, passB.mouse.dy);
    ASSERT_NE(passA.mouse.wheelData, passB.mouse.wheelData);
    ASSERT_NE(passA.mouse.flags, passB.mouse.flags);

    std::atomic<bool> stop{false};
    std::atomic<int> count{0};
    std::vector<Pass> passes;
    passes.reserve(1000000);
    std::thread worker([&] {
        while (!stop.load(std::memory_order_relaxed) && passes.size() < passes.capacity()) {
            passes.push_back(rig.runPass());
            count.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // 20 000 switches, and on until as many passes overlapped them (a loaded machine may
    // start the worker only after the first switches are done).
    for (int i = 0; i < 20000 || count.load(std::memory_order_relaxed) < 20000; ++i) {
        applyProfile(rig.profile, i % 2 == 0);
        rig.pass.publishSettings();
    }
    stop = true;
    worker.join();

    ASSERT_FALSE(passes.empty());
    for (const Pass& p : passes) {
        if (p != passA && p != passB) {
            FAIL() << "a pass ran flight stages " << p.flight << " and sent mouse (" << p.mouse.dx
                   << ", " << p.mouse.dy << ", " << p.mouse.wheelData << ", " << p.mouse.flags
                   << "), neither profile's";
        }
    }
}

} // namespace
