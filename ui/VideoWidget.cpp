/*
 * Paints the newest video frame, pulled from a source function rather than pushed to the widget.
 * The notify function from FrameReadyNotify() only asks for a repaint; paintEvent() then fetches
 * the sample, converts it with imageOfSample() and keeps the image for later paints. The notify
 * function and the widget share a Waker, which can outlive the widget: shown suppresses requests
 * while nothing can be seen, and pending merges several frames into one repaint.
 */
#include "ui/VideoWidget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <gst/video/video.h>

namespace ui {

namespace {

// Formats that a QImage can show as they are.
QImage::Format directFormat(GstVideoFormat format) {
    switch (format) {
    case GST_VIDEO_FORMAT_RGB:
        return QImage::Format_RGB888;
    case GST_VIDEO_FORMAT_BGR:
        return QImage::Format_BGR888;
    case GST_VIDEO_FORMAT_RGBx:
        return QImage::Format_RGBX8888;
    case GST_VIDEO_FORMAT_BGRx:
        return QImage::Format_RGB32; // little-endian 0xffRRGGBB
    case GST_VIDEO_FORMAT_GRAY8:
        return QImage::Format_Grayscale8;
    default:
        return QImage::Format_Invalid;
    }
}

} // namespace

// Returns an image that owns its pixels, or a null image when the sample is missing, is not raw
// video or cannot be mapped or converted.
QImage imageOfSample(GstSample* sample) {
    if (sample == nullptr) {
        return {};
    }
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&info, caps)) {
        return {};
    }
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        return {};
    }
    const int width = GST_VIDEO_FRAME_WIDTH(&frame);
    const int height = GST_VIDEO_FRAME_HEIGHT(&frame);
    QImage image;
    const QImage::Format format = directFormat(GST_VIDEO_FRAME_FORMAT(&frame));
    if (format != QImage::Format_Invalid) {
        // The view only points into the mapped buffer, so it has to be copied before the unmap
        // below. The stride is passed because rows can be padded: RGB at width 101 needs 303
        // bytes, which GStreamer by default rounds up to 304.
        const QImage view(static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), width,
                          height, GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), format);
        image = view.copy();
    } else {
        // Other layouts (YUV) through GStreamer's converter into BGRx.
        GstVideoInfo outInfo;
        gst_video_info_set_format(&outInfo, GST_VIDEO_FORMAT_BGRx, static_cast<guint>(width),
                                  static_cast<guint>(height));
        // Only the layout changes: the converter wants the rest equal.
        outInfo.fps_n = info.fps_n;
        outInfo.fps_d = info.fps_d;
        outInfo.par_n = info.par_n;
        outInfo.par_d = info.par_d;
        outInfo.interlace_mode = info.interlace_mode;
        // The converter writes straight into this image. Both layouts use four bytes per pixel
        // without padding, so a width of 640 gives 2560 bytes per row on either side.
        image = QImage(width, height, QImage::Format_RGB32);
        GstVideoConverter* converter = gst_video_converter_new(&info, &outInfo, nullptr);
        // The buffer borrows the image's memory: with no destroy function, the unref below
        // releases the wrapper and leaves the pixels alone.
        GstBuffer* out = gst_buffer_new_wrapped_full(
            static_cast<GstMemoryFlags>(0), image.bits(), static_cast<gsize>(image.sizeInBytes()),
            0, static_cast<gsize>(image.sizeInBytes()), nullptr, nullptr);
        GstVideoFrame outFrame;
        // The output is mapped only if the converter exists, so the else branch has no output
        // frame to unmap.
        if (converter != nullptr && gst_video_frame_map(&outFrame, &outInfo, out, GST_MAP_WRITE)) {
            gst_video_converter_frame(converter, &frame, &outFrame);
            gst_video_frame_unmap(&outFrame);
        } else {
            image = QImage();
        }
        gst_buffer_unref(out);
        if (converter != nullptr) {
            gst_video_converter_free(converter);
        }
    }
    gst_video_frame_unmap(&frame);
    return image;
}

VideoWidget::VideoWidget(QWidget* parent) : QWidget(parent), waker_(std::make_shared<Waker>()) {
    waker_->widget = this;
    // Promises Qt that paintEvent() covers the whole area, which it does by filling it with black
    // first; Qt then skips erasing the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Video"));
}

VideoWidget::~VideoWidget() {
    // A notify function still held elsewhere now returns at its first test and posts nothing more.
    waker_->shown = false;
}

void VideoWidget::SetFrameSource(std::function<GstSamplePtr()> source) {
    source_ = std::move(source);
}

// If three frames arrive before one paint, the first sets pending and posts a request; the other
// two find it set and return.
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
                    // No paint will come to clear the flag, so it is cleared here.
                    waker->pending = false;
                }
            },
            Qt::QueuedConnection);
    };
}

// The repaint asks the source again, so the area stays black only if the source has no usable
// sample.
void VideoWidget::Clear() {
    image_ = QImage();
    update();
}

void VideoWidget::paintEvent(QPaintEvent*) {
    // Cleared before the sample is fetched: a frame that arrives during the paint can then post
    // another repaint. Clearing it afterwards could lose that request and leave an old frame on
    // screen.
    waker_->pending = false;
    if (source_) {
        if (GstSamplePtr sample = source_()) {
            QImage image = imageOfSample(sample.get());
            // Without a new usable sample the last image is kept, so repaints caused by a resize
            // or an uncovered window still show a picture.
            if (!image.isNull()) {
                image_ = std::move(image);
            }
        }
    }
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!image_.isNull()) {
        // Stretches the image to the widget's size without keeping its proportions.
        painter.drawImage(rect(), image_);
    }
}

void VideoWidget::RefreshShown() {
    // Qt still reports a minimised window as visible, hence the second test.
    waker_->shown = isVisible() && !window()->isMinimized();
}

void VideoWidget::showEvent(QShowEvent* event) {
    // The base class goes first here and in the two handlers below, before the state is read
    // again.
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
