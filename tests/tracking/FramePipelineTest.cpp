#include "tracking/FramePipeline.h"

#include "platform/Event.h"
#include "settings/IniFile.h"
#include "settings/Parameters.h"
#include "tests/support/FakeFrameHost.h"
#include "tests/support/ManualReferenceClock.h"
#include "tests/support/Projection.h"
#include "tracking/Models.h"
#include "tracking/Response.h"
#include "tracking/TrackingRig.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <numbers>
#include <vector>

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

// A frame of explicit points (half pixels from the corner).
struct Frame {
    Frame(std::vector<ImagePoint> p, ReferenceClock* clock, int width, int height)
        : pts(std::move(p)) {
        for (auto& q : pts) {
            ptrs.push_back(&q);
        }
        fp.points = ptrs.data();
        fp.count = static_cast<std::int32_t>(pts.size());
        fp.capacity = fp.count;
        fp.clock = clock;
        fp.width = width;
        fp.height = height;
    }
    std::vector<ImagePoint> pts;
    std::vector<ImagePoint*> ptrs;
    FramePoints fp;
};

// A pipeline on a fresh installation's configuration and the default profile's values,
// with linear curves on every axis.
class PipelineTest : public ::testing::Test, public TrackingRig {
protected:
    void SetUp() override {
        IniFile missing(std::filesystem::temp_directory_path() / "kelvane-no-such-file.ini");
        config.LoadSettings(missing);
        profile.LoadProfile(missing);
        for (auto& c : curves) {
            c->ApplyPreset(0);
        }
        pipeline = std::make_unique<FramePipeline>(*this, host);
        pipeline->applyProfileSmoothing();
        pipeline->setRunState(1);
    }

    // One frame at the manual clock's current time; then the clock moves one period on.
    void feed(std::vector<ImagePoint> points, std::int64_t period100ns = 333333,
              std::uint32_t periodMs = 33) {
        // The tests change the records directly; an owner publishes after each change.
        pipeline->publishSettings();
        Frame f(std::move(points), &clock, frameWidth, frameHeight);
        pipeline->onFrame(f.fp);
        clock.advance(period100ns);
        host.tick += periodMs;
    }
    void feed(FramePoints& fp) {
        fp.clock = &clock;
        fp.width = frameWidth;
        fp.height = frameHeight;
        pipeline->publishSettings();
        pipeline->onFrame(fp);
        clock.advance(333333);
        host.tick += 33;
    }
    // One point at (px, py) pixels from the frame corner. The point blending (a soft
    // deadband) lets a jump through only partly; `settled` primes it with the point so the
    // frame's value is exact.
    void feedOnePoint(double px, double py, bool settled = false) {
        if (settled) {
            pipeline->previousImagePoints[0] = {static_cast<float>(px - frameWidth / 2.0),
                                                static_cast<float>(py - frameHeight / 2.0)};
        }
        feed({{static_cast<std::int32_t>(std::lround(px * 2)),
               static_cast<std::int32_t>(std::lround(py * 2))}});
    }
    float sample(int axis, int l) const { return samples.sampleBuffers[axis][l].load(); }

    FakeFrameHost host;
    ManualReferenceClock clock;
    int frameWidth = 320;
    int frameHeight = 240;
    std::unique_ptr<FramePipeline> pipeline;
};

TEST_F(PipelineTest, CentringCountdownOfTenCentresNineFrames) {
    pipeline->demoStarted();
    std::vector<std::int32_t> after;
    int centringFrames = 0;
    for (int i = 0; i < 12; ++i) {
        if (pipeline->centringCountdown > 0) {
            ++centringFrames;
        }
        feedOnePoint(160 + i, 120, true); // the point moves: each centring frame re-centres
        after.push_back(pipeline->centringCountdown);
    }
    EXPECT_EQ(after, (std::vector<std::int32_t>{9, 8, 7, 6, 5, 4, 3, 2, 0, 0, 0, 0}));
    EXPECT_EQ(centringFrames, 9);
    // The ninth frame (x = 168) became the centre.
    EXPECT_FLOAT_EQ(pipeline->centreOffset[AxisIndex::Yaw],
                    static_cast<float>(-(8.0 / 160.0) * 0.4 * std::numbers::pi));
}

