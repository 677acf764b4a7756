/*
 * Builds synthetic LED frames from a known head pose and gives the pose values a solver should
 * publish for them. ledOffsets() places the model's LEDs, and Projector::project() rotates them
 * about the pivot, moves them into camera space, divides by depth and stores both exact and
 * half-pixel positions. The resulting frame refers to its points through a pointer array whose
 * order may be shuffled, so copying it has to rebuild those pointers. rawPoseOf() and
 * expectedRawDelta() bring solver output and the applied pose to the same scale for comparison.
 */
#include "tests/support/Projection.h"

#include "settings/Parameters.h"

#include <algorithm>
#include <cmath>

namespace projection {

// The clip entries hold depth in x and height in y, hence the crossed assignments. at() throws if
// a model array is too short.
ModelDimensions ModelDimensions::fromConfig(const TConfig& config) {
    ModelDimensions d;
    d.clipZ1 = config.ThreePointClip.at(0).x;
    d.clipY1 = config.ThreePointClip.at(0).y;
    d.clipZ2 = config.ThreePointClip.at(1).x;
    d.clipY2 = config.ThreePointClip.at(1).y;
    d.capX = config.ThreePointCap.at(0).x;
    d.capY = config.ThreePointCap.at(0).y;
    d.capZ = config.ThreePointCap.at(0).z;
    d.fourX1 = config.FourPoint.at(1).x;
    d.fourY1 = config.FourPoint.at(1).y;
    d.fourZ1 = config.FourPoint.at(1).z;
    d.fourY2 = config.FourPoint.at(2).y;
    d.fourZ2 = config.FourPoint.at(2).z;
    d.clipMount = config.LeftClipMount;
    return d;
}

// The three-LED models halve the entered dimensions and the four-LED model uses them whole. With
// the defaults the clip's top LED is at (0, 30, -30), and the four-LED model's second LED at (-70,
// -100, -60).
std::vector<Vec3> ledOffsets(std::uint8_t method, const ModelDimensions& d) {
    switch (method) {
    case TrackingMethod::Method3PClip:
        return {
            {0, 0, 0}, {0, d.clipY1 / 2.0, -d.clipZ1 / 2.0}, {0, -d.clipY2 / 2.0, -d.clipZ2 / 2.0}};
    case TrackingMethod::Method3PCap:
        return {{0, 0, 0},
                {d.capX / 2.0, -d.capY / 2.0, -d.capZ / 2.0},
                {-d.capX / 2.0, -d.capY / 2.0, -d.capZ / 2.0}};
    case TrackingMethod::Method4P: {
        const double x1 = d.fourX1, y1 = d.fourY1, z1 = d.fourZ1, y2 = d.fourY2, z2 = d.fourZ2;
        return {
            {0, 0, 0}, {-x1, -(y1 + y2), -(z1 - z2)}, {0, -y1, -z1}, {x1, -(y1 + y2), -(z1 - z2)}};
    }
    default:
        // Any other method gets the reference LED alone, as for one-point tracking.
        return {{0, 0, 0}};
    }
}

Vec3 clipPivot(std::int32_t clipMount, double halfWidth, double forward) {
    // A left-side clip sits on the user's left, the camera's right: +a.
    const double side = clipMount == 0 ? 1.0 : -1.0;
    return {side * halfWidth, 0, forward};
}

// A memberwise copy would leave the pointers aimed at other's points, so relink() rebuilds them in
// the same order over this object's own array.
ProjectedFrame::ProjectedFrame(const ProjectedFrame& other)
    : points(other.points), exactPixels(other.exactPixels), width(other.width),
      height(other.height) {
    relink(&other.frame_, other.points.data());
}

ProjectedFrame& ProjectedFrame::operator=(const ProjectedFrame& other) {
    if (this != &other) {
        points = other.points;
        exactPixels = other.exactPixels;
        width = other.width;
        height = other.height;
        relink(&other.frame_, other.points.data());
    }
    return *this;
}

// Rebuilds the pointer array over this object's points. `order` supplies the sequence and `base`
// must be the array its pointers point into, since the index is their difference: pointers to
// base[2], base[0], base[1] become &points[2], &points[0], &points[1]. Entries past the count map
// to themselves, and without an order the count is 0. Width and height are not set here; the
// non-const frame() fills them in.
void ProjectedFrame::relink(const FramePoints* order, const ImagePoint* base) {
    for (std::size_t i = 0; i < pointers_.size(); ++i) {
        std::size_t index = i;
        if (order != nullptr && order->points != nullptr &&
            i < static_cast<std::size_t>(order->count)) {
            index = static_cast<std::size_t>(order->points[i] - base);
        }
        pointers_[i] = &points[index];
    }
    frame_.points = pointers_.data();
    frame_.count = order != nullptr ? order->count : 0;
    frame_.capacity = static_cast<std::int32_t>(pointers_.size());
}

std::array<Point2D32f, 4> ProjectedFrame::centred(bool exact) const {
    std::array<Point2D32f, 4> out{};
    const float hw = static_cast<float>(width) / 2;
    const float hh = static_cast<float>(height) / 2;
    for (std::int32_t i = 0; i < frame_.count; ++i) {
        const ImagePoint* p = frame_.points[i];
        // The pointer's offset in `points` also indexes exactPixels, so both variants come out in
        // the same shuffled order.
        const auto index = static_cast<std::size_t>(p - points.data());
        if (exact) {
            out[static_cast<std::size_t>(i)] = {exactPixels[index].x - hw,
                                                exactPixels[index].y - hh};
        } else {
            // Coordinates are in half pixels: x = 321 in a 320-wide frame gives 160.5 - 160 = 0.5.
            out[static_cast<std::size_t>(i)] = {static_cast<float>(p->x) / 2 - hw,
                                                static_cast<float>(p->y) / 2 - hh};
        }
    }
    return out;
}

namespace {

using Mat3 = std::array<std::array<double, 3>, 3>;

Mat3 multiply(const Mat3& l, const Mat3& r) {
    Mat3 out{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                out[i][j] += l[i][k] * r[k][j];
            }
        }
    }
    return out;
}

