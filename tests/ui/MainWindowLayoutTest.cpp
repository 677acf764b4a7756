// The main window's texts at the design size, with the desktop's font and with one 25 % larger
// (offscreen, on a recording engine): on every page every caption is whole, no two captions
// touch, and the status rows are evenly spaced. KELVANE_LAYOUT_SHOTS=<folder> also saves a
// picture of every view there, to look at.

#include "tests/support/FakeEngine.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/FakePoller.h"
#include "tests/ui/MainWindowFixture.h"
#include "tests/ui/ScriptedWindowDialogs.h"
#include "tests/ui/WindowViews.h"
#include "ui/KelvaneTray.h"
#include "ui/Kelvane_fm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QTest>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace {

// A caption and the box its text takes in window pixels.
struct Caption {
    // The widget belongs to the window and is kept only to name it in a failure, so a list must
    // not outlive its window.
    QWidget* widget;
    QRect box;
};

// Only the corner is mapped, since the size is the same in both systems. Boxes of widgets with
// different parents can then be intersected.
QRect inWindow(QWidget* w, const QRect& r) {
    return QRect(w->mapTo(w->window(), r.topLeft()), r.size());
}

// The visible captions of the window; `clipped` collects those that do not fit their widget.
std::vector<Caption> captions(QWidget& window, std::vector<QString>& clipped) {
    std::vector<Caption> out;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        // Widgets on pages that are not showing are invisible, so a call measures the current view
        // only. A child that is a window of its own has another window() and no place in these
        // coordinates.
        if (!w->isVisible() || w->window() != &window) {
            continue;
        }
        if (auto* label = qobject_cast<QLabel*>(w)) {
            const QString text = label->text();
            // Wrapped text is judged by height: what it needs at the present width, with one pixel
            // of slack.
            if (label->wordWrap() && !text.isEmpty() &&
                label->heightForWidth(label->width()) > label->height() + 1) {
                clipped.push_back(label->objectName() + QStringLiteral(" (wrapped)"));
            }
            // Markup would be measured as if it were text, so rich labels are left out, and so are
            // those whose text starts with a tag. Wrapped ones were judged above and get no box.
            if (text.isEmpty() || label->wordWrap() || label->textFormat() == Qt::RichText ||
                text.startsWith(QLatin1Char('<'))) {
                continue;
            }
            const QFontMetrics m = label->fontMetrics();
            const QSize need(m.horizontalAdvance(text), m.height());
            // The label's own margin lies inside contentsRect(), so it is taken off as well.
            const QRect room = label->contentsRect().marginsRemoved(
                QMargins(label->margin(), label->margin(), label->margin(), label->margin()));
            if (need.width() > room.width() || need.height() > room.height() + 1) {
                clipped.push_back(label->objectName() + QStringLiteral(" \"") + text + '"');
            }
            // The box is where the text is drawn, not the whole label: 40 pixels of right-aligned
            // text in a room of 100 take x 60 to 99. Bounding it to the room keeps a clipped text
            // from reaching into its neighbours.
            const QRect box = QStyle::alignedRect(label->layoutDirection(), label->alignment(),
                                                  need.boundedTo(room.size()), room);
            out.push_back({label, inWindow(label, box)});
        } else if (qobject_cast<QCheckBox*>(w) != nullptr ||
                   qobject_cast<QRadioButton*>(w) != nullptr) {
            auto* button = static_cast<QAbstractButton*>(w);
            if (button->text().isEmpty()) {
                continue;
            }
            // The indicator, the space after it and the text.
            const bool check = qobject_cast<QCheckBox*>(w) != nullptr;
            QStyle* style = button->style();
            const int indicator = style->pixelMetric(check ? QStyle::PM_IndicatorWidth
                                                           : QStyle::PM_ExclusiveIndicatorWidth,
                                                     nullptr, button);
            const int spacing = style->pixelMetric(check ? QStyle::PM_CheckBoxLabelSpacing
                                                         : QStyle::PM_RadioButtonLabelSpacing,
                                                   nullptr, button);
            const QSize need(indicator + spacing +
                                 button->fontMetrics().horizontalAdvance(button->text()),
                             button->fontMetrics().height());
            if (need.width() > button->width()) {
                clipped.push_back(button->objectName() + QStringLiteral(" \"") + button->text() +
                                  '"');
            }
            // The box starts at the widget's corner and ends with the text, so the empty space to
            // its right may run under a neighbour.
            out.push_back(
                {button, inWindow(button, QRect(QPoint(), need.boundedTo(button->size())))});
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            // The size hint includes what the style draws around the text. Combo boxes are checked
            // for clipping only and add no box.
            if (combo->sizeHint().width() > combo->width()) {
                clipped.push_back(combo->objectName() + QStringLiteral(" \"") +
                                  combo->currentText() + '"');
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            // A push or tool button: its text, and its icon when it has one, within its frame.
            const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
            // A 50-pixel text beside a 16-pixel icon needs 50 + 20 + 4 = 74 pixels; without an
            // icon it needs 54.
            const int need = button->fontMetrics().horizontalAdvance(button->text()) + icon + 4;
            if (!button->text().isEmpty() && need > button->width()) {
                clipped.push_back(button->objectName() + QStringLiteral(" \"") + button->text() +
                                  '"');
            }
        }
    }
    return out;
}

