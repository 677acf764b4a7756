#pragma once

// A reference clock for tests: time moves only when the test advances it, and advises fire
// (set their event) when their time is reached. Records every advise for inspection.

#include "capture/ReferenceClock.h"
#include "platform/Event.h"

#include <cstdint>
#include <mutex>
#include <vector>

class ManualReferenceClock final : public ReferenceClock {
public:
    struct Advise {
        std::int64_t base100ns;
        std::int64_t offset100ns;
        platform::Event* event;
        std::uint32_t cookie;
        bool fired = false;
        bool cancelled = false;
    };

    std::int64_t GetTime() override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    bool AdviseTime(std::int64_t base100ns, std::int64_t offset100ns, platform::Event& event,
                    std::uint32_t& cookie) override {
        std::lock_guard lock(mutex_);
        cookie = ++lastCookie_;
        advises_.push_back({base100ns, offset100ns, &event, cookie});
        fireDueLocked();
        return true;
    }

    void unadvise(std::uint32_t cookie) override {
        std::lock_guard lock(mutex_);
        for (auto& a : advises_) {
            if (a.cookie == cookie && !a.fired) {
                a.cancelled = true;
            }
        }
    }

    // Moves the clock to `time100ns` (never backwards) and fires what has become due.
    void setTime(std::int64_t time100ns) {
        std::lock_guard lock(mutex_);
        if (time100ns > now_) {
            now_ = time100ns;
        }
        fireDueLocked();
    }
    void advance(std::int64_t delta100ns) { setTime(GetTime() + delta100ns); }

    std::vector<Advise> advises() const {
        std::lock_guard lock(mutex_);
        return advises_;
    }
    void clearAdvises() {
        std::lock_guard lock(mutex_);
        advises_.clear();
    }

private:
    void fireDueLocked() {
        for (auto& a : advises_) {
            if (!a.fired && !a.cancelled && a.base100ns + a.offset100ns <= now_) {
                a.fired = true;
                a.event->set();
            }
        }
    }

    mutable std::mutex mutex_;
    std::int64_t now_ = 0;
    std::uint32_t lastCookie_ = 0;
    std::vector<Advise> advises_;
};
