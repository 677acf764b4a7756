/*
 * Drives KeyOutput through OutputPass with invented samples and checks which key-down and key-up
 * records reach a fake injector. The fixture maps Yaw to the right and left arrows and Pitch to W
 * and S, with thresholds at 50 % of the Yaw curve's full-scale output. Tests mainly go through
 * frame(), which runs one pass and returns the records of that pass alone. Held keys carry over
 * from one frame to the next, so the order of frames within a test matters.
 */
#include "outputs/KeyOutput.h"

#include "settings/Parameters.h"
#include "tests/outputs/FakeInjector.h"
#include "tracking/Response.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using injecttest::Key;

// Virtual-key codes and the records of their keys.
constexpr std::uint16_t kVkLeft = 0x25;  // extended, scan code 0x4B
constexpr std::uint16_t kVkRight = 0x27; // extended, scan code 0x4D
constexpr std::uint16_t kVkW = 0x57;     // scan code 0x11
constexpr std::uint16_t kVkS = 0x53;     // scan code 0x1F
constexpr std::uint16_t kVkNoScanCode = 0x07;
const Key kRightDown{0x4D, 0x0009}; // scan-code mode | extended
const Key kRightUp{0x4D, 0x000B};   // scan-code mode | key up | extended
const Key kLeftDown{0x4B, 0x0009};
const Key kLeftUp{0x4B, 0x000B};
const Key kWDown{0x11, 0x0008};
const Key kWUp{0x11, 0x000A};
const Key kSDown{0x1F, 0x0008};

class KeyOutputTest : public ::testing::Test {
protected:
    KeyOutputTest() {
        profile.setOutput(OutputSwitch::Keys, true);
        samples.trackingStatus = TrackingStatus::Tracking;
        for (int a = 0; a < kAxisCount; ++a) {
            profile.setOutputKeyThreshold(a, 50);
            profile.setOutputKeyAutoPress(a, true);
        }
        // Value-initialised, so an axis left out has 0 in both directions, which means no key.
        // Each pair gives the positive direction's key first, then the negative one's.
        KeyOutput::KeyMap map{};
        map[AxisIndex::Yaw] = {kVkRight, kVkLeft};
        map[AxisIndex::Pitch] = {kVkW, kVkS};
        keys->setKeyMap(map);
        // Needed by the test that calls SendOutputs directly; frame() publishes again by itself.
        pass.publishSettings();
    }

    // Full-scale output of the Yaw curve: thresholds are fractions of it.
    float top() const { return yawCurve.fullScaleOutput(); }

    // One camera frame (runs of one sample, so every pass is a run's first), under the
    // profile as set (published as the engine does after a change).
    std::vector<Key> frame(int axis, float value) {
        pass.publishSettings();
        for (int a = 0; a < kAxisCount; ++a) {
            samples.sampleBuffers[a][0] = a == axis ? value : 0.0f;
        }
        samples.sampleCount = 1;
        samples.startRun();
        // Cleared just before the pass, so records sent by a direct call between two frames don't
        // show up in the result.
        injector.keys.clear();
        pass.SendOutputs();
        return injector.keys;
    }

    OutputSamples samples;
    TProfile profile;
    ResponseCurve yawCurve;
    injecttest::FakeInjector injector;
    // Declared after the injector and the curve it refers to, so it is destroyed before them: its
    // destructor still sends key-up records.
    std::unique_ptr<KeyOutput> keys = std::make_unique<KeyOutput>(injector, yawCurve);
    OutputPass pass{samples, profile, nullptr,
                    OutputStages{nullptr, nullptr, nullptr, nullptr, keys.get()}};
};

