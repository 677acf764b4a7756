#pragma once

// FramePipeline: the frame routine and its state. Once per processed camera frame the
// point-detection filter calls onFrame with the frame's spots; it turns them into the six
// conditioned axis values (Yaw, Pitch, Roll, X, Y, Z), writes a ramp of interpolation samples
// into OutputSamples and schedules "UpdateOutput" on the capture graph's reference clock, so
// that the output worker publishes the samples spread over one camera period.
//
// Threads: onFrame runs on the filter's streaming thread. The handlers (the methods under
// "User-interface thread") run on the user-interface thread at any time. Every field that
// both threads touch is a relaxed atomic of 32 bits or less (platform::Relaxed), written
// whole by one side and read whole by the other; the status refresh reads the "frame" fields
// after the frame notice. The hand-over to the output worker goes through OutputSamples (see
// its header for the order of writes). Fields marked "capture" are the frame routine's own.

#include "capture/AdviseSchedule.h"
#include "capture/FramePoints.h"
#include "platform/Clock.h"
#include "platform/Relaxed.h"
#include "platform/SnapshotCell.h"
#include "settings/Types.h"
#include "tracking/Average.h"
#include "tracking/LatencyStats.h"
#include "tracking/OutputSamples.h"
#include "tracking/PipelineSettings.h"
#include "tracking/Pose.h"
#include "tracking/RotationCalibration.h"
#include "tracking/Smoothing.h"

#include <array>
#include <cstdint>

class TConfig;
class TProfile;
class ResponseCurve;
struct TrackingRig;

namespace platform {
class Event;
}

// What the frame routine tells its owner (the engine, tests). Called on the capture thread:
// implementations must only queue or wake, never block.
class FrameHost {
public:
    virtual ~FrameHost() = default;
    // The frame notice to the main window; it must only queue (never block the frame).
    virtual void postFrameNotice() = 0;
    // The system tick count in milliseconds (wrapping 32 bits).
    virtual std::uint32_t tickCount() { return platform::Clock::tickCount(); }
};

class FramePipeline {
public:
    using Curves = std::array<const ResponseCurve*, kAxisCount>;

    // The rig and the host are the caller's and outlive the pipeline. The output worker waits
    // on the rig's `updateOutput`; the frame routine waits on its `updateComplete` while the
    // tray icon is shown. The configuration and the profile are the owner's records: the frame
    // routine reads them only through the snapshot that publishSettings takes (and takes one
    // at construction).
    FramePipeline(TrackingRig& rig, FrameHost& host);
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    // The frame routine. May reorder frame.points in place.
    void onFrame(FramePoints& frame);
    // The filter's callback shape; context is the pipeline.
    static void FrameCallback(void* context, FramePoints* frame);

    // --- User-interface thread.

    // Takes a new snapshot of what the frame routine reads of the configuration and the
    // profile; the next frame uses it whole. Call after every change of either record.
    void publishSettings();
    const PipelineSettings& publishedSettings() const { return published_; }

    // The video manager's run state (0 stopped, 1 running, 2 paused), as the owner learns it.
    void setRunState(std::uint8_t state) { runState = state; }
    // The main window is minimised into the tray.
    void setTrayShown(bool shown) { trayShown = shown; }

    // The centre offsets from the configuration (applying it), and back into it (closing).
    void loadCentre(const TConfig& config);
    void storeCentre(TConfig& config) const;

    // The Center button: the next frame with the right point count takes its raw pose as centre;
    // a frame with the wrong count drops the request.
    void centreOnNextFrame();
    // Center hot key in press mode: 1 -> 0, anything else -> 1 (while 1, every frame re-centres).
    void centreHotkeyToggle();
    // Center hot key in hold mode: 1 on press, 0 on release.
    void centreHotkeyHold(bool pressed);
    // Center hot key while video is not running: centre on the last raw pose at once, clear
    // the smoothing memory and every output sample, publish once, then centre on the next
    // nine frames.
    void centreWhileStopped();
    // Start (0 -> 1) and resume (2 -> 1): the next processed frame passes unsmoothed.
    void videoStarted();
    // The demonstration video starts or restarts at its end: nine centring frames.
    void demoStarted();

    // The SmoothStable and SmoothRaw hot keys: toggle the mode from the profile's multiplier.
    bool toggleSmoothStable();
    bool toggleSmoothRaw();
    // tbSmoothStable (1..50) and tbSmoothRaw (1..98).
    void setSmoothStableMultiplier(std::int32_t position);
    void setSmoothRawMultiplier(std::int32_t position);
    // tbAverage: profile Average and the window of the four point filters.
    void setAverage(std::int32_t position);
    // tbDynamicDeadzone: profile Dynamic and the dynamic scale.
    void setDynamic(std::int32_t position);
    // After a profile has been loaded: both smoothing modes off, zoom multiplier 1, no
    // centring, the point filter window and the dynamic scale from the profile. (The owner
    // reloads the six curves.)
    void applyProfileSmoothing();

