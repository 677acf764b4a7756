#pragma once

// Engine: what the main window owns for the whole run, without any widget: the settings
// file, TConfig and TProfile, the response curves, the pose solver, the frame routine, the
// video manager, the shared-memory block, the output worker and the game announcements.
// The Qt window and the headless program both own one and drive it through its commands
// (EngineControl, engine/EngineControl.h); the engine never calls into its owner except
// through the listener.
//
// Start-up (Start) and shut-down (Close) follow the application's fixed order: one copy per
// user, the game client library located, the video manager created and its camera settings
// loaded, the pipeline objects and the shared-memory block created, the named events, the
// output worker created suspended at the highest priority, TConfig loaded and applied, the
// profile loaded and applied, the worker resumed. Close stops capture, stops the worker,
// releases the block and writes the camera settings and the configuration in one atomic
// replacement of "Kelvane.ini".
//
// Threads. Every method runs on the owner's user-interface thread. The capture thread and
// the output worker never call the owner: they leave values and signal the wake-up (wakeFd);
// the owner watches that descriptor in its event loop (a QSocketNotifier, poll) and calls
// dispatch(), which delivers the notifications to the listener on that thread. Settings
// changes reach the frame routine and the output worker as one snapshot per change
// (updateConfig, updateProfile), so neither a frame nor an output pass mixes two profiles.

#include "capture/ForceCamProp.h"
#include "capture/VideoManager.h"
#include "engine/EngineControl.h"
#include "outputs/FsuipcOutput.h"
#include "outputs/GameClient.h"
#include "outputs/GameIdMailbox.h"
#include "outputs/JoystickOutput.h"
#include "outputs/KeyOutput.h"
#include "outputs/MouseOutput.h"
#include "outputs/OutputPass.h"
#include "outputs/SharedMem.h"
#include "outputs/SimConnectOutput.h"
#include "outputs/SimConnect_dm.h"
#include "outputs/UpdateThread.h"
#include "platform/Event.h"
#include "platform/FsuipcTransport.h"
#include "platform/InputInjector.h"
#include "platform/MessageChannel.h"
#include "platform/SingleInstance.h"
#include "platform/WakeEvent.h"
#include "settings/IniFile.h"
#include "settings/Parameters.h"
#include "tracking/FramePipeline.h"
#include "tracking/Models.h"
#include "tracking/OutputSamples.h"
#include "tracking/Pose.h"
#include "tracking/Response.h"
#include "tracking/TrackingRig.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct EngineOptions {
    // Folder of "Kelvane.ini", "Games.ini" and "Profiles/".
    std::filesystem::path applicationFolder;
    // Folder of the program. The filter plugins, NPClient.so and "demo.avi" are beside it in a
    // build folder, and in the installation's folders when it is installed (programLayout).
    std::filesystem::path executableFolder;
    // Where notifications and questions go (null: nowhere; the questions about the game
    // client library are answered as a headless run must, see EngineListener).
    EngineListener* listener = nullptr;
    // Names of the shared-memory block and its mutex; fromEnvironment() takes
    // KELVANE_SHM_NAME and KELVANE_MUTEX_NAME when set, as NPClient.so and kvread do.
    std::string sharedMemName = kSharedMemName;
    std::string sharedMutexName = kSharedMutexName;
    // Where "KV_GameID" datagrams arrive; empty: the user's default socket.
    std::filesystem::path gameIdSocket;
    // The registry file; empty: the user's default.
    std::filesystem::path registryFile;
    // The single-instance lock's folder; empty: the user's run-time folder. The lock is
    // named after the program's file name.
    std::filesystem::path instanceLockFolder;
    std::string programName = "kelvane";
    // The camera list and the camera's source element (tests and benchmarks put
    // videotestsrc in place of a camera); empty: the device monitor and v4l2src.
    std::function<std::vector<CameraDevice>()> enumerateDevices;
    std::function<GstElement*(const CameraDevice&)> makeCameraSource;
    // Seconds without a frame after which a running source counts as stalled.
    int stallSeconds = 3;
    // The mailbox through which Windows games under Wine announce their identity.
    std::string gameIdMailboxName = KV_MAILBOX_NAME;
    // The channel of the simulator bridge (FSUIPC and SimConnect under Wine).
    std::string simBridgeName = KV_SB_NAME;

    // The block names from the environment, where set.
    void namesFromEnvironment();
};

