#include "tracking/RotationCalibration.h"

#include "tracking/Models.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

// --- Recorder.

void RotationCalibrationRecorder::start() {
    if (!buffer_) {
        buffer_ = std::make_unique<CalibrationSample[]>(kCapacity);
    }
    phase_.store(CalibrationPhase::Turn, std::memory_order_relaxed);
    session_.fetch_add(1, std::memory_order_release);
    active_.store(true, std::memory_order_release);
}

std::span<const CalibrationSample> RotationCalibrationRecorder::samples() const {
    if (writtenSession_.load(std::memory_order_acquire) !=
        session_.load(std::memory_order_relaxed)) {
        return {}; // the frame routine has not taken up this session yet
    }
    return {buffer_.get(), count_.load(std::memory_order_acquire)};
}

std::int32_t RotationCalibrationRecorder::lostFrames() const {
    if (writtenSession_.load(std::memory_order_acquire) !=
        session_.load(std::memory_order_relaxed)) {
        return 0;
    }
    return lost_.load(std::memory_order_relaxed);
}

bool RotationCalibrationRecorder::beginFrame() {
    if (!active_.load(std::memory_order_acquire)) {
        return false;
    }
    const std::uint32_t session = session_.load(std::memory_order_acquire);
    if (session != writerSession_) {
        writerSession_ = session;
        count_.store(0, std::memory_order_relaxed);
        lost_.store(0, std::memory_order_relaxed);
        writtenSession_.store(session, std::memory_order_release);
    }
    return true;
}

void RotationCalibrationRecorder::record(const ClipTerms& terms, const PoseResult& pose) {
    if (!beginFrame()) {
        return;
    }
    const std::size_t n = count_.load(std::memory_order_relaxed);
    if (n >= kCapacity) {
        return;
    }
    buffer_[n] = {terms, pose.yaw, pose.pitch, pose.roll, phase_.load(std::memory_order_relaxed)};
    count_.store(n + 1, std::memory_order_release);
}

