// The whole process as it runs with a camera: the camera stand-in (a live source that sleeps
// to the frame time and reuses pooled buffers, as v4l2src does) through the filter, the frame
// routine, the output worker and the shared-memory block, with three LEDs tracked as a clip.
// Formats YUY2 and MJPEG, 320 x 240 and 640 x 480, 30 and 120 frames/s, one and four samples.
//
// Reported per frame, over a few seconds after the graph has settled: the process's CPU
// time (cpu_us, cpu_percent of one core), and per thread (capture: the source's streaming
// thread; clock: GStreamer's clock thread; worker: the output worker; ui: the owner's loop)
// its CPU time (from /proc/self/task/*/schedstat, in ns; /proc/.../stat counts 10 ms ticks),
// its context switches (/proc/self/task/*/status) and its heap allocations (malloc counted in
// this program); the advise lateness of the worker's samples and the capture-to-block latency
// (median and 99th percentile over the last second, as kelvane --headless --json shows).

#include "bench/support/CameraStandIn.h"
#include "bench/support/MallocCounter.h"
#include "engine/Engine.h"
#include "settings/IniFile.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct TaskTimes {
    std::string name;
    double cpuNs = 0;
    double switches = 0;
};

std::string readFile(const std::string& path) {
    std::string out;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            out.append(buffer, n);
        }
        std::fclose(f);
    }
    return out;
}

std::map<pid_t, TaskTimes> readTasks() {
    std::map<pid_t, TaskTimes> tasks;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return tasks;
    }
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const pid_t tid = std::atoi(entry->d_name);
        const std::string base = std::string("/proc/self/task/") + entry->d_name;
        TaskTimes t;
        t.name = readFile(base + "/comm");
        if (!t.name.empty() && t.name.back() == '\n') {
            t.name.pop_back();
        }
        t.cpuNs = std::atof(readFile(base + "/schedstat").c_str());
        const std::string status = readFile(base + "/status");
        for (const char* key : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
            const auto at = status.find(key);
            if (at != std::string::npos) {
                t.switches += std::atof(status.c_str() + at + std::strlen(key));
            }
        }
        tasks[tid] = t;
    }
    closedir(dir);
    return tasks;
}

// The role of a thread by its name.
std::string roleOf(pid_t tid, const std::string& name) {
    if (tid == getpid()) {
        return "ui";
    }
    if (name.starts_with("camera:src")) {
        return "capture";
    }
    if (name.starts_with("GstSystemClock")) {
        return "clock";
    }
    if (name.starts_with("UpdateThread")) {
        return "worker";
    }
    return "other";
}

