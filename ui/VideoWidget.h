#pragma once

// VideoWindow1: the camera or demo image with the filter's spot marks. The video sink keeps
// the newest frame and drops older ones ("latest wins"); the window repaints this widget at
// the pace of its status refresh, which the engine paces by the frames it processes (none
// while the window is unseen), and the widget takes the newest frame when it paints.

#include "capture/VideoState.h"

#include <QImage>
#include <QWidget>
#include <functional>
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
    void setFrameSource(std::function<std::optional<VideoPicture>()> source);

    // The last image drawn (tests).
    const QImage& lastImage() const { return image_; }
    // Forgets the last image (capture stopped): the window shows black.
    void clear();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<std::optional<VideoPicture>()> source_;
    VideoPicture picture_; // the bytes of image_
    QImage image_;
};

} // namespace ui
