#pragma once

// TTrayIcon: a notification-area icon that stands for a window while it is minimised. It
// watches its owner window: minimising the owner (title bar, a minimise command, "/tray")
// hides the owner and shows the icon; restore() shows the owner again and hides the icon.
// On a desktop without a notification area the owner stays minimised on the task bar instead,
// so that it can always be reached, and trayUnavailable() is raised once.

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

class QMenu;
class QWidget;

namespace ui {

// The tip of a notification-area icon holds at most 63 characters.
inline constexpr int kTrayTipChars = 63;
QString trayTip(const QString& hint);

class TTrayIcon : public QObject {
    Q_OBJECT

public:
    explicit TTrayIcon(QWidget* owner);
    ~TTrayIcon() override;

    void SetHint(const QString& hint);
    const QString& Hint() const { return hint_; }
    QString tip() const; // the text the icon shows (the hint cut to 63 characters)
    void SetIcon(const QIcon& icon);
    void setPopupMenu(QMenu* menu);
    // The icon is shown: the owner is minimised into the tray.
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);

    // The owner was minimised: into the tray when a tray exists.
    virtual void minimize();
    // Back from the tray: the owner is shown and raised, the icon hidden.
    virtual void restore();

    // Whether minimising goes to the tray; tests replace the desktop's answer.
    void setTrayAvailable(bool available) { trayAvailable_ = available; }
    bool trayAvailable() const { return trayAvailable_; }

    // The icon's menu and its activation, for tests and the tray's own handler.
    QMenu* PopupMenu() const { return menu_; }
    void activate(QSystemTrayIcon::ActivationReason reason);

signals:
    void clicked();
    void doubleClicked();
    void minimized();
    void restored();
    void trayUnavailable();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    QWidget* owner() const { return owner_; }

private:
    QWidget* owner_;
    QSystemTrayIcon* icon_;
    QMenu* menu_ = nullptr;
    QString hint_;
    bool visible_ = false;
    bool trayAvailable_;
    bool unavailableSaid_ = false;
    bool restoring_ = false;
};

} // namespace ui