void CameraStandInPath(benchmark::State& state) {
    CameraStandInFormat format;
    format.kind =
        state.range(0) != 0 ? CameraStandInFormat::Kind::Mjpeg : CameraStandInFormat::Kind::Yuy2;
    format.width = static_cast<int>(state.range(1));
    format.height = format.width * 3 / 4;
    format.fps = static_cast<int>(state.range(2));
    const int samples = static_cast<int>(state.range(3));

    char folder[] = "/tmp/kelvane-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path temp = folder;
    setenv("GST_REGISTRY", "/tmp/kelvane-bench-gst-registry.bin", 0);
    gst_init(nullptr, nullptr);
    CameraStandIn camera(format);
    {
        IniFile ini(temp / "Kelvane.ini");
        ini.WriteString("Camera", "Name", "Stand-in camera");
        ini.WriteInteger("Camera", "Fps", format.fps);
        ini.WriteInteger("Camera", "Width", format.width);
        ini.WriteInteger("Camera", "Height", format.height);
        ini.WriteString("Camera", "Compressor", camera.compressor());
        ini.WriteInteger("Defaults", "Threshold", 200);
        ini.WriteInteger("Defaults", "Tracking_Method", 1); // three-point clip
        ini.WriteBool("Defaults", "AutoNumberInterpolationSamples", false);
        ini.WriteInteger("Defaults", "NumberInterpolationSamples", samples);
        ini.WriteInteger("Defaults", "InterpWebcamFPS", format.fps);
    }
    EngineOptions options;
    options.applicationFolder = temp;
    options.executableFolder = KELVANE_BENCH_APP_DIR;
    options.sharedMemName = "KelvaneBench-" + std::to_string(getpid()) + "-Mem";
    options.sharedMutexName = "KelvaneBench-" + std::to_string(getpid()) + "-Mutex";
    options.gameIdSocket = temp / "run" / "KV_GameID";
    options.registryFile = temp / "registry.ini";
    options.instanceLockFolder = temp;
    options.enumerateDevices = [&] {
        return std::vector<CameraDevice>{{"Stand-in camera", "", format.width, format.height}};
    };
    // The frame's capture time reaches the frame routine as the filter would hand it over:
    // noted on the capture thread as the buffer leaves the source (the graph has no queue,
    // so the same thread then runs the filter and the frame routine on that buffer).
    TEngine* running = nullptr;
    options.makeCameraSource = [&](const CameraDevice&) {
        GstElement* source = camera.makeSource();
        GstPad* pad = gst_element_get_static_pad(source, "src");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad* probed, GstPadProbeInfo* info, gpointer data) {
                auto* engine = *static_cast<TEngine**>(data);
                GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
                GstElement* element = gst_pad_get_parent_element(probed);
                if (engine != nullptr && element != nullptr && GST_BUFFER_PTS_IS_VALID(buffer)) {
                    const GstClockTime capture =
                        GST_BUFFER_PTS(buffer) + gst_element_get_base_time(element);
                    engine->pipeline().latency.noteCapture(
                        static_cast<std::int64_t>(capture / 100));
                }
                if (element != nullptr) {
                    gst_object_unref(element);
                }
                return GST_PAD_PROBE_OK;
            },
            &running, nullptr);
        gst_object_unref(pad);
        return source;
    };

    using Clock = std::chrono::steady_clock;
    auto runFor = [](TEngine& engine, std::chrono::milliseconds span) {
        const auto end = Clock::now() + span;
        while (Clock::now() < end) {
            engine.runOnce(1000);
        }
    };
    for (auto _ : state) {
        TEngine engine(options);
        running = &engine;
        engine.Start();
        engine.startCapture();
        runFor(engine, std::chrono::milliseconds(1500)); // the graph settles

        const auto tasks0 = readTasks();
        const auto mallocs0 = malloccounter::snapshot();
        const auto frames0 = engine.status().frames;
        const double cpu0 = processCpuSeconds();
        const auto wall0 = Clock::now();
        runFor(engine, std::chrono::milliseconds(3000));
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        const double cpu = processCpuSeconds() - cpu0;
        const auto frames = static_cast<double>(engine.status().frames - frames0);
        const auto tasks1 = readTasks();
        const auto mallocs1 = malloccounter::snapshot();
        const TEngine::Status status = engine.status();
        engine.Close();
        running = nullptr;

        state.counters["frames"] = frames;
        state.counters["cpu_us"] = frames > 0 ? cpu * 1e6 / frames : 0;
        state.counters["cpu_percent"] = cpu / wall * 100;
        std::map<std::string, std::array<double, 3>> roles; // cpu ns, switches, allocations
        for (const auto& [tid, t1] : tasks1) {
            const auto it = tasks0.find(tid);
            const TaskTimes t0 = it != tasks0.end() ? it->second : TaskTimes{};
            auto& r = roles[roleOf(tid, t1.name)];
            r[0] += t1.cpuNs - t0.cpuNs;
            r[1] += t1.switches - t0.switches;
        }
        for (const auto& m1 : mallocs1) {
            long base = 0;
            for (const auto& m0 : mallocs0) {
                if (m0.tid == m1.tid) {
                    base = m0.allocations;
                }
            }
            roles[roleOf(m1.tid, m1.name)][2] += static_cast<double>(m1.allocations - base);
        }
        for (const auto& [role, r] : roles) {
            if (frames <= 0) {
                break;
            }
            state.counters[role + "_cpu_us"] = r[0] / 1e3 / frames;
            state.counters[role + "_switches"] = r[1] / frames;
            state.counters[role + "_allocs"] = r[2] / frames;
        }
        state.counters["latency_med_us"] = status.latencyMedianUs;
        state.counters["latency_p99_us"] = status.latencyP99Us;
        state.counters["late_med_us"] = status.adviseLatenessMedianUs;
        state.counters["late_p99_us"] = status.adviseLatenessP99Us;
    }
    std::filesystem::remove_all(temp);
}

void formats(benchmark::internal::Benchmark* b) {
    b->ArgNames({"mjpeg", "width", "fps", "samples"});
    for (int mjpeg : {0, 1}) {
        for (int width : {320, 640}) {
            for (int fps : {30, 120}) {
                for (int samples : {1, 4}) {
                    b->Args({mjpeg, width, fps, samples});
                }
            }
        }
    }
}

BENCHMARK(CameraStandInPath)
    ->Apply(formats)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    malloccounter::countAllSliceAllocations();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
