/*
 * Runs FsuipcClient and fsViewFromSamples against FakeTransport, which stands in for windows,
 * atoms, shared memory, sends and sleeps and records what the client did with them. The tests open
 * a link, queue reads and writes, process them, and compare the recorded requests, sleeps and fake
 * memory with exact expected values. Tests about a single link use the fixture's `fake` and
 * `client`; table tests build a fresh transport and client for each case, so that nothing recorded
 * carries over. Script settings steer the fake's failures, and those that should hit a later
 * exchange are set after the opening, because the handshake goes through the same sends. Closed
 * links are checked for leftovers, and `faults` must be empty at the end.
 */
#include "outputs/FPCuser.h"
#include "tests/outputs/FakeFsuipc.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <span>
#include <vector>

namespace {

using fakefs::Bytes;
using fakefs::concat;
using fakefs::FakeTransport;
using fakefs::kEnd;
using fakefs::le16;
using fakefs::le32;
using fakefs::readRecord;
using fakefs::writeRecord;
using MappingResult = platform::FsuipcTransport::MappingResult;

// The handshake's queues: both versions read (into the client's first and second pending
// reads), and in the first round only the client version 1004 written to 0x330A.
const Bytes kFirstRound = concat(
    {readRecord(0x3304, 4, 1), readRecord(0x3308, 4, 2), writeRecord(0x330A, le16(1004)), kEnd});
const Bytes kLaterRound = concat({readRecord(0x3304, 4, 1), readRecord(0x3308, 4, 2), kEnd});

class FsuipcClientTest : public ::testing::Test {
protected:
    ~FsuipcClientTest() override {
        // Closing comes first, so that faults noted during the release are caught by the check as
        // well. The streamed front() is evaluated only when the expectation fails, which means the
        // list has an element then.
        client.CloseFsLink();
        EXPECT_TRUE(fake.faults.empty()) << fake.faults.front();
    }

    // Everything the opening made is released again.
    void expectReleased() {
        EXPECT_FALSE(client.isOpen());
        EXPECT_EQ(fake.atomReferences, 0);
        EXPECT_FALSE(fake.mappingExists);
        EXPECT_FALSE(fake.viewMapped);
        EXPECT_FALSE(fake.windowKept);
    }

    // Version 0 accepts either simulator used here, 6 or 7; another number must equal the low 16
    // bits of the simulator's version. `result` receives the reason on success and on failure.
    bool open(FsResult& result, std::uint32_t version = 0) {
        return client.OpenFsLink(version, result);
    }

    // The client works on this very object, so `fake` has to be declared before `client`: it is
    // then built first and destroyed last. Tests may change `fake.script` after the opening and
    // the client meets the new behaviour.
    FakeTransport fake;
    FsuipcClient client{fake};
};

TEST_F(FsuipcClientTest, OpensWithOneHandshakeRoundWhenTheServerAnswersAtOnce) {
    fake.serveFs2004();
    FsResult result{};
    ASSERT_TRUE(open(result));
    EXPECT_EQ(result, FsResult::Ok);
    EXPECT_TRUE(client.isOpen());
    EXPECT_EQ(client.serverVersion(), 0x19980005u);
    EXPECT_EQ(client.simulatorVersion(), 7u); // only the low 16 bits remain

    EXPECT_EQ(fake.windowLookups, std::vector<std::string>{"UIPCMAIN"});
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0], kFirstRound);
    EXPECT_EQ(fake.memory.writes,
              (std::vector<fakefs::SimulatorMemory::Write>{{0x330A, le16(1004)}}));
    EXPECT_EQ(fake.sendTimeouts, std::vector<unsigned>{2000});
    EXPECT_EQ(fake.sleeps, std::vector<unsigned>{100}); // each round ends with 100 ms
}

