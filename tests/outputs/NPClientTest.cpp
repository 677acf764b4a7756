/*
 * Checks the client library that games use to read Kelvane's shared block and to announce
 * themselves, along with the kvread command built on it. The tests write the block through
 * SharedMem, or leave it missing, locked or cut short, and check the result code as well as the
 * data. NPClientTest steers the library to objects of its own through environment variables, which
 * forked and spawned processes inherit. GameIdTest does the same for the announcement socket with
 * a temporary runtime directory.
 */
#include "client/NPClient.h"

#include "outputs/SharedMem.h"
#include "platform/MessageChannel.h"
#include "tests/outputs/SharedMemTestSupport.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Points the client library at this test's own block and mutex.
class NPClientTest : public ::testing::Test {
protected:
    NPClientTest() {
        setenv("KELVANE_SHM_NAME", names.block.c_str(), 1);
        setenv("KELVANE_MUTEX_NAME", ("/" + names.mutex).c_str(), 1); // a leading '/' is fine
    }
    // The variables belong to the whole process, so they are removed before another test runs.
    ~NPClientTest() override {
        unsetenv("KELVANE_SHM_NAME");
        unsetenv("KELVANE_MUTEX_NAME");
    }

    shmtest::UniqueNames names;
};

TEST_F(NPClientTest, ProviderIsKelvane) {
    EXPECT_STREQ(KV_Provider(), "Kelvane");
}

TEST_F(NPClientTest, ReportsNoBlockAndLeavesTheDataAlone) {
    KV_Data data{};
    // A marker value: a read that fails must leave the caller's structure as it was.
    data.counter = 7;
    EXPECT_EQ(KV_ReadData(&data), KV_NO_BLOCK);
    EXPECT_EQ(data.counter, 7);
    unsigned char bytes[KV_BLOCK_SIZE];
    EXPECT_EQ(KV_ReadBlock(bytes), KV_NO_BLOCK);
    // A null pointer is reported as KV_ERROR even though there is no block either, so the argument
    // check takes precedence.
    EXPECT_EQ(KV_ReadData(nullptr), KV_ERROR);
    // Reading never creates the block.
    platform::SharedMemory probe;
    // Asking for a single byte would accept a block of any usable size, so a failure here means
    // that the reads above did not create one.
    EXPECT_FALSE(probe.openExisting(names.block, 1, platform::SharedMemory::Access::ReadOnly));
}

TEST_F(NPClientTest, AnotherProcessReadsWhatKelvaneWrote) {
    SharedMem shm(names.block, names.mutex);
    shm.MapSharedMem();
    // The arguments after the counter are yaw, pitch, roll, x, y and z. All of these values are
    // exact in binary, so the checks below can compare with ==.
    shm.WriteSharedMem(0xBEEF, -1.0f, 2.0f, 0.5f, 3.0f, -6.0f, 2.5f);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Sent through the pipe as raw bytes, so its members must match those of the parent's
        // structure below in type and order.
        struct {
            int result;
            KV_Data data;
            unsigned char block[KV_BLOCK_SIZE];
        } reading{};
        reading.result = KV_ReadData(&reading.data);
        if (KV_ReadBlock(reading.block) != KV_OK) {
            // Folds a failed block read into the one result that the parent checks.
            reading.result = -1;
        }
        [[maybe_unused]] auto w = write(out[1], &reading, sizeof reading);
        // Leaves without running destructors or the test framework's teardown, which belong to the
        // parent.
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early makes read() return 0 instead of
    // blocking for ever.
    close(out[1]);
    struct {
        int result;
        KV_Data data;
        unsigned char block[KV_BLOCK_SIZE];
    } reading{};
    ASSERT_EQ(read(out[0], &reading, sizeof reading), static_cast<ssize_t>(sizeof reading));
    close(out[0]);
    waitpid(child, nullptr, 0);

    ASSERT_EQ(reading.result, KV_OK);
    EXPECT_EQ(reading.data.counter, 0xBEEF);
    EXPECT_EQ(reading.data.yaw, -1.0f);
    EXPECT_EQ(reading.data.pitch, 2.0f);
    EXPECT_EQ(reading.data.roll, 0.5f);
    EXPECT_EQ(reading.data.x, 3.0f);
    EXPECT_EQ(reading.data.y, -6.0f);
    EXPECT_EQ(reading.data.z, 2.5f);
    const auto bytes = shmtest::readBlock(names);
    EXPECT_EQ(std::memcmp(reading.block, bytes.data(), KV_BLOCK_SIZE), 0);
}

