/*
 * Drives an output pass on the test's own thread and checks its three visible results: the bytes
 * in the named shared block, the order in which stages run, and the sample index left behind. The
 * fixture supplies samples, a profile and five recording stages; a test changes them, calls
 * SendOutputs, then reads the block back by name or looks at the log. Switches reach the pass only
 * once published, and the block holds output only after MapSharedMem. The counter comes from a
 * global that the fixture resets for each test, so the expected bytes are fixed.
 */
#include "outputs/OutputPass.h"

#include "outputs/SharedMem.h"
#include "settings/Parameters.h"
#include "tests/outputs/SharedMemTestSupport.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using shmtest::Bytes;

// 64 bits wide on purpose: the pass hands stages a 16-bit counter, so a value with high bits set
// shows that only the low ones are kept.
std::uint64_t fakeCounterValue = 0;
std::uint64_t fakeCounter() {
    return fakeCounterValue;
}

// A stage that records its turn in the pass's log, and what the block held at that moment.
struct RecordingStage : JoystickOutputStage {
    // The log is held by reference, so the stages of one fixture append to the same vector and its
    // order is the order in which they ran.
    RecordingStage(std::string n, std::vector<std::string>& l) : name(std::move(n)), log(l) {}
    bool isDeviceOpen() const override { return deviceOpen; }
    void run(const OutputPassContext& context) override {
        // The name goes in before duringRun is called, so a hook that finds one entry in the log
        // knows it belongs to the first stage of the pass.
        log.push_back(name);
        indexes.push_back(context.index());
        counters.push_back(context.counter);
        // Most tests set no hook, and calling an empty std::function would throw.
        if (duringRun) {
            duringRun(context);
        }
    }

    std::string name;
    std::vector<std::string>& log;
    bool deviceOpen = true;
    std::vector<int> indexes;
    std::vector<std::uint16_t> counters;
    std::function<void(const OutputPassContext&)> duringRun;
};

class OutputPassTest : public ::testing::Test {
protected:
    // Publishing from the constructor body works because every member, the pass included, is
    // already built by then. Tests therefore start with the TIR switch on and tracking active.
    OutputPassTest() {
        setOutput(OutputSwitch::TIR, true);
        samples.trackingStatus = TrackingStatus::Tracking;
        fakeCounterValue = 0x0123'4567'89AB'CDEF;
    }

    void setSample(int entry, float yaw, float pitch, float roll, float x, float y, float z) {
        // The order must match the axis numbering of sampleBuffers, since the loop copies by
        // position.
        const float v[kAxisCount] = {yaw, pitch, roll, x, y, z};
        for (int a = 0; a < kAxisCount; ++a) {
            samples.sampleBuffers[a][entry] = v[a];
        }
    }
    // A change of the profile reaches the pass when published, as the engine does it.
    void setOutput(int index, bool on) {
        profile.setOutput(index, on);
        pass.publishSettings();
    }
    void setAllOutputs(bool on) {
        for (int i = 0; i < kOutputCount; ++i) {
            // Publishes after each switch, so the pass holds partly changed settings for a while;
            // that doesn't matter as long as no pass runs in between.
            setOutput(i, on);
        }
    }
    Bytes block() const { return shmtest::readBlock(names); }

    // Declaration order matters from here on. The names come before the mapping that uses them,
    // and the log before the stages that refer to it; destruction runs in reverse, so the pass
    // goes first and the names are unlinked last.
    shmtest::UniqueNames names;
    SharedMem shm{names.block, names.mutex};
    OutputSamples samples;
    TProfile profile;
    std::vector<std::string> log;
    RecordingStage joystick{"joystick", log};
    RecordingStage mouse{"mouse", log};
    RecordingStage fsuipc{"fsuipc", log};
    RecordingStage simConnect{"simconnect", log};
    RecordingStage keys{"keys", log};
    OutputPass pass{samples, profile, &shm,
                    OutputStages{&joystick, &mouse, &fsuipc, &simConnect, &keys}, &fakeCounter};
};

