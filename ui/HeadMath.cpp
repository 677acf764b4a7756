/*
 * Turns a head pose into matrices and into the ordered list of draws for one frame. The free
 * functions build row-vector matrices, so every product reads from left to right in the order the
 * steps are applied. HeadScene keeps the state between calls: setPose refreshes the head's
 * matrices and, in First Person, the view and field of view too, while a mode change restores the
 * mode's fixed view. planFrame then reads pose, aids, limits and mode and only writes draw steps;
 * it does not draw. Pose positions and position limits are both halved on entry, so they share one
 * scale.
 */
#include "ui/HeadMath.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// Row 1 is where the y axis goes: a quarter turn gives (0, 0, 1), so y turns towards z. The sign
// of s fixes this sense, and rotationAxis follows the same one.
Mat4 rotationX(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    Mat4 r = identity();
    r(1, 1) = c;
    r(1, 2) = s;
    r(2, 1) = -s;
    r(2, 2) = c;
    return r;
}

// Here a quarter turn takes z to x and x to -z, which is why the minus sign sits in the other
// corner than in rotationX and rotationZ.
Mat4 rotationY(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    Mat4 r = identity();
    r(0, 0) = c;
    r(0, 2) = -s;
    r(2, 0) = s;
    r(2, 2) = c;
    return r;
}

Mat4 rotationZ(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    Mat4 r = identity();
    r(0, 0) = c;
    r(0, 1) = s;
    r(1, 0) = -s;
    r(1, 1) = c;
    return r;
}

Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Mat4 scalingBy(float s) {
    return scaling(s, s, s);
}

// The axis meshes seen across the line of sight: the one pointing at the eye is left out.
std::array<SceneMesh, 2> crossAxes(ViewMode mode) {
    switch (mode) {
    case ViewMode::Top:
        return {SceneMesh::AxisX, SceneMesh::AxisZ};
    case ViewMode::Side:
        return {SceneMesh::AxisY, SceneMesh::AxisZ};
    // Serves Front. First Person would land here too, but planFrame asks for cross axes only in
    // the other views.
    default:
        return {SceneMesh::AxisX, SceneMesh::AxisY};
    }
}

// The alpha of 0.3 shows only in steps planned with blending: the absolute limit box is mixed in,
// while the axes use the same colour unblended.
constexpr Colour kAxisBlue{0, 0, 1, 0.3f};
constexpr Colour kLabelBlue{0, 0, 1, 1};
constexpr Colour kTrackingRed{1, 0, 0, 1};
constexpr Colour kLimitGreen{0, 1, 0, 0.5f};
// In the halved units of the scene, so a face of the box corresponds to a passed x, y or z of 3.4.
constexpr float kAbsoluteHalfSize = 1.7f;

} // namespace

float dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Vec3 normalized(Vec3 v) {
    const float length = std::sqrt(dot(v, v));
    // A zero vector comes back unchanged instead of being divided by zero, so callers can get a
    // result that is not of unit length.
    if (length == 0) {
        return v;
    }
    return {v.x / length, v.y / length, v.z / length};
}

Mat4 operator*(const Mat4& a, const Mat4& b) {
    Mat4 c;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) {
                sum += a(row, k) * b(k, column);
            }
            c(row, column) = sum;
        }
    }
    return c;
}

Mat4 identity() {
    Mat4 m;
    m(0, 0) = m(1, 1) = m(2, 2) = m(3, 3) = 1;
    return m;
}

Mat4 translation(float x, float y, float z) {
    Mat4 m = identity();
    m(3, 0) = x;
    m(3, 1) = y;
    m(3, 2) = z;
    return m;
}

Mat4 scaling(float x, float y, float z) {
    Mat4 m;
    m(0, 0) = x;
    m(1, 1) = y;
    m(2, 2) = z;
    m(3, 3) = 1;
    return m;
}

Mat4 rotationYawPitchRoll(float yaw, float pitch, float roll) {
    // Roll stands leftmost because the leftmost factor acts first on a row vector. Swapping
    // factors changes the pose as soon as two angles are not zero.
    return rotationZ(roll) * rotationX(pitch) * rotationY(yaw);
}

Mat4 rotationAxis(Vec3 axis, float angle) {
    // The axis need not arrive with unit length. A zero axis stays zero, though, and the block
    // then becomes a plain scaling by cos(angle), not a rotation.
    const Vec3 n = normalized(axis);
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float t = 1 - c;
    Mat4 m = identity();
    m(0, 0) = t * n.x * n.x + c;
    m(0, 1) = t * n.x * n.y + s * n.z;
    m(0, 2) = t * n.x * n.z - s * n.y;
    m(1, 0) = t * n.x * n.y - s * n.z;
    m(1, 1) = t * n.y * n.y + c;
    m(1, 2) = t * n.y * n.z + s * n.x;
    m(2, 0) = t * n.x * n.z + s * n.y;
    m(2, 1) = t * n.y * n.z - s * n.x;
    m(2, 2) = t * n.z * n.z + c;
    return m;
}

