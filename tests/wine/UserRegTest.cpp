// Editing Wine's user.reg as text: only the one value changes, the rest of the file keeps
// every byte, and setting a value that is already there changes nothing.

#include "tools/kelvane-wine/UserReg.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using winetool::readRegString;
using winetool::setRegString;

// Single backslashes, as a caller spells the key; the file text below doubles each one inside the
// brackets, so the lookup has to bridge the two spellings.
constexpr const char* kKey = "Software\\NaturalPoint\\NATURALPOINT\\NPClient Location";
// Ends in a backslash on purpose: in the file it is doubled and stands right before the closing
// quote, where a missed escape would swallow the quote.
constexpr const char* kFolder = "C:\\Program Files\\Kelvane\\";
// The #time value is the same moment in hex, in 100 ns units since 1601: (1700000000 +
// 11644473600) * 10000000 = 0x1da1747c66d0000. Changing kNow means changing the stamps spelled out
// in the expected texts too.
constexpr std::int64_t kNow = 1700000000; // #time=1da1747c66d0000

const std::string kHeader = "WINE REGISTRY Version 2\n"
                            ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n"
                            "\n"
                            "#arch=win64\n";
// An unrelated key with its own stamps and a hex value continued over two lines. Placed after the
// edited key, it shows where that key's section must end.
const std::string kOther = "\n[Control Panel\\\\Desktop] 1690000000\n"
                           "#time=1d9b0d1c2e3f400\n"
                           "\"Wallpaper\"=\"\"\n"
                           "\"UserPreferencesMask\"=hex:10,00,02,80,\\\n"
                           "  10,00,00,00\n";
// The section expected for a key that was missing, including the blank line that separates it from
// what precedes it.
const std::string kNewSection = "\n[Software\\\\NaturalPoint\\\\NATURALPOINT\\\\NPClient Location] "
                                "1700000000\n"
                                "#time=1da1747c66d0000\n"
                                "\"Path\"=\"C:\\\\Program Files\\\\Kelvane\\\\\"\n";

// Both texts are whole files, so a stray byte anywhere fails the comparison.
struct Case {
    const char* what;
    std::string before;
    std::string after;
};

TEST(UserReg, SetsOnlyThatValue) {
    // Two results are easy to miss: a key found under another case takes the caller's spelling,
    // and "PATH" becomes "Path" in its old place between its neighbours. A section without a #time
    // line gets none; only the number after its name is renewed.
    const Case cases[] = {
        {"a missing key is appended at the end", kHeader + kOther, kHeader + kOther + kNewSection},
        {"a file without a final line ending", kHeader + "\n[A] 1\n\"x\"=\"y\"",
         kHeader + "\n[A] 1\n\"x\"=\"y\"\n" + kNewSection},
        {"an old value is replaced, its key's stamps renewed, the next key untouched",
         kHeader +
             "\n[Software\\\\NaturalPoint\\\\NATURALPOINT\\\\NPClient Location] 1600000000\n"
             "#time=1d6a1b2c3d4e5f6\n\"Path\"=\"D:\\\\Old\\\\\"\n" +
             kOther,
         kHeader + kNewSection + kOther},
        {"key and value names match without regard to case; other values stay",
         kHeader +
             "\n[software\\\\naturalpoint\\\\naturalpoint\\\\npclient location] 1600000000\n"
             "#time=1d6a1b2c3d4e5f6\n\"Other\"=dword:00000001\n\"PATH\"=\"x\"\n"
             "\"Last\"=\"z\"\n" +
             kOther,
         kHeader +
             "\n[Software\\\\NaturalPoint\\\\NATURALPOINT\\\\NPClient Location] 1700000000\n"
             "#time=1da1747c66d0000\n\"Other\"=dword:00000001\n"
             "\"Path\"=\"C:\\\\Program Files\\\\Kelvane\\\\\"\n\"Last\"=\"z\"\n" +
             kOther},
        {"the key without the value gets it at its end, after a continued value",
         kHeader +
             "\n[Software\\\\NaturalPoint\\\\NATURALPOINT\\\\NPClient Location] 1600000000\n"
             "\"Blob\"=hex:01,\\\n  02\n" +
             kOther,
         kHeader +
             "\n[Software\\\\NaturalPoint\\\\NATURALPOINT\\\\NPClient Location] 1700000000\n"
             "\"Blob\"=hex:01,\\\n  02\n\"Path\"=\"C:\\\\Program Files\\\\Kelvane\\\\\"\n" +
             kOther},
        {"CRLF line endings are kept", "WINE REGISTRY Version 2\r\n\r\n[A] 1\r\n\"x\"=\"y\"\r\n",
         "WINE REGISTRY Version 2\r\n\r\n[A] 1\r\n\"x\"=\"y\"\r\n\r\n"
         "[Software\\\\NaturalPoint\\\\NATURALPOINT\\\\NPClient Location] 1700000000\r\n"
         "#time=1da1747c66d0000\r\n\"Path\"=\"C:\\\\Program Files\\\\Kelvane\\\\\"\r\n"},
    };
    for (const Case& c : cases) {
        const auto edit = setRegString(c.before, kKey, "Path", kFolder, kNow);
        EXPECT_TRUE(edit.changed) << c.what;
        EXPECT_EQ(edit.text, c.after) << c.what;
        // Reading back undoes the escaping, so the result equals the unescaped folder.
        EXPECT_EQ(readRegString(edit.text, kKey, "Path"), kFolder) << c.what;
        // Twice: nothing changes.
        const auto again = setRegString(edit.text, kKey, "Path", kFolder, kNow + 60);
        EXPECT_FALSE(again.changed) << c.what;
        // The second call passes a time 60 seconds later, so renewing a stamp would show here as
        // 1700000060 instead of 1700000000.
        EXPECT_EQ(again.text, edit.text) << c.what;
    }
}

TEST(UserReg, ReadsOnlyPlainStrings) {
    // The section has no #time line, and its second value holds an escaped quote.
    const std::string text = kHeader + "\n[Software\\\\NaturalPoint\\\\NATURALPOINT\\\\NPClient "
                                       "Location] 1\n\"Path\"=str(2):\"%X%\"\n\"Q\"=\"a\\\"b\"\n";
    EXPECT_EQ(readRegString(text, kKey, "Path"), std::nullopt); // an expandable string
    EXPECT_EQ(readRegString(text, kKey, "Q"), "a\"b");
    EXPECT_EQ(readRegString(text, kKey, "Missing"), std::nullopt);
    // A value named Path exists in the text, but under another key, so the key has to match as
    // well.
    EXPECT_EQ(readRegString(text, "Software\\Other", "Path"), std::nullopt);
    EXPECT_EQ(readRegString(kHeader, kKey, "Path"), std::nullopt);
    // An expandable string is replaced by the plain one.
    const auto edit = setRegString(text, kKey, "Path", kFolder, kNow);
    EXPECT_TRUE(edit.changed);
    EXPECT_EQ(readRegString(edit.text, kKey, "Path"), kFolder);
    // Q follows the replaced value in the same section and must survive the edit, escape included.
    EXPECT_EQ(readRegString(edit.text, kKey, "Q"), "a\"b");
}

TEST(UserReg, RecognisesWineRegistryFiles) {
    EXPECT_TRUE(winetool::looksLikeWineRegistry(kHeader));
    // The header of a different registry text format, which must not pass for Wine's.
    EXPECT_FALSE(winetool::looksLikeWineRegistry("REGEDIT4\n"));
    EXPECT_FALSE(winetool::looksLikeWineRegistry(""));
}

} // namespace
