#pragma once

// One running copy of the program per user: an exclusive flock on a lock file in the user's
// private run-time folder. The kernel releases the lock when the process ends, however it
// ends, so a crash never leaves a stale lock. A second copy that finds the lock taken
// creates, writes and removes nothing.

#include "platform/SharedMemory.h"

#include <filesystem>
#include <string>

namespace platform {

class SingleInstance {
public:
    enum class Result { Acquired, AlreadyRunning, Failed };

    // `name`: the program's file name without its folder; the lock file is
    // <folder>/<name>.lock (folder: runtimeFolder() by default).
    explicit SingleInstance(std::string name, std::filesystem::path folder = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Result acquire();
    bool held() const { return fd_ >= 0; }
    const std::string& errorText() const { return error_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
    std::string error_;
    int fd_ = -1;
};

// One running copy per shared-memory name, whatever the environment: an exclusive flock on a
// small shared-memory object "/<name>.lock" that belongs to this user. The per-user lock file
// lives in $XDG_RUNTIME_DIR, which a second terminal, `sudo -E` or a service may set
// differently or not at all; two copies would then write one block. The object is trusted
// only as the block is (this user's, no access for others). The holder removes the name
// before it lets go, and a new holder makes sure the name still leads to the object it
// locked, so the name never outlives a clean run and two holders never coexist.
class SharedNameLock {
public:
    using Result = SingleInstance::Result;

    explicit SharedNameLock(std::string name) : name_(SharedMemory::objectName(name) + ".lock") {}
    ~SharedNameLock();
    SharedNameLock(const SharedNameLock&) = delete;
    SharedNameLock& operator=(const SharedNameLock&) = delete;

    Result acquire();
    const std::string& errorText() const { return error_; }
    const std::string& name() const { return name_; }

private:
    bool nameLeadsToObject() const;

    std::string name_;
    std::string error_;
    SharedMemory object_;
};

} // namespace platform
