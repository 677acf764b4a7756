/*
 * Drives the curve editor with synthetic mouse events, program calls and its popup menu, then
 * checks the result at three levels: the line's handle points, the attached curve's tables and the
 * painted pixels. A press on a handle starts a drag that touches the screen only; the release puts
 * the new points into the curve, rebuilds its tables and emits OnCurveChanged. Tests of the menu
 * share one menu among the editors of all axes, with the editor it was opened for as its source.
 * The scale tests grab the panel as an image and compare ticks and numbers pixel by pixel. An
 * editor needs to be shown and exposed before events are sent, because they go to its native
 * window.
 */
#include "ui/ResponseCfg.h"

#include "tracking/Response.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// The plot of the form's 384 x 120 editor.
constexpr int kW = 361;
// The form is 23 pixels wider and 16 higher than the plot: 384 - 23 = 361 and 120 - 16 = 104.
// Expected points below are plot pixels, so the last column is kW - 1 = 360 and the last row kH -
// 1 = 103.
constexpr int kH = 104;

// Lets a point stored in the curve be compared directly with a handle's point on the line, which
// is a QPoint.
QPoint toQPoint(CurvePoint p) {
    return {p.x, p.y};
}

// Reads the points through the editor rather than the curve, so a test can tell whether the two
// agree.
CurvePoints pointsOf(const TResponseCfg& editor) {
    CurvePoints points;
    editor.GetControlPoints(points);
    return points;
}

// Relies on the handle positions being numbered 0 to 3. The same numbers index the curve's control
// points, from ghStart at 0 to ghEnd at 3.
bool allHandlesShown(const TLigne& line) {
    for (int k = 0; k < 4; ++k) {
        if (!line.handle(static_cast<TGrabHandlePosition>(k))->isVisible()) {
            return false;
        }
    }
    return true;
}

// Not the same as negating allHandlesShown: that negation would already hold with one handle
// hidden, while the drag tests need all four gone.
bool anyHandleShown(const TLigne& line) {
    for (int k = 0; k < 4; ++k) {
        if (line.handle(static_cast<TGrabHandlePosition>(k))->isVisible()) {
            return true;
        }
    }
    return false;
}

// One editor as a window of its own, attached to a curve, driven by mouse events sent to
// its window (so Qt routes them as it routes the user's: the pressed handle keeps the mouse).
class ResponseCfgTest : public ::testing::Test {
protected:
    // The curve is attached before the window is shown. Waiting for exposure matters because
    // windowHandle() is null until the native window exists; if the wait fails, the ASSERT keeps
    // the test body from running.
    void SetUp() override {
        editor = std::make_unique<TResponseCfg>();
        editor->setCaption(QStringLiteral("Yaw"));
        editor->setCurve(&curve);
        editor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    }

    TLigne& line() { return *editor->line(); }
    QWindow* window() { return editor->windowHandle(); }
    // A plot pixel in the editor window's coordinates.
    QPoint at(QPoint plotPoint) { return editor->plot()->mapTo(editor.get(), plotPoint); }

    // Aims at the handle's present point, so a second drag of the same handle starts where the
    // first one left it.
    void press(TGrabHandlePosition k) {
        QTest::mousePress(window(), Qt::LeftButton, {}, at(line().point(k)));
    }
    void moveTo(QPoint plotPoint) { QTest::mouseMove(window(), at(plotPoint)); }
    void release(QPoint plotPoint) {
        QTest::mouseRelease(window(), Qt::LeftButton, {}, at(plotPoint));
    }
    // Press on the handle, move in two steps to `to`, release there.
    void drag(TGrabHandlePosition k, QPoint to) {
        // The start point is read before the press, and the halfway move gives the drag an
        // intermediate position as a real mouse would. From (100, 60) to (200, 20) the moves go to
        // (150, 40) and then (200, 20).
        const QPoint from = line().point(k);
        press(k);
        moveTo((from + to) / 2);
        moveTo(to);
        release(to);
    }

    // Members are destroyed in reverse order of declaration, so the editor, which holds a pointer
    // to this curve, goes first. Keep this order.
    ResponseCurve curve; // outlives the editor
    std::unique_ptr<TResponseCfg> editor;
};

