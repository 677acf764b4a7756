/*
 * Checks reading and writing of INI files against real files in a temporary folder. Reads are
 * looked up by section and key without regard to case and fall back to the caller's default.
 * Writes change only the lines they must and swap in a new file, so the tests compare whole file
 * contents and use the inode to tell whether a write took place. Refused or failed writes must
 * throw and leave both the file and what the object reads as they were. A batch gathers several
 * writes into one replacement.
 */
#include "settings/IniFile.h"

#include "tests/support/TempFolder.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

class IniFileTest : public ::testing::Test {
protected:
    // Returns the path so that a test can fill the file and open it in one expression.
    std::filesystem::path file(const std::string& content) {
        writeFile(path_, content);
        return path_;
    }
    // Shows whether a write left a temporary file beside the real one.
    std::size_t entriesInFolder() const {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder_.path())) {
            ++n;
        }
        return n;
    }

    // Must be declared before path_, whose initial value is built from it.
    TempFolder folder_;
    std::filesystem::path path_ = folder_ / "test.ini";
};

// Makes writes beyond a file size fail (EFBIG), as a full disk would, even for root.
class FileSizeLimit {
public:
    // Going over the limit raises SIGXFSZ, which ends the process by default; ignored, it makes
    // the write fail with EFBIG instead. Only the soft limit is lowered, because an unprivileged
    // process could not raise the hard limit again. The limit holds for the whole process, so keep
    // the scope short.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back first, so no write can meet the small limit once the signal has its old
    // effect.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    // A copy would restore the limit and the signal handler a second time.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

struct ReadCase {
    const char* name;
    const char* content;
    const char* section;
    const char* key;
    const char* expected;
};

class ReadStringTest : public IniFileTest, public ::testing::WithParamInterface<ReadCase> {};

// The default is a text that no case stores, so a fallback cannot be mistaken for a value that was
// read.
TEST_P(ReadStringTest, ReadsAsPrivateProfileFunctions) {
    const ReadCase& c = GetParam();
    IniFile ini(file(c.content));
    EXPECT_EQ(ini.readString(c.section, c.key, "<default>"), c.expected);
}

// Names and values lose the blanks around them, and then one pair of matching quotes, which is how
// a value keeps blanks at its ends. A quote without its partner stays. Only the first '='
// separates, so k=a=b reads "a=b". An empty value is a value, not a reason for the default. Of
// repeated keys or sections the first one counts, and lines that are neither header nor key are
// passed over.
INSTANTIATE_TEST_SUITE_P(
    Rules, ReadStringTest,
    ::testing::Values(
        ReadCase{"plain", "[S]\nk=v\n", "S", "k", "v"},
        ReadCase{"sectionOtherCase", "[defaults]\nk=v\n", "DEFAULTS", "k", "v"},
        ReadCase{"keyOtherCase", "[S]\nMouseAutoPan=1\n", "S", "mouseautopan", "1"},
        ReadCase{"spacesAroundNameAndValue", "[S]\n  k   =   v w  \n", "S", "k", "v w"},
        ReadCase{"spacesInHeader", "  [ S ]  \nk=v\n", "S", "k", "v"},
        ReadCase{"tabsAroundValue", "[S]\nk=\tv\t\n", "S", "k", "v"},
        ReadCase{"quotedValue", "[S]\nk=\" a b \"\n", "S", "k", " a b "},
        ReadCase{"lonelyQuoteKept", "[S]\nk=\"abc\n", "S", "k", "\"abc"},
        ReadCase{"singleQuotedValue", "[S]\nk=' a b '\n", "S", "k", " a b "},
        ReadCase{"mixedQuotesKept", "[S]\nk='abc\"\n", "S", "k", "'abc\""},
        ReadCase{"equalsInValue", "[S]\nk=a=b\n", "S", "k", "a=b"},
        ReadCase{"emptyValueIsNotDefault", "[S]\nk=\n", "S", "k", ""},
        ReadCase{"missingKey", "[S]\nk=v\n", "S", "other", "<default>"},
        ReadCase{"missingSection", "[S]\nk=v\n", "T", "k", "<default>"},
        ReadCase{"keyOfAnotherSection", "[S]\nk=v\n[T]\nj=w\n", "T", "k", "<default>"},
        ReadCase{"commentIsNoKey", "[S]\n;k=v\n", "S", "k", "<default>"},
        ReadCase{"indentedComment", "[S]\n   ;k=v\n", "S", "k", "<default>"},
        ReadCase{"keyBeforeAnySection", "k=v\n[S]\n", "S", "k", "<default>"},
        ReadCase{"firstOfRepeatedKeys", "[S]\nk=1\nk=2\n", "S", "k", "1"},
        ReadCase{"firstOfRepeatedSections", "[S]\nk=1\n[S]\nk=2\n", "S", "k", "1"},
        ReadCase{"crlf", "[S]\r\nk=v\r\n", "S", "k", "v"},
        ReadCase{"bom", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", "v"},
        ReadCase{"noFinalLineEnd", "[S]\nk=v", "S", "k", "v"},
        ReadCase{"garbageLinesIgnored", "[S]\nnonsense\n[broken\nk=v\n", "S", "k", "v"}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected value 77 stands for "not an integer", since that is the default the test passes.
struct IntegerCase {
    const char* text;
    std::int32_t expected; // with the default 77
};

class ReadIntegerTest : public IniFileTest, public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(ReadIntegerTest, AcceptsDecimalAndHexOnly) {
    IniFile ini(file(std::string("[S]\nk=") + GetParam().text + "\n"));
    EXPECT_EQ(ini.readInteger("S", "k", 77), GetParam().expected) << GetParam().text;
}

// The whole text must be a number: "12abc" gives the default, not 12. A sign goes before the hex
// prefix, so "-$10" is -16 and "$-1" is refused. Values outside 32 bits fall back to the default
// and do not wrap: "$80000000" gives 77, not INT32_MIN.
INSTANTIATE_TEST_SUITE_P(
    Texts, ReadIntegerTest,
    ::testing::Values(IntegerCase{"12", 12}, IntegerCase{"-7", -7}, IntegerCase{"+3", 3},
                      IntegerCase{"007", 7}, IntegerCase{" 42 ", 42}, IntegerCase{"\"42\"", 42},
                      IntegerCase{"$1F", 31}, IntegerCase{"$ff", 255}, IntegerCase{"0x1f", 31},
                      IntegerCase{"0X1F", 31}, IntegerCase{"-$10", -16},
                      IntegerCase{"2147483647", INT32_MAX}, IntegerCase{"-2147483648", INT32_MIN},
                      IntegerCase{"$7FFFFFFF", INT32_MAX}, IntegerCase{"2147483648", 77},
                      IntegerCase{"-2147483649", 77}, IntegerCase{"$80000000", 77},
                      IntegerCase{"99999999999999999999999", 77}, IntegerCase{"abc", 77},
                      IntegerCase{"", 77}, IntegerCase{"12abc", 77}, IntegerCase{"1.5", 77},
                      IntegerCase{"1 2", 77}, IntegerCase{"$", 77}, IntegerCase{"0x", 77},
                      IntegerCase{"-", 77}, IntegerCase{"--1", 77}, IntegerCase{"$-1", 77},
                      IntegerCase{"0x$1", 77}, IntegerCase{"$G", 77}));

TEST_F(IniFileTest, BooleansAreIntegersTrueWhenNotZero) {
    IniFile ini(file("[S]\nzero=0\ntwo=2\nminus=-1\nhex=$1\nword=yes\nempty=\n"));
    EXPECT_FALSE(ini.readBool("S", "zero", true));
    EXPECT_TRUE(ini.readBool("S", "two", false));
    EXPECT_TRUE(ini.readBool("S", "minus", false));
    EXPECT_TRUE(ini.readBool("S", "hex", false));
    // The same word is read with both defaults, which proves that the answer is the default and
    // not a fixed value.
    EXPECT_FALSE(ini.readBool("S", "word", false));
    EXPECT_TRUE(ini.readBool("S", "word", true));
    EXPECT_TRUE(ini.readBool("S", "empty", true));
    EXPECT_TRUE(ini.readBool("S", "missing", true));
}

TEST_F(IniFileTest, MissingFileReadsDefaultsAndIsCreatedWithLf) {
    IniFile ini(path_);
    EXPECT_EQ(ini.readString("S", "k", "d"), "d");
    EXPECT_EQ(ini.readInteger("S", "k", 5), 5);
    EXPECT_FALSE(ini.sectionExists("S"));
    // Reading must not create the file; only the first write does.
    EXPECT_FALSE(std::filesystem::exists(path_));
    ini.writeString("S", "k", "v");
    ini.writeInteger("S", "n", -3);
    ini.writeBool("T", "b", true);
    ini.writeBool("T", "c", false);
    // Each new section is set off from the text before it by a blank line, and booleans are stored
    // as 1 and 0.
    EXPECT_EQ(readFile(path_), "[S]\nk=v\nn=-3\n\n[T]\nb=1\nc=0\n");
}

TEST_F(IniFileTest, SectionAndValueExistence) {
    IniFile ini(file("[Empty]\n[S]\nk=\n;j=1\n"));
    EXPECT_TRUE(ini.sectionExists("empty"));
    EXPECT_TRUE(ini.sectionExists("S"));
    EXPECT_FALSE(ini.sectionExists("T"));
    EXPECT_TRUE(ini.valueExists("s", "K"));
    // The line ;j=1 is a comment, so j does not exist, while the empty k above does.
    EXPECT_FALSE(ini.valueExists("S", "j"));
    EXPECT_FALSE(ini.valueExists("T", "k"));
}

// Names keep the spelling of the file and values lose their quotes. The later zeta=3 is left out
// because it repeats Zeta in another case, and a lookup would find the first one.
TEST_F(IniFileTest, ReadSectionValuesInFileOrder) {
    IniFile ini(file("[S]\nZeta = 1\n; note\nalpha=\"two\"\nzeta=3\nMid=\n[T]\nx=9\n"));
    using Values = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(ini.readSectionValues("s"), (Values{{"Zeta", "1"}, {"alpha", "two"}, {"Mid", ""}}));
    EXPECT_TRUE(ini.readSectionValues("missing").empty());
}

struct WriteCase {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
};

class WritePlacementTest : public IniFileTest, public ::testing::WithParamInterface<WriteCase> {};

// Compares the whole file, so a change to any other line fails too, and then reads the value back
// through the same object.
TEST_P(WritePlacementTest, ChangesOnlyWhatItMust) {
    const WriteCase& c = GetParam();
    IniFile ini(file(c.before));
    ini.writeString(c.section, c.key, c.value);
    EXPECT_EQ(readFile(path_), c.after);
    EXPECT_EQ(ini.readString(c.section, c.key, "<default>"), c.value);
}

// A replaced value keeps the key's spelling, indent and blanks around '=', but not the old quotes
// or trailing blanks. A new key goes right after the section's last key, ahead of blank lines and
// comments that lead into the next section, or after the header if there are no keys. A new
// section goes to the end behind one blank line. The last case mixes line ends: b=2 gets the LF of
// the first line although the line above it ends in CRLF.
INSTANTIATE_TEST_SUITE_P(
    Rules, WritePlacementTest,
    ::testing::Values(
        WriteCase{"replaceInPlace", "[S]\na=1\nb=2\nc=3\n", "S", "b", "9", "[S]\na=1\nb=9\nc=3\n"},
        WriteCase{"replaceKeepsNameAndSpacing", "[S]\n  Key = old  \n", "s", "KEY", "new",
                  "[S]\n  Key = new\n"},
        WriteCase{"replaceQuoted", "[S]\nk=\"old\"\n", "S", "k", "new", "[S]\nk=new\n"},
        WriteCase{"replaceEmpty", "[S]\nk=\n", "S", "k", "v", "[S]\nk=v\n"},
        WriteCase{"newKeyAfterLastKey", "[S]\na=1\n\n; about T\n[T]\nb=2\n", "S", "n", "5",
                  "[S]\na=1\nn=5\n\n; about T\n[T]\nb=2\n"},
        WriteCase{"newKeyAfterCommentsBetweenKeys", "[S]\na=1\n; c\nb=2\nodd line\n", "S", "n", "5",
                  "[S]\na=1\n; c\nb=2\nn=5\nodd line\n"},
        WriteCase{"newKeyInSectionWithoutKeys", "[S]\n\n[T]\n", "S", "n", "5", "[S]\nn=5\n\n[T]\n"},
        WriteCase{"newKeyInLastSectionWithoutLineEnd", "[S]\na=1", "S", "n", "5",
                  "[S]\na=1\nn=5\n"},
        WriteCase{"newKeyInFirstOfRepeatedSections", "[S]\na=1\n[S]\nb=2\n", "S", "n", "5",
                  "[S]\na=1\nn=5\n[S]\nb=2\n"},
        WriteCase{"newSectionAtEnd", "[S]\na=1\n", "T", "n", "5", "[S]\na=1\n\n[T]\nn=5\n"},
        WriteCase{"newSectionAfterBlankLine", "[S]\na=1\n\n", "T", "n", "5",
                  "[S]\na=1\n\n[T]\nn=5\n"},
        WriteCase{"newSectionNoFinalLineEnd", "[S]\na=1", "T", "n", "5", "[S]\na=1\n\n[T]\nn=5\n"},
        WriteCase{"newSectionInEmptyFile", "", "T", "n", "5", "[T]\nn=5\n"},
        WriteCase{"namesTrimmed", "", " T ", " n ", "5", "[T]\nn=5\n"},
        WriteCase{"crlfKept", "[S]\r\na=1\r\n", "S", "n", "5", "[S]\r\na=1\r\nn=5\r\n"},
        WriteCase{"crlfNewSection", "[S]\r\na=1\r\n", "T", "n", "5",
                  "[S]\r\na=1\r\n\r\n[T]\r\nn=5\r\n"},
        WriteCase{"bomKept", "\xEF\xBB\xBF[S]\r\na=1\r\n", "S", "a", "2",
                  "\xEF\xBB\xBF[S]\r\na=2\r\n"},
        WriteCase{"otherLinesKeptByteForByte",
                  "junk before\n[S] ; c\n\ta = 1 \r\n;x=\n  what?\n[T\n=v\n", "S", "b", "2",
                  "junk before\n[S] ; c\n\ta = 1 \r\nb=2\n;x=\n  what?\n[T\n=v\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A write replaces the file with a new one, which has another inode. The same inode therefore
// proves that nothing was written, also when the names differ only in case.
TEST_F(IniFileTest, UnchangedWriteLeavesTheFileAlone) {
    file("[S]\nk=v\n");
    const ino_t before = inodeOf(path_);
    IniFile ini(path_);
    ini.writeString("S", "k", "v");
    ini.writeString("s", "K", "v");
    EXPECT_EQ(inodeOf(path_), before);
    ini.writeString("S", "k", "w");
    EXPECT_NE(inodeOf(path_), before);
}

// Every section of that name goes, here [S] and the later [s], along with comments between its
// keys. What follows the last key, the blank line and "; about T", stays because it leads into the
// next section.
TEST_F(IniFileTest, eraseSection) {
    IniFile ini(file("[A]\na=1\n[S]\nk=1\n; S note\nj=2\n\n; about T\n[T]\nt=1\n[s]\nx=1\n"));
    ini.eraseSection("S");
    EXPECT_EQ(readFile(path_), "[A]\na=1\n\n; about T\n[T]\nt=1\n");
    EXPECT_FALSE(ini.sectionExists("S"));
    EXPECT_EQ(ini.readString("T", "t", ""), "1");
    const ino_t before = inodeOf(path_);
    ini.eraseSection("Missing");
    // Erasing a section that is not there must not rewrite the file.
    EXPECT_EQ(inodeOf(path_), before);
    ini.eraseSection("T");
    EXPECT_EQ(readFile(path_), "[A]\na=1\n\n; about T\n");
}

// An open object must not answer from what it read earlier once the file has changed on disk,
// whether it was replaced, rewritten in place or removed.
TEST_F(IniFileTest, SeesAnotherWritersChange) {
    IniFile ini(file("[S]\nk=1\n"));
    EXPECT_EQ(ini.readInteger("S", "k", 0), 1);
    IniFile other(path_);
    other.writeInteger("S", "k", 2);
    EXPECT_EQ(ini.readInteger("S", "k", 0), 2);
    // Rewritten in place (same inode), another size.
    writeFile(path_, "[S]\nk=345\n");
    EXPECT_EQ(ini.readInteger("S", "k", 0), 345);
    ini.writeInteger("S", "j", 1);
    // The write started from the text now on disk, so the other writer's 345 survives.
    EXPECT_EQ(readFile(path_), "[S]\nk=345\nj=1\n");
    std::filesystem::remove(path_);
    EXPECT_EQ(ini.readInteger("S", "k", 0), 0);
}

// Since a write puts a new file in place, the old permission bits have to be carried over;
// otherwise a private file could become readable to others.
TEST_F(IniFileTest, KeepsPermissionBits) {
    file("[S]\nk=1\n");
    std::filesystem::permissions(path_, std::filesystem::perms(0640));
    IniFile ini(path_);
    ini.writeInteger("S", "k", 2);
    EXPECT_EQ(std::filesystem::status(path_).permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(entriesInFolder(), 1u); // no temporary file left behind
}

// A link is never written through: as root it once rewrote another user's file. Nothing
// changes on either side of it.
TEST_F(IniFileTest, NeverWritesThroughASymbolicLink) {
    const auto target = folder_ / "real.ini";
    writeFile(target, "[S]\nk=1\n");
    std::filesystem::create_symlink(target, path_);
    IniFile ini(path_);
    // Reading through the link is allowed; only writing is refused.
    EXPECT_EQ(ini.readInteger("S", "k", 0), 1);
    EXPECT_THROW(ini.writeInteger("S", "k", 2), IniWriteError);
    EXPECT_TRUE(std::filesystem::is_symlink(path_));
    EXPECT_EQ(readFile(target), "[S]\nk=1\n");
    EXPECT_EQ(entriesInFolder(), 2u); // no temporary file left behind
}

// An empty text means the path can be used; otherwise the text is the message for the user.
TEST_F(IniFileTest, RefusalOfNamesWhatCannotBeUsed) {
    EXPECT_EQ(IniFile::refusalOf(path_), ""); // missing: it will be created
    writeFile(path_, "[S]\n");
    EXPECT_EQ(IniFile::refusalOf(path_), "");
    const auto link = folder_ / "link.ini";
    std::filesystem::create_symlink(path_, link);
    EXPECT_EQ(IniFile::refusalOf(link),
              link.string() + " is a symbolic link; Kelvane does not write through links: put "
                              "the file itself in its place.");
    const auto fifo = folder_ / "fifo.ini";
    // A FIFO must be recognised by its type, because opening one to read can block until a writer
    // appears.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(IniFile::refusalOf(fifo), fifo.string() + " is not a regular file; move it away.");
    // The link's target is missing, so a check that followed links would take this for a file
    // still to be created.
    const auto dangling = folder_ / "dangling.ini";
    std::filesystem::create_symlink(folder_ / "nowhere", dangling);
    EXPECT_NE(IniFile::refusalOf(dangling).find("is a symbolic link"), std::string::npos);
}

TEST_F(IniFileTest, RefusedWriteReportsThePath) {
    const auto blocker = folder_ / "plain-file";
    writeFile(blocker, "x");
    const auto path = blocker / "Kelvane.ini"; // its folder is a regular file
    IniFile ini(path);
    try {
        ini.writeString("S", "k", "v");
        // Reached only if nothing was thrown. FAIL records the failure and returns, so the handler
        // below does not see it.
        FAIL() << "the write was not refused";
    } catch (const IniWriteError& e) {
        EXPECT_STREQ(e.what(), ("Unable to write to " + path.string()).c_str());
        EXPECT_EQ(e.path(), path);
    }
    // The refused value must not remain in memory and be read as if it had been stored.
    EXPECT_EQ(ini.readString("S", "k", "d"), "d");
}

// An unreadable file reads as defaults, but a write must not treat it as empty, since replacing it
// would lose what it holds.
TEST_F(IniFileTest, FileThatCannotBeReadIsNotReplaced) {
    std::filesystem::create_directory(path_); // exists, but is no file to read
    IniFile ini(path_);
    EXPECT_EQ(ini.readInteger("S", "k", 4), 4);
    EXPECT_THROW(ini.writeInteger("S", "k", 5), IniWriteError);
    EXPECT_THROW(ini.eraseSection("S"), IniWriteError);
    EXPECT_TRUE(std::filesystem::is_directory(path_));
}

TEST_F(IniFileTest, FailedWriteLeavesOldFileAndStateWhole) {
    // The text is 215 bytes long, well over the limit of 64. The long comment sits in [U] so that
    // the file is still too large after [S] is erased, and the erase fails as well.
    const std::string old = "[S]\nk=1\n[U]\n; " + std::string(200, 'x') + "\n";
    IniFile ini(file(old));
    EXPECT_EQ(ini.readInteger("S", "k", 0), 1);
    {
        FileSizeLimit limit(64); // the new file cannot be written in full
        EXPECT_THROW(ini.writeInteger("S", "k", 2), IniWriteError);
        EXPECT_THROW(ini.writeInteger("T", "n", 2), IniWriteError);
        EXPECT_THROW(ini.eraseSection("S"), IniWriteError);
    }
    // Checked once the limit is lifted: neither the file nor the object may show any of the three
    // failed changes.
    EXPECT_EQ(readFile(path_), old);
    EXPECT_EQ(ini.readInteger("S", "k", 0), 1);
    EXPECT_FALSE(ini.sectionExists("T"));
    EXPECT_EQ(entriesInFolder(), 1u);
    ini.writeInteger("S", "k", 3); // and the next write works
    // A fresh object reads from disk, so this does not rely on the first object's memory.
    EXPECT_EQ(IniFile(path_).readInteger("S", "k", 0), 3);
}

// Writes inside a batch change only what the object reads; the file is replaced once, when the
// outer batch commits.
TEST_F(IniFileTest, BatchReplacesTheFileOnce) {
    const std::string old = "[S]\nk=1\n";
    IniFile ini(file(old));
    const ino_t before = inodeOf(path_);
    {
        IniFile::Batch batch(ini);
        ini.writeInteger("S", "k", 2);
        {
            IniFile::Batch inner(ini);
            ini.writeInteger("T", "n", 3);
            // An inner commit must not write by itself, or the file would show half of the outer
            // batch's changes.
            inner.commit(); // joins the outer batch
        }
        EXPECT_EQ(ini.readInteger("S", "k", 0), 2); // reads see the pending changes
        EXPECT_EQ(readFile(path_), old);            // the file does not, yet
        EXPECT_EQ(inodeOf(path_), before);
        batch.commit();
    }
    EXPECT_EQ(readFile(path_), "[S]\nk=2\n\n[T]\nn=3\n");
    const ino_t after = inodeOf(path_);
    {
        // This batch ends without commit(), and its only write stores the value already there, so
        // the file must keep its inode.
        IniFile::Batch unchanged(ini);
        ini.writeInteger("S", "k", 2);
    }
    EXPECT_EQ(inodeOf(path_), after);
}

TEST_F(IniFileTest, BatchEndedByARefusedWriteKeepsTheEarlierWrites) {
    IniFile ini(file("[S]\nk=1\n"));
    try {
        IniFile::Batch batch(ini);
        ini.writeInteger("S", "k", 2);
        // A line break is refused, and the exception leaves the block before "later" is written or
        // commit() is reached.
        ini.writeString("S", "bad", "line\nbreak");
        ini.writeInteger("S", "later", 3);
        batch.commit();
    } catch (const IniWriteError&) {
    }
    // The batch writes what it had gathered when it is destroyed during unwinding, so k=2 is kept
    // although commit() never ran.
    EXPECT_EQ(readFile(path_), "[S]\nk=2\n");
}

TEST_F(IniFileTest, FailedBatchCommitLeavesFileAndStateWhole) {
    const std::string old = "[S]\nk=1\n; " + std::string(200, 'x') + "\n";
    IniFile ini(file(old));
    {
        FileSizeLimit limit(64);
        // Declared after the limit and so destroyed before it: the batch ends while writes still
        // fail, and its destructor must cope with that after the failed commit.
        IniFile::Batch batch(ini);
        ini.writeInteger("S", "k", 2);
        ini.writeInteger("S", "j", 2);
        EXPECT_THROW(batch.commit(), IniWriteError);
    }
    EXPECT_EQ(readFile(path_), old);
    // The pending values are dropped with the failed commit, so reads agree with the file again.
    EXPECT_EQ(ini.readInteger("S", "k", 0), 1);
    EXPECT_FALSE(ini.valueExists("S", "j"));
    EXPECT_EQ(entriesInFolder(), 1u);
}

// Each of these would read back as something else. A section "S\n[T" would put a second header
// into the file, a key "a=b" would be split at its first '=', and ";k" would become a comment.
// They are refused before anything is written.
TEST_F(IniFileTest, RefusesNamesAndValuesThatWouldBreakLines) {
    const std::string old = "[S]\nk=1\n";
    IniFile ini(file(old));
    struct Bad {
        const char* section;
        const char* key;
        const char* value;
    };
    for (const Bad& b : {Bad{"S", "k", "a\nb"}, Bad{"S", "k", "a\rb"}, Bad{"S", "a=b", "1"},
                         Bad{"S", "", "1"}, Bad{"S", "  ", "1"}, Bad{"S", ";k", "1"},
                         Bad{"S", "[k]", "1"}, Bad{"S\n[T", "k", "1"}, Bad{"S]", "k", "1"}}) {
        EXPECT_THROW(ini.writeString(b.section, b.key, b.value), IniWriteError) << b.key;
    }
    EXPECT_EQ(readFile(path_), old);
}

} // namespace