// The eye's axes go into the columns, which is the inverse of the rotation that would place the
// eye in the world; row 3 then moves the eye to the origin. `up` must not be parallel to the line
// of sight, or the cross product vanishes and the x and y columns become zero.
Mat4 lookAtLH(Vec3 eye, Vec3 target, Vec3 up) {
    const Vec3 z = normalized(target - eye);
    const Vec3 x = normalized(cross(up, z));
    // Needs no normalizing: z and x are already perpendicular unit vectors.
    const Vec3 y = cross(z, x);
    Mat4 m = identity();
    m(0, 0) = x.x;
    m(1, 0) = x.y;
    m(2, 0) = x.z;
    m(0, 1) = y.x;
    m(1, 1) = y.y;
    m(2, 1) = y.z;
    m(0, 2) = z.x;
    m(1, 2) = z.y;
    m(2, 2) = z.z;
    m(3, 0) = -dot(x, eye);
    m(3, 1) = -dot(y, eye);
    m(3, 2) = -dot(z, eye);
    return m;
}

Mat4 perspectiveFovLH(float fieldOfView, float aspect, float zNear, float zFar) {
    const float yScale = 1 / std::tan(fieldOfView / 2);
    Mat4 m;
    m(0, 0) = yScale / aspect;
    m(1, 1) = yScale;
    m(2, 2) = zFar / (zFar - zNear);
    // Copies the view depth into w, so the later division by w makes distant things smaller. With
    // row 3's term, depth zNear gives 0 / zNear = 0 and depth zFar gives zFar / zFar = 1.
    m(2, 3) = 1;
    m(3, 2) = -zNear * zFar / (zFar - zNear);
    return m;
}

Vec3 transformCoord(Vec3 p, const Mat4& m) {
    const float x = p.x * m(0, 0) + p.y * m(1, 0) + p.z * m(2, 0) + m(3, 0);
    const float y = p.x * m(0, 1) + p.y * m(1, 1) + p.z * m(2, 1) + m(3, 1);
    const float z = p.x * m(0, 2) + p.y * m(1, 2) + p.z * m(2, 2) + m(3, 2);
    const float w = p.x * m(0, 3) + p.y * m(1, 3) + p.z * m(2, 3) + m(3, 3);
    // A point in the plane of the eye has no projected position; it is returned undivided to avoid
    // a division by zero.
    if (w == 0) {
        return {x, y, z};
    }
    return {x / w, y / w, z / w};
}

Vec3 transformNormal(Vec3 d, const Mat4& m) {
    return {d.x * m(0, 0) + d.y * m(1, 0) + d.z * m(2, 0),
            d.x * m(0, 1) + d.y * m(1, 1) + d.z * m(2, 1),
            d.x * m(0, 2) + d.y * m(1, 2) + d.z * m(2, 2)};
}

// Normals need this matrix because an uneven scaling would tilt them off their surface. For
// scaling(2, 1, 1) the cofactors are 1, 2, 2 and the determinant is 2, giving 0.5, 1, 1 on the
// diagonal.
Mat4 normalMatrix(const Mat4& m) {
    // The inverse transposed is the cofactor matrix divided by the determinant.
    Mat4 c = identity();
    c(0, 0) = m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
    c(0, 1) = m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2);
    c(0, 2) = m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0);
    c(1, 0) = m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2);
    c(1, 1) = m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0);
    c(1, 2) = m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1);
    c(2, 0) = m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1);
    c(2, 1) = m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2);
    c(2, 2) = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
    const float det = m(0, 0) * c(0, 0) + m(0, 1) * c(0, 1) + m(0, 2) * c(0, 2);
    if (det == 0) {
        return identity();
    }
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            c(row, column) /= det;
        }
    }
    return c;
}

Mat4 viewMatrix(ViewMode mode) {
    switch (mode) {
    case ViewMode::Top:
        // Looking straight down, the usual up of (0, 1, 0) would be parallel to the sight, so z
        // serves as up: x runs right and z runs up the picture.
        return lookAtLH({0, 5, 0}, {0, 0, 0}, {0, 0, 1});
    case ViewMode::Side:
        // From this side the picture's right is -z, so z grows to the left.
        return lookAtLH({-5, 0, 0}, {0, 0, 0}, {0, 1, 0});
    case ViewMode::FirstPerson:
        return lookAtLH({0, 0, 0}, {0, 0, 1}, {0, 1, 0});
    case ViewMode::Front:
        // Front shares the return after the switch, which also covers a value outside the
        // enumeration.
        break;
    }
    return lookAtLH({0, 0, -5}, {0, 0, 0}, {0, 1, 0});
}

