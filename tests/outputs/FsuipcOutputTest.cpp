#include "outputs/FsuipcOutput.h"

#include "settings/Parameters.h"
#include "tests/outputs/FakeFsuipc.h"
#include "tracking/OutputSamples.h"
#include "tracking/Response.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using fakefs::Bytes;
using fakefs::concat;
using fakefs::kEnd;
using fakefs::le16;
using fakefs::le32;
using fakefs::writeRecord;

// The queue of one pass: the three view controls written to 0x3110, then the zoom to 0x832E.
Bytes passRequest(std::int32_t yaw, std::int32_t pitch, std::int32_t roll, std::uint16_t zoom) {
    const auto control = [](std::uint32_t number, std::int32_t parameter) {
        return concat({le32(number), le32(static_cast<std::uint32_t>(parameter))});
    };
    return concat(
        {writeRecord(0x3110, control(66504, yaw)), writeRecord(0x3110, control(66503, pitch)),
         writeRecord(0x3110, control(66505, roll)), writeRecord(0x832E, le16(zoom)), kEnd});
}

class FsuipcOutputTest : public ::testing::Test {
protected:
    ~FsuipcOutputTest() override {
        stage.close();
        std::lock_guard lock(fake.mutex);
        EXPECT_TRUE(fake.faults.empty()) << fake.faults.front();
    }

    // One pass of the worker with these samples (entry 0 of each buffer).
    void pass(float yaw, float pitch, float roll, float z) {
        const float v[kAxisCount] = {yaw, pitch, roll, 0, 0, z};
        for (int a = 0; a < kAxisCount; ++a) {
            samples.sampleBuffers[a][0] = v[a];
        }
        stage.run(OutputPassContext{samples, settings, 0});
    }

    // Waits for the exchange thread to finish its n-th exchange; false after 30 s.
    bool waitExchanges(std::uint32_t n) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (stage.exchanges() < n) {
            if (std::chrono::steady_clock::now() > giveUp) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    fakefs::FakeTransport fake;
    ResponseCurve zCurve;
    OutputSamples samples;
    OutputSettings settings; // the stage reads none of it
    std::vector<std::string> reports;
    std::mutex reportsMutex;
    FsuipcOutput stage{fake, zCurve, [this](const std::string& text) {
                           std::lock_guard lock(reportsMutex);
                           reports.push_back(text);
                       }};
};

TEST_F(FsuipcOutputTest, APassOpensTheLinkThenPansTheViewAndSetsTheZoom) {
    fake.serveFs2004();
    pass(8000, -300, 25.5f, 0);
    ASSERT_TRUE(waitExchanges(1));
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u); // the handshake, then the pass
    EXPECT_EQ(requests[1], passRequest(-8000, 300, 26, 64));

    // Later passes only send, with the values of their own samples.
    const float t = zCurve.fullScaleOutput();
    pass(-1.5f, 2.5f, -0.5f, t);
    ASSERT_TRUE(waitExchanges(2));
    EXPECT_EQ(fake.requests().back(), passRequest(2, -2, 0, 20));
    std::lock_guard lock(fake.mutex);
    EXPECT_EQ(fake.windowLookups.size(), 1u);
}

TEST_F(FsuipcOutputTest, OtherSimulatorsKeepTheLinkOpenAndGetNothing) {
    {
        std::lock_guard lock(fake.mutex);
        fake.memory.setU32(0x3304, 0x19980005);
        fake.memory.setU32(0x3308, 0xFADE0008);
    }
    pass(100, 100, 100, 0);
    pass(200, 200, 200, 0);
    ASSERT_TRUE(waitExchanges(1));
    pass(300, 300, 300, 0);
    ASSERT_TRUE(waitExchanges(2));
    EXPECT_EQ(fake.requests().size(), 1u); // the handshake only
    std::lock_guard lock(fake.mutex);
    EXPECT_TRUE(fake.viewMapped);
    EXPECT_EQ(fake.windowLookups.size(), 1u);
}

