#include "engine/Engine.h"

#include "platform/Clock.h"
#include "platform/DynamicLibrary.h"
#include "platform/Keys.h"
#include "platform/Registry.h"
#include "settings/AppFolder.h"
#include "settings/UsrFilesList.h"
#include "tracking/Models.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <unistd.h>

namespace {

// Preset curves of a new default profile: linear rotations, medium-deadzone translations.
constexpr int kLinearPreset = 0;
constexpr int kMediumDeadzonePreset = 2;

// A run without a window cannot ask: the library check gives up, and its warning and error
// texts, in their order, become the start's error.
class HeadlessGameClientUi final : public GameClientUi {
public:
    void beep() override {}
    WarningAnswer warn(const std::string& text) override {
        add(text);
        return WarningAnswer::Abort;
    }
    std::optional<std::string> chooseFile(const FileFilter&) override { return std::nullopt; }
    void showError(const std::string& text) override { add(text); }

    std::string messages;

private:
    void add(const std::string& text) { messages += (messages.empty() ? "" : "\n") + text; }
};

// A listener that asks (the window): its boxes and file dialog.
class ListenerGameClientUi final : public GameClientUi {
public:
    explicit ListenerGameClientUi(EngineListener& listener) : listener_(listener) {}
    void beep() override { listener_.beep(); }
    WarningAnswer warn(const std::string& text) override {
        return listener_.warn(text) ? WarningAnswer::Ok : WarningAnswer::Abort;
    }
    std::optional<std::string> chooseFile(const FileFilter& filter) override {
        return listener_.chooseFile(filter.description, filter.pattern);
    }
    void showError(const std::string& text) override { listener_.showError(text); }

private:
    EngineListener& listener_;
};

// The version compiled into the game client library: its exported KV_Version().
void readGameClientVersion(ComponentVersions& versions) {
    platform::DynamicLibrary library(versions.gameClientFile);
    auto version = library.isLoaded() ? library.function<const char* (*)()>("KV_Version") : nullptr;
    if (version == nullptr) {
        versions.gameClient = std::string();
        versions.gameClientError = library.errorText();
        return;
    }
    const char* text = version();
    versions.gameClient = text != nullptr ? text : "";
}

} // namespace

void EngineOptions::namesFromEnvironment() {
    if (const char* name = std::getenv(KV_BLOCK_NAME_ENV); name != nullptr && name[0] != '\0') {
        sharedMemName = name;
    }
    if (const char* name = std::getenv(KV_MUTEX_NAME_ENV); name != nullptr && name[0] != '\0') {
        sharedMutexName = name;
    }
    gameIdMailboxName = GameIdMailbox::nameFromEnvironment();
    simBridgeName = platform::SimBridgeChannel::nameFromEnvironment();
}

Engine::Engine(EngineOptions options)
    : options_(std::move(options)),
      listener_(options_.listener != nullptr ? options_.listener : &defaultListener_) {
    pipeline_ = std::make_unique<FramePipeline>(rig_, static_cast<FrameHost&>(*this));
}

Engine::~Engine() {
    try {
        close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvane: %s\n", e.what());
    }
}

void Engine::refuseUnusableFile(const std::filesystem::path& file) {
    if (const std::string refusal = IniFile::refusalOf(file); !refusal.empty()) {
        throw EngineError(refusal);
    }
}

void Engine::refuseSecondCopy(platform::SingleInstance::Result result,
                              const std::string& errorText) {
    switch (result) {
    case platform::SingleInstance::Result::Acquired:
        return;
    case platform::SingleInstance::Result::AlreadyRunning:
        throw AlreadyRunningError();
    case platform::SingleInstance::Result::Failed:
        throw EngineError("Cannot make sure that Kelvane runs only once:\n" + errorText);
    }
}

