#pragma once

// The advises of one event, kept for the event's only waiter so that it sleeps until each is
// due by itself instead of being woken by a clock thread that then wakes it: one wake-up per
// advise, and none for advises that nobody waits for. The output worker keeps the schedule of
// "UpdateOutput", the frame routine that of "UpdateComplete".
//
// A reference clock asks add() for every advise. When a schedule is registered for the
// advise's event, the due time (converted by the clock to the monotonic system clock, the time
// base of the pipeline clock) goes into it; otherwise the clock times the advise itself.
// Registration is process-wide and by event, as the events are named objects of the process.
//
// Advises that came due while nobody waited merge into one pending signal, as an auto-reset
// event merges its sets. The waiter also wakes when the event itself is set (a direct set,
// such as the Center hot key's while video is stopped), at least when nothing is scheduled.
//
// Threads: add() and cancel() on any thread (the capture thread); wait() on the waiter's
// thread only; the schedule is created and destroyed while no advise is being added for its
// event (the worker and the frame routine outlive the capture graph).

#include "platform/Event.h"
#include "platform/RollingPercentiles.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>

class AdviseSchedule {
public:
    // Cookies of scheduled advises carry this bit; the clock's own cookies do not.
    static constexpr std::uint32_t kCookieBit = 0x8000'0000u;
    static constexpr int kCapacity = 16;

    // Registers the schedule for `event`. A second schedule for the same event is not
    // registered: it then only waits on the event.
    explicit AdviseSchedule(platform::Event& event) : event_(event) {
        std::lock_guard lock(registryMutex());
        for (auto& slot : registry()) {
            if (slot != nullptr && &slot->event_ == &event) {
                return;
            }
        }
        for (auto& slot : registry()) {
            if (slot == nullptr) {
                slot = this;
                registered_ = true;
                return;
            }
        }
    }
    ~AdviseSchedule() {
        std::lock_guard lock(registryMutex());
        for (auto& slot : registry()) {
            if (slot == this) {
                slot = nullptr;
            }
        }
    }
    AdviseSchedule(const AdviseSchedule&) = delete;
    AdviseSchedule& operator=(const AdviseSchedule&) = delete;

    bool registered() const { return registered_; }

    static std::int64_t monotonicNs() {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }

    // --- Clock side (any thread).

    // Schedules `event` for `dueNs` on the monotonic clock when a schedule is registered for
    // it; returns false (nothing done) otherwise. `cookie` gets the advise's cookie.
    static bool add(platform::Event& event, std::int64_t dueNs, std::uint32_t& cookie) {
        Wake wake = Wake::None;
        {
            std::lock_guard registryLock(registryMutex());
            AdviseSchedule* schedule = find(event);
            if (schedule == nullptr) {
                return false;
            }
            cookie = schedule->addDue(dueNs, wake);
            if (wake == Wake::Sleeper) {
                // Outside the schedule's lock, so that the waiter does not wake into it.
                schedule->condition_.notify_one();
            }
        }
        if (wake == Wake::Idle) {
            event.set(); // the event outlives its schedule
        }
        return true;
    }
    // Cancels a scheduled advise that is not due yet; unknown cookies are ignored.
    static void cancel(std::uint32_t cookie) {
        std::lock_guard registryLock(registryMutex());
        for (AdviseSchedule* schedule : registry()) {
            if (schedule != nullptr) {
                schedule->cancelDue(cookie);
            }
        }
    }

    // --- The waiter's thread.

