// The main window's side of the hotkeys and of the Output page, on a recording engine and a
// keyboard pressed by hand: hot keys reaching the boxes and the engine, the Keys page's fields
// and boxes, the input notices; the joystick's controller and failures, the key-output fields,
// the synthetic input and SimConnect.

#include "tests/ui/MainWindowFixture.h"
#include "ui/HotKeyEdit.h"
#include "ui/KelvaneTray.h"
#include "ui/Kelvane_fm.h"
#include "ui/WindowOutputs.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Drives the main window's hotkeys and Output page without a real keyboard, engine or clock. A
// test puts a key into the engine's profile with `bind`, holds keys down in the fake poller and
// raises the key timer by hand; the window then polls, and the test reads the outcome from the
// boxes, the profile and the commands the engine recorded. `engine`, `input` and `dialogs` are
// shared by the fixture and the window. `started` comes first, since it sets `engine`; after a
// `bind` or an earlier press, `settle` comes before the next press that must count as a single
// tap.
constexpr std::uint8_t kVkF5 = 0x74;
constexpr std::uint8_t kVkF6 = 0x75;

// The hotkey slot that switches an axis.
constexpr int axisSlot(int axis) {
    // The axis number is an offset from the yaw slot, so the axis slots must follow AxisYaw
    // without a gap and in the order of AxisIndex.
    return Hotkey::AxisYaw + axis;
}

// Answers at once instead of waiting for a user: Yes to a question, Abort to a warning. The texts
// go into one list in the order they came, so a test can check their number and order together.
class RecordingDialogs final : public ui::Dialogs {
public:
    std::vector<QString> shown;

    void error(QWidget*, const QString& text) override { shown.push_back(text); }
    void message(QWidget*, const QString& text) override { shown.push_back(text); }
    QMessageBox::StandardButton question(QWidget*, const QString& text,
                                         QMessageBox::StandardButtons) override {
        shown.push_back(text);
        return QMessageBox::Yes;
    }
    QMessageBox::StandardButton warning(QWidget*, const QString& text) override {
        shown.push_back(text);
        return QMessageBox::Abort;
    }
    // Returns an empty name and leaves no trace in `shown`, so a file prompt cannot be detected
    // through that list.
    QString openFile(QWidget*, const QString&) override { return {}; }
};

// Each window is a local of its test, so it is destroyed before `dialogs`, `input` and the
// temporary folder that its options refer to. `engine` points into that window and must not be
// used once the window is gone.
class MainWindowHotkeysTest : public MainWindowFixture {
protected:
    // `prepare` is captured by value because the lambda outlives this call inside the options and
    // runs when the window makes its engine. It runs after ConfirmClose is cleared, so a test can
    // still set that option again.
    std::unique_ptr<ui::TfmKelvane> started(Prepare prepare = {}) {
        ui::TfmKelvane::Options options = windowOptions(dialogs, [prepare](FakeEngine& fake) {
            fake.mutableConfig().setBinaryOptions(BinaryOption::ConfirmClose, false);
            if (prepare) {
                prepare(fake);
            }
        });
        options.programFolder = temp.path();
        options.makeInputPoller = input.factory();
        // The window's time is `input.nowMs`, which moves only when a test or `tick` adds to it,
        // so delays are exact and need no real waiting.
        options.tickCount = input.clock();
        return startedWindow(std::move(options));
    }
    // Gives a slot a key through the profile, as a profile switch does.
    void bind(ui::TfmKelvane& window, int slot, const char* key) {
        engine->mutableProfile().setHotkey(slot, key);
        // The line above changes only the engine's profile; the window's key fields and hotkeys
        // follow it when the profile is applied.
        window.applyProfile();
    }
    // One tick of the 55 ms key timer.
    void tick(ui::TfmKelvane& window) {
        // QTimer's timeout is a private signal that cannot be emitted from here, so it is raised
        // by name through the meta-object. The window's handler has run by the time this returns.
        QMetaObject::invokeMethod(window.keyTimer(), "timeout");
        // The clock moves after the poll, so a handler sees the time as it was before the tick.
        // Delay sums in the tests must count these 55 ms for each earlier tick.
        input.nowMs += 55;
    }
    // Ticks enough for every key counter to leave its start and double-tap states.
    void settle(ui::TfmKelvane& window) {
        // Five ticks also move the clock by 5 x 55 = 275 ms.
        for (int i = 0; i < 5; ++i) {
            tick(window);
        }
    }
    // One tick with the key down and one with it up, 110 ms in all. Only this key is released, so
    // a modifier that the test put into `down` beforehand stays held. Two calls in a row for the
    // same key make a double tap.
    void press(ui::TfmKelvane& window, std::uint8_t key) {
        input.poller->down.insert(key);
        tick(window);
        input.poller->down.erase(key);
        tick(window);
    }