// A new editor and a new curve both hold preset 2. After the resize the margins are unchanged: 400
// - 23 = 377 and 140 - 16 = 124.
TEST_F(ResponseCfgTest, FormSizeGivesTheDesignedPlotAndPresetTwo) {
    EXPECT_EQ(editor->size(), QSize(384, 120));
    EXPECT_EQ(editor->plot()->geometry(), QRect(22, 1, kW, kH));
    EXPECT_EQ(editor->plot()->palette().color(QPalette::Window), QColor(58, 110, 165));
    EXPECT_EQ(pointsOf(*editor), ResponseCurve::presetPoints(2));
    EXPECT_EQ(curve.controlPoints(), ResponseCurve::presetPoints(2));

    // Anchored on all four sides.
    editor->resize(400, 140);
    EXPECT_EQ(editor->plot()->geometry(), QRect(22, 1, 377, 124));
}

// One drag of an inner handle: the plot pixel where the mouse is released, possibly outside the
// plot, and the point where the handle must stop.
struct InnerCase {
    TGrabHandlePosition handle;
    QPoint to;
    QPoint expected;
};

TEST_F(ResponseCfgTest, InnerHandlesStopTwoPixelsFromEachBorder) {
    const std::vector<InnerCase> cases{
        {gh1, {-100, -100}, {2, 2}},           // the top-left corner
        {gh1, {1000, 1000}, {kW - 3, kH - 3}}, // the bottom-right corner
        {gh2, {-5, 500}, {2, kH - 3}},         // bottom-left
        {gh2, {600, -40}, {kW - 3, 2}},        // top-right
        {gh1, {150, 40}, {150, 40}},           // free inside
        {gh2, {2, 2}, {2, 2}},                 // on the limit
    };
    // The cases run on one editor, so each drag begins where the previous one on that handle
    // ended. Both coordinates are limited separately: x to 2..358 and y to 2..101, which is why
    // (600, -40) becomes (358, 2).
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "handle " << c.handle << " to " << c.to.x() << "," << c.to.y());
        drag(c.handle, c.to);
        EXPECT_EQ(line().point(c.handle), c.expected);
        EXPECT_EQ(toQPoint(curve.controlPoints()[c.handle]), c.expected);
        EXPECT_TRUE(allHandlesShown(line()));
    }
}

// The end handle takes only x from the mouse, limited to 0..360; its y stays 2 wherever the
// pointer goes. Further right means more output at full input, so the right edge must beat the
// other positions tried.
TEST_F(ResponseCfgTest, EndHandleMovesOnlyAlongTheTopRowAndTheRightEdgeGivesTheLargestOutput) {
    struct Case {
        QPoint to;
        int expectedX;
    };
    const std::vector<Case> cases{{{100, 80}, 100},
                                  {{-50, 50}, 0},
                                  {{200, 300}, 200},
                                  {{1000, -30}, kW - 1},
                                  {{kW - 1, 2}, kW - 1}};
    float largestElsewhere = 0;
    float atRightEdge = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "to " << c.to.x() << "," << c.to.y());
        press(ghEnd);
        // The first two moves go far below the top row, and the row is checked after each one, so
        // a handle that strayed during the drag and snapped back on release would still fail.
        for (const QPoint p : {QPoint(30, 90), QPoint(c.to.x(), 50), c.to}) {
            moveTo(p);
            EXPECT_EQ(line().handle(ghEnd)->centre().y(), 2);
        }
        release(c.to);
        EXPECT_EQ(line().point(ghEnd), QPoint(c.expectedX, 2));
        EXPECT_EQ(toQPoint(curve.controlPoints()[ghEnd]), QPoint(c.expectedX, 2));
        const float full = curve.fullScaleOutput();
        // Two cases end at x = 360, one by limiting 1000 and one by landing there exactly. Their
        // output is kept apart from the rest for the comparison after the loop.
        if (c.expectedX == kW - 1) {
            atRightEdge = full;
        } else {
            largestElsewhere = std::max(largestElsewhere, full);
        }
    }
    // x = 360 is 180 output units at full input, 16383 in output units.
    EXPECT_NEAR(atRightEdge, 16383.0f, 10.0f);
    EXPECT_GT(atRightEdge, largestElsewhere);
}

