/*
 * Talks to a V4L2 device through ioctls to list, read and set its controls and to enumerate its
 * picture formats, sizes and rates, and turns the results into data that needs no kernel types. A
 * control list is built in one pass: the controls are enumerated, then menus are filled in and, on
 * request, current values are read. The free functions after the class work on such lists and on
 * format codes without touching the device: they group controls into pages by class, look controls
 * up, and translate a code into a media subtype or readable text. Failing to open the device
 * throws, while a failed read or write of a value comes back as a status with the error text.
 */
#include "capture/CameraControls.h"

#include "capture/VideoManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Control flags are copied from the driver unchanged and later tested against the k constants, so
// the two sets of numbers must be equal; a mismatch stops the build here.
static_assert(kExposureAutoId == V4L2_CID_EXPOSURE_AUTO);
static_assert(kExposureAbsoluteId == V4L2_CID_EXPOSURE_ABSOLUTE);
static_assert(kExposureManual == V4L2_EXPOSURE_MANUAL);
static_assert(kControlDisabled == V4L2_CTRL_FLAG_DISABLED);
static_assert(kControlGrabbed == V4L2_CTRL_FLAG_GRABBED);
static_assert(kControlReadOnly == V4L2_CTRL_FLAG_READ_ONLY);
static_assert(kControlUpdate == V4L2_CTRL_FLAG_UPDATE);
static_assert(kControlInactive == V4L2_CTRL_FLAG_INACTIVE);
static_assert(kControlWriteOnly == V4L2_CTRL_FLAG_WRITE_ONLY);
static_assert(controlClassOf(V4L2_CID_BRIGHTNESS) == V4L2_CTRL_ID2CLASS(V4L2_CID_BRIGHTNESS));

namespace {

// The first letter goes into the lowest byte, as in V4L2 pixel formats: 'Y','U','Y','V' gives
// 0x56595559. The casts through unsigned char keep a negative char from filling the higher bytes
// with ones. Being constexpr, it can serve as a case label.
constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}

// A signal can interrupt the call before it has done its work, so EINTR is retried and not
// reported. On any other failure errno is still that of the ioctl, which callers read straight
// afterwards.
int xioctl(int fd, unsigned long request, void* argument) {
    int result;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

std::string errnoText(int error) {
    return std::strerror(error);
}

// A fixed-size name field of the driver, which need not be terminated.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}
// The kernel structs declare some text fields as char and others as unsigned char, hence the
// second overload.
template <std::size_t N>
std::string fieldText(const unsigned char (&field)[N]) {
    const char* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, N));
}

// Extended queries report 64-bit limits while controls here hold 32 bits. Saturating keeps the
// order of the limits, where a plain cast would wrap: 3000000000 becomes 2147483647 and not a
// negative number.
std::int32_t clampToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Types without a case, such as strings and 64-bit integers, become Other; such a control is still
// listed, but holdsValue() keeps its value from being read.
ControlKind kindOf(std::uint32_t type) {
    switch (type) {
    case V4L2_CTRL_TYPE_INTEGER:
        return ControlKind::Integer;
    case V4L2_CTRL_TYPE_BOOLEAN:
        return ControlKind::Boolean;
    case V4L2_CTRL_TYPE_MENU:
        return ControlKind::Menu;
    case V4L2_CTRL_TYPE_INTEGER_MENU:
        return ControlKind::IntegerMenu;
    case V4L2_CTRL_TYPE_BUTTON:
        return ControlKind::Button;
    case V4L2_CTRL_TYPE_CTRL_CLASS:
        return ControlKind::Class;
    default:
        return ControlKind::Other;
    }
}

// Stands in for the class header when the driver reports none. An unlisted class gets its number
// in the text, so two unknown classes still have different names.
std::string usualClassName(std::uint32_t controlClass) {
    switch (controlClass) {
    case V4L2_CTRL_CLASS_USER:
        return "User Controls";
    case V4L2_CTRL_CLASS_CAMERA:
        return "Camera Controls";
    case V4L2_CTRL_CLASS_FLASH:
        return "Flash Controls";
    case V4L2_CTRL_CLASS_JPEG:
        return "JPEG Compression Controls";
    case V4L2_CTRL_CLASS_IMAGE_SOURCE:
        return "Image Source Controls";
    case V4L2_CTRL_CLASS_IMAGE_PROC:
        return "Image Processing Controls";
    case V4L2_CTRL_CLASS_CODEC:
        return "Codec Controls";
    case V4L2_CTRL_CLASS_DETECT:
        return "Detection Controls";
    case V4L2_CTRL_CLASS_COLORIMETRY:
        return "Colorimetry Controls";
    default: {
        char text[32];
        std::snprintf(text, sizeof text, "Controls 0x%08X", controlClass);
        return text;
    }
    }
}