// R = Rb(yaw) Ra(pitch) Rc(-roll) in the head frame (a, b, c).
Mat3 headRotation(const HeadPose& pose) {
    const double cy = std::cos(pose.yaw), sy = std::sin(pose.yaw);
    const double cp = std::cos(pose.pitch), sp = std::sin(pose.pitch);
    // The negated angle makes positive roll tip the head's top towards +a: roll 0.1 takes (0, 1,
    // 0) to about (0.1, 0.995, 0).
    const double cr = std::cos(-pose.roll), sr = std::sin(-pose.roll);
    const Mat3 rb{{{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}}};
    const Mat3 ra{{{1, 0, 0}, {0, cp, -sp}, {0, sp, cp}}};
    const Mat3 rc{{{cr, -sr, 0}, {sr, cr, 0}, {0, 0, 1}}};
    // The rightmost matrix acts first, so roll is applied before pitch and pitch before yaw.
    return multiply(multiply(rb, ra), rc);
}

} // namespace

ProjectedFrame Projector::project(std::uint8_t method, const HeadPose& pose, double noisePx) {
    ProjectedFrame out;
    out.width = camera_.width;
    out.height = camera_.height;
    std::vector<Vec3> leds = ledOffsets(method, dims_);
    Vec3 pivot = pivotToReference;
    HeadPose turned = pose;
    // Negating c in the LEDs and pivot together with yaw and pitch mirrors the whole scene in
    // depth. The rotated a and b stay the same and only c changes sign, so pixels differ solely
    // through the division by z. Roll turns about c and keeps its sign.
    if (method == TrackingMethod::Method3PClip && clipOuterLedsForward) {
        for (Vec3& led : leds) {
            led.c = -led.c;
        }
        pivot.c = -pivot.c;
        turned.yaw = -pose.yaw;
        turned.pitch = -pose.pitch;
    }
    const Mat3 r = headRotation(turned);
    // normal_distribution requires a positive deviation, so 1.0 fills in when noise is off;
    // nothing is drawn from it then.
    std::normal_distribution<double> noise(0.0, noisePx > 0 ? noisePx : 1.0);
    for (std::size_t i = 0; i < leds.size(); ++i) {
        // The pivot is added before rotating, so the head turns about its rotation centre and not
        // about the reference LED.
        const double p[3] = {pivot.a + leds[i].a, pivot.b + leds[i].b, pivot.c + leds[i].c};
        double h[3];
        for (int k = 0; k < 3; ++k) {
            h[k] = r[static_cast<std::size_t>(k)][0] * p[0] +
                   r[static_cast<std::size_t>(k)][1] * p[1] +
                   r[static_cast<std::size_t>(k)][2] * p[2];
        }
        // Head frame to camera frame: a -> x, b -> -y, c -> -z.
        const double x = pose.x + h[0];
        const double y = -pose.y - h[1];
        const double z = camera_.distance + pose.z - h[2];
        // Pinhole projection, meaningful for z > 0. With the default camera, a point 30 units
        // right at depth 600 lands at 160 + 280 * 30 / 600 = 174.
        double px = camera_.width / 2.0 + camera_.focalPx * x / z;
        double py = camera_.height / 2.0 + camera_.focalPx * y / z;
        if (noisePx > 0) {
            px += noise(rng_);
            py += noise(rng_);
        }
        out.exactPixels[i] = {static_cast<float>(px), static_cast<float>(py)};
        // Doubling before rounding keeps half-pixel steps: 174.3 is stored as 349, which stands
        // for 174.5.
        out.points[i] = {static_cast<std::int32_t>(std::lround(2 * px)),
                         static_cast<std::int32_t>(std::lround(2 * py))};
    }
    FramePoints order;
    std::array<ImagePoint*, 4> pointers{};
    for (std::size_t i = 0; i < pointers.size(); ++i) {
        pointers[i] = &out.points[i];
    }
    if (shuffle) {
        // Only the pointers in use are shuffled, so the first `count` entries still cover every
        // projected LED. Noise and shuffling draw from the same generator, so a seed repeats a
        // sequence of calls, not each single frame.
        std::shuffle(pointers.begin(), pointers.begin() + static_cast<std::ptrdiff_t>(leds.size()),
                     rng_);
    }
    order.points = pointers.data();
    order.count = static_cast<std::int32_t>(leds.size());
    // `order` points at a local array; relink() copies its sequence into out's own pointers before
    // that array goes away.
    out.relink(&order, out.points.data());
    return out;
}

