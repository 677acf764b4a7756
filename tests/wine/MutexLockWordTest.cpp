// What the Windows client DLL relies on when it looks at Kelvane's mutex without taking it:
// the lock word at KV_MUTEX_LOCKWORD_OFFSET holds the owner's thread id while the mutex is
// held, by a live or a dead owner's successor, and no owner bits while it is free.

#include "client/KelvaneBlock.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMemory.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class LockWord : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mutex.open(name)) << mutex.errorText();
        ASSERT_TRUE(view.openExisting(name, KV_MUTEX_OBJECT_SIZE,
                                      platform::SharedMemory::Access::ReadOnly));
    }
    void TearDown() override { platform::NamedMutex::unlink(name); }

    std::uint32_t owner() const {
        const auto* word = reinterpret_cast<const volatile std::uint32_t*>(
            static_cast<const unsigned char*>(view.data()) + KV_MUTEX_LOCKWORD_OFFSET);
        return *word & KV_MUTEX_OWNER_MASK;
    }

    std::string name = "KelvaneLockWordTest-" + std::to_string(::getpid());
    platform::NamedMutex mutex;
    platform::SharedMemory view; // the reader's own read-only mapping, as the DLL has
};

TEST_F(LockWord, ShowsTheHolderAndNothingWhenFree) {
    EXPECT_EQ(owner(), 0u);
    ASSERT_EQ(mutex.lock(100), platform::NamedMutex::LockResult::Obtained);
    EXPECT_EQ(owner(), static_cast<std::uint32_t>(::syscall(SYS_gettid)));
    mutex.unlock();
    EXPECT_EQ(owner(), 0u);
}

TEST_F(LockWord, AHolderThatDiedLeavesNoOwner) {
    const pid_t child = ::fork();
    if (child == 0) {
        platform::NamedMutex m;
        ::_exit(m.open(name) && m.lock(100) == platform::NamedMutex::LockResult::Obtained ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(owner(), 0u); // the kernel cleared the dead owner's id
    EXPECT_EQ(mutex.lock(100), platform::NamedMutex::LockResult::Abandoned);
    EXPECT_NE(owner(), 0u);
    mutex.unlock();
    EXPECT_EQ(owner(), 0u);
}

} // namespace