// Pinning puts the start handle at kH - 2 = 102, while a drag leaves it at kH - 4 = 100 whatever
// the target, even when the target is the pinned point itself. Vertically two pixels are one
// degree, so the curve then starts at input 1 instead of 0.
TEST_F(ResponseCfgTest, StartHandleStaysTwoPixelsAbovePinUntilTheNextPinning) {
    editor->ApplyPreset(0); // linear: the output grows from the first index
    // Baseline for the checks after the drag: with the start pinned at input 0 the two outputs
    // differ, and after the drag they must be equal.
    EXPECT_GT(curve.outputAt(999), curve.outputAt(1));

    for (const QPoint to : {QPoint(50, 50), QPoint(0, kH - 2), QPoint(-20, 500)}) {
        drag(ghStart, to);
        EXPECT_EQ(line().point(ghStart), QPoint(0, kH - 4));
    }
    EXPECT_EQ(toQPoint(curve.controlPoints()[ghStart]), QPoint(0, kH - 4));
    // Input 1 at the start: every index up to 1000 takes the walk's first output.
    EXPECT_EQ(curve.outputAt(1), curve.outputAt(999));
    EXPECT_NEAR(curve.outputAt(999), 0.0f, 20.0f);
    // Index 1100 is 1.1 degrees, just past the flat part, so the output has to be rising again
    // there.
    EXPECT_GT(curve.outputAt(1100), curve.outputAt(999));

    // Another drag is no pinning.
    drag(gh1, {90, 70});
    EXPECT_EQ(line().point(ghStart), QPoint(0, kH - 4));

    // A resize pins both ends for the new plot height and rebuilds for it.
    editor->resize(384, 130);
    // The plot is now 130 - 16 = 114 high, so the start is pinned at 112. The end keeps the x of
    // preset 0, 315, because that still fits the unchanged width.
    EXPECT_EQ(line().point(ghStart), QPoint(0, kH + 10 - 2));
    EXPECT_EQ(line().point(ghEnd), QPoint(315, 2));
    EXPECT_EQ(curve.plotHeight(), kH + 10);
    EXPECT_EQ(toQPoint(curve.controlPoints()[ghStart]), QPoint(0, kH + 8));
    EXPECT_GT(curve.outputAt(999), curve.outputAt(1));
    editor->resize(384, 120);
    EXPECT_EQ(line().point(ghStart), QPoint(0, kH - 2));
}

// Pinning limits the end handle's x to the new width: 300 - 23 = 277, down from 360. The point
// itself is changed, so the former x is not remembered and widening the editor cannot bring it
// back.
TEST_F(ResponseCfgTest, PinningKeepsTheEndHandleInsideTheNarrowerPlot) {
    drag(ghEnd, {kW - 1, 2});
    editor->resize(300, 120); // plot 277 wide
    EXPECT_EQ(line().point(ghEnd), QPoint(277, 2));
    editor->resize(384, 120); // wider again: the end handle keeps its x
    EXPECT_EQ(line().point(ghEnd), QPoint(277, 2));
}

TEST_F(ResponseCfgTest, DragEndChangesWhatTheFrameRoutineReadsAndNothingBefore) {
    // A spy records only signals emitted after it is made, so it has to exist before the press.
    QSignalSpy changed(editor.get(), &TResponseCfg::OnCurveChanged);
    const std::int32_t input = 10000; // 10 degrees
    const float before = curve.lookup(input);
    const CurvePoints pointsBefore = curve.controlPoints();

    press(gh1);
    moveTo({150, 10});
    moveTo({200, 5});
    // During the drag only the screen changes: the line and the handles are hidden, the
    // moving curve is on the drag canvas, the tables are those of before.
    EXPECT_EQ(line().point(gh1), QPoint(200, 5));
    EXPECT_NE(line().dragCanvas(), nullptr);
    EXPECT_FALSE(line().isVisible());
    EXPECT_FALSE(anyHandleShown(line()));
    EXPECT_EQ(curve.lookup(input), before);
    EXPECT_EQ(curve.controlPoints(), pointsBefore);
    EXPECT_EQ(changed.count(), 0);

    release({200, 5});
    ASSERT_EQ(changed.count(), 1);
    // The signal's first argument is the editor that changed, which lets one receiver serve
    // several editors.
    EXPECT_EQ(changed.at(0).at(0).value<TResponseCfg*>(), editor.get());
    EXPECT_NE(curve.lookup(input), before);

    // The tables are the new curve's, as a curve built from the four points has them.
    ResponseCurve expected;
    // A separately built curve is the reference: equal lookups on both sides of zero show that the
    // release rebuilt the whole table and left no entries of the old curve.
    expected.SetControlPoints(pointsOf(*editor));
    for (const std::int32_t k : {-50000, -10000, 0, 1, 5000, 10000, 25000, 50000}) {
        EXPECT_EQ(curve.lookup(k), expected.lookup(k)) << "index " << k;
    }
}

