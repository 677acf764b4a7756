/*
 * Brings the capture widgets in line with each reported VideoState. apply() keeps the former
 * state, stores the new one and sets the widgets from it; captions, enabled flags and size depend
 * on the new state alone, while unchecking the mouse output box and clearing the picture need a
 * change between the two. The source list is updated silently, but unchecking the mouse output box
 * reaches its handler.
 */
#include "ui/VideoControls.h"

#include "ui/VideoWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>

namespace ui {

namespace {

// The images of the start button (`imlistStartStop`), drawn by code: start, stop.
QIcon startStopImage(bool stop) {
    // 16 by 16 pixels on a transparent ground: the triangle points right, and the square leaves
    // three pixels on each side.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!stop) {
        painter.setBrush(QColor(40, 170, 40));
        painter.setPen(QColor(20, 90, 20));
        const QPointF triangle[3] = {{3, 2}, {14, 8}, {3, 14}};
        painter.drawPolygon(triangle, 3);
    } else {
        painter.setBrush(QColor(200, 40, 40));
        painter.setPen(QColor(110, 20, 20));
        painter.drawRect(QRectF(3, 3, 10, 10));
    }
    return QIcon(pixmap);
}

bool sameItems(const QComboBox& box, const std::vector<std::string>& items) {
    if (box.count() != static_cast<int>(items.size())) {
        return false;
    }
    for (int i = 0; i < box.count(); ++i) {
        if (box.itemText(i) != QString::fromStdString(items[static_cast<std::size_t>(i)])) {
            return false;
        }
    }
    return true;
}

} // namespace

VideoControls::VideoControls(Controls controls) : controls_(controls) {
    controls_.start->setIcon(startStopImage(false));
}

QString VideoControls::startCaption(std::uint8_t runState) {
    static const char* const kCaptions[] = {"Start", "Stop", "Resume"};
    // The captions are indexed by the run state, so their order must follow its values; a value
    // above Paused gives "Start".
    return QString::fromLatin1(kCaptions[runState <= VideoState::Paused ? runState : 0]);
}

void VideoControls::showStartImage(bool stop) {
    // stopImage_ starts false, matching the image set in the constructor, and the icon is drawn
    // again only on a change.
    if (stop != stopImage_) {
        stopImage_ = stop;
        controls_.start->setIcon(startStopImage(stop));
    }
}

void VideoControls::apply(const VideoState& state) {
    // Copied before shown_ is overwritten, as the change checks below need it.
    const VideoState previous = shown_;
    shown_ = state;
    {
        const QSignalBlocker blocker(controls_.sources);
        if (!sameItems(*controls_.sources, state.sources)) {
            controls_.sources->clear();
            for (const std::string& item : state.sources) {
                controls_.sources->addItem(QString::fromStdString(item));
            }
        }
        // Set even when the items are unchanged, as the index can change alone and refilling
        // resets it.
        controls_.sources->setCurrentIndex(state.sourceIndex);
    }
    controls_.sources->setEnabled(state.sourceSelectable);

    // Running shows "Stop" with the stop image, paused "Resume" and stopped "Start" with the
    // start image.
    controls_.start->setText(startCaption(state.runState));
    showStartImage(state.runState == VideoState::Running);
    controls_.start->setEnabled(state.startAvailable);
    controls_.camera->setEnabled(state.cameraControls);
    controls_.stream->setEnabled(state.streamFormats);
    controls_.exposure->setEnabled(state.exposureForcing);

    // Looks for a difference, so a withdrawal is acted on once: going from 2 to 3 unchecks the
    // box, and the next state with 3 leaves it alone.
    if (state.mouseOutputWithdrawals != previous.mouseOutputWithdrawals &&
        !state.mouseOutputAvailable) {
        controls_.mouseOutput->setChecked(false); // runs the output handler: the switch goes off
    }
    controls_.mouseOutput->setEnabled(state.mouseOutputAvailable);

    // The video window has the capture size; stopping forgets the last picture.
    controls_.video->setFixedSize(state.width, state.height);
    if (state.runState == VideoState::Stopped && previous.runState != VideoState::Stopped) {
        controls_.video->clear();
    }
}

} // namespace ui