void Engine::start() {
    if (started_) {
        return;
    }
    // One copy per block, whatever $XDG_RUNTIME_DIR says (games would read two interleaved
    // poses), and one copy per user; before anything is read or written. A copy refused here
    // leaves nothing behind: the block's lock goes with the engine.
    blockLock_ = std::make_unique<platform::SharedNameLock>(options_.sharedMemName);
    refuseSecondCopy(blockLock_->acquire(), blockLock_->errorText());
    instance_ = std::make_unique<platform::SingleInstance>(options_.programName,
                                                           options_.instanceLockFolder);
    refuseSecondCopy(instance_->acquire(), instance_->errorText());
    started_ = true;

    std::error_code ec;
    std::filesystem::create_directories(options_.applicationFolder, ec);
    settingsPath_ = options_.applicationFolder / "Kelvane.ini";
    // A settings file that cannot be read would run on defaults and could not be saved at
    // close: say so now rather than lose the user's settings later.
    refuseUnusableFile(settingsPath_);
    IniFile::removeStaleTemporaries(settingsPath_);
    settings_ = std::make_unique<IniFile>(settingsPath_);

    // The game client library: NPClient.so among the program's parts, registered for games.
    const ProgramLayout layout = programLayout(options_.executableFolder);
    {
        platform::Registry registry(options_.registryFile.empty()
                                        ? platform::Registry::defaultFile()
                                        : options_.registryFile);
        HeadlessGameClientUi headless;
        ListenerGameClientUi asking(*listener_);
        GameClientUi& ui = listener_->asksQuestions() ? static_cast<GameClientUi&>(asking)
                                                      : static_cast<GameClientUi&>(headless);
        const GameClientLocation location = LocateGameClient(layout.partsFolder, registry, ui);
        if (location.outcome != GameClientLocation::Outcome::Accepted) {
            throw EngineError(headless.messages.empty() ? "Error loading NPClient.so."
                                                        : headless.messages);
        }
        gameClientPath_ = location.fileName;
    }

    // The video manager with its saved camera; the filter's plugin file is registered here.
    VideoManagerOptions videoOptions;
    videoOptions.applicationFolder = layout.partsFolder;
    videoOptions.demoFolder = layout.dataFolder;
    videoOptions.enumerateDevices = options_.enumerateDevices;
    videoOptions.makeCameraSource = options_.makeCameraSource;
    try {
        video_ = std::make_unique<TVideoManager>(static_cast<VideoHost&>(*this),
                                                 std::move(videoOptions));
        video_->setFrameRoutine(&FramePipeline::FrameCallback, pipeline_.get());
        video_->setStateNotification(
            [this](TVideoManager&, bool started) { runStateChanged(started); });
        video_->setBusNotify(&Engine::wakeFromBus, this);
        video_->LoadSettings(*settings_);
    } catch (const VideoError& e) {
        throw EngineError(e.what());
    }
    // The exposure forcing, on the selected camera; loading applies it once.
    forceCamProp_.setCameraSource(selectedCameraControls(*video_));
    forceCamProp_.LoadSettings(*settings_);

    // The shared-memory block, then the worker, created suspended at the highest priority.
    sharedMem_ = std::make_unique<SharedMem>(options_.sharedMemName, options_.sharedMutexName);
    if (!sharedMem_->MapSharedMem()) {
        throw EngineError(sharedMem_->errorText());
    }
    // The stages of the output pass: virtual joystick, mouse and keys on the synthetic input
    // chosen for this desktop.
    injector_ = platform::InputInjector::create();
    joystick_ =
        std::make_unique<JoystickOutput>(rig_.curveArray(), [this](const JoystickFailure& f) {
            reportOutputFailure(OutputFailure::Joystick, f.message);
        });
    mouse_ = std::make_unique<MouseOutput>(*injector_);
    keys_ = std::make_unique<KeyOutput>(*injector_, *rig_.curves[AxisIndex::Yaw]);
    // The flight simulators: FSUIPC through the simulator bridge's channel (its exchange runs
    // on a thread of its own), SimConnect through SimConnect.so among the program's parts or on
    // the library path (ours forwards to the bridge through the same channel).
    simBridge_ = std::make_unique<platform::SimBridgeChannel>(options_.simBridgeName);
    if (!simBridge_->create()) {
        std::fprintf(stderr, "kelvane: flight simulators under Wine are off: %s\n",
                     simBridge_->errorText().c_str());
    }
    fsuipcTransport_ = std::make_unique<platform::BridgeFsuipcTransport>(*simBridge_);
    fsuipc_ = std::make_unique<FsuipcOutput>(
        *fsuipcTransport_, *rig_.curves[AxisIndex::Z],
        [this](const std::string& text) { reportOutputFailure(OutputFailure::Fsuipc, text); });
    simConnect_ = std::make_unique<TdmSimConnect>(layout.partsFolder);
    simConnectStage_ = std::make_unique<SimConnectOutput>(
        *simConnect_, *rig_.curves[AxisIndex::Yaw], *rig_.curves[AxisIndex::Pitch],
        *rig_.curves[AxisIndex::Roll]);
    OutputStages stages;
    stages.joystick = joystick_.get();
    stages.mouse = mouse_.get();
    stages.fsuipc = fsuipc_.get();
    stages.simConnect = simConnectStage_.get();
    stages.keys = keys_.get();
    outputPass_ =
        std::make_unique<OutputPass>(rig_.samples, rig_.profile, sharedMem_.get(), stages);
    worker_ =
        std::make_unique<TUpdateThread>(rig_.updateOutput, [this] { outputPass_->SendOutputs(); });

    // The configuration, then the profile it names.
    rig_.config.LoadSettings(*settings_);
    applyConfiguration();
    std::filesystem::path name = std::filesystem::path(rig_.config.Profile).stem();
    if (name.empty()) {
        name = "Default";
    }
    const std::filesystem::path folder = options_.applicationFolder / "Profiles";
    std::filesystem::create_directories(folder, ec);
    try {
        ensureDefaultProfile(folder, ResponseCurve::presetPoints(kLinearPreset),
                             ResponseCurve::presetPoints(kMediumDeadzonePreset));
    } catch (const IniWriteError& e) {
        throw EngineError(e.what());
    }
    loadProfile(findProfileByName(folder, name.string()).value_or(folder / "Default.kvx"));

    // Game announcements, queued for this (the user-interface) thread.
    gameIds_ = std::make_unique<platform::MessageChannel>(
        [this](std::function<void()> call) { queue(std::move(call)); },
        options_.gameIdSocket.empty() ? platform::MessageChannel::defaultPath()
                                      : options_.gameIdSocket);
    gameIds_->setDefaultHandler([this](std::int32_t id) {
        lastGameId_ = id;
        listener_->gameAnnounced(id);
    });
    if (!gameIds_->open()) {
        std::fprintf(stderr, "kelvane: game announcements are off: %s\n",
                     gameIds_->errorText().c_str());
    }
    // Windows games under Wine cannot reach the socket: they write a mailbox, read on tick().
    gameIdMailbox_ = std::make_unique<GameIdMailbox>(options_.gameIdMailboxName);
    if (!gameIdMailbox_->create()) {
        std::fprintf(stderr, "kelvane: announcements of Windows games are off: %s\n",
                     gameIdMailbox_->errorText().c_str());
    }

    // No flight-simulator library: that output stays off.
    if (!simConnect_->available()) {
        rig_.profile.setOutput(OutputSwitch::SimConnect, false);
    }
    setSimConnectOutput(rig_.profile.getOutput(OutputSwitch::SimConnect));

    lastProgressMs_ = platform::Clock::tickCount();
    worker_->measureLatency(rig_.samples, pipeline_->latency);
    worker_->resume();
    // Only now does the close own the settings: after a failed start it would write values
    // that were never read (zeros and defaults) over the user's file.
    settingsLoaded_ = true;
}

