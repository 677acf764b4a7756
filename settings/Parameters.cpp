/*
 * Moves two settings records, TConfig and TProfile, between memory and an INI file, one named key
 * for each stored value. Both loaders give a missing or malformed value its default, and pull most
 * numbers into the range of their control; the savers write what the record holds without limiting
 * it, so ranges are enforced on the way in. Each load or save opens an IniFile::Batch first, so
 * that a load sees a single version of the file and a save replaces it at most once. Section
 * names, key names and index order are the contract between a loader and its saver: a change on
 * one side needs the same change on the other.
 */
#include "settings/Parameters.h"

#include "settings/IniFile.h"
#include "settings/Rounding.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The position here is the index into BinaryOptions_ and into the defaults below, so the two
// tables must keep the same order. The spelling is the key in the file: a corrected name would no
// longer find values already stored.
constexpr std::array<std::string_view, kBinaryOptionCount> kBinaryOptionNames{
    "LaunchatStartup", "StartMinimized",  "ConfirmClose",
    "AutoMinimize",    "AutoLoadProfile", "AutoSaveProfile"};
// Matched to the names by position: ConfirmClose, AutoMinimize and AutoLoadProfile start on, the
// other three off.
constexpr std::array<bool, kBinaryOptionCount> kBinaryOptionDefaults{false, false, true,
                                                                     true,  true,  false};

// No table of defaults goes with these names, because a missing head aid reads as 1, which is on.
constexpr std::array<std::string_view, kHeadAidCount> kHeadAidNames{
    "WhiteSky", "Sphere", "Axes", "Labels", "Tracking", "LimitBox", "LimitBoxAbs", "LimitRotation"};

// Names, defaults and ranges of the offsets are three tables sharing one index. XZ, for example,
// is last in each: default 190, range 0 to 300.
constexpr std::array<std::string_view, kOffset3PtsCount> kOffset3PtsNames{"YX", "XX", "XY", "XZ"};
constexpr std::array<std::int32_t, kOffset3PtsCount> kOffset3PtsDefaults{100, 53, 58, 190};

constexpr std::string_view kClipSection = "Threepoint_clip_dimensions";
constexpr std::string_view kCapSection = "Threepoint_cap_dimensions";
constexpr std::string_view kFourSection = "Fourpoint_dimensions";

// Stored centre offsets are the offset times this, rounded.
constexpr double kCenterScale = 10000.0;

// A value that the window sets with a control of this range: a file can hold anything, and a
// damaged or hostile one must not give games an output that no control could (a curve point
// of -2147483648 once sent a yaw of a billion degrees). Out-of-range values read as the
// nearest limit, which is what the control shows for them.
struct Range {
    // Both ends are included, and min must not exceed max, because std::clamp is undefined for a
    // reversed range.
    std::int32_t min;
    std::int32_t max;
};
// Also limits the Deadzone values and Zooming, in both records.
constexpr Range kPercent{1, 200};      // sensitivity, smoothing, zoom smoothing
constexpr Range kThreshold{0, 255};    // tbSeuil
constexpr Range kSampleCount{1, 4};    // 1 + udNumExtraInterpSamples (0..3)
constexpr Range kCentringSpeed{1, 70}; // tbAutoCenteringSpeed
constexpr Range kWebcamFps{0, 120};    // udInterpWebcamFPS
constexpr Range kClipMount{0, 1};      // left or right side
constexpr Range kFieldOfView{kFieldOfViewMinimum, kFieldOfViewMaximum}; // udFieldOfView
constexpr Range kAverage{1, 10};                                        // tbAverage
// The upper end is the last axis index, so a loaded source can index the axes.
constexpr Range kMouseSource{0, kAxisCount - 1};
constexpr Range kWheelScale{1, 100};   // tbMouseWheelScale
constexpr Range kJoystick{1, 17};      // udPPJoyController
constexpr Range kSmoothStable{1, 50};  // tbSmoothStable
constexpr Range kSmoothRaw{1, 98};     // tbSmoothRaw
constexpr Range kDynamic{1, 40};       // tbDynamicDeadzone
constexpr Range kPointDeadzone{1, 50}; // tbPointDeadzone
constexpr Range kKeyThreshold{1, 100}; // tbKeyOutput*Threshold
constexpr Range kCurveX{0, kCurvePlotWidth};
constexpr Range kCurveY{0, kCurvePlotHeight};
// tb3POffset*: YX, XX, XY 0..200, XZ 0..300.
constexpr std::array<Range, kOffset3PtsCount> kOffset3PtsRanges{Range{0, 200}, Range{0, 200},
                                                                Range{0, 200}, Range{0, 300}};

