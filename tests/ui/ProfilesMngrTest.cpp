#include "client/NPClient.h"
#include "platform/Beep.h"
#include "platform/MessageChannel.h"
#include "settings/IniFile.h"
#include "settings/Parameters.h"
#include "tests/support/TempFolder.h"
#include "tracking/Response.h"
#include "ui/ProfilesMngr_fm.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <deque>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using ::testing::ElementsAre;
using ui::ProfilesDialogs;
using ui::TProfilesMngr;
using Answer = ProfilesDialogs::Answer;

// Answers the panel's boxes from scripts and records what was asked and shown.
class FakeDialogs final : public ProfilesDialogs {
public:
    // With no answer scripted the result is Cancel, so an unexpected question acts as a refusal
    // and still shows up in asked.
    Answer confirm(const QString& text) override {
        asked.push_back(text);
        return take(confirmAnswers, Answer::Cancel);
    }
    // Records into the same list as confirm(), so a check on asked covers both kinds of question.
    // The deletion test relies on this to prove that no second question follows the warning.
    bool warnYesNo(const QString& text) override {
        asked.push_back(text);
        return take(warnAnswers, false);
    }
    // The three texts are joined with "|" so that one comparison covers them together, for example
    // "Save as|File name|Second". An unscripted call returns an empty optional, which is distinct
    // from an optional holding a blank name.
    std::optional<QString> inputBox(const QString& caption, const QString& prompt,
                                    const QString& value) override {
        inputs.push_back(caption + "|" + prompt + "|" + value);
        return take(inputAnswers, std::optional<QString>());
    }
    QStringList openFiles(const QString& title, const QString& filter,
                          const QString& defaultSuffix) override {
        inputs.push_back(title + "|" + filter + "|" + defaultSuffix);
        return take(fileAnswers, QStringList());
    }
    void error(const QString& text) override { errors.push_back(text); }
    // Counts the request without showing the menu, so no test has to wait for a choice in an open
    // menu.
    void popup(QMenu&, const QPoint&) override { ++popups; }

    std::deque<Answer> confirmAnswers;
    std::deque<bool> warnAnswers;
    std::deque<std::optional<QString>> inputAnswers;
    std::deque<QStringList> fileAnswers;
    std::vector<QString> asked;
    std::vector<QString> inputs;
    std::vector<QString> errors;
    int popups = 0;

private:
    // Answers are used up in the order they were queued, one per call; once the queue is empty the
    // caller's fallback is returned. Left-over answers stay for the next call, so a test can queue
    // several and spend them over several clicks.
    template <typename T>
    static T take(std::deque<T>& queue, T otherwise) {
        if (queue.empty()) {
            return otherwise;
        }
        T value = queue.front();
        queue.pop_front();
        return value;
    }
};

// The main window's side: the profile record, the six curve editors and the handlers of the
// panel's notifications, as the window does them through its profile commands.
class FakeWindow final : public ui::ProfilesMngrEvents {
public:
    FakeWindow() {
        for (auto& curve : curves) {
            curve = std::make_unique<ResponseCurve>();
            // A change in a curve editor counts as an edit of the profile. The lambda keeps the
            // address of this window, so the object must stay where it was built.
            curve->OnCurveChanged = [this](ResponseCurve&) { markModified(); };
        }
    }

    void OnProfileSelected(TProfilesMngr& sender, IniFile& file) override {
        log.push_back("selected " + profileNameOf(file.path()));
        // While this flag is set, change notices from the curves are ignored, so putting a
        // profile's points into the editors does not count as an edit.
        loading = true;
        profile.LoadProfile(file);
        for (int a = 0; a < kAxisCount; ++a) {
            curves[a]->SetControlPoints(profile.curvePointsOf(a));
        }
        loading = false;
        // Clears a mark left by the previous profile or by the creation of "Default", so a freshly
        // loaded profile starts unmodified.
        sender.SetModified(false);
    }
    void OnSaveProfile(TProfilesMngr&, IniFile& file) override {
        log.push_back("save " + profileNameOf(file.path()));
        // The editors hold the current points, so they are read back into the record before it is
        // written; without this the file would get the points of the last load or save.
        for (int a = 0; a < kAxisCount; ++a) {
            curves[a]->GetControlPoints(profile.curvePointsOf(a));
        }
        profile.SaveProfile(file);
    }
    void OnDefaultRequired(TProfilesMngr&, IniFile& file) override {
        log.push_back("default");
        TProfile fresh;
        // A record of its own is used, so the settings held in profile are left alone while the
        // file for "Default" is made.
        fresh.LoadProfile(file);
        for (int a = 0; a < kAxisCount; ++a) {
            // The presets go through the live editors, and loading is not set here, so a change
            // notice marks the current profile as modified. Axes up to Roll get preset 0 and the
            // others preset 2. At start-up the selection that follows clears the mark again; after
            // a refresh that keeps the current profile it stays.
            curves[a]->ApplyPreset(a <= AxisIndex::Roll ? 0 : 2);
            curves[a]->GetControlPoints(fresh.curvePointsOf(a));
        }
        fresh.SaveProfile(file);
    }
    void OnProfileRenamed(TProfilesMngr&, IniFile& file) override {
        // Logs the whole path, unlike the other entries, so that a test can check the folder and
        // the ending of the renamed file too.
        log.push_back("renamed " + file.path().string());
    }
    void markModified() {
        // The pointer is null until start() sets it, so curve changes made before there is a panel
        // have no effect.
        if (!loading && mngr != nullptr) {
            mngr->SetModified(true);
        }
    }

    // Not owned. It has to be set again for each new panel, before that panel sends a notification
    // that leads back to markModified().
    TProfilesMngr* mngr = nullptr;
    TProfile profile;
    std::array<std::unique_ptr<ResponseCurve>, kAxisCount> curves;
    std::vector<std::string> log;
    bool loading = false;
};

// Curves that no preset has, to tell a profile's own curves from the presets.
CurvePoints ownCurve(int axis) {
    // The end points depend on the axis, so curves loaded into the wrong editor are noticed: axis
    // 2 gives (0,98), (100,70), (200,30), (360,2).
    return {{{0, 100 - axis}, {100, 70}, {200, 30}, {360, axis}}};
}

// Kept outside the fixture because the handler is a plain function with no fixture to reach. The
// value outlives a single test, so the fixture's constructor sets it back to zero.
int beeps = 0;
void countBeep() {
    ++beeps;
}

