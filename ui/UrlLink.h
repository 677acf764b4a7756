#pragma once

// TUrlLink: a label whose caption is an address (a web address or a local file or folder).
// The caption underlines under the mouse, with the hand cursor; releasing a mouse button over
// it opens the address with the desktop's handler.

#include <QLabel>
#include <QUrl>
#include <functional>

namespace ui {

class TUrlLink : public QLabel {
    Q_OBJECT

public:
    explicit TUrlLink(QWidget* parent = nullptr);

    // The address the caption stands for: a URL, or an absolute local path.
    QUrl url() const;
    // Replaces the desktop's handler (tests).
    void setOpener(std::function<void(const QUrl&)> opener) { opener_ = std::move(opener); }

signals:
    void opened(const QUrl& url);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setUnderlined(bool underlined);

    std::function<void(const QUrl&)> opener_;
};

} // namespace ui