TEST_F(PipelineTest, CenterButtonCentresOnExactlyOneValidFrame) {
    profile.Dynamic = 38; // no axis smoothing: values are exact
    pipeline->setDynamic(38);
    feedOnePoint(200, 120, true);
    pipeline->centreOnNextFrame();
    feedOnePoint(200, 120, true);
    EXPECT_EQ(pipeline->centringCountdown, 0);
    EXPECT_FALSE(pipeline->centreOnce);
    // A centring frame passes its value with weight 0.0001 against the previous one.
    EXPECT_NEAR(pipeline->axisValue[AxisIndex::Yaw], 0, 2);
    feedOnePoint(210, 120); // processed normally from the new centre: moves
    EXPECT_LT(pipeline->axisValue[AxisIndex::Yaw], 0);

    // A frame with the wrong count drops the request without centring.
    const float centre = pipeline->centreOffset[AxisIndex::Yaw];
    pipeline->centreOnNextFrame();
    feed({});
    EXPECT_EQ(pipeline->centringCountdown, 0);
    feedOnePoint(230, 120);
    EXPECT_FLOAT_EQ(pipeline->centreOffset[AxisIndex::Yaw], centre);
}

TEST_F(PipelineTest, OnePointAtTheRightEdgeGivesMinusPointFourPi) {
    feedOnePoint(320, 120, true);
    EXPECT_FLOAT_EQ(pipeline->rawPose[AxisIndex::Yaw], static_cast<float>(-0.4 * std::numbers::pi));
    EXPECT_FLOAT_EQ(pipeline->rawPose[AxisIndex::Pitch], 0);
    for (int a : {AxisIndex::Roll, AxisIndex::X, AxisIndex::Y, AxisIndex::Z}) {
        EXPECT_EQ(pipeline->rawPose[a], 0);
    }
}

TEST_F(PipelineTest, DisabledAxisKeepsItsRawValueAndOutputsIndexZeroAfterRecentre) {
    feedOnePoint(200, 150);
    const float pitch = pipeline->rawPose[AxisIndex::Pitch];
    profile.setAxisEnabled(AxisIndex::Pitch, false);
    feedOnePoint(250, 60);
    EXPECT_EQ(pipeline->rawPose[AxisIndex::Pitch], pitch);
    EXPECT_NE(pipeline->rawPose[AxisIndex::Yaw], 0);
    pipeline->centreOnNextFrame();
    feedOnePoint(250, 60);
    EXPECT_EQ(pipeline->axisValue[AxisIndex::Pitch], curves[AxisIndex::Pitch]->lookup(0));
}

TEST_F(PipelineTest, SampleRampsAndScheduleForOneAndFourSamples) {
    profile.Dynamic = 38;
    pipeline->setDynamic(38);
    struct Case {
        std::int32_t n;
        std::vector<std::int64_t> offsets; // 100-ns units after the frame
    };
    const Case cases[] = {
        {1, {0}}, {4, {0, 78125, 156250, 234375}}, // 1e7 / 32 x l / 4 at F = 30
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        config.NumberInterpolationSamples = c.n;
        config.InterpWebcamFPS = 30;
        feedOnePoint(160, 120);
        const float start = samples.interpolationStart[AxisIndex::Yaw];
        clock.clearAdvises();
        const std::int64_t t0 = clock.GetTime();
        feedOnePoint(180, 120);
        const float end = pipeline->axisValue[AxisIndex::Yaw];
        ASSERT_NE(start, end);
        EXPECT_EQ(samples.sampleCount, c.n);
        EXPECT_EQ(samples.sampleIndex, 0);
        for (int l = 0; l < c.n; ++l) {
            EXPECT_FLOAT_EQ(sample(AxisIndex::Yaw, l),
                            start + static_cast<float>(l + 1) / c.n * (end - start));
        }
        EXPECT_EQ(sample(AxisIndex::Yaw, c.n - 1), end);
        EXPECT_EQ(samples.interpolationStart[AxisIndex::Yaw], end);

        const auto advises = clock.advises();
        ASSERT_EQ(advises.size(), c.offsets.size() + 1);
        for (std::size_t l = 0; l < c.offsets.size(); ++l) {
            EXPECT_EQ(advises[l].base100ns, t0);
            EXPECT_EQ(advises[l].offset100ns, c.offsets[l]);
            EXPECT_EQ(advises[l].event, &updateOutput);
        }
        EXPECT_EQ(advises.back().offset100ns, 333333); // 1e7 / 30, rounded
        EXPECT_EQ(advises.back().event, &updateComplete);
        EXPECT_TRUE(updateOutput.wait(0)); // sample 0 is due at once
    }
}

