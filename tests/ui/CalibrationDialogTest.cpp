// The calibration dialog on a recording fed as the frame routine feeds it: a clip turned about
// the demo video's centre, solved by the precise solve, phase by phase as the dialog asks.
// The dialog shows the phases and the progress, then the fitted offsets beside the current
// ones; an empty recording is refused and Accept stays disabled.

#include "ui/CalibrationDialog.h"

#include "settings/Parameters.h"
#include "tests/support/Projection.h"
#include "tracking/Models.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace {

// Short phases (turning, nodding, tilting), so the test takes about a second and a half.
constexpr ui::CalibrationDialog::PhaseDurations kShort{600, 400, 400};
const projection::Camera kCamera{320, 450, 320, 240};

// A clip on the left side, turning about the demo video's centre of rotation (offsets 100, 53,
// 58, 100), one frame per call in whatever phase the recording is in.
class ClipFeeder {
public:
    explicit ClipFeeder(RotationCalibrationRecorder& recorder)
        : recorder_(recorder), projector_({}, kCamera, 3) {
        TConfig config;
        setDefaultModelDimensions(config);
        config.Tracking_Method = TrackingMethod::Method3PClip;
        applyModelOfMethod(config, pose_);
        projector_.clipOuterLedsForward = true;
        const double r = std::numbers::sqrt2 / 2;
        projector_.pivotToReference = {100, r * 53 + r * 58, -(r * 53 - r * 58)};
    }
    // The frames due since the last call, one per millisecond, so that the count follows the
    // time however the timer is served.
    void catchUp() {
        if (!clock_.isValid()) {
            clock_.start();
        }
        for (; fed_ < clock_.elapsed(); ++fed_) {
            frame();
        }
    }
    void frame() {
        const CalibrationPhase phase = recorder_.phase();
        if (phase != phase_) {
            phase_ = phase;
            step_ = 0;
        }
        const double deg = std::numbers::pi / 180;
        const double a =
            (phase == CalibrationPhase::Turn ? 40 : 20) * deg * std::sin(0.02 * step_++);
        projection::HeadPose hp;
        (phase == CalibrationPhase::Turn  ? hp.yaw
         : phase == CalibrationPhase::Nod ? hp.pitch
                                          : hp.roll) = a;
        auto f = projector_.project(TrackingMethod::Method3PClip, hp);
        SortClipPoints(f.frame());
        const auto pts = f.centred(true);
        PoseResult result;
        if (pose_.preciseClipPose(std::span<const Point2D32f, 3>(pts.data(), 3),
                                  static_cast<float>(kCamera.focalPx), result)) {
            recorder_.record(pose_.lastClipTerms(), result);
        }
    }

private:
    RotationCalibrationRecorder& recorder_;
    TPoseObject pose_;
    projection::Projector projector_;
    CalibrationPhase phase_ = CalibrationPhase::Turn;
    int step_ = 0;
    QElapsedTimer clock_;
    qint64 fed_ = 0;
};

TEST(CalibrationDialog, ShowsThePhasesThenTheOffsetsToAccept) {
    RotationCalibrationRecorder recorder;
    ui::CalibrationDialog dialog(recorder, {100, 53, 58, 190}, 0, nullptr, kShort);
    ClipFeeder feeder(recorder);
    QTimer frames;
    QObject::connect(&frames, &QTimer::timeout, [&] { feeder.catchUp(); });
    frames.start(2);
    dialog.show();
    EXPECT_FALSE(dialog.acceptButton()->isEnabled());

    QTest::mouseClick(dialog.startButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.startButton()->isEnabled());
    EXPECT_TRUE(recorder.recording());
    EXPECT_TRUE(dialog.instruction()->text().startsWith("Turn the head"));
    // Each phase follows the clock; a loaded machine may run the event loop late, so the test
    // waits for each phase rather than for a fixed time.
    const auto phaseShown = [&](const char* start) {
        return QTest::qWaitFor([&] { return dialog.instruction()->text().startsWith(start); },
                               3000);
    };
    ASSERT_TRUE(phaseShown("Nod the head")) << dialog.instruction()->text().toStdString();
    EXPECT_GT(dialog.progress()->value(), 0);
    EXPECT_LT(dialog.progress()->value(), 1000);
    ASSERT_TRUE(phaseShown("Tilt the head")) << dialog.instruction()->text().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.startButton()->isEnabled(); }, 3000));

    EXPECT_FALSE(recorder.recording());
    EXPECT_EQ(dialog.progress()->value(), 1000);
    const CalibrationResult& r = dialog.result();
    ASSERT_TRUE(r.ok()) << r.message << " " << r.trackedFrames << " " << r.lostFrames << " "
                        << r.rangeDeg[0];
    const std::array<std::int32_t, 4> truth{100, 53, 58, 100};
    for (int k = 0; k < 4; ++k) {
        EXPECT_LE(
            std::abs(r.offsets[static_cast<std::size_t>(k)] - truth[static_cast<std::size_t>(k)]),
            2)
            << k;
        EXPECT_TRUE(dialog.calibratedLabel(k)->text().startsWith(
            QString::number(r.offsets[static_cast<std::size_t>(k)]) + " ±"));
    }
    EXPECT_TRUE(dialog.summary()->text().startsWith("Movement while rotating"));
    EXPECT_EQ(dialog.startButton()->text(), "Again");
    ASSERT_TRUE(dialog.acceptButton()->isEnabled());
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QTest::mouseClick(dialog.acceptButton(), Qt::LeftButton);
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_EQ(dialog.result().offsets, r.offsets);
}

TEST(CalibrationDialog, RefusesARecordingWithoutFramesAndCanBeCancelled) {
    RotationCalibrationRecorder recorder;
    ui::CalibrationDialog dialog(recorder, {100, 53, 58, 190}, 0, nullptr, {100, 50, 50});
    dialog.show();
    QTest::mouseClick(dialog.startButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.startButton()->isEnabled(); }, 3000));
    EXPECT_FALSE(dialog.result().ok());
    EXPECT_FALSE(dialog.acceptButton()->isEnabled());
    EXPECT_TRUE(dialog.summary()->text().startsWith("Too few frames"));
    EXPECT_TRUE(dialog.summary()->text().endsWith("Nothing was changed."));
    EXPECT_EQ(dialog.calibratedLabel(3)->text(), "-");

    // Again starts a new recording; Cancel ends it.
    QTest::mouseClick(dialog.startButton(), Qt::LeftButton);
    EXPECT_TRUE(recorder.recording());
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(rejected.count(), 1);
}

// Closing the dialog stops the recording.
TEST(CalibrationDialog, DestructionStopsTheRecording) {
    RotationCalibrationRecorder recorder;
    {
        ui::CalibrationDialog dialog(recorder, {100, 53, 58, 190}, 0, nullptr, kShort);
        QTest::mouseClick(dialog.startButton(), Qt::LeftButton);
        EXPECT_TRUE(recorder.recording());
    }
    EXPECT_FALSE(recorder.recording());
}

} // namespace
