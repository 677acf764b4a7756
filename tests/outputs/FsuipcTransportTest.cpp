// The FSUIPC transport through the simulator bridge's channel, against a fake bridge of the
// tests' own: the client links, looks for both window classes, waits with the time-outs,
// tells a missing or dead bridge at once, never lets a late answer land in a later queue,
// and refuses a channel that someone else could control.

#include "platform/FsuipcTransport.h"

#include "outputs/FPCuser.h"
#include "tests/outputs/FakeBridge.h"
#include "tests/outputs/FakeFsuipc.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using fakefs::Bytes;
using platform::BridgeFsuipcTransport;
using platform::FsuipcRequestArea;
using platform::SimBridgeChannel;

// Builds the name under which the client creates its mapping and atom, with the process id in
// upper-case hexadecimal: process 43981 gives FsasmLib:IPC:ABCD:1. At most 23 characters result,
// well within the buffer.
std::string areaName() {
    char name[64];
    std::snprintf(name, sizeof(name), "FsasmLib:IPC:%X:1", static_cast<unsigned>(::getpid()));
    return name;
}

// The cast cuts off fractions of a millisecond, which does not blur comparisons with whole
// milliseconds: 19.9 ms counts as 19 and fails a lower bound of 20. The steady clock keeps changes
// of the system time out of the measurement.
std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

// Holds Kelvane's side, a channel and the transport on it, while the bridge is started by the
// tests that want one, so a missing bridge can be tested too. The members depend on each other in
// the order of their declaration: the name, the channel made with it, the transport that uses the
// channel.
class FsuipcTransportTest : public ::testing::Test {
protected:
    FsuipcTransportTest() {
        // gtest's ASSERT macros cannot be used in a constructor; the exception fails the test
        // before its body runs without a channel.
        if (!channel.create()) {
            throw std::runtime_error(channel.errorText());
        }
    }
    ~FsuipcTransportTest() override {
        // The bridge's thread works on the channel, so it has to end before the channel is closed.
        bridge.reset();
        channel.close();
    }

    // `windows` names the window classes the bridge reports as present. An empty set gives a
    // bridge that is alive but has no simulator window to offer.
    fakebridge::FakeBridge& startBridge(std::set<std::string> windows = {"UIPCMAIN"}) {
        bridge = std::make_unique<fakebridge::FakeBridge>(name, 0x5EED, std::move(windows));
        return *bridge;
    }

    // The process id keeps test processes that run side by side from meeting in the same shared
    // memory.
    const std::string name = "KelvaneTest-Bridge-" + std::to_string(::getpid());
    SimBridgeChannel channel{name};
    BridgeFsuipcTransport transport{channel};
    std::unique_ptr<fakebridge::FakeBridge> bridge;
};

