/*
 * Picks the per-user folder path from the environment or the user id, and separately creates or
 * verifies such a folder. The path function touches nothing on disk, so a caller must run the
 * check before relying on the folder.
 */
#include "platform/RuntimeFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::filesystem::path runtimeFolder() {
    // Only an absolute XDG_RUNTIME_DIR counts; a relative one is ignored.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/') {
        return std::filesystem::path(runtime) / "kelvane";
    }
    return std::filesystem::path("/tmp") / ("kelvane-" + std::to_string(::getuid()));
}

bool preparePrivateFolder(const std::filesystem::path& folder, std::string& error) {
    // Only the last path component is created; a missing parent fails here with ENOENT.
    const bool created = ::mkdir(folder.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) {
        error = "cannot create " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    // The checks below go through this descriptor, so they describe the folder actually opened
    // even if the path is changed meanwhile. O_NOFOLLOW refuses a link in the last component.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open folder " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    if (created) {
        ::fchmod(fd, 0700); // mkdir's mode was masked by the umask
    }
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    ::close(fd);
    // The mask includes the set-id and sticky bits, so 01700 is refused as well as 0755. An
    // existing folder's mode is never repaired, only judged.
    if (!statted || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 07777) != 0700) {
        error = folder.string() + " is not a private folder of this user (owner and mode 0700)";
        return false;
    }
    return true;
}

} // namespace platform