// The default passes through the clamp too, so it should lie within the range or it will be
// changed. With Threshold (default 100, range 0 to 255), a stored 999 reads as 255, -5 as 0, "$40"
// as 64, and "12abc" as 100 because the whole text must be a number.
std::int32_t readRanged(IniFile& file, std::string_view section, std::string_view key,
                        std::int32_t defaultValue, Range range) {
    return std::clamp(file.readInteger(section, key, defaultValue), range.min, range.max);
}

// A dimension as stored: made positive (in 64 bits, so the lowest int32 has a magnitude).
float readDimension(IniFile& file, std::string_view section, std::string_view key,
                    std::int32_t defaultValue) {
    return static_cast<float>(std::llabs(file.readInteger(section, key, defaultValue)));
}

// The exact comparison works because readDimension yields whole numbers. It has to run after the
// read: a missing clip x1 already holds its default of 60 and stays, while a stored 0 becomes 30.
void replaceZero(float& value, float replacement) {
    if (value == 0.0f) {
        value = replacement;
    }
}

// Drops the sign, as readDimension does, and keeps whole units: 12.4 is stored as 12. A size that
// rounds to 0 does not come back as 0, since loading puts a replacement in its place.
void writeDimension(IniFile& file, std::string_view section, std::string_view key, float value) {
    file.writeInteger(section, key, roundHalfEven(std::fabs(static_cast<double>(value))));
}

// The axis is not checked, so callers must pass an index from 0 to kAxisCount - 1.
std::string axisKey(int axis, std::string_view suffix) {
    std::string key{kAxisNames[axis]};
    key += suffix;
    return key;
}

std::string curveSection(int axis) {
    return axisKey(axis, "Cfg");
}

// Works for a single digit: 'Y' and 2 give "Y2", but a k above 9 would run past the digit
// characters.
std::string pointKey(char coordinate, int k) {
    std::string key(1, coordinate);
    key += static_cast<char>('0' + k);
    return key;
}

// Shortcut texts: an empty text or "None" means no key, held in the record as "".
constexpr std::string_view kNoKey = "None";

// The read default is "None" itself, so a missing key takes the same path as a stored "None" and
// ends up empty. Other texts are returned as stored, without checking that they name a real
// shortcut.
std::string readShortcut(IniFile& file, std::string_view section, std::string_view key) {
    std::string text = file.readString(section, key, kNoKey);
    if (text.size() == kNoKey.size()) {
        bool none = true;
        for (std::size_t i = 0; i < text.size() && none; ++i) {
            const char c = text[i];
            // Setting bit 0x20 turns an ASCII capital into its small letter ('N' 0x4E becomes 'n'
            // 0x6E), so "NONE" and "none" match as well. As "None" is all letters, no other
            // characters can match by accident.
            none = (c | 0x20) == (kNoKey[i] | 0x20);
        }
        if (none) {
            text.clear();
        }
    }
    return text;
}

} // namespace

