#pragma once

// The camera's own settings (`butCamera`): every control of the camera, on one page per
// control class (user, camera, ...), each shown by its kind: an integer as a slider with its
// value and range, a boolean as a check box, a menu as a combo box, a button as a button.
// A change goes to the camera at once. A control that is read-only, or inactive while an
// automatic mode rules it, cannot be changed; a value the camera refuses is taken back and
// the line at the bottom says why. A camera without controls, or one that cannot be opened,
// shows that instead of pages.

#include "capture/CameraControls.h"

#include <QDialog>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class QLabel;
class QTabWidget;
class QWidget;
struct CameraDevice;

namespace ui {

class CameraDialog : public QDialog {
    Q_OBJECT

public:
    // camera null: there are no controls to show and problem says why.
    CameraDialog(std::shared_ptr<CameraControls> camera, const QString& cameraName,
                 const QString& problem = {}, QWidget* parent = nullptr);
    ~CameraDialog() override;

    // The editor of a control (QSlider, QCheckBox, QComboBox, QPushButton, or a QLabel for
    // kinds not changed here), or null. Its object name is "control" and the id in hex.
    QWidget* editorFor(std::uint32_t id) const;
    // The line at the bottom (`laStatus`).
    QString statusText() const;

private:
    struct Row;

    void build(const QString& problem);
    void addRow(QWidget* page, const CameraControl& control);
    void change(std::uint32_t id, std::int32_t value);
    void showValue(Row& row);
    // Values and states of every control from the camera (changing a mode can activate or
    // deactivate others).
    void refreshAll();

    std::shared_ptr<CameraControls> camera_;
    QTabWidget* pages_ = nullptr;
    QLabel* status_ = nullptr;
    std::map<std::uint32_t, std::unique_ptr<Row>> rows_;
};

// Opens the controls of the camera's device node and shows the dialog (modal).
void showCameraDialog(const CameraDevice& camera, QWidget* parent);

} // namespace ui
