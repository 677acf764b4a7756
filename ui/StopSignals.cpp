/*
 * Turns three stop signals into Qt signals: the handler writes a byte to one socket end, and the
 * notifier on the other end makes readSignal() emit it.
 */
#include "ui/StopSignals.h"

#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace ui {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
std::atomic<int> writeEnd{-1};

extern "C" void onWindowStopSignal(int number) {
    const int fd = writeEnd.load();
    if (fd >= 0) {
        // The signal number travels as one byte, for example SIGTERM as 15; a full non-blocking
        // socket drops it rather than stall the handler.
        const unsigned char byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
}

} // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) {
        fds_[0] = fds_[1] = -1;
        return;
    }
    // The write end and the notifier are ready before the handlers go in, so an early signal is
    // not lost.
    writeEnd.store(fds_[0]);
    notifier_ = new QSocketNotifier(fds_[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readSignal(); });
    struct sigaction action {};
    action.sa_handler = onWindowStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals) {
        ::sigaction(number, &action, nullptr);
    }
}

StopSignals::~StopSignals() {
    if (notifier_ == nullptr) {
        return;
    }
    // The handler is taken out before the descriptors it writes to are closed.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : kSignals) {
        ::sigaction(number, &action, nullptr);
    }
    writeEnd.store(-1);
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void StopSignals::readSignal() {
    unsigned char byte = 0;
    // Drains the waiting bytes; the non-blocking read fails when none is left, which ends the
    // loop.
    while (::read(fds_[1], &byte, 1) == 1) {
        emit stopRequested(byte);
    }
}

} // namespace ui