// Each drag creates a canvas and takes the mouse. Both must be given back on release, or widgets
// would pile up and later clicks would go to the wrong place.
TEST_F(ResponseCfgTest, ManyDragsLeaveNoDrawingSurfaceBehind) {
    const auto childrenBefore = editor->findChildren<QWidget*>().size();
    for (int i = 0; i < 40; ++i) {
        const auto k = i % 2 == 0 ? gh1 : gh2;
        // Spreads the targets over x 10..349 and y 5..99, inside the inner handles' limits. For i
        // = 10, x is 10 + 370 % 340 = 40 and y is 5 + 230 % 95 = 45.
        const QPoint to(10 + (i * 37) % 340, 5 + (i * 23) % 95);
        press(k);
        moveTo(to);
        ASSERT_NE(line().dragCanvas(), nullptr) << "drag " << i;
        release(to);
        ASSERT_EQ(line().dragCanvas(), nullptr) << "drag " << i;
        ASSERT_EQ(QWidget::mouseGrabber(), nullptr) << "drag " << i;
    }
    EXPECT_EQ(editor->findChildren<QWidget*>().size(), childrenBefore);
    EXPECT_TRUE(line().isVisible());
    EXPECT_TRUE(allHandlesShown(line()));
}

// Pixels of the plot whose colour is the complement of the plot's.
int invertedPlotPixels(const QImage& image) {
    // The plot's colour is (58, 110, 165), so its complement is (197, 145, 90). The masks below
    // drop the alpha byte, which would otherwise take part in the comparison.
    const QRgb inverted = qRgb(255 - 58, 255 - 110, 255 - 165);
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            n += (image.pixel(x, y) & 0xffffff) == (inverted & 0xffffff) ? 1 : 0;
        }
    }
    return n;
}

// Counts exact black only; a pixel blended by smoothing would not count.
int blackPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            n += (image.pixel(x, y) & 0xffffff) == 0 ? 1 : 0;
        }
    }
    return n;
}

TEST_F(ResponseCfgTest, TheMovingCurveIsDrawnInvertedAndTheSettledOneInBlack) {
    editor->setCaption(QString()); // only the curve and the handles draw on the plot
    const QImage settled = editor->plot()->grab().toImage();
    // Four handles of 5 x 5 give at most 100 black pixels, so a count above 300 needs the curve
    // itself to be drawn.
    EXPECT_GT(blackPixels(settled), 300);
    EXPECT_EQ(invertedPlotPixels(settled), 0);
    for (int k = 0; k < 4; ++k) { // each handle: a black 5 x 5 square around its point
        const QPoint c = line().point(static_cast<TGrabHandlePosition>(k));
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const QPoint p = c + QPoint(dx, dy);
                // Handles at the border are cut off by the plot. The start handle at (0, 102)
                // would reach x = -2 and y = 104, and those pixels do not exist in the image.
                if (settled.rect().contains(p)) {
                    ASSERT_EQ(settled.pixel(p) & 0xffffff, 0u) << k << ": " << dx << "," << dy;
                }
            }
        }
    }

    // The press alone already hides the settled curve and the handles; the inverted curve appears
    // only with the first move. Hence one picture after each of the two steps.
    press(gh2);
    const QImage pressed = editor->plot()->grab().toImage();
    EXPECT_EQ(blackPixels(pressed), 0); // curve and handles gone, nothing drawn yet
    EXPECT_EQ(invertedPlotPixels(pressed), 0);
    moveTo({250, 20});
    const QImage moving = editor->plot()->grab().toImage();
    EXPECT_EQ(blackPixels(moving), 0);
    EXPECT_GT(invertedPlotPixels(moving), 300);
    release({250, 20});
    const QImage after = editor->plot()->grab().toImage();
    EXPECT_GT(blackPixels(after), 300);
    EXPECT_EQ(invertedPlotPixels(after), 0);
}