// Does not depend on what the record held before: the fields read here are overwritten, with
// defaults where the file is missing or unreadable. Nothing is written, so the end of the batch
// leaves the file alone.
void TConfig::LoadSettings(IniFile& file) {
    IniFile::Batch snapshot(file); // every key from one version of the file
    constexpr std::string_view d = "Defaults";
    Tracking_Method = static_cast<std::uint8_t>(file.readInteger(d, "Tracking_Method", 0));
    Threshold = readRanged(file, d, "Threshold", 100, kThreshold);
    Profile = file.readString(d, "Profile", "Default.kvx");
    LeftClipMount = readRanged(file, d, "LeftClipMount", 0, kClipMount);
    NumberInterpolationSamples = readRanged(file, d, "NumberInterpolationSamples", 2, kSampleCount);
    AutoNumberInterpolationSamples = file.readBool(d, "AutoNumberInterpolationSamples", true);
    AutoCentering = file.readBool(d, "AutoCentering", false);
    AutoCenteringSpeed = readRanged(file, d, "AutoCenteringSpeed", 25, kCentringSpeed);
    InterpWebcamFPS = readRanged(file, d, "InterpWebcamFPS", 30, kWebcamFps);

    for (int i = 0; i < kBinaryOptionCount; ++i) {
        BinaryOptions_[i] =
            file.readBool("BinaryOptions", kBinaryOptionNames[i], kBinaryOptionDefaults[i]);
    }
    for (int i = 0; i < kHeadAidCount; ++i) {
        // Tests for above 0 rather than using readBool, so a stored -1 turns a head aid off,
        // whereas it would turn a binary option on.
        HeadAids_[i] = file.readInteger("HeadAids", kHeadAidNames[i], 1) > 0;
    }

    // assign sets the size and clears old points, which makes the indexed writes below valid for
    // an empty record and for a second load.
    ThreePointClip.assign(2, Point2D32f{});
    ThreePointClip[0].x = readDimension(file, kClipSection, "x1", 60);
    ThreePointClip[0].y = readDimension(file, kClipSection, "y1", 60);
    ThreePointClip[1].x = readDimension(file, kClipSection, "x2", 80);
    ThreePointClip[1].y = readDimension(file, kClipSection, "y2", 80);
    ThreePointCap.assign(1, Point3D32f{});
    ThreePointCap[0].x = readDimension(file, kCapSection, "x", 70);
    ThreePointCap[0].y = readDimension(file, kCapSection, "y", 80);
    ThreePointCap[0].z = readDimension(file, kCapSection, "z", 100);
    // Four points are held but five coordinates are stored: x, y and z of point 1, y and z of
    // point 2. The rest stay 0.
    FourPoint.assign(4, Point3D32f{});
    FourPoint[1].x = readDimension(file, kFourSection, "x1", 70);
    FourPoint[1].y = readDimension(file, kFourSection, "y1", 80);
    FourPoint[1].z = readDimension(file, kFourSection, "z1", 100);
    FourPoint[2].y = readDimension(file, kFourSection, "y2", 20);
    FourPoint[2].z = readDimension(file, kFourSection, "z2", 40);
    // A stored 0 is replaced by a usable dimension (not always the read default).
    replaceZero(ThreePointClip[0].x, 30);
    replaceZero(ThreePointClip[0].y, 30);
    replaceZero(ThreePointClip[1].x, 50);
    replaceZero(ThreePointClip[1].y, 50);
    replaceZero(ThreePointCap[0].x, 30);
    replaceZero(ThreePointCap[0].y, 30);
    replaceZero(ThreePointCap[0].z, 50);
    // For the four-point model the replacements equal the read defaults, so a stored 0 and a
    // missing key give the same size. The clip and cap above use smaller replacements than their
    // defaults.
    replaceZero(FourPoint[1].x, 70);
    replaceZero(FourPoint[1].y, 80);
    replaceZero(FourPoint[1].z, 100);
    replaceZero(FourPoint[2].y, 20);
    replaceZero(FourPoint[2].z, 40);

    for (int axis = 0; axis < kAxisCount; ++axis) {
        // The file holds whole numbers, so a stored 12345 becomes 1.2345. A text such as "1.5" is
        // not an integer and reads as 0. No range is applied here.
        Center_[axis] =
            static_cast<float>(file.readInteger("Center", kAxisNames[axis], 0) / kCenterScale);
    }
    for (int i = 0; i < kOffset3PtsCount; ++i) {
        Offset3Pts_[i] = readRanged(file, "Offset3Pts", kOffset3PtsNames[i], kOffset3PtsDefaults[i],
                                    kOffset3PtsRanges[i]);
    }
    // TProfile uses the same sections and axis keys for these three settings, so saving both
    // records to one file would make the later save overwrite the earlier one's values.
    for (int axis = 0; axis < kAxisCount; ++axis) {
        Inverted_[axis] = file.readBool("Inverted", kAxisNames[axis], false);
        Sensitivity_[axis] = readRanged(file, "Sensitivity", kAxisNames[axis], 100, kPercent);
        Deadzone_[axis] = readRanged(file, "Deadzone", kAxisNames[axis], 100, kPercent);
    }
    Zooming = readRanged(file, "Deadzone", "Zooming", 1, kPercent);
    PrecisePose = file.readBool(d, "PrecisePose", false);
    // Uses the same default constant that SaveSettings compares with: a key left out on saving
    // must read back as that very value.
    FieldOfView = readRanged(file, d, "FieldOfView", kFieldOfViewDefault, kFieldOfView);
}

