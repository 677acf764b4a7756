#pragma once

// VideoWindow1: the camera or demo image with the filter's spot marks. The capture thread only
// says that a new frame is there ("latest wins": the video sink keeps one frame and drops older
// ones); the widget takes the newest frame when it paints, at its own pace. While the widget is
// hidden or minimised nothing is posted and nothing is drawn.

#include "capture/VideoState.h"

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace ui {

// A picture as an image that shares its bytes (the picture must outlive the image).
QImage imageOfPicture(const VideoPicture& picture);

class VideoWidget : public QWidget {
    Q_OBJECT

public:
    explicit VideoWidget(QWidget* parent = nullptr);
    ~VideoWidget() override;

    // Where the newest frame comes from (EngineControl::latestPicture); empty: none.
    void SetFrameSource(std::function<std::optional<VideoPicture>()> source);
    // The routine to hand to EngineControl::setFrameReadyNotify. It runs on the streaming
    // thread: it never blocks and posts at most one repaint until the widget has painted.
    std::function<void()> FrameReadyNotify();

    // The last image drawn (tests).
    const QImage& LastImage() const { return image_; }
    // Forgets the last image (capture stopped): the window shows black.
    void Clear();
    // The top-level window was minimised or restored (children are not told).
    void RefreshShown();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Shared with the streaming thread's notify routine; outlives the widget when needed.
    struct Waker {
        std::atomic<bool> pending{false};
        std::atomic<bool> shown{false};
        QPointer<VideoWidget> widget; // read on the user-interface thread only
    };
    std::shared_ptr<Waker> waker_;
    std::function<std::optional<VideoPicture>()> source_;
    VideoPicture picture_; // the bytes of image_
    QImage image_;
};

} // namespace ui
