#include "outputs/MouseOutput.h"

#include "settings/Parameters.h"
#include "tests/outputs/FakeInjector.h"

#include <array>
#include <gtest/gtest.h>
#include <vector>

namespace {

using injecttest::Mouse;

// The bits are 0x0001 for move, 0x0800 for wheel and 0x8000 for absolute. The wheel bit is
// expected even in records whose wheel amount is 0.
constexpr std::uint32_t kRelative = 0x0801; // move | wheel
constexpr std::uint32_t kAbsolute = 0x8801; // move | wheel | absolute

struct Source {
    int axis;
    bool enabled;
};
// One axis's samples: the last entry of the run before, then the entries of this run (the
// entries past the run's count are not read). A fixed array: a table of vectors trips GCC 12's
// maybe-uninitialized at -O3.
struct Ramp {
    float previous;
    std::array<float, kMaxSamples> entries;
};

enum class Mode { Relative, Absolute, Autopan };

class MouseOutputTest : public ::testing::Test {
protected:
    MouseOutputTest() {
        profile.setOutput(OutputSwitch::Mouse, true);
        profile.MouseWheelScale = 50;
        samples.trackingStatus = TrackingStatus::Tracking;
    }

    void setMode(Mode mode) {
        profile.MouseAutoPan = mode == Mode::Autopan;
        profile.MouseAbsolute = mode == Mode::Absolute;
    }
    void setSources(Source h, Source v, Source w) {
        const Source sources[3] = {h, v, w};
        for (int c = 0; c < 3; ++c) {
            profile.setMouseSource(c, static_cast<std::uint8_t>(sources[c].axis));
            profile.setMouseSourceEnabled(c, sources[c].enabled);
        }
    }
    // A new run, as the frame routine writes it; the other axes hold 0.
    void startRun(const std::vector<std::pair<int, Ramp>>& ramps, int count) {
        for (int a = 0; a < kAxisCount; ++a) {
            samples.previousLastSample[a] = 0.0f;
            for (int i = 0; i < kMaxSamples; ++i) {
                samples.sampleBuffers[a][i] = 0.0f;
            }
        }
        for (const auto& [axis, ramp] : ramps) {
            samples.previousLastSample[axis] = ramp.previous;
            for (std::size_t i = 0; i < ramp.entries.size(); ++i) {
                samples.sampleBuffers[axis][i] = ramp.entries[i];
            }
        }
        samples.sampleCount = count;
        samples.startRun();
    }
    // The records of the run's passes, under the profile as set (published as the engine
    // does after a change).
    std::vector<Mouse> publishRun(int count) {
        pass.publishSettings();
        injector.mice.clear();
        for (int i = 0; i < count; ++i) {
            pass.SendOutputs();
        }
        return injector.mice;
    }

