/*
 * Checks how TConfig and TProfile are read from INI text, limited, saved and read again, on real
 * files in a temporary folder. Tests write text through the fixture, load it into one of the two
 * types, and compare the fields with expected values, or save and compare the bytes of the file.
 * The expectDefault helpers hold the values expected for absent keys, while the unusual builders
 * and expectSame helpers serve the round trips. The later tests cover refused writes and the
 * limits on numeric values. A new setting usually needs a line in the default check, the builder,
 * the comparison and the range table.
 */
#include "settings/Parameters.h"

#include "settings/IniFile.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// The build has to define this macro as a string literal, or the file doesn't compile.
// GoldenFilesOfFreshSaves reads its expected files from there.
constexpr std::string_view kGoldenDir = KELVANE_SETTINGS_GOLDEN_DIR;

// GoogleTest builds a new fixture object for each test, so no test sees a file that another one
// wrote. Within one test the load helpers share path_, and a second load replaces the text of the
// first.
class ParametersTest : public ::testing::Test {
protected:
    // Returns the path so that the call can stand directly inside an IniFile constructor: the text
    // is on disk before the IniFile is built.
    std::filesystem::path file(const std::string& content) {
        writeFile(path_, content);
        return path_;
    }
    // Goes through LoadSettings on an already built object. Tests that write TConfig(ini) use the
    // constructor instead, so both ways of loading get exercised.
    TConfig loadConfig(const std::string& content) {
        IniFile ini(file(content));
        TConfig c;
        c.LoadSettings(ini);
        return c;
    }
    TProfile loadProfile(const std::string& content) {
        IniFile ini(file(content));
        TProfile p;
        p.LoadProfile(ini);
        return p;
    }

    // Must stay declared before path_, whose initializer uses it: members are initialized in the
    // order of their declaration.
    TempFolder folder_;
    std::filesystem::path path_ = folder_ / "Kelvane.ini";
};

// Every field of a new installation.
void expectDefaultConfig(const TConfig& c) {
    EXPECT_EQ(c.Tracking_Method, 0);
    EXPECT_EQ(c.Threshold, 100);
    EXPECT_EQ(c.Profile, "Default.kvx");
    EXPECT_EQ(c.LeftClipMount, 0);
    EXPECT_EQ(c.NumberInterpolationSamples, 2);
    EXPECT_TRUE(c.AutoNumberInterpolationSamples);
    EXPECT_FALSE(c.AutoCentering);
    EXPECT_EQ(c.AutoCenteringSpeed, 25);
    EXPECT_EQ(c.InterpWebcamFPS, 30);
    // The expected values are written out here rather than taken from a TConfig, so a changed
    // default fails the test. If kBinaryOptionCount grows, the array fills the new entries with
    // false, and a new option that defaults to true needs its own entry.
    const std::array<bool, kBinaryOptionCount> options{false, false, true, true, true, false};
    for (int i = 0; i < kBinaryOptionCount; ++i) {
        EXPECT_EQ(c.getBinaryOptions(i), options[i]) << "option " << i;
    }
    for (int i = 0; i < kHeadAidCount; ++i) {
        EXPECT_TRUE(c.getHeadAids(i)) << "aid " << i;
    }
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas inside them would split the macro's arguments.
    EXPECT_EQ(c.ThreePointClip, (TArrayOfPoint2D32f{{60, 60}, {80, 80}}));
    EXPECT_EQ(c.ThreePointCap, (TArrayOfPoint3D32f{{70, 80, 100}}));
    EXPECT_EQ(c.FourPoint, (TArrayOfPoint3D32f{{0, 0, 0}, {70, 80, 100}, {0, 20, 40}, {0, 0, 0}}));
    // In index order these are the offsets stored as YX, XX, XY and XZ, so 190 belongs to XZ.
    const std::array<std::int32_t, kOffset3PtsCount> offsets{100, 53, 58, 190};
    for (int i = 0; i < kOffset3PtsCount; ++i) {
        EXPECT_EQ(c.getOffset3Pts(i), offsets[i]);
    }
    for (int a = 0; a < kAxisCount; ++a) {
        EXPECT_EQ(c.getCenter(a), 0.0f);
        EXPECT_FALSE(c.getInverted(a));
        EXPECT_EQ(c.getSensitivity(a), 100);
        EXPECT_EQ(c.getDeadzone(a), 100);
    }
    EXPECT_EQ(c.Zooming, 1);
}

// Compares field by field, so a field missing here can be lost in a save without the round trip
// noticing. PrecisePose and FieldOfView are checked in a test of their own. The checks are
// non-fatal, so one run lists every field that differs.
void expectSameConfig(const TConfig& a, const TConfig& b) {
    EXPECT_EQ(a.Tracking_Method, b.Tracking_Method);
    EXPECT_EQ(a.Threshold, b.Threshold);
    EXPECT_EQ(a.Profile, b.Profile);
    EXPECT_EQ(a.LeftClipMount, b.LeftClipMount);
    EXPECT_EQ(a.NumberInterpolationSamples, b.NumberInterpolationSamples);
    EXPECT_EQ(a.AutoNumberInterpolationSamples, b.AutoNumberInterpolationSamples);
    EXPECT_EQ(a.AutoCentering, b.AutoCentering);
    EXPECT_EQ(a.AutoCenteringSpeed, b.AutoCenteringSpeed);
    EXPECT_EQ(a.InterpWebcamFPS, b.InterpWebcamFPS);
    for (int i = 0; i < kBinaryOptionCount; ++i) {
        EXPECT_EQ(a.getBinaryOptions(i), b.getBinaryOptions(i));
    }
    for (int i = 0; i < kHeadAidCount; ++i) {
        EXPECT_EQ(a.getHeadAids(i), b.getHeadAids(i));
    }
    EXPECT_EQ(a.ThreePointClip, b.ThreePointClip);
    EXPECT_EQ(a.ThreePointCap, b.ThreePointCap);
    EXPECT_EQ(a.FourPoint, b.FourPoint);
    for (int i = 0; i < kOffset3PtsCount; ++i) {
        EXPECT_EQ(a.getOffset3Pts(i), b.getOffset3Pts(i));
    }
    for (int x = 0; x < kAxisCount; ++x) {
        EXPECT_EQ(a.getCenter(x), b.getCenter(x));
        EXPECT_EQ(a.getInverted(x), b.getInverted(x));
        EXPECT_EQ(a.getSensitivity(x), b.getSensitivity(x));
        EXPECT_EQ(a.getDeadzone(x), b.getDeadzone(x));
    }
    EXPECT_EQ(a.Zooming, b.Zooming);
}