// Each turn skips the vector it turns about, since that one would not change, so r, up and p stay
// perpendicular unit vectors. At rest p is (0, 0, -1): points with negative z lie in front of the
// eye, unlike in viewMatrix's entry for this mode.
Mat4 firstPersonView(float a, float pitch, float roll, float x, float y, float z, bool zoom) {
    Vec3 up{0, 1, 0};
    Vec3 p{0, 0, -1};
    Vec3 r{1, 0, 0};
    // Turn the eye's frame by yaw about up, then by pitch about the turned right, then by
    // roll about the turned line of sight.
    const Mat4 aroundUp = rotationAxis(up, a);
    p = transformNormal(p, aroundUp);
    r = transformNormal(r, aroundUp);
    const Mat4 aroundRight = rotationAxis(r, pitch);
    p = transformNormal(p, aroundRight);
    up = transformNormal(up, aroundRight);
    const Mat4 aroundSight = rotationAxis(p, -roll);
    r = transformNormal(r, aroundSight);
    up = transformNormal(up, aroundSight);

    // The negated eye position, because row 3 adds it to every point: the eye itself stands at
    // (-x, y, z), or at depth 0 with zoom.
    const Vec3 o{x, -y, zoom ? 0.0f : -z};
    Mat4 view = identity();
    const std::array<Vec3, 3> columns{r, up, p};
    for (int column = 0; column < 3; ++column) {
        const Vec3 v = columns[static_cast<std::size_t>(column)];
        view(0, column) = v.x;
        view(1, column) = v.y;
        view(2, column) = v.z;
        view(3, column) = dot(o, v);
    }
    return view;
}

// Both branches start from a factor of 1 at the edge of the dead band, so the picture does not
// jump there. For example z = -0.51 divides pi/4 by 2.5 and z = 0.51 multiplies it by 1.5; the
// upper clamp takes hold from z = 2.01.
float zoomFieldOfView(float z) {
    float fieldOfView = kDefaultFieldOfView;
    if (z < -0.01f) {
        fieldOfView = kDefaultFieldOfView / (1 - 3 * (z + 0.01f));
    } else if (z > 0.01f) {
        fieldOfView = (z - 0.01f + 1) * kDefaultFieldOfView;
    }
    return std::clamp(fieldOfView, 0.0f, 3 * kPi / 4);
}

HeadScene::HeadScene()
    : headFrame_(identity()), headWorld_(translation(0, -1, 0)), headTranslation_(identity()) {
    // Makes view and projection usable before the first pose, with the defaults of Front and
    // aspect 1.
    applyView();
}

void HeadScene::setPose(float a, float pitch, float roll, float x, float y, float z) {
    x /= 2;
    y /= 2;
    z /= 2;
    // The yaw arrives negated, so -a restores its sign for the head, whereas firstPersonView takes
    // a as it is.
    const Mat4 r = rotationYawPitchRoll(-a, pitch, -roll);
    const Mat4 t = translation(x, y, z);
    headFrame_ = r * t;
    // Lowering the mesh by 1 before the turn makes its point (0, 1, 0) the pivot; after the turn
    // it would only shift the head.
    headWorld_ = translation(0, -1, 0) * headFrame_;
    headTranslation_ = t;
    // The fixed views must not follow the pose: staticSteps promises that their leading draws stay
    // in place.
    if (mode_ != ViewMode::FirstPerson) {
        return;
    }
    view_ = firstPersonView(a, pitch, roll, x, y, z, zoom_);
    // Without zoom the field of view goes back to pi/4, so that unchecking the zoom does not
    // leave the last zoomed picture.
    const float fieldOfView = zoom_ ? zoomFieldOfView(z) : kDefaultFieldOfView;
    if (fieldOfView != fieldOfView_) {
        fieldOfView_ = fieldOfView;
        rebuildProjection();
    }
}

void HeadScene::SetViewMode(int mode) {
    if (mode < 0 || mode >= kViewModeCount) {
        return;
    }
    mode_ = static_cast<ViewMode>(mode);
    // Also drops any zoomed field of view. After a switch to First Person the table's view holds
    // until the next setPose.
    applyView();
}

