#pragma once

// A projection harness for tests and benchmarks: puts the LEDs of a tracking model on a head
// at a known pose, projects them through a pinhole camera and fills a FramePoints record as
// the point-detection filter would (half pixels from the top-left frame corner, x right,
// y down, in shuffled order, optionally with Gaussian noise).
//
// Conventions (all in the units the frame routine publishes in rawPose, after its factors
// and the negation of Y):
//
//   Camera frame: x right, y down (the image axes), z from the camera into the scene; an
//   LED at (x, y, z) lands at pixel (W/2 + f x/z, H/2 + f y/z).
//
//   Head frame (a, b, c), at the neutral pose: a = the camera's right (the user's left when
//   facing the camera), b = up, c = towards the camera (the user's forward). This is the
//   four-LED model's own frame; the LED positions of every model are given in it below.
//
//   Pose: the head's rotation centre sits at (X, -Y, distance + Z) in camera coordinates,
//   so +X moves the head to the camera's right (image right), +Y up, +Z away from the
//   camera. The head is rotated by R = Rb(yaw) Ra(pitch) Rc(-roll), right-handed rotations
//   about the head's own axes b, a, c (roll applied first). In words:
//     +yaw   turns the face towards the camera's right (the user's left),
//     +pitch tilts the face down,
//     +roll  tilts the top of the head towards the camera's right (the user's left).
//   These are the directions in which the clip, cap and four-LED solvers all move their
//   published Yaw, Pitch and Roll (rawPose, after centring), so a test can compare signs
//   directly. One point (1P) publishes Yaw = -(x / (W/2)) 0.4π and Pitch = -(y / (H/2)) 0.4π,
//   which move the other way for the same turn of an LED in front of the rotation centre
//   (the frame routine's tests account for it). The three-LED solvers cannot tell a model
//   from its mirror image in depth: the demo video (tools/mkdemo) puts the clip's outer LEDs
//   nearest the camera instead, which gives the same images with yaw and pitch reversed in
//   the physical description and agrees with the one-point sense. Which layout real
//   hardware has decides which description is physical; the solvers' numbers are the same.
//
//   Magnitudes, for small moves from the centre pose: the three-LED models publish
//   5 × yaw, 5 × pitch, 2 × roll, the four-LED model 1 × each. X and Y come out in harness
//   units, which are the solvers' model units (each model's LEDs sit where its solver's
//   model puts them: halved dimensions for the three-LED models, whole ones for the
//   four-LED model). Z comes out as 300 / f × ΔZ (three-LED) or 150 / f × ΔZ (four-LED),
//   see zScale(). The solvers are weak- or scaled-orthographic, so against this perspective
//   camera they read angles and positions some 5 to 20 % off and show some cross-talk (the
//   clip's tz also carries its -8 m F[2][2] term); tests compare signs and rough sizes.
//   X and Y follow the reference LED, so with the rotation centre away from it
//   (pivotToReference) rotations also move them.
//
// LED positions in the head frame, relative to the reference LED (dimensions as entered):
//   1P      : the reference LED only.
//   3PClip  : reference = middle LED at 0; top (0, y1/2, -z1/2); bottom (0, -y2/2, -z2/2):
//             the clip stands in the head's b-c plane with its middle LED nearest the
//             camera, so the camera sees it nearly edge-on. Left and right mounts see the
//             same picture; the mount changes only where the rotation centre lies, which
//             clipPivot() gives for a head of a given half-width.
//   3PCap   : reference = top LED at 0; the others at (±x/2, -y/2, -z/2): the top LED sits
//             forward, nearest the camera.
//   4P      : reference = top LED at 0; (-x1, -(y1+y2), -(z1-z2)), (0, -y1, -z1),
//             (x1, -(y1+y2), -(z1-z2)).

#include "capture/FramePoints.h"
#include "settings/Types.h"
#include "tracking/Pose.h"

#include <array>
#include <cstdint>
#include <random>
#include <vector>

class TConfig;

