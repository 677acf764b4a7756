#include "tracking/FramePipeline.h"

#include "capture/ReferenceClock.h"
#include "platform/Event.h"
#include "settings/Parameters.h"
#include "settings/Rounding.h"
#include "tracking/Models.h"
#include "tracking/Response.h"
#include "tracking/TrackingRig.h"

#include <cmath>
#include <span>
#include <stdexcept>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadToDeg = 180.0 / kPi;
constexpr double kOnePointRange = 1.2566370614359172; // 0.4 pi at the image edges
constexpr std::int64_t kSecond100ns = 10'000'000;
constexpr unsigned kTrayWaitMs = 100;

bool isRotation(int axis) {
    return axis <= AxisIndex::Roll;
}

} // namespace

FramePipeline::FramePipeline(TrackingRig& rig, FrameHost& host)
    : config_(rig.config), profile_(rig.profile), pose_(rig.pose), curves_(rig.curveArray()),
      samples_(rig.samples), updateOutput_(rig.updateOutput), updateComplete_(rig.updateComplete),
      completeSchedule_(rig.updateComplete), host_(host) {
    for (const ResponseCurve* curve : curves_) {
        if (curve == nullptr) {
            throw std::invalid_argument("the frame routine needs six response curves");
        }
    }
    publishSettings();
    settings_ = published_;
    loadCentre(config_);
}

void FramePipeline::publishSettings() {
    published_ = PipelineSettings::from(config_, profile_);
    settingsCell_.publish(published_);
}

void FramePipeline::loadCentre(const TConfig& config) {
    for (int a = 0; a < kAxisCount; ++a) {
        centreOffset[a] = config.getCenter(a);
    }
}

void FramePipeline::storeCentre(TConfig& config) const {
    for (int a = 0; a < kAxisCount; ++a) {
        config.setCenter(a, centreOffset[a]);
    }
}

void FramePipeline::FrameCallback(void* context, FramePoints* frame) {
    static_cast<FramePipeline*>(context)->onFrame(*frame);
}

void FramePipeline::onFrame(FramePoints& frame) {
    // One set of settings for the whole frame; a publication under way is taken next frame.
    settingsCell_.tryRead(settings_);
    latency.noteCapture(frame.captureTime100ns);
    const bool tray = trayShown;
    countFrame();
    if (!tray && frame.clock != nullptr) {
        // Jitter: a frame whose instantaneous rate is more than 15 % off the last second's
        // frame count. An interval of 0 (or a clock that went back) always counts.
        frameTime_ = frame.clock->GetTime();
        frameInterval_ = frameTime_ - previousFrameTime_;
        previousFrameTime_ = frameTime_;
        const double fps = framesPerSecond.load();
        const double rate =
            frameInterval_ > 0 ? static_cast<double>(kSecond100ns) / frameInterval_ : INFINITY;
        if (fps - 0.15 * fps > rate || !(rate <= fps + 0.15 * fps)) {
            ++jitterCounter_;
        }
        if (framesInWindow_ == 0) {
            jitterPerSecond = jitterCounter_;
            jitterCounter_ = 0;
        }
    }

    const std::uint8_t method = settings_.trackingMethod;
    pointCount = frame.count;
    frameWidth = frame.width;
    frameHeight = frame.height;
    const bool tracking = running();
    if (frame.count != requiredPointCount(method) || frame.points == nullptr) {
        pose_.forgetPrecisePose(); // the points are lost: the next pose starts afresh
        calibration.recordLost();
        if (tracking) {
            samples_.trackingStatus = TrackingStatus::Searching;
        }
    } else {
        if (method == TrackingMethod::Method3PClip) {
            SortClipPoints(frame);
        } else if (method == TrackingMethod::Method3PCap || method == TrackingMethod::Method4P) {
            SortCapPoints(frame);
        }

        const int width = frame.width;
        const int height = frame.height;
        const float halfW = static_cast<float>(width) / 2;
        const float halfH = static_cast<float>(height) / 2;
        for (int i = 0; i < frame.count; ++i) {
            const ImagePoint& p = *frame.points[i];
            const Point2D32f centred{static_cast<float>(p.x) / 2 - halfW,
                                     static_cast<float>(p.y) / 2 - halfH};
            points_[i] = conditionPoint(pointFilters[i], centred, previousImagePoints[i]);
            imagePoints[i][0] = points_[i].x;
            imagePoints[i][1] = points_[i].y;
        }
        if (tracking) {
            samples_.trackingStatus = TrackingStatus::Tracking;
        }

        computePose(method, width, height);
        Centre();
        smoothing.smoothFrame(work_, settings_, centringCountdown > 0);
        applyCurves();
        for (int a = 0; a < kAxisCount; ++a) {
            axisValue[a] = work_[a];
        }
    }

    finishCentring();

    if (tray) {
        // Hold the new ramp until the previous frame period has passed, so samples that
        // are still due are not overwritten.
        completeSchedule_.wait(kTrayWaitMs);
    }
    if (tracking) {
        writeSamples(frame.clock);
        if (!tray) {
            host_.postFrameNotice();
        }
    }
}

