#pragma once

#include <cstdint>

namespace platform {
class Event;
}

// The capture graph's reference clock: its current time and one-shot timers that set an
// event. The frame routine schedules the output samples on it, so they follow the camera's
// own clock. Implemented on the GStreamer pipeline clock; tests use a manual clock.
class ReferenceClock {
public:
    virtual ~ReferenceClock() = default;

    // Current time in 100-ns units.
    virtual std::int64_t GetTime() = 0;

    // Sets `event` once when the clock reaches base100ns + offset100ns (at once when that
    // time has passed). Returns false when the clock cannot advise; `cookie` then is 0.
    virtual bool AdviseTime(std::int64_t base100ns, std::int64_t offset100ns,
                            platform::Event& event, std::uint32_t& cookie) = 0;

    // Cancels an advise that has not fired yet; unknown or fired cookies are ignored.
    virtual void unadvise(std::uint32_t cookie) = 0;
};
