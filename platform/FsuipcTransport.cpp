/*
 * Builds and parses FSUIPC request records in a byte area, and carries such an area to the
 * simulator bridge through one request slot of a shared channel. A client finds a server window,
 * registers the message, creates a mapping, adds an atom with the same text and queues records in
 * the view; sendMessage then copies the area out, waits for the answer and copies it back. Both
 * kinds of request go through post, which numbers them so that an answer can be matched to its
 * request. Message and atom numbers come from tables shared by the whole process under one mutex,
 * while the window flag, serial and area belong to each transport.
 */
#include "platform/FsuipcTransport.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

static_assert(std::endian::native == std::endian::little,
              "the request records and the channel are little-endian, like this host");

namespace {

// Copies through memcpy because a record can start at any byte: a write of 2 data bytes at
// position 20 puts the next record at 34, which is not a multiple of 4.
std::uint32_t loadU32(const std::byte* p) {
    std::uint32_t value = 0;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

void storeU32(std::byte* p, std::uint32_t value) {
    std::memcpy(p, &value, sizeof(value));
}

// Registered messages and global atoms of this process. Both are numbered from 0xC000, as
// the system numbers its string atoms and registered messages.
constexpr std::uint32_t kFirstNumber = 0xC000;
// Keeps every number within 16 bits, as an atom must be: the last entry is 0xC000 + 0x3FFF =
// 0xFFFF.
constexpr std::size_t kMaxEntries = 0x4000;

struct NameTables {
    std::mutex mutex; // guards both tables
    std::vector<std::string> messages;
    struct Atom {
        std::string name;
        unsigned references = 0; // 0: free slot
    };
    // The index is the atom's number less 0xC000, so slots are freed in place and never erased;
    // erasing one would renumber the atoms after it.
    std::vector<Atom> atoms;
};

// Built on first use, which the language makes safe when several threads arrive together.
NameTables& tables() {
    static NameTables instance;
    return instance;
}

} // namespace

// --- FsuipcRequestArea ---

std::uint32_t FsuipcRequestArea::u32(std::size_t at) const {
    return loadU32(bytes_.data() + at);
}

void FsuipcRequestArea::putU32(std::size_t at, std::uint32_t value) {
    storeU32(bytes_.data() + at, value);
}

// With at = 0 and size = 4 the header fills bytes 0 to 15, the answer bytes are 16 to 19, and 20
// is returned as the place for the next record or the end marker.
std::size_t FsuipcRequestArea::putRead(std::size_t at, std::uint32_t offset, std::uint32_t size,
                                       std::uint32_t destination) {
    putU32(at, fsuipc::kRecordRead);
    putU32(at + 4, offset);
    putU32(at + 8, size);
    putU32(at + 12, destination);
    std::memset(bytes_.data() + at + fsuipc::kReadHeaderSize, 0, size);
    return at + fsuipc::kReadHeaderSize + size;
}

std::size_t FsuipcRequestArea::putWrite(std::size_t at, std::uint32_t offset,
                                        std::span<const std::byte> data) {
    putU32(at, fsuipc::kRecordWrite);
    putU32(at + 4, offset);
    putU32(at + 8, static_cast<std::uint32_t>(data.size()));
    // An empty span may hold a null pointer, which memcpy must not be given even for a length of
    // 0.
    if (!data.empty()) {
        std::memcpy(bytes_.data() + at + fsuipc::kWriteHeaderSize, data.data(), data.size());
    }
    return at + fsuipc::kWriteHeaderSize + data.size();
}

// Returns no position because the marker is not part of the queue: the next record appended at the
// same place overwrites it.
void FsuipcRequestArea::putEnd(std::size_t at) {
    putU32(at, 0);
}

std::optional<FsuipcRequestArea::Record> FsuipcRequestArea::recordAt(std::size_t at) const {
    const std::size_t size = bytes_.size();
    // Tested before the header's length, so an end marker in the last few bytes of the area still
    // ends the walk without reading past it.
    if (at >= size || bytes_[at] == std::byte{0}) {
        return std::nullopt;
    }
    if (size - at < fsuipc::kWriteHeaderSize) {
        return std::nullopt;
    }
    Record record;
    record.type = u32(at);
    record.offset = u32(at + 4);
    record.size = u32(at + 8);
    std::size_t header = 0;
    if (record.type == fsuipc::kRecordRead) {
        if (size - at < fsuipc::kReadHeaderSize) {
            return std::nullopt;
        }
        record.destination = u32(at + 12);
        header = fsuipc::kReadHeaderSize;
    } else if (record.type == fsuipc::kRecordWrite) {
        header = fsuipc::kWriteHeaderSize;
    } else {
        return std::nullopt;
    }
    // Compared by subtraction so that a huge size from the other side cannot wrap the sum. The
    // header checks above keep the right side from going below zero: a read at 0x7F00 in an area
    // of 0x8000 bytes leaves 256 - 16 = 240, so a size of 241 ends the walk.
    if (record.size > size - at - header) {
        return std::nullopt;
    }
    record.data = at + header;
    record.next = record.data + record.size;
    return record;
}

// --- BridgeFsuipcTransport ---

BridgeFsuipcTransport::BridgeFsuipcTransport(SimBridgeChannel& channel) : channel_(channel) {}

std::string BridgeFsuipcTransport::refusal() const {
    return channel_.isOpen() ? std::string() : channel_.errorText();
}

bool BridgeFsuipcTransport::post(std::uint32_t command, const std::string& text,
                                 std::uint32_t timeoutMs, std::uint32_t lParam,
                                 std::chrono::steady_clock::time_point deadline) {
    SimBridgeChannel& c = channel_;
    // The slot is free once the bridge has answered the last request, late answers included:
    // only then may the area change.
    const std::uint32_t last = c.word(KV_SB_FS_REQUEST).load(std::memory_order_relaxed);
    if (!c.waitFor(KV_SB_FS_ANSWER, last, deadline, cancelled_)) {
        return false;
    }
    // A text that is refused leaves the request number untouched, so the slot stays free for the
    // next post.
    if (!c.putText(KV_SB_FS_TEXT, KV_SB_FS_TEXT_SIZE, text.c_str())) {
        return false;
    }
    c.word(KV_SB_FS_COMMAND).store(command, std::memory_order_relaxed);
    c.word(KV_SB_FS_TIMEOUT).store(timeoutMs, std::memory_order_relaxed);
    c.word(KV_SB_FS_LPARAM).store(lParam, std::memory_order_relaxed);
    // Skips 0 when the count wraps: after 0xFFFFFFFF comes 1.
    serial_ = last + 1 == 0 ? 1 : last + 1;
    // Stored last and with release order, so that a reader which acquires the new number also sees
    // the command, time-out, parameter and text written before it.
    c.word(KV_SB_FS_REQUEST).store(serial_, std::memory_order_release);
    c.ring();
    return true;
}

bool BridgeFsuipcTransport::findWindow(const char* windowClass) {
    // Forgotten first, so a look-up that fails on any path leaves no window and later sends stop
    // with EBADF.
    forgetWindow();
    if (!channel_.bridgePresent() || windowClass == nullptr) {
        return false;
    }
    // One deadline covers both waits, for the slot and for the answer, so the call does not take
    // twice the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFindWaitMs);
    if (!post(KV_SB_FS_FIND, windowClass, 0, 0, deadline) ||
        !channel_.waitFor(KV_SB_FS_ANSWER, serial_, deadline, cancelled_)) {
        return false;
    }
    windowFound_ = channel_.word(KV_SB_FS_FOUND).load(std::memory_order_relaxed) == 1;
    return windowFound_;
}

void BridgeFsuipcTransport::forgetWindow() {
    windowFound_ = false;
}
std::uint32_t BridgeFsuipcTransport::registerMessage(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return 0;
    }
    NameTables& t = tables();
    std::lock_guard lock(t.mutex);
    // A name already registered gets its old number back. Entries are never removed, so a number
    // stays valid for the life of the process.
    for (std::size_t i = 0; i < t.messages.size(); ++i) {
        if (t.messages[i] == name) {
            return kFirstNumber + static_cast<std::uint32_t>(i);
        }
    }
    if (t.messages.size() >= kMaxEntries) {
        return 0;
    }
    t.messages.emplace_back(name);
    return kFirstNumber + static_cast<std::uint32_t>(t.messages.size() - 1);
}

