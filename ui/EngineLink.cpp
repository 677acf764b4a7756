#include "ui/EngineLink.h"

#include "engine/EngineControl.h"

#include <QSocketNotifier>
#include <QTimer>

namespace ui {

namespace {

// The engine's periodic checks (a stalled source) want a call at least once a second.
constexpr int kTickIntervalMs = 500;

} // namespace

EngineLink::EngineLink(EngineControl& engine, QObject* parent)
    : QObject(parent), engine_(engine), tick_(new QTimer(this)) {
    if (const int fd = engine_.wakeFd(); fd >= 0) {
        wake_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(wake_, &QSocketNotifier::activated, this, [this] { engine_.dispatch(); });
    }
    tick_->setInterval(kTickIntervalMs);
    connect(tick_, &QTimer::timeout, this, [this] { engine_.tick(); });
    tick_->start();
    // What start-up queued (the first run state) arrives with the first wake-up or now.
    engine_.dispatch();
}

void EngineLink::stop() {
    tick_->stop();
    if (wake_ != nullptr) {
        wake_->setEnabled(false);
    }
}

} // namespace ui
