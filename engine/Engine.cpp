#include "engine/Engine.h"

#include "platform/Registry.h"
#include "tracking/Models.h"

#include <cstdio>
#include <fstream>
#include <system_error>

namespace {

// Preset curves of a new default profile: linear rotations, medium-deadzone translations.
constexpr int kLinearPreset = 0;
constexpr int kMediumDeadzonePreset = 2;

// A run without a window cannot ask: the library check gives up with its error text.
class HeadlessGameClientUi final : public GameClientUi {
public:
    void beep() override {}
    WarningAnswer warn(const std::string& text) override {
        std::fprintf(stderr, "kelvane: %s\n", text.c_str());
        return WarningAnswer::Abort;
    }
    std::optional<std::string> chooseFile(const FileFilter&) override { return std::nullopt; }
    void showError(const std::string& text) override { error = text; }

    std::string error;
};

} // namespace

TEngine::TEngine(EngineOptions options) : options_(std::move(options)) {
    for (auto& curve : curves_) {
        curve = std::make_unique<TResponseCurve>();
    }
    pipeline_ = std::make_unique<TFramePipeline>(
        config_, profile_, pose_,
        TFramePipeline::Curves{curves_[0].get(), curves_[1].get(), curves_[2].get(),
                               curves_[3].get(), curves_[4].get(), curves_[5].get()},
        samples_, updateOutput_, updateComplete_, static_cast<FrameHost&>(*this));
}

TEngine::~TEngine() {
    try {
        Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvane: %s\n", e.what());
    }
}

void TEngine::Start() {
    if (started_) {
        return;
    }
    started_ = true;
    std::error_code ec;
    std::filesystem::create_directories(options_.applicationFolder, ec);
    settingsPath_ = options_.applicationFolder / "Kelvane.ini";
    // A settings file that is there but cannot be read would run on defaults and could not
    // be saved at close: say so now rather than lose the user's settings later.
    if (std::filesystem::exists(settingsPath_, ec)) {
        std::ifstream probe(settingsPath_);
        if (!std::filesystem::is_regular_file(settingsPath_, ec) || !probe) {
            throw EngineError("Unable to read " + settingsPath_.string());
        }
    }
    settings_ = std::make_unique<IniFile>(settingsPath_);

    // The game client library: NPClient.so beside the program, registered for games.
    {
        platform::Registry registry(options_.registryFile.empty()
                                        ? platform::Registry::defaultFile()
                                        : options_.registryFile);
        HeadlessGameClientUi headless;
        GameClientUi& ui = options_.gameClientUi ? *options_.gameClientUi : headless;
        const GameClientLocation location =
            LocateGameClient(options_.executableFolder, registry, ui);
        if (location.outcome != GameClientLocation::Outcome::Accepted) {
            throw EngineError(headless.error.empty() ? "Error loading NPClient.so."
                                                     : headless.error);
        }
        gameClientPath_ = location.fileName;
    }

    // The video manager with its saved camera; the filter's plugin file is registered here.
    VideoManagerOptions videoOptions;
    videoOptions.applicationFolder = options_.executableFolder;
    videoOptions.enumerateDevices = options_.enumerateDevices;
    videoOptions.makeCameraSource = options_.makeCameraSource;
    try {
        video_ = std::make_unique<TVideoManager>(view_, static_cast<VideoHost&>(*this),
                                                 std::move(videoOptions));
        video_->SetFrameRoutine(&TFramePipeline::FrameCallback, pipeline_.get());
        video_->SetStateNotification([this](TVideoManager&, bool started) {
            samples_.trackingStatus = started ? TrackingStatus::Searching : TrackingStatus::Stopped;
        });
        video_->LoadSettings(*settings_);
    } catch (const VideoError& e) {
        throw EngineError(e.what());
    }

    // The shared-memory block, then the worker, created suspended at the highest priority.
    sharedMem_ = std::make_unique<SharedMem>(options_.sharedMemName, options_.sharedMutexName);
    sharedMem_->MapSharedMem();
    outputPass_ = std::make_unique<OutputPass>(samples_, profile_, sharedMem_.get());
    worker_ =
        std::make_unique<TUpdateThread>(updateOutput_, [this] { outputPass_->SendOutputs(); });

    // The configuration, then the profile it names.
    config_.LoadSettings(*settings_);
    if (config_.Tracking_Method >= kTrackingMethodCount) {
        config_.Tracking_Method = TrackingMethod::Method1P; // an unknown method reads as 1P
    }
    try {
        applyModelOfMethod(config_, pose_);
    } catch (const CoplanarModelError& e) {
        throw EngineError(e.what());
    }
    LoadProfile();

    // Game announcements, delivered on this (the user-interface) thread by Poll.
    gameIds_ = std::make_unique<platform::MessageChannel>(
        [this](std::function<void()> call) {
            std::lock_guard lock(queueMutex_);
            queue_.push_back(std::move(call));
        },
        options_.gameIdSocket.empty() ? platform::MessageChannel::defaultPath()
                                      : options_.gameIdSocket);
    gameIds_->setDefaultHandler([this](std::int32_t id) {
        lastGameId_ = id;
        if (gameAnnounced_) {
            gameAnnounced_(id);
        }
    });
    if (!gameIds_->open()) {
        std::fprintf(stderr, "kelvane: game announcements are off: %s\n",
                     gameIds_->errorText().c_str());
    }

    worker_->Resume();
}

