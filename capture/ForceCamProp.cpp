/*
 * Reads and writes the forced camera settings and pushes them onto the camera through a
 * CameraControls handle. Loading runs each number through a clamping setter and ends in Apply,
 * which the start, resume and pause hooks call again. Apply asks the source for a handle, lists
 * the controls once, and hands that list to applyExposure, or to applyPanel after splitting it
 * into pages. Refusals and missing controls collect in notes_, which the next Apply clears.
 * PageName and ControlName number pages and controls as applyPanel does, so a name shown for a
 * number is the control that number forces.
 */
#include "capture/ForceCamProp.h"

#include "capture/VideoManager.h"
#include "settings/IniFile.h"
#include "settings/Rounding.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr const char* kSection = "ForceCamProp";

// Index first, counted from 0: panel 0 and "Page" give the key "0Page".
std::string panelKey(int index, const char* name) {
    return std::to_string(index) + name;
}

std::string quoted(const std::string& name) {
    return "\"" + name + "\"";
}

const char* kindWord(ControlKind kind) {
    return kind == ControlKind::Boolean ? "check box" : "track bar";
}

} // namespace

// Scaling by a power of two keeps the product exact, so the only rounding is the final one. 10000
// x 2^-7 is 78.125, giving 78; from 18 upwards the product exceeds int32 and saturates.
std::int32_t exposureUnits(std::int32_t log2Seconds) {
    // 1 s is 10 000 units of 100 µs.
    return roundHalfEven(std::ldexp(10000.0, log2Seconds));
}

// Worked in double because maximum - minimum can overflow int32 when a control spans most of that
// range. A negative minimum works too: -64..64 at 25 % gives -64 + 32 = -32.
std::int32_t percentOfRange(std::int32_t minimum, std::int32_t maximum, std::int32_t percent) {
    const double span = static_cast<double>(maximum) - static_cast<double>(minimum);
    return roundHalfEven(minimum + span * percent * 0.01);
}

CameraControlsSource selectedCameraControls(const TVideoManager& video) {
    return [&video]() -> std::shared_ptr<CameraControls> {
        if (video.cameraName().empty()) {
            return nullptr;
        }
        for (const CameraDevice& camera : video.cameras()) {
            if (camera.name == video.cameraName()) {
                // The search ends at the first camera with the name, even when it has no node; a
                // later one of the same name is not tried.
                if (camera.path.empty()) {
                    return nullptr;
                }
                return openV4l2CameraControls(camera.path);
            }
        }
        return nullptr;
    };
}

TForceCamProp::TForceCamProp(CameraControlsSource camera) : camera_(std::move(camera)) {}

// ---------------------------------------------------------------------------------------
// Settings

void TForceCamProp::LoadSettings(IniFile& ini) {
    IniFile::Batch batch(ini); // one consistent version of the file
    cameraControl_ = ini.readInteger(kSection, "CameraControl", 0) > 0;
    // Going through the setters keeps hand-edited values in range: an exposure of -50 in the file
    // becomes -20.
    setExposure(ini.readInteger(kSection, "CameraControlExposure", kExposureDefault));
    propertyPage_ = ini.readInteger(kSection, "PropertyPage", 0) > 0;
    for (int i = 0; i < kPanelCount; ++i) {
        Panel& panel = panelAt(i);
        panel.state = ini.readInteger(kSection, panelKey(i, "PanelState"), 0) > 0;
        // Page and control numbers are texts of digits; anything else reads as 0.
        setPageNumber(i, ini.readInteger(kSection, panelKey(i, "Page"), 0));
        setControlNumber(i, ini.readInteger(kSection, panelKey(i, "Control"), 0));
        // The "Force" key holds a boolean for panel 0 but a percentage for the others, so
        // SaveSettings has to make the same split.
        if (i == 0) {
            panel.force = ini.readBool(kSection, panelKey(i, "Force"), false);
        } else {
            setPercent(i, ini.readInteger(kSection, panelKey(i, "Force"), 100));
        }
    }
    batch.commit();
    // Runs before the exclusion below. If the file has both interfaces on, this first Apply forces
    // the exposure and then the panels; afterwards only the camera-control interface stays on.
    Apply();
    if (cameraControl_) {
        propertyPage_ = false;
    }
}

