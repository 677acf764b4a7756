/*
 * Drives Hotkeys tick by tick with scripted key states and a hand-moved clock, then compares its
 * callbacks with expected events. Hotkeys reads keys through FakePoller and answers through
 * FakeActions and the beep handler, which write to one log, so the order between beeps and actions
 * is checked as well. A key set with bind() counts only once the fields are applied, either by
 * ApplyHotKeys or when the delay begun by HotKeyChange runs out. Applying logs events of its own,
 * so tests that look only at key events clear the log afterwards.
 */
#include "engine/Hotkeys.h"

#include "platform/Beep.h"
#include "platform/Keys.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace keys = platform::keys;
using engine::Hotkeys;

// The keys and buttons held during one tick, e.g. "Shift+Ctrl+F5", "RCtrl+F5", "MMB", "Num 8";
// "Byte0" sets the state byte that no key has.
platform::InputState stateOf(const std::string& held) {
    // An empty text gives no token, so nothing is marked down: that is how the timelines write a
    // tick with every key released.
    platform::InputState state;
    std::stringstream tokens(held);
    for (std::string token; std::getline(tokens, token, '+');) {
        if (token == "MMB") {
            state.mouseButtons[platform::kMouseMiddle] = keys::kKeyDown;
            continue;
        }
        std::uint8_t index = 0;
        if (token == "Shift") {
            index = keys::kStateLeftShift;
        } else if (token == "RShift") {
            index = keys::kStateRightShift;
        } else if (token == "Ctrl") {
            index = keys::kStateLeftCtrl;
        } else if (token == "RCtrl") {
            index = keys::kStateRightCtrl;
        } else if (token == "Alt") {
            index = keys::kStateLeftAlt;
        } else if (token == "RAlt") {
            index = keys::kStateRightAlt;
        } else if (token != "Byte0") {
            // Ordinary names go through the same parser as bind(), so a binding and a held key
            // agree on what "Num 8" means. A name it cannot parse gives 0 and fails the test
            // instead of passing as a key that never fires.
            const std::uint16_t shortcut = keys::textToShortcut(token);
            EXPECT_NE(shortcut, 0) << "unknown key " << token;
            index = keys::stateIndex(keys::virtualKeyOf(shortcut));
        }
        state.keys[index] = keys::kKeyDown;
    }
    return state;
}

class FakePoller final : public platform::InputPoller {
public:
    bool poll(platform::InputState& state) override {
        ++polls;
        // Returns before touching state, so the held keys do not reach the caller when a read
        // fails.
        if (failing) {
            return false;
        }
        // Held keys are ORed in, so whatever the caller's state already marks as down stays down.
        for (std::size_t i = 0; i < state.keys.size(); ++i) {
            state.keys[i] |= held.keys[i];
        }
        for (std::size_t i = 0; i < state.mouseButtons.size(); ++i) {
            state.mouseButtons[i] |= held.mouseButtons[i];
        }
        return true;
    }
    std::string_view name() const override { return "fake"; }

    platform::InputState held;
    bool failing = false;
    int polls = 0;
};

