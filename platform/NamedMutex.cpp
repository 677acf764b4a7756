/*
 * Builds a lock that separate processes share by name out of a state word and a robust pthread
 * mutex, both inside one shared-memory object. Opening maps the object, and a compare-and-swap on
 * the state word picks the single opener that sets up the mutex, while others poll until it is
 * ready. Locking turns a relative timeout into a monotonic deadline and maps the pthread result to
 * a LockResult. An open must succeed before a lock can, and each Obtained or Abandoned result
 * needs one unlock.
 */
#include "platform/NamedMutex.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <pthread.h>
#include <thread>
#include <time.h>

#if defined(__SANITIZE_THREAD__)
#define KELVANE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELVANE_TSAN 1
#endif
#endif
#ifdef KELVANE_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

namespace {

enum : std::uint32_t { kFresh = 0, kInitialising = 1, kReady = 2 };
// With the mutex at offset 8 of 64 bytes, a pthread_mutex_t may take at most 56 bytes; a platform
// where it is larger fails to compile instead of overrunning the object.
static_assert(NamedMutex::kMutexOffset + sizeof(pthread_mutex_t) <= NamedMutex::kObjectSize);
static_assert(NamedMutex::kMutexOffset % alignof(pthread_mutex_t) == 0);

// How long an opener waits for another process to finish initialising a fresh object.
constexpr auto kInitWait = std::chrono::seconds(1);

std::atomic_ref<std::uint32_t> stateOf(void* object) {
    return std::atomic_ref<std::uint32_t>(*static_cast<std::uint32_t*>(object));
}

pthread_mutex_t* mutexOf(void* object) {
    return reinterpret_cast<pthread_mutex_t*>(static_cast<unsigned char*>(object) +
                                              NamedMutex::kMutexOffset);
}

bool initialise(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        return false;
    }
    const bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
                    pthread_mutex_init(mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

int clockLock(pthread_mutex_t* mutex, const timespec& deadline) {
#ifdef KELVANE_TSAN
    // ThreadSanitizer does not intercept pthread_mutex_clocklock: report the lock to it, or
    // it takes the unlock for a fault and misses what the mutex orders.
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
    const int result = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
    // EOWNERDEAD also leaves the caller owning the mutex, so it must be reported as a successful
    // lock.
    const bool held = result == 0 || result == EOWNERDEAD;
    __tsan_mutex_post_lock(mutex, __tsan_mutex_try_lock | (held ? 0 : __tsan_mutex_try_lock_failed),
                           0);
    return result;
#else
    return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
#endif
}

} // namespace

bool NamedMutex::open(const std::string& name) {
    if (!memory_.open(name, kObjectSize)) {
        return false;
    }
    auto state = stateOf(memory_.data());
    std::uint32_t expected = kFresh;
    if (state.compare_exchange_strong(expected, kInitialising, std::memory_order_acquire)) {
        if (!initialise(mutexOf(memory_.data()))) {
            // Back to fresh, so that a later open can try the initialisation again.
            state.store(kFresh, std::memory_order_release);
            memory_.close();
            return false;
        }
        // The release store pairs with the acquire load in the waiting loop: whoever reads kReady
        // also sees the finished mutex.
        state.store(kReady, std::memory_order_release);
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + kInitWait;
    while (state.load(std::memory_order_acquire) != kReady) {
        if (std::chrono::steady_clock::now() >= deadline) {
            memory_.close();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

NamedMutex::LockResult NamedMutex::lock(unsigned timeoutMs) {
    if (!memory_.isOpen()) {
        return LockResult::Failed;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
    // Both addends are below one second, so a single carry is enough: 400,000,000 ns plus a
    // timeout of 2750 ms gives 2 s and 1,150,000,000 ns, which becomes 3 s and 150,000,000 ns.
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1'000'000L;
    if (deadline.tv_nsec >= 1'000'000'000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1'000'000'000L;
    }
    pthread_mutex_t* mutex = mutexOf(memory_.data());
    switch (clockLock(mutex, deadline)) {
    case 0:
        return LockResult::Obtained;
    case EOWNERDEAD:
        // Without this the mutex becomes unusable for everyone once we unlock it.
        pthread_mutex_consistent(mutex);
        return LockResult::Abandoned;
    case ETIMEDOUT:
        return LockResult::TimedOut;
    default:
        return LockResult::Failed;
    }
}

void NamedMutex::unlock() {
    if (memory_.isOpen()) {
        pthread_mutex_unlock(mutexOf(memory_.data()));
    }
}

} // namespace platform
