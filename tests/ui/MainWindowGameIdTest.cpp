// The real main window and engine: a game announcing itself through the engine's "KV_GameID"
// channel (the socket that NPClient.so sends to) reaches the profile manager's hook before the
// window's own handling, which loads the game's profile into the window.

#include "engine/Engine.h"
#include "platform/MessageChannel.h"
#include "settings/IniFile.h"
#include "settings/Parameters.h"
#include "tests/outputs/SharedMemTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/ScriptedWindowDialogs.h"
#include "ui/Kelvane_fm.h"
#include "ui/ProfilesMngr_fm.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::filesystem::path kAppDir = KELVANE_TEST_APP_DIR;

// The window's options on the real engine, with this test's own folders.
ui::TfmKelvane::Options realWindowOptions(const TempFolder& temp, const std::filesystem::path& app,
                                          const std::filesystem::path& socket,
                                          ScriptedWindowDialogs& dialogs) {
    ui::TfmKelvane::Options options;
    options.dialogs = &dialogs;
    options.autostartFile = temp / "autostart/Kelvane.desktop";
    options.makeEngine = [&temp, app, socket](EngineListener& listener) {
        EngineOptions engine;
        engine.applicationFolder = app;
        engine.executableFolder = kAppDir;
        engine.gameIdSocket = socket;
        engine.registryFile = temp / "registry.ini";
        engine.instanceLockFolder = temp / "lock";
        engine.listener = &listener;
        engine.namesFromEnvironment();
        return std::make_unique<Engine>(std::move(engine));
    };
    return options;
}

TEST(MainWindowGameId, AnnouncementThroughTheEnginesChannelLoadsTheGamesProfile) {
    if (!std::filesystem::exists(kAppDir / "NPClient.so")) {
        GTEST_SKIP() << "NPClient.so is not built in " << kAppDir;
    }
    TempFolder temp;
    shmtest::UniqueNames names;
    ScopedEnv shm("KELVANE_SHM_NAME", names.block.c_str());
    ScopedEnv mutex("KELVANE_MUTEX_NAME", names.mutex.c_str());
    ScopedEnv registry("GST_REGISTRY", (temp / "registry.bin").c_str());
    const std::filesystem::path app = temp / "app";
    const std::filesystem::path socket = temp / "run/KV_GameID";

    // A second profile for the game 4242, with an Average of its own; auto load on.
    std::filesystem::create_directories(app / "Profiles");
    {
        IniFile none(app / "none.ini");
        TProfile profile;
        profile.LoadProfile(none);
        profile.Average = 4;
        IniFile other(app / "Profiles/Other.kvx");
        profile.SaveProfile(other);
    }
    writeFile(app / "Games.ini", "[Games]\n4242=Game\n");
    writeFile(app / "Kelvane.ini", "[BinaryOptions]\nConfirmClose=0\nAutoMinimize=0\n"
                                   "AutoLoadProfile=1\nAutoSaveProfile=0\n[Games]\n4242=Other\n");

    ScriptedWindowDialogs dialogs;
    ui::TfmKelvane window(realWindowOptions(temp, app, socket, dialogs));
    ASSERT_TRUE(window.start()) << (dialogs.shown.empty() ? "" : dialogs.shown[0].toStdString());
    ui::TProfilesMngr* mngr = window.profilesMngr();
    ASSERT_NE(mngr, nullptr);
    ASSERT_EQ(mngr->profileName(), "Default");
    auto* average = window.findChild<QSlider*>("tbAverage");
    ASSERT_NE(average, nullptr);
    EXPECT_EQ(average->value(), 1);

    std::string error;
    ASSERT_TRUE(platform::MessageChannel::send(4242, socket, &error)) << error;
    // Delivered through the engine's wake-up on this thread's event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mngr->profileName() == "Other"; }, 10000));
    EXPECT_EQ(mngr->currentProfilePath(), app / "Profiles/Other.kvx");
    EXPECT_EQ(average->value(), 4);
    EXPECT_EQ(window.windowTitle(), "Kelvane - Other");
    EXPECT_EQ(window.engine().config().Profile, (app / "Profiles/Other.kvx").string());
    EXPECT_EQ(mngr->findChild<QLabel*>("laGameID")->text(), "4242");
    EXPECT_FALSE(mngr->findChild<QPushButton*>("btNewID")->isEnabled());

    EXPECT_TRUE(window.close());
    // The configured profile is the game's at the next start.
    IniFile settings(app / "Kelvane.ini");
    EXPECT_EQ(settings.readString("Games", "4242", ""), "Other");
    EXPECT_EQ(std::filesystem::path(settings.readString("Defaults", "Profile", "")).stem(),
              "Other");
}

// A start of the real window that fails after the settings file is open (here: the block's
// name is taken by an object others can write) writes nothing into it, at the failure or when
// the window goes.
TEST(MainWindowGameId, AFailedStartLeavesTheSettingsFileAsItWas) {
    if (!std::filesystem::exists(kAppDir / "NPClient.so")) {
        GTEST_SKIP() << "NPClient.so is not built in " << kAppDir;
    }
    TempFolder temp;
    shmtest::UniqueNames names;
    ScopedEnv shm("KELVANE_SHM_NAME", names.block.c_str());
    ScopedEnv mutex("KELVANE_MUTEX_NAME", names.mutex.c_str());
    ScopedEnv registry("GST_REGISTRY", (temp / "registry.bin").c_str());
    const std::filesystem::path app = temp / "app";
    std::filesystem::create_directories(app);
    const std::string settings = "[Defaults]\nThreshold=150\nAutoCenteringSpeed=25\n";
    writeFile(app / "Kelvane.ini", settings);
    const int fd = shm_open(("/" + names.block).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    close(fd);

    ScriptedWindowDialogs dialogs;
    {
        ui::TfmKelvane window(realWindowOptions(temp, app, temp / "run/KV_GameID", dialogs));
        EXPECT_FALSE(window.start());
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_NE(dialogs.shown[0].toStdString().find("is open to other users"), std::string::npos)
            << dialogs.shown[0].toStdString();
        window.close();
    }
    EXPECT_EQ(readFile(app / "Kelvane.ini"), settings);
}

} // namespace
