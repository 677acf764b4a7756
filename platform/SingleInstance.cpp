/*
 * Keeps a second copy of the program out with exclusive, non-blocking flocks, one on a regular
 * file and one on a shared-memory object. In both classes an open descriptor means the lock is
 * held, so a repeated acquire() succeeds at once. A lock held elsewhere gives AlreadyRunning;
 * other failures give Failed with a text in error_. The lock file is left in place, whereas the
 * shared name is removed by its holder, so that acquire() must check the name again after locking.
 */
#include "platform/SingleInstance.h"

#include "platform/RuntimeFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

SingleInstance::SingleInstance(std::string name, std::filesystem::path folder)
    : folder_(folder.empty() ? runtimeFolder() : std::move(folder)),
      path_(folder_ / (name + ".lock")) {}

SingleInstance::~SingleInstance() {
    if (fd_ >= 0) {
        ::close(fd_); // releases the lock; the file stays for the next run
    }
}

SingleInstance::Result SingleInstance::acquire() {
    if (fd_ >= 0) {
        return Result::Acquired;
    }
    // A running copy holds an existing lock file: try that first, so that a second copy
    // creates nothing.
    int fd = ::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        if (!preparePrivateFolder(folder_, error_)) {
            return Result::Failed;
        }
        // Without O_EXCL, two copies starting together may both open the file; the flock below
        // picks one.
        fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        error_ = "cannot open " + path_.string() + ": " + std::strerror(errno);
        return Result::Failed;
    }
    struct stat st {};
    // Checks the opened descriptor, not the path, so the file examined is the one locked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        error_ = path_.string() + " is not a lock file of this user";
        return Result::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close() may change errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            return Result::AlreadyRunning;
        }
        error_ = "cannot lock " + path_.string() + ": " + std::strerror(error);
        return Result::Failed;
    }
    fd_ = fd;
    return Result::Acquired;
}

SharedNameLock::~SharedNameLock() {
    if (object_.isOpen()) {
        // Unlocking first would let another copy lock this object and then lose its name, so a
        // third could create and lock a new one.
        SharedMemory::unlink(name_); // while the lock is still held
    }
}

bool SharedNameLock::nameLeadsToObject() const {
    struct stat named {};
    struct stat held {};
    return ::stat(("/dev/shm" + name_).c_str(), &named) == 0 &&
           ::fstat(object_.descriptor(), &held) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}

SharedNameLock::Result SharedNameLock::acquire() {
    if (object_.isOpen()) {
        return Result::Acquired;
    }
    // A holder that just let go removed the name: the object locked here may be that one.
    constexpr int kAttempts = 8;
    // Example: B opens the object, A unlinks it and exits, B locks a nameless object; B's next
    // attempt opens or creates the current one.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!object_.open(name_, 1)) {
            error_ = object_.errorText();
            return Result::Failed;
        }
        if (::flock(object_.descriptor(), LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            object_.close();
            if (error == EWOULDBLOCK) {
                return Result::AlreadyRunning;
            }
            error_ = "cannot lock /dev/shm" + name_ + ": " + std::strerror(error);
            return Result::Failed;
        }
        if (nameLeadsToObject()) {
            return Result::Acquired;
        }
        object_.close();
    }
    error_ = "/dev/shm" + name_ + " keeps being replaced";
    return Result::Failed;
}

} // namespace platform