TEST_F(KeyOutputTest, ThresholdCrossings) {
    ASSERT_GT(top(), 0.0f);
    struct Step {
        float fraction; // of the Yaw curve's top value
        // The exact records of this step's pass, in order; empty means that nothing is sent.
        std::vector<Key> sent;
    };
    struct Case {
        const char* name;
        int axis;
        std::int32_t threshold;
        bool autoPress;
        std::vector<Step> steps;
    };
    // Steps build on each other: at threshold 50, 0.6 presses the key, 0.9 sends nothing because
    // it is already down, and 0.3 releases it. With auto-press off, a frame beyond the threshold
    // with the key still down sends key up, then key down again.
    const Case cases[] = {
        {"cross up, stay, cross back",
         AxisIndex::Yaw,
         50,
         true,
         {{0.0f, {}},
          {0.6f, {kRightDown}},
          {0.9f, {}},
          {0.3f, {kRightUp}},
          {-0.3f, {}},
          {-0.6f, {kLeftDown}},
          {0.0f, {kLeftUp}}}},
        {"from beyond +t to beyond -t in one step: release, then press",
         AxisIndex::Yaw,
         50,
         true,
         {{0.6f, {kRightDown}}, {-0.6f, {kRightUp, kLeftDown}}, {0.6f, {kLeftUp, kRightDown}}}},
        {"auto-press off: one keystroke per frame",
         AxisIndex::Pitch,
         30,
         false,
         {{0.2f, {}},
          {0.4f, {kWDown}},
          {0.4f, {kWUp, kWDown}},
          {0.5f, {kWUp, kWDown}},
          {0.1f, {kWUp}},
          {-0.4f, {kSDown}}}},
        {"exactly at the threshold: no key", AxisIndex::Yaw, 100, true, {{1.0f, {}}, {-1.0f, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The auto-press case ends with S held. Releasing here sends its key-up before frame()
        // clears the records; otherwise it would appear in the first step of the next case.
        keys->releaseHeldKeys();
        profile.setOutputKeyThreshold(c.axis, c.threshold);
        profile.setOutputKeyAutoPress(c.axis, c.autoPress);
        int n = 0;
        for (const Step& step : c.steps) {
            EXPECT_EQ(frame(c.axis, step.fraction * top()), step.sent) << "step " << n++;
        }
    }
    // Just beyond the top value at 100 %: the key goes down.
    profile.setOutputKeyThreshold(AxisIndex::Yaw, 100);
    // The comparison is strict: top() itself sends nothing, and the next float above it presses
    // the key.
    EXPECT_EQ(frame(AxisIndex::Yaw, std::nextafter(top(), 1e9f)), (std::vector<Key>{kRightDown}));
}

TEST_F(KeyOutputTest, EveryAxisIsMeasuredAgainstTheYawCurve) {
    KeyOutput::KeyMap map{};
    map[AxisIndex::X] = {kVkW, kVkS};
    keys->setKeyMap(map);
    profile.setOutputKeyThreshold(AxisIndex::X, 100);
    const float before = top();
    // X keeps its threshold of 100 %, but the limit moves from 1 to 2 times the old top. So 1.5
    // times stays inside and 2.5 times presses W; measured against an unchanged curve, 1.5 times
    // would already press it.
    yawCurve.setScale(2 * ResponseCurve::kDefaultScale); // the Yaw curve's top doubles
    ASSERT_FLOAT_EQ(top(), 2 * before);
    EXPECT_TRUE(frame(AxisIndex::X, 1.5f * before).empty());
    EXPECT_EQ(frame(AxisIndex::X, 2.5f * before), (std::vector<Key>{kWDown}));
}

TEST_F(KeyOutputTest, StatusShowsTheHeldKeyAndAKeyWithoutScanCodeOnlyChangesTheState) {
    frame(AxisIndex::Yaw, 0.6f * top());
    EXPECT_EQ(keys->keyState(AxisIndex::Yaw), KeyOutput::kPosHeld);
    // The extended key's 0xE0 prefix sits in the high byte, above scan code 0x4D.
    EXPECT_EQ(keys->heldScanCode(AxisIndex::Yaw), 0xE04D);
    EXPECT_EQ(keys->heldVirtualKey(AxisIndex::Yaw), kVkRight);

    KeyOutput::KeyMap map{};
    map[AxisIndex::Roll] = {kVkNoScanCode, 0};
    keys->setKeyMap(map);
    // The right arrow held on Yaw is released by this pass, not by setKeyMap, whose records
    // frame() would have cleared. Roll's negative direction has no key, so it adds no record, yet
    // its state still changes.
    EXPECT_EQ(frame(AxisIndex::Roll, -0.6f * top()), (std::vector<Key>{kRightUp}));
    EXPECT_EQ(keys->keyState(AxisIndex::Roll), KeyOutput::kNegHeld);
    EXPECT_TRUE(frame(AxisIndex::Roll, 0.6f * top()).empty());
    EXPECT_EQ(keys->keyState(AxisIndex::Roll), KeyOutput::kPosHeld);
    EXPECT_EQ(keys->heldScanCode(AxisIndex::Roll), 0);
    // Reads 0 although the map holds kVkNoScanCode for this direction: no key was really pressed.
    EXPECT_EQ(keys->heldVirtualKey(AxisIndex::Roll), 0);
    EXPECT_EQ(keys->heldScanCode(AxisIndex::Yaw), 0); // released when the map changed
}

TEST_F(KeyOutputTest, AHeldKeyIsReleasedOnEveryStopPath) {
    KeyOutput::KeyMap other{};
    other[AxisIndex::Yaw] = {kVkW, kVkS};
    struct Case {
        const char* name;
        // Runs between two frames and captures by reference, so it changes the fixture that the
        // next pass reads.
        std::function<void()> stop;
        std::vector<Key> sent; // on the next pass
    };
    const Case cases[] = {
        {"output switched off", [&] { profile.setOutput(OutputSwitch::Keys, false); }, {kRightUp}},
        {"tracking lost", [&] { samples.trackingStatus = TrackingStatus::Searching; }, {kRightUp}},
        {"capture stopped", [&] { samples.trackingStatus = TrackingStatus::Stopped; }, {kRightUp}},
        // The held key is released, not the new map's key; the new key then goes down.
        {"profile switched", [&] { keys->setKeyMap(other); }, {kRightUp, kWDown}},
        {"key map cleared", [&] { keys->clearKeyMap(); }, {kRightUp}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyOutput::KeyMap map{};
        map[AxisIndex::Yaw] = {kVkRight, kVkLeft};
        keys->setKeyMap(map);
        profile.setOutput(OutputSwitch::Keys, true);
        samples.trackingStatus = TrackingStatus::Tracking;
        // A frame at zero flushes what the previous case left behind, such as the W still held
        // after the profile switch, so that the next frame sends the right arrow's key-down alone.
        frame(AxisIndex::Yaw, 0.0f);
        ASSERT_EQ(frame(AxisIndex::Yaw, 0.6f * top()), (std::vector<Key>{kRightDown}));
        c.stop();
        // The value stays beyond the threshold, so the key-up can come only from the stop itself
        // and not from the axis moving back.
        EXPECT_EQ(frame(AxisIndex::Yaw, 0.6f * top()), c.sent);
        EXPECT_TRUE(frame(AxisIndex::Yaw, 0.6f * top()).empty()); // released only once
    }

    // Application closed: the stage's end lets go of its keys.
    KeyOutput::KeyMap map{};
    map[AxisIndex::Yaw] = {kVkRight, kVkLeft};
    keys->setKeyMap(map);
    frame(AxisIndex::Yaw, 0.0f);
    ASSERT_EQ(frame(AxisIndex::Yaw, -0.6f * top()), (std::vector<Key>{kLeftDown}));
    injector.keys.clear();
    // Destroying the stage sends the key-up at once, without a pass. The pass still holds the raw
    // pointer, so SendOutputs must not be called after this.
    keys.reset();
    EXPECT_EQ(injector.keys, (std::vector<Key>{kLeftUp}));
}

TEST_F(KeyOutputTest, TheLaterPassesOfARunKeepTheKeyDown) {
    for (int a = 0; a < kAxisCount; ++a) {
        // Filled by hand because frame() makes runs of a single sample. All three Pitch entries
        // lie beyond the 50 % threshold, so five passes should give one key-down and no key-up.
        for (int i = 0; i < 3; ++i) {
            samples.sampleBuffers[a][i] = a == AxisIndex::Pitch ? 0.6f * top() : 0.0f;
        }
    }
    samples.sampleCount = 3;
    samples.startRun();
    for (int i = 0; i < 5; ++i) { // entries 0, 1, 2, then time-outs repeating entry 2
        pass.SendOutputs();
    }
    EXPECT_EQ(injector.keys, (std::vector<Key>{kWDown}));
    EXPECT_EQ(keys->keyState(AxisIndex::Pitch), KeyOutput::kPosHeld);
}

TEST_F(KeyOutputTest, NoKeyIsSentBetweenClearingAndApplyingTheKeyMap) {
    keys->clearKeyMap();
    for (int a = 0; a < kAxisCount; ++a) {
        EXPECT_EQ(keys->keyMapEntry(a, KeyDirection::Pos), 0);
        EXPECT_EQ(keys->keyMapEntry(a, KeyDirection::Neg), 0);
    }
    EXPECT_TRUE(frame(AxisIndex::Yaw, 0.6f * top()).empty());
    EXPECT_TRUE(frame(AxisIndex::Yaw, -0.6f * top()).empty());
    KeyOutput::KeyMap map{};
    map[AxisIndex::Yaw] = {kVkRight, kVkLeft};
    keys->setKeyMap(map);
    // The previous frame was already at -0.6, so a new map takes effect without the axis first
    // returning inside the threshold.
    EXPECT_EQ(frame(AxisIndex::Yaw, -0.6f * top()), (std::vector<Key>{kLeftDown}));
}

} // namespace
