/*
 * Turns a camera's controls into tabbed rows of editors and keeps those editors in line with what
 * the camera holds. build() reads the controls, groups them into pages and has addRow() make a Row
 * for each, kept in rows_ under the control's id. An edit goes through change(), which sends the
 * value and then shows what is read back, for one row or, through refreshAll(), for all known
 * rows. showValue() carries a Row's state to its widgets. Without a camera there is just the
 * status line and the Close button.
 */
#include "ui/CameraDialog.h"

#include "capture/VideoManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

namespace ui {

namespace {

// The id is padded to eight lower-case hex digits: id 255 gives "control000000ff".
QString controlObjectName(std::uint32_t id) {
    return QStringLiteral("control%1").arg(id, 8, 16, QLatin1Char('0'));
}

// A slider moves in the control's steps: position p is minimum + p x step.
std::int32_t stepOf(const CameraControl& control) {
    // A step of 0 or less counts as 1, so the divisions below cannot divide by zero.
    return std::max(control.step, 1);
}

// The highest slider position, counting from 0: minimum 0, maximum 255 and step 5 give 51. The
// span is taken in 64 bits because a full int32 range, 4294967295, does not fit in 32; it is then
// clamped to INT_MAX.
int sliderPositions(const CameraControl& control) {
    const std::int64_t span = std::int64_t{control.maximum} - control.minimum;
    return static_cast<int>(std::clamp<std::int64_t>(span / stepOf(control), 0, INT_MAX));
}

// The inverse of valueAt(), cut down to a whole step: with minimum -64 and step 4, value -30 has
// offset 34 and position 8, which valueAt() turns into -32. A value below the minimum gives
// position 0.
int sliderPosition(const CameraControl& control, std::int32_t value) {
    const std::int64_t offset = std::int64_t{value} - control.minimum;
    return static_cast<int>(std::clamp<std::int64_t>(offset / stepOf(control), 0, INT_MAX));
}

std::int32_t valueAt(const CameraControl& control, int position) {
    const std::int64_t value = control.minimum + std::int64_t{position} * stepOf(control);
    return static_cast<std::int32_t>(std::min<std::int64_t>(value, control.maximum));
}

// The kinds not listed get a label instead of an editor in addRow(), so they count as unchangeable
// whatever their flags.
bool changeable(const CameraControl& control) {
    switch (control.kind) {
    case ControlKind::Integer:
    case ControlKind::Boolean:
    case ControlKind::Menu:
    case ControlKind::IntegerMenu:
    case ControlKind::Button:
        return !control.readOnly() && !control.inactive();
    default:
        return false;
    }
}

QString stateHint(const CameraControl& control) {
    if (control.readOnly()) {
        return QStringLiteral("Read-only");
    }
    if (control.inactive()) {
        return QStringLiteral("Inactive: an automatic mode sets it");
    }
    return {};
}

} // namespace

// control is the dialog's own copy, updated after a change or a refresh. Its kind fixes the class
// of editor, and showValue() casts by it. The widgets belong to their Qt parents; the pointers
// here own nothing.
struct CameraDialog::Row {
    CameraControl control;
    QWidget* editor = nullptr;
    QLabel* value = nullptr; // integers: the value
};

CameraDialog::CameraDialog(std::shared_ptr<CameraControls> camera, const QString& cameraName,
                           const QString& problem, QWidget* parent)
    : QDialog(parent), camera_(std::move(camera)) {
    setWindowTitle(cameraName.isEmpty() ? QStringLiteral("Camera")
                                        : cameraName + QStringLiteral(" Properties"));
    build(problem);
}

// Defined here, where Row is complete, because destroying the map's unique_ptr<Row> needs the full
// type.
CameraDialog::~CameraDialog() = default;

QWidget* CameraDialog::editorFor(std::uint32_t id) const {
    auto it = rows_.find(id);
    return it != rows_.end() ? it->second->editor : nullptr;
}

QString CameraDialog::statusText() const {
    return status_->text();
}

void CameraDialog::build(const QString& problem) {
    auto* layout = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("pcPages"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("laStatus"));
    status_->setWordWrap(true);

    std::vector<ControlPage> pages;
    if (camera_) {
        pages = controlPages(camera_->queryControls(ControlValues::Read));
    }
    if (!camera_) {
        status_->setText(problem);
    } else if (pages.empty()) {
        status_->setText(QStringLiteral("This camera has no controls."));
    }
    int unreadable = 0;
    for (const ControlPage& page : pages) {
        auto* content = new QWidget;
        auto* grid = new QGridLayout(content);
        grid->setColumnStretch(1, 1);
        for (const CameraControl& control : page.controls) {
            addRow(content, control);
            // Buttons, kinds without an editor and write-only controls are not expected to give a
            // value, so they stay out of the unreadable count.
            const bool holdsValue = control.kind != ControlKind::Button &&
                                    control.kind != ControlKind::Other &&
                                    (control.flags & kControlWriteOnly) == 0;
            unreadable += holdsValue && !control.hasValue ? 1 : 0;
        }
        // The empty row after the last control takes the spare height and keeps the controls
        // together at the top.
        grid->setRowStretch(grid->rowCount(), 1);
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setWidget(content);
        pages_->addTab(scroll, QString::fromStdString(page.name));
    }
    if (unreadable > 0) {
        status_->setText(
            QStringLiteral("The camera did not give the value of %1 control(s).").arg(unreadable));
    }
    pages_->setVisible(!pages.empty());
    layout->addWidget(pages_, 1);
    layout->addWidget(status_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(460, pages.empty() ? 120 : 420);
}

void CameraDialog::addRow(QWidget* page, const CameraControl& control) {
    auto* grid = static_cast<QGridLayout*>(page->layout());
    const int line = grid->rowCount();
    auto row = std::make_unique<Row>();
    row->control = control;
    const QString name = QString::fromStdString(control.name);
    grid->addWidget(new QLabel(name, page), line, 0);

    const std::uint32_t id = control.id;
    switch (control.kind) {
    case ControlKind::Integer: {
        auto* slider = new QSlider(Qt::Horizontal, page);
        // The range is set before the signal is connected, so it cannot call change() while the
        // row is still missing from rows_.
        slider->setRange(0, sliderPositions(control));
        slider->setPageStep(std::max(1, sliderPositions(control) / 10));
        row->value = new QLabel(page);
        row->value->setMinimumWidth(48);
        grid->addWidget(row->value, line, 2);
        grid->addWidget(
            new QLabel(QStringLiteral("%1 to %2").arg(control.minimum).arg(control.maximum), page),
            line, 3);
        connect(slider, &QSlider::valueChanged, this,
                [this, id](int position) { change(id, valueAt(rows_.at(id)->control, position)); });
        row->editor = slider;
        break;
    }
    case ControlKind::Boolean: {
        auto* box = new QCheckBox(page);
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) { change(id, on ? 1 : 0); });
        row->editor = box;
        break;
    }
    case ControlKind::Menu:
    case ControlKind::IntegerMenu: {
        auto* combo = new QComboBox(page);
        for (const MenuEntry& entry : control.menu) {
            // The menu index travels as item data because it can differ from the item's place:
            // with entries 0, 1 and 3, the third item sends 3, not 2.
            combo->addItem(QString::fromStdString(entry.name), entry.index);
        }
        connect(combo, &QComboBox::activated, this,
                [this, id, combo](int item) { change(id, combo->itemData(item).toInt()); });
        row->editor = combo;
        break;
    }
    case ControlKind::Button: {
        auto* button = new QPushButton(QStringLiteral("Press"), page);
        connect(button, &QPushButton::clicked, this, [this, id] { change(id, 1); });
        row->editor = button;
        break;
    }
    default:
        row->editor = new QLabel(QStringLiteral("(cannot be changed here)"), page);
        break;
    }
    row->editor->setObjectName(controlObjectName(id));
    row->editor->setAccessibleName(name);
    grid->addWidget(row->editor, line, 1);
    // Moving the unique_ptr into the map does not move the Row itself, so this reference stays
    // valid for showValue().
    Row& added = *row;
    rows_[id] = std::move(row);
    showValue(added);
}

