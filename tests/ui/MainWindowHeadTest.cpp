// The main window's 3D head on a private X server (OpenGL through Mesa), over a recording
// engine: the display made in paHead at start-up, shown only while tracking runs, fed by the
// status refresh, freed in the tray and made anew, with the window's view and aids, on restore.

#include "tests/ui/MainWindowFixture.h"
#include "tests/ui/ScriptedWindowDialogs.h"
#include "ui/HeadDisplay.h"
#include "ui/KelvaneTray.h"
#include "ui/Kelvane_fm.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

class MainWindowHeadTest : public MainWindowFixture {
protected:
    std::unique_ptr<ui::TfmKelvane> started() { return startedWindow(windowOptions(dialogs)); }
    // Shows the window and waits until it is on the screen. The first window with an OpenGL
    // widget loads Mesa's driver, which keeps a few blocks for the life of the process and is
    // unloaded when the X connection closes, so that LeakSanitizer can neither name nor
    // suppress them: that first showing is not counted.
    static bool show(ui::TfmKelvane& window) {
#if defined(__SANITIZE_ADDRESS__)
        static bool first = true;
        if (first) {
            first = false;
            __lsan::ScopedDisabler notCounted;
            window.show();
            return QTest::qWaitForWindowExposed(&window);
        }
#endif
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }

    ScriptedWindowDialogs dialogs;
};

TEST_F(MainWindowHeadTest, HeadIsMadeInPaHeadAndShownWhileTrackingRuns) {
    auto window = started();
    ASSERT_TRUE(show(*window));
    auto* paHead = window->findChild<QWidget*>("paHead");
    ui::THeadDisplay* head = window->headDisplay();
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->parentWidget(), paHead);
    EXPECT_TRUE(ui::THeadDisplay::ownerCaption(paHead).isEmpty());
    EXPECT_FALSE(head->isVisible()); // not before tracking runs

    auto* start = window->findChild<QPushButton*>("butStart");
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_TRUE(head->isVisible());

    // The refresh moves the head: the pose in curve units, yaw negated.
    const ui::Mat4 before = head->scene().headWorld();
    engine->refresh.curveScale.fill(5214.87f);
    engine->refresh.axisValue = {1000, -500, 250, 400, -300, 200};
    window->statusRefresh();
    EXPECT_NE(head->scene().headWorld(), before);
    EXPECT_FALSE(head->deviceFailed());

    engine->pauseResume();
    EXPECT_FALSE(head->isVisible());
    engine->pauseResume();
    EXPECT_TRUE(head->isVisible());
    QTest::mouseClick(start, Qt::LeftButton); // stop
    EXPECT_FALSE(head->isVisible());
}

TEST_F(MainWindowHeadTest, HeadIsFreedInTheTrayAndMadeAnewWithTheViewAndAids) {
    auto window = started();
    ASSERT_TRUE(show(*window));
    window->findChild<QComboBox*>("combView")->setCurrentIndex(2); // Side
    QAction* axes = window->headAidsMenu()->actions()[2];
    if (!axes->isChecked()) {
        axes->trigger();
    }
    QTest::mouseClick(window->findChild<QPushButton*>("butStart"), Qt::LeftButton);
    QPointer<ui::THeadDisplay> first = window->headDisplay();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first->scene().Mode(), ui::ViewMode::Side);

    window->setWindowState(Qt::WindowMinimized);
    QApplication::processEvents();
    ASSERT_TRUE(window->tray().Visible());
    EXPECT_TRUE(first.isNull()); // freed
    EXPECT_EQ(window->headDisplay(), nullptr);
    window->statusRefresh(); // skipped in the tray, and nothing to feed

    window->tray().restore();
    ui::THeadDisplay* again = window->headDisplay();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->parentWidget(), window->findChild<QWidget*>("paHead"));
    EXPECT_EQ(again->scene().Mode(), ui::ViewMode::Side);
    EXPECT_TRUE(again->scene().aid(ui::HeadAid::Axes));
    EXPECT_TRUE(again->isVisible()); // tracking still runs
}

} // namespace