std::string BridgeFsuipcTransport::messageName(std::uint32_t message) {
    NameTables& t = tables();
    std::lock_guard lock(t.mutex);
    if (message < kFirstNumber || message - kFirstNumber >= t.messages.size()) {
        return {};
    }
    return t.messages[message - kFirstNumber];
}

// Adding a name again returns the same atom with one more reference, so two adds need two
// deleteAtom calls before the slot is free.
std::uint16_t BridgeFsuipcTransport::addAtom(const char* name) {
    if (name == nullptr || name[0] == '\0' || std::strlen(name) >= fsuipc::kNameSize) {
        return 0;
    }
    NameTables& t = tables();
    std::lock_guard lock(t.mutex);
    std::size_t freeSlot = t.atoms.size();
    // The scan goes on past the first free slot, because the name may still be in use further
    // along; stopping early would give one text two atoms.
    for (std::size_t i = 0; i < t.atoms.size(); ++i) {
        if (t.atoms[i].references > 0 && t.atoms[i].name == name) {
            ++t.atoms[i].references;
            return static_cast<std::uint16_t>(kFirstNumber + i);
        }
        if (t.atoms[i].references == 0 && freeSlot == t.atoms.size()) {
            freeSlot = i;
        }
    }
    if (freeSlot == t.atoms.size()) {
        if (t.atoms.size() >= kMaxEntries) {
            return 0;
        }
        t.atoms.emplace_back();
    }
    t.atoms[freeSlot] = {name, 1};
    return static_cast<std::uint16_t>(kFirstNumber + freeSlot);
}

