// The user-interface thread's cost of one status refresh: the frame notice's handler alone,
// and with the repaint it causes, on the main window with the video window visible (Qt's
// offscreen platform, so the figures leave out the X server).

#include "tests/support/FakeEngine.h"
#include "tests/support/TempFolder.h"
#include "ui/Kelvane_fm.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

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
        engine->startStop(); // running: the video window is shown
        engine->refresh.curveScale.fill(5214.87109375f);
        engine->refresh.trackingMethod = 1;
        QApplication::processEvents();
    }

    // A frame's values that differ from the last one's, as they do at 30 to 120 frames/s.
    void nextFrame(int i) {
        ui::RefreshInput& in = engine->refresh;
        for (int p = 0; p < 4; ++p) {
            in.imagePoints[p] = {static_cast<float>((i * 7 + p * 13) % 160 - 80),
                                 static_cast<float>((i * 3 + p * 29) % 120 - 60)};
        }
        for (int a = 0; a < kAxisCount; ++a) {
            in.axisValue[a] = static_cast<float>((i * 37 + a * 101) % 4000 - 2000);
            in.smoothingWeight[a] = static_cast<float>((i + a) % 50) * 0.1f;
        }
        in.modesProduct = (i % 3 == 0) ? 1.2f : 1.0f;
        in.framesPerSecond = 24 + i % 3;
        in.jitterPerSecond = 8 + i % 4;
        in.pointCount = 2 + i % 3; // the point images change too
    }
};

Window& window() {
    static Window w;
    return w;
}

void BM_StatusRefresh(benchmark::State& state) {
    Window& w = window();
    int i = 0;
    for (auto _ : state) {
        w.nextFrame(++i);
        w.window->statusRefresh();
    }
    QApplication::processEvents();
}
BENCHMARK(BM_StatusRefresh);

void BM_StatusRefreshAndRepaint(benchmark::State& state) {
    Window& w = window();
    int i = 0;
    for (auto _ : state) {
        w.nextFrame(++i);
        w.window->statusRefresh();
        QApplication::processEvents(); // the labels and images repaint
    }
}
BENCHMARK(BM_StatusRefreshAndRepaint);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
