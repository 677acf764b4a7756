#pragma once

// The main window over the recording engine, as the window's tests make it: a temporary
// folder for the engine's files and the start-up entry, the test's dialogs, and a hook that
// edits the engine's settings before start-up. `Base` is the GoogleTest fixture base
// (::testing::Test, or TestWithParam for parameterised tests).

#include "tests/support/FakeEngine.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/FakePoller.h"
#include "ui/KelvaneTray.h"
#include "ui/Kelvane_fm.h"

#include <QString>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

template <typename Base = ::testing::Test>
class MainWindowFixtureOf : public Base {
protected:
    using Prepare = std::function<void(FakeEngine&)>;

    // The options of a window over a new recording engine in `engineFolder`, with `dialogs`
    // for its message boxes; `prepare` edits the engine's settings before start-up. The test
    // adds any other option.
    ui::TfmKelvane::Options windowOptions(ui::Dialogs& dialogs, Prepare prepare = {}) {
        ui::TfmKelvane::Options options;
        options.dialogs = &dialogs;
        options.autostartFile = temp / "autostart/Kelvane.desktop";
        options.makeEngine = [this, prepare](EngineListener& listener) {
            auto fake = std::make_unique<FakeEngine>(listener, engineFolder);
            engine = fake.get();
            if (prepare) {
                prepare(*fake);
            }
            return fake;
        };
        return options;
    }
    // Starts the window (the start must succeed) and gives it a tray.
    static void start(ui::TfmKelvane& window) {
        EXPECT_TRUE(window.start());
        window.tray().setTrayAvailable(true);
    }
    static std::unique_ptr<ui::TfmKelvane> startedWindow(ui::TfmKelvane::Options options) {
        auto window = std::make_unique<ui::TfmKelvane>(std::move(options));
        start(*window);
        return window;
    }
    // The window started and shown, as a player sees it: the installed program's file, the
    // test's keyboard (not the machine's).
    std::unique_ptr<ui::TfmKelvane> startedShownWindow(ui::Dialogs& dialogs, FakeInput& input) {
        ui::TfmKelvane::Options options = windowOptions(dialogs);
        options.programFile = "/opt/Kelvane/kelvane";
        options.programFolder = temp.path();
        options.makeInputPoller = input.factory();
        auto window = startedWindow(std::move(options));
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }
    template <typename T>
    static T* child(QWidget& window, const char* name) {
        T* widget = window.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    TempFolder temp;
    std::filesystem::path engineFolder = temp.path();
    FakeEngine* engine = nullptr; // the window's, once it has made it
};

using MainWindowFixture = MainWindowFixtureOf<>;
