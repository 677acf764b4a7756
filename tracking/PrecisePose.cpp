#include "tracking/PrecisePose.h"

#include "tracking/Pose.h"

#include <algorithm>
#include <cmath>

namespace precise {

namespace {

constexpr int kMaxIterations = 20;
// A rotation step beyond this (radians) is shortened: Newton's first steps from a rough start
// can overshoot.
constexpr double kMaxRotationStep = 0.3;
constexpr double kConvergedStep = 1e-6; // radians, and relative to the distance
// Four or more points: a fit whose points miss their images by more than this (pixels, root
// mean square) comes from points that are not the model's (swapped, a reflection).
constexpr double kMaxResidualPx = 3;

double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 scaled(const Vec3& a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}

Vec3 minus(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// The orthonormal frame (rows) of two vectors: the first, the second made orthogonal to it,
// their cross product. False when they are (nearly) parallel or one is zero.
bool frameOf(const Vec3& a, const Vec3& b, Mat3& out) {
    const double la = std::sqrt(dot(a, a));
    if (!(la > 0)) {
        return false;
    }
    const Vec3 i = scaled(a, 1 / la);
    const Vec3 w = minus(b, scaled(i, dot(b, i)));
    const double lw = std::sqrt(dot(w, w));
    if (!(lw > 1e-12 * std::sqrt(dot(b, b)))) {
        return false;
    }
    const Vec3 j = scaled(w, 1 / lw);
    out = {i, j, cross(i, j)};
    return true;
}

// r * aᵀ-frame: the rotation taking the frame `from` (rows) onto the frame `to` (rows).
Mat3 rotationBetween(const Mat3& from, const Mat3& to) {
    Mat3 r{};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) {
                sum += to[k][row] * from[k][col];
            }
            r[row][col] = sum;
        }
    }
    return r;
}

// The Cayley rotation of w/2: exactly orthogonal, equal to exp([w]x) to first order.
Mat3 cayley(const Vec3& w) {
    const Vec3 c = scaled(w, 0.5);
    const double k = 2 / (1 + dot(c, c));
    const Mat3 cx{{{0, -c[2], c[1]}, {c[2], 0, -c[0]}, {-c[1], c[0], 0}}};
    Mat3 r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double c2 = 0;
            for (int m = 0; m < 3; ++m) {
                c2 += cx[i][m] * cx[m][j];
            }
            r[i][j] = (i == j ? 1.0 : 0.0) + k * (cx[i][j] + c2);
        }
    }
    return r;
}

// Solves the symmetric positive definite system h x = g (Cholesky); false when singular.
bool solveSpd6(std::array<std::array<double, 6>, 6>& h, std::array<double, 6>& g) {
    for (int j = 0; j < 6; ++j) {
        double d = h[j][j];
        for (int k = 0; k < j; ++k) {
            d -= h[j][k] * h[j][k];
        }
        if (!(d > 1e-300)) {
            return false;
        }
        const double l = std::sqrt(d);
        h[j][j] = l;
        for (int i = j + 1; i < 6; ++i) {
            double s = h[i][j];
            for (int k = 0; k < j; ++k) {
                s -= h[i][k] * h[j][k];
            }
            h[i][j] = s / l;
        }
    }
    for (int i = 0; i < 6; ++i) {
        double s = g[i];
        for (int k = 0; k < i; ++k) {
            s -= h[i][k] * g[k];
        }
        g[i] = s / h[i][i];
    }
    for (int i = 5; i >= 0; --i) {
        double s = g[i];
        for (int k = i + 1; k < 6; ++k) {
            s -= h[k][i] * g[k];
        }
        g[i] = s / h[i][i];
    }
    return true;
}

// 1 - cos of the angle between two rotations, times 2 (0 when equal).
double rotationDistance(const Mat3& a, const Mat3& b) {
    double trace = 0;
    for (int i = 0; i < 3; ++i) {
        trace += dot(a[i], b[i]);
    }
    return 3 - trace;
}

} // namespace

Mat3 multiply(const Mat3& a, const Mat3& b) {
    Mat3 out{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
        }
    }
    return out;
}

Vec3 apply(const Mat3& m, const Vec3& v) {
    return {dot(m[0], v), dot(m[1], v), dot(m[2], v)};
}

double reprojectionError(std::span<const Vec3> model, std::span<const Point2D32f> image,
                         double focalPx, const RigidPose& pose) {
    double sum = 0;
    for (std::size_t i = 0; i < model.size(); ++i) {
        const Vec3 x = apply(pose.r, model[i]);
        const double z = x[2] + pose.t[2];
        const double du = focalPx * (x[0] + pose.t[0]) / z - image[i].x;
        const double dv = focalPx * (x[1] + pose.t[1]) / z - image[i].y;
        sum += du * du + dv * dv;
    }
    return sum;
}

