#include "tracking/Pose.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kCoplanarLimit = 0.0001f;

// Rounding can carry a rotation entry a hair beyond ±1, where asin has no value.
float safeAsin(float x) {
    return std::asin(std::clamp(x, -1.0f, 1.0f));
}

bool finite(float x) {
    return std::isfinite(x);
}

} // namespace

// atan2 in float to within 2 ulp of the exact value, several times cheaper than the C
// library's: arguments reduced to [0, 1], an odd minimax polynomial there, then the octant.
float atan2Float(float y, float x) {
    const float ax = std::fabs(x);
    const float ay = std::fabs(y);
    const float hi = std::max(ax, ay);
    const float lo = std::min(ax, ay);
    const float a = hi > 0 ? lo / hi : 0.0f;
    const float s = a * a;
    float u = 0.00282363896258175373077393f;
    u = u * s - 0.0159569028764963150024414f;
    u = u * s + 0.0425049886107444763183594f;
    u = u * s - 0.0748900920152664184570312f;
    u = u * s + 0.106347933411598205566406f;
    u = u * s - 0.142027363181114196777344f;
    u = u * s + 0.199926957488059997558594f;
    u = u * s - 0.333331018686294555664062f;
    float r = a + a * s * u;
    if (ay > ax) {
        r = 1.57079632679489661923f - r;
    }
    if (std::signbit(x)) {
        r = 3.14159265358979323846f - r;
    }
    return std::copysign(r, y);
}

float inverseSqrt(float x) {
    // Initial guess from the bit pattern, then three Newton steps.
    const std::uint32_t bits = (0xBE6F0000u - std::bit_cast<std::uint32_t>(x)) >> 1;
    float y = std::bit_cast<float>(bits);
    const float half = 0.5f * x;
    y = y * (1.5f - half * y * y);
    y = y * (1.5f - half * y * y);
    y = y * (1.5f - half * y * y);
    return y;
}

void TPoseObject::setThreePointModel(const std::array<float, 3>& p1,
                                     const std::array<float, 3>& p2) {
    const float d01 = std::sqrt(p1[0] * p1[0] + p1[1] * p1[1] + p1[2] * p1[2]);
    const float d02 = std::sqrt(p2[0] * p2[0] + p2[1] * p2[1] + p2[2] * p2[2]);
    const float dx = p2[0] - p1[0];
    const float dy = p2[1] - p1[1];
    const float dz = p2[2] - p1[2];
    const float d12 = std::sqrt(dx * dx + dy * dy + dz * dz);

    const float i0 = p1[0] / d01;
    const float i1 = p1[1] / d01;
    const float i2 = p1[2] / d01;
    const float t = p2[0] * i0 + p2[1] * i1 + p2[2] * i2;
    const float w0 = p2[0] - t * i0;
    const float w1 = p2[1] - t * i1;
    const float w2 = p2[2] - t * i2;
    const float r = inverseSqrt(w0 * w0 + w1 * w1 + w2 * w2);
    const float j0 = w0 * r;
    const float j1 = w1 * r;
    const float j2 = w2 * r;

    axes_[0][0] = i0;
    axes_[0][1] = i1;
    axes_[0][2] = i2;
    axes_[1][0] = j0;
    axes_[1][1] = j1;
    axes_[1][2] = j2;
    axes_[2][0] = i1 * j2 - i2 * j1;
    axes_[2][1] = i2 * j0 - i0 * j2;
    axes_[2][2] = i0 * j1 - i1 * j0;
    distances_[0] = d01;
    distances_[1] = d02;
    distances_[2] = d12;
    for (std::size_t k = 0; k < 3; ++k) {
        threePointModel_[k] = p1[k];
        threePointModel_[3 + k] = p2[k];
    }

    // The model triangle's factors that every solve uses, computed once: sums of its squared
    // sides, and Heron's product (16 times its squared area) and its inverse.
    const float dd01 = d01 * d01, dd02 = d02 * d02, dd12 = d12 * d12;
    const float v = (d01 + d02 + d12) * (-d01 + d02 + d12) * (d01 - d02 + d12) * (d01 + d02 - d12);
    solveFactors_[0] = -dd01 + dd02 + dd12;
    solveFactors_[1] = dd01 - dd02 + dd12;
    solveFactors_[2] = dd01 + dd02 - dd12;
    solveFactors_[3] = 1 / v;
    solveFactors_[4] = v;
    modelGeneration_ = modelGeneration_ + 1;
}

void TPoseObject::setClipModel(Point2D32f point1, Point2D32f point2) {
    // Planar model: the third components of I and J are 0, K is along the third axis.
    setThreePointModel({point1.x / 2, point1.y / 2, 0}, {point2.x / 2, -point2.y / 2, 0});
}