TEST_F(PipelineTest, SampleCountAndWebcamRateOutsideTheirRangesGetDefinedSchedules) {
    struct Case {
        std::int32_t configuredCount, configuredFps;
        std::int32_t runCount;
        std::int64_t periodOffset;
    };
    const Case cases[] = {
        {0, 30, 1, 333333}, {-3, 30, 1, 333333}, {7, 30, 4, 333333},
        {2, 0, 2, 333333},  {2, -5, 2, 333333},  {2, 120, 2, 83333},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.configuredCount << " " << c.configuredFps);
        config.NumberInterpolationSamples = c.configuredCount;
        config.InterpWebcamFPS = c.configuredFps;
        clock.clearAdvises();
        feedOnePoint(170, 120);
        EXPECT_EQ(samples.sampleCount, c.runCount);
        EXPECT_GE(samples.currentIndex(), 0);
        EXPECT_LT(samples.currentIndex(), c.runCount);
        const auto advises = clock.advises();
        ASSERT_EQ(advises.size(), static_cast<std::size_t>(c.runCount) + 1);
        EXPECT_EQ(advises.back().offset100ns, c.periodOffset);
    }
}

TEST_F(PipelineTest, WrongPointCountHoldsEveryOutputAndReportsSearching) {
    feedOnePoint(200, 100);
    feedOnePoint(200, 100);
    const float held = pipeline->axisValue[AxisIndex::Yaw];
    feed({{10, 10}, {30, 30}});
    EXPECT_EQ(samples.trackingStatus, TrackingStatus::Searching);
    EXPECT_EQ(pipeline->pointCount, 2);
    EXPECT_EQ(pipeline->axisValue[AxisIndex::Yaw], held);
    for (int l = 0; l < samples.sampleCount; ++l) {
        EXPECT_EQ(sample(AxisIndex::Yaw, l), held);
    }
    feedOnePoint(200, 100);
    EXPECT_EQ(samples.trackingStatus, TrackingStatus::Tracking);
}

TEST_F(PipelineTest, NoSamplesNoticeOrStatusWhileVideoIsNotRunning) {
    pipeline->setRunState(2);
    samples.trackingStatus = TrackingStatus::Stopped;
    feedOnePoint(200, 100);
    EXPECT_EQ(samples.trackingStatus, TrackingStatus::Stopped);
    EXPECT_EQ(host.notices, 0);
    EXPECT_TRUE(clock.advises().empty());
    EXPECT_EQ(sample(AxisIndex::Yaw, 0), 0);
}

TEST_F(PipelineTest, AutomaticSampleCountBoundaries) {
    const std::pair<std::int32_t, std::int32_t> cases[] = {
        {0, 4}, {30, 4}, {34, 4}, {35, 3}, {44, 3}, {45, 2}, {64, 2}, {65, 1}, {120, 1}};
    pipeline->setAutoInterp(true);
    for (auto [fps, count] : cases) {
        pipeline->setInterpWebcamFPS(fps);
        EXPECT_EQ(config.NumberInterpolationSamples, count) << fps;
    }
    pipeline->setAutoInterp(false);
    pipeline->setExtraInterpSamples(0);
    pipeline->setInterpWebcamFPS(30);
    EXPECT_EQ(config.NumberInterpolationSamples, 1);
}

