#include "tools/mkdemo/DemoScene.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelvane::mkdemo {

namespace {

constexpr double kPi = std::numbers::pi;

// One part of the script: from start for duration seconds, axis a follows
// amplitude[a] * sin(2 pi cycles[a] * phase), where phase runs from 0 to 1 along a smoothstep,
// so every axis leaves and reaches rest with zero speed. Cycles are whole or half numbers, so
// every axis is back at 0 at the end of its part.
struct Segment {
    double startS;
    double durationS;
    std::array<double, 6> amplitude; // yaw, pitch, roll (degrees), x, y, z (millimetres)
    std::array<double, 6> cycles;
};

constexpr std::array<double, 6> kOne{1, 1, 1, 1, 1, 1};

// 1 s rest, six single-axis excursions of 3.5 s, 7 s of all axes together, 1 s rest. The
// default settings reach full scale a little beyond 12 degrees of yaw and at about 14 of
// pitch; the turn spans the 20 degrees the centre-of-rotation calibration asks for, and the
// turn, nod and tilt come in the order it asks for them.
constexpr std::array<Segment, 7> kScript{{
    {1.0, 3.5, {12, 0, 0, 0, 0, 0}, kOne},
    {4.5, 3.5, {0, 9, 0, 0, 0, 0}, kOne},
    {8.0, 3.5, {0, 0, 22, 0, 0, 0}, kOne},
    {11.5, 3.5, {0, 0, 0, 45, 0, 0}, kOne},
    {15.0, 3.5, {0, 0, 0, 0, 30, 0}, kOne},
    {18.5, 3.5, {0, 0, 0, 0, 0, 40}, kOne},
    {22.0, 7.0, {8, 7, -10, -20, 15, 20}, {1, 2, 1.5, 1.5, 1, 2}},
}};

struct Mat3 {
    std::array<std::array<double, 3>, 3> m{};
};

Mat3 operator*(const Mat3& a, const Mat3& b) {
    Mat3 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) {
                sum += a.m[i][k] * b.m[k][j];
            }
            r.m[i][j] = sum;
        }
    }
    return r;
}

Vec3 operator*(const Mat3& a, const Vec3& v) {
    return {a.m[0][0] * v.x + a.m[0][1] * v.y + a.m[0][2] * v.z,
            a.m[1][0] * v.x + a.m[1][1] * v.y + a.m[1][2] * v.z,
            a.m[2][0] * v.x + a.m[2][1] * v.y + a.m[2][2] * v.z};
}

Vec3 operator+(const Vec3& a, const Vec3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator-(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 operator*(double s, const Vec3& v) {
    return {s * v.x, s * v.y, s * v.z};
}

// Right-handed rotations about the camera axes.
Mat3 rotX(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {{{{1, 0, 0}, {0, c, -s}, {0, s, c}}}};
}
Mat3 rotY(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {{{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}}};
}
Mat3 rotZ(double a) {
    const double c = std::cos(a), s = std::sin(a);
    return {{{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}}};
}

double radians(double degrees) {
    return degrees * kPi / 180.0;
}

// Head directions at rest, in the camera frame.
constexpr Vec3 kForward{0, 0, -1};
constexpr Vec3 kUp{0, -1, 0};
constexpr Vec3 kInward{-1, 0, 0}; // forward x up: towards the head's middle from a left clip

constexpr Vec3 kRestReference{0, 0, kRestDistanceMm};

// Rest positions of LED 1, the reference LED and LED 2.
const LedPositions kRestLeds{
    kRestReference + (kClipZ1 / 2) * kForward + (kClipY1 / 2) * kUp,
    kRestReference,
    kRestReference + (kClipZ2 / 2) * kForward - (kClipY2 / 2) * kUp,
};

// Pivot from the default offsets YX = 100, XX = 53, XY = 58, XZ = 190, so that the clip
// solver's centre-of-rotation correction fits it: its X correction moves the reference LED by
// -53 along (forward + up)/sqrt2 and +58 along (forward - up)/sqrt2, its Y correction by 100
// inward (the XZ term changes X only to second order in the angles).
const Vec3 kRestPivot = kRestReference + (5.0 / std::numbers::sqrt2) * kForward -
                        (111.0 / std::numbers::sqrt2) * kUp + 100.0 * kInward;

double distance(const Spot& a, const Spot& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

} // namespace

double frameTime(int frame) {
    return static_cast<double>(frame) / kFramesPerSecond;
}

HeadPose scriptedPose(double timeS) {
    std::array<double, 6> axis{};
    for (const Segment& segment : kScript) {
        const double u = (timeS - segment.startS) / segment.durationS;
        if (u <= 0.0 || u >= 1.0) {
            continue;
        }
        const double phase = u * u * (3.0 - 2.0 * u);
        for (std::size_t a = 0; a < axis.size(); ++a) {
            axis[a] += segment.amplitude[a] * std::sin(2.0 * kPi * segment.cycles[a] * phase);
        }
    }
    return {axis[0], axis[1], axis[2], axis[3], axis[4], axis[5]};
}

LedPositions ledPositions(const HeadPose& pose) {
    const Mat3 rotation =
        rotY(radians(pose.yawDeg)) * rotX(-radians(pose.pitchDeg)) * rotZ(radians(pose.rollDeg));
    // The CSV's y is up; the camera's y is down.
    const Vec3 shift{pose.xMm, -pose.yMm, pose.zMm};
    LedPositions leds;
    for (std::size_t i = 0; i < leds.size(); ++i) {
        leds[i] = kRestPivot + shift + rotation * (kRestLeds[i] - kRestPivot);
    }
    return leds;
}

Spot project(const Vec3& point) {
    return {kCentreX + kFocalPx * point.x / point.z, kCentreY + kFocalPx * point.y / point.z};
}

FrameSpots projectAll(const LedPositions& leds) {
    return {project(leds[0]), project(leds[1]), project(leds[2])};
}

double minSeparation(const FrameSpots& spots) {
    return std::min(
        {distance(spots[0], spots[1]), distance(spots[0], spots[2]), distance(spots[1], spots[2])});
}

double minEdgeMargin(const FrameSpots& spots) {
    double margin = kWidth;
    for (const Spot& spot : spots) {
        margin = std::min({margin, spot.x, spot.y, (kWidth - 1) - spot.x, (kHeight - 1) - spot.y});
    }
    return margin;
}

std::optional<std::string> checkFrame(const LedPositions& leds, const FrameSpots& spots) {
    if (minEdgeMargin(spots) < kEdgeMarginPx) {
        return "a spot comes closer than " + std::to_string(kEdgeMarginPx) +
               " px to the image border";
    }
    if (minSeparation(spots) < kMinSeparationPx) {
        return "two spots come closer than " + std::to_string(kMinSeparationPx) + " px";
    }
    if (spots[1].y - spots[0].y < kMinOrderGapPx || spots[2].y - spots[1].y < kMinOrderGapPx) {
        return "the spots are not in top-to-bottom order LED 1, reference, LED 2";
    }
    if (leds[1].z - leds[0].z < kMinDepthLeadMm || leds[1].z - leds[2].z < kMinDepthLeadMm) {
        return "an outer LED is not nearer the camera than the reference LED";
    }
    return std::nullopt;
}

} // namespace kelvane::mkdemo