class Engine final : public EngineControl, private FrameHost, private VideoHost {
public:
    explicit Engine(EngineOptions options);
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The start-up sequence. Throws AlreadyRunningError before touching anything when
    // another copy runs, EngineError with the text to show otherwise.
    void start() override;
    // The close sequence; writes the settings in one replacement. Safe to call twice. Throws
    // IniWriteError when the settings file cannot be written (after everything else has been
    // released).
    void close() override;
    bool started() const { return started_ && !closed_; }

    // --- The owner's event loop.

    // Readable when dispatch() has something to deliver.
    int wakeFd() const override { return wake_.fd(); }
    // Delivers what is pending to the listener: the capture graph's messages (the demo's
    // loop, errors), the frame notice, run-state changes, game announcements and output
    // failures. Never blocks.
    void dispatch() override;
    // A loop without an event framework (the headless program, tests): waits up to timeoutMs
    // for the wake-up, then dispatches. True when something woke the loop.
    bool runOnce(int timeoutMs);
    // How often frames may wake the owner's loop for frameProcessed: at most `perSecond`
    // times a second (a window: the screen's refresh rate), never at 0 (nobody shows frames:
    // the headless program, a hidden or minimised window); kEveryFrame, the default, for
    // each frame. A frame that comes too soon is not announced: the next refresh reads the
    // newest values anyway. Any thread.
    static constexpr double kEveryFrame = std::numeric_limits<double>::infinity();
    void setFrameNoticeRate(double perSecond) override;
    // Periodic checks (the owner's timer, at least once a second): the identities Windows
    // games left in their mailbox, and a running source that has delivered no frame for
    // stallSeconds, which is stopped with a message (captureFailed).
    void tick() override;

    // --- Commands (the window's handlers and the headless program).

    // Apply configuration and apply profile: the steps that have a meaning without widgets,
    // in their order. Both publish the new settings to the frame routine (and the profile's
    // to the output worker).
    void applyConfiguration();
    void applyProfile() override;
    // The key output's map from the profile's Pos and Neg keys (the key fields' apply step).
    void applyKeyOutputs() override;
    // Reads the profile file into the profile, applies it and makes it the configured one.
    // A missing file gives the default profile's values and curves. A file that cannot be used
    // (a link, a FIFO, a folder, unreadable) throws EngineError and changes nothing.
    void loadProfile(const std::filesystem::path& file) override;
    // Writes the profile (its curves from the six curves first). Throws IniWriteError.
    void saveProfile(const std::filesystem::path& file) override;
    // Changes of the records: the function edits them, then the engine publishes.
    void updateConfig(const std::function<void(TConfig&)>& change) override;
    void updateProfile(const std::function<void(TProfile&)>& change) override;

    // Starts capture on the configured source when it is stopped (the headless program);
    // a saved camera that is not connected is a clear error naming the setting to change.
    void startCapture();
    void centre() override; // the Center button
    // The Center hot key: press mode toggles re-centring on every frame (and, while video is
    // not running, centres at once on the last raw pose); hold mode centres while pressed.
    void centreHotkeyToggle() override;
    void centreHotkeyHold(bool pressed);
    void centringOff() override { centreHotkeyHold(false); }
    void startStop() override;             // the start button: start, stop, or resume
    void pauseResume() override;           // the pause hotkey
    void selectSource(int index) override; // the source combo: 0 demo, i camera i - 1
    // Throws CoplanarModelError (refused 4P).
    void selectTrackingMethod(std::uint8_t method) override;
    void setThreshold(std::int32_t threshold) override; // tbSeuil; throws EngineError
    void setTrayShown(bool shown) override;             // the window went to or left the tray
    std::uint8_t runState() const override { return video_ ? video_->RunState() : 0; }
    std::string filterBuildName() const override { return video_->FilterBuildName(); }
    // The video window: the newest frame of the capture graph (latest wins).
    std::optional<VideoPicture> latestPicture() override { return video_->latestPicture(); }
    // The camera's controls and formats (butCamera, butStream), and a chosen stream format.
    void showCameraPage() override { video_->ShowCameraPage(); }
    void showStreamPage() override { video_->ShowStreamPage(); }
    void setStreamFormat(std::string_view subtype, int width, int height) override {
        video_->setStreamFormat(subtype, width, height);
    }
    void setSmoothStableMultiplier(std::int32_t position) override;
    void setSmoothRawMultiplier(std::int32_t position) override;
    bool toggleSmoothStable() override;
    bool toggleSmoothRaw() override;
    void smoothStableOff() override;
    void smoothRawOff() override;
    void setAverage(std::int32_t position) override;
    void setDynamic(std::int32_t position) override;
    void setInterpWebcamFPS(std::int32_t fps) override;
    void setAutoInterp(bool on) override;
    void setExtraInterpSamples(std::int32_t position) override;
    void setClipMount(std::int32_t side) override;
    std::string setRotationOffset(int index, std::int32_t position) override; // the label's text
    void setRotationOffsetDefaults();
    // The three model-dimension fields' texts (see tracking/Models.h for the checks).
    DimensionCheck setClipDimensions(const std::array<std::string_view, 4>& texts) override;
    DimensionCheck setCapDimensions(const std::array<std::string_view, 3>& texts) override;
    DimensionCheck setFourPointDimensions(const std::array<std::string_view, 5>& texts) override;