void TEngine::LoadProfile() {
    // Only the name of the stored profile counts: a moved folder still finds it.
    std::filesystem::path name = std::filesystem::path(config_.Profile).stem();
    if (name.empty()) {
        name = "Default";
    }
    const std::filesystem::path folder = options_.applicationFolder / "Profiles";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    profilePath_ = folder / (name.string() + ".kvx");

    IniFile file(profilePath_);
    profile_.LoadProfile(file);
    if (std::filesystem::exists(profilePath_, ec)) {
        for (int a = 0; a < kAxisCount; ++a) {
            curves_[a]->SetControlPoints(profile_.CurvePointsOf(a));
        }
    } else {
        // No file: the default profile's values and curves.
        for (int a = 0; a < kAxisCount; ++a) {
            const int preset = a <= AxisIndex::Roll ? kLinearPreset : kMediumDeadzonePreset;
            curves_[a]->SetControlPoints(TResponseCurve::PresetPoints(preset));
            curves_[a]->GetControlPoints(profile_.CurvePointsOf(a));
        }
    }
    config_.Profile = profilePath_.string();
    pipeline_->ApplyProfileSmoothing();
}

void TEngine::StartCapture() {
    if (video_->CameraName().empty()) {
        // The saved camera is not connected (or no source was ever chosen).
        const std::string name = settings_->ReadString("Camera", "Name", "");
        throw EngineError((name.empty() ? std::string("No video source is selected")
                                        : "The camera \"" + name + "\" is not connected") +
                          "; set Name=" + TVideoManager::kDemoName +
                          " in the [Camera] section of " + settingsPath_.string() +
                          " to track the demo video.");
    }
    try {
        if (video_->RunState() == TVideoManager::Stopped) {
            video_->StartClick();
        }
    } catch (const VideoError& e) {
        throw EngineError(e.what());
    }
}

void TEngine::Poll(unsigned timeoutMs) {
    try {
        video_->PollBus(timeoutMs);
    } catch (const VideoError& e) {
        throw EngineError(e.what());
    }
    RunQueued();
}

void TEngine::RunQueued() {
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard lock(queueMutex_);
        calls.swap(queue_);
    }
    for (auto& call : calls) {
        call();
    }
}

void TEngine::Close() {
    if (!started_ || closed_) {
        return;
    }
    closed_ = true;
    if (video_) {
        video_->Stop();
    }
    if (worker_) {
        worker_->Terminate();
    }
    if (gameIds_) {
        gameIds_->close();
    }
    if (sharedMem_) {
        sharedMem_->UnmapSharedMem();
    }
    if (!settings_) {
        return;
    }
    if (video_) {
        video_->SaveSettings(*settings_);
        video_->SetFrameRoutine(nullptr, nullptr);
        video_->SetStateNotification({});
    }
    config_.SaveSettings(*settings_);
}

TEngine::Status TEngine::status() const {
    Status s;
    s.framesPerSecond = pipeline_->framesPerSecond;
    s.jitterPerSecond = pipeline_->jitterPerSecond;
    s.pointCount = pipeline_->pointCount;
    s.trackingStatus = samples_.trackingStatus;
    for (int a = 0; a < kAxisCount; ++a) {
        s.axisValue[a] = pipeline_->axisValue[a];
    }
    s.frames = frameNotices_.load(std::memory_order_relaxed);
    return s;
}

bool TEngine::videoRunning() {
    return video_ && video_->RunState() == TVideoManager::Running;
}

void TEngine::SetCentringCountdown(std::int32_t frames) {
    pipeline_->centringCountdown = frames;
}

void TEngine::SetSkipSmoothingOnce() {
    pipeline_->VideoStarted();
}

void TEngine::SelectThreePointClip() {
    pipeline_->SelectTrackingMethod(TrackingMethod::Method3PClip);
}

void TEngine::PrepareStart() {
    pipeline_->ApplyAutoSampleCount();
}

void TEngine::View::SetVideoSize(int width, int height) {
    HeadlessVideoView::SetVideoSize(width, height);
    engine_.videoWidth_ = width;
    engine_.videoHeight_ = height;
}