// A device node opened for its controls and formats. The handle is a second one beside
// the capture's: V4L2 lets any number of handles read and change controls while one of
// them streams.
class V4l2CameraControls final : public CameraControls {
public:
    // Either leaves an open handle to a video device or throws. The destructor does not run for an
    // object whose constructor threw, so each check that fails after the open closes the handle
    // itself.
    explicit V4l2CameraControls(const std::string& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // Only a refusal of access is worth a second try; a missing or busy node would fail the
        // same way again.
        if (fd_ < 0 && errno == EACCES) {
            // Controls need no write access to the node itself.
            fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        }
        if (fd_ < 0) {
            throw CameraControlsError("Cannot open " + path + ": " + errnoText(errno));
        }
        struct stat st {};
        v4l2_capability caps{};
        // The file type is checked first, so that the video ioctl is sent to character devices
        // only.
        if (::fstat(fd_, &st) != 0 || !S_ISCHR(st.st_mode)) {
            ::close(fd_);
            throw CameraControlsError(path + " is not a device node");
        }
        if (xioctl(fd_, VIDIOC_QUERYCAP, &caps) != 0) {
            // Saved before close(), which may overwrite errno.
            const int error = errno;
            ::close(fd_);
            throw CameraControlsError(path + " is not a video device: " + errnoText(error));
        }
    }
    ~V4l2CameraControls() override { ::close(fd_); }
    // A copy would hold the same descriptor, and both destructors would close it.
    V4l2CameraControls(const V4l2CameraControls&) = delete;
    V4l2CameraControls& operator=(const V4l2CameraControls&) = delete;

    // An empty extended result may also mean that the device has no controls; the plain query then
    // finds nothing either and the list stays empty. Menus and values are fetched after the
    // enumeration has finished. A value that cannot be read leaves hasValue false and does not
    // drop the control.
    std::vector<CameraControl> queryControls(ControlValues values) override {
        std::vector<CameraControl> controls = queryExtended();
        if (controls.empty()) {
            controls = queryPlain(); // drivers older than VIDIOC_QUERY_EXT_CTRL
        }
        for (CameraControl& control : controls) {
            if (control.kind == ControlKind::Menu || control.kind == ControlKind::IntegerMenu) {
                control.menu = queryMenu(control);
            }
            if (values == ControlValues::Read && holdsValue(control)) {
                control.hasValue = getValue(control.id, control.value).ok();
            }
        }
        return controls;
    }

    // On failure `value` keeps what the caller had in it, and the status carries the system's
    // error text.
    ControlStatus getValue(std::uint32_t id, std::int32_t& value) override {
        v4l2_control control{};
        control.id = id;
        if (xioctl(fd_, VIDIOC_G_CTRL, &control) != 0) {
            return {errnoText(errno)};
        }
        value = control.value;
        return {};
    }

    // A driver may adjust the value to its range or step instead of refusing it. The adjusted
    // value is not passed back, so a caller that needs it has to call getValue().
    ControlStatus setValue(std::uint32_t id, std::int32_t value) override {
        v4l2_control control{};
        control.id = id;
        control.value = value;
        if (xioctl(fd_, VIDIOC_S_CTRL, &control) != 0) {
            return {errnoText(errno)};
        }
        return {};
    }

