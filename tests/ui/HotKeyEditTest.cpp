/*
 * Drives the hotkey entry field with simulated key presses and checks its three views of one
 * value: the text on display, the profile text and the numeric shortcut. Values set by code must
 * stay silent, while a user's key that alters the value emits changed once. Signal spies therefore
 * either start after the setup or deliberately watch it. The last test bypasses the widget and
 * passes hand-built events to the function that turns a key event into a virtual key code.
 */
#include "ui/HotKeyEdit.h"

#include <QAction>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

namespace {

// One key press and the text expected from it, both on display and as the profile text.
struct KeyCase {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
};

// Empty, but needed: GoogleTest does not let plain and parameterised tests share one suite name.
class HotKeyEditTest : public testing::TestWithParam<KeyCase> {};

TEST(HotKeyEdit, StartsWithoutKeyAndShowsNone) {
    HotKeyEdit edit;
    EXPECT_EQ(edit.shortcut(), 0);
    EXPECT_EQ(edit.text(), "None");
    // "None" is for display; the profile text of an unset field is empty.
    EXPECT_TRUE(edit.shortcutText().isEmpty());
}

TEST_P(HotKeyEditTest, TakesTheKeyPressedWithItsModifiers) {
    HotKeyEdit edit;
    QSignalSpy changed(&edit, &HotKeyEdit::changed);
    // A click is a press and a release, so this also shows that the release neither clears the
    // text nor emits a second change.
    QTest::keyClick(&edit, GetParam().key, GetParam().modifiers);
    EXPECT_EQ(edit.text(), GetParam().text);
    EXPECT_EQ(edit.shortcutText(), GetParam().text);
    EXPECT_EQ(changed.count(), 1);
}

// The text lists Shift, Ctrl, Alt in that order however the flags are combined. "!" is traced back
// to its digit key, and Backspace or Tab count as ordinary keys once a modifier is held.
INSTANTIATE_TEST_SUITE_P(
    Keys, HotKeyEditTest,
    testing::Values(KeyCase{Qt::Key_F5, Qt::ControlModifier, "Ctrl+F5"},
                    KeyCase{Qt::Key_A, Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier,
                            "Shift+Ctrl+Alt+A"},
                    KeyCase{Qt::Key_Left, Qt::NoModifier, "Left"},
                    // Keypad keys stay keypad keys, with Num Lock on or off.
                    KeyCase{Qt::Key_4, Qt::KeypadModifier, "Num 4"},
                    KeyCase{Qt::Key_Left, Qt::KeypadModifier, "Num 4"},
                    KeyCase{Qt::Key_Delete, Qt::NoModifier, "Del"},
                    KeyCase{Qt::Key_Exclam, Qt::ShiftModifier, "Shift+1"},
                    KeyCase{Qt::Key_Backspace, Qt::AltModifier, "Alt+BkSp"},
                    KeyCase{Qt::Key_Tab, Qt::ControlModifier, "Ctrl+Tab"},
                    KeyCase{Qt::Key_Space, Qt::NoModifier, "Space"}));

TEST(HotKeyEdit, ModifierAloneShowsWhatIsHeldAndChangesNothing) {
    HotKeyEdit edit;
    edit.setShortcutText("F9");
    QSignalSpy changed(&edit, &HotKeyEdit::changed);
    QTest::keyPress(&edit, Qt::Key_Control, Qt::ControlModifier);
    // Separate presses keep both keys down together, which a click could not do. The modifiers
    // passed with each release are those still held afterwards.
    QTest::keyPress(&edit, Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(edit.text(), "Ctrl+Alt+");
    QTest::keyRelease(&edit, Qt::Key_Alt, Qt::ControlModifier);
    QTest::keyRelease(&edit, Qt::Key_Control, Qt::NoModifier);
    // Letting go without a real key brings back the stored value.
    EXPECT_EQ(edit.text(), "F9");
    EXPECT_EQ(edit.shortcutText(), "F9");
    EXPECT_EQ(changed.count(), 0);
}

TEST(HotKeyEdit, BackspaceAloneClearsTheField) {
    HotKeyEdit edit;
    edit.setShortcutText("Ctrl+F5");
    QSignalSpy changed(&edit, &HotKeyEdit::changed);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.shortcut(), 0);
    EXPECT_EQ(edit.text(), "None");
    // Clearing is a user edit, so it is announced like any other.
    EXPECT_EQ(changed.count(), 1);
}

TEST(HotKeyEdit, ChangedOnlyForAnotherValueFromTheUser) {
    HotKeyEdit edit;
    QSignalSpy changed(&edit, &HotKeyEdit::changed);
    edit.setShortcutText("Shift+Home");
    // The low byte is the key, 0x74 for F5, and 0x4000 is Ctrl; the Ctrl+F5 press below thus
    // repeats the value.
    edit.setShortcut(0x4074);
    EXPECT_EQ(changed.count(), 0);
    QTest::keyClick(&edit, Qt::Key_F5, Qt::ControlModifier); // the value it already has
    EXPECT_EQ(changed.count(), 0);
    QTest::keyClick(&edit, Qt::Key_F6, Qt::ControlModifier);
    EXPECT_EQ(changed.count(), 1);
}

TEST(HotKeyEdit, KeyOutputFieldRefusesModifiers) {
    HotKeyEdit edit;
    edit.setModifiersAllowed(false);
    edit.setShortcutText("Up");
    QSignalSpy changed(&edit, &HotKeyEdit::changed);
    QTest::keyPress(&edit, Qt::Key_Shift, Qt::ShiftModifier);
    // With modifiers refused, holding Shift does not even show a preview.
    EXPECT_EQ(edit.text(), "Up");
    QTest::keyClick(&edit, Qt::Key_A, Qt::ShiftModifier);
    QTest::keyClick(&edit, Qt::Key_F5, Qt::ControlModifier | Qt::AltModifier);
    // A combination is rejected whole, not reduced to its bare key, which would have left "A" or
    // "F5".
    EXPECT_EQ(edit.shortcutText(), "Up");
    EXPECT_EQ(changed.count(), 0);
    QTest::keyClick(&edit, Qt::Key_A);
    EXPECT_EQ(edit.shortcutText(), "A");
    EXPECT_EQ(changed.count(), 1);
}

TEST(HotKeyEdit, ReadsProfileTextsAndTheShortcutValue) {
    HotKeyEdit edit;
    edit.setShortcutText("ctrl+shift+f5"); // as written by hand, any order and case
    EXPECT_EQ(edit.shortcutText(), "Shift+Ctrl+F5");
    // 0x4000 for Ctrl + 0x2000 for Shift + 0x74 for F5.
    EXPECT_EQ(edit.shortcut(), 0x6074);
    for (const char* noKey : {"", "None", "Ctrl+", "Hyper+F5", "Ctrl+Nothing"}) {
        // Starts from a real key each time, so the zero below proves that unreadable text clears
        // the field and does not keep the old value.
        edit.setShortcutText("F1");
        edit.setShortcutText(noKey);
        EXPECT_EQ(edit.shortcut(), 0) << noKey;
        EXPECT_EQ(edit.text(), "None") << noKey;
    }
    edit.setShortcut(0x80FF); // a value naming no key
    EXPECT_EQ(edit.shortcut(), 0);
}

TEST(HotKeyEdit, KeepsWindowShortcutsAwayAndLetsTabMoveOn) {
    QWidget window;
    // The window owns its children and deletes them. The second field gives Tab somewhere to go.
    auto* edit = new HotKeyEdit(&window);
    auto* next = new HotKeyEdit(&window);
    auto* save = new QAction(&window);
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    window.addAction(save);
    QSignalSpy triggered(save, &QAction::triggered);
    window.show();
    edit->setFocus();
    // Focus and window shortcuts work only in an active window, so without this wait the checks
    // below could pass or fail by timing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(edit->shortcutText(), "Ctrl+S");
    // The focused field must claim the key before the window's action sees it.
    EXPECT_EQ(triggered.count(), 0);

    // Plain Tab moves the focus and is not recorded, unlike Ctrl+Tab.
    QTest::keyClick(edit, Qt::Key_Tab);
    EXPECT_TRUE(next->hasFocus());
    EXPECT_EQ(edit->shortcutText(), "Ctrl+S");
}

TEST(HotKeyEdit, NativeKeycodeNamesThePhysicalKey) {
    // XKB keycodes are Linux key codes + 8: keypad 8 with Num Lock off reports Qt's Up, and
    // Shift+1 reports "!" whatever the layout.
    const QKeyEvent keypadUp(QEvent::KeyPress, Qt::Key_Up, Qt::KeypadModifier, KEY_KP8 + 8, 0, 0);
    // The native code, 72 + 8 = 80, outranks Qt's Up and gives keypad 8; the real arrow key below
    // gives 0x26.
    EXPECT_EQ(ui::virtualKeyOf(keypadUp, ui::NativeKeycodes::Xkb), 0x68);
    const QKeyEvent arrowUp(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, KEY_UP + 8, 0, 0);
    EXPECT_EQ(ui::virtualKeyOf(arrowUp, ui::NativeKeycodes::Xkb), 0x26);
    const QKeyEvent exclam(QEvent::KeyPress, Qt::Key_Exclam, Qt::ShiftModifier, KEY_1 + 8, 0, 0);
    EXPECT_EQ(ui::virtualKeyOf(exclam, ui::NativeKeycodes::Xkb), 0x31);
    const QKeyEvent ctrl(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, KEY_RIGHTCTRL + 8,
                         0, 0);
    // A modifier by itself is no key, hence 0.
    EXPECT_EQ(ui::virtualKeyOf(ctrl, ui::NativeKeycodes::Xkb), 0);
    // Without native keycodes Qt's key decides.
    const QKeyEvent plainUp(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, KEY_KP8 + 8, 0, 0);
    // Carries keypad 8's native code, yet yields the arrow because that code is ignored here.
    EXPECT_EQ(ui::virtualKeyOf(plainUp, ui::NativeKeycodes::Ignore), 0x26);
}

} // namespace
