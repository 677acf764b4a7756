/*
 * Keeps the pending state in the counter of a non-blocking eventfd: signal adds 1, wait polls for
 * a counter above 0, and drain reads it, which resets it to 0.
 */
#include "platform/WakeEvent.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0) {
        throw std::runtime_error("cannot create an eventfd");
    }
}

WakeEvent::~WakeEvent() {
    ::close(fd_);
}

void WakeEvent::signal() noexcept {
    const std::uint64_t one = 1;
    // A full counter (never in practice) already means "pending".
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

bool WakeEvent::drain() noexcept {
    std::uint64_t count = 0;
    // After three signals the first drain reads 3 and returns true; the next finds 0, fails at
    // once instead of blocking, and returns false.
    return ::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

bool WakeEvent::wait(int timeoutMs) const noexcept {
    pollfd p{fd_, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
}

} // namespace platform
