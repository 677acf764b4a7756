/*
 * Records one shortcut from the keys pressed in a read-only line edit. A press enters through
 * event(), which keeps the window's shortcuts and the plain Tab out of the way, and goes on to
 * keyPressEvent(), where virtualKeyOf() finds the key and modifierBitsOf() the modifiers.
 * userSet() stores the result and reports a real change, while setShortcut() stores silently. The
 * text can differ from the stored value while modifiers are held, and showShortcut() brings the
 * two back in line.
 */
#include "ui/HotKeyEdit.h"

#include "platform/Keys.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <utility>

namespace keys = platform::keys;

namespace ui {

namespace {

// Picks out the keys that are no shortcut by themselves, so that virtualKeyOf() gives 0 for them
// before it looks at scan codes. Otherwise the Ctrl pressed on the way to Ctrl+F5 could be stored
// as a key of its own. The lock keys are not listed and can be recorded.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

// Keys of the numeric keypad, with Num Lock on or off, to their own virtual keys.
std::uint8_t keypadKeyOf(int key) {
    // With Num Lock off Qt reports the navigation key, with Num Lock on the digit, and both must
    // end in one code: Key_Home and Key_7 give 0x67, Key_Insert and Key_0 give 0x60.
    switch (key) {
    case Qt::Key_Insert:
        return 0x60;
    case Qt::Key_End:
        return 0x61;
    case Qt::Key_Down:
        return 0x62;
    case Qt::Key_PageDown:
        return 0x63;
    case Qt::Key_Left:
        return 0x64;
    case Qt::Key_Clear:
        return 0x65;
    case Qt::Key_Right:
        return 0x66;
    case Qt::Key_Home:
        return 0x67;
    case Qt::Key_Up:
        return 0x68;
    case Qt::Key_PageUp:
        return 0x69;
    case Qt::Key_Asterisk:
        return 0x6A;
    case Qt::Key_Plus:
        return 0x6B;
    case Qt::Key_Minus:
        return 0x6D;
    // The decimal key types a period or a comma depending on the layout and is Delete with Num
    // Lock off, so all three share a code.
    case Qt::Key_Period:
    case Qt::Key_Comma:
    case Qt::Key_Delete:
        return 0x6E;
    case Qt::Key_Slash:
        return 0x6F;
    case Qt::Key_Enter:
        return 0x0D;
    default:
        if (key >= Qt::Key_0 && key <= Qt::Key_9) {
            return static_cast<std::uint8_t>(0x60 + (key - Qt::Key_0));
        }
        // A 0 sends virtualKeyOf() on to mainKeyOf().
        return 0;
    }
}

// Qt's key to the virtual key, for platforms without XKB keycodes; the shifted symbols are
// those of the US layout.
std::uint8_t mainKeyOf(int key) {
    // Letters, digits and function keys run without gaps in both numberings, so the offset carries
    // over: Key_C gives 0x41 + 2 = 0x43 and Key_F5 gives 0x70 + 4 = 0x74. Key_F24 ends at 0x87,
    // which still fits the byte.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return static_cast<std::uint8_t>(0x41 + (key - Qt::Key_A));
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        return static_cast<std::uint8_t>(0x30 + (key - Qt::Key_0));
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        return static_cast<std::uint8_t>(0x70 + (key - Qt::Key_F1));
    }
    // Qt reports the symbol typed rather than the key, so two symbols of one key need the same
    // code: Shift+5 arrives as Key_Percent and must give 0x35, as Key_5 does above. Backtab is
    // what Qt makes of Shift+Tab and goes back to Tab's 0x09.
    static constexpr std::pair<int, std::uint8_t> kMap[] = {
        {Qt::Key_Backspace, 0x08},
        {Qt::Key_Tab, 0x09},
        {Qt::Key_Backtab, 0x09},
        {Qt::Key_Return, 0x0D},
        {Qt::Key_Enter, 0x0D},
        {Qt::Key_Pause, 0x13},
        {Qt::Key_CapsLock, 0x14},
        {Qt::Key_Escape, 0x1B},
        {Qt::Key_Space, 0x20},
        {Qt::Key_PageUp, 0x21},
        {Qt::Key_PageDown, 0x22},
        {Qt::Key_End, 0x23},
        {Qt::Key_Home, 0x24},
        {Qt::Key_Left, 0x25},
        {Qt::Key_Up, 0x26},
        {Qt::Key_Right, 0x27},
        {Qt::Key_Down, 0x28},
        {Qt::Key_Print, 0x2C},
        {Qt::Key_SysReq, 0x2C},
        {Qt::Key_Insert, 0x2D},
        {Qt::Key_Delete, 0x2E},
        {Qt::Key_ParenRight, 0x30},
        {Qt::Key_Exclam, 0x31},
        {Qt::Key_At, 0x32},
        {Qt::Key_NumberSign, 0x33},
        {Qt::Key_Dollar, 0x34},
        {Qt::Key_Percent, 0x35},
        {Qt::Key_AsciiCircum, 0x36},
        {Qt::Key_Ampersand, 0x37},
        {Qt::Key_Asterisk, 0x38},
        {Qt::Key_ParenLeft, 0x39},
        {Qt::Key_Menu, 0x5D},
        {Qt::Key_NumLock, 0x90},
        {Qt::Key_ScrollLock, 0x91},
        {Qt::Key_VolumeMute, 0xAD},
        {Qt::Key_VolumeDown, 0xAE},
        {Qt::Key_VolumeUp, 0xAF},
        {Qt::Key_MediaNext, 0xB0},
        {Qt::Key_MediaPrevious, 0xB1},
        {Qt::Key_MediaStop, 0xB2},
        {Qt::Key_MediaPlay, 0xB3},
        {Qt::Key_MediaTogglePlayPause, 0xB3},
        {Qt::Key_Semicolon, 0xBA},
        {Qt::Key_Colon, 0xBA},
        {Qt::Key_Equal, 0xBB},
        {Qt::Key_Plus, 0xBB},
        {Qt::Key_Comma, 0xBC},
        {Qt::Key_Less, 0xBC},
        {Qt::Key_Minus, 0xBD},
        {Qt::Key_Underscore, 0xBD},
        {Qt::Key_Period, 0xBE},
        {Qt::Key_Greater, 0xBE},
        {Qt::Key_Slash, 0xBF},
        {Qt::Key_Question, 0xBF},
        {Qt::Key_QuoteLeft, 0xC0},
        {Qt::Key_AsciiTilde, 0xC0},
        {Qt::Key_BracketLeft, 0xDB},
        {Qt::Key_BraceLeft, 0xDB},
        {Qt::Key_Backslash, 0xDC},
        {Qt::Key_Bar, 0xDC},
        {Qt::Key_BracketRight, 0xDD},
        {Qt::Key_BraceRight, 0xDD},
        {Qt::Key_Apostrophe, 0xDE},
        {Qt::Key_QuoteDbl, 0xDE},
    };
    for (const auto& [qtKey, virtualKey] : kMap) {
        if (qtKey == key) {
            return virtualKey;
        }
    }
    return 0;
}

// Scan codes on other platforms follow another numbering and would name the wrong keys, so they
// are ignored there. The prefix test also takes variants such as "wayland-egl".
NativeKeycodes nativeKeycodesOfPlatform() {
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("xcb") || name.startsWith(QLatin1String("wayland"))
               ? NativeKeycodes::Xkb
               : NativeKeycodes::Ignore;
}

// Modifiers other than these three are dropped, so Meta+F5 is recorded as plain F5.
std::uint16_t modifierBitsOf(Qt::KeyboardModifiers modifiers) {
    std::uint16_t bits = 0;
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        bits |= keys::kShortcutShift;
    }
    if (modifiers.testFlag(Qt::ControlModifier)) {
        bits |= keys::kShortcutCtrl;
    }
    if (modifiers.testFlag(Qt::AltModifier)) {
        bits |= keys::kShortcutAlt;
    }
    return bits;
}

} // namespace

