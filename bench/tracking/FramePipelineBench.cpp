// One frame routine call per tracking method, with every stage on: ordering, point filters
// and blending, the pose, centring with auto-centring, axis smoothing with both modes, the
// curves, inversion, a ramp of four samples and its advises on a reference clock. The frames
// alternate between two nearby poses so the smoothing and the curves see real changes.
// "allocations" counts operator new calls after the first 100 frames: it must stay 0.
//
// FrameRoutineRealClock runs the same frames on the GStreamer pipeline clock of a live graph,
// paced as a 120 frames/s camera, with an output worker waiting for the samples: "schedule" 1
// is the worker keeping the schedule of its samples (what the engine runs); 0 is a plain
// waiter on the event, for which every advise is a clock id on GStreamer's clock thread; 2 is
// the bookkeeping clock above at the same pace, for what the idle gap alone costs; 3 is the
// real clock with a schedule that nobody waits on, for what the worker's wake-up costs here.

#include "bench/support/AllocationCounter.h"
#include "bench/support/LivePipeline.h"
#include "capture/GstReferenceClock.h"
#include "capture/ReferenceClock.h"
#include "outputs/UpdateThread.h"
#include "platform/Event.h"
#include "settings/IniFile.h"
#include "settings/Parameters.h"
#include "tests/support/FakeFrameHost.h"
#include "tests/support/Projection.h"
#include "tracking/FramePipeline.h"
#include "tracking/Response.h"
#include "tracking/TrackingRig.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gst/gst.h>
#include <memory>
#include <thread>

namespace {

// A clock whose advises cost what a real one's bookkeeping costs, without a timer thread.
class BenchClock final : public ReferenceClock {
public:
    std::int64_t GetTime() override { return now += 83333; }
    bool AdviseTime(std::int64_t, std::int64_t, platform::Event&, std::uint32_t& cookie) override {
        cookie = ++last;
        return true;
    }
    void unadvise(std::uint32_t) override {}
    std::int64_t now = 0;
    std::uint32_t last = 0;
};

// The frame routine with every stage on, and its frames.
struct Bench : TrackingRig {
    explicit Bench(std::uint8_t method) {
        config.LoadSettings(missing);
        config.AutoCentering = true;
        config.NumberInterpolationSamples = 4;
        config.InterpWebcamFPS = 120;
        profile.LoadProfile(missing);
        profile.Average = 4;
        for (auto& c : curves) {
            c->ApplyPreset(5);
        }
        host.tickStep = 8;
        pipeline = std::make_unique<FramePipeline>(*this, host);
        pipeline->selectTrackingMethod(method);
        pipeline->applyProfileSmoothing();
        pipeline->setRunState(1);
        pipeline->toggleSmoothStable();
        pipeline->toggleSmoothRaw();
        config.setInverted(AxisIndex::Roll, true);
        pipeline->publishSettings();

        projection::Projector projector(projection::ModelDimensions::fromConfig(config),
                                        {560, 600, 640, 480}, 9);
        projector.shuffle = true;
        frames = {projector.project(method, {.yaw = 0.05, .pitch = 0.02, .x = 3}),
                  projector.project(method, {.yaw = 0.06, .pitch = 0.01, .x = 4})};
    }
    void setClock(ReferenceClock* clock) {
        for (auto& f : frames) {
            f.frame().clock = clock;
        }
    }

