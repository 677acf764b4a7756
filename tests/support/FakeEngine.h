#pragma once

// An EngineControl that records the commands it gets and reports the video state as the
// video manager would, so that widget tests can run the main window without capture,
// threads or files.

#include "capture/ForceCamProp.h"
#include "capture/VideoManager.h"
#include "engine/EngineControl.h"
#include "settings/IniFile.h"
#include "tracking/FramePipeline.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

class FakeEngine final : public EngineControl {
public:
    FakeEngine(EngineListener& listener, const std::filesystem::path& folder)
        : listener_(listener), folder_(folder) {
        IniFile none(folder / "none.ini");
        config_.LoadSettings(none);
        profile_.LoadProfile(none);
        video_.subtype = MediaSubtype::RGB24;
    }

    std::vector<std::string> commands; // in call order
    bool anotherCopyRuns = false;      // Start throws AlreadyRunningError
    RefreshInput refresh;
    std::uint8_t status = 0;
    RotationCalibrationRecorder calibration;
    int saves = 0;
    bool closed = false;
    double frameNoticeRate = -1; // the last setFrameNoticeRate; -1: never called

    // The hotkeys' and outputs' commands, in a list of their own (the engine's list keeps the
    // apply orders); the joystick's controllers and the SimConnect library are what a test
    // sets.
    struct Outputs {
        std::vector<std::string> commands;
        // The controllers that exist; the others fail to open with `openError`.
        std::set<int> controllers{1, 2, 3};
        std::string openError = "/dev/uinput: Permission denied";
        std::string injector = "Mouse and keys through XTest";
        bool simConnectLibrary = true;
        void record(std::string command) { commands.push_back(std::move(command)); }
    } outputs;

    void record(std::string command) { commands.push_back(std::move(command)); }
    // The commands from `from` on whose name starts with one of the prefixes.
    std::vector<std::string> commandsSince(std::size_t from) const {
        return {commands.begin() + static_cast<std::ptrdiff_t>(from), commands.end()};
    }

    TConfig& mutableConfig() { return config_; }
    TProfile& mutableProfile() { return profile_; }
    EngineListener& listener() const { return listener_; }
    const VideoState& videoState() const { return video_; }

    void start() override {
        record("Start");
        if (anotherCopyRuns) {
            throw AlreadyRunningError();
        }
        video_.sources = {"Demo Video"};
        video_.sourceIndex = 0;
        video_.startAvailable = true;
        report();
        // Announcements that come while the engine starts wait for the owner's first dispatch.
        pendingAnnouncements_ = std::move(announcedDuringStart);
    }
    void close() override {
        record("Close");
        closed = true;
    }
    int wakeFd() const override { return -1; }
    void dispatch() override {
        const auto pending = std::move(pendingAnnouncements_);
        pendingAnnouncements_.clear();
        for (const std::int32_t id : pending) {
            announceGame(id);
        }
    }
    void tick() override {}
    void setTrayShown(bool shown) override { record(shown ? "SetInTray(1)" : "SetInTray(0)"); }
    void setFrameNoticeRate(double perSecond) override { frameNoticeRate = perSecond; }

    const TConfig& config() const override { return config_; }
    const TProfile& profile() const override { return profile_; }
    void updateConfig(const std::function<void(TConfig&)>& change) override { change(config_); }
    void updateProfile(const std::function<void(TProfile&)>& change) override { change(profile_); }
    std::filesystem::path profilePath() const override {
        return profileFile.empty() ? folder_ / "Profiles/Default.kvx" : profileFile;
    }
    void saveProfile(const std::filesystem::path& path) override {
        record("saveProfile");
        ++saves;
        IniFile ini(path);
        profile_.SaveProfile(ini);
    }
    ComponentVersions componentVersions() const override { return {}; }