void TPoseObject::setCapModel(float x, float y, float z) {
    setThreePointModel({x / 2, -y / 2, z / 2}, {-x / 2, -y / 2, z / 2});
}

namespace {

// The four-LED model's object vectors (rows A_j), S = AᵀA, its cofactors, and det S expanded
// along the first row.
struct FourPointGeometry {
    float a[3][3];
    float cof[3][3];
    float det;
};

FourPointGeometry fourPointGeometry(float x1, float y1, float z1, float y2, float z2) {
    // Vectors from the reference LED (origin) to the three others; no halving here.
    FourPointGeometry g{
        {{-x1, -(y1 + y2), -(z1 - z2)}, {0, -y1, -z1}, {x1, -(y1 + y2), -(z1 - z2)}}, {}, 0};
    const auto& a = g.a;
    float s[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            s[r][c] = a[0][r] * a[0][c] + a[1][r] * a[1][c] + a[2][r] * a[2][c];
        }
    }
    auto& cof = g.cof;
    cof[0][0] = s[1][1] * s[2][2] - s[1][2] * s[2][1];
    cof[0][1] = -(s[1][0] * s[2][2] - s[1][2] * s[2][0]);
    cof[0][2] = s[1][0] * s[2][1] - s[1][1] * s[2][0];
    cof[1][0] = -(s[0][1] * s[2][2] - s[0][2] * s[2][1]);
    cof[1][1] = s[0][0] * s[2][2] - s[0][2] * s[2][0];
    cof[1][2] = -(s[0][0] * s[2][1] - s[0][1] * s[2][0]);
    cof[2][0] = s[0][1] * s[1][2] - s[0][2] * s[1][1];
    cof[2][1] = -(s[0][0] * s[1][2] - s[0][2] * s[1][0]);
    cof[2][2] = s[0][0] * s[1][1] - s[0][1] * s[1][0];
    g.det = s[0][0] * cof[0][0] + s[0][1] * cof[0][1] + s[0][2] * cof[0][2];
    return g;
}

} // namespace

float fourPointModelDeterminant(float x1, float y1, float z1, float y2, float z2) {
    return fourPointGeometry(x1, y1, z1, y2, z2).det;
}

void TPoseObject::setFourPointModel(float x1, float y1, float z1, float y2, float z2) {
    const FourPointGeometry g = fourPointGeometry(x1, y1, z1, y2, z2);
    const auto& a = g.a;
    const auto& cof = g.cof;
    const float det = g.det;
    // Also refuses a NaN determinant (a NaN dimension).
    if (!(det >= kCoplanarLimit)) {
        throw CoplanarModelError();
    }

    // B = adj(S) Aᵀ / det; adj(S)[r][c] = cof[c][r]. Column j of B is S⁻¹ A_j.
    for (int r = 0; r < 3; ++r) {
        for (int j = 0; j < 3; ++j) {
            const float sum = cof[0][r] * a[j][0] + cof[1][r] * a[j][1] + cof[2][r] * a[j][2];
            inverseObject_[static_cast<std::size_t>(r * 3 + j)] = sum / det;
        }
    }
    for (int comp = 0; comp < 3; ++comp) {
        for (int j = 0; j < 3; ++j) {
            objectVectors_[static_cast<std::size_t>(comp * 3 + j)] = a[j][comp];
        }
    }
    fourPointCount_ = 4;
    modelGeneration_ = modelGeneration_ + 1;
}

void TPoseObject::setRotationOffset(int index, std::int32_t value) {
    if (index >= 0 && index < 4) {
        rotationOffsets_[static_cast<std::size_t>(index)] = value;
    }
}

void TPoseObject::setClipMount(std::int32_t side) {
    clipMount_ = side;
}

struct TPoseObject::Solve3 {
    float alpha, beta, gamma;
    float scale;         // image length of one model unit
    float x0, y0;        // the reference point
    float f02, f01, f00; // frame matrix entries used by the clip correction
    float f12, f22;
    float f10, f11, f20, f21;
};

