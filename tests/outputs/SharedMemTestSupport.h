#pragma once

// Test support for the shared-memory block: object names of the test's own, a reader's view
// of the block, and a second process that holds the block's mutex.

#include "outputs/SharedMem.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMemory.h"
#include "tests/support/MutexHolder.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace shmtest {

using ::MutexHolder;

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

} // namespace shmtest