    RecordingDialogs dialogs;
    FakeInput input;
};

// One hotkey slot, the object name of its box, and a reader of the matching profile switch. The
// box name also names the test instance, so it must be unique among the cases and hold only
// characters GoogleTest accepts in a name.
struct SwitchCase {
    int slot;
    const char* box;
    std::function<bool(const TProfile&)> profileSwitch;
};

// WithParamInterface adds only the parameter, as the fixture already derives from ::testing::Test;
// TestWithParam would bring in a second Test base.
class HotkeySwitchTest : public MainWindowHotkeysTest,
                         public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(HotkeySwitchTest, PressTogglesTheBoxAndTheProfileSwitchWithoutMarkingIt) {
    auto window = started();
    bind(*window, GetParam().slot, "F5");
    auto* box = child<QCheckBox>(*window, GetParam().box);
    // The switches may start on or off, so the checks compare with the state found here, not with
    // a fixed value.
    const bool before = box->isChecked();
    settle(*window);
    press(*window, kVkF5);
    EXPECT_EQ(box->isChecked(), !before);
    EXPECT_EQ(GetParam().profileSwitch(engine->profile()), !before);
    EXPECT_EQ(window->windowTitle(), "Kelvane - Default"); // a hotkey is no profile edit
    settle(*window); // a press right after the release would be a double tap
    press(*window, kVkF5);
    EXPECT_EQ(box->isChecked(), before);
    EXPECT_EQ(GetParam().profileSwitch(engine->profile()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Slots, HotkeySwitchTest,
    testing::Values(SwitchCase{Hotkey::AxisYaw, "cbAxisEnabledYaw",
                               [](const TProfile& p) { return p.getAxisEnabled(AxisIndex::Yaw); }},
                    SwitchCase{axisSlot(AxisIndex::Z), "cbAxisEnabledZ",
                               [](const TProfile& p) { return p.getAxisEnabled(AxisIndex::Z); }},
                    SwitchCase{Hotkey::Mouse, "cbMouseOutput",
                               [](const TProfile& p) { return p.getOutput(OutputSwitch::Mouse); }},
                    SwitchCase{Hotkey::SixDOF, "cbTIROutput",
                               [](const TProfile& p) { return p.getOutput(OutputSwitch::TIR); }},
                    SwitchCase{
                        Hotkey::SimConnect, "cbSimConnectOutput",
                        [](const TProfile& p) { return p.getOutput(OutputSwitch::SimConnect); }},
                    SwitchCase{Hotkey::Keymap, "cbKeymapOutput",
                               [](const TProfile& p) { return p.getOutput(OutputSwitch::Keys); }}),
    [](const testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.box); });

TEST_F(MainWindowHotkeysTest, PauseKeyPausesAndResumesThroughTheEngine) {
    auto window = started();
    bind(*window, Hotkey::PauseTracking, "Ctrl+F6");
    // Started on the engine itself, before `from` is taken, so that this command is not among
    // those compared at the end.
    engine->startStop(); // running
    settle(*window);
    const std::size_t from = engine->commands.size();
    // Without Ctrl the key is another hotkey.
    press(*window, kVkF6);
    EXPECT_EQ(engine->runState(), 1);
    // Ctrl is never taken out of `down`, so the second F6 press below is Ctrl+F6 as well.
    input.poller->down.insert(platform::keys::kVkControl);
    press(*window, kVkF6);
    EXPECT_EQ(engine->runState(), 2);
    EXPECT_EQ(child<QPushButton>(*window, "butStart")->text(), "Resume");
    settle(*window);
    press(*window, kVkF6);
    EXPECT_EQ(engine->runState(), 1);
    // Exactly two commands: the press of F6 without Ctrl must have sent none.
    EXPECT_EQ(engine->commandsSince(from),
              (std::vector<std::string>{"pauseResume", "pauseResume"}));
}

TEST_F(MainWindowHotkeysTest, CentreAndSmoothingKeysReachTheEngine) {
    auto window = started();
    // Set before `bind`, whose applyProfile carries it to the window together with the key.
    engine->mutableProfile().setHotkeyHold(Hotkey::Centre, false);
    bind(*window, Hotkey::Centre, "F5");
    bind(*window, Hotkey::SmoothStable, "A");
    bind(*window, Hotkey::SmoothRaw, "B");
    settle(*window);
    auto& commands = engine->outputs.commands;
    // Drops what start-up and the three binds recorded, so the exact comparison below covers the
    // presses alone.
    commands.clear();
    press(*window, kVkF5);
    // The virtual-key code of a letter is its upper-case ASCII code, so the character itself
    // serves as the key: 'A' is 0x41.
    press(*window, 'A');
    press(*window, 'B');
    EXPECT_EQ(commands,
              (std::vector<std::string>{"centreHotkey", "toggleSmoothStable", "toggleSmoothRaw"}));
}

TEST_F(MainWindowHotkeysTest, ApplyingAnotherProfileRebindsTheKeys) {
    auto window = started();
    bind(*window, Hotkey::AxisYaw, "F5");
    auto* yaw = child<QCheckBox>(*window, "cbAxisEnabledYaw");
    EXPECT_EQ(child<HotKeyEdit>(*window, "hkYaw")->text(), "F5");
    bind(*window, Hotkey::AxisYaw, "F6");
    EXPECT_EQ(child<HotKeyEdit>(*window, "hkYaw")->text(), "F6");
    settle(*window);
    const bool before = yaw->isChecked();
    // The replaced key comes first, against the same `before`: if it still worked, this check
    // would fail before F6 could flip the box back.
    press(*window, kVkF5);
    EXPECT_EQ(yaw->isChecked(), before);
    press(*window, kVkF6);
    EXPECT_EQ(yaw->isChecked(), !before);
}

TEST_F(MainWindowHotkeysTest, DoubleTapShowsHoldModeAndSwitchesTheAxisOff) {
    auto window = started();
    bind(*window, Hotkey::AxisYaw, "F5");
    auto* yaw = child<QCheckBox>(*window, "cbAxisEnabledYaw");
    auto* hold = child<QCheckBox>(*window, "cbYawKeyHold");
    ASSERT_FALSE(hold->isChecked());
    settle(*window);
    press(*window, kVkF5); // the first tap toggles
    input.poller->down.insert(kVkF5);
    // Counted from the first tick, the key is down at 0 ms, up at 55 ms and down again at 110 ms.
    tick(*window); // down again after one tick up: a double tap
    EXPECT_TRUE(hold->isChecked());
    EXPECT_TRUE(engine->profile().getHotkeyHold(Hotkey::AxisYaw));
    // Off is the result whichever way the first tap left the box: going into hold mode switches
    // the axis off, it does not toggle it.
    EXPECT_FALSE(yaw->isChecked());
    EXPECT_FALSE(engine->profile().getAxisEnabled(AxisIndex::Yaw));
    EXPECT_EQ(window->windowTitle(), "Kelvane - Default");
}

TEST_F(MainWindowHotkeysTest, EditedFieldsApplyAfterTheirDelayAndTheBoxesStoreTheirFlags) {
    auto window = started();
    bind(*window, Hotkey::AxisYaw, "F5");
    settle(*window);
    auto* field = child<HotKeyEdit>(*window, "hkYaw");
    auto* yaw = child<QCheckBox>(*window, "cbAxisEnabledYaw");
    const bool before = yaw->isChecked();
    QTest::keyClick(field, Qt::Key_F6);
    EXPECT_EQ(field->text(), "F6");
    // Every hotkey is off until the fields are applied.
    press(*window, kVkF5);
    press(*window, kVkF6);
    EXPECT_EQ(yaw->isChecked(), before);
    EXPECT_EQ(engine->profile().getHotkey(Hotkey::AxisYaw), "F5");
    // The two presses above took four ticks, 220 ms, so the next tick comes 1720 ms after the
    // edit.
    input.nowMs += 1500;
    tick(*window);
    EXPECT_EQ(engine->profile().getHotkey(Hotkey::AxisYaw), "F6");
    // A key typed into a field is an edit of the profile and marks the title, unlike a switch made
    // by a hotkey.
    EXPECT_EQ(window->windowTitle(), "Kelvane - Default  (modified)");
    settle(*window);
    press(*window, kVkF6);
    EXPECT_EQ(yaw->isChecked(), !before);

    // cbKeyBeepClick and cbKeyHoldClick; the hold box also puts the slot's function off.
    child<QCheckBox>(*window, "cbYawKeyBeep")->click();
    EXPECT_FALSE(engine->profile().getHotkeyBeep(Hotkey::AxisYaw));
    // Checked first so that the hold box has something to switch off, whatever the earlier presses
    // left.
    yaw->setChecked(true);
    child<QCheckBox>(*window, "cbYawKeyHold")->click();
    EXPECT_TRUE(engine->profile().getHotkeyHold(Hotkey::AxisYaw));
    EXPECT_FALSE(yaw->isChecked());
    child<QCheckBox>(*window, "cbSmoothRawKeyHold")->click();
    // Raw smoothing is switched off by a command to the engine, so the record is checked here
    // instead of a box.
    EXPECT_EQ(engine->outputs.commands.back(), "smoothRawOff");
}

// The ticks are raised by hand here too, so this covers the window's handling of keys while it is
// in the tray, not the running of the timer.
TEST_F(MainWindowHotkeysTest, HotkeysWorkFromTheTray) {
    auto window = started();
    bind(*window, axisSlot(AxisIndex::Roll), "F5");
    window->show();
    window->tray().minimize();
    ASSERT_TRUE(window->tray().Visible());
    settle(*window);
    auto* roll = child<QCheckBox>(*window, "cbAxisEnabledRoll");
    const bool before = roll->isChecked();
    press(*window, kVkF5);
    EXPECT_EQ(roll->isChecked(), !before);
}

TEST_F(MainWindowHotkeysTest, NoInputDeviceIsReportedOnceAndNoticesAreShownOnTheKeysPage) {
    input.error = "Failed to init DX keyboard";
    {
        // The block ends the first window before the second is made, as both use the same `engine`
        // pointer, input and folder.
        auto window = started();
        EXPECT_EQ(dialogs.shown, std::vector<QString>{"Failed to init DX keyboard"});
        // The window is not shown in this test, so isVisible would be false for every label;
        // isHidden tells whether the label itself was hidden.
        EXPECT_TRUE(child<QLabel>(*window, "laInputNotice")->isHidden());
        settle(*window); // ticks without a poller do nothing
    }
    dialogs.shown.clear();
    input.error.clear();
    input.notice = "Hotkeys cannot see the keyboard while a Wayland window has the focus";
    auto window = started();
    EXPECT_TRUE(dialogs.shown.empty());
    auto* notice = child<QLabel>(*window, "laInputNotice");
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->text().toStdString(), input.notice);
}

