/*
 * Checks how the head pose reaches the simulator's camera, with a recording stub library standing
 * in for SimConnect.so. The conversion from samples to camera values is checked first on its own;
 * later tests take that function as the reference for what the stub received. A module loads the
 * library, a tick of its timer opens the connection, and each run of the stage sends one camera
 * call with whatever connection the module holds then. Most tests tick by hand, while two let the
 * timer thread run to cover unloading and reloading. A handle held by a test also keeps the
 * library loaded, so tests that look for unloading must not hold one at that moment.
 */
#include "outputs/SimConnect.h"

#include "outputs/OutputPass.h"
#include "outputs/SimConnectOutput.h"
#include "outputs/SimConnect_dm.h"
#include "settings/Parameters.h"
#include "tests/outputs/simconnect/StubSimConnect.h"
#include "tests/support/TempFolder.h"
#include "tracking/OutputSamples.h"
#include "tracking/Response.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::filesystem::path kFullStub = KV_SIMCONNECT_FULL_DIR;
const std::filesystem::path kStubWithoutCamera = KV_SIMCONNECT_NOCAMERA_DIR;
constexpr auto kNoTicks = std::chrono::hours(24); // tests that tick TimerCnx by hand

void* const kStubHandle = reinterpret_cast<void*>(0x5EC0); // the stub's default handle

