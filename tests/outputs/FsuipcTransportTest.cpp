/*
 * Runs the Unix transport, and FsuipcClient on top of it, against a small server in the same
 * process that uses a real socket and a real shared memory area. A message travels as one packet
 * over the socket, while the request records it refers to lie in an area that the server opens by
 * the name in the packet, works through in place and then answers for. The server runs on its own
 * thread and notes what it received and what was wrong; tests read those notes under its mutex.
 * The tests at the end need no server and check the names, the record walk and the packet encoding
 * alone.
 */
#include "platform/FsuipcTransport.h"

#include "outputs/FPCuser.h"
#include "tests/outputs/FakeFsuipc.h"
#include "tests/support/TempFolder.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using fakefs::Bytes;
using platform::FsuipcRequestArea;
using platform::UnixFsuipcTransport;

// Builds the area name expected for the first link of this process, with the process id in
// upper-case hex: id 6699 gives "FsasmLib:IPC:1A2B:1".
std::string areaName() {
    char name[64];
    std::snprintf(name, sizeof(name), "FsasmLib:IPC:%X:1", static_cast<unsigned>(::getpid()));
    return name;
}

// The address starts zeroed and at most size - 1 bytes are copied, so sun_path always ends in a
// NUL; a longer path would be cut short.
sockaddr_un addressOf(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// A fake FSUIPC server on the socket end: accepts the client, checks each message packet
// byte for byte, opens the request area by the atom's text as a server must (owner and mode
// checked), serves it from its simulator memory and answers.
class SocketServer {
public:
    // Silent still records the packet and serves its area but sends no answer. LateAnswerFirst
    // sends an answer with the previous serial before the right one.
    enum class Mode { Answer, Silent, LateAnswerFirst };

    // The socket is bound and listening before the constructor returns, so a client may connect at
    // once, even if the thread has not reached its first poll.
    SocketServer(std::filesystem::path socketPath, Mode mode = Mode::Answer)
        : path_(std::move(socketPath)), mode_(mode), wakeup_(::eventfd(0, EFD_CLOEXEC)) {
        listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const sockaddr_un address = addressOf(path_);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 4) != 0) {
            throw std::runtime_error("cannot listen at " + path_.string());
        }
        // Started last, because serve() uses the listener and the eventfd as soon as it runs.
        thread_ = std::thread(&SocketServer::serve, this);
    }
    ~SocketServer() { stop(); }

    // The simulator ends: listener and connection close, the socket file goes.
    void stop() {
        // A test may call stop() itself and the destructor calls it again; after the first join
        // the thread is no longer joinable, so nothing is closed twice.
        if (!thread_.joinable()) {
            return;
        }
        // An eventfd takes writes of eight bytes. The count becomes nonzero and stays so, because
        // serve() never reads it, which makes poll() return even if the write came before the
        // call.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeup_, &one, sizeof(one));
        // The descriptors are closed only after the join, since the thread polls them until it
        // ends.
        thread_.join();
        ::close(listener_);
        ::unlink(path_.c_str());
        ::close(wakeup_);
    }

    // Runs f on the simulator memory under the lock. The plain auto return type gives the caller a
    // copy, never a reference that would outlive the lock.
    template <typename F>
    auto withMemory(F f) {
        std::lock_guard lock(mutex_);
        return f(memory_);
    }
    // Returns a copy, so the caller can look through it while the thread goes on adding packets.
    std::vector<Bytes> packets() {
        std::lock_guard lock(mutex_);
        return packets_;
    }
    std::vector<std::string> faults() {
        std::lock_guard lock(mutex_);
        return faults_;
    }
    // Returns false if n packets have not arrived within 30 s. handle() notifies while it holds
    // the mutex, so a waiter woken by it continues only once that packet has been served and, if
    // the mode allows, answered.
    bool waitPackets(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return packets_.size() >= n; });
    }