TEST_F(PipelineTest, FrameRateWindowAndJitterRule) {
    // The first second: framesPerSecond is 0, so every frame counts as jitter.
    for (int i = 0; i < 30; ++i) {
        feedOnePoint(160, 120);
    }
    EXPECT_EQ(pipeline->framesPerSecond, 0);
    feedOnePoint(160, 120); // 31st frame at 990 ms
    feedOnePoint(160, 120); // 1023 ms: opens the next window
    EXPECT_EQ(pipeline->framesPerSecond, 30);
    // The window-opening frame is measured against the new count (30): not jitter.
    EXPECT_EQ(pipeline->jitterPerSecond, 30);

    // A full window of steady frames, with one interval 20 % long and one 10 % long.
    int jitterExpected = 0;
    for (int i = 0; i < 29; ++i) {
        std::int64_t interval = 333333;
        if (i == 5) {
            interval = 400000; // 20 % longer: jitter
            ++jitterExpected;
        } else if (i == 10) {
            interval = 366666; // 10 % longer: not jitter
        }
        clock.advance(interval - 333333);
        feedOnePoint(160, 120);
    }
    host.tick += 40; // past the deadline
    feedOnePoint(160, 120);
    EXPECT_EQ(pipeline->jitterPerSecond, jitterExpected);
}

TEST_F(PipelineTest, FrameRateWindowWorksAcrossTheTickWrap) {
    host.tick = 0xFFFFFFFFu - 500;
    for (int i = 0; i < 31; ++i) {
        feedOnePoint(160, 120);
    }
    feedOnePoint(160, 120);
    EXPECT_EQ(pipeline->framesPerSecond, 30);
    for (int i = 0; i < 30; ++i) {
        feedOnePoint(160, 120);
    }
    EXPECT_EQ(pipeline->framesPerSecond, 30);
}

TEST_F(PipelineTest, TrayShownFreezesJitterAndPostsNoNotice) {
    for (int i = 0; i < 40; ++i) {
        feedOnePoint(160, 120);
    }
    const int notices = host.notices;
    const std::int32_t jitter = pipeline->jitterPerSecond;
    pipeline->setTrayShown(true);
    updateComplete.set(); // the end of the previous period has come
    for (int i = 0; i < 40; ++i) {
        clock.advance(1000); // irregular intervals would be jitter
        feedOnePoint(160, 120);
    }
    EXPECT_EQ(host.notices, notices);
    EXPECT_EQ(pipeline->jitterPerSecond, jitter);
    EXPECT_EQ(pipeline->framesPerSecond, 30);
}

TEST_F(PipelineTest, CentreWhileStoppedClearsOutputsAndPublishesOnce) {
    feedOnePoint(250, 100);
    feedOnePoint(250, 100);
    ASSERT_NE(sample(AxisIndex::Yaw, 0), 0);
    pipeline->setRunState(0);
    updateOutput.reset();
    pipeline->centreWhileStopped();
    EXPECT_EQ(pipeline->centreOffset[AxisIndex::Yaw], pipeline->rawPose[AxisIndex::Yaw]);
    for (int a = 0; a < kAxisCount; ++a) {
        EXPECT_EQ(samples.interpolationStart[a], 0);
        EXPECT_EQ(pipeline->smoothing.smoothedPrevious[a], 0);
        for (int l = 0; l < kMaxSamples; ++l) {
            EXPECT_EQ(sample(a, l), 0);
        }
    }
    EXPECT_TRUE(updateOutput.wait(0));
    EXPECT_EQ(pipeline->centringCountdown, 10);
}