// If a write throws, the batch's destructor still tries to store the keys written before it. When
// every value already matches the file's text, nothing counts as changed and the file is not
// replaced.
void TConfig::SaveSettings(IniFile& file) const {
    IniFile::Batch batch(file); // one replacement of the file for the whole record
    constexpr std::string_view d = "Defaults";
    file.writeInteger(d, "Tracking_Method", Tracking_Method);
    file.writeInteger(d, "Threshold", Threshold);
    // An empty name is stored as an empty value and reads back empty, not as "Default.kvx",
    // because the key exists. A line break in the name makes the write throw.
    file.writeString(d, "Profile", Profile);
    file.writeInteger(d, "LeftClipMount", LeftClipMount);
    file.writeInteger(d, "NumberInterpolationSamples", NumberInterpolationSamples);
    file.writeBool(d, "AutoNumberInterpolationSamples", AutoNumberInterpolationSamples);
    file.writeBool(d, "AutoCentering", AutoCentering);
    file.writeInteger(d, "AutoCenteringSpeed", AutoCenteringSpeed);
    file.writeInteger(d, "InterpWebcamFPS", InterpWebcamFPS);

    for (int i = 0; i < kBinaryOptionCount; ++i) {
        file.writeBool("BinaryOptions", kBinaryOptionNames[i], BinaryOptions_[i]);
    }
    for (int i = 0; i < kHeadAidCount; ++i) {
        file.writeInteger("HeadAids", kHeadAidNames[i], HeadAids_[i] ? 1 : 0);
    }

    // Arrays shorter than their model (never loaded) save their missing points as 0.
    const auto clip = [this](std::size_t i) {
        return i < ThreePointClip.size() ? ThreePointClip[i] : Point2D32f{};
    };
    const auto cap = ThreePointCap.empty() ? Point3D32f{} : ThreePointCap[0];
    const auto four = [this](std::size_t i) {
        return i < FourPoint.size() ? FourPoint[i] : Point3D32f{};
    };
    // A record that was never loaded stores 0 here, and the next load turns that into the
    // replacement size, 30 for this key.
    writeDimension(file, kClipSection, "x1", clip(0).x);
    writeDimension(file, kClipSection, "y1", clip(0).y);
    writeDimension(file, kClipSection, "x2", clip(1).x);
    writeDimension(file, kClipSection, "y2", clip(1).y);
    writeDimension(file, kCapSection, "x", cap.x);
    writeDimension(file, kCapSection, "y", cap.y);
    writeDimension(file, kCapSection, "z", cap.z);
    // Must cover the same five coordinates that LoadSettings reads.
    writeDimension(file, kFourSection, "x1", four(1).x);
    writeDimension(file, kFourSection, "y1", four(1).y);
    writeDimension(file, kFourSection, "z1", four(1).z);
    writeDimension(file, kFourSection, "y2", four(2).y);
    writeDimension(file, kFourSection, "z2", four(2).z);

    for (int axis = 0; axis < kAxisCount; ++axis) {
        // Scaling is done in double and then rounded, because a float rarely holds a decimal
        // exactly: 1.2345 may scale to slightly more or less than 12345, and truncation could lose
        // a unit. Steps finer than 0.0001 are lost.
        file.writeInteger("Center", kAxisNames[axis],
                          roundHalfEven(static_cast<double>(Center_[axis]) * kCenterScale));
    }
    for (int i = 0; i < kOffset3PtsCount; ++i) {
        file.writeInteger("Offset3Pts", kOffset3PtsNames[i], Offset3Pts_[i]);
    }
    for (int axis = 0; axis < kAxisCount; ++axis) {
        file.writeBool("Inverted", kAxisNames[axis], Inverted_[axis]);
        file.writeInteger("Sensitivity", kAxisNames[axis], Sensitivity_[axis]);
        file.writeInteger("Deadzone", kAxisNames[axis], Deadzone_[axis]);
    }
    file.writeInteger("Deadzone", "Zooming", Zooming);
    // Keys beyond the design's: only once they matter, so that a design file stays byte for
    // byte as it was while nobody uses them.
    if (PrecisePose || file.valueExists(d, "PrecisePose")) {
        // The test for an existing key matters when the option is switched off: with PrecisePose=1
        // in the file, skipping a false value would bring the option back at the next load.
        file.writeBool(d, "PrecisePose", PrecisePose);
    }
    // Likewise, going back to the default has to overwrite a stored field of view, or the old one
    // would return.
    if (FieldOfView != kFieldOfViewDefault || file.valueExists(d, "FieldOfView")) {
        file.writeInteger(d, "FieldOfView", FieldOfView);
    }
    // Committing here, not in the destructor, lets a failed replacement reach the caller as
    // IniWriteError.
    batch.commit();
}

