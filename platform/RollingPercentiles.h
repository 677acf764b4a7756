#pragma once

// Durations measured on one thread, summarised as the median and the 99th percentile of the
// last whole second, without allocating: the recording thread keeps the second's values in a
// fixed array and, when the second is over, publishes the two figures as relaxed atomics that
// any thread reads. LatencyStats uses it for the time from a frame's capture to its first
// sample in the block; the advise schedule for the lateness of the worker's wake-ups.

#include "platform/Relaxed.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace platform {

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
    Relaxed<std::uint32_t> median_{0};
    Relaxed<std::uint32_t> p99_{0};
    Relaxed<std::uint32_t> published_{0};
};

} // namespace platform
