// The controls of capture follow the reported state: captions and images by run state, the
// enabled flags, the source list without running the combo's handler, the mouse output
// switched off only when a source withdraws it, and the video window's size.

#include "ui/VideoControls.h"

#include "ui/VideoWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

struct Controls {
    QWidget parent;
    QComboBox* sources = new QComboBox(&parent);
    QPushButton* start = new QPushButton(QStringLiteral("Start"), &parent);
    QPushButton* camera = new QPushButton(&parent);
    QPushButton* stream = new QPushButton(&parent);
    QPushButton* exposure = new QPushButton(&parent);
    QCheckBox* mouse = new QCheckBox(&parent);
    ui::VideoWidget* video = new ui::VideoWidget(&parent);
    ui::VideoControls controls{{sources, start, camera, stream, exposure, mouse, video}};
};

} // namespace

TEST(VideoControls, CaptionAndImageFollowTheRunState) {
    Controls c;
    VideoState state;
    state.sources = {"Demo Video"};
    state.sourceIndex = 0;
    const qint64 startImage = c.start->icon().cacheKey();
    struct Case {
        std::uint8_t runState;
        const char* caption;
        bool stopImage;
    };
    for (const Case& k :
         {Case{VideoState::Running, "Stop", true}, Case{VideoState::Paused, "Resume", false},
          Case{VideoState::Running, "Stop", true}, Case{VideoState::Stopped, "Start", false}}) {
        state.runState = k.runState;
        c.controls.apply(state);
        EXPECT_EQ(c.start->text().toStdString(), k.caption);
        const QImage shown = c.start->icon().pixmap(16, 16).toImage();
        // The stop image is a red square, the start image a green triangle: the centre tells.
        const QColor centre = shown.pixelColor(8, 8);
        EXPECT_EQ(centre.red() > centre.green(), k.stopImage) << k.caption;
    }
    EXPECT_NE(c.start->icon().cacheKey(), startImage); // drawn again after the stop image
}

TEST(VideoControls, EnabledFlagsSourcesAndSizeAreTheStates) {
    Controls c;
    QSignalSpy picked(c.sources, &QComboBox::currentIndexChanged);
    VideoState state;
    state.sources = {"Demo Video", "Cam A"};
    state.sourceIndex = 1;
    state.startAvailable = true;
    state.cameraControls = true;
    state.streamFormats = false;
    state.exposureForcing = true;
    state.sourceSelectable = false;
    state.width = 640;
    state.height = 480;
    c.controls.apply(state);
    ASSERT_EQ(c.sources->count(), 2);
    EXPECT_EQ(c.sources->itemText(1), QStringLiteral("Cam A"));
    EXPECT_EQ(c.sources->currentIndex(), 1);
    EXPECT_EQ(picked.count(), 0); // the combo's handler does not run for a reported state
    EXPECT_FALSE(c.sources->isEnabled());
    EXPECT_TRUE(c.start->isEnabled());
    EXPECT_TRUE(c.camera->isEnabled());
    EXPECT_FALSE(c.stream->isEnabled());
    EXPECT_TRUE(c.exposure->isEnabled());
    EXPECT_EQ(c.video->size(), QSize(640, 480));
    EXPECT_EQ(c.controls.state(), state);

    state.startAvailable = false;
    state.cameraControls = state.exposureForcing = false;
    state.streamFormats = state.sourceSelectable = true;
    c.controls.apply(state);
    EXPECT_FALSE(c.start->isEnabled());
    EXPECT_FALSE(c.camera->isEnabled());
    EXPECT_TRUE(c.stream->isEnabled());
    EXPECT_FALSE(c.exposure->isEnabled());
    EXPECT_TRUE(c.sources->isEnabled());
}

TEST(VideoControls, TheMouseOutputGoesOffOnlyWhenASourceWithdrawsIt) {
    Controls c;
    QSignalSpy toggled(c.mouse, &QCheckBox::toggled);
    c.mouse->setChecked(true);
    VideoState state;
    state.mouseOutputAvailable = false;
    state.mouseOutputWithdrawals = 1; // the demo applied
    c.controls.apply(state);
    EXPECT_FALSE(c.mouse->isChecked());
    EXPECT_FALSE(c.mouse->isEnabled());
    EXPECT_EQ(toggled.count(), 2); // the handler ran: the output's switch goes off

    // A profile checks it again while the demo stays: later states (a start) leave it.
    c.mouse->setChecked(true);
    state.runState = VideoState::Running;
    c.controls.apply(state);
    EXPECT_TRUE(c.mouse->isChecked());
    // The demo chosen again: off again.
    state.runState = VideoState::Stopped;
    ++state.mouseOutputWithdrawals;
    c.controls.apply(state);
    EXPECT_FALSE(c.mouse->isChecked());
    // A camera: available, the check left as it is.
    state.mouseOutputAvailable = true;
    c.controls.apply(state);
    EXPECT_TRUE(c.mouse->isEnabled());
    EXPECT_FALSE(c.mouse->isChecked());
}
