#pragma once

// A wake-up for an event loop: any thread signals it without blocking or allocating (one
// write to an eventfd, safe even in a signal handler); the loop watches fd() for reading
// (QSocketNotifier, poll) and drains it before it handles what woke it. Signals that come
// while one is pending merge into it.

namespace platform {

class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    void signal() noexcept;
    // Clears the pending signal; true when there was one.
    bool drain() noexcept;
    // Waits until signalled or timeoutMs has passed (negative: no limit); true when signalled.
    // Does not drain.
    bool wait(int timeoutMs) const noexcept;
    int fd() const noexcept { return fd_; }

private:
    int fd_ = -1;
};

} // namespace platform
