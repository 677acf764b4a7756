#pragma once

// The key output: holds a key down while an axis is beyond its threshold, one key for each
// direction of each axis. The pass runs it once per camera frame (the first pass of a run)
// while tracking. With "AutoPress" on a key goes down when its axis crosses the threshold and
// up when the axis comes back inside or crosses to the other side (the other key then goes
// down in the same step, after the release); with it off the held key is released and
// pressed again on every frame.
//
// A held key is always released when the stage stops running: switch off, tracking lost or
// capture stopped (on the next pass, through idle), a new or cleared key map, and the
// stage's end (releaseHeldKeys, the destructor). A release names the key that was pressed,
// whatever the key map says by then.
//
// Threads: the key map is written by the user-interface thread (atomics, then a generation
// count with a release store); run and idle run on the output worker, which alone sends keys
// and writes the key states; releaseHeldKeys belongs to the worker, or to any thread once the
// worker has stopped. keyState and heldScanCode may be read from any thread (status refresh).

#include "outputs/OutputPass.h"
#include "platform/InputInjector.h"
#include "platform/Relaxed.h"
#include "settings/Types.h"

#include <array>
#include <atomic>
#include <cstdint>

class ResponseCurve;

class KeyOutput final : public OutputStage {
public:
    // Virtual-key code per axis, [KeyDirection::Pos] and [KeyDirection::Neg]; 0 = no key.
    using KeyMap = std::array<std::array<std::uint16_t, 2>, kAxisCount>;
    // The scan code of a virtual key, + 0xE000 for an extended key; 0 when it has none.
    using ScanCodeLookup = std::uint16_t (*)(std::uint8_t virtualKey);

    // Key states: nothing held, the Pos key held, the Neg key held.
    enum : std::uint8_t { kNone = 0, kPosHeld = 1, kNegHeld = 2 };

    // Thresholds are measured against the Yaw curve's full-scale output, for every axis.
    // An empty lookup uses platform::keys::scanCodeOf.
    KeyOutput(platform::InputInjector& injector, const ResponseCurve& yawCurve,
              ScanCodeLookup lookup = nullptr);
    ~KeyOutput() override;
    KeyOutput(const KeyOutput&) = delete;
    KeyOutput& operator=(const KeyOutput&) = delete;

    // KeyOutputChange: no key output until the next setKeyMap.
    void clearKeyMap();
    // ApplyKeyOutputs: the virtual-key codes of the profile's keys.
    void setKeyMap(const KeyMap& keys);
    std::uint16_t keyMapEntry(int axis, int direction) const {
        return keyMap_[static_cast<std::size_t>(axis)][static_cast<std::size_t>(direction)];
    }

    void releaseHeldKeys();

    void run(const OutputPassContext& context) override;
    void idle(const OutputPassContext& context) override;

    std::uint8_t keyState(int axis) const { return keyState_[static_cast<std::size_t>(axis)]; }
    // The key held for an axis (+ 0xE000 when extended); 0 when none or it has no scan code.
    std::uint16_t heldScanCode(int axis) const { return held_[static_cast<std::size_t>(axis)]; }
    // Its virtual-key code, for the key's name (platform::keys::keyName); 0 when none is held.
    std::uint16_t heldVirtualKey(int axis) const {
        return heldVirtualKey_[static_cast<std::size_t>(axis)];
    }

private:
    void press(int axis, std::uint8_t state);
    void release(int axis);
    void followKeyMap();

    platform::InputInjector& injector_;
    const ResponseCurve& yawCurve_;
    ScanCodeLookup lookup_;

    std::array<std::array<platform::Relaxed<std::uint16_t>, 2>, kAxisCount> keyMap_{};
    std::atomic<std::uint32_t> keyMapGeneration_{0};

    std::uint32_t seenGeneration_ = 0; // output worker
    std::array<platform::Relaxed<std::uint8_t>, kAxisCount> keyState_{};
    std::array<platform::Relaxed<std::uint16_t>, kAxisCount> held_{};
    std::array<platform::Relaxed<std::uint16_t>, kAxisCount> heldVirtualKey_{};
};