void Engine::applyConfiguration() {
    // An unknown method reads as 1P.
    if (rig_.config.Tracking_Method >= kTrackingMethodCount) {
        rig_.config.Tracking_Method = TrackingMethod::Method1P;
    }
    // 1. The tracking model (its solver model is set below, as the solver step does).
    try {
        pipeline_->selectTrackingMethod(rig_.config.Tracking_Method);
    } catch (const CoplanarModelError& e) {
        throw EngineError(e.what());
    }
    // 2. The filter's threshold.
    const std::int32_t threshold = rig_.config.Threshold;
    try {
        video_->SetThreshold(
            static_cast<std::uint8_t>(threshold < 0 ? 0 : (threshold > 255 ? 255 : threshold)));
    } catch (const VideoError& e) {
        throw EngineError(e.what());
    }
    // 3. Clip mount and the four rotation offsets, in their order.
    applyClipMount(rig_.config.LeftClipMount, rig_.config, rig_.pose);
    for (int i = 0; i < kRotationOffsetCount; ++i) {
        applyRotationOffset(i, rig_.config.getOffset3Pts(i), rig_.config, rig_.pose);
    }
    // 5. Interpolation: the extra samples, the automatic rule, the camera rate.
    pipeline_->setExtraInterpSamples(rig_.config.NumberInterpolationSamples - 1);
    pipeline_->setAutoInterp(rig_.config.AutoNumberInterpolationSamples);
    pipeline_->setInterpWebcamFPS(rig_.config.InterpWebcamFPS);
    // 6. The solver's model of the method.
    try {
        applyModelOfMethod(rig_.config, rig_.pose);
    } catch (const CoplanarModelError& e) {
        throw EngineError(e.what());
    }
    // The centre offsets belong to the frame routine from here until the close.
    pipeline_->loadCentre(rig_.config);
    pipeline_->publishSettings();
}