// A temporary application folder with a panel on it.
class ProfilesMngrTest : public ::testing::Test {
protected:
    ProfilesMngrTest() {
        std::filesystem::create_directories(profiles);
        platform::setBeepHandler(&countBeep);
        beeps = 0;
    }
    // Takes the counter out again so that it does not stay installed after the test.
    ~ProfilesMngrTest() override { platform::setBeepHandler(nullptr); }

    // A profile file with curves of its own.
    void addProfile(const std::string& name) {
        // Takes the bare name and adds the ending itself. The record is loaded before the curves
        // are replaced, so the settings other than the curves are whatever LoadProfile() yields
        // for that file.
        IniFile file(profiles / (name + ".kvx"));
        TProfile p;
        p.LoadProfile(file);
        for (int a = 0; a < kAxisCount; ++a) {
            p.curvePointsOf(a) = ownCurve(a);
        }
        p.SaveProfile(file);
    }
    void start(const std::string& profileName = "Default", bool autoLoad = true,
               bool autoSave = false) {
        // The dialogs are handed over by address, so tests can add answers and read the records
        // after the panel is built.
        mngr = std::make_unique<TProfilesMngr>(nullptr, &dialogs);
        window.mngr = mngr.get();
        // The window and the options are connected before the lists are loaded, because
        // RebuildProfileList() already creates "Default" if needed and selects a profile.
        // Connected later, the window would miss those notifications.
        mngr->setEvents(&window);
        mngr->setAutoLoad(autoLoad);
        mngr->setAutoSave(autoSave);
        // The game list goes in first, since the rebuild that follows places the games below their
        // profiles.
        mngr->LoadGameList(app / "Games.ini");
        mngr->RebuildProfileList(app / "Kelvane.ini", profiles, profileName);
        // A small fixed size gives the tree a scroll range when there are many profiles. Showing
        // the panel and running the pending events lets the tree lay out its items, whose
        // rectangles at() needs for the mouse positions.
        mngr->resize(404, 164);
        mngr->show();
        QCoreApplication::processEvents();
    }
    QTreeWidget* tree() const { return mngr->TreeView(); }
    // Searches both levels of the tree and gives the first match, or null when there is none. The
    // match regards case, so "Default" and "default" are found as two different nodes.
    QTreeWidgetItem* node(const QString& text) const {
        const auto found = tree()->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.front();
    }
    // The result is in viewport coordinates, which is why mouse and drag events are sent to the
    // tree's viewport and not to the tree itself.
    QPoint at(QTreeWidgetItem* item) const { return tree()->visualItemRect(item).center(); }
    void click(QTreeWidgetItem* item) {
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, at(item));
    }
    // Each top-level node with its children: "Default: Ten Twenty".
    std::vector<std::string> layout() const {
        // Order matters in the result: profiles and games appear as they stand in the tree. A
        // profile without games ends in its colon, as in "Second:".
        std::vector<std::string> out;
        for (int i = 0; i < tree()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* top = tree()->topLevelItem(i);
            std::string line = top->text(0).toStdString() + ":";
            for (int j = 0; j < top->childCount(); ++j) {
                line += " " + top->child(j)->text(0).toStdString();
            }
            out.push_back(line);
        }
        return out;
    }
    std::string current() const { return profileNameOf(mngr->currentProfilePath()); }
    // Every file below the application folder with its content.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(app.path())) {
            // Folders are entered as "/", so a folder that was created or removed changes the
            // snapshot even when no file did.
            files[entry.path().string()] = entry.is_regular_file() ? readFile(entry.path()) : "/";
        }
        return files;
    }
    QPushButton* button(const char* name) const { return mngr->findChild<QPushButton*>(name); }
    QLabel* label(const char* name) const { return mngr->findChild<QLabel*>(name); }
    QAction* action(const char* name) const {
        return mngr->PopProfile()->findChild<QAction*>(name);
    }

    // The order of these members matters. The path of profiles is built from app, so app comes
    // first; mngr comes last and is therefore destroyed first, while the dialogs, the window and
    // the folder it works with still exist.
    TempFolder app;
    const std::filesystem::path profiles = app / "Profiles";
    FakeDialogs dialogs;
    FakeWindow window;
    std::unique_ptr<TProfilesMngr> mngr;
};

TEST_F(ProfilesMngrTest, TheFormShowsItsControls) {
    start();
    EXPECT_EQ(tree()->objectName(), "TreeView");
    EXPECT_EQ(button("butSaveProfile")->text(), "Save");
    EXPECT_EQ(button("butSaveAsProfile")->text(), "Save As");
    EXPECT_EQ(button("butRefreshProfileList")->text(), "Refresh");
    EXPECT_EQ(button("btNewID")->text(), "Add game");
    EXPECT_FALSE(button("btNewID")->isEnabled());
    EXPECT_EQ(label("Label1")->text(), "Last ID:");
    // The panel itself is shown by start(), so a false value here means that the label is hidden
    // and not merely that its parent is.
    EXPECT_FALSE(label("Label1")->isVisible());
    EXPECT_FALSE(label("laGameID")->isVisible());
    EXPECT_EQ(mngr->PopProfile()->objectName(), "PopProfile");
    EXPECT_EQ(action("Add1")->text(), "Add");
    EXPECT_EQ(action("Rename1")->text(), "Rename");
    EXPECT_EQ(action("Delete1")->text(), "Delete");
    // Names cannot be typed straight into the tree, which leaves Rename and its name checks as the
    // way to change one.
    EXPECT_EQ(tree()->editTriggers(), QAbstractItemView::NoEditTriggers);
}

// An empty "Profiles" folder: "Default.kvx" is created with linear rotation curves and
// medium-deadzone translation curves, selected and loaded.
TEST_F(ProfilesMngrTest, StartUpWithAnEmptyFolderCreatesAndLoadsDefault) {
    start();
    // The order is part of the check: the file has to exist with its presets before it can be
    // selected and loaded.
    EXPECT_THAT(window.log, ElementsAre("default", "selected Default"));
    EXPECT_EQ(mngr->currentProfilePath(), profiles / "Default.kvx");
    EXPECT_THAT(layout(), ElementsAre("Default:"));
    // Read back from disk, so this proves what was saved and not just what the editors show.
    IniFile file(profiles / "Default.kvx");
    TProfile loaded;
    loaded.LoadProfile(file);
    for (int a = 0; a < kAxisCount; ++a) {
        EXPECT_EQ(loaded.curvePointsOf(a), ResponseCurve::presetPoints(a < 3 ? 0 : 2));
    }
    // Applying the presets touched the editors after the panel was connected; the mark is clear
    // because the selection that followed reset it.
    EXPECT_FALSE(mngr->modified());
    EXPECT_EQ(mngr->titleText(), "Kelvane - Default");
}