    // --- What the owner reads.

    struct Status {
        std::int32_t framesPerSecond = 0; // 0 when no frame came for a second
        std::int32_t jitterPerSecond = 0;
        std::int32_t pointCount = 0;
        std::uint8_t trackingStatus = 0;
        std::uint8_t runState = 0;
        std::array<float, kAxisCount> axisValue{}; // output units
        std::array<float, kAxisCount> smoothingWeight{};
        std::array<std::array<float, 2>, 4> imagePoints{};
        float modesProduct = 1;
        bool stableActive = false;
        bool rawActive = false;
        bool centring = false;
        std::uint64_t frames = 0; // frame notices so far
        // Capture-to-block latency and the worker's lateness to its samples, in microseconds:
        // median and 99th percentile of the last second (count 0: no figures).
        std::uint32_t latencyMedianUs = 0;
        std::uint32_t latencyP99Us = 0;
        std::uint32_t latencyCount = 0;
        std::uint32_t adviseLatenessMedianUs = 0;
        std::uint32_t adviseLatenessP99Us = 0;
    };
    Status status() const;
    RefreshInput refreshInput() const override;
    std::uint8_t trackingStatus() const override { return rig_.samples.trackingStatus; }
    int autoSampleCount(int webcamFps) const override {
        return FramePipeline::autoSampleCount(webcamFps);
    }
    RotationCalibrationRecorder& calibrationRecorder() override { return pipeline_->calibration; }
    ComponentVersions componentVersions() const override;

    const TConfig& config() const override { return rig_.config; }
    const TProfile& profile() const override { return rig_.profile; }
    // The profile's hotkey part (key texts, beep and hold flags), which the hotkeys edit in
    // place on the user-interface thread; nothing of it is published to the other threads.
    TProfile& hotkeyProfile() override { return rig_.profile; }
    const TVideoManager& video() const { return *video_; }
    TVideoManager& videoManager() { return *video_; }
    const FramePipeline& pipeline() const { return *pipeline_; }
    FramePipeline& pipeline() { return *pipeline_; }
    const TPoseObject& pose() const { return rig_.pose; }
    ResponseCurve& curve(int axis) { return *rig_.curves[static_cast<std::size_t>(axis)]; }
    ResponseCurve* responseCurve(int axis) override { return &curve(axis); }
    const OutputSamples& samples() const { return rig_.samples; }
    platform::MessageChannel* gameIds() { return gameIds_.get(); }
    // The exposure forcing of the camera ("ForceCamProp").
    TForceCamProp& forceCamProp() override { return forceCamProp_; }
    // The output stages of the worker and the synthetic input they use. Their settings are
    // the profile's; the window's Output page calls their user-interface-thread methods.
    JoystickOutput& joystick() { return *joystick_; }
    MouseOutput& mouse() { return *mouse_; }
    KeyOutput& keys() { return *keys_; }
    platform::InputInjector& injector() { return *injector_; }
    // The flight-simulator connection module (SimConnect.so) and the FSUIPC stage.
    TdmSimConnect& simConnect() { return *simConnect_; }
    FsuipcOutput& fsuipc() { return *fsuipc_; }
    // The SimConnect output switch: (dis)connects the module; without the library the
    // output stays off.
    void setSimConnectOutput(bool on) override;
    bool simConnectAvailable() override { return simConnect_->available(); }
    bool openJoystick(int controller) override { return joystick_->openController(controller); }
    std::string joystickOpenError() const override { return joystick_->openError(); }
    std::string injectorDescription() const override { return injector_->description(); }
    void clearKeyMap() override { keys_->clearKeyMap(); }