void Engine::setProfileCurves(bool fromFile) {
    for (int a = 0; a < kAxisCount; ++a) {
        auto& curve = *rig_.curves[static_cast<std::size_t>(a)];
        if (fromFile) {
            curve.SetControlPoints(rig_.profile.curvePointsOf(a));
        } else {
            // No file: the default profile's curves.
            const int preset = a <= AxisIndex::Roll ? kLinearPreset : kMediumDeadzonePreset;
            curve.SetControlPoints(ResponseCurve::presetPoints(preset));
            curve.GetControlPoints(rig_.profile.curvePointsOf(a));
        }
    }
}

void Engine::applyProfile() {
    // The point filters, the dynamic scale, both smoothing modes off, the zoom multiplier 1
    // and no centring; the curves from the profile's points.
    pipeline_->applyProfileSmoothing();
    setProfileCurves(true);
    // The outputs: the joystick's controller, and no key left held from the old profile.
    if (joystick_) {
        joystick_->openController(rig_.profile.PPJoyControllerNumber);
    }
    applyKeyOutputs();
    publishProfile();
}

void Engine::applyKeyOutputs() {
    if (!keys_) {
        return;
    }
    keys_->clearKeyMap();
    KeyOutput::KeyMap map{};
    for (int a = 0; a < kAxisCount; ++a) {
        for (int d = 0; d < 2; ++d) {
            map[static_cast<std::size_t>(a)][static_cast<std::size_t>(d)] =
                platform::keys::virtualKeyOf(
                    platform::keys::textToShortcut(rig_.profile.getOutputKey(a, d)));
        }
    }
    keys_->setKeyMap(map);
}

void Engine::loadProfile(const std::filesystem::path& file) {
    refuseUnusableFile(file);
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    IniFile ini(file);
    rig_.profile.LoadProfile(ini);
    profilePath_ = file;
    rig_.config.Profile = file.string();
    if (exists) {
        applyProfile();
    } else {
        setProfileCurves(false);
        pipeline_->applyProfileSmoothing();
        publishProfile();
    }
}

void Engine::saveProfile(const std::filesystem::path& file) {
    for (int a = 0; a < kAxisCount; ++a) {
        rig_.curves[static_cast<std::size_t>(a)]->GetControlPoints(rig_.profile.curvePointsOf(a));
    }
    IniFile ini(file);
    rig_.profile.SaveProfile(ini);
}