TEST_F(FsuipcTransportTest, TheClientLinksThroughTheBridge) {
    startBridge();
    FsuipcClient client(transport);
    FsResult result{};
    ASSERT_TRUE(client.OpenFsLink(0, result)) << static_cast<int>(result);
    EXPECT_EQ(client.simulatorVersion(), 7u);

    // The bridge's thread fills these records, so they are read under its mutex.
    std::lock_guard lock(bridge->mutex);
    EXPECT_EQ(bridge->lookups, std::vector<std::string>{"UIPCMAIN"});
    // The message's name, the mapping's (and atom's) name, the second parameter, the time-out.
    EXPECT_EQ(bridge->messages, std::vector<std::string>{"FsasmLib:IPC " + areaName() + " 0 2000"});
    const Bytes firstRound =
        fakefs::concat({fakefs::readRecord(0x3304, 4, 1), fakefs::readRecord(0x3308, 4, 2),
                        fakefs::writeRecord(0x330A, fakefs::le16(1004)), fakefs::kEnd});
    EXPECT_EQ(bridge->memory.requests, std::vector<Bytes>{firstRound});
    EXPECT_TRUE(bridge->faults.empty()) << bridge->faults.front();

    // The channel is this user's alone.
    struct stat st {};
    // Linux shows POSIX shared memory objects as files in /dev/shm, so stat can read the channel's
    // permissions there.
    ASSERT_EQ(::stat(("/dev/shm/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FsuipcTransportTest, TheAnswersComeBackIntoTheQueuedReads) {
    {
        fakebridge::FakeBridge& b = startBridge();
        std::lock_guard lock(b.mutex); // its thread serves the memory already
        b.memory.setU32(0x0238, 0x00173B0C);
    }
    FsuipcClient client(transport);
    FsResult result{};
    ASSERT_TRUE(client.OpenFsLink(0, result));
    std::uint32_t time = 0;
    // Two 32-bit words in one 8-byte write, the second being -8000 in two's complement. They must
    // arrive side by side at 0x3110 and 0x3114.
    const std::uint32_t controls[2] = {66504, 0xFFFFE0C0};
    ASSERT_TRUE(client.QueueFsRead(0x0238, 4, &time, result));
    ASSERT_TRUE(client.QueueFsWrite(0x3110, 8, controls, result));
    ASSERT_TRUE(client.ProcessFsRequests(result)) << static_cast<int>(result);
    EXPECT_EQ(time, 0x00173B0Cu);
    std::lock_guard lock(bridge->mutex);
    EXPECT_EQ(bridge->memory.u32(0x3110), 66504u);
    EXPECT_EQ(bridge->memory.u32(0x3114), 0xFFFFE0C0u);
}

// The bridge records both lookups, so the newer class is asked for first even when only the older
// one exists.
TEST_F(FsuipcTransportTest, TheOlderWindowClassIsFoundWhenTheNewOneIsMissing) {
    startBridge({"FS98MAIN"});
    FsuipcClient client(transport);
    FsResult result{};
    ASSERT_TRUE(client.OpenFsLink(0, result)) << static_cast<int>(result);
    std::lock_guard lock(bridge->mutex);
    EXPECT_EQ(bridge->lookups, (std::vector<std::string>{"UIPCMAIN", "FS98MAIN"}));
}

TEST_F(FsuipcTransportTest, WithoutABridgeThereIsNoWindowAtOnce) {
    FsuipcClient client(transport);
    FsResult result{};
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.OpenFsLink(0, result));
    EXPECT_EQ(result, FsResult::NoServerWindow);
    EXPECT_LT(since(start), 50ms);

    // A bridge that dies keeps its claim. The first look after a pause watches its beat for
    // a while; once it has seen the beat stand still, every look answers at once.
    startBridge({});
    // This look reaches the living bridge and accounts for the two lookups counted further down.
    // It fails only because the bridge has no windows.
    EXPECT_FALSE(client.OpenFsLink(0, result));
    bridge->stop();
    // The pause is longer than KV_SB_ABSENT_MS, so the next look cannot rely on the beat seen
    // before the stop and has to watch it anew.
    std::this_thread::sleep_for(std::chrono::milliseconds(KV_SB_ABSENT_MS + 50));
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.OpenFsLink(0, result));
    EXPECT_EQ(result, FsResult::NoServerWindow);
    // Watching the beat may take KV_SB_ABSENT_MS; the other 100 ms are room for a slow machine.
    EXPECT_LT(since(start), std::chrono::milliseconds(KV_SB_ABSENT_MS + 100));
    {
        std::lock_guard lock(bridge->mutex);
        EXPECT_EQ(bridge->lookups.size(), 2u); // both classes, while it was alive
    }
    // Repeated, because the quick refusal has to last and not just follow the watching once.
    for (int i = 0; i < 3; ++i) {
        start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.OpenFsLink(0, result));
        EXPECT_LT(since(start), 50ms);
    }
}

TEST_F(FsuipcTransportTest, AWindowThatWentAwayLeavesASystemError) {
    startBridge();
    FsuipcClient client(transport);
    FsResult result{};
    ASSERT_TRUE(client.OpenFsLink(0, result));
    // Changed only after the opening, so the handshake succeeds and the window disappears under an
    // open link. Each try still reaches the bridge and fails there, which is why its message list
    // grows by ten.
    bridge->mode = fakebridge::FakeBridge::Mode::WindowGone;
    const std::uint16_t zoom = 64;
    ASSERT_TRUE(client.QueueFsWrite(0x832E, 2, &zoom, result));
    EXPECT_FALSE(client.ProcessFsRequests(result));
    EXPECT_EQ(result, FsResult::NoAnswerSystemError);
    std::lock_guard lock(bridge->mutex);
    EXPECT_EQ(bridge->messages.size(), 1u + 10u); // the handshake, then ten tries
}

