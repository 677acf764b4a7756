#pragma once

// Test support for the shared-memory block: object names of the test's own, a reader's view
// of the block, and a second process that holds the block's mutex.

#include "outputs/SharedMem.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMemory.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace shmtest {

// Names no other test run and no running Kelvane uses; removed again by the destructor.
struct UniqueNames {
    UniqueNames() {
        static std::atomic<int> serial{0};
        const std::string stem =
            "KelvaneTest-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        block = stem + "-Mem";
        mutex = stem + "-Mutex";
    }
    ~UniqueNames() {
        platform::SharedMemory::unlink(block);
        platform::NamedMutex::unlink(mutex);
    }
    UniqueNames(const UniqueNames&) = delete;
    UniqueNames& operator=(const UniqueNames&) = delete;

    std::string block;
    std::string mutex;
};

using Bytes = std::array<unsigned char, sizeof(SharedMemBlock)>;

// The block as another process sees it, read under the mutex like a well-behaved reader.
inline Bytes readBlock(const UniqueNames& names) {
    Bytes bytes{};
    platform::SharedMemory view;
    platform::NamedMutex mutex;
    if (view.openExisting(names.block, bytes.size(), platform::SharedMemory::Access::ReadOnly) &&
        mutex.open(names.mutex)) {
        const auto r = mutex.lock(1000);
        std::memcpy(bytes.data(), view.data(), bytes.size());
        if (r == platform::NamedMutex::LockResult::Obtained ||
            r == platform::NamedMutex::LockResult::Abandoned) {
            mutex.unlock();
        }
    }
    return bytes;
}

inline std::uint16_t counterOf(const Bytes& bytes) {
    std::uint16_t c;
    std::memcpy(&c, bytes.data() + 2, 2);
    return c;
}

inline float floatAt(const Bytes& bytes, std::size_t offset) {
    float f;
    std::memcpy(&f, bytes.data() + offset, 4);
    return f;
}

// Another process that takes the named mutex and holds it until release() or kill().
class MutexHolder {
public:
    explicit MutexHolder(const std::string& mutexName) {
        int locked[2];
        int release[2];
        if (pipe(locked) != 0 || pipe(release) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(locked[0]);
            close(release[1]);
            platform::NamedMutex mutex;
            char ok = 'N';
            if (mutex.open(mutexName) &&
                mutex.lock(5000) != platform::NamedMutex::LockResult::TimedOut) {
                ok = 'L';
            }
            [[maybe_unused]] auto w = write(locked[1], &ok, 1);
            char c;
            [[maybe_unused]] auto r = read(release[0], &c, 1); // until release() or EOF
            mutex.unlock();
            _exit(0);
        }
        close(locked[1]);
        close(release[0]);
        releaseFd_ = release[1];
        char c = 0;
        holding_ = read(locked[0], &c, 1) == 1 && c == 'L';
        close(locked[0]);
    }
    ~MutexHolder() {
        if (pid_ > 0) {
            kill();
        }
    }
    MutexHolder(const MutexHolder&) = delete;
    MutexHolder& operator=(const MutexHolder&) = delete;

    bool holding() const { return holding_; }

    // Lets the holder unlock and exit.
    void release() {
        if (releaseFd_ >= 0) {
            close(releaseFd_);
            releaseFd_ = -1;
        }
        reap();
    }
    // Kills the holder while it still holds the mutex.
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
        }
        reap();
        if (releaseFd_ >= 0) {
            close(releaseFd_);
            releaseFd_ = -1;
        }
    }

private:
    void reap() {
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
    int releaseFd_ = -1;
    bool holding_ = false;
};

} // namespace shmtest
