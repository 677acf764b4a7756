#pragma once

// TConfig, the installation's settings ("Kelvane.ini"), and TProfile, the current game
// profile ("Profiles/*.kvx").
//
// Threads: both records are written on the user-interface thread, except TConfig::Center,
// which the frame routine also writes while centring. The frame routine (capture thread)
// and the output worker read the numeric and boolean fields while the user-interface
// thread may write them; those fields are platform::Relaxed (32 bits or smaller, relaxed
// atomics). Text fields, the model dimensions and the curve points are touched by the
// user-interface thread only.

#include "platform/Relaxed.h"
#include "settings/Types.h"

#include <array>
#include <cstdint>
#include <string>

class IniFile;

template <typename T, std::size_t N>
using RelaxedArray = std::array<platform::Relaxed<T>, N>;

// Application options in "BinaryOptions", by index.
namespace BinaryOption {
enum : int {
    LaunchatStartup = 0,
    StartMinimized = 1,
    ConfirmClose = 2,
    AutoMinimize = 3,
    AutoLoadProfile = 4,
    AutoSaveProfile = 5
};
} // namespace BinaryOption
inline constexpr int kBinaryOptionCount = 6;
inline constexpr int kHeadAidCount = 8;
inline constexpr int kOffset3PtsCount = 4;
// The field of view a fresh configuration assumes, degrees across the image width (about that
// of common 640 × 480 webcams at their widest), and the range the Setup page offers.
inline constexpr std::int32_t kFieldOfViewDefault = 60;
inline constexpr std::int32_t kFieldOfViewMinimum = 20;
inline constexpr std::int32_t kFieldOfViewMaximum = 150;

class TConfig {
public:
    TConfig() = default; // every field 0 (the field of view its default), texts empty
    explicit TConfig(IniFile& file) { LoadSettings(file); }

    void LoadSettings(IniFile& file);
    // Throws IniWriteError ("Unable to write to %s") at the first refused write. The keys
    // go to the file in one replacement (an IniFile::Batch).
    void SaveSettings(IniFile& file) const;

    float getCenter(int axis) const { return Center_[axis]; }
    void setCenter(int axis, float value) { Center_[axis] = value; }
    std::int32_t getDeadzone(int axis) const { return Deadzone_[axis]; }
    void setDeadzone(int axis, std::int32_t value) { Deadzone_[axis] = value; }
    bool getInverted(int axis) const { return Inverted_[axis]; }
    void setInverted(int axis, bool value) { Inverted_[axis] = value; }
    std::int32_t getSensitivity(int axis) const { return Sensitivity_[axis]; }
    void setSensitivity(int axis, std::int32_t value) { Sensitivity_[axis] = value; }
    bool getHeadAids(int index) const { return HeadAids_[index]; }
    void setHeadAids(int index, bool value) { HeadAids_[index] = value; }
    std::int32_t getOffset3Pts(int index) const { return Offset3Pts_[index]; }
    void setOffset3Pts(int index, std::int32_t value) { Offset3Pts_[index] = value; }
    bool getBinaryOptions(int index) const { return BinaryOptions_[index]; }
    void setBinaryOptions(int index, bool value) { BinaryOptions_[index] = value; }

    // Model dimensions (user-interface thread only): clip 2 points (x holds z), cap 1 point,
    // four-point model 4 points of which point 1 (x, y, z) and point 2 (y, z) are stored
    // (FourPoint[1] = x1, y1, z1 and FourPoint[2] = 0, y2, z2; points 0 and 3 stay 0).
    TArrayOfPoint2D32f ThreePointClip;
    TArrayOfPoint3D32f ThreePointCap;
    TArrayOfPoint3D32f FourPoint;

