/*
 * Damps jitter in tracked image points and in the six pose axes by blending each new value with
 * the previous output, so small changes are held back and large ones pass almost whole. Points go
 * through blendPoint. Axes go through smoothFrame, which derives the zoom multiplier from Z,
 * copies the modes once, and runs smoothAxis for each axis: base weight, speed reduction, mode
 * factors, then the blend. Each output becomes the reference for the next frame, so frames must be
 * processed in order.
 */
#include "tracking/Smoothing.h"

#include "settings/Rounding.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kPassThroughWeight = 0.0001f;

bool isRotation(int axis) {
    return axis == AxisIndex::Yaw || axis == AxisIndex::Pitch || axis == AxisIndex::Roll;
}

// The new value's share is d / (d + 2): from 10 to 16, d is 6 and the result is 16 x 0.75 + 10 x
// 0.25 = 14.5. The divisor is at least 2, so an unchanged coordinate causes no division by zero.
float blendCoordinate(float c, float& previous) {
    const float d = std::fabs(c - previous);
    const float blended = c * d / (d + 2.0f) + previous * 2.0f / (d + 2.0f);
    previous = blended;
    return blended;
}

} // namespace

Point2D32f blendPoint(Point2D32f filtered, Point2D32f& previous) {
    const float x = blendCoordinate(filtered.x, previous.x);
    const float y = blendCoordinate(filtered.y, previous.y);
    return {x, y};
}

void setPointFilterWindows(std::array<TAverage, 4>& filters, std::int32_t window) {
    for (TAverage& f : filters) {
        f.SetWindow(window);
    }
}

// With Z = -40 and both settings 10 the result is 1 + 20 x 5 x 100 x 0.0001 = 2. The negated test
// also sends a NaN Z to 1.
float zoomMultiplierFor(float centredZ, std::int32_t profileZooming, std::int32_t globalZooming) {
    if (!(centredZ < -20.0f)) {
        return 1.0f;
    }
    // Multiplied as doubles, since the product of two large 32-bit settings could overflow an
    // integer.
    const double zoom = static_cast<double>(profileZooming) * static_cast<double>(globalZooming);
    const auto m = static_cast<float>(1.0 + (std::fabs(centredZ) - 20.0) * 5.0 * zoom * 0.0001);
    // The stored float against the decimal bounds: float(1.01) is 1.0099999905, inside them.
    const double stored = m;
    return (stored < 1.01 && stored > 0.99) ? 1.0f : m;
}

// For 15, 26 x 0.25 = 6.5, whose cube 274.625 rounds to 275. For 38, 0.75 cubed is about 0.42 and
// rounds to 0, which turns axis smoothing off.
float dynamicScaleFor(std::int32_t dynamic) {
    const double q = std::clamp(dynamic, 1, 40);
    const double base = (41.0 - q) * 0.25;
    return static_cast<float>(roundHalfEven(base * base * base));
}

float rawFactorFor(std::int32_t percent) {
    return static_cast<float>(1.0 - percent * 0.01);
}

float axisBaseWeight(int axis, std::int32_t profileSmoothing, std::int32_t globalSmoothing,
                     float zoomMultiplier) {
    const double p = profileSmoothing;
    const double g = globalSmoothing;
    if (isRotation(axis)) {
        return static_cast<float>((p * 0.5) * g * 0.0001 * zoomMultiplier);
    }
    // The product p x 4 x g is an integer product (64 bits, so file values cannot overflow it).
    const auto product = static_cast<double>(std::int64_t{profileSmoothing} * 4 * globalSmoothing);
    if (axis == AxisIndex::Z) {
        return static_cast<float>(product * 0.0001);
    }
    return static_cast<float>(product * 0.0001 * zoomMultiplier);
}

// At rest this gives ten times the weight. With D = 275, a rotation change of 0.275 doubles the
// divisor and halves that.
float speedReducedWeight(int axis, float weight, float dynamicScale, float change) {
    if (!(dynamicScale > 0.0f)) {
        return 0.0f; // no axis smoothing at all, and no 0 / 0
    }
    const double k = isRotation(axis) ? 1000.0 : 50.0;
    const double d = dynamicScale;
    return static_cast<float>(weight * d * 10.0 / (d + change * k));
}

