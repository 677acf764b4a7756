#pragma once

#include <cstdint>

namespace platform {

// The system's two time sources, on the monotonic clock.
namespace Clock {

// Milliseconds since an arbitrary start, as a 32-bit count that wraps after about 49.7 days.
// Compare two readings with tickDiff, never with < or >.
std::uint32_t tickCount();

// Signed difference a - b of two tick counts, correct across the wrap as long as the two
// readings are less than 2^31 ms apart.
constexpr std::int32_t tickDiff(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(a - b);
}

// The high-resolution performance counter and its frequency (counts per second).
std::uint64_t performanceCounter();
constexpr std::uint64_t performanceFrequency = 1'000'000'000; // nanoseconds

} // namespace Clock
} // namespace platform
