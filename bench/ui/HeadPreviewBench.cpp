// What the main window costs with the 3D head drawing: the process's CPU seconds per second
// and its memory while frames arrive at 30 and 120 frames/s, each one refreshing the status
// and moving the head. Runs on an X server (tests/support/with-xvfb.sh: Mesa's software
// renderer llvmpipe, the worst case); the window is the real one, over a recording engine.
//
//   cpu_s_per_s  process CPU time over wall time while the frames arrive
//   drawn_per_s  frames the preview drew per second (at most one per frame and per refresh)
//   rss_MB       resident memory at the end; peak_MB the process's high-water mark
//
// KELVANE_BENCH_LLVMPIPE_ALL_THREADS=1 leaves Mesa's thread count at its default (one per
// processor), for comparison.

#include "tests/support/FakeEngine.h"
#include "tests/support/TempFolder.h"
#include "ui/HeadDisplay.h"
#include "ui/Kelvane_fm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

namespace {

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A line of /proc/self/status in megabytes ("VmRSS", "VmHWM").
double statusMegabytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024.0;
        }
    }
    return 0;
}

struct Window {
    TempFolder temp;
    FakeEngine* engine = nullptr;
    std::unique_ptr<ui::TfmKelvane> window;

    Window() {
        ui::TfmKelvane::Options options;
        options.makeEngine = [this](EngineListener& listener) {
            auto fake = std::make_unique<FakeEngine>(listener, temp.path());
            engine = fake.get();
            return fake;
        };
        window = std::make_unique<ui::TfmKelvane>(std::move(options));
        window->start();
        window->show();
        engine->startStop(); // running: the head is shown
        engine->refresh.curveScale.fill(5214.87109375f);
        engine->refresh.trackingMethod = 1;
        engine->refresh.pointCount = 3;
        settle(500);
    }

    static void settle(int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    ui::THeadDisplay* head() const { return window->findChild<ui::THeadDisplay*>(); }

    // A frame of a head turning slowly, as the demo's.
    void nextFrame(int i) {
        ui::RefreshInput& in = engine->refresh;
        const float t = static_cast<float>(i) * 0.05f;
        for (int p = 0; p < 3; ++p) {
            in.imagePoints[p] = {static_cast<float>(10 * p) + 5 * std::sin(t),
                                 static_cast<float>(20 * p - 20) + 3 * std::cos(t)};
        }
        for (int a = 0; a < kAxisCount; ++a) {
            in.axisValue[a] = 3000.0f * std::sin(t + static_cast<float>(a));
            in.smoothingWeight[a] = 1.0f + 0.5f * std::sin(t * 0.7f + static_cast<float>(a));
        }
        in.framesPerSecond = 30;
        in.jitterPerSecond = 2;
    }
};

// Made at the first benchmark, gone before the application.
std::unique_ptr<Window> theWindow;

Window& window() {
    if (!theWindow) {
        theWindow = std::make_unique<Window>();
    }
    return *theWindow;
}

// Frames arrive at state.range(0) per second for two seconds per iteration.
void BM_WindowWithHead(benchmark::State& state) {
    Window& w = window();
    if (w.head() == nullptr || !w.head()->isVisible()) {
        state.SkipWithError("no 3D preview: run on an X server with OpenGL (with-xvfb.sh)");
        return;
    }
    const int fps = static_cast<int>(state.range(0));
    double cpu = 0, wall = 0, drawn = 0;
    int frame = 0;
    for (auto _ : state) {
        QTimer frames;
        frames.setTimerType(Qt::PreciseTimer);
        frames.setInterval(1000 / fps);
        QObject::connect(&frames, &QTimer::timeout, [&] {
            w.nextFrame(++frame);
            w.window->statusRefresh();
        });
        const int drawnBefore = w.head()->framesDrawn();
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        frames.start();
        Window::settle(2000);
        frames.stop();
        wall += static_cast<double>(clock.nsecsElapsed()) * 1e-9;
        cpu += processCpuSeconds() - cpuBefore;
        drawn += w.head()->framesDrawn() - drawnBefore;
    }
    state.counters["cpu_s_per_s"] = cpu / wall;
    state.counters["drawn_per_s"] = drawn / wall;
    state.counters["rss_MB"] = statusMegabytes("VmRSS");
    state.counters["peak_MB"] = statusMegabytes("VmHWM");
}
BENCHMARK(BM_WindowWithHead)->Arg(30)->Arg(120)->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("KELVANE_BENCH_LLVMPIPE_ALL_THREADS") == nullptr) {
        ui::THeadDisplay::prepareRenderer(); // as the program does
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theWindow.reset();
    return 0;
}
