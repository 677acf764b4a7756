// The FSUIPC stage's cost in the output pass while the simulator hangs: the pass only hands
// the values over, so it stays as short as without the stage, and allocates nothing, however
// long the exchange thread waits for an answer.

#include "bench/support/AllocationCounter.h"
#include "outputs/FsuipcOutput.h"
#include "outputs/OutputPass.h"
#include "settings/Parameters.h"
#include "tracking/OutputSamples.h"
#include "tracking/Response.h"

#include <benchmark/benchmark.h>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// A server window that takes the message and never answers, until cancelled.
class HungTransport final : public platform::FsuipcTransport {
public:
    bool findWindow(const char*) override { return true; }
    void forgetWindow() override {}
    std::uint32_t registerMessage(const char*) override { return 0xC000; }
    std::uint16_t addAtom(const char*) override { return 0xC001; }
    void deleteAtom(std::uint16_t) override {}
    MappingResult createMapping(const char*, std::size_t size) override {
        area_.assign(size, std::byte{0});
        return MappingResult::Created;
    }
    std::span<std::byte> mapView() override { return area_; }
    void unmapView() override {}
    void closeMapping() override {}
    SendResult sendMessage(std::uint32_t, std::uint32_t, std::uint32_t, unsigned) override {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return cancelled_; });
        return {false, 0, ECANCELED};
    }
    void sleepMs(unsigned) override {}
    std::uint32_t processId() const override { return 1; }
    void cancel() override {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        wake_.notify_all();
    }

private:
    std::vector<std::byte> area_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool cancelled_ = false;
};

void BM_SendOutputsFsuipcServerHung(benchmark::State& state) {
    OutputSamples samples;
    samples.trackingStatus = TrackingStatus::Tracking;
    TProfile profile;
    profile.setOutput(OutputSwitch::TIR, false);
    profile.setOutput(OutputSwitch::FS, true);
    ResponseCurve zCurve;
    HungTransport transport;
    FsuipcOutput fsuipc(transport, zCurve);
    OutputPass pass(samples, profile, nullptr, OutputStages{nullptr, nullptr, &fsuipc});
    pass.SendOutputs(); // the exchange thread now waits for an answer that never comes

    float value = 0;
    const long before = allocationCount();
    for (auto _ : state) {
        samples.sampleBuffers[AxisIndex::Yaw][0] = value;
        value += 1;
        pass.SendOutputs();
    }
    const long allocated = allocationCount() - before;
    state.counters["allocs_per_pass"] = benchmark::Counter(static_cast<double>(allocated) /
                                                           static_cast<double>(state.iterations()));
    fsuipc.close();
}
BENCHMARK(BM_SendOutputsFsuipcServerHung);

} // namespace
BENCHMARK_MAIN();