bool refinePose(std::span<const Vec3> model, std::span<const Point2D32f> image, double focalPx,
                RigidPose& pose) {
    const std::size_t n = std::min(model.size(), image.size());
    if (n < 3 || !(focalPx > 0)) {
        return false;
    }
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        std::array<std::array<double, 6>, 6> h{};
        std::array<double, 6> g{};
        for (std::size_t i = 0; i < n; ++i) {
            const Vec3 q = apply(pose.r, model[i]); // rotated, before the translation
            const double x = q[0] + pose.t[0];
            const double y = q[1] + pose.t[1];
            const double z = q[2] + pose.t[2];
            if (!(z > 0)) {
                return false;
            }
            const double iz = 1 / z;
            const double u = focalPx * x * iz;
            const double v = focalPx * y * iz;
            // d(camera point)/d(rotation step w) = -[q]x; d/d(translation) = identity.
            const double dxdw[3][3] = {{0, q[2], -q[1]}, {-q[2], 0, q[0]}, {q[1], -q[0], 0}};
            const double fu = focalPx * iz;
            std::array<double, 6> ju{}, jv{};
            for (int k = 0; k < 3; ++k) {
                ju[k] = fu * (dxdw[0][k] - u / focalPx * dxdw[2][k]);
                jv[k] = fu * (dxdw[1][k] - v / focalPx * dxdw[2][k]);
            }
            ju[3] = fu;
            ju[4] = 0;
            ju[5] = -fu * u / focalPx;
            jv[3] = 0;
            jv[4] = fu;
            jv[5] = -fu * v / focalPx;
            const double ru = u - image[i].x;
            const double rv = v - image[i].y;
            for (int a = 0; a < 6; ++a) {
                g[a] -= ju[a] * ru + jv[a] * rv;
                for (int b = 0; b <= a; ++b) {
                    h[a][b] += ju[a] * ju[b] + jv[a] * jv[b];
                }
            }
        }
        for (int a = 0; a < 6; ++a) {
            for (int b = a + 1; b < 6; ++b) {
                h[a][b] = h[b][a];
            }
        }
        if (!solveSpd6(h, g)) {
            return false;
        }
        Vec3 w{g[0], g[1], g[2]};
        Vec3 dt{g[3], g[4], g[5]};
        const double wn = std::sqrt(dot(w, w));
        if (!std::isfinite(wn) || !std::isfinite(dot(dt, dt))) {
            return false;
        }
        if (wn > kMaxRotationStep) {
            w = scaled(w, kMaxRotationStep / wn);
            dt = scaled(dt, kMaxRotationStep / wn);
        }
        pose.r = multiply(cayley(w), pose.r);
        for (int k = 0; k < 3; ++k) {
            pose.t[k] += dt[k];
        }
        // Newton converges quadratically: after a step this small the remaining error is
        // far below float precision.
        const double tn = std::sqrt(dot(pose.t, pose.t));
        if (wn < kConvergedStep && std::sqrt(dot(dt, dt)) < kConvergedStep * (1 + tn)) {
            return pose.t[2] > 0;
        }
    }
    return false;
}

bool weakPerspectivePoses(const Vec3& p1, const Vec3& p2, Point2D32f q0, Point2D32f q1,
                          Point2D32f q2, double focalPx, std::array<RigidPose, 2>& out) {
    const double d1x = q1.x - q0.x, d1y = q1.y - q0.y;
    const double d2x = q2.x - q0.x, d2y = q2.y - q0.y;
    const double a = d1x * d1x + d1y * d1y, b = d2x * d2x + d2y * d2y, c = d1x * d2x + d1y * d2y;
    const double pa = dot(p1, p1), pb = dot(p2, p2), pc = dot(p1, p2);
    // The squared scale w (pixels per model unit) makes the depths z1² = w pa - a,
    // z2² = w pb - b and z1 z2 = w pc - c agree: (pa pb - pc²) w² - (pa b + pb a - 2 pc c) w
    // + (a b - c²) = 0; the larger root is the one with real depths.
    const double k2 = pa * pb - pc * pc;
    const double k1 = pa * b + pb * a - 2 * pc * c;
    const double k0 = a * b - c * c;
    if (!(k2 > 0)) {
        return false;
    }
    const double disc = std::max(0.0, k1 * k1 - 4 * k2 * k0);
    const double w = (k1 + std::sqrt(disc)) / (2 * k2);
    if (!(w > 0) || !std::isfinite(w)) {
        return false;
    }
    const double s = std::sqrt(w);
    const double z1 = std::sqrt(std::max(0.0, w * pa - a));
    double z2 = std::sqrt(std::max(0.0, w * pb - b));
    if (w * pc - c < 0) {
        z2 = -z2;
    }
    Mat3 modelFrame;
    if (!frameOf(p1, p2, modelFrame)) {
        return false;
    }
    for (int mirror = 0; mirror < 2; ++mirror) {
        const double sign = mirror == 0 ? 1.0 : -1.0;
        const Vec3 e1{d1x / s, d1y / s, sign * z1 / s};
        const Vec3 e2{d2x / s, d2y / s, sign * z2 / s};
        Mat3 cameraFrame;
        if (!frameOf(e1, e2, cameraFrame)) {
            return false;
        }
        out[static_cast<std::size_t>(mirror)].r = rotationBetween(modelFrame, cameraFrame);
        out[static_cast<std::size_t>(mirror)].t = {q0.x / s, q0.y / s, focalPx / s};
    }
    return true;
}