void Engine::updateConfig(const std::function<void(TConfig&)>& change) {
    change(rig_.config);
    pipeline_->publishSettings();
}

void Engine::updateProfile(const std::function<void(TProfile&)>& change) {
    change(rig_.profile);
    publishProfile();
}

void Engine::publishProfile() {
    pipeline_->publishSettings();
    if (outputPass_) { // from Start on
        outputPass_->publishSettings();
    }
}

void Engine::setSimConnectOutput(bool on) {
    if (!simConnect_) {
        return;
    }
    on = on && simConnect_->available();
    rig_.profile.setOutput(OutputSwitch::SimConnect, on);
    publishProfile();
    if (on) {
        simConnect_->EnableSimConnect();
    } else {
        simConnect_->DisableSimConnect();
    }
}

void Engine::centre() {
    if (video_ && video_->RunState() == TVideoManager::Running) {
        pipeline_->centreOnNextFrame();
    } else {
        pipeline_->centreWhileStopped();
    }
}

void Engine::startStop() {
    try {
        video_->startClick();
    } catch (const VideoError& e) {
        throw EngineError(e.what());
    }
}

void Engine::centreHotkeyToggle() {
    const bool switchingOn = pipeline_->centringCountdown.load() != 1;
    pipeline_->centreHotkeyToggle();
    if (switchingOn && video_->RunState() != TVideoManager::Running) {
        // No frame will come to centre on: the last raw pose becomes the centre now.
        pipeline_->centreWhileStopped();
    }
}

void Engine::centreHotkeyHold(bool pressed) {
    pipeline_->centreHotkeyHold(pressed);
}

void Engine::startCapture() {
    if (video_->cameraName().empty()) {
        // The saved camera is not connected (or no source was ever chosen).
        const std::string name = settings_->readString("Camera", "Name", "");
        throw EngineError((name.empty() ? std::string("No video source is selected")
                                        : "The camera \"" + name + "\" is not connected") +
                          "; set Name=" + TVideoManager::kDemoName +
                          " in the [Camera] section of " + settingsPath_.string() +
                          " to track the demo video.");
    }
    if (video_->RunState() == TVideoManager::Stopped) {
        startStop();
    }
}

void Engine::pauseResume() {
    try {
        video_->pauseHotkey();
    } catch (const VideoError& e) {
        throw EngineError(e.what());
    }
}

void Engine::selectSource(int index) {
    try {
        video_->devicesChange(index);
    } catch (const VideoError& e) {
        throw EngineError(e.what());
    }
}

void Engine::selectTrackingMethod(std::uint8_t method) {
    pipeline_->selectTrackingMethod(method);
}

void Engine::setThreshold(std::int32_t threshold) {
    const std::int32_t t = threshold < 0 ? 0 : (threshold > 255 ? 255 : threshold);
    rig_.config.Threshold = t;
    try {
        video_->SetThreshold(static_cast<std::uint8_t>(t));
    } catch (const VideoError& e) {
        throw EngineError(e.what());
    }
}

void Engine::setTrayShown(bool shown) {
    pipeline_->setTrayShown(shown);
}

