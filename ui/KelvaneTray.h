#pragma once

// TKelvaneTray: Kelvane's tray icon. Its colour follows TrackingStatus (grey stopped, green
// tracking, red searching); its menu "Start", "Restore", "Quit" presses the start button,
// restores the window and closes it (with the close questions); a double-click restores.

#include "ui/TrayIcon.h"

#include <QAction>
#include <cstdint>
#include <functional>

namespace ui {

// The icon of a TrackingStatus (0 grey, 1 green, 2 red dot), drawn by code.
QIcon trayStatusIcon(std::uint8_t status);

class TKelvaneTray : public TTrayIcon {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> startClick;      // press butStart
        std::function<QString()> startCaption; // butStart's caption ("Start", "Stop", "Resume")
        std::function<void()> close;           // close the main window
    };

    TKelvaneTray(QWidget* owner, Actions actions);

    std::uint8_t TrackingStatus() const { return trackingStatus_; }
    void SetTrackingStatus(std::uint8_t status);

    QAction* startItem() const { return startItem_; }
    QAction* restoreItem() const { return restoreItem_; }
    QAction* quitItem() const { return quitItem_; }

    void minimize() override;
    void restore() override;

signals:
    void afterMinimize();
    void afterRestore();

private:
    Actions actions_;
    QMenu* menu_;
    QAction* startItem_;
    QAction* restoreItem_;
    QAction* quitItem_;
    std::uint8_t trackingStatus_ = 0;
};

} // namespace ui