    void startStop() override {
        record("startStop");
        if (video_.runState == VideoState::Stopped) {
            config_.Tracking_Method = TrackingMethod::Method3PClip; // the demo's model
        }
        setRunState(video_.runState == VideoState::Running ? VideoState::Stopped
                                                           : VideoState::Running);
    }
    void pauseResume() override {
        record("pauseResume");
        setRunState(video_.runState == VideoState::Running ? VideoState::Paused
                                                           : VideoState::Running);
    }
    void selectSource(int index) override { record("selectSource(" + std::to_string(index) + ")"); }
    std::uint8_t runState() const override { return video_.runState; }
    std::string filterBuildName() const override { return "SSE2"; }
    void setThreshold(std::int32_t threshold) override {
        record("setThreshold(" + std::to_string(threshold) + ")");
        config_.Threshold = threshold;
    }
    std::optional<VideoPicture> latestPicture() override { return std::nullopt; }

    void centre() override { record("centre"); }
    void selectTrackingMethod(std::uint8_t method) override {
        record("selectTrackingMethod(" + std::to_string(method) + ")");
        config_.Tracking_Method = method;
    }
    DimensionCheck setClipDimensions(const std::array<std::string_view, 4>& texts) override {
        record("setClipDimensions");
        return check(std::vector<std::string_view>(texts.begin(), texts.end()));
    }
    DimensionCheck setCapDimensions(const std::array<std::string_view, 3>& texts) override {
        record("setCapDimensions");
        return check(std::vector<std::string_view>(texts.begin(), texts.end()));
    }
    DimensionCheck setFourPointDimensions(const std::array<std::string_view, 5>& texts) override {
        record("setFourPointDimensions");
        return check(std::vector<std::string_view>(texts.begin(), texts.end()));
    }
    void setClipMount(std::int32_t side) override {
        record("setClipMount(" + std::to_string(side) + ")");
    }
    std::string setRotationOffset(int index, std::int32_t position) override {
        record("setRotationOffset(" + std::to_string(index) + "," + std::to_string(position) + ")");
        return {};
    }
    void setExtraInterpSamples(std::int32_t position) override {
        record("setExtraInterpSamples(" + std::to_string(position) + ")");
    }
    void setAutoInterp(bool on) override { record(on ? "setAutoInterp(1)" : "setAutoInterp(0)"); }
    void setInterpWebcamFPS(std::int32_t fps) override {
        record("setInterpWebcamFPS(" + std::to_string(fps) + ")");
    }
    void setAverage(std::int32_t position) override {
        record("setAverage(" + std::to_string(position) + ")");
    }
    void setDynamic(std::int32_t position) override {
        record("setDynamic(" + std::to_string(position) + ")");
    }
    void setSmoothStableMultiplier(std::int32_t position) override {
        record("setSmoothStableMultiplier(" + std::to_string(position) + ")");
    }
    void setSmoothRawMultiplier(std::int32_t position) override {
        record("setSmoothRawMultiplier(" + std::to_string(position) + ")");
    }
    void applyProfile() override { record("applyProfile"); }

    // Profiles and game announcements: loads are kept apart from the commands, so that the
    // apply orders read the same with and without the profile manager.
    std::filesystem::path profileFile; // empty: Profiles/Default.kvx
    std::vector<std::filesystem::path> loadedProfiles;
    std::vector<std::function<void(std::int32_t)>> gameIdHooks;
    // Games that announce themselves while start() runs (the channel opens in it); delivered,
    // as the engine delivers them, at the next dispatch().
    std::vector<std::int32_t> announcedDuringStart;
    std::filesystem::path settingsPath() const override { return folder_ / "Kelvane.ini"; }
    void loadProfile(const std::filesystem::path& file) override {
        IniFile ini(file);
        profile_.LoadProfile(ini);
        profileFile = file;
        config_.Profile = file.string();
        loadedProfiles.push_back(file);
    }
    void addGameIdHook(std::function<void(std::int32_t)> hook) override {
        gameIdHooks.push_back(std::move(hook));
    }
    // What the engine's channel does with a "KV_GameID": the hooks, then the window.
    void announceGame(std::int32_t id) {
        for (const auto& hook : gameIdHooks) {
            hook(id);
        }
        listener_.gameAnnounced(id);
    }