    // Gives one entry per pixel format and size: two formats with three sizes each make six
    // entries. A format for which no sizes are enumerated yields none.
    std::vector<StreamFormat> queryFormats() override {
        std::vector<StreamFormat> formats;
        for (std::uint32_t i = 0;; ++i) {
            v4l2_fmtdesc desc{};
            desc.index = i;
            desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            if (xioctl(fd_, VIDIOC_ENUM_FMT, &desc) != 0) {
                break;
            }
            StreamFormat format;
            format.fourcc = desc.pixelformat;
            format.description = fieldText(desc.description);
            // The same `format` is reused for each size: code and description stay, while size and
            // rates are overwritten before the copy is stored.
            for (const auto& [width, height] : frameSizes(desc.pixelformat)) {
                format.width = static_cast<std::int32_t>(width);
                format.height = static_cast<std::int32_t>(height);
                format.rates = frameRates(desc.pixelformat, width, height);
                formats.push_back(format);
            }
        }
        return formats;
    }

private:
    // Buttons and class headers have no value to read, and a write-only control would refuse the
    // read.
    static bool holdsValue(const CameraControl& control) {
        switch (control.kind) {
        case ControlKind::Integer:
        case ControlKind::Boolean:
        case ControlKind::Menu:
        case ControlKind::IntegerMenu:
            return (control.flags & kControlWriteOnly) == 0;
        default:
            return false;
        }
    }

    // Walks the controls by id: with the NEXT_CTRL flag set, the driver answers with the first
    // control whose id is higher than the one given, and writes that id into the query. Starting
    // from id 0 finds the first control, and the ioctl fails once there is none left.
    std::vector<CameraControl> queryExtended() {
        std::vector<CameraControl> controls;
        v4l2_query_ext_ctrl query{};
        query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
        while (xioctl(fd_, VIDIOC_QUERY_EXT_CTRL, &query) == 0) {
            // A disabled control is left out of the list, but its id still carries the walk
            // forward.
            if ((query.flags & V4L2_CTRL_FLAG_DISABLED) == 0) {
                CameraControl control;
                control.id = query.id;
                control.kind = kindOf(query.type);
                control.name = fieldText(query.name);
                control.minimum = clampToInt32(query.minimum);
                control.maximum = clampToInt32(query.maximum);
                // The step is unsigned, so it is limited before the cast to signed: 2^63 would
                // otherwise turn negative and be clamped to the lowest 32-bit value.
                control.step = clampToInt32(static_cast<std::int64_t>(
                    std::min<std::uint64_t>(query.step, std::numeric_limits<std::int32_t>::max())));
                control.defaultValue = clampToInt32(query.default_value);
                control.flags = query.flags;
                controls.push_back(std::move(control));
            }
            // The driver's answer has replaced the id, flag included. Without setting the flag
            // again the next call would ask for this same control, and the loop would not end.
            query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
        }
        return controls;
    }

    // The same walk as queryExtended() with the older ioctl, whose limits are already 32 bits wide
    // and need no clamping.
    std::vector<CameraControl> queryPlain() {
        std::vector<CameraControl> controls;
        v4l2_queryctrl query{};
        query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
        while (xioctl(fd_, VIDIOC_QUERYCTRL, &query) == 0) {
            if ((query.flags & V4L2_CTRL_FLAG_DISABLED) == 0) {
                CameraControl control;
                control.id = query.id;
                control.kind = kindOf(query.type);
                control.name = fieldText(query.name);
                control.minimum = query.minimum;
                control.maximum = query.maximum;
                control.step = query.step;
                control.defaultValue = query.default_value;
                control.flags = query.flags;
                controls.push_back(std::move(control));
            }
            query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
        }
        return controls;
    }