    IniFile missing{std::filesystem::temp_directory_path() / "kelvane-bench-no-such-file.ini"};
    FakeFrameHost host;
    std::unique_ptr<FramePipeline> pipeline;
    std::array<projection::ProjectedFrame, 2> frames;
};

void FrameRoutine(benchmark::State& state) {
    Bench bench(static_cast<std::uint8_t>(state.range(0)));
    BenchClock clock;
    bench.setClock(&clock);
    for (int i = 0; i < 100; ++i) {
        bench.pipeline->onFrame(bench.frames[i & 1].frame());
    }
    const long allocationsBefore = allocationCount();
    std::size_t i = 0;
    for (auto _ : state) {
        bench.pipeline->onFrame(bench.frames[i++ & 1].frame());
        benchmark::DoNotOptimize(bench.samples.sampleBuffers[0][3]);
    }
    state.counters["allocations"] = static_cast<double>(allocationCount() - allocationsBefore);
    bench.updateOutput.reset();
}

// The real clock's own cost, frames back to back (warm caches), with the schedule of
// "UpdateOutput" registered and nobody waiting on it.
void FrameRoutineRealClockBackToBack(benchmark::State& state) {
    Bench bench(static_cast<std::uint8_t>(state.range(0)));
    GstClock* gstClock = gst_pipeline_get_clock(GST_PIPELINE(livePipeline()));
    GstReferenceClock clock(gstClock);
    gst_object_unref(gstClock);
    bench.setClock(&clock);
    AdviseSchedule schedule(bench.updateOutput);
    for (int i = 0; i < 100; ++i) {
        bench.pipeline->onFrame(bench.frames[i & 1].frame());
    }
    const long allocationsBefore = allocationCount();
    std::size_t i = 0;
    for (auto _ : state) {
        bench.pipeline->onFrame(bench.frames[i++ & 1].frame());
        benchmark::DoNotOptimize(bench.samples.sampleBuffers[0][3]);
    }
    state.counters["allocations"] = static_cast<double>(allocationCount() - allocationsBefore);
}

void FrameRoutineRealClock(benchmark::State& state) {
    Bench bench(static_cast<std::uint8_t>(state.range(0)));
    GstClock* gstClock = gst_pipeline_get_clock(GST_PIPELINE(livePipeline()));
    GstReferenceClock clock(gstClock);
    gst_object_unref(gstClock);
    BenchClock manualClock;
    const bool manual = state.range(1) == 2;
    if (manual) {
        bench.setClock(&manualClock);
    } else {
        bench.setClock(&clock);
    }

    std::atomic<long> passes{0};
    std::unique_ptr<TUpdateThread> worker;
    std::atomic<bool> stop{false};
    std::thread plainWaiter;
    std::unique_ptr<AdviseSchedule> unwatched;
    if (state.range(1) == 3) {
        unwatched = std::make_unique<AdviseSchedule>(bench.updateOutput);
    } else if (state.range(1) == 1) {
        worker = std::make_unique<TUpdateThread>(bench.updateOutput, [&] { ++passes; });
        worker->resume();
    } else if (state.range(1) == 0) {
        plainWaiter = std::thread([&] {
            while (!stop) {
                bench.updateOutput.wait(100);
                ++passes;
            }
        });
    }
    using Clock = std::chrono::steady_clock;
    constexpr auto kPeriod = std::chrono::nanoseconds(1'000'000'000 / 120);
    auto next = Clock::now();
    std::size_t i = 0;
    auto frame = [&] {
        next += kPeriod;
        std::this_thread::sleep_until(next);
        const auto begin = Clock::now();
        bench.pipeline->onFrame(bench.frames[i++ & 1].frame());
        return std::chrono::duration<double>(Clock::now() - begin).count();
    };
    for (int k = 0; k < 60; ++k) {
        frame();
    }
    const long allocationsBefore = allocationCount();
    const long passesBefore = passes;
    for (auto _ : state) {
        state.SetIterationTime(frame());
    }
    state.counters["allocations"] = static_cast<double>(allocationCount() - allocationsBefore);
    state.counters["passes_per_frame"] =
        static_cast<double>(passes - passesBefore) / static_cast<double>(state.iterations());
    if (worker) {
        state.counters["lateness_med_us"] = worker->adviseLateness().medianUs();
        state.counters["lateness_p99_us"] = worker->adviseLateness().p99Us();
        worker->terminate();
    } else if (plainWaiter.joinable()) {
        stop = true;
        bench.updateOutput.set();
        plainWaiter.join();
    }
    state.SetLabel(manual      ? "no clock (the cost of the gap alone)"
                   : unwatched ? "a schedule nobody waits on (no wake)"
                   : worker    ? "worker keeps the schedule"
                               : "clock ids on the clock thread");
}

BENCHMARK(FrameRoutine)
    ->ArgName("method")
    ->Arg(TrackingMethod::Method1P)
    ->Arg(TrackingMethod::Method3PClip)
    ->Arg(TrackingMethod::Method3PCap)
    ->Arg(TrackingMethod::Method4P);

BENCHMARK(FrameRoutineRealClockBackToBack)
    ->ArgName("method")
    ->Arg(TrackingMethod::Method3PClip)
    ->Arg(TrackingMethod::Method4P);

BENCHMARK(FrameRoutineRealClock)
    ->ArgNames({"method", "schedule"})
    ->Args({TrackingMethod::Method3PClip, 0})
    ->Args({TrackingMethod::Method3PClip, 1})
    ->Args({TrackingMethod::Method4P, 0})
    ->Args({TrackingMethod::Method4P, 1})
    ->Args({TrackingMethod::Method4P, 2})
    ->Args({TrackingMethod::Method4P, 3})
    ->Iterations(360)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
