// The head preview drawn for real: on a private X server with Mesa's software OpenGL
// (DISPLAY tests), and its creation on Qt's offscreen platform, where no OpenGL widget may be
// made (KELVANE_HEAD_OFFSCREEN build of this file).
#include "ui/HeadDisplay.h"

#include "resources/head/HeadMesh.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QOpenGLWidget>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace ui {
namespace {

using headmesh::Mesh;
using headmesh::MeshVertex;
using headmesh::readMesh;

#ifdef KELVANE_HEAD_OFFSCREEN

TEST(HeadDisplayOffscreen, GivesTheCaptionInsteadOfAnOpenGlWidget) {
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("offscreen"));
    QFrame paHead;
    paHead.resize(392, 300);
    EXPECT_EQ(THeadDisplay::createIn(&paHead), nullptr);
    EXPECT_EQ(THeadDisplay::ownerCaption(&paHead),
              QLatin1String("ERROR: 3D scene could not be created"));
    paHead.show();
    QApplication::processEvents();
    const auto* caption = paHead.findChild<QLabel*>();
    ASSERT_NE(caption, nullptr);
    EXPECT_TRUE(caption->isVisible());
    EXPECT_EQ(paHead.findChild<QOpenGLWidget*>(), nullptr);
}

#else

constexpr int kWidth = 392; // the head panel of the main window at its default size
constexpr int kHeight = 300;

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

Rgb at(const QImage& image, int x, int y) {
    const QRgb c = image.pixel(x, y);
    return {qRed(c), qGreen(c), qBlue(c)};
}

bool isBlack(Rgb c) {
    return c.r == 0 && c.g == 0 && c.b == 0;
}

bool isBlue(Rgb c) {
    return c.b > 200 && c.r < 60 && c.g < 60;
}

class HeadDisplayTest : public testing::Test {
protected:
    void SetUp() override {
        // The first OpenGL context of the process loads Mesa's driver, which keeps a few
        // blocks for the life of the process and is unloaded when the X connection closes, so
        // that LeakSanitizer can neither name nor suppress them: the first set-up is not
        // counted. What the display itself makes and frees is checked by the later tests.
#if defined(__SANITIZE_ADDRESS__)
        static bool first = true;
        if (first) {
            __lsan::ScopedDisabler notCounted;
            first = false;
            Open();
            return;
        }
#endif
        Open();
    }

    void Open() {
        paHead_.resize(kWidth, kHeight);
        display_ = THeadDisplay::createIn(&paHead_);
        ASSERT_NE(display_, nullptr) << THeadDisplay::ownerCaption(&paHead_).toStdString();
        paHead_.show();
        display_->show();
        ASSERT_TRUE(waitForSize());
        display_->grabFramebuffer();
    }

    // The panel's size, and the display's OpenGL window on the screen with its context.
    // Waits by the clock, not by a count of event rounds: on a loaded machine the X server
    // maps the window late.
    bool waitForSize() {
        return QTest::qWaitFor([&] { return display_->size() == QSize(kWidth, kHeight); }, 10000) &&
               QTest::qWaitFor([&] { return !display_->grabFramebuffer().isNull(); }, 10000);
    }

    // One frame as the window would ask for it, read back from the display's framebuffer.
    // The second frame is the steady one: a frame starts from the material the last left.
    QImage Frame(float a = 0, float pitch = 0, float roll = 0, float x = 0, float y = 0,
                 float z = 0) {
        display_->UpdatePose(a, pitch, roll, x, y, z);
        display_->grabFramebuffer();
        QImage image = display_->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        Save(image, ++frames_);
        return image;
    }

    // KELVANE_SNAPSHOT_DIR=<folder> keeps each test's picture for a look.
    static void Save(const QImage& image, int frame) {
        const QByteArray folder = qgetenv("KELVANE_SNAPSHOT_DIR");
        if (folder.isEmpty()) {
            return;
        }
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        image.save(QString::fromUtf8(folder + "/" + info->name() + "-" + QByteArray::number(frame) +
                                     ".png"));
    }

