/*
 * Pins the wake-up rules of the event and the tick arithmetic of the clock. The event tests cover
 * merged signals, a time-out and a wake-up from a second thread; the clock tests cover differences
 * across the 32-bit wrap and real elapsed time.
 */
#include "platform/Event.h"

#include "platform/Clock.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(Event, AutoResetsAndMergesSignals) {
    platform::Event e("UpdateOutput");
    EXPECT_EQ(e.name(), "UpdateOutput");
    EXPECT_FALSE(e.wait(0)); // initially not signalled
    e.set();
    e.set();
    EXPECT_TRUE(e.wait(0));
    EXPECT_FALSE(e.wait(0)); // two sets before a wait are one wake-up
}

TEST(Event, WaitTimesOutThenWakesOnSetFromAnotherThread) {
    platform::Event e;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.wait(20));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        e.set();
    });
    EXPECT_TRUE(e.wait(5000));
    setter.join();
}

TEST(Clock, TickDiffIsWrapSafe) {
    using platform::Clock::tickDiff;
    EXPECT_EQ(tickDiff(10u, 5u), 5);
    EXPECT_EQ(tickDiff(5u, 10u), -5);
    // 0xFFFFFFFC is 4 ticks before the wrap and 4 is 4 ticks past it, so the distance is 8.
    EXPECT_EQ(tickDiff(4u, 0xFFFFFFFCu), 8); // 8 ms after the wrap
    EXPECT_EQ(tickDiff(0xFFFFFFFCu, 4u), -8);
}

TEST(Clock, TickCountAdvancesWithTheMonotonicClock) {
    const auto a = platform::Clock::tickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    const auto b = platform::Clock::tickCount();
    // Allows one millisecond less than the sleep; the upper limit would expose a wrong unit, since
    // 15 ms counted in microseconds is 15000.
    EXPECT_GE(platform::Clock::tickDiff(b, a), 14);
    EXPECT_LT(platform::Clock::tickDiff(b, a), 5000);
}

} // namespace