// Records what the hotkeys do, as "<tick>:<event>", and models the switches and the run
// state the way the main window does.
class FakeActions final : public engine::HotkeyActions {
public:
    void centre() override { record("centre"); }
    // Run state 1 is running and 2 is paused: 1 logs "pause" and becomes 2, 2 logs "resume" and
    // becomes 1, and any other value logs "start" and becomes 1.
    void pauseOrResume() override {
        record(runState == 1 ? "pause" : runState == 2 ? "resume" : "start");
        runState = runState == 1 ? 2 : 1;
    }
    void toggleSmoothStable() override { record("stable"); }
    void toggleSmoothRaw() override { record("raw"); }
    // Flips first, so the logged value is the new one: the first toggle of a slot that starts on
    // logs "=0". The suffix appears when toggling() is false during the callback; expected events
    // without it therefore also check that Hotkeys reports toggling at that moment.
    void toggleSwitch(int slot) override {
        switches[static_cast<std::size_t>(slot)] = !switches[static_cast<std::size_t>(slot)];
        record("toggle:" + std::to_string(slot) + "=" +
               (switches[static_cast<std::size_t>(slot)] ? "1" : "0") +
               (hotkeys->toggling() ? "" : " (not toggling)"));
    }
    // Slots below 4, such as Centre and SmoothStable, are plain actions with no switch to clear,
    // so for them the call is only logged.
    void switchOff(int slot) override {
        if (slot >= 4) {
            switches[static_cast<std::size_t>(slot)] = false;
        }
        record("off:" + std::to_string(slot));
    }
    void showHold(int slot, bool hold) override {
        record("hold:" + std::to_string(slot) + "=" + (hold ? "1" : "0"));
    }
    // Stands for the key field on screen. 0 is an empty field, and applying it stores an empty
    // text in the profile.
    std::uint16_t fieldShortcut(int slot) override {
        return fields[static_cast<std::size_t>(slot)];
    }
    void focusAwayFromFields() override { record("focus"); }
    void profileModified() override { record("modified"); }

    void record(const std::string& event) { log.push_back(std::to_string(tick) + ":" + event); }

    Hotkeys* hotkeys = nullptr;
    std::vector<std::string> log;
    int tick = 0;
    int runState = 1; // running
    std::array<bool, Hotkeys::kSlotCount> switches{true, true, true, true, true, true, true, true,
                                                   true, true, true, true, true, true, true};
    std::array<std::uint16_t, Hotkeys::kSlotCount> fields{};
};

// The beep handler is a plain function without a context argument, so it finds the current test's
// log through this pointer.
FakeActions* beepTarget = nullptr;
void recordBeep() {
    if (beepTarget != nullptr) {
        beepTarget->record("beep");
    }
}

class HotkeysTest : public testing::Test {
protected:
    HotkeysTest() {
        // The profile file's defaults: every beep on, only the centre key in hold mode.
        for (int slot = 0; slot < Hotkeys::kSlotCount; ++slot) {
            profile.setHotkeyBeep(slot, true);
            profile.setHotkeyHold(slot, slot == Hotkey::Centre);
        }
        // Closes the circle between the two objects: hotkeys is built last, from a reference to
        // actions, so the pointer back can only be set here. toggleSwitch() dereferences it.
        actions.hotkeys = &hotkeys;
        beepTarget = &actions;
        platform::setBeepHandler(&recordBeep);
    }
    // The handler is process-wide and would outlive the fixture, so both it and the pointer to the
    // dying actions object are cleared.
    ~HotkeysTest() override {
        platform::setBeepHandler(nullptr);
        beepTarget = nullptr;
    }

    void bind(int slot, const char* text) {
        actions.fields[static_cast<std::size_t>(slot)] = keys::textToShortcut(text);
    }
    // One tick of the key timer with `held` down.
    void tick(const std::string& held = {}) {
        poller.held = stateOf(held);
        // Runs before the clock and the tick number move, so events carry the index of the tick
        // whose keys caused them.
        hotkeys.ManageKeyPress();
        now += Hotkeys::kTickMs;
        ++actions.tick;
    }

    TProfile profile;
    FakeActions actions;
    FakePoller poller;
    // Starts 1024 ms below the wrap. With 55 ms ticks, the twentieth tick of a test is the first
    // to read a wrapped value: 19 * 55 = 1045, which reads as 21.
    std::uint32_t now = 0xFFFFFC00u; // the tick count wraps during the tests
    Hotkeys hotkeys{profile, actions, &poller, [this] { return now; }};
};

struct Binding {
    int slot;
    const char* text;
};

// One scripted run. Entry i of ticks is what is held during tick i, and expected numbers its
// events the same way; repeating a key keeps it down, and an empty entry releases it.
struct Timeline {
    const char* name;
    std::vector<Binding> bindings;
    std::vector<std::pair<int, bool>> holds; // changes to the default modes
    std::vector<int> silent;                 // slots whose beep is off
    bool middleMouse = false;
    bool fromStart = false; // else four idle ticks first: no action runs before the fifth tick
    std::vector<std::string> ticks;
    std::vector<std::string> expected;
};

