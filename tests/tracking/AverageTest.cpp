/*
 * Checks a moving average of 2D points through its public calls. Each Add returns the mean of the
 * samples held, and the tests compare it with hand-worked values along with the stored samples,
 * write position and running sums. A changed window takes effect through the Adds that follow, so
 * the resize tests fill the average first, call SetWindow, then replay a table of steps on the
 * same object.
 */
#include "tracking/Average.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// y carries 10 x the sample so that both coordinates are checked.
Point2D32f pt(float v) {
    return {v, 10 * v};
}

// Gives x values in storage order, not arrival order, so expected lists also show which slot was
// overwritten.
std::vector<float> xs(const TAverage& a) {
    std::vector<float> out;
    for (const Point2D32f& p : a.samples()) {
        out.push_back(p.x);
    }
    return out;
}

TEST(AverageTest, CreatedWithWindowFiveAndNoSamples) {
    TAverage a;
    EXPECT_EQ(a.Window(), 5);
    EXPECT_EQ(a.count(), 0);
}

TEST(AverageTest, SetWindowIgnoresZeroAndNegative) {
    TAverage a;
    for (int n : {0, -1, -100}) {
        a.SetWindow(n);
        EXPECT_EQ(a.Window(), 5) << n;
    }
    a.SetWindow(7);
    EXPECT_EQ(a.Window(), 7);
}

TEST(AverageTest, WindowThreeFillsThenSlides) {
    TAverage a;
    a.SetWindow(3);
    // While filling, the divisor is the count so far: (1 + 2) / 2 = 1.5. Once full it stays three:
    // (2 + 3 + 4) / 3 = 3.
    const float expected[] = {1, 1.5f, 2, 3, 4};
    for (int i = 0; i < 5; ++i) {
        const Point2D32f r = a.Add(pt(static_cast<float>(i + 1)));
        EXPECT_FLOAT_EQ(r.x, expected[i]) << i;
        EXPECT_FLOAT_EQ(r.y, 10 * expected[i]) << i;
        EXPECT_EQ(a.Average(), r);
    }
    EXPECT_EQ(a.count(), 3);
    // 4 and 5 overwrote 1 and 2 in place; 3 still sits in the last slot.
    EXPECT_EQ(xs(a), (std::vector<float>{4, 5, 3}));
}

TEST(AverageTest, WindowOfOneFollowsTheInput) {
    TAverage a;
    a.SetWindow(1);
    for (float v : {3.0f, -2.0f, 7.5f}) {
        EXPECT_EQ(a.Add(pt(v)).x, v);
    }
}

// One Add after a window change: samples, position and average afterwards.
struct Step {
    float add;
    std::vector<float> samples;
    int position;
    float average;
};

void runSteps(TAverage& a, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        const Point2D32f r = a.Add(pt(s.add));
        EXPECT_EQ(xs(a), s.samples) << "step " << i;
        EXPECT_EQ(a.position(), s.position) << "step " << i;
        EXPECT_FLOAT_EQ(r.x, s.average) << "step " << i;
        EXPECT_FLOAT_EQ(r.y, 10 * s.average) << "step " << i;
        // The running sums always equal the samples held.
        float sum = 0;
        // Summed from the expected list, so a dropped sample still counted in the sums fails here.
        for (float v : s.samples) {
            sum += v;
        }
        EXPECT_FLOAT_EQ(a.Sums().x, sum) << "step " << i;
    }
}

TEST(AverageTest, ShrinkFromFiveToTwoDropsOneSamplePerAdd) {
    TAverage a;
    for (int v = 1; v <= 5; ++v) {
        a.Add(pt(static_cast<float>(v)));
    }
    a.SetWindow(2);
    // Sums by step: 15 - 1 - 2 + 6 = 18 over 4, 18 - 3 - 4 + 7 = 18 over 3, 18 - 6 - 5 + 8 = 15
    // over 2.
    runSteps(a, {
                    // two old samples leave the sums, the new one enters
                    {6, {6, 3, 4, 5}, 0, 4.5f},
                    {7, {6, 7, 5}, 1, 6.0f},
                    // position was the last index: written one lower, position kept
                    {8, {7, 8}, 2, 7.5f},
                    // steady again, the position taken modulo the length
                    {9, {7, 9}, 1, 8.0f},
                    {10, {10, 9}, 0, 9.5f},
                });
}

TEST(AverageTest, GrowFromTwoToFourAppends) {
    TAverage a;
    a.SetWindow(2);
    a.Add(pt(1));
    a.Add(pt(2));
    a.SetWindow(4);
    // Nothing is dropped until four are held; then 5 replaces 1, giving 14 / 4 = 3.5.
    runSteps(a, {
                    {3, {1, 2, 3}, 2, 2.0f},
                    {4, {1, 2, 3, 4}, 3, 2.5f},
                    {5, {5, 2, 3, 4}, 0, 3.5f},
                });
}

TEST(AverageTest, ShrinkToOneFromTwo) {
    TAverage a;
    a.SetWindow(2);
    a.Add(pt(1));
    a.Add(pt(2));
    a.SetWindow(1);
    // Both old samples leave on the first Add.
    runSteps(a, {
                    {3, {3}, 0, 3.0f},
                    {4, {4}, 0, 4.0f},
                });
}

} // namespace
