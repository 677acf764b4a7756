// The real main window on the demo video, on a private X server: Start, then the refresh moves
// the pose labels and the video window shows the demo's image with the filter's marks.

#include "engine/Engine.h"
#include "tests/outputs/SharedMemTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/RecordingDialogs.h"
#include "ui/Kelvane_fm.h"
#include "ui/VideoWidget.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

const std::filesystem::path kAppDir = KELVANE_TEST_APP_DIR;

// Pixels of the filter's marks: the crosses drawn on the bright spots, green in RGB frames and
// black in YUV frames (the demo's). A mark pixel is green, or dark with brighter pixels on all
// four diagonals, where the cross does not reach: a dark pixel inside a spot.
int markPixels(const QImage& image) {
    int marks = 0;
    for (int y = 1; y + 1 < image.height(); ++y) {
        for (int x = 1; x + 1 < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const bool green = c.green() > 200 && c.red() < 60 && c.blue() < 60;
            const int gray = qGray(c.rgb());
            bool insideSpot = gray < 80;
            for (const auto& [dx, dy] : {std::pair{1, 1}, {1, -1}, {-1, 1}, {-1, -1}}) {
                insideSpot = insideSpot && qGray(image.pixel(x + dx, y + dy)) > gray + 60;
            }
            marks += green || insideSpot;
        }
    }
    return marks;
}

bool nonBlack(const QImage& image) {
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            if (qGray(image.pixel(x, y)) > 40) {
                return true;
            }
        }
    }
    return false;
}

TEST(MainWindowDemo, StartTracksTheDemoAndShowsItsVideo) {
    if (!std::filesystem::exists(kAppDir / "demo.avi")) {
        GTEST_SKIP() << "demo.avi is not built in " << kAppDir;
    }
    TempFolder temp;
    shmtest::UniqueNames names;
    ScopedEnv shm("KELVANE_SHM_NAME", names.block.c_str());
    ScopedEnv mutex("KELVANE_MUTEX_NAME", names.mutex.c_str());
    ScopedEnv registry("GST_REGISTRY", (temp / "registry.bin").c_str());
    RecordingDialogs dialogs;

    ui::TfmKelvane::Options options;
    options.dialogs = &dialogs;
    options.autostartFile = temp / "autostart/Kelvane.desktop";
    options.makeEngine = [&](EngineListener& listener) {
        EngineOptions engine;
        engine.applicationFolder = temp / "app";
        engine.executableFolder = kAppDir;
        engine.gameIdSocket = temp / "run/KV_GameID";
        engine.registryFile = temp / "registry.ini";
        engine.instanceLockFolder = temp / "lock";
        engine.listener = &listener;
        engine.namesFromEnvironment();
        return std::make_unique<Engine>(std::move(engine));
    };
    ui::TfmKelvane window(std::move(options));
    ASSERT_TRUE(window.start()) << (dialogs.shown.empty() ? "" : dialogs.shown[0].toStdString());
    {
        // The head display's first OpenGL context loads Mesa's driver, which keeps a few
        // blocks for the life of the process and is unloaded when the X connection closes, so
        // that LeakSanitizer can neither name nor suppress them: that showing is not counted.
#if defined(__SANITIZE_ADDRESS__)
        __lsan::ScopedDisabler notCounted;
#endif
        window.showAtStart();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    auto* start = window.findChild<QPushButton*>("butStart");
    auto* yaw = window.findChild<QLabel*>("laYaw");
    auto* fps = window.findChild<QLabel*>("laFPS");
    auto* video = window.findChild<ui::VideoWidget*>("VideoWindow1");
    ASSERT_TRUE(start && yaw && fps && video);
    ASSERT_TRUE(start->isEnabled());
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_EQ(start->text(), "Stop");

    // The refresh follows the frames: the yaw label takes several values.
    QSet<QString> yaws;
    for (int i = 0; i < 100 && (yaws.size() < 3 || fps->text() == "000"); ++i) {
        QTest::qWait(50);
        yaws.insert(yaw->text());
    }
    EXPECT_GE(yaws.size(), 3);
    EXPECT_NE(fps->text(), "000");

    ASSERT_TRUE(QTest::qWaitFor([&] { return !video->lastImage().isNull(); }, 5000));
    const QImage image = video->lastImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(image.size(), QSize(320, 240));
    EXPECT_TRUE(nonBlack(image));
    EXPECT_GE(markPixels(image), 3) // a mark on each of the clip's three spots
        << (image.save("/tmp/kelvane-demo-frame.png"),
            "frame saved to /tmp/kelvane-demo-frame.png");

    if (const char* keep = std::getenv("KELVANE_KEEP_FRAME")) {
        image.save(QString::fromLocal8Bit(keep));
    }
    EXPECT_TRUE(window.close());
    EXPECT_EQ(start->text(), "Start");
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0].toStdString();
}

} // namespace
