// Cost of a curve rebuild (once per change, on the user-interface thread) and of the frame
// routine's lookup (once per axis per frame, on the capture thread).
#include "tracking/Response.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <memory>

namespace {

void BM_RebuildTables(benchmark::State& state) {
    auto curve = std::make_unique<ResponseCurve>();
    curve->SetControlPoints(ResponseCurve::presetPoints(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        curve->RebuildTables();
        benchmark::DoNotOptimize(curve->fullScaleOutput());
    }
}
BENCHMARK(BM_RebuildTables)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

// Six lookups, one per axis, as in one frame; indices spread over the table.
void BM_LookupSixAxes(benchmark::State& state) {
    auto curve = std::make_unique<ResponseCurve>();
    curve->ApplyPreset(0);
    std::int32_t index = -50000;
    for (auto _ : state) {
        float sum = 0;
        for (int a = 0; a < 6; ++a) {
            sum += curve->lookup(index);
            index = index >= 50000 ? -50000 : index + 7919;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_LookupSixAxes);

void BM_Lookup(benchmark::State& state) {
    auto curve = std::make_unique<ResponseCurve>();
    curve->ApplyPreset(0);
    std::int32_t index = 12345;
    for (auto _ : state) {
        benchmark::DoNotOptimize(curve->lookup(index));
        index = index >= 50000 ? -50000 : index + 7919;
    }
}
BENCHMARK(BM_Lookup);

} // namespace

BENCHMARK_MAIN();
