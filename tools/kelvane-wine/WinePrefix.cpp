/*
 * Answers questions about a prefix by looking at files, locks and processes; it changes nothing
 * and runs no Wine. The functions keep no state between calls, so an answer describes only the
 * moment of the call. Small files go through readSmallFile, which reports failure as an empty
 * text, and the callers treat that as the information being absent. wineserverRunning goes from
 * cheap to costly, trying known lock files before it scans /proc.
 */
#include "tools/kelvane-wine/WinePrefix.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace winetool {

namespace fs = std::filesystem;

namespace {

// Makes a single read, so content beyond limit is cut off. A symbolic link as the last part of the
// path is refused and gives an empty string, like any other failure.
std::string readSmallFile(const fs::path& file, std::size_t limit = 1 << 16) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return {};
    }
    std::string out(limit, '\0');
    const ssize_t n = ::read(fd, out.data(), limit);
    ::close(fd);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

bool ownRegularFile(const fs::path& file) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a registry file does not count as a
    // regular file.
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// F_GETLK finds the lock that a running wineserver holds on its lock file.
bool lockHeld(const fs::path& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    struct flock lock {};
    // Asks about a write lock because that conflicts with read and write locks alike. Start and
    // length stay 0, which covers the whole file. The call only queries: it takes no lock, and
    // sets l_type to F_UNLCK when nothing stands in the way.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

// Keeps a name read from the prefix to a single folder directly under /tmp: a slash is not in the
// set, and the first-character test rules out "." and "..". Empty fails too, which covers a prefix
// without the record.
bool safeName(std::string_view name) {
    return !name.empty() && name.front() != '.' &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                  "0123456789._-") == std::string_view::npos;
}

} // namespace

std::optional<std::string> prefixProblem(const fs::path& prefix) {
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0) {
        return prefix.string() + " does not exist.";
    }
    if (!S_ISDIR(st.st_mode)) {
        return prefix.string() + " is not a folder.";
    }
    // Checked before the contents, so that another user's prefix gets this message and not the one
    // about missing files.
    if (st.st_uid != ::geteuid()) {
        return prefix.string() + " belongs to another user; register Kelvane in it as that user.";
    }
    std::error_code ec;
    if (!ownRegularFile(prefix / "system.reg") || !ownRegularFile(prefix / "user.reg") ||
        !fs::is_directory(prefix / "drive_c", ec)) {
        return prefix.string() +
               " is not a Wine prefix (it has no system.reg, user.reg and drive_c of yours). "
               "Run the game once so that Wine or Proton sets it up.";
    }
    return std::nullopt;
}

bool protonLayout(const fs::path& prefix) {
    const fs::path p = prefix.lexically_normal();
    // "compatdata/570/pfx/" has an empty filename because of its trailing slash; the parent path
    // removes it. The test works on the text of the path alone and does not look at the disk.
    const fs::path clean = p.filename().empty() ? p.parent_path() : p;
    return clean.filename() == "pfx" &&
           clean.parent_path().parent_path().filename() == "compatdata";
}

fs::path systemWineInf() {
    return "/usr/share/wine/wine.inf";
}

bool madeBySystemWine(const fs::path& prefix, const fs::path& wineInf) {
    struct stat st {};
    if (::stat(wineInf.c_str(), &st) != 0) {
        return false;
    }
    const std::string stamp = readSmallFile(prefix / ".update-timestamp", 64);
    long long recorded = -1;
    // A missing stamp file arrives here as an empty string, which sscanf does not count as a
    // number either.
    if (std::sscanf(stamp.c_str(), "%lld", &recorded) != 1) {
        return false; // none, or "disable": not set up by this Wine, or not to be updated
    }
    return recorded == static_cast<long long>(st.st_mtime);
}

std::optional<fs::path> systemWineLoader(bool win64) {
    const std::vector<fs::path> candidates =
        win64 ? std::vector<fs::path>{"/usr/lib/wine/wine64", "/usr/bin/wine64"}
              : std::vector<fs::path>{"/usr/lib/wine/wine", "/usr/bin/wine"};
    // The order matters: the first candidate that can be executed wins.
    for (const fs::path& c : candidates) {
        if (::access(c.c_str(), X_OK) == 0) {
            return c;
        }
    }
    return std::nullopt;
}

bool prefixIsWin64(const fs::path& prefix) {
    const std::string head = readSmallFile(prefix / "user.reg", 4096);
    // An explicit win32 mark settles it before the folder is considered. Only the first 4096 bytes
    // are searched, as the mark belongs to the file's header.
    if (head.find("#arch=win32") != std::string::npos) {
        return false;
    }
    std::error_code ec;
    return head.find("#arch=win64") != std::string::npos ||
           fs::is_directory(prefix / "drive_c/windows/syswow64", ec);
}

bool wineserverRunning(const fs::path& prefix) {
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0) {
        return false;
    }
    char server[64];
    // Device 2051 and inode 4660 give "server-803-1234", both in hexadecimal.
    std::snprintf(server, sizeof server, "server-%llx-%llx",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    // Upstream Wine (and Proton): /tmp/.wine-<uid>/server-<dev>-<inode>. Debian's Wine keeps
    // the server folder in a private folder under /tmp whose name the prefix records.
    std::vector<fs::path> folders{fs::path("/tmp") / (".wine-" + std::to_string(::geteuid()))};
    std::string recorded = readSmallFile(prefix / "wineserver", 256);
    // safeName would reject the name with its line ending still attached.
    while (!recorded.empty() && (recorded.back() == '\n' || recorded.back() == '\0')) {
        recorded.pop_back();
    }
    if (safeName(recorded)) {
        folders.push_back(fs::path("/tmp") / recorded);
    }
    for (const fs::path& folder : folders) {
        if (lockHeld(folder / server / "lock")) {
            return true;
        }
    }
    // Any other build: a wineserver process of ours that holds the prefix folder open.
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    bool running = false;
    while (dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        // Only the all-digit entries of /proc are processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const fs::path base = fs::path("/proc") / pid;
        if (readSmallFile(base / "comm", 64).rfind("wineserver", 0) != 0) {
            continue;
        }
        std::error_code ec;
        // If the folder cannot be listed, ec makes the range empty and the scan moves on.
        for (const auto& fd : fs::directory_iterator(base / "fd", ec)) {
            struct stat target {};
            // stat follows the descriptor's link to the open folder. Comparing device and inode
            // recognises the prefix under whatever path it was opened.
            if (::stat(fd.path().c_str(), &target) == 0 && S_ISDIR(target.st_mode) &&
                target.st_dev == st.st_dev && target.st_ino == st.st_ino) {
                running = true;
                break;
            }
        }
        if (running) {
            // Leaves by break, not return, so that closedir still runs.
            break;
        }
    }
    ::closedir(proc);
    return running;
}

} // namespace winetool