bool Tracker::solve(std::span<const Vec3> model, const ModelFrame& frame,
                    std::span<const Point2D32f> image, double focalPx, RigidPose& out) {
    const auto acceptable = [&](const RigidPose& p) {
        // Facing the camera: the LEDs' direction points towards it (negative depth).
        const double limit = kMaxResidualPx * kMaxResidualPx * static_cast<double>(model.size());
        return apply(p.r, frame.facing)[2] < 0 &&
               (model.size() <= 3 || reprojectionError(model, image, focalPx, p) <= limit);
    };
    if (model.size() < 3 || image.size() < model.size()) {
        valid_ = false;
        return false;
    }
    if (valid_) {
        RigidPose p = previous_;
        if (refinePose(model, image, focalPx, p) && acceptable(p)) {
            previous_ = out = p;
            return true;
        }
    }
    std::array<RigidPose, 2> starts;
    if (!weakPerspectivePoses(model[1], model[2], image[0], image[1], image[2], focalPx, starts)) {
        valid_ = false;
        return false;
    }
    // Three points fit every solution exactly: the nearest to the previous (or rest) pose
    // wins. More points: the least reprojection error.
    const Mat3& near = valid_ ? previous_.r : frame.rest;
    bool found = false;
    double bestScore = 0;
    RigidPose best{};
    for (RigidPose p : starts) {
        if (!refinePose(model, image, focalPx, p) || !acceptable(p)) {
            continue;
        }
        const double score = model.size() > 3 ? reprojectionError(model, image, focalPx, p)
                                              : rotationDistance(p.r, near);
        if (!found || score < bestScore) {
            found = true;
            bestScore = score;
            best = p;
        }
    }
    valid_ = found;
    if (found) {
        previous_ = out = best;
    }
    return found;
}

HeadAngles headAngles(const Mat3& modelToCamera, const Mat3& rest) {
    // The rotation relative to rest, in the camera frame, then in the head frame (the camera
    // frame with y and z reversed): Q R restᵀ Q with Q = diag(1, -1, -1).
    Mat3 rel{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            rel[i][j] = dot(modelToCamera[i], rest[j]);
        }
    }
    const double q[3] = {1, -1, -1};
    Mat3 h{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            h[i][j] = q[i] * rel[i][j] * q[j];
        }
    }
    HeadAngles a;
    a.pitch = std::asin(std::clamp(-h[1][2], -1.0, 1.0));
    a.yaw = std::atan2(h[0][2], h[2][2]);
    a.roll = -std::atan2(h[1][0], h[1][1]);
    return a;
}

} // namespace precise

// --- TPoseObject's precise solves.

namespace {

constexpr double kPi = 3.14159265358979323846;

// Into (-π, π].
double wrapAngle(double a) {
    a = std::remainder(a, 2 * kPi);
    return a <= -kPi ? a + 2 * kPi : a;
}

// Into [0, 2π), as the design's solves shift their negative angles.
double wrapPositive(double a) {
    a = wrapAngle(a);
    return a < 0 ? a + 2 * kPi : a;
}

// Facing directions and rest rotations of the models (model frame of the set-up functions).
// Clip: the first axis points forward (the outer LEDs sit in front of the reference), the
// second up. Cap: the model's x is the camera's left, its z points backward. Four LEDs: the
// head frame itself (x the camera's right, y up, z towards the camera).
const precise::ModelFrame kClipFrame{{1, 0, 0}, {{{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}}}};
const precise::ModelFrame kCapFrame{{0, 0, -1}, {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}}};
const precise::ModelFrame kFourFrame{{0, 0, 1}, {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}};

} // namespace