TEST_F(FsuipcOutputTest, ThePassNeverWaitsForTheServerAndTheLatestValuesGoOut) {
    fake.serveFs2004();
    {
        std::lock_guard lock(fake.mutex);
        fake.script.holdSends = true; // the server takes the message and does not answer
    }
    pass(1, 1, 1, 0);
    ASSERT_TRUE(fake.waitSends(1));
    // The exchange thread is stuck in the handshake; the worker's passes go on regardless.
    for (int i = 2; i <= 500; ++i) {
        pass(static_cast<float>(i), 0, 0, 0);
    }
    EXPECT_EQ(stage.exchanges(), 0u);
    fake.release();
    ASSERT_TRUE(fake.waitServed(2));
    EXPECT_EQ(fake.requests()[1], passRequest(-500, 0, 0, 64));
}

TEST_F(FsuipcOutputTest, AServerThatGoesAwayIsFoundAgainWhenItComesBack) {
    fake.serveFs2004();
    pass(10, 0, 0, 0);
    ASSERT_TRUE(waitExchanges(1));

    // The simulator ends: its window is gone and sends fail.
    {
        std::lock_guard lock(fake.mutex);
        fake.script.windows.clear();
        fake.script.sendsFail = true;
        fake.script.failureError = ECONNRESET;
        fake.sleeps.clear();
        fake.sends = 0;
    }
    pass(20, 0, 0, 0);
    ASSERT_TRUE(waitExchanges(2));
    {
        std::lock_guard lock(fake.mutex);
        EXPECT_EQ(fake.sends, 10); // the ten tries, on the exchange thread
        EXPECT_EQ(fake.sleeps, std::vector<unsigned>(10, 100));
        // Then the link is closed, so that a new window can be found.
        EXPECT_FALSE(fake.viewMapped);
        EXPECT_EQ(fake.atomReferences, 0);
        fake.windowLookups.clear();
    }
    pass(30, 0, 0, 0);
    ASSERT_TRUE(waitExchanges(3));
    {
        std::lock_guard lock(fake.mutex);
        EXPECT_EQ(fake.sends, 10); // no window: nothing sent
        EXPECT_EQ(fake.windowLookups, (std::vector<std::string>{"UIPCMAIN", "FS98MAIN"}));
        // The simulator starts again.
        fake.script.windows = {"UIPCMAIN"};
        fake.script.sendsFail = false;
    }
    pass(40, 0, 0, 0);
    ASSERT_TRUE(waitExchanges(4));
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 4u); // handshake, pass, handshake, pass
    EXPECT_EQ(requests[3], passRequest(-40, 0, 0, 64));
}

TEST_F(FsuipcOutputTest, CloseEndsAHeldExchangeAndReleasesTheLink) {
    fake.serveFs2004();
    pass(1, 2, 3, 0);
    ASSERT_TRUE(waitExchanges(1));
    {
        std::lock_guard lock(fake.mutex);
        fake.script.holdSends = true;
    }
    pass(4, 5, 6, 0);
    ASSERT_TRUE(fake.waitSends(2));
    stage.close(); // the held send returns cancelled, the thread ends
    {
        std::lock_guard lock(fake.mutex);
        EXPECT_TRUE(fake.cancelled);
        EXPECT_FALSE(fake.viewMapped);
        EXPECT_FALSE(fake.mappingExists);
        EXPECT_FALSE(fake.windowKept);
        EXPECT_EQ(fake.atomReferences, 0);
    }
    stage.close();
    pass(7, 8, 9, 0); // a stray pass after the close does nothing
    EXPECT_FALSE(stage.client().isOpen());
}

TEST_F(FsuipcOutputTest, AnEndpointSomeoneElseControlsIsReportedOnce) {
    {
        std::lock_guard lock(fake.mutex);
        fake.script.windows.clear();
        fake.script.refusal = "/run/x/fsuipc is not a private folder of this user";
    }
    pass(0, 0, 0, 0);
    ASSERT_TRUE(waitExchanges(1));
    pass(0, 0, 0, 0);
    ASSERT_TRUE(waitExchanges(2));
    {
        std::lock_guard lock(fake.mutex);
        fake.script.refusal.clear();
    }
    pass(0, 0, 0, 0);
    ASSERT_TRUE(waitExchanges(3));
    {
        std::lock_guard lock(fake.mutex);
        fake.script.refusal = "/run/x/fsuipc/UIPCMAIN is served by another user";
    }
    pass(0, 0, 0, 0);
    ASSERT_TRUE(waitExchanges(4));
    std::lock_guard lock(reportsMutex);
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "FSUIPC output: /run/x/fsuipc is not a private folder of this user",
                           "FSUIPC output: /run/x/fsuipc/UIPCMAIN is served by another user"}));
}

} // namespace