// SetControlPoints updates the curve silently, while ApplyPreset also emits the signal. A preset
// number that does not exist must change nothing and emit nothing.
TEST_F(ResponseCfgTest, ProgramSetPointsRebuildWithoutNotifying) {
    QSignalSpy changed(editor.get(), &TResponseCfg::OnCurveChanged);
    const CurvePoints points{{{0, 102}, {40, 60}, {120, 30}, {300, 2}}};
    editor->SetControlPoints(points);
    EXPECT_EQ(pointsOf(*editor), points);
    EXPECT_EQ(curve.controlPoints(), points);
    EXPECT_EQ(changed.count(), 0);

    editor->ApplyPreset(5);
    EXPECT_EQ(curve.controlPoints(), ResponseCurve::presetPoints(5));
    EXPECT_EQ(changed.count(), 1);
    editor->ApplyPreset(7); // no such preset
    EXPECT_EQ(curve.controlPoints(), ResponseCurve::presetPoints(5));
    EXPECT_EQ(changed.count(), 1);

    // Attaching takes the curve's points; Scale is the curve's from then on.
    ResponseCurve other;
    other.SetControlPoints(points);
    TResponseCfg second;
    // Set before a curve is attached, this value is lost: attaching takes over the curve's own
    // scale. After that setScale writes through to the curve.
    second.setScale(1.0f);
    second.setCurve(&other);
    EXPECT_EQ(pointsOf(second), points);
    EXPECT_EQ(second.scale(), ResponseCurve::kDefaultScale);
    second.setScale(2.0f);
    EXPECT_EQ(other.getScale(), 2.0f);
    second.setCurve(nullptr);
}

// Permission to move and visibility of the line are separate states. Handles show only when both
// hold, so hiding and showing the line must not bring them back.
TEST_F(ResponseCfgTest, WithoutAllowMoveTheHandlesStayHidden) {
    line().setAllowMove(false);
    EXPECT_FALSE(anyHandleShown(line()));
    line().setVisible(false);
    line().setVisible(true); // showing the line shows no handle while moving is not allowed
    EXPECT_TRUE(line().isVisible());
    EXPECT_FALSE(anyHandleShown(line()));
    line().setAllowMove(true);
    EXPECT_TRUE(allHandlesShown(line()));
}

// --- PopCurve

QAction* findAction(QMenu& menu, const std::vector<QString>& path) {
    // Goes down one menu level per caption, comparing the whole text. Every caption but the last
    // must name an item with a submenu, since that submenu is searched next. Gives null when a
    // caption is not found at its level.
    QMenu* current = &menu;
    QAction* found = nullptr;
    for (const QString& caption : path) {
        found = nullptr;
        for (QAction* a : current->actions()) {
            if (a->text() == caption) {
                found = a;
                break;
            }
        }
        if (found == nullptr) {
            return nullptr;
        }
        current = found->menu();
    }
    return found;
}

// The six editors of the Curves page with their shared menu.
class PopCurveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The position in the array is the axis, and the menu's Copy to items depend on it: Z, for
        // example, must reach editor 5.
        for (int a = 0; a < kAxisCount; ++a) {
            auto e = std::make_unique<TResponseCfg>();
            e->setCurve(&curves[static_cast<std::size_t>(a)]);
            editorPointers[static_cast<std::size_t>(a)] = e.get();
            editors.push_back(std::move(e));
        }
        menu.setEditors(editorPointers);
    }

    // Destruction runs from the bottom up: the menu goes before the editors it points to, and the
    // editors before their curves. The pointer array owns nothing.
    std::array<ResponseCurve, kAxisCount> curves;
    std::vector<std::unique_ptr<TResponseCfg>> editors;
    std::array<TResponseCfg*, kAxisCount> editorPointers{};
    CurvePopupMenu menu;
};

