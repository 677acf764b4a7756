/*
 * Tests a mutex that processes share by name: locking with a time limit, taking over from a holder
 * that died, and use before opening. The competing holders are separate processes, either a
 * MutexHolder or forked children. Tests that open a mutex do so under a fresh name, which an
 * Unlinker removes at the end.
 */
#include "platform/NamedMutex.h"

#include "tests/support/MutexHolder.h"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Result = platform::NamedMutex::LockResult;

// The process id keeps test programs running side by side apart, and the counter keeps calls
// within one program apart, as in "KelvaneTest-1234-0-mutex".
std::string uniqueName(const char* what) {
    static std::atomic<int> serial{0};
    return "KelvaneTest-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + "-" + what;
}

// Declared ahead of the mutex in each test, so it is destroyed after it. The name is removed even
// when an ASSERT leaves the test early.
struct Unlinker {
    std::string name;
    ~Unlinker() { platform::NamedMutex::unlink(name); }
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
        MutexHolder holder(name.name);
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(m.lock(20), Result::TimedOut);
        holder.release(); // the holder unlocks and exits
    }
    EXPECT_EQ(m.lock(1000), Result::Obtained);
    m.unlock();
}

TEST(NamedMutex, AMutexWhoseHolderDiedIsAbandonedOnceThenNormal) {
    const Unlinker name{uniqueName("dead")};
    platform::NamedMutex m;
    ASSERT_TRUE(m.open(name.name));
    {
        MutexHolder holder(name.name);
        ASSERT_TRUE(holder.holding());
        holder.kill();
    }
    // Abandoned still means that the caller now owns the mutex, so it has to be unlocked. The next
    // lock is then an ordinary one.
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
    // volatile makes each read and write reach the shared memory but does not make the increment
    // atomic; only the mutex does that.
    auto* counter = static_cast<volatile long*>(counterMemory.data());
    constexpr int kProcesses = 6;
    constexpr int kIncrements = 2000;
    pid_t children[kProcesses];
    for (pid_t& child : children) {
        child = fork();
        if (child == 0) {
            platform::NamedMutex m;
            if (!m.open(name.name)) {
                // The exit status tells the parent what went wrong: 2 for opening, 3 for locking.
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
    // 6 processes times 2000 increments make 12000, and any lost update leaves less.
    EXPECT_EQ(*counter, static_cast<long>(kProcesses) * kIncrements);
}

} // namespace
