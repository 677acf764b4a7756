#include "tracking/LatencyStats.h"

void LatencyStats::startRun(std::uint32_t run, std::int64_t clockNow100ns,
                            std::int64_t monotonicNowNs) {
    // Unknown, or later than now: a file's frame is decoded ahead of the time it is due to be
    // shown, and has no capture moment to measure from.
    if (captureTime100ns_ < 0 || captureTime100ns_ > clockNow100ns) {
        captureTime100ns_ = -1;
        return;
    }
    // The frame's age now, on the pipeline clock, carried over to the monotonic clock that
    // the worker reads (the pipeline clock is the system's monotonic clock or runs with it).
    const std::int64_t ageNs = (clockNow100ns - captureTime100ns_) * 100;
    captureUs_ = static_cast<std::uint32_t>((monotonicNowNs - ageNs) / 1000);
    measuredRun_.store(run, std::memory_order_release);
    captureTime100ns_ = -1; // each capture time measures one run
}

void LatencyStats::passDone(std::int32_t index, std::uint32_t run, std::int64_t monotonicNowNs) {
    const std::uint32_t measured = measuredRun_.load(std::memory_order_acquire);
    if (index == 0 && run == measured && run != closedRun_) {
        closedRun_ = run;
        // Wrapping microseconds: exact for any latency below 35 minutes.
        const std::uint32_t nowUs = static_cast<std::uint32_t>(monotonicNowNs / 1000);
        captureToBlock_.record(nowUs - captureUs_.load(), monotonicNowNs);
    } else {
        captureToBlock_.roll(monotonicNowNs);
    }
}
