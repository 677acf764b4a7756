#pragma once

// Test support for the Wine tests: the installed Wine, child processes with line-by-line
// pipes, and Wine prefixes of the tests' own (each a private clone of one prefix made per
// test program with wineboot), whose servers are stopped at the end.

#include "tests/support/TempFolder.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace winetest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct WineInstall {
    fs::path wine64;     // 64-bit loader (wine64 package)
    fs::path wine32;     // 32-bit loader (wine32:i386)
    fs::path wineserver; // the server of the system's Wine
};

inline bool executable(const fs::path& p) {
    return ::access(p.c_str(), X_OK) == 0;
}

inline WineInstall findWine() {
    WineInstall w;
    for (const char* p : {"/usr/lib/wine/wine64", "/usr/bin/wine64"}) {
        if (w.wine64.empty() && executable(p)) {
            w.wine64 = p;
        }
    }
    // The 32-bit loader only counts when wine32 is really installed (its i386 libraries).
    if (executable("/usr/lib/wine/wine") && fs::exists("/usr/lib/i386-linux-gnu/wine")) {
        w.wine32 = "/usr/lib/wine/wine";
    }
    for (const char* p : {"/usr/lib/wine/wineserver", "/usr/bin/wineserver"}) {
        if (w.wineserver.empty() && executable(p)) {
            w.wineserver = p;
        }
    }
    return w;
}

inline const WineInstall& wine() {
    static const WineInstall w = findWine();
    return w;
}

// Environment entries for a Wine child: the prefix, quiet, no Mono or Gecko installers and
// no menu entries written into the home folder.
inline std::map<std::string, std::string> wineEnvironment(const fs::path& prefix) {
    return {{"WINEPREFIX", prefix.string()},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"},
            {"DISPLAY", ""}};
}

// A child process with the parent's environment plus `extra` (an empty value removes the
// variable). Standard input is a pipe; standard output and error are collected by line.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (extra.count(name) == 0) {
                env.push_back(entry);
            }
        }
        for (const auto& [name, value] : extra) {
            if (!value.empty()) {
                env.push_back(name + "=" + value);
            }
        }
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0); // its own group, so that stop() reaches Wine's helpers too
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            std::vector<char*> a, e;
            for (const auto& s : argv) {
                a.push_back(const_cast<char*>(s.c_str()));
            }
            a.push_back(nullptr);
            for (const auto& s : env) {
                e.push_back(const_cast<char*>(s.c_str()));
            }
            e.push_back(nullptr);
            ::execve(a[0], a.data(), e.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        stdin_ = in[1];
        readers_.emplace_back([this, fd = out[0]] { collect(fd, out_); });
        readers_.emplace_back([this, fd = err[0]] { collect(fd, err_); });
    }
    ~Child() { stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }

    void send(const std::string& line) {
        const std::string text = line + "\n";
        if (stdin_ >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(stdin_, text.data(), text.size());
        }
    }

    // The next standard-output line not yet taken, waiting up to `timeout`.
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout,
                               [&] { return taken_ < out_.size() || closed_ == 2; }) ||
            taken_ >= out_.size()) {
            return std::nullopt;
        }
        return out_[taken_++];
    }

    // Sends a command and returns its one-line answer.
    std::string ask(const std::string& command, std::chrono::milliseconds timeout = 30s) {
        send(command);
        return nextLine(timeout).value_or("(no answer)");
    }

    // Waits until some line of standard error (or output) satisfies `match`.
    bool waitFor(bool errorStream, const std::function<bool(const std::string&)>& match,
                 std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& l : errorStream ? err_ : out_) {
                if (match(l)) {
                    return true;
                }
            }
            return closed_ == 2;
        }) && [&] {
            for (const auto& l : errorStream ? err_ : out_) {
                if (match(l)) {
                    return true;
                }
            }
            return false;
        }();
    }

    std::vector<std::string> lines(bool errorStream) {
        std::lock_guard lock(mutex_);
        return errorStream ? err_ : out_;
    }

    // Closes standard input and waits for the exit; kills the group after `grace`.
    int finish(std::chrono::milliseconds grace = 20s) {
        if (stdin_ >= 0) {
            ::close(stdin_);
            stdin_ = -1;
        }
        return waitExit(grace);
    }

    // SIGTERM, then SIGKILL after `grace`.
    int stop(std::chrono::milliseconds grace = 10s) {
        if (pid_ <= 0) {
            return status_;
        }
        ::kill(pid_, SIGTERM);
        return waitExit(grace);
    }

private:
    int waitExit(std::chrono::milliseconds grace) {
        if (pid_ <= 0) {
            return status_;
        }
        const auto deadline = std::chrono::steady_clock::now() + grace;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(-pid_, SIGKILL);
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        pid_ = -1;
        exited_.store(true);
        if (stdin_ >= 0) {
            ::close(stdin_);
            stdin_ = -1;
        }
        // Everything the child wrote is collected before its status is returned.
        for (auto& t : readers_) {
            t.join();
        }
        readers_.clear();
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

    // Reads one stream by line until its end, or until the child has exited and nothing is
    // left: Wine's server and helpers may keep the stream open long after the child.
    void collect(int fd, std::vector<std::string>& into) {
        std::string partial;
        char buffer[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 50);
            if (ready == 0) {
                if (exited_.load()) {
                    break;
                }
                continue;
            }
            const ssize_t n = ready > 0 ? ::read(fd, buffer, sizeof buffer) : -1;
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            std::lock_guard lock(mutex_);
            partial.append(buffer, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = partial.find('\n')) != std::string::npos) {
                std::string line = partial.substr(0, nl);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                into.push_back(line);
                partial.erase(0, nl + 1);
            }
            changed_.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        ++closed_;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    std::atomic<bool> exited_{false};
    int stdin_ = -1;
    int status_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> out_, err_;
    std::size_t taken_ = 0;
    int closed_ = 0;
    std::vector<std::thread> readers_;
};

