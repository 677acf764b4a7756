#include "platform/NamedMutex.h"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Result = platform::NamedMutex::LockResult;

std::string uniqueName(const char* what) {
    static std::atomic<int> serial{0};
    return "KelvaneTest-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + "-" + what;
}

struct Unlinker {
    std::string name;
    ~Unlinker() { platform::NamedMutex::unlink(name); }
};

// A child process that locks the mutex, reports, then waits to be told to go (or killed).
struct Holder {
    Holder(const std::string& name) {
        int up[2];
        int go[2];
        if (pipe(up) != 0 || pipe(go) != 0) {
            return;
        }
        pid = fork();
        if (pid == 0) {
            close(up[0]);
            close(go[1]); // else the read below never sees the end of the pipe
            platform::NamedMutex m;
            char c = m.open(name) && m.lock(5000) == Result::Obtained ? 'L' : 'N';
            [[maybe_unused]] auto w = write(up[1], &c, 1);
            [[maybe_unused]] auto r = read(go[0], &c, 1);
            m.unlock();
            _exit(0);
        }
        close(up[1]);
        close(go[0]);
        goFd = go[1];
        char c = 0;
        locked = read(up[0], &c, 1) == 1 && c == 'L';
        close(up[0]);
    }
    ~Holder() {
        close(goFd);
        waitpid(pid, nullptr, 0);
    }
    pid_t pid = -1;
    int goFd = -1;
    bool locked = false;
};

TEST(NamedMutex, LocksAndUnlocksAcrossOpeningsOfOneName) {
    const Unlinker name{uniqueName("mutex")};
    platform::NamedMutex a;
    platform::NamedMutex b;
    ASSERT_TRUE(a.open(name.name));
    ASSERT_TRUE(b.open(name.name));
    EXPECT_EQ(a.lock(100), Result::Obtained);
    a.unlock();
    EXPECT_EQ(b.lock(100), Result::Obtained);
    b.unlock();
}

TEST(NamedMutex, TimesOutWhileAnotherProcessHoldsIt) {
    const Unlinker name{uniqueName("held")};
    platform::NamedMutex m;
    ASSERT_TRUE(m.open(name.name));
    {
        Holder holder(name.name);
        ASSERT_TRUE(holder.locked);
        EXPECT_EQ(m.lock(20), Result::TimedOut);
    } // the holder unlocks and exits
    EXPECT_EQ(m.lock(1000), Result::Obtained);
    m.unlock();
}

TEST(NamedMutex, AMutexWhoseHolderDiedIsAbandonedOnceThenNormal) {
    const Unlinker name{uniqueName("dead")};
    platform::NamedMutex m;
    ASSERT_TRUE(m.open(name.name));
    {
        Holder holder(name.name);
        ASSERT_TRUE(holder.locked);
        kill(holder.pid, SIGKILL);
    }
    EXPECT_EQ(m.lock(1000), Result::Abandoned);
    m.unlock();
    EXPECT_EQ(m.lock(1000), Result::Obtained);
    m.unlock();
}

TEST(NamedMutex, AClosedMutexFailsToLock) {
    platform::NamedMutex m;
    EXPECT_EQ(m.lock(10), Result::Failed);
    m.unlock(); // harmless
}

// Processes that open a fresh name at the same time initialise the mutex once and then
// exclude each other: a non-atomic counter guarded by it loses no increment.
TEST(NamedMutex, ProcessesOpeningAFreshNameTogetherShareOneWorkingMutex) {
    const Unlinker name{uniqueName("fresh")};
    const Unlinker counterName{uniqueName("counter")};
    platform::SharedMemory counterMemory;
    ASSERT_TRUE(counterMemory.open(counterName.name, sizeof(long)));
    auto* counter = static_cast<volatile long*>(counterMemory.data());
    constexpr int kProcesses = 6;
    constexpr int kIncrements = 2000;
    pid_t children[kProcesses];
    for (pid_t& child : children) {
        child = fork();
        if (child == 0) {
            platform::NamedMutex m;
            if (!m.open(name.name)) {
                _exit(2);
            }
            for (int i = 0; i < kIncrements; ++i) {
                if (m.lock(5000) != Result::Obtained) {
                    _exit(3);
                }
                *counter = *counter + 1;
                m.unlock();
            }
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(*counter, static_cast<long>(kProcesses) * kIncrements);
}

} // namespace