TEST_F(PopCurveTest, RightClickAnywhereOpensItWithThisEditorAsSource) {
    TResponseCfg& pitch = *editors[1];
    TResponseCfg& roll = *editors[2];
    for (TResponseCfg* e : {&pitch, &roll}) {
        e->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(e));
    }
    EXPECT_EQ(menu.objectName(), QStringLiteral("PopCurve"));

    // The click goes to the editor's window, so Qt picks the child under the position. This shows
    // that scales, plot and handles all pass a right click on to the menu.
    auto rightClick = [](TResponseCfg& e, QPoint pos) {
        QTest::mouseClick(e.windowHandle(), Qt::RightButton, {}, pos);
    };
    auto handleAt = [](TResponseCfg& e, TGrabHandlePosition k) {
        return e.plot()->mapTo(&e, e.line()->point(k));
    };
    for (TResponseCfg* e : {&pitch, &roll}) {
        const std::vector<QPoint> places{{5, 60},                        // the input scale
                                         {200, 112},                     // the output scale
                                         e->plot()->geometry().center(), // the plot
                                         handleAt(*e, ghStart),
                                         handleAt(*e, gh1),
                                         handleAt(*e, gh2),
                                         handleAt(*e, ghEnd)};
        for (const QPoint& p : places) {
            SCOPED_TRACE(testing::Message() << p.x() << "," << p.y());
            rightClick(*e, p);
            EXPECT_TRUE(menu.isVisible());
            EXPECT_EQ(menu.source(), e);
            // Hidden again so that the next visibility check proves a new opening, not a menu left
            // over from the previous click.
            menu.hide();
        }
    }

    // Not during a drag: the menu would take the button's release and the drag never end.
    const QPoint h = handleAt(pitch, gh1);
    // Positions here are in the editor's coordinates, while the handle's point is in the plot's;
    // mapFrom converts back for the last check, which also shows that the refused right click did
    // not disturb the drag.
    QTest::mousePress(pitch.windowHandle(), Qt::LeftButton, {}, h);
    QTest::mouseMove(pitch.windowHandle(), h + QPoint(20, 10));
    rightClick(pitch, h + QPoint(20, 10));
    EXPECT_FALSE(menu.isVisible());
    QTest::mouseRelease(pitch.windowHandle(), Qt::LeftButton, {}, h + QPoint(20, 10));
    EXPECT_EQ(pitch.line()->dragCanvas(), nullptr);
    EXPECT_EQ(pitch.line()->point(gh1), pitch.plot()->mapFrom(&pitch, h + QPoint(20, 10)));
}

TEST_F(PopCurveTest, PresetsActOnTheSource) {
    struct Case {
        std::vector<QString> path;
        int preset;
    };
    const std::vector<Case> cases{
        {{"Linear"}, 0},
        {{"Deadzone", "Small deadzone"}, 1},
        {{"Deadzone", "Medium deadzone"}, 2},
        {{"Deadzone", "Large deadzone"}, 3},
        {{"Soft", "Small soft"}, 4},
        {{"Soft", "Medium soft"}, 5},
        {{"Soft", "Large soft"}, 6},
    };
    TResponseCfg& source = *editors[4];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.back().toStdString());
        // Starts each case from points that match no case's preset. The call emits nothing, so the
        // one signal counted afterwards comes from the menu action.
        source.SetControlPoints({{{0, 102}, {50, 50}, {60, 40}, {100, 2}}});
        QSignalSpy changed(&source, &TResponseCfg::OnCurveChanged);
        // Opening the menu is what sets the source; the action then works on that editor and no
        // other.
        menu.popupFor(&source, {0, 0});
        QAction* action = findAction(menu, c.path);
        ASSERT_NE(action, nullptr);
        action->trigger();
        menu.hide();
        EXPECT_EQ(curves[4].controlPoints(), ResponseCurve::presetPoints(c.preset));
        EXPECT_EQ(changed.count(), 1);
        for (int a = 0; a < kAxisCount; ++a) { // the others keep preset 2
            if (a != 4) {
                EXPECT_EQ(curves[static_cast<std::size_t>(a)].controlPoints(),
                          ResponseCurve::presetPoints(2));
            }
        }
    }
}

