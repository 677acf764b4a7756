/*
 * Runs one calibration recording at a time and shows its outcome. startRecording() clears the last
 * result and starts the recorder, the clock and the timer; each tick() then works out the phase,
 * the prompt and the progress from the elapsed time. Once the durations are used up, tick() hands
 * over to finish(), which stops the recorder, fits the offsets and shows them. Start is disabled
 * during a recording, and Accept is enabled only after a usable fit. The recorder belongs to the
 * caller and must outlive the dialog, whose destructor still stops it.
 */
#include "ui/CalibrationDialog.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>

namespace ui {

namespace {

constexpr int kTickMs = 100;
// The bar counts thousandths of the whole recording: with the default 10000 ms, one tick of 100 ms
// moves it by about 10 steps.
constexpr int kProgressSteps = 1000;

// The rows of the offsets: the sliders' labels (two of them read alike) and their keys.
constexpr std::array<const char*, 4> kOffsetNames{
    "Rolling  (min/balance Y)", "Rolling (min/balance X)", "Rolling (min/balance X)",
    "Yawing (min/balance X)"};
// In the order of the current and the fitted offsets, which are read with the same index. The keys
// also end the object names of the result labels, such as laCalibratedYX.
constexpr std::array<const char*, 4> kOffsetKeys{"YX", "XX", "XY", "XZ"};

// Indexed by the phase number, so the order must match both CalibrationPhase and the durations.
constexpr std::array<const char*, kCalibrationPhaseCount> kPhaseTexts{
    "Turn the head slowly left and right, as far as you can", "Nod the head slowly up and down",
    "Tilt the head slowly to the left and to the right"};

const char* const kIntroduction =
    "Sit as you play and look at the camera with the three LEDs in view. Press Start, then "
    "keep the shoulders still and, for about ten seconds, turn the head left and right, nod "
    "it up and down and tilt it left and right, as asked here. Only rotate: the calibration "
    "finds the offsets that keep the position still while the head rotates.";

} // namespace

CalibrationDialog::CalibrationDialog(RotationCalibrationRecorder& recorder,
                                     const std::array<std::int32_t, 4>& current,
                                     std::int32_t clipMount, QWidget* parent,
                                     PhaseDurations durations)
    : QDialog(parent), recorder_(recorder), current_(current), clipMount_(clipMount),
      durations_(durations) {
    setWindowTitle(tr("Center of Rotation Calibration"));
    setObjectName(QStringLiteral("CalibrationDialog"));
    auto* layout = new QVBoxLayout(this);

    instruction_ = new QLabel(tr(kIntroduction), this);
    instruction_->setObjectName(QStringLiteral("laCalibrationInstruction"));
    instruction_->setWordWrap(true);
    instruction_->setMinimumWidth(420);
    layout->addWidget(instruction_);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("pbCalibration"));
    progress_->setRange(0, kProgressSteps);
    progress_->setValue(0);
    progress_->setAccessibleName(tr("Calibration progress"));
    layout->addWidget(progress_);
    frames_ = new QLabel(this);
    frames_->setObjectName(QStringLiteral("laCalibrationFrames"));
    layout->addWidget(frames_);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(tr("Offset"), this), 0, 0);
    grid->addWidget(new QLabel(tr("Current"), this), 0, 2);
    grid->addWidget(new QLabel(tr("Calibrated"), this), 0, 3);
    for (std::size_t k = 0; k < 4; ++k) {
        // Row 0 holds the headings, so offset k stands in row k + 1.
        const int row = static_cast<int>(k) + 1;
        grid->addWidget(new QLabel(tr(kOffsetNames[k]), this), row, 0);
        grid->addWidget(new QLabel(QString::fromLatin1(kOffsetKeys[k]), this), row, 1);
        auto* now = new QLabel(QString::number(current_[k]), this);
        now->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(now, row, 2);
        calibrated_[k] = new QLabel(QStringLiteral("-"), this);
        calibrated_[k]->setObjectName(QStringLiteral("laCalibrated") +
                                      QString::fromLatin1(kOffsetKeys[k]));
        calibrated_[k]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        calibrated_[k]->setMinimumWidth(80);
        grid->addWidget(calibrated_[k], row, 3);
    }
    grid->setColumnStretch(0, 1);
    layout->addLayout(grid);

    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("laCalibrationSummary"));
    summary_->setWordWrap(true);
    layout->addWidget(summary_);

    auto* buttons = new QHBoxLayout;
    start_ = new QPushButton(tr("Start"), this);
    start_->setObjectName(QStringLiteral("butCalibrationStart"));
    accept_ = new QPushButton(tr("Accept"), this);
    accept_->setObjectName(QStringLiteral("butCalibrationAccept"));
    accept_->setEnabled(false);
    accept_->setToolTip(tr("Put the calibrated offsets into the sliders"));
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("butCalibrationCancel"));
    buttons->addWidget(start_);
    buttons->addStretch(1);
    buttons->addWidget(accept_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    start_->setDefault(true);

    connect(start_, &QPushButton::clicked, this, &CalibrationDialog::startRecording);
    connect(accept_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, &CalibrationDialog::tick);
}