void TForceCamProp::SaveSettings(IniFile& ini) const {
    IniFile::Batch batch(ini);
    ini.writeInteger(kSection, "CameraControl", cameraControl_ ? 1 : 0);
    ini.writeInteger(kSection, "CameraControlExposure", exposure_);
    ini.writeInteger(kSection, "PropertyPage", propertyPage_ ? 1 : 0);
    for (int i = 0; i < kPanelCount; ++i) {
        const Panel& p = panel(i);
        ini.writeBool(kSection, panelKey(i, "PanelState"), p.state);
        ini.writeInteger(kSection, panelKey(i, "Page"), p.page);
        ini.writeInteger(kSection, panelKey(i, "Control"), p.control);
        if (i == 0) {
            ini.writeBool(kSection, panelKey(i, "Force"), p.force);
        } else {
            ini.writeInteger(kSection, panelKey(i, "Force"), p.percent);
        }
    }
    batch.commit();
}

// ---------------------------------------------------------------------------------------
// State

void TForceCamProp::setCameraControlInterface(bool on) {
    // Turning one interface off leaves the other as it is, so both can be off at once.
    cameraControl_ = on;
    if (on) {
        propertyPage_ = false;
    }
}

void TForceCamProp::setPropertyPageInterface(bool on) {
    propertyPage_ = on;
    if (on) {
        cameraControl_ = false;
    }
}

void TForceCamProp::setExposure(std::int32_t log2Seconds) {
    exposure_ = std::clamp(log2Seconds, kExposureMin, kExposureMax);
}

// An index outside 0..2 throws std::out_of_range from panelAt, here and in the other panel
// setters.
void TForceCamProp::setPanelState(int index, bool state) {
    panelAt(index).state = state;
}

void TForceCamProp::setPageNumber(int index, std::int32_t page) {
    panelAt(index).page = std::max(page, 0);
}

void TForceCamProp::setControlNumber(int index, std::int32_t control) {
    panelAt(index).control = std::max(control, 0);
}

void TForceCamProp::setForce(bool force) {
    panelAt(0).force = force;
}

void TForceCamProp::setPercent(int index, std::int32_t percent) {
    panelAt(index).percent = std::clamp(percent, 0, 100);
}

// ---------------------------------------------------------------------------------------
// Forcing

std::shared_ptr<CameraControls> TForceCamProp::openCamera(std::vector<std::string>* notes) {
    // Only CameraControlsError is turned into a note; any other exception reaches the caller. An
    // empty source counts as no camera.
    std::shared_ptr<CameraControls> camera;
    try {
        camera = camera_ ? camera_() : nullptr;
        if (!camera && notes != nullptr) {
            notes->emplace_back("No camera is selected.");
        }
    } catch (const CameraControlsError& error) {
        if (notes != nullptr) {
            notes->emplace_back(error.what());
        }
    }
    return camera;
}

// The returned reference is to notes_ itself, so its contents last only until the next Apply.
const std::vector<std::string>& TForceCamProp::Apply() {
    notes_.clear();
    if (cameraControl_ || propertyPage_) {
        if (std::shared_ptr<CameraControls> camera = openCamera(&notes_)) {
            // Forcing needs ids, ranges and flags but no current values, so skipping them saves
            // one device request per control.
            const std::vector<CameraControl> controls = camera->queryControls(ControlValues::Skip);
            if (cameraControl_) {
                applyExposure(*camera, controls);
            }
            if (propertyPage_) {
                const std::vector<ControlPage> pages = controlPages(controls);
                for (int i = 0; i < kPanelCount; ++i) {
                    if (panel(i).state) {
                        applyPanel(*camera, pages, i);
                    }
                }
            }
        }
    }
    // Called even when both interfaces are off or no camera was found, so a listener also sees the
    // notes become empty.
    if (appliedNotify_) {
        appliedNotify_();
    }
    return notes_;
}