TEST_F(OutputPassTest, WritesTheGoldenBlockIntoAMappingThatAReaderCreatedFirst) {
    // A reader created the block first and left other bytes in it.
    platform::SharedMemory reader;
    ASSERT_TRUE(reader.open(names.block, sizeof(SharedMemBlock)));
    // Proves that the reader really made the block, so the writer below has to join an existing
    // mapping.
    ASSERT_TRUE(reader.created());
    // Filling with 0xFF makes the zero bytes of the golden block meaningful: they can't be left
    // over from fresh, zeroed memory.
    std::memset(reader.data(), 0xFF, sizeof(SharedMemBlock));

    shm.MapSharedMem();
    ASSERT_TRUE(shm.SharedMemMapped());
    setSample(0, 1.0f, -2.0f, 0.5f, 2.0f, -4.0f, 1.0f);
    pass.SendOutputs();

    // yaw and pitch negated, X and Y x 1.5, Z x 2.5, counter = low 16 bits 0xCDEF.
    const Bytes golden{
        0x00, 0x00, 0xEF, 0xCD, 0x00, 0x00, 0x00, 0x00,                         // 0: 0, counter, 0
        0x00, 0x00, 0x00, 0x3F,                                                 // 8: roll 0.5
        0x00, 0x00, 0x00, 0x40,                                                 // 12: pitch 2.0
        0x00, 0x00, 0x80, 0xBF,                                                 // 16: yaw -1.0
        0x00, 0x00, 0x40, 0x40,                                                 // 20: x 3.0
        0x00, 0x00, 0xC0, 0xC0,                                                 // 24: y -6.0
        0x00, 0x00, 0x20, 0x40,                                                 // 28: z 2.5
        0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0xC0, 0xC0, 0x00, 0x00, 0x20, 0x40, // 32
        0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0xC0, 0xC0, 0x00, 0x00, 0x20, 0x40, // 44
        0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0xC0, 0xC0, 0x00, 0x00, 0x20, 0x40, // 56
    };
    EXPECT_EQ(block(), golden);
    // The reader's own mapping sees the same bytes.
    EXPECT_EQ(std::memcmp(reader.data(), golden.data(), golden.size()), 0);
}

TEST_F(OutputPassTest, ConvertsOutputUnitsAndKeepsThreeExactCopiesOfXYZ) {
    shm.MapSharedMem();
    struct Case {
        float yaw, pitch, roll, x, y, z;
    };
    // The rows stress rounding, signs and size. Half of 3.4e38 times 1.5 is about 2.55e38, still
    // below the largest float, so the result stays finite.
    const Case cases[] = {
        {5214.87109375f, -16383.0f, 16383.0f, 0.1f, -123.456f, 7.77f},
        {-0.0f, 0.0f, -1e-7f, 3.4e38f / 2, -1e-30f, 1234567.0f},
        {16383.0f, 1.0f / 3, -2.0f / 3, -0.3f, 0.7f, -0.9f},
    };
    std::uint64_t counter = 100;
    for (const Case& c : cases) {
        fakeCounterValue = counter++;
        setSample(0, c.yaw, c.pitch, c.roll, c.x, c.y, c.z);
        pass.SendOutputs();
        const Bytes b = block();
        EXPECT_EQ(shmtest::counterOf(b), fakeCounterValue & 0xFFFF);
        EXPECT_EQ(shmtest::floatAt(b, 8), c.roll);
        EXPECT_EQ(shmtest::floatAt(b, 12), -c.pitch);
        EXPECT_EQ(shmtest::floatAt(b, 16), -c.yaw);
        // The product is formed in long double and rounded to float once, which gives the nearest
        // float to the exact result. An implementation that rounds in between could differ in the
        // last bit.
        EXPECT_EQ(shmtest::floatAt(b, 20), static_cast<float>(1.5L * c.x));
        EXPECT_EQ(shmtest::floatAt(b, 24), static_cast<float>(1.5L * c.y));
        EXPECT_EQ(shmtest::floatAt(b, 28), static_cast<float>(2.5L * c.z));
        // Visits offsets 32, 44 and 56, each a 12-byte XYZ triple, and compares bit patterns with
        // the one at 20. The bound 68 is the end of the block.
        for (std::size_t copy = 32; copy < 68; copy += 12) {
            EXPECT_EQ(std::memcmp(b.data() + copy, b.data() + 20, 12), 0) << "copy at " << copy;
        }
    }
}