// True while some object of the process holds the library.
bool isLoaded(const std::filesystem::path& folder) {
    // RTLD_NOLOAD yields a handle only when the library is already resident, so asking does not
    // load it.
    void* handle = ::dlopen((folder / "SimConnect.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    // A successful dlopen adds a reference even with RTLD_NOLOAD. Without this dlclose the check
    // itself would keep the library loaded and every later check would say true.
    if (handle != nullptr) {
        ::dlclose(handle);
    }
    return handle != nullptr;
}

// The stub as the module loaded it, reached through a handle of the test's own. Keep it
// only while the module holds the library, so that unloading can be seen.
class Stub {
public:
    // Throws because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor; the exception fails the test before a null function is called.
    Stub() : library_(kFullStub / "SimConnect.so") {
        take_ = library_.function<StubSimConnectTakeFunction>(kStubTake);
        answer_ = library_.function<StubSimConnectAnswerFunction>(kStubAnswer);
        if (take_ == nullptr || answer_ == nullptr) {
            throw std::runtime_error("stub library: " + library_.errorText());
        }
    }
    // Empties the recording as it reads it, so each call returns what was recorded since the
    // previous one. The vector starts with room for 1000 records and is then cut to the number the
    // stub reports.
    std::vector<StubSimConnectCall> take() {
        std::vector<StubSimConnectCall> calls(1000);
        calls.resize(static_cast<std::size_t>(take_(calls.data(), 1000)));
        return calls;
    }
    // Holds for every later opening until it is called again; the handle matters only when the
    // result is a success.
    void answer(std::int32_t result, void* handle = kStubHandle) { answer_(result, handle); }

private:
    platform::DynamicLibrary library_;
    StubSimConnectTakeFunction take_ = nullptr;
    StubSimConnectAnswerFunction answer_ = nullptr;
};

// Apart from the place for the handle and the name, the arguments are null or zero: no window, no
// event and configuration 0.
void expectOpenCall(const StubSimConnectCall& call) {
    EXPECT_EQ(call.kind, StubSimConnectCall::Open);
    EXPECT_TRUE(call.connectionGiven);
    EXPECT_STREQ(call.name, "Set Data");
    EXPECT_EQ(call.window, nullptr);
    EXPECT_EQ(call.userEvent, 0u);
    EXPECT_EQ(call.eventHandle, nullptr);
    EXPECT_EQ(call.configIndex, 0u);
}

// Compares without a tolerance. That works because the expected camera comes from the same
// conversion function, fed with the same samples and scales.
void expectCameraCall(const StubSimConnectCall& call, void* connection,
                      const SimConnectCamera& camera) {
    EXPECT_EQ(call.kind, StubSimConnectCall::Camera);
    EXPECT_EQ(call.connection, connection);
    const SimConnectCamera got{call.values[0], call.values[1], call.values[2],
                               call.values[3], call.values[4], call.values[5]};
    EXPECT_EQ(got, camera);
}

// Polls every millisecond and gives up after 30 s, so a condition that never comes true fails the
// caller's ASSERT instead of hanging the run. The condition is tested before the clock, so one
// that already holds returns at once.
bool waitFor(const std::function<bool()>& condition) {
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Positions are divided by a fixed amount: X 20000 gives -1, Y -10000 gives -0.5 and Z 40 gives
// -1, so X and Z change sign and Y keeps it. Angles are sample / Scale in radians, turned into
// degrees: yaw 1000 at Scale 1000 is 1 radian, a heading of about 57.3. Pitch changes sign, yaw
// and roll do not.
TEST(SimConnectCameraTest, SamplesBecomeMetresAndTheCurvesOutputAnglesInDegrees) {
    constexpr float kScale = ResponseCurve::kDefaultScale;
    struct Case {
        const char* what;
        float s[kAxisCount]; // yaw, pitch, roll, x, y, z
        float yawScale, pitchScale, rollScale;
        SimConnectCamera expected;
    };
    const float oneRadianInDegrees = static_cast<float>(180 / 3.14159265358979323846L);
    const Case cases[] = {
        {"at rest: the default position", {0, 0, 0, 0, 0, 0}, kScale, kScale, kScale, {}},
        {"X of 20000", {0, 0, 0, 20000, 0, 0}, kScale, kScale, kScale, {-1, 0, 0, 0, 0, 0}},
        {"Y and Z", {0, 0, 0, 0, -10000, 40}, kScale, kScale, kScale, {0, -0.5f, -1, 0, 0, 0}},
        {"each rotation by its own curve's Scale",
         {1000, 2000, -3000, 0, 0, 0},
         1000,
         2000,
         3000,
         {0, 0, 0, -oneRadianInDegrees, -oneRadianInDegrees, oneRadianInDegrees}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SimConnectCamera got =
            simConnectCameraFromSamples(c.s, c.yawScale, c.pitchScale, c.rollScale);
        EXPECT_FLOAT_EQ(got.deltaX, c.expected.deltaX);
        EXPECT_FLOAT_EQ(got.deltaY, c.expected.deltaY);
        EXPECT_FLOAT_EQ(got.deltaZ, c.expected.deltaZ);
        EXPECT_FLOAT_EQ(got.pitchDeg, c.expected.pitchDeg);
        EXPECT_FLOAT_EQ(got.bankDeg, c.expected.bankDeg);
        EXPECT_FLOAT_EQ(got.headingDeg, c.expected.headingDeg);
    }
    // A yaw output of 16383 units is a turn of about 180 degrees.
    const float yaw[kAxisCount] = {16383, 0, 0, 0, 0, 0};
    EXPECT_NEAR(simConnectCameraFromSamples(yaw, kScale, kScale, kScale).headingDeg, 180, 0.01);
}

// Keeps the samples twice: in the buffers the stage reads and in the plain array s, from which
// expected() works out the camera.
class SimConnectTest : public ::testing::Test {
protected:
    // Fills entry 0 of each axis, the entry that goes with the 0 handed to the context in
    // runStage().
    void setSamples(float yaw, float pitch, float roll, float x, float y, float z) {
        const float v[kAxisCount] = {yaw, pitch, roll, x, y, z};
        for (int a = 0; a < kAxisCount; ++a) {
            samples.sampleBuffers[a][0] = v[a];
            s[a] = v[a];
        }
    }
    // Reads the scales at the moment of the call, so a setScale() made after the stage was built
    // counts here too.
    SimConnectCamera expected() const {
        return simConnectCameraFromSamples(s, yaw.getScale(), pitch.getScale(), roll.getScale());
    }
    void runStage(SimConnectOutput& stage) {
        stage.run(OutputPassContext{samples, OutputSettings{}, 0});
    }

    ResponseCurve yaw, pitch, roll;
    OutputSamples samples;
    TProfile profile;
    float s[kAxisCount] = {};
};

// Covers a folder without the library and a library that lacks the camera function. Both must end
// the same way: not available, nothing left loaded, and a stage that runs without effect.
TEST_F(SimConnectTest, WithoutTheLibraryTheOutputCannotBeUsedAndNothingHappens) {
    for (const auto& folder : {std::filesystem::path(TempFolder().path()), kStubWithoutCamera}) {
        SCOPED_TRACE(folder.string());
        TdmSimConnect module(folder, kNoTicks);
        EXPECT_FALSE(module.available());
        EXPECT_FALSE(module.library().SimConnectLoaded());
        EXPECT_FALSE(isLoaded(kStubWithoutCamera)); // a library lacking an entry point is let go
        module.EnableSimConnect();
        // Enabled records the wish of the user; the timer is armed only when there is a library to
        // connect with.
        EXPECT_TRUE(module.enabled());
        EXPECT_FALSE(module.timerEnabled());
        module.TimerCnxTimer(); // a tick without a library does nothing
        SimConnectOutput stage(module, yaw, pitch, roll);
        setSamples(1, 2, 3, 4, 5, 6);
        runStage(stage);
        EXPECT_EQ(module.connection(), nullptr);
    }
}

TEST_F(SimConnectTest, EachPassMovesTheCameraAndTheConnectionIsOpenedOnATick) {
    TdmSimConnect module(kFullStub, kNoTicks);
    ASSERT_TRUE(module.available());
    EXPECT_TRUE(module.available()); // the first answer stands
    // Created after available() has loaded the library, so both share one instance and the stub
    // sees the module's calls.
    Stub stub;
    SimConnectOutput stage(module, yaw, pitch, roll);
    // Set after the stage was built, so a stage that had copied the scales would fail. Yaw 8000 at
    // Scale 4000 is 2 radians, a heading of about 114.6 degrees.
    yaw.setScale(4000); // the curves' own Scale, read on every pass

    // Loaded, not connected: the call goes out with no connection and fails quietly.
    setSamples(8000, -300, 120, 20000, -4000, 80);
    runStage(stage);
    auto calls = stub.take();
    ASSERT_EQ(calls.size(), 1u);
    expectCameraCall(calls[0], nullptr, expected());

    // Enabling arms TimerCnx; its tick opens the connection named "Set Data" and stops it.
    module.EnableSimConnect();
    EXPECT_TRUE(module.timerEnabled());
    module.TimerCnxTimer();
    calls = stub.take();
    ASSERT_EQ(calls.size(), 1u);
    expectOpenCall(calls[0]);
    EXPECT_EQ(module.connection(), kStubHandle);
    EXPECT_FALSE(module.timerEnabled());

    // Every pass: one call with the connection and that pass's values.
    for (const float v : {0.0f, 16383.0f, -5000.5f}) {
        SCOPED_TRACE(v);
        setSamples(v, v / 2, -v, v * 3, -v, v / 10);
        runStage(stage);
        calls = stub.take();
        ASSERT_EQ(calls.size(), 1u);
        expectCameraCall(calls[0], kStubHandle, expected());
    }
}

TEST_F(SimConnectTest, ARefusedConnectionIsTriedAgainOnEveryTick) {
    TdmSimConnect module(kFullStub, kNoTicks);
    ASSERT_TRUE(module.available());
    Stub stub;
    // As a signed 32-bit result this is negative, which is how an HRESULT reports failure.
    stub.answer(static_cast<std::int32_t>(0x80004005u)); // the simulator is not running
    module.EnableSimConnect();
    for (int tick = 0; tick < 3; ++tick) {
        module.TimerCnxTimer();
        EXPECT_TRUE(module.timerEnabled());
        EXPECT_EQ(module.connection(), nullptr);
    }
    // A handle other than the default shows that the module stores what this very opening
    // returned.
    stub.answer(0, reinterpret_cast<void*>(0xC0FFEE));
    module.TimerCnxTimer();
    EXPECT_FALSE(module.timerEnabled());
    EXPECT_EQ(module.connection(), reinterpret_cast<void*>(0xC0FFEE));
    const auto calls = stub.take();
    // Three refused openings and the one that succeeded.
    ASSERT_EQ(calls.size(), 4u);
    for (const auto& call : calls) {
        expectOpenCall(call);
    }

    // Enabling again starts a new attempt, whose success replaces the handle.
    stub.answer(0, reinterpret_cast<void*>(0xBEEF));
    module.EnableSimConnect();
    EXPECT_TRUE(module.timerEnabled());
    module.TimerCnxTimer();
    EXPECT_EQ(module.connection(), reinterpret_cast<void*>(0xBEEF));
}

// No Stub may exist before the last step, because its handle would keep the library loaded and
// hide the unloading.
TEST_F(SimConnectTest, SwitchingOffUnloadsTheLibraryAndSwitchingOnReconnects) {
    TdmSimConnect module(kFullStub, 5ms); // the timer's own thread ticks
    ASSERT_TRUE(module.available());
    SimConnectOutput stage(module, yaw, pitch, roll);
    module.EnableSimConnect();
    ASSERT_TRUE(waitFor([&] { return module.connection() != nullptr; }));
    // Asked as soon as the handle can be seen, so the module has to stop the timer no later than
    // it publishes the connection.
    EXPECT_FALSE(module.timerEnabled());

    module.DisableSimConnect();
    EXPECT_FALSE(module.enabled());
    EXPECT_FALSE(module.library().SimConnectLoaded());
    EXPECT_FALSE(isLoaded(kFullStub));
    EXPECT_EQ(module.connection(), nullptr); // abandoned with its library
    runStage(stage);                         // nothing to call

    module.EnableSimConnect();
    EXPECT_TRUE(isLoaded(kFullStub));
    ASSERT_TRUE(waitFor([&] { return module.connection() != nullptr; }));
    // The reloaded library starts with an empty recording, so the first opening, made before the
    // unloading, is not in it.
    Stub stub;
    const auto calls = stub.take();
    ASSERT_EQ(calls.size(), 1u); // the one opening since the reload
    expectOpenCall(calls[0]);
}

// One thread runs the stage without pause while the other loads and unloads the library 50 times.
// A call into a library already gone would crash the process.
TEST_F(SimConnectTest, UnloadingNeverPullsTheLibraryFromUnderAPass) {
    TdmSimConnect module(kFullStub, 1ms);
    ASSERT_TRUE(module.available());
    SimConnectOutput stage(module, yaw, pitch, roll);
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread worker([&] {
        // The worker has samples and settings of its own, leaving the module as the only state the
        // two threads contend for.
        OutputSamples local;
        const OutputSettings settings;
        while (!stop.load()) {
            stage.run(OutputPassContext{local, settings, 0});
            passes.fetch_add(1);
        }
    });
    for (int i = 0; i < 50; ++i) {
        module.EnableSimConnect();
        const int before = passes.load();
        // Waits for at least three further passes, so that passes really overlap the time the
        // library is loaded: from 10, the count must reach 13.
        ASSERT_TRUE(waitFor([&] { return passes.load() > before + 2; }));
        module.DisableSimConnect();
    }
    stop.store(true);
    worker.join();
    EXPECT_FALSE(isLoaded(kFullStub));
}

TEST_F(SimConnectTest, ThePassRunsTheStageWhateverTheTrackingStatus) {
    TdmSimConnect module(kFullStub, kNoTicks);
    ASSERT_TRUE(module.available());
    Stub stub;
    SimConnectOutput stage(module, yaw, pitch, roll);
    // The pass is given no shared memory, so the output that publishes there is turned off.
    profile.setOutput(OutputSwitch::TIR, false);
    OutputPass pass(samples, profile, nullptr, OutputStages{nullptr, nullptr, nullptr, &stage});
    samples.trackingStatus = TrackingStatus::Stopped;
    setSamples(1, 2, 3, 4, 5, 6);
    pass.SendOutputs(); // the switch is off
    EXPECT_TRUE(stub.take().empty());
    profile.setOutput(OutputSwitch::SimConnect, true);
    // The profile changed after the pass was built; publishing hands the new switches to it before
    // the next SendOutputs().
    pass.publishSettings();
    pass.SendOutputs();
    const auto calls = stub.take();
    ASSERT_EQ(calls.size(), 1u);
    // The connection is null because the module was never enabled, yet the call still goes out.
    expectCameraCall(calls[0], nullptr, expected());
}

} // namespace