void CameraDialog::showValue(Row& row) {
    const CameraControl& control = row.control;
    row.editor->setEnabled(changeable(control));
    row.editor->setToolTip(stateHint(control));
    // setValue() and setChecked() emit when the value differs, and the connected handlers call
    // change(). Without the blocker, showing a value would send it to the camera again.
    const QSignalBlocker block(row.editor);
    switch (control.kind) {
    case ControlKind::Integer:
        static_cast<QSlider*>(row.editor)->setValue(sliderPosition(control, control.value));
        row.value->setText(control.hasValue ? QString::number(control.value) : QStringLiteral("?"));
        break;
    case ControlKind::Boolean:
        static_cast<QCheckBox*>(row.editor)->setChecked(control.hasValue && control.value != 0);
        break;
    case ControlKind::Menu:
    case ControlKind::IntegerMenu: {
        auto* combo = static_cast<QComboBox*>(row.editor);
        // findData() gives -1 for a value that is not among the entries, so the box then has no
        // selection, just as for an unread value.
        combo->setCurrentIndex(control.hasValue ? combo->findData(control.value) : -1);
        break;
    }
    default:
        break;
    }
}

// A refusal leaves its message in the status line and re-reads this row, whatever its kind. An
// accepted integer re-reads its row too, while an accepted change of another kind re-reads all
// rows.
void CameraDialog::change(std::uint32_t id, std::int32_t value) {
    Row& row = *rows_.at(id);
    const ControlStatus status = camera_->setValue(id, value);
    if (!status.ok()) {
        status_->setText(QStringLiteral("%1: the camera refused %2: %3.")
                             .arg(QString::fromStdString(row.control.name))
                             .arg(value)
                             .arg(QString::fromStdString(status.error)));
    } else {
        status_->clear();
        if (row.control.kind != ControlKind::Integer) {
            // A mode or an action: other controls may have changed or become (in)active.
            refreshAll();
            return;
        }
    }
    // What the camera holds now: the old value after a refusal, the value it rounded to.
    row.control.hasValue = camera_->getValue(id, row.control.value).ok();
    // If the read failed, hasValue is false: an integer shows "?", a check box is cleared and a
    // combo box loses its selection.
    showValue(row);
}

void CameraDialog::refreshAll() {
    for (const CameraControl& control : camera_->queryControls(ControlValues::Read)) {
        auto it = rows_.find(control.id);
        if (it != rows_.end() && control.kind != ControlKind::Class) {
            Row& row = *it->second;
            // The range, step and menu stay as they were when the editor was built, so the
            // slider's positions and the combo box's items keep their meaning.
            row.control.value = control.value;
            row.control.hasValue = control.hasValue;
            row.control.flags = control.flags;
            showValue(row);
        }
    }
}

// A failed opening does not stop the dialog: controls stays null and the error text goes to the
// status line. Exceptions of other types pass to the caller. exec() returns once the dialog is
// closed.
void showCameraDialog(const CameraDevice& camera, QWidget* parent) {
    std::shared_ptr<CameraControls> controls;
    QString problem;
    if (camera.path.empty()) {
        problem = QStringLiteral("The camera has no device node: its controls cannot be reached.");
    } else {
        try {
            controls = openV4l2CameraControls(camera.path);
        } catch (const CameraControlsError& error) {
            problem = QString::fromStdString(error.what());
        }
    }
    CameraDialog dialog(std::move(controls), QString::fromStdString(camera.name), problem, parent);
    dialog.exec();
}

} // namespace ui