TEST_F(OutputPassTest, TirSwitchOffFreezesTheBlock) {
    shm.MapSharedMem();
    setSample(0, 10, 20, 30, 40, 50, 60);
    pass.SendOutputs();
    const Bytes before = block();

    setOutput(OutputSwitch::TIR, false);
    // Switched on only after the first pass, so the single recorded index below must come from the
    // second.
    setOutput(OutputSwitch::SimConnect, true);
    setSample(0, 1, 2, 3, 4, 5, 6);
    // Without a new counter value, a block written again with only its counter refreshed would
    // look unchanged.
    fakeCounterValue += 1;
    pass.SendOutputs();
    EXPECT_EQ(block(), before);               // counter and values unchanged
    EXPECT_EQ(simConnect.indexes.size(), 1u); // the rest of the pass ran
}

TEST_F(OutputPassTest, WithoutAMappingTheOtherStagesStillRun) {
    setOutput(OutputSwitch::SimConnect, true);
    pass.SendOutputs(); // never mapped
    EXPECT_FALSE(shm.SharedMemMapped());
    EXPECT_EQ(log, std::vector<std::string>{"simconnect"});
}

TEST_F(OutputPassTest, StagesRunInOrderUnderTheirConditions) {
    shm.MapSharedMem();
    struct Case {
        const char* what;
        bool switchesOn;
        std::uint8_t status;
        // With four samples, index 0 is the first pass of a run and the only one in which the keys
        // stage is expected.
        int index;
        bool joystickOpen;
        bool blockWritten;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> all{"joystick", "mouse", "fsuipc", "simconnect", "keys"};
    const Case cases[] = {
        {"tracking, first pass of a run", true, TrackingStatus::Tracking, 0, true, true, all},
        {"tracking, later pass",
         true,
         TrackingStatus::Tracking,
         1,
         true,
         true,
         {"joystick", "mouse", "fsuipc", "simconnect"}},
        {"searching", true, TrackingStatus::Searching, 0, true, true, {"joystick", "simconnect"}},
        {"stopped", true, TrackingStatus::Stopped, 0, true, true, {"joystick", "simconnect"}},
        {"joystick device closed",
         true,
         TrackingStatus::Tracking,
         0,
         false,
         true,
         {"mouse", "fsuipc", "simconnect", "keys"}},
        {"every switch off", false, TrackingStatus::Tracking, 0, true, false, {}},
    };
    std::uint64_t counter = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        setAllOutputs(c.switchesOn);
        samples.trackingStatus = c.status;
        samples.sampleCount = 4;
        samples.sampleIndex = c.index;
        joystick.deviceOpen = c.joystickOpen;
        fakeCounterValue = ++counter;
        // Must be read before the pass. In the last case the counter is 7 while the block still
        // holds 6 from the case before, and 6 has to remain.
        const std::uint16_t before = shmtest::counterOf(block());
        // The block is written before the first stage runs.
        bool blockWrittenFirst = false;
        for (RecordingStage* stage : {&joystick, &mouse, &fsuipc, &simConnect, &keys}) {
            // Set anew for each case because the hook refers to blockWrittenFirst, which ends with
            // the loop round. All five stages get it, since the first to run varies: with the
            // joystick closed it is the mouse.
            stage->duringRun = [&](const OutputPassContext& ctx) {
                if (log.size() == 1) {
                    blockWrittenFirst = shmtest::counterOf(block()) == ctx.counter;
                }
            };
        }
        pass.SendOutputs();
        EXPECT_EQ(log, c.expected);
        EXPECT_EQ(shmtest::counterOf(block()), c.blockWritten ? (counter & 0xFFFF) : before);
        // With no stage expected, no hook runs and the flag stays false, so there is nothing to
        // check.
        if (c.blockWritten && !c.expected.empty()) {
            EXPECT_TRUE(blockWrittenFirst);
        }
    }
}