    // Runs the event loop for `ms` milliseconds by the clock.
    static void wait(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    // Turns the head a little every 10 ms for 200 ms; returns the frames drawn meanwhile.
    int framesDrawnWhileTurning() {
        const int before = display_->framesDrawn();
        for (int i = 0; i < 20; ++i) {
            display_->UpdatePose(0.02f * static_cast<float>(i), 0, 0, 0, 0, 0);
            wait(10);
        }
        return display_->framesDrawn() - before;
    }

    void allAids(bool on) {
        for (int i = 0; i < kDisplayAidCount; ++i) {
            display_->SetAid(i, on);
        }
    }

    // Where a world point lands in the picture, in pixels from the top left.
    QPoint pixelOf(Vec3 world) const {
        const HeadScene& scene = display_->scene();
        const Vec3 ndc = transformCoord(world, scene.view() * scene.projection());
        return {static_cast<int>(std::lround((ndc.x + 1) / 2 * kWidth - 0.5)),
                static_cast<int>(std::lround((1 - ndc.y) / 2 * kHeight - 0.5))};
    }

    Rgb colourAt(const QImage& image, Vec3 world) const {
        const QPoint p = pixelOf(world);
        return at(image, p.x(), p.y());
    }

    int frames_ = 0;
    QWidget other_; // another window for the panel; outlives the panel
    QFrame paHead_;
    THeadDisplay* display_ = nullptr;
};

struct Box {
    int left = 1 << 30;
    int top = 1 << 30;
    int right = -1;
    int bottom = -1;
    void Add(int x, int y) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
};

Mesh loadedHead() {
    QFile file(QStringLiteral(":/head/head.mesh"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    Mesh mesh;
    std::string error;
    EXPECT_TRUE(readMesh({text.constData(), static_cast<std::size_t>(text.size())}, mesh, error))
        << error;
    return mesh;
}

TEST_F(HeadDisplayTest, ZeroPoseShowsTheHeadUprightFacingTheFrontViewOnBlack) {
    allAids(false);
    const QImage image = Frame();
    ASSERT_EQ(image.size(), QSize(kWidth, kHeight));

    // Where the head's vertices land: lowered by one unit, seen from z = -5.
    const Mesh head = loadedHead();
    ASSERT_FALSE(head.vertices.empty());
    Box expected;
    for (const MeshVertex& v : head.vertices) {
        const QPoint p = pixelOf(transformCoord({v.x, v.y, v.z}, display_->scene().headWorld()));
        expected.Add(p.x(), p.y());
    }
    Box drawn;
    int teeth = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const Rgb c = at(image, x, y);
            if (isBlack(c)) {
                continue;
            }
            drawn.Add(x, y);
            teeth += c.r > 200 && c.g > 200 && c.b > 200 ? 1 : 0;
        }
    }
    EXPECT_NEAR(drawn.left, expected.left, 2);
    EXPECT_NEAR(drawn.right, expected.right, 2);
    EXPECT_NEAR(drawn.top, expected.top, 2);
    EXPECT_NEAR(drawn.bottom, expected.bottom, 2);
    // Upright and centred: the top of the head (y = 1 after lowering) above the middle, the
    // chin (y = -0.58) below it.
    EXPECT_LT(drawn.top, kHeight / 2 - 40);
    EXPECT_GT(drawn.bottom, kHeight / 2 + 20);
    EXPECT_NEAR((drawn.left + drawn.right) / 2, kWidth / 2, 2);
    // Bone is lit orange; the teeth face the camera.
    const Rgb forehead = colourAt(image, {0, 0.75f, -0.6f});
    EXPECT_GT(forehead.r, forehead.g);
    EXPECT_GT(forehead.g, forehead.b);
    EXPECT_GT(teeth, 20);
}

// The teeth's pixels, left or right of the head's middle in the Side view, where the screen's
// right is -z.
struct Profile {
    int teethLeftOfMiddle = 0;
    int teethRightOfMiddle = 0;
};
Profile sideProfile(const QImage& image) {
    Box head;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!isBlack(at(image, x, y))) {
                head.Add(x, y);
            }
        }
    }
    Profile profile;
    const int middle = (head.left + head.right) / 2;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const Rgb c = at(image, x, y);
            if (c.r > 200 && c.g > 200 && c.b > 200) {
                (x > middle ? profile.teethRightOfMiddle : profile.teethLeftOfMiddle) += 1;
            }
        }
    }
    return profile;
}

TEST_F(HeadDisplayTest, HeadFacesMinusZAndTurnsWithTheYaw) {
    allAids(false);
    display_->SetViewMode(static_cast<int>(ViewMode::Side));
    const Profile ahead = sideProfile(Frame());
    EXPECT_GT(ahead.teethRightOfMiddle, 20);
    EXPECT_EQ(ahead.teethLeftOfMiddle, 0);
    // Turned round (yaw pi; the window passes the yaw negated), the face looks the other way.
    const Profile turned = sideProfile(Frame(-kPi));
    EXPECT_GT(turned.teethLeftOfMiddle, 20);
    EXPECT_EQ(turned.teethRightOfMiddle, 0);
}