TEST_F(NPClientTest, IsBusyWhileAnotherProcessHoldsTheMutexAndRecoversFromADeadHolder) {
    SharedMem shm(names.block, names.mutex);
    shm.MapSharedMem();
    shm.WriteSharedMem(1, 0, 0, 0, 0, 0, 0);
    shmtest::MutexHolder holder(names.mutex);
    ASSERT_TRUE(holder.holding());
    KV_Data data{};
    // The lock is held by another process, and the read gives up with KV_BUSY instead of waiting
    // for as long as the holder lives.
    EXPECT_EQ(KV_ReadData(&data), KV_BUSY);
    holder.kill();
    // The holder died without unlocking. The next read must get past the abandoned lock and still
    // find the counter written before.
    EXPECT_EQ(KV_ReadData(&data), KV_OK);
    EXPECT_EQ(data.counter, 1);
}

TEST_F(NPClientTest, BlockWithoutItsMutexIsBusy) {
    platform::SharedMemory block;
    ASSERT_TRUE(block.open(names.block, KV_BLOCK_SIZE)); // the writer has not made the mutex yet
    KV_Data data{};
    EXPECT_EQ(KV_ReadData(&data), KV_BUSY);
}

// Announcing the game: a 4-byte datagram to $XDG_RUNTIME_DIR/kelvane/KV_GameID.
class GameIdTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X characters in place, which is why the pattern is a writable array.
    // The old XDG_RUNTIME_DIR is kept, with a flag that tells an unset variable from an empty one.
    GameIdTest() {
        char pattern[] = "/tmp/kvgameid-XXXXXX";
        runtimeDir = mkdtemp(pattern);
        const char* old = getenv("XDG_RUNTIME_DIR");
        if (old != nullptr) {
            savedRuntimeDir = old;
            hadRuntimeDir = true;
        }
        setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        mkdir((runtimeDir + "/kelvane").c_str(), 0700);
        socketPath = runtimeDir + "/kelvane/KV_GameID";
    }
    ~GameIdTest() override {
        if (receiver >= 0) {
            close(receiver);
        }
        // rmdir removes only empty directories, so the order is socket file, inner directory,
        // outer directory.
        unlink(socketPath.c_str());
        rmdir((runtimeDir + "/kelvane").c_str());
        rmdir(runtimeDir.c_str());
        if (hadRuntimeDir) {
            setenv("XDG_RUNTIME_DIR", savedRuntimeDir.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
    }
    // bind() creates the socket file, and a datagram socket needs no listen() or accept(). A
    // failed assertion in here ends only this helper, not the test that called it.
    void listen() {
        receiver = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }

    std::string runtimeDir;
    std::string savedRuntimeDir;
    bool hadRuntimeDir = false;
    std::string socketPath;
    int receiver = -1;
};

TEST_F(GameIdTest, SendsTheIdentityAsOneFourByteDatagram) {
    listen();
    for (std::int32_t id : {-42, 0, 2147483647}) {
        ASSERT_EQ(KV_SendGameID(id), KV_OK);
        // Larger than the message, so a datagram of more than four bytes would show in the length
        // that recv returns.
        std::array<unsigned char, 16> buffer{};
        ASSERT_EQ(recv(receiver, buffer.data(), buffer.size(), 0), 4);
        std::int32_t received;
        std::memcpy(&received, buffer.data(), 4);
        EXPECT_EQ(received, id);
    }
}

TEST_F(GameIdTest, ReportsWhenNothingListens) {
    EXPECT_EQ(KV_SendGameID(5), KV_NO_RECEIVER); // no socket file
    listen();
    close(receiver); // a socket file left behind by a dead Kelvane
    // Marks the socket as closed, so the destructor does not close the same descriptor number
    // again.
    receiver = -1;
    EXPECT_EQ(KV_SendGameID(5), KV_NO_RECEIVER);
}

// A game's announcement through the client library reaches Kelvane's receiver, negative
// identities included, hooks first, then the default handler.
TEST_F(GameIdTest, AnnouncementsReachKelvanesReceiverInOrder) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> seen;
    // The function passed in runs each call at once, on whichever thread delivers it, so the
    // handlers lock the mutex. The channel is declared after the mutex, the condition and the
    // list, and is therefore destroyed before them.
    platform::MessageChannel channel([](std::function<void()> call) { call(); },
                                     platform::MessageChannel::defaultPath());
    ASSERT_EQ(channel.path(), socketPath);
    channel.addHook([&](std::int32_t id) {
        std::lock_guard lock(mutex);
        seen.push_back("hook " + std::to_string(id));
    });
    channel.setDefaultHandler([&](std::int32_t id) {
        std::lock_guard lock(mutex);
        seen.push_back("default " + std::to_string(id));
        arrived.notify_all();
    });
    ASSERT_TRUE(channel.open()) << channel.errorText();
    for (std::int32_t id : {-7, 1234}) {
        ASSERT_EQ(KV_SendGameID(id), KV_OK);
    }
    std::unique_lock lock(mutex);
    // Two identities, each seen by the hook and the default handler, make four entries. The time
    // limit turns a lost announcement into a failure instead of a hang.
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() == 4; }));
    EXPECT_EQ(seen,
              (std::vector<std::string>{"hook -7", "default -7", "hook 1234", "default 1234"}));
}

