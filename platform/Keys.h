#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The keyboard as profiles and the hotkey logic see it: the Windows virtual-key numbering, the
// scan codes behind it, the key names and the menu-shortcut texts "Shift+Ctrl+Alt+Key" that
// profiles store. Profiles written on Windows use the same numbers and texts.
namespace platform::keys {

// A shortcut value: the virtual-key code in the low byte, modifier bits above it.
inline constexpr std::uint16_t kShortcutShift = 0x2000;
inline constexpr std::uint16_t kShortcutCtrl = 0x4000;
inline constexpr std::uint16_t kShortcutAlt = 0x8000;
inline constexpr std::uint16_t kShortcutModifiers = kShortcutShift | kShortcutCtrl | kShortcutAlt;
constexpr std::uint8_t virtualKeyOf(std::uint16_t shortcut) {
    return static_cast<std::uint8_t>(shortcut & 0xFF);
}

// Virtual-key codes of the modifiers; they take part in shortcuts only as modifier bits.
inline constexpr std::uint8_t kVkShift = 0x10;
inline constexpr std::uint8_t kVkControl = 0x11;
inline constexpr std::uint8_t kVkMenu = 0x12;
inline constexpr std::uint8_t kVkLeftShift = 0xA0;
inline constexpr std::uint8_t kVkRightShift = 0xA1;
inline constexpr std::uint8_t kVkLeftControl = 0xA2;
inline constexpr std::uint8_t kVkRightControl = 0xA3;
inline constexpr std::uint8_t kVkLeftMenu = 0xA4;
inline constexpr std::uint8_t kVkRightMenu = 0xA5;

// One key a shortcut can name. The scan code is the set-1 make code; `extended` marks the
// keys whose code comes after the 0xE0 prefix (arrows, Insert, Home, ..., keypad /).
struct KeyInfo {
    std::uint8_t virtualKey;
    std::uint8_t scanCode;
    bool extended;
    std::uint16_t evdevCode; // the Linux input event code of the same key
    std::string_view name;   // the key's part of a shortcut text
};

// Every key a shortcut can name, in virtual-key order (the modifiers are not among them).
std::span<const KeyInfo> keyTable();
// nullptr when the virtual key is not in the table.
const KeyInfo* findKey(std::uint8_t virtualKey);
const KeyInfo* findKeyByEvdev(int evdevCode);

// The keyboard state is 256 bytes, one per key, at the key's scan code, with 0x80 added for
// the extended keys, so an arrow key and its keypad twin have bytes of their own.
inline constexpr int kKeyStateSize = 256;
inline constexpr std::uint8_t kKeyDown = 0x80;
inline constexpr std::uint8_t kStateLeftShift = 0x2A;
inline constexpr std::uint8_t kStateRightShift = 0x36;
inline constexpr std::uint8_t kStateLeftCtrl = 0x1D;
inline constexpr std::uint8_t kStateRightCtrl = 0x9D;
inline constexpr std::uint8_t kStateLeftAlt = 0x38;
inline constexpr std::uint8_t kStateRightAlt = 0xB8;
constexpr std::uint8_t stateIndexOf(const KeyInfo& key) {
    return static_cast<std::uint8_t>(key.scanCode | (key.extended ? 0x80 : 0));
}
// The state byte of a virtual key (modifiers included, the generic ones at their left-hand
// key); 0, a byte that never reads as down, for a key not in the table.
std::uint8_t stateIndex(std::uint8_t virtualKey);
// The state byte of a Linux key code; 0 when the key has none.
std::uint8_t stateIndexOfEvdev(int evdevCode);

// The scan code the key sends, with 0xE000 added for an extended key; 0 for an unknown key.
std::uint16_t scanCodeOf(std::uint8_t virtualKey);

// The key's name ("A", "F5", "PgUp", "Num 4"); empty for a key not in the table.
std::string_view keyName(std::uint8_t virtualKey);

// "Shift+Ctrl+Alt+Key" with the modifiers present; empty for 0, a modifier key or a key not
// in the table.
std::string shortcutToText(std::uint16_t shortcut);
// The shortcut of a text: modifier prefixes in any order, then a key name, all without regard
// to case. 0 for an empty text, "None" or a text that names no key.
std::uint16_t textToShortcut(std::string_view text);

} // namespace platform::keys
