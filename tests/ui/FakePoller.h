#pragma once

// A keyboard and mouse for the window's hotkeys that a test presses by hand, and a clock the
// test moves; both handed to the window through its options.

#include "platform/InputPoller.h"
#include "platform/Keys.h"

#include <cstdint>
#include <memory>
#include <set>

class FakePoller final : public platform::InputPoller {
public:
    std::set<std::uint8_t> down; // virtual-key codes held
    bool middleButton = false;

    bool poll(platform::InputState& state) override {
        for (const std::uint8_t key : down) {
            state.keys[platform::keys::stateIndex(key)] |= platform::keys::kKeyDown;
        }
        if (middleButton) {
            state.mouseButtons[platform::kMouseMiddle] |= platform::keys::kKeyDown;
        }
        return true;
    }
    std::string_view name() const override { return "fake"; }
};

// The choice the window gets: this poller (owned by the window), or an error or notice.
struct FakeInput {
    FakePoller* poller = nullptr; // the window's, once it has started
    std::uint32_t nowMs = 1000;
    std::string error;
    std::string notice;

    std::function<platform::InputPollerChoice()> factory() {
        return [this] {
            platform::InputPollerChoice choice;
            choice.error = error;
            choice.notice = notice;
            if (error.empty()) {
                auto fake = std::make_unique<FakePoller>();
                poller = fake.get();
                choice.poller = std::move(fake);
            }
            return choice;
        };
    }
    std::function<std::uint32_t()> clock() {
        return [this] { return nowMs; };
    }
};