bool TPoseObject::preciseSolve(PreciseModel which, std::span<const Point2D32f> points,
                               float focalPx, precise::RigidPose& pose) {
    std::array<precise::Vec3, precise::kMaxModelPoints> model{};
    std::size_t count = 3;
    if (which == PreciseFour) {
        if (fourPointCount_ != 4) {
            return false;
        }
        count = 4;
        for (std::size_t j = 0; j < 3; ++j) {
            model[j + 1] = {objectVectors_[j], objectVectors_[3 + j], objectVectors_[6 + j]};
        }
    } else {
        model[1] = {threePointModel_[0], threePointModel_[1], threePointModel_[2]};
        model[2] = {threePointModel_[3], threePointModel_[4], threePointModel_[5]};
    }
    const auto index = static_cast<std::size_t>(which);
    precise::Tracker& tracker = trackers_[index];
    const std::uint32_t generation = modelGeneration_;
    if (trackedGeneration_[index] != generation) {
        tracker.forget();
        trackedGeneration_[index] = generation;
    }
    const precise::ModelFrame& frame =
        which == PreciseClip ? kClipFrame : (which == PreciseCap ? kCapFrame : kFourFrame);
    return tracker.solve(std::span<const precise::Vec3>(model.data(), count), frame,
                         points.first(count), focalPx, pose);
}

bool TPoseObject::preciseClipPose(std::span<const Point2D32f, 3> points, float focalPx,
                                  PoseResult& result) {
    // The middle LED is the reference.
    const std::array<Point2D32f, 3> ordered{points[1], points[0], points[2]};
    precise::RigidPose p;
    clipSolved_ = preciseSolve(PreciseClip, ordered, focalPx, p);
    if (!clipSolved_) {
        return false;
    }
    // The design's clip solve reads the reference-behind model as its mirror image in depth,
    // which reverses its yaw and pitch; its rest values are yaw π/2, pitch 0, roll π.
    const precise::HeadAngles h = precise::headAngles(p.r, kClipFrame.rest);
    PoseResult pose;
    pose.yaw = static_cast<float>(wrapAngle(kPi / 2 - h.yaw));
    pose.pitch = static_cast<float>(-h.pitch);
    pose.roll = static_cast<float>(wrapPositive(kPi + h.roll));
    // The model axes I, J, K carried into the camera frame: the design's frame F.
    std::array<precise::Vec3, 3> f{};
    for (std::size_t k = 0; k < 3; ++k) {
        f[k] = precise::apply(p.r, {axes_[k][0], axes_[k][1], axes_[k][2]});
    }
    clipTerms_ = {static_cast<float>(p.t[0]),  static_cast<float>(p.t[1]),
                  static_cast<float>(f[0][0]), static_cast<float>(f[1][0]),
                  static_cast<float>(f[2][0]), static_cast<float>(f[2][1]),
                  static_cast<float>(f[0][1]), static_cast<float>(f[1][1]),
                  static_cast<float>(f[0][2]), static_cast<float>(f[1][2])};
    clipTranslation(clipTerms_, static_cast<float>(f[2][2]),
                    static_cast<float>(30 * p.t[2] / focalPx), pose);
    result = pose;
    return true;
}

bool TPoseObject::preciseCapPose(std::span<const Point2D32f, 3> points, float focalPx,
                                 PoseResult& result) {
    precise::RigidPose p;
    if (!preciseSolve(PreciseCap, points, focalPx, p)) {
        return false;
    }
    // Rest values of the design's cap solve: yaw π, roll 0, and the pitch of its mirror
    // image, -2 atan(y / z) of the model's (x/2, -y/2, z/2).
    const double restPitch =
        -2 * std::atan2(-double{threePointModel_[1]}, double{threePointModel_[2]});
    const precise::HeadAngles h = precise::headAngles(p.r, kCapFrame.rest);
    PoseResult pose;
    pose.pitch = static_cast<float>(wrapAngle(restPitch + h.pitch));
    pose.yaw = static_cast<float>(wrapPositive(kPi + h.yaw));
    pose.roll = static_cast<float>(h.roll);
    pose.tx = static_cast<float>(p.t[0]);
    pose.ty = static_cast<float>(p.t[1]);
    pose.tz = static_cast<float>(30 * p.t[2] / focalPx);
    result = pose;
    return true;
}

bool TPoseObject::preciseFourPointPose(std::span<const Point2D32f, 4> points, float focalPx,
                                       PoseResult& result) {
    precise::RigidPose p;
    if (!preciseSolve(PreciseFour, points, focalPx, p)) {
        return false;
    }
    const precise::HeadAngles h = precise::headAngles(p.r, kFourFrame.rest);
    PoseResult pose;
    pose.yaw = static_cast<float>(h.yaw);
    pose.pitch = static_cast<float>(wrapPositive(kPi + h.pitch));
    pose.roll = static_cast<float>(h.roll);
    pose.tx = static_cast<float>(p.t[0]);
    pose.ty = static_cast<float>(p.t[1]);
    pose.tz = static_cast<float>(15 * p.t[2] / focalPx);
    result = pose;
    return true;
}

void TPoseObject::forgetPrecisePose() {
    for (precise::Tracker& tracker : trackers_) {
        tracker.forget();
    }
}
