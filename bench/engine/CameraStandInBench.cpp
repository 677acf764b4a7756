// The whole process as it runs with a camera: the camera stand-in (a live source that sleeps
// to the frame time and reuses pooled buffers, as v4l2src does) through the filter, the frame
// routine, the output worker and the shared-memory block, with three LEDs tracked as a clip,
// the owner's loop run as kelvane --headless runs it. Formats YUY2 and MJPEG, 320 x 240 and
// 640 x 480, 30 and 120 frames/s, one and four samples.
//
// Each run measures its floor first, in the same run: the same source into fakesink, and a
// thread that wakes once per output sample at the sample's time and does nothing else (what
// no tracker can do without). The floor's sink also reads each frame once, plainly, timed
// apart: floor_read_us (a tracker must read the frame; on raw frames from DRAM this alone is
// about what the filter costs). Reported per frame, over a few seconds after the graph has
// settled: the process's CPU time (cpu_us; floor_cpu_us, without the read; overhead, their
// ratio; floor_with_read_cpu_us and overhead_with_read, with it), dropped frames, and per
// thread (capture: the source's streaming thread; clock: GStreamer's clock thread; worker:
// the output worker; timer: the floor's sample thread; ui: the owner's loop) its CPU time
// (from /proc/self/task/*/schedstat), its wakes (voluntary context switches, from
// /proc/self/task/*/status; the involuntary ones apart, as preempted) and its heap
// allocations (malloc counted in this program); the advise lateness of the worker's samples
// and the capture-to-block latency (median and 99th percentile over the last second, as
// kelvane --headless --json shows).
//
// HeadlessFile: kelvane --headless on a file in the demo's place (the demo itself, and a
// 640 x 480, 120 frames/s MJPEG file of the stand-in's frames) against GStreamer alone
// decoding that file into fakesink at the file's pace (decodebin for the demo, jpegdec for
// the MJPEG file): CPU per frame and the ratio (overhead).

#include "engine/Engine.h"
#include "settings/IniFile.h"
#include "tests/support/CameraStandIn.h"
#include "tests/support/MallocCounter.h"

#include <array>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <functional>
#include <map>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <thread>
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
    double wakes = 0;     // voluntary context switches: the thread slept, then was woken
    double preempted = 0; // involuntary ones: it was preempted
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
        const auto count = [&](const char* key) {
            const auto at = status.find(key);
            return at != std::string::npos ? std::atof(status.c_str() + at + std::strlen(key)) : 0;
        };
        t.wakes = count("\nvoluntary_ctxt_switches:");
        t.preempted = count("nonvoluntary_ctxt_switches:");
        tasks[tid] = t;
    }
    closedir(dir);
    return tasks;
}

using Clock = std::chrono::steady_clock;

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
    if (name.starts_with("FloorTimer")) {
        return "timer";
    }
    return "other";
}

// CPU time, wakes and allocations of the process and of each thread role over a stretch.
class Stretch {
public:
    Stretch()
        : tasks0_(readTasks()), mallocs0_(malloccounter::snapshot()), cpu0_(processCpuSeconds()),
          wall0_(Clock::now()) {}