// kvread, the command-line reader, through the same client library.
std::string runKvread(const std::string& arguments, int& status) {
    // Error output is merged into the result, so the checks can look for kvread's messages as well
    // as its data.
    const std::string command = std::string(KVREAD_PATH) + " " + arguments + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        output += buffer.data();
    }
    // This is the raw wait status; callers take the exit code out of it with WEXITSTATUS.
    status = pclose(pipe);
    return output;
}

TEST_F(NPClientTest, KvreadTellsALiveBlockFromAStaleOne) {
    int status = 0;
    std::string output = runKvread("--once", status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(output.find("does not exist"), std::string::npos) << output;

    // A block whose counter stands still: Kelvane has stopped.
    SharedMem shm(names.block, names.mutex);
    ASSERT_TRUE(shm.MapSharedMem()) << shm.errorText();
    // kvread prints angles in degrees, with 16383 standing for 180: -16383 becomes -180.000 and
    // 8191.5 becomes 90.000. The positions are printed as they are.
    shm.WriteSharedMem(321, -16383.0f, 8191.5f, 0.0f, 1.5f, -3.0f, 25.0f);
    output = runKvread("--once --json", status);
    EXPECT_EQ(WEXITSTATUS(status), 3);
    // Only the first line is compared, because the merged output also holds the message about the
    // stale block.
    EXPECT_EQ(output.substr(0, output.find('\n') + 1),
              "{\"yaw\":-180.000,\"pitch\":90.000,\"roll\":0.000,\"x\":1.500,"
              "\"y\":-3.000,\"z\":25.000,\"counter\":321,\"live\":false}\n");
    EXPECT_NE(output.find("not being updated"), std::string::npos) << output;

    // A block rewritten as Kelvane does: live.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // A counter that changes every 10 ms is what makes the block count as live; being 16 bits
        // wide, it wraps to 0 after 65535.
        for (std::uint16_t counter = 1; !stop.load(); ++counter) {
            shm.WriteSharedMem(counter, 0, 0, 0, 0, 0, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    output = runKvread("--once --json", status);
    // The writer uses shm and stop by reference, so it has to be stopped and joined before either
    // goes out of scope.
    stop = true;
    writer.join();
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("\"live\":true}"), std::string::npos) << output;

    output = runKvread("--bogus", status);
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

// The block or its mutex opened to others, or truncated under the reader: never trusted,
// never a crash.
TEST_F(NPClientTest, ObjectsOpenToOthersAreNotReadAndATruncatedBlockDoesNotCrash) {
    SharedMem shm(names.block, names.mutex);
    ASSERT_TRUE(shm.MapSharedMem()) << shm.errorText();
    shm.WriteSharedMem(5, 1, 2, 3, 4, 5, 6);
    KV_Data data{};
    ASSERT_EQ(KV_ReadData(&data), KV_OK);

    // Opens up one object at a time while the other keeps mode 0600, so each is shown to be
    // checked by itself. The read that succeeds after the mode is restored shows that the
    // permissions are looked at again and not remembered from an earlier read.
    for (const std::string& name : {names.block, names.mutex}) {
        const int fd = shm_open(("/" + name).c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(fchmod(fd, 0644), 0); // readable by everyone: someone else could write it
        EXPECT_EQ(KV_ReadData(&data), KV_NOT_TRUSTED) << name;
        ASSERT_EQ(fchmod(fd, 0600), 0);
        EXPECT_EQ(KV_ReadData(&data), KV_OK) << name;
        close(fd);
    }

    const int fd = shm_open(("/" + names.block).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // Touching a mapped page beyond the end of its object raises SIGBUS. The client has already
    // read this block at full size, so it must notice the new size before it copies anything.
    ASSERT_EQ(ftruncate(fd, 0), 0);
    close(fd);
    EXPECT_EQ(KV_ReadData(&data), KV_NO_BLOCK); // a short block is no block
}

} // namespace
