// One output pass with the shared-memory stage, one with every stage on (shared memory,
// joystick, mouse, keys), and the time from setting "UpdateOutput" to the block holding the
// new sample. The pass must not allocate: this binary counts every call of operator new and
// reports the count per pass.

#include "bench/support/AllocationCounter.h"
#include "outputs/JoystickOutput.h"
#include "outputs/KeyOutput.h"
#include "outputs/MouseOutput.h"
#include "outputs/OutputPass.h"
#include "outputs/SharedMem.h"
#include "outputs/UpdateThread.h"
#include "platform/Event.h"
#include "platform/SharedMemory.h"
#include "settings/Parameters.h"
#include "tracking/Response.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The process id keeps two runs of this program at the same time from sharing a block: process
// 4711 gets "KelvaneBench-4711-Mem" and "KelvaneBench-4711-Mutex". Within one process, each
// benchmark builds the same pair again.
struct BenchNames {
    BenchNames() {
        const std::string stem = "KelvaneBench-" + std::to_string(getpid());
        block = stem + "-Mem";
        mutex = stem + "-Mutex";
    }
    std::string block;
    std::string mutex;
};

// Writes a run of one sample: slot 0 of axis a gets base + a, so a base of 100 gives 100, 101, 102
// and so on. The different values show which axis a number came from.
void fillRun(OutputSamples& samples, float base) {
    for (int a = 0; a < kAxisCount; ++a) {
        samples.sampleBuffers[a][0] = base + static_cast<float>(a);
    }
    samples.sampleCount = 1;
    samples.sampleIndex.store(0);
}

void BM_SendOutputsSharedMemory(benchmark::State& state) {
    BenchNames names;
    SharedMem shm(names.block, names.mutex);
    shm.MapSharedMem();
    OutputSamples samples;
    fillRun(samples, 100.0f);
    TProfile profile;
    profile.setOutput(OutputSwitch::TIR, true);
    OutputPass pass(samples, profile, &shm);

    // Read after the set-up, so what the mapping, the profile and the pass allocate while being
    // built is left out. There is no warm-up pass: anything the first pass allocates is counted.
    const long before = allocationCount();
    for (auto _ : state) {
        pass.SendOutputs();
    }
    const long allocated = allocationCount() - before;
    // An average, so a rare allocation shows as a fraction: 5 allocations in 1000 passes give
    // 0.005.
    state.counters["allocs_per_pass"] = benchmark::Counter(static_cast<double>(allocated) /
                                                           static_cast<double>(state.iterations()));
    // Without the block the timings would not include the shared-memory stage, so the result is
    // marked as an error.
    if (!shm.SharedMemMapped()) {
        state.SkipWithError("the block could not be mapped");
    }
}
BENCHMARK(BM_SendOutputsSharedMemory);

// Devices that take the records and do nothing, so that the stages' own cost is measured.
class NullJoystick final : public platform::JoystickDevice {
public:
    int write(const platform::JoystickPacket& packet) override {
        // Makes the packet count as used, so the compiler cannot drop the work of filling it.
        benchmark::DoNotOptimize(packet.bytes().data());
        return 0;
    }
};
class NullInjector final : public platform::InputInjector {
public:
    void sendMouse(const platform::MouseInput& input) override { benchmark::DoNotOptimize(&input); }
    void sendKey(const platform::KeyInput& input) override { benchmark::DoNotOptimize(&input); }
    Backend backend() const override { return Backend::Unavailable; }
    std::string description() const override { return {}; }
};

// Every stage on, runs of one sample (so the key stage runs on every pass), the yaw value
// crossing its key threshold on every other pass (a press or a release each time).
void BM_SendOutputsAllStages(benchmark::State& state) {
    BenchNames names;
    SharedMem shm(names.block, names.mutex);
    shm.MapSharedMem();
    OutputSamples samples;
    fillRun(samples, 100.0f);
    samples.trackingStatus = TrackingStatus::Tracking;
    TProfile profile;
    for (const int output :
         {OutputSwitch::TIR, OutputSwitch::PPJoy, OutputSwitch::Mouse, OutputSwitch::Keys}) {
        profile.setOutput(output, true);
    }
    // Channel c takes source c, so no two channels share a source.
    for (int c = 0; c < kMouseChannelCount; ++c) {
        profile.setMouseSource(c, static_cast<std::uint8_t>(c));
        profile.setMouseSourceEnabled(c, true);
    }
    profile.MouseWheelScale = 50;
    for (int a = 0; a < kAxisCount; ++a) {
        profile.setOutputKeyThreshold(a, 50);
        profile.setOutputKeyAutoPress(a, true);
    }

    ResponseCurve curve;
    // The factory ignores the controller number and hands back a NullJoystick, so
    // openController(1) below reaches no real device.
    JoystickOutput joystick(
        {&curve, &curve, &curve, &curve, &curve, &curve}, nullptr, [](int, std::string&) {
            return std::unique_ptr<platform::JoystickDevice>(std::make_unique<NullJoystick>());
        });
    joystick.openController(1);
    // Shared by the mouse and key stages, and declared before them so that it is destroyed after
    // them.
    NullInjector injector;
    MouseOutput mouse(injector);
    KeyOutput keys(injector, curve);
    KeyOutput::KeyMap map{};
    map[AxisIndex::Yaw] = {0x27, 0x25}; // Right, Left
    keys.setKeyMap(map);
    OutputPass pass(samples, profile, &shm,
                    OutputStages{&joystick, &mouse, nullptr, nullptr, &keys});
    // Tied to the key threshold of 50 set above: yaw alternates between 0 and this value and must
    // pass the threshold at each change.
    const float beyond = 0.6f * curve.fullScaleOutput();

    bool crossed = false;
    const long before = allocationCount();
    for (auto _ : state) {
        // Starts from false, so the yaw values run beyond, 0, beyond, 0. The other axes keep what
        // fillRun gave them.
        crossed = !crossed;
        samples.sampleBuffers[AxisIndex::Yaw][0] = crossed ? beyond : 0.0f;
        samples.startRun();
        pass.SendOutputs();
    }
    const long allocated = allocationCount() - before;
    state.counters["allocs_per_pass"] = benchmark::Counter(static_cast<double>(allocated) /
                                                           static_cast<double>(state.iterations()));
    if (!shm.SharedMemMapped()) {
        state.SkipWithError("the block could not be mapped");
    }
}
BENCHMARK(BM_SendOutputsAllStages);