// "Default.kvx" deleted behind the application's back: "Refresh" recreates it, which puts the
// presets into the curve editors and marks the profile modified; the current profile stays
// current and is not loaded again.
TEST_F(ProfilesMngrTest, RefreshRecreatesDefaultWhileTheCurrentProfileStays) {
    addProfile("Default");
    addProfile("Second");
    start("Second");
    EXPECT_THAT(window.log, ElementsAre("selected Second"));
    // Shows that the editors held the profile's own curves before the refresh, so the presets
    // found afterwards must have come from recreating "Default".
    EXPECT_EQ(window.curves[0]->controlPoints(), ownCurve(0));
    window.log.clear();
    std::filesystem::remove(profiles / "Default.kvx");
    QTest::mouseClick(button("butRefreshProfileList"), Qt::LeftButton);
    EXPECT_THAT(window.log, ElementsAre("default"));
    EXPECT_TRUE(std::filesystem::exists(profiles / "Default.kvx"));
    EXPECT_EQ(current(), "Second");
    EXPECT_EQ(tree()->currentItem(), node("Second"));
    for (int a = 0; a < kAxisCount; ++a) {
        EXPECT_EQ(window.curves[a]->controlPoints(), ResponseCurve::presetPoints(a < 3 ? 0 : 2));
    }
    EXPECT_TRUE(mngr->modified());
    EXPECT_EQ(mngr->titleText(), "Kelvane - Second  (modified)");
}