void Engine::setSmoothStableMultiplier(std::int32_t position) {
    pipeline_->setSmoothStableMultiplier(position);
}
void Engine::setSmoothRawMultiplier(std::int32_t position) {
    pipeline_->setSmoothRawMultiplier(position);
}
bool Engine::toggleSmoothStable() {
    return pipeline_->toggleSmoothStable();
}
bool Engine::toggleSmoothRaw() {
    return pipeline_->toggleSmoothRaw();
}
void Engine::setAverage(std::int32_t position) {
    pipeline_->setAverage(position);
}
void Engine::setDynamic(std::int32_t position) {
    pipeline_->setDynamic(position);
}
void Engine::setInterpWebcamFPS(std::int32_t fps) {
    pipeline_->setInterpWebcamFPS(fps);
}
void Engine::setAutoInterp(bool on) {
    pipeline_->setAutoInterp(on);
}
void Engine::setExtraInterpSamples(std::int32_t position) {
    pipeline_->setExtraInterpSamples(position);
}
void Engine::setClipMount(std::int32_t side) {
    applyClipMount(side, rig_.config, rig_.pose);
}
std::string Engine::setRotationOffset(int index, std::int32_t position) {
    return applyRotationOffset(index, position, rig_.config, rig_.pose);
}
void Engine::setRotationOffsetDefaults() {
    applyRotationOffsetDefaults(rig_.config, rig_.pose);
}
DimensionCheck Engine::setClipDimensions(const std::array<std::string_view, 4>& texts) {
    return apply3PClipChanges(texts, rig_.config, rig_.pose);
}
DimensionCheck Engine::setCapDimensions(const std::array<std::string_view, 3>& texts) {
    return apply3PCapChanges(texts, rig_.config, rig_.pose);
}
DimensionCheck Engine::setFourPointDimensions(const std::array<std::string_view, 5>& texts) {
    return apply4PChanges(texts, rig_.config);
}
void Engine::smoothStableOff() {
    if (pipeline_->smoothing.stableActive) {
        toggleSmoothStable();
    }
}
void Engine::smoothRawOff() {
    if (pipeline_->smoothing.rawActive) {
        toggleSmoothRaw();
    }
}

void Engine::addGameIdHook(std::function<void(std::int32_t id)> hook) {
    // The channel exists from the start on; without it no game can announce itself.
    if (gameIds_) {
        gameIds_->addHook(std::move(hook));
    }
}

ComponentVersions Engine::componentVersions() const {
    ComponentVersions versions;
    if (video_) {
        versions.filter = video_->loadedFilterVersion();
    }
    versions.gameClientFile = gameClientPath_;
    std::error_code ec;
    if (!gameClientPath_.empty() && std::filesystem::is_regular_file(gameClientPath_, ec)) {
        readGameClientVersion(versions);
    }
    return versions;
}

RefreshInput Engine::refreshInput() const {
    const Status s = status();
    RefreshInput in;
    for (std::size_t i = 0; i < 4; ++i) {
        in.imagePoints[i] = {s.imagePoints[i][0], s.imagePoints[i][1]};
    }
    for (int a = 0; a < kAxisCount; ++a) {
        const auto i = static_cast<std::size_t>(a);
        in.axisValue[i] = s.axisValue[i];
        in.smoothingWeight[i] = s.smoothingWeight[i];
        in.curveScale[i] = rig_.curves[i]->getScale();
    }
    in.modesProduct = s.modesProduct;
    in.framesPerSecond = s.framesPerSecond;
    in.jitterPerSecond = s.jitterPerSecond;
    in.pointCount = s.pointCount;
    in.stableActive = s.stableActive;
    in.rawActive = s.rawActive;
    in.centringCountdown = s.centring ? 1 : 0;
    in.trackingMethod = rig_.config.Tracking_Method;
    // The keys the key output holds down (laKeyOutput).
    if (keys_) {
        for (int a = 0; a < kAxisCount; ++a) {
            if (keys_->keyState(a) != KeyOutput::kNone) {
                in.pressedKeyNames[static_cast<std::size_t>(a)] =
                    platform::keys::keyName(static_cast<std::uint8_t>(keys_->heldVirtualKey(a)));
            }
        }
    }
    return in;
}

// --- The owner's loop.

void Engine::queue(std::function<void()> call) {
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(call));
    }
    wake_.signal();
}

void Engine::reportOutputFailure(OutputFailure output, std::string text) {
    queue([this, output, text = std::move(text)] { listener_->outputFailed(output, text); });
}

void Engine::wakeFromBus(void* context) {
    static_cast<Engine*>(context)->wake_.signal();
}

