#pragma once

#include "platform/SharedMemory.h"

#include <cstddef>
#include <string>

namespace platform {

// A mutex shared by name between processes ("KelvaneMutex"): a process-shared, robust
// pthread mutex living in a POSIX shared-memory object of its own.
//
// Layout of the object (other processes, such as NPClient.so, rely on it): a 32-bit state
// word at offset 0 (0 fresh, 1 being initialised, 2 ready), the pthread_mutex_t at offset
// kMutexOffset, kObjectSize bytes in all. Whoever finds the state at 0 initialises the mutex,
// exactly once even when several processes open a fresh object together; the others wait
// briefly for the state to become ready.
class NamedMutex {
public:
    static constexpr std::size_t kMutexOffset = 8;
    static constexpr std::size_t kObjectSize = 64;

    enum class LockResult {
        Obtained,
        Abandoned, // obtained; the previous holder died while holding it
        TimedOut,
        Failed
    };

    NamedMutex() = default;
    NamedMutex(NamedMutex&&) noexcept = default;
    NamedMutex& operator=(NamedMutex&&) noexcept = default;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Opens the mutex "name", creating it when missing. Not initially owned.
    bool open(const std::string& name);
    void close() { memory_.close(); }
    bool isOpen() const { return memory_.isOpen(); }

    // Waits at most timeoutMs (monotonic clock) for the mutex. Obtained and Abandoned mean
    // the caller holds it and must unlock(); an abandoned mutex is made consistent first.
    LockResult lock(unsigned timeoutMs);
    void unlock();

    const std::string& errorText() const { return memory_.errorText(); }
    static void unlink(const std::string& name) { SharedMemory::unlink(name); }
    // Removes the name only when this instance created the object it still names.
    void unlinkIfCreated(const std::string& name) const { memory_.unlinkIfCreated(name); }

private:
    SharedMemory memory_;
};

} // namespace platform
