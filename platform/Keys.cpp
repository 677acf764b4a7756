/*
 * Translates keys between virtual key, scan code, Linux key code, state byte and name, and turns
 * shortcuts into text and back. The data sits in two constant tables, one for ordinary keys and
 * one for modifiers, which lookups() indexes on first use. Modifiers get a state byte but are left
 * out of the find functions, so in a shortcut they can be flags but not the key itself. To add a
 * key, add a row to the table: the indexes, the names and the injector's code table follow from
 * it.
 */
#include "platform/Keys.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace platform::keys {

namespace {

// Extended keys share scan codes with main-block keys, and this flag tells them apart: 0x48 is Up
// when extended and Num 8 when not.
constexpr bool kExt = true;
constexpr bool kMain = false;

// Virtual key, set-1 scan code, extended, Linux key code, name. The short names of the
// navigation keys are the menu-shortcut names profiles use.
constexpr KeyInfo kKeys[] = {
    {0x08, 0x0E, kMain, 14, "BkSp"},
    {0x09, 0x0F, kMain, 15, "Tab"},
    {0x0D, 0x1C, kMain, 28, "Enter"},
    {0x13, 0x45, kExt, 119, "Pause"},
    {0x14, 0x3A, kMain, 58, "Caps Lock"},
    {0x1B, 0x01, kMain, 1, "Esc"},
    {0x20, 0x39, kMain, 57, "Space"},
    {0x21, 0x49, kExt, 104, "PgUp"},
    {0x22, 0x51, kExt, 109, "PgDn"},
    {0x23, 0x4F, kExt, 107, "End"},
    {0x24, 0x47, kExt, 102, "Home"},
    {0x25, 0x4B, kExt, 105, "Left"},
    {0x26, 0x48, kExt, 103, "Up"},
    {0x27, 0x4D, kExt, 106, "Right"},
    {0x28, 0x50, kExt, 108, "Down"},
    {0x2C, 0x37, kExt, 99, "Prnt Scrn"},
    {0x2D, 0x52, kExt, 110, "Ins"},
    {0x2E, 0x53, kExt, 111, "Del"},
    {0x30, 0x0B, kMain, 11, "0"},
    {0x31, 0x02, kMain, 2, "1"},
    {0x32, 0x03, kMain, 3, "2"},
    {0x33, 0x04, kMain, 4, "3"},
    {0x34, 0x05, kMain, 5, "4"},
    {0x35, 0x06, kMain, 6, "5"},
    {0x36, 0x07, kMain, 7, "6"},
    {0x37, 0x08, kMain, 8, "7"},
    {0x38, 0x09, kMain, 9, "8"},
    {0x39, 0x0A, kMain, 10, "9"},
    {0x41, 0x1E, kMain, 30, "A"},
    {0x42, 0x30, kMain, 48, "B"},
    {0x43, 0x2E, kMain, 46, "C"},
    {0x44, 0x20, kMain, 32, "D"},
    {0x45, 0x12, kMain, 18, "E"},
    {0x46, 0x21, kMain, 33, "F"},
    {0x47, 0x22, kMain, 34, "G"},
    {0x48, 0x23, kMain, 35, "H"},
    {0x49, 0x17, kMain, 23, "I"},
    {0x4A, 0x24, kMain, 36, "J"},
    {0x4B, 0x25, kMain, 37, "K"},
    {0x4C, 0x26, kMain, 38, "L"},
    {0x4D, 0x32, kMain, 50, "M"},
    {0x4E, 0x31, kMain, 49, "N"},
    {0x4F, 0x18, kMain, 24, "O"},
    {0x50, 0x19, kMain, 25, "P"},
    {0x51, 0x10, kMain, 16, "Q"},
    {0x52, 0x13, kMain, 19, "R"},
    {0x53, 0x1F, kMain, 31, "S"},
    {0x54, 0x14, kMain, 20, "T"},
    {0x55, 0x16, kMain, 22, "U"},
    {0x56, 0x2F, kMain, 47, "V"},
    {0x57, 0x11, kMain, 17, "W"},
    {0x58, 0x2D, kMain, 45, "X"},
    {0x59, 0x15, kMain, 21, "Y"},
    {0x5A, 0x2C, kMain, 44, "Z"},
    {0x5B, 0x5B, kExt, 125, "Left Windows"},
    {0x5C, 0x5C, kExt, 126, "Right Windows"},
    {0x5D, 0x5D, kExt, 127, "Application"},
    {0x60, 0x52, kMain, 82, "Num 0"},
    {0x61, 0x4F, kMain, 79, "Num 1"},
    {0x62, 0x50, kMain, 80, "Num 2"},
    {0x63, 0x51, kMain, 81, "Num 3"},
    {0x64, 0x4B, kMain, 75, "Num 4"},
    {0x65, 0x4C, kMain, 76, "Num 5"},
    {0x66, 0x4D, kMain, 77, "Num 6"},
    {0x67, 0x47, kMain, 71, "Num 7"},
    {0x68, 0x48, kMain, 72, "Num 8"},
    {0x69, 0x49, kMain, 73, "Num 9"},
    {0x6A, 0x37, kMain, 55, "Num *"},
    {0x6B, 0x4E, kMain, 78, "Num +"},
    {0x6D, 0x4A, kMain, 74, "Num -"},
    {0x6E, 0x53, kMain, 83, "Num Del"},
    {0x6F, 0x35, kExt, 98, "Num /"},
    {0x70, 0x3B, kMain, 59, "F1"},
    {0x71, 0x3C, kMain, 60, "F2"},
    {0x72, 0x3D, kMain, 61, "F3"},
    {0x73, 0x3E, kMain, 62, "F4"},
    {0x74, 0x3F, kMain, 63, "F5"},
    {0x75, 0x40, kMain, 64, "F6"},
    {0x76, 0x41, kMain, 65, "F7"},
    {0x77, 0x42, kMain, 66, "F8"},
    {0x78, 0x43, kMain, 67, "F9"},
    {0x79, 0x44, kMain, 68, "F10"},
    {0x7A, 0x57, kMain, 87, "F11"},
    {0x7B, 0x58, kMain, 88, "F12"},
    {0x7C, 0x64, kMain, 183, "F13"},
    {0x7D, 0x65, kMain, 184, "F14"},
    {0x7E, 0x66, kMain, 185, "F15"},
    {0x7F, 0x67, kMain, 186, "F16"},
    {0x80, 0x68, kMain, 187, "F17"},
    {0x81, 0x69, kMain, 188, "F18"},
    {0x82, 0x6A, kMain, 189, "F19"},
    {0x83, 0x6B, kMain, 190, "F20"},
    {0x84, 0x6C, kMain, 191, "F21"},
    {0x85, 0x6D, kMain, 192, "F22"},
    {0x86, 0x6E, kMain, 193, "F23"},
    {0x87, 0x76, kMain, 194, "F24"},
    {0x90, 0x45, kMain, 69, "Num Lock"},
    {0x91, 0x46, kMain, 70, "Scroll Lock"},
    {0xAD, 0x20, kExt, 113, "Mute"},
    {0xAE, 0x2E, kExt, 114, "Volume Down"},
    {0xAF, 0x30, kExt, 115, "Volume Up"},
    {0xB0, 0x19, kExt, 163, "Next Track"},
    {0xB1, 0x10, kExt, 165, "Previous Track"},
    {0xB2, 0x24, kExt, 166, "Stop"},
    {0xB3, 0x22, kExt, 164, "Play/Pause"},
    {0xBA, 0x27, kMain, 39, ";"},
    {0xBB, 0x0D, kMain, 13, "="},
    {0xBC, 0x33, kMain, 51, ","},
    {0xBD, 0x0C, kMain, 12, "-"},
    {0xBE, 0x34, kMain, 52, "."},
    {0xBF, 0x35, kMain, 53, "/"},
    {0xC0, 0x29, kMain, 41, "`"},
    {0xDB, 0x1A, kMain, 26, "["},
    {0xDC, 0x2B, kMain, 43, "\\"},
    {0xDD, 0x1B, kMain, 27, "]"},
    {0xDE, 0x28, kMain, 40, "'"},
    {0xE2, 0x56, kMain, 86, "OEM 102"},
};

// The modifiers, both sides, and the generic codes at their left-hand key.
constexpr KeyInfo kModifiers[] = {
    {kVkShift, 0x2A, kMain, 42, "Shift"},
    {kVkControl, 0x1D, kMain, 29, "Ctrl"},
    {kVkMenu, 0x38, kMain, 56, "Alt"},
    {kVkLeftShift, 0x2A, kMain, 42, "Shift"},
    {kVkRightShift, 0x36, kMain, 54, "Right Shift"},
    {kVkLeftControl, 0x1D, kMain, 29, "Ctrl"},
    {kVkRightControl, 0x1D, kExt, 97, "Right Ctrl"},
    {kVkLeftMenu, 0x38, kMain, 56, "Alt"},
    {kVkRightMenu, 0x38, kExt, 100, "Right Alt"},
};

// Direct indexes into the two tables, so that a lookup during polling is one array read. Null
// pointers and zero bytes mean that no key has that code.
struct Lookups {
    // Filled from kKeys alone; modifiers stay null here and in byEvdev.
    std::array<const KeyInfo*, 256> byVirtualKey{};
    std::array<std::uint8_t, 256> stateByVirtualKey{};
    std::array<std::uint8_t, 256> stateByEvdev{};
    std::array<const KeyInfo*, 256> byEvdev{};
};

// Built by the first caller inside a static initialiser, which the language runs once even when
// several threads arrive together. The stored pointers stay valid because the tables they point
// into are constants with static lifetime.
const Lookups& lookups() {
    static const Lookups tables = [] {
        Lookups t;
        for (const KeyInfo& key : kKeys) {
            t.byVirtualKey[key.virtualKey] = &key;
            // Linux key codes index arrays of 256 entries without a check. The highest in the
            // tables is 194 (F24); a row with a code above 255 would write outside the array.
            t.byEvdev[key.evdevCode] = &key;
        }
        auto addState = [&t](const KeyInfo& key) {
            t.stateByVirtualKey[key.virtualKey] = stateIndexOf(key);
            t.stateByEvdev[key.evdevCode] = stateIndexOf(key);
        };
        std::for_each(std::begin(kKeys), std::end(kKeys), addState);
        // The generic and left-hand modifiers repeat a Linux code, but with the same scan code, so
        // the second write stores the same value. Shift and left Shift both lead to the state byte
        // of scan code 0x2A.
        std::for_each(std::begin(kModifiers), std::end(kModifiers), addState);
        return t;
    }();
    return tables;
}

// Strings of different length compare unequal, as both ends are given. The casts are needed
// because tolower is undefined for negative values, which a signed char can hold.
bool equalNoCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Removes `prefix` from the front of `text` when it is there (without regard to case).
bool consumePrefix(std::string_view& text, std::string_view prefix) {
    // The text must be longer than the prefix, so something is left to name a key. A bare "Shift+"
    // is not consumed, matches no key name later and makes textToShortcut return 0.
    if (text.size() > prefix.size() && equalNoCase(text.substr(0, prefix.size()), prefix)) {
        text.remove_prefix(prefix.size());
        return true;
    }
    return false;
}

// Shared by the writer and the parser of shortcuts, so what one writes the other can read.
constexpr std::string_view kShiftPrefix = "Shift+";
constexpr std::string_view kCtrlPrefix = "Ctrl+";
constexpr std::string_view kAltPrefix = "Alt+";

} // namespace

