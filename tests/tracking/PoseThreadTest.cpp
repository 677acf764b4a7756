// Model set-ups on one thread while another solves, as the user-interface and capture
// threads do without a lock: every solve still gives finite numbers.
#include "tracking/Pose.h"

#include <array>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace {

bool allFinite(const PoseResult& p) {
    return std::isfinite(p.pitch) && std::isfinite(p.yaw) && std::isfinite(p.roll) &&
           std::isfinite(p.tx) && std::isfinite(p.ty) && std::isfinite(p.tz);
}

TEST(PoseThreads, SetUpsDuringSolvesNeverGiveUndefinedNumbers) {
    TPoseObject pose;
    pose.setClipModel({60, 60}, {80, 80});
    pose.setFourPointModel(70, 80, 100, 20, 40);
    std::atomic<bool> stop{false};
    std::thread ui([&] {
        for (int i = 0; i < 20000; ++i) {
            // Runs from 1 to 97 and wraps (i = 96 gives 97, i = 97 gives 1 again), so no model
            // dimension is ever set to zero.
            const auto f = static_cast<float>(1 + i % 97);
            if (i % 2 == 0) {
                pose.setClipModel({f, 60}, {80, f});
            } else {
                pose.setCapModel(70, f, 100);
            }
            pose.setFourPointModel(f, 80, 100, 20, 40);
            pose.setRotationOffset(i % 4, i % 300);
            pose.setClipMount(i % 2);
        }
        stop = true;
    });
    const std::array<Point2D32f, 3> three{{{2, -30}, {0, 0}, {-3, 40}}};
    const std::array<Point2D32f, 4> four{{{0, -20}, {-30, 10}, {0, 5}, {30, 10}}};
    int solves = 0;
    // Goes on until the set-ups have finished and at least 1000 rounds are done, so a set-up
    // thread that ends early still leaves a fixed minimum of solves checked.
    while (!stop || solves < 1000) {
        ASSERT_TRUE(allFinite(pose.clipPose(three)));
        ASSERT_TRUE(allFinite(pose.capPose(three)));
        PoseResult r;
        // The four-point solve can report that it has no pose; r is checked only when it reports
        // one.
        if (pose.fourPointPose(four, r)) {
            ASSERT_TRUE(allFinite(r));
        }
        ++solves;
    }
    ui.join();
}

} // namespace