bool TPoseObject::solveThreePoint(Point2D32f q0, Point2D32f q1, Point2D32f q2, Solve3& out) const {
    const float d01 = distances_[0];
    const float d02 = distances_[1];
    const float k01 = solveFactors_[0]; // -d01² + d02² + d12²
    const float k02 = solveFactors_[1]; // d01² - d02² + d12²
    const float k12 = solveFactors_[2]; // d01² + d02² - d12²
    const float invV = solveFactors_[3];
    const float vm = solveFactors_[4];

    // 1. Image distances.
    const float ax = q1.x - q0.x, ay = q1.y - q0.y;
    const float bx = q2.x - q0.x, by = q2.y - q0.y;
    const float cx = q2.x - q1.x, cy = q2.y - q1.y;
    const float a2 = ax * ax + ay * ay;
    const float b2 = bx * bx + by * by;
    const float c2 = cx * cx + cy * cy;
    const float a = std::sqrt(a2);
    const float b = std::sqrt(b2);
    const float c = std::sqrt(c2);

    // 2. Heron-like product of the image triangle and the mixed term (v comes with the model).
    const float um = (a + b + c) * (-a + b + c) * (a - b + c) * (a + b - c);
    const float rm = a2 * k01 + b2 * k02 + c2 * k12;

    // 3. Scale. A negative argument means no model pose produces this image triangle.
    const float disc = rm * rm - vm * um;
    if (!(disc >= 0)) {
        return false;
    }
    const float s2 = (rm + std::sqrt(disc)) * invV;
    if (!(s2 > 0)) {
        return false;
    }
    const float s = std::sqrt(s2);

    // 4. Whether LED 2 lies on the other depth side than LED 1.
    const float sigma = (a2 + b2 - c2 > s * s * k12) ? -1.0f : 1.0f;

    // 5. Depths.
    const float sd01 = s * d01, sd02 = s * d02;
    const float h1arg = sd01 * sd01 - a2;
    const float h2arg = sd02 * sd02 - b2;
    if (!(h1arg >= 0) || !(h2arg >= 0)) {
        return false;
    }
    const float h1 = -std::sqrt(h1arg);
    const float h2 = -sigma * std::sqrt(h2arg);

    // 6. Edges in model units; the reference sits at depth 1/s.
    const float inv = 1 / s;
    const float e10 = ax * inv, e11 = ay * inv, e12 = (h1 - 1) * inv;
    const float e20 = bx * inv, e21 = by * inv, e22 = (h2 - 1) * inv;

    // 7. Orthonormal camera-side frame u, v, n.
    const float ru = inverseSqrt(e10 * e10 + e11 * e11 + e12 * e12);
    const float u0 = e10 * ru, u1 = e11 * ru, u2 = e12 * ru;
    const float dot = e20 * u0 + e21 * u1 + e22 * u2;
    const float w0 = e20 - dot * u0, w1 = e21 - dot * u1, w2 = e22 - dot * u2;
    const float rw = inverseSqrt(w0 * w0 + w1 * w1 + w2 * w2);
    const float v0 = w0 * rw, v1 = w1 * rw, v2 = w2 * rw;
    const float n0 = u1 * v2 - u2 * v1;
    const float n1 = u2 * v0 - u0 * v2;
    const float n2 = u0 * v1 - u1 * v0;

    // 8. The entries of M = u Iᵀ + v Jᵀ + n Kᵀ that the angles need.
    const float i0 = axes_[0][0], i1 = axes_[0][1], i2 = axes_[0][2];
    const float j0 = axes_[1][0], j1 = axes_[1][1], j2 = axes_[1][2];
    const float k0 = axes_[2][0], k1 = axes_[2][1], k2 = axes_[2][2];
    const float m00 = u0 * i0 + v0 * j0 + n0 * k0;
    const float m10 = u1 * i0 + v1 * j0 + n1 * k0;
    const float m11 = u1 * i1 + v1 * j1 + n1 * k1;
    const float m12 = u1 * i2 + v1 * j2 + n1 * k2;
    const float m20 = u2 * i0 + v2 * j0 + n2 * k0;

    // 9. Angles, the reference point and the frame entries.
    out.alpha = atan2Float(-m12, m11);
    out.beta = atan2Float(-m20, m00);
    out.gamma = -safeAsin(m10);
    out.scale = s;
    out.x0 = q0.x;
    out.y0 = q0.y;
    out.f00 = u0;
    out.f01 = v0;
    out.f02 = n0;
    out.f12 = n1;
    out.f22 = n2;
    out.f10 = u1;
    out.f11 = v1;
    out.f20 = u2;
    out.f21 = v2;
    return finite(out.alpha) && finite(out.beta) && finite(out.gamma) && finite(inv) &&
           finite(n0) && finite(n1) && finite(n2) && finite(u0) && finite(v0);
}

PoseResult TPoseObject::capPose(std::span<const Point2D32f, 3> points) {
    Solve3 r;
    if (!solveThreePoint(points[0], points[1], points[2], r)) {
        return lastCapPose_;
    }
    const float inv = 1 / r.scale;
    PoseResult pose;
    pose.pitch = r.alpha;
    pose.yaw = r.beta < 0 ? r.beta + kTwoPi : r.beta;
    pose.roll = r.gamma;
    pose.tx = r.x0 * inv;
    pose.ty = r.y0 * inv;
    pose.tz = 30 * inv;
    lastCapPose_ = pose;
    return pose;
}

