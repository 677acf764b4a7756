#include "tracking/Response.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

// The frame routine looks values up on its own thread while the user-interface thread
// rebuilds the curve. Both curves are non-zero at the probed indices, so a reader that saw
// a table being zeroed or half built would read 0 or a value of neither curve.
TEST(ResponseCurveThreadTest, LookupNeverSeesATableBeingRebuilt) {
    auto curve = std::make_unique<ResponseCurve>();
    curve->ApplyPreset(0);
    const float linear10 = curve->lookup(10000);
    const float linearFull = curve->fullScaleOutput();
    const float linearAngle = curve->angleAt(10000);
    const float linearFullAngle = curve->fullScaleAngle();
    curve->ApplyPreset(6);
    const float soft10 = curve->lookup(10000);
    const float softFull = curve->fullScaleOutput();
    const float softAngle = curve->angleAt(10000);
    const float softFullAngle = curve->fullScaleAngle();
    ASSERT_NE(linear10, soft10);
    ASSERT_NE(linearFull, softFull);
    ASSERT_NE(linear10, 0.0f);
    ASSERT_NE(soft10, 0.0f);

    std::atomic<bool> stop{false};
    std::atomic<bool> started{false};
    std::atomic<long> reads{0};
    std::atomic<long> bad{0};
    std::thread reader([&] {
        long n = 0;
        long wrong = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            const float v = curve->lookup(10000);
            const float m = curve->lookup(-10000);
            const float f = curve->fullScaleOutput();
            const float a = curve->angleAt(10000);
            const float fa = curve->fullScaleAngle();
            if ((v != linear10 && v != soft10) || (m != -linear10 && m != -soft10) ||
                (f != linearFull && f != softFull) || (a != linearAngle && a != softAngle) ||
                (fa != linearFullAngle && fa != softFullAngle)) {
                ++wrong;
            }
            ++n;
            started.store(true, std::memory_order_relaxed);
        }
        reads = n;
        bad = wrong;
    });
    while (!started.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
    }
    const CurvePoints linear = ResponseCurve::presetPoints(0);
    const CurvePoints soft = ResponseCurve::presetPoints(6);
    for (int i = 0; i < 100; ++i) {
        curve->SetControlPoints(i % 2 == 0 ? linear : soft);
        curve->ApplyPreset(i % 2 == 0 ? 6 : 0);
    }
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
}

} // namespace
