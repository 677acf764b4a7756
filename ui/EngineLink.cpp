/*
 * Runs an engine from Qt's event loop and relays its notices to whoever registered for them. Once
 * Start has succeeded, two sources drive the engine: a socket notifier that calls dispatch when
 * the wake-up descriptor is readable, and a timer that calls tick. The listener methods hand each
 * notice to events_ or drop it when none is set. Close shuts both sources off before it closes the
 * engine.
 */
#include "ui/EngineLink.h"

#include "platform/Keys.h"
#include "ui/EngineOutputsLink.h"

#include <QSocketNotifier>
#include <QTimer>

namespace ui {

namespace {

// The engine's periodic checks (a stalled source) want a call at least once a second.
constexpr int kTickIntervalMs = 500;

} // namespace

TEngineLink::TEngineLink(EngineOptions options, VideoView& view, GameClientUi& gameClientUi)
    : tick_(new QTimer(this)) {
    // These fields replace whatever the caller's options held, and must be set before the move
    // below hands options to the engine.
    options.view = &view;
    options.gameClientUi = &gameClientUi;
    options.listener = this;
    options.namesFromEnvironment();
    engine_ = std::make_unique<TEngine>(std::move(options));
    tick_->setInterval(kTickIntervalMs);
    // The timer is only connected here; Start sets it running, so a refused start gets no ticks.
    connect(tick_, &QTimer::timeout, this, [this] { engine_->tick(); });
}

// Defined here because deleting outputs_ needs the complete TEngineOutputsLink, which the header
// only declares.
TEngineLink::~TEngineLink() = default;

EnginePort::StartResult TEngineLink::Start() {
    try {
        engine_->Start();
    } catch (const AlreadyRunningError&) {
        // wake_ stays null and the timer stopped. Any other exception passes on to the caller and
        // leaves them the same way.
        return StartResult::AlreadyRunning;
    }
    wake_ = new QSocketNotifier(engine_->wakeFd(), QSocketNotifier::Read, this);
    connect(wake_, &QSocketNotifier::activated, this, [this] { engine_->dispatch(); });
    tick_->start();
    // What start-up queued (the first run state) arrives with the first wake-up or now.
    engine_->dispatch();
    return StartResult::Started;
}

void TEngineLink::Close() {
    // Both sources go quiet first, so the event loop cannot call tick or dispatch on a closed
    // engine, even if Close below throws.
    tick_->stop();
    if (wake_ != nullptr) {
        wake_->setEnabled(false);
    }
    engine_->Close();
}

std::filesystem::path TEngineLink::loadedFilterFile() const {
    const std::string name = engine_->video().LoadedFilterBuildName();
    for (const auto build : {TVideoManager::BuildMMX, TVideoManager::BuildSSE2}) {
        if (name == TVideoManager::kBuildNames[build]) {
            return engine_->video().FilterPath(build);
        }
    }
    // The loaded name matched neither build.
    return {};
}

RefreshInput TEngineLink::refreshInput() const {
    // Taken once, so the values copied from s belong to one status; curve scales, tracking method
    // and keys are read separately.
    const TEngine::Status s = engine_->status();
    RefreshInput in;
    for (int i = 0; i < 4; ++i) {
        in.imagePoints[i] = {s.imagePoints[i][0], s.imagePoints[i][1]};
    }
    for (int a = 0; a < kAxisCount; ++a) {
        in.axisValue[a] = s.axisValue[a];
        in.smoothingWeight[a] = s.smoothingWeight[a];
        in.curveScale[a] = engine_->curve(a).GetScale();
    }
    in.modesProduct = s.modesProduct;
    in.framesPerSecond = s.framesPerSecond;
    in.jitterPerSecond = s.jitterPerSecond;
    in.pointCount = s.pointCount;
    in.stableActive = s.stableActive;
    in.rawActive = s.rawActive;
    // The countdown serves as a flag here: 1 while centring, not the time left.
    in.centringCountdown = s.centring ? 1 : 0;
    in.trackingMethod = engine_->config().Tracking_Method;
    // The keys the key output holds down (laKeyOutput).
    for (int a = 0; a < kAxisCount; ++a) {
        if (engine_->keys().keyState(a) != KeyOutput::kNone) {
            in.pressedKeyNames[a] = platform::keys::keyName(
                static_cast<std::uint8_t>(engine_->keys().heldVirtualKey(a)));
        }
    }
    return in;
}

HotkeyOutputPort& TEngineLink::hotkeyOutputs() {
    // Built on the first call and kept, so later calls return the same object.
    if (!outputs_) {
        outputs_ = std::make_unique<TEngineOutputsLink>(*engine_);
    }
    return *outputs_;
}

void TEngineLink::addGameIdHook(std::function<void(std::int32_t id)> hook) {
    // The channel exists from the engine's start on; without it no game can announce itself.
    if (platform::MessageChannel* channel = engine_->gameIds()) {
        channel->addHook(std::move(hook));
    }
}

void TEngineLink::frameProcessed() {
    if (events_ != nullptr) {
        events_->frameProcessed();
    }
}

void TEngineLink::runStateChanged(std::uint8_t runState) {
    if (events_ != nullptr) {
        events_->runStateChanged(runState);
    }
}

void TEngineLink::gameAnnounced(std::int32_t gameId) {
    if (events_ != nullptr) {
        events_->gameAnnounced(gameId);
    }
}

void TEngineLink::outputFailed(OutputFailure output, const std::string& text) {
    if (events_ == nullptr) {
        return;
    }
    // A joystick failure is passed on even with an empty text; other outputs are reported only
    // when there is a text to show.
    if (output == OutputFailure::Joystick) {
        events_->joystickFailed(text);
    } else if (!text.empty()) {
        events_->engineFailed(text);
    }
}

void TEngineLink::captureFailed(const std::string& text) {
    if (events_ != nullptr) {
        events_->engineFailed(text);
    }
}

void TEngineLink::settingsRefused(const std::string& text) {
    if (events_ != nullptr) {
        events_->engineFailed(text);
    }
}

} // namespace ui
