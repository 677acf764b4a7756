/*
 * Builds and checks the FSUIPC request records and packets, and carries them between processes
 * over a local socket and shared memory. A client connects with findWindow, registers the message
 * and an atom holding the mapping's name, creates and maps the area, then calls sendMessage, which
 * looks both names up again for the packet. The name tables are shared by the whole process under
 * a mutex; a transport's own state has no lock. Waits also poll the eventfd that cancel writes to,
 * so another thread can end them.
 */
#include "platform/FsuipcTransport.h"

#include "platform/RuntimeFolder.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace platform {

// loadU32 and storeU32 copy bytes in host order without swapping, so a big-endian build would put
// reversed fields on the wire.
static_assert(std::endian::native == std::endian::little,
              "the request records and packets are little-endian, like this host");

namespace {

// Copies instead of casting the pointer, because a record can start at any byte: after a 2-byte
// write at 0 the next one is at 14.
std::uint32_t loadU32(const std::byte* p) {
    std::uint32_t value = 0;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

void storeU32(std::byte* p, std::uint32_t value) {
    std::memcpy(p, &value, sizeof(value));
}

// Copies a name into a NUL-padded field; false when it does not fit with its NUL.
bool storeName(std::byte* field, const std::string& name) {
    // A name of 64 characters would leave no room for the NUL, so 63 is the limit; one with a NUL
    // inside would be cut short by loadName.
    if (name.size() >= fsuipc::kNameSize || name.find('\0') != std::string::npos) {
        return false;
    }
    std::memset(field, 0, fsuipc::kNameSize);
    std::memcpy(field, name.data(), name.size());
    return true;
}

std::optional<std::string> loadName(const std::byte* field) {
    const char* text = reinterpret_cast<const char*>(field);
    const void* end = std::memchr(text, '\0', fsuipc::kNameSize);
    if (end == nullptr) {
        return std::nullopt;
    }
    return std::string(text, static_cast<const char*>(end));
}

// Registered messages and global atoms of this process. Both are numbered from 0xC000, as
// the system numbers its string atoms and registered messages.
constexpr std::uint32_t kFirstNumber = 0xC000;
// 0xC000 + 0x3FFF is 0xFFFF, so the last entry's number still fits the 16 bits of an atom.
constexpr std::size_t kMaxEntries = 0x4000;

// An entry's number is kFirstNumber plus its index, so entries are not erased or moved; a released
// atom leaves its slot for reuse.
struct NameTables {
    std::mutex mutex; // guards both tables
    std::vector<std::string> messages;
    struct Atom {
        std::string name;
        unsigned references = 0; // 0: free slot
    };
    std::vector<Atom> atoms;
};

NameTables& tables() {
    static NameTables instance;
    return instance;
}

// A folder that this user alone controls: a real folder (not a link), owned by this user,
// with no group or other permissions.
enum class FolderState { Missing, Private, Foreign };

// Uses lstat so that a link is judged itself and comes out as Foreign. The mask 077 picks the
// group and other bits: 0700 passes, 0750 leaves 050 and is Foreign.
FolderState folderState(const std::filesystem::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        return FolderState::Missing;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        return FolderState::Foreign;
    }
    return FolderState::Private;
}

// Clamped at 0 because poll takes a negative timeout as endless. Part milliseconds are dropped, so
// 0.9 ms left gives 0 and poll only checks.
int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

// --- FsuipcRequestArea ---

std::uint32_t FsuipcRequestArea::u32(std::size_t at) const {
    return loadU32(bytes_.data() + at);
}

void FsuipcRequestArea::putU32(std::size_t at, std::uint32_t value) {
    storeU32(bytes_.data() + at, value);
}

// Does no bounds check of its own. Example: a 4-byte read at 0 puts its header in bytes 0 to 15,
// zeroes 16 to 19 and returns 20.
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
    if (!data.empty()) {
        std::memcpy(bytes_.data() + at + fsuipc::kWriteHeaderSize, data.data(), data.size());
    }
    return at + fsuipc::kWriteHeaderSize + data.size();
}

// Returns no new position: the next record goes at the same `at` and overwrites the marker.
void FsuipcRequestArea::putEnd(std::size_t at) {
    putU32(at, 0);
}

