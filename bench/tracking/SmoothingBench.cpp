// Cost of the smoothing stages of one frame: four point filters with blending, and the
// six-axis smoothing.
#include "settings/Parameters.h"
#include "tracking/Smoothing.h"

#include <benchmark/benchmark.h>

namespace {

void BM_ConditionFourPoints(benchmark::State& state) {
    std::array<TAverage, 4> filters;
    setPointFilterWindows(filters, 5);
    // Declared outside the timed loop, so filter i and previous[i] stay paired with point i from
    // one frame to the next.
    std::array<Point2D32f, 4> previous{};
    float t = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < 4; ++i) {
            const Point2D32f p{t + static_cast<float>(i), 2 * t};
            benchmark::DoNotOptimize(conditionPoint(filters[i], p, previous[i]));
        }
        // A ramp keeps the input changing; it restarts after 271 steps, at about 100.27, so the
        // coordinates stay bounded however long the run.
        t = t > 100 ? 0 : t + 0.37f;
    }
}
BENCHMARK(BM_ConditionFourPoints);

void BM_SmoothFrame(benchmark::State& state) {
    TConfig config;
    TProfile profile;
    for (int a = 0; a < kAxisCount; ++a) {
        config.setDeadzone(a, 100);
        profile.setDeadzone(a, 100);
    }
    config.Zooming = 1;
    profile.Zooming = 1;
    SmoothingState smoothing;
    smoothing.setDynamic(15);
    // Built once, after both objects are filled in, so the timing leaves out its cost.
    const PipelineSettings settings = PipelineSettings::from(config, profile);
    std::array<float, kAxisCount> values{};
    float t = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = t * static_cast<float>(i + 1);
        }
        // Replaces the ramp value just stored for Z: it runs from -30 to about -31, while the
        // others start at 0.
        values[AxisIndex::Z] = -30 - t;
        smoothing.smoothFrame(values, settings, false);
        benchmark::DoNotOptimize(values);
        t = t > 1 ? 0 : t + 0.001f;
    }
}
BENCHMARK(BM_SmoothFrame);

} // namespace

BENCHMARK_MAIN();
