/*
 * Turns each axis sample into one of three states (none, Pos, Neg) and sends key records when the
 * state changes, or on every run with auto-press off. press remembers in held_ the scan code it
 * sent, and release works from held_ alone, so a key map changed in between cannot leave a key
 * stuck down. Map writers store the entries and then raise keyMapGeneration_; followKeyMap
 * compares it with seenGeneration_ on the worker and releases what is held.
 */
#include "outputs/KeyOutput.h"

#include "platform/Keys.h"
#include "settings/Parameters.h"
#include "tracking/Response.h"

namespace {

constexpr std::uint16_t kExtendedPrefix = 0xE000;

// The low byte is the scan code and a high byte of 0xE0 becomes a flag: 0xE04B gives scan code
// 0x4B with kKeyExtended set.
platform::KeyInput keyRecord(std::uint16_t scanCode, bool up) {
    platform::KeyInput record;
    record.scanCode = static_cast<std::uint16_t>(scanCode & 0xFF);
    record.flags = platform::kKeyScanCode | (up ? platform::kKeyUp : 0) |
                   ((scanCode & 0xFF00) == kExtendedPrefix ? platform::kKeyExtended : 0);
    return record;
}

} // namespace

KeyOutput::KeyOutput(platform::InputInjector& injector, const ResponseCurve& yawCurve,
                     ScanCodeLookup lookup)
    : injector_(injector), yawCurve_(yawCurve),
      lookup_(lookup != nullptr ? lookup : &platform::keys::scanCodeOf) {}

KeyOutput::~KeyOutput() {
    releaseHeldKeys();
}

void KeyOutput::clearKeyMap() {
    for (auto& axis : keyMap_) {
        axis[KeyDirection::Pos] = 0;
        axis[KeyDirection::Neg] = 0;
    }
    // Raised after the entries, with release order, so a worker that sees the new count through
    // its acquire load also sees the cleared entries.
    keyMapGeneration_.fetch_add(1, std::memory_order_release);
}

void KeyOutput::setKeyMap(const KeyMap& keys) {
    for (std::size_t a = 0; a < keyMap_.size(); ++a) {
        keyMap_[a][KeyDirection::Pos] = keys[a][KeyDirection::Pos];
        keyMap_[a][KeyDirection::Neg] = keys[a][KeyDirection::Neg];
    }
    keyMapGeneration_.fetch_add(1, std::memory_order_release);
}

void KeyOutput::press(int axis, std::uint8_t state) {
    const auto a = static_cast<std::size_t>(axis);
    const std::uint16_t virtualKey =
        keyMap_[a][state == kPosHeld ? KeyDirection::Pos : KeyDirection::Neg];
    // Virtual keys are one byte; a wider code names no key.
    const std::uint16_t scanCode =
        virtualKey != 0 && virtualKey <= 0xFF ? lookup_(static_cast<std::uint8_t>(virtualKey)) : 0;
    held_[a] = scanCode;
    // A key without a scan code sends nothing, yet run still records the axis as held; release
    // makes the same test, so no stray key-up follows.
    if ((scanCode & 0xFF) != 0) {
        heldVirtualKey_[a] = virtualKey;
        injector_.sendKey(keyRecord(scanCode, false));
    }
}

void KeyOutput::release(int axis) {
    const auto a = static_cast<std::size_t>(axis);
    const std::uint16_t scanCode = held_[a];
    held_[a] = 0;
    heldVirtualKey_[a] = 0;
    if ((scanCode & 0xFF) != 0) {
        injector_.sendKey(keyRecord(scanCode, true));
    }
}

void KeyOutput::releaseHeldKeys() {
    for (int a = 0; a < kAxisCount; ++a) {
        if (keyState_[static_cast<std::size_t>(a)] != kNone) {
            release(a);
            // Back to kNone so that the next run counts an axis still beyond its threshold as a
            // fresh crossing and presses its key again, from the current map.
            keyState_[static_cast<std::size_t>(a)] = kNone;
        }
    }
}

void KeyOutput::followKeyMap() {
    const std::uint32_t generation = keyMapGeneration_.load(std::memory_order_acquire);
    if (generation != seenGeneration_) {
        seenGeneration_ = generation;
        releaseHeldKeys();
    }
}

void KeyOutput::run(const OutputPassContext& context) {
    followKeyMap();
    const long double fullScale = yawCurve_.fullScaleOutput();
    for (int a = 0; a < kAxisCount; ++a) {
        const auto i = static_cast<std::size_t>(a);
        // Threshold x 0.01 x T, as a division so that a whole percentage is exact.
        const long double t = context.settings.keyThreshold[i] * fullScale / 100.0L;
        const long double s = context.sample(a);
        // With a threshold of 5 and a full scale of 16000, t is 800: 801 holds Pos, -801 holds
        // Neg, and exactly 800 holds nothing.
        const std::uint8_t next = s > t ? kPosHeld : (s < -t ? kNegHeld : kNone);
        const std::uint8_t previous = keyState_[i];
        if (previous != next || !context.settings.keyAutoPress[i]) {
            if (previous != kNone) {
                release(a);
            }
            if (next != kNone) {
                press(a, next);
            }
        }
        keyState_[i] = next;
    }
}

void KeyOutput::idle(const OutputPassContext& context) {
    // idle also runs between camera frames while tracking goes on; releasing there without this
    // test would cut every held key short.
    const bool running = context.settings.output(OutputSwitch::Keys) &&
                         context.trackingStatus() == TrackingStatus::Tracking;
    if (!running) {
        releaseHeldKeys();
    }
    followKeyMap();
}