// Rounds count from 0, so versions valid from round 1 take two requests and those valid from round
// 4 take five, the last one allowed. With 5 the server's version stays 0 through rounds 0 to 4,
// and although the simulator's version appears in round 4 the opening is refused: both must be
// there.
TEST_F(FsuipcClientTest, HandshakeWaitsUpToFiveRoundsForBothVersions) {
    struct Case {
        int validFromRound; // versions readable from this round on; 5: never
        int rounds;
        bool opens;
    };
    for (const Case c : {Case{1, 2, true}, Case{4, 5, true}, Case{5, 5, false}}) {
        SCOPED_TRACE(c.validFromRound);
        FakeTransport local;
        // Runs before each request is served, so the values set here are the ones that the same
        // round reads back.
        local.script.beforeServe = [&](fakefs::SimulatorMemory& memory, int round) {
            // The simulator version shows up one round before the server's.
            memory.setU32(0x3308, round + 1 >= c.validFromRound ? 0xFADE0006 : 0);
            memory.setU32(0x3304, round >= c.validFromRound ? 0x19990001 : 0);
        };
        FsuipcClient localClient(local);
        FsResult result{};
        EXPECT_EQ(localClient.OpenFsLink(0, result), c.opens);
        // Every send was answered here, so running out of rounds counts as a refused version and
        // not as a missing answer.
        EXPECT_EQ(result, c.opens ? FsResult::Ok : FsResult::VersionRefused);
        ASSERT_EQ(local.requests().size(), static_cast<std::size_t>(c.rounds));
        EXPECT_EQ(local.requests()[0], kFirstRound);
        for (int r = 1; r < c.rounds; ++r) {
            EXPECT_EQ(local.requests()[r], kLaterRound) << "round " << r;
        }
        // The pause follows the last round too, whether it succeeded or not: five rounds give five
        // sleeps, 500 ms in all.
        EXPECT_EQ(local.sleeps, std::vector<unsigned>(c.rounds, 100));
        EXPECT_EQ(localClient.isOpen(), c.opens);
        if (c.opens) {
            EXPECT_EQ(localClient.simulatorVersion(), 6u);
        } else {
            EXPECT_EQ(local.atomReferences, 0);
            EXPECT_FALSE(local.mappingExists);
        }
        localClient.CloseFsLink();
        EXPECT_TRUE(local.faults.empty());
    }
}

// The server must report at least 0x19980005, and the upper half of the simulator's word must be
// 0xFADE. A requested simulator is compared with the lower half only: 0xFADE0007 satisfies a
// request for 7 and fails one for 6 with WrongSimulator.
TEST_F(FsuipcClientTest, VersionChecksRefuseWhatTheyMust) {
    struct Case {
        const char* what;
        std::uint32_t server;
        std::uint32_t simulator;
        const char* window;
        std::uint32_t requested;
        FsResult expected;
    };
    // In the FS98MAIN case a wrong tag gives VersionRefusedOld where the UIPCMAIN case gives
    // VersionRefused. The last row shows that the older window class is no obstacle in itself when
    // both versions are good.
    const Case cases[] = {
        {"server too old", 0x19980004, 0xFADE0007, "UIPCMAIN", 0, FsResult::VersionRefused},
        {"no FADE tag", 0x19980005, 0x00000007, "UIPCMAIN", 0, FsResult::VersionRefused},
        {"older window kind", 0x19980005, 0xFADF0007, "FS98MAIN", 0, FsResult::VersionRefusedOld},
        {"other simulator requested", 0x19980005, 0xFADE0007, "UIPCMAIN", 6,
         FsResult::WrongSimulator},
        {"this simulator requested", 0x19980005, 0xFADE0007, "UIPCMAIN", 7, FsResult::Ok},
        {"older window, good versions", 0x20000000, 0xFADE0006, "FS98MAIN", 0, FsResult::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTransport local;
        local.script.windows = {c.window};
        local.memory.setU32(0x3304, c.server);
        local.memory.setU32(0x3308, c.simulator);
        FsuipcClient localClient(local);
        FsResult result{};
        EXPECT_EQ(localClient.OpenFsLink(c.requested, result), c.expected == FsResult::Ok);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(localClient.isOpen(), c.expected == FsResult::Ok);
        // Looked at before CloseFsLink below, so the release must have been done by the refused
        // opening itself.
        if (c.expected != FsResult::Ok) {
            EXPECT_EQ(local.atomReferences, 0);
            EXPECT_FALSE(local.mappingExists);
            EXPECT_FALSE(local.windowKept);
        }
        localClient.CloseFsLink();
        EXPECT_TRUE(local.faults.empty());
    }
}

TEST_F(FsuipcClientTest, FailedOpeningsReleaseWhatTheyMadeAndSendNothing) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the steering lambdas capture nothing; each
        // gets the script of the case's own transport.
        void (*steer)(FakeTransport::Script&);
        FsResult expected;
    };
    const Case cases[] = {
        {"no window", [](FakeTransport::Script& s) { s.windows.clear(); },
         FsResult::NoServerWindow},
        {"message", [](FakeTransport::Script& s) { s.registerFails = true; },
         FsResult::RegisterMessageFailed},
        {"atom", [](FakeTransport::Script& s) { s.atomFails = true; }, FsResult::AtomFailed},
        {"mapping exists",
         [](FakeTransport::Script& s) { s.mapping = MappingResult::AlreadyExists; },
         FsResult::MappingFailed},
        {"mapping", [](FakeTransport::Script& s) { s.mapping = MappingResult::Failed; },
         FsResult::MappingFailed},
        {"view", [](FakeTransport::Script& s) { s.viewFails = true; }, FsResult::ViewFailed},
        {"handshake unanswered",
         [](FakeTransport::Script& s) {
             // A failed send with a nonzero error ends as NoAnswerSystemError. The next case
             // differs in that the send does get through, but its answer is 0 and not the 1 that
             // means success, hence BadAnswer.
             s.sendsFail = true;
             s.failureError = ETIMEDOUT;
         },
         FsResult::NoAnswerSystemError},
        {"handshake refused", [](FakeTransport::Script& s) { s.answer = 0; }, FsResult::BadAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTransport local;
        local.serveFs2004();
        c.steer(local.script);
        FsuipcClient localClient(local);
        FsResult result{};
        EXPECT_FALSE(localClient.OpenFsLink(0, result));
        EXPECT_EQ(result, c.expected);
        EXPECT_FALSE(localClient.isOpen());
        // As no CloseFsLink has run yet, these checks show that OpenFsLink undoes its earlier
        // steps when a later one fails. With a failed view, for instance, the atom and the mapping
        // have to go again.
        EXPECT_EQ(local.atomReferences, 0);
        EXPECT_FALSE(local.mappingExists);
        EXPECT_FALSE(local.viewMapped);
        EXPECT_FALSE(local.windowKept);
        EXPECT_TRUE(local.faults.empty());
    }
}

