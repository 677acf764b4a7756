/*
 * Talks to a simulator through a request queue kept in a named shared area. Opening finds the
 * server's window, creates the area and reads both versions through the same queue that callers
 * use afterwards. Reads and writes are appended at append_; processing ends the list, sends one
 * message and copies the answers to the destinations noted in pending_. Closing undoes whatever
 * part of an opening was reached. The conversion at the end stands apart from the link and turns
 * tracking samples into the integers to send.
 */
#include "outputs/FPCuser.h"

#include <cmath>
#include <cstdio>
#include <cstring>

using platform::FsuipcRequestArea;
using platform::FsuipcTransport;
namespace fsuipc = platform::fsuipc;

FsuipcClient::FsuipcClient(FsuipcTransport& transport) : transport_(transport) {}

FsuipcClient::~FsuipcClient() {
    CloseFsLink();
}

bool FsuipcClient::OpenFsLink(std::uint32_t requestedVersion, FsResult& result) {
    if (isOpen()) {
        result = FsResult::LinkAlreadyOpen;
        return false;
    }
    // The handshake repeats only while a version is 0, so values left from an earlier link would
    // make it skip its rounds.
    serverVersion_ = 0;
    simulatorVersion_ = 0;
    oldWindowKind_ = false;
    if (!transport_.findWindow(fsuipc::kWindowClass)) {
        if (!transport_.findWindow(fsuipc::kWindowClassOld)) {
            result = FsResult::NoServerWindow;
            return false;
        }
        oldWindowKind_ = true;
    }
    // Each failure after the window is found goes through here, so a half-made link is released
    // and the next opening starts afresh.
    const auto fail = [&](FsResult code) {
        CloseFsLink();
        result = code;
        return false;
    };
    message_ = transport_.registerMessage(fsuipc::kMessageName);
    if (message_ == 0) {
        return fail(FsResult::RegisterMessageFailed);
    }
    // The area's name: message name, process identifier and 1, in upper-case hexadecimal.
    char name[fsuipc::kNameSize];
    std::snprintf(name, sizeof(name), "%s:%X:%X", fsuipc::kMessageName, transport_.processId(), 1u);
    atom_ = transport_.addAtom(name);
    if (atom_ == 0) {
        return fail(FsResult::AtomFailed);
    }
    if (transport_.createMapping(name, fsuipc::kAreaSize) !=
        FsuipcTransport::MappingResult::Created) {
        return fail(FsResult::MappingFailed);
    }
    const std::span<std::byte> view = transport_.mapView();
    if (view.size() < fsuipc::kAreaSize) {
        return fail(FsResult::ViewFailed);
    }
    // isOpen() tests this view, so it has to be set before the handshake, whose queue calls refuse
    // a closed link.
    view_ = view.first(fsuipc::kAreaSize);
    append_ = 0;
    pendingCount_ = 0;

    if (!handshake(result)) {
        return fail(result);
    }
    // For example, 0xFADE0007 shifted right by 16 gives the tag 0xFADE, and the mask then leaves
    // 7. The tag must be gone before the comparison, since requestedVersion is given without it.
    if (serverVersion_ >= kFsMinServerVersion &&
        (simulatorVersion_ >> 16) == kFsSimulatorVersionTag) {
        simulatorVersion_ &= 0xFFFFu;
        if (requestedVersion != 0 && requestedVersion != simulatorVersion_) {
            return fail(FsResult::WrongSimulator);
        }
        result = FsResult::Ok;
        return true;
    }
    return fail(oldWindowKind_ ? FsResult::VersionRefusedOld : FsResult::VersionRefused);
}

// Repeats the two version reads until both are non-zero, five rounds at most. Running out of
// rounds still returns true; the version test in OpenFsLink then refuses the zero. False means
// only that queueing or processing failed.
bool FsuipcClient::handshake(FsResult& result) {
    for (int round = 0;
         round < kFsHandshakeRounds && (serverVersion_ == 0 || simulatorVersion_ == 0); ++round) {
        if (!QueueFsRead(kFsServerVersionOffset, sizeof(serverVersion_), &serverVersion_, result) ||
            !QueueFsRead(kFsSimulatorVersionOffset, sizeof(simulatorVersion_), &simulatorVersion_,
                         result)) {
            return false;
        }
        // The client's own version goes out once, in the first round, behind that round's reads.
        if (round == 0 && !QueueFsWrite(kFsClientVersionOffset, sizeof(kFsClientVersion),
                                        &kFsClientVersion, result)) {
            return false;
        }
        if (!ProcessFsRequests(result)) {
            return false;
        }
        transport_.sleepMs(kFsHandshakeSleepMs);
    }
    result = FsResult::Ok;
    return true;
}

bool FsuipcClient::QueueFsRead(std::uint32_t offset, std::uint32_t size, void* destination,
                               FsResult& result) {
    if (!isOpen()) {
        result = FsResult::LinkNotOpen;
        return false;
    }
    // A refusal changes neither append_ nor the table, so the records queued earlier can still be
    // processed.
    if (!FsuipcRequestArea::fits(append_, fsuipc::kReadHeaderSize, size) ||
        pendingCount_ >= pending_.size()) {
        result = FsResult::QueueFull;
        return false;
    }
    std::uint32_t token = 0;
    if (destination != nullptr) {
        pending_[pendingCount_] = {destination, size};
        // The increment comes first, so the read kept in pending_[0] gets token 1 and the next one
        // token 2; 0 stays free for a read without a destination.
        token = static_cast<std::uint32_t>(++pendingCount_);
    }
    append_ = FsuipcRequestArea(view_).putRead(append_, offset, size, token);
    result = FsResult::Ok;
    return true;
}