    // The menu's entries; a driver may leave gaps (an index it refuses is not an entry).
    std::vector<MenuEntry> queryMenu(const CameraControl& control) {
        std::vector<MenuEntry> entries;
        // Starts at 0 or above because the driver takes an unsigned index. The 64-bit counter can
        // step past a maximum of 2147483647 without overflowing, and the limit of 256 from the
        // minimum bounds the number of ioctls when a driver reports a huge range: for 0 to 5000,
        // indexes 0 to 255 are asked.
        for (std::int64_t index = std::max(control.minimum, 0);
             index <= control.maximum && index - control.minimum < 256; ++index) {
            v4l2_querymenu item{};
            item.id = control.id;
            item.index = static_cast<std::uint32_t>(index);
            if (xioctl(fd_, VIDIOC_QUERYMENU, &item) != 0) {
                continue;
            }
            MenuEntry entry;
            entry.index = static_cast<std::int32_t>(index);
            // An integer menu's entries are numbers without a text, so the number itself becomes
            // the name.
            entry.name = control.kind == ControlKind::IntegerMenu ? std::to_string(item.value)
                                                                  : fieldText(item.name);
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    std::vector<std::pair<std::uint32_t, std::uint32_t>> frameSizes(std::uint32_t pixelFormat) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
        v4l2_frmsizeenum size{};
        size.pixel_format = pixelFormat;
        for (size.index = 0; xioctl(fd_, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                sizes.emplace_back(size.discrete.width, size.discrete.height);
                continue;
            }
            // A range of sizes: its ends and the usual sizes that lie on its steps.
            const v4l2_frmsize_stepwise& range = size.stepwise;
            // The range checks come before the subtractions, which are unsigned and would wrap for
            // a size below the minimum. A step of 0 counts as 1 to avoid dividing by zero.
            // Example: with a minimum of 48x32 and steps of 16, 640x480 fits (592 and 448 are
            // multiples of 16), but 1920x1080 does not, as 1048 is not.
            auto fits = [&](std::uint32_t w, std::uint32_t h) {
                const std::uint32_t sw = std::max(range.step_width, 1U);
                const std::uint32_t sh = std::max(range.step_height, 1U);
                return w >= range.min_width && w <= range.max_width && h >= range.min_height &&
                       h <= range.max_height && (w - range.min_width) % sw == 0 &&
                       (h - range.min_height) % sh == 0;
            };
            sizes.emplace_back(range.min_width, range.min_height);
            for (auto [w, h] : {std::pair{160U, 120U},
                                {320U, 240U},
                                {640U, 480U},
                                {800U, 600U},
                                {1280U, 720U},
                                {1920U, 1080U}}) {
                // The minimum is already in the list, so a usual size equal to it is skipped.
                if (fits(w, h) && (w != range.min_width || h != range.min_height)) {
                    sizes.emplace_back(w, h);
                }
            }
            if (range.max_width != range.min_width || range.max_height != range.min_height) {
                sizes.emplace_back(range.max_width, range.max_height);
            }
            break; // a range is the only entry
        }
        // unique() drops equal neighbours only, which is enough for a range: the usual sizes grow
        // in both directions, so one that equals the maximum was added last, right before the
        // maximum itself. The order of the sizes is kept.
        sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
        return sizes;
    }

    // Rates from frame intervals (seconds per frame): an interval n/d is d/n per second.
    std::vector<FrameRate> frameRates(std::uint32_t pixelFormat, std::uint32_t width,
                                      std::uint32_t height) {
        std::vector<FrameRate> rates;
        v4l2_frmivalenum interval{};
        interval.pixel_format = pixelFormat;
        interval.width = width;
        interval.height = height;
        for (interval.index = 0; xioctl(fd_, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0;
             ++interval.index) {
            if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
                // An interval with numerator 0 would become a rate with denominator 0, so it is
                // skipped. An interval of 1001/30000 s is stored as 30000/1001, about 29.97 per
                // second.
                if (interval.discrete.numerator != 0) {
                    rates.push_back({interval.discrete.denominator, interval.discrete.numerator});
                }
                continue;
            }
            // A range: the fastest and the slowest rate.
            const v4l2_frmival_stepwise& range = interval.stepwise;
            // The shortest interval is the fastest rate, so the fastest comes first.
            if (range.min.numerator != 0) {
                rates.push_back({range.min.denominator, range.min.numerator});
            }
            // When both ends are the same fraction the range holds a single rate, which is already
            // in the list.
            if (range.max.numerator != 0 && (range.max.numerator != range.min.numerator ||
                                             range.max.denominator != range.min.denominator)) {
                rates.push_back({range.max.denominator, range.max.numerator});
            }
            break;
        }
        return rates;
    }

    std::string path_;
    int fd_ = -1;
};

} // namespace

// Lets the constructor's CameraControlsError through, so a returned pointer is never null.
std::unique_ptr<CameraControls> openV4l2CameraControls(const std::string& path) {
    return std::make_unique<V4l2CameraControls>(path);
}

