/*
 * Derives the address from the label's current text at each release, hands it to the opener or the
 * desktop, then emits opened().
 */
#include "ui/UrlLink.h"

#include <QDesktopServices>
#include <QMouseEvent>

namespace ui {

TUrlLink::TUrlLink(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setAttribute(Qt::WA_Hover);
}

QUrl TUrlLink::url() const {
    // fromUserInput turns an absolute path into a file URL and adds a scheme to a bare host name.
    return QUrl::fromUserInput(text().trimmed());
}

void TUrlLink::setUnderlined(bool underlined) {
    QFont f = font();
    f.setUnderline(underlined);
    setFont(f);
}

void TUrlLink::enterEvent(QEnterEvent* event) {
    setUnderlined(true);
    setCursor(Qt::PointingHandCursor);
    QLabel::enterEvent(event);
}

void TUrlLink::leaveEvent(QEvent* event) {
    setUnderlined(false);
    unsetCursor();
    QLabel::leaveEvent(event);
}

void TUrlLink::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // Qt sends the release to the pressed widget even outside it, so dragging off cancels.
    if (!rect().contains(event->position().toPoint())) {
        return;
    }
    const QUrl target = url();
    if (opener_) {
        opener_(target);
    } else {
        QDesktopServices::openUrl(target);
    }
    emit opened(target);
}

} // namespace ui
