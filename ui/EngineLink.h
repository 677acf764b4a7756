#pragma once

// TEngineLink: the main window's EnginePort on the real TEngine. It owns the engine, watches
// the engine's wake-up descriptor in Qt's event loop (the engine's notices are delivered by
// dispatch() on this thread, no polling) and passes the engine's notices on as EngineEvents.

#include "engine/Engine.h"
#include "ui/EnginePort.h"

#include <QObject>
#include <memory>

class QSocketNotifier;
class QTimer;

namespace ui {

class TEngineOutputsLink;

class TEngineLink final : public QObject, public EnginePort, private EngineListener {
    Q_OBJECT

public:
    // `view` is the window's video controls, `gameClientUi` its game-client prompts.
    TEngineLink(EngineOptions options, VideoView& view, GameClientUi& gameClientUi);
    ~TEngineLink() override;

    TEngine& engine() { return *engine_; }

    StartResult Start() override;
    void Close() override;
    void SetEvents(EngineEvents* events) override { events_ = events; }
    void SetInTray(bool inTray) override { engine_->setTrayShown(inTray); }
    void setFrameNoticeRate(double perSecond) override { engine_->setFrameNoticeRate(perSecond); }

    const TConfig& config() const override { return engine_->config(); }
    const TProfile& profile() const override { return engine_->profile(); }
    void updateConfig(const std::function<void(TConfig&)>& change) override {
        engine_->updateConfig(change);
    }
    void updateProfile(const std::function<void(TProfile&)>& change) override {
        engine_->updateProfile(change);
    }
    std::filesystem::path profilePath() const override { return engine_->profilePath(); }
    void saveProfile(const std::filesystem::path& path) override { engine_->saveProfile(path); }
    std::filesystem::path gameClientPath() const override { return engine_->gameClientPath(); }
    std::filesystem::path loadedFilterFile() const override;

    void startStop() override { engine_->startStop(); }
    void pauseResume() override { engine_->pauseResume(); }
    void selectSource(int index) override { engine_->selectSource(index); }
    std::uint8_t runState() const override { return engine_->video().RunState(); }
    bool demoMode() const override { return engine_->video().DemoMode(); }
    std::string filterBuildName() const override { return engine_->video().FilterBuildName(); }
    void setThreshold(int threshold) override { engine_->setThreshold(threshold); }
    GstSamplePtr latestFrame() override { return engine_->latestFrame(); }
    void setFrameReadyNotify(std::function<void()> notify) override {
        engine_->setFrameReadyNotify(std::move(notify));
    }

    void centre() override { engine_->centre(); }
    void selectTrackingMethod(std::uint8_t method) override {
        engine_->selectTrackingMethod(method);
    }
    DimensionCheck setClipDimensions(const std::array<std::string_view, 4>& texts) override {
        return engine_->apply3PClipChanges(texts);
    }
    DimensionCheck setCapDimensions(const std::array<std::string_view, 3>& texts) override {
        return engine_->apply3PCapChanges(texts);
    }
    DimensionCheck setFourPointDimensions(const std::array<std::string_view, 5>& texts) override {
        return engine_->apply4PChanges(texts);
    }
    void setClipMount(int side) override { engine_->setClipMount(side); }
    void setRotationOffset(int index, int position) override {
        engine_->setRotationOffset(index, position);
    }
    void setExtraInterpSamples(int position) override { engine_->setExtraInterpSamples(position); }
    void setAutoInterp(bool on) override { engine_->setAutoInterp(on); }
    void setInterpWebcamFPS(int fps) override { engine_->setInterpWebcamFPS(fps); }
    void setAverage(int position) override { engine_->setAverage(position); }
    void setDynamic(int position) override { engine_->setDynamic(position); }
    void setSmoothStableMultiplier(int position) override {
        engine_->setSmoothStableMultiplier(position);
    }
    void setSmoothRawMultiplier(int position) override {
        engine_->setSmoothRawMultiplier(position);
    }
    void applyProfile() override { engine_->applyProfile(); }

    std::filesystem::path settingsPath() const override { return engine_->settingsPath(); }
    void loadProfile(const std::filesystem::path& file) override { engine_->loadProfile(file); }
    void addGameIdHook(std::function<void(std::int32_t id)> hook) override;

    void showCameraPage() override { engine_->showCameraPage(); }
    void showStreamPage() override { engine_->showStreamPage(); }
    std::string streamSubtype() const override { return engine_->video().Subtype(); }
    void setStreamFormat(std::string_view subtype, int width, int height) override {
        engine_->setStreamFormat(subtype, width, height);
    }
    TForceCamProp& forceCamProp() override { return engine_->forceCamProp(); }

    TResponseCurve* curve(int axis) override { return &engine_->curve(axis); }

    RefreshInput refreshInput() const override;
    std::uint8_t trackingStatus() const override { return engine_->samples().trackingStatus; }
    RotationCalibrationRecorder& calibrationRecorder() override {
        return engine_->pipeline().calibration;
    }
    HotkeyOutputPort& hotkeyOutputs() override;

private:
    // EngineListener (from dispatch, on this thread).
    void frameProcessed() override;
    void runStateChanged(std::uint8_t runState) override;
    void gameAnnounced(std::int32_t gameId) override;
    void outputFailed(OutputFailure output, const std::string& text) override;
    void captureFailed(const std::string& text) override;
    void settingsRefused(const std::string& text) override;

    std::unique_ptr<TEngine> engine_;
    std::unique_ptr<TEngineOutputsLink> outputs_;
    EngineEvents* events_ = nullptr;
    QSocketNotifier* wake_ = nullptr;
    QTimer* tick_;
};

} // namespace ui