// UIPCMAIN is tried first and FS98MAIN only after it is not found. Without a window there is
// nobody to send to, so the handshake never starts.
TEST_F(FsuipcClientTest, NoWindowLooksForBothKindsOnly) {
    fake.script.windows.clear();
    FsResult result{};
    EXPECT_FALSE(open(result));
    EXPECT_EQ(fake.windowLookups, (std::vector<std::string>{"UIPCMAIN", "FS98MAIN"}));
    EXPECT_EQ(fake.sends, 0);
}

// The second call asks for simulator 6, which would not match the linked 7, yet the result is
// LinkAlreadyOpen: the open link is noticed before any window lookup or version check. The send
// count stays at the one handshake round.
TEST_F(FsuipcClientTest, ASecondOpeningWhileOpenChangesNothing) {
    fake.serveFs2004();
    FsResult result{};
    ASSERT_TRUE(open(result));
    const auto lookups = fake.windowLookups.size();
    EXPECT_FALSE(open(result, 6));
    EXPECT_EQ(result, FsResult::LinkAlreadyOpen);
    EXPECT_TRUE(client.isOpen());
    EXPECT_EQ(client.simulatorVersion(), 7u);
    EXPECT_EQ(fake.windowLookups.size(), lookups);
    EXPECT_EQ(fake.sends, 1);
}

// Processing with nothing queued also reports LinkNotOpen here and not NothingQueued, so the state
// of the link is tested before the queue.
TEST_F(FsuipcClientTest, OperationsOnAClosedLinkSayItIsNotOpen) {
    FsResult result{};
    std::uint32_t value = 0;
    EXPECT_FALSE(client.QueueFsRead(0x3304, 4, &value, result));
    EXPECT_EQ(result, FsResult::LinkNotOpen);
    EXPECT_FALSE(client.QueueFsWrite(0x3110, 4, &value, result));
    EXPECT_EQ(result, FsResult::LinkNotOpen);
    EXPECT_FALSE(client.ProcessFsRequests(result));
    EXPECT_EQ(result, FsResult::LinkNotOpen);
    client.CloseFsLink(); // harmless when nothing is open
    expectReleased();
}