private:
    // The thread's loop. It keeps one connection at a time, and a newly accepted client replaces
    // the previous one.
    void serve() {
        int connection = -1;
        for (;;) {
            // poll() skips entries with a negative descriptor and sets their revents to 0, so the
            // third entry is inert while no client is connected.
            pollfd fds[3] = {{wakeup_, POLLIN, 0}, {listener_, POLLIN, 0}, {connection, POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) {
                continue;
            }
            // Looked at first, so a stop wins over clients and packets that are waiting at the
            // same moment.
            if (fds[0].revents != 0) {
                break;
            }
            if (fds[1].revents != 0) {
                if (connection >= 0) {
                    ::close(connection);
                }
                connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                // The kernel supplies the peer's user id. A mismatch is only noted as a fault, and
                // the connection is still served.
                ucred peer{};
                socklen_t length = sizeof(peer);
                if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
                    peer.uid != ::geteuid()) {
                    fault("a client of another user");
                }
                // The third entry was polled for the old connection, so its result says nothing
                // about the new one; poll again.
                continue;
            }
            if (fds[2].revents != 0) {
                // A SOCK_SEQPACKET socket keeps message boundaries, so one recv() is one packet.
                // The buffer is larger than 144 bytes so that an overlong packet shows its wrong
                // size instead of being cut to the right one.
                std::uint8_t packet[512];
                const ssize_t n = ::recv(connection, packet, sizeof(packet), 0);
                if (n <= 0) {
                    ::close(connection);
                    // Zero means the client closed its end. Back to -1, the loop goes on and can
                    // accept the next client.
                    connection = -1;
                    continue;
                }
                handle(connection, Bytes(packet, packet + n));
            }
        }
        if (connection >= 0) {
            ::close(connection);
        }
    }

    // Holds the mutex from recording the packet to sending the answer, so a test never sees a
    // half-served request. Code called from here must add to faults_ directly, because fault()
    // would lock the same mutex again.
    void handle(int connection, const Bytes& packet) {
        std::lock_guard lock(mutex_);
        packets_.push_back(packet);
        changed_.notify_all();
        // The packet is four 32-bit fields and two 64-byte names: 16 + 64 + 64 = 144. Any other
        // size is recorded and gets no answer.
        if (packet.size() != 144) {
            faults_.push_back("packet of " + std::to_string(packet.size()) + " bytes");
            return;
        }
        std::uint32_t serial = 0;
        std::memcpy(&serial, packet.data(), 4);
        // The names start at 16 and 80 and are read up to their NUL.
        const std::string messageName(reinterpret_cast<const char*>(packet.data() + 16));
        const std::string atomName(reinterpret_cast<const char*>(packet.data() + 80));
        if (messageName != "FsasmLib:IPC") {
            faults_.push_back("message " + messageName);
        }
        // Without an atom name there is no area to open; the packet is still answered according to
        // the mode.
        if (!atomName.empty()) {
            serveArea(atomName);
        }
        // Checked after the area is served, so the client finds results in memory but hears
        // nothing on the socket.
        if (mode_ == Mode::Silent) {
            return;
        }
        if (mode_ == Mode::LateAnswerFirst) {
            // For serial 1 this sends serial 0 with result 7, so a client that took the first
            // answer to arrive would report 7 instead of 1.
            const Bytes late = fakefs::concat({fakefs::le32(serial - 1), fakefs::le32(7)});
            ::send(connection, late.data(), late.size(), MSG_NOSIGNAL);
        }
        const Bytes answer = fakefs::concat({fakefs::le32(serial), fakefs::le32(1)});
        ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    }

    // Runs under the mutex taken by handle(). Opening by name without O_CREAT means that the
    // client must have created the area before it sent the message.
    void serveArea(const std::string& name) {
        const int fd =
            ::shm_open(UnixFsuipcTransport::mappingObjectName(name).c_str(), O_RDWR | O_CLOEXEC, 0);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            faults_.push_back("no area " + name);
            return;
        }
        // The mask drops the file type bits and keeps the permissions. A mismatch is recorded, but
        // serving goes on.
        if (st.st_uid != ::geteuid() || (st.st_mode & 0777) != 0600 || st.st_size != 0x8000) {
            faults_.push_back("area not private or not 32768 bytes");
        }
        // MAP_SHARED makes the results written here visible to the client. The mapping stays valid
        // after the descriptor is closed.
        void* area = ::mmap(nullptr, 0x8000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (area == MAP_FAILED) {
            faults_.push_back("cannot map the area");
            return;
        }
        if (!memory_.serve(static_cast<std::uint8_t*>(area), 0x8000)) {
            faults_.push_back("malformed area");
        }
        ::munmap(area, 0x8000);
    }

    // For callers that do not hold the mutex yet, such as the user check in serve().
    void fault(std::string text) {
        std::lock_guard lock(mutex_);
        faults_.push_back(std::move(text));
    }

    std::filesystem::path path_;
    Mode mode_;
    // Eventfd that only stop() writes to, in order to end the poll.
    int wakeup_;
    int listener_ = -1;
    std::mutex mutex_; // guards the fields below
    std::condition_variable changed_;
    fakefs::SimulatorMemory memory_;
    std::vector<Bytes> packets_;
    std::vector<std::string> faults_;
    std::thread thread_;
};