TEST_F(OutputPassTest, FourSamplesArePublishedInOrderAndTheLastRepeats) {
    shm.MapSharedMem();
    setAllOutputs(true);
    samples.sampleCount = 4;
    samples.sampleIndex = 0;
    for (int i = 0; i < 4; ++i) {
        // Yaw alone tells the samples apart: 10, 20, 30 and 40, published negated at offset 16.
        setSample(i, 10.0f * (i + 1), 0, 0, 0, 0, 0);
    }
    std::vector<float> published;
    std::vector<int> indexAfter;
    for (int pass_ = 0; pass_ < 6; ++pass_) {
        pass.SendOutputs();
        published.push_back(shmtest::floatAt(block(), 16));
        // This is the index for the next pass. It stops at 3, the last of four samples, so later
        // passes repeat -40.
        indexAfter.push_back(samples.sampleIndex.load());
    }
    EXPECT_EQ(published, (std::vector<float>{-10, -20, -30, -40, -40, -40}));
    EXPECT_EQ(indexAfter, (std::vector<int>{1, 2, 3, 3, 3, 3}));
    EXPECT_EQ(keys.indexes, std::vector<int>{0}); // keys once per run
    // Stages see the index before it advances, hence 0 first, while indexAfter begins with 1.
    EXPECT_EQ(mouse.indexes, (std::vector<int>{0, 1, 2, 3, 3, 3}));
}

TEST_F(OutputPassTest, OneSampleStaysAtIndexZeroAndKeysRunEveryPass) {
    shm.MapSharedMem();
    setAllOutputs(true);
    // The only sample is also the last, so the index can't advance and each pass counts as the
    // first of a run; that is why keys run three times.
    samples.sampleCount = 1;
    for (int i = 0; i < 3; ++i) {
        setSample(0, static_cast<float>(i), 0, 0, 0, 0, 0);
        pass.SendOutputs();
        EXPECT_EQ(samples.sampleIndex.load(), 0);
        EXPECT_EQ(shmtest::floatAt(block(), 16), -static_cast<float>(i));
    }
    EXPECT_EQ(keys.indexes, (std::vector<int>{0, 0, 0}));
}

TEST_F(OutputPassTest, ANewFrameDuringAPassNeverLeavesTheIndexOutOfRange) {
    struct Case {
        int countBefore, indexBefore, countAfter;
    };
    // In 4, 3 -> 1 the old index 3 lies outside the new run of one sample, so the stage must see
    // 0. In 4, 2 -> 4 the size stays the same and only the index is reset under the running pass.
    const Case cases[] = {{4, 3, 1}, {4, 3, 2}, {4, 2, 4}, {1, 0, 4}, {2, 1, 1}};
    setOutput(OutputSwitch::SimConnect, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.countBefore) + " -> " + std::to_string(c.countAfter));
        samples.sampleCount = c.countBefore;
        samples.sampleIndex = c.indexBefore;
        // Starts at -1 so that the range check below fails if the stage doesn't run at all.
        int indexMidway = -1;
        // Refilling from inside a stage puts the change at a fixed point in the pass, with no
        // second thread or timing involved.
        simConnect.duringRun = [&](const OutputPassContext& ctx) {
            // The frame routine's refill: sampleCount first, then the index reset.
            samples.sampleCount = c.countAfter;
            indexMidway = ctx.index(); // before the reset: clamped into the new run
            samples.sampleIndex.store(0);
        };
        pass.SendOutputs();
        EXPECT_GE(indexMidway, 0);
        EXPECT_LT(indexMidway, c.countAfter);
        // Checked again after the pass because its own advance of the index follows the reset and
        // must respect the new count.
        EXPECT_GE(samples.sampleIndex.load(), 0);
        EXPECT_LT(samples.sampleIndex.load(), c.countAfter);
    }
}