    // The sample count the automatic rule gives for a webcam frame rate.
    static std::int32_t autoSampleCount(std::int32_t webcamFps);
    // udInterpWebcamFPS: the rate, then the automatic rule.
    void setInterpWebcamFPS(std::int32_t fps);
    // cbAutoInterp: the option; when on, the sample count follows the rate.
    void setAutoInterp(bool on);
    // The automatic rule alone (also applied when the start button is pressed).
    void applyAutoSampleCount();
    // udNumExtraInterpSamples (0..3): sampleCount := position + 1.
    void setExtraInterpSamples(std::int32_t position);

    // sbTrack1P .. sbTrack4P: the method, its model, cleared image points (1P: centre 0).
    // Throws CoplanarModelError for an impossible four-point model (the method has changed).
    void selectTrackingMethod(std::uint8_t method);

    // The sample count a run uses for a configured value: within 1..4.
    static std::int32_t clampSampleCount(std::int32_t configured);
    // The webcam rate the sample schedule uses: a rate below 1 is taken as 30 frames/s.
    static std::int32_t scheduleFps(std::int32_t configured);

    // --- State (names of the design). "frame": written by the frame routine, read by the
    // status refresh; "UI": written by handlers, read by the frame routine; "capture": the
    // frame routine's own.
    platform::Relaxed<std::int32_t> pointCount{0};                        // frame
    std::array<std::array<platform::Relaxed<float>, 2>, 4> imagePoints{}; // frame (UI clears)
    std::array<Point2D32f, 4> previousImagePoints{};                      // capture
    std::array<TAverage, 4> pointFilters{};                               // capture (UI: window)
    PoseResult poseResult{};                                              // capture
    std::array<platform::Relaxed<float>, kAxisCount> rawPose{};           // frame
    std::array<platform::Relaxed<float>, kAxisCount> axisValue{};         // frame
    SmoothingState smoothing; // smoothedPrevious, smoothingWeight, modes
    platform::Relaxed<std::int32_t> centringCountdown{0};            // both
    platform::Relaxed<bool> centreOnce{false};                       // both
    platform::Relaxed<std::int32_t> framesPerSecond{30};             // frame
    platform::Relaxed<std::int32_t> jitterPerSecond{0};              // frame
    std::array<platform::Relaxed<float>, kAxisCount> centreOffset{}; // both
    platform::Relaxed<std::uint8_t> runState{0};                     // UI
    platform::Relaxed<bool> trayShown{false};                        // UI
    platform::Relaxed<std::uint32_t> lastFrameTick{0}; // frame: tick count of the last frame
    platform::Relaxed<std::int32_t> frameWidth{0};     // frame: the last frame's size
    platform::Relaxed<std::int32_t> frameHeight{0};    // frame

    // Capture-to-block latency: the capture thread notes each frame's capture time before
    // the frame routine runs; the output worker measures the run's first sample.
    LatencyStats latency;
    // The centre-of-rotation calibration's recording: every clip frame while it records (the
    // window starts and reads it).
    RotationCalibrationRecorder calibration;

private:
    void countFrame();
    void computePose(std::uint8_t method, int width, int height);
    void Centre();
    void applyCurves();
    bool running() const { return runState.load() == 1; }
    void finishCentring();
    void writeSamples(ReferenceClock* clock);

    TConfig& config_;            // user-interface thread only
    TProfile& profile_;          // user-interface thread only
    PipelineSettings published_; // user-interface thread: the last snapshot
    platform::SnapshotCell<PipelineSettings> settingsCell_;
    PipelineSettings settings_; // capture: this frame's copy
    TPoseObject& pose_;
    Curves curves_;
    OutputSamples& samples_;
    platform::Event& updateOutput_;
    platform::Event& updateComplete_;
    AdviseSchedule completeSchedule_; // of updateComplete_: the frame routine waits on it
    FrameHost& host_;

    // Frame-rate and jitter counters (capture).
    std::int32_t framesInWindow_ = 0;
    bool windowOpened_ = false; // the first frame opens the first window
    std::uint32_t windowDeadline_ = 0;
    std::int32_t jitterCounter_ = 0;
    std::int64_t previousFrameTime_ = 0;
    std::int64_t frameTime_ = 0;
    std::int64_t frameInterval_ = 0;
    std::array<std::uint32_t, kMaxSamples + 1> adviseCookies_{};
    // The conditioned image points and the working axis values (capture).
    std::array<Point2D32f, 4> points_{};
    std::array<float, kAxisCount> work_{};
};