void expectDefaultProfile(const TProfile& p) {
    EXPECT_EQ(p.Average, 1);
    for (int a = 0; a < kAxisCount; ++a) {
        EXPECT_TRUE(p.getAxisEnabled(a));
        EXPECT_EQ(p.getSensitivity(a), 100);
        EXPECT_EQ(p.getDeadzone(a), 100);
        EXPECT_FALSE(p.getInverted(a));
        EXPECT_EQ(p.curvePointsOf(a), CurvePoints{}); // flat
        EXPECT_EQ(p.getOutputKeyThreshold(a), 50);
        EXPECT_TRUE(p.getOutputKeyAutoPress(a));
        EXPECT_EQ(p.getOutputKey(a, KeyDirection::Pos), "");
        EXPECT_EQ(p.getOutputKey(a, KeyDirection::Neg), "");
    }
    EXPECT_EQ(p.Zooming, 1);
    EXPECT_EQ(p.SmoothStableMultiplier, 25);
    EXPECT_EQ(p.SmoothRawMultiplier, 25);
    EXPECT_EQ(p.Dynamic, 15);
    EXPECT_EQ(p.Point, 10);
    EXPECT_EQ(p.MouseWheelScale, 50);
    EXPECT_EQ(p.PPJoyControllerNumber, 1);
    EXPECT_FALSE(p.MouseAutoPan);
    EXPECT_FALSE(p.MouseAbsolute);
    EXPECT_FALSE(p.MiddleMouse);
    for (int i = 0; i < kOutputCount; ++i) {
        // The comparison itself yields the expected value: true for TIR, false for the other
        // outputs. The streamed name tells which output failed.
        EXPECT_EQ(p.getOutput(i), i == OutputSwitch::TIR) << kOutputNames[i];
    }
    for (int c = 0; c < kMouseChannelCount; ++c) {
        EXPECT_EQ(p.getMouseSource(c), 0);
        EXPECT_FALSE(p.getMouseSourceEnabled(c));
    }
    for (int i = 0; i < kHotkeyCount; ++i) {
        EXPECT_EQ(p.getHotkey(i), "") << kHotkeyNames[i];
        EXPECT_TRUE(p.getHotkeyBeep(i));
        // Centre is the one hotkey expected to have hold set by default; beep is expected on for
        // them all.
        EXPECT_EQ(p.getHotkeyHold(i), i == Hotkey::Centre) << kHotkeyNames[i];
    }
}

// Both key directions are compared for each axis. As unusualProfile gives Pos and Neg different
// texts, a save or load that mixed them up would show here.
void expectSameProfile(const TProfile& a, const TProfile& b) {
    EXPECT_EQ(a.Average, b.Average);
    for (int x = 0; x < kAxisCount; ++x) {
        EXPECT_EQ(a.getAxisEnabled(x), b.getAxisEnabled(x));
        EXPECT_EQ(a.getSensitivity(x), b.getSensitivity(x));
        EXPECT_EQ(a.getDeadzone(x), b.getDeadzone(x));
        EXPECT_EQ(a.getInverted(x), b.getInverted(x));
        EXPECT_EQ(a.curvePointsOf(x), b.curvePointsOf(x));
        EXPECT_EQ(a.getOutputKeyThreshold(x), b.getOutputKeyThreshold(x));
        EXPECT_EQ(a.getOutputKeyAutoPress(x), b.getOutputKeyAutoPress(x));
        EXPECT_EQ(a.getOutputKey(x, KeyDirection::Pos), b.getOutputKey(x, KeyDirection::Pos));
        EXPECT_EQ(a.getOutputKey(x, KeyDirection::Neg), b.getOutputKey(x, KeyDirection::Neg));
    }
    EXPECT_EQ(a.Zooming, b.Zooming);
    EXPECT_EQ(a.SmoothStableMultiplier, b.SmoothStableMultiplier);
    EXPECT_EQ(a.SmoothRawMultiplier, b.SmoothRawMultiplier);
    EXPECT_EQ(a.Dynamic, b.Dynamic);
    EXPECT_EQ(a.Point, b.Point);
    EXPECT_EQ(a.MouseWheelScale, b.MouseWheelScale);
    EXPECT_EQ(a.PPJoyControllerNumber, b.PPJoyControllerNumber);
    EXPECT_EQ(a.MouseAutoPan, b.MouseAutoPan);
    EXPECT_EQ(a.MouseAbsolute, b.MouseAbsolute);
    EXPECT_EQ(a.MiddleMouse, b.MiddleMouse);
    for (int i = 0; i < kOutputCount; ++i) {
        EXPECT_EQ(a.getOutput(i), b.getOutput(i));
    }
    for (int c = 0; c < kMouseChannelCount; ++c) {
        EXPECT_EQ(a.getMouseSource(c), b.getMouseSource(c));
        EXPECT_EQ(a.getMouseSourceEnabled(c), b.getMouseSourceEnabled(c));
    }
    for (int i = 0; i < kHotkeyCount; ++i) {
        EXPECT_EQ(a.getHotkey(i), b.getHotkey(i));
        EXPECT_EQ(a.getHotkeyBeep(i), b.getHotkeyBeep(i));
        EXPECT_EQ(a.getHotkeyHold(i), b.getHotkeyHold(i));
    }
}

