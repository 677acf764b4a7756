#include "outputs/JoystickOutput.h"

#include "settings/Parameters.h"
#include "tracking/Response.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A device that records each packet and fails the writes it is told to.
struct DeviceLog {
    int opened = 0;
    int destroyed = 0;
    std::vector<std::array<std::int32_t, 6>> packets;
    std::vector<int> failWith; // error codes of the next writes; 0 succeeds
};

class RecordingDevice final : public platform::JoystickDevice {
public:
    explicit RecordingDevice(DeviceLog& log) : log_(log) { ++log_.opened; }
    ~RecordingDevice() override { ++log_.destroyed; }
    int write(const platform::JoystickPacket& packet) override {
        if (!log_.failWith.empty()) {
            const int code = log_.failWith.front();
            log_.failWith.erase(log_.failWith.begin());
            if (code != 0) {
                return code;
            }
        }
        std::array<std::int32_t, 6> values{};
        for (int a = 0; a < 6; ++a) {
            values[static_cast<std::size_t>(a)] = packet.analog(a);
        }
        log_.packets.push_back(values);
        return 0;
    }

private:
    DeviceLog& log_;
};

TEST(JoystickAxisValueTest, MapsMinusPiToPiOntoTheAxisRange) {
    const float scale = ResponseCurve::kDefaultScale;
    struct Case {
        float sample;
        float scale;
        std::int32_t expected;
    };
    const Case cases[] = {
        {0.0f, scale, 16384},     // 16383.5, a tie, goes to the even 16384
        {16383.0f, scale, 32767}, // +180 degrees
        {-16383.0f, scale, 1},    // -180 degrees
        {40000.0f, scale, 32767}, // beyond: held at the top, never 32768
        {-40000.0f, scale, 1},    // never 0
        {8191.5f, scale, 24575},  // +90 degrees: 24575.25
        {1.0f, scale, 16385},     // 16384.50003: just above the tie
        {-1.0f, scale, 16382},    // 16382.49997
        {100.0f, 1000.0f, 16905}, // another scale: 0.1 rad gives 16905.003
        {1.0f, 0.0f, 32767},      // a zero scale gives infinity: held
        {std::nanf(""), scale, 16384},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JoystickOutput::axisValue(c.sample, c.scale), c.expected)
            << c.sample << " at scale " << c.scale;
    }
}

class JoystickOutputTest : public ::testing::Test {
protected:
    JoystickOutputTest() {
        setOutput(true);
        samples.trackingStatus = TrackingStatus::Searching; // the joystick runs whatever it is
    }

    // The profile's switch, published to the pass as the engine does after a change.
    void setOutput(bool on) {
        profile.setOutput(OutputSwitch::PPJoy, on);
        pass.publishSettings();
    }

    void setSample(std::array<float, 6> values) {
        for (int a = 0; a < kAxisCount; ++a) {
            samples.sampleBuffers[a][0] = values[static_cast<std::size_t>(a)];
        }
    }

    OutputSamples samples;
    TProfile profile;
    DeviceLog log;
    std::vector<JoystickFailure> failures;
    std::vector<int> factoryCalls;
    JoystickOutput joystick{{},
                            [this](const JoystickFailure& f) { failures.push_back(f); },
                            [this](int controller, std::string& error) {
                                factoryCalls.push_back(controller);
                                if (controller == 5) { // not configured
                                    error = "controller 5 missing";
                                    return std::unique_ptr<platform::JoystickDevice>();
                                }
                                return std::unique_ptr<platform::JoystickDevice>(
                                    std::make_unique<RecordingDevice>(log));
                            }};
    OutputPass pass{samples, profile, nullptr,
                    OutputStages{&joystick, nullptr, nullptr, nullptr, nullptr}};
};

TEST_F(JoystickOutputTest, EachPassWritesTheSixAxesInAxisOrder) {
    ASSERT_TRUE(joystick.openController(1));
    EXPECT_TRUE(joystick.isDeviceOpen());
    setSample({0.0f, 16383.0f, -16383.0f, 8191.5f, -40000.0f, 1.0f});
    pass.SendOutputs();
    pass.SendOutputs();
    const std::array<std::int32_t, 6> expected{16384, 32767, 1, 24575, 1, 16385};
    EXPECT_EQ(log.packets, (std::vector<std::array<std::int32_t, 6>>{expected, expected}));
    // The packet keeps its signature and counts.
    EXPECT_EQ(joystick.packet().bytes()[0], 0x43);
    EXPECT_EQ(joystick.packet().bytes()[4], 6);
    EXPECT_EQ(joystick.packet().bytes()[29], 6);
}

TEST_F(JoystickOutputTest, UsesEachAxisCurveScale) {
    ResponseCurve yaw;
    ResponseCurve roll;
    yaw.setScale(1000.0f);
    JoystickOutput scaled{
        {&yaw, nullptr, &roll, nullptr, nullptr, nullptr}, nullptr, [this](int, std::string&) {
            return std::unique_ptr<platform::JoystickDevice>(
                std::make_unique<RecordingDevice>(log));
        }};
    ASSERT_TRUE(scaled.openController(2));
    setSample({100.0f, 100.0f, 100.0f, 0.0f, 0.0f, 0.0f});
    OutputPass scaledPass{samples, profile, nullptr, OutputStages{&scaled}};
    scaledPass.SendOutputs();
    ASSERT_EQ(log.packets.size(), 1u);
    EXPECT_EQ(log.packets[0][0], JoystickOutput::axisValue(100.0f, 1000.0f));
    EXPECT_EQ(log.packets[0][1], JoystickOutput::axisValue(100.0f, ResponseCurve::kDefaultScale));
    EXPECT_EQ(log.packets[0][2], JoystickOutput::axisValue(100.0f, ResponseCurve::kDefaultScale));
    EXPECT_NE(log.packets[0][0], log.packets[0][1]);
}

