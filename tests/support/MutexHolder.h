#pragma once

// Test helper: another process that takes a named mutex and holds it until release() or
// kill(), for the tests of the mutex, the output pass and the client library.

#include "platform/NamedMutex.h"

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Another process that takes the named mutex and holds it until release() or kill().
class MutexHolder {
public:
    explicit MutexHolder(const std::string& mutexName) {
        int locked[2];
        int release[2];
        if (pipe(locked) != 0 || pipe(release) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(locked[0]);
            close(release[1]);
            platform::NamedMutex mutex;
            char ok = 'N';
            if (mutex.open(mutexName) &&
                mutex.lock(5000) != platform::NamedMutex::LockResult::TimedOut) {
                ok = 'L';
            }
            [[maybe_unused]] auto w = write(locked[1], &ok, 1);
            char c;
            [[maybe_unused]] auto r = read(release[0], &c, 1); // until release() or EOF
            mutex.unlock();
            _exit(0);
        }
        close(locked[1]);
        close(release[0]);
        releaseFd_ = release[1];
        char c = 0;
        holding_ = read(locked[0], &c, 1) == 1 && c == 'L';
        close(locked[0]);
    }
    ~MutexHolder() {
        if (pid_ > 0) {
            kill();
        }
    }
    MutexHolder(const MutexHolder&) = delete;
    MutexHolder& operator=(const MutexHolder&) = delete;

    bool holding() const { return holding_; }

    // Lets the holder unlock and exit.
    void release() {
        if (releaseFd_ >= 0) {
            close(releaseFd_);
            releaseFd_ = -1;
        }
        reap();
    }
    // Kills the holder while it still holds the mutex.
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
        }
        reap();
        if (releaseFd_ >= 0) {
            close(releaseFd_);
            releaseFd_ = -1;
        }
    }

private:
    void reap() {
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
    int releaseFd_ = -1;
    bool holding_ = false;
};