// A configuration that differs from the defaults in every field.
TConfig unusualConfig() {
    TConfig c;
    c.Tracking_Method = 3;
    // Numbers here must lie within the ranges of their controls, because loading limits them and
    // the round trip would then differ. Some sit right on the upper end: 4 samples, a centering
    // speed of 70 and 120 frames. The threshold may go up to 255.
    c.Threshold = 201;
    c.Profile = "/home/user/Kelvane/Profiles/Flight Sim.kvx";
    c.LeftClipMount = 1;
    c.NumberInterpolationSamples = 4;
    c.AutoNumberInterpolationSamples = false;
    c.AutoCentering = true;
    c.AutoCenteringSpeed = 70;
    c.InterpWebcamFPS = 120;
    for (int i = 0; i < kBinaryOptionCount; ++i) {
        c.setBinaryOptions(i, i % 2 == 0);
    }
    for (int i = 0; i < kHeadAidCount; ++i) {
        c.setHeadAids(i, i % 3 == 0);
    }
    c.ThreePointClip = {{11, 12}, {13, 14}};
    c.ThreePointCap = {{21, 22, 23}};
    // Points 0 and 3 and the x of point 2 keep the zeros they have by default. The Fourpoint keys
    // used in these tests are x1, y1, z1, y2 and z2, and each of those fields gets a number of its
    // own.
    c.FourPoint = {{0, 0, 0}, {31, 32, 33}, {0, 34, 35}, {0, 0, 0}};
    for (int i = 0; i < kOffset3PtsCount; ++i) {
        c.setOffset3Pts(i, 5 + i);
    }
    for (int a = 0; a < kAxisCount; ++a) {
        // A center is stored as a whole number of ten-thousandths, so only values with at most
        // four decimals can come back equal. Axis 0 gives -3000 / 10000 = -0.3 and axis 3 gives
        // 702 / 10000 = 0.0702, which covers both signs.
        c.setCenter(a, static_cast<float>(a * 1234 - 3000) / 10000.0f);
        c.setInverted(a, a % 2 == 1);
        c.setSensitivity(a, 10 + a);
        c.setDeadzone(a, 150 + a);
    }
    c.Zooming = 180;
    return c;
}

// Builds a profile far from the defaults for the round trip. As in unusualConfig, each number has
// to stay within its control's range, or LoadProfile would change it: SmoothRawMultiplier may
// reach 98, so 90 survives, while 99 would come back as 98.
TProfile unusualProfile() {
    TProfile p;
    p.Average = 7;
    for (int a = 0; a < kAxisCount; ++a) {
        p.setAxisEnabled(a, a % 2 == 0);
        p.setSensitivity(a, 20 + a);
        p.setDeadzone(a, 30 + a);
        p.setInverted(a, a % 3 == 0);
        for (int k = 0; k < 4; ++k) {
            // Gives each point its own pair, so swapped axes, points or coordinates show up: point
            // 3 of axis 2 is {23, 77}.
            p.curvePointsOf(a)[k] = CurvePoint{a * 10 + k, 100 - a * 10 - k};
        }
        p.setOutputKeyThreshold(a, 60 + a);
        p.setOutputKeyAutoPress(a, a % 2 == 1);
        // Axis 2 has no key for this direction, so the empty text goes through the round trip too.
        // The others get texts such as Shift+F1 for axis 0.
        p.setOutputKey(a, KeyDirection::Pos, a == 2 ? "" : "Shift+F" + std::to_string(a + 1));
        // The one-letter std::string is needed because adding a char to something that is still a
        // string literal would move a pointer instead of appending.
        p.setOutputKey(a, KeyDirection::Neg, "Ctrl+Alt+" + std::string(1, char('A' + a)));
    }
    p.Zooming = 150;
    p.SmoothStableMultiplier = 40;
    p.SmoothRawMultiplier = 90;
    p.Dynamic = 33;
    p.Point = 44;
    p.MouseWheelScale = 77;
    p.PPJoyControllerNumber = 16;
    p.MouseAutoPan = true;
    p.MouseAbsolute = true;
    p.MiddleMouse = true;
    for (int i = 0; i < kOutputCount; ++i) {
        p.setOutput(i, i != OutputSwitch::TIR);
    }
    for (int c = 0; c < kMouseChannelCount; ++c) {
        // Channel 0 gets 5, the highest source that loading keeps; a larger one would come back as
        // 5.
        p.setMouseSource(c, static_cast<std::uint8_t>(5 - c));
        p.setMouseSourceEnabled(c, c != 1);
    }
    for (int i = 0; i < kHotkeyCount; ++i) {
        // Hotkey 5 stays without a key. ProfileRoundTripAndStableBytes relies on this being the
        // hotkey stored under Pitch: it writes None there and expects a save to restore the same
        // bytes.
        p.setHotkey(i, i == 5 ? "" : "Ctrl+" + std::to_string(i));
        p.setHotkeyBeep(i, i % 2 == 1);
        p.setHotkeyHold(i, i != Hotkey::Centre);
    }
    return p;
}

// Covers three ways for a key to be absent: no file at all, an empty file, and a file that holds
// only a comment and a section the settings don't use. The first goes through the TConfig
// constructor, the others through LoadSettings.
TEST_F(ParametersTest, MissingAndEmptySettingsFilesGiveEveryDefault) {
    {
        IniFile ini(folder_ / "absent.ini");
        expectDefaultConfig(TConfig(ini));
    }
    expectDefaultConfig(loadConfig(""));
    expectDefaultConfig(loadConfig("; nothing but a comment\n[Camera]\nDevice=1\n"));
}

// Each load goes into a new object, so this can't tell a load that resets an absent field from one
// that leaves it alone. LoadingReplacesEveryField makes that distinction.
TEST_F(ParametersTest, MissingAndEmptyProfilesGiveEveryDefault) {
    {
        IniFile ini(folder_ / "absent.kvx");
        TProfile p;
        p.LoadProfile(ini);
        expectDefaultProfile(p);
    }
    expectDefaultProfile(loadProfile(""));
}