// Runs a program to its end; its exit status and standard output.
inline int run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               std::string* output = nullptr, std::chrono::milliseconds timeout = 120s) {
    Child child(argv, env);
    const int rc = child.finish(timeout);
    if (output != nullptr) {
        output->clear();
        for (const bool errorStream : {false, true}) {
            for (const auto& l : child.lines(errorStream)) {
                *output += l + "\n";
            }
        }
    }
    return rc;
}

// Lets the server of one prefix (and only that one) end, which writes its registry files:
// a server ends by itself a few seconds after its last program. One that does not is killed.
inline void stopServer(const fs::path& prefix) {
    if (!wine().wineserver.empty() && fs::exists(prefix / "drive_c")) {
        run({wine().wineserver.string(), "-w"}, wineEnvironment(prefix), nullptr, 30s);
        run({wine().wineserver.string(), "-k"}, wineEnvironment(prefix), nullptr, 30s);
    }
}

// Kills the server of one prefix (a persistent one never ends by itself) and waits for it.
inline void killServer(const fs::path& prefix) {
    run({wine().wineserver.string(), "-k"}, wineEnvironment(prefix), nullptr, 30s);
    run({wine().wineserver.string(), "-w"}, wineEnvironment(prefix), nullptr, 30s);
}

// The kind of a prefix: 64-bit (the default, for 64-bit and 32-bit programs) or 32-bit only
// (WINEARCH=win32, made and run by the 32-bit loader).
enum class PrefixArch { Win64, Win32 };

// One prefix of each kind made with wineboot per build tree (KV_WINE_TEMPLATE_DIR), which the
// tests only clone and never run: each test program runs one test, and wineboot takes
// seconds. Made under a lock, in a folder of its own that is renamed into place when
// complete, and made again when the system's Wine has changed since.
inline fs::path makeTemplatePrefix(PrefixArch arch) {
    const fs::path root = KV_WINE_TEMPLATE_DIR;
    const fs::path p = root / (arch == PrefixArch::Win32 ? "prefix32" : "prefix");
    fs::create_directories(root);
    const int lock = ::open((root / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ::lockf(lock, F_LOCK, 0);
    const std::string stamp = readFile(p / ".update-timestamp");
    struct stat inf {};
    const bool current = ::stat("/usr/share/wine/wine.inf", &inf) == 0 &&
                         std::atoll(stamp.c_str()) == static_cast<long long>(inf.st_mtime);
    if (!current) {
        std::error_code ec;
        fs::remove_all(p, ec);
        const fs::path making = root / "making";
        fs::remove_all(making, ec);
        // Its user folders link into a home of its own, not the tester's.
        auto env = wineEnvironment(making);
        fs::create_directories(root / "home");
        env["HOME"] = (root / "home").string();
        if (arch == PrefixArch::Win32) {
            env["WINEARCH"] = "win32";
        }
        const fs::path& loader = arch == PrefixArch::Win32 ? wine().wine32 : wine().wine64;
        run({loader.string(), "wineboot", "-i"}, env, nullptr, 300s);
        stopServer(making);
        fs::rename(making, p, ec);
    }
    ::lockf(lock, F_ULOCK, 0);
    ::close(lock);
    return p;
}

inline const fs::path& templatePrefix(PrefixArch arch = PrefixArch::Win64) {
    if (arch == PrefixArch::Win32) {
        static const fs::path win32 = makeTemplatePrefix(PrefixArch::Win32);
        return win32;
    }
    static const fs::path win64 = makeTemplatePrefix(PrefixArch::Win64);
    return win64;
}

// A prefix of one test: a clone of the template (files linked, the registry files and the
// stamp copied, since those are the ones rewritten), its server stopped at the end.
class TestPrefix {
public:
    explicit TestPrefix(const fs::path& at, PrefixArch arch = PrefixArch::Win64) : path_(at) {
        const fs::path& from = templatePrefix(arch);
        fs::create_directories(at.parent_path());
        // Linked where the template shares the file system, copied where it does not.
        if (run({"/bin/cp", "-al", from.string(), at.string()}, {}) != 0) {
            std::error_code ec;
            fs::remove_all(at, ec);
            run({"/bin/cp", "-a", from.string(), at.string()}, {});
        }
        for (const char* file : {"system.reg", "user.reg", "userdef.reg", ".update-timestamp"}) {
            std::error_code ec;
            fs::remove(at / file, ec);
            fs::copy_file(from / file, at / file, ec);
        }
        std::error_code ec;
        fs::remove(at / "wineserver", ec); // the template's server folder name (Debian)
    }
    ~TestPrefix() { stopServer(path_); }
    TestPrefix(const TestPrefix&) = delete;
    TestPrefix& operator=(const TestPrefix&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

} // namespace winetest