// Leaving a modified profile: the questions and saves of every combination of the options.
TEST_F(ProfilesMngrTest, SelectionChangesAskSaveOrDiscardByTheOptions) {
    // The three ways to leave the node "Default": a click on another profile, a click on "Ten",
    // which has no assignment and so lies below "Default" itself, and the announcement of game 20,
    // which is assigned to "Second".
    enum class Trigger { OtherProfile, OwnGame, Announcement };
    struct Case {
        const char* what;
        bool autoLoad;
        bool autoSave;
        bool modified;
        Trigger trigger;
        std::optional<Answer> answer; // the answer when asked
        bool asked;
        bool saved;
        // The current profile and the selected node are checked apart because they can differ:
        // after game 20 is announced the current profile is "Second" while the node "Twenty" is
        // selected.
        const char* currentAfter;
        const char* selectedAfter;
        bool modifiedAfter;
    };
    // A click asks unless auto save is on or nothing was changed. Yes and No both let the
    // selection go through and clear the mark, even when it moves to a game of the same profile;
    // Cancel puts the selection back and keeps the mark. An announcement does not ask: it saves
    // with auto save, discards without it, and with auto load off changes nothing.
    const std::vector<Case> cases{
        {"ask, Yes", true, false, true, Trigger::OtherProfile, Answer::Yes, true, true, "Second",
         "Second", false},
        {"ask, No", true, false, true, Trigger::OtherProfile, Answer::No, true, false, "Second",
         "Second", false},
        {"ask, Cancel", true, false, true, Trigger::OtherProfile, Answer::Cancel, true, false,
         "Default", "Default", true},
        {"auto save",
         true,
         true,
         true,
         Trigger::OtherProfile,
         {},
         false,
         true,
         "Second",
         "Second",
         false},
        {"unmodified",
         true,
         false,
         false,
         Trigger::OtherProfile,
         {},
         false,
         false,
         "Second",
         "Second",
         false},
        {"own game, No", true, false, true, Trigger::OwnGame, Answer::No, true, false, "Default",
         "Ten", false},
        {"own game, Cancel", true, false, true, Trigger::OwnGame, Answer::Cancel, true, false,
         "Default", "Default", true},
        {"announcement discards",
         true,
         false,
         true,
         Trigger::Announcement,
         {},
         false,
         false,
         "Second",
         "Twenty",
         false},
        {"announcement auto save",
         true,
         true,
         true,
         Trigger::Announcement,
         {},
         false,
         true,
         "Second",
         "Twenty",
         false},
        {"announcement without auto load",
         false,
         false,
         true,
         Trigger::Announcement,
         {},
         false,
         false,
         "Default",
         "Default",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts afresh. The old panel is destroyed before its folder is wiped, and the
        // dialogs object is reset in place because panels are given its address. No curve may be
        // changed until start() has pointed the window at the new panel.
        mngr.reset();
        dialogs = FakeDialogs();
        window.log.clear();
        std::filesystem::remove_all(app.path());
        std::filesystem::create_directories(profiles);
        addProfile("Default");
        addProfile("Second");
        writeFile(app / "Games.ini", "[Games]\n10=Ten\n20=Twenty\n");
        // Only 20 has an assignment, so "Twenty" goes below "Second" while "Ten" falls to
        // "Default".
        writeFile(app / "Kelvane.ini", "[Games]\n20=Second\n");
        start("Default", c.autoLoad, c.autoSave);
        window.log.clear();
        if (c.modified) {
            window.curves[0]->ApplyPreset(4); // a change in the editor marks the profile
        }
        // Stops here if the edit did not mark the profile or start-up left a mark, since the rest
        // of the case would then prove nothing.
        ASSERT_EQ(mngr->modified(), c.modified);
        if (c.answer) {
            dialogs.confirmAnswers.push_back(*c.answer);
        }
        switch (c.trigger) {
        case Trigger::OtherProfile:
            click(node("Second"));
            break;
        case Trigger::OwnGame:
            click(node("Ten"));
            break;
        case Trigger::Announcement:
            mngr->handleGameAnnounced(20);
            break;
        }
        // Runs whatever the selection change posted to the event loop before the outcome is read.
        QCoreApplication::processEvents();
        if (c.asked) {
            EXPECT_THAT(dialogs.asked, ElementsAre("Would you like to save changes to Default ?"));
        } else {
            EXPECT_TRUE(dialogs.asked.empty());
        }
        // Looks through the whole log, because a save that succeeds is followed by the entry for
        // the newly selected profile.
        const bool saved =
            std::find(window.log.begin(), window.log.end(), "save Default") != window.log.end();
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(current(), c.currentAfter);
        ASSERT_NE(tree()->currentItem(), nullptr);
        EXPECT_EQ(tree()->currentItem()->text(0), c.selectedAfter);
        // Qt keeps the current item and the selected items separately. After a cancelled change
        // both have to be back on the old node, or the tree would highlight one node and act on
        // another.
        EXPECT_THAT(tree()->selectedItems(), ElementsAre(tree()->currentItem()));
        EXPECT_EQ(mngr->modified(), c.modifiedAfter);
    }
}

TEST_F(ProfilesMngrTest, ARefusedSaveKeepsTheChangesAndTheSelection) {
    addProfile("Default");
    addProfile("Second");
    // Auto save is on, so the click goes straight to the save without a question.
    start("Default", true, true);
    window.curves[0]->ApplyPreset(4);
    // The profile's file is a folder now: the save is refused.
    std::filesystem::remove(profiles / "Default.kvx");
    // A folder that is not empty can neither be opened for writing as a file nor be taken away by
    // a plain remove, so the save has to fail whichever way it is tried.
    std::filesystem::create_directories(profiles / "Default.kvx" / "x");
    click(node("Second"));
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_TRUE(dialogs.errors[0].startsWith("Unable to write to "))
        << dialogs.errors[0].toStdString();
    // The failed save acts like Cancel: the selection returns to "Default" and the mark stays, so
    // the edits can still be saved later.
    EXPECT_EQ(current(), "Default");
    EXPECT_EQ(tree()->currentItem(), node("Default"));
    EXPECT_TRUE(mngr->modified());
}

// Closing with a modified profile: the question is asked when the auto-save option is set and
// the profile is saved silently when it is clear.
TEST_F(ProfilesMngrTest, CloseAsksOrSavesByTheOption) {
    struct Case {
        bool autoSave;
        bool modified;
        std::optional<Answer> answer;
        bool closes;
        bool saved;
    };
    for (const Case& c : std::vector<Case>{{true, true, Answer::Yes, true, true},
                                           {true, true, Answer::No, true, false},
                                           {true, true, Answer::Cancel, false, false},
                                           {false, true, {}, true, true},
                                           {true, false, {}, true, false},
                                           {false, false, {}, true, false}}) {
        SCOPED_TRACE(testing::Message()
                     << "auto save " << c.autoSave << " modified " << c.modified);
        dialogs = FakeDialogs();
        // Builds a new panel on the same folder for each case. The first call creates
        // "Default.kvx" and the later ones find it there.
        start("Default", true, c.autoSave);
        window.log.clear();
        // Sets the mark directly, so the case depends on the mark alone and not on a change in the
        // editors.
        mngr->SetModified(c.modified);
        if (c.answer) {
            dialogs.confirmAnswers.push_back(*c.answer);
        }
        EXPECT_EQ(mngr->queryClose(), c.closes);
        // The answer column doubles as the expectation: a case with an answer must ask exactly
        // once, a case without one not at all.
        EXPECT_EQ(dialogs.asked.size(), c.answer ? 1u : 0u);
        // The log is empty when nothing was saved, so this is tested before back(), which needs at
        // least one entry.
        EXPECT_EQ(!window.log.empty() && window.log.back() == "save Default", c.saved);
    }
}

// "Save As" writes the current settings into a new file and lists it at the end; an existing
// name is refused and nothing is written.
TEST_F(ProfilesMngrTest, SaveAsOntoAnExistingNameWritesNothing) {
    addProfile("Default");
    addProfile("Second");
    start("Second");
    mngr->SetModified(true);
    window.log.clear();
    // Taken after start-up, so it holds the state that the refused attempts must leave untouched.
    const auto before = snapshot();
    // "default" is the same name: profiles are looked up without regard to case.
    dialogs.inputAnswers = {QString("Default"), QString("default"), QString("Aaa")};
    // The first two clicks use up "Default" and "default"; "Aaa" stays queued for the third click
    // further down.
    QTest::mouseClick(button("butSaveAsProfile"), Qt::LeftButton);
    QTest::mouseClick(button("butSaveAsProfile"), Qt::LeftButton);
    EXPECT_THAT(dialogs.inputs,
                ElementsAre("Save as|File name|Second", "Save as|File name|Second"));
    EXPECT_THAT(dialogs.errors, ElementsAre("Profile already exists, please choose another name",
                                            "Profile already exists, please choose another name"));
    EXPECT_TRUE(window.log.empty());
    EXPECT_EQ(snapshot(), before);

    QTest::mouseClick(button("butSaveAsProfile"), Qt::LeftButton);
    EXPECT_THAT(window.log, ElementsAre("save Aaa"));
    EXPECT_TRUE(std::filesystem::exists(profiles / "Aaa.kvx"));
    EXPECT_THAT(layout(), ElementsAre("Default:", "Second:", "Aaa:")); // at the end, unsorted
    // The settings went into another file, so "Second" remains current, selected and modified: its
    // own file still lacks the changes.
    EXPECT_EQ(current(), "Second");
    EXPECT_EQ(tree()->currentItem(), node("Second"));
    EXPECT_TRUE(mngr->modified());
}

// A name typed for "Save As" or "Rename", or read from a dropped or added file, is a file name:
// paths and empty names are refused and no file is touched.
TEST_F(ProfilesMngrTest, BadProfileNamesAreRefusedWithoutTouchingAnyFile) {
    addProfile("Default");
    addProfile("Second");
    start("Second");
    TempFolder outside;
    // With the ".kvx" ending cut off, these file names leave nothing, "." and "..", which are no
    // usable profile names.
    for (const char* name : {".kvx", "..kvx", "...kvx"}) {
        writeFile(outside / name, "dropped");
    }
    const auto before = snapshot();
    const auto outsideBefore = readFile(outside / "..kvx");
    // Covers blank names, the two special folder names, relative and absolute paths, and a name
    // with a null character inside. File functions that take C strings would end that last one at
    // the null character and see just "a".
    const std::vector<QString> badNames{
        "", "   ", ".", "..", "../Escape", "sub/Name", "/tmp/Abs", QString("a") + QChar(0) + "b"};
    for (const QString& name : badNames) {
        SCOPED_TRACE(name.toStdString());
        // Both entry points get the same names, so they must apply the same check. Within this
        // loop, button is the text and hides the fixture's helper of that name.
        for (const char* button : {"butSaveAsProfile", "Rename1"}) {
            dialogs.errors.clear();
            dialogs.inputAnswers = {name};
            // Compared as a string_view because == on two C strings would compare their addresses.
            if (std::string_view(button) == "Rename1") {
                mngr->rename1Click();
            } else {
                mngr->butSaveAsProfileClick();
            }
            EXPECT_THAT(dialogs.errors, ElementsAre("Invalid profile name")) << button;
        }
    }
    dialogs.errors.clear();
    const QStringList dropped{QString::fromStdString((outside / ".kvx").string()),
                              QString::fromStdString((outside / "..kvx").string()),
                              QString::fromStdString((outside / "...kvx").string())};
    // The same three files are offered twice, first dropped and then chosen through Add. They are
    // still there the second time because the first attempt was refused.
    mngr->filesDropped(dropped);
    dialogs.fileAnswers = {dropped};
    mngr->add1Click();
    // Three files by each of the two ways give six refusals, so one bad file does not end the
    // handling of the others.
    EXPECT_EQ(dialogs.errors, std::vector<QString>(6, "Invalid profile name"));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(readFile(outside / "..kvx"), outsideBefore);
    EXPECT_THAT(layout(), ElementsAre("Default:", "Second:"));
    EXPECT_EQ(current(), "Second");
    EXPECT_TRUE(window.log.size() == 1); // only the start-up's selection
}

// Rename moves the file, tells the window, re-sorts and rewrites the "Games" values in place;
// an existing name or a failed rename changes nothing.
TEST_F(ProfilesMngrTest, RenameMovesTheFileAndRewritesTheAssignment) {
    addProfile("Default");
    addProfile("Second");
    addProfile("Middle");
    writeFile(app / "Games.ini", "[Games]\n20=Twenty\n");
    // Three values for the rewrite: 20 is a listed game, 30 is an ID that the game list lacks, and
    // 40 differs from the profile's name in case.
    writeFile(app / "Kelvane.ini", "[Defaults]\nThreshold=90\n[Games]\n20=Second\n30=Second\n"
                                   "40=second\n");
    start("Second");
    window.log.clear();

    // "MIDDLE" is refused because of "Middle", since a clash is judged without regard to case.
    dialogs.inputAnswers = {QString("Default"), QString("MIDDLE")};
    mngr->rename1Click();
    mngr->rename1Click();
    EXPECT_THAT(dialogs.errors, ElementsAre("Profile already exists, please choose another name",
                                            "Profile already exists, please choose another name"));
    EXPECT_TRUE(std::filesystem::exists(profiles / "Second.kvx"));
    // This can only tell the two apart on a file system that distinguishes case, where
    // "Middle.kvx" does not answer to "MIDDLE.kvx".
    EXPECT_FALSE(std::filesystem::exists(profiles / "MIDDLE.kvx"));

    dialogs.errors.clear();
    dialogs.inputAnswers = {QString("Alpha")};
    mngr->rename1Click();
    EXPECT_EQ(dialogs.inputs.back(), "Rename Profile|New profile name|Second");
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_FALSE(std::filesystem::exists(profiles / "Second.kvx"));
    EXPECT_TRUE(std::filesystem::exists(profiles / "Alpha.kvx"));
    // The rename is the only notification: the profile is neither saved nor loaded again.
    EXPECT_THAT(window.log, ElementsAre("renamed " + (profiles / "Alpha.kvx").string()));
    EXPECT_EQ(mngr->currentProfilePath(), profiles / "Alpha.kvx");
    // "Default" stays first although "Alpha" would sort before it; the remaining profiles are in
    // order and the game moved along with its profile.
    EXPECT_THAT(layout(), ElementsAre("Default:", "Alpha: Twenty", "Middle:"));
    EXPECT_EQ(tree()->currentItem(), node("Alpha"));
    IniFile settings(app / "Kelvane.ini");
    EXPECT_EQ(settings.readString("Games", "20", ""), "Alpha");
    // Rewritten as well although no game with this ID is listed, so the rewrite goes by the values
    // in the file and not by the nodes in the tree.
    EXPECT_EQ(settings.readString("Games", "30", ""), "Alpha");
    EXPECT_EQ(settings.readString("Games", "40", ""), "second"); // the comparison is exact
    EXPECT_EQ(settings.readInteger("Defaults", "Threshold", 0), 90);

    // The file went away behind the application's back: the rename fails, nothing changes.
    std::filesystem::remove(profiles / "Alpha.kvx");
    window.log.clear();
    dialogs.inputAnswers = {QString("Beta")};
    mngr->rename1Click();
    EXPECT_THAT(dialogs.errors, ElementsAre("Error renaming file."));
    // Tree, path and log are checked after the failure because the file has to be moved first;
    // changing any of them earlier would leave the panel naming a file that does not exist.
    EXPECT_THAT(layout(), ElementsAre("Default:", "Alpha: Twenty", "Middle:"));
    EXPECT_EQ(mngr->currentProfilePath(), profiles / "Alpha.kvx");
    EXPECT_TRUE(window.log.empty());
}

// The pop-up menu belongs to the selected profile node only; "Rename" and "Delete" are off for
// "Default" and "FSX" exactly as written.
TEST_F(ProfilesMngrTest, PopupMenuRulesPerNode) {
    // The names that differ only in case need a file system that keeps them as separate files.
    for (const char* name : {"Default", "FSX", "default", "fsx", "Other"}) {
        addProfile(name);
    }
    writeFile(app / "Games.ini", "[Games]\n10=Ten\n");
    start();
    struct Case {
        const char* name;
        bool enabled;
    };
    for (const Case& c : std::vector<Case>{{"Default", false},
                                           {"FSX", false},
                                           {"default", true},
                                           {"fsx", true},
                                           {"Other", true}}) {
        SCOPED_TRACE(c.name);
        // The left click selects the node first, since a right press on a node that is not
        // selected gives no menu.
        click(node(c.name));
        ASSERT_EQ(tree()->currentItem(), node(c.name));
        QTest::mousePress(tree()->viewport(), Qt::RightButton, {}, at(node(c.name)));
        QTest::mouseRelease(tree()->viewport(), Qt::RightButton, {}, at(node(c.name)));
        EXPECT_TRUE(mngr->popupMenuActive());
        // The state of the two actions belongs to the node pressed last, so it is read right after
        // each press.
        EXPECT_EQ(action("Rename1")->isEnabled(), c.enabled);
        EXPECT_EQ(action("Delete1")->isEnabled(), c.enabled);
        EXPECT_TRUE(action("Add1")->isEnabled());
    }
    // A right click elsewhere selects nothing and gives no menu.
    click(node("Other"));
    // "FSX" is a profile that is not selected and "Ten" is a game; a right press on either must
    // neither allow the menu nor move the selection.
    for (QTreeWidgetItem* other : {node("FSX"), node("Ten")}) {
        QTest::mousePress(tree()->viewport(), Qt::RightButton, {}, at(other));
        QTest::mouseRelease(tree()->viewport(), Qt::RightButton, {}, at(other));
        EXPECT_FALSE(mngr->popupMenuActive());
        EXPECT_EQ(tree()->currentItem(), node("Other"));
    }
    click(node("Ten"));
    QTest::mousePress(tree()->viewport(), Qt::RightButton, {}, at(node("Ten")));
    QTest::mouseRelease(tree()->viewport(), Qt::RightButton, {}, at(node("Ten")));
    EXPECT_FALSE(mngr->popupMenuActive()); // a game node has no menu
    // The menu opens (through the dialogs) only when the last mouse-down allowed it.
    int popupsBefore = dialogs.popups;
    // The event is made once and sent twice, both times at the position of "Ten". It is ignored
    // after the press on "Ten" and opens the menu after the press on "Other", which shows that the
    // last press decides and not the position in the event.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at(node("Ten")),
                                tree()->viewport()->mapToGlobal(at(node("Ten"))));
    QCoreApplication::sendEvent(tree()->viewport(), &menuEvent);
    EXPECT_EQ(dialogs.popups, popupsBefore);
    click(node("Other"));
    QTest::mousePress(tree()->viewport(), Qt::RightButton, {}, at(node("Other")));
    QTest::mouseRelease(tree()->viewport(), Qt::RightButton, {}, at(node("Other")));
    popupsBefore = dialogs.popups;
    QCoreApplication::sendEvent(tree()->viewport(), &menuEvent);
    EXPECT_EQ(dialogs.popups, popupsBefore + 1);
}