TEST_F(HeadDisplayTest, AxesInTheTopViewRunAlongXAndZ) {
    allAids(false);
    display_->SetViewMode(static_cast<int>(ViewMode::Top));
    const QImage without = Frame();
    display_->SetAid(static_cast<int>(HeadAid::Axes), true);
    const QImage with = Frame();
    // Beside the head, on both sides of it along each axis; and away from both axes.
    for (Vec3 onAxis : {Vec3{1.5f, 0, 0}, Vec3{-1.5f, 0, 0}, Vec3{0, 0, 1.2f}, Vec3{0, 0, -1.2f}}) {
        EXPECT_TRUE(isBlue(colourAt(with, onAxis))) << onAxis.x << ", " << onAxis.z;
        EXPECT_TRUE(isBlack(colourAt(without, onAxis)));
    }
    EXPECT_TRUE(isBlack(colourAt(with, {1.5f, 0, 1.2f})));
    EXPECT_TRUE(isBlack(colourAt(with, {-1.5f, 0, -1.2f})));
}

TEST_F(HeadDisplayTest, SkyAndLimitBoxesChangeThePictureWhereTheyShould) {
    allAids(false);
    const QImage plain = Frame();

    display_->SetAid(static_cast<int>(HeadAid::WhiteSky), true);
    const QImage sky = Frame();
    display_->SetAid(static_cast<int>(HeadAid::WhiteSky), false);
    // The sky's underside fills the top of the Front view down towards the horizon.
    for (int x : {0, kWidth / 2, kWidth - 1}) {
        const Rgb c = at(sky, x, 2);
        EXPECT_TRUE(c.r == 255 && c.g == 255 && c.b == 255) << x;
        EXPECT_TRUE(isBlack(at(plain, x, 2)));
        EXPECT_TRUE(isBlack(at(sky, x, kHeight - 3)));
    }

    // The absolute box: an edge on (1.7, y, -1.7), blue through the blending.
    const Vec3 absoluteEdge{1.7f, 0.3f, -1.7f};
    display_->SetAid(static_cast<int>(HeadAid::AbsoluteLimitBox), true);
    const QImage absolute = Frame();
    display_->SetAid(static_cast<int>(HeadAid::AbsoluteLimitBox), false);
    const Rgb blue = colourAt(absolute, absoluteEdge);
    EXPECT_GT(blue.b, 60);
    EXPECT_LT(blue.r, 60);
    EXPECT_LT(blue.g, 60);
    EXPECT_TRUE(isBlack(colourAt(plain, absoluteEdge)));

    // The limit box follows the X, Y, Z limits, halved: limits 2 put an edge at (1, y, -1),
    // limits 3 move it to (1.5, y, -1.5).
    display_->SetAid(static_cast<int>(HeadAid::LimitBox), true);
    display_->SetLimits(0, 0, 0, 2, 2, 2);
    const QImage small = Frame();
    display_->SetLimits(0, 0, 0, 3, 3, 3);
    const QImage large = Frame();
    const Vec3 smallEdge{1, 0.3f, -1};
    const Vec3 largeEdge{1.5f, 0.3f, -1.5f};
    const Rgb green = colourAt(small, smallEdge);
    EXPECT_GT(green.g, 100);
    EXPECT_LT(green.b, 60);
    EXPECT_TRUE(isBlack(colourAt(small, largeEdge)));
    EXPECT_GT(colourAt(large, largeEdge).g, 100);
    EXPECT_TRUE(isBlack(colourAt(large, smallEdge)));
    display_->SetAid(static_cast<int>(HeadAid::LimitBox), false);

    // Rotation limits in the Front view: two lines from the head up, tilted by the roll limit.
    display_->SetAid(static_cast<int>(HeadAid::RotationLimits), true);
    display_->SetLimits(0, 0, 0.5f, 0, 0, 0);
    const QImage rotation = Frame();
    for (float sign : {1.0f, -1.0f}) {
        const Vec3 onLine = transformCoord({0, 1.6f, 0}, rotationYawPitchRoll(0, 0, sign * 0.5f));
        EXPECT_GT(colourAt(rotation, onLine).g, 100) << sign;
        EXPECT_TRUE(isBlack(colourAt(plain, onLine)));
    }
}

TEST_F(HeadDisplayTest, PanelMovedToAnotherWindowKeepsTheViewAndTheAids) {
    allAids(false);
    display_->SetViewMode(static_cast<int>(ViewMode::Top));
    display_->SetAid(static_cast<int>(HeadAid::Axes), true);
    display_->SetAid(static_cast<int>(HeadAid::AbsoluteLimitBox), true);
    const QImage before = Frame(0.3f, 0.1f, 0.2f);
    const int generation = display_->deviceGeneration();
    ASSERT_GE(generation, 1);

    // Moving the panel into another window: the display's own OpenGL window goes along with
    // its context (where a platform takes the context away, the display builds its objects
    // again, the generation counting up).
    other_.resize(kWidth, kHeight);
    paHead_.setParent(&other_);
    other_.show();
    paHead_.show();
    ASSERT_TRUE(waitForSize());
    const QImage after = Frame(0.3f, 0.1f, 0.2f);
    EXPECT_GE(display_->deviceGeneration(), generation);
    EXPECT_EQ(display_->scene().Mode(), ViewMode::Top);
    EXPECT_TRUE(before == after);
}

