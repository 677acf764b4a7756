#pragma once

// The game-identity mailbox "KelvaneGameID": how Windows games under Wine announce their
// identity, since Wine's sockets cannot reach the "KV_GameID" datagram socket. Kelvane
// creates the object (mode 0600, so only this user's games can write to it) and polls it on
// a timer; the client DLL writes the identity and then moves the sequence word (layout in
// client/KelvaneBlock.h). poll() hands each new identity on once, to the same handling as a
// "KV_GameID" message.

#include "client/KelvaneBlock.h"
#include "platform/SharedMemory.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

class GameIdMailbox {
public:
    explicit GameIdMailbox(std::string name = KV_MAILBOX_NAME) : name_(std::move(name)) {}
    ~GameIdMailbox() { close(); }
    GameIdMailbox(const GameIdMailbox&) = delete;
    GameIdMailbox& operator=(const GameIdMailbox&) = delete;

    // KELVANE_MAILBOX_NAME when set and not empty, else "KelvaneGameID".
    static std::string nameFromEnvironment();

    // Creates the object, or opens the one a previous run left (when it is this user's and
    // open to nobody else). Announcements made before are not replayed. False with
    // errorText() when it cannot be had.
    bool create();
    bool isOpen() const { return memory_.isOpen(); }
    const std::string& errorText() const { return memory_.errorText(); }
    const std::string& name() const { return name_; }

    // The identity announced since the last call, if any. Several announcements between two
    // calls give the last one. Never blocks; no system call.
    std::optional<std::int32_t> poll();

    // Unmaps, and removes the name when this run created the object.
    void close();

private:
    std::uint32_t sequence() const;

    std::string name_;
    platform::SharedMemory memory_;
    std::uint32_t lastSequence_ = 0;
};