// In the yaw case, the press at 0 turns the axis off and the one at 4, too late for a double tap,
// turns it on. The press at 6 comes two ticks after that, so it is a double tap: switch off, hold
// on. From then on the press at 11 gives 1 and the release at 12 gives 0. Centre starts in hold
// mode, which is why it also acts on release until a double tap ends that.
const Timeline kTimelines[] = {
    {"ModifiersMatchExactly",
     {{Hotkey::SmoothStable, "Ctrl+F5"}, {Hotkey::SmoothRaw, "F5"}},
     {},
     {},
     false,
     false,
     // Shift is also down, then the right Ctrl, then no modifier, then Alt; the state byte
     // of "no key" never fires the unbound slots.
     {"Shift+Ctrl+F5", "", "", "", "RCtrl+F5", "", "", "", "F5", "", "", "", "Alt+F5", "", "Byte0"},
     {"4:beep", "4:stable", "8:beep", "8:raw"}},
    {"KeyDownAtStartFlipsTheMode",
     {{4, "F6"}, {Hotkey::PauseTracking, "F7"}},
     {},
     {},
     false,
     true,
     {"F6+F7", "F6+F7", "", "", "", "", "F6", ""},
     {"0:off:4", "0:hold:4=1", "0:beep", "6:beep", "6:toggle:4=1", "7:toggle:4=0"}},
    {"DoubleTapOfPausePausesThenResumes",
     {{Hotkey::PauseTracking, "P"}},
     {{Hotkey::PauseTracking, true}}, // a stored hold flag does not give the pause key one
     {},
     false,
     false,
     {"P", "", "P", "", ""},
     {"0:beep", "0:pause", "2:beep", "2:resume"}},
    {"DoubleTapOfYawSetsHoldAndUnchecksTheAxis",
     {{4, "Y"}},
     {},
     {},
     false,
     false,
     {"Y", "", "", "", "Y", "", "Y", "", "", "", "", "Y", ""},
     {"0:beep", "0:toggle:4=0", "4:beep", "4:toggle:4=1", "6:off:4", "6:hold:4=1", "6:beep",
      "11:beep", "11:toggle:4=1", "12:toggle:4=0"}},
    {"PressesThreeTicksApartToggleTwice",
     {{Hotkey::Mouse, "M"}},
     {},
     {},
     false,
     false,
     {"M", "", "", "", "M", ""},
     {"0:beep", "0:toggle:10=0", "4:beep", "4:toggle:10=1"}},
    {"MiddleButtonIsACentreKeyWithDoubleTaps",
     {},
     {},
     {},
     true,
     false,
     {"MMB", "MMB", "", "MMB", "", "", "", "", "MMB", ""},
     {"0:beep", "0:centre", "2:centre", "3:off:1", "3:hold:1=0", "3:beep", "8:beep", "8:centre"}},
    {"MiddleButtonWithoutMiddleMouse", {}, {}, {}, false, false, {"MMB", "", "MMB", ""}, {}},
    {"OneKeyOnSeveralSlotsFiresAllInActionOrder",
     {{Hotkey::Joystick, "F9"},
      {Hotkey::SmoothRaw, "F9"},
      {Hotkey::SmoothStable, "F9"},
      {Hotkey::PauseTracking, "F9"},
      {Hotkey::Centre, "F9"}},
     {},
     {},
     false,
     false,
     {"F9", ""},
     {"0:beep", "0:centre", "0:beep", "0:pause", "0:beep", "0:stable", "0:beep", "0:raw", "0:beep",
      "0:toggle:11=0", "1:centre"}},
    {"ExtendedKeysAreNotTheirKeypadTwins",
     {{4, "Up"}, {5, "Num 8"}, {6, "Ins"}, {7, "Num 0"}},
     {},
     {},
     false,
     false,
     {"Num 8", "", "", "", "Up", "", "", "", "Ins", "", "", "", "Num 0"},
     {"0:beep", "0:toggle:5=0", "4:beep", "4:toggle:4=0", "8:beep", "8:toggle:6=0", "12:beep",
      "12:toggle:7=0"}},
    {"ThreeQuietTicksAfterADoubleTap",
     {{Hotkey::SmoothStable, "S"}, {Hotkey::Mouse, "M"}},
     {},
     {},
     false,
     false,
     {"S", "", "S", "", "", "M", "", "", "", "M"},
     {"0:beep", "0:stable", "2:off:2", "2:hold:2=1", "2:beep", "9:beep", "9:toggle:10=0"}},
    {"SilentSlotsDoNotBeep",
     {{Hotkey::SmoothStable, "S"}},
     {},
     {Hotkey::SmoothStable},
     false,
     false,
     {"S", "", "S", "", "", "", "", "S"},
     {"0:stable", "2:off:2", "2:hold:2=1", "7:stable"}},
};