void RotationCalibrationRecorder::recordLost() {
    if (beginFrame()) {
        lost_.store(lost_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
}

// --- Fit.

namespace {

constexpr double kPi = std::numbers::pi;

double wrap(double a) {
    a = std::remainder(a, 2 * kPi);
    return a <= -kPi ? a + 2 * kPi : a;
}

// The angle a phase is about: turning moves the yaw, nodding the pitch, tilting the roll.
double phaseAngle(const CalibrationSample& s) {
    switch (s.phase) {
    case CalibrationPhase::Turn:
        return s.yaw;
    case CalibrationPhase::Nod:
        return s.pitch;
    case CalibrationPhase::Tilt:
        return s.roll;
    }
    return 0;
}

std::size_t phaseIndex(const CalibrationSample& s) {
    return std::min<std::size_t>(static_cast<std::size_t>(s.phase), kCalibrationPhaseCount - 1);
}

// One frame as two linear models of the uncorrected position, for a head turning about a
// fixed centre: x = cx + XX F00 - XY F01 + m XZ F02 and y = cy + m YX F12 + a F10 + b F11 (the
// correction subtracts the offsets' terms exactly). a and b, the centre's distance along the
// clip's own axes, move y as well but no offset corrects them: fitted alongside, they keep
// that movement (nodding) out of YX. Entries: x, its three terms, y, its three terms.
constexpr std::size_t kX = 0, kY = 4, kEntries = 8;
using Row = std::array<double, kEntries>;

// A frame's position and the clip's first two axes u, v in the camera (the frame's first two
// columns), averaged with its neighbours in the same phase. The models are linear in the
// position and, to second order over a few frames of a slow turn, in the axes, so the
// averages obey them too, with a fraction of the noise the solve puts into each frame. That
// matters most for XZ: F02 changes only with the cosine of the turn, and the noise of a unit
// vector shortens its components on average by an amount that itself grows with the turn.
// The third axis n = u × v is formed after the averaging.
constexpr std::size_t kSmoothing = 3; // frames on each side
constexpr double kSmoothingWindow = 2 * kSmoothing + 1;

std::vector<Row> smoothedRows(std::span<const CalibrationSample> samples, double m) {
    using Raw = std::array<double, 8>; // x, y, u, v
    std::vector<Raw> raw(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const ClipTerms& t = samples[i].terms;
        raw[i] = {t.x, t.y, t.f00, t.f10, t.f20, t.f01, t.f11, t.f21};
    }
    std::vector<Row> out(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        Raw a{};
        for (std::size_t j = i >= kSmoothing ? i - kSmoothing : 0;
             j < std::min(samples.size(), i + kSmoothing + 1); ++j) {
            if (samples[j].phase == samples[i].phase) {
                for (std::size_t k = 0; k < a.size(); ++k) {
                    a[k] += raw[j][k];
                }
            }
        }
        // u normalised, v made orthogonal to it and normalised, n = u × v; the position's
        // sums are divided by the same count as the axes'.
        const double nu = std::sqrt(a[2] * a[2] + a[3] * a[3] + a[4] * a[4]);
        const double ux = a[2] / nu, uy = a[3] / nu, uz = a[4] / nu;
        const double d = a[5] * ux + a[6] * uy + a[7] * uz;
        double vx = a[5] - d * ux, vy = a[6] - d * uy, vz = a[7] - d * uz;
        const double nv = std::sqrt(vx * vx + vy * vy + vz * vz);
        vx /= nv;
        vy /= nv;
        vz /= nv;
        const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz;
        int n = 0;
        for (std::size_t j = i >= kSmoothing ? i - kSmoothing : 0;
             j < std::min(samples.size(), i + kSmoothing + 1); ++j) {
            n += samples[j].phase == samples[i].phase;
        }
        out[i] = {a[0] / n, ux, -vx, m * nx, a[1] / n, m * ny, uy, vy};
    }
    return out;
}

using Mat3 = std::array<std::array<double, 3>, 3>;

// Inverse of a symmetric 3 x 3 matrix; false when it is singular relative to its diagonal.
bool invert3(const Mat3& a, Mat3& inv) {
    const double c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    const double c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    const double c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    const double det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
    if (!(det > 1e-9 * a[0][0] * a[1][1] * a[2][2]) || !std::isfinite(det)) {
        return false;
    }
    inv[0] = {c00 / det, (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det,
              (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det};
    inv[1] = {c01 / det, (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det,
              (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det};
    inv[2] = {c02 / det, (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det,
              (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det};
    return true;
}

std::string format(const char* pattern, double a, double b = 0) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

CalibrationResult refuse(CalibrationResult result, CalibrationProblem problem,
                         std::string message) {
    result.problem = problem;
    result.message = std::move(message);
    return result;
}

} // namespace

CalibrationResult fitRotationOffsets(std::span<const CalibrationSample> samples,
                                     std::int32_t lostFrames, std::int32_t clipMount,
                                     const std::array<std::int32_t, 4>& current) {
    CalibrationResult result;
    result.trackedFrames = static_cast<std::int32_t>(samples.size());
    result.lostFrames = lostFrames;
    const double m = clipMount == 0 ? 1.0 : -1.0;

    // Frames and the rotation covered, per phase.
    std::array<int, kCalibrationPhaseCount> count{};
    std::array<double, kCalibrationPhaseCount> first{}, low{}, high{};
    for (const CalibrationSample& s : samples) {
        const std::size_t p = phaseIndex(s);
        const double angle = phaseAngle(s);
        if (count[p] == 0) {
            first[p] = angle;
        }
        const double d = wrap(angle - first[p]);
        low[p] = count[p] == 0 ? d : std::min(low[p], d);
        high[p] = count[p] == 0 ? d : std::max(high[p], d);
        ++count[p];
    }
    for (std::size_t p = 0; p < kCalibrationPhaseCount; ++p) {
        result.rangeDeg[p] = (high[p] - low[p]) * 180 / kPi;
    }

    if (*std::min_element(count.begin(), count.end()) < kMinFramesPerPhase) {
        return refuse(result, CalibrationProblem::TooFewFrames,
                      "Too few frames were tracked: start the video and keep the three LEDs in "
                      "the camera's view.");
    }
    const double seen = static_cast<double>(samples.size()) + std::max(0, lostFrames);
    if (lostFrames > kMaxLostFraction * seen) {
        return refuse(result, CalibrationProblem::LostPoints,
                      format("The LEDs were lost in %.0f of %.0f frames: keep all three LEDs in "
                             "the camera's view and turn more slowly.",
                             lostFrames, seen));
    }
    constexpr std::array<CalibrationProblem, kCalibrationPhaseCount> kTooLittle{
        CalibrationProblem::TooLittleTurning, CalibrationProblem::TooLittleNodding,
        CalibrationProblem::TooLittleTilting};
    constexpr std::array<const char*, kCalibrationPhaseCount> kTooLittleText{
        "Too little turning left and right (%.0f°, at least %.0f°).",
        "Too little nodding up and down (%.0f°, at least %.0f°).",
        "Too little tilting left and right (%.0f°, at least %.0f°)."};
    for (std::size_t p = 0; p < kCalibrationPhaseCount; ++p) {
        if (result.rangeDeg[p] < kMinPhaseRangeDeg[p]) {
            return refuse(result, kTooLittle[p],
                          format(kTooLittleText[p], result.rangeDeg[p], kMinPhaseRangeDeg[p]));
        }
    }

    // Every entry relative to its phase's mean (one centre position per phase).
    std::vector<Row> rows = smoothedRows(samples, m);
    std::array<Row, kCalibrationPhaseCount> mean{};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t k = 0; k < kEntries; ++k) {
            mean[phaseIndex(samples[i])][k] += rows[i][k] / count[phaseIndex(samples[i])];
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t k = 0; k < kEntries; ++k) {
            rows[i][k] -= mean[phaseIndex(samples[i])][k];
        }
    }

    // Normal equations of both models.
    Mat3 nx{}, ny{};
    std::array<double, 3> bx{}, by{};
    for (const Row& r : rows) {
        for (std::size_t i = 0; i < 3; ++i) {
            bx[i] += r[kX + 1 + i] * r[kX];
            by[i] += r[kY + 1 + i] * r[kY];
            for (std::size_t j = 0; j < 3; ++j) {
                nx[i][j] += r[kX + 1 + i] * r[kX + 1 + j];
                ny[i][j] += r[kY + 1 + i] * r[kY + 1 + j];
            }
        }
    }
    Mat3 ix{}, iy{};
    if (!invert3(nx, ix) || !invert3(ny, iy)) {
        return refuse(result, CalibrationProblem::Undetermined,
                      "The movements do not tell the offsets apart: turn, nod and tilt one after "
                      "the other, as asked.");
    }
    const auto solve = [](const Mat3& inv, const std::array<double, 3>& b) {
        std::array<double, 3> out{};
        for (std::size_t i = 0; i < 3; ++i) {
            out[i] = inv[i][0] * b[0] + inv[i][1] * b[1] + inv[i][2] * b[2];
        }
        return out;
    };
    const std::array<double, 3> fx = solve(ix, bx); // XX, XY, XZ
    const std::array<double, 3> fy = solve(iy, by); // YX, a, b
    const std::array<double, 4> fit{fy[0], fx[0], fx[1], fx[2]};

    // The movement of the corrected position about each phase's mean with given offsets
    // (YX alone corrects y), and the sums of squares left in x and y.
    double ssx = 0, ssy = 0;
    const auto movement = [&](const std::array<double, 4>& o, double a, double b) {
        ssx = ssy = 0;
        for (const Row& r : rows) {
            const double ex = r[kX] - o[1] * r[kX + 1] - o[2] * r[kX + 2] - o[3] * r[kX + 3];
            const double ey = r[kY] - o[0] * r[kY + 1] - a * r[kY + 2] - b * r[kY + 3];
            ssx += ex * ex;
            ssy += ey * ey;
        }
        return std::sqrt((ssx + ssy) / static_cast<double>(rows.size()));
    };
    result.movementBefore =
        movement({static_cast<double>(current[0]), static_cast<double>(current[1]),
                  static_cast<double>(current[2]), static_cast<double>(current[3])},
                 0, 0);
    result.movementAfter = movement(fit, 0, 0);
    movement(fit, fy[1], fy[2]);
    // Standard errors; the averaged frames count as one in kSmoothingWindow.
    const double dof = std::max(1.0, static_cast<double>(rows.size()) / kSmoothingWindow - 3 -
                                         kCalibrationPhaseCount);
    const double scale = 1 / (dof * kSmoothingWindow);
    result.uncertainty[0] = std::sqrt(ssy * scale * kSmoothingWindow * iy[0][0]);
    for (std::size_t i = 0; i < 3; ++i) {
        result.uncertainty[i + 1] = std::sqrt(ssx * scale * kSmoothingWindow * ix[i][i]);
    }

    for (std::size_t k = 0; k < 4; ++k) {
        result.exact[k] = fit[k];
        const double rounded = std::round(fit[k]);
        const auto top = static_cast<double>(kRotationOffsetMaximum[k]);
        result.limited[k] = !(rounded >= 0 && rounded <= top);
        result.offsets[k] =
            static_cast<std::int32_t>(std::clamp(std::isfinite(rounded) ? rounded : 0.0, 0.0, top));
    }
    return result;
}
