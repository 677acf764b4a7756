// One frame routine call per tracking method, with every stage on: ordering, point filters
// and blending, the pose, centring with auto-centring, axis smoothing with both modes, the
// curves, inversion, a ramp of four samples and its advises on a reference clock. The frames
// alternate between two nearby poses so the smoothing and the curves see real changes.
// "allocations" counts operator new calls after the first 100 frames: it must stay 0.

#include "bench/support/AllocationCounter.h"
#include "capture/ReferenceClock.h"
#include "platform/Event.h"
#include "settings/IniFile.h"
#include "settings/Parameters.h"
#include "tests/support/FakeFrameHost.h"
#include "tests/support/Projection.h"
#include "tracking/FramePipeline.h"
#include "tracking/Response.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <memory>

namespace {

// A clock whose advises cost what a real one's bookkeeping costs, without a timer thread.
class BenchClock final : public ReferenceClock {
public:
    std::int64_t GetTime() override { return now += 83333; }
    bool AdviseTime(std::int64_t, std::int64_t, platform::Event&, std::uint32_t& cookie) override {
        cookie = ++last;
        return true;
    }
    void Unadvise(std::uint32_t) override {}
    std::int64_t now = 0;
    std::uint32_t last = 0;
};

void FrameRoutine(benchmark::State& state) {
    const auto method = static_cast<std::uint8_t>(state.range(0));
    IniFile missing(std::filesystem::temp_directory_path() / "kelvane-bench-no-such-file.ini");
    TConfig config;
    config.LoadSettings(missing);
    config.AutoCentering = true;
    config.NumberInterpolationSamples = 4;
    TProfile profile;
    profile.LoadProfile(missing);
    profile.Average = 4;
    std::array<std::unique_ptr<TResponseCurve>, kAxisCount> curves;
    for (auto& c : curves) {
        c = std::make_unique<TResponseCurve>();
        c->ApplyPreset(5);
    }
    TPoseObject pose;
    OutputSamples samples;
    platform::Event updateOutput, updateComplete;
    FakeFrameHost host;
    host.tickStep = 8;
    BenchClock clock;
    TFramePipeline pipeline(config, profile, pose,
                            {curves[0].get(), curves[1].get(), curves[2].get(), curves[3].get(),
                             curves[4].get(), curves[5].get()},
                            samples, updateOutput, updateComplete, host);
    pipeline.SelectTrackingMethod(method);
    pipeline.ApplyProfileSmoothing();
    pipeline.SetRunState(1);
    pipeline.ToggleSmoothStable();
    pipeline.ToggleSmoothRaw();
    config.SetInverted(AxisIndex::Roll, true);
    pipeline.PublishSettings();

    projection::Projector projector(projection::ModelDimensions::fromConfig(config),
                                    {560, 600, 640, 480}, 9);
    projector.shuffle = true;
    std::array<projection::ProjectedFrame, 2> frames{
        projector.project(method, {.yaw = 0.05, .pitch = 0.02, .x = 3}),
        projector.project(method, {.yaw = 0.06, .pitch = 0.01, .x = 4})};
    for (auto& f : frames) {
        f.frame().clock = &clock;
    }
    for (int i = 0; i < 100; ++i) {
        pipeline.OnFrame(frames[i & 1].frame());
    }
    const long allocationsBefore = allocationCount();
    std::size_t i = 0;
    for (auto _ : state) {
        pipeline.OnFrame(frames[i++ & 1].frame());
        benchmark::DoNotOptimize(samples.sampleBuffers[0][3]);
    }
    state.counters["allocations"] = static_cast<double>(allocationCount() - allocationsBefore);
    updateOutput.reset();
}

BENCHMARK(FrameRoutine)
    ->ArgName("method")
    ->Arg(TrackingMethod::Method1P)
    ->Arg(TrackingMethod::Method3PClip)
    ->Arg(TrackingMethod::Method3PCap)
    ->Arg(TrackingMethod::Method4P);

} // namespace

BENCHMARK_MAIN();