// Gives each test a fresh private endpoint folder and a transport that looks there. The members
// depend on their order: endpoint is built from folder and transport from endpoint, and on
// destruction the transport and the server go before the folder.
class FsuipcTransportTest : public ::testing::Test {
protected:
    FsuipcTransportTest() {
        // The mode of a created directory depends on the umask, so it is set explicitly
        // afterwards.
        std::filesystem::create_directory(endpoint);
        ::chmod(endpoint.c_str(), 0700); // a server makes its folder private
    }

    // The socket file's name stands for the window class. The memory is filled before any client
    // connects, so that the handshake finds versions it accepts.
    SocketServer& startServer(const char* windowClass = "UIPCMAIN",
                              SocketServer::Mode mode = SocketServer::Mode::Answer) {
        server = std::make_unique<SocketServer>(endpoint / windowClass, mode);
        server->withMemory([](fakefs::SimulatorMemory& m) {
            m.setU32(0x3304, 0x19980005);
            m.setU32(0x3308, 0xFADE0006);
        });
        return *server;
    }

    TempFolder folder; // mode 0700
    std::filesystem::path endpoint = folder / "fsuipc";
    std::unique_ptr<SocketServer> server;
    UnixFsuipcTransport transport{endpoint};
};

// Follows one handshake from both sides: the packet as sent, the records the server found, and the
// shared object before and after the link is closed.
TEST_F(FsuipcTransportTest, TheClientLinksThroughTheSocketAndAPrivateArea) {
    startServer();
    FsuipcClient client(transport);
    FsResult result{};
    ASSERT_TRUE(client.OpenFsLink(0, result)) << static_cast<int>(result);
    EXPECT_EQ(client.simulatorVersion(), 6u);

    // The message: serial 1, the registered number, the atom, 0, then both names.
    const auto packets = server->packets();
    ASSERT_EQ(packets.size(), 1u);
    const Bytes& p = packets[0];
    ASSERT_EQ(p.size(), 144u);
    std::uint32_t field[4];
    std::memcpy(field, p.data(), sizeof(field));
    EXPECT_EQ(field[0], 1u);
    // Registered messages and global atoms have numbers from 0xC000 to 0xFFFF in the Windows API,
    // and the transport keeps to that range.
    EXPECT_GE(field[1], 0xC000u);
    EXPECT_GE(field[2], 0xC000u);
    EXPECT_LE(field[2], 0xFFFFu);
    EXPECT_EQ(field[3], 0u);
    // All 128 bytes are compared, so the padding behind each name has to be zero as well.
    Bytes names(128, 0);
    std::memcpy(names.data(), "FsasmLib:IPC", 12);
    const std::string area = areaName();
    std::memcpy(names.data() + 64, area.data(), area.size());
    EXPECT_EQ(Bytes(p.begin() + 16, p.end()), names);
    // While the link is open, the numbers in the packet can be turned back into their texts; the
    // atom's text must be gone after the close.
    EXPECT_EQ(UnixFsuipcTransport::atomName(static_cast<std::uint16_t>(field[2])), area);
    EXPECT_EQ(UnixFsuipcTransport::messageName(field[1]), "FsasmLib:IPC");

    // The server saw the handshake's records in the area.
    const Bytes firstRound =
        fakefs::concat({fakefs::readRecord(0x3304, 4, 1), fakefs::readRecord(0x3308, 4, 2),
                        fakefs::writeRecord(0x330A, fakefs::le16(1004)), fakefs::kEnd});
    // A list of exactly one request: opening the link took a single round.
    EXPECT_EQ(server->withMemory([](fakefs::SimulatorMemory& m) { return m.requests; }),
              std::vector<Bytes>{firstRound});
    EXPECT_TRUE(server->faults().empty()) << server->faults().front();

    // The area is this user's alone, under a name without colons, and goes with the link.
    char object[64];
    std::snprintf(object, sizeof(object), "/dev/shm/FsasmLib_IPC_%X_1",
                  static_cast<unsigned>(::getpid()));
    struct stat st {};
    ASSERT_EQ(::stat(object, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    client.CloseFsLink();
    EXPECT_NE(::stat(object, &st), 0);
    EXPECT_EQ(UnixFsuipcTransport::atomName(static_cast<std::uint16_t>(field[2])), "");
}

// The socket is named FS98MAIN, so the lookup of UIPCMAIN fails and the client has to go on to the
// older class. Which class answered also decides the error code for refused versions.
TEST_F(FsuipcTransportTest, TheOlderWindowClassIsFoundWhenTheNewOneIsMissing) {
    startServer("FS98MAIN");
    FsuipcClient client(transport);
    FsResult result{};
    ASSERT_TRUE(client.OpenFsLink(0, result));
    server->withMemory([](fakefs::SimulatorMemory& m) {
        m.setU32(0x3308, 0); // and now the versions fail: the second kind's code
        return 0;
    });
    // The versions are read while a link is being opened, so the link has to be closed and opened
    // again to meet the changed value.
    client.CloseFsLink();
    EXPECT_FALSE(client.OpenFsLink(0, result));
    EXPECT_EQ(result, FsResult::VersionRefusedOld);
}

TEST_F(FsuipcTransportTest, AServerThatDisappearsLeavesASystemError) {
    startServer();
    FsuipcClient client(transport);
    FsResult result{};
    ASSERT_TRUE(client.OpenFsLink(0, result));
    server->stop();
    const std::uint16_t zoom = 64;
    // Queueing succeeds without a server because it only adds a record to the area; the failure
    // shows when the requests are processed.
    ASSERT_TRUE(client.QueueFsWrite(0x832E, 2, &zoom, result));
    EXPECT_FALSE(client.ProcessFsRequests(result));
    EXPECT_EQ(result, FsResult::NoAnswerSystemError);
    // A failed exchange does not close the link by itself. The caller closes it, and the next open
    // finds no socket file and reports NoServerWindow.
    EXPECT_TRUE(client.isOpen());
    client.CloseFsLink();
    EXPECT_FALSE(client.OpenFsLink(0, result));
    EXPECT_EQ(result, FsResult::NoServerWindow);
}

TEST_F(FsuipcTransportTest, ALateAnswerToAnEarlierMessageIsSkipped) {
    startServer("UIPCMAIN", SocketServer::Mode::LateAnswerFirst);
    ASSERT_TRUE(transport.findWindow("UIPCMAIN"));
    const std::uint32_t message = transport.registerMessage("FsasmLib:IPC");
    // Each round leaves one stale answer ahead of the right one, so three rounds show that
    // skipping works again for every message and not just the first.
    for (int i = 0; i < 3; ++i) {
        const auto sent = transport.sendMessage(message, 0, 0, 10000);
        EXPECT_TRUE(sent.sent);
        EXPECT_EQ(sent.answer, 1u); // not the 7 of the stale answer before it
    }
}

TEST_F(FsuipcTransportTest, ASilentServerTimesOutAndCancelEndsAnyWait) {
    startServer("UIPCMAIN", SocketServer::Mode::Silent);
    ASSERT_TRUE(transport.findWindow("UIPCMAIN"));
    const std::uint32_t message = transport.registerMessage("FsasmLib:IPC");
    // The wait is 20 ms, and the server has the packet but never answers, so this must end by the
    // timeout.
    auto sent = transport.sendMessage(message, 0, 0, 20);
    EXPECT_FALSE(sent.sent);
    EXPECT_EQ(sent.systemError, ETIMEDOUT);

    // A wait of a minute, cancelled once the server holds the message.
    std::thread canceller([&] {
        // The timed-out message above was the first packet, so the second is the one now being
        // waited for. Cancelling only then tests a wait in progress, not a call that was cancelled
        // beforehand.
        server->waitPackets(2);
        transport.cancel();
    });
    sent = transport.sendMessage(message, 0, 0, 60000);
    canceller.join();
    EXPECT_FALSE(sent.sent);
    EXPECT_EQ(sent.systemError, ECANCELED);
    // The cancel is lasting: later sleeps and sends end at once too, and no new message waits out
    // its minute.
    transport.sleepMs(60000); // returns at once after a cancel
    EXPECT_EQ(transport.sendMessage(message, 0, 0, 60000).systemError, ECANCELED);
}

// findWindow() must fail in every case, but refusal() is set only when the folder itself is not
// private. A missing folder, a missing server or a dead socket counts as no server and leaves the
// text empty.
TEST_F(FsuipcTransportTest, EndpointsSomeoneElseCouldControlAreRefused) {
    struct Case {
        const char* what;
        void (*prepare)(const std::filesystem::path& endpoint);
        bool refused;
    };
    const Case cases[] = {
        {"no folder", [](const std::filesystem::path& e) { std::filesystem::remove(e); }, false},
        {"no server", [](const std::filesystem::path&) {}, false},
        {"folder open to others", [](const std::filesystem::path& e) { ::chmod(e.c_str(), 0755); },
         true},
        {"folder is a link",
         [](const std::filesystem::path& e) {
             // The real folder keeps its mode 0700, so the link alone is the reason for the
             // refusal.
             std::filesystem::rename(e, e.string() + ".real");
             std::filesystem::create_directory_symlink(e.string() + ".real", e);
         },
         true},
        {"a file, not a socket",
         [](const std::filesystem::path& e) { writeFile(e / "UIPCMAIN", "x"); }, false},
        {"stale socket",
         [](const std::filesystem::path& e) {
             // Closing a bound socket leaves its file behind, so the name exists but nothing
             // listens there.
             const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
             const sockaddr_un address = addressOf(e / "UIPCMAIN");
             ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
             ::close(fd);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, so what one prepare step changes cannot affect the next.
        TempFolder local;
        const std::filesystem::path e = local / "fsuipc";
        std::filesystem::create_directory(e);
        ::chmod(e.c_str(), 0700);
        c.prepare(e);
        UnixFsuipcTransport t(e);
        EXPECT_FALSE(t.findWindow("UIPCMAIN"));
        EXPECT_EQ(!t.refusal().empty(), c.refused) << t.refusal();
        if (c.refused) {
            EXPECT_NE(t.refusal().find("not a private folder"), std::string::npos);
        }
    }
}

TEST_F(FsuipcTransportTest, AServerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a listener as another user";
    }
    // The child reports through this pipe once it listens or has failed, so the parent does not
    // look for the socket too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Binds in the private folder, then listens as "nobody".
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        const sockaddr_un address = addressOf(endpoint / "UIPCMAIN");
        // The order matters. The bind needs root's access to the 0700 folder, and the user changes
        // before listen() because the kernel reports to a connecting client the credentials the
        // listener had at that call.
        const bool ok =
            ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
            ::setresuid(65534, 65534, 65534) == 0 && ::listen(fd, 4) == 0;
        const char state = ok ? 'y' : 'n';
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &state, 1);
        ::pause(); // until the parent kills it
        ::_exit(0);
    }
    // A failed ASSERT returns from the test at once, so the clean-up sits in a destructor: kill
    // the child, collect it so that no zombie stays, and close the pipe.
    struct Reaper {
        pid_t child;
        int fds[2];
        ~Reaper() {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            ::close(fds[0]);
            ::close(fds[1]);
        }
    } reaper{child, {ready[0], ready[1]}};
    char state = 0;
    ASSERT_EQ(::read(ready[0], &state, 1), 1);
    ASSERT_EQ(state, 'y');
    EXPECT_FALSE(transport.findWindow("UIPCMAIN"));
    EXPECT_NE(transport.refusal().find("served by another user"), std::string::npos)
        << transport.refusal();
}

// The object is created beforehand under the name the client will choose. Opening the link must
// then fail, and the foreign object must still exist afterwards.
TEST_F(FsuipcTransportTest, AnAreaNameTakenAlreadyIsNeitherUsedNorRemoved) {
    startServer();
    const std::string object = UnixFsuipcTransport::mappingObjectName(areaName());
    const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    FsuipcClient client(transport);
    FsResult result{};
    EXPECT_FALSE(client.OpenFsLink(0, result));
    EXPECT_EQ(result, FsResult::MappingFailed);
    struct stat st {};
    EXPECT_EQ(::stat(("/dev/shm" + object).c_str(), &st), 0);
    ::shm_unlink(object.c_str());
    // The area is created before any message goes out, so the server heard nothing.
    EXPECT_TRUE(server->packets().empty());
}

TEST(FsuipcNamesTest, AtomsCountReferencesAndMessagesKeepTheirNumber) {
    // Registering names needs no endpoint, so a folder that does not exist will do.
    UnixFsuipcTransport t("/nonexistent");
    const std::uint32_t message = t.registerMessage("Kelvane test message");
    EXPECT_EQ(t.registerMessage("Kelvane test message"), message);
    EXPECT_NE(t.registerMessage("Kelvane other message"), message);
    // 0 means failure, as it lies outside the range of registered numbers.
    EXPECT_EQ(t.registerMessage(""), 0u);

    const std::uint16_t atom = t.addAtom("Kelvane test atom");
    ASSERT_NE(atom, 0);
    EXPECT_EQ(t.addAtom("Kelvane test atom"), atom);
    // The name was added twice, so the first delete leaves one reference and the text stays
    // readable; the second removes it.
    t.deleteAtom(atom);
    EXPECT_EQ(UnixFsuipcTransport::atomName(atom), "Kelvane test atom");
    t.deleteAtom(atom);
    EXPECT_EQ(UnixFsuipcTransport::atomName(atom), "");
    // 64 characters and the NUL need 65 bytes, one more than the name field of a packet.
    EXPECT_EQ(t.addAtom(std::string(64, 'a').c_str()), 0); // longer than a packet carries
}

// Each case asks for the record at offset 0. A record counts only if its type is known and its
// header and data lie wholly within the area. For the read of 0xFFFFFFFF bytes, a 32-bit sum with
// a 16-byte header would wrap to 15 and seem to fit.
TEST(FsuipcRequestAreaTest, AWalkStopsAtTheEndAndAtRecordsThatDoNotFit) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool record;
    };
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
        // The area is exactly as long as the case's bytes, so a cut-off header really ends at the
        // area's edge.
        std::vector<std::byte> area(c.bytes.size());
        std::memcpy(area.data(), c.bytes.data(), c.bytes.size());
        const FsuipcRequestArea walker(area);
        EXPECT_EQ(walker.recordAt(0).has_value(), c.record);
    }
}