    OutputSamples samples;
    TProfile profile;
    injecttest::FakeInjector injector;
    MouseOutput mouse{injector};
    OutputPass pass{samples, profile, nullptr, OutputStages{nullptr, &mouse}};
};

TEST_F(MouseOutputTest, FormulasOfEachModeOverSampleRamps) {
    struct Case {
        const char* name;
        Mode mode;
        Source h, v, w;
        std::int32_t wheelScale;
        Ramp hRamp, vRamp, wRamp;
        std::vector<Mouse> expected;
    };
    const Source yaw{AxisIndex::Yaw, true};
    const Source pitch{AxisIndex::Pitch, true};
    const Source roll{AxisIndex::Roll, true};
    const Source x{AxisIndex::X, true};
    const Source noneY{AxisIndex::Y, false};
    const Source noneZ{AxisIndex::Z, false};
    const Source noneRoll{AxisIndex::Roll, false};
    // Absolute mode moves five units per unit of the sample, from the centre: 1000 gives 32767 +
    // 5000 = 37767 across and 32767 - 5000 = 27767 down, and X at -6553.4 gives 32767 + 32767 =
    // 65534. In autopan a pitch of 2500 is -2.5 and rounds to -2, while -3500 is 3.5 and rounds to
    // 4. Wheel scale 50 makes 50 x 0.002 = 0.1 per unit, so a change of 50 gives -5; scale 1 turns
    // a value of 10000 into -20.
    const Case cases[] = {
        // A tenth of each change from the previous sample, ties to even, no carry: 15 -> 1.5
        // -> 2, 25 -> 2.5 -> 2, 4 -> 0.4 -> 0. Increasing yaw moves right, pitch up. The wheel
        // follows the change of its source: -round(50 x 0.002 x change).
        {"relative ramp",
         Mode::Relative,
         yaw,
         pitch,
         roll,
         50,
         {0, {15, 40, 44}},
         {0, {10, 30, 60}},
         {0, {100, 100, 0}},
         {{2, -1, -10, kRelative}, {2, -2, 0, kRelative}, {0, -3, 10, kRelative}}},
        {"relative run after run: the first entry follows the last of the run before",
         Mode::Relative,
         yaw,
         pitch,
         roll,
         100,
         {1000, {1050}},
         {-200, {-260}},
         {500, {400}},
         {{5, 6, 20, kRelative}}},
        {"relative X axis runs the other way",
         Mode::Relative,
         x,
         noneY,
         noneZ,
         50,
         {0, {30, -20}},
         {0, {500, 900}},
         {0, {500, 900}},
         {{-3, 0, 0, kRelative}, {5, 0, 0, kRelative}}},
        {"relative, every source None: still one record per pass",
         Mode::Relative,
         {AxisIndex::Yaw, false},
         {AxisIndex::Pitch, false},
         noneRoll,
         50,
         {0, {300}},
         {0, {300}},
         {0, {300}},
         {{0, 0, 0, kRelative}}},
        // The position follows the value: 32767 is the screen centre; X runs the other way
        // inside the screen; ties to even (32769.5 -> 32770, 32764.5 -> 32764).
        {"absolute at zero: the centre",
         Mode::Absolute,
         yaw,
         pitch,
         roll,
         50,
         {0, {0}},
         {0, {0}},
         {0, {0}},
         {{32767, 32767, 0, kAbsolute}}},
        {"absolute, sources None: the top-left corner",
         Mode::Absolute,
         {AxisIndex::Yaw, false},
         {AxisIndex::Pitch, false},
         noneRoll,
         50,
         {0, {1000}},
         {0, {1000}},
         {0, {1000}},
         {{0, 0, 0, kAbsolute}}},
        {"absolute ramp with ties and the wheel's change",
         Mode::Absolute,
         yaw,
         pitch,
         roll,
         50,
         {0, {0.5f, 1000, -1000}},
         {0, {0.5f, 1000, -1000}},
         {0, {50, 150, 150}},
         {{32770, 32764, -5, kAbsolute},
          {37767, 27767, -10, kAbsolute},
          {27767, 37767, 0, kAbsolute}}},
        {"absolute X axis reversed inside the screen",
         Mode::Absolute,
         x,
         pitch,
         noneZ,
         50,
         {0, {1000, -6553.4f}},
         {0, {0, 0}},
         {0, {0, 0}},
         {{27767, 32767, 0, kAbsolute}, {65534, 32767, 0, kAbsolute}}},
        // A speed that follows the value: a thousandth of it; yaw and X move left for a
        // positive value; the wheel follows the value itself.
        {"autopan with yaw",
         Mode::Autopan,
         yaw,
         pitch,
         roll,
         50,
         {0, {5000, -1499}},
         {0, {2500, -3500}},
         {0, {1000, -30}},
         {{-5, -2, -100, kRelative}, {1, 4, 3, kRelative}}},
        {"autopan with X and roll",
         Mode::Autopan,
         x,
         roll,
         {AxisIndex::Z, true},
         1,
         {0, {5000}},
         {0, {-2600}},
         {0, {10000}},
         {{-5, 3, -20, kRelative}}},
        {"autopan with roll horizontal, wheel at 100",
         Mode::Autopan,
         roll,
         pitch,
         yaw,
         100,
         {0, {5000}},
         {0, {0}},
         {0, {-250}},
         {{5, 0, 50, kRelative}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setMode(c.mode);
        setSources(c.h, c.v, c.w);
        profile.MouseWheelScale = c.wheelScale;
        // One pass for each expected record. This is also the run's sample count, so each ramp
        // must have as many entries as there are records.
        const int count = static_cast<int>(c.expected.size());
        startRun({{c.h.axis, c.hRamp}, {c.v.axis, c.vRamp}, {c.w.axis, c.wRamp}}, count);
        EXPECT_EQ(publishRun(count), c.expected);
    }
}

TEST_F(MouseOutputTest, SendsNothingWhileNotTrackingOrWhileTheDemoIsTheSource) {
    setMode(Mode::Relative);
    setSources({AxisIndex::Yaw, true}, {AxisIndex::Pitch, true}, {AxisIndex::Roll, true});
    startRun({{AxisIndex::Yaw, {0, {300}}}}, 1);
    for (const std::uint8_t status : {TrackingStatus::Searching, TrackingStatus::Stopped}) {
        samples.trackingStatus = status;
        EXPECT_TRUE(publishRun(3).empty());
    }
    samples.trackingStatus = TrackingStatus::Tracking;
    mouse.setDemoActive(true);
    EXPECT_TRUE(publishRun(3).empty());
    mouse.setDemoActive(false);
    EXPECT_EQ(publishRun(1), (std::vector<Mouse>{{30, 0, 0, kRelative}}));
}

TEST_F(MouseOutputTest, AStoredSourceBeyondTheSixAxesIsNoSource) {
    // The profile keeps any stored number in 8 bits (300 reads as 44).
    setMode(Mode::Absolute);
    profile.setMouseSource(0, 44);
    profile.setMouseSourceEnabled(0, true);
    profile.setMouseSource(1, 255);
    profile.setMouseSourceEnabled(1, true);
    profile.setMouseSource(2, 6);
    profile.setMouseSourceEnabled(2, true);
    startRun({{AxisIndex::Yaw, {0, {1000}}}}, 1);
    EXPECT_EQ(publishRun(1), (std::vector<Mouse>{{0, 0, 0, kAbsolute}}));
}

TEST_F(MouseOutputTest, HugeValuesKeepTheLowThirtyTwoBitsOfTheRoundedValue) {
    setMode(Mode::Autopan);
    setSources({AxisIndex::Roll, true}, {AxisIndex::Pitch, true}, {AxisIndex::Yaw, false});
    // 5e12f is 4999999913984: a thousandth rounds to 4999999914 = 0x12A05F1AA, whose low 32
    // bits are 705032618.
    startRun({{AxisIndex::Roll, {0, {5e12f}}}, {AxisIndex::Pitch, {0, {-5e12f}}}}, 1);
    // Both directions give the same number because vertical motion reverses the sign of pitch and
    // horizontal motion keeps that of roll. Clamping to the 32-bit range would give 2147483647
    // instead.
    EXPECT_EQ(publishRun(1), (std::vector<Mouse>{{705032618, 705032618, 0, kRelative}}));
}

} // namespace