// One stored text for one key, with the value the matching field must then hold.
struct DimensionCase {
    const char* section;
    const char* key;
    const char* stored;
    float expected;
};

// Maps a section and key of the file to the field they fill. A section other than the two named
// here is taken as the four-point model, whose keys need a letter followed by a digit.
float dimension(const TConfig& c, std::string_view section, std::string_view key) {
    if (section == "Threepoint_clip_dimensions") {
        // File keys count clip points from 1 and the array from 0, so x2 gives '2' - '1' = 1.
        const int p = key[1] - '1';
        return key[0] == 'x' ? c.ThreePointClip[p].x : c.ThreePointClip[p].y;
    }
    if (section == "Threepoint_cap_dimensions") {
        const Point3D32f& q = c.ThreePointCap[0];
        return key == "x" ? q.x : key == "y" ? q.y : q.z;
    }
    // No shift by one here: point 0 is the origin and has no key in the cases, so y2 means index
    // 2.
    const Point3D32f& q = c.FourPoint[key[1] - '0'];
    return key[0] == 'x' ? q.x : key[0] == 'y' ? q.y : q.z;
}

// A dimension must end up positive. A negative number loses its sign, and text that isn't a 32-bit
// integer gives the default. Zero gives a replacement that need not be the default: x1 of the clip
// is 60 when unreadable but 30 when 0. The case -2147483648 expects 2147483648, which doesn't fit
// in 32 bits, so the sign can't be dropped while the value is still a 32-bit integer.
TEST_F(ParametersTest, ModelDimensionsPositiveAndZeroReplaced) {
    const DimensionCase cases[] = {
        {"Threepoint_clip_dimensions", "x1", "0", 30},
        {"Threepoint_clip_dimensions", "x1", "-45", 45},
        {"Threepoint_clip_dimensions", "x1", "word", 60},
        {"Threepoint_clip_dimensions", "x1", "", 60},
        {"Threepoint_clip_dimensions", "y1", "0", 30},
        {"Threepoint_clip_dimensions", "x2", "0", 50},
        {"Threepoint_clip_dimensions", "y2", "0", 50},
        {"Threepoint_clip_dimensions", "y2", "-2147483648", 2147483648.0f},
        {"Threepoint_clip_dimensions", "y2", "99999999999", 80},
        {"Threepoint_cap_dimensions", "x", "0", 30},
        {"Threepoint_cap_dimensions", "y", "0", 30},
        {"Threepoint_cap_dimensions", "z", "0", 50},
        {"Threepoint_cap_dimensions", "z", "-$10", 16},
        {"Fourpoint_dimensions", "x1", "0", 70},
        {"Fourpoint_dimensions", "y1", "0", 80},
        {"Fourpoint_dimensions", "z1", "0", 100},
        {"Fourpoint_dimensions", "y2", "0", 20},
        {"Fourpoint_dimensions", "z2", "0", 40},
        {"Fourpoint_dimensions", "z2", "-3", 3},
    };
    for (const DimensionCase& c : cases) {
        // The file holds just this one key, so the other dimensions take their defaults and cannot
        // influence the result.
        const TConfig config =
            loadConfig(std::string("[") + c.section + "]\n" + c.key + "=" + c.stored + "\n");
        EXPECT_EQ(dimension(config, c.section, c.key), c.expected)
            << c.section << "/" << c.key << "=" << c.stored;
    }
}

TEST_F(ParametersTest, CenterScaledByTenThousandTiesToEven) {
    struct Case {
        float center;
        const char* stored;
        float reloaded;
    };
    // 0.03125 and 0.09375 are exact binary fractions, so multiplying by 10000 gives true ties,
    // 312.5 and 937.5. Rounding halves away from zero would store 313 for the first, and rounding
    // them down would store 937 for the second, so the two together pin down ties to even.
    const Case cases[] = {
        {0.123456f, "1235", 0.1235f},
        {-0.123456f, "-1235", -0.1235f},
        {0.03125f, "312", 0.0312f}, // 312.5 rounds to even
        {0.09375f, "938", 0.0938f}, // 937.5 rounds to even
        {0.0f, "0", 0.0f},
        {3.14159265f, "31416", 3.1416f},
    };
    for (const Case& c : cases) {
        TConfig config = loadConfig("");
        config.setCenter(AxisIndex::Pitch, c.center);
        // loadConfig has left an empty file here. It is removed so that the save starts with no
        // file.
        std::filesystem::remove(path_);
        IniFile ini(path_);
        config.SaveSettings(ini);
        // Reads the raw text, so the stored form is checked apart from the conversion back. The
        // empty fallback matches no expected text, so a missing key fails.
        EXPECT_EQ(ini.readString("Center", "Pitch", ""), c.stored) << c.center;
        TConfig back(ini);
        EXPECT_EQ(back.getCenter(AxisIndex::Pitch), c.reloaded) << c.center;
    }
}

