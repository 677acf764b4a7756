#pragma once

// TPoseObject: head pose from the image positions of the LEDs of one tracking model.
//
// Two solvers: a closed-form weak-perspective solve for the three-LED models (clip and cap,
// with a centre-of-rotation correction for the clip) and a single scaled-orthographic step
// with a pseudo-inverse for the four-LED model. Everything that depends only on the model is
// computed once by the set-up functions, so a solve is a short fixed sequence of float32
// operations without allocation.
//
// Threads: the set-up functions run on the user-interface thread, the solves on the capture
// thread, without a lock. The geometry fields are relaxed atomics (written whole by the
// set-up, read whole by a solve), so a set-up that coincides with a frame may let that one
// frame mix old and new geometry, and nothing worse. The fallback poses of the three-LED
// solves are written and read by the capture thread only.
//
// All arithmetic is float32 (SSE scalar code on x86-64 rounds every step to single
// precision, which is what the solver relies on), on the set-up threads as on the solve.
//
// Image points given to the solvers are pixels relative to the image centre (x right, y
// down), in model order (index 0 the reference LED for the cap and four-LED models; the clip
// solve takes its middle entry as reference).

#include "platform/Relaxed.h"
#include "settings/Types.h"
#include "tracking/PrecisePose.h"

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>

// The solver's output: angles in radians, then the position (tx, ty in model units relative
// to the image centre, tz a depth figure that grows as the head moves away).
struct PoseResult {
    float pitch = 0;
    float yaw = 0;
    float roll = 0;
    float tx = 0;
    float ty = 0;
    float tz = 0;
    friend bool operator==(const PoseResult&, const PoseResult&) = default;
};

// What the clip's centre-of-rotation correction works on, from the last clip solve (design
// or precise): the reference LED's position before the correction (tx, ty in model units),
// the frame entries F[0][0], F[0][1], F[0][2], F[1][2] that the offsets multiply, and the
// rest of the frame's first two columns (the clip's first two axes in the camera), which the
// calibration needs as well.
struct ClipTerms {
    float x = 0, y = 0;
    float f00 = 0, f01 = 0, f02 = 0, f12 = 0;
    float f10 = 0, f11 = 0, f20 = 0, f21 = 0;
};

// setFourPointModel on LEDs that lie in one plane; the previous model stays in use.
class CoplanarModelError : public std::runtime_error {
public:
    CoplanarModelError() : std::runtime_error("Leds cannot be coplanar") {}
};

// Determinant of S = AᵀA for the four-LED model's object vectors A; below 0.0001 the LEDs
// count as coplanar. Equals (2 x1 (y1 z2 + z1 y2))².
float fourPointModelDeterminant(float x1, float y1, float z1, float y2, float z2);

// atan2 in float32 to within a few ulp of the exact value, and a fraction of the C
// library's cost (the solves call it two or three times).
float atan2Float(float y, float x);

// 1/sqrt(x) from the bit pattern of x and three Newton steps; x > 0.
float inverseSqrt(float x);

class TPoseObject {
public:
    TPoseObject() = default; // zero-filled: no model until a set-up runs

    // Clip: the middle LED is the reference; point 1 (z1, y1) is the top LED, point 2
    // (z2, y2) the bottom one, both dimensions as entered (the model uses halves).
    void setClipModel(Point2D32f point1, Point2D32f point2);
    // Cap: the top LED is the reference, the two others at (±x/2, -y/2, z/2).
    void setCapModel(float x, float y, float z);
    // Four LEDs; throws CoplanarModelError (and keeps the previous model) when the LEDs lie
    // in one plane, which cannot happen with all five dimensions positive.
    void setFourPointModel(float x1, float y1, float z1, float y2, float z2);
    // Centre-of-rotation offsets of the clip: 0 YX, 1 XX, 2 XY, 3 XZ. Other indices are
    // ignored.
    void setRotationOffset(int index, std::int32_t value);
    // 0 = clip on the left side, any other value = right side.
    void setClipMount(std::int32_t side);

    // Three-LED solves. An image triangle that the model cannot produce (noise, a lost or
    // swapped LED) gives negative square-root arguments; the solve then returns the last pose
    // that same solve produced (zeros before the first), so no NaN or infinity ever leaves it.
    PoseResult clipPose(std::span<const Point2D32f, 3> points);
    PoseResult capPose(std::span<const Point2D32f, 3> points);
    // Four-LED solve: false (result untouched) when the points give no finite pose, e.g. all
    // four at one place.
    bool fourPointPose(std::span<const Point2D32f, 4> points, PoseResult& result) const;