PoseResult TPoseObject::clipPose(std::span<const Point2D32f, 3> points) {
    // The middle LED is the reference.
    Solve3 r;
    clipSolved_ = solveThreePoint(points[1], points[0], points[2], r);
    if (!clipSolved_) {
        return lastClipPose_;
    }
    const float inv = 1 / r.scale;
    PoseResult pose;
    pose.yaw = r.beta;
    pose.pitch = r.gamma;
    const float roll = -r.alpha;
    pose.roll = roll < 0 ? roll + kTwoPi : roll;
    clipTerms_ = {r.x0 * inv, r.y0 * inv, r.f00, r.f01, r.f02, r.f12, r.f10, r.f11, r.f20, r.f21};
    clipTranslation(clipTerms_, r.f22, 30 * inv, pose);
    lastClipPose_ = pose;
    return pose;
}

void TPoseObject::clipTranslation(const ClipTerms& t, float f22, float depth,
                                  PoseResult& pose) const {
    const float m = clipMount_ == 0 ? 1.0f : -1.0f;
    const auto o0 = static_cast<float>(rotationOffsets_[0].load());
    const auto o1 = static_cast<float>(rotationOffsets_[1].load());
    const auto o2 = static_cast<float>(rotationOffsets_[2].load());
    const auto o3 = static_cast<float>(rotationOffsets_[3].load());
    pose.tx = t.x - o1 * t.f00 + o2 * t.f01 - m * o3 * t.f02;
    pose.ty = t.y - m * o0 * t.f12;
    pose.tz = depth - 8 * m * f22;
}

bool TPoseObject::fourPointPose(std::span<const Point2D32f, 4> points, PoseResult& result) const {
    const Point2D32f p0 = points[0];
    const float x0 = points[1].x - p0.x, x1 = points[2].x - p0.x, x2 = points[3].x - p0.x;
    const float y0 = points[1].y - p0.y, y1 = points[2].y - p0.y, y2 = points[3].y - p0.y;

    const float b00 = inverseObject_[0], b01 = inverseObject_[1], b02 = inverseObject_[2];
    const float b10 = inverseObject_[3], b11 = inverseObject_[4], b12 = inverseObject_[5];
    const float b20 = inverseObject_[6], b21 = inverseObject_[7], b22 = inverseObject_[8];
    const float bi0 = b00 * x0 + b01 * x1 + b02 * x2;
    const float bi1 = b10 * x0 + b11 * x1 + b12 * x2;
    const float bi2 = b20 * x0 + b21 * x1 + b22 * x2;
    const float bj0 = b00 * y0 + b01 * y1 + b02 * y2;
    const float bj1 = b10 * y0 + b11 * y1 + b12 * y2;
    const float bj2 = b20 * y0 + b21 * y1 + b22 * y2;

    const float li2 = bi0 * bi0 + bi1 * bi1 + bi2 * bi2;
    const float lj2 = bj0 * bj0 + bj1 * bj1 + bj2 * bj2;
    const float ri = inverseSqrt(li2);
    const float rj = inverseSqrt(lj2);
    const float i0 = bi0 * ri, i1 = bi1 * ri, i2 = bi2 * ri;
    const float j0 = bj0 * rj, j1 = bj1 * rj, j2 = bj2 * rj;
    const float k0 = i1 * j2 - i2 * j1;
    const float s = (li2 * ri + lj2 * rj) / 2;

    PoseResult pose;
    pose.yaw = atan2Float(k0, i0);
    const float pitch = atan2Float(-j2, j1);
    pose.pitch = pitch < 0 ? pitch + kTwoPi : pitch;
    pose.roll = safeAsin(j0);
    pose.tx = p0.x / s;
    pose.ty = p0.y / s;
    pose.tz = 15 / s;
    // Coincident points (or no model yet) give no scale and no direction.
    if (!(s > 0) || !finite(pose.tx) || !finite(pose.ty) || !finite(pose.tz) || !finite(pose.yaw) ||
        !finite(pose.pitch) || !finite(pose.roll)) {
        return false;
    }
    result = pose;
    return true;
}

std::array<std::array<float, 3>, 3> TPoseObject::modelAxes() const {
    std::array<std::array<float, 3>, 3> out{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            out[r][c] = axes_[r][c];
        }
    }
    return out;
}

std::array<float, 3> TPoseObject::modelDistances() const {
    return {distances_[0], distances_[1], distances_[2]};
}

std::array<float, 9> TPoseObject::inverseObjectMatrix() const {
    std::array<float, 9> out{};
    for (std::size_t i = 0; i < 9; ++i) {
        out[i] = inverseObject_[i];
    }
    return out;
}
