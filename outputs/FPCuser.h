#pragma once

// The FSUIPC client: the link to the FSUIPC module of FS2002/FS2004 and its request queue,
// and the values the output sends (three view-panning controls and a zoom value).
//
// The link is open exactly while the request area's view exists. Every operation reports a
// result code (FsResult) through its out parameter and returns true on success. One thread
// at a time uses a client.

#include "platform/FsuipcTransport.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

enum class FsResult : int {
    Ok = 0,
    LinkAlreadyOpen = 1,
    NoServerWindow = 2,
    RegisterMessageFailed = 3,
    AtomFailed = 4,
    MappingFailed = 5, // also: a mapping of that name exists already
    ViewFailed = 6,
    VersionRefused = 7, // server window of the first kind
    WrongSimulator = 8,
    LinkNotOpen = 9,
    NothingQueued = 10,
    NoAnswer = 11,            // 10 tries, no system error
    NoAnswerSystemError = 12, // 10 tries, with a system error
    BadAnswer = 13,           // the server answered with a value other than 1
    VersionRefusedOld = 14,   // server window of the second kind ("FS98MAIN")
    QueueFull = 15,
};

// Simulator offsets and values of the handshake.
inline constexpr std::uint32_t kFsServerVersionOffset = 0x3304;
inline constexpr std::uint32_t kFsSimulatorVersionOffset = 0x3308;
inline constexpr std::uint32_t kFsClientVersionOffset = 0x330A;
inline constexpr std::uint16_t kFsClientVersion = 1004;
inline constexpr std::uint32_t kFsMinServerVersion = 0x19980005;
inline constexpr std::uint32_t kFsSimulatorVersionTag = 0xFADE; // high 16 bits
inline constexpr int kFsHandshakeRounds = 5;
inline constexpr unsigned kFsHandshakeSleepMs = 100;
inline constexpr int kFsSendTries = 10;
inline constexpr unsigned kFsSendTimeoutMs = 2000;
inline constexpr unsigned kFsRetrySleepMs = 100;

class FsuipcClient {
public:
    explicit FsuipcClient(platform::FsuipcTransport& transport);
    ~FsuipcClient(); // CloseFsLink
    FsuipcClient(const FsuipcClient&) = delete;
    FsuipcClient& operator=(const FsuipcClient&) = delete;

    // Finds the server window, creates the request area and reads the versions; accepts a
    // server of version 0x19980005 or later whose simulator version carries 0xFADE in its
    // high 16 bits (then only the low 16 bits are kept). requestedVersion 0 accepts any
    // simulator.
    bool OpenFsLink(std::uint32_t requestedVersion, FsResult& result);

    // Append one record. A read's answer lands in `destination` (size bytes) when the queue
    // is processed; `destination` must stay valid until then. A write copies `source` now.
    bool QueueFsRead(std::uint32_t offset, std::uint32_t size, void* destination, FsResult& result);
    bool QueueFsWrite(std::uint32_t offset, std::uint32_t size, const void* source,
                      FsResult& result);

    // Sends the queue (10 tries of up to 2 s each, 100 ms apart) and distributes the answers.
    // The queue is empty afterwards, whatever the outcome.
    bool ProcessFsRequests(FsResult& result);

    // Releases everything and resets the link; safe when partly open or closed.
    void CloseFsLink();

    bool isOpen() const { return !view_.empty(); }
    std::uint32_t serverVersion() const { return serverVersion_; }
    // After a successful opening only the low 16 bits: 6 FS2002, 7 FS2004.
    std::uint32_t simulatorVersion() const { return simulatorVersion_; }

private:
    // A read record's destination field holds a token of this client (its 1-based place in
    // this table, 0 for none), not an address: addresses here do not fit in 32 bits.
    struct PendingRead {
        void* destination = nullptr;
        std::uint32_t size = 0;
    };
    static constexpr std::size_t kMaxPendingReads =
        (platform::fsuipc::kQueueLimit - platform::fsuipc::kEndMarkerSize) /
        platform::fsuipc::kReadHeaderSize;

    bool handshake(FsResult& result);

    platform::FsuipcTransport& transport_;
    bool oldWindowKind_ = false;
    std::uint32_t message_ = 0;
    std::uint16_t atom_ = 0;
    std::span<std::byte> view_;
    std::size_t append_ = 0; // position of the next record in the view
    std::array<PendingRead, kMaxPendingReads> pending_{};
    std::size_t pendingCount_ = 0;
    std::uint32_t serverVersion_ = 0;
    std::uint32_t simulatorVersion_ = 0;
};

// The view-panning controls and their parameters, and the zoom value, for one pass.
inline constexpr std::uint32_t kFsControlsOffset = 0x3110;
inline constexpr std::uint32_t kFsZoomOffset = 0x832E;
inline constexpr std::uint32_t kFsControlYaw = 66504;
inline constexpr std::uint32_t kFsControlPitch = 66503;
inline constexpr std::uint32_t kFsControlRoll = 66505;

struct FsViewValues {
    std::int32_t yaw = 0;   // parameter of control 66504: -round(s[Yaw])
    std::int32_t pitch = 0; // parameter of control 66503: -round(s[Pitch])
    std::int32_t roll = 0;  // parameter of control 66505: round(s[Roll])
    std::uint16_t zoom = 0;
};

// From the published samples (output units) and zFullScale, the Z curve's full-scale output
// T: zoom = round(|z - T| * 44 / T) + 20 for z > 0, else round(|10 z - T| * 64 / T), so 64
// at rest, 20 at z = T, 128 at z = -T/10. Rounding is to nearest, ties to even, keeping the
// low 32 (16 for the zoom) bits; a value without a 64-bit integer (T = 0) rounds to
// 0x8000000000000000, as the processor's conversion does.
FsViewValues fsViewFromSamples(float yaw, float pitch, float roll, float z, float zFullScale);