// Another process holding the mutex beyond 100 ms: the block is skipped, the pass goes on.
TEST_F(OutputPassTest, AReaderHoldingTheMutexMakesThePassSkipOnlyTheBlock) {
    shm.MapSharedMem();
    setOutput(OutputSwitch::SimConnect, true);
    setSample(0, 1, 2, 3, 4, 5, 6);
    fakeCounterValue = 1;
    pass.SendOutputs();
    const Bytes before = block();

    shmtest::MutexHolder holder(names.mutex);
    ASSERT_TRUE(holder.holding());
    setSample(0, 7, 8, 9, 10, 11, 12);
    fakeCounterValue = 2;
    pass.SendOutputs();
    platform::SharedMemory view; // read without the mutex: the holder still has it
    ASSERT_TRUE(view.openExisting(names.block, 68, platform::SharedMemory::Access::ReadOnly));
    EXPECT_EQ(std::memcmp(view.data(), before.data(), before.size()), 0);
    // The second entry shows that the stage ran with counter 2 although the block kept the values
    // of pass 1.
    EXPECT_EQ(simConnect.counters, (std::vector<std::uint16_t>{1, 2}));

    holder.release();
    fakeCounterValue = 3;
    pass.SendOutputs(); // the next pass tries again
    EXPECT_EQ(shmtest::counterOf(block()), 3);
    EXPECT_EQ(shmtest::floatAt(block(), 16), -7.0f);
}

TEST_F(OutputPassTest, AHolderKilledWhileHoldingTheMutexDoesNotBlockTheWriter) {
    shm.MapSharedMem();
    shmtest::MutexHolder holder(names.mutex);
    ASSERT_TRUE(holder.holding());
    holder.kill();
    // The first round takes over a mutex whose owner died; the second shows that it can still be
    // locked and released normally afterwards.
    for (std::uint64_t c : {41u, 42u}) { // the abandoned pass, then a normal one
        fakeCounterValue = c;
        setSample(0, static_cast<float>(c), 0, 0, 0, 0, 0);
        pass.SendOutputs();
        EXPECT_EQ(shmtest::counterOf(block()), c);
        EXPECT_EQ(shmtest::floatAt(block(), 16), -static_cast<float>(c));
    }
}

TEST_F(OutputPassTest, MapSharedMemTwiceKeepsTheFirstMapping) {
    shm.MapSharedMem();
    setSample(0, 5, 0, 0, 0, 0, 0);
    pass.SendOutputs();
    shm.MapSharedMem();
    EXPECT_TRUE(shm.SharedMemMapped());
    // The value is read by name after the second call, so it would be lost if that call cleared or
    // replaced the block.
    EXPECT_EQ(shmtest::floatAt(block(), 16), -5.0f);
}

TEST_F(OutputPassTest, UnmapRemovesTheNamesButNotAReadersView) {
    shm.MapSharedMem();
    setSample(0, 9, 0, 0, 0, 0, 0);
    pass.SendOutputs();
    platform::SharedMemory reader;
    // Opened before the unmapping, because afterwards the name can no longer be found.
    ASSERT_TRUE(reader.openExisting(names.block, 68, platform::SharedMemory::Access::ReadOnly));

    shm.UnmapSharedMem();
    EXPECT_FALSE(shm.SharedMemMapped());
    pass.SendOutputs(); // no view: nothing written, nothing breaks
    platform::SharedMemory later;
    EXPECT_FALSE(later.openExisting(names.block, 68, platform::SharedMemory::Access::ReadOnly));
    float yaw;
    // Copied straight from the reader's view: block() opens by name and would now return only
    // zeros.
    std::memcpy(&yaw, static_cast<const unsigned char*>(reader.data()) + 16, 4);
    EXPECT_EQ(yaw, -9.0f); // the reader keeps the last values
}

} // namespace
