/*
 * Keeps the Output page's controls, the profile's output switches and the engine in step for the
 * joystick, key and SimConnect outputs. The constructor wires the page, then start settles whether
 * SimConnect can be used and leaves its box disabled if not; later calls read that disabled state
 * as the answer. Edits to the key fields only set a due time, and tick applies them once it has
 * passed. A joystick that fails to open or write has its box unchecked, and the box's own handler
 * carries that to the switch.
 */
#include "ui/WindowOutputs.h"

#include "engine/EngineControl.h"
#include "platform/Beep.h"
#include "platform/Clock.h"
#include "platform/Uinput.h"
#include "ui/HotKeyEdit.h"
#include "ui/Kelvane_fm.h" // Dialogs
#include "ui/OutputPage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>

namespace ui {

namespace {

// The status image of the virtual joystick: green when a device is open, red when not.
QPixmap joystickStatusImage(bool open) {
    QPixmap pixmap(14, 14);
    // A new pixmap's contents are undefined, so the area around the circle has to be cleared
    // first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = open ? QColor(40, 200, 40) : QColor(220, 40, 40);
    painter.setPen(colour.darker(180));
    painter.setBrush(colour);
    // The 12-pixel circle starts at 1 in a 14-pixel image, which leaves room for the outline and
    // its smoothed edge.
    painter.drawEllipse(QRectF(1, 1, 12, 12));
    return pixmap;
}

// The key-output fields' hints, per axis: the positive, then the negative direction.
constexpr const char* kKeyOutputHints[kAxisCount][2] = {
    {"Yaw right", "Yaw left"},   {"Pitch up", "Pitch down"}, {"Roll left", "Roll right"},
    {"Move left", "Move right"}, {"Move up", "Move down"},   {"Move back", "Move forward"}};

// Appends a label as a new last row across all columns. The row count is read on each call, so a
// second note lands below the first. The grid's parent widget owns the label.
QLabel* addNote(QGridLayout* grid, const char* name) {
    auto* label = new QLabel(grid->parentWidget());
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    return label;
}

} // namespace

WindowOutputs::WindowOutputs(PageContext& context, OutputPage& page,
                             std::function<std::uint32_t()> clock)
    : context_(context), page_(page), port_(*context.engine), clock_(std::move(clock)) {
    if (!clock_) {
        clock_ = platform::Clock::tickCount;
    }
    auto* grid = qobject_cast<QGridLayout*>(page.outputsBox()->layout());
    injector_ = addNote(grid, "laInjector");
    joystickHelp_ = addNote(grid, "laPPJoyHelp");
    joystickHelp_->setTextFormat(Qt::RichText);
    // Replaces the text selection set by addNote, so that the link can be followed by mouse or
    // keyboard.
    joystickHelp_->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                           Qt::LinksAccessibleByKeyboard);
    joystickHelp_->hide();
    connect(joystickHelp_, &QLabel::linkActivated, this, [this] {
        context_.dialogs->message(context_.window,
                                  QString::fromStdString(platform::uinputHelpText()));
    });

    // The index d is 0 for the positive direction and 1 for the negative, as in ApplyKeyOutputs: a
    // = 1, d = 0 is "Pitch up".
    for (int a = 0; a < kAxisCount; ++a) {
        for (int d = 0; d < 2; ++d) {
            HotKeyEdit* field = page.keyOutputKeys()[a][d];
            // An output key is a single key: Shift, Ctrl and Alt are refused.
            field->setModifiersAllowed(false);
            field->setToolTip(QString::fromLatin1(kKeyOutputHints[a][d]));
            connect(field, &HotKeyEdit::changed, this, &WindowOutputs::KeyOutputChange);
        }
    }
}

void WindowOutputs::start() {
    injector_->setText(QString::fromStdString(port_.injectorDescription()));
    if (!port_.simConnectAvailable()) {
        QCheckBox* box = page_.outputBoxes()[OutputSwitch::SimConnect];
        // With signals blocked, unchecking does not run the box's handlers, so the switch is
        // cleared explicitly below.
        const QSignalBlocker blocker(box);
        box->setChecked(false);
        box->setEnabled(false);
        port_.updateProfile([](TProfile& p) { p.setOutput(OutputSwitch::SimConnect, false); });
    }
}

