#pragma once

// A camera for tests: a table of controls and formats that behaves as a V4L2 driver does.
// Writes are checked the way drivers check them (unknown id, read-only, out of range, a menu
// entry that does not exist) and recorded; ids in `refused` fail with the given reason.
// Setting the exposure mode to manual makes the exposure time active, any other mode makes
// it inactive (V4L2's auto cluster).

#include "capture/CameraControls.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class FakeCameraControls final : public CameraControls {
public:
    std::vector<CameraControl> controls;
    std::vector<StreamFormat> formats;
    std::map<std::uint32_t, std::string> refused;               // id -> the device's reason
    std::vector<std::pair<std::uint32_t, std::int32_t>> writes; // accepted writes, in order
    int queries = 0;

    std::vector<CameraControl> queryControls(ControlValues values) override {
        ++queries;
        std::vector<CameraControl> copy = controls;
        for (CameraControl& control : copy) {
            if (values == ControlValues::Skip) {
                control.value = 0;
                control.hasValue = false;
            }
        }
        return copy;
    }

    ControlStatus getValue(std::uint32_t id, std::int32_t& value) override {
        CameraControl* control = find(id);
        if (control == nullptr) {
            return {"Invalid argument"};
        }
        if ((control->flags & kControlWriteOnly) != 0 || !control->hasValue) {
            return {"Permission denied"};
        }
        value = control->value;
        return {};
    }

    ControlStatus setValue(std::uint32_t id, std::int32_t value) override {
        CameraControl* control = find(id);
        if (control == nullptr) {
            return {"Invalid argument"};
        }
        if (control->readOnly()) {
            return {"Permission denied"};
        }
        if (auto it = refused.find(id); it != refused.end()) {
            return {it->second};
        }
        switch (control->kind) {
        case ControlKind::Integer:
        case ControlKind::Boolean:
            if (value < control->minimum || value > control->maximum) {
                return {"Numerical result out of range"};
            }
            break;
        case ControlKind::Menu:
        case ControlKind::IntegerMenu:
            if (std::none_of(control->menu.begin(), control->menu.end(),
                             [&](const MenuEntry& e) { return e.index == value; })) {
                return {"Invalid argument"};
            }
            break;
        case ControlKind::Button:
            break;
        default:
            return {"Invalid argument"};
        }
        if (control->kind != ControlKind::Button) {
            control->value = value;
        }
        writes.emplace_back(id, value);
        if (id == kExposureAutoId) {
            if (CameraControl* time = find(kExposureAbsoluteId)) {
                time->flags = value == kExposureManual ? time->flags & ~kControlInactive
                                                       : time->flags | kControlInactive;
            }
        }
        return {};
    }

    std::vector<StreamFormat> queryFormats() override { return formats; }

    CameraControl* find(std::uint32_t id) {
        for (CameraControl& control : controls) {
            if (control.id == id && control.kind != ControlKind::Class) {
                return &control;
            }
        }
        return nullptr;
    }

    // The last accepted value written to a control, or -1000000 when none was.
    std::int32_t lastWrite(std::uint32_t id) const {
        for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
            if (it->first == id) {
                return it->second;
            }
        }
        return -1000000;
    }
};

inline CameraControl fakeControl(std::uint32_t id, ControlKind kind, std::string name,
                                 std::int32_t minimum, std::int32_t maximum, std::int32_t value,
                                 std::uint32_t flags = 0) {
    CameraControl control;
    control.id = id;
    control.kind = kind;
    control.name = std::move(name);
    control.minimum = minimum;
    control.maximum = maximum;
    control.defaultValue = value;
    control.value = value;
    control.hasValue = kind != ControlKind::Class && kind != ControlKind::Button;
    control.flags = flags;
    return control;
}

// Ids of the table below (V4L2's).
namespace fakeid {
inline constexpr std::uint32_t kUserClass = 0x00980001;
inline constexpr std::uint32_t kBrightness = 0x00980900;
inline constexpr std::uint32_t kContrast = 0x00980901;
inline constexpr std::uint32_t kAutoWhiteBalance = 0x0098090c;
inline constexpr std::uint32_t kGain = 0x00980913;
inline constexpr std::uint32_t kHorizontalFlip = 0x00980914;
inline constexpr std::uint32_t kPowerLine = 0x00980918;
inline constexpr std::uint32_t kSharpness = 0x0098091b;
inline constexpr std::uint32_t kCameraClass = 0x009a0001;
inline constexpr std::uint32_t kExposureDynamicRate = 0x009a0903;
inline constexpr std::uint32_t kPanReset = 0x009a0906;
inline constexpr std::uint32_t kFocusAuto = 0x009a090c;
inline constexpr std::uint32_t kZoom = 0x009a090d;
} // namespace fakeid

// A typical webcam: a user page and a camera page. On the user page the booleans are auto
// white balance (0) and a read-only horizontal flip (1), the integers brightness -64..64
// (0), contrast 0..255 (1), gain 0..100 (2, refused by the camera) and sharpness 0..7 (3);
// power-line frequency is a menu. On the camera page the exposure mode is a menu without
// entry 0 (manual 1, aperture priority 3), the exposure time 3..2047 (integer 0), inactive
// until manual mode; booleans dynamic frame rate (0) and auto focus (1); a pan-reset
// button; zoom 100..500 (integer 1).
inline FakeCameraControls fakeWebcam() {
    using K = ControlKind;
    namespace id = fakeid;
    FakeCameraControls camera;
    camera.controls = {
        fakeControl(id::kUserClass, K::Class, "User Controls", 0, 0, 0),
        fakeControl(id::kBrightness, K::Integer, "Brightness", -64, 64, 0),
        fakeControl(id::kContrast, K::Integer, "Contrast", 0, 255, 32),
        fakeControl(id::kAutoWhiteBalance, K::Boolean, "White Balance Temperature, Auto", 0, 1, 1),
        fakeControl(id::kGain, K::Integer, "Gain", 0, 100, 10),
        fakeControl(id::kHorizontalFlip, K::Boolean, "Horizontal Flip", 0, 1, 0, kControlReadOnly),
        fakeControl(id::kPowerLine, K::Menu, "Power Line Frequency", 0, 2, 1),
        fakeControl(id::kSharpness, K::Integer, "Sharpness", 0, 7, 3),
        fakeControl(id::kCameraClass, K::Class, "Camera Controls", 0, 0, 0),
        fakeControl(kExposureAutoId, K::Menu, "Auto Exposure", 0, 3, 3),
        fakeControl(kExposureAbsoluteId, K::Integer, "Exposure Time, Absolute", 3, 2047, 250,
                    kControlInactive),
        fakeControl(id::kExposureDynamicRate, K::Boolean, "Exposure, Dynamic Framerate", 0, 1, 0),
        fakeControl(id::kPanReset, K::Button, "Pan, Reset", 0, 0, 0),
        fakeControl(id::kFocusAuto, K::Boolean, "Focus, Automatic Continuous", 0, 1, 1),
        fakeControl(id::kZoom, K::Integer, "Zoom, Absolute", 100, 500, 100),
    };
    camera.find(id::kPowerLine)->menu = {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}};
    camera.find(kExposureAutoId)->menu = {{1, "Manual Mode"}, {3, "Aperture Priority Mode"}};
    camera.refused[id::kGain] = "Input/output error";
    return camera;
}