// Here a larger weight means more smoothing, as it multiplies the previous value: value 3,
// previous 1, change 2 and weight 2 give 2.
float blendAxis(float value, float smoothedPrevious, float change, float weight) {
    const double sum = static_cast<double>(change) + weight;
    if (!(sum > 0.0)) {
        return value; // change and weight both 0
    }
    return static_cast<float>(value * static_cast<double>(change) / sum +
                              smoothedPrevious * static_cast<double>(weight) / sum);
}

AxisSmoothing smoothAxis(int axis, float value, float smoothedPrevious,
                         std::int32_t profileSmoothing, std::int32_t globalSmoothing,
                         float zoomMultiplier, const SmoothingModes& modes, bool passThrough) {
    float change = std::fabs(value - smoothedPrevious);
    float w = kPassThroughWeight;
    if (passThrough) {
        // Change 1 against weight 0.0001 gives the new value about 99.99 % of the blend, however
        // small the real change is.
        change = 1.0f;
    } else {
        w = axisBaseWeight(axis, profileSmoothing, globalSmoothing, zoomMultiplier);
        w = speedReducedWeight(axis, w, modes.dynamicScale, change);
        if (modes.stableActive) {
            w = w * static_cast<float>(modes.stableFactor);
        }
        if (modes.rawActive) {
            w = w * modes.rawFactor;
        }
        // Only settings outside their ranges (from a hand-edited file) give a negative or
        // undefined weight; such a weight would make the blend divide by zero or extrapolate.
        if (!(w >= 0.0f)) {
            w = 0.0f;
        }
    }
    return {blendAxis(value, smoothedPrevious, change, w), w};
}

// Switching off puts the factor back to 1, so modesProduct can multiply the factors without
// checking the flags.
bool SmoothingState::toggleSmoothStable(std::int32_t smoothStableMultiplier) {
    const bool on = !stableActive;
    stableActive = on;
    stableFactor = on ? smoothStableMultiplier : 1;
    return on;
}

bool SmoothingState::toggleSmoothRaw(std::int32_t smoothRawMultiplier) {
    const bool on = !rawActive;
    rawActive = on;
    rawFactor = on ? rawFactorFor(smoothRawMultiplier) : 1.0f;
    return on;
}

void SmoothingState::resetForProfile() {
    stableFactor = 1;
    stableActive = false;
    rawFactor = 1.0f;
    rawActive = false;
    zoomMultiplier = 1.0f;
}

float SmoothingState::modesProduct() const {
    return static_cast<float>(stableFactor.load()) * zoomMultiplier.load() * rawFactor.load();
}

SmoothingModes SmoothingState::modes() const {
    return {dynamicScale, stableActive, stableFactor, rawActive, rawFactor};
}

// The exchange stands before the centring test so that the flag is cleared even while centring;
// the other way round, short-circuiting would leave it set for a later frame.
void SmoothingState::smoothFrame(std::array<float, kAxisCount>& axisValue,
                                 const PipelineSettings& settings, bool centring) {
    // Read and cleared once, so the first frame after start passes unsmoothed on all axes.
    const bool passThrough = skipSmoothingOnce.exchange(false) || centring;
    // Taken before the loop, which overwrites Z with its smoothed value.
    const float zoom =
        zoomMultiplierFor(axisValue[AxisIndex::Z], settings.profileZooming, settings.globalZooming);
    zoomMultiplier = zoom;
    const SmoothingModes active = modes();
    for (int a = 0; a < kAxisCount; ++a) {
        const auto i = static_cast<std::size_t>(a);
        const AxisSmoothing r =
            smoothAxis(a, axisValue[i], smoothedPrevious[i], settings.profileSmoothing[i],
                       settings.globalSmoothing[i], zoom, active, passThrough);
        axisValue[i] = r.value;
        smoothingWeight[i] = r.weight;
        // Also stored on pass-through frames, so smoothing resumes from the current position and
        // not from an old one.
        smoothedPrevious[i] = r.value;
    }
}