    // Full-perspective solves ("Precise pose"), for a pinhole camera of focal length
    // `focalPx` (pixels), same units, signs and ranges as the solves above (angles about the
    // same rest values, tx, ty of the reference LED in model units, tz = 30 (15 for four LEDs)
    // × depth / focal length; the clip's mount side and rotation offsets as above), the
    // angles exact yaw, pitch and roll about the head's own axes. The clip and cap models
    // assume the reference LED behind the others (as the design's solves do), the four-LED
    // model as set up. Each keeps its pose for the next frame; false (result untouched) when
    // no pose fits, e.g. an image the model cannot produce or no model yet.
    bool preciseClipPose(std::span<const Point2D32f, 3> points, float focalPx, PoseResult& result);
    bool preciseCapPose(std::span<const Point2D32f, 3> points, float focalPx, PoseResult& result);
    bool preciseFourPointPose(std::span<const Point2D32f, 4> points, float focalPx,
                              PoseResult& result);
    // The next precise solves start afresh (the frame routine calls it when points are lost).
    void forgetPrecisePose();

    // The terms of the last clip solve that succeeded (capture thread), for the
    // centre-of-rotation fit, and whether the last clip solve (design or precise) succeeded.
    const ClipTerms& lastClipTerms() const { return clipTerms_; }
    bool lastClipSolved() const { return clipSolved_; }

    // Read-only views for tests and the 3D preview.
    std::int32_t fourPointModelCount() const { return fourPointCount_; }
    std::int32_t clipMount() const { return clipMount_; }
    std::int32_t rotationOffset(int index) const { return rotationOffsets_[index]; }
    // Model axes I, J, K (rows) and distances d01, d02, d12 of the three-LED model.
    std::array<std::array<float, 3>, 3> modelAxes() const;
    std::array<float, 3> modelDistances() const;
    // Pseudo-inverse of the four-LED object vectors, row by row.
    std::array<float, 9> inverseObjectMatrix() const;

private:
    struct Solve3; // intermediate results of the shared three-LED solve
    bool solveThreePoint(Point2D32f q0, Point2D32f q1, Point2D32f q2, Solve3& out) const;
    void setThreePointModel(const std::array<float, 3>& p1, const std::array<float, 3>& p2);
    // The precise solves' model (capture thread): points from the relaxed fields, and
    // whether it changed since the last solve of `tracker`.
    enum PreciseModel : int { PreciseClip = 0, PreciseCap = 1, PreciseFour = 2 };
    bool preciseSolve(PreciseModel which, std::span<const Point2D32f> points, float focalPx,
                      precise::RigidPose& pose);
    // The clip's corrected position from its terms, the frame entry F[2][2] and 30 / scale.
    void clipTranslation(const ClipTerms& terms, float f22, float depth, PoseResult& pose) const;

    platform::Relaxed<std::int32_t> fourPointCount_{};
    platform::Relaxed<std::int32_t> clipMount_{};
    std::array<std::array<platform::Relaxed<float>, 3>, 3> axes_{}; // I, J, K
    std::array<platform::Relaxed<std::int32_t>, 4> rotationOffsets_{};
    std::array<platform::Relaxed<float>, 3> distances_{}; // d01, d02, d12
    // Model factors of the three-LED solve: the three d² combinations, 1/v, v.
    std::array<platform::Relaxed<float>, 5> solveFactors_{};
    std::array<platform::Relaxed<float>, 9> inverseObject_{}; // B, row by row
    std::array<platform::Relaxed<float>, 9> objectVectors_{}; // all x, then all y, then all z
    // The three-LED model's points 1 and 2 (x, y, z each), for the precise solves.
    std::array<platform::Relaxed<float>, 6> threePointModel_{};
    // Bumped by every model set-up: a precise solve then forgets its previous pose.
    platform::Relaxed<std::uint32_t> modelGeneration_{};
    // The last pose each three-LED solve produced (capture thread only).
    PoseResult lastClipPose_{};
    PoseResult lastCapPose_{};
    ClipTerms clipTerms_{};
    bool clipSolved_ = false;
    // Precise solves (capture thread only): one tracker per model, and the generation of
    // the model it last tracked.
    std::array<precise::Tracker, 3> trackers_{};
    std::array<std::uint32_t, 3> trackedGeneration_{};
};
