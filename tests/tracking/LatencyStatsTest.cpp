// The capture-to-block measurement.

#include "tracking/LatencyStats.h"

#include <gtest/gtest.h>

namespace {

constexpr std::int64_t kSecondNs = 1'000'000'000;
constexpr std::int64_t kMsNs = 1'000'000;

// Capture at pipeline time 1.000 s; the run starts 300 us later (pipeline time), which is
// monotonic 50.0003 s; entry 0 is in the block at monotonic 50.0005 s: 500 us.
TEST(LatencyStats, FromCaptureToTheRunsFirstSampleInTheBlock) {
    LatencyStats stats;
    const std::int64_t mono = 50 * kSecondNs + 300'000;
    stats.captureToBlock(); // figures are readable before anything was measured
    for (std::uint32_t run = 1; run <= 10; ++run) {
        const std::int64_t offset = static_cast<std::int64_t>(run) * 10 * kMsNs;
        stats.noteCapture((kSecondNs + offset) / 100);
        stats.startRun(run, (kSecondNs + offset + 300'000) / 100, mono + offset);
        stats.passDone(0, run, mono + offset + 200'000);
        stats.passDone(1, run, mono + offset + 2 * kMsNs); // later entries do not count
        stats.passDone(0, run, mono + offset + 3 * kMsNs); // entry 0 again (a time-out pass)
    }
    stats.passDone(0, 10, mono + 2 * kSecondNs);
    EXPECT_EQ(stats.captureToBlock().count(), 10u);
    EXPECT_EQ(stats.captureToBlock().medianUs(), 500u);
    EXPECT_EQ(stats.captureToBlock().p99Us(), 500u);
}

TEST(LatencyStats, AFrameWithoutACaptureTimeOrFromTheFutureIsNotMeasured) {
    for (const std::int64_t capture100ns : {std::int64_t{-1}, std::int64_t{1000 + 320'000}}) {
        LatencyStats stats;
        stats.noteCapture(capture100ns); // unknown, or a file's frame due in 32 ms
        stats.startRun(1, 1000, 5 * kSecondNs);
        stats.passDone(0, 1, 5 * kSecondNs + kMsNs);
        stats.passDone(0, 1, 7 * kSecondNs);
        EXPECT_EQ(stats.captureToBlock().count(), 0u) << capture100ns;
    }
}

} // namespace