// Modifiers are not in this span; a caller that needs them has to add them, as the injector's
// table does for the right-hand Ctrl and Alt.
std::span<const KeyInfo> keyTable() {
    return kKeys;
}

// The array has an entry for each value of the 8-bit code, so no range check is needed. Null for a
// modifier or an unknown code.
const KeyInfo* findKey(std::uint8_t virtualKey) {
    return lookups().byVirtualKey[virtualKey];
}

const KeyInfo* findKeyByEvdev(int evdevCode) {
    // Mouse buttons and other kernel codes can lie above 255, so the range is checked before the
    // value becomes an index.
    if (evdevCode < 0 || evdevCode > 255) {
        return nullptr;
    }
    return lookups().byEvdev[static_cast<std::size_t>(evdevCode)];
}

// Unlike findKey this also knows the modifiers. 0 means the key has no state byte, and no table
// row has scan code 0.
std::uint8_t stateIndex(std::uint8_t virtualKey) {
    return lookups().stateByVirtualKey[virtualKey];
}

std::uint8_t stateIndexOfEvdev(int evdevCode) {
    if (evdevCode < 0 || evdevCode > 255) {
        return 0;
    }
    return lookups().stateByEvdev[static_cast<std::size_t>(evdevCode)];
}

std::uint16_t scanCodeOf(std::uint8_t virtualKey) {
    const KeyInfo* key = findKey(virtualKey);
    // The index leaves the modifiers out, so they are searched here.
    if (key == nullptr) {
        for (const KeyInfo& modifier : kModifiers) {
            if (modifier.virtualKey == virtualKey) {
                key = &modifier;
            }
        }
    }
    if (key == nullptr) {
        return 0;
    }
    // An extended key carries its 0xE0 prefix in the high byte: right Ctrl gives 0xE01D, left Ctrl
    // 0x001D. The result is 0 for an unknown key.
    return static_cast<std::uint16_t>(key->scanCode | (key->extended ? 0xE000 : 0));
}

