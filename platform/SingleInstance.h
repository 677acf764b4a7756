#pragma once

// One running copy of the program per user: an exclusive flock on a lock file in the user's
// private run-time folder. The kernel releases the lock when the process ends, however it
// ends, so a crash never leaves a stale lock. A second copy that finds the lock taken
// creates, writes and removes nothing.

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

} // namespace platform
