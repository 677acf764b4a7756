// Lateness of the reference clock's advises on a real pipeline clock: the time from an
// advise's due time until the waiting thread (as the output worker does) wakes on its
// event. Reported as the median and 99th percentile, with the clock thread's timer slack at
// the kernel's default and at its minimum. BM_ScheduledAdviseLateness is the same for an
// event whose waiter keeps its AdviseSchedule (the output worker's way): the waiter sleeps to
// the due time itself, with its own timer slack at 1 ns, and no clock thread is involved.

#include "bench/support/LivePipeline.h"
#include "capture/AdviseSchedule.h"
#include "capture/GstReferenceClock.h"
#include "platform/Event.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <gst/gst.h>
#include <sys/prctl.h>
#include <vector>

namespace {

constexpr std::int64_t kDue100ns = 20'000; // 2 ms ahead, about the spacing of output samples
constexpr int kWarmUp = 20;                // advises before measuring (the slack changes then)

// Runs one advise and its wait per iteration (after a warm-up) and reports the lateness of
// the wake-ups: median, 99th percentile and maximum, in microseconds.
template <typename AdviseAndWait>
void reportLateness(benchmark::State& state, AdviseAndWait adviseAndWait) {
    for (int i = 0; i < kWarmUp; ++i) {
        adviseAndWait();
    }
    std::vector<double> latenessUs;
    latenessUs.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        latenessUs.push_back(static_cast<double>(adviseAndWait()) / 10.0);
    }
    std::sort(latenessUs.begin(), latenessUs.end());
    const auto at = [&](double q) {
        return latenessUs[static_cast<std::size_t>(q * static_cast<double>(latenessUs.size() - 1))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = latenessUs.back();
}

void BM_AdviseLateness(benchmark::State& state) {
    const auto slack = state.range(0) != 0 ? GstReferenceClock::TimerSlack::Minimal
                                           : GstReferenceClock::TimerSlack::SystemDefault;
    GstReferenceClock::setClockThreadTimerSlack(slack);
    GstClock* gstClock = gst_pipeline_get_clock(GST_PIPELINE(livePipeline()));
    GstReferenceClock clock(gstClock);
    gst_object_unref(gstClock);
    platform::Event event;
    std::uint32_t cookie = 0;

    auto adviseAndWait = [&] {
        const std::int64_t base = clock.GetTime();
        clock.AdviseTime(base, kDue100ns, event, cookie);
        event.wait(1000);
        return clock.GetTime() - (base + kDue100ns);
    };
    reportLateness(state, adviseAndWait);
    state.SetLabel(state.range(0) != 0 ? "timer slack 1 ns" : "default timer slack");
}

void BM_ScheduledAdviseLateness(benchmark::State& state) {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL); // as the output worker sets it
    GstClock* gstClock = gst_pipeline_get_clock(GST_PIPELINE(livePipeline()));
    GstReferenceClock clock(gstClock);
    gst_object_unref(gstClock);
    platform::Event event;
    AdviseSchedule schedule(event);
    std::uint32_t cookie = 0;

    auto adviseAndWait = [&] {
        const std::int64_t base = clock.GetTime();
        clock.AdviseTime(base, kDue100ns, event, cookie);
        schedule.wait(1000);
        return clock.GetTime() - (base + kDue100ns);
    };
    reportLateness(state, adviseAndWait);
    state.SetLabel("the waiter keeps the schedule");
    prctl(PR_SET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
}

// Without the slack first: once set on the clock thread, the thread keeps its value until
// it is changed back, which the wrapper does on the next callback.
BENCHMARK(BM_AdviseLateness)->Arg(0)->Arg(1)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScheduledAdviseLateness)->Iterations(1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