// The limit is 0x7F00 = 32512 bytes, including the 4-byte end marker. A read costs a 16-byte
// header plus its data, a write 12 plus its data, so the largest single read is 32492 bytes and
// the largest single write 32496.
TEST_F(FsuipcClientTest, TheQueueTakesRecordsUpTo0x7F00BytesWithItsEndMarker) {
    fake.serveFs2004();
    FsResult result{};
    ASSERT_TRUE(open(result));
    // Larger than any size tried below, so that it can serve as source and destination even for
    // the records that are refused.
    std::vector<std::byte> big(40000);

    // An empty queue takes a read of 0x7F00 - 4 - 16 bytes, and not one byte more.
    EXPECT_FALSE(client.QueueFsRead(0, 32493, big.data(), result));
    EXPECT_EQ(result, FsResult::QueueFull);
    EXPECT_FALSE(client.ProcessFsRequests(result));
    EXPECT_EQ(result, FsResult::NothingQueued); // the refused record left nothing behind
    EXPECT_TRUE(client.QueueFsRead(0, 32492, big.data(), result));
    EXPECT_EQ(result, FsResult::Ok);
    EXPECT_FALSE(client.QueueFsWrite(0x3110, 0, big.data(), result)); // 12 more do not fit
    EXPECT_EQ(result, FsResult::QueueFull);
    // Empties the queue, so that the write limits below are measured from the start again.
    EXPECT_TRUE(client.ProcessFsRequests(result));

    // Writes: 0x7F00 - 4 - 12 bytes, after a small record 12 + 8 bytes fewer.
    EXPECT_FALSE(client.QueueFsWrite(0, 32497, big.data(), result));
    EXPECT_EQ(result, FsResult::QueueFull);
    EXPECT_TRUE(client.QueueFsWrite(0, 8, big.data(), result));
    // The 8-byte write took 12 + 8 = 20 bytes. Of the rest, 32496 - 20 = 32476 bytes of data fit
    // exactly: 20 + 12 + 32476 + 4 = 32512. The refused attempt with one byte more leaves the
    // earlier record in place.
    EXPECT_FALSE(client.QueueFsWrite(0, 32496 - 20 + 1, big.data(), result));
    EXPECT_TRUE(client.QueueFsWrite(0, 32496 - 20, big.data(), result));
    EXPECT_TRUE(client.ProcessFsRequests(result));
}

// Reads and writes share one queue in the order of the calls. A read with a null destination goes
// out with index 0 and uses up no number, so the wanted reads get 1 and 2 even though an unwanted
// one lies between them.
TEST_F(FsuipcClientTest, ProcessingSendsTheQueueAndHandsEachReadItsAnswer) {
    fake.serveFs2004();
    FsResult result{};
    ASSERT_TRUE(open(result));
    fake.memory.setU32(0x0560, 0x11223344);
    fake.memory.setU32(0x0564, 0x55667788);

    std::uint32_t first = 0;
    std::uint16_t second = 0;
    const std::uint32_t written = 0xA1B2C3D4;
    ASSERT_TRUE(client.QueueFsRead(0x0560, 4, &first, result));
    ASSERT_TRUE(client.QueueFsWrite(0x0600, 4, &written, result));
    ASSERT_TRUE(client.QueueFsRead(0x0564, 4, nullptr, result)); // answer not wanted
    ASSERT_TRUE(client.QueueFsRead(0x0566, 2, &second, result));
    ASSERT_TRUE(client.ProcessFsRequests(result));
    EXPECT_EQ(result, FsResult::Ok);

    EXPECT_EQ(first, 0x11223344u);
    // Values are little-endian: 0x55667788 at 0x0564 lies in memory as 88 77 66 55, so the two
    // bytes from 0x0566 on are 66 55, which is 0x5566.
    EXPECT_EQ(second, 0x5566u);
    EXPECT_EQ(fake.memory.u32(0x0600), written);
    EXPECT_EQ(fake.requests().back(),
              concat({readRecord(0x0560, 4, 1), writeRecord(0x0600, le32(written)),
                      readRecord(0x0564, 4, 0), readRecord(0x0566, 2, 2), kEnd}));

    // The queue is empty again.
    EXPECT_FALSE(client.ProcessFsRequests(result));
    EXPECT_EQ(result, FsResult::NothingQueued);
}

