/*
 * Takes the place of a real injector in tests: what reaches it is stored field by field in
 * comparable structs and goes no further, so a test can check whole sequences at once.
 */
#pragma once

// An input injector that records the records it is given, in order.

#include "platform/InputInjector.h"

#include <variant>
#include <vector>

namespace injecttest {

struct Key {
    std::uint16_t scanCode;
    std::uint32_t flags;
    friend bool operator==(const Key&, const Key&) = default;
};
struct Mouse {
    std::int32_t dx, dy, wheelData;
    std::uint32_t flags;
    friend bool operator==(const Mouse&, const Mouse&) = default;
};

class FakeInjector final : public platform::InputInjector {
public:
    void sendMouse(const platform::MouseInput& input) override {
        mice.push_back({input.dx, input.dy, input.wheelData, input.flags});
    }
    void sendKey(const platform::KeyInput& input) override {
        keys.push_back({input.scanCode, input.flags});
    }
    Backend backend() const override { return Backend::Unavailable; }
    std::string description() const override { return "fake"; }

    // Order holds within each list; how mouse and key calls interleaved is not kept.
    std::vector<Mouse> mice;
    std::vector<Key> keys;
};

} // namespace injecttest
