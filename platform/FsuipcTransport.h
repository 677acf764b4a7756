#pragma once

// The carrier of the FSUIPC request protocol ("FsasmLib:IPC").
//
// A client talks to FSUIPC, a module inside the simulator, through a server window found by
// its class ("UIPCMAIN", or "FS98MAIN" for the older kind), the registered message
// "FsasmLib:IPC" sent to that window with a global atom as its first parameter, and a named
// request area of 32768 bytes whose name is the atom's text. The client fills the area with
// request records, sends the message, and reads the answers back from the same records.
//
// FsuipcRequestArea writes and reads the records; FsuipcTransport is the system services the
// client needs; BridgeFsuipcTransport provides them on Linux through the simulator bridge's
// channel (client/SimBridge.h), served by kelvane-simbridge.exe inside the simulator's Wine
// prefix, where the window, the message, the atom and the mapping really are:
//
// - server window of class C: the bridge looks for it in its prefix and keeps it; without a
//   bridge (none has claimed the channel, or its beat stopped) there is no window, at once.
// - registered messages and atoms: tables of this process, numbered from 0xC000 as the
//   system numbers its own; their names travel with each message, and the bridge registers
//   the message and adds the atom in its prefix.
// - request area: a buffer here; a message copies it into the channel, the bridge copies it
//   into the mapping of the atom's name in its prefix, sends the message, and the answer
//   areas come back the same way.
// - sending the message: one request in the channel's FSUIPC slot, waited for on the calling
//   thread (the client's, never the output worker) with the message's time-out plus the
//   bridge's pick-up time; cancel() ends any wait.

#include "platform/SimBridgeChannel.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

namespace fsuipc {

inline constexpr const char* kMessageName = "FsasmLib:IPC";
inline constexpr const char* kWindowClass = "UIPCMAIN";    // the server window
inline constexpr const char* kWindowClassOld = "FS98MAIN"; // the older kind of server window

inline constexpr std::size_t kAreaSize = 0x8000; // bytes of the request area
// The queue's bytes, its end marker and the next record together stay within this.
inline constexpr std::size_t kQueueLimit = 0x7F00;

inline constexpr std::uint32_t kRecordRead = 1;
inline constexpr std::uint32_t kRecordWrite = 2;
inline constexpr std::size_t kReadHeaderSize = 16;  // type, offset, size, destination
inline constexpr std::size_t kWriteHeaderSize = 12; // type, offset, size
inline constexpr std::size_t kEndMarkerSize = 4;    // a 32-bit zero

// The longest name of a message, an atom or a mapping, with its NUL.
inline constexpr std::size_t kNameSize = KV_SB_FS_TEXT_SIZE;
static_assert(kAreaSize == KV_SB_FS_AREA_SIZE);

} // namespace fsuipc

// The request records in an area, 32-bit little-endian fields, one after another:
//   read:  type 1, simulator offset, size n, destination, then n bytes for the answer;
//   write: type 2, simulator offset, size n, then the n data bytes;
//   end:   a 32-bit zero.
class FsuipcRequestArea {
public:
    struct Record {
        std::uint32_t type = 0;
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        std::uint32_t destination = 0; // reads only
        std::size_t data = 0;          // position of the n answer or data bytes
        std::size_t next = 0;          // position of the record after this one
    };

    explicit FsuipcRequestArea(std::span<std::byte> bytes) : bytes_(bytes) {}

    // True when a record with this header size and n bytes fits after `used` queued bytes.
    static bool fits(std::size_t used, std::size_t headerSize, std::uint64_t n) {
        return used + fsuipc::kEndMarkerSize + headerSize + n <= fsuipc::kQueueLimit;
    }

    // Append a record at `at` (the caller has checked fits()); return the position after it.
    // A read's answer bytes are zeroed.
    std::size_t putRead(std::size_t at, std::uint32_t offset, std::uint32_t size,
                        std::uint32_t destination);
    std::size_t putWrite(std::size_t at, std::uint32_t offset, std::span<const std::byte> data);
    void putEnd(std::size_t at);

    // The record at `at` as a walk sees it; nullopt ends the walk: a record whose first byte
    // is 0 (the end marker), a type other than read or write, or a record that would reach
    // past the area (the other side wrote nonsense).
    std::optional<Record> recordAt(std::size_t at) const;