    // The camera's pages, as the video manager opens them: only with a camera selected.
    std::optional<CameraDevice> camera;
    TForceCamProp exposure;
    void showCameraPage() override {
        record("showCameraPage");
        if (camera) {
            listener_.openCameraPage(*camera);
        }
    }
    void showStreamPage() override {
        record("showStreamPage");
        if (camera) {
            listener_.openStreamPage(*camera);
        }
    }
    void setStreamFormat(std::string_view newSubtype, int width, int height) override {
        record("setStreamFormat(" + std::string(newSubtype) + "," + std::to_string(width) + "," +
               std::to_string(height) + ")");
        video_.subtype = newSubtype;
        video_.width = width;
        video_.height = height;
        report();
    }
    TForceCamProp& forceCamProp() override { return exposure; }

    ResponseCurve* responseCurve(int) override { return nullptr; }

    RefreshInput refreshInput() const override { return refresh; }
    std::uint8_t trackingStatus() const override { return status; }
    int autoSampleCount(int webcamFps) const override {
        return FramePipeline::autoSampleCount(webcamFps);
    }
    RotationCalibrationRecorder& calibrationRecorder() override { return calibration; }

    TProfile& hotkeyProfile() override { return profile_; }
    void centreHotkeyToggle() override { outputs.record("centreHotkey"); }
    bool toggleSmoothStable() override {
        outputs.record("toggleSmoothStable");
        return false;
    }
    bool toggleSmoothRaw() override {
        outputs.record("toggleSmoothRaw");
        return false;
    }
    void centringOff() override { outputs.record("centringOff"); }
    void smoothStableOff() override { outputs.record("smoothStableOff"); }
    void smoothRawOff() override { outputs.record("smoothRawOff"); }

    bool openJoystick(int controller) override {
        outputs.record("openJoystick(" + std::to_string(controller) + ")");
        return outputs.controllers.count(controller) != 0;
    }
    std::string joystickOpenError() const override { return outputs.openError; }
    std::string injectorDescription() const override { return outputs.injector; }
    void clearKeyMap() override { outputs.record("clearKeyMap"); }
    void applyKeyOutputs() override { outputs.record("applyKeyOutputs"); }
    bool simConnectAvailable() override { return outputs.simConnectLibrary; }
    void setSimConnectOutput(bool on) override {
        const bool connected = on && outputs.simConnectLibrary;
        outputs.record(connected ? "setSimConnectOutput(1)" : "setSimConnectOutput(0)");
        profile_.setOutput(OutputSwitch::SimConnect, connected);
    }

    // What the video manager does for a change of run state: the state, then the
    // notification.
    void setRunState(std::uint8_t state) {
        video_.runState = state;
        report();
        listener_.runStateChanged(state);
    }

private:
    std::vector<std::int32_t> pendingAnnouncements_;
    // The state as the manager reports it: the camera buttons apply with a camera, its
    // formats only while stopped.
    void report() {
        video_.cameraControls = camera.has_value();
        video_.streamFormats = camera.has_value() && video_.runState == VideoState::Stopped;
        video_.exposureForcing = camera.has_value();
        listener_.videoStateChanged(video_);
    }

    // The dimension rule of the tracking layer: the first empty or zero field is refused and
    // shows 0 again.
    DimensionCheck check(const std::vector<std::string_view>& texts) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (!parseDimension(texts[i])) {
                return {false, static_cast<int>(i), 60};
            }
        }
        return {};
    }

    EngineListener& listener_;
    std::filesystem::path folder_;
    TConfig config_;
    TProfile profile_;
    VideoState video_;
};