    // Ends the stretch and reports it per frame, with `prefix` before every counter name;
    // returns its length in seconds.
    double report(benchmark::State& state, double frames, const std::string& prefix) const {
        const double wall = std::chrono::duration<double>(Clock::now() - wall0_).count();
        const double cpu = processCpuSeconds() - cpu0_;
        const auto tasks1 = readTasks();
        const auto mallocs1 = malloccounter::snapshot();
        state.counters[prefix + "frames"] = frames;
        state.counters[prefix + "cpu_us"] = frames > 0 ? cpu * 1e6 / frames : 0;
        state.counters[prefix + "cpu_percent"] = cpu / wall * 100;
        if (frames <= 0) {
            return wall;
        }
        // cpu ns, wakes, allocations, preemptions
        std::map<std::string, std::array<double, 4>> roles;
        for (const auto& [tid, t1] : tasks1) {
            const auto it = tasks0_.find(tid);
            const TaskTimes t0 = it != tasks0_.end() ? it->second : TaskTimes{};
            auto& r = roles[roleOf(tid, t1.name)];
            r[0] += t1.cpuNs - t0.cpuNs;
            r[1] += t1.wakes - t0.wakes;
            r[3] += t1.preempted - t0.preempted;
        }
        for (const auto& m1 : mallocs1) {
            long base = 0;
            for (const auto& m0 : mallocs0_) {
                if (m0.tid == m1.tid) {
                    base = m0.allocations;
                }
            }
            roles[roleOf(m1.tid, m1.name)][2] += static_cast<double>(m1.allocations - base);
        }
        for (const auto& [role, r] : roles) {
            if (r[0] == 0 && r[1] == 0 && r[2] == 0) {
                continue;
            }
            state.counters[prefix + role + "_cpu_us"] = r[0] / 1e3 / frames;
            state.counters[prefix + role + "_wakes"] = r[1] / frames;
            state.counters[prefix + role + "_allocs"] = r[2] / frames;
            state.counters[prefix + role + "_preempted"] = r[3] / frames;
        }
        return wall;
    }

private:
    std::map<pid_t, TaskTimes> tasks0_;
    std::vector<malloccounter::ThreadCount> mallocs0_;
    double cpu0_;
    Clock::time_point wall0_;
};

constexpr auto kSettle = std::chrono::milliseconds(1500);
constexpr auto kMeasure = std::chrono::milliseconds(3000);

std::int64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Plays a pipeline for the settling time and the measured stretch; frames counted on the sink.
// With `readFrames`, the sink's thread also reads each frame once, plainly (what any use of a
// frame costs at least): floor_read_us is that read's CPU time per frame, floor_cpu_us the
// floor without it and floor_with_read_cpu_us the floor with it.
double playFloorPipeline(GstElement* pipeline, GstElement* sink, benchmark::State& state,
                         bool readFrames, const std::function<void()>& startTimer = {},
                         const std::function<void()>& stopTimer = {}) {
    static std::atomic<std::uint64_t> frames{0};
    static std::atomic<std::int64_t> readNs{0};
    static std::atomic<std::uint64_t> readSum{0};
    frames = 0;
    readNs = 0;
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer read) {
            frames.fetch_add(1, std::memory_order_relaxed);
            GstMapInfo map;
            if (read != nullptr &&
                gst_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), &map, GST_MAP_READ)) {
                const std::int64_t start = threadCpuNs();
                std::uint64_t sum = 0;
                for (std::size_t i = 0; i + 8 <= map.size; i += 8) {
                    std::uint64_t word;
                    std::memcpy(&word, map.data + i, 8);
                    sum += word;
                }
                readNs.fetch_add(threadCpuNs() - start, std::memory_order_relaxed);
                readSum.fetch_add(sum, std::memory_order_relaxed);
                gst_buffer_unmap(GST_PAD_PROBE_INFO_BUFFER(info), &map);
            }
            return GST_PAD_PROBE_OK;
        },
        readFrames ? &readSum : nullptr, nullptr);
    gst_object_unref(pad);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    if (startTimer) {
        startTimer();
    }
    std::this_thread::sleep_for(kSettle);
    const std::uint64_t frames0 = frames.load();
    const std::int64_t readNs0 = readNs.load();
    Stretch stretch;
    std::this_thread::sleep_for(kMeasure);
    const auto measured = static_cast<double>(frames.load() - frames0);
    stretch.report(state, measured, "floor_");
    if (readFrames && measured > 0) {
        const double readUs = static_cast<double>(readNs.load() - readNs0) / 1e3 / measured;
        state.counters["floor_read_us"] = readUs;
        state.counters["floor_with_read_cpu_us"] = state.counters["floor_cpu_us"];
        state.counters["floor_cpu_us"] = state.counters["floor_cpu_us"] - readUs;
    }
    if (stopTimer) {
        stopTimer();
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return state.counters["floor_cpu_us"];
}

