/*
 * Draws the newest picture without copying its pixels. paintEvent() pulls a picture from the
 * source, imageOfPicture() wraps its bytes in a QImage, and the widget holds both together, as the
 * image is valid only while the bytes live. When no usable picture comes, the last one is drawn
 * again.
 */
#include "ui/VideoWidget.h"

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
    // Refuses a picture whose buffer is shorter than its rows need: with a stride of 1920 and 480
    // rows, at least 921600 bytes are required.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.bytes.size() <
            static_cast<std::size_t>(picture.stride) * static_cast<std::size_t>(picture.height)) {
        return {};
    }
    return QImage(picture.bytes.data(), picture.width, picture.height, picture.stride, format);
}

VideoWidget::VideoWidget(QWidget* parent) : QWidget(parent) {
    // paintEvent() fills the whole rectangle, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Video"));
}

VideoWidget::~VideoWidget() = default;

void VideoWidget::setFrameSource(std::function<std::optional<VideoPicture>()> source) {
    source_ = std::move(source);
}

void VideoWidget::clear() {
    // The image goes first, since it points into the bytes of picture_.
    image_ = QImage();
    picture_ = {};
    update();
}

void VideoWidget::paintEvent(QPaintEvent*) {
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
        // Scales the image to the widget when the sizes differ.
        painter.drawImage(rect(), image_);
    }
}

} // namespace ui
