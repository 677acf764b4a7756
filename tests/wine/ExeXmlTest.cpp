// exe.xml of FSX and Prepar3D as kelvane-wine edits it: the bridge's Launch.Addon is added in
// the file's own line endings and indentation, nothing else changes, a second edit changes
// nothing, and a disabled entry of ours is only switched on.

#include "tools/kelvane-wine/ExeXml.h"

#include <gtest/gtest.h>

namespace {

using namespace winetool;

// Checks the editing of exe.xml on documents held as strings, comparing the returned text, the
// changed flag and the error. A sample with another program's entry shows that surrounding bytes
// survive, and results are fed back in to show that a repeated edit does nothing. Input that is no
// complete launch document must come back untouched with an error.
constexpr const char* kName = "Kelvane simulator bridge";
constexpr const char* kPath = "C:\\Program Files\\Kelvane\\kelvane-simbridge32.exe";

const std::string kOther = "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\r\n"
                           "<SimBase.Document Type=\"Launch\" version=\"1,0\">\r\n"
                           "\t<Descr>Launch</Descr>\r\n"
                           "\t<Launch.Addon>\r\n"
                           "\t\t<Name>Other</Name>\r\n"
                           "\t\t<Disabled>False</Disabled>\r\n"
                           "\t\t<Path>C:\\Other\\other.exe</Path>\r\n"
                           "\t</Launch.Addon>\r\n"
                           "</SimBase.Document>\r\n";

TEST(ExeXmlTest, TheBridgeIsAddedInTheFilesOwnFormAndNothingElseChanges) {
    const ExeXmlEdit edit = addLaunchAddon(kOther, kName, kPath);
    ASSERT_TRUE(edit.error.empty()) << edit.error;
    EXPECT_TRUE(edit.changed);
    // The expected text is the sample split at its closing root tag with the new entry in between,
    // so both halves are compared byte for byte and the entry must come after the existing one.
    const std::size_t end = kOther.find("</SimBase.Document>");
    EXPECT_EQ(edit.text,
              kOther.substr(0, end) +
                  "\t<Launch.Addon>\r\n"
                  "\t\t<Name>Kelvane simulator bridge</Name>\r\n"
                  "\t\t<Disabled>False</Disabled>\r\n"
                  "\t\t<Path>C:\\Program Files\\Kelvane\\kelvane-simbridge32.exe</Path>\r\n"
                  "\t</Launch.Addon>\r\n" +
                  kOther.substr(end));
    EXPECT_TRUE(hasLaunchAddon(edit.text, kPath));
    // The lookup goes by path, so another program's entry does not count.
    EXPECT_FALSE(hasLaunchAddon(kOther, kPath));
    // A second run: no change, whatever the case of the path.
    const ExeXmlEdit again = addLaunchAddon(edit.text, kName,
                                            "c:\\program files\\kelvane\\"
                                            "KELVANE-SIMBRIDGE32.EXE");
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(again.text, edit.text);
}

TEST(ExeXmlTest, ANewFileHasTheUsualFormAndADisabledEntryIsOnlySwitchedOn) {
    const std::string fresh = newExeXml(kName, kPath);
    // rfind with position 0 can match only at the start, which makes this a starts-with test.
    EXPECT_EQ(fresh.rfind("<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\r\n"
                          "<SimBase.Document Type=\"Launch\" version=\"1,0\">\r\n",
                          0),
              0u);
    EXPECT_TRUE(hasLaunchAddon(fresh, kPath));
    EXPECT_FALSE(addLaunchAddon(fresh, kName, kPath).changed);

    std::string disabled = fresh;
    // The search starts at the first name, so a flag standing ahead of the entry would be passed
    // over.
    const std::size_t at = disabled.find("<Disabled>False</Disabled>", disabled.find("<Name>"));
    // 26 is the length of the False element: 10 for the opening tag, 5 for the word, 11 for the
    // closing tag.
    disabled.replace(at, 26, "<Disabled>True</Disabled>");
    EXPECT_FALSE(hasLaunchAddon(disabled, kPath));
    const ExeXmlEdit edit = addLaunchAddon(disabled, kName, kPath);
    EXPECT_TRUE(edit.changed);
    // Equality with the fresh text also rules out a second entry being added beside the disabled
    // one.
    EXPECT_EQ(edit.text, fresh);
}

TEST(ExeXmlTest, WhatIsNoLaunchDocumentIsRefused) {
    // An empty text, a foreign root, and a launch root that is never closed.
    for (const std::string& text : {std::string(""), std::string("<xml/>"),
                                    std::string("<SimBase.Document Type=\"Launch\">")}) {
        SCOPED_TRACE(text);
        const ExeXmlEdit edit = addLaunchAddon(text, kName, kPath);
        EXPECT_FALSE(edit.error.empty());
        EXPECT_FALSE(edit.changed);
        EXPECT_EQ(edit.text, text);
    }
}

} // namespace