bool FsuipcClient::QueueFsWrite(std::uint32_t offset, std::uint32_t size, const void* source,
                                FsResult& result) {
    if (!isOpen()) {
        result = FsResult::LinkNotOpen;
        return false;
    }
    // A null source is accepted only with size 0; with a larger size it is reported as QueueFull
    // too.
    if (!FsuipcRequestArea::fits(append_, fsuipc::kWriteHeaderSize, size) ||
        (source == nullptr && size != 0)) {
        result = FsResult::QueueFull;
        return false;
    }
    append_ = FsuipcRequestArea(view_).putWrite(
        append_, offset, std::span(static_cast<const std::byte*>(source), size));
    result = FsResult::Ok;
    return true;
}

bool FsuipcClient::ProcessFsRequests(FsResult& result) {
    if (!isOpen()) {
        result = FsResult::LinkNotOpen;
        return false;
    }
    if (append_ == 0) {
        result = FsResult::NothingQueued;
        return false;
    }
    FsuipcRequestArea area(view_);
    // The end marker needs the old append_, so it is written before the reset. Resetting ahead of
    // the send empties the queue on the failing returns as well. The entries in pending_ stay in
    // place, and the saved count tells which of them belong to this batch.
    area.putEnd(append_);
    append_ = 0;
    const std::size_t pendingCount = pendingCount_;
    pendingCount_ = 0;

    FsuipcTransport::SendResult sent;
    // Only a message that was not delivered is tried again; an answer other than 1 ends the call
    // at once. With full timeouts this blocks for about 10 x (2000 + 100) ms = 21 s.
    for (int attempt = 0; attempt < kFsSendTries; ++attempt) {
        sent = transport_.sendMessage(message_, atom_, 0, kFsSendTimeoutMs);
        if (sent.sent) {
            break;
        }
        transport_.sleepMs(kFsRetrySleepMs);
    }
    if (!sent.sent) {
        result = sent.systemError != 0 ? FsResult::NoAnswerSystemError : FsResult::NoAnswer;
        return false;
    }
    if (sent.answer != 1) {
        result = FsResult::BadAnswer;
        return false;
    }
    // The answers: every read record's bytes go to its destination. The area is the other
    // side's to write, so a token or size that this client did not queue copies nothing.
    std::size_t at = 0;
    while (const auto record = area.recordAt(at)) {
        if (record->type == fsuipc::kRecordRead && record->destination != 0 && record->size != 0 &&
            record->destination <= pendingCount) {
            const PendingRead& read = pending_[record->destination - 1];
            if (read.size == record->size) {
                std::memcpy(read.destination, view_.data() + record->data, record->size);
            }
        }
        at = record->next;
    }
    result = FsResult::Ok;
    return true;
}

// Drops queued requests unsent. The two versions are kept, so they can still be read until the
// next opening clears them. The view is unmapped before its mapping is closed.
void FsuipcClient::CloseFsLink() {
    transport_.forgetWindow();
    message_ = 0;
    append_ = 0;
    pendingCount_ = 0;
    if (atom_ != 0) {
        transport_.deleteAtom(atom_);
        atom_ = 0;
    }
    if (!view_.empty()) {
        transport_.unmapView();
        view_ = {};
    }
    transport_.closeMapping();
}

namespace {

// Nearest integer, ties to even (the default rounding mode), as the processor's 64-bit
// conversion gives it: out of range and NaN give 0x8000000000000000.
std::uint64_t roundToInt64Bits(long double value) {
    const long double r = std::nearbyint(value);
    // The test is negated so that NaN, for which both comparisons are false, takes this branch.
    // The upper bound is exclusive because 2^63 is one more than the largest signed 64-bit value.
    if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L)) {
        return 0x8000000000000000u;
    }
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(r));
}

// The low 32 bits of a 64-bit value, as a signed parameter.
std::int32_t low32(std::uint64_t bits) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
}

} // namespace

// Yaw and pitch change sign, roll does not: 12.5 rounds to 12 and gives -12 for yaw but 12 for
// roll.
FsViewValues fsViewFromSamples(float yaw, float pitch, float roll, float z, float zFullScale) {
    FsViewValues values;
    // Negation in unsigned arithmetic: -round(x) keeps its low 32 bits even at the extremes.
    values.yaw = low32(0u - roundToInt64Bits(yaw));
    values.pitch = low32(0u - roundToInt64Bits(pitch));
    values.roll = low32(roundToInt64Bits(roll));
    const long double t = zFullScale;
    const long double zl = z;
    // With T = 100, z = 50 gives 50 x 44 / 100 + 20 = 42, and z = -5 gives 150 x 64 / 100 = 96.
    // Both formulas meet at 64 when z is 0, so the zoom does not jump there.
    const std::uint64_t zoom = z > 0 ? roundToInt64Bits(std::fabs(zl - t) * 44 / t) + 20
                                     : roundToInt64Bits(std::fabs(10 * zl - t) * 64 / t);
    // With T = 0 the rounded part has no low bits set, which leaves 20 for a positive z and 0
    // otherwise.
    values.zoom = static_cast<std::uint16_t>(zoom);
    return values;
}
