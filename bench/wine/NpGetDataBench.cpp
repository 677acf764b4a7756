// NP_GetData under Wine, 64-bit and 32-bit: the cost of one call as the game's process sees
// it, and how long after a write the game holds the new data (a ping-pong through a reply
// object: the writer stores a frame, the game stores back each new frame signature it reads,
// the writer times the round trip on its own clock, so no two clocks are compared).
//
// Prints its figures; skips (exit 0) when Wine or the PE programs are missing.

#include "outputs/SharedMem.h"
#include "platform/SharedMemory.h"
#include "tests/support/WineTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace winetest;

std::string windowsPath(const fs::path& unixPath) {
    std::string p = "Z:" + unixPath.string();
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

struct Arch {
    const char* name;
    const char* dll;
    const char* program;
    fs::path loader;
};

} // namespace

int main() {
    const Arch arches[] = {{"x86_64", "NPClient64.dll", KV_WIN_BENCH_x86_64, wine().wine64},
                           {"i686", "NPClient.dll", KV_WIN_BENCH_i686, wine().wine32}};
    if (wine().wine64.empty()) {
        std::printf("skipped: Wine is not installed\n");
        return 0;
    }
    TempFolder temp;
    TestPrefix prefix(temp / "pfx");
    const std::string stem = "KelvaneWineBench-" + std::to_string(::getpid());
    const std::string blockName = stem + "-Mem", mutexName = stem + "-Mutex",
                      replyName = stem + "-Reply";
    SharedMem block(blockName, mutexName);
    if (!block.MapSharedMem()) {
        std::printf("cannot create the block: %s\n", block.errorText().c_str());
        return 1;
    }
    platform::SharedMemory reply;
    if (!reply.open(replyName, 64)) {
        std::printf("cannot create the reply object: %s\n", reply.errorText().c_str());
        return 1;
    }
    auto env = wineEnvironment(prefix.path());
    env[KV_BLOCK_NAME_ENV] = blockName;
    env[KV_MUTEX_NAME_ENV] = mutexName;

    for (const Arch& arch : arches) {
        if (arch.loader.empty() || std::string(arch.program).empty()) {
            std::printf("%s: skipped (no Wine or no PE build for it)\n", arch.name);
            continue;
        }
        const std::string dll = windowsPath(fs::path(KV_DLL_DIR) / arch.dll);

        // Speed, with a writer at Kelvane's pace (120 writes a second) in the background.
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            std::uint16_t counter = 0;
            while (!stop) {
                block.WriteSharedMem(++counter, 1, 2, 3, 4, 5, 6);
                std::this_thread::sleep_for(std::chrono::microseconds(8333));
            }
        });
        std::string output;
        run({arch.loader.string(), arch.program, dll, "speed"}, env, &output);
        stop = true;
        writer.join();
        std::printf("%s", output.c_str());

        // Age: write a frame, wait for the game to echo its signature.
        auto* echoed = static_cast<std::atomic<std::int32_t>*>(reply.data());
        echoed->store(-1);
        Child game({arch.loader.string(), arch.program, dll, "echo", replyName, "8000"}, env);
        std::vector<double> roundTripsUs;
        std::uint16_t counter = 0;
        const auto end = std::chrono::steady_clock::now() + 7s;
        // Wait for the game to be reading before timing.
        block.WriteSharedMem(++counter, 0, 0, 0, 0, 0, 0);
        while (echoed->load() != counter && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
        while (roundTripsUs.size() < 2000 && std::chrono::steady_clock::now() < end) {
            ++counter;
            const auto t0 = std::chrono::steady_clock::now();
            block.WriteSharedMem(counter, 0, 0, 0, 0, 0, 0);
            auto t1 = t0;
            while (echoed->load(std::memory_order_acquire) != counter &&
                   (t1 = std::chrono::steady_clock::now()) - t0 < 20ms) {
            }
            t1 = std::chrono::steady_clock::now();
            roundTripsUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            std::this_thread::sleep_for(1ms);
        }
        game.finish(20s);
        if (roundTripsUs.empty()) {
            std::printf("%s: the game echoed nothing\n", arch.name);
            continue;
        }
        std::sort(roundTripsUs.begin(), roundTripsUs.end());
        const auto at = [&](double q) {
            return roundTripsUs[static_cast<std::size_t>(
                q * static_cast<double>(roundTripsUs.size() - 1))];
        };
        std::printf("write to game and back %s: median %.2f us, p99 %.2f us, max %.2f us "
                    "(%zu frames): the game holds a write within that time\n",
                    arch.name, at(0.5), at(0.99), roundTripsUs.back(), roundTripsUs.size());
    }
    platform::SharedMemory::unlink(replyName);
    return 0;
}