void FramePipeline::countFrame() {
    // The one-second window. Ticks are compared by their wrapping difference, so the window
    // keeps working when the 32-bit tick count wraps; the first frame always opens a window.
    const std::uint32_t t = host_.tickCount();
    lastFrameTick = t;
    if (!windowOpened_ || platform::Clock::tickDiff(t, windowDeadline_) > 0) {
        windowOpened_ = true;
        framesPerSecond = framesInWindow_;
        windowDeadline_ = t + 1000;
        framesInWindow_ = 0;
    } else {
        ++framesInWindow_;
    }
}

void FramePipeline::computePose(std::uint8_t method, int width, int height) {
    auto set = [this](int axis, float value) {
        if (settings_.axisEnabled[static_cast<std::size_t>(axis)]) {
            rawPose[axis] = value;
        }
    };
    const auto& points = points_;
    switch (method) {
    case TrackingMethod::Method1P:
        // A capture size of 0 (no video yet) gives no angle rather than a division by zero.
        if (width > 0 && height > 0) {
            set(AxisIndex::Yaw,
                static_cast<float>(-(points[0].x / (width / 2.0)) * kOnePointRange));
            set(AxisIndex::Pitch,
                static_cast<float>(-(points[0].y / (height / 2.0)) * kOnePointRange));
        }
        for (int a : {AxisIndex::Roll, AxisIndex::X, AxisIndex::Y, AxisIndex::Z}) {
            rawPose[a] = 0;
        }
        return;
    case TrackingMethod::Method3PClip:
    case TrackingMethod::Method3PCap: {
        const std::span<const Point2D32f, 3> three(points.data(), 3);
        if (settings_.precisePose) {
            // A failed precise solve leaves rawPose as it was, as a failed four-LED solve.
            const float f = settings_.focalPerWidth * static_cast<float>(width);
            const bool solved = method == TrackingMethod::Method3PClip
                                    ? pose_.preciseClipPose(three, f, poseResult)
                                    : pose_.preciseCapPose(three, f, poseResult);
            if (!solved) {
                calibration.recordLost();
                return;
            }
        } else {
            poseResult = method == TrackingMethod::Method3PClip ? pose_.clipPose(three)
                                                                : pose_.capPose(three);
        }
        if (method == TrackingMethod::Method3PClip) {
            if (pose_.lastClipSolved()) {
                calibration.record(pose_.lastClipTerms(), poseResult);
            } else {
                calibration.recordLost();
            }
        }
        set(AxisIndex::Yaw, 5 * poseResult.yaw);
        set(AxisIndex::Pitch, 5 * poseResult.pitch);
        set(AxisIndex::Roll, 2 * poseResult.roll);
        set(AxisIndex::X, poseResult.tx);
        set(AxisIndex::Y, -poseResult.ty);
        set(AxisIndex::Z, 10 * poseResult.tz);
        return;
    }
    case TrackingMethod::Method4P:
        // A failed solve leaves rawPose as it was.
        if (settings_.precisePose
                ? pose_.preciseFourPointPose(
                      points, settings_.focalPerWidth * static_cast<float>(width), poseResult)
                : pose_.fourPointPose(points, poseResult)) {
            set(AxisIndex::Yaw, poseResult.yaw);
            set(AxisIndex::Pitch, poseResult.pitch);
            set(AxisIndex::Roll, poseResult.roll);
            set(AxisIndex::X, poseResult.tx);
            set(AxisIndex::Y, -poseResult.ty);
            set(AxisIndex::Z, 10 * poseResult.tz);
        }
        return;
    default:
        return; // no frame matches an unknown method (its required count is 0)
    }
}

