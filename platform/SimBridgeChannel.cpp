#include "platform/SimBridgeChannel.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {

static_assert(KV_SB_FS_AREA + KV_SB_FS_AREA_SIZE <= KV_SB_OPEN);
static_assert(KV_SB_OPEN_NAME + KV_SB_OPEN_NAME_SIZE <= KV_SB_CAMERA);
static_assert(KV_SB_CAMERA_ENTRY(KV_SB_CAMERA_ENTRIES - 1) + 32 <= KV_SB_SIZE);

std::string SimBridgeChannel::nameFromEnvironment() {
    const char* name = std::getenv(KV_SB_NAME_ENV);
    return name != nullptr && name[0] != '\0' ? name : KV_SB_NAME;
}

SimBridgeChannel::SimBridgeChannel(std::string name) : name_(std::move(name)) {}

bool SimBridgeChannel::create() {
    if (memory_.isOpen()) {
        return true;
    }
    if (!memory_.open(name_, KV_SB_SIZE)) {
        return false;
    }
    created_ = true;
    // A channel left by an earlier run keeps its serials: a bridge may be answering one. Its
    // bell, too: a bridge may be listening to it.
    openBell(true);
    word(KV_SB_OFFSET_BELL).store(hasBell() ? 1 : 0, std::memory_order_relaxed);
    word(KV_SB_OFFSET_VERSION).store(KV_SB_VERSION, std::memory_order_relaxed);
    word(KV_SB_OFFSET_MAGIC).store(KV_SB_MAGIC, std::memory_order_release);
    return true;
}

bool SimBridgeChannel::attach() {
    if (memory_.isOpen()) {
        return true;
    }
    if (!memory_.openExisting(name_, KV_SB_SIZE, SharedMemory::Access::ReadWrite)) {
        return false;
    }
    if (word(KV_SB_OFFSET_MAGIC).load(std::memory_order_acquire) != KV_SB_MAGIC ||
        word(KV_SB_OFFSET_VERSION).load(std::memory_order_relaxed) != KV_SB_VERSION) {
        memory_.close();
        return false;
    }
    if (word(KV_SB_OFFSET_BELL).load(std::memory_order_relaxed) == 1) {
        openBell(false);
    }
    return true;
}

void SimBridgeChannel::close() {
    if (bell_ >= 0) {
        struct stat open {
        }, named{};
        if (created_ && ::fstat(bell_, &open) == 0 && ::lstat(bellPath().c_str(), &named) == 0 &&
            open.st_dev == named.st_dev && open.st_ino == named.st_ino) {
            ::unlink(bellPath().c_str());
        }
        ::close(bell_);
        bell_ = -1;
    }
    created_ = false;
    if (memory_.isOpen()) {
        memory_.close();
        memory_.unlinkIfCreated(name_);
    }
}

std::string SimBridgeChannel::bellPath() const {
    return "/dev/shm" + SharedMemory::objectName(name_) + KV_SB_BELL_SUFFIX;
}

void SimBridgeChannel::openBell(bool make) {
    const std::string path = bellPath();
    if (make && ::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
        return;
    }
    // Read and write: a FIFO opened so never waits for the other end, and keeps what is
    // written until a bridge reads it.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) == 0) {
        bell_ = fd;
    } else if (fd >= 0) {
        ::close(fd);
    }
}

void SimBridgeChannel::ring() const {
    if (bell_ >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(bell_, &byte, 1); // full: it rings anyway
    }
}

bool SimBridgeChannel::putText(std::size_t offset, std::size_t size, const char* text) const {
    const std::size_t length = std::strlen(text);
    if (length >= size) {
        return false;
    }
    std::memset(bytes() + offset, 0, size);
    std::memcpy(bytes() + offset, text, length);
    return true;
}

bool SimBridgeChannel::bridgePresent() {
    if (!isOpen()) {
        return false;
    }
    const auto absent = std::chrono::milliseconds(KV_SB_ABSENT_MS);
    const auto now = std::chrono::steady_clock::now();
    const auto lastLook = std::exchange(lastLook_, now);
    const std::uint32_t owner = word(KV_SB_OFFSET_OWNER).load(std::memory_order_acquire);
    std::uint32_t beat = word(KV_SB_OFFSET_BEAT).load(std::memory_order_acquire);
    if (owner == 0) {
        return false;
    }
    if (beat == lastBeat_ && owner == lastOwner_) {
        return now - beatMoved_ < absent;
    }
    // The beat moved since the last look; when that look is long past, it may have moved
    // before the bridge died: watch it move once more (a live bridge beats at least every
    // KV_SB_IDLE_POLL_MS).
    if (now - lastLook >= absent) {
        const std::uint32_t before = beat;
        for (auto until = now + absent; beat == before && std::chrono::steady_clock::now() < until;
             beat = word(KV_SB_OFFSET_BEAT).load(std::memory_order_acquire)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        lastLook_ = std::chrono::steady_clock::now();
        if (beat == before) {
            lastBeat_ = beat;
            lastOwner_ = owner;
            beatMoved_ = now - absent; // stood still the whole time
            return false;
        }
    }
    lastBeat_ = beat;
    lastOwner_ = owner;
    beatMoved_ = lastLook_;
    return true;
}

bool SimBridgeChannel::waitFor(std::size_t offset, std::uint32_t value,
                               std::chrono::steady_clock::time_point deadline,
                               const std::atomic<bool>& cancelled) const {
    // The bridge answers a fraction of a millisecond after a request: 50 µs naps. Not a
    // spin of yields: on a busy machine (a simulator keeps every core busy) a yield can give
    // the processor away for a whole time slice, and a sleeper is woken sooner.
    for (;;) {
        if (word(offset).load(std::memory_order_acquire) == value) {
            return true;
        }
        if (cancelled.load(std::memory_order_relaxed) ||
            std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

} // namespace platform