    std::span<std::byte> bytes() const { return bytes_; }

private:
    std::uint32_t u32(std::size_t at) const;
    void putU32(std::size_t at, std::uint32_t value);

    std::span<std::byte> bytes_;
};

// The services of the FSUIPC client. Used by one thread at a time, except cancel().
class FsuipcTransport {
public:
    enum class MappingResult { Created, AlreadyExists, Failed };

    struct SendResult {
        bool sent = false; // the server took the message and answered in time
        std::uint32_t answer = 0;
        int systemError = 0; // the system's error code of a failed send; 0 when it reported none
    };

    virtual ~FsuipcTransport() = default;

    // Finds the top-level server window of this class and keeps it as the server window.
    virtual bool findWindow(const char* windowClass) = 0;
    virtual void forgetWindow() = 0;

    // The number of the registered message of this name; 0 on failure.
    virtual std::uint32_t registerMessage(const char* name) = 0;

    // A global atom for the text; 0 on failure. deleteAtom releases one reference.
    virtual std::uint16_t addAtom(const char* name) = 0;
    virtual void deleteAtom(std::uint16_t atom) = 0;

    // A new read/write mapping of `size` bytes under this name; a mapping of that name that
    // exists already is not opened.
    virtual MappingResult createMapping(const char* name, std::size_t size) = 0;
    // A view of the whole mapping with write access; empty on failure.
    virtual std::span<std::byte> mapView() = 0;
    virtual void unmapView() = 0;
    virtual void closeMapping() = 0; // removes the name it created

    // Sends the message to the server window and waits for its answer, at most timeoutMs.
    virtual SendResult sendMessage(std::uint32_t message, std::uint32_t wParam,
                                   std::uint32_t lParam, unsigned timeoutMs) = 0;

    virtual void sleepMs(unsigned ms) = 0;
    virtual std::uint32_t processId() const = 0;

    // From any thread: the wait in progress and every later one return at once (sends fail
    // with ECANCELED). For shut-down, so that no retry outlives its owner.
    virtual void cancel() = 0;

    // Why the last findWindow refused an endpoint that someone else controls; empty when
    // nothing was refused. The user must be told: the output cannot work that way.
    virtual std::string refusal() const { return {}; }
};

class BridgeFsuipcTransport final : public FsuipcTransport {
public:
    // Waits for a bridge's answer to a window look-up; a bridge polling at its idle period
    // picks a request up within KV_SB_IDLE_POLL_MS.
    static constexpr unsigned kFindWaitMs = 2 * KV_SB_IDLE_POLL_MS + 50;
    static constexpr unsigned kPickupMs = KV_SB_IDLE_POLL_MS + 50;

    explicit BridgeFsuipcTransport(SimBridgeChannel& channel);

    bool findWindow(const char* windowClass) override;
    void forgetWindow() override;
    std::uint32_t registerMessage(const char* name) override;
    std::uint16_t addAtom(const char* name) override;
    void deleteAtom(std::uint16_t atom) override;
    MappingResult createMapping(const char* name, std::size_t size) override;
    std::span<std::byte> mapView() override;
    void unmapView() override;
    void closeMapping() override;
    SendResult sendMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam,
                           unsigned timeoutMs) override;
    void sleepMs(unsigned ms) override;
    std::uint32_t processId() const override;
    void cancel() override;
    // The channel's error when Kelvane could not have it (squatted, open to others).
    std::string refusal() const override;

    // The name of a registered message or an atom of this process; empty when unknown.
    static std::string messageName(std::uint32_t message);
    static std::string atomName(std::uint16_t atom);

private:
    // Waits for the slot to be free, then posts one request; false on time-out.
    bool post(std::uint32_t command, const std::string& text, std::uint32_t timeoutMs,
              std::uint32_t lParam, std::chrono::steady_clock::time_point deadline);

    SimBridgeChannel& channel_;
    std::atomic<bool> cancelled_{false};
    bool windowFound_ = false;
    std::uint32_t serial_ = 0; // of the last request posted
    std::string mappingName_;
    std::vector<std::byte> area_;
};

} // namespace platform