void FramePipeline::Centre() {
    if (centringCountdown > 0) {
        for (int a = 0; a < kAxisCount; ++a) {
            centreOffset[a] = rawPose[a];
        }
    }
    if (settings_.autoCentering) {
        // Slow drift of the centre towards the pose: the previous frame's output pulls it.
        const float speed = static_cast<float>(settings_.autoCenteringSpeed);
        for (int a = 0; a < kAxisCount; ++a) {
            const float k = (a == AxisIndex::X || a == AxisIndex::Y) ? 0.01f : 1e-5f;
            const float v = work_[a];
            centreOffset[a] = centreOffset[a] + speed * k * v / (std::fabs(v) + 1000);
        }
    }
    for (int a = 0; a < kAxisCount; ++a) {
        work_[a] = rawPose[a] - centreOffset[a];
    }
}

void FramePipeline::applyCurves() {
    for (int a = 0; a < kAxisCount; ++a) {
        const auto i = static_cast<std::size_t>(a);
        // 1000 per degree (rotations) or per pipeline unit at 100 % x 100 % sensitivity.
        // The product is taken in double precision, exact for every value the controls give:
        // values out of their range from a settings file (21475 x 1000 x 100 overflows 32 bits,
        // the largest int32 pair overflows 64) give a large index, limited below.
        const double gain = static_cast<double>(settings_.profileSensitivity[i]) * 1000.0 *
                            static_cast<double>(settings_.globalSensitivity[i]);
        double u = gain * 0.0001 * work_[a];
        if (isRotation(a)) {
            u *= kRadToDeg;
        }
        // Limited before rounding, so that no value (however large, or not a number) is
        // converted to an integer out of range.
        constexpr double kLimit = ResponseCurve::kLookupLimit;
        u = u < -kLimit ? -kLimit : (u > kLimit ? kLimit : (u == u ? u : 0.0));
        const std::int32_t index = roundHalfEven(u);
        work_[a] = curves_[a]->lookup(index);
        if (settings_.profileInverted[i] != settings_.globalInverted[i]) {
            work_[a] = -work_[a];
        }
    }
}

void FramePipeline::finishCentring() {
    // 2 -> 0, larger values count down, 1 stays 1: a start value of 10 centres nine frames.
    const std::int32_t c = centringCountdown;
    if (c == 2) {
        centringCountdown = 0;
    } else if (c > 1) {
        centringCountdown = c - 1;
    }
    if (centreOnce) {
        centreOnce = false;
        centringCountdown = 0;
    }
}

void FramePipeline::writeSamples(ReferenceClock* clock) {
    const std::int32_t n = clampSampleCount(settings_.sampleCount);
    // The last sample of the previous run is at that run's count, which may differ from
    // this one's when the setting changed in between.
    const std::int32_t previousN = clampSampleCount(samples_.sampleCount);
    for (int a = 0; a < kAxisCount; ++a) {
        auto& buffer = samples_.sampleBuffers[a];
        samples_.previousLastSample[a] = buffer[previousN - 1].load();
        const float start = samples_.interpolationStart[a];
        const float delta = work_[a] - start;
        for (int l = 0; l + 1 < n; ++l) {
            buffer[l] = start + static_cast<float>(l + 1) / static_cast<float>(n) * delta;
        }
        buffer[n - 1] = work_[a]; // the last sample is the frame's value itself, exactly
        samples_.interpolationStart[a] = work_[a];
    }
    samples_.sampleCount = n;
    samples_.startRun();

    if (clock == nullptr) {
        // No graph clock yet (a preroll frame): the first sample goes out at once.
        updateOutput_.set();
        return;
    }
    // Sample l is due l/n of a slightly faster camera's period (F + 2) after the frame, so
    // the whole run is out before the next frame; the period ends 1/F after it. The waiters
    // keep the schedules (see AdviseSchedule): sample 0 wakes the worker at once, which then
    // sleeps to each later sample by itself; the end of the period wakes nobody unless the
    // frame routine waits for it (in the tray).
    const std::int64_t t0 = clock->GetTime();
    latency.startRun(samples_.run.load(std::memory_order_relaxed), t0,
                     AdviseSchedule::monotonicNs());
    const double fps = scheduleFps(settings_.webcamFps);
    for (int l = 0; l < n; ++l) {
        const std::int64_t offset = roundHalfEven(static_cast<double>(kSecond100ns) / (fps + 2) *
                                                  l / static_cast<double>(n));
        clock->AdviseTime(t0, offset, updateOutput_, adviseCookies_[l]);
    }
    clock->AdviseTime(t0, roundHalfEven(static_cast<double>(kSecond100ns) / fps), updateComplete_,
                      adviseCookies_[kMaxSamples]);
}

