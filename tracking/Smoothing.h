#pragma once

// The smoothing stages of the frame routine: point moving average and blending before the
// pose, then zoom multiplier and per-axis smoothing after centring.
//
// How the frame routine calls them, per processed frame (a frame with the right point count):
//
//  1. Image points, for each point i of the frame (0..count - 1), after centring it on the
//     image:  imagePoints[i] := conditionPoint(pointFilters[i], centred, previousImagePoints[i]);
//     (the filter's Add, then blendPoint, which also updates previousImagePoints[i]).
//  2. Pose, centring and the subtraction of the centre (not here).
//  3. Axes: state.smoothFrame(axisValue, settings, centringCountdown > 0);
//     axisValue holds the six centred values on entry and the smoothed values on return.
//     It sets zoomMultiplier from the centred Z, then for each axis smoothingWeight and
//     smoothedPrevious. When centringCountdown > 0, or skipSmoothingOnce was set, all six
//     axes pass practically unchanged (weight 0.0001, change 1); skipSmoothingOnce is read
//     and cleared once per frame, so it applies to all six axes of that frame.
//  4. Sensitivity and the response curve (ResponseCurve::lookup), not here.
//
// Frames with the wrong point count call none of these.
//
// User-interface thread (handlers of the main window, which also write the profile fields):
//  - tbAverage: setPointFilterWindows(pointFilters, position);
//  - tbDynamicDeadzone: state.setDynamic(position);
//  - tbSmoothStable / tbSmoothRaw: state.smoothStableChanged(position) / smoothRawChanged;
//  - SmoothStable / SmoothRaw hot keys: state.toggleSmoothStable(profile.SmoothStableMultiplier)
//    and toggleSmoothRaw(profile.SmoothRawMultiplier);
//  - applying a profile: state.resetForProfile(), then the tbAverage and tbDynamicDeadzone
//    handlers with the profile's values;
//  - start and resume: state.requestSkipSmoothing();
//  - the Center hot key while video is not running: state.smoothedPrevious[a] := 0.
//  - the status refresh reads smoothingWeight and modesProduct().
//
// Nothing here allocates except TAverage while its array grows.

#include "platform/Relaxed.h"
#include "settings/Types.h"
#include "tracking/Average.h"
#include "tracking/PipelineSettings.h"

#include <array>
#include <atomic>
#include <cstdint>

// Soft deadband of about 2 pixels per coordinate: a change of 2 moves half way, 0.2 about a
// tenth, 20 about 91 %. Returns the blended point and stores it into previous.
Point2D32f blendPoint(Point2D32f filtered, Point2D32f& previous);

// One image point through its moving average and the blending.
inline Point2D32f conditionPoint(TAverage& filter, Point2D32f centred, Point2D32f& previous) {
    return blendPoint(filter.Add(centred), previous);
}

// SetWindow on the four point filters (tbAverage); values below 1 are ignored by each filter.
void setPointFilterWindows(std::array<TAverage, 4>& filters, std::int32_t window);

// More smoothing while the head is nearer than its centre: 1 for Z >= -20, otherwise
// 1 + (|Z| - 20) x 5 x pz x gz x 0.0001, and 1 when that lies within (0.99, 1.01).
float zoomMultiplierFor(float centredZ, std::int32_t profileZooming, std::int32_t globalZooming);

// D of the speed reduction from the Dynamic setting: ((41 - q) x 0.25)^3 rounded to nearest.
// q outside 1..40 is taken at the nearest limit, as the track bar shows it. 38..40 give 0.
float dynamicScaleFor(std::int32_t dynamic);

// The smooth-raw factor for a SmoothRawMultiplier percentage: 1 - value x 0.01.
float rawFactorFor(std::int32_t percent);

// Base weight of an axis from its profile (p) and global (g) smoothing settings:
// rotations (p x 0.5) x g x 1e-4 x zoom; X, Y (p x 4 x g) x 1e-4 x zoom; Z without the zoom.
float axisBaseWeight(int axis, std::int32_t profileSmoothing, std::int32_t globalSmoothing,
                     float zoomMultiplier);

// Speed reduction: w x D x 10 / (D + change x k), k = 1000 for rotations, 50 for X, Y, Z.
// D = 0 (or below) gives 0.
float speedReducedWeight(int axis, float weight, float dynamicScale, float change);

// Weighted blend with the previous value; with change and weight both 0 the value passes.
float blendAxis(float value, float smoothedPrevious, float change, float weight);

// The smoothing modes and scale as the frame routine reads them for one frame.
struct SmoothingModes {
    float dynamicScale = 275; // Dynamic 15
    bool stableActive = false;
    std::int32_t stableFactor = 1;
    bool rawActive = false;
    float rawFactor = 1;
};

struct AxisSmoothing {
    float value;  // the smoothed value, also the next smoothedPrevious
    float weight; // smoothingWeight of the frame
};

// One axis through the whole axis smoothing. passThrough: centring or the first frame after
// start or resume (weight 0.0001, change 1).
AxisSmoothing smoothAxis(int axis, float value, float smoothedPrevious,
                         std::int32_t profileSmoothing, std::int32_t globalSmoothing,
                         float zoomMultiplier, const SmoothingModes& modes, bool passThrough);

// The axis-smoothing state of the pipeline and the handlers that change it.
// Threads: the fields marked "UI" are written by the user-interface thread and read by the
// frame routine; those marked "frame" are written by the frame routine and read by the
// status refresh. All are relaxed atomics of 32 bits or less; nothing else is ordered by them.
class SmoothingState {
public:
    platform::Relaxed<float> dynamicScale{275};      // UI
    platform::Relaxed<bool> stableActive{false};     // UI
    platform::Relaxed<std::int32_t> stableFactor{1}; // UI
    platform::Relaxed<bool> rawActive{false};        // UI
    platform::Relaxed<float> rawFactor{1};           // UI
    std::atomic<bool> skipSmoothingOnce{false};      // UI sets, frame clears
    platform::Relaxed<float> zoomMultiplier{1};      // frame (UI resets on profile apply)
    std::array<platform::Relaxed<float>, kAxisCount> smoothingWeight{};  // frame
    std::array<platform::Relaxed<float>, kAxisCount> smoothedPrevious{}; // frame (UI zeroes)

    // tbDynamicDeadzone moved to position q.
    void setDynamic(std::int32_t position) { dynamicScale = dynamicScaleFor(position); }
    // tbSmoothStable: the factor follows the bar while the mode is on.
    void smoothStableChanged(std::int32_t position) {
        if (stableActive) {
            stableFactor = position;
        }
    }
    // tbSmoothRaw: the factor follows the bar while the mode is on.
    void smoothRawChanged(std::int32_t position) {
        if (rawActive) {
            rawFactor = rawFactorFor(position);
        }
    }
    // The SmoothStable hot key: toggles the mode; returns the new state.
    bool toggleSmoothStable(std::int32_t smoothStableMultiplier);
    // The SmoothRaw hot key: toggles the mode; returns the new state.
    bool toggleSmoothRaw(std::int32_t smoothRawMultiplier);
    // Applying a profile: both modes off, factors 1, zoom multiplier 1.
    void resetForProfile();
    // Start and resume: the next processed frame passes unsmoothed.
    void requestSkipSmoothing() { skipSmoothingOnce.store(true); }
    // stableFactor x zoomMultiplier x rawFactor, which the status refresh shows.
    float modesProduct() const;

    SmoothingModes modes() const;

    // The frame routine's axis smoothing of one frame (see the top of this file).
    void smoothFrame(std::array<float, kAxisCount>& axisValue, const PipelineSettings& settings,
                     bool centring);
};
