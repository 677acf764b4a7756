/*
 * Checks the key table against itself and against the Linux input codes, then the conversion
 * between shortcuts and their text. A shortcut is a 16-bit value with the virtual key in its low
 * byte and three modifier flags at the top. Tests that walk the whole table cover a new row
 * without further work, while the others pin chosen keys to written-out numbers.
 */
#include "platform/Keys.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <set>
#include <string>

namespace {

namespace keys = platform::keys;

// These are constexpr because the case table below combines them inside braces: an int may be
// narrowed to uint16_t there only if it is a constant that fits.
constexpr std::uint16_t kShift = keys::kShortcutShift;
constexpr std::uint16_t kCtrl = keys::kShortcutCtrl;
constexpr std::uint16_t kAlt = keys::kShortcutAlt;

TEST(Keys, EveryKeyWithEveryModifierSetRoundTrips) {
    for (const keys::KeyInfo& key : keys::keyTable()) {
        // Counting to 7 and shifting by 13 gives every mix of the three flags in bits 13 to 15.
        // With F5 (0x74), combination 7 makes 0xE074.
        for (int combination = 0; combination < 8; ++combination) {
            const auto shortcut = static_cast<std::uint16_t>((combination << 13) | key.virtualKey);
            const std::string text = keys::shortcutToText(shortcut);
            EXPECT_EQ(keys::textToShortcut(text), shortcut) << text;
        }
    }
}

TEST(Keys, NamesAndStateBytesAreUniqueAndNeverTheUnusedByte) {
    std::set<std::string> names;
    std::set<int> stateBytes;
    for (const keys::KeyInfo& key : keys::keyTable()) {
        // Names are read without regard to case, so two that differ only in case would be
        // ambiguous. They are compared in lower case for that reason.
        std::string lower(key.name);
        // tolower is undefined for negative values, hence the unsigned char parameter.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_TRUE(names.insert(lower).second) << key.name;
        EXPECT_TRUE(stateBytes.insert(keys::stateIndex(key.virtualKey)).second) << key.name;
        // Index 0 is the answer for an unknown evdev code, so a key stored there could not be told
        // from no key.
        EXPECT_NE(keys::stateIndex(key.virtualKey), 0) << key.name;
        // Compares addresses: the lookup has to return this very row, which also fails if two rows
        // share a virtual key.
        EXPECT_EQ(keys::findKey(key.virtualKey), &key);
    }
    // The modifiers go into the set already filled with the table's keys, so a clash with an
    // ordinary key is caught as well.
    for (std::uint8_t modifier :
         {keys::kStateLeftShift, keys::kStateRightShift, keys::kStateLeftCtrl,
          keys::kStateRightCtrl, keys::kStateLeftAlt, keys::kStateRightAlt}) {
        EXPECT_TRUE(stateBytes.insert(modifier).second) << int{modifier};
    }
}

TEST(Keys, LinuxCodesOfTheMainBlockAreTheScanCodes) {
    // Linux numbers the keys of the main block by their set-1 scan codes: a typo in either
    // column of the table shows here.
    for (const keys::KeyInfo& key : keys::keyTable()) {
        // The two numberings part outside this range. Up is code 103 but scan code 0x48, and F13
        // is code 183 but scan code 0x64.
        if (!key.extended && key.evdevCode <= KEY_F12) {
            EXPECT_EQ(key.evdevCode, key.scanCode) << key.name;
        }
        EXPECT_EQ(keys::findKeyByEvdev(key.evdevCode), &key) << key.name;
        EXPECT_EQ(keys::stateIndexOfEvdev(key.evdevCode), keys::stateIndex(key.virtualKey));
    }
}

// Extended keys carry 0xE0 in the high byte of scanCode, and their stateByte is the low byte plus
// 0x80: 0xE048 gives 0xC8.
struct KeyCodes {
    int evdev;
    std::uint8_t virtualKey;
    std::uint8_t stateByte;
    std::uint16_t scanCode;
};

TEST(Keys, ExtendedKeysAreNotTheirKeypadTwins) {
    // Insert and keypad 0 share the low byte 0x52 and differ only by the prefix. With the slashes
    // it is the keypad key that is extended.
    const KeyCodes cases[] = {
        {KEY_UP, 0x26, 0xC8, 0xE048},      {KEY_KP8, 0x68, 0x48, 0x0048},
        {KEY_INSERT, 0x2D, 0xD2, 0xE052},  {KEY_KP0, 0x60, 0x52, 0x0052},
        {KEY_DELETE, 0x2E, 0xD3, 0xE053},  {KEY_KPDOT, 0x6E, 0x53, 0x0053},
        {KEY_HOME, 0x24, 0xC7, 0xE047},    {KEY_END, 0x23, 0xCF, 0xE04F},
        {KEY_PAGEUP, 0x21, 0xC9, 0xE049},  {KEY_PAGEDOWN, 0x22, 0xD1, 0xE051},
        {KEY_LEFT, 0x25, 0xCB, 0xE04B},    {KEY_KP4, 0x64, 0x4B, 0x004B},
        {KEY_KPSLASH, 0x6F, 0xB5, 0xE035}, {KEY_SLASH, 0xBF, 0x35, 0x0035},
        {KEY_PAUSE, 0x13, 0xC5, 0xE045},   {KEY_NUMLOCK, 0x90, 0x45, 0x0045},
        {KEY_A, 0x41, 0x1E, 0x001E},       {KEY_F12, 0x7B, 0x58, 0x0058},
        {KEY_F13, 0x7C, 0x64, 0x0064},
    };
    for (const KeyCodes& c : cases) {
        SCOPED_TRACE(std::string(keys::keyName(c.virtualKey)));
        const keys::KeyInfo* key = keys::findKeyByEvdev(c.evdev);
        // Has to be fatal, as the next line dereferences the pointer.
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->virtualKey, c.virtualKey);
        EXPECT_EQ(keys::stateIndex(c.virtualKey), c.stateByte);
        EXPECT_EQ(keys::scanCodeOf(c.virtualKey), c.scanCode);
    }
}

