#include "ui/VideoWidget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>

namespace ui {

QImage imageOfPicture(const VideoPicture& picture) {
    QImage::Format format = QImage::Format_RGB32;
    switch (picture.format) {
    case VideoPicture::Format::Rgb888:
        format = QImage::Format_RGB888;
        break;
    case VideoPicture::Format::Bgr888:
        format = QImage::Format_BGR888;
        break;
    case VideoPicture::Format::Rgbx8888:
        format = QImage::Format_RGBX8888;
        break;
    case VideoPicture::Format::Xrgb32:
        format = QImage::Format_RGB32;
        break;
    case VideoPicture::Format::Gray8:
        format = QImage::Format_Grayscale8;
        break;
    }
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.bytes.size() <
            static_cast<std::size_t>(picture.stride) * static_cast<std::size_t>(picture.height)) {
        return {};
    }
    return QImage(picture.bytes.data(), picture.width, picture.height, picture.stride, format);
}

VideoWidget::VideoWidget(QWidget* parent) : QWidget(parent), waker_(std::make_shared<Waker>()) {
    waker_->widget = this;
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Video"));
}

VideoWidget::~VideoWidget() {
    waker_->shown = false;
}

void VideoWidget::SetFrameSource(std::function<std::optional<VideoPicture>()> source) {
    source_ = std::move(source);
}

std::function<void()> VideoWidget::FrameReadyNotify() {
    return [waker = waker_] {
        if (!waker->shown.load(std::memory_order_relaxed) ||
            waker->pending.exchange(true, std::memory_order_acq_rel)) {
            return; // hidden, or a repaint is already on its way
        }
        // Posted to the application object, which outlives every window; the widget is
        // looked up on the user-interface thread, where it may already be gone.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [waker] {
                if (waker->widget) {
                    waker->widget->update();
                } else {
                    waker->pending = false;
                }
            },
            Qt::QueuedConnection);
    };
}

void VideoWidget::Clear() {
    image_ = QImage();
    picture_ = {};
    update();
}

void VideoWidget::paintEvent(QPaintEvent*) {
    waker_->pending = false;
    if (source_) {
        if (std::optional<VideoPicture> picture = source_()) {
            if (QImage image = imageOfPicture(*picture); !image.isNull()) {
                // The image shares the picture's bytes, which a move of the vector keeps
                // where they are; the old image goes before the old bytes.
                image_ = std::move(image);
                picture_ = std::move(*picture);
            }
        }
    }
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!image_.isNull()) {
        painter.drawImage(rect(), image_);
    }
}

void VideoWidget::RefreshShown() {
    waker_->shown = isVisible() && !window()->isMinimized();
}

void VideoWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    RefreshShown();
}

void VideoWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    RefreshShown();
}

void VideoWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        RefreshShown();
    }
}

} // namespace ui
