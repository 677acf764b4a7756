// The last second's median and 99th percentile.

#include "platform/RollingPercentiles.h"

#include <gtest/gtest.h>

namespace {

using platform::RollingPercentiles;

// Times are plain nanosecond numbers passed in by the tests, so no test waits for a real second.
constexpr std::int64_t kSecondNs = 1'000'000'000;
constexpr std::int64_t kMsNs = 1'000'000;

// The first roll() starts a second, record() collects into it, and the figures change only at a
// roll() one second later.
TEST(RollingPercentiles, FiguresAppearWhenTheSecondIsOver) {
    RollingPercentiles p;
    const std::int64_t t = 5 * kSecondNs;
    p.roll(t);
    for (std::uint32_t v = 1; v <= 100; ++v) {
        p.record(v, t + v * kMsNs);
    }
    EXPECT_EQ(p.count(), 0u); // the second is not over
    p.roll(t + kSecondNs);
    EXPECT_EQ(p.count(), 100u);
    EXPECT_EQ(p.medianUs(), 50u); // nearest rank: ceil(0.5 * 100) = 50th value
    EXPECT_EQ(p.p99Us(), 99u);
}

// Values arrive unsorted. For three of them the median is rank ceil(0.5 * 3) = 2, so 200, and the
// 99th percentile is rank ceil(0.99 * 3) = 3, so 300.
TEST(RollingPercentiles, NearestRankForSmallCounts) {
    RollingPercentiles p;
    p.roll(0 + 1);
    for (std::uint32_t v : {300u, 100u, 200u}) {
        p.record(v, 2);
    }
    p.roll(kSecondNs + 1);
    EXPECT_EQ(p.medianUs(), 200u);
    EXPECT_EQ(p.p99Us(), 300u);
}

// Old figures must not linger: an empty second reports zero.
TEST(RollingPercentiles, ASecondWithoutValuesClearsTheFigures) {
    RollingPercentiles p;
    p.roll(1);
    p.record(7, 2);
    p.roll(kSecondNs + 1);
    EXPECT_EQ(p.count(), 1u);
    p.roll(2 * kSecondNs + 1);
    EXPECT_EQ(p.count(), 0u);
    EXPECT_EQ(p.medianUs(), 0u);
}

TEST(RollingPercentiles, MoreValuesThanItHoldsKeepsTheFirstOnes) {
    RollingPercentiles p;
    p.roll(1);
    for (int i = 0; i < RollingPercentiles::kCapacity + 500; ++i) {
        p.record(10, 2);
    }
    p.roll(kSecondNs + 1);
    // The 500 values beyond the capacity are dropped, not counted.
    EXPECT_EQ(p.count(), static_cast<std::uint32_t>(RollingPercentiles::kCapacity));
    EXPECT_EQ(p.medianUs(), 10u);
}

} // namespace