TEST(Keys, ModifiersHaveBothSides) {
    EXPECT_EQ(keys::stateIndexOfEvdev(KEY_LEFTCTRL), keys::kStateLeftCtrl);
    EXPECT_EQ(keys::stateIndexOfEvdev(KEY_RIGHTCTRL), keys::kStateRightCtrl);
    EXPECT_EQ(keys::stateIndexOfEvdev(KEY_LEFTALT), keys::kStateLeftAlt);
    EXPECT_EQ(keys::stateIndexOfEvdev(KEY_RIGHTALT), keys::kStateRightAlt);
    EXPECT_EQ(keys::stateIndexOfEvdev(KEY_LEFTSHIFT), keys::kStateLeftShift);
    EXPECT_EQ(keys::stateIndexOfEvdev(KEY_RIGHTSHIFT), keys::kStateRightShift);
    EXPECT_EQ(keys::stateIndex(keys::kVkRightControl), keys::kStateRightCtrl);
    EXPECT_EQ(keys::scanCodeOf(keys::kVkRightMenu), 0xE038);
    // The Shift key without a side resolves to the scan code of the left one.
    EXPECT_EQ(keys::scanCodeOf(keys::kVkShift), 0x002A);
    // A modifier is no key of a shortcut.
    EXPECT_EQ(keys::shortcutToText(kCtrl | keys::kVkControl), "");
    // Codes that name no key give 0, including a negative one and one beyond KEY_MAX; neither may
    // index a table.
    EXPECT_EQ(keys::stateIndexOfEvdev(KEY_RESERVED), 0);
    EXPECT_EQ(keys::stateIndexOfEvdev(-1), 0);
    EXPECT_EQ(keys::stateIndexOfEvdev(4096), 0);
}

// A shortcut of 0 means that the text names no shortcut.
struct TextCase {
    const char* text;
    std::uint16_t shortcut;
};

TEST(Keys, ReadsProfileTexts) {
    // A plus sign can belong to the key name: "Shift+Num +" is Shift with 0x6B. The rows at the
    // end read as 0 because the key is absent, unknown, preceded by a space or placed before its
    // modifier.
    const TextCase cases[] = {
        {"Ctrl+F5", kCtrl | 0x74},
        {"Shift+Ctrl+Alt+A", kShift | kCtrl | kAlt | 0x41},
        {"Alt+Shift+Del", kShift | kAlt | 0x2E}, // any order
        {"ctrl+pgup", kCtrl | 0x21},             // any case
        {"Enter", 0x0D},
        {"Space", 0x20},
        {"Ins", 0x2D},
        {"Home", 0x24},
        {"Left", 0x25},
        {"PgDn", 0x22},
        {"BkSp", 0x08},
        {"Esc", 0x1B},
        {"0", 0x30},
        {"Num 0", 0x60},
        {"Shift+Num +", kShift | 0x6B},
        {"Ctrl+-", kCtrl | 0xBD},
        {"F24", 0x87},
        {"None", 0},
        {"", 0},
        {"Ctrl+", 0},
        {"Ctrl+Nothing", 0},
        {" F5", 0},
        {"F5+Ctrl", 0},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(keys::textToShortcut(c.text), c.shortcut) << '"' << c.text << '"';
    }
}

TEST(Keys, WritesModifiersInTheirFixedOrder) {
    // The order of the flags in the expression has no influence. "Alt+Shift+Del", accepted when
    // read, would be written with Shift first.
    EXPECT_EQ(keys::shortcutToText(kAlt | kShift | kCtrl | 0x74), "Shift+Ctrl+Alt+F5");
    EXPECT_EQ(keys::shortcutToText(kAlt | 0x26), "Alt+Up");
    EXPECT_EQ(keys::shortcutToText(0), "");
    EXPECT_EQ(keys::shortcutToText(kCtrl | 0xFF), ""); // no such key
}

} // namespace