    platform::Relaxed<std::int32_t> LeftClipMount;
    std::string Profile;
    platform::Relaxed<std::int32_t> Threshold;
    platform::Relaxed<std::uint8_t> Tracking_Method;
    platform::Relaxed<std::int32_t> NumberInterpolationSamples;
    platform::Relaxed<bool> AutoNumberInterpolationSamples;
    platform::Relaxed<bool> AutoCentering;
    platform::Relaxed<std::int32_t> AutoCenteringSpeed;
    platform::Relaxed<std::int32_t> InterpWebcamFPS;
    platform::Relaxed<std::int32_t> Zooming;
    // "Precise pose": full-perspective pose solves, and the camera's horizontal field of
    // view in degrees that gives them the focal length. Written to the file only once they
    // differ from their defaults (or are in it already), so a file of the design stays as
    // it was.
    platform::Relaxed<bool> PrecisePose;
    platform::Relaxed<std::int32_t> FieldOfView{kFieldOfViewDefault};

private:
    RelaxedArray<float, kAxisCount> Center_{};
    RelaxedArray<std::int32_t, kAxisCount> Deadzone_{};
    RelaxedArray<bool, kAxisCount> Inverted_{};
    RelaxedArray<std::int32_t, kAxisCount> Sensitivity_{};
    RelaxedArray<bool, kHeadAidCount> HeadAids_{};
    RelaxedArray<std::int32_t, kOffset3PtsCount> Offset3Pts_{};
    RelaxedArray<bool, kBinaryOptionCount> BinaryOptions_{};
};

// Hotkeys, by index in the record, in the "Mapping" keys and in the hotkey controls.
// Entry 0 is stored under "Center" but pauses; entry 1 is stored under "Pause" but centres.
// Stored files rely on this pairing.
namespace Hotkey {
enum : int {
    PauseTracking = 0,
    Centre = 1,
    SmoothStable = 2,
    SmoothRaw = 3,
    AxisYaw = 4, // 4..9: enable or disable an axis, AxisYaw + AxisIndex
    Mouse = 10,
    Joystick = 11,
    SixDOF = 12,
    SimConnect = 13,
    Keymap = 14
};
} // namespace Hotkey
inline constexpr int kHotkeyCount = 15;
inline constexpr std::array<std::string_view, kHotkeyCount> kHotkeyNames{
    "Center", "Pause", "SmoothStable", "SmoothRaw", "Yaw",  "Pitch",      "Roll",  "X",
    "Y",      "Z",     "Mouse",        "Joystick",  "6DOF", "SimConnect", "Keymap"};

// Output switches of section "Output", by index.
namespace OutputSwitch {
enum : int { TIR = 0, Mouse = 1, PPJoy = 2, Keys = 3, SimConnect = 4, FS = 5 };
} // namespace OutputSwitch
inline constexpr int kOutputCount = 6;
inline constexpr std::array<std::string_view, kOutputCount> kOutputNames{
    "TIR", "Mouse", "PPJoy", "Keys", "SimConnect", "FS"};

// Mouse channels: the X motion, the Y motion and the wheel, each driven by one axis.
inline constexpr int kMouseChannelCount = 3;
inline constexpr std::array<std::string_view, kMouseChannelCount> kMouseChannelNames{
    "MouseX", "MouseY", "MouseWheel"};

// Key output directions.
namespace KeyDirection {
enum : int { Pos = 0, Neg = 1 };
} // namespace KeyDirection

class TProfile {
public:
    TProfile() = default; // every field 0, texts empty

    // Every field from the file, each with its default; a missing file gives all defaults.
    void LoadProfile(IniFile& file);
    // Throws IniWriteError ("Unable to write to %s") at the first refused write. The keys
    // go to the file in one replacement (an IniFile::Batch).
    void SaveProfile(IniFile& file) const;

    bool getAxisEnabled(int axis) const { return AxisEnabled_[axis]; }
    void setAxisEnabled(int axis, bool value) { AxisEnabled_[axis] = value; }
    std::int32_t getDeadzone(int axis) const { return Deadzone_[axis]; }
    void setDeadzone(int axis, std::int32_t value) { Deadzone_[axis] = value; }
    bool getInverted(int axis) const { return Inverted_[axis]; }
    void setInverted(int axis, bool value) { Inverted_[axis] = value; }
    std::int32_t getSensitivity(int axis) const { return Sensitivity_[axis]; }
    void setSensitivity(int axis, std::int32_t value) { Sensitivity_[axis] = value; }

