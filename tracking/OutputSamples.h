#pragma once

// The hand-over from the frame routine (capture thread) to the output worker.
//
// Written by the frame routine, in this order for each camera frame: every sample of the new
// run, previousLastSample and interpolationStart, then sampleCount and sampleIndex := 0;
// then it advises "UpdateOutput". Read by the output worker on each pass. sampleIndex is
// also advanced by the worker, with a compare-exchange and only when no new run began during
// the pass, so that a reset by a new frame is never overwritten by a stale increment. Readers clamp
// the index to 0..sampleCount - 1. trackingStatus is written by the frame routine and the video
// manager's run-state handler. No lock: every value is a relaxed atomic of 32 bits or less.

#include "platform/Relaxed.h"
#include "settings/Types.h"

#include <array>
#include <atomic>
#include <cstdint>

inline constexpr int kMaxSamples = 4;

// TrackingStatus values.
namespace TrackingStatus {
enum : std::uint8_t { Stopped = 0, Tracking = 1, Searching = 2 };
} // namespace TrackingStatus

struct OutputSamples {
    std::array<std::array<platform::Relaxed<float>, kMaxSamples>, kAxisCount> sampleBuffers{};
    std::array<platform::Relaxed<float>, kAxisCount> previousLastSample{};
    std::array<platform::Relaxed<float>, kAxisCount> interpolationStart{};
    std::atomic<std::int32_t> sampleIndex{0};
    platform::Relaxed<std::int32_t> sampleCount{1}; // entries of the current run, 1..4
    platform::Relaxed<std::uint8_t> trackingStatus{TrackingStatus::Stopped};
    std::atomic<std::uint32_t> run{0}; // runs started so far (frame routine)

    // The index a pass publishes now, always within 0..sampleCount - 1.
    int currentIndex() const {
        const int n = sampleCount.load();
        const int i = sampleIndex.load(std::memory_order_relaxed);
        return i < 0 ? 0 : (i >= n ? n - 1 : i);
    }
    // Start of a pass: what its advance at the end compares against.
    struct PassStart {
        std::int32_t index;
        std::uint32_t run;
    };
    PassStart beginPass() const {
        return {sampleIndex.load(std::memory_order_relaxed), run.load(std::memory_order_relaxed)};
    }
    // End of a pass: the next entry, unless the last one is reached (it then repeats). When a
    // new run began during the pass, its entry 0 is still due: the index stays where the
    // refill put it.
    void advance(const PassStart& start) {
        if (run.load(std::memory_order_relaxed) != start.run) {
            return;
        }
        std::int32_t i = start.index;
        if (i >= 0 && i < sampleCount.load() - 1) {
            sampleIndex.compare_exchange_strong(i, i + 1, std::memory_order_relaxed);
        }
    }
    // The frame routine's refill: a new run starts at entry 0.
    void startRun() {
        run.fetch_add(1, std::memory_order_relaxed);
        sampleIndex.store(0, std::memory_order_relaxed);
    }
};