// Wake-up latency: the sample changes, "UpdateOutput" is set, and a reader's view of the
// block is watched until the new value shows. The worker is given time to go back to its
// wait between samples, as between camera frames.
void BM_WorkerWakeUpLatency(benchmark::State& state) {
    BenchNames names;
    SharedMem shm(names.block, names.mutex);
    shm.MapSharedMem();
    platform::SharedMemory view;
    // Opened by name as a separate reader would do it. A failure returns here, before the worker
    // exists, so no thread has to be stopped.
    if (!view.openExisting(names.block, sizeof(SharedMemBlock),
                           platform::SharedMemory::Access::ReadOnly)) {
        state.SkipWithError("the block could not be mapped");
        return;
    }
    // Yaw is watched as its raw 32 bits, which allows an atomic load and an exact comparison.
    const auto* yawBits = reinterpret_cast<const std::uint32_t*>(
        static_cast<const unsigned char*>(view.data()) + offsetof(SharedMemBlock, yaw));
    OutputSamples samples;
    TProfile profile;
    profile.setOutput(OutputSwitch::TIR, true);
    OutputPass pass(samples, profile, &shm);
    platform::Event updateOutput("UpdateOutput");
    std::atomic<long> passes{0};
    // Runs on the worker's thread and refers to pass and passes, so both are declared before the
    // worker and outlive it. Relaxed order is enough for a plain count.
    TUpdateThread worker(updateOutput, [&] {
        pass.SendOutputs();
        passes.fetch_add(1, std::memory_order_relaxed);
    });
    worker.resume();

    std::vector<double> latenciesUs;
    // Reserved before the allocation count is read, so push_back in the loop does not add to it.
    latenciesUs.reserve(static_cast<std::size_t>(state.max_iterations));
    const long allocationsBefore = allocationCount();
    const long passesBefore = passes.load();
    float value = 1.0f;
    for (auto _ : state) {
        value += 1.0f;
        fillRun(samples, value);
        // The block is expected to hold yaw negated: the first sample is 2, so the loop waits for
        // -2. This relies on yaw being axis 0, as fillRun adds the axis number to the base. Each
        // value is new, so an earlier sample cannot end the wait.
        float expected = -value;
        std::uint32_t expectedBits;
        std::memcpy(&expectedBits, &expected, 4);
        const auto t0 = std::chrono::steady_clock::now();
        updateOutput.set();
        // Spins instead of sleeping, because a sleep would add its own wake-up delay to the
        // measured time.
        while (std::atomic_ref<const std::uint32_t>(*yawBits).load(std::memory_order_acquire) !=
               expectedBits) {
        }
        const auto t1 = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        // Only this interval is reported, so the pause below does not count as latency.
        state.SetIterationTime(seconds);
        latenciesUs.push_back(seconds * 1e6);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // Both counts are taken before terminate(), which keeps the shutdown out of them.
    const long allocated = allocationCount() - allocationsBefore;
    const long passesRun = passes.load() - passesBefore;
    worker.terminate();

    std::sort(latenciesUs.begin(), latenciesUs.end());
    // Needs a sorted, non-empty list and rounds the position down: with 2000 values, 0.5 * 1999 =
    // 999.5 picks index 999 and 0.99 picks index 1979.
    const auto at = [&](double q) {
        return latenciesUs[static_cast<std::size_t>(q *
                                                    static_cast<double>(latenciesUs.size() - 1))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = latenciesUs.back();
    // Divided by the passes the worker really ran, not by the iterations; the minimum of 1 avoids
    // dividing by zero.
    state.counters["allocs_per_pass"] =
        static_cast<double>(allocated) / static_cast<double>(std::max<long>(1, passesRun));
    state.counters["priority"] = static_cast<double>(static_cast<int>(worker.priority()));
}
// The fixed count leaves 20 samples above the 99th percentile, and the pauses alone take at least
// one second.
BENCHMARK(BM_WorkerWakeUpLatency)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