TEST_F(PipelineTest, SensitivityCurveAndInversion) {
    profile.Dynamic = 38;
    pipeline->setDynamic(38);
    pipeline->centreOnNextFrame();
    feedOnePoint(160, 120, true);
    feedOnePoint(176, 120, true); // 16 px right: Yaw = -(16/160) x 0.4 pi rad = -7.2 degrees
    const float yaw = pipeline->axisValue[AxisIndex::Yaw];
    EXPECT_FLOAT_EQ(yaw, curves[AxisIndex::Yaw]->lookup(-7200));
    EXPECT_LT(yaw, 0);

    // Profile and global inversion cancel each other; either alone negates.
    const std::pair<bool, bool> cases[] = {{true, false}, {false, true}, {true, true}};
    for (auto [profileInv, globalInv] : cases) {
        profile.setInverted(AxisIndex::Yaw, profileInv);
        config.setInverted(AxisIndex::Yaw, globalInv);
        feedOnePoint(176, 120, true);
        EXPECT_FLOAT_EQ(pipeline->axisValue[AxisIndex::Yaw], profileInv != globalInv ? -yaw : yaw);
    }
    profile.setInverted(AxisIndex::Yaw, false);
    config.setInverted(AxisIndex::Yaw, false);

    // Half the profile sensitivity halves the index; a huge one uses the table's end.
    profile.setSensitivity(AxisIndex::Yaw, 50);
    feedOnePoint(176, 120, true);
    EXPECT_FLOAT_EQ(pipeline->axisValue[AxisIndex::Yaw], curves[AxisIndex::Yaw]->lookup(-3600));
    profile.setSensitivity(AxisIndex::Yaw, 200);
    config.setSensitivity(AxisIndex::Yaw, 200);
    feedOnePoint(320, 120, true);
    EXPECT_FLOAT_EQ(pipeline->axisValue[AxisIndex::Yaw], curves[AxisIndex::Yaw]->lookup(-50000));
}

// End to end: each LED model projected at known head poses; each motion moves its own axis
// with the sign the solver's conventions give, and leaves the others small.
struct MotionCase {
    const char* name;
    projection::HeadPose delta;
    int axis;
};

class PipelineMotionTest : public PipelineTest,
                           public ::testing::WithParamInterface<std::uint8_t> {};

// The motions go through the whole frame routine (half-pixel points, ordering, blending,
// centring, curves); the raw pose is compared in the harness's units with the tolerances of
// weak-perspective solvers: the moved axis within 30 % of its expected size, rotations of the
// other axes below 0.05 rad, translations below 2 units, depth within 5 % of its centre value.
TEST_P(PipelineMotionTest, EachMotionMovesItsOwnAxis) {
    const std::uint8_t method = GetParam();
    pipeline->selectTrackingMethod(method);
    profile.Dynamic = 38; // no axis smoothing: the settled frame gives the exact value
    pipeline->setDynamic(38);
    for (int a = 0; a < kAxisCount; ++a) {
        profile.setSensitivity(a, 20); // keep the curve index inside the table
    }
    const projection::Camera camera{560, 600, 640, 480};
    frameWidth = camera.width;
    frameHeight = camera.height;
    projection::Projector projector(projection::ModelDimensions::fromConfig(config), camera, 5);
    const auto perUnit = projection::expectedRawDelta(method, {1, 1, 1, 1, 1, 1}, camera.focalPx);

    // One point has two degrees of freedom and follows the LED's image position: moving
    // the head right gives a negative Yaw, moving it up a positive Pitch.
    const std::vector<MotionCase> cases =
        method == TrackingMethod::Method1P
            ? std::vector<MotionCase>{{"x", {.x = 20}, AxisIndex::Yaw},
                                      {"y", {.y = 20}, AxisIndex::Pitch}}
            : std::vector<MotionCase>{
                  {"yaw", {.yaw = 0.1}, AxisIndex::Yaw},
                  {"pitch", {.pitch = 0.1}, AxisIndex::Pitch},
                  {"roll", {.roll = 0.1}, AxisIndex::Roll},
                  {"x", {.x = 20}, AxisIndex::X},
                  {"y", {.y = 20}, AxisIndex::Y},
                  {"z", {.z = 40}, AxisIndex::Z},
              };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The point blending lets a jump through gradually: hold each pose for a while.
        auto hold = [&](const projection::HeadPose& hp) {
            auto frame = projector.project(method, hp);
            for (int i = 0; i < 300; ++i) {
                feed(frame.frame());
            }
        };
        hold({});
        std::array<double, kAxisCount> centre{};
        for (int a = 0; a < kAxisCount; ++a) {
            centre[a] = pipeline->rawPose[a];
        }
        pipeline->centreOnNextFrame();
        hold({});
        hold(c.delta);

        if (method == TrackingMethod::Method1P) {
            const double sign = c.axis == AxisIndex::Yaw ? -1.0 : 1.0;
            EXPECT_GT(pipeline->axisValue[c.axis] * sign, 0);
            EXPECT_NEAR(
                pipeline->axisValue[c.axis == AxisIndex::Yaw ? AxisIndex::Pitch : AxisIndex::Yaw],
                0, 1);
            continue;
        }
        const double amount = std::array{c.delta.yaw, c.delta.pitch, c.delta.roll,
                                         c.delta.x,   c.delta.y,     c.delta.z}[c.axis];
        for (int a = 0; a < kAxisCount; ++a) {
            const double moved = pipeline->rawPose[a] - centre[a];
            const double equivalent = moved / perUnit[a];
            if (a == c.axis) {
                EXPECT_GT(equivalent / amount, 0.7) << kAxisNames[a];
                EXPECT_LT(equivalent / amount, 1.3) << kAxisNames[a];
                // The output follows with the same sign (odd curves, no inversion).
                EXPECT_GT(pipeline->axisValue[a] * amount * perUnit[a], 0) << kAxisNames[a];
            } else if (a <= AxisIndex::Roll) {
                EXPECT_LT(std::fabs(equivalent), 0.05) << kAxisNames[a];
            } else if (a <= AxisIndex::Y) {
                EXPECT_LT(std::fabs(equivalent), 2.0) << kAxisNames[a];
            } else {
                EXPECT_LT(std::fabs(moved), 0.05 * std::fabs(centre[a])) << kAxisNames[a];
            }
        }
    }
}

