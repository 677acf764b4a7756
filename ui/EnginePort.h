#pragma once

// What the main window asks of the engine: its life cycle, the settings records, and the
// commands its handlers run. The window owns one EnginePort; TEngineLink forwards to TEngine,
// tests put a recording fake in its place (the orders of "apply configuration" and "apply
// profile" are observed through these calls).
//
// Every call comes on the user-interface thread. Notifications go up through EngineEvents,
// also on the user-interface thread.

#include "capture/VideoManager.h"
#include "settings/Parameters.h"
#include "tracking/Models.h"
#include "tracking/RotationCalibration.h"
#include "ui/StatusRefresh.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

class VideoView;
class GameClientUi;
class TForceCamProp;
class TResponseCurve;

namespace ui {

class HotkeyOutputPort;

class EngineEvents {
public:
    virtual ~EngineEvents() = default;
    // A frame was processed while capture runs and the window is not in the tray; at most
    // one is pending at a time.
    virtual void frameProcessed() = 0;
    // The video manager's run state changed (0 stopped, 1 running, 2 paused).
    virtual void runStateChanged(std::uint8_t runState) = 0;
    // A game announced its identity ("KV_GameID").
    virtual void gameAnnounced(std::int32_t id) = 0;
    // The virtual joystick could not be written; `text` is the error box's.
    virtual void joystickFailed(const std::string& text) = 0;
    // An error the user must see, raised outside a command (the capture graph's messages).
    virtual void engineFailed(const std::string& text) = 0;
};

class EnginePort {
public:
    virtual ~EnginePort() = default;

    // --- Life cycle.
    enum class StartResult { Started, AlreadyRunning };
    // The start-up sequence: AlreadyRunning when another copy runs (nothing was created, read
    // or written); throws std::exception with the text to show for any other failure.
    virtual StartResult Start() = 0;
    // The close sequence: stops capture (resumes first when paused), stops the worker,
    // writes the camera settings and the configuration. Throws IniWriteError.
    virtual void Close() = 0;
    virtual void SetEvents(EngineEvents* events) = 0;
    // The window minimised into the tray (the frame routine then paces on "UpdateComplete"
    // and posts no frame notice).
    virtual void SetInTray(bool inTray) = 0;
    // How often frames may wake the window for frameProcessed (0: never; see
    // TEngine::setFrameNoticeRate).
    virtual void setFrameNoticeRate(double perSecond) = 0;

    // --- Settings records (read-only; changes through the update calls, which republish).
    virtual const TConfig& config() const = 0;
    virtual const TProfile& profile() const = 0;
    virtual void updateConfig(const std::function<void(TConfig&)>& change) = 0;
    virtual void updateProfile(const std::function<void(TProfile&)>& change) = 0;
    virtual std::filesystem::path profilePath() const = 0;
    virtual void saveProfile(const std::filesystem::path& path) = 0; // throws IniWriteError
    // Files named in the About page's version text.
    virtual std::filesystem::path gameClientPath() const = 0;
    virtual std::filesystem::path loadedFilterFile() const = 0;

    // --- Capture.
    virtual void startStop() = 0;   // butStart; throws std::exception with the text to show
    virtual void pauseResume() = 0; // the pause hotkey
    virtual void selectSource(int index) = 0; // combDevices
    virtual std::uint8_t runState() const = 0;
    virtual bool demoMode() const = 0;
    virtual std::string filterBuildName() const = 0;
    virtual void setThreshold(int threshold) = 0;
    // The newest frame for the video window and the notify routine of the video sink.
    virtual GstSamplePtr latestFrame() = 0;
    virtual void setFrameReadyNotify(std::function<void()> notify) = 0;

    // --- Tracking.
    virtual void centre() = 0; // btCenter
    // Throws CoplanarModelError for an impossible four-point model.
    virtual void selectTrackingMethod(std::uint8_t method) = 0;
    virtual DimensionCheck setClipDimensions(const std::array<std::string_view, 4>& texts) = 0;
    virtual DimensionCheck setCapDimensions(const std::array<std::string_view, 3>& texts) = 0;
    virtual DimensionCheck setFourPointDimensions(const std::array<std::string_view, 5>& texts) = 0;
    virtual void setClipMount(int side) = 0;
    virtual void setRotationOffset(int index, int position) = 0;
    virtual void setExtraInterpSamples(int position) = 0;
    virtual void setAutoInterp(bool on) = 0;
    virtual void setInterpWebcamFPS(int fps) = 0;
    virtual void setAverage(int position) = 0;
    virtual void setDynamic(int position) = 0;
    virtual void setSmoothStableMultiplier(int position) = 0;
    virtual void setSmoothRawMultiplier(int position) = 0;
    // The profile's steps without widgets: point filters, dynamic scale, both smoothing modes
    // off, no centring, the curves from the profile's points; then published. The window runs
    // it before it fills its controls, so that the curve panels build the final tables.
    virtual void applyProfile() = 0;

    // --- Profiles and game announcements (the profile manager's glue).
    // "Kelvane.ini"; "Games.ini" and the folder "Profiles" sit beside it.
    virtual std::filesystem::path settingsPath() const = 0;
    // Reads the profile file into the profile, applies it and makes it the configured one.
    virtual void loadProfile(const std::filesystem::path& file) = 0;
    // Runs before the window's own handling of each "KV_GameID" (gameAnnounced).
    virtual void addGameIdHook(std::function<void(std::int32_t id)> hook) = 0;

    // --- The camera's dialogs and exposure forcing.
    // butCamera and butStream: the video manager opens the view's camera or stream page
    // when a camera (not the demo) is selected.
    virtual void showCameraPage() = 0;
    virtual void showStreamPage() = 0;
    // The stream format asked of the camera (media subtype as GUID text) and what a stream
    // page chose: the subtype stored, the video window sized.
    virtual std::string streamSubtype() const = 0;
    virtual void setStreamFormat(std::string_view subtype, int width, int height) = 0;
    virtual TForceCamProp& forceCamProp() = 0;

    // The response curve of an axis, which its curve panel edits (null: none).
    virtual TResponseCurve* curve(int axis) = 0;

    // What the status refresh shows (the frame routine's values; curve scales included).
    virtual RefreshInput refreshInput() const = 0;
    virtual std::uint8_t trackingStatus() const = 0;
    // The centre-of-rotation calibration's recording of the frame routine's clip frames.
    virtual RotationCalibrationRecorder& calibrationRecorder() = 0;

    // The hotkeys' and the Output page's commands (valid after Start).
    virtual HotkeyOutputPort& hotkeyOutputs() = 0;
};

} // namespace ui