// --- The Output page.

TEST_F(MainWindowHotkeysTest, MissingControllerGreysTheJoystickBoxWithItsHint) {
    auto window = started();
    engine->mutableProfile().PPJoyControllerNumber = 5;
    engine->mutableProfile().setOutput(OutputSwitch::PPJoy, true);
    window->applyProfile();
    auto* box = child<QCheckBox>(*window, "cbJoystickOutput");
    auto* status = child<QLabel>(*window, "imPPJoy");
    auto* help = child<QLabel>(*window, "laPPJoyHelp");
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(box->isChecked());
    // The switch is cleared in the profile too, not only in the box, so the profile does not ask
    // for an output that could not be opened.
    EXPECT_FALSE(engine->profile().getOutput(OutputSwitch::PPJoy));
    EXPECT_EQ(status->toolTip(), "PPJoy virtual joystick not found.");
    EXPECT_FALSE(help->isHidden());
    EXPECT_TRUE(help->text().contains(QString::fromStdString(engine->outputs.openError)));
    EXPECT_TRUE(dialogs.shown.empty());
    // Its link tells what the user can do.
    emit help->linkActivated(QStringLiteral("help"));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.shown[0].contains("uinput"));
    EXPECT_TRUE(dialogs.shown[0].contains("udev"));

    // Another controller number opens it.
    child<QSpinBox>(*window, "udPPJoyController")->setValue(2);
    EXPECT_EQ(engine->outputs.commands.back(), "openJoystick(2)");
    EXPECT_EQ(engine->profile().PPJoyControllerNumber, 2);
    EXPECT_TRUE(box->isEnabled());
    EXPECT_TRUE(status->toolTip().isEmpty());
    EXPECT_TRUE(help->isHidden());
    // Opening the controller only enables the box. It stays unchecked until this click, which
    // would do nothing on a disabled box.
    box->click();
    EXPECT_TRUE(engine->profile().getOutput(OutputSwitch::PPJoy));
}