TEST_F(PopCurveTest, CopyToSetsTheDestinationsAndEachReportsItsChange) {
    const std::vector<QString> names{"Yaw", "Pitch", "Roll", "X", "Y", "Z"};
    const CurvePoints shaped{{{0, 102}, {20, 80}, {100, 30}, {340, 2}}};
    TResponseCfg& source = *editors[0];
    // Reaches curve 0 without a signal, and the spies are made after it, so their counts start at
    // zero.
    source.SetControlPoints(shaped);

    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (auto& e : editors) {
        spies.push_back(std::make_unique<QSignalSpy>(e.get(), &TResponseCfg::OnCurveChanged));
    }
    menu.popupFor(&source, {0, 0});
    findAction(menu, {"Copy to", "Z"})->trigger();
    EXPECT_EQ(pointsOf(*editors[5]), shaped);
    EXPECT_EQ(curves[5].controlPoints(), shaped);
    EXPECT_EQ(spies[5]->count(), 1);
    // Editors 1 to 4 are neither source nor destination of this copy, so they must keep their
    // points and stay silent.
    for (int a = 1; a < 5; ++a) {
        EXPECT_EQ(curves[static_cast<std::size_t>(a)].controlPoints(),
                  ResponseCurve::presetPoints(2));
        EXPECT_EQ(spies[static_cast<std::size_t>(a)]->count(), 0);
    }

    menu.popupFor(editors[5].get(), {0, 0});
    // The preset is applied after the menu was opened, so the copy has to read the source's points
    // when the item is triggered, not when the menu appears.
    editors[5]->ApplyPreset(6);
    findAction(menu, {"Copy to", "All"})->trigger();
    menu.hide();
    for (int a = 0; a < kAxisCount; ++a) {
        const auto i = static_cast<std::size_t>(a);
        EXPECT_EQ(curves[i].controlPoints(), ResponseCurve::presetPoints(6))
            << names[i].toStdString();
        // At least one rather than exactly one, because editor 5 has already reported the copy to
        // Z and its own preset.
        EXPECT_GE(spies[i]->count(), 1) << names[i].toStdString();
    }
}

// --- Scales

bool isInk(QRgb pixel) {
    // Text may be smoothed, so any pixel darker than middle grey counts as ink.
    return qGray(pixel) < 128;
}

// Where a number of a scale is written, and how.
struct Label {
    QString text;
    QPoint topLeft;
};

TEST(ResponseCfgScales, ShowZeroToFiftyLeftAndZeroToOneEightyBelowAtTheFormsSize) {
    TResponseCfg editor;
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    const QImage image = editor.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(384, 120));
    const QRect plot(22, 1, kW, kH);

    // Ticks: every 10 pixels up from the plot's bottom row, left of it; every 10 pixels
    // right from its left edge, below it.
    std::vector<QPoint> tickPixels;
    // In panel coordinates the plot's bottom row is 1 + 104 - 1 = 104, so ticks lie at rows 104,
    // 94, down to 4, in the three columns left of the plot. The check five rows higher makes sure
    // they are separate marks and not a solid bar.
    for (int row = kH; row > 0; row -= 10) {
        for (int x = 19; x <= 21; ++x) {
            tickPixels.emplace_back(x, row);
        }
        if (row > 5) {
            EXPECT_FALSE(isInk(image.pixel(20, row - 5))) << "between ticks at " << row - 5;
        }
    }
    for (int col = 22; col - 22 < kW; col += 10) {
        for (int y = kH + 1; y <= kH + 3; ++y) {
            tickPixels.emplace_back(col, y);
        }
    }
    for (const QPoint& p : tickPixels) {
        EXPECT_TRUE(isInk(image.pixel(p))) << "tick pixel " << p.x() << "," << p.y();
    }

    // Numbers: 0..50 on the left every 10 units; below, from 0 to 180 at a step that divides
    // 180, centred on their ticks.
    const QFontMetrics metrics(editor.scaleFont());
    std::vector<Label> labels;
    for (const auto& number : editor.scaleNumbers()) {
        labels.push_back({number.text, number.rect.topLeft()});
    }
    // Six numbers on the left come first, then at least five below, so the step below can be 45 at
    // most.
    ASSERT_GE(labels.size(), 6u + 5u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(labels[i].text, QString::number(10 * i));
        // Right-aligned: each number ends at x = 16, short of the ticks that begin at 19.
        EXPECT_EQ(labels[i].topLeft.x(), 16 - metrics.horizontalAdvance(labels[i].text));
    }
    // Entry 6 is the 0 of the lower scale, so entry 7 holds the step itself. With a step of 30
    // there would be 6 + 6 + 1 = 13 numbers.
    const int step = labels[7].text.toInt();
    EXPECT_EQ(180 % step, 0);
    EXPECT_EQ(labels.size(), 6u + 180u / step + 1u);
    EXPECT_EQ(labels.back().text, "180");
    // One output unit is two pixels, so 90 is centred on column 22 + 180 = 202. The last number is
    // left out: its tick is at 382, one column from the panel's edge, where a centred 180 would
    // not fit.
    for (std::size_t i = 6; i + 1 < labels.size(); ++i) {
        const int n = labels[i].text.toInt();
        EXPECT_EQ(n, static_cast<int>(i - 6) * step);
        EXPECT_EQ(labels[i].topLeft,
                  QPoint(22 + 2 * n - metrics.horizontalAdvance(labels[i].text) / 2, kH + 2));
    }

    // The expected picture of the numbers alone, on the panel's colour.
    const QRgb background = editor.palette().color(QPalette::Window).rgb();
    QImage expected(image.size(), QImage::Format_RGB32);
    expected.fill(background);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // pixels are read.
        QPainter p(&expected);
        p.setFont(editor.scaleFont());
        p.setPen(editor.palette().color(QPalette::WindowText));
        for (const Label& l : labels) {
            // drawText takes the baseline, not the top, so the ascent is added to the label's
            // corner.
            p.drawText(l.topLeft + QPoint(0, metrics.ascent()), l.text);
        }
    }
    auto inLabel = [&](QPoint p) {
        for (const Label& l : labels) {
            if (QRect(l.topLeft, QSize(metrics.horizontalAdvance(l.text), metrics.height()))
                    .contains(p)) {
                return true;
            }
        }
        return false;
    };
    auto isTick = [&](QPoint p) {
        return std::find(tickPixels.begin(), tickPixels.end(), p) != tickPixels.end();
    };

    // Outside the plot: every number's ink where expected, and no other ink than ticks.
    int labelInk = 0;
    int mismatches = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QPoint p(x, y);
            // The lower numbers start at row 106 while the ticks reach row 107, so tick pixels are
            // skipped here; they were checked above.
            if (plot.contains(p) || isTick(p)) {
                continue;
            }
            const bool ink = isInk(image.pixel(p));
            if (inLabel(p)) {
                labelInk += isInk(expected.pixel(p)) ? 1 : 0;
                mismatches += ink != isInk(expected.pixel(p)) ? 1 : 0;
            } else {
                EXPECT_FALSE(ink) << "stray ink at " << x << "," << y;
            }
        }
    }
    EXPECT_GT(labelInk, static_cast<int>(labels.size()) * 8); // every number has ink of its own
    // Allows two per cent of the ink to differ, for small differences in text rendering: 400 ink
    // pixels permit 8 mismatches.
    EXPECT_LE(mismatches, labelInk / 50);
}