TEST_F(ParametersTest, DocumentedReadingsOfOddValues) {
    struct Case {
        const char* content;
        std::function<bool(const TConfig&)> check;
        const char* what;
    };
    // Switches take any nonzero number as true, but head aids are shown only for positive ones, so
    // -1 hides. Tracking_Method keeps its low 8 bits: 259 - 256 = 3, and -1 becomes 255. Threshold
    // separates two cases: 300 is a valid integer and is limited to 255, while 99999999999 doesn't
    // fit in 32 bits and gives the default 100.
    const Case cases[] = {
        {"[Defaults]\nAutoCentering=word\n", [](auto& c) { return !c.AutoCentering; },
         "word is false"},
        {"[Defaults]\nAutoCentering=2\n", [](auto& c) { return bool(c.AutoCentering); },
         "2 is true"},
        {"[Defaults]\nAutoNumberInterpolationSamples=0\n",
         [](auto& c) { return !c.AutoNumberInterpolationSamples; }, "0 is false"},
        {"[HeadAids]\nSphere=-1\n", [](auto& c) { return !c.getHeadAids(1); }, "-1 hidden"},
        {"[HeadAids]\nSphere=0\n", [](auto& c) { return !c.getHeadAids(1); }, "0 hidden"},
        {"[HeadAids]\nSphere=7\n", [](auto& c) { return c.getHeadAids(1); }, "7 shown"},
        {"[HeadAids]\nSphere=no\n", [](auto& c) { return c.getHeadAids(1); }, "word default"},
        {"[Defaults]\nTracking_Method=259\n", [](auto& c) { return c.Tracking_Method == 3; },
         "method in 8 bits"},
        {"[Defaults]\nTracking_Method=-1\n", [](auto& c) { return c.Tracking_Method == 255; },
         "method -1 in 8 bits"},
        {"[Defaults]\nThreshold=99999999999\n", [](auto& c) { return c.Threshold == 100; },
         "huge threshold default"},
        {"[Defaults]\nThreshold=300\n", [](auto& c) { return c.Threshold == 255; },
         "threshold limited to its control"},
        {"[Defaults]\nProfile=\n", [](auto& c) { return c.Profile.empty(); }, "empty profile"},
        {"[Deadzone]\nZooming=0x64\n", [](auto& c) { return c.Zooming == 100; }, "hex zoom"},
        {"[Sensitivity]\nRoll=-20\n", [](auto& c) { return c.getSensitivity(2) == 1; },
         "negative sensitivity limited to its control"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.check(loadConfig(c.content))) << c.what;
    }
}

TEST_F(ParametersTest, ReadsCrlfOtherCaseQuotesBomAndHex) {
    // The byte order mark must be followed by a character that isn't a hex digit, as C++ would
    // otherwise read it as part of the last \x escape. The semicolon ends the escape here.
    const TConfig c = loadConfig("\xEF\xBB\xBF; saved by hand\r\n"
                                 "[DEFAULTS]\r\n"
                                 "tracking_method = $2\r\n"
                                 "THRESHOLD=0x7F\r\n"
                                 "profile = \"/opt/My Profiles/Race.kvx\"\r\n"
                                 "autocentering=1\r\n"
                                 "[binaryoptions]\r\n"
                                 "confirmclose=0\r\n"
                                 "[threepoint_CAP_dimensions]\r\n"
                                 "Z=\"-12\"\r\n"
                                 "[center]\r\n"
                                 "yaw=-5000\r\n"
                                 "[offset3pts]\r\n"
                                 "xz=$BE\r\n"
                                 "[inverted]\r\n"
                                 "z=1\r\n"
                                 "[deadzone]\r\n"
                                 "zooming=42\r\n");
    EXPECT_EQ(c.Tracking_Method, 2);
    EXPECT_EQ(c.Threshold, 127);
    EXPECT_EQ(c.Profile, "/opt/My Profiles/Race.kvx");
    EXPECT_TRUE(c.AutoCentering);
    EXPECT_FALSE(c.getBinaryOptions(BinaryOption::ConfirmClose));
    // The quotes are removed before the number is read, and the dimension rule then drops the sign
    // of -12.
    EXPECT_EQ(c.ThreePointCap[0].z, 12.0f);
    EXPECT_EQ(c.getCenter(AxisIndex::Yaw), -0.5f);
    EXPECT_EQ(c.getOffset3Pts(3), 190);
    EXPECT_TRUE(c.getInverted(AxisIndex::Z));
    EXPECT_EQ(c.Zooming, 42);
}

TEST_F(ParametersTest, SettingsRoundTripAndStableBytes) {
    const TConfig original = unusualConfig();
    IniFile ini(path_);
    original.SaveSettings(ini);
    TConfig loaded(ini);
    expectSameConfig(loaded, original);
    const std::string bytes = readFile(path_);
    // Comparing bytes alone would miss a save that swaps in a new file with the same content. Such
    // a file would have another inode number.
    const ino_t inode = inodeOf(path_);
    loaded.SaveSettings(ini);
    EXPECT_EQ(readFile(path_), bytes);
    EXPECT_EQ(inodeOf(path_), inode); // nothing was rewritten
}

TEST_F(ParametersTest, LoadingReplacesEveryField) {
    IniFile ini(path_);
    unusualConfig().SaveSettings(ini);
    // The config has to be loaded before the profile is saved into the same file. Both use keys
    // such as Zooming in Deadzone, so the profile's save replaces the config's 180 with 150.
    TConfig config(ini);
    TProfile profile;
    unusualProfile().SaveProfile(ini);
    profile.LoadProfile(ini);
    // This file is never created, so every key is absent and both loads must put defaults over the
    // unusual values already in the objects.
    IniFile empty(folder_ / "empty.ini");
    config.LoadSettings(empty);
    profile.LoadProfile(empty);
    expectDefaultConfig(config);
    expectDefaultProfile(profile);
}

TEST_F(ParametersTest, SaveKeepsOtherSectionsAndComments) {
    const std::string camera = "; camera chosen by the video manager\r\n[Camera]\r\nDevice=2\r\n";
    file(camera + "[Defaults]\r\nThreshold=5\r\n\r\n[Games]\r\n1001=Race\r\n");
    IniFile ini(path_);
    TConfig c(ini);
    c.Threshold = 6;
    c.SaveSettings(ini);
    const std::string after = readFile(path_);
    // rfind with position 0 can match only at the start, so this is a "starts with" check. It also
    // fixes the layout: the existing Threshold line is changed in place and missing keys follow it
    // within the section.
    EXPECT_EQ(after.rfind(camera + "[Defaults]\r\nThreshold=6\r\nTracking_Method=0\r\n", 0), 0u);
    // The blank line before Games stays where it was, and a section that was missing is added at
    // the end after a blank line of its own, with the line endings the file already used.
    EXPECT_NE(after.find("\r\n\r\n[Games]\r\n1001=Race\r\n\r\n[BinaryOptions]\r\n"),
              std::string::npos);
    EXPECT_EQ(after.find('\n') - 1, after.find("\r\n"));
    EXPECT_EQ(TConfig(ini).Threshold, 6);
}