// Delete: the games go to "Default" (last first), the entry and node go, "Default" becomes
// current without a question about the deleted profile. A file the system will not delete
// leaves the catalogue as it was.
TEST_F(ProfilesMngrTest, DeleteMovesTheGamesToDefaultOrChangesNothing) {
    addProfile("Default");
    addProfile("Second");
    writeFile(app / "Games.ini", "[Games]\n10=Ten\n20=Twenty\n21=TwentyOne\n");
    writeFile(app / "Kelvane.ini", "[Games]\n20=Second\n21=Second\n");
    start("Second");
    EXPECT_THAT(layout(), ElementsAre("Default: Ten", "Second: Twenty TwentyOne"));
    window.log.clear();

    // The first attempt is answered with No, so the file must survive.
    dialogs.warnAnswers = {false};
    mngr->delete1Click();
    EXPECT_THAT(dialogs.asked,
                ElementsAre("Are you sure you want to delete the profile file Second ?"));
    EXPECT_TRUE(std::filesystem::exists(profiles / "Second.kvx"));

    std::filesystem::remove(profiles / "Second.kvx");
    // A folder with something inside cannot be deleted by a plain remove, so the confirmed
    // deletion fails although the path exists.
    std::filesystem::create_directories(profiles / "Second.kvx" / "inside");
    dialogs.warnAnswers = {true};
    mngr->delete1Click();
    EXPECT_THAT(dialogs.errors, ElementsAre("Error deleting file."));
    // The games are still below "Second", so nothing was moved to "Default" ahead of a deletion
    // that then failed.
    EXPECT_THAT(layout(), ElementsAre("Default: Ten", "Second: Twenty TwentyOne"));
    EXPECT_EQ(current(), "Second");
    EXPECT_EQ(mngr->Profiles().count(), 2);

    std::filesystem::remove_all(profiles / "Second.kvx");
    addProfile("Second");
    // Marks the profile so that a question about unsaved changes would appear if the deletion went
    // through the usual check for leaving a profile.
    mngr->SetModified(true);
    dialogs.asked.clear();
    dialogs.warnAnswers = {true};
    mngr->delete1Click();
    EXPECT_THAT(dialogs.asked, ElementsAre("Are you sure you want to delete the profile file "
                                           "Second ?")); // and no question about its changes
    EXPECT_FALSE(std::filesystem::exists(profiles / "Second.kvx"));
    // "Second" held Twenty and then TwentyOne. Taken from the end and appended one by one,
    // TwentyOne lands behind Ten first and Twenty follows.
    EXPECT_THAT(layout(), ElementsAre("Default: Ten TwentyOne Twenty"));
    EXPECT_EQ(mngr->Profiles().count(), 1);
    // One game of its own and two taken over.
    EXPECT_EQ(mngr->Profiles()[0].games.count(), 3);
    EXPECT_EQ(current(), "Default");
    EXPECT_EQ(window.log.back(), "selected Default");
}