class HotkeysTimelineTest : public HotkeysTest, public testing::WithParamInterface<Timeline> {};

TEST_P(HotkeysTimelineTest, Acts) {
    const Timeline& timeline = GetParam();
    for (const Binding& b : timeline.bindings) {
        bind(b.slot, b.text);
    }
    for (const auto& [slot, hold] : timeline.holds) {
        profile.setHotkeyHold(slot, hold);
    }
    for (int slot : timeline.silent) {
        profile.setHotkeyBeep(slot, false);
    }
    profile.MiddleMouse = timeline.middleMouse;
    hotkeys.ApplyHotKeys();
    if (!timeline.fromStart) {
        for (int i = 0; i < 4; ++i) {
            tick();
        }
    }
    // Drops the "focus" and "modified" events of ApplyHotKeys and restarts the numbering, so the
    // idle ticks do not shift the expected indices. The clock runs on.
    actions.log.clear();
    actions.tick = 0;
    for (const std::string& held : timeline.ticks) {
        tick(held);
    }
    EXPECT_EQ(actions.log, timeline.expected);
}

// The case name becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Timelines, HotkeysTimelineTest, testing::ValuesIn(kTimelines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HotkeysTest, ApplyStoresTextsAndKeys) {
    bind(Hotkey::Centre, "Shift+Ctrl+Alt+Del");
    bind(Hotkey::SmoothRaw, "Alt+Num 4");
    profile.setHotkey(Hotkey::Mouse, "F3"); // no longer in its field
    hotkeys.ApplyHotKeys();
    EXPECT_EQ(profile.getHotkey(Hotkey::Centre), "Shift+Ctrl+Alt+Del");
    EXPECT_EQ(profile.getHotkey(Hotkey::SmoothRaw), "Alt+Num 4");
    EXPECT_EQ(profile.getHotkey(Hotkey::Mouse), "");
    EXPECT_EQ(hotkeys.keyCode(Hotkey::Centre), 0x2E);
    EXPECT_EQ(hotkeys.modifiers(Hotkey::Centre),
              Hotkeys::kModShift | Hotkeys::kModAlt | Hotkeys::kModCtrl);
    EXPECT_EQ(hotkeys.keyCode(Hotkey::SmoothRaw), 0x64);
    EXPECT_EQ(hotkeys.modifiers(Hotkey::SmoothRaw), Hotkeys::kModAlt);
    EXPECT_EQ(hotkeys.keyCode(Hotkey::Mouse), 0);
    // Three slots changed, yet the profile is reported as modified once, after the focus has left
    // the fields.
    EXPECT_EQ(actions.log, (std::vector<std::string>{"0:focus", "0:modified"}));
}

