#pragma once

#include <QLineEdit>
#include <cstdint>

class QKeyEvent;

// The hot-key field: takes the next key pressed in it, with or without Shift, Ctrl and Alt,
// and shows its shortcut text ("Ctrl+F5"), "None" when it has no key. Backspace without a
// modifier clears it; Tab and Shift+Tab without Ctrl or Alt move the focus on as usual.
// The value is a shortcut of platform/Keys.h: the virtual-key code in the low byte and the
// modifier bits above it.
class HotKeyEdit : public QLineEdit {
    Q_OBJECT
    // Off for the key-output fields: a key pressed with Shift, Ctrl or Alt is refused.
    Q_PROPERTY(bool modifiersAllowed READ modifiersAllowed WRITE setModifiersAllowed)

public:
    explicit HotKeyEdit(QWidget* parent = nullptr);

    // Sets the field from a profile's text; an empty, "None" or unknown text gives no key.
    // Does not emit changed().
    void setShortcutText(const QString& text);
    // The profile's text of the field: empty for no key.
    QString shortcutText() const;

    std::uint16_t shortcut() const { return shortcut_; }
    // Does not emit changed().
    void setShortcut(std::uint16_t shortcut);

    bool modifiersAllowed() const { return modifiersAllowed_; }
    void setModifiersAllowed(bool allowed) { modifiersAllowed_ = allowed; }

signals:
    // The user gave the field another value.
    void changed();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void showShortcut();
    void userSet(std::uint16_t shortcut);

    std::uint16_t shortcut_ = 0;
    bool modifiersAllowed_ = true;
};

namespace ui {

// Whether a key event's native scan code is an XKB keycode (Linux key code + 8), which names
// the physical key whatever the layout and the modifiers (true on xcb and Wayland).
enum class NativeKeycodes { Ignore, Xkb };

// The virtual-key code of a key event; 0 for a modifier alone or a key without one.
std::uint8_t virtualKeyOf(const QKeyEvent& event, NativeKeycodes native);

} // namespace ui
