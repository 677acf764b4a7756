/*
 * Reads the monotonic clock afresh on each call as nanoseconds; the millisecond count is that
 * reading divided down and cut to 32 bits.
 */
#include "platform/Clock.h"

#include <time.h>

namespace platform::Clock {

namespace {
std::uint64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}
} // namespace

std::uint32_t tickCount() {
    return static_cast<std::uint32_t>(monotonicNs() / 1'000'000u);
}

std::uint64_t performanceCounter() {
    return monotonicNs();
}

} // namespace platform::Clock