void Engine::setFrameNoticeRate(double perSecond) {
    std::int64_t interval = 0;
    if (!(perSecond > 0)) {
        interval = -1;
    } else if (perSecond < kEveryFrame) {
        interval = static_cast<std::int64_t>(1e9 / perSecond);
    }
    frameNoticeIntervalNs_.store(interval, std::memory_order_relaxed);
}

void Engine::postFrameNotice() {
    frameNotices_.fetch_add(1, std::memory_order_relaxed);
    const std::int64_t interval = frameNoticeIntervalNs_.load(std::memory_order_relaxed);
    if (interval < 0) {
        return;
    }
    if (interval > 0) {
        // Slots one interval apart: a notice a little early for its slot waits for the next
        // frame, and the long-run rate never exceeds the one asked for.
        const auto now = static_cast<std::int64_t>(platform::Clock::performanceCounter());
        if (now < nextFrameNoticeNs_) {
            return;
        }
        nextFrameNoticeNs_ =
            now - nextFrameNoticeNs_ < interval ? nextFrameNoticeNs_ + interval : now + interval;
    }
    // One pending notice at most: the owner's refresh reads the newest values anyway.
    if (!framePending_.exchange(true, std::memory_order_acq_rel)) {
        wake_.signal();
    }
}

void Engine::pollBus() {
    if (!video_) {
        return;
    }
    try {
        video_->pollBus(0);
    } catch (const VideoError& e) {
        listener_->captureFailed(e.what());
    }
}

void Engine::dispatch() {
    wake_.drain();
    pollBus();
    if (framePending_.exchange(false, std::memory_order_acq_rel)) {
        listener_->frameProcessed();
    }
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard lock(queueMutex_);
        calls.swap(queue_);
    }
    for (auto& call : calls) {
        call();
    }
}

bool Engine::runOnce(int timeoutMs) {
    const bool woken = wake_.wait(timeoutMs);
    dispatch();
    return woken;
}

void Engine::tick() {
    // An identity from the mailbox takes the socket's road, so it meets the same hooks and
    // default handler as one from KV_SendGameID.
    if (gameIdMailbox_ && gameIds_) {
        if (const auto id = gameIdMailbox_->poll()) {
            platform::MessageChannel::send(*id, gameIds_->path());
        }
    }
    if (!video_) {
        return;
    }
    const std::uint32_t now = platform::Clock::tickCount();
    const std::uint32_t frames = video_->framesDelivered();
    if (video_->RunState() != TVideoManager::Running || frames != framesAtLastTick_) {
        framesAtLastTick_ = frames;
        lastProgressMs_ = now;
        return;
    }
    const auto stalledMs = static_cast<std::int64_t>(options_.stallSeconds) * 1000;
    if (platform::Clock::tickDiff(now, lastProgressMs_) < stalledMs) {
        return;
    }
    // A source that stopped delivering: stop it, rather than publish a frozen pose that games
    // would take as live.
    const std::string source = video_->sourceDescription();
    try {
        video_->startClick(); // running: this stops
    } catch (const VideoError&) {
    }
    lastProgressMs_ = now;
    listener_->captureFailed("Capture stopped: " + source + " delivered no frame for " +
                             std::to_string(options_.stallSeconds) + " seconds.");
}

void Engine::runStateChanged(bool started) {
    const std::uint8_t state = video_->RunState();
    pipeline_->setRunState(state);
    if (mouse_) {
        mouse_->setDemoActive(video_->DemoMode()); // the demo cannot drive the mouse
    }
    rig_.samples.trackingStatus = started ? TrackingStatus::Searching : TrackingStatus::Stopped;
    if (!started) {
        pipeline_->jitterPerSecond = 0;
    }
    queue([this, state] { listener_->runStateChanged(state); });
}