std::string_view keyName(std::uint8_t virtualKey) {
    const KeyInfo* key = findKey(virtualKey);
    return key != nullptr ? key->name : std::string_view{};
}

std::string shortcutToText(std::uint16_t shortcut) {
    const std::string_view name = keyName(virtualKeyOf(shortcut));
    // A shortcut whose key is unknown or is itself a modifier has no name, and the whole text is
    // then empty, without stray prefixes.
    if (name.empty()) {
        return {};
    }
    std::string text;
    // The order written is fixed: Shift, Ctrl, Alt, then the key, as in "Shift+Ctrl+F5".
    if ((shortcut & kShortcutShift) != 0) {
        text += kShiftPrefix;
    }
    if ((shortcut & kShortcutCtrl) != 0) {
        text += kCtrlPrefix;
    }
    if ((shortcut & kShortcutAlt) != 0) {
        text += kAltPrefix;
    }
    text += name;
    return text;
}

std::uint16_t textToShortcut(std::string_view text) {
    std::uint16_t modifiers = 0;
    // Repeats until a pass removes nothing, so the prefixes may come in any order. With
    // "Alt+Shift+F5" the first pass takes Alt, the second Shift, and the third finds none and
    // leaves "F5". Each removal shortens the text, so the loop ends.
    for (bool more = true; more;) {
        more = false;
        if (consumePrefix(text, kShiftPrefix)) {
            modifiers |= kShortcutShift;
            more = true;
        }
        if (consumePrefix(text, kCtrlPrefix)) {
            modifiers |= kShortcutCtrl;
            more = true;
        }
        if (consumePrefix(text, kAltPrefix)) {
            modifiers |= kShortcutAlt;
            more = true;
        }
    }
    for (const KeyInfo& key : kKeys) {
        // What is left must equal a whole name from the table, apart from case. Spaces are not
        // trimmed, so "Ctrl+ A" finds nothing.
        if (equalNoCase(text, key.name)) {
            return static_cast<std::uint16_t>(modifiers | key.virtualKey);
        }
    }
    // 0 stands for no shortcut. It cannot be mistaken for a match, since no table row has virtual
    // key 0.
    return 0;
}

} // namespace platform::keys
