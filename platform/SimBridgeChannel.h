#pragma once

// Kelvane's end of the simulator bridge's channel (layout and rules in client/SimBridge.h):
// the shared-memory object through which kelvane-simbridge.exe, inside a simulator's Wine
// prefix, carries FSUIPC requests and SimConnect calls.
//
// Kelvane create()s the channel at start-up and removes it at close; SimConnect.so, loaded
// into the same process, attach()es to it. Both refuse an object of another user's or one
// open to others (errorText() says so). Words are read and written through word(), with
// acquire and release order; ring() after posting wakes the bridge through the channel's bell
// (client/SimBridge.h), which both open beside the channel when it is this user's alone.

#include "client/SimBridge.h"
#include "platform/SharedMemory.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class SimBridgeChannel {
public:
    // KELVANE_SIMBRIDGE_NAME when set and not empty, else "KelvaneSimBridge".
    static std::string nameFromEnvironment();

    explicit SimBridgeChannel(std::string name = nameFromEnvironment());
    ~SimBridgeChannel() { close(); }
    SimBridgeChannel(const SimBridgeChannel&) = delete;
    SimBridgeChannel& operator=(const SimBridgeChannel&) = delete;

    // Creates the channel, or takes the one an earlier run left behind (this user's, open to
    // nobody else), and marks it ready. False with errorText() when it cannot be had.
    bool create();
    // Attaches to a ready channel that Kelvane created. False when there is none (yet).
    bool attach();
    // Unmaps; removes the name when create() made the object.
    void close();

    bool isOpen() const { return memory_.isOpen(); }
    const std::string& errorText() const { return memory_.errorText(); }
    const std::string& name() const { return name_; }

    std::atomic_ref<std::uint32_t> word(std::size_t offset) const {
        return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(bytes() + offset));
    }
    std::byte* bytes() const { return static_cast<std::byte*>(memory_.data()); }

    // Wakes the bridge after a request or a camera call: one byte into the bell, a write()
    // that never blocks; nothing when there is no bell.
    void ring() const;
    bool hasBell() const { return bell_ >= 0; }

    // Copies a NUL-terminated text into a field of `size` bytes; false when it does not fit.
    bool putText(std::size_t offset, std::size_t size, const char* text) const;

    // True while a bridge serves the channel: one has claimed it and its beat has moved
    // within the last KV_SB_ABSENT_MS. When the last look is older than that, it watches the
    // beat for up to KV_SB_ABSENT_MS. Not thread-safe: one caller per instance.
    bool bridgePresent();

    // Waits until the word holds `value`, polling (the bridge cannot wake anyone): true when
    // it does before `deadline`; false on time-out or when `cancelled` becomes true.
    bool waitFor(std::size_t offset, std::uint32_t value,
                 std::chrono::steady_clock::time_point deadline,
                 const std::atomic<bool>& cancelled) const;

private:
    std::string bellPath() const;
    // Opens the bell (making it first when `make`); -1 when it is not this user's FIFO alone.
    void openBell(bool make);

    std::string name_;
    SharedMemory memory_;
    int bell_ = -1;
    bool created_ = false; // by create(): the bell is removed with the channel
    std::uint32_t lastBeat_ = 0;
    std::uint32_t lastOwner_ = 0;
    std::chrono::steady_clock::time_point beatMoved_{};
    std::chrono::steady_clock::time_point lastLook_{};
};

} // namespace platform