// Dragging a game: refused onto its own profile, accepted onto another; the drop moves it
// without saving and without marking; "Kelvane.ini" changes only at the next refresh.
TEST_F(ProfilesMngrTest, DraggingAGameBetweenProfiles) {
    addProfile("Default");
    addProfile("Second");
    writeFile(app / "Games.ini", "[Games]\n10=Ten\n");
    writeFile(app / "Kelvane.ini", "[Games]\n10=Default\n");
    start();
    // Selects the game, after which the tree must allow dragging.
    click(node("Ten"));
    EXPECT_TRUE(tree()->dragEnabled());
    const std::string settingsBefore = readFile(app / "Kelvane.ini");
    window.log.clear();

    EXPECT_FALSE(mngr->TreeViewStartDrag(at(node("Second")))); // a profile is not dragged
    // The drag is begun by a direct call and continued with hand-made events, as a real drag would
    // keep the test inside its own loop until the mouse is released.
    ASSERT_TRUE(mngr->TreeViewStartDrag(at(node("Ten"))));
    QMimeData data;
    // The data is empty and just the type counts, so the panel has to know the dragged game from
    // TreeViewStartDrag(); that call must come before the drop.
    data.setData(ui::ProfileTreeWidget::kGameMimeType, QByteArray());
    struct Case {
        const char* over;
        bool accepted;
    };
    // Qt sends an enter event before the moves, and it has to be accepted for the drag to go on.
    // It is accepted even over "Ten", where a drop is refused; that decision is left to the moves.
    QDragEnterEvent enter(at(node("Ten")), Qt::MoveAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(tree()->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    // "Ten" lies below "Default", so hovering over the game itself counts as its own profile and
    // is refused too.
    for (const Case& c : std::vector<Case>{{"Default", false}, {"Ten", false}, {"Second", true}}) {
        QDragMoveEvent move(at(node(c.over)), Qt::MoveAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(tree()->viewport(), &move);
        EXPECT_EQ(move.isAccepted(), c.accepted) << c.over;
    }
    QDropEvent drop(QPointF(at(node("Second"))), Qt::MoveAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(tree()->viewport(), &drop);
    EXPECT_THAT(layout(), ElementsAre("Default:", "Second: Ten"));
    // The catalogue must agree with the tree, so the game counts are checked on both sides of the
    // move.
    EXPECT_EQ(mngr->Profiles()[1].games.count(), 1);
    EXPECT_EQ(mngr->Profiles()[0].games.count(), 0);
    EXPECT_EQ(tree()->currentItem(), node("Ten"));
    // The selected game is now below "Second", yet the current profile stays "Default": the drop
    // changes the place of the game without counting as a selection.
    EXPECT_EQ(current(), "Default");
    EXPECT_FALSE(mngr->modified());
    EXPECT_TRUE(window.log.empty());
    EXPECT_EQ(readFile(app / "Kelvane.ini"), settingsBefore);

    QTest::mouseClick(button("butRefreshProfileList"), Qt::LeftButton);
    IniFile settings(app / "Kelvane.ini");
    EXPECT_EQ(settings.readString("Games", "10", ""), "Second");
    EXPECT_THAT(layout(), ElementsAre("Default:", "Second: Ten"));
    EXPECT_EQ(tree()->currentItem(), node("Ten")); // the selection survives the rebuild
    EXPECT_EQ(current(), "Second");                // which makes the game's profile current
}

// While dragging, the tree scrolls one line when the mouse is near its top or bottom edge.
TEST_F(ProfilesMngrTest, DraggingScrollsNearTheEdges) {
    addProfile("Default");
    for (int i = 0; i < 30; ++i) {
        // Starting at 100 keeps the numbers three digits long, P100 to P129, so their order as
        // text is also their order as numbers.
        addProfile("P" + std::to_string(100 + i));
    }
    start();
    QScrollBar* bar = tree()->verticalScrollBar();
    // Above 4, the middle position has room both ways: with a maximum of 5 the bar starts at 2 and
    // can still go to 1 or 3. Otherwise a scroll could be cut off at an end and look like none.
    ASSERT_GT(bar->maximum(), 4);
    const int height = tree()->viewport()->height();
    struct Case {
        int y;
        int step;
    };
    // Checks both sides of each border of the two 20-pixel bands: 19 scrolls up and 20 does not,
    // height - 21 stays put and height - 20 scrolls down. The bands stay apart only while the
    // viewport is at least 41 pixels high.
    for (const Case& c : std::vector<Case>{{0, -1},
                                           {19, -1},
                                           {20, 0},
                                           {height / 2, 0},
                                           {height - 21, 0},
                                           {height - 20, 1},
                                           {height - 1, 1}}) {
        // Back to the middle for each case, so the steps do not add up and run into an end.
        bar->setValue(bar->maximum() / 2);
        const int before = bar->value();
        mngr->TreeViewDragOver(QPoint(10, c.y));
        EXPECT_EQ(bar->value() - before, c.step * bar->singleStep()) << "y " << c.y;
    }
}

// Files dropped on the main window: ".kvx" exactly is moved in and listed; ".KVX" and other
// files are ignored; a name already in "Profiles" (also in other case) is never overwritten.
TEST_F(ProfilesMngrTest, DroppedFilesAreMovedInOrIgnored) {
    addProfile("Default");
    start();
    TempFolder outside;
    writeFile(outside / "New.kvx", "[Defaults]\nAverage=3\n");
    writeFile(outside / "Caps.KVX", "caps");
    writeFile(outside / "notes.txt", "notes");
    writeFile(outside / "Default.kvx", "intruder");
    writeFile(outside / "Later.kvx", "later");
    // Lies beside "Default.kvx" in the source folder, which needs a file system that distinguishes
    // case.
    writeFile(outside / "default.kvx", "same name in other case");
    const std::string defaultBefore = readFile(profiles / "Default.kvx");
    QMimeData data;
    QList<QUrl> urls;
    // The two clashing names come before "Later.kvx", so its arrival proves that a failed move
    // does not stop the rest of the list.
    for (const char* name :
         {"New.kvx", "Caps.KVX", "notes.txt", "Default.kvx", "default.kvx", "Later.kvx"}) {
        urls.append(QUrl::fromLocalFile(QString::fromStdString((outside / name).string())));
    }
    data.setUrls(urls);
    mngr->filesDropped(TProfilesMngr::droppedFilePaths(data));

    EXPECT_THAT(dialogs.errors, ElementsAre("Error moving file.", "Error moving file."));
    // One beep for each of the two refused moves; the files with other endings are passed over
    // without a sound.
    EXPECT_EQ(beeps, 2);
    EXPECT_FALSE(std::filesystem::exists(profiles / "default.kvx"));
    EXPECT_EQ(readFile(profiles / "New.kvx"), "[Defaults]\nAverage=3\n");
    EXPECT_EQ(readFile(profiles / "Later.kvx"), "later");
    EXPECT_EQ(readFile(profiles / "Default.kvx"), defaultBefore);
    // The refused file also stays where it was dragged from, so neither side of the clash loses
    // its content.
    EXPECT_EQ(readFile(outside / "Default.kvx"), "intruder");
    for (const char* stays : {"Caps.KVX", "notes.txt"}) {
        EXPECT_TRUE(std::filesystem::exists(outside / stays)) << stays;
        EXPECT_FALSE(std::filesystem::exists(profiles / stays)) << stays;
    }
    EXPECT_FALSE(std::filesystem::exists(outside / "New.kvx"));
    // Dropped files are sorted in: "New" was moved first but stands behind "Later".
    EXPECT_THAT(layout(), ElementsAre("Default:", "Later:", "New:"));
    EXPECT_EQ(current(), "Default");
}

TEST_F(ProfilesMngrTest, AddMovesTheChosenFilesAndListsThemAtTheEnd) {
    addProfile("Default");
    start();
    TempFolder outside;
    writeFile(outside / "Zed.kvx", "z");
    writeFile(outside / "Abc.kvx", "a");
    // "Gone.kvx" does not exist, so its move fails between two that succeed and the last file must
    // still be added.
    dialogs.fileAnswers = {{QString::fromStdString((outside / "Zed.kvx").string()),
                            QString::fromStdString((outside / "Gone.kvx").string()),
                            QString::fromStdString((outside / "Abc.kvx").string())}};
    mngr->add1Click();
    EXPECT_THAT(dialogs.inputs,
                ElementsAre("Add Kelvane Game Profile|Kelvane Game Profile (*.kvx)|kvx"));
    EXPECT_THAT(dialogs.errors, ElementsAre("Error moving file."));
    // The order of choosing is kept, "Zed" before "Abc", whereas dropped files are sorted.
    EXPECT_THAT(layout(), ElementsAre("Default:", "Zed:", "Abc:"));
    EXPECT_EQ(readFile(profiles / "Zed.kvx"), "z");
    // The catalogue has the same order as the tree: "Default" is 0, "Zed" 1 and "Abc" 2.
    EXPECT_EQ(mngr->Profiles()[2].path, profiles / "Abc.kvx");
}

TEST_F(ProfilesMngrTest, GameNodesShowTheirIdAsHint) {
    addProfile("Default");
    // A negative ID shows that the sign survives from the file to the hint.
    writeFile(app / "Games.ini", "[Games]\n-10=Negative\n");
    start();
    QTest::mouseMove(tree()->viewport(), at(node("Negative")));
    EXPECT_EQ(mngr->Hint(), "GameID=-10");
    // Moving on to a profile must clear the hint, or the last game's ID would stay on show.
    QTest::mouseMove(tree()->viewport(), at(node("Default")));
    EXPECT_EQ(mngr->Hint(), "");
}

// A game announces itself through the client library from another process: its profile is
// selected; an ID the game list does not know enables "Add game", which places the new game
// under "Default"; announcing it again keeps "Add game" disabled.
TEST_F(ProfilesMngrTest, GameAnnouncedThroughTheClientLibrary) {
    TempFolder runtime;
    // Set before the fork so that the game's process inherits it and both sides use the same
    // private folder.
    ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path().c_str());
    addProfile("Default");
    addProfile("Second");
    writeFile(app / "Games.ini", "[Games]\n10=Ten\n20=Twenty\n");
    writeFile(app / "Kelvane.ini", "[Games]\n20=Second\n");
    start();
    window.log.clear();

    // The game: sends 20 and 99 at the first go, 99 again at the second.
    int go[2];
    // The pipe is the starting signal: the child waits in read(), and each byte written by the
    // test lets it send its next group of IDs.
    ASSERT_EQ(::pipe(go), 0);
    const pid_t game = ::fork();
    ASSERT_GE(game, 0);
    if (game == 0) {
        ::close(go[1]);
        const auto send = [](std::int32_t id) {
            // Tries again while the library reports busy, at most 100 times with a pause of 10000
            // microseconds, so about one second in all.
            for (int tries = 0; tries < 100 && KV_SendGameID(id) == KV_BUSY; ++tries) {
                ::usleep(10000);
            }
        };
        char c = 0;
        // The child has closed its own writing end, so if the test's process ends early read()
        // returns 0 and the child leaves without sending instead of waiting for ever.
        if (::read(go[0], &c, 1) == 1) {
            send(20);
            send(99);
        }
        if (::read(go[0], &c, 1) == 1) {
            send(99);
        }
        ::_exit(0);
    }
    ::close(go[0]);

    // Declared before the channel, whose handler refers to it, so it is destroyed after the
    // channel.
    std::vector<std::int32_t> handled; // the window's default handling, after the hook
    platform::MessageChannel channel([](std::function<void()> call) {
        // Queues each call for the application's thread, so the panel's widgets are touched from
        // there and just while the event loop runs.
        QMetaObject::invokeMethod(qApp, std::move(call), Qt::QueuedConnection);
    });
    channel.addHook([this](std::int32_t id) { mngr->handleGameAnnounced(id); });
    // Runs after the hook for the same ID, so once an ID is in handled the panel has already dealt
    // with its announcement.
    channel.setDefaultHandler([&](std::int32_t id) {
        mngr->setLastGameId(id);
        handled.push_back(id);
    });
    // Opened before the first byte is written, so the game does not send before there is a
    // receiver.
    ASSERT_TRUE(channel.open()) << channel.errorText();

    ASSERT_EQ(::write(go[1], "g", 1), 1);
    // Waits with the event loop running, which the queued calls need in order to be delivered; a
    // plain sleep would hold them back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled.size() == 2; }, 10000));
    EXPECT_THAT(handled, ElementsAre(20, 99));
    // Two IDs but one selection: 99 is not in the game list, so it changes neither the profile nor
    // the selected node.
    EXPECT_THAT(window.log, ElementsAre("selected Second"));
    EXPECT_EQ(tree()->currentItem(), node("Twenty"));
    EXPECT_EQ(label("laGameID")->text(), "99");
    EXPECT_TRUE(button("btNewID")->isEnabled());

    dialogs.inputAnswers = {QString("Ninety-nine")};
    QTest::mouseClick(button("btNewID"), Qt::LeftButton);
    EXPECT_EQ(dialogs.inputs.back(), "New game|Game name|");
    EXPECT_FALSE(button("btNewID")->isEnabled());
    IniFile gameList(app / "Games.ini");
    // The game list is written at once, while the game's profile goes into the settings at the
    // next refresh, as the end of the test shows.
    EXPECT_EQ(gameList.readString("Games", "99", ""), "Ninety-nine");
    EXPECT_THAT(layout(), ElementsAre("Default: Ten Ninety-nine", "Second: Twenty"));

    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled.size() == 3; }, 10000));
    EXPECT_FALSE(button("btNewID")->isEnabled());
    // Now that 99 is known, its announcement selects the new node and makes "Default", the profile
    // above it, current.
    EXPECT_EQ(tree()->currentItem(), node("Ninety-nine"));
    EXPECT_EQ(current(), "Default");
    ::close(go[1]);
    int status = 0;
    ::waitpid(game, &status, 0);
    // True when the child ended by its own exit and not by a signal; waiting for it also clears
    // its entry from the process table.
    EXPECT_TRUE(WIFEXITED(status));

    // The next refresh writes the new game's place.
    QTest::mouseClick(button("butRefreshProfileList"), Qt::LeftButton);
    IniFile settings(app / "Kelvane.ini");
    EXPECT_EQ(settings.readString("Games", "99", ""), "Default");
}

} // namespace
