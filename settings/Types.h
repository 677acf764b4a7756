#pragma once

// Types shared by every subsystem: the axis order, the LED models and the point records.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

// The order of the six axes everywhere; per-axis arrays have six entries in this order.
namespace AxisIndex {
enum : int { Yaw = 0, Pitch = 1, Roll = 2, X = 3, Y = 4, Z = 5 };
} // namespace AxisIndex
inline constexpr int kAxisCount = 6;

// Names of the axes as they appear in every settings file's per-axis keys.
inline constexpr std::array<std::string_view, kAxisCount> kAxisNames{"Yaw", "Pitch", "Roll",
                                                                     "X",   "Y",     "Z"};

// The LED model, stored as 0..3 in "Tracking_Method".
namespace TrackingMethod {
enum : std::uint8_t { Method1P = 0, Method3PClip = 1, Method3PCap = 2, Method4P = 3 };
} // namespace TrackingMethod
inline constexpr int kTrackingMethodCount = 4;

// Points a frame must have for a method; 0 for a value outside 0..3, which no frame matches.
constexpr int requiredPointCount(std::uint8_t method) {
    constexpr std::array<int, kTrackingMethodCount> counts{1, 3, 3, 4};
    return method < kTrackingMethodCount ? counts[method] : 0;
}

// The curve editor's plot on the main window, in pixels: the frame of the curve points that
// profiles store.
inline constexpr int kCurvePlotWidth = 361;
inline constexpr int kCurvePlotHeight = 104;

struct Point2D32f {
    float x = 0;
    float y = 0;
    friend bool operator==(const Point2D32f&, const Point2D32f&) = default;
};

struct Point3D32f {
    float x = 0;
    float y = 0;
    float z = 0;
    friend bool operator==(const Point3D32f&, const Point3D32f&) = default;
};

using TArrayOfPoint2D32f = std::vector<Point2D32f>;
using TArrayOfPoint3D32f = std::vector<Point3D32f>;

// A response curve's control point: a handle centre in pixels of the curve editor's plot.
struct CurvePoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};
using CurvePoints = std::array<CurvePoint, 4>;
