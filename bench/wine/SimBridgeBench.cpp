// The simulator bridge under Wine (64-bit bridge, stand-in simulator and SimConnect.dll of
// the Wine tests): the FSUIPC round trip of one pass's queue (three controls and the zoom)
// through the bridge to the simulator's window and back; the age of a camera call from the
// pass to the stand-in SimConnect.dll (the stand-in stores each call's delta X into a probe
// object that this program watches, so only this program's clock is read); the bridge's CPU
// at 120 passes a second and idle.
//
// Run on an X display (tests/support/with-xvfb.sh build/release/bench/bench_wine_simbridge).
// Prints its figures; skips (exit 0) when Wine, the PE programs or a display are missing.

#include "outputs/FPCuser.h"
#include "outputs/SimConnect.h"
#include "platform/FsuipcTransport.h"
#include "platform/SharedMemory.h"
#include "platform/SimBridgeChannel.h"
#include "tests/support/WineTestSupport.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace winetest;
using Clock = std::chrono::steady_clock;

std::string windowsPath(const fs::path& unixPath) {
    std::string p = "Z:" + unixPath.string();
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// CPU seconds (all threads, nanosecond counts) of this user's processes whose command line
// holds `program` and whose environment holds `environment`.
double cpuSeconds(const std::string& program, const std::string& environment) {
    double total = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        if (readFile(entry.path() / "cmdline").find(program) == std::string::npos ||
            readFile(entry.path() / "environ").find(environment) == std::string::npos) {
            continue;
        }
        for (const auto& task : fs::directory_iterator(entry.path() / "task", ec)) {
            total += std::atof(readFile(task.path() / "schedstat").c_str()) * 1e-9;
        }
    }
    return total;
}

} // namespace