// Tries the physical key, then the keypad, then Qt's symbol, and takes the first that gives a
// code.
std::uint8_t virtualKeyOf(const QKeyEvent& event, NativeKeycodes native) {
    const int key = event.key();
    if (isModifierKey(key)) {
        return 0;
    }
    // The physical key first: XKB keycodes are Linux key codes + 8.
    if (native == NativeKeycodes::Xkb && event.nativeScanCode() > 8) {
        // F5 is Linux key code 63 and arrives as 71, so 71 - 8 = 63 is looked up. The test for
        // more than 8 keeps the code above 0. An event without a scan code, or a key the table
        // does not hold, falls through to Qt's key.
        if (const keys::KeyInfo* info =
                keys::findKeyByEvdev(static_cast<int>(event.nativeScanCode()) - 8)) {
            return info->virtualKey;
        }
    }
    // This has to come before mainKeyOf(), which would turn the keypad's 7 into 0x37 of the main
    // row instead of 0x67.
    if (event.modifiers().testFlag(Qt::KeypadModifier)) {
        if (const std::uint8_t keypad = keypadKeyOf(key)) {
            return keypad;
        }
    }
    return mainKeyOf(key);
}

} // namespace ui

HotKeyEdit::HotKeyEdit(QWidget* parent) : QLineEdit(parent) {
    // Typing, pasting and dropping text make no sense here: only key presses set the value.
    setReadOnly(true);
    setContextMenuPolicy(Qt::NoContextMenu);
    setAcceptDrops(false);
    // The value starts at 0, so a new field reads "None" rather than blank.
    showShortcut();
}