// Makes the client's calls by hand: window, message, atom, mapping, view, send. This allows a
// time-out of 20 ms and a change of the queue while the first request is still unanswered.
TEST_F(FsuipcTransportTest, ASilentBridgeTimesOutAndItsLateAnswerNeverLandsInALaterQueue) {
    startBridge();
    ASSERT_TRUE(transport.findWindow("UIPCMAIN"));
    const std::uint32_t message = transport.registerMessage("FsasmLib:IPC");
    const std::uint16_t atom = transport.addAtom(areaName().c_str());
    ASSERT_EQ(transport.createMapping(areaName().c_str(), 0x8000),
              platform::FsuipcTransport::MappingResult::Created);
    FsuipcRequestArea area(transport.mapView());
    // putWrite returns the position behind its record, which is where putEnd places the end
    // marker. The span's length of 2 leaves out the string's terminating zero.
    area.putEnd(area.putWrite(0, 0x832E, std::as_bytes(std::span("AB", 2))));

    bridge->mode = fakebridge::FakeBridge::Mode::Silent;
    auto start = std::chrono::steady_clock::now();
    auto sent = transport.sendMessage(message, atom, 0, 20);
    EXPECT_FALSE(sent.sent);
    EXPECT_EQ(sent.systemError, ETIMEDOUT);
    // The message's time-out plus the bridge's pick-up time.
    EXPECT_GE(since(start), std::chrono::milliseconds(20 + BridgeFsuipcTransport::kPickupMs));

    // The next queue waits until the bridge has answered the first: only then may the area
    // change, so what the bridge serves late is the first queue, and then the second.
    area.putEnd(area.putWrite(0, 0x832E, std::as_bytes(std::span("CD", 2))));
    // Lets the bridge answer 50 ms later, while the second send is already waiting. That send's
    // 2000 ms leave room for the old answer and then its own.
    std::thread wake([&] {
        std::this_thread::sleep_for(50ms);
        bridge->mode = fakebridge::FakeBridge::Mode::Answer;
    });
    sent = transport.sendMessage(message, atom, 0, 2000);
    // Joined before the ASSERT below, which may leave the function: destroying a thread that is
    // still joinable terminates the process.
    wake.join();
    EXPECT_TRUE(sent.sent);
    EXPECT_EQ(sent.answer, 1u);
    std::lock_guard lock(bridge->mutex);
    ASSERT_EQ(bridge->memory.requests.size(), 2u);
    EXPECT_EQ(bridge->memory.requests[0],
              fakefs::concat({fakefs::writeRecord(0x832E, {'A', 'B'}), fakefs::kEnd}));
    EXPECT_EQ(bridge->memory.requests[1],
              fakefs::concat({fakefs::writeRecord(0x832E, {'C', 'D'}), fakefs::kEnd}));
}

// The cancel comes from another thread while a send waits with a time-out of a minute. It stays in
// force: the sleep and the send that follow return at once as well, so all three calls together
// remain under 5 s although they ask for three minutes.
TEST_F(FsuipcTransportTest, CancelEndsAnyWait) {
    startBridge();
    ASSERT_TRUE(transport.findWindow("UIPCMAIN"));
    const std::uint32_t message = transport.registerMessage("FsasmLib:IPC");
    const std::uint16_t atom = transport.addAtom(areaName().c_str());
    transport.createMapping(areaName().c_str(), 0x8000);
    bridge->mode = fakebridge::FakeBridge::Mode::Silent;
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        transport.cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    const auto sent = transport.sendMessage(message, atom, 0, 60000);
    canceller.join();
    EXPECT_FALSE(sent.sent);
    EXPECT_EQ(sent.systemError, ECANCELED);
    transport.sleepMs(60000); // returns at once after a cancel
    EXPECT_EQ(transport.sendMessage(message, atom, 0, 60000).systemError, ECANCELED);
    EXPECT_LT(since(start), 5s);
}

