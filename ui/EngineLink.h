#pragma once

// EngineLink: the engine in Qt's event loop. It watches the engine's wake-up descriptor (the
// engine's notices are delivered by dispatch() on this thread, no polling) and calls the
// engine's periodic checks from a timer. Made after the engine's start, stopped before its
// close.

#include <QObject>

class EngineControl;
class QSocketNotifier;
class QTimer;

namespace ui {

class EngineLink final : public QObject {
    Q_OBJECT

public:
    // Starts watching at once and delivers what the start-up queued (the first run state).
    EngineLink(EngineControl& engine, QObject* parent);
    // Stops the notifier and the timer (before the engine's close).
    void stop();

private:
    EngineControl& engine_;
    // Null until a Start succeeds, which Close has to check. As a child of this object it is
    // deleted by Qt.
    QSocketNotifier* wake_ = nullptr;
    // Set in the constructor, so it needs no null check; also a Qt child.
    QTimer* tick_;
};

} // namespace ui
