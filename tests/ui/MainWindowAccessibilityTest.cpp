// The main window as a screen reader sees it (offscreen, on a recording engine): the window
// is a frame, every control on every page has a name a person understands (no duplicate on a
// page, no internal identifier) and Tab reaches every control of a page in reading order.

#include "tests/support/FakeEngine.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/FakePoller.h"
#include "tests/ui/MainWindowFixture.h"
#include "tests/ui/ScriptedWindowDialogs.h"
#include "tests/ui/WindowViews.h"
#include "ui/KelvaneTray.h"
#include "ui/Kelvane_fm.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMap>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace {

// One control the accessible tree shows.
struct Node {
    QString name;
    QAccessible::Role role;
    QString path; // object names from the window down, for the failure message
};

bool isControl(QAccessible::Role role) {
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::EditableText:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::PageTab:
    case QAccessible::Tree:
    case QAccessible::List:
        return true;
    default:
        return false;
    }
}

QString pathOf(QAccessibleInterface* node) {
    QStringList names;
    for (QObject* o = node->object(); o != nullptr; o = o->parent()) {
        if (!o->objectName().isEmpty()) {
            names.prepend(o->objectName());
        }
    }
    return names.join(QLatin1Char('/'));
}

void walk(QAccessibleInterface* node, std::vector<Node>& out) {
    if (node == nullptr || node->state().invisible) {
        return;
    }
    if (isControl(node->role())) {
        out.push_back({node->text(QAccessible::Name), node->role(), pathOf(node)});
        // A spin box's or combo box's own edit field and list are parts of that control.
        if (node->role() == QAccessible::SpinBox || node->role() == QAccessible::ComboBox) {
            return;
        }
    }
    for (int i = 0; i < node->childCount(); ++i) {
        walk(node->child(i), out);
    }
}

class MainWindowAccessibilityTest : public MainWindowFixture {
protected:
    std::unique_ptr<ui::TfmKelvane> started() { return startedShownWindow(dialogs, input); }

    ScriptedWindowDialogs dialogs;
    FakeInput input;
};

// A name that is a control's identifier rather than words: its object name, or one word in
// mixed case, of digits and letters or of capitals only ("PanX", "3PClipz1", "TIR").
bool isInternal(const QString& name, const QString& objectName) {
    static const QRegularExpression identifier(
        QStringLiteral("^(?=\\S*[a-z][A-Z]|\\S*\\d[A-Za-z]|[A-Z]+$)\\S+$"));
    return name == objectName || identifier.match(name).hasMatch();
}

TEST_F(MainWindowAccessibilityTest, TheWindowIsAFrameNamedByItsTitle) {
    auto window = started();
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window.get());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->role(), QAccessible::Window);
    EXPECT_EQ(root->text(QAccessible::Name), window->windowTitle());
}

TEST_F(MainWindowAccessibilityTest, EveryControlHasAPlainNameOfItsOwn) {
    auto window = started();
    // The checker must see what it is meant to catch.
    EXPECT_TRUE(isInternal(QStringLiteral("TIR"), QStringLiteral("hkTIR")));
    EXPECT_TRUE(isInternal(QStringLiteral("KeyOutputYawPos"), QStringLiteral("x")));
    EXPECT_TRUE(isInternal(QStringLiteral("3PClipz1"), QStringLiteral("x")));
    EXPECT_FALSE(isInternal(QStringLiteral("6DOF games (NPClient)"), QStringLiteral("x")));
    EXPECT_FALSE(isInternal(QStringLiteral("SimConnect hotkey"), QStringLiteral("hkSimConnect")));
    EXPECT_FALSE(isInternal(QStringLiteral("Camera"), QStringLiteral("butCamera")));

    int controls = 0;
    forEachView(*window, [&](const QString& view) {
        std::vector<Node> nodes;
        walk(QAccessible::queryAccessibleInterface(window.get()), nodes);
        QMap<QString, QString> seen; // name -> path
        for (const Node& n : nodes) {
            SCOPED_TRACE((view + QStringLiteral(": ") + n.path).toStdString());
            ++controls;
            EXPECT_FALSE(n.name.trimmed().isEmpty());
            EXPECT_FALSE(isInternal(n.name, n.path.section(QLatin1Char('/'), -1)))
                << n.name.toStdString();
            EXPECT_FALSE(seen.contains(n.name))
                << '"' << n.name.toStdString() << "\" also names " << seen[n.name].toStdString();
            seen.insert(n.name, n.path);
        }
    });
    EXPECT_GT(controls, 300); // every page was walked
}

TEST_F(MainWindowAccessibilityTest, TabReachesEveryControlOfAPageInReadingOrder) {
    auto window = started();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* pages = window->findChild<QStackedWidget*>(QStringLiteral("PageControl1"));
    forEachView(*window, [&](const QString& view) {
        SCOPED_TRACE(view.toStdString());
        QWidget* page = pages->currentWidget();
        // The controls a player can reach on this view.
        std::vector<QWidget*> expected;
        for (QWidget* w : page->findChildren<QWidget*>()) {
            // Of a group of exclusive buttons, Tab stops at the checked one (arrows move on).
            auto* button = qobject_cast<QAbstractButton*>(w);
            const bool groupStop =
                button == nullptr || !button->autoExclusive() || button->isChecked();
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() &&
                w->focusProxy() == nullptr && groupStop) {
                expected.push_back(w);
            }
        }
        if (expected.empty()) {
            return;
        }
        // From the first of them, Tab until the focus leaves the page.
        std::vector<QWidget*> order;
        QWidget* first = page->nextInFocusChain();
        while (std::find(expected.begin(), expected.end(), first) == expected.end()) {
            first = first->nextInFocusChain();
        }
        first->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 400 && QApplication::focusWidget() != nullptr &&
                        page->isAncestorOf(QApplication::focusWidget());
             ++i) {
            QWidget* focus = QApplication::focusWidget();
            if (std::find(order.begin(), order.end(), focus) != order.end()) {
                break; // round the page and back
            }
            order.push_back(focus);
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        for (QWidget* w : expected) {
            EXPECT_NE(std::find(order.begin(), order.end(), w), order.end())
                << w->objectName().toStdString() << " is never reached";
        }
        // Reading order: a control comes below the one before it, or on its row to the right,
        // unless it starts a new column or group.
        for (std::size_t i = 1; i < order.size(); ++i) {
            const QRect a(order[i - 1]->mapTo(page, QPoint()), order[i - 1]->size());
            const QRect b(order[i]->mapTo(page, QPoint()), order[i]->size());
            const bool sameRow = b.top() < a.bottom() && a.top() < b.bottom();
            const bool below = b.top() >= a.center().y();
            const bool newColumn = b.top() < a.top() && b.left() >= a.right();
            EXPECT_TRUE((sameRow && b.left() >= a.left()) || (!sameRow && below) || newColumn)
                << order[i - 1]->objectName().toStdString() << " -> "
                << order[i]->objectName().toStdString();
        }
    });
}

} // namespace