// A send has up to ten tries of 2000 ms each with 100 ms after each failed one, so a server that
// lets them all time out holds the caller for about 21 s. The error left by the failing sends
// decides between NoAnswerSystemError and NoAnswer when it is 0.
TEST_F(FsuipcClientTest, ASendIsTriedTenTimesAndTheQueueIsDroppedEitherWay) {
    struct Case {
        const char* what;
        int failingSends;
        int error;
        bool ok;
        FsResult expected;
        int sends;
    };
    // 1000 failing sends are far more than the ten tries, so those cases never succeed. With three
    // failures the fourth try is answered, which makes four sends but only three sleeps.
    const Case cases[] = {
        {"answered on the fourth try", 3, EPIPE, true, FsResult::Ok, 4},
        {"never answered, system error", 1000, ECONNRESET, false, FsResult::NoAnswerSystemError,
         10},
        {"never answered, no system error", 1000, 0, false, FsResult::NoAnswer, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTransport local;
        local.serveFs2004();
        FsuipcClient localClient(local);
        FsResult result{};
        ASSERT_TRUE(localClient.OpenFsLink(0, result));
        {
            // The handshake has already left a send, a sleep and a time-out in the records; they
            // are cleared so that the counts below belong to this one exchange. The failures are
            // switched on only now, since the opening needed working sends.
            std::lock_guard lock(local.mutex);
            local.script.failingSends = c.failingSends;
            local.script.failureError = c.error;
            local.sends = 0;
            local.sleeps.clear();
            local.sendTimeouts.clear();
        }
        const std::uint16_t zoom = 64;
        ASSERT_TRUE(localClient.QueueFsWrite(0x832E, 2, &zoom, result));
        EXPECT_EQ(localClient.ProcessFsRequests(result), c.ok);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(local.sends, c.sends);
        EXPECT_EQ(local.sendTimeouts, std::vector<unsigned>(c.sends, 2000));
        // 100 ms after each failed try.
        EXPECT_EQ(local.sleeps, std::vector<unsigned>(c.ok ? c.sends - 1 : c.sends, 100));
        EXPECT_TRUE(localClient.isOpen()); // the link stays open
        // After a failure too, the queue is gone: a caller who wants the values sent must queue
        // them again.
        EXPECT_FALSE(localClient.ProcessFsRequests(result));
        EXPECT_EQ(result, FsResult::NothingQueued);
        localClient.CloseFsLink();
        EXPECT_TRUE(local.faults.empty());
    }
}

TEST_F(FsuipcClientTest, AnAnswerOtherThanOneFailsWithoutTouchingTheDestinations) {
    fake.serveFs2004();
    FsResult result{};
    ASSERT_TRUE(open(result));
    // Set after the opening, which needs the answer 1 to succeed.
    fake.script.answer = 2;
    std::uint32_t value = 0xDEADBEEF;
    ASSERT_TRUE(client.QueueFsRead(0x3304, 4, &value, result));
    EXPECT_FALSE(client.ProcessFsRequests(result));
    EXPECT_EQ(result, FsResult::BadAnswer);
    EXPECT_EQ(value, 0xDEADBEEFu);
}

// The client finds answers by walking the records that come back, so a changed header could send a
// copy astray. A read is copied only if its index and size match what was queued; otherwise it is
// skipped and processing still succeeds.
TEST_F(FsuipcClientTest, RecordsTheServerRewroteCopyNothingOutOfBounds) {
    fake.serveFs2004();
    FsResult result{};
    ASSERT_TRUE(open(result));
    struct Tamper {
        const char* what;
        std::size_t at; // byte of the first record to change
        std::uint32_t value;
    };
    // Bytes 8 and 12 of a read record hold its size and its destination index. The size 0xFFFFFFF0
    // plus the 16-byte header wraps to 0 in 32 bits, so a bounds check done by a 32-bit sum would
    // let it pass.
    for (const Tamper t :
         {Tamper{"size grown", 8, 0x7FFF}, Tamper{"size beyond the area", 8, 0xFFFFFFF0},
          Tamper{"unknown destination", 12, 99}, Tamper{"size shrunk", 8, 2}}) {
        SCOPED_TRACE(t.what);
        // `t` is captured by value because the function stays in the fixture's script after this
        // turn of the loop has ended.
        fake.script.afterServe = [t](std::span<std::byte> area) {
            std::memcpy(area.data() + t.at, &t.value, sizeof(t.value));
        };
        std::array<std::uint32_t, 3> guard{0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC};
        // The destination is the middle element, so a copy that runs too far in either direction
        // shows up in a neighbour.
        ASSERT_TRUE(client.QueueFsRead(0x3304, 4, &guard[1], result));
        EXPECT_TRUE(client.ProcessFsRequests(result));
        EXPECT_EQ(guard[0], 0xAAAAAAAAu);
        EXPECT_EQ(guard[1], 0xBBBBBBBBu); // not the size it was queued with: left alone
        EXPECT_EQ(guard[2], 0xCCCCCCCCu);
    }
}

// The second close must not delete the atom again, or the reference count would no longer be 0.
// Reopening goes through the complete first round, including the write of the client version.
TEST_F(FsuipcClientTest, CloseReleasesEverythingAndIsSafeTwice) {
    fake.serveFs2004();
    FsResult result{};
    ASSERT_TRUE(open(result));
    client.CloseFsLink();
    expectReleased();
    client.CloseFsLink();
    expectReleased();
    // And it opens again from the start.
    EXPECT_TRUE(open(result));
    EXPECT_EQ(fake.requests().back(), kFirstRound);
}

// Yaw and pitch change sign and roll does not. Halves go to the even neighbour: 1.5 becomes 2 and
// 2.5 also becomes 2. Large values pass through 64 bits and keep the low 32: a yaw of 3e9 gives
// -3000000000, which is 1294967296 after adding 2^32.
TEST(FsViewFromSamplesTest, ControlParametersRoundToEvenAndKeepTheirLow32Bits) {
    struct Case {
        float yaw, pitch, roll;
        std::int32_t expectedYaw, expectedPitch, expectedRoll;
    };
    const Case cases[] = {
        {8000, 0, 0, -8000, 0, 0},
        {0.5f, 1.5f, 2.5f, 0, -2, 2},
        {-0.5f, -1.5f, -2.5f, 0, 2, -2},
        {16383, -16383, 3.5f, -16383, 16383, 4},
        {3e9f, -3e9f, 5e9f, 1294967296, -1294967296, 705032704}, // beyond int32: wraps
        {1e30f, 0, -1e30f, 0, 0, 0}, // beyond int64: 0x8000000000000000, low bits 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.yaw);
        const FsViewValues v = fsViewFromSamples(c.yaw, c.pitch, c.roll, 0, 1000);
        EXPECT_EQ(v.yaw, c.expectedYaw);
        EXPECT_EQ(v.pitch, c.expectedPitch);
        EXPECT_EQ(v.roll, c.expectedRoll);
    }
}

TEST(FsViewFromSamplesTest, ZoomIs64AtRestFallsBackwardsAndRisesTenTimesFasterForwards) {
    struct Case {
        float z, fullScale;
        std::uint16_t zoom;
    };
    // From rest backwards (z >= 0, T the full scale) the formula below holds: 500 of 1000 gives
    // 500 * 44 / 1000 + 20 = 42. Past full scale the absolute value makes the zoom rise again, so
    // 2000 is back at 64. The forward cases (z < 0) fit 64 + 640 * |z| / T: -50 gives 96 and -1000
    // gives 704. Both sides meet at 64.
    const Case cases[] = {
        {0, 1000, 64},      {1000, 1000, 20},    {500, 1000, 42},  {-100, 1000, 128},
        {-50, 1000, 96},    {0, 16383, 64},      {2000, 1000, 64}, // |z - T| * 44 / T + 20
        {-1000, 1000, 704}, {0.0001f, 1000, 64},                   // just behind rest: 44 - 0 + 20
        {0, 0, 0}, // no full scale: 0x8000000000000000, low 16 bits 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.z << " of " << c.fullScale);
        EXPECT_EQ(fsViewFromSamples(0, 0, 0, c.z, c.fullScale).zoom, c.zoom);
    }
}

} // namespace
