#include "platform/Event.h"

#include <chrono>

namespace platform {

Event::Event(std::string name) : name_(std::move(name)) {}

void Event::set() {
    // Notified under the mutex: a waiter that wakes, returns and destroys the event cannot
    // do so before this call has finished with the condition variable.
    std::lock_guard lock(mutex_);
    signalled_ = true;
    cv_.notify_one();
}

bool Event::wait(unsigned timeoutMs) {
    std::unique_lock lock(mutex_);
    const bool set =
        cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; });
    signalled_ = false;
    return set;
}

void Event::reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

} // namespace platform