void HeadScene::SetLimits(float yaw, float pitch, float roll, float x, float y, float z) {
    // planFrame picks these by index: 0 to 2 are yaw, pitch and roll, 3 to 5 the half sizes of the
    // limit box.
    limits_ = {yaw, pitch, roll, x / 2, y / 2, z / 2};
}

void HeadScene::SetAid(int index, bool on) {
    if (index < 0 || index >= kDisplayAidCount) {
        return;
    }
    aids_[static_cast<std::size_t>(index)] = on;
}

void HeadScene::applyView() {
    view_ = viewMatrix(mode_);
    fieldOfView_ = kDefaultFieldOfView;
    rebuildProjection();
}

void HeadScene::setAspect(float aspect) {
    // Written as a negation so that NaN is turned away along with zero and negative values.
    if (!(aspect > 0)) {
        return;
    }
    aspect_ = aspect;
    rebuildProjection();
}

void HeadScene::rebuildProjection() {
    projection_ = perspectiveFovLH(fieldOfView_, aspect_, kNearPlane, kFarPlane);
}

// Ambient, specular and power keep what the previous draw left, even from the previous frame:
// after the head, whose last material has white ambient, the limit boxes and the next plan's first
// draws inherit it.
void HeadScene::setColours(Colour diffuse, Colour emissive) {
    material_.diffuse = diffuse;
    material_.emissive = emissive;
}

void HeadScene::Add(std::vector<DrawStep>& steps, SceneMesh mesh, const Mat4& world, int subset) {
    // Material and blending are copied at this moment, so they must be set before the call;
    // wireframe has to be set on the step afterwards.
    steps.push_back({mesh, subset, world, material_, false, blend_});
}

// The twelve edges of a box of half sizes hx, hy, hz around the origin; the edge meshes are
// 2 long, so scaling by the half size gives the full edge.
void HeadScene::addBox(std::vector<DrawStep>& steps, float hx, float hy, float hz) {
    constexpr std::array<std::array<float, 2>, 4> kSigns{{{1, 1}, {-1, 1}, {1, -1}, {-1, -1}}};
    for (const auto& s : kSigns) {
        // Only the length is scaled, so edges keep their thickness. With half sizes of 1.7 this
        // edge is 3.4 long and lies at y and z of +-1.7. A half size of 0 makes the matrix
        // singular, the case in which normalMatrix gives the identity.
        Add(steps, SceneMesh::EdgeX, scaling(hx, 1, 1) * translation(0, s[0] * hy, s[1] * hz));
    }
    for (const auto& s : kSigns) {
        Add(steps, SceneMesh::EdgeY, scaling(1, hy, 1) * translation(s[0] * hx, 0, s[1] * hz));
    }
    for (const auto& s : kSigns) {
        Add(steps, SceneMesh::EdgeZ, scaling(1, 1, hz) * translation(s[0] * hx, s[1] * hy, 0));
    }
}

