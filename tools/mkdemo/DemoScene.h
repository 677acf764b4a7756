#pragma once

// The scene of the demo video: a three-LED clip worn on the left side of a head that moves
// through a fixed script, seen by a pinhole camera.
//
// Camera frame (millimetres): origin at the pinhole, x to the image's right, y down, z away
// from the camera along the optical axis (right-handed). The image is the plain camera view,
// not mirrored, so the user's left side appears on the image's right.
//
// Clip geometry (default dimensions z1 = 60, y1 = 60, z2 = 80, y2 = 80; one model unit is one
// millimetre): with "forward" the head's facing direction, "up" the head's up and "inward" the
// direction from the clip towards the middle of the head (forward x up, the clip being on the
// left side), the three LEDs sit at
//   LED 1 = reference + z1/2 forward + y1/2 up      (top spot in the image)
//   reference (middle LED) = origin of the clip      (middle spot)
//   LED 2 = reference + z2/2 forward - y2/2 up      (bottom spot)
// so the clip's plane contains the forward and up directions and both outer LEDs are nearer
// the camera than the reference LED, which the clip solver assumes. At rest the head faces the
// camera: forward = -z, up = -y, inward = -x.
//
// The head turns about a pivot fixed to the head, placed where the default centre-of-rotation
// offsets (100, 53, 58, 190) put it: 5/sqrt(2) forward, 111/sqrt(2) down and 100 inward from
// the reference LED.
//
// Pose conventions (the CSV columns), all relative to rest:
//   yaw_deg   > 0: the face turns towards the image's left;
//   pitch_deg > 0: the face turns up;
//   roll_deg  > 0: the top of the head tilts towards the image's right (clockwise on screen);
//   x, y, z   displacement of the pivot in millimetres: x to the image's right, y up, z away
//             from the camera.
// The rotation is R = Ry(yaw) * Rx(-pitch) * Rz(roll) in the camera frame (yaw about the
// vertical axis first, then pitch about the head's own lateral axis, then roll about its own
// forward axis).

#include <array>
#include <optional>
#include <string>

namespace kelvane::mkdemo {

inline constexpr int kWidth = 320;
inline constexpr int kHeight = 240;
inline constexpr int kFramesPerSecond = 30;
inline constexpr int kFrameCount = 900;

// Pinhole camera: focal length in pixels (horizontal field of view about 53 degrees) and the
// distance of the reference LED from the camera at rest (on the optical axis).
inline constexpr double kFocalPx = 320.0;
inline constexpr double kRestDistanceMm = 450.0;
// Principal point: the geometric centre of the image in pixel-index coordinates, where the
// centre of pixel column i is at x = i.
inline constexpr double kCentreX = (kWidth - 1) / 2.0;
inline constexpr double kCentreY = (kHeight - 1) / 2.0;

// Clip dimensions as entered (the configuration defaults).
inline constexpr double kClipZ1 = 60.0;
inline constexpr double kClipY1 = 60.0;
inline constexpr double kClipZ2 = 80.0;
inline constexpr double kClipY2 = 80.0;

// Limits every frame must meet so that the spots are found and ordered as the clip expects.
inline constexpr double kMinSeparationPx = 10.0; // between any two spot centres
inline constexpr double kEdgeMarginPx = 8.0;     // from each spot centre to the image border
inline constexpr double kMinOrderGapPx = 3.0;    // vertical gap top-middle and middle-bottom
inline constexpr double kMinDepthLeadMm = 5.0;   // outer LEDs nearer than the reference LED

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

struct HeadPose {
    double yawDeg = 0, pitchDeg = 0, rollDeg = 0;
    double xMm = 0, yMm = 0, zMm = 0;
};

struct Spot {
    double x = 0, y = 0; // pixels, pixel-index coordinates
};

// Index order of the LEDs everywhere below: 0 LED 1 (top), 1 reference (middle), 2 LED 2.
using LedPositions = std::array<Vec3, 3>;
using FrameSpots = std::array<Spot, 3>;

// Seconds from the start of the video to frame n.
double frameTime(int frame);

// The scripted pose at time t (seconds): rest, then one smooth excursion per axis in axis
// order (yaw, pitch, roll, X, Y, Z), then all axes together, then rest again. The motion is a
// seated player's (yaw 12 degrees each way, pitch 9, a tilt of 22, leaning 45 mm sideways,
// 30 mm up and 40 mm forward), so that at the default settings every axis sweeps most of its curve
// and none sits at full scale.
HeadPose scriptedPose(double timeS);

// Positions of the three LEDs in the camera frame for a pose.
LedPositions ledPositions(const HeadPose& pose);

// The pinhole image of a point (z > 0).
Spot project(const Vec3& point);
FrameSpots projectAll(const LedPositions& leds);

// Empty when a frame meets every limit above; otherwise a description of the first breach.
std::optional<std::string> checkFrame(const LedPositions& leds, const FrameSpots& spots);

// Smallest distance between two spot centres, and smallest distance of a spot centre to the
// image border.
double minSeparation(const FrameSpots& spots);
double minEdgeMargin(const FrameSpots& spots);

} // namespace kelvane::mkdemo
