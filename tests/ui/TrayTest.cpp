// The tray icon and the link labels.

#include "ui/KelvaneTray.h"
#include "ui/UrlLink.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// Exercises a tray icon tied to a real widget and, apart from that, a clickable link label. The
// fixture hands the tray three callbacks, two that count and one that supplies the start caption,
// then shows the window. Each tray test minimises the window or drives the tray and its menu
// directly, runs the event loop where work is queued, and reads back visibility, captions or
// counters.
struct TrayFixture : ::testing::Test {
    QWidget window;
    QString caption = QStringLiteral("Start");
    int starts = 0;
    int closes = 0;
    // Declared last, so the members its callbacks reach through this exist before it and are
    // destroyed after it.
    ui::TKelvaneTray tray{&window,
                          {[this] { ++starts; }, [this] { return caption; }, [this] { ++closes; }}};

    void SetUp() override {
        tray.setTrayAvailable(true);
        window.show();
    }
    void minimise() {
        window.setWindowState(Qt::WindowMinimized);
        QApplication::processEvents();
    }
};

TEST_F(TrayFixture, MinimisingHidesTheWindowAndShowsTheIcon) {
    int afterMinimize = 0;
    QObject::connect(&tray, &ui::TKelvaneTray::afterMinimize, [&] { ++afterMinimize; });
    EXPECT_FALSE(tray.Visible());
    minimise();
    EXPECT_TRUE(tray.Visible());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(afterMinimize, 1);

    // A single left click does nothing; a double-click restores.
    tray.activate(QSystemTrayIcon::Trigger);
    // Events run before the check, so a restore that the single click had only queued would be
    // caught as well.
    QApplication::processEvents();
    EXPECT_TRUE(tray.Visible());
    tray.activate(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(tray.Visible());
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
}

TEST_F(TrayFixture, MenuStartsRestoresAndQuits) {
    QMenu* menu = tray.PopupMenu();
    ASSERT_NE(menu, nullptr);
    // Fatal on a mismatch, because the lines below index the actions.
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[0]->text(), "Start");
    EXPECT_EQ(menu->actions()[1]->text(), "Restore");
    EXPECT_EQ(menu->actions()[2]->text(), "Quit");

    minimise();
    tray.startItem()->trigger();
    EXPECT_EQ(starts, 1);
    tray.quitItem()->trigger();
    EXPECT_EQ(closes, 0); // after the menu has closed
    // The quit action queues its callback, so the count goes from 0 to 1 only once events run.
    QApplication::processEvents();
    EXPECT_EQ(closes, 1);
    tray.restoreItem()->trigger();
    EXPECT_TRUE(window.isVisible());
}

TEST_F(TrayFixture, StatusSetsTheIconAndCopiesTheStartCaption) {
    caption = "Stop";
    tray.SetTrackingStatus(2);
    EXPECT_EQ(tray.TrackingStatus(), 2);
    EXPECT_EQ(tray.startItem()->text(), "Stop");
    caption = "Resume";
    tray.SetTrackingStatus(2); // the same status changes nothing
    EXPECT_EQ(tray.startItem()->text(), "Stop");
    // Going from 2 to 0 is a real change, so the caption callback is asked again.
    tray.SetTrackingStatus(0);
    EXPECT_EQ(tray.startItem()->text(), "Resume");
    // Three different dots.
    const QImage grey = ui::trayStatusIcon(0).pixmap(16).toImage();
    const QImage green = ui::trayStatusIcon(1).pixmap(16).toImage();
    const QImage red = ui::trayStatusIcon(2).pixmap(16).toImage();
    EXPECT_GT(qGreen(green.pixel(8, 8)), qRed(green.pixel(8, 8)));
    EXPECT_GT(qRed(red.pixel(8, 8)), qGreen(red.pixel(8, 8)));
    EXPECT_EQ(qRed(grey.pixel(8, 8)), qGreen(grey.pixel(8, 8)));
}

TEST_F(TrayFixture, TipIsCutTo63Characters) {
    // The hint has 10 + 70 = 80 characters: Hint() keeps them all, while the tip holds the first
    // 63.
    const QString hint = QStringLiteral("Kelvane - ") + QString(70, QChar('p'));
    tray.SetHint(hint);
    EXPECT_EQ(tray.Hint(), hint);
    EXPECT_EQ(tray.tip().size(), 63);
    EXPECT_TRUE(hint.startsWith(tray.tip()));
    tray.SetHint("Kelvane - Default");
    EXPECT_EQ(tray.tip(), "Kelvane - Default");
}

TEST_F(TrayFixture, WithoutATrayTheWindowStaysReachable) {
    tray.setTrayAvailable(false);
    int said = 0;
    QObject::connect(&tray, &ui::TTrayIcon::trayUnavailable, [&] { ++said; });
    minimise();
    EXPECT_FALSE(tray.Visible());
    EXPECT_TRUE(window.isVisible());
    // Leaves the minimised state, so the next minimise is a second real change; the notice still
    // comes once.
    window.showNormal();
    minimise();
    EXPECT_EQ(said, 1);
}

TEST(UrlLink, OpensItsAddressWhenReleasedOverIt) {
    ui::TUrlLink link;
    link.setText("/usr/share/doc");
    link.resize(200, 20);
    link.show();
    std::vector<QUrl> opened;
    link.setOpener([&](const QUrl& url) { opened.push_back(url); });

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&link, &enter);
    EXPECT_TRUE(link.font().underline());
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    // The right button opens the link too; press and release both fall inside the 200 by 20 label.
    QTest::mouseClick(&link, Qt::RightButton, {}, QPoint(5, 5));
    ASSERT_EQ(opened.size(), 1u);
    // A plain path without a scheme arrives at the opener as a file URL.
    EXPECT_EQ(opened[0], QUrl::fromLocalFile("/usr/share/doc"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&link, &leave);
    EXPECT_FALSE(link.font().underline());
}

} // namespace