// The floor of a camera run: the source into fakesink, and one empty timer wake per sample,
// spread over the frame period as the worker's samples are.
double runCameraFloor(CameraStandIn& camera, int fps, int samples, benchmark::State& state) {
    GstElement* pipeline = gst_pipeline_new("floor");
    GstElement* source = camera.makeSource();
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
    gst_element_link(source, sink);
    std::atomic<bool> stop{false};
    std::thread timer;
    const double floor = playFloorPipeline(
        pipeline, sink, state, true,
        [&] {
            timer = std::thread([&] {
                pthread_setname_np(pthread_self(), "FloorTimer");
                prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
                const std::int64_t step = 1'000'000'000LL / fps / samples;
                timespec t{};
                clock_gettime(CLOCK_MONOTONIC, &t);
                while (!stop.load(std::memory_order_relaxed)) {
                    t.tv_nsec += step;
                    while (t.tv_nsec >= 1'000'000'000) {
                        t.tv_nsec -= 1'000'000'000;
                        ++t.tv_sec;
                    }
                    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
                }
            });
        },
        [&] {
            stop = true;
            timer.join();
        });
    gst_object_unref(pipeline);
    return floor;
}

struct BenchFolder {
    BenchFolder() {
        char folder[] = "/tmp/kelvane-bench-XXXXXX";
        if (mkdtemp(folder) != nullptr) {
            path = folder;
        }
        setenv("GST_REGISTRY", "/tmp/kelvane-bench-gst-registry.bin", 0);
        gst_init(nullptr, nullptr);
    }
    ~BenchFolder() {
        if (!path.empty()) {
            std::filesystem::remove_all(path);
        }
    }
    std::filesystem::path path;
};

EngineOptions benchOptions(const std::filesystem::path& temp) {
    EngineOptions options;
    options.applicationFolder = temp;
    options.executableFolder = KELVANE_BENCH_APP_DIR;
    options.sharedMemName = "KelvaneBench-" + std::to_string(getpid()) + "-Mem";
    options.sharedMutexName = "KelvaneBench-" + std::to_string(getpid()) + "-Mutex";
    options.gameIdSocket = temp / "run" / "KV_GameID";
    options.registryFile = temp / "registry.ini";
    options.instanceLockFolder = temp;
    return options;
}

// The loop of kelvane --headless: sleeps until the engine wakes it or the next status second,
// when it runs the periodic checks and reads the status line's values.
void runHeadlessLoop(Engine& engine, std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    auto nextStatus = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        const auto now = Clock::now();
        if (now >= end) {
            return;
        }
        const auto wakeAt = std::min(nextStatus, end);
        engine.runOnce(
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count()));
        if (Clock::now() >= nextStatus) {
            engine.tick();
            benchmark::DoNotOptimize(engine.status());
            nextStatus += std::chrono::seconds(1);
        }
    }
}

// The engine's run after the floor's: settles, then measures; returns the measured seconds.
double measureEngine(Engine& engine, benchmark::State& state) {
    engine.setFrameNoticeRate(0); // as kelvane --headless: nothing shows frames
    engine.start();
    engine.startCapture();
    runHeadlessLoop(engine, kSettle);
    const auto frames0 = engine.status().frames;
    Stretch stretch;
    runHeadlessLoop(engine, kMeasure);
    const auto frames = static_cast<double>(engine.status().frames - frames0);
    const double seconds = stretch.report(state, frames, "");
    const Engine::Status status = engine.status();
    engine.close();
    state.counters["latency_med_us"] = status.latencyMedianUs;
    state.counters["latency_p99_us"] = status.latencyP99Us;
    state.counters["late_med_us"] = status.adviseLatenessMedianUs;
    state.counters["late_p99_us"] = status.adviseLatenessP99Us;
    return seconds;
}

