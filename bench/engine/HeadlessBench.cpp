// The whole headless path's CPU time per frame: a live videotestsrc "camera" (a moving ball,
// tracked as one point) through the filter, the frame routine and the output worker into the
// shared-memory block, at 30 and 120 frames per second. The figure is the process's CPU time
// (every thread, GStreamer's included) divided by the frames the frame routine saw.

#include "settings/IniFile.h"
#include "engine/Engine.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

namespace {

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void HeadlessPath(benchmark::State& state) {
    const int fps = static_cast<int>(state.range(0));
    char folder[] = "/tmp/kelvane-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path temp = folder;
    setenv("GST_REGISTRY", (temp / "registry.bin").c_str(), 1);
    {
        IniFile ini(temp / "Kelvane.ini");
        ini.WriteString("Camera", "Name", "Test camera");
        ini.WriteInteger("Camera", "Fps", fps);
        ini.WriteInteger("Camera", "Width", 320);
        ini.WriteInteger("Camera", "Height", 240);
        ini.WriteInteger("Defaults", "Threshold", 200);
    }
    EngineOptions options;
    options.applicationFolder = temp;
    options.executableFolder = KELVANE_BENCH_APP_DIR;
    options.sharedMemName = "KelvaneBench-" + std::to_string(getpid()) + "-Mem";
    options.sharedMutexName = "KelvaneBench-" + std::to_string(getpid()) + "-Mutex";
    options.gameIdSocket = temp / "run" / "KV_GameID";
    options.registryFile = temp / "registry.ini";
    options.enumerateDevices = [] {
        return std::vector<CameraDevice>{{"Test camera", "", 320, 240}};
    };
    options.makeCameraSource = [](const CameraDevice&) {
        GstElement* source = gst_element_factory_make("videotestsrc", nullptr);
        g_object_set(source, "is-live", TRUE, "pattern", 18 /* ball */, nullptr);
        return source;
    };

    for (auto _ : state) {
        TEngine engine(options);
        engine.Start();
        engine.startCapture();
        for (int i = 0; i < 10; ++i) { // let the graph settle
            engine.runOnce(50);
        }
        const auto frames0 = engine.status().frames;
        const double cpu0 = processCpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - wall0 < std::chrono::seconds(3)) {
            engine.runOnce(50);
        }
        const double cpu = processCpuSeconds() - cpu0;
        const auto frames = engine.status().frames - frames0;
        engine.Close();
        state.counters["frames"] = static_cast<double>(frames);
        state.counters["cpu_us_per_frame"] =
            frames > 0 ? cpu * 1e6 / static_cast<double>(frames) : 0;
        state.counters["cpu_percent"] = cpu / 3.0 * 100;
    }
    std::filesystem::remove_all(temp);
}

BENCHMARK(HeadlessPath)->Arg(30)->Arg(120)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