TEST_F(HotkeysTest, EditedFieldsApplyAfterTheDelayFromTheLastChange) {
    bind(Hotkey::SmoothStable, "F2");
    hotkeys.ApplyHotKeys();
    for (int i = 0; i < 4; ++i) {
        tick();
    }
    actions.log.clear();

    bind(Hotkey::SmoothStable, "F3");
    hotkeys.HotKeyChange(); // every hotkey off at once
    EXPECT_EQ(hotkeys.keyCode(Hotkey::SmoothStable), 0);
    // The old key must be dead during the delay, although the new one is not active yet.
    tick("F2");
    tick();
    // A further change after 1.1 s restarts the delay.
    for (int i = 0; i < 18; ++i) {
        tick();
    }
    // The first change falls 804 ms before the clock wraps, so its due time wraps to a value below
    // the current one. A plain "now >= due" would apply at once and put events in the log here.
    EXPECT_EQ(actions.log, std::vector<std::string>{});
    // 1100 ms of the first delay have passed. Without a restart the remaining 400 ms would end at
    // tick 8 of the loop below, not 28.
    hotkeys.HotKeyChange();
    // Collects the ticks that logged something, so the comparison also proves that applying
    // happens once and not again.
    std::vector<int> applyTicks;
    for (int i = 0; i < 40; ++i) {
        const std::size_t before = actions.log.size();
        tick();
        if (actions.log.size() != before) {
            applyTicks.push_back(i);
        }
    }
    // Due 1500 ms after the change: tick 27 runs 1485 ms after it, tick 28 at 1540 ms.
    EXPECT_EQ(applyTicks, std::vector<int>{28});
    EXPECT_EQ(profile.getHotkey(Hotkey::SmoothStable), "F3");
    EXPECT_FALSE(hotkeys.applyPending());
    actions.log.clear();
    tick("F3");
    EXPECT_EQ(actions.log, (std::vector<std::string>{"64:beep", "64:stable"}));
}

TEST_F(HotkeysTest, ApplyingAProfileCancelsThePendingDelay) {
    hotkeys.HotKeyChange();
    EXPECT_TRUE(hotkeys.applyPending());
    hotkeys.ApplyHotKeys();
    actions.log.clear();
    // 40 ticks are 2200 ms, well past the 1500 ms delay, so a delay still pending would show up in
    // the log.
    for (int i = 0; i < 40; ++i) {
        tick();
    }
    EXPECT_EQ(actions.log, std::vector<std::string>{});
}

TEST_F(HotkeysTest, BoxesChangeTheProfileAndTheHoldBoxSwitchesOff) {
    hotkeys.setBeep(6, false);
    EXPECT_FALSE(profile.getHotkeyBeep(6));
    hotkeys.setHold(6, true);
    EXPECT_TRUE(profile.getHotkeyHold(6));
    // Only the hold box switches the slot off, and it does so before reporting the change; the
    // beep box just reports.
    EXPECT_EQ(actions.log, (std::vector<std::string>{"0:modified", "0:off:6", "0:modified"}));
}

TEST_F(HotkeysTest, AFailedReadIsNoKeyDown) {
    bind(Hotkey::SmoothStable, "F2");
    hotkeys.ApplyHotKeys();
    poller.failing = true;
    actions.log.clear();
    // Eight ticks go past the four idle ones at the start, so a key that did get through would
    // have time to fire.
    for (int i = 0; i < 8; ++i) {
        tick("F2");
    }
    EXPECT_EQ(actions.log, std::vector<std::string>{});
}

TEST(HotkeysWithoutDevices, OnlyApplyTheFields) {
    TProfile profile;
    FakeActions actions;
    std::uint32_t now = 0;
    // With no poller there are no keys to read, but the delayed apply must still work:
    // ApplyHotKeys is not called here, so the text can reach the profile only through
    // ManageKeyPress.
    Hotkeys hotkeys(profile, actions, nullptr, [&now] { return now; });
    actions.hotkeys = &hotkeys;
    actions.fields[Hotkey::AxisYaw] = keys::textToShortcut("Ctrl+Y");
    hotkeys.HotKeyChange();
    for (int i = 0; i < 500; ++i) {
        hotkeys.ManageKeyPress();
        now += Hotkeys::kTickMs;
    }
    EXPECT_EQ(profile.getHotkey(Hotkey::AxisYaw), "Ctrl+Y");
}

} // namespace
