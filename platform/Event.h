#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

namespace platform {

// An auto-reset event, created by name in this process ("UpdateOutput", "UpdateComplete").
// Set() wakes one waiter, or the next one to wait; several Set() calls before a wait merge
// into one wake-up. Initially not signalled.
class Event {
public:
    explicit Event(std::string name = {});
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    const std::string& name() const { return name_; }

    void set();
    // Waits until the event is set or timeoutMs elapses; returns true when it was set.
    // Either way the event is not signalled afterwards.
    bool wait(unsigned timeoutMs);
    // Clears a pending signal without waiting.
    void reset();

private:
    std::string name_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

} // namespace platform