TEST_F(JoystickOutputTest, AWriteFailureIsReportedOnceAndResumesOnTheSameDeviceWhenCheckedAgain) {
    ASSERT_TRUE(joystick.openController(1));
    log.failWith = {ENODEV};
    for (int i = 0; i < 5; ++i) { // the user-interface thread has not handled the post yet
        pass.SendOutputs();
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].errorCode, ENODEV);
    EXPECT_EQ(failures[0].message, "PPJoy device deleted. Exiting read loop.");
    EXPECT_TRUE(log.packets.empty()); // the output is off from the failure on

    // The window unchecks the box (the switch goes off), the user checks it again.
    setOutput(false);
    pass.SendOutputs();
    setOutput(true);
    pass.SendOutputs();
    EXPECT_EQ(log.packets.size(), 1u);
    EXPECT_EQ(log.opened, 1); // the same device
    EXPECT_EQ(failures.size(), 1u);
}

TEST_F(JoystickOutputTest, FailureTextsNameTheDeviceGoneOrTheSystemError) {
    EXPECT_EQ(JoystickOutput::failureMessage(ENOENT), "PPJoy device deleted. Exiting read loop.");
    EXPECT_EQ(JoystickOutput::failureMessage(ENODEV), "PPJoy device deleted. Exiting read loop.");
    EXPECT_EQ(JoystickOutput::failureMessage(EIO), "Error sending PPJoy data. Input/output error");
    ASSERT_TRUE(joystick.openController(1));
    log.failWith = {EIO};
    pass.SendOutputs();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].message, "Error sending PPJoy data. Input/output error");
}

TEST_F(JoystickOutputTest, OpeningReplacesClosesOrKeepsTheDevice) {
    ASSERT_TRUE(joystick.openController(1));
    EXPECT_EQ(joystick.openController(), 1);
    // The same controller again (a profile applied): kept, so a game keeps its joystick.
    ASSERT_TRUE(joystick.openController(1));
    EXPECT_EQ(factoryCalls, (std::vector<int>{1}));
    // Another controller replaces it; the old one is closed.
    ASSERT_TRUE(joystick.openController(2));
    EXPECT_EQ(log.opened, 2);
    EXPECT_EQ(log.destroyed, 1);
    // A controller that cannot be opened, or one outside 1..17: nothing open, the old closed.
    EXPECT_FALSE(joystick.openController(5));
    EXPECT_EQ(joystick.openError(), "controller 5 missing");
    EXPECT_FALSE(joystick.isDeviceOpen());
    EXPECT_EQ(joystick.openController(), 0);
    EXPECT_EQ(log.destroyed, 2);
    for (const int outside : {0, 18, -1}) {
        EXPECT_FALSE(joystick.openController(outside));
        EXPECT_FALSE(joystick.openError().empty());
    }
    EXPECT_EQ(factoryCalls, (std::vector<int>{1, 2, 5}));
    // No device: the pass skips the stage.
    pass.SendOutputs();
    EXPECT_TRUE(log.packets.empty());
}

TEST_F(JoystickOutputTest, WithoutUinputTheDefaultDeviceIsNotFound) {
    if (platform::uinputWritable()) {
        GTEST_SKIP() << "/dev/uinput is writable here: the missing-device path is not reachable";
    }
    JoystickOutput real{{}, nullptr};
    EXPECT_FALSE(real.openController(1));
    EXPECT_FALSE(real.isDeviceOpen());
    EXPECT_NE(real.openError().find("/dev/uinput"), std::string::npos) << real.openError();
}

// The worker writes while the user-interface thread replaces the device over and over: no
// write may reach a device after it has been destroyed (AddressSanitizer and
// ThreadSanitizer watch this one).
TEST(JoystickOutputThreadsTest, AReplacedDeviceIsDestroyedOnlyAfterItsLastWrite) {
    struct CountingDevice final : platform::JoystickDevice {
        explicit CountingDevice(std::atomic<int>& w) : writes(w) {}
        ~CountingDevice() override { alive = false; }
        int write(const platform::JoystickPacket&) override {
            EXPECT_TRUE(alive);
            writes.fetch_add(1);
            return 0;
        }
        std::atomic<int>& writes;
        bool alive = true;
    };
    std::atomic<int> writes{0};
    JoystickOutput joystick{{}, nullptr, [&](int, std::string&) {
                                return std::unique_ptr<platform::JoystickDevice>(
                                    std::make_unique<CountingDevice>(writes));
                            }};
    OutputSamples samples;
    TProfile profile;
    profile.setOutput(OutputSwitch::PPJoy, true);
    OutputPass pass{samples, profile, nullptr, OutputStages{&joystick}};
    ASSERT_TRUE(joystick.openController(1));

    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop.load()) {
            pass.SendOutputs();
        }
    });
    for (int i = 0; i < 300; ++i) {
        // Wait for the worker to write through the current device, then replace it.
        const int before = writes.load();
        while (writes.load() == before) {
            std::this_thread::yield();
        }
        ASSERT_TRUE(joystick.openController(1 + (i + 1) % 17));
    }
    stop = true;
    worker.join();
    joystick.closeDevice();
    EXPECT_FALSE(joystick.isDeviceOpen());
}

} // namespace