// Poses ask for frames: a burst within one screen refresh is drawn once (the latest pose),
// poses faster than the refresh are drawn once per refresh, no pose draws nothing.
TEST_F(HeadDisplayTest, DrawsAtMostOncePerRefreshAndOnlyForNewPoses) {
    wait(100);
    const int interval = display_->frameIntervalMs();
    ASSERT_GE(interval, 1);
    int before = display_->framesDrawn();
    wait(200);
    EXPECT_EQ(display_->framesDrawn(), before) << "frames without a pose";

    before = display_->framesDrawn();
    for (int i = 0; i < 10; ++i) {
        display_->UpdatePose(0.01f * static_cast<float>(i), 0, 0, 0, 0, 0);
    }
    wait(3 * interval);
    const int burst = display_->framesDrawn() - before;
    EXPECT_GE(burst, 1);
    EXPECT_LE(burst, 2); // the first pose, then the latest at the next refresh
    HeadScene latest;    // the scene holds the last pose
    latest.setPose(0.01f * static_cast<float>(9), 0, 0, 0, 0, 0);
    EXPECT_EQ(display_->scene().headWorld().m, latest.headWorld().m);

    // 240 poses a second for half a second: at most one frame per refresh.
    before = display_->framesDrawn();
    QElapsedTimer t;
    t.start();
    int poses = 0;
    while (t.elapsed() < 500) {
        display_->UpdatePose(0.001f * static_cast<float>(++poses), 0, 0, 0, 0, 0);
        wait(4);
    }
    wait(2 * interval);
    const int drawn = display_->framesDrawn() - before;
    EXPECT_LE(drawn, static_cast<int>(t.elapsed()) / interval + 2);
    EXPECT_LT(drawn, poses);
    EXPECT_GE(drawn, 500 / interval / 3); // and it keeps drawing
}

// Nothing is drawn while the panel is off the screen; shown again, it draws the latest pose.
TEST_F(HeadDisplayTest, NothingIsDrawnOffTheScreen) {
    wait(100);
    for (const bool hideWindow : {true, false}) {
        SCOPED_TRACE(hideWindow ? "window hidden" : "display hidden");
        hideWindow ? paHead_.hide() : display_->hide();
        wait(100);
        const int before = display_->framesDrawn();
        EXPECT_EQ(framesDrawnWhileTurning(), 0);
        hideWindow ? paHead_.show() : display_->show();
        wait(300);
        EXPECT_GE(display_->framesDrawn(), before + 1);
    }
}

// A window that covers the panel completely stops the drawing; uncovered, the display draws
// the latest pose. (Without a window manager the X server stacks the newest window on top.)
TEST_F(HeadDisplayTest, NothingIsDrawnWhileAnotherWindowCoversIt) {
    QWidget cover(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    const QRect panel(paHead_.mapToGlobal(QPoint(0, 0)), paHead_.size());
    cover.setGeometry(panel.adjusted(-20, -20, 20, 20));
    cover.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return display_->covered(); }, 5000))
        << "the X server did not report the panel covered";
    wait(100);
    const int before = display_->framesDrawn();
    EXPECT_EQ(framesDrawnWhileTurning(), 0);
    cover.hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !display_->covered(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return display_->framesDrawn() > before; }, 2000));
}

// Into the tray the window deletes the display; back from it, it makes a new one in the same
// panel and passes the limits, the view and the aids again.
TEST_F(HeadDisplayTest, DisplayMadeAnewInThePanelDrawsTheSamePicture) {
    const auto configure = [this] {
        allAids(false);
        display_->SetLimits(0, 0, 0.4f, 2, 2, 2);
        display_->SetViewMode(static_cast<int>(ViewMode::Front));
        display_->SetAid(static_cast<int>(HeadAid::LimitBox), true);
        display_->SetAid(static_cast<int>(HeadAid::RotationLimits), true);
    };
    configure();
    const QImage before = Frame(0.2f, 0.1f, 0, 0.2f, 0, 0);
    delete display_;
    display_ = THeadDisplay::createIn(&paHead_);
    ASSERT_NE(display_, nullptr);
    EXPECT_FALSE(display_->isVisible()); // made hidden; the window shows it while tracking runs
    display_->show();
    ASSERT_TRUE(waitForSize());
    configure();
    EXPECT_TRUE(Frame(0.2f, 0.1f, 0, 0.2f, 0, 0) == before);
    EXPECT_EQ(paHead_.findChildren<THeadDisplay*>().size(), 1);
}

#endif

} // namespace
} // namespace ui