void TForceCamProp::applyExposure(CameraControls& camera,
                                  const std::vector<CameraControl>& controls) {
    const CameraControl* time = findControl(controls, kExposureAbsoluteId);
    if (time == nullptr) {
        notes_.emplace_back("The camera has no exposure time control.");
        return;
    }
    // Manual mode first: most cameras ignore or refuse the time while in an auto mode.
    if (findControl(controls, kExposureAutoId) != nullptr) {
        // A refusal is only noted and the time is still tried. A camera without a mode control
        // goes straight to the time.
        if (ControlStatus status = camera.setValue(kExposureAutoId, kExposureManual);
            !status.ok()) {
            notes_.push_back("The camera refused manual exposure: " + status.error + ".");
        }
    }
    // The camera's own range has the last word: exposure 0 asks for 10000 units, but a control
    // ending at 5000 gets 5000. At -20 the units round to 0 and are raised to the minimum.
    const std::int32_t units = std::clamp(exposureUnits(exposure_), time->minimum, time->maximum);
    if (ControlStatus status = camera.setValue(kExposureAbsoluteId, units); !status.ok()) {
        notes_.push_back("The camera refused the exposure time " + std::to_string(units) +
                         " (100 µs units): " + status.error + ".");
    }
}

void TForceCamProp::applyPanel(CameraControls& camera, const std::vector<ControlPage>& pages,
                               int index) {
    const Panel& p = panel(index);
    const std::string where = "Panel " + std::to_string(index + 1) + ": ";
    // Only the upper bound needs a test, since setPageNumber never stores a negative page. Notes
    // count panels from 1 but pages and controls from 0.
    if (p.page >= static_cast<std::int32_t>(pages.size())) {
        notes_.push_back(where + "the camera has no page " + std::to_string(p.page) + ".");
        return;
    }
    const ControlPage& page = pages[static_cast<std::size_t>(p.page)];
    const ControlKind kind = panelKind(index);
    // The position counts only controls of the panel's kind: on a page holding a slider, a check
    // box and a slider, control 1 of a track bar panel is the third entry.
    const CameraControl* control = nthControl(page, kind, p.control);
    if (control == nullptr) {
        notes_.push_back(where + "page " + std::to_string(p.page) + " has no " + kindWord(kind) +
                         " " + std::to_string(p.control) + ".");
        return;
    }
    if (control->readOnly()) {
        notes_.push_back(where + quoted(control->name) + " is read-only.");
        return;
    }
    const std::int32_t value = kind == ControlKind::Boolean
                                   ? (p.force ? 1 : 0)
                                   : percentOfRange(control->minimum, control->maximum, p.percent);
    if (ControlStatus status = camera.setValue(control->id, value); !status.ok()) {
        notes_.push_back(where + "the camera refused " + quoted(control->name) + " = " +
                         std::to_string(value) + ": " + status.error + ".");
    }
}

void TForceCamProp::applyOnStart() {
    Apply();
}

void TForceCamProp::applyOnResume() {
    // Some cameras fall back to automatic exposure a moment after the stream resumes.
    for (int i = 0; i < 4; ++i) {
        // Each round opens the camera and writes everything again; the notes left at the end are
        // those of the last round.
        Apply();
    }
}

void TForceCamProp::applyOnPause(bool demoMode) {
    if (!demoMode) {
        Apply();
    }
}

// ---------------------------------------------------------------------------------------
// Names

std::string TForceCamProp::PageName(std::int32_t page) {
    if (!propertyPage_) {
        return "";
    }
    // Passing null drops the reason for a failure, so a name lookup leaves the notes of the last
    // Apply untouched.
    std::shared_ptr<CameraControls> camera = openCamera(nullptr);
    // A negative page must be caught here, because the cast to size_t below would turn it into a
    // huge index.
    if (!camera || page < 0) {
        return kNoName;
    }
    const std::vector<ControlPage> pages = controlPages(camera->queryControls(ControlValues::Skip));
    if (page >= static_cast<std::int32_t>(pages.size())) {
        return kNoName;
    }
    return pages[static_cast<std::size_t>(page)].name;
}

std::string TForceCamProp::ControlName(std::int32_t page, ControlKind kind, std::int32_t control) {
    if (!propertyPage_) {
        return kNoName;
    }
    std::shared_ptr<CameraControls> camera = openCamera(nullptr);
    if (!camera || page < 0) {
        return kNoName;
    }
    const std::vector<ControlPage> pages = controlPages(camera->queryControls(ControlValues::Skip));
    if (page >= static_cast<std::int32_t>(pages.size())) {
        return kNoName;
    }
    const CameraControl* found = nthControl(pages[static_cast<std::size_t>(page)], kind, control);
    if (found == nullptr) {
        return kNoName;
    }
    // A name shorter than the limit comes back whole.
    return found->name.substr(0, kControlNameChars);
}
