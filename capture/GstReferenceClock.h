#pragma once

// The capture graph's reference clock on a GStreamer clock (the pipeline clock).

#include "capture/ReferenceClock.h"

#include <climits>
#include <cstdint>
#include <gst/gst.h>
#include <memory>

// GetTime is the clock's time in 100-ns units. AdviseTime for an event whose waiter keeps an
// AdviseSchedule (the output worker's "UpdateOutput", the frame routine's "UpdateComplete")
// hands the due time to that schedule: the waiter sleeps to it by itself, so an advise costs
// no allocation and one wake-up at most (none when nobody waits). Advises of other events get
// a single-shot clock id whose asynchronous callback sets the event on GStreamer's clock
// thread (four allocations and a wake of that thread each).
//
// Thread use: the frame routine calls GetTime, AdviseTime and Unadvise on the streaming
// thread; the callbacks come on the clock thread; the owner destroys the wrapper on another
// thread once the graph has stopped. A mutex over the pending clock ids orders all three.
// An advise that fires after the wrapper is gone finds no pending entry and touches nothing
// but the shared record it keeps alive itself.
class GstReferenceClock final : public ReferenceClock {
public:
    // How the clock thread's timer slack is set on its next callback. The kernel's default
    // slack (50 us) makes every wake-up late by about that much; 1 ns roughly halves the
    // median lateness.
    enum class TimerSlack { SystemDefault, Minimal };

    // Takes a reference on `clock` (not null) for the wrapper's life.
    explicit GstReferenceClock(GstClock* clock);
    // Cancels every advise still pending, then releases the clock.
    ~GstReferenceClock() override;
    GstReferenceClock(const GstReferenceClock&) = delete;
    GstReferenceClock& operator=(const GstReferenceClock&) = delete;

    std::int64_t GetTime() override;
    bool AdviseTime(std::int64_t base100ns, std::int64_t offset100ns, platform::Event& event,
                    std::uint32_t& cookie) override;
    void unadvise(std::uint32_t cookie) override;

    GstClock* gstClock() const { return clock_; }
    // Clock ids scheduled and neither fired nor cancelled yet (not the schedules' advises).
    std::size_t pendingCount() const;

    // Process-wide: the slack the clock thread gets from its next callback on (Minimal by
    // default). The benchmark compares the two.
    static void setClockThreadTimerSlack(TimerSlack slack);

private:
    struct Shared;

    GstClock* clock_;
    std::shared_ptr<Shared> shared_;
    // The monotonic clock minus this clock at the last GetTime (streaming thread).
    static constexpr std::int64_t kNoOffset = INT64_MIN;
    std::int64_t monotonicMinusClockNs_ = kNoOffset;
};