// Each test runs once per font factor. The font belongs to the whole application, so it is changed
// before the window is built and put back afterwards for the tests that follow.
class MainWindowLayoutTest : public MainWindowFixtureOf<::testing::TestWithParam<double>> {
protected:
    void SetUp() override {
        base_ = QApplication::font();
        QFont font = base_;
        font.setPointSizeF(base_.pointSizeF() * GetParam());
        QApplication::setFont(font);
    }
    void TearDown() override { QApplication::setFont(base_); }

    // The window is a local of the test, so it goes before the dialogs and the input it was given.
    std::unique_ptr<ui::TfmKelvane> started() { return startedShownWindow(dialogs, input); }

    QFont base_;
    ScriptedWindowDialogs dialogs;
    FakeInput input;
};

TEST_P(MainWindowLayoutTest, EveryCaptionIsWholeAndApartOnEveryPage) {
    auto window = started();
    // The design's width with the desktop's font, and its height unless a page needs more for
    // whole texts; larger where a larger font needs the room.
    if (GetParam() == 1.0) {
        EXPECT_EQ(window->width(), ui::kClientWidth);
    } else {
        EXPECT_GE(window->width(), ui::kClientWidth);
    }
    EXPECT_GE(window->height(), ui::kClientHeight);
    const char* shots = std::getenv("KELVANE_LAYOUT_SHOTS");
    forEachView(*window, [&](const QString& view) {
        SCOPED_TRACE(view.toStdString());
        // Switching the view may leave layout work queued; it must run before anything is measured
        // or grabbed.
        QApplication::processEvents();
        if (shots != nullptr) {
            QDir().mkpath(QString::fromLocal8Bit(shots));
            // A slash in a view's name would be read as a folder, so a view a/b at factor 1.25 is
            // saved as a-b-1.25.png.
            window->grab().save(QString::fromLocal8Bit(shots) + QLatin1Char('/') +
                                QString(view).replace(QLatin1Char('/'), QLatin1Char('-')) +
                                QStringLiteral("-%1.png").arg(GetParam()));
        }
        std::vector<QString> clipped;
        const auto boxes = captions(*window, clipped);
        for (const QString& c : clipped) {
            ADD_FAILURE() << "clipped: " << c.toStdString();
        }
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            for (std::size_t j = i + 1; j < boxes.size(); ++j) {
                // Widening one box by 3 pixels on each side asks for a gap of at least 3 between
                // captions on the same line. Nothing is added above and below, so rows may follow
                // each other directly.
                const QRect apart = boxes[i].box.adjusted(-3, 0, 3, 0);
                EXPECT_FALSE(apart.intersects(boxes[j].box))
                    << boxes[i].widget->objectName().toStdString() << " touches "
                    << boxes[j].widget->objectName().toStdString();
            }
        }
    });
}

TEST_P(MainWindowLayoutTest, StatusRowsAreEvenlySpaced) {
    auto window = started();
    auto rowsOf = [&](std::initializer_list<const char*> names) {
        std::vector<int> tops;
        for (const char* name : names) {
            auto* label = window->findChild<QLabel*>(QString::fromLatin1(name));
            tops.push_back(label->mapTo(window.get(), QPoint()).y());
        }
        return tops;
    };
    for (const auto& rows :
         {rowsOf({"laYaw", "laPitch", "laRoll"}), rowsOf({"laPanX", "laPanY", "laPanZ"}),
          rowsOf({"laImg1", "laImg3"})}) {
        // The first gap is the measure for the later ones: tops of 100, 120 and 141 pass with gaps
        // of 20 and 21, while 142 in place of 141 would fail.
        for (std::size_t i = 2; i < rows.size(); ++i) {
            EXPECT_NEAR(rows[i] - rows[i - 1], rows[1] - rows[0], 1) << "row " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fonts, MainWindowLayoutTest, ::testing::Values(1.0, 1.25),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // 1.25 could not serve as a name.
                             return info.param == 1.0 ? std::string("DesktopFont")
                                                      : std::string("QuarterLargerFont");
                         });

} // namespace
