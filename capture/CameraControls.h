#pragma once

// A camera's own controls (brightness, exposure, ...) and the formats it offers, behind a
// small interface: V4L2 on Linux, a table of controls in tests. Ids, classes and flags use
// V4L2's numbering. A control that is missing or that the camera refuses is never an
// exception: the caller gets the reason in words and goes on with the other controls.
//
// The controls are reached through a second handle on the device node, so they can be read
// and changed while another handle captures. Everything here runs on the user-interface
// thread; the capture thread never waits for it.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// What a control holds, and so how it is shown: a slider, a check box, a menu, a button.
enum class ControlKind {
    Integer,
    Boolean,
    Menu,
    IntegerMenu, // a menu whose entries are numbers
    Button,      // an action; it has no value
    Class,       // not a control: the header of a control class, carrying the class's name
    Other,       // 64-bit, string, bitmask and compound controls: listed, not changed here
};

// Bits of CameraControl::flags (V4L2's values).
inline constexpr std::uint32_t kControlDisabled = 0x0001;
inline constexpr std::uint32_t kControlGrabbed = 0x0002; // busy: held by a running stream
inline constexpr std::uint32_t kControlReadOnly = 0x0004;
inline constexpr std::uint32_t kControlUpdate = 0x0008;   // changing it may change others
inline constexpr std::uint32_t kControlInactive = 0x0010; // has no effect now (an auto mode)
inline constexpr std::uint32_t kControlWriteOnly = 0x0040;

// The exposure controls (V4L2's ids): the mode, a menu whose entry 1 is manual exposure,
// and the exposure time in 100 µs units.
inline constexpr std::uint32_t kExposureAutoId = 0x009a0901;
inline constexpr std::int32_t kExposureManual = 1;
inline constexpr std::uint32_t kExposureAbsoluteId = 0x009a0902;

// The class of a control id (V4L2_CTRL_ID2CLASS): user, camera, ...
constexpr std::uint32_t controlClassOf(std::uint32_t id) {
    return id & 0x0fff0000U;
}

struct MenuEntry {
    std::int32_t index = 0;
    std::string name; // an integer menu's entry reads as its number
};

struct CameraControl {
    std::uint32_t id = 0;
    ControlKind kind = ControlKind::Other;
    std::string name;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::int32_t step = 1;
    std::int32_t defaultValue = 0;
    std::int32_t value = 0;
    bool hasValue = false; // value was read (not asked for, write-only, or refused: false)
    std::uint32_t flags = 0;
    std::vector<MenuEntry> menu; // the menu's valid entries, in index order

    std::uint32_t controlClass() const { return controlClassOf(id); }
    bool readOnly() const { return (flags & kControlReadOnly) != 0; }
    bool inactive() const { return (flags & kControlInactive) != 0; }
};

// One page of controls: a control class of the camera, in the device's order.
struct ControlPage {
    std::uint32_t controlClass = 0;
    std::string name;
    std::vector<CameraControl> controls;
};

// The outcome of reading or writing a control: empty on success, else the reason in words.
struct ControlStatus {
    std::string error;
    bool ok() const { return error.empty(); }
};

// A frame rate as a fraction of frames per second (30/1, 30000/1001).
struct FrameRate {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 1;
    double perSecond() const {
        return denominator != 0 ? static_cast<double>(numerator) / denominator : 0.0;
    }
};

// A format the camera offers at one size, with the rates it offers there.
struct StreamFormat {
    std::uint32_t fourcc = 0; // V4L2 pixel format code
    std::string description;  // the driver's words, e.g. "YUYV 4:2:2"
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<FrameRate> rates;
};

// Whether queryControls reads the current values too (one device request per control).
enum class ControlValues { Read, Skip };

class CameraControls {
public:
    virtual ~CameraControls() = default;
    // Every control in the device's order, each class's header before its controls.
    // Disabled controls are left out.
    virtual std::vector<CameraControl> queryControls(ControlValues values) = 0;
    virtual ControlStatus getValue(std::uint32_t id, std::int32_t& value) = 0;
    // A button control is pressed by writing any value to it.
    virtual ControlStatus setValue(std::uint32_t id, std::int32_t value) = 0;
    // The formats for capture, each size of each format as one entry.
    virtual std::vector<StreamFormat> queryFormats() = 0;
};

// The device node cannot be used for its controls; the text says why.
class CameraControlsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The controls of the V4L2 device node at path (e.g. /dev/video0, the `device.path` of the
// camera the device monitor found), opened for controls only. Throws CameraControlsError
// when the node cannot be opened or is not a V4L2 device.
std::unique_ptr<CameraControls> openV4l2CameraControls(const std::string& path);

// The pages of a control list: one per control class, in order of first appearance, named
// by the class's header (or by the class's usual name when the device gave no header).
// Headers and controls of kind Class are not part of any page's controls.
std::vector<ControlPage> controlPages(const std::vector<CameraControl>& controls);

// The n-th control (0 is the first) of a kind on a page, or null.
const CameraControl* nthControl(const ControlPage& page, ControlKind kind, int n);

// The control with an id in a list, or null.
const CameraControl* findControl(const std::vector<CameraControl>& controls, std::uint32_t id);

// The media subtype (GUID text, as the "Compressor" key stores it) for a V4L2 pixel format:
// BGR3 is RGB24, XR24/BGR4 RGB32, MJPG/JPEG MJPG, YUYV YUY2, YU12 I420, any other code the
// FOURCC subtype of that code.
std::string subtypeForFourcc(std::uint32_t fourcc);
// Whether the capture graph can ask the camera for a subtype.
bool captureSupportsSubtype(const std::string& subtype);
// A pixel format code as its four characters ("YUYV").
std::string fourccText(std::uint32_t fourcc);