void TProfile::LoadProfile(IniFile& file) {
    IniFile::Batch snapshot(file); // every key from one version of the file
    Average = readRanged(file, "Defaults", "Average", 1, kAverage);
    for (int axis = 0; axis < kAxisCount; ++axis) {
        // Each axis has its own section, the axis name followed by "Cfg", with keys X0 to X3 and
        // Y0 to Y3. Missing points read as (0, 0).
        const std::string section = curveSection(axis);
        for (int k = 0; k < 4; ++k) {
            curvePoints_[axis][k].y = readRanged(file, section, pointKey('Y', k), 0, kCurveY);
            curvePoints_[axis][k].x = readRanged(file, section, pointKey('X', k), 0, kCurveX);
        }
        Sensitivity_[axis] = readRanged(file, "Sensitivity", kAxisNames[axis], 100, kPercent);
        Deadzone_[axis] = readRanged(file, "Deadzone", kAxisNames[axis], 100, kPercent);
        Inverted_[axis] = file.readBool("Inverted", kAxisNames[axis], false);
        AxisEnabled_[axis] = file.readBool("AxisEnabled", kAxisNames[axis], true);
    }
    // Zooming shares the Deadzone section with the axis keys but defaults to 1, not 100.
    Zooming = readRanged(file, "Deadzone", "Zooming", 1, kPercent);
    // Narrowing to 8 bits comes before the limit, so a stored 256 becomes 0, while -1 becomes 255
    // and then the last axis.
    for (int c = 0; c < kMouseChannelCount; ++c) {
        // Kept in 8 bits as the record stores it, then limited to the axes.
        mouseSources_[c] = static_cast<std::uint8_t>(std::clamp<std::int32_t>(
            static_cast<std::uint8_t>(file.readInteger("Output", kMouseChannelNames[c], 0)),
            kMouseSource.min, kMouseSource.max));
        // The switch has its own key, so a disabled channel keeps its chosen source.
        mouseSourceEnabled_[c] =
            file.readBool("Output", std::string(kMouseChannelNames[c]) + "Enabled", false);
    }
    // Written "MouseAutoPan"; names match without regard to case, so this is the same key.
    MouseAutoPan = file.readBool("Output", "MouseAutopan", false);
    MouseAbsolute = file.readBool("Output", "MouseAbsolute", false);
    MouseWheelScale = readRanged(file, "Output", "MouseWheelScale", 50, kWheelScale);
    PPJoyControllerNumber = readRanged(file, "Output", "PPJoyControllerNumber", 1, kJoystick);
    for (int i = 0; i < kOutputCount; ++i) {
        // With no output keys in the file, TIR alone is on; a stored key overrides this for its
        // own output.
        outputs_[i] = file.readBool("Output", kOutputNames[i], i == OutputSwitch::TIR);
    }
    SmoothStableMultiplier =
        readRanged(file, "Deadzone", "SmoothStableMultiplier", 25, kSmoothStable);
    SmoothRawMultiplier = readRanged(file, "Deadzone", "SmoothRawMultiplier", 25, kSmoothRaw);
    Dynamic = readRanged(file, "Deadzone", "Dynamic", 15, kDynamic);
    Point = readRanged(file, "Deadzone", "Point", 10, kPointDeadzone);
    MiddleMouse = file.readBool("Mapping", "MiddleMouse", false);
    // Each hotkey takes three keys in Mapping: its name, the name with "Beep" and the name with
    // "Hold". By default there is no shortcut, the beep is on, and hold is on for Centre alone.
    for (int i = 0; i < kHotkeyCount; ++i) {
        const std::string name{kHotkeyNames[i]};
        hotkeys_[i] = readShortcut(file, "Mapping", name);
        hotkeyBeeps_[i] = file.readBool("Mapping", name + "Beep", true);
        hotkeyHolds_[i] = file.readBool("Mapping", name + "Hold", i == Hotkey::Centre);
    }
    // Keys here are the axis name plus a suffix, and the Pos and Neg directions hold separate
    // shortcuts.
    for (int axis = 0; axis < kAxisCount; ++axis) {
        outputKeyThresholds_[axis] =
            readRanged(file, "OutputKeys", axisKey(axis, "Threshold"), 50, kKeyThreshold);
        outputKeyAutoPress_[axis] = file.readBool("OutputKeys", axisKey(axis, "AutoPress"), true);
        outputKeys_[axis][KeyDirection::Pos] =
            readShortcut(file, "OutputKeys", axisKey(axis, "Pos"));
        outputKeys_[axis][KeyDirection::Neg] =
            readShortcut(file, "OutputKeys", axisKey(axis, "Neg"));
    }
}