std::optional<FsuipcRequestArea::Record> FsuipcRequestArea::recordAt(std::size_t at) const {
    const std::size_t size = bytes_.size();
    if (at >= size || bytes_[at] == std::byte{0}) {
        return std::nullopt;
    }
    // The 12 bytes common to both headers must be there before type, offset and size are read; a
    // read needs 4 more for its destination.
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
    // Subtracting cannot wrap, since the checks above ensure that at + header is at most size. In
    // 32768 bytes, a read at 32740 has 12 left: size 12 passes with next at 32768, which ends the
    // walk, and 13 is refused.
    if (record.size > size - at - header) {
        return std::nullopt;
    }
    record.data = at + header;
    record.next = record.data + record.size;
    return record;
}

// --- packets ---

bool FsuipcMessagePacket::encode(std::array<std::byte, kSize>& out) const {
    storeU32(out.data(), serial);
    storeU32(out.data() + 4, message);
    storeU32(out.data() + 8, wParam);
    storeU32(out.data() + 12, lParam);
    // The fields start at 16 and 80. On false, `out` already holds the numbers and perhaps the
    // first name, so it must not be sent.
    return storeName(out.data() + 16, messageName) &&
           storeName(out.data() + 16 + fsuipc::kNameSize, atomName);
}

std::optional<FsuipcMessagePacket> FsuipcMessagePacket::decode(std::span<const std::byte> in) {
    if (in.size() != kSize) {
        return std::nullopt;
    }
    FsuipcMessagePacket packet;
    packet.serial = loadU32(in.data());
    packet.message = loadU32(in.data() + 4);
    packet.wParam = loadU32(in.data() + 8);
    packet.lParam = loadU32(in.data() + 12);
    auto messageName = loadName(in.data() + 16);
    auto atomName = loadName(in.data() + 16 + fsuipc::kNameSize);
    if (!messageName || !atomName) {
        return std::nullopt;
    }
    packet.messageName = std::move(*messageName);
    packet.atomName = std::move(*atomName);
    return packet;
}

std::array<std::byte, FsuipcAnswerPacket::kSize> FsuipcAnswerPacket::encode() const {
    std::array<std::byte, kSize> out{};
    storeU32(out.data(), serial);
    storeU32(out.data() + 4, result);
    return out;
}

std::optional<FsuipcAnswerPacket> FsuipcAnswerPacket::decode(std::span<const std::byte> in) {
    if (in.size() != kSize) {
        return std::nullopt;
    }
    return FsuipcAnswerPacket{loadU32(in.data()), loadU32(in.data() + 4)};
}

// --- UnixFsuipcTransport ---

std::filesystem::path UnixFsuipcTransport::defaultFolder() {
    return runtimeFolder() / "fsuipc";
}

// If the eventfd cannot be made, wakeup_ is -1, an entry that poll skips.
UnixFsuipcTransport::UnixFsuipcTransport(std::filesystem::path folder)
    : folder_(std::move(folder)), wakeup_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

UnixFsuipcTransport::~UnixFsuipcTransport() {
    forgetWindow();
    unmapView();
    closeMapping();
    if (wakeup_ >= 0) {
        ::close(wakeup_);
    }
}

// Finds a server by connecting to it. The earlier connection and refusal are dropped first, so
// after false there is no server window; refusal_ stays empty when the server is merely absent.
bool UnixFsuipcTransport::findWindow(const char* windowClass) {
    forgetWindow();
    refusal_.clear();
    switch (folderState(folder_)) {
    case FolderState::Missing:
        return false; // no server has ever run
    case FolderState::Foreign:
        refusal_ = folder_.string() + " is not a private folder of this user";
        return false;
    case FolderState::Private:
        break;
    }
    const std::filesystem::path path = folder_ / windowClass;
    sockaddr_un address{};
    const std::string& text = path.native();
    if (text.size() >= sizeof(address.sun_path)) {
        refusal_ = "the FSUIPC endpoint path is too long: " + text;
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return false;
    }
    // A listening socket accepts at once; a stale socket file refuses; a full backlog
    // (EAGAIN) counts as no window this time.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return false;
    }
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
        ::close(fd);
        refusal_ = text + " is served by another user";
        return false;
    }
    socket_ = fd;
    return true;
}