    std::filesystem::path settingsPath() const override { return settingsPath_; }
    std::filesystem::path profilePath() const override { return profilePath_; }
    std::string profileName() const { return profilePath_.stem().string(); }
    const std::string& gameClientPath() const { return gameClientPath_; }
    // The last game identity announced through "KV_GameID" (0: none yet).
    std::int32_t lastGameId() const { return lastGameId_; }
    void addGameIdHook(std::function<void(std::int32_t id)> hook) override;

    // Output failures from the worker's stages (any thread): queued for the listener.
    void reportOutputFailure(OutputFailure output, std::string text);

private:
    // After a change of the profile: its snapshots for the frame routine and the output pass.
    void publishProfile();

    // FrameHost (capture thread).
    void postFrameNotice() override;

    // VideoHost (user-interface thread).
    void setCentringCountdown(std::int32_t frames) override;
    void setSkipSmoothingOnce() override;
    void selectThreePointClip() override;
    void applyExposureForcing() override { forceCamProp_.Apply(); }
    void prepareStart() override;
    void showTracking(bool shown) override;
    void videoStateChanged(const VideoState& state) override {
        listener_->videoStateChanged(state);
    }
    void openCameraPage(const CameraDevice& camera) override { listener_->openCameraPage(camera); }
    void openStreamPage(const CameraDevice& camera) override { listener_->openStreamPage(camera); }

    static void wakeFromBus(void* context);
    static void refuseSecondCopy(platform::SingleInstance::Result result,
                                 const std::string& errorText);
    static void refuseUnusableFile(const std::filesystem::path& file);
    void queue(std::function<void()> call);
    void runStateChanged(bool started);
    void pollBus();
    void setProfileCurves(bool fromFile);

    EngineOptions options_;
    EngineListener defaultListener_;
    EngineListener* listener_;
    std::filesystem::path settingsPath_;
    std::filesystem::path profilePath_;
    std::unique_ptr<platform::SingleInstance> instance_;
    std::unique_ptr<platform::SharedNameLock> blockLock_;
    std::unique_ptr<IniFile> settings_;
    std::string gameClientPath_;

    // The frame routine's parts; the names below are the engine's for them.
    TrackingRig rig_;
    platform::Event finishedFrame_{"FinishedFrame"}; // created and never signalled
    std::unique_ptr<FramePipeline> pipeline_;
    std::unique_ptr<TVideoManager> video_;
    std::unique_ptr<SharedMem> sharedMem_;
    TForceCamProp forceCamProp_;
    std::unique_ptr<platform::InputInjector> injector_;
    std::unique_ptr<JoystickOutput> joystick_;
    std::unique_ptr<MouseOutput> mouse_;
    std::unique_ptr<KeyOutput> keys_;
    std::unique_ptr<platform::SimBridgeChannel> simBridge_;
    std::unique_ptr<platform::BridgeFsuipcTransport> fsuipcTransport_;
    std::unique_ptr<FsuipcOutput> fsuipc_;
    std::unique_ptr<TdmSimConnect> simConnect_;
    std::unique_ptr<SimConnectOutput> simConnectStage_;
    std::unique_ptr<OutputPass> outputPass_;
    std::unique_ptr<TUpdateThread> worker_;
    std::unique_ptr<platform::MessageChannel> gameIds_;
    std::unique_ptr<GameIdMailbox> gameIdMailbox_;

    // Wake-ups of the owner's loop; frame notices merge into one pending flag and come at
    // most once per interval (0: every frame; negative: never). The next allowed notice is
    // the capture thread's.
    platform::WakeEvent wake_;
    std::atomic<bool> framePending_{false};
    std::atomic<std::uint64_t> frameNotices_{0};
    std::atomic<std::int64_t> frameNoticeIntervalNs_{0};
    std::int64_t nextFrameNoticeNs_ = 0;
    std::int32_t lastGameId_ = 0;

    // Calls queued for the user-interface thread by other threads.
    std::mutex queueMutex_;
    std::vector<std::function<void()>> queue_;

    // The stall watch (user-interface thread).
    std::uint32_t framesAtLastTick_ = 0;
    std::uint32_t lastProgressMs_ = 0;

    bool started_ = false;
    bool closed_ = false;
    bool settingsLoaded_ = false; // the start completed: the close saves the settings
};