// Pages appear in the order in which their classes first occur in `controls`, and controls keep
// their order within a page. The controls are copied, so the pages do not depend on the list
// afterwards.
std::vector<ControlPage> controlPages(const std::vector<CameraControl>& controls) {
    std::vector<ControlPage> pages;
    // Finds the page of a class or appends a new one. Appending may move the pages in memory, so
    // the returned reference holds only until the next call; the loop below fetches it anew for
    // each control.
    auto pageFor = [&](std::uint32_t controlClass) -> ControlPage& {
        for (ControlPage& page : pages) {
            if (page.controlClass == controlClass) {
                return page;
            }
        }
        pages.push_back({controlClass, {}, {}});
        return pages.back();
    };
    for (const CameraControl& control : controls) {
        ControlPage& page = pageFor(control.controlClass());
        // A class header names its page and is not a control on it. The first name found stays.
        if (control.kind == ControlKind::Class) {
            if (page.name.empty()) {
                page.name = control.name;
            }
        } else {
            page.controls.push_back(control);
        }
    }
    // A class header without controls is not a page.
    std::erase_if(pages, [](const ControlPage& page) { return page.controls.empty(); });
    for (ControlPage& page : pages) {
        if (page.name.empty()) {
            page.name = usualClassName(page.controlClass);
        }
    }
    return pages;
}

// Counts from 0 among the controls of the given kind. `n` goes down only on a control of that
// kind, as && skips the decrement otherwise: for Integer, Boolean, Integer and n = 1, the third
// control is returned. The pointer leads into `page` and is valid as long as its controls are not
// changed.
const CameraControl* nthControl(const ControlPage& page, ControlKind kind, int n) {
    if (n < 0) {
        return nullptr;
    }
    for (const CameraControl& control : page.controls) {
        if (control.kind == kind && n-- == 0) {
            return &control;
        }
    }
    return nullptr;
}

// Class headers are passed over, so that an id cannot resolve to a heading. The result points into
// `controls`; null means that the id is not there.
const CameraControl* findControl(const std::vector<CameraControl>& controls, std::uint32_t id) {
    for (const CameraControl& control : controls) {
        if (control.id == id && control.kind != ControlKind::Class) {
            return &control;
        }
    }
    return nullptr;
}

// Several codes can share a subtype, so the code cannot be recovered from the result. A code
// without a case becomes the GUID that carries it in its first field, the usual form for such
// formats: NV12 gives {3231564E-0000-0010-8000-00AA00389B71}. That text takes 38 characters and
// its terminator, which fits the buffer.
std::string subtypeForFourcc(std::uint32_t code) {
    switch (code) {
    case fourcc('B', 'G', 'R', '3'):
        return std::string(MediaSubtype::RGB24);
    case fourcc('X', 'R', '2', '4'):
    case fourcc('B', 'G', 'R', '4'):
        return std::string(MediaSubtype::RGB32);
    case fourcc('M', 'J', 'P', 'G'):
    case fourcc('J', 'P', 'E', 'G'):
        return std::string(MediaSubtype::MJPG);
    case fourcc('Y', 'U', 'Y', 'V'):
        return std::string(MediaSubtype::YUY2);
    case fourcc('Y', 'U', '1', '2'):
        return std::string(MediaSubtype::I420);
    default: {
        char text[40];
        std::snprintf(text, sizeof text, "{%08X-0000-0010-8000-00AA00389B71}", code);
        return text;
    }
    }
}

bool captureSupportsSubtype(const std::string& subtype) {
    // Every subtype the graph does not know falls back to RGB24's caps.
    const std::string canonical = MediaSubtype::fromText(subtype);
    // Caps equal to RGB24's mark a subtype as unknown, so RGB24 itself has to be accepted by name
    // first.
    return canonical == MediaSubtype::RGB24 ||
           MediaSubtype::capsFor(canonical) != MediaSubtype::capsFor(MediaSubtype::RGB24);
}

std::string fourccText(std::uint32_t code) {
    // The top bit marks the big-endian twin of a format (V4L2_PIX_FMT_FLAG_BE), as v4l2-ctl
    // shows it: "AR15-BE".
    constexpr std::uint32_t kBigEndian = 1U << 31;
    std::string text;
    // With the top bit left in, the last letter would not be printable: '5' is 0x35, but 0xB5 with
    // the bit set, and would show as '?'.
    const std::uint32_t letters = code & ~kBigEndian;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((letters >> shift) & 0xff);
        // Unprintable bytes become '?', so the text has four characters before any suffix and is
        // fit for display.
        text += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return (code & kBigEndian) != 0 ? text + "-BE" : text;
}
