/*
 * Stands in for the engine behind the main window, so that a test can act on a widget and then
 * read what reached the engine. Most actions append a line of text with their arguments to one
 * list; some also change the config, the profile or the view, which the window then reads back.
 * Changes of run state go through one method that updates the view before notifying the window.
 * Notifications reach the window only after SetEvents has been given a receiver, and they run
 * directly inside the call that causes them.
 */
#pragma once

// An EnginePort that records the commands it gets and drives the window's video controls as
// the video manager would, so that widget tests can run the main window without capture,
// threads or files.

#include "capture/ForceCamProp.h"
#include "capture/VideoView.h"
#include "settings/IniFile.h"
#include "tests/ui/FakeHotkeyOutputs.h"
#include "ui/EnginePort.h"

#include <optional>
#include <string>
#include <vector>

class FakeEngine final : public ui::EnginePort {
public:
    // Loads both settings objects from a file that nothing here writes, so they hold the defaults
    // that loading fills in for missing keys.
    FakeEngine(VideoView& view, const std::filesystem::path& folder)
        : view_(view), folder_(folder) {
        IniFile none(folder / "none.ini");
        config_.LoadSettings(none);
        profile_.LoadProfile(none);
    }

    std::vector<std::string> commands; // in call order
    // Set this before Start() to play a failed start; the view is then left untouched.
    StartResult startResult = StartResult::Started;
    // The test fills refresh and status, and the window gets them back unchanged when it polls.
    ui::RefreshInput refresh;
    std::uint8_t status = 0;
    RotationCalibrationRecorder calibration;
    int saves = 0;
    bool closed = false;
    double frameNoticeRate = -1; // the last setFrameNoticeRate; -1: never called

    void record(std::string command) { commands.push_back(std::move(command)); }
    // The commands from `from` on whose name starts with one of the prefixes.
    std::vector<std::string> commandsSince(std::size_t from) const {
        // Copies everything from index `from` to the end. Take commands.size() before an action
        // and pass it afterwards to see just what the action caused; an index equal to the size
        // gives an empty list, and a larger one is not allowed.
        return {commands.begin() + static_cast<std::ptrdiff_t>(from), commands.end()};
    }

    TConfig& mutableConfig() { return config_; }
    TProfile& mutableProfile() { return profile_; }
    ui::EngineEvents* events() const { return events_; }

    // The call is recorded even if the start is set to fail. On success the source item is added
    // before it is selected, because index 0 needs an entry to point to.
    StartResult Start() override {
        record("Start");
        if (startResult == StartResult::Started) {
            view_.SetSourceItems({"Demo Video"});
            view_.SetSourceIndex(0);
            view_.SetStartEnabled(true);
        }
        return startResult;
    }
    void Close() override {
        record("Close");
        closed = true;
    }
    // The receiver is not owned, and null is accepted: each notification checks the pointer first.
    void SetEvents(ui::EngineEvents* events) override { events_ = events; }
    void SetInTray(bool inTray) override { record(inTray ? "SetInTray(1)" : "SetInTray(0)"); }
    void setFrameNoticeRate(double perSecond) override { frameNoticeRate = perSecond; }

    const TConfig& config() const override { return config_; }
    const TProfile& profile() const override { return profile_; }
    // The change runs at once on the same object that config() refers to, so a reference taken
    // earlier shows the new values. It leaves no entry in commands.
    void updateConfig(const std::function<void(TConfig&)>& change) override { change(config_); }
    void updateProfile(const std::function<void(TProfile&)>& change) override { change(profile_); }
    std::filesystem::path profilePath() const override {
        return profileFile.empty() ? folder_ / "Profiles/Default.kvx" : profileFile;
    }
    // Saves to the given path and leaves profileFile alone, so saving under another name does not
    // change what profilePath() returns.
    void saveProfile(const std::filesystem::path& path) override {
        record("saveProfile");
        ++saves;
        IniFile ini(path);
        profile_.SaveProfile(ini);
    }
    std::filesystem::path gameClientPath() const override { return {}; }
    std::filesystem::path loadedFilterFile() const override { return {}; }

    // From stopped (0) it runs, from running (1) it stops, and from paused (2) it runs again. The
    // tracking method is set only when starting from 0, and before the notification, so that a
    // receiver reading the config finds it there.
    void startStop() override {
        record("startStop");
        if (runState_ == 0) {
            config_.Tracking_Method = TrackingMethod::Method3PClip; // the demo's model
        }
        setRunState(runState_ == 1 ? 0 : 1);
    }
    // Running becomes paused; any other state becomes running, and unlike startStop() this leaves
    // the tracking method as it is.
    void pauseResume() override {
        record("pauseResume");
        setRunState(runState_ == 1 ? 2 : 1);
    }
    void selectSource(int index) override { record("selectSource(" + std::to_string(index) + ")"); }
    std::uint8_t runState() const override { return runState_; }
    bool demoMode() const override { return true; }
    std::string filterBuildName() const override { return "SSE2"; }
    // Stores the value as well as recording it, because the new threshold has to be visible
    // through config().
    void setThreshold(int threshold) override {
        record("setThreshold(" + std::to_string(threshold) + ")");
        config_.Threshold = threshold;
    }
    GstSamplePtr latestFrame() override { return nullptr; }
    void setFrameReadyNotify(std::function<void()>) override {}