namespace projection {

// The model dimensions, defaulting to those of a fresh configuration.
struct ModelDimensions {
    float clipZ1 = 60, clipY1 = 60, clipZ2 = 80, clipY2 = 80;
    float capX = 70, capY = 80, capZ = 100;
    float fourX1 = 70, fourY1 = 80, fourZ1 = 100, fourY2 = 20, fourZ2 = 40;
    std::int32_t clipMount = 0; // 0 left side, else right side

    // From a configuration whose model arrays are filled.
    static ModelDimensions fromConfig(const TConfig& config);
};

struct Vec3 {
    double a = 0, b = 0, c = 0;
};

struct HeadPose {
    double yaw = 0, pitch = 0, roll = 0; // radians
    double x = 0, y = 0, z = 0;          // model units
};

struct Camera {
    double focalPx = 280;  // about 60° across 320 pixels
    double distance = 600; // rotation centre to camera at Z = 0, model units
    std::int32_t width = 320;
    std::int32_t height = 240;
};

// The LEDs of a method in the head frame relative to the reference LED, reference first.
std::vector<Vec3> ledOffsets(std::uint8_t method, const ModelDimensions& dims);

// pivotToReference for a clip worn on one side of the head: the middle LED `halfWidth` to
// that side of the rotation centre (+a, the user's left, for a left-side mount) and
// `forward` in front of it.
Vec3 clipPivot(std::int32_t clipMount, double halfWidth, double forward);

// A frame as the filter hands it over: owns its points and the pointer array.
class ProjectedFrame {
public:
    ProjectedFrame() { relink(); }
    ProjectedFrame(const ProjectedFrame& other);
    ProjectedFrame& operator=(const ProjectedFrame& other);

    // The record as the filter hands it, carrying the capture size.
    FramePoints& frame() {
        frame_.width = width;
        frame_.height = height;
        return frame_;
    }
    const FramePoints& frame() const { return frame_; }
    // The points centred on the image, in the current order of the pointer array: from
    // the half-pixel integers as the frame routine sees them ((x/2 - W/2, y/2 - H/2)), or,
    // with `exact`, from the same projection before rounding to half pixels.
    std::array<Point2D32f, 4> centred(bool exact = false) const;

    std::array<ImagePoint, 4> points{};
    std::array<Point2D32f, 4> exactPixels{}; // per entry of `points`, from the frame corner
    std::int32_t width = 0, height = 0;

private:
    friend class Projector;
    void relink(const FramePoints* order = nullptr, const ImagePoint* base = nullptr);
    std::array<ImagePoint*, 4> pointers_{};
    FramePoints frame_{};
};

class Projector {
public:
    explicit Projector(ModelDimensions dims = {}, Camera camera = {}, std::uint32_t seed = 1)
        : dims_(dims), camera_(camera), rng_(seed) {}

    // The vector from the head's rotation centre to the reference LED, head frame; 0 puts
    // the rotation centre at the reference LED.
    Vec3 pivotToReference{};
    bool shuffle = true;
    // The clip with its outer LEDs in front of the middle one (mirrored in depth, as the
    // design's clip solve reads every clip and the demo video renders it, and as the precise
    // clip solve assumes). The pose is mirrored with it (yaw and pitch reversed in the head's
    // frame, pivotToReference mirrored), so the images stay nearly the same and every
    // published sign stays as documented above.
    bool clipOuterLedsForward = false;

    // Projects the method's LEDs at `pose`; noise is the standard deviation in pixels.
    ProjectedFrame project(std::uint8_t method, const HeadPose& pose, double noisePx = 0);

    const Camera& camera() const { return camera_; }
    const ModelDimensions& dimensions() const { return dims_; }

private:
    ModelDimensions dims_;
    Camera camera_;
    std::mt19937 rng_;
};

// The frame routine's rawPose for a solver result: the method's factors and Y := -ty, in
// AxisIndex order (Yaw, Pitch, Roll, X, Y, Z).
std::array<double, 6> rawPoseOf(std::uint8_t method, const PoseResult& pose);

// Published rawPose change per unit of the harness's Z, for focal length f in pixels.
double zScale(std::uint8_t method, double focalPx);

// Expected rawPose change for a small move `delta` from the centre pose, rotation centre at
// the reference LED: the factors listed above.
std::array<double, 6> expectedRawDelta(std::uint8_t method, const HeadPose& delta, double focalPx);

} // namespace projection