void BridgeFsuipcTransport::deleteAtom(std::uint16_t atom) {
    NameTables& t = tables();
    std::lock_guard lock(t.mutex);
    if (atom < kFirstNumber || atom - kFirstNumber >= t.atoms.size()) {
        return;
    }
    NameTables::Atom& entry = t.atoms[atom - kFirstNumber];
    if (entry.references > 0 && --entry.references == 0) {
        entry.name.clear();
    }
}

std::string BridgeFsuipcTransport::atomName(std::uint16_t atom) {
    NameTables& t = tables();
    std::lock_guard lock(t.mutex);
    if (atom < kFirstNumber || atom - kFirstNumber >= t.atoms.size() ||
        t.atoms[atom - kFirstNumber].references == 0) {
        return {};
    }
    return t.atoms[atom - kFirstNumber].name;
}

FsuipcTransport::MappingResult BridgeFsuipcTransport::createMapping(const char* name,
                                                                    std::size_t size) {
    // Any earlier mapping goes first, even when the new arguments are then refused. Spans from
    // mapView point into this buffer and must not be used after this call or closeMapping.
    closeMapping();
    if (name == nullptr || name[0] == '\0' || std::strlen(name) >= KV_SB_FS_TEXT_SIZE ||
        size == 0 || size > KV_SB_FS_AREA_SIZE) {
        return MappingResult::Failed;
    }
    // The request area is the channel's; the bridge makes the mapping of this name in the
    // prefix. What the client queues is kept here until a message carries it over.
    mappingName_ = name;
    area_.assign(size, std::byte{0});
    return MappingResult::Created;
}

std::span<std::byte> BridgeFsuipcTransport::mapView() {
    return area_;
}

// Nothing to undo: the view is the buffer itself, which keeps its contents until closeMapping or
// the next createMapping.
void BridgeFsuipcTransport::unmapView() {}

void BridgeFsuipcTransport::closeMapping() {
    mappingName_.clear();
    area_.clear();
}

FsuipcTransport::SendResult BridgeFsuipcTransport::sendMessage(std::uint32_t message,
                                                               std::uint32_t wParam,
                                                               std::uint32_t lParam,
                                                               unsigned timeoutMs) {
    if (!windowFound_ || !channel_.isOpen()) {
        return {false, 0, EBADF}; // no server window
    }
    if (cancelled_.load()) {
        return {false, 0, ECANCELED};
    }
    const std::string name = messageName(message);
    // The atom names the mapping: the bridge makes its own atom and mapping of that name.
    const std::string atom = wParam <= 0xFFFF ? atomName(static_cast<std::uint16_t>(wParam)) : "";
    // The atom must still be referenced and its text must equal the mapping's name. A wParam above
    // 0xFFFF cannot be an atom, yields an empty text and ends here with EINVAL.
    if (name.empty() || atom.empty() || atom != mappingName_ || area_.empty()) {
        return {false, 0, EINVAL};
    }
    // The bridge may be idle-polling when the request comes, and then takes up to the
    // message's time-out: it gets both before Kelvane gives up.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs + kPickupMs);
    SimBridgeChannel& c = channel_;
    const std::uint32_t last = c.word(KV_SB_FS_REQUEST).load(std::memory_order_relaxed);
    // Waited for here as well as in post, because the atom and the area are written into the
    // channel before post runs and must not change under a request still being served.
    if (!c.waitFor(KV_SB_FS_ANSWER, last, deadline, cancelled_)) {
        return {false, 0, cancelled_.load() ? ECANCELED : ETIMEDOUT};
    }
    c.putText(KV_SB_FS_ATOM, KV_SB_FS_TEXT_SIZE, atom.c_str());
    std::memcpy(c.bytes() + KV_SB_FS_AREA, area_.data(), area_.size());
    if (!post(KV_SB_FS_SEND, name, timeoutMs, lParam, deadline)) {
        return {false, 0, cancelled_.load() ? ECANCELED : ETIMEDOUT};
    }
    if (!c.waitFor(KV_SB_FS_ANSWER, serial_, deadline, cancelled_)) {
        return {false, 0, cancelled_.load() ? ECANCELED : ETIMEDOUT};
    }
    // The bridge answered but the send itself failed, so its own error code is passed on and the
    // local area keeps the queued records without answers.
    if (c.word(KV_SB_FS_FOUND).load(std::memory_order_relaxed) != 1) {
        return {false, 0, static_cast<int>(c.word(KV_SB_FS_ERROR).load(std::memory_order_relaxed))};
    }
    std::memcpy(area_.data(), c.bytes() + KV_SB_FS_AREA, area_.size());
    return {true, c.word(KV_SB_FS_RESULT).load(std::memory_order_relaxed), 0};
}

void BridgeFsuipcTransport::sleepMs(unsigned ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Sleeps in steps of 1 ms so that cancel() from another thread ends a long pause almost at
    // once.
    while (!cancelled_.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::uint32_t BridgeFsuipcTransport::processId() const {
    return static_cast<std::uint32_t>(::getpid());
}

// The flag is never cleared, so a cancelled transport stays cancelled; it is atomic because this
// call may come from any thread.
void BridgeFsuipcTransport::cancel() {
    cancelled_.store(true);
}

} // namespace platform
