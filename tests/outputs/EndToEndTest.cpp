// From a frame's points to a game's read: projected LED points of known poses go through the
// frame routine, the output worker publishes them, and a second process reads the block
// through the client library.

#include "client/NPClient.h"
#include "outputs/OutputPass.h"
#include "outputs/SharedMem.h"
#include "outputs/UpdateThread.h"
#include "platform/Event.h"
#include "settings/IniFile.h"
#include "settings/Parameters.h"
#include "tests/outputs/SharedMemTestSupport.h"
#include "tests/support/FakeFrameHost.h"
#include "tests/support/ManualReferenceClock.h"
#include "tests/support/Projection.h"
#include "tracking/FramePipeline.h"
#include "tracking/Response.h"
#include "tracking/TrackingRig.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A reader process, forked before any thread starts: it waits for a byte on `go`, reads the
// block through the client library and sends the reading back.
struct Reader {
    pid_t pid = -1;
    int go[2] = {-1, -1};
    int back[2] = {-1, -1};

    void start() {
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(back), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            char c = 0;
            if (read(go[0], &c, 1) != 1) {
                _exit(2);
            }
            KV_Data data{};
            int result = KV_BUSY;
            for (int i = 0; i < 100 && result != KV_OK; ++i) {
                result = KV_ReadData(&data);
            }
            const bool ok = write(back[1], &result, sizeof result) == sizeof result &&
                            write(back[1], &data, sizeof data) == sizeof data;
            _exit(ok ? 0 : 3);
        }
        close(go[0]);
        close(back[1]);
    }
    // Asks for one reading.
    bool readOnce(int& result, KV_Data& data) {
        const char c = 1;
        if (write(go[1], &c, 1) != 1) {
            return false;
        }
        const bool ok = ::read(back[0], &result, sizeof result) == sizeof result &&
                        ::read(back[0], &data, sizeof data) == sizeof data;
        int status = 0;
        waitpid(pid, &status, 0);
        close(go[1]);
        close(back[0]);
        return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

TEST(EndToEnd, AGameReadsWhatThePipelineProduced) {
    shmtest::UniqueNames names;
    setenv("KELVANE_SHM_NAME", names.block.c_str(), 1);
    setenv("KELVANE_MUTEX_NAME", names.mutex.c_str(), 1);
    Reader reader;
    reader.start();

    IniFile missing(std::filesystem::temp_directory_path() / "kelvane-e2e-no-such-file.ini");
    TrackingRig rig;
    rig.config.LoadSettings(missing);
    rig.profile.LoadProfile(missing);
    rig.profile.Dynamic = 38; // no axis smoothing: one settled value
    for (auto& c : rig.curves) {
        c->ApplyPreset(0);
    }
    FakeFrameHost host;
    FramePipeline pipeline(rig, host);
    pipeline.applyProfileSmoothing();
    pipeline.setRunState(1);
    pipeline.selectTrackingMethod(TrackingMethod::Method4P);
    rig.config.NumberInterpolationSamples = 4;
    pipeline.publishSettings();

    SharedMem block(names.block, names.mutex);
    block.MapSharedMem();
    ASSERT_TRUE(block.SharedMemMapped());
    OutputPass pass(rig.samples, rig.profile, &block);
    TUpdateThread worker(rig.updateOutput, [&] { pass.SendOutputs(); });
    worker.resume();

    projection::Projector projector(projection::ModelDimensions::fromConfig(rig.config),
                                    {560, 600, 640, 480}, 3);
    ManualReferenceClock clock;
    auto hold = [&](const projection::HeadPose& hp, int frames) {
        auto frame = projector.project(TrackingMethod::Method4P, hp);
        for (int i = 0; i < frames; ++i) {
            frame.frame().clock = &clock;
            pipeline.onFrame(frame.frame());
            clock.advance(333333); // every sample of the frame becomes due
        }
    };
    hold({}, 200);
    pipeline.centreOnNextFrame();
    hold({}, 1);
    const projection::HeadPose turned{.yaw = 0.1, .pitch = -0.05, .x = 10};
    hold(turned, 300);

    // The last sample of the run repeats until the next frame: wait for a pass to publish it.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    int result = -1;
    KV_Data data{};
    ASSERT_TRUE(reader.readOnce(result, data));
    worker.terminate();
    ASSERT_EQ(result, KV_OK);

    const float yaw = pipeline.axisValue[AxisIndex::Yaw];
    const float pitch = pipeline.axisValue[AxisIndex::Pitch];
    const float x = pipeline.axisValue[AxisIndex::X];
    ASSERT_GT(yaw, 1000);   // about 5.7 degrees through the linear curve
    ASSERT_LT(pitch, -500); // the head tilted up
    ASSERT_GT(x, 1000);
    EXPECT_FLOAT_EQ(data.yaw, -yaw);
    EXPECT_FLOAT_EQ(data.pitch, -pitch);
    EXPECT_FLOAT_EQ(data.roll, pipeline.axisValue[AxisIndex::Roll]);
    EXPECT_FLOAT_EQ(data.x, 1.5f * x);
    EXPECT_FLOAT_EQ(data.y, 1.5f * pipeline.axisValue[AxisIndex::Y]);
    EXPECT_FLOAT_EQ(data.z, 2.5f * pipeline.axisValue[AxisIndex::Z]);
    unsetenv("KELVANE_SHM_NAME");
    unsetenv("KELVANE_MUTEX_NAME");
}

} // namespace
