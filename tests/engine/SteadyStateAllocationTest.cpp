// The steady state, with the real pipeline clock: the engine runs the camera stand-in (a live
// source reusing pooled buffers, as v4l2src does) through the filter, the frame routine and
// the output worker, owned as kelvane --headless owns it, over a stretch of frames.
// - No allocation per frame: the heap allocations of the capture thread, GStreamer's clock
//   thread and the worker are counted. One per frame anywhere on these threads (a clock id
//   per advise, a node per pending entry, the MJPEG decoder's per-image memory) fails; an
//   occasional one (GStreamer's own queries) does not.
// - No wake of the owner's loop per frame: nothing shows frames headless, so the loop wakes
//   only for real events (none come here) and its time-outs. A frame notice or a bus message
//   per frame fails.

#include "engine/Engine.h"
#include "tests/support/CameraStandIn.h"
#include "tests/support/MallocCounter.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// GLib's slice allocator counts as malloc only when told before GLib starts.
const bool sliceAllocationsCounted = (malloccounter::countAllSliceAllocations(), true);

const std::vector<std::string> kFrameThreads{"camera:src", "GstSystemClock", "UpdateThread"};

struct Run {
    CameraStandInFormat::Kind kind;
    int samples;
    std::string name() const {
        return (kind == CameraStandInFormat::Kind::Mjpeg ? "Mjpeg" : "Yuy2") +
               std::to_string(samples) + "Samples";
    }
};

class SteadyStateAllocation : public ::testing::TestWithParam<Run> {};

TEST_P(SteadyStateAllocation, NoAllocationPerFrameAndNoLoopWakeHeadless) {
    if (!malloccounter::mallocCountingAvailable()) {
        GTEST_SKIP() << "the sanitizer replaces malloc";
    }
    ASSERT_TRUE(sliceAllocationsCounted);
    const int samples = GetParam().samples;
    char folder[] = "/tmp/kelvane-alloc-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::filesystem::path temp = folder;
    setenv("GST_REGISTRY", (temp / "registry.bin").c_str(), 1);
    gst_init(nullptr, nullptr);

    CameraStandInFormat format;
    format.kind = GetParam().kind;
    format.width = 320;
    format.height = 240;
    format.fps = 120;
    CameraStandIn camera(format);
    std::filesystem::create_directories(temp / "app");
    camera.writeSettings(temp / "app" / "Kelvane.ini", samples);
    EngineOptions options;
    options.applicationFolder = temp / "app";
    options.executableFolder = KELVANE_TEST_APP_DIR;
    const std::string pid = std::to_string(getpid());
    options.sharedMemName = "KelvaneAllocTest-" + pid + "-Mem";
    options.sharedMutexName = "KelvaneAllocTest-" + pid + "-Mutex";
    options.gameIdSocket = temp / "run" / "KV_GameID";
    options.registryFile = temp / "registry.ini";
    options.instanceLockFolder = temp;
    options.enumerateDevices = [&] { return camera.devices(); };
    options.makeCameraSource = [&](const CameraDevice&) { return camera.makeSource(); };

    long allocations = 0;
    std::uint64_t frames = 0;
    std::uint64_t loopWakes = 0;
    {
        Engine engine(options);
        engine.setFrameNoticeRate(0);
        engine.start();
        engine.startCapture();
        auto runFrames = [&](std::uint64_t count) {
            std::uint64_t wakes = 0;
            const auto until = engine.status().frames + count;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (engine.status().frames < until && std::chrono::steady_clock::now() < giveUp) {
                wakes += engine.runOnce(100) ? 1 : 0;
            }
            return wakes;
        };
        runFrames(60); // the graph settles: pools, caps, the first advises, its state changes
        const auto before = malloccounter::snapshot();
        const auto frames0 = engine.status().frames;
        loopWakes = runFrames(120);
        frames = engine.status().frames - frames0;
        allocations =
            malloccounter::allocationsBetween(before, malloccounter::snapshot(), kFrameThreads);
        engine.close();
    }
    std::filesystem::remove_all(temp);
    ASSERT_GE(frames, 60u) << "the stand-in delivered too few frames";
    EXPECT_LT(static_cast<std::uint64_t>(allocations), frames / 10)
        << allocations << " allocations in " << frames << " frames, " << GetParam().name();
    EXPECT_LT(loopWakes, frames / 10)
        << "the owner's loop woke " << loopWakes << " times in " << frames << " frames";
}

INSTANTIATE_TEST_SUITE_P(runs, SteadyStateAllocation,
                         ::testing::Values(Run{CameraStandInFormat::Kind::Yuy2, 1},
                                           Run{CameraStandInFormat::Kind::Yuy2, 4},
                                           Run{CameraStandInFormat::Kind::Mjpeg, 1}),
                         [](const ::testing::TestParamInfo<Run>& info) {
                             return info.param.name();
                         });

} // namespace
