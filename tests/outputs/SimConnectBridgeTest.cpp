// Kelvane's own SimConnect.so, loaded as the SimConnect stage loads it, against a fake bridge
// of the tests' own: openings fail like a missing simulator until a bridge answers, a
// success gives a handle that the camera calls carry, and each pass's camera values reach
// the bridge exactly as the stage computed them, in order.

#include "outputs/OutputPass.h"
#include "outputs/SimConnect.h"
#include "outputs/SimConnectOutput.h"
#include "outputs/SimConnect_dm.h"
#include "platform/SimBridgeChannel.h"
#include "settings/Parameters.h"
#include "tests/outputs/FakeBridge.h"
#include "tracking/OutputSamples.h"
#include "tracking/Response.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr auto kNoTicks = std::chrono::hours(24); // the tests tick TimerCnx by hand

class SimConnectBridgeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ::setenv(KV_SB_NAME_ENV, channelName().c_str(), 1); }
    static std::string channelName() {
        return "KelvaneTest-SimConnect-" + std::to_string(::getpid());
    }
    void TearDown() override {
        bridge.reset();
        channel.close();
    }

    fakebridge::FakeBridge& startBridge() {
        if (!channel.create()) {
            throw std::runtime_error(channel.errorText());
        }
        bridge = std::make_unique<fakebridge::FakeBridge>(channelName());
        return *bridge;
    }

    platform::SimBridgeChannel channel{channelName()};
    std::unique_ptr<fakebridge::FakeBridge> bridge;
    SimConnectLibrary library{KV_APP_DIR};
};

TEST_F(SimConnectBridgeTest, OpeningsFailLikeAMissingSimulatorUntilABridgeAnswers) {
    ASSERT_TRUE(library.LoadSimConnectLibrary()) << "no SimConnect.so in " << KV_APP_DIR;
    SimConnectHandle handle = nullptr;
    // No channel, then a channel nobody serves: at once, and no handle.
    for (int step = 0; step < 2; ++step) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(library.Open(&handle, "Set Data", nullptr, 0, nullptr, 0), KV_SB_E_FAIL);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
        EXPECT_EQ(handle, nullptr);
        ASSERT_TRUE(channel.create());
    }
    // A bridge whose simulator refuses: its result, and still no handle.
    startBridge().openResult = static_cast<std::int32_t>(0x80070002u);
    EXPECT_EQ(library.Open(&handle, "Set Data", nullptr, 0, nullptr, 0),
              static_cast<std::int32_t>(0x80070002u));
    EXPECT_EQ(handle, nullptr);
    bridge->openResult = 0;
    EXPECT_EQ(library.Open(&handle, "Set Data", nullptr, 0, nullptr, 7), 0);
    EXPECT_NE(handle, nullptr);
    std::lock_guard lock(bridge->mutex);
    EXPECT_EQ(bridge->openings, (std::vector<std::string>{"Set Data 0", "Set Data 7"}));
}

TEST_F(SimConnectBridgeTest, ABridgeThatDoesNotAnswerFailsTheOpeningInTime) {
    ASSERT_TRUE(library.LoadSimConnectLibrary());
    startBridge().mode = fakebridge::FakeBridge::Mode::Silent;
    SimConnectHandle handle = nullptr;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(library.Open(&handle, "Set Data", nullptr, 0, nullptr, 0), KV_SB_E_FAIL);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 2s); // before the connection timer's next tick but one
}

TEST_F(SimConnectBridgeTest, EachPassReachesTheBridgeWithTheStagesValues) {
    startBridge();
    TdmSimConnect module(KV_APP_DIR, kNoTicks);
    ASSERT_TRUE(module.available());
    ResponseCurve yaw, pitch, roll;
    SimConnectOutput stage(module, yaw, pitch, roll);
    const OutputSettings settings;
    OutputSamples samples;
    const OutputPassContext context{samples, settings, 0};

    // Before the connection: the call has no handle and goes nowhere.
    samples.sampleBuffers[AxisIndex::Yaw][0] = 1000.0f;
    stage.run(context);
    module.EnableSimConnect();
    module.TimerCnxTimer();
    ASSERT_NE(module.connection(), nullptr);
    EXPECT_FALSE(module.timerEnabled());

    const float rows[][kAxisCount] = {
        {0, 0, 0, 0, 0, 0}, {16383, -4000, 2500.5f, 20000, -300, 40}, {-1, 1, -1, 1, -1, 1}};
    std::vector<SimConnectCamera> expected;
    for (const auto& row : rows) {
        for (int axis = 0; axis < kAxisCount; ++axis) {
            samples.sampleBuffers[axis][0] = row[axis];
        }
        stage.run(context);
        expected.push_back(
            simConnectCameraFromSamples(row, yaw.getScale(), pitch.getScale(), roll.getScale()));
    }
    ASSERT_TRUE(bridge->waitUntil([&] { return bridge->cameraCalls.size() >= 3; }));
    std::this_thread::sleep_for(10ms); // nothing more comes
    std::lock_guard lock(bridge->mutex);
    ASSERT_EQ(bridge->cameraCalls.size(), 3u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const fakebridge::CameraCall& call = bridge->cameraCalls[i];
        EXPECT_EQ(reinterpret_cast<SimConnectHandle>(static_cast<std::uintptr_t>(call.token)),
                  module.connection());
        const SimConnectCamera got{call.values[0], call.values[1], call.values[2],
                                   call.values[3], call.values[4], call.values[5]};
        EXPECT_EQ(got, expected[i]) << "pass " << i;
    }
    EXPECT_TRUE(bridge->faults.empty()) << bridge->faults.front();
}

} // namespace
