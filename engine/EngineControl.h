#pragma once

// EngineControl: what an owner asks of the engine (the main window, the headless program),
// and EngineListener: what the engine tells its owner. Engine implements the one; the
// window implements the other, and its tests put a recording fake engine in Engine's place.
// A new command is declared here, implemented by Engine and by the fake.
//
// Threads. Every call, both ways, comes on the owner's user-interface thread. The engine's
// other threads leave values and signal wakeFd(); the owner's loop then calls dispatch(),
// which delivers what is pending to the listener.

#include "capture/VideoState.h"
#include "settings/Parameters.h"
#include "settings/Types.h"
#include "tracking/Models.h"
#include "tracking/RotationCalibration.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

class TForceCamProp;
class ResponseCurve;

// A start-up or command failure the user must see; the text is the one to show.
class EngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Start-up found another running copy ("Another instance is running. Terminating").
class AlreadyRunningError : public EngineError {
public:
    AlreadyRunningError() : EngineError(kText) {}
    static constexpr const char* kText = "Another instance is running. Terminating";
};

// An output that failed while the worker ran.
enum class OutputFailure { Joystick, Mouse, Keys, Fsuipc, SimConnect };

// What the status refresh reads after a frame notice: the frame routine's values, the curve
// scales, the tracking method and the keys the key output holds.
struct RefreshInput {
    std::array<Point2D32f, 4> imagePoints{};   // pixels from the frame centre
    std::array<float, kAxisCount> axisValue{}; // output units
    // The Scale of each axis's curve panel (output units per radian).
    std::array<float, kAxisCount> curveScale{};
    std::array<float, kAxisCount> smoothingWeight{};
    float modesProduct = 1; // stableFactor x zoomMultiplier x rawFactor
    std::int32_t framesPerSecond = 0;
    std::int32_t jitterPerSecond = 0;
    std::int32_t pointCount = 0;
    bool stableActive = false;
    bool rawActive = false;
    std::int32_t centringCountdown = 0;
    std::uint8_t trackingMethod = 0;
    // Per axis, the name of the key the key output holds down; empty when none.
    std::array<std::string, kAxisCount> pressedKeyNames{};
};

// The versions of the parts in use, for the About page.
struct ComponentVersions {
    // The point-detection filter's plugin file: nothing when none is loaded.
    std::optional<std::string> filter;
    // The game client library (NPClient.so): nothing when there is no file. Its file and, when
    // its version cannot be read, why.
    std::optional<std::string> gameClient;
    std::filesystem::path gameClientFile;
    std::string gameClientError;
};

class EngineListener {
public:
    virtual ~EngineListener() = default;
    // A frame was processed since the last call (at most one is pending: a listener that
    // falls behind skips refreshes rather than queueing them). Paced by setFrameNoticeRate.
    virtual void frameProcessed() {}
    // The video manager's run state changed: 0 stopped, 1 running, 2 paused.
    virtual void runStateChanged(std::uint8_t /*runState*/) {}
    // What the controls of capture show changed (after each video command, at once).
    virtual void videoStateChanged(const VideoState& /*state*/) {}
    // butCamera and butStream with a camera selected: its controls, its stream formats.
    virtual void openCameraPage(const CameraDevice& /*camera*/) {}
    virtual void openStreamPage(const CameraDevice& /*camera*/) {}
    // A game announced its identity (after the hooks of addGameIdHook).
    virtual void gameAnnounced(std::int32_t /*gameId*/) {}
    // An output failed on the worker; the worker went on without waiting.
    virtual void outputFailed(OutputFailure /*output*/, const std::string& /*text*/) {}
    // Capture stopped on an error of the graph, or because the source delivers no frames.
    virtual void captureFailed(const std::string& /*text*/) {}
    // A settings file could not be written ("Unable to write to %s").
    virtual void settingsRefused(const std::string& /*text*/) {}

    // The questions of the start-up about the game client library. A listener that does not
    // ask (the default: a run without a window) gets none: the start-up then gives up with
    // the texts it would have shown as its error.
    virtual bool asksQuestions() const { return false; }
    virtual void beep() {}
    // Warning box with OK and Abort (`text` holds two lines); true for OK.
    virtual bool warn(const std::string& /*text*/) { return false; }
    // An existing file chosen by the user; nothing when cancelled.
    virtual std::optional<std::string> chooseFile(const std::string& /*description*/,
                                                  const std::string& /*pattern*/) {
        return std::nullopt;
    }
    virtual void showError(const std::string& /*text*/) {}
};

class EngineControl {
public:
    virtual ~EngineControl() = default;

    // --- Life cycle and the owner's event loop.
    // The start-up sequence. Throws AlreadyRunningError before touching anything when another
    // copy runs, EngineError (or another std::exception) with the text to show otherwise.
    virtual void start() = 0;
    // The close sequence: stops capture (resumes first when paused), stops the worker, writes
    // the camera settings and the configuration. Throws IniWriteError.
    virtual void close() = 0;
    // Readable when dispatch() has something to deliver; -1: nothing to watch.
    virtual int wakeFd() const = 0;
    virtual void dispatch() = 0;
    // Periodic checks, at least once a second (announcements, a stalled source).
    virtual void tick() = 0;
    // The window went to or left the tray (in the tray the frame routine paces on
    // "UpdateComplete" and posts no frame notice).
    virtual void setTrayShown(bool shown) = 0;
    // How often frames may wake the owner for frameProcessed (0: never).
    virtual void setFrameNoticeRate(double perSecond) = 0;