void WindowOutputs::tick() {
    if (keyOutputsPending_ && platform::Clock::tickDiff(clock_(), keyOutputsDue_) >= 0) {
        ApplyKeyOutputs();
    }
}

void WindowOutputs::followSimConnect() {
    // The switch is read again after this call because the engine may have turned it off.
    port_.setSimConnectOutput(port_.profile().getOutput(OutputSwitch::SimConnect));
    if (!port_.profile().getOutput(OutputSwitch::SimConnect)) {
        // The engine refused (no library): the box shows the switch.
        QCheckBox* box = page_.outputBoxes()[OutputSwitch::SimConnect];
        const QSignalBlocker blocker(box);
        box->setChecked(false);
    }
}

void WindowOutputs::outputBoxClicked() {
    if (page_.outputBoxes()[OutputSwitch::SimConnect]->isEnabled()) {
        followSimConnect();
    }
}

void WindowOutputs::outputBoxesApplied() {
    if (page_.outputBoxes()[OutputSwitch::SimConnect]->isEnabled()) {
        followSimConnect();
        return;
    }
    // Without the library a profile's SimConnect switch stays off.
    QCheckBox* box = page_.outputBoxes()[OutputSwitch::SimConnect];
    const QSignalBlocker blocker(box);
    box->setChecked(false);
    port_.updateProfile([](TProfile& p) { p.setOutput(OutputSwitch::SimConnect, false); });
}

// Unlike the SimConnect paths, this one leaves the box's signals on, because the handler does the
// switching off. The box is cleared before the message is requested.
void WindowOutputs::joystickFailed(const std::string& text) {
    platform::beep();
    // Unchecking runs the output handler, which turns the "PPJoy" switch off.
    page_.outputBoxes()[OutputSwitch::PPJoy]->setChecked(false);
    context_.dialogs->error(context_.window, QString::fromStdString(text));
}

// Success enables the box but does not check it, so after an earlier failure the output stays off
// until it is checked again.
void WindowOutputs::udPPJoyControllerOpen(int controller) {
    QCheckBox* box = page_.outputBoxes()[OutputSwitch::PPJoy];
    QLabel* status = page_.joystickImage();
    const bool open = port_.openJoystick(controller);
    status->setPixmap(joystickStatusImage(open));
    if (!open) {
        box->setEnabled(false);
        box->setChecked(false); // runs the output handler: the "PPJoy" switch goes off
        status->setToolTip(QString::fromLatin1(kJoystickNotFound));
        // The reason, and what to do behind a link (the page has no room for the steps).
        joystickHelp_->setText(QString::fromLatin1(kJoystickNotFound).toHtmlEscaped() +
                               QStringLiteral(" ") +
                               QString::fromStdString(port_.joystickOpenError()).toHtmlEscaped() +
                               QStringLiteral(" <a href=\"help\">How to enable it</a>"));
        joystickHelp_->show();
        return;
    }
    box->setEnabled(true);
    status->setToolTip(QString());
    joystickHelp_->hide();
}

void WindowOutputs::KeyOutputChange() {
    // No key output until the edited keys are applied.
    port_.clearKeyMap();
    keyOutputsPending_ = true;
    // Each change restarts the delay: edits at 10000 and 11000 ms give a due time of 12500, not
    // 11500.
    keyOutputsDue_ = clock_() + kKeyOutputDelayMs;
}

void WindowOutputs::ApplyKeyOutputs() {
    // Cleared first, so that a change reported while the fields lose focus starts a new delay
    // instead of being dropped.
    keyOutputsPending_ = false;
    context_.focusAwayFromFields();
    port_.updateProfile([this](TProfile& p) {
        for (int a = 0; a < kAxisCount; ++a) {
            for (int d = 0; d < 2; ++d) {
                p.setOutputKey(a, d, page_.keyOutputKeys()[a][d]->shortcutText().toStdString());
            }
        }
    });
    // Takes no keys itself, so the profile must hold the new ones before this call.
    port_.applyKeyOutputs();
    context_.profileModified();
}

} // namespace ui
