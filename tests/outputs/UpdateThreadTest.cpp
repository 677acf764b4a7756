#include "outputs/UpdateThread.h"

#include "outputs/OutputPass.h"
#include "outputs/SharedMem.h"
#include "platform/Event.h"
#include "settings/Parameters.h"
#include "tests/outputs/SharedMemTestSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Counts passes and lets a test wait for a number of them (without measuring time: the
// generous limit only keeps a broken worker from hanging the test run).
class PassCounter {
public:
    void passed() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    bool waitFor(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= n; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

TEST(UpdateThread, RunsNoPassBeforeResumeAndStopsWhileSuspended) {
    platform::Event updateOutput("UpdateOutput");
    PassCounter passes;
    {
        TUpdateThread worker(updateOutput, [&] { passes.passed(); });
        updateOutput.set();
        worker.terminate();
        worker.terminate(); // a second stop is harmless
    }
    EXPECT_EQ(passes.count(), 0);
}

TEST(UpdateThread, RepublishesWithoutAnySignalWithANewCounterEachPass) {
    shmtest::UniqueNames names;
    SharedMem shm(names.block, names.mutex);
    shm.MapSharedMem();
    OutputSamples samples;
    samples.sampleBuffers[AxisIndex::Yaw][0] = 123.0f;
    TProfile profile;
    profile.setOutput(OutputSwitch::TIR, true);
    OutputPass pass(samples, profile, &shm);

    platform::Event updateOutput("UpdateOutput");
    PassCounter passes;
    std::vector<std::uint16_t> counters; // written by the worker, read after it stopped
    TUpdateThread worker(updateOutput, [&] {
        pass.SendOutputs();
        counters.push_back(shmtest::counterOf(shmtest::readBlock(names)));
        passes.passed();
    });
    worker.resume();
    ASSERT_TRUE(passes.waitFor(4)); // nobody sets the event
    worker.terminate();

    EXPECT_EQ(shmtest::floatAt(shmtest::readBlock(names), 16), -123.0f);
    // The counter is the low 16 bits of a nanosecond clock read 100 ms apart: equal values
    // on every pass would mean it is not re-read.
    EXPECT_GT(std::set<std::uint16_t>(counters.begin(), counters.end()).size(), 1u);
}

TEST(UpdateThread, TerminateLetsTheRunningPassFinishAndStartsNoOther) {
    platform::Event updateOutput("UpdateOutput");
    std::mutex m;
    std::condition_variable cv;
    int entered = 0;
    int finished = 0;
    bool release = false;
    TUpdateThread worker(updateOutput, [&] {
        std::unique_lock lock(m);
        ++entered;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        ++finished;
    });
    worker.resume();
    updateOutput.set();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return entered == 1; }));
    }
    std::atomic<bool> terminated{false};
    std::thread stopper([&] {
        worker.terminate();
        terminated = true;
    });
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    stopper.join();
    EXPECT_TRUE(terminated);
    std::lock_guard lock(m);
    EXPECT_EQ(finished, entered); // the pass was not cut in half
    EXPECT_EQ(entered, 1);        // and no new one began after the stop request
}

TEST(UpdateThread, DestructorStopsARunningWorker) {
    platform::Event updateOutput("UpdateOutput");
    PassCounter passes;
    {
        TUpdateThread worker(updateOutput, [&] { passes.passed(); });
        worker.resume();
        updateOutput.set();
        ASSERT_TRUE(passes.waitFor(1));
    } // must not hang
    const int after = passes.count();
    updateOutput.set();
    EXPECT_EQ(passes.count(), after);
}

// The frame routine refilling runs while the worker publishes them: every pass publishes
// an entry of some run, and the index never leaves 0..3.
TEST(UpdateThread, RefillsDuringPassesKeepTheIndexInRange) {
    shmtest::UniqueNames names;
    SharedMem shm(names.block, names.mutex);
    shm.MapSharedMem();
    OutputSamples samples;
    TProfile profile;
    profile.setOutput(OutputSwitch::TIR, true);
    profile.setOutput(OutputSwitch::Keys, true);
    samples.trackingStatus = TrackingStatus::Tracking;

    struct IndexCheck : OutputStage {
        void run(const OutputPassContext& ctx) override {
            const int k = ctx.index();
            if (k < 0 || k >= kMaxSamples) {
                ++bad;
            }
            ++runs;
        }
        std::atomic<int> bad{0};
        std::atomic<int> runs{0};
    } keys;
    OutputPass pass(samples, profile, &shm,
                    OutputStages{nullptr, nullptr, nullptr, nullptr, &keys});

    platform::Event updateOutput("UpdateOutput");
    std::atomic<int> outOfRange{0};
    PassCounter passes;
    TUpdateThread worker(updateOutput, [&] {
        pass.SendOutputs();
        const int i = samples.sampleIndex.load();
        if (i < 0 || i >= kMaxSamples) {
            ++outOfRange;
        }
        passes.passed();
    });
    worker.resume();

    for (int frame = 0; frame < 2000; ++frame) {
        const int n = 1 + frame % kMaxSamples;
        for (int a = 0; a < kAxisCount; ++a) {
            samples.previousLastSample[a] = samples.sampleBuffers[a][kMaxSamples - 1].load();
            for (int l = 0; l < n; ++l) {
                samples.sampleBuffers[a][l] = static_cast<float>(frame * 10 + l);
            }
            samples.interpolationStart[a] = static_cast<float>(frame * 10 + n - 1);
        }
        samples.sampleCount = n;
        samples.sampleIndex.store(0);
        updateOutput.set();
        if (frame % 64 == 0) {
            std::this_thread::yield();
        }
    }
    ASSERT_TRUE(passes.waitFor(passes.count() + 2));
    worker.terminate();
    EXPECT_EQ(outOfRange.load(), 0);
    EXPECT_EQ(keys.bad.load(), 0);
    EXPECT_GT(keys.runs.load(), 0);
}

} // namespace