    // Waits until a scheduled advise is due (taking every advise due by then), the event is
    // set, interrupt() is called, or timeoutMs has passed. Returns false on the time-out.
    bool wait(unsigned timeoutMs) {
        if (!registered_) {
            return event_.wait(timeoutMs);
        }
        const std::int64_t timeoutAt =
            monotonicNs() + static_cast<std::int64_t>(timeoutMs) * 1'000'000;
        std::unique_lock lock(mutex_);
        for (;;) {
            if (interrupted_) {
                interrupted_ = false;
                return true;
            }
            const std::int64_t now = monotonicNs();
            takeDue(now, true);
            if (signalled_) {
                if (waitedDueNs_ != 0) {
                    lateness_.record(static_cast<std::uint32_t>((now - waitedDueNs_) / 1000), now);
                }
                signalled_ = false;
                waitedDueNs_ = 0;
                return true;
            }
            if (now >= timeoutAt) {
                lateness_.roll(now);
                return false;
            }
            if (count_ > 0) {
                // Sleep to the earliest advise; an earlier one added meanwhile wakes us.
                sleepingUntil_ = std::min(earliest(), timeoutAt);
                condition_.wait_until(lock, toSteady(sleepingUntil_));
                sleepingUntil_ = 0;
                continue;
            }
            // Nothing scheduled: wait on the event, which direct sets and new advises set.
            idle_ = true;
            lock.unlock();
            const auto remainingMs = static_cast<unsigned>((timeoutAt - now + 999'999) / 1'000'000);
            const bool set = event_.wait(remainingMs);
            lock.lock();
            idle_ = false;
            if (setBySchedule_) {
                // Sets made for the schedule are taken here, not as a direct set later.
                setBySchedule_ = false;
                event_.reset();
                continue;
            }
            if (set) {
                return true;
            }
        }
    }
    // Ends a wait at once (the waiter is being stopped).
    void interrupt() {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
        condition_.notify_one();
        if (idle_) {
            setBySchedule_ = false; // the set below is for the waiter to see
            event_.set();
        }
    }

    // Lateness of the wake-ups for scheduled advises: from the due time to the moment the
    // waiter ran again, the last second.
    const platform::RollingPercentiles& lateness() const { return lateness_; }

    // The registered schedule for `event`, for inspection (benchmarks); null when none.
    static const AdviseSchedule* registeredFor(const platform::Event& event) {
        std::lock_guard lock(registryMutex());
        return find(event);
    }

private:
    struct Due {
        std::int64_t dueNs;
        std::uint32_t cookie;
    };

    static std::mutex& registryMutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::array<AdviseSchedule*, 8>& registry() {
        static std::array<AdviseSchedule*, 8> schedules{};
        return schedules;
    }
    static AdviseSchedule* find(const platform::Event& event) {
        for (AdviseSchedule* schedule : registry()) {
            if (schedule != nullptr && &schedule->event_ == &event) {
                return schedule;
            }
        }
        return nullptr;
    }
    static std::chrono::steady_clock::time_point toSteady(std::int64_t monotonicNs) {
        // steady_clock is CLOCK_MONOTONIC on Linux.
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(monotonicNs));
    }

    std::int64_t earliest() const {
        std::int64_t e = due_[0].dueNs;
        for (int i = 1; i < count_; ++i) {
            e = std::min(e, due_[static_cast<std::size_t>(i)].dueNs);
        }
        return e;
    }
    // Advises due by `now` merge into the pending signal. `waited`: the waiter is waiting for
    // them (its lateness counts), rather than learning of them later.
    void takeDue(std::int64_t now, bool waited) {
        int kept = 0;
        for (int i = 0; i < count_; ++i) {
            const Due& d = due_[static_cast<std::size_t>(i)];
            if (d.dueNs > now) {
                due_[static_cast<std::size_t>(kept++)] = d;
            } else {
                signalled_ = true;
                if (waited && (waitedDueNs_ == 0 || d.dueNs < waitedDueNs_)) {
                    waitedDueNs_ = d.dueNs;
                }
            }
        }
        count_ = kept;
    }
    bool waiterWaits() const { return idle_ || sleepingUntil_ != 0; }

    enum class Wake { None, Sleeper, Idle };
    // Adds the advise; `wake` tells how the caller must wake the waiter once it has let go of
    // the lock (a sleeper on the condition, an idle waiter through the event).
    std::uint32_t addDue(std::int64_t dueNs, Wake& wake) {
        std::lock_guard lock(mutex_);
        const std::int64_t now = monotonicNs();
        // Advises that came due leave one pending signal, not an entry each.
        takeDue(now, waiterWaits());
        std::uint32_t cookie = 0;
        if (dueNs <= now || count_ == kCapacity) {
            // Due at once (or no room left: due at once rather than lost).
            signalled_ = true;
            if (waiterWaits() && (waitedDueNs_ == 0 || dueNs < waitedDueNs_)) {
                waitedDueNs_ = std::max<std::int64_t>(dueNs, 1);
            }
        } else {
            cookie = kCookieBit | (++lastCookie_ & ~kCookieBit);
            due_[static_cast<std::size_t>(count_++)] = {dueNs, cookie};
        }
        if (sleepingUntil_ != 0 && (signalled_ || dueNs < sleepingUntil_)) {
            wake = Wake::Sleeper;
        } else if (idle_ && !setBySchedule_) {
            setBySchedule_ = true;
            wake = Wake::Idle;
        }
        return cookie;
    }
    void cancelDue(std::uint32_t cookie) {
        std::lock_guard lock(mutex_);
        for (int i = 0; i < count_; ++i) {
            if (due_[static_cast<std::size_t>(i)].cookie == cookie) {
                due_[static_cast<std::size_t>(i)] = due_[static_cast<std::size_t>(--count_)];
                return;
            }
        }
    }

    platform::Event& event_;
    bool registered_ = false;

    std::mutex mutex_; // guards everything below
    std::condition_variable condition_;
    std::array<Due, kCapacity> due_{};
    int count_ = 0;
    bool signalled_ = false;       // advises came due that the waiter has not taken yet
    std::int64_t waitedDueNs_ = 0; // the earliest of them that the waiter was waiting for
    bool interrupted_ = false;
    bool idle_ = false;              // the waiter waits on the event alone
    bool setBySchedule_ = false;     // the event was set to wake the idle waiter
    std::int64_t sleepingUntil_ = 0; // the waiter sleeps to this time (0: it does not)
    std::uint32_t lastCookie_ = 0;
    platform::RollingPercentiles lateness_; // recorded by the waiter
};
