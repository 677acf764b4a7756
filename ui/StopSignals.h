#pragma once

// SIGTERM, SIGINT and SIGHUP (a logout, `systemctl --user stop`, `kill`, Ctrl+C in the
// terminal) delivered to the Qt event loop as a signal of a QObject: the handler only writes
// the signal's number into a socket pair (async-signal-safe), a notifier on the other end
// emits `stopRequested` on the user-interface thread.

#include <QObject>

class QSocketNotifier;

namespace ui {

class StopSignals final : public QObject {
    Q_OBJECT
public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // False when the socket pair could not be made (the signals then keep their defaults).
    bool installed() const { return notifier_ != nullptr; }

signals:
    void stopRequested(int signalNumber);

private:
    void readSignal();

    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace ui