    void centre() override { record("centre"); }
    void selectTrackingMethod(std::uint8_t method) override {
        record("selectTrackingMethod(" + std::to_string(method) + ")");
        config_.Tracking_Method = method;
    }
    // This and the next two record only their name. The texts are copied as views for the common
    // check, so they need to stay valid just for the call.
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
    void setClipMount(int side) override { record("setClipMount(" + std::to_string(side) + ")"); }
    // Like its neighbours, this records the raw slider position and leaves the profile unchanged.
    // Arguments are joined without a space, as in "setRotationOffset(1,20)", and expected strings
    // must match that exactly.
    void setRotationOffset(int index, int position) override {
        record("setRotationOffset(" + std::to_string(index) + "," + std::to_string(position) + ")");
    }
    void setExtraInterpSamples(int position) override {
        record("setExtraInterpSamples(" + std::to_string(position) + ")");
    }
    void setAutoInterp(bool on) override { record(on ? "setAutoInterp(1)" : "setAutoInterp(0)"); }
    void setInterpWebcamFPS(int fps) override {
        record("setInterpWebcamFPS(" + std::to_string(fps) + ")");
    }
    void setAverage(int position) override {
        record("setAverage(" + std::to_string(position) + ")");
    }
    void setDynamic(int position) override {
        record("setDynamic(" + std::to_string(position) + ")");
    }
    void setSmoothStableMultiplier(int position) override {
        record("setSmoothStableMultiplier(" + std::to_string(position) + ")");
    }
    void setSmoothRawMultiplier(int position) override {
        record("setSmoothRawMultiplier(" + std::to_string(position) + ")");
    }
    void applyProfile() override { record("applyProfile"); }

    // Profiles and game announcements: loads are kept apart from the commands, so that the
    // apply orders read the same with and without the profile manager.
    std::filesystem::path profileFile; // empty: Profiles/Default.kvx
    std::vector<std::filesystem::path> loadedProfiles;
    std::vector<std::function<void(std::int32_t)>> gameIdHooks;
    std::filesystem::path settingsPath() const override { return folder_ / "Kelvane.ini"; }
    // Updates the three places that name or hold the current profile: its contents, the path
    // behind profilePath(), and the config's entry. It neither applies the profile nor notifies
    // the window; that is left to the caller.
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
        // The hooks run in the order they were added, and a profile loaded by one is in place
        // before the window hears of the game. A hook must not add another hook, since growing the
        // vector would invalidate this loop.
        for (const auto& hook : gameIdHooks) {
            hook(id);
        }
        if (events_ != nullptr) {
            events_->gameAnnounced(id);
        }
    }

    // The camera's pages, as the video manager opens them: only with a camera selected.
    std::optional<CameraDevice> camera;
    std::string subtype{MediaSubtype::RGB24};
    TForceCamProp exposure;
    void showCameraPage() override {
        // Recorded before the camera is checked, so a test without a camera still sees the request
        // although no page opens.
        record("showCameraPage");
        if (camera) {
            view_.ShowCameraPage(*camera);
        }
    }
    void showStreamPage() override {
        record("showStreamPage");
        if (camera) {
            view_.ShowStreamPage(*camera);
        }
    }
    std::string streamSubtype() const override { return subtype; }
    void setStreamFormat(std::string_view newSubtype, int width, int height) override {
        record("setStreamFormat(" + std::string(newSubtype) + "," + std::to_string(width) + "," +
               std::to_string(height) + ")");
        // Copies the text out of the view, so streamSubtype() stays valid after the caller's
        // string is gone.
        subtype = newSubtype;
        view_.SetVideoSize(width, height);
    }
    TForceCamProp& forceCamProp() override { return exposure; }

    TResponseCurve* curve(int) override { return nullptr; }

    ui::RefreshInput refreshInput() const override { return refresh; }
    std::uint8_t trackingStatus() const override { return status; }
    RotationCalibrationRecorder& calibrationRecorder() override { return calibration; }
    ui::HotkeyOutputPort& hotkeyOutputs() override { return outputs; }
    FakeHotkeyOutputs outputs{profile_};

    // What the video manager does for a change of run state: the start button's caption and
    // image, then the notification.
    void setRunState(std::uint8_t state) {
        static const StartCaption kCaptions[3] = {StartCaption::Start, StartCaption::Stop,
                                                  StartCaption::Resume};
        runState_ = state;
        view_.SetStartCaption(kCaptions[state]);
        view_.SetStartImage(state == 1 ? StartImage::Stop : StartImage::Start);
        if (events_ != nullptr) {
            events_->runStateChanged(state);
        }
    }

private:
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

    // Held by reference, so the view has to outlive this object.
    VideoView& view_;
    std::filesystem::path folder_;
    TConfig config_;
    TProfile profile_;
    ui::EngineEvents* events_ = nullptr;
    std::uint8_t runState_ = 0;
};