// Permissions decide whether a channel that already exists is taken over: one with 0600 is reused,
// one that the group or others can read or write is refused, and the transport then gives a reason
// in refusal().
TEST(FsuipcChannelTest, AChannelSomeoneElseCouldControlIsRefused) {
    struct Case {
        const char* what;
        mode_t mode;
        bool refused;
    };
    const Case cases[] = {
        {"left by an earlier run of ours", 0600, false},
        {"readable by others", 0644, true},
        {"writable by the group", 0660, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "KelvaneTest-Squat-" + std::to_string(::getpid());
        // O_EXCL makes the call fail if the name is already taken, so the case runs on an object
        // made here.
        const int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        // The mode given to shm_open is reduced by the umask, while fchmod sets it exactly;
        // otherwise 0660 could quietly become 0640.
        ASSERT_EQ(::fchmod(fd, c.mode), 0);
        ::close(fd);
        SimBridgeChannel channel(name);
        BridgeFsuipcTransport transport(channel);
        EXPECT_EQ(!channel.create(), c.refused);
        EXPECT_EQ(!transport.refusal().empty(), c.refused) << transport.refusal();
        // Fails for the accepted channel too, since no bridge serves it.
        EXPECT_FALSE(transport.findWindow("UIPCMAIN"));
        // The name has to be gone before the next case, whose exclusive creation would fail on a
        // leftover.
        channel.close();
        ::shm_unlink(("/" + name).c_str());
    }
}

TEST(FsuipcChannelTest, ARestartedKelvaneGoesOnFromTheSerialsItFinds) {
    // A Kelvane that crashed left its channel, with a request answered.
    const std::string name = "KelvaneTest-Again-" + std::to_string(::getpid());
    SimBridgeChannel crashed(name);
    ASSERT_TRUE(crashed.create());
    // Equal request and answer numbers mean that nothing is pending. The lookup below must
    // therefore become request 42, and the bridge's answer carries the same number.
    crashed.word(KV_SB_FS_REQUEST).store(41);
    crashed.word(KV_SB_FS_ANSWER).store(41);

    SimBridgeChannel channel(name);
    ASSERT_TRUE(channel.create());
    fakebridge::FakeBridge bridge(name);
    BridgeFsuipcTransport transport(channel);
    EXPECT_TRUE(transport.findWindow("UIPCMAIN"));
    EXPECT_EQ(channel.word(KV_SB_FS_ANSWER).load(), 42u);
    bridge.stop();
    crashed.close(); // the name goes with the object that made it
}

// The bell beside the channel: made with it, rung by each request, shared with SimConnect.so,
// removed with it; one that someone else controls is not used, and the channel works without.
TEST(FsuipcChannelTest, TheBellRingsForEveryRequestAndOnlyWhenItIsOurs) {
    const std::string name = "KelvaneTest-Bell-" + std::to_string(::getpid());
    const std::string bell = "/dev/shm/" + name + KV_SB_BELL_SUFFIX;
    // Drains the bell and returns how many bytes were in it, or -1 if there was nothing to read or
    // it could not be opened. Because the bytes are consumed, each call counts only the rings
    // since the last one.
    const auto bytesRung = [&] {
        // With O_NONBLOCK neither the open nor the read waits. An empty FIFO gives -1 with EAGAIN
        // while somebody holds its write end open, and 0 when nobody does.
        const int fd = ::open(bell.c_str(), O_RDONLY | O_NONBLOCK);
        char buffer[256];
        const ssize_t n = fd >= 0 ? ::read(fd, buffer, sizeof buffer) : -1;
        if (fd >= 0) {
            ::close(fd);
        }
        return n;
    };
    {
        SimBridgeChannel channel(name);
        ASSERT_TRUE(channel.create());
        struct stat st {};
        // lstat does not follow symbolic links, so a link that points to a FIFO elsewhere would
        // not pass.
        ASSERT_EQ(::lstat(bell.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // This word tells those who attach whether there is a bell to use: 1 here, and 0 below
        // where the bell was refused.
        EXPECT_EQ(channel.word(KV_SB_OFFSET_BELL).load(), 1u);
        SimBridgeChannel library(name); // SimConnect.so's
        ASSERT_TRUE(library.attach());
        EXPECT_TRUE(library.hasBell());

        fakebridge::FakeBridge bridge(name);
        BridgeFsuipcTransport transport(channel);
        EXPECT_EQ(bytesRung(), -1); // nothing yet (EAGAIN)
        EXPECT_TRUE(transport.findWindow("UIPCMAIN"));
        library.ring();
        // One byte from the request that findWindow made and one from the library's own ring. They
        // stay in the FIFO until read, though no reader was open when they were written.
        EXPECT_EQ(bytesRung(), 2);
        bridge.stop();
        library.close(); // the library's close leaves the bell to Kelvane
        EXPECT_EQ(::lstat(bell.c_str(), &st), 0);
    }
    struct stat st {};
    // The channel was never closed explicitly in the block above, so its destructor must have
    // removed the bell.
    EXPECT_NE(::lstat(bell.c_str(), &st), 0) << "the bell outlived its channel";

    struct Squatter {
        const char* what;
        bool fifo;
        mode_t mode;
    };
    // The first has the right type with the wrong permissions, the second the right permissions
    // with the wrong type. Either is enough to leave the bell unused.
    for (const Squatter& q :
         {Squatter{"a FIFO open to others", true, 0622}, Squatter{"a plain file", false, 0600}}) {
        SCOPED_TRACE(q.what);
        if (q.fifo) {
            ASSERT_EQ(::mkfifo(bell.c_str(), 0600), 0);
        } else {
            ::close(::open(bell.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600));
        }
        // Sets the mode without the umask, which would otherwise take the write bits for others
        // from 0622.
        ASSERT_EQ(::chmod(bell.c_str(), q.mode), 0);
        {
            SimBridgeChannel channel(name);
            ASSERT_TRUE(channel.create());
            EXPECT_FALSE(channel.hasBell());
            EXPECT_EQ(channel.word(KV_SB_OFFSET_BELL).load(), 0u);
            channel.ring(); // nothing to ring
            fakebridge::FakeBridge bridge(name);
            BridgeFsuipcTransport transport(channel);
            EXPECT_TRUE(transport.findWindow("UIPCMAIN")); // the bridge polls
        }
        // Checked after the channel's destructor has run: it may remove only a bell it made
        // itself. The unlink that follows clears the name for the next squatter.
        EXPECT_EQ(::lstat(bell.c_str(), &st), 0) << "someone else's file was removed";
        ::unlink(bell.c_str());
    }
}

// The channel is never created, so the numbering of messages and atoms works without one. The same
// text gives the same number again, and 0 stands for failure, as with an empty message name.
TEST(FsuipcNamesTest, AtomsCountReferencesAndMessagesKeepTheirNumber) {
    platform::SimBridgeChannel channel("KelvaneTest-unused");
    BridgeFsuipcTransport t(channel);
    const std::uint32_t message = t.registerMessage("Kelvane test message");
    EXPECT_EQ(t.registerMessage("Kelvane test message"), message);
    EXPECT_NE(t.registerMessage("Kelvane other message"), message);
    EXPECT_EQ(t.registerMessage(""), 0u);

    const std::uint16_t atom = t.addAtom("Kelvane test atom");
    ASSERT_NE(atom, 0);
    // The second addAtom raises the count to 2, so the first deleteAtom leaves the name in place
    // and only the second frees it. atomName is static: it finds the atom without being given a
    // transport.
    EXPECT_EQ(t.addAtom("Kelvane test atom"), atom);
    t.deleteAtom(atom);
    EXPECT_EQ(BridgeFsuipcTransport::atomName(atom), "Kelvane test atom");
    t.deleteAtom(atom);
    EXPECT_EQ(BridgeFsuipcTransport::atomName(atom), "");
    EXPECT_EQ(t.addAtom(std::string(64, 'a').c_str()), 0); // longer than the channel carries
}

// recordAt yields a record only if its type is 1 (read) or 2 (write) and both header and data lie
// within the area. The end marker and broken records look alike to the caller, so a walk ends at
// either.
TEST(FsuipcRequestAreaTest, AWalkStopsAtTheEndAndAtRecordsThatDoNotFit) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool record;
    };
    // The read reaching past the area has a size of 0xFFFFFFFF: added to the 16-byte header in 32
    // bits it wraps to 15 and would seem to fit into the 16 bytes present. The cut-off headers
    // have 12 of 16 bytes for the read and 6 of 12 for the write.
    const Case cases[] = {
        {"end marker", fakefs::le32(0), false},
        {"first byte 0, other bytes not", fakefs::le32(0x100), false},
        {"unknown type",
         fakefs::concat({fakefs::le32(3), fakefs::le32(0), fakefs::le32(0), fakefs::le32(0)}),
         false},
        {"read", fakefs::readRecord(0x3304, 4, 1), true},
        {"write", fakefs::writeRecord(0x3110, fakefs::le32(5)), true},
        {"read reaching past the area",
         fakefs::concat(
             {fakefs::le32(1), fakefs::le32(0), fakefs::le32(0xFFFFFFFF), fakefs::le32(1)}),
         false},
        {"read header cut off", fakefs::concat({fakefs::le32(1), fakefs::le32(0), fakefs::le32(0)}),
         false},
        {"write header cut off", Bytes{2, 0, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The area is exactly as long as the case's bytes, so a record that needs one byte more
        // already reaches past its end.
        std::vector<std::byte> area(c.bytes.size());
        std::memcpy(area.data(), c.bytes.data(), c.bytes.size());
        const FsuipcRequestArea walker(area);
        EXPECT_EQ(walker.recordAt(0).has_value(), c.record);
    }
}

} // namespace
