#pragma once

// Durations measured on one thread, summarised as the median and the 99th percentile of the
// last whole second, without allocating: the recording thread keeps the second's values in a
// fixed array and, when the second is over, publishes the two figures as relaxed atomics that
// any thread reads. LatencyStats uses it for the time from a frame's capture to its first
// sample in the block; the advise schedule for the lateness of the worker's wake-ups.

#include "platform/Relaxed.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

class RollingPercentiles {
public:
    static constexpr std::int64_t kWindowNs = 1'000'000'000;
    // Values beyond this many in one second are not kept (about 8 per frame at 120 frames/s
    // and four samples is well below it).
    static constexpr int kCapacity = 2048;

    // --- The recording thread.

    // One value, at `nowNs` on the monotonic clock.
    void record(std::uint32_t valueUs, std::int64_t nowNs) {
        roll(nowNs);
        if (count_ < kCapacity) {
            values_[static_cast<std::size_t>(count_++)] = valueUs;
        }
    }
    // Closes the second when it is over, also without a new value (no values: figures 0).
    void roll(std::int64_t nowNs) {
        if (windowEnd_ == 0) {
            windowEnd_ = nowNs + kWindowNs;
            return;
        }
        if (nowNs < windowEnd_) {
            return;
        }
        publish();
        // A gap of several seconds starts a new window at now, not at a stale boundary.
        windowEnd_ = nowNs - windowEnd_ < kWindowNs ? windowEnd_ + kWindowNs : nowNs + kWindowNs;
    }

    // --- Any thread: the figures of the last whole second.

    std::uint32_t medianUs() const { return median_; }
    std::uint32_t p99Us() const { return p99_; }
    // Values in that second (0: no figures).
    std::uint32_t count() const { return published_; }

private:
    void publish() {
        const int n = count_;
        std::uint32_t median = 0;
        std::uint32_t p99 = 0;
        if (n > 0) {
            auto* begin = values_.data();
            // Nearest rank: the value at rank ceil(q * n) of the sorted values.
            auto rank = [n](int percent) { return (percent * n + 99) / 100 - 1; };
            auto* p99At = begin + rank(99);
            std::nth_element(begin, p99At, begin + n);
            p99 = *p99At;
            auto* medianAt = begin + rank(50);
            std::nth_element(begin, medianAt, p99At);
            median = *medianAt;
        }
        median_ = median;
        p99_ = p99;
        published_ = static_cast<std::uint32_t>(n);
        count_ = 0;
    }

    std::array<std::uint32_t, kCapacity> values_{}; // recording thread
    int count_ = 0;                                 // recording thread
    std::int64_t windowEnd_ = 0;                    // recording thread
    platform::Relaxed<std::uint32_t> median_{0};
    platform::Relaxed<std::uint32_t> p99_{0};
    platform::Relaxed<std::uint32_t> published_{0};
};

// From a frame's capture (its buffer's time on the pipeline clock plus the base time: when
// the camera took it) to the moment the frame's first sample is in the block. The capture
// thread notes the capture time and starts the run; the output worker closes the measurement
// after the pass that published entry 0 of that run.
class LatencyStats {
public:
    // --- The capture thread (the streaming thread that runs the frame routine).

    // The capture time of the frame about to reach the frame routine, on the pipeline clock
    // in 100-ns units; a negative value: unknown.
    void noteCapture(std::int64_t captureTime100ns) { captureTime100ns_ = captureTime100ns; }
    std::int64_t capturedAt100ns() const { return captureTime100ns_; }
    // The frame routine starts run `run` at `clockNow100ns` on the pipeline clock, which is
    // `monotonicNowNs` on the monotonic clock. Without a capture time, or with one later than
    // now (a file's frame, decoded ahead of its time), the run is not measured.
    void startRun(std::uint32_t run, std::int64_t clockNow100ns, std::int64_t monotonicNowNs);

    // --- The output worker.

    // After a pass that began at entry `index` of run `run`, with the monotonic time now.
    void passDone(std::int32_t index, std::uint32_t run, std::int64_t monotonicNowNs);

    // --- Any thread: the last second's figures, in microseconds.

    const RollingPercentiles& captureToBlock() const { return captureToBlock_; }

private:
    std::int64_t captureTime100ns_ = -1; // capture thread
    // The run being measured: its capture time on the monotonic clock (wrapping microseconds)
    // is stored before the run's number is released; the worker reads them in the other order.
    platform::Relaxed<std::uint32_t> captureUs_{0};
    std::atomic<std::uint32_t> measuredRun_{0};
    std::uint32_t closedRun_ = 0;       // worker: the last run measured
    RollingPercentiles captureToBlock_; // recorded by the worker
};