TEST_F(MainWindowHotkeysTest, JoystickFailureIsShownOnceAndSwitchesTheOutputOff) {
    auto window = started();
    auto* box = child<QCheckBox>(*window, "cbJoystickOutput");
    box->click();
    ASSERT_TRUE(engine->profile().getOutput(OutputSwitch::PPJoy));
    // Calls the listener directly, as the engine does to report a failed output.
    engine->listener().outputFailed(OutputFailure::Joystick,
                                    "PPJoy device deleted. Exiting read loop.");
    EXPECT_EQ(dialogs.shown, std::vector<QString>{"PPJoy device deleted. Exiting read loop."});
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(engine->profile().getOutput(OutputSwitch::PPJoy));
    // Checking it again resumes the output.
    box->click();
    EXPECT_TRUE(engine->profile().getOutput(OutputSwitch::PPJoy));
}

TEST_F(MainWindowHotkeysTest, KeyFieldsReachTheKeyMapAfterTheirDelay) {
    auto window = started();
    auto* pos = child<HotKeyEdit>(*window, "hkKeyOutputYawPos");
    auto* neg = child<HotKeyEdit>(*window, "hkKeyOutputPanZNeg");
    auto& commands = engine->outputs.commands;
    commands.clear();
    EXPECT_EQ(pos->toolTip(), "Yaw right");
    EXPECT_EQ(neg->toolTip(), "Move forward");
    // A single key only: a key with a modifier is refused.
    QTest::keyClick(pos, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(pos->text(), "None");
    QTest::keyClick(pos, Qt::Key_A);
    QTest::keyClick(neg, Qt::Key_Left);
    // One clear for each accepted key: the refused Ctrl+A sent nothing, and the old key map is
    // dropped at the edit, before the new keys apply.
    EXPECT_EQ(commands, (std::vector<std::string>{"clearKeyMap", "clearKeyMap"}));
    input.nowMs += 1000;
    tick(*window);
    EXPECT_EQ(commands.size(), 2u); // the delay runs from the last change
    // The tick above came 1000 ms after the last change and added 55, so the next one comes at
    // 1555 ms, when the delay is over.
    input.nowMs += 500;
    tick(*window);
    EXPECT_EQ(commands.back(), "applyKeyOutputs");
    EXPECT_EQ(engine->profile().getOutputKey(AxisIndex::Yaw, KeyDirection::Pos), "A");
    EXPECT_EQ(engine->profile().getOutputKey(AxisIndex::Z, KeyDirection::Neg), "Left");
    EXPECT_EQ(window->windowTitle(), "Kelvane - Default  (modified)");
    // A profile's keys are applied at once.
    engine->mutableProfile().setOutputKey(AxisIndex::Pitch, KeyDirection::Pos, "F5");
    window->applyProfile();
    EXPECT_EQ(child<HotKeyEdit>(*window, "hkKeyOutputPitchPos")->text(), "F5");
    EXPECT_EQ(commands.back(), "applyKeyOutputs");
}

TEST_F(MainWindowHotkeysTest, OutputPageNamesTheSyntheticInput) {
    auto window = started();
    EXPECT_EQ(child<QLabel>(*window, "laInjector")->text().toStdString(), engine->outputs.injector);
}

TEST_F(MainWindowHotkeysTest, SimConnectBoxIsGreyedWithoutTheLibraryAndFollowsItsSwitch) {
    {
        // The library is taken away and the switch set before start-up, so the start itself has to
        // clear the switch.
        auto window = started([](FakeEngine& fake) {
            fake.outputs.simConnectLibrary = false;
            fake.mutableProfile().setOutput(OutputSwitch::SimConnect, true);
        });
        auto* box = child<QCheckBox>(*window, "cbSimConnectOutput");
        EXPECT_FALSE(box->isEnabled());
        EXPECT_FALSE(box->isChecked());
        EXPECT_FALSE(engine->profile().getOutput(OutputSwitch::SimConnect));
        // Neither its hotkey nor a profile switches it on.
        bind(*window, Hotkey::SimConnect, "F5");
        settle(*window);
        press(*window, kVkF5);
        // The profile asks for the output again, and applying it must clear the switch a second
        // time, still without a message.
        engine->mutableProfile().setOutput(OutputSwitch::SimConnect, true);
        window->applyProfile();
        EXPECT_FALSE(box->isChecked());
        EXPECT_FALSE(engine->profile().getOutput(OutputSwitch::SimConnect));
        EXPECT_TRUE(dialogs.shown.empty());
    }
    auto window = started();
    auto* box = child<QCheckBox>(*window, "cbSimConnectOutput");
    EXPECT_TRUE(box->isEnabled());
    auto& commands = engine->outputs.commands;
    box->click();
    EXPECT_EQ(commands.back(), "setSimConnectOutput(1)");
    box->click();
    EXPECT_EQ(commands.back(), "setSimConnectOutput(0)");
    engine->mutableProfile().setOutput(OutputSwitch::SimConnect, true);
    // Without this the search below would find the command left by the first click.
    commands.clear();
    window->applyProfile();
    EXPECT_TRUE(box->isChecked());
    // Searched for instead of read from the back, because applying a profile records other
    // commands after it, such as applyKeyOutputs.
    EXPECT_NE(std::find(commands.begin(), commands.end(), "setSimConnectOutput(1)"),
              commands.end());
}

} // namespace
