#pragma once

#include "platform/Relaxed.h"
#include "platform/RollingPercentiles.h"

#include <atomic>
#include <cstdint>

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

    const platform::RollingPercentiles& captureToBlock() const { return captureToBlock_; }

private:
    std::int64_t captureTime100ns_ = -1; // capture thread
    // The run being measured: its capture time on the monotonic clock (wrapping microseconds)
    // is stored before the run's number is released; the worker reads them in the other order.
    platform::Relaxed<std::uint32_t> captureUs_{0};
    std::atomic<std::uint32_t> measuredRun_{0};
    std::uint32_t closedRun_ = 0;                 // worker: the last run measured
    platform::RollingPercentiles captureToBlock_; // recorded by the worker
};