    // The four control points of an axis's response curve (user-interface thread only).
    CurvePoints& curvePointsOf(int axis) { return curvePoints_[axis]; }
    const CurvePoints& curvePointsOf(int axis) const { return curvePoints_[axis]; }

    // Shortcut texts (hotkeys and key output keys): no key is held as an empty text; the
    // file's "None" (or an empty value) loads as empty, and an empty text saves as empty.
    const std::string& getHotkey(int index) const { return hotkeys_[index]; }
    void setHotkey(int index, std::string text) { hotkeys_[index] = std::move(text); }
    bool getHotkeyBeep(int index) const { return hotkeyBeeps_[index]; }
    void setHotkeyBeep(int index, bool value) { hotkeyBeeps_[index] = value; }
    bool getHotkeyHold(int index) const { return hotkeyHolds_[index]; }
    void setHotkeyHold(int index, bool value) { hotkeyHolds_[index] = value; }

    // Kept in 8 bits: a stored 300 reads as 44.
    std::uint8_t getMouseSource(int channel) const { return mouseSources_[channel]; }
    void setMouseSource(int channel, std::uint8_t axis) { mouseSources_[channel] = axis; }
    bool getMouseSourceEnabled(int channel) const { return mouseSourceEnabled_[channel]; }
    void setMouseSourceEnabled(int channel, bool value) { mouseSourceEnabled_[channel] = value; }

    const std::string& getOutputKey(int axis, int direction) const {
        return outputKeys_[axis][direction];
    }
    void setOutputKey(int axis, int direction, std::string text) {
        outputKeys_[axis][direction] = std::move(text);
    }
    std::int32_t getOutputKeyThreshold(int axis) const { return outputKeyThresholds_[axis]; }
    void setOutputKeyThreshold(int axis, std::int32_t value) { outputKeyThresholds_[axis] = value; }
    bool getOutputKeyAutoPress(int axis) const { return outputKeyAutoPress_[axis]; }
    void setOutputKeyAutoPress(int axis, bool value) { outputKeyAutoPress_[axis] = value; }

    bool getOutput(int index) const { return outputs_[index]; }
    void setOutput(int index, bool value) { outputs_[index] = value; }

    platform::Relaxed<std::int32_t> Average;
    platform::Relaxed<std::int32_t> SmoothStableMultiplier;
    platform::Relaxed<std::int32_t> SmoothRawMultiplier;
    platform::Relaxed<std::int32_t> Dynamic;
    platform::Relaxed<bool> MouseAutoPan;
    platform::Relaxed<bool> MiddleMouse;
    platform::Relaxed<bool> MouseAbsolute;
    platform::Relaxed<std::int32_t> PPJoyControllerNumber;
    platform::Relaxed<std::int32_t> MouseWheelScale;
    platform::Relaxed<std::int32_t> Point;
    platform::Relaxed<std::int32_t> Zooming;

private:
    RelaxedArray<bool, kAxisCount> AxisEnabled_{};
    RelaxedArray<std::int32_t, kAxisCount> Deadzone_{};
    RelaxedArray<bool, kAxisCount> Inverted_{};
    std::array<CurvePoints, kAxisCount> curvePoints_{};
    RelaxedArray<std::int32_t, kAxisCount> Sensitivity_{};
    std::array<std::string, kHotkeyCount> hotkeys_{};
    std::array<bool, kHotkeyCount> hotkeyBeeps_{};
    std::array<bool, kHotkeyCount> hotkeyHolds_{};
    RelaxedArray<std::uint8_t, kMouseChannelCount> mouseSources_{};
    RelaxedArray<bool, kMouseChannelCount> mouseSourceEnabled_{};
    std::array<std::array<std::string, 2>, kAxisCount> outputKeys_{};
    RelaxedArray<std::int32_t, kAxisCount> outputKeyThresholds_{};
    RelaxedArray<bool, kAxisCount> outputKeyAutoPress_{};
    RelaxedArray<bool, kOutputCount> outputs_{};
};