int main() {
    const fs::path bridgeExe = fs::path(KV_DLL_DIR) / "kelvane-simbridge.exe";
    const fs::path standIns = fs::path(KV_WIN_TEST_ROOT) / "x86_64" / "bin";
    const char* display = std::getenv("DISPLAY");
    if (wine().wine64.empty() || !fs::exists(bridgeExe) || !fs::exists(standIns / "kvsim.exe") ||
        display == nullptr || display[0] == '\0') {
        std::printf("skipped: needs Wine, the mingw-w64 build and an X display\n");
        return 0;
    }
    TempFolder temp;
    TestPrefix prefix(temp / "pfx");
    fs::create_directories(prefix.path() / "drive_c" / "Sim");
    fs::copy_file(standIns / "simconnect" / "SimConnect.dll",
                  prefix.path() / "drive_c" / "Sim" / "SimConnect.dll");
    const std::string stem = "KelvaneBridgeBench-" + std::to_string(::getpid());
    ::setenv(KV_SB_NAME_ENV, stem.c_str(), 1);
    platform::SimBridgeChannel channel(stem);
    platform::SharedMemory probe;
    if (!channel.create() || !probe.open(stem + "-Probe", 64)) {
        std::printf("cannot create the channel or the probe\n");
        return 1;
    }
    auto env = wineEnvironment(prefix.path());
    env["DISPLAY"] = display;
    env[KV_SB_NAME_ENV] = stem;
    env["KELVANE_TEST_SIMCONNECT_PROBE"] = windowsPath("/dev/shm/" + stem + "-Probe");
    Child sim({wine().wine64.string(), (standIns / "kvsim.exe").string()}, env);
    if (sim.nextLine(60s).value_or("") != "ready") {
        std::printf("the stand-in simulator did not start\n");
        return 1;
    }
    Child bridge({wine().wine64.string(), bridgeExe.string(), "C:\\Sim"}, env);
    platform::BridgeFsuipcTransport transport(channel);
    FsuipcClient client(transport);
    FsResult result{};
    const auto since = Clock::now();
    while (!client.OpenFsLink(0, result) && Clock::now() - since < 30s) {
        std::this_thread::sleep_for(10ms);
    }
    SimConnectLibrary library(KV_DLL_DIR);
    SimConnectHandle handle = nullptr;
    while (library.LoadSimConnectLibrary() &&
           library.Open(&handle, "Set Data", nullptr, 0, nullptr, 0).value_or(-1) < 0 &&
           Clock::now() - since < 30s) {
        std::this_thread::sleep_for(100ms);
    }
    if (!client.isOpen() || handle == nullptr) {
        std::printf("no link through the bridge\n");
        return 1;
    }

    // 120 passes a second for 10 s: one FSUIPC exchange and one camera call each.
    // A watcher spins on the probe and notes when each call arrives.
    auto* probeWords = static_cast<std::uint32_t*>(probe.data());
    constexpr int kPasses = 1200;
    std::vector<Clock::time_point> passStarts(kPasses), arrivals(kPasses);
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
        std::uint32_t seen = std::atomic_ref(probeWords[0]).load();
        while (watching.load(std::memory_order_relaxed)) {
            const std::uint32_t now = std::atomic_ref(probeWords[0]).load();
            if (now != seen) {
                seen = now;
                const auto at = Clock::now();
                const float value = std::bit_cast<float>(std::atomic_ref(probeWords[1]).load());
                if (value >= 0 && value < kPasses) {
                    arrivals[static_cast<std::size_t>(value)] = at;
                }
            }
        }
    });
    std::vector<double> roundTripMs, ageMs;
    // The bridge, and the prefix's wineserver that carries its messages and waits.
    const std::string inPrefix = "WINEPREFIX=" + prefix.path().string() + '\0';
    const auto bridgeCpu = [&] { return cpuSeconds("kelvane-simbridge", inPrefix); };
    const auto serverCpu = [&] { return cpuSeconds("wineserver", inPrefix); };
    const double cpuBefore = bridgeCpu(), serverBefore = serverCpu();
    const auto start = Clock::now();
    for (int pass = 0; pass < kPasses; ++pass) {
        passStarts[static_cast<std::size_t>(pass)] = Clock::now();
        library.cameraSetRelative6DOF(handle, static_cast<float>(pass), 0, 0, 0, 0, 0);
        const std::int32_t controls[3][2] = {{66504, pass}, {66503, -pass}, {66505, pass / 2}};
        const std::uint16_t zoom = 64;
        for (const auto& c : controls) {
            client.QueueFsWrite(0x3110, 8, c, result);
        }
        client.QueueFsWrite(0x832E, 2, &zoom, result);
        const auto sendStart = Clock::now();
        client.ProcessFsRequests(result);
        roundTripMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - sendStart).count());
        std::this_thread::sleep_until(start +
                                      (pass + 1) * std::chrono::microseconds(1000000 / 120));
    }
    const double busySeconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(100ms);
    watching = false;
    watcher.join();
    for (int pass = 0; pass < kPasses; ++pass) {
        const auto i = static_cast<std::size_t>(pass);
        if (arrivals[i] != Clock::time_point{}) {
            ageMs.push_back(
                std::chrono::duration<double, std::milli>(arrivals[i] - passStarts[i]).count());
        }
    }
    const double cpuBusy = bridgeCpu() - cpuBefore, serverBusy = serverCpu() - serverBefore;
    // Idle: nothing posted; after a second the bridge polls every 100 ms.
    std::this_thread::sleep_for(2s);
    const double idleBefore = bridgeCpu(), serverIdleBefore = serverCpu();
    std::this_thread::sleep_for(10s);
    const double cpuIdle = bridgeCpu() - idleBefore, serverIdle = serverCpu() - serverIdleBefore;

    std::printf("FSUIPC round trip through the bridge: median %.3f ms, p99 %.3f ms (%zu)\n",
                percentile(roundTripMs, 0.5), percentile(roundTripMs, 0.99), roundTripMs.size());
    std::printf("camera call age, pass to SimConnect.dll: median %.3f ms, p99 %.3f ms (%zu)\n",
                percentile(ageMs, 0.5), percentile(ageMs, 0.99), ageMs.size());
    std::printf("bridge CPU: %.2f %% of a core at 120 passes/s, %.3f %% idle\n",
                100 * cpuBusy / busySeconds, 100 * cpuIdle / 10);
    std::printf("wineserver CPU: %.2f %% of a core at 120 passes/s, %.3f %% idle\n",
                100 * serverBusy / busySeconds, 100 * serverIdle / 10);
    probe.close();
    platform::SharedMemory::unlink(stem + "-Probe");
    bridge.stop();
    sim.stop();
    return 0;
}
