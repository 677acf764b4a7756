/*
 * Moves a window between the task bar and the notification area. The event filter on the owner
 * sees it minimised and calls minimize(), which shows the icon and hides the window a little
 * later; restore() reverses both. visible_ and restoring_ keep the two directions from setting
 * each other off.
 */
#include "ui/TrayIcon.h"

#include <QEvent>
#include <QMenu>
#include <QTimer>
#include <QWidget>

namespace ui {

QString trayTip(const QString& hint) {
    return hint.left(kTrayTipChars);
}

TTrayIcon::TTrayIcon(QWidget* owner)
    : QObject(owner), owner_(owner), icon_(new QSystemTrayIcon(this)),
      trayAvailable_(QSystemTrayIcon::isSystemTrayAvailable()) {
    connect(icon_, &QSystemTrayIcon::activated, this, &TTrayIcon::activate);
    if (owner_ != nullptr) {
        owner_->installEventFilter(this);
    }
}

TTrayIcon::~TTrayIcon() {
    icon_->hide();
}

void TTrayIcon::SetHint(const QString& hint) {
    if (hint == hint_) {
        return;
    }
    hint_ = hint;
    icon_->setToolTip(tip());
}

QString TTrayIcon::tip() const {
    return trayTip(hint_);
}

void TTrayIcon::SetIcon(const QIcon& icon) {
    icon_->setIcon(icon);
}

void TTrayIcon::setPopupMenu(QMenu* menu) {
    menu_ = menu;
    icon_->setContextMenu(menu);
}

void TTrayIcon::SetVisible(bool visible) {
    if (visible == visible_) {
        return;
    }
    visible_ = visible;
    icon_->setVisible(visible);
}

void TTrayIcon::activate(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        emit clicked();
        break;
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::MiddleClick:
        emit doubleClicked();
        break;
    default:
        break;
    }
}

void TTrayIcon::minimize() {
    // A shown icon means the owner is already in the tray, so repeated state events do nothing.
    if (visible_) {
        return;
    }
    if (!trayAvailable_) {
        // Hiding the window would leave nothing to bring it back: it stays on the task bar.
        if (!unavailableSaid_) {
            unavailableSaid_ = true;
            emit trayUnavailable();
        }
        return;
    }
    // Hide after the minimise has finished, outside the state-change event.
    QTimer::singleShot(0, owner_, [this] {
        // The state is checked again when the timer runs: if the owner was restored in between, it
        // must not be hidden.
        if (owner_->isMinimized() && !restoring_) {
            owner_->hide();
        }
    });
    SetVisible(true);
    emit minimized();
}

void TTrayIcon::restore() {
    // Keeps eventFilter() from sending the owner back to the tray while its state changes below.
    restoring_ = true;
    SetVisible(false);
    if (owner_ != nullptr) {
        // Clears only the minimised bit, so a maximised window comes back maximised.
        owner_->setWindowState((owner_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        owner_->show();
        owner_->raise();
        owner_->activateWindow();
    }
    restoring_ = false;
    emit restored();
}

bool TTrayIcon::eventFilter(QObject* watched, QEvent* event) {
    if (watched == owner_ && event->type() == QEvent::WindowStateChange && !restoring_ &&
        owner_->isMinimized()) {
        minimize();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ui
