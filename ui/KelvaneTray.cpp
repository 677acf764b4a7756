/*
 * Draws the tray icon's status dots and runs its menu. The window supplies callbacks for starting
 * and closing, so the tray needs no knowledge of the window's class. SetTrackingStatus() carries
 * the state in, while minimize() and restore() wrap the base class and announce the change by
 * signal.
 */
#include "ui/KelvaneTray.h"

#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QRadialGradient>
#include <QTimer>
#include <QWidget>

namespace ui {

QIcon trayStatusIcon(std::uint8_t status) {
    // Grey, green and red dots with a light highlight, like an LED.
    const QColor colours[3] = {QColor(128, 128, 128), QColor(40, 200, 40), QColor(220, 40, 40)};
    // A status outside 0 to 2 is drawn grey instead of reading past the table.
    const QColor base = colours[status < 3 ? status : 0];
    QIcon icon;
    // One pixmap per size lets the desktop pick a sharp one. At size 32 the dot starts at 3.2 and
    // is 25.6 wide, which leaves room for the 2-pixel outline.
    for (const int size : {16, 22, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF dot(size * 0.1, size * 0.1, size * 0.8, size * 0.8);
        QRadialGradient gradient(dot.center() - QPointF(size * 0.12, size * 0.12), size * 0.45);
        gradient.setColorAt(0, base.lighter(170));
        gradient.setColorAt(1, base.darker(120));
        painter.setPen(QPen(base.darker(200), size / 16.0));
        painter.setBrush(gradient);
        painter.drawEllipse(dot);
        // The painter has to let go of the pixmap before it is copied into the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

TKelvaneTray::TKelvaneTray(QWidget* owner, Actions actions)
    : TTrayIcon(owner), actions_(std::move(actions)), menu_(new QMenu(owner)) {
    startItem_ = menu_->addAction(QStringLiteral("Start"));
    restoreItem_ = menu_->addAction(QStringLiteral("Restore"));
    quitItem_ = menu_->addAction(QStringLiteral("Quit"));
    connect(startItem_, &QAction::triggered, this, [this] {
        if (actions_.startClick) {
            actions_.startClick();
        }
    });
    connect(restoreItem_, &QAction::triggered, this, &TKelvaneTray::restore);
    // The close runs after the menu has gone, as a posted close of the window would.
    connect(quitItem_, &QAction::triggered, this, [this] {
        QTimer::singleShot(0, this, [this] {
            if (actions_.close) {
                actions_.close();
            }
        });
    });
    connect(this, &TTrayIcon::doubleClicked, this, &TKelvaneTray::restore);
    setPopupMenu(menu_);
    SetVisible(false);
    // Set directly, because SetTrackingStatus(0) would return at once: the stored status already
    // is 0.
    SetIcon(trayStatusIcon(0));
}

void TKelvaneTray::SetTrackingStatus(std::uint8_t status) {
    // The window calls this on each key timer tick in the tray, so an unchanged status must not
    // redraw the icon. The Start item's caption is refreshed at the same moment.
    if (status == trackingStatus_) {
        return;
    }
    trackingStatus_ = status;
    SetIcon(trayStatusIcon(status));
    if (actions_.startCaption) {
        startItem_->setText(actions_.startCaption());
    }
}

void TKelvaneTray::minimize() {
    const bool wasVisible = Visible();
    TTrayIcon::minimize();
    // Emits on the step from hidden to visible, so a second call, or a base class that could not
    // show the icon, stays silent.
    if (!wasVisible && Visible()) {
        emit afterMinimize();
    }
}

void TKelvaneTray::restore() {
    TTrayIcon::restore();
    emit afterRestore();
}

} // namespace ui