std::array<double, 6> rawPoseOf(std::uint8_t method, const PoseResult& pose) {
    if (method == TrackingMethod::Method4P) {
        return {pose.yaw, pose.pitch, pose.roll, pose.tx, -pose.ty, 10.0 * pose.tz};
    }
    // With three LEDs a solver yaw of 0.02 becomes 0.1 and a roll of 0.02 becomes 0.04; the
    // position factors match the four-LED case.
    return {5.0 * pose.yaw, 5.0 * pose.pitch, 2.0 * pose.roll, pose.tx, -pose.ty, 10.0 * pose.tz};
}

double zScale(std::uint8_t method, double focalPx) {
    // At a focal length of 280 this is about 1.07 for three LEDs and 0.54 for four.
    return (method == TrackingMethod::Method4P ? 150.0 : 300.0) / focalPx;
}

std::array<double, 6> expectedRawDelta(std::uint8_t method, const HeadPose& delta, double focalPx) {
    const double angle = method == TrackingMethod::Method4P ? 1.0 : 5.0;
    const double roll = method == TrackingMethod::Method4P ? 1.0 : 2.0;
    // Y keeps its sign because HeadPose already counts up as positive, as rawPoseOf() does after
    // negating ty. For three LEDs at focal length 280, a yaw of 0.02 gives 0.1 and a z of 28 gives
    // 30.
    return {angle * delta.yaw, angle * delta.pitch,
            roll * delta.roll, delta.x,
            delta.y,           zScale(method, focalPx) * delta.z};
}

} // namespace projection