// Readable at the form's size and larger, with the window's font and one 25 % larger: every
// number inside the panel, whole, and apart from its neighbours.
TEST(ResponseCfgScales, NumbersStayWholeAndApartAtLargerFontsAndSizes) {
    const QFont base = QApplication::font();
    for (double scale : {1.0, 1.25, 1.5}) {
        for (QSize size : {QSize(384, 120), QSize(500, 160)}) {
            SCOPED_TRACE(testing::Message()
                         << scale << " x font, " << size.width() << " x " << size.height());
            TResponseCfg editor;
            QFont font = base;
            font.setPointSizeF(base.pointSizeF() * scale);
            editor.setFont(font);
            editor.resize(size);
            editor.show(); // the plot follows the panel's size
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
            // The margins around the plot stay 23 and 16 pixels whatever the font, so larger
            // numbers have to fit into the same space.
            ASSERT_EQ(editor.plot()->size(), size - QSize(23, 16));
            const auto numbers = editor.scaleNumbers();
            const QFontMetrics metrics(editor.scaleFont());
            ASSERT_FALSE(numbers.empty());
            for (std::size_t i = 0; i < numbers.size(); ++i) {
                const auto& a = numbers[i];
                EXPECT_TRUE(editor.rect().contains(a.rect)) << a.text.toStdString();
                // A width equal to the full text's advance shows that the number was not shortened
                // or squeezed to fit.
                EXPECT_EQ(a.rect.width(), metrics.horizontalAdvance(a.text));
                for (std::size_t j = i + 1; j < numbers.size(); ++j) {
                    // Grown by two pixels sideways and one up and down, so neighbours need two
                    // clear columns or one clear row between them. A number ending at column 10
                    // allows the next to start at 13.
                    const QRect apart = a.rect.adjusted(-2, -1, 2, 1);
                    EXPECT_FALSE(apart.intersects(numbers[j].rect))
                        << a.text.toStdString() << " touches " << numbers[j].text.toStdString();
                }
            }
        }
    }
}

} // namespace