void HotKeyEdit::setShortcutText(const QString& text) {
    setShortcut(keys::textToShortcut(text.toStdString()));
}

QString HotKeyEdit::shortcutText() const {
    return QString::fromStdString(keys::shortcutToText(shortcut_));
}

void HotKeyEdit::setShortcut(std::uint16_t shortcut) {
    // A value naming no key is no key.
    shortcut_ = keys::shortcutToText(shortcut).empty() ? 0 : shortcut;
    showShortcut();
}

bool HotKeyEdit::event(QEvent* event) {
    // Qt sends this event before it runs a shortcut. Accepting it makes the key come back as an
    // ordinary KeyPress, which the next branch takes.
    if (event->type() == QEvent::ShortcutOverride) {
        // Every key pressed here is for the field, not for the window's shortcuts.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        const bool tab = keyEvent->key() == Qt::Key_Tab || keyEvent->key() == Qt::Key_Backtab;
        // Tab with Ctrl or Alt is not focus movement and can be recorded like other keys.
        if (tab && !(keyEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            return QLineEdit::event(event); // focus moves on
        }
        // Called directly, so the line edit's own key handling does not get the press first.
        keyPressEvent(keyEvent);
        return true;
    }
    return QLineEdit::event(event);
}

void HotKeyEdit::keyPressEvent(QKeyEvent* event) {
    event->accept();
    // A modifier's own press may or may not count it among the event's modifiers.
    Qt::KeyboardModifiers held = event->modifiers();
    if (event->key() == Qt::Key_Shift) {
        held |= Qt::ShiftModifier;
    } else if (event->key() == Qt::Key_Control) {
        held |= Qt::ControlModifier;
    } else if (event->key() == Qt::Key_Alt) {
        held |= Qt::AltModifier;
    }
    const std::uint16_t modifiers = ui::modifierBitsOf(held);
    const std::uint8_t virtualKey = ui::virtualKeyOf(*event, ui::nativeKeycodesOfPlatform());
    // This also catches a modifier pressed alone, since held already counts it, so a field without
    // modifiers does not show a prefix such as "Ctrl+".
    if (modifiers != 0 && !modifiersAllowed_) {
        showShortcut(); // refused
        return;
    }
    if (virtualKey == 0) {
        // A modifier alone: show what is held ("Ctrl+") until a key completes it.
        QString prefixes;
        if ((modifiers & keys::kShortcutShift) != 0) {
            prefixes += QStringLiteral("Shift+");
        }
        if ((modifiers & keys::kShortcutCtrl) != 0) {
            prefixes += QStringLiteral("Ctrl+");
        }
        if ((modifiers & keys::kShortcutAlt) != 0) {
            prefixes += QStringLiteral("Alt+");
        }
        // Reached by Meta or a key without a code when none of the three modifiers is down: the
        // stored value stays on show.
        if (prefixes.isEmpty()) {
            showShortcut();
        } else {
            setText(prefixes);
        }
        return;
    }
    // Backspace clears the field when pressed bare; Ctrl+Backspace is stored as a shortcut.
    if (virtualKey == 0x08 && modifiers == 0) {
        userSet(0);
        return;
    }
    // The key code fills the low byte and the modifier bits lie above it, so Ctrl with F5 becomes
    // kShortcutCtrl | 0x74. A repeated press from a held key stores the same value again and
    // userSet() then emits nothing.
    userSet(static_cast<std::uint16_t>(modifiers | virtualKey));
}

void HotKeyEdit::keyReleaseEvent(QKeyEvent* event) {
    // Releasing a modifier without a key leaves the value as it was.
    event->accept();
    showShortcut();
}

void HotKeyEdit::focusOutEvent(QFocusEvent* event) {
    // Focus can leave while Ctrl is still down, and its release then goes elsewhere. Without this
    // the field would go on showing "Ctrl+".
    showShortcut();
    QLineEdit::focusOutEvent(event);
}

void HotKeyEdit::showShortcut() {
    setText(shortcut_ == 0 ? QStringLiteral("None") : shortcutText());
}

// The comparison uses the value after setShortcut(), which may have turned the wanted one into 0.
// Clearing an empty field therefore emits nothing.
void HotKeyEdit::userSet(std::uint16_t shortcut) {
    const std::uint16_t previous = shortcut_;
    setShortcut(shortcut);
    if (shortcut_ != previous) {
        emit changed();
    }
}