std::string methodName(const ::testing::TestParamInfo<std::uint8_t>& info) {
    constexpr std::array<const char*, 4> names{"OneP", "ThreePClip", "ThreePCap", "FourP"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Methods, PipelineMotionTest,
                         ::testing::Values(TrackingMethod::Method1P, TrackingMethod::Method3PClip,
                                           TrackingMethod::Method3PCap, TrackingMethod::Method4P),
                         methodName);

// Sensitivities far outside the controls' range, as a hand-edited file may hold them, give the
// curve's end entry: the product is taken in 64 bits (21475 x 1000 x 200 overflows 32 bits).
// With "Precise pose" on, the frame routine publishes the exact pose (to within the points'
// half-pixel rounding) in the design's units; off, the design's approximation.
TEST_F(PipelineTest, PrecisePoseGivesTheExactPoseInTheDesignsUnits) {
    const projection::HeadPose moved{0.35, -0.25, 0.15, 15, -10, 40};
    for (std::uint8_t method :
         {TrackingMethod::Method3PClip, TrackingMethod::Method3PCap, TrackingMethod::Method4P}) {
        SCOPED_TRACE(static_cast<int>(method));
        for (bool precise : {false, true}) {
            config.PrecisePose = precise;
            config.FieldOfView = 60; // f = 320 / tan 30° at 640 pixels across
            pipeline->selectTrackingMethod(method);
            profile.Dynamic = 38;
            pipeline->setDynamic(38);
            const projection::Camera camera{320 / std::tan(30 * kDeg), 600, 640, 480};
            frameWidth = camera.width;
            frameHeight = camera.height;
            projection::Projector projector(projection::ModelDimensions::fromConfig(config), camera,
                                            5);
            projector.clipOuterLedsForward = true;
            const auto perUnit =
                projection::expectedRawDelta(method, {1, 1, 1, 1, 1, 1}, camera.focalPx);
            auto hold = [&](const projection::HeadPose& hp) {
                auto frame = projector.project(method, hp);
                for (int i = 0; i < 300; ++i) {
                    feed(frame.frame());
                }
                std::array<double, kAxisCount> raw{};
                for (int a = 0; a < kAxisCount; ++a) {
                    raw[a] = pipeline->rawPose[a];
                }
                return raw;
            };
            const auto rest = hold({});
            const auto turned = hold(moved);
            double worst = 0;
            const double truth[3] = {moved.yaw, moved.pitch, moved.roll};
            for (int a = 0; a < 3; ++a) {
                worst = std::max(worst, std::fabs((turned[a] - rest[a]) / perUnit[a] - truth[a]));
            }
            if (precise) {
                EXPECT_LT(worst, 0.5 * kDeg);
                if (method != TrackingMethod::Method3PClip) { // no clip correction terms
                    EXPECT_NEAR(turned[AxisIndex::X] - rest[AxisIndex::X], moved.x, 0.5);
                }
            } else {
                EXPECT_GT(worst, 1 * kDeg); // the design's approximation
            }
        }
    }
}

// The calibration's recording takes every clip frame while it records, with either solve:
// the terms of the frame's solve and its angles, lost frames counted apart; nothing before the
// start, after the stop, or for another model.
TEST_F(PipelineTest, CalibrationRecordsTheClipsFramesWhileItRecords) {
    pipeline->selectTrackingMethod(TrackingMethod::Method3PClip);
    projection::Projector projector(projection::ModelDimensions::fromConfig(config),
                                    {280, 600, frameWidth, frameHeight}, 3);
    projector.clipOuterLedsForward = true;
    auto turned = [&](double yaw) {
        return projector.project(TrackingMethod::Method3PClip, {yaw});
    };
    feed(turned(0).frame()); // before the start
    EXPECT_TRUE(pipeline->calibration.samples().empty());

    pipeline->calibration.start();
    for (const bool precise : {false, true}) {
        config.PrecisePose = precise;
        for (int i = 0; i < 5; ++i) {
            feed(turned(0.05 * i).frame());
            const auto recorded = pipeline->calibration.samples();
            ASSERT_FALSE(recorded.empty());
            EXPECT_EQ(recorded.back().terms.x, pose.lastClipTerms().x) << precise;
            EXPECT_EQ(recorded.back().terms.f02, pose.lastClipTerms().f02) << precise;
            EXPECT_EQ(recorded.back().yaw, pipeline->poseResult.yaw) << precise;
        }
    }
    pipeline->calibration.setPhase(CalibrationPhase::Nod);
    feed({{100, 100}, {200, 200}}); // two points: lost
    feed(turned(0.1).frame());
    EXPECT_EQ(pipeline->calibration.samples().size(), 11u);
    EXPECT_EQ(pipeline->calibration.samples().back().phase, CalibrationPhase::Nod);
    EXPECT_EQ(pipeline->calibration.lostFrames(), 1);

    pipeline->selectTrackingMethod(TrackingMethod::Method3PCap); // another model
    feed(projector.project(TrackingMethod::Method3PCap, {}).frame());
    pipeline->selectTrackingMethod(TrackingMethod::Method3PClip);
    pipeline->calibration.stop();
    feed(turned(0.2).frame());
    feed({{100, 100}});
    EXPECT_EQ(pipeline->calibration.samples().size(), 11u);
    EXPECT_EQ(pipeline->calibration.lostFrames(), 1);
}

TEST_F(PipelineTest, SensitivitiesOutOfRangeGiveTheCurvesEndWithoutOverflow) {
    profile.Dynamic = 38;
    pipeline->setDynamic(38);
    for (const auto& [game, global] :
         {std::pair{21475, 200}, std::pair{-21475, 200}, std::pair{2147483647, 2147483647}}) {
        profile.setSensitivity(AxisIndex::Yaw, game);
        config.setSensitivity(AxisIndex::Yaw, global);
        feedOnePoint(100, 120, true); // left of the centre: a positive yaw
        const float end = curves[AxisIndex::Yaw]->lookup(game > 0 ? 50000 : -50000);
        EXPECT_EQ(pipeline->axisValue[AxisIndex::Yaw], end) << game << " x " << global;
    }
}

} // namespace