// Writes all its keys whatever their values, unlike SaveSettings, which leaves out two unused
// ones. The order of writes shapes a new file, since new sections and keys are appended; in an
// existing file, keys keep their places.
void TProfile::SaveProfile(IniFile& file) const {
    IniFile::Batch batch(file); // one replacement of the file for the whole record
    file.writeInteger("Defaults", "Average", Average);
    for (int axis = 0; axis < kAxisCount; ++axis) {
        file.writeInteger("Sensitivity", kAxisNames[axis], Sensitivity_[axis]);
        file.writeInteger("Deadzone", kAxisNames[axis], Deadzone_[axis]);
        file.writeBool("Inverted", kAxisNames[axis], Inverted_[axis]);
        file.writeBool("AxisEnabled", kAxisNames[axis], AxisEnabled_[axis]);
    }
    // A second pass over the axes puts the curve sections after AxisEnabled in a new file. Loading
    // finds keys by name, so this affects layout only.
    for (int axis = 0; axis < kAxisCount; ++axis) {
        const std::string section = curveSection(axis);
        for (int k = 0; k < 4; ++k) {
            file.writeInteger(section, pointKey('X', k), curvePoints_[axis][k].x);
            file.writeInteger(section, pointKey('Y', k), curvePoints_[axis][k].y);
        }
    }
    file.writeInteger("Deadzone", "Zooming", Zooming);
    for (int c = 0; c < kMouseChannelCount; ++c) {
        file.writeInteger("Output", kMouseChannelNames[c], mouseSources_[c]);
        file.writeBool("Output", std::string(kMouseChannelNames[c]) + "Enabled",
                       mouseSourceEnabled_[c]);
    }
    file.writeBool("Output", "MouseAutoPan", MouseAutoPan);
    file.writeBool("Output", "MouseAbsolute", MouseAbsolute);
    file.writeInteger("Output", "MouseWheelScale", MouseWheelScale);
    file.writeInteger("Output", "PPJoyControllerNumber", PPJoyControllerNumber);
    for (int i = 0; i < kOutputCount; ++i) {
        file.writeBool("Output", kOutputNames[i], outputs_[i]);
    }
    // In a new file these keys join the Deadzone section begun above, after Zooming, even though
    // other sections have been written since.
    file.writeInteger("Deadzone", "SmoothStableMultiplier", SmoothStableMultiplier);
    file.writeInteger("Deadzone", "SmoothRawMultiplier", SmoothRawMultiplier);
    file.writeInteger("Deadzone", "Dynamic", Dynamic);
    file.writeInteger("Deadzone", "Point", Point);
    file.writeBool("Mapping", "MiddleMouse", MiddleMouse);
    for (int i = 0; i < kHotkeyCount; ++i) {
        const std::string name{kHotkeyNames[i]};
        // No shortcut is written as an empty value, so a "None" in the file is replaced by nothing
        // at the first save. readShortcut treats both alike.
        file.writeString("Mapping", name, hotkeys_[i]);
        file.writeBool("Mapping", name + "Beep", hotkeyBeeps_[i]);
        file.writeBool("Mapping", name + "Hold", hotkeyHolds_[i]);
    }
    for (int axis = 0; axis < kAxisCount; ++axis) {
        file.writeInteger("OutputKeys", axisKey(axis, "Threshold"), outputKeyThresholds_[axis]);
        file.writeBool("OutputKeys", axisKey(axis, "AutoPress"), outputKeyAutoPress_[axis]);
        // Stored like the hotkeys, with an empty value for no key.
        file.writeString("OutputKeys", axisKey(axis, "Pos"), outputKeys_[axis][KeyDirection::Pos]);
        file.writeString("OutputKeys", axisKey(axis, "Neg"), outputKeys_[axis][KeyDirection::Neg]);
    }
    // Reached only when all the writes above succeeded; a failure to replace the file is passed on
    // to the caller.
    batch.commit();
}