void HeadScene::planFrame(std::vector<DrawStep>& steps) {
    steps.clear();
    blend_ = false;
    const bool firstPerson = mode_ == ViewMode::FirstPerson;

    if (aid(HeadAid::WhiteSky)) {
        setColours({1, 1, 1, 1}, {1, 1, 1, 1});
        Add(steps, SceneMesh::Sky, translation(0, 7, 0));
    }
    if (aid(HeadAid::Sphere)) {
        setColours({0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 1});
        // With a radius of 5.1 the sphere encloses the fixed eyes, which stand 5 units from the
        // origin.
        Add(steps, SceneMesh::Sphere, identity());
        steps.back().wireframe = true;
    }
    if (aid(HeadAid::Axes)) {
        setColours(kAxisBlue, kAxisBlue);
        if (firstPerson) {
            Add(steps, SceneMesh::LongAxisX, identity());
            Add(steps, SceneMesh::LongAxisY, identity());
            Add(steps, SceneMesh::LongAxisZ, identity());
        } else {
            for (SceneMesh axis : crossAxes(mode_)) {
                Add(steps, axis, identity());
            }
        }
    }
    if (aid(HeadAid::Labels)) {
        setColours(kLabelBlue, kLabelBlue);
        const Mat4 s = scalingBy(0.3f);
        const Mat4 pitchUp = rotationYawPitchRoll(0, kPi / 2, 0);
        const Mat4 yawQuarter = rotationYawPitchRoll(kPi / 2, 0, 0);
        switch (mode_) {
        case ViewMode::Front:
            Add(steps, SceneMesh::LabelX, s * translation(1.8f, 0.1f, 0));
            Add(steps, SceneMesh::LabelY, s * translation(0.1f, 1.8f, 0));
            break;
        case ViewMode::Top:
            // Scale, turn, then place, so the offset is neither scaled nor turned. The quarter
            // pitch takes the letter's up to z, the upward direction of the Top picture; in Side
            // the quarter yaw takes its x to -z, the picture's right.
            Add(steps, SceneMesh::LabelX, s * pitchUp * translation(1.8f, 0, 0.1f));
            Add(steps, SceneMesh::LabelZ, s * pitchUp * translation(0.1f, 0, 1.8f));
            break;
        case ViewMode::Side:
            Add(steps, SceneMesh::LabelY, s * yawQuarter * translation(0, 1.8f, -0.1f));
            Add(steps, SceneMesh::LabelZ, s * yawQuarter * translation(0, 0.1f, 1.8f));
            break;
        case ViewMode::FirstPerson: {
            const Mat4 s4 = scalingBy(0.4f);
            const Mat4 yawHalf = rotationYawPitchRoll(kPi, 0, 0);
            Add(steps, SceneMesh::LabelX, s4 * yawQuarter * translation(-5, 0.2f, 0.1f));
            Add(steps, SceneMesh::LabelZ, s4 * yawHalf * translation(0.1f, 0.2f, 5));
            Add(steps, SceneMesh::LabelY, s4 * pitchUp * translation(-0.1f, 5, 0.2f));
            break;
        }
        }
    }
    // Must stay between the still draws and the moving ones: a draw that depends on the pose, if
    // added above this line, would be counted as still and could freeze in a kept picture.
    staticSteps_ = firstPerson ? 0 : steps.size();
    if (aid(HeadAid::TrackingAxes) && !firstPerson) {
        setColours(kTrackingRed, kTrackingRed);
        for (SceneMesh axis : crossAxes(mode_)) {
            // The axes follow the head's position without turning; the pointer below uses
            // headFrame_ and turns as well.
            Add(steps, axis, headTranslation_);
        }
        Add(steps, SceneMesh::Pointer, headFrame_);
    }
    if (!firstPerson) {
        // Clears the inherited ambient, so the bone gets no ambient light, only its emissive and
        // the diffuse light.
        material_ = Material{};
        material_.diffuse = {1, 0.5f, 0.2f, 1};
        material_.emissive = {0.1f, 0.1f, 0.1f, 1};
        Add(steps, SceneMesh::Head, headWorld_, 0);
        Add(steps, SceneMesh::Head, headWorld_, 3);
        material_.diffuse = material_.ambient = material_.specular = {1, 1, 1, 1};
        material_.emissive = {0.5f, 0.5f, 0.5f, 1};
        material_.power = 0;
        Add(steps, SceneMesh::Head, headWorld_, 1);
        Add(steps, SceneMesh::Head, headWorld_, 2);
    }

    // The translucent limits come after the opaque draws so that they mix with a picture already
    // there.
    blend_ = true;
    if (aid(HeadAid::AbsoluteLimitBox)) {
        setColours(kAxisBlue, kAxisBlue);
        addBox(steps, kAbsoluteHalfSize, kAbsoluteHalfSize, kAbsoluteHalfSize);
    }
    if (aid(HeadAid::LimitBox)) {
        setColours(kLimitGreen, kLimitGreen);
        // Centred on the origin, not on the head, so the head is seen moving inside its range. It
        // is planned in First Person too.
        addBox(steps, limits_[3], limits_[4], limits_[5]);
    }
    if (aid(HeadAid::RotationLimits) && !firstPerson) {
        setColours(kLimitGreen, kLimitGreen);
        for (float sign : {1.0f, -1.0f}) {
            switch (mode_) {
            case ViewMode::Front:
                // Moving the 20 long axis by 10 first puts one end at the origin, which becomes
                // the pivot; the line is then tilted and carried to the head. The two signs give a
                // pair of lines: a roll limit of pi/6 opens them by pi/3.
                Add(steps, SceneMesh::AxisY,
                    translation(0, 10, 0) * rotationYawPitchRoll(0, 0, sign * limits_[2]) *
                        headTranslation_);
                break;
            case ViewMode::Top:
                Add(steps, SceneMesh::AxisZ,
                    translation(0, 0, -10) * rotationYawPitchRoll(sign * limits_[0], 0, 0) *
                        headTranslation_);
                break;
            case ViewMode::Side:
                Add(steps, SceneMesh::AxisZ,
                    translation(0, 0, -10) * rotationYawPitchRoll(0, sign * limits_[1], 0) *
                        headTranslation_);
                break;
            case ViewMode::FirstPerson:
                break;
            }
        }
    }
    blend_ = false;
}

} // namespace ui