void UnixFsuipcTransport::forgetWindow() {
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

std::uint32_t UnixFsuipcTransport::registerMessage(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return 0;
    }
    NameTables& t = tables();
    std::lock_guard lock(t.mutex);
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

std::string UnixFsuipcTransport::messageName(std::uint32_t message) {
    NameTables& t = tables();
    std::lock_guard lock(t.mutex);
    if (message < kFirstNumber || message - kFirstNumber >= t.messages.size()) {
        return {};
    }
    return t.messages[message - kFirstNumber];
}

// Adding a text already present raises its count and returns the same atom, so each successful
// call needs its own deleteAtom. Text of 64 characters or more is refused because it would not fit
// the packet's name field.
std::uint16_t UnixFsuipcTransport::addAtom(const char* name) {
    if (name == nullptr || name[0] == '\0' || std::strlen(name) >= fsuipc::kNameSize) {
        return 0;
    }
    NameTables& t = tables();
    std::lock_guard lock(t.mutex);
    std::size_t freeSlot = t.atoms.size();
    for (std::size_t i = 0; i < t.atoms.size(); ++i) {
        if (t.atoms[i].references > 0 && t.atoms[i].name == name) {
            ++t.atoms[i].references;
            return static_cast<std::uint16_t>(kFirstNumber + i);
        }
        // Remembers the first free slot but keeps scanning, since the text may sit further on.
        // With slots A, free, B, adding B gives 0xC002 and count 2, while adding C fills slot 1
        // and gives 0xC001.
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

// Unknown or already free atoms are ignored. At count 0 the slot can be taken by another text, so
// the number must not be used after its last release.
void UnixFsuipcTransport::deleteAtom(std::uint16_t atom) {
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

std::string UnixFsuipcTransport::atomName(std::uint16_t atom) {
    NameTables& t = tables();
    std::lock_guard lock(t.mutex);
    if (atom < kFirstNumber || atom - kFirstNumber >= t.atoms.size() ||
        t.atoms[atom - kFirstNumber].references == 0) {
        return {};
    }
    return t.atoms[atom - kFirstNumber].name;
}

std::string UnixFsuipcTransport::mappingObjectName(const std::string& name) {
    std::string object = "/" + name;
    std::replace(object.begin(), object.end(), ':', '_');
    return object;
}

FsuipcTransport::MappingResult UnixFsuipcTransport::createMapping(const char* name,
                                                                  std::size_t size) {
    closeMapping();
    if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr ||
        std::strlen(name) >= fsuipc::kNameSize || size == 0) {
        return MappingResult::Failed;
    }
    const std::string object = mappingObjectName(name);
    const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno == EEXIST ? MappingResult::AlreadyExists : MappingResult::Failed;
    }
    // The mode was masked by the umask; the space is reserved so that a full /dev/shm fails
    // here instead of raising SIGBUS at the first store.
    if (::fchmod(fd, 0600) != 0 || ::posix_fallocate(fd, 0, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        ::shm_unlink(object.c_str());
        return MappingResult::Failed;
    }
    // Set only once the object is complete, so closeMapping does not unlink an object that another
    // process created.
    mappingFd_ = fd;
    mappingObject_ = object;
    mappingSize_ = size;
    return MappingResult::Created;
}

// Repeated calls return the same view. MAP_SHARED lets the server's answers appear in it.
// MAP_FAILED is not a null pointer, so it is kept out of view_ and the next call tries again.
std::span<std::byte> UnixFsuipcTransport::mapView() {
    if (mappingFd_ < 0) {
        return {};
    }
    if (view_ == nullptr) {
        void* view =
            ::mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_SHARED, mappingFd_, 0);
        if (view == MAP_FAILED) {
            return {};
        }
        view_ = view;
    }
    return {static_cast<std::byte*>(view_), mappingSize_};
}

// Needs the mappingSize_ the view was made with, so call it before the next createMapping replaces
// that.
void UnixFsuipcTransport::unmapView() {
    if (view_ != nullptr) {
        ::munmap(view_, mappingSize_);
        view_ = nullptr;
    }
}

// Unlinking removes only the name: a view still mapped here or in the server stays usable until it
// is unmapped.
void UnixFsuipcTransport::closeMapping() {
    if (mappingFd_ >= 0) {
        ::close(mappingFd_);
        mappingFd_ = -1;
    }
    if (!mappingObject_.empty()) {
        ::shm_unlink(mappingObject_.c_str());
        mappingObject_.clear();
    }
}

// One deadline covers both sending and waiting, so retries and skipped late answers do not
// lengthen the call. After cancel the message may still reach the server, yet the call returns
// ECANCELED.
FsuipcTransport::SendResult UnixFsuipcTransport::sendMessage(std::uint32_t message,
                                                             std::uint32_t wParam,
                                                             std::uint32_t lParam,
                                                             unsigned timeoutMs) {
    if (socket_ < 0) {
        return {false, 0, EBADF}; // no server window
    }
    FsuipcMessagePacket packet;
    packet.serial = ++serial_;
    packet.message = message;
    packet.wParam = wParam;
    packet.lParam = lParam;
    packet.messageName = messageName(message);
    // Without this test the cast would cut 0x1C000 to 0xC000 and send the text of an unrelated
    // atom.
    if (wParam <= 0xFFFF) {
        packet.atomName = atomName(static_cast<std::uint16_t>(wParam));
    }
    std::array<std::byte, FsuipcMessagePacket::kSize> bytes{};
    if (!packet.encode(bytes)) {
        return {false, 0, EINVAL};
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{socket_, POLLOUT, 0}, {wakeup_, POLLIN, 0}};
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE; otherwise SIGPIPE would by default end the
        // process.
        const ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(bytes.size())) {
            break;
        }
        if (sent >= 0 || (errno != EAGAIN && errno != EINTR)) {
            return {false, 0, sent >= 0 ? EIO : errno};
        }
        if (errno == EAGAIN) {
            const int ready = ::poll(fds, 2, remainingMs(deadline));
            if (ready == 0) {
                return {false, 0, ETIMEDOUT};
            }
            if (ready > 0 && fds[1].revents != 0) {
                return {false, 0, ECANCELED};
            }
        }
    }
    fds[0].events = POLLIN;
    for (;;) {
        const int ready = ::poll(fds, 2, remainingMs(deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {false, 0, errno};
        }
        if (ready == 0) {
            return {false, 0, ETIMEDOUT};
        }
        // Looked at before the socket, so cancel wins even when an answer has arrived with it.
        if (fds[1].revents != 0) {
            return {false, 0, ECANCELED};
        }
        // The extra byte exposes oversized packets: recv would cut a longer one to fit an 8-byte
        // buffer and it would pass, but here it yields 9 and decode refuses it.
        std::array<std::byte, FsuipcAnswerPacket::kSize + 1> answer{};
        const ssize_t n = ::recv(socket_, answer.data(), answer.size(), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            return {false, 0, errno};
        }
        if (n == 0) {
            return {false, 0, ECONNRESET}; // the server window is gone
        }
        const auto decoded =
            FsuipcAnswerPacket::decode(std::span(answer.data(), static_cast<std::size_t>(n)));
        if (!decoded) {
            return {false, 0, 0}; // an answer, but not one this protocol knows
        }
        if (decoded->serial == packet.serial) {
            return {true, decoded->result, 0};
        }
        // A late answer to a message that timed out earlier: wait for this one's.
    }
}

// Polls the eventfd instead of sleeping, so cancel ends the pause. After a signal only the
// remaining time is waited for.
void UnixFsuipcTransport::sleepMs(unsigned ms) {
    pollfd fd{wakeup_, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (::poll(&fd, 1, remainingMs(deadline)) < 0 && errno == EINTR) {
    }
}

std::uint32_t UnixFsuipcTransport::processId() const {
    return static_cast<std::uint32_t>(::getpid());
}

// Touches only wakeup_, so it can run beside another thread's wait. The eventfd counter is never
// read back, so it stays readable and later waits end at once too.
void UnixFsuipcTransport::cancel() {
    const std::uint64_t one = 1;
    while (::write(wakeup_, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

} // namespace platform