CalibrationDialog::~CalibrationDialog() {
    // A dialog destroyed in mid-recording never reaches finish(), so the recorder is stopped here;
    // after a finished recording this is a second stop.
    recorder_.stop();
}

void CalibrationDialog::startRecording() {
    // Cleared first, so that result() does not hand out the previous fit while a new recording
    // runs.
    result_ = {};
    for (QLabel* label : calibrated_) {
        label->setText(QStringLiteral("-"));
    }
    summary_->clear();
    accept_->setEnabled(false);
    start_->setEnabled(false);
    QFont bold = instruction_->font();
    bold.setBold(true);
    // Enlarges the present size, for example 10 points to 13. It cannot build up over several
    // recordings, because finish() goes back to the dialog's own size before Start is enabled
    // again.
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    instruction_->setFont(bold);
    recorder_.start();
    elapsed_.start();
    timer_.start();
    // Shows the first prompt at once instead of one timer interval later.
    tick();
}

void CalibrationDialog::tick() {
    const qint64 ms = elapsed_.elapsed();
    const int total = std::accumulate(durations_.begin(), durations_.end(), 0);
    // A total of 0 also ends here, so the division further down never meets it.
    if (ms >= total) {
        finish();
        return;
    }
    // Walks along the ends of the phases, 5000, 7500 and 10000 ms by default. At 6000 ms the first
    // end has passed, so phase becomes 1 and end 7500, where the loop stops: the nod. The test on
    // phase + 1 comes first and keeps the index within the durations.
    int phase = 0;
    for (qint64 end = durations_[0]; phase + 1 < kCalibrationPhaseCount && ms >= end;
         end += durations_[static_cast<std::size_t>(++phase)]) {
    }
    recorder_.setPhase(static_cast<CalibrationPhase>(phase));
    instruction_->setText(tr(kPhaseTexts[static_cast<std::size_t>(phase)]));
    // Multiplied before dividing, as whole numbers would otherwise give 0 until the end: 6000 *
    // 1000 / 10000 is 600.
    progress_->setValue(static_cast<int>(ms * kProgressSteps / total));
    frames_->setText(tr("Frames tracked: %1, lost: %2")
                         .arg(recorder_.samples().size())
                         .arg(recorder_.lostFrames()));
}

void CalibrationDialog::finish() {
    timer_.stop();
    // The recording ends before the fit below reads its samples and its count of lost frames.
    recorder_.stop();
    progress_->setValue(kProgressSteps);
    result_ = fitRotationOffsets(recorder_.samples(), recorder_.lostFrames(), clipMount_, current_);
    frames_->setText(
        tr("Frames tracked: %1, lost: %2").arg(result_.trackedFrames).arg(result_.lostFrames));
    QFont normal = instruction_->font();
    normal.setBold(false);
    normal.setPointSizeF(font().pointSizeF());
    instruction_->setFont(normal);
    start_->setText(tr("Again"));
    start_->setEnabled(true);
    // For a refused recording Accept stays disabled and the result labels keep the "-" that
    // startRecording() gave them.
    if (!result_.ok()) {
        instruction_->setText(tr("The recording cannot be used."));
        summary_->setText(QString::fromStdString(result_.message) + QLatin1Char(' ') +
                          tr("Nothing was changed."));
        return;
    }
    for (std::size_t k = 0; k < 4; ++k) {
        // An offset of 12 with an uncertainty of 0.4 reads "12 ±0.4", and "12 ±0.4*" when it was
        // limited.
        QString text = QString::number(result_.offsets[k]) + QStringLiteral(" ±") +
                       QString::number(result_.uncertainty[k], 'f', 1);
        if (result_.limited[k]) {
            text += QLatin1Char('*');
        }
        calibrated_[k]->setText(text);
    }
    // The footnote explaining the star is added only when at least one offset carries it.
    const bool limited =
        std::find(result_.limited.begin(), result_.limited.end(), true) != result_.limited.end();
    instruction_->setText(tr("Done. Accept puts the calibrated offsets into the sliders."));
    summary_->setText(
        tr("Movement while rotating: %1 with the current offsets, %2 with the calibrated ones.")
            .arg(result_.movementBefore, 0, 'f', 1)
            .arg(result_.movementAfter, 0, 'f', 1) +
        (limited ? QLatin1Char(' ') + tr("* beyond the slider's range, set to its end.")
                 : QString()));
    accept_->setEnabled(true);
    // From here on the Enter key accepts the offsets rather than starting another recording.
    accept_->setDefault(true);
}

} // namespace ui