    // --- Settings records (read-only; changes through the update calls, which publish).
    virtual const TConfig& config() const = 0;
    virtual const TProfile& profile() const = 0;
    virtual void updateConfig(const std::function<void(TConfig&)>& change) = 0;
    virtual void updateProfile(const std::function<void(TProfile&)>& change) = 0;
    // "Kelvane.ini"; "Games.ini" and the folder "Profiles" sit beside it.
    virtual std::filesystem::path settingsPath() const = 0;
    virtual std::filesystem::path profilePath() const = 0;
    // Reads the profile file into the profile, applies it and makes it the configured one.
    virtual void loadProfile(const std::filesystem::path& file) = 0;
    virtual void saveProfile(const std::filesystem::path& file) = 0; // throws IniWriteError
    // The profile's steps without widgets: point filters, dynamic scale, both smoothing modes
    // off, no centring, the curves from the profile's points; then published.
    virtual void applyProfile() = 0;
    // Runs before the listener's gameAnnounced for each "KV_GameID".
    virtual void addGameIdHook(std::function<void(std::int32_t id)> hook) = 0;
    virtual ComponentVersions componentVersions() const = 0;

    // --- Capture.
    virtual void startStop() = 0;                          // butStart: start, stop, or resume
    virtual void pauseResume() = 0;                        // the pause hotkey
    virtual void selectSource(int index) = 0;              // combDevices: 0 demo, i camera i - 1
    virtual void setThreshold(std::int32_t threshold) = 0; // tbSeuil
    virtual std::uint8_t runState() const = 0;             // 0 stopped, 1 running, 2 paused
    virtual std::string filterBuildName() const = 0;       // "auto", "MMX" or "SSE2"
    // butCamera and butStream: with a camera selected the listener is asked to show its page.
    virtual void showCameraPage() = 0;
    virtual void showStreamPage() = 0;
    // What a stream page chose: the subtype stored, the capture size.
    virtual void setStreamFormat(std::string_view subtype, int width, int height) = 0;
    virtual TForceCamProp& forceCamProp() = 0;
    // The video window: the newest frame (latest wins).
    virtual std::optional<VideoPicture> latestPicture() = 0;

    // --- Tracking.
    virtual void centre() = 0; // btCenter
    // Throws CoplanarModelError for an impossible four-point model.
    virtual void selectTrackingMethod(std::uint8_t method) = 0;
    // The model-dimension fields' texts (see tracking/Models.h for the checks).
    virtual DimensionCheck setClipDimensions(const std::array<std::string_view, 4>& texts) = 0;
    virtual DimensionCheck setCapDimensions(const std::array<std::string_view, 3>& texts) = 0;
    virtual DimensionCheck setFourPointDimensions(const std::array<std::string_view, 5>& texts) = 0;
    virtual void setClipMount(std::int32_t side) = 0;
    // Returns the offset label's text.
    virtual std::string setRotationOffset(int index, std::int32_t position) = 0;
    virtual void setExtraInterpSamples(std::int32_t position) = 0;
    virtual void setAutoInterp(bool on) = 0;
    virtual void setInterpWebcamFPS(std::int32_t fps) = 0;
    virtual void setAverage(std::int32_t position) = 0;
    virtual void setDynamic(std::int32_t position) = 0;
    virtual void setSmoothStableMultiplier(std::int32_t position) = 0;
    virtual void setSmoothRawMultiplier(std::int32_t position) = 0;
    // The response curve of an axis, which its curve panel edits (null: none).
    virtual ResponseCurve* responseCurve(int axis) = 0;
    // What the status refresh shows, the tracking status (TrackingStatus), the number of
    // samples per frame the automatic rule gives, and the centre-of-rotation calibration's
    // recording of the clip frames.
    virtual RefreshInput refreshInput() const = 0;
    virtual std::uint8_t trackingStatus() const = 0;
    virtual int autoSampleCount(int webcamFps) const = 0;
    virtual RotationCalibrationRecorder& calibrationRecorder() = 0;

    // --- Hotkeys.
    // The profile the hotkeys read and write in place: their key texts, beep and hold flags
    // and "MiddleMouse". The frame routine and the worker read none of these.
    virtual TProfile& hotkeyProfile() = 0;
    // The centre hot key: centring countdown 1 becomes 0; otherwise it becomes 1 and, while
    // capture is not running, the view is centred at once.
    virtual void centreHotkeyToggle() = 0;
    // True when the mode is on afterwards.
    virtual bool toggleSmoothStable() = 0;
    virtual bool toggleSmoothRaw() = 0;
    // A hot key's function put off after its mode changed: no centring (countdown 0), stable
    // smoothing off (factor 1), raw smoothing off (factor 1.0).
    virtual void centringOff() = 0;
    virtual void smoothStableOff() = 0;
    virtual void smoothRawOff() = 0;

    // --- Outputs.
    // Opens the virtual joystick of controller 1..17 (the open one is kept when it is that
    // controller). False when it cannot be opened; joystickOpenError() says why.
    virtual bool openJoystick(int controller) = 0;
    virtual std::string joystickOpenError() const = 0;
    // Which synthetic mouse and key input is in use, or why there is none.
    virtual std::string injectorDescription() const = 0;
    // The key output's map: cleared while a key field is edited; from the profile's keys.
    virtual void clearKeyMap() = 0;
    virtual void applyKeyOutputs() = 0;
    // Whether SimConnect.so could be loaded at start-up; the SimConnect switch (connects or
    // disconnects; stays off without the library).
    virtual bool simConnectAvailable() = 0;
    virtual void setSimConnectOutput(bool on) = 0;
};
