// The real main window and engine on a private X server: the X11 poller's keys reach the
// hotkeys and, through them, the capture and the centring; the Output page shows the synthetic
// input, the joystick that cannot be opened without /dev/uinput, and the SimConnect box.

#include "engine/Engine.h"
#include "platform/InputInjector.h"
#include "platform/Keys.h"
#include "platform/Uinput.h"
#include "tests/outputs/SharedMemTestSupport.h"
#include "tests/support/TempFolder.h"
#include "tests/ui/RecordingDialogs.h"
#include "ui/Kelvane_fm.h"
#include "ui/WindowOutputs.h"

#include <QCheckBox>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

const std::filesystem::path kAppDir = KELVANE_TEST_APP_DIR;
constexpr std::uint8_t kVkF9 = 0x78;
constexpr std::uint8_t kVkF10 = 0x79;

class MainWindowOutputsReal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kAppDir / "demo.avi")) {
            GTEST_SKIP() << "demo.avi is not built in " << kAppDir;
        }
        ui::TfmKelvane::Options options;
        options.dialogs = &dialogs;
        options.autostartFile = temp / "autostart/Kelvane.desktop";
        options.makeEngine = [this](EngineListener& listener) {
            EngineOptions engine;
            engine.applicationFolder = temp / "app";
            engine.executableFolder = kAppDir;
            engine.gameIdSocket = temp / "run/KV_GameID";
            engine.registryFile = temp / "registry.ini";
            engine.instanceLockFolder = temp / "lock";
            engine.listener = &listener;
            engine.namesFromEnvironment();
            return std::make_unique<Engine>(std::move(engine));
        };
        window = std::make_unique<ui::TfmKelvane>(std::move(options));
        ASSERT_TRUE(window->start());
        engine = &dynamic_cast<Engine&>(window->engine());
        keyboard = platform::InputInjector::createXTest();
        ASSERT_NE(keyboard, nullptr);
    }
    void TearDown() override {
        if (window) {
            window->close();
        }
    }

    void tick() { QMetaObject::invokeMethod(window->keyTimer(), "timeout"); }
    void settle() {
        for (int i = 0; i < 5; ++i) {
            tick();
        }
    }
    // One press and release of a key through the X server, each seen by one tick.
    void press(std::uint8_t virtualKey) {
        const std::uint16_t scan = platform::keys::scanCodeOf(virtualKey);
        keyboard->sendKey({scan, platform::kKeyScanCode});
        keyboard->flush();
        tick();
        keyboard->sendKey({scan, platform::kKeyScanCode | platform::kKeyUp});
        keyboard->flush();
        tick();
    }
    template <typename T>
    T* child(const char* name) {
        T* widget = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    shmtest::UniqueNames names;
    TempFolder temp;
    ScopedEnv shm{"KELVANE_SHM_NAME", names.block.c_str()};
    ScopedEnv mutex{"KELVANE_MUTEX_NAME", names.mutex.c_str()};
    ScopedEnv registry{"GST_REGISTRY", (temp / "registry.bin").c_str()};
    RecordingDialogs dialogs;
    std::unique_ptr<ui::TfmKelvane> window;
    Engine* engine = nullptr;
    std::unique_ptr<platform::InputInjector> keyboard;
};

TEST_F(MainWindowOutputsReal, KeysPolledFromTheServerPauseAndCentreThroughTheEngine) {
    engine->updateProfile([](TProfile& p) {
        p.setHotkey(Hotkey::PauseTracking, "F9");
        p.setHotkey(Hotkey::Centre, "F10");
        p.setHotkeyHold(Hotkey::Centre, false);
    });
    window->applyProfile();
    settle();

    // Stopped: the centre key centres at once (and keeps centring for the next ten frames),
    // on each press.
    press(kVkF10);
    EXPECT_EQ(engine->pipeline().centringCountdown.load(), 10);
    engine->pipeline().centreHotkeyHold(false);
    settle();
    press(kVkF10);
    EXPECT_EQ(engine->pipeline().centringCountdown.load(), 10);

    // The pause key starts the stopped capture, then pauses it.
    settle();
    press(kVkF9);
    EXPECT_EQ(engine->video().RunState(), TVideoManager::Running);
    settle();
    press(kVkF9);
    EXPECT_EQ(engine->video().RunState(), TVideoManager::Paused);
    EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown[0].toStdString();
}

TEST_F(MainWindowOutputsReal, OutputPageShowsWhatTheMachineOffers) {
    EXPECT_EQ(child<QLabel>("laInjector")->text().toStdString(), engine->injector().description());
    auto* joystick = child<QCheckBox>("cbJoystickOutput");
    if (platform::uinputWritable()) {
        EXPECT_TRUE(joystick->isEnabled());
    } else {
        // No virtual joystick can be made: greyed, off, and the hint says so.
        EXPECT_FALSE(joystick->isEnabled());
        EXPECT_FALSE(joystick->isChecked());
        EXPECT_FALSE(engine->profile().getOutput(OutputSwitch::PPJoy));
        EXPECT_EQ(child<QLabel>("imPPJoy")->toolTip(), ui::WindowOutputs::kJoystickNotFound);
        EXPECT_FALSE(child<QLabel>("laPPJoyHelp")->isHidden());
    }
    EXPECT_EQ(child<QCheckBox>("cbSimConnectOutput")->isEnabled(),
              engine->simConnect().available());
}

} // namespace