// Compares whole files byte for byte, so a change to key order, a default or the line endings
// fails here until the golden files are changed to match.
TEST_F(ParametersTest, GoldenFilesOfFreshSaves) {
    {
        IniFile ini(path_);
        TConfig c(ini); // all defaults, from a missing file
        c.SaveSettings(ini);
        EXPECT_EQ(readFile(path_), readFile(std::filesystem::path(kGoldenDir) / "Kelvane.ini"));
    }
    const auto profilePath = folder_ / "Default.kvx";
    IniFile ini(profilePath);
    TProfile p;
    p.LoadProfile(ini);
    p.setHotkey(Hotkey::Centre, "Shift+Ctrl+Home");
    // The end points use the limits that loading applies to curve points: x from 0 to 361 and y
    // from 0 to 104.
    p.curvePointsOf(AxisIndex::Yaw) = CurvePoints{{{0, 104}, {120, 70}, {240, 35}, {361, 0}}};
    p.SaveProfile(ini);
    EXPECT_EQ(readFile(profilePath), readFile(std::filesystem::path(kGoldenDir) / "Default.kvx"));
}

TEST_F(ParametersTest, PrecisePoseKeysAppearOnlyOnceTheyMatter) {
    IniFile ini(path_);
    TConfig c(ini);
    EXPECT_FALSE(c.PrecisePose);
    EXPECT_EQ(c.FieldOfView, 60);
    c.SaveSettings(ini);
    const std::string design = readFile(path_);
    // While both fields hold their defaults and the file has neither key, a save adds neither. The
    // two are judged separately: below, PrecisePose is written while FieldOfView is still absent.
    EXPECT_EQ(design.find("PrecisePose"), std::string::npos);
    EXPECT_EQ(design.find("FieldOfView"), std::string::npos);

    c.PrecisePose = true;
    c.SaveSettings(ini);
    EXPECT_NE(readFile(path_).find("PrecisePose=1\n"), std::string::npos);
    EXPECT_EQ(readFile(path_).find("FieldOfView"), std::string::npos);
    c.FieldOfView = 75;
    c.SaveSettings(ini);
    TConfig loaded(ini);
    EXPECT_TRUE(loaded.PrecisePose);
    EXPECT_EQ(loaded.FieldOfView, 75);
    // Back to the defaults: the keys stay, with the default values.
    loaded.PrecisePose = false;
    loaded.FieldOfView = 60;
    loaded.SaveSettings(ini);
    // Leaving out a default here would keep the old PrecisePose=1 in the file, and the next load
    // would switch it on again. So a key that is already present has to be written even when its
    // value is the default.
    EXPECT_NE(readFile(path_).find("PrecisePose=0\n"), std::string::npos);
    EXPECT_NE(readFile(path_).find("FieldOfView=60\n"), std::string::npos);
    EXPECT_FALSE(TConfig(ini).PrecisePose);
}

TEST_F(ParametersTest, HotkeyPairingAndShortcutTexts) {
    // The file's Center keys belong to PauseTracking and its Pause keys to Centre, and this
    // crossing covers the Hold and Beep keys too. Load and save must cross them alike:
    // straightening only one side would swap the two shortcuts each time a profile is saved and
    // loaded.
    const TProfile p = loadProfile("[Mapping]\n"
                                   "Center=Ctrl+P\nPause=Home\nSmoothStable=None\n"
                                   "SmoothRaw=\nYaw=none\nCenterHold=1\nPauseHold=0\n"
                                   "PauseBeep=0\n"
                                   "[OutputKeys]\nYawPos=Left\nYawNeg=None\n");
    EXPECT_EQ(p.getHotkey(Hotkey::PauseTracking), "Ctrl+P");
    EXPECT_EQ(p.getHotkey(Hotkey::Centre), "Home");
    EXPECT_EQ(p.getHotkey(Hotkey::SmoothStable), "");
    EXPECT_EQ(p.getHotkey(Hotkey::SmoothRaw), "");
    EXPECT_EQ(p.getHotkey(Hotkey::AxisYaw), "");
    // Both hold values are the opposite of the defaults, so they can only have come from the
    // crossed keys. There is no CenterBeep in the text, so PauseTracking keeps its default beep.
    EXPECT_TRUE(p.getHotkeyHold(Hotkey::PauseTracking));
    EXPECT_FALSE(p.getHotkeyHold(Hotkey::Centre));
    EXPECT_FALSE(p.getHotkeyBeep(Hotkey::Centre));
    EXPECT_TRUE(p.getHotkeyBeep(Hotkey::PauseTracking));
    EXPECT_EQ(p.getOutputKey(AxisIndex::Yaw, KeyDirection::Pos), "Left");
    EXPECT_EQ(p.getOutputKey(AxisIndex::Yaw, KeyDirection::Neg), "");

    IniFile ini(path_);
    p.SaveProfile(ini);
    // The fallback "?" tells a missing key from one that is stored empty, which matters for the
    // hotkeys without a key.
    EXPECT_EQ(ini.readString("Mapping", "Center", "?"), "Ctrl+P");
    EXPECT_EQ(ini.readString("Mapping", "Pause", "?"), "Home");
    EXPECT_EQ(ini.readString("Mapping", "SmoothStable", "?"), ""); // no key saves as empty
    EXPECT_EQ(ini.readString("OutputKeys", "YawNeg", "?"), "");
}

