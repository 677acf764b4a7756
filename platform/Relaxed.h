#pragma once

#include <atomic>
#include <type_traits>

namespace platform {

// A value shared between threads without a lock: one thread writes it whole, others read it
// whole, and nothing orders other memory by it. Loads and stores are relaxed atomics, which
// cost the same as plain accesses on x86-64 and keep ThreadSanitizer informed.
// Copying reads the source once and stores the copy.
template <typename T>
class Relaxed {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 4,
                  "shared values are 32 bits or smaller");

public:
    constexpr Relaxed() noexcept : value_{} {}
    constexpr Relaxed(T v) noexcept : value_{v} {} // NOLINT: implicit by design
    Relaxed(const Relaxed& other) noexcept : value_{other.load()} {}
    Relaxed& operator=(const Relaxed& other) noexcept {
        store(other.load());
        return *this;
    }
    Relaxed& operator=(T v) noexcept {
        store(v);
        return *this;
    }

    T load() const noexcept { return value_.load(std::memory_order_relaxed); }
    void store(T v) noexcept { value_.store(v, std::memory_order_relaxed); }
    operator T() const noexcept { return load(); } // NOLINT: implicit by design

private:
    std::atomic<T> value_;
};

} // namespace platform
