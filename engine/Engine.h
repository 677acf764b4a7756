#pragma once

// TEngine: what the main window owns for the whole run, without any widget: the settings
// file, TConfig and TProfile, the response curves, the pose solver, the frame routine, the
// video manager, the shared-memory block, the output worker and the game announcements.
// The headless program drives it; the main window owns the same engine.
//
// Start-up (Start) and shut-down (Close) follow the application's fixed order: the game
// client library located, the video manager created and its camera settings loaded, the
// pipeline objects and the shared-memory block created, the named events, the output worker
// created suspended at the highest priority, TConfig loaded, the profile loaded and applied,
// the worker resumed. Close stops capture, stops the worker, releases the block and writes
// the camera settings and the configuration.

#include "capture/VideoManager.h"
#include "capture/VideoView.h"
#include "outputs/GameClient.h"
#include "outputs/OutputPass.h"
#include "outputs/SharedMem.h"
#include "outputs/UpdateThread.h"
#include "platform/Event.h"
#include "platform/MessageChannel.h"
#include "platform/Relaxed.h"
#include "settings/IniFile.h"
#include "settings/Parameters.h"
#include "tracking/FramePipeline.h"
#include "tracking/OutputSamples.h"
#include "tracking/Pose.h"
#include "tracking/Response.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A start-up failure the user must see; the program ends with it.
class EngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct EngineOptions {
    // Folder of "Kelvane.ini", "Games.ini" and "Profiles/".
    std::filesystem::path applicationFolder;
    // Folder of the program, the filter plugins, NPClient.so and "demo.avi".
    std::filesystem::path executableFolder;
    // Questions about the game client library; null: answered as a headless run must
    // (no dialog: a missing library ends the start-up with the error text).
    GameClientUi* gameClientUi = nullptr;
    // Names of the shared-memory block and its mutex (tests use their own).
    std::string sharedMemName = kSharedMemName;
    std::string sharedMutexName = kSharedMutexName;
    // Where "KV_GameID" datagrams arrive; empty: the user's default socket.
    std::filesystem::path gameIdSocket;
    // The registry file; empty: the user's default.
    std::filesystem::path registryFile;
    // The camera list and the camera's source element (tests and benchmarks put
    // videotestsrc in place of a camera); empty: the device monitor and v4l2src.
    std::function<std::vector<CameraDevice>()> enumerateDevices;
    std::function<GstElement*(const CameraDevice&)> makeCameraSource;
};

class TEngine final : private FrameHost, private VideoHost {
public:
    explicit TEngine(EngineOptions options);
    ~TEngine();
    TEngine(const TEngine&) = delete;
    TEngine& operator=(const TEngine&) = delete;

    // The start-up sequence. Throws EngineError with the text to show.
    void Start();
    // Starts capture on the configured source (as the start button does).
    void StartCapture();
    // Runs the user-interface thread's periodic work: the capture graph's messages and the
    // queued calls (game announcements). Waits up to timeoutMs.
    void Poll(unsigned timeoutMs);
    // The close sequence; writes the settings. Safe to call twice. Throws IniWriteError when
    // the settings file cannot be written (after everything else has been released).
    void Close();

    // A snapshot for the status line (user-interface thread).
    struct Status {
        std::int32_t framesPerSecond = 0;
        std::int32_t jitterPerSecond = 0;
        std::int32_t pointCount = 0;
        std::uint8_t trackingStatus = 0;
        std::array<float, kAxisCount> axisValue{}; // output units
        std::uint64_t frames = 0;                  // frame notices so far
    };
    Status status() const;

    // The last game identity announced through "KV_GameID" (0: none yet).
    std::int32_t lastGameId() const { return lastGameId_; }
    void setGameAnnouncedHandler(std::function<void(std::int32_t)> handler) {
        gameAnnounced_ = std::move(handler);
    }

    const std::filesystem::path& settingsPath() const { return settingsPath_; }
    const std::filesystem::path& profilePath() const { return profilePath_; }
    TConfig& config() { return config_; }
    TProfile& profile() { return profile_; }
    TVideoManager& video() { return *video_; }
    TFramePipeline& pipeline() { return *pipeline_; }
    const OutputSamples& samples() const { return samples_; }

private:
    // FrameHost (capture thread).
    bool videoRunning() override;
    int videoWidth() override { return videoWidth_; }
    int videoHeight() override { return videoHeight_; }
    bool trayIconShown() override { return false; }
    void setTrackingStatus(std::uint8_t status) override { samples_.trackingStatus = status; }
    void postFrameNotice() override { frameNotices_.fetch_add(1, std::memory_order_relaxed); }

    // VideoHost (user-interface thread).
    void SetCentringCountdown(std::int32_t frames) override;
    void SetSkipSmoothingOnce() override;
    void SelectThreePointClip() override;
    void ApplyExposureForcing() override {}
    void PrepareStart() override;

    // The headless view keeps the capture size where the capture thread can read it.
    class View final : public HeadlessVideoView {
    public:
        explicit View(TEngine& engine) : engine_(engine) {}
        void SetVideoSize(int width, int height) override;

    private:
        TEngine& engine_;
    };

    void LoadProfile();
    void RunQueued();

    EngineOptions options_;
    std::filesystem::path settingsPath_;
    std::filesystem::path profilePath_;
    std::unique_ptr<IniFile> settings_;
    std::string gameClientPath_;

    TConfig config_;
    TProfile profile_;
    std::array<std::unique_ptr<TResponseCurve>, kAxisCount> curves_;
    TPoseObject pose_;
    OutputSamples samples_;
    platform::Event updateOutput_{"UpdateOutput"};
    platform::Event updateComplete_{"UpdateComplete"};
    std::unique_ptr<TFramePipeline> pipeline_;
    View view_{*this};
    std::unique_ptr<TVideoManager> video_;
    std::unique_ptr<SharedMem> sharedMem_;
    std::unique_ptr<OutputPass> outputPass_;
    std::unique_ptr<TUpdateThread> worker_;
    std::unique_ptr<platform::MessageChannel> gameIds_;

    platform::Relaxed<std::int32_t> videoWidth_{0};
    platform::Relaxed<std::int32_t> videoHeight_{0};
    std::atomic<std::uint64_t> frameNotices_{0};
    std::int32_t lastGameId_ = 0;
    std::function<void(std::int32_t)> gameAnnounced_;

    // Calls queued for the user-interface thread by other threads (game announcements).
    std::mutex queueMutex_;
    std::vector<std::function<void()>> queue_;

    bool started_ = false;
    bool closed_ = false;
};
