#pragma once

// TForceCamProp without its window: the user's exposure choice, its settings (section
// "ForceCamProp" of "Kelvane.ini") and Apply, which forces it on the selected camera.
// Many webcams return to automatic exposure whenever capture starts; Apply runs at each
// start, resume and pause so that the choice sticks.
//
// Two ways, of which at most one is on:
// - the camera-control interface: manual exposure, and the exposure time from a value in
//   log2 seconds (-7 is 2^-7 s, 7.8 ms), in the camera's 100 µs units;
// - the property-page interface: up to three panels, each naming one control by its page
//   (the camera's control classes in their order: user, camera, ...) and its position on
//   the page: panel 1 the n-th check box (boolean control), set on or off; panels 2 and 3
//   the n-th track bar (integer control), set to a percentage of its range.
// A missing camera, page or control, or a value the camera refuses, skips that part: Apply
// goes on with the rest and lists what it skipped in lastApplyNotes().
//
// One instance, owned by the engine; the "Force Exposure" window edits it. User-interface
// thread only.

#include "capture/CameraControls.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class IniFile;
class TVideoManager;

// The selected camera's controls, asked for at each use. Returns null when no camera is
// selected; may throw CameraControlsError when the camera cannot be opened.
using CameraControlsSource = std::function<std::shared_ptr<CameraControls>()>;

// The V4L2 controls of the video manager's selected camera (found by its name among the
// cameras listed at creation; of two cameras with the same name, the first), opened afresh at
// each use, so a change of camera is followed. Null while no camera is selected or the camera
// has no device node. The manager must outlive the source.
CameraControlsSource selectedCameraControls(const TVideoManager& video);

class TForceCamProp {
public:
    static constexpr int kPanelCount = 3;
    static constexpr std::int32_t kExposureMin = -20; // the track bar `tbExposure`
    static constexpr std::int32_t kExposureMax = 20;
    static constexpr std::int32_t kExposureDefault = -7;
    static constexpr const char* kNoName = "No Name";
    static constexpr std::size_t kControlNameChars = 25;

    struct Panel {
        bool state = false;         // `cbPanelState1`..3: the panel is used
        std::int32_t page = 0;      // 0-based page number
        std::int32_t control = 0;   // 0-based position among the page's controls of its kind
        bool force = false;         // panel 1: the state to force (`cbForce1`)
        std::int32_t percent = 100; // panels 2 and 3: 0..100 of the control's range
    };

    explicit TForceCamProp(CameraControlsSource camera = {});

    void setCameraSource(CameraControlsSource camera) { camera_ = std::move(camera); }

    // The settings, read in the window's order: CameraControl, CameraControlExposure,
    // PropertyPage, then per panel its state, page, control and force keys. Then Apply runs
    // (the first forcing happens at load), and a camera-control interface that is on turns
    // the page interface off. Out-of-range values take the nearest value the window can
    // show; a page or control number that is not a number, or is negative, reads as 0.
    void LoadSettings(IniFile& ini);
    void SaveSettings(IniFile& ini) const;

    // Forces the choice on the camera now. Both interfaces off: nothing at all happens.
    const std::vector<std::string>& Apply();
    // What the last Apply skipped, in words; empty when everything was applied.
    const std::vector<std::string>& lastApplyNotes() const { return notes_; }
    // Called after each Apply (the window shows the notes).
    void setAppliedNotify(std::function<void()> notify) { appliedNotify_ = std::move(notify); }

    // When capture changes: once at a start, four times in a row at a resume, and on the
    // camera graph's pause (not in demo mode).
    void applyOnStart();
    void applyOnResume();
    void applyOnPause(bool demoMode);

    // The name of a page: "" while the page interface is off, "No Name" when the camera or
    // the page does not exist.
    std::string PageName(std::int32_t page);
    // The name of the n-th control of a kind on a page (at most 25 characters); "No Name"
    // while the page interface is off or when there is no such control.
    std::string ControlName(std::int32_t page, ControlKind kind, std::int32_t control);

    // The kind of control a panel forces: panel 0 a check box, panels 1 and 2 a track bar.
    static ControlKind panelKind(int panel) {
        return panel == 0 ? ControlKind::Boolean : ControlKind::Integer;
    }

    bool cameraControlInterface() const { return cameraControl_; }
    bool propertyPageInterface() const { return propertyPage_; }
    // The two interfaces exclude each other: turning one on turns the other off.
    void setCameraControlInterface(bool on);
    void setPropertyPageInterface(bool on);
    std::int32_t exposure() const { return exposure_; }
    void setExposure(std::int32_t log2Seconds); // clamped to -20..20
    const Panel& panel(int index) const { return panels_.at(static_cast<std::size_t>(index)); }
    void setPanelState(int index, bool state);
    void setPageNumber(int index, std::int32_t page);       // negative: 0
    void setControlNumber(int index, std::int32_t control); // negative: 0
    void setForce(bool force);                              // panel 1
    void setPercent(int index, std::int32_t percent);       // panels 2 and 3; clamped to 0..100

private:
    Panel& panelAt(int index) { return panels_.at(static_cast<std::size_t>(index)); }
    // The camera, or null; why there is none goes to notes (when given).
    std::shared_ptr<CameraControls> openCamera(std::vector<std::string>* notes);
    void applyExposure(CameraControls& camera, const std::vector<CameraControl>& controls);
    void applyPanel(CameraControls& camera, const std::vector<ControlPage>& pages, int index);

    CameraControlsSource camera_;
    bool cameraControl_ = false;
    std::int32_t exposure_ = kExposureDefault;
    bool propertyPage_ = false;
    std::array<Panel, kPanelCount> panels_{};
    std::vector<std::string> notes_;
    std::function<void()> appliedNotify_;
};

// The exposure time in the camera's 100 µs units for a value in log2 seconds, rounded half
// to even and saturated to the int32 range: -7 (7.8125 ms) gives 78.
std::int32_t exposureUnits(std::int32_t log2Seconds);

// minimum + (maximum - minimum) x percent x 0.01, rounded half to even: 0..255 at 50 %
// gives 128 (127.5 rounds to the even 128).
std::int32_t percentOfRange(std::int32_t minimum, std::int32_t maximum, std::int32_t percent);
