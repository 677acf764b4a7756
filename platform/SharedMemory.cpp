/*
 * Maps named POSIX shared memory and ties the mapping and its descriptor to one movable object.
 * Both ways of opening first close what was held, then check owner and mode on the new descriptor,
 * and only then map it. The create-or-attach path also reserves space and records the object's
 * device and inode numbers. That identity outlives close(), so the name can be removed later
 * without touching a successor that took it over.
 */
#include "platform/SharedMemory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

constexpr mode_t kMode = 0600;
// An object that keeps appearing and vanishing between our open and create attempts is
// given up on after this many rounds.
constexpr int kOpenAttempts = 8;

// Open without O_CREAT first: an O_CREAT open of an object that belongs to another user is
// refused under fs.protected_regular even when plain opening would work. Create only when
// the object is missing, exclusively, and retry the open when someone else created it first.
int openOrCreate(const std::string& objectName, bool& created) {
    // On failure the result is -1 with errno left by the last shm_open, which the caller turns
    // into its message.
    created = false;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        int fd = shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd >= 0) {
            return fd;
        }
        // Only a missing object leads on to creation; a refusal such as EACCES ends the attempt at
        // once.
        if (errno != ENOENT) {
            return -1;
        }
        // O_EXCL makes exactly one of several racing processes the creator, so `created` is true
        // in that one alone. The others get EEXIST and go round to the plain open.
        fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kMode);
        if (fd >= 0) {
            fchmod(fd, kMode); // the create mode was masked by the umask
            created = true;
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

} // namespace

// The source is left with a null mapping and descriptor -1, so its destructor releases nothing.
// Its device and inode numbers can stay, because they count only while createdIdentity_ is true.
SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      fd_(std::exchange(other.fd_, -1)), created_(std::exchange(other.created_, false)),
      createdIdentity_(std::exchange(other.createdIdentity_, false)), device_(other.device_),
      inode_(other.inode_), error_(std::move(other.error_)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
    if (this != &other) {
        // The current mapping must be released before its pointer and descriptor are overwritten,
        // or both would leak. The self-assignment test above keeps this call from destroying the
        // very state being moved.
        close();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        fd_ = std::exchange(other.fd_, -1);
        created_ = std::exchange(other.created_, false);
        createdIdentity_ = std::exchange(other.createdIdentity_, false);
        device_ = other.device_;
        inode_ = other.inode_;
        error_ = std::move(other.error_);
    }
    return *this;
}

bool SharedMemory::trusted(int fd, const std::string& objectName) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        error_ = objectName + ": " + std::strerror(errno);
        return false;
    }
    // Any group or other bit disqualifies the object: 0600 & 077 is 0, while 0640 & 077 leaves
    // 040. The effective user id is compared, as that is the owner a newly created object gets.
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        error_ = "The shared memory object " + objectName +
                 " belongs to another user or is open to other users; it is not used. Remove "
                 "it (or have its owner remove it) from /dev/shm.";
        return false;
    }
    return true;
}

std::string SharedMemory::objectName(const std::string& name) {
    return !name.empty() && name.front() == '/' ? name : "/" + name;
}

bool SharedMemory::open(const std::string& name, std::size_t size) {
    close();
    error_.clear();
    const std::string object = objectName(name);
    bool created = false;
    const int fd = openOrCreate(object, created);
    if (fd < 0) {
        error_ = "Cannot open the shared memory object " + object + ": " + std::strerror(errno);
        return false;
    }
    if (!trusted(fd, object)) {
        ::close(fd);
        return false;
    }
    // Reserve the space (a fresh object is empty): a sparse object on a full /dev/shm would
    // raise SIGBUS at the first store. Two openers doing this race harmlessly.
    if (const int rc = posix_fallocate(fd, 0, static_cast<off_t>(size)); rc != 0) {
        error_ = "Cannot reserve " + std::to_string(size) + " bytes for the shared memory object " +
                 object + ": " + std::strerror(rc);
        ::close(fd);
        // An object made by this call is removed again so that no partly reserved one stays
        // behind; one that was found is left for its other users.
        if (created) {
            shm_unlink(object.c_str());
        }
        return false;
    }
    struct stat st {};
    // map() takes over the descriptor only when it succeeds, so on failure it is still closed
    // here.
    if (fstat(fd, &st) != 0 || !map(fd, size, Access::ReadWrite)) {
        error_ = "Cannot map the shared memory object " + object + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Two flags start out equal but live differently: close() clears created_, while
    // createdIdentity_ stays for unlinkIfCreated().
    created_ = created;
    createdIdentity_ = created;
    device_ = static_cast<unsigned long>(st.st_dev);
    inode_ = static_cast<unsigned long>(st.st_ino);
    return true;
}

void SharedMemory::unlinkIfCreated(const std::string& name) const {
    if (!createdIdentity_) {
        return;
    }
    const std::string object = objectName(name);
    // The name is opened afresh because it may by now refer to another object. Read-only access is
    // enough for fstat.
    const int fd = shm_open(object.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    struct stat st {};
    // Both numbers are needed, since an inode number is unique only within one device.
    const bool same = fstat(fd, &st) == 0 && static_cast<unsigned long>(st.st_dev) == device_ &&
                      static_cast<unsigned long>(st.st_ino) == inode_;
    ::close(fd);
    if (same) {
        shm_unlink(object.c_str());
    }
}

bool SharedMemory::openExisting(const std::string& name, std::size_t size, Access access) {
    close();
    error_.clear();
    const std::string object = objectName(name);
    const int flags = (access == Access::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    const int fd = shm_open(object.c_str(), flags, 0);
    if (fd < 0) {
        error_ = object + ": " + std::strerror(errno);
        return false;
    }
    if (!trusted(fd, object)) {
        ::close(fd);
        return false;
    }
    struct stat st {};
    // The length is checked before mapping because mmap accepts a range beyond the object's end,
    // and touching pages there raises SIGBUS. With 4096 bytes requested, an object of 1024 is
    // refused and one of 8192 is accepted.
    if (fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) < size ||
        !map(fd, size, access)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool SharedMemory::map(int fd, std::size_t size, Access access) {
    // The protection has to match the descriptor's open mode: a shared writable mapping of a
    // read-only descriptor is refused. Members are set only after success, so a failed call leaves
    // the instance closed.
    const int prot = access == Access::ReadWrite ? PROT_READ | PROT_WRITE : PROT_READ;
    void* p = mmap(nullptr, size, prot, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        return false;
    }
    data_ = p;
    size_ = size;
    fd_ = fd;
    return true;
}

// Safe to repeat: each resource is tested and then reset, so a second call or the destructor finds
// nothing to release. The identity fields and the error text are deliberately left alone.
void SharedMemory::close() {
    if (data_ != nullptr) {
        munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    created_ = false;
}

void SharedMemory::unlink(const std::string& name) {
    shm_unlink(objectName(name).c_str());
}

} // namespace platform