void CameraStandInPath(benchmark::State& state) {
    CameraStandInFormat format;
    format.kind =
        state.range(0) != 0 ? CameraStandInFormat::Kind::Mjpeg : CameraStandInFormat::Kind::Yuy2;
    format.width = static_cast<int>(state.range(1));
    format.height = format.width * 3 / 4;
    format.fps = static_cast<int>(state.range(2));
    const int samples = static_cast<int>(state.range(3));

    BenchFolder folder;
    if (folder.path.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path& temp = folder.path;
    CameraStandIn camera(format);
    camera.writeSettings(temp / "Kelvane.ini", samples);
    EngineOptions options = benchOptions(temp);
    options.enumerateDevices = [&] { return camera.devices(); };
    // The frame's capture time reaches the frame routine as the filter would hand it over:
    // noted on the capture thread as the buffer leaves the source (the graph has no queue,
    // so the same thread then runs the filter and the frame routine on that buffer).
    Engine* running = nullptr;
    options.makeCameraSource = [&](const CameraDevice&) {
        GstElement* source = camera.makeSource();
        GstPad* pad = gst_element_get_static_pad(source, "src");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad* probed, GstPadProbeInfo* info, gpointer data) {
                auto* engine = *static_cast<Engine**>(data);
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

    for (auto _ : state) {
        const double floor = runCameraFloor(camera, format.fps, samples, state);
        Engine engine(options);
        running = &engine;
        const double seconds = measureEngine(engine, state);
        running = nullptr;
        // Frames the camera had that the frame routine did not see (one either way is the
        // stretch's edges).
        state.counters["dropped"] =
            std::max(0.0, seconds * format.fps - state.counters["frames"] - 1);
        state.counters["overhead"] = floor > 0 ? state.counters["cpu_us"] / floor : 0;
        state.counters["overhead_with_read"] =
            state.counters["cpu_us"] / state.counters["floor_with_read_cpu_us"];
    }
}

void HeadlessFile(benchmark::State& state) {
    const bool mjpegFile = state.range(0) != 0;
    BenchFolder folder;
    if (folder.path.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path& temp = folder.path;
    std::filesystem::path file = std::filesystem::path(KELVANE_BENCH_APP_DIR) / "demo.avi";
    const std::filesystem::path previousFolder = std::filesystem::current_path();
    if (mjpegFile) {
        // The demo file is looked for in the current folder first.
        CameraStandInFormat format;
        format.kind = CameraStandInFormat::Kind::Mjpeg;
        format.width = 640;
        format.height = 480;
        format.fps = 120;
        file = temp / "demo.avi";
        CameraStandIn(format).writeMjpegAvi(file, 120 * 10);
        std::filesystem::current_path(temp);
    }
    {
        IniFile ini(temp / "Kelvane.ini");
        ini.writeString("Camera", "Name", TVideoManager::kDemoName);
        ini.writeInteger("Defaults", "Threshold", 200);
        ini.writeBool("Defaults", "AutoNumberInterpolationSamples", false);
        ini.writeInteger("Defaults", "NumberInterpolationSamples", 1);
    }
    const std::string decoder = mjpegFile ? "avidemux ! jpegdec" : "decodebin";
    for (auto _ : state) {
        GstElement* pipeline = gst_parse_launch(("filesrc location=\"" + file.string() + "\" ! " +
                                                 decoder + " ! fakesink name=sink sync=true")
                                                    .c_str(),
                                                nullptr);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        const double floor = playFloorPipeline(pipeline, sink, state, false);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
        Engine engine(benchOptions(temp));
        measureEngine(engine, state);
        state.counters["overhead"] = floor > 0 ? state.counters["cpu_us"] / floor : 0;
    }
    std::filesystem::current_path(previousFolder);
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

BENCHMARK(HeadlessFile)
    ->ArgName("mjpeg640x480at120")
    ->Arg(0)
    ->Arg(1)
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
