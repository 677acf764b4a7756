// The output worker keeping the schedule of "UpdateOutput": passes for scheduled samples,
// never before their time, one pass for advises that merged, and a stop that does not wait
// for a sample far ahead. The schedule is fed as the reference clock feeds it (due times on
// the monotonic clock), without a capture graph.

#include "capture/AdviseSchedule.h"
#include "outputs/UpdateThread.h"
#include "platform/Event.h"

#include <atomic>
#include <climits>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr std::int64_t kMsNs = 1'000'000;

class Recorder {
public:
    void pass() {
        std::lock_guard lock(mutex_);
        times_.push_back(AdviseSchedule::monotonicNs());
    }
    std::vector<std::int64_t> times() {
        std::lock_guard lock(mutex_);
        return times_;
    }

private:
    std::mutex mutex_;
    std::vector<std::int64_t> times_;
};

TEST(UpdateThreadSchedule, TheWorkerRegistersTheScheduleOfItsEvent) {
    platform::Event updateOutput("UpdateOutput");
    TUpdateThread worker(updateOutput, [] {});
    const AdviseSchedule* schedule = AdviseSchedule::registeredFor(updateOutput);
    ASSERT_NE(schedule, nullptr);
    EXPECT_EQ(&worker.adviseLateness(), &schedule->lateness());
}

TEST(UpdateThreadSchedule, ScheduledSamplesArePublishedInTimeOrderNeverEarly) {
    platform::Event updateOutput("UpdateOutput");
    std::mutex mutex;
    std::vector<std::int64_t> times; // passes since the run was advised
    std::atomic<std::int64_t> runAdvisedAt{INT64_MAX};
    platform::Event fourPasses;
    TUpdateThread worker(updateOutput, [&] {
        const std::int64_t now = AdviseSchedule::monotonicNs();
        if (now < runAdvisedAt) {
            return; // a time-out pass before the run
        }
        std::lock_guard lock(mutex);
        times.push_back(now);
        if (times.size() == 4) {
            fourPasses.set();
        }
    });
    worker.resume();
    // A run of four samples as the frame routine advises them: entry 0 at once, then 3 later.
    const std::int64_t t0 = AdviseSchedule::monotonicNs();
    runAdvisedAt = t0;
    std::vector<std::int64_t> due;
    for (int l = 0; l < 4; ++l) {
        due.push_back(t0 + l * 15 * kMsNs);
        std::uint32_t cookie = 0;
        ASSERT_TRUE(AdviseSchedule::add(updateOutput, due.back(), cookie));
    }
    // Late samples merge into fewer, later passes; the 100 ms time-out adds passes after the
    // run. Either way the k-th pass is never before the k-th sample's time.
    ASSERT_TRUE(fourPasses.wait(5000));
    worker.terminate();
    std::lock_guard lock(mutex);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_GE(times[k], due[k]) << "pass " << k;
    }
}

TEST(UpdateThreadSchedule, ADirectSetStillRunsAPass) {
    platform::Event updateOutput("UpdateOutput");
    platform::Event passed;
    TUpdateThread worker(updateOutput, [&] { passed.set(); });
    worker.resume();
    updateOutput.set();
    EXPECT_TRUE(passed.wait(5000));
}

TEST(UpdateThreadSchedule, StoppingDoesNotWaitForASampleFarAhead) {
    platform::Event updateOutput("UpdateOutput");
    std::atomic<int> passes{0};
    auto worker = std::make_unique<TUpdateThread>(updateOutput, [&] { ++passes; });
    worker->resume();
    std::uint32_t cookie = 0;
    ASSERT_TRUE(AdviseSchedule::add(updateOutput, AdviseSchedule::monotonicNs() + 3600'000 * kMsNs,
                                    cookie));
    worker->terminate(); // would block for an hour if the sleep could not be cut short
    worker.reset();
    SUCCEED();
}

TEST(UpdateThreadSchedule, CancelledSamplesAreNotPublished) {
    platform::Event updateOutput("UpdateOutput");
    Recorder recorder;
    platform::Event passed;
    TUpdateThread worker(updateOutput, [&] {
        recorder.pass();
        passed.set();
    });
    worker.resume();
    const std::int64_t t0 = AdviseSchedule::monotonicNs();
    std::uint32_t cancelled = 0;
    std::uint32_t kept = 0;
    ASSERT_TRUE(AdviseSchedule::add(updateOutput, t0 + 10 * kMsNs, cancelled));
    ASSERT_TRUE(AdviseSchedule::add(updateOutput, t0 + 40 * kMsNs, kept));
    AdviseSchedule::cancel(cancelled);
    ASSERT_TRUE(passed.wait(5000));
    worker.terminate();
    const auto times = recorder.times();
    ASSERT_FALSE(times.empty());
    EXPECT_GE(times[0], t0 + 40 * kMsNs);
}

} // namespace