TEST_F(ParametersTest, MouseFieldsAsStored) {
    struct Case {
        const char* content;
        std::function<bool(const TProfile&)> check;
        const char* what;
    };
    // The order of the two steps on mouse sources shows in the last MouseY case: 256 cut to 8 bits
    // is 0 and stays 0, whereas limiting first would give 5. A source is kept even when its
    // channel is disabled, so enabling it again finds the old choice.
    const Case cases[] = {
        {"[Output]\nmouseautopan=1\n", [](auto& p) { return bool(p.MouseAutoPan); },
         "autopan lower case"},
        {"[Output]\nMouseAutoPan=1\n", [](auto& p) { return bool(p.MouseAutoPan); },
         "autopan as written"},
        {"[Output]\nMouseX=3\nMouseXEnabled=1\n",
         [](auto& p) { return p.getMouseSource(0) == 3 && p.getMouseSourceEnabled(0); },
         "X enabled"},
        {"[Output]\nMouseX=3\nMouseXEnabled=0\n",
         [](auto& p) { return p.getMouseSource(0) == 3 && !p.getMouseSourceEnabled(0); },
         "X kept while disabled"},
        // Kept in 8 bits (300 reads as 44, -1 as 255), then limited to the axes.
        {"[Output]\nMouseWheel=300\n", [](auto& p) { return p.getMouseSource(2) == 5; },
         "300 in 8 bits"},
        {"[Output]\nMouseY=-1\n", [](auto& p) { return p.getMouseSource(1) == 5; }, "-1 in 8 bits"},
        {"[Output]\nMouseY=256\n", [](auto& p) { return p.getMouseSource(1) == 0; },
         "256 in 8 bits"},
        {"[Output]\nTIR=0\nFS=1\n",
         [](auto& p) { return !p.getOutput(OutputSwitch::TIR) && p.getOutput(OutputSwitch::FS); },
         "outputs"},
        {"[Deadzone]\nDynamic=lots\nPoint=-4\n",
         [](auto& p) { return p.Dynamic == 15 && p.Point == 1; }, "word and negative"},
        {"[YawCfg]\nX3=361\ny3=$10\n",
         [](auto& p) {
             // Curve keys count from 0, so X3 and y3 fill the last of the four points, and $10 is
             // hexadecimal 16. Point 2 has no keys and must stay untouched.
             return p.curvePointsOf(0)[3] == CurvePoint{361, 16} &&
                    p.curvePointsOf(0)[2] == CurvePoint{};
         },
         "curve point"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.check(loadProfile(c.content))) << c.what;
    }
}

TEST_F(ParametersTest, ProfileRoundTripAndStableBytes) {
    const TProfile original = unusualProfile();
    IniFile ini(path_);
    original.SaveProfile(ini);
    TProfile loaded;
    loaded.LoadProfile(ini);
    expectSameProfile(loaded, original);
    const std::string bytes = readFile(path_);
    loaded.SaveProfile(ini);
    EXPECT_EQ(readFile(path_), bytes);
    // A file whose no-key texts say "None" settles after one save.
    ini.writeString("Mapping", "Pitch", "None");
    // The load turns None into an empty text, and the save writes that back as an empty value,
    // which is what the file held before.
    loaded.LoadProfile(ini);
    loaded.SaveProfile(ini);
    EXPECT_EQ(readFile(path_), bytes);
}

TEST_F(ParametersTest, RefusedWriteReportsPathAndEndsTheSave) {
    // A path below a regular file can't be created by any user, so the refusal doesn't depend on
    // permissions, which root would bypass.
    const auto blocker = folder_ / "plain-file";
    writeFile(blocker, "x");
    const auto path = blocker / "Kelvane.ini";
    IniFile ini(path);
    // Loading from the unreachable path must not throw; only saving reports the problem.
    const TConfig c(ini);
    try {
        c.SaveSettings(ini);
        FAIL() << "the save was not refused";
    } catch (const IniWriteError& e) {
        EXPECT_STREQ(e.what(), ("Unable to write to " + path.string()).c_str());
    }
    TProfile p;
    EXPECT_THROW(p.SaveProfile(ini), IniWriteError);
}

// A save refused because of one value is not undone: the keys written before it stay in the file,
// and nothing after it is written. The checks therefore depend on the save order, with
// SmoothStable before SmoothRaw and the Mapping section before OutputKeys.
TEST_F(ParametersTest, SaveEndsAtTheFirstRefusedKey) {
    IniFile ini(path_);
    TProfile p;
    p.LoadProfile(ini);
    p.setHotkey(Hotkey::SmoothRaw, "Ctrl+\nX"); // a text no line can hold
    EXPECT_THROW(p.SaveProfile(ini), IniWriteError);
    // Uses a second IniFile on the same path, so the checks don't rest on anything held by the
    // object whose save failed.
    IniFile reread(path_);
    EXPECT_TRUE(reread.valueExists("Mapping", "SmoothStableHold"));
    EXPECT_FALSE(reread.valueExists("Mapping", "SmoothRaw"));
    EXPECT_FALSE(reread.valueExists("Mapping", "SmoothRawBeep"));
    EXPECT_FALSE(reread.sectionExists("OutputKeys"));
}

// Here the refusal comes from the system during writing, and none of the save may reach the file:
// neither the new threshold nor a part of the other keys.
TEST_F(ParametersTest, SaveTheDiskRefusesLeavesTheOldFileWhole) {
    const std::string old = "[Camera]\nDevice=1\n[Defaults]\nThreshold=5\n";
    IniFile ini(file(old));
    TConfig config(ini);
    config.Threshold = 6;
    ::rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // By default this signal ends the process when a write passes the size limit. With the signal
    // ignored, the write fails with an error instead, which the save can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ::rlimit limit = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards. The old text
    // is 41 bytes and fits well within the 200.
    limit.rlim_cur = 200; // far less than the whole settings
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The limit and the signal setting apply to the whole process and are restored just below. An
    // ASSERT here would return from the test on failure and skip that, leaving later tests with
    // the small limit.
    EXPECT_THROW(config.SaveSettings(ini), IniWriteError);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(readFile(path_), old);
    EXPECT_EQ(TConfig(ini).Threshold, 5);
}

} // namespace