std::int32_t FramePipeline::clampSampleCount(std::int32_t configured) {
    return configured < 1 ? 1 : (configured > kMaxSamples ? kMaxSamples : configured);
}

std::int32_t FramePipeline::scheduleFps(std::int32_t configured) {
    return configured < 1 ? 30 : configured;
}

// --- Handlers (user-interface thread).

void FramePipeline::centreOnNextFrame() {
    centringCountdown = 1;
    centreOnce = true;
}

void FramePipeline::centreHotkeyToggle() {
    centringCountdown = centringCountdown == 1 ? 0 : 1;
}

void FramePipeline::centreHotkeyHold(bool pressed) {
    centringCountdown = pressed ? 1 : 0;
}

void FramePipeline::centreWhileStopped() {
    for (int a = 0; a < kAxisCount; ++a) {
        centreOffset[a] = rawPose[a];
        smoothing.smoothedPrevious[a] = 0;
        samples_.interpolationStart[a] = 0;
        samples_.previousLastSample[a] = 0;
        for (auto& sample : samples_.sampleBuffers[a]) {
            sample = 0;
        }
    }
    updateOutput_.set();
    centringCountdown = 10;
}

void FramePipeline::videoStarted() {
    smoothing.requestSkipSmoothing();
}

void FramePipeline::demoStarted() {
    centringCountdown = 10;
}

bool FramePipeline::toggleSmoothStable() {
    return smoothing.toggleSmoothStable(profile_.SmoothStableMultiplier);
}

bool FramePipeline::toggleSmoothRaw() {
    return smoothing.toggleSmoothRaw(profile_.SmoothRawMultiplier);
}

void FramePipeline::setSmoothStableMultiplier(std::int32_t position) {
    profile_.SmoothStableMultiplier = position;
    smoothing.smoothStableChanged(position);
}

void FramePipeline::setSmoothRawMultiplier(std::int32_t position) {
    profile_.SmoothRawMultiplier = position;
    smoothing.smoothRawChanged(position);
}

void FramePipeline::setAverage(std::int32_t position) {
    profile_.Average = position;
    setPointFilterWindows(pointFilters, position);
}

void FramePipeline::setDynamic(std::int32_t position) {
    profile_.Dynamic = position;
    smoothing.setDynamic(position);
}

void FramePipeline::applyProfileSmoothing() {
    smoothing.resetForProfile();
    centringCountdown = 0;
    setPointFilterWindows(pointFilters, profile_.Average);
    smoothing.setDynamic(profile_.Dynamic);
}

std::int32_t FramePipeline::autoSampleCount(std::int32_t webcamFps) {
    if (webcamFps < 35) {
        return 4;
    }
    if (webcamFps < 45) {
        return 3;
    }
    return webcamFps < 65 ? 2 : 1;
}

void FramePipeline::setInterpWebcamFPS(std::int32_t fps) {
    config_.InterpWebcamFPS = fps;
    applyAutoSampleCount();
    publishSettings();
}

void FramePipeline::setAutoInterp(bool on) {
    config_.AutoNumberInterpolationSamples = on;
    applyAutoSampleCount();
    publishSettings();
}

void FramePipeline::applyAutoSampleCount() {
    if (config_.AutoNumberInterpolationSamples) {
        config_.NumberInterpolationSamples = autoSampleCount(config_.InterpWebcamFPS);
        publishSettings();
    }
}

void FramePipeline::setExtraInterpSamples(std::int32_t position) {
    config_.NumberInterpolationSamples = position + 1;
    publishSettings();
}

void FramePipeline::selectTrackingMethod(std::uint8_t method) {
    // The image points belong to the frame routine: clear the shared copy here; the frame
    // routine overwrites it from its own next frame.
    std::array<Point2D32f, 4> cleared{};
    for (auto& p : imagePoints) {
        p[0] = 0;
        p[1] = 0;
    }
    try {
        applyTrackingMethod(method, config_, pose_, cleared);
    } catch (...) {
        publishSettings(); // the method has changed even when its model was refused
        throw;
    }
    publishSettings();
}
