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
// client needs; UnixFsuipcTransport provides them on Linux:
//
// - server window of class C: a SOCK_SEQPACKET socket "<folder>/C", where <folder> is
//   $XDG_RUNTIME_DIR/kelvane/fsuipc (without XDG_RUNTIME_DIR: /tmp/kelvane-<uid>/fsuipc).
//   The folder must be a private folder of this user (no group or other permissions) and the
//   listening process must run as this user (SO_PEERCRED); anything else is refused, with a
//   text in refusal(), and never talked to.
// - registered messages and atoms: tables of this process, numbered from 0xC000 as the
//   system numbers its own; the names travel with each message, since the server cannot see
//   these tables.
// - request area: the POSIX shared-memory object named after the atom's text with every ':'
//   made '_' (mappingObjectName: "FsasmLib:IPC:1A2B:1" is "/FsasmLib_IPC_1A2B_1", a name that
//   a program under Wine can open as Z:\dev\shm\FsasmLib_IPC_1A2B_1), mode 0600, created
//   anew (an existing object of that name is refused) and removed when the mapping is closed.
// - sending the message: one FsuipcMessagePacket to the server, then one FsuipcAnswerPacket
//   back carrying the same serial; a late answer to an earlier message is skipped.
//
// A server (or a bridge into a Wine prefix that forwards to the real window) accepts on the
// socket, checks its peer, opens mappingObjectName(atom text) itself (checking that it is
// this user's, mode 0600), serves the records and answers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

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

inline constexpr std::size_t kNameSize = 64; // name fields of the message packet, NUL-padded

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

// The message sent to the server window, little-endian, 144 bytes:
//   0 serial, 4 message number, 8 first parameter (the atom), 12 second parameter,
//   16 message name (64 bytes, NUL-padded), 80 text of the atom in the first parameter
//   (64 bytes, NUL-padded; empty when it is no atom).
struct FsuipcMessagePacket {
    static constexpr std::size_t kSize = 16 + 2 * fsuipc::kNameSize;

    std::uint32_t serial = 0;
    std::uint32_t message = 0;
    std::uint32_t wParam = 0;
    std::uint32_t lParam = 0;
    std::string messageName;
    std::string atomName;

    // False when a name does not fit (63 characters at most).
    bool encode(std::array<std::byte, kSize>& out) const;
    // nullopt unless the bytes are exactly one packet with NUL-terminated names.
    static std::optional<FsuipcMessagePacket> decode(std::span<const std::byte> in);
};

// The server's answer, little-endian, 8 bytes: 0 serial of the message, 4 the result.
struct FsuipcAnswerPacket {
    static constexpr std::size_t kSize = 8;

    std::uint32_t serial = 0;
    std::uint32_t result = 0;

    std::array<std::byte, kSize> encode() const;
    static std::optional<FsuipcAnswerPacket> decode(std::span<const std::byte> in);
};

// The services of the FSUIPC client. Used by one thread at a time, except cancel().
class FsuipcTransport {
public:
    enum class MappingResult { Created, AlreadyExists, Failed };

    struct SendResult {
        bool sent = false; // the server took the message and answered in time
        std::uint32_t answer = 0;
        int systemError = 0; // errno of a failed send; 0 when the system reported none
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

class UnixFsuipcTransport final : public FsuipcTransport {
public:
    // <runtime folder>/kelvane/fsuipc, as described above.
    static std::filesystem::path defaultFolder();

    explicit UnixFsuipcTransport(std::filesystem::path folder = defaultFolder());
    ~UnixFsuipcTransport() override;
    UnixFsuipcTransport(const UnixFsuipcTransport&) = delete;
    UnixFsuipcTransport& operator=(const UnixFsuipcTransport&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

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
    std::string refusal() const override { return refusal_; }

    // The shared-memory object of the mapping of this name, as described above.
    static std::string mappingObjectName(const std::string& name);

    // The name of a registered message or an atom of this process; empty when unknown.
    static std::string messageName(std::uint32_t message);
    static std::string atomName(std::uint16_t atom);

private:
    std::filesystem::path folder_;
    std::string refusal_;
    int socket_ = -1; // connected to the server window
    int wakeup_ = -1; // eventfd set by cancel()
    std::uint32_t serial_ = 0;
    int mappingFd_ = -1;
    std::string mappingObject_; // the object of the mapping this transport created
    std::size_t mappingSize_ = 0;
    void* view_ = nullptr;
};

} // namespace platform