// Encoding and decoding enforce the same limits: the exact packet size, and names that end in a
// NUL within their 64 bytes.
TEST(FsuipcPacketTest, PacketsRoundTripAndRefuseWhatTheyCannotCarry) {
    platform::FsuipcMessagePacket packet;
    packet.serial = 0x01020304;
    packet.message = 0xC000;
    packet.wParam = 0xC001;
    packet.messageName = "FsasmLib:IPC";
    packet.atomName = "FsasmLib:IPC:1A2B:1";
    std::array<std::byte, platform::FsuipcMessagePacket::kSize> bytes{};
    ASSERT_TRUE(packet.encode(bytes));
    EXPECT_EQ(bytes[0], std::byte{0x04}); // little-endian
    const auto back = platform::FsuipcMessagePacket::decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->serial, packet.serial);
    EXPECT_EQ(back->wParam, packet.wParam);
    EXPECT_EQ(back->atomName, packet.atomName);

    EXPECT_FALSE(platform::FsuipcMessagePacket::decode(std::span(bytes).first(143)));
    // Offset 80 is the atom name; filling its whole field leaves no room for the terminator.
    std::memset(bytes.data() + 80, 'x', 64); // a name without its NUL
    EXPECT_FALSE(platform::FsuipcMessagePacket::decode(bytes));
    packet.atomName = std::string(64, 'x');
    EXPECT_FALSE(packet.encode(bytes));

    // An answer is a serial and a result of four bytes each, so the first four bytes alone are
    // refused.
    const auto answer = platform::FsuipcAnswerPacket{7, 1}.encode();
    EXPECT_EQ(platform::FsuipcAnswerPacket::decode(answer)->result, 1u);
    EXPECT_FALSE(platform::FsuipcAnswerPacket::decode(std::span(answer).first(4)));
}

} // namespace
