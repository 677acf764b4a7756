#pragma once

// The full-perspective pose of the "Precise pose" option: the rigid pose of a tracking model
// whose LEDs project, through a pinhole camera of the given focal length, exactly (three
// LEDs) or as nearly as possible (four LEDs, least squares) onto the image points. Gauss-
// Newton on the reprojection error in double precision, started from the previous frame's
// pose (so a smoothly moving head never jumps to another of the up to four solutions that
// three points allow) or, without one, from the two weak-perspective poses (mirror images in
// depth) of the model's first three LEDs; of the poses reached, those with every LED in front
// of the camera and the model's facing direction towards it are kept, and the nearest to the
// previous pose (or, without one, to the model's rest pose) wins.
//
// Camera frame: x right, y down (image axes, pixels relative to the image centre), z away
// from the camera. Model frame: the coordinates of TPoseObject's model set-up, the reference
// LED at the origin.

#include "settings/Types.h"

#include <array>
#include <span>

namespace precise {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>; // rows

// camera = r * model + t: t is the reference LED's position in model units.
struct RigidPose {
    Mat3 r{};
    Vec3 t{};
};

inline constexpr int kMaxModelPoints = 4;

// What a model needs beyond its points: the direction its LEDs face (model frame) and its
// rotation at rest, facing the camera upright.
struct ModelFrame {
    Vec3 facing{};
    Mat3 rest{};
};

// Refines `pose` to the least reprojection error of `model` (origin first) on `image`;
// false when it does not converge or a point falls behind the camera.
bool refinePose(std::span<const Vec3> model, std::span<const Point2D32f> image, double focalPx,
                RigidPose& pose);

// The two weak-perspective poses of a view of three model points (the first at the origin),
// mirror images of each other in depth. False for a degenerate view.
bool weakPerspectivePoses(const Vec3& p1, const Vec3& p2, Point2D32f q0, Point2D32f q1,
                          Point2D32f q2, double focalPx, std::array<RigidPose, 2>& out);

// Sum of squared reprojection errors, pixels².
double reprojectionError(std::span<const Vec3> model, std::span<const Point2D32f> image,
                         double focalPx, const RigidPose& pose);

// Chooses and refines the pose of one frame; keeps the pose for the next frame.
class Tracker {
public:
    // False (and the previous pose forgotten) when no pose fits the model's constraints.
    bool solve(std::span<const Vec3> model, const ModelFrame& frame,
               std::span<const Point2D32f> image, double focalPx, RigidPose& out);
    // The next solve starts afresh (points lost, the model changed).
    void forget() { valid_ = false; }
    bool tracking() const { return valid_; }

private:
    bool valid_ = false;
    RigidPose previous_{};
};

// Harness-style angles of a rotation relative to rest, about the head's own axes:
// R_head = Ry(yaw) Rx(pitch) Rz(-roll) with x the camera's right, y up, z towards the camera
// at rest (yaw turns the face to the camera's right, pitch tilts it down, roll tilts the top
// of the head to the camera's right).
struct HeadAngles {
    double yaw = 0, pitch = 0, roll = 0;
};
HeadAngles headAngles(const Mat3& modelToCamera, const Mat3& rest);

Mat3 multiply(const Mat3& a, const Mat3& b);
Vec3 apply(const Mat3& m, const Vec3& v);

} // namespace precise
