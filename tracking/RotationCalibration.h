#pragma once

// Centre-of-rotation calibration of the clip: a recording of the clip's correction terms while
// the player only rotates the head (turning left and right, nodding up and down, tilting left
// and right), and the least-squares fit of the four rotation offsets that keeps the corrected
// position (tx, ty) of the clip still through it.
//
// The clip solve corrects tx = x - XX F00 + XY F01 - m XZ F02 and ty = y - m YX F12 (m = +1
// for a left-side mount, -1 for a right-side one, F the clip's frame in the camera). While the
// head only rotates about a fixed centre the corrected position should not move, so the fit
// minimises the scatter of tx and ty about their mean in each phase (one mean per phase: a
// head that settles a little between phases does not count as translation). The terms each
// offset multiplies change under different turns: turning moves F02 (XZ) and one combination
// of F00 and F01, tilting moves F12 (YX) and the other combination (XX and XY apart), nodding
// moves them only when the clip is not parallel to the head's middle plane. Hence the three
// phases.

#include "tracking/Pose.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

// The phases of a recording, in the order the window asks for them.
enum class CalibrationPhase : std::uint8_t { Turn = 0, Nod = 1, Tilt = 2 };
inline constexpr int kCalibrationPhaseCount = 3;

// One tracked frame of a recording: the clip's terms and the solve's angles (radians).
struct CalibrationSample {
    ClipTerms terms;
    float yaw = 0, pitch = 0, roll = 0;
    CalibrationPhase phase = CalibrationPhase::Turn;
};

// The frames of a recording, written by the frame routine (capture thread) into a buffer that
// the first start() allocates on the user-interface thread and that is never reallocated, so
// recording allocates nothing on the streaming thread. One writer (the frame routine), one
// reader (the user-interface thread): a sample is published by the release store of the count
// after it is written, and the reader reads only published samples. A new start() begins a new
// session, which the writer takes up at its next frame (resetting its counts) before it
// publishes anything of it.
class RotationCalibrationRecorder {
public:
    // About 34 s at 120 frames per second; a full recording keeps its first frames.
    static constexpr std::size_t kCapacity = 4096;

    // --- User-interface thread.
    // Discards any previous recording and records from the next frame on, in phase Turn.
    void start();
    void setPhase(CalibrationPhase phase) { phase_.store(phase, std::memory_order_relaxed); }
    CalibrationPhase phase() const { return phase_.load(std::memory_order_relaxed); }
    // Frames after this one are not recorded; the recording stays readable.
    void stop() { active_.store(false, std::memory_order_release); }
    bool recording() const { return active_.load(std::memory_order_acquire); }
    // The samples recorded so far in the current session.
    std::span<const CalibrationSample> samples() const;
    // Frames of the current session whose points were lost (wrong count, no solve).
    std::int32_t lostFrames() const;

    // --- Capture thread (the frame routine). Both do nothing unless recording.
    void record(const ClipTerms& terms, const PoseResult& pose);
    void recordLost();

private:
    // Takes up a new session (capture thread); false when not recording.
    bool beginFrame();

    std::unique_ptr<CalibrationSample[]> buffer_;
    std::atomic<bool> active_{false};
    std::atomic<CalibrationPhase> phase_{CalibrationPhase::Turn};
    std::atomic<std::uint32_t> session_{0};        // user-interface thread: bumped by start()
    std::atomic<std::uint32_t> writtenSession_{0}; // capture: the session the counts belong to
    std::atomic<std::size_t> count_{0};            // capture: published samples
    std::atomic<std::int32_t> lost_{0};            // capture
    std::uint32_t writerSession_ = 0;              // capture only
};

// Why a recording gives no offsets.
enum class CalibrationProblem : std::uint8_t {
    None,
    TooFewFrames,     // hardly any frame was tracked (capture stopped, no LEDs in view)
    LostPoints,       // the LEDs were lost in too many frames
    TooLittleTurning, // a phase's rotation too small to tell the offsets apart
    TooLittleNodding,
    TooLittleTilting,
    Undetermined // the terms do not vary independently: no unique fit
};

// Limits of an acceptable recording.
inline constexpr int kMinFramesPerPhase = 20;
inline constexpr double kMaxLostFraction = 0.05;
// Smallest range (maximum minus minimum, degrees) of each phase's own rotation.
inline constexpr std::array<double, kCalibrationPhaseCount> kMinPhaseRangeDeg{20, 10, 10};

struct CalibrationResult {
    CalibrationProblem problem = CalibrationProblem::None;
    // The problem in words for the player (empty when none).
    std::string message;
    // Index order YX, XX, XY, XZ. `offsets` rounded and limited to the sliders' ranges
    // (`limited` says which were beyond them); `exact` as fitted, `uncertainty` its standard
    // error from the scatter left (large when the head also moved, or when the solve's own
    // errors do not follow the offsets' terms), both in slider steps.
    std::array<std::int32_t, 4> offsets{};
    std::array<double, 4> exact{};
    std::array<double, 4> uncertainty{};
    std::array<bool, 4> limited{};
    // The rotation each phase covered (degrees, maximum minus minimum of its own angle).
    std::array<double, kCalibrationPhaseCount> rangeDeg{};
    std::int32_t trackedFrames = 0;
    std::int32_t lostFrames = 0;
    // Root-mean-square movement of the corrected position (model units) through the
    // recording with the current offsets and with the fitted ones.
    double movementBefore = 0;
    double movementAfter = 0;

    bool ok() const { return problem == CalibrationProblem::None; }
};

// Fits the offsets to a recording; `current` are the offsets in use (for movementBefore),
// `clipMount` the mount side (0 left).
CalibrationResult fitRotationOffsets(std::span<const CalibrationSample> samples,
                                     std::int32_t lostFrames, std::int32_t clipMount,
                                     const std::array<std::int32_t, 4>& current);