// Every ranged value read from a file is limited to its control's range: at its ends it reads
// as written, past them (and at the ends of int32) as the nearest end. A damaged or hostile
// file can then never give games an output that no control could.
TEST_F(ParametersTest, EveryRangedValueIsLimitedToItsControl) {
    // One key of the file with its range. Exactly one of the two functions is set, and that
    // decides whether the text is loaded as a profile or as a config.
    struct Key {
        std::string section, key;
        std::int32_t min, max;
        std::function<std::int32_t(const TProfile&)> profileField; // or
        std::function<std::int32_t(const TConfig&)> configField;
    };
    std::vector<Key> keys;
    const auto profileKey = [&](std::string section, std::string key, std::int32_t min,
                                std::int32_t max, std::function<std::int32_t(const TProfile&)> f) {
        // The empty braces leave configField unset; the final loop picks the loader by testing
        // profileField.
        keys.push_back({std::move(section), std::move(key), min, max, std::move(f), {}});
    };
    const auto configKey = [&](std::string section, std::string key, std::int32_t min,
                               std::int32_t max, std::function<std::int32_t(const TConfig&)> f) {
        keys.push_back({std::move(section), std::move(key), min, max, {}, std::move(f)});
    };
    for (int a = 0; a < kAxisCount; ++a) {
        const std::string axis{kAxisNames[a]};
        for (int k = 0; k < 4; ++k) {
            // The lambdas capture a and k by value because they run in the last loop, after these
            // counters have gone.
            profileKey(axis + "Cfg", "X" + std::to_string(k), 0, 361,
                       [a, k](const TProfile& p) { return p.curvePointsOf(a)[k].x; });
            profileKey(axis + "Cfg", "Y" + std::to_string(k), 0, 104,
                       [a, k](const TProfile& p) { return p.curvePointsOf(a)[k].y; });
        }
        profileKey("Sensitivity", axis, 1, 200,
                   [a](const TProfile& p) { return p.getSensitivity(a); });
        profileKey("Deadzone", axis, 1, 200, [a](const TProfile& p) { return p.getDeadzone(a); });
        profileKey("OutputKeys", axis + "Threshold", 1, 100,
                   [a](const TProfile& p) { return p.getOutputKeyThreshold(a); });
        configKey("Sensitivity", axis, 1, 200,
                  [a](const TConfig& c) { return c.getSensitivity(a); });
        configKey("Deadzone", axis, 1, 200, [a](const TConfig& c) { return c.getDeadzone(a); });
    }
    profileKey("Defaults", "Average", 1, 10, [](const TProfile& p) { return p.Average; });
    profileKey("Deadzone", "Zooming", 1, 200, [](const TProfile& p) { return p.Zooming; });
    profileKey("Deadzone", "SmoothStableMultiplier", 1, 50,
               [](const TProfile& p) { return p.SmoothStableMultiplier; });
    profileKey("Deadzone", "SmoothRawMultiplier", 1, 98,
               [](const TProfile& p) { return p.SmoothRawMultiplier; });
    profileKey("Deadzone", "Dynamic", 1, 40, [](const TProfile& p) { return p.Dynamic; });
    profileKey("Deadzone", "Point", 1, 50, [](const TProfile& p) { return p.Point; });
    // Mouse sources are left out of this table because they are cut to 8 bits before being
    // limited, so a value above the range need not read as its upper end.
    profileKey("Output", "MouseWheelScale", 1, 100,
               [](const TProfile& p) { return p.MouseWheelScale; });
    profileKey("Output", "PPJoyControllerNumber", 1, 17,
               [](const TProfile& p) { return p.PPJoyControllerNumber; });
    configKey("Defaults", "Threshold", 0, 255, [](const TConfig& c) { return c.Threshold; });
    configKey("Defaults", "NumberInterpolationSamples", 1, 4,
              [](const TConfig& c) { return c.NumberInterpolationSamples; });
    configKey("Defaults", "AutoCenteringSpeed", 1, 70,
              [](const TConfig& c) { return c.AutoCenteringSpeed; });
    configKey("Defaults", "InterpWebcamFPS", 0, 120,
              [](const TConfig& c) { return c.InterpWebcamFPS; });
    configKey("Defaults", "LeftClipMount", 0, 1, [](const TConfig& c) { return c.LeftClipMount; });
    configKey("Deadzone", "Zooming", 1, 200, [](const TConfig& c) { return c.Zooming; });
    // Same index order as the offsets in TConfig; only the last, XZ, goes up to 300.
    const std::array<std::int32_t, 4> offsetMax{200, 200, 200, 300};
    const std::array<const char*, 4> offsetNames{"YX", "XX", "XY", "XZ"};
    for (int i = 0; i < 4; ++i) {
        configKey("Offset3Pts", offsetNames[i], 0, offsetMax[i],
                  [i](const TConfig& c) { return c.getOffset3Pts(i); });
    }

    // 64-bit values leave room to step past a range and to print the result without overflow. The
    // two extremes still fit in 32 bits, so they must be limited rather than replaced by the
    // default.
    constexpr std::int64_t kLowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kHighest = std::numeric_limits<std::int32_t>::max();
    for (const Key& k : keys) {
        // For Threshold, with a range of 0 to 255, this writes -2147483648, -1, 0, 255, 256 and
        // 2147483647, and expects 0, 0, 0, 255, 255 and 255.
        const std::int64_t written[] = {kLowest, k.min - 1LL, k.min, k.max, k.max + 1LL, kHighest};
        for (const std::int64_t value : written) {
            const std::string content =
                "[" + k.section + "]\n" + k.key + "=" + std::to_string(value) + "\n";
            // The type is given explicitly because value is 64-bit and the bounds are 32-bit, so
            // std::clamp couldn't deduce a single type.
            const std::int64_t expected = std::clamp<std::int64_t>(value, k.min, k.max);
            const std::int32_t read = k.profileField ? k.profileField(loadProfile(content))
                                                     : k.configField(loadConfig(content));
            EXPECT_EQ(read, expected) << content;
        }
    }
}