void Engine::close() {
    if (!started_ || closed_) {
        return;
    }
    closed_ = true;
    if (video_) {
        // Paused capture is resumed, then stopped.
        try {
            if (video_->RunState() == TVideoManager::Paused) {
                video_->startClick();
            }
            if (video_->RunState() == TVideoManager::Running) {
                video_->startClick();
            }
        } catch (const VideoError&) {
        }
        video_->Stop();
    }
    if (worker_) {
        worker_->terminate();
    }
    // No key stays down in a game, and the joystick goes away with Kelvane.
    if (keys_) {
        keys_->releaseHeldKeys();
    }
    if (joystick_) {
        joystick_->closeDevice();
    }
    if (fsuipc_) {
        fsuipc_->close();
    }
    if (simBridge_) {
        simBridge_->close();
    }
    if (gameIds_) {
        gameIds_->close();
    }
    gameIdMailbox_.reset();
    if (sharedMem_) {
        sharedMem_->UnmapSharedMem();
    }
    if (!settings_ || !settingsLoaded_) {
        return;
    }
    // The camera settings and the configuration in one replacement of the file: a kill in
    // between can leave only the old file or the new one.
    pipeline_->storeCentre(rig_.config);
    IniFile::Batch batch(*settings_);
    if (video_) {
        video_->SaveSettings(*settings_);
        video_->setFrameRoutine(nullptr, nullptr);
        video_->setStateNotification({});
        video_->setBusNotify(nullptr, nullptr);
    }
    forceCamProp_.SaveSettings(*settings_);
    rig_.config.SaveSettings(*settings_);
    batch.commit();
}

Engine::Status Engine::status() const {
    Status s;
    const std::uint32_t now = platform::Clock::tickCount();
    const bool recent = platform::Clock::tickDiff(now, pipeline_->lastFrameTick) <= 1000 &&
                        pipeline_->lastFrameTick.load() != 0;
    s.framesPerSecond = recent ? pipeline_->framesPerSecond.load() : 0;
    s.jitterPerSecond = pipeline_->jitterPerSecond;
    s.pointCount = pipeline_->pointCount;
    s.trackingStatus = rig_.samples.trackingStatus;
    s.runState = video_ ? video_->RunState() : 0;
    for (int a = 0; a < kAxisCount; ++a) {
        const auto i = static_cast<std::size_t>(a);
        s.axisValue[i] = pipeline_->axisValue[i];
        s.smoothingWeight[i] = pipeline_->smoothing.smoothingWeight[i];
    }
    for (std::size_t p = 0; p < 4; ++p) {
        s.imagePoints[p] = {pipeline_->imagePoints[p][0], pipeline_->imagePoints[p][1]};
    }
    s.modesProduct = pipeline_->smoothing.modesProduct();
    s.stableActive = pipeline_->smoothing.stableActive;
    s.rawActive = pipeline_->smoothing.rawActive;
    s.centring = pipeline_->centringCountdown > 0;
    s.frames = frameNotices_.load(std::memory_order_relaxed);
    const platform::RollingPercentiles& latency = pipeline_->latency.captureToBlock();
    s.latencyMedianUs = latency.medianUs();
    s.latencyP99Us = latency.p99Us();
    s.latencyCount = latency.count();
    if (worker_) {
        s.adviseLatenessMedianUs = worker_->adviseLateness().medianUs();
        s.adviseLatenessP99Us = worker_->adviseLateness().p99Us();
    }
    return s;
}

// --- VideoHost.

void Engine::setCentringCountdown(std::int32_t frames) {
    pipeline_->centringCountdown = frames;
}

void Engine::setSkipSmoothingOnce() {
    pipeline_->videoStarted();
}

void Engine::selectThreePointClip() {
    pipeline_->selectTrackingMethod(TrackingMethod::Method3PClip);
}

void Engine::prepareStart() {
    pipeline_->applyAutoSampleCount();
    // Frames flow as soon as the graph plays: the routine learns the state before the first.
    pipeline_->setRunState(TVideoManager::Running);
}

void Engine::showTracking(bool shown) {
    if (!shown) {
        pipeline_->setRunState(video_ ? video_->RunState() : 0);
    }
}
