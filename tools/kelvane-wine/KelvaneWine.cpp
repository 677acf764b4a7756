// kelvane-wine: makes Kelvane's client DLLs reachable for Windows games under Wine and Proton.
//
//   kelvane-wine register --prefix DIR   a Wine prefix (for example ~/.wine)
//   kelvane-wine register --steam APPID  the Proton prefix of a Steam title
//     ... --sim fsx|p3d4|p3d5            also start the simulator bridge with that simulator
//   kelvane-wine status                  where Kelvane is registered, and with which DLLs
//
// Registering copies NPClient.dll, NPClient64.dll and the simulator bridge's two programs
// (from the program's parts) into C:\Program Files\Kelvane of the prefix and sets the value "Path"
// of HKCU\Software\NaturalPoint\NATURALPOINT\NPClient Location to that folder, where games look. A
// prefix made by the system's Wine is changed through that Wine ("wine reg add"); any other prefix
// (Proton's) only as text in its user.reg, never with another Wine, which would upgrade it, and
// only while its wineserver is not running, since the server rewrites the file when it stops.
// Running it again changes nothing.
//
// With --sim, the bridge is added to the simulator's exe.xml in the prefix (FSX:
// %APPDATA%\Microsoft\FSX\exe.xml; Prepar3D: %APPDATA%\Lockheed Martin\Prepar3D v4 or v5),
// as text with the same care: nothing else changes, the file is replaced in one rename, a
// second run changes nothing, and never while the prefix's wineserver runs.

#include "settings/AppFolder.h"
#include "tools/kelvane-wine/ExeXml.h"
#include "tools/kelvane-wine/PeFile.h"
#include "tools/kelvane-wine/SteamLibrary.h"
#include "tools/kelvane-wine/UserReg.h"
#include "tools/kelvane-wine/WinePrefix.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves the declaration of environ to the program. runWine filters it into the environment
// of its child.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace winetool;

// The same key in two spellings: without HKCU for the functions that work on user.reg text, with
// it for Wine's reg program. Both must name one key, or the value read back would not be the one
// that was set.
constexpr const char* kKey = "Software\\NaturalPoint\\NATURALPOINT\\NPClient Location";
constexpr const char* kRegKey = "HKCU\\Software\\NaturalPoint\\NATURALPOINT\\NPClient Location";
constexpr const char* kValue = "Path";
// The final backslash is part of the registered value, which is compared exactly, and
// bridgeWindowsPath appends a file name straight to it. The folder must be the one installDlls
// fills.
constexpr const char* kWindowsFolder = "C:\\Program Files\\Kelvane\\";
constexpr const char* kDllNames[] = {"NPClient.dll", "NPClient64.dll"};
constexpr const char* kBridgeNames[] = {"kelvane-simbridge.exe", "kelvane-simbridge32.exe"};
constexpr const char* kBridgeAddonName = "Kelvane simulator bridge";

// The simulators that start programs from an exe.xml: the folder under %APPDATA% and the
// bridge of their architecture.
struct Simulator {
    const char* option;
    const char* caption;
    // Written with "/" because it is joined to a Linux path. It has two components, which
    // registerSimulator creates one at a time.
    const char* folder;
    // Must be one of kBridgeNames, since those are the programs installDlls copies.
    const char* bridge;
};
constexpr Simulator kSimulators[] = {
    {"fsx", "FSX", "Microsoft/FSX", "kelvane-simbridge32.exe"},
    {"p3d4", "Prepar3D v4", "Lockheed Martin/Prepar3D v4", "kelvane-simbridge.exe"},
    {"p3d5", "Prepar3D v5", "Lockheed Martin/Prepar3D v5", "kelvane-simbridge.exe"},
};
// The export by which describeDll tells Kelvane's DLL from another program's DLL of the same name.
constexpr const char* kProvider = "KV_Provider";

// Exit codes.
constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

void usage(std::FILE* out) {
    std::fputs(
        "Usage: kelvane-wine register (--prefix DIR | --steam APPID) [--sim fsx|p3d4|p3d5]\n"
        "       kelvane-wine status\n"
        "  register --prefix DIR   copy Kelvane's NPClient.dll and NPClient64.dll into the Wine\n"
        "                          prefix DIR and register them for its games\n"
        "  register --steam APPID  the same for the Proton prefix of the Steam title APPID\n"
        "                          (steamapps/compatdata/APPID/pfx in your Steam libraries);\n"
        "                          quit the game first\n"
        "  --sim fsx|p3d4|p3d5     also start Kelvane's simulator bridge with FSX, Prepar3D v4\n"
        "                          or v5 (its exe.xml in the prefix)\n"
        "  status                  where Kelvane is registered, whether those DLLs are\n"
        "                          Kelvane's, and the simulator bridge\n"
        "Exit codes: 0 done, 1 refused or failed, 2 bad arguments.\n",
        out);
}

// Returns the exit code, so that a caller can report and leave in one statement.
int refuse(const std::string& text) {
    std::fprintf(stderr, "kelvane-wine: %s\n", text.c_str());
    return kRefused;
}

// The DLLs: beside this program in a build folder, in its parts folder when installed.
fs::path dllFolder() {
    return programLayout(executableFolder()).partsFolder;
}

fs::path homeFolder() {
    const char* home = std::getenv("HOME");
    // An unset or relative HOME gives "/", so paths built on the result are absolute in either
    // case.
    return home != nullptr && home[0] == '/' ? fs::path(home) : fs::path("/");
}

// The list of prefixes registered so far, one path per line, written by recordRegistration and
// read by status. A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask.
fs::path registrationsFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const fs::path base =
        config != nullptr && config[0] == '/' ? fs::path(config) : homeFolder() / ".config";
    return base / "kelvane" / "wine-prefixes.txt";
}

std::optional<std::string> readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened gives nullopt, while an empty one gives an empty string;
    // callers rely on the difference.
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces `file` by `bytes` in one rename: a temporary file in the same folder, written,
// given `mode` and synced first. Anything at that name, a symbolic link too, is replaced.
bool replaceFile(const fs::path& file, const std::string& bytes, mode_t mode, std::string& error) {
    // The temporary file sits beside the target because rename cannot cross file systems. mkstemp
    // replaces the X characters in place, so the string has to be writable.
    std::string temp = (file.parent_path() / ("." + file.filename().string() + ".kelvane-XXXXXX"));
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = "cannot write into " + file.parent_path().string() + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    // write may take only part of the bytes, so it is repeated from where the last call stopped.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file for its owner only; fchmod then sets exactly `mode`, unaffected by
    // the umask. The sync comes before the rename, so that the final name does not refer to data
    // not yet on disk after a crash.
    const bool ok = done == bytes.size() && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    // With !ok the rename is not attempted. On either failure the old file stays in place and the
    // temporary one is removed.
    if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
        error = "cannot write " + file.string() + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself durable. A failure here is not reported, because
    // the new file is already in place.
    if (const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// A folder of ours inside the prefix: a real folder (not a link), created when missing.
bool ownFolder(const fs::path& folder, std::string& error) {
    // mkdir makes one level only, so callers must pass the outermost folder first.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT && ::mkdir(folder.c_str(), 0755) == 0) {
            return true;
        }
        error = "cannot create " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    // lstat does not follow links, so a symbolic link fails S_ISDIR here even when it points to a
    // folder of the user's.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        error = folder.string() + " is not a folder of yours; it is left alone.";
        return false;
    }
    return true;
}

// Fills the prefix's Kelvane folder. A failure part way leaves the files already copied; a later
// run finds those up to date and goes on with the rest.
int installDlls(const fs::path& prefix) {
    std::string error;
    const fs::path target = prefix / "drive_c" / "Program Files" / "Kelvane";
    for (const fs::path& folder :
         {prefix / "drive_c", prefix / "drive_c" / "Program Files", target}) {
        if (!ownFolder(folder, error)) {
            return refuse(error);
        }
    }
    // Both bridge programs are copied whether or not --sim was given.
    std::vector<const char*> names(std::begin(kDllNames), std::end(kDllNames));
    names.insert(names.end(), std::begin(kBridgeNames), std::end(kBridgeNames));
    for (const char* name : names) {
        const fs::path source = dllFolder() / name;
        const auto bytes = readFile(source);
        if (!bytes) {
            return refuse(source.string() + " is missing: build Kelvane with the mingw-w64 "
                                            "compilers installed (scripts/install-deps.sh).");
        }
        // `bytes` holds a value here, so a target that is missing (nullopt) compares unequal and
        // is copied.
        if (readFile(target / name) == bytes) {
            std::printf("%s: up to date in %s\n", name, target.c_str());
            continue;
        }
        if (!replaceFile(target / name, *bytes, 0644, error)) {
            return refuse(error);
        }
        std::printf("%s: copied to %s\n", name, target.c_str());
    }
    return kDone;
}

// Runs a program with the prefix's environment, its output captured; the exit status.
int runWine(const fs::path& prefix, const std::vector<std::string>& args, std::string* output) {
    // args[0] must be a path to the program, since execve does not search PATH. The environment is
    // assembled before the fork and handed over explicitly, so this process's own environment
    // stays unchanged.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Only the prefix given, with the system's Wine's own server and libraries.
        bool keep = true;
        for (const char* drop : {"WINEPREFIX=", "WINESERVER=", "WINELOADER=", "WINEDLLPATH=",
                                 "WINEARCH=", "WINEDEBUG="}) {
            // rfind with position 0 tests only the start of the entry. The "=" in each name keeps
            // variables that merely begin alike, such as WINEPREFIX_OLD.
            keep = keep && entry.rfind(drop, 0) != 0;
        }
        if (keep) {
            env.push_back(entry);
        }
    }
    // The inherited WINEPREFIX and WINEDEBUG were dropped above, so each of these names occurs
    // once in the child's environment.
    env.push_back("WINEPREFIX=" + prefix.string());
    env.push_back("WINEDEBUG=-all");
    int pipeFds[2];
    // With O_CLOEXEC both pipe ends close at exec. The copy that dup2 makes on standard output
    // does not carry the flag and stays open for the program.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return -1;
    }
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        // Standard input from /dev/null means that a program asking a question gets end of file
        // instead of waiting for the terminal; error output is discarded.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    // The pipe is drained before waitpid, because a child blocked on a full pipe would never exit.
    // End of file comes once no write end is open, which is why the parent's own copy was closed
    // first.
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    // A signal can interrupt the wait; without the retry, `status` would not hold the child's
    // result.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output != nullptr) {
        *output = out;
    }
    // The result is -1 for a child ended by a signal, as for a pipe or fork that failed, and 127
    // when execve failed. A caller testing for nonzero catches them all.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The value as `reg query` prints it: "    Path    REG_SZ    C:\...\".
std::optional<std::string> parseRegQuery(const std::string& output) {
    // Goes through the output line by line and takes the first one containing REG_SZ, which passes
    // over the line that repeats the key. Without such a line the result is nullopt, meaning no
    // value.
    std::size_t pos = 0;
    while (pos < output.size()) {
        std::size_t end = output.find('\n', pos);
        if (end == std::string::npos) {
            end = output.size();
        }
        std::string line = output.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.pop_back();
        }
        const std::size_t type = line.find("REG_SZ");
        if (type == std::string::npos) {
            continue;
        }
        // 6 is the length of "REG_SZ". In "    Path    REG_SZ    C:\Program Files\Kelvane\" the
        // type is at 12, the search starts at 18 and the value at 22. Spaces inside the value are
        // kept.
        std::size_t value = line.find_first_not_of(' ', type + 6);
        // A REG_SZ line with nothing after the type is a value that is set but empty, not a
        // missing one.
        return value == std::string::npos ? std::string() : line.substr(value);
    }
    return std::nullopt;
}

// Sets Path through the system's Wine, doing as little as possible: it looks in user.reg first,
// then asks Wine, and only then adds the value and checks that it arrived.
int registerWithSystemWine(const fs::path& prefix) {
    const bool win64 = prefixIsWin64(prefix);
    const auto loader = systemWineLoader(win64);
    if (!loader) {
        return refuse(std::string("the system's Wine is not installed (") +
                      (win64 ? "wine64" : "wine32") + ")");
    }
    // Asked before the first Wine run, since that run starts a server itself. The steps below
    // depend on who started it: only a server of our own is waited for, and only then is the file
    // read back.
    const bool serverWasRunning = wineserverRunning(prefix);
    // Without a running server user.reg is the registry: a value already there needs no Wine
    // run at all (each run of Wine touches a few keys of its own). A damaged user.reg is not
    // handed to Wine: its server loads nothing from it and writes nothing back, so the value
    // would be "set" without reaching the file.
    const fs::path file = prefix / "user.reg";
    if (!serverWasRunning) {
        const auto text = readFile(file);
        if (!text || !looksLikeWineRegistry(*text)) {
            return refuse(file.string() +
                          " is not a Wine registry file (empty or damaged): restore it, or "
                          "make the prefix anew, and register again.");
        }
        // A missing value is nullopt and never equals the folder, so one comparison covers both
        // "absent" and "different".
        if (readRegString(*text, kKey, kValue) == std::string(kWindowsFolder)) {
            std::printf("Path: already %s\n", kWindowsFolder);
            return kDone;
        }
    }
    std::string output;
    // The exit status is not needed: if the value is missing, the output has no REG_SZ line and
    // the comparison below fails. With a server already running this is the first check, as
    // user.reg can lag behind what the server holds.
    runWine(prefix, {loader->string(), "reg", "query", kRegKey, "/v", kValue}, &output);
    if (parseRegQuery(output) == std::string(kWindowsFolder)) {
        std::printf("Path: already %s\n", kWindowsFolder);
        return kDone;
    }
    // /f overwrites an existing value without asking; the question could not be answered, as
    // standard input is /dev/null.
    if (runWine(prefix,
                {loader->string(), "reg", "add", kRegKey, "/v", kValue, "/t", "REG_SZ", "/d",
                 kWindowsFolder, "/f"},
                nullptr) != 0) {
        return refuse("wine reg add failed for " + prefix.string());
    }
    // The server writes user.reg when it stops: wait for the one this run started, so that
    // the change is on disk when we return.
    const fs::path server = loader->parent_path() / "wineserver";
    if (!serverWasRunning && ::access(server.c_str(), X_OK) == 0) {
        runWine(prefix, {server.string(), "-w"}, nullptr);
    }
    // Report only what holds: the value read back (from the file once its server is done,
    // from the running server otherwise).
    bool holds = false;
    if (!serverWasRunning) {
        const auto text = readFile(file);
        holds = text && readRegString(*text, kKey, kValue) == std::string(kWindowsFolder);
    } else {
        runWine(prefix, {loader->string(), "reg", "query", kRegKey, "/v", kValue}, &output);
        holds = parseRegQuery(output) == std::string(kWindowsFolder);
    }
    if (!holds) {
        return refuse("Wine reported the value set, but " + prefix.string() +
                      " does not hold it: the prefix's registry is not written.");
    }
    std::printf("Path: set to %s\n", kWindowsFolder);
    return kDone;
}

// Sets Path without running any Wine: reads user.reg, edits the text in memory and replaces the
// file in one step.
int registerAsText(const fs::path& prefix) {
    const fs::path file = prefix / "user.reg";
    // O_NOFOLLOW makes the open fail when user.reg is a symbolic link, which the rename in
    // replaceFile would otherwise turn into a plain file. The descriptor serves only for these
    // checks; `st` also provides the mode for the new file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        if (fd >= 0) {
            ::close(fd);
        }
        return refuse(file.string() + " cannot be read as a registry file of yours.");
    }
    ::close(fd);
    const auto text = readFile(file);
    if (!text || !looksLikeWineRegistry(*text)) {
        return refuse(file.string() + " is not a Wine registry file.");
    }
    const RegEdit edit = setRegString(*text, kKey, kValue, kWindowsFolder, std::time(nullptr));
    if (!edit.changed) {
        std::printf("Path: already %s\n", kWindowsFolder);
        return kDone;
    }
    // registerPrefix asked this before copying the DLLs. It is asked again just before the write
    // because a game may have been started in between.
    if (wineserverRunning(prefix)) {
        return refuse(prefix.string() + " is in use (its wineserver is running): quit the game "
                                        "and try again.");
    }
    std::string error;
    if (!replaceFile(file, edit.text, st.st_mode & 07777, error)) {
        return refuse(error);
    }
    std::printf("Path: set to %s (in %s)\n", kWindowsFolder, file.c_str());
    return kDone;
}

// Remembers the prefix for status. The caller passes the canonical path, so one prefix reached
// through different links is listed once.
void recordRegistration(const fs::path& prefix) {
    const fs::path file = registrationsFile();
    std::string text = readFile(file).value_or("");
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        // Compares the whole line, so a listed /home/u/wine2 does not count as /home/u/wine.
        if (text.compare(pos, end - pos, prefix.string()) == 0) {
            return;
        }
        pos = end + 1;
    }
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // Without this, a last line lacking its newline would run together with the new path.
    if (!text.empty() && text.back() != '\n') {
        text += '\n';
    }
    text += prefix.string() + "\n";
    std::string error;
    // A failure is ignored: the prefix is registered by now, and the list only helps status to
    // find it.
    replaceFile(file, text, 0600, error);
}

// The prefix's %APPDATA%: drive_c/users/<user>/AppData/Roaming of the user whose folder is
// there ($USER first, then Proton's "steamuser", then the only one).
std::optional<fs::path> appDataFolder(const fs::path& prefix) {
    const fs::path users = prefix / "drive_c" / "users";
    std::vector<fs::path> found;
    std::error_code ec;
    // With the error code, a missing users folder gives an empty loop instead of an exception.
    for (const auto& entry : fs::directory_iterator(users, ec)) {
        const fs::path roaming = entry.path() / "AppData" / "Roaming";
        // Public is the shared profile, not a user's. Linked user folders are passed over too.
        if (entry.path().filename() != "Public" && fs::is_directory(roaming, ec) &&
            !fs::is_symlink(entry.path(), ec)) {
            found.push_back(roaming);
        }
    }
    const char* user = std::getenv("USER");
    for (const std::string& name :
         {std::string(user != nullptr ? user : ""), std::string("steamuser")}) {
        for (const fs::path& f : found) {
            // `f` ends in <user>/AppData/Roaming, so two steps up is the user's folder. The empty
            // name stands for an unset USER and must match nothing.
            if (!name.empty() && f.parent_path().parent_path().filename() == name) {
                return f;
            }
        }
    }
    // With several users and no match by name there is no telling which one runs the simulator, so
    // the result is nullopt and registerSimulator refuses.
    if (found.size() == 1) {
        return found.front();
    }
    return std::nullopt;
}

// Returns a pointer into the constant table, valid for the whole run. To registerPrefix a null
// pointer means that no simulator was asked for, so main has to reject an unknown name first.
const Simulator* simulatorNamed(const std::string& option) {
    for (const Simulator& sim : kSimulators) {
        if (option == sim.option) {
            return &sim;
        }
    }
    return nullptr;
}

// This path identifies the bridge's entry in exe.xml, so adding and looking up must both use it.
// For fsx it is C:\Program Files\Kelvane\kelvane-simbridge32.exe.
std::string bridgeWindowsPath(const Simulator& sim) {
    return std::string(kWindowsFolder) + sim.bridge;
}

// Adds the bridge to one simulator's exe.xml, or writes a new one. The edit is worked out in
// memory first, so an entry already there ends the run before any folder or file is touched.
int registerSimulator(const fs::path& prefix, const Simulator& sim) {
    const auto appData = appDataFolder(prefix);
    if (!appData) {
        return refuse("no user folder with AppData\\Roaming in " + prefix.string() +
                      ": start the simulator once in this prefix first.");
    }
    const fs::path file = *appData / sim.folder / "exe.xml";
    std::string error;
    std::string text;
    mode_t mode = 0644;
    struct stat st {};
    // lstat makes a symbolic link count as existing, even a dangling one, so it is refused below
    // instead of being replaced by the rename.
    const bool exists = ::lstat(file.c_str(), &st) == 0;
    if (exists) {
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            return refuse(file.string() + " is not a file of yours; it is left alone.");
        }
        const auto bytes = readFile(file);
        if (!bytes) {
            return refuse("cannot read " + file.string());
        }
        text = *bytes;
        // An existing file keeps its permissions; 0644 applies only to a new one.
        mode = st.st_mode & 07777;
    }
    const ExeXmlEdit edit =
        exists ? addLaunchAddon(text, kBridgeAddonName, bridgeWindowsPath(sim))
               : ExeXmlEdit{newExeXml(kBridgeAddonName, bridgeWindowsPath(sim)), true, {}};
    if (!edit.error.empty()) {
        return refuse(file.string() + " cannot be edited: " + edit.error + ".");
    }
    if (!edit.changed) {
        std::printf("%s exe.xml: the bridge is already there (%s)\n", sim.caption, file.c_str());
        return kDone;
    }
    // This can still refuse after Path was set: a prefix of the system's Wine may be registered
    // while its server runs, but exe.xml is not edited then.
    if (wineserverRunning(prefix)) {
        return refuse(prefix.string() + " is in use (its wineserver is running): quit the "
                                        "simulator and try again.");
    }
    fs::path folder = *appData;
    // Iterating over a path yields its components, here "Lockheed Martin" and then "Prepar3D v5".
    // Each is created if missing, and refused if it is a link or belongs to someone else.
    for (const auto& part : fs::path(sim.folder)) {
        folder /= part;
        if (!ownFolder(folder, error)) {
            return refuse(error);
        }
    }
    if (!replaceFile(file, edit.text, mode, error)) {
        return refuse(error);
    }
    std::printf("%s exe.xml: the bridge %s (%s)\n", sim.caption, exists ? "added" : "written",
                file.c_str());
    return kDone;
}

// Does the registration in order: check the prefix, copy the files, set the registry value, record
// the prefix, then the simulator if one was given. The first step that refuses ends it, and
// earlier steps are not undone.
int registerPrefix(const fs::path& given, bool steam, const Simulator* sim) {
    if (const auto problem = prefixProblem(given)) {
        return refuse(*problem);
    }
    std::error_code ec;
    // Links are resolved once here. The later comparisons, in the list of prefixes and in
    // bridgeRunning, work on canonical paths.
    const fs::path prefix = fs::canonical(given, ec);
    if (ec) {
        return refuse(given.string() + ": " + ec.message());
    }
    // Only a prefix that the system's Wine set up may meet the system's Wine.
    const bool foreign = steam || protonLayout(prefix) || !madeBySystemWine(prefix);
    // Refusing here, before installDlls, leaves a prefix in use entirely untouched. For the
    // system's Wine a running server is no obstacle, since the value is set through it.
    if (foreign && wineserverRunning(prefix)) {
        return refuse(prefix.string() + " is in use (its wineserver is running): quit the game "
                                        "and try again.");
    }
    std::printf("Prefix %s (%s)\n", prefix.c_str(),
                foreign ? "not the system's Wine: user.reg edited as text" : "the system's Wine");
    // The files go first, so that a failed copy does not end with Path newly pointing at a folder
    // without the DLLs.
    if (const int rc = installDlls(prefix); rc != kDone) {
        return rc;
    }
    int rc = foreign ? registerAsText(prefix) : registerWithSystemWine(prefix);
    // Recorded before the simulator step: if that one refuses, the exit code is 1, yet the prefix
    // is registered and status lists it.
    if (rc == kDone) {
        recordRegistration(prefix);
    }
    if (rc == kDone && sim != nullptr) {
        rc = registerSimulator(prefix, *sim);
    }
    return rc;
}

// The Linux file for a Windows path of the prefix (drive letters through dosdevices).
std::optional<fs::path> unixPath(const fs::path& prefix, const std::string& windows) {
    // Only paths with a drive letter can be mapped; a network path such as \\server\share gives
    // nullopt.
    if (windows.size() < 2 || windows[1] != ':') {
        return std::nullopt;
    }
    const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(windows[0])));
    std::error_code ec;
    // dosdevices holds one link per drive, named in lower case, such as "c:" to ../drive_c.
    // canonical follows it and fails for a drive that does not exist.
    fs::path base = fs::canonical(prefix / "dosdevices" / std::string{drive, ':'}, ec);
    if (ec) {
        return std::nullopt;
    }
    std::string rest = windows.substr(2);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    // Joining a path that starts with "/" would discard `base`. So "C:\Program Files\Kelvane\"
    // loses its first separator and becomes drive_c/Program Files/Kelvane/ inside the prefix.
    while (!rest.empty() && rest.front() == '/') {
        rest.erase(rest.begin());
    }
    return base / rest;
}

// Compares the bytes with the file of the same name this program would install. If that one is
// missing, the answer is "another build".
std::string describeBuild(const fs::path& file) {
    const auto ours = readFile(dllFolder() / file.filename());
    return ours && readFile(file) == ours ? "this build" : "another build";
}

// True while a bridge runs in this prefix: a process of this user's whose command line names
// the bridge and whose WINEPREFIX (default ~/.wine) is the prefix.
bool bridgeRunning(const fs::path& prefix) {
    // `prefix` must be canonical, as it is compared with a canonical path below.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename();
        // Only the entries of /proc with all-digit names are processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A process may end while the loop runs; its file then cannot be read and it is skipped.
        const auto cmdline = readFile(entry.path() / "cmdline");
        if (!cmdline || cmdline->find("kelvane-simbridge") == std::string::npos) {
            continue;
        }
        const auto environment = readFile(entry.path() / "environ");
        fs::path wp = homeFolder() / ".wine";
        if (environment) {
            const std::size_t at = environment->find("WINEPREFIX=");
            // Entries in environ are separated by NUL bytes. A match must start an entry, so that
            // the end of a longer name such as OLD_WINEPREFIX= is not taken for it.
            if (at != std::string::npos && (at == 0 || (*environment)[at - 1] == '\0')) {
                // 11 is the length of "WINEPREFIX=". With the match at 0 and the next NUL at 13,
                // 13 - 0 - 11 leaves the two characters of "/a".
                wp = environment->substr(at + 11, environment->find('\0', at) - at - 11);
            }
        }
        // When wp does not exist, canonical returns an empty path, which equals no prefix.
        if (fs::canonical(wp, ec) == prefix) {
            return true;
        }
    }
    return false;
}

// `folder` is where the registered Path leads, which need not be the folder installDlls fills;
// nullopt makes both programs "missing".
void describeBridge(const fs::path& prefix, const std::optional<fs::path>& folder) {
    for (const char* name : kBridgeNames) {
        const bool there = folder && fs::is_regular_file(*folder / name);
        std::printf("    %s: %s\n", name,
                    there ? ("installed, " + describeBuild(*folder / name)).c_str() : "missing");
    }
    const auto appData = appDataFolder(prefix);
    for (const Simulator& sim : kSimulators) {
        const auto text = appData ? readFile(*appData / sim.folder / "exe.xml") : std::nullopt;
        // Simulators without an exe.xml in this prefix get no line.
        if (text) {
            std::printf("    %s exe.xml: %s\n", sim.caption,
                        hasLaunchAddon(*text, bridgeWindowsPath(sim)) ? "starts the bridge"
                                                                      : "without the bridge");
        }
    }
    std::printf("    simulator bridge: %s\n", bridgeRunning(prefix) ? "running" : "not running");
}

// Judges a DLL by the names it exports, not by its file name, since NPClient.dll is a name other
// programs install too.
std::string describeDll(const fs::path& file) {
    const auto names = peExportNames(file);
    if (!names) {
        return "missing or not a DLL";
    }
    if (std::find(names->begin(), names->end(), kProvider) == names->end()) {
        return "not Kelvane's (no KV_Provider)";
    }
    return "Kelvane's, " + describeBuild(file);
}

// Gathers candidate prefixes from three places, drops duplicates and reports on each. It reads
// files only and starts no Wine, so with a server running the value shown is the one last written
// to user.reg.
int status() {
    struct Candidate {
        fs::path prefix;
        std::string label;
    };
    std::vector<Candidate> candidates;
    auto add = [&](const fs::path& p, const std::string& label) {
        std::error_code ec;
        const fs::path real = fs::canonical(p, ec);
        // A path that no longer exists, such as a recorded prefix since deleted, is passed over
        // silently.
        if (ec) {
            return;
        }
        for (Candidate& c : candidates) {
            if (c.prefix == real) {
                // A Proton prefix from the recorded list comes first without a label and gets its
                // "Steam" label here when the search of the libraries finds it again.
                if (c.label.empty()) {
                    c.label = label;
                }
                return;
            }
        }
        candidates.push_back({real, label});
    };
    const char* winePrefix = std::getenv("WINEPREFIX");
    add(winePrefix != nullptr && winePrefix[0] == '/' ? fs::path(winePrefix)
                                                      : homeFolder() / ".wine",
        "");
    if (const auto text = readFile(registrationsFile())) {
        std::size_t pos = 0;
        while (pos < text->size()) {
            std::size_t end = text->find('\n', pos);
            if (end == std::string::npos) {
                end = text->size();
            }
            // Skips empty lines of the list.
            if (end > pos) {
                add(text->substr(pos, end - pos), "");
            }
            pos = end + 1;
        }
    }
    for (const auto& [appId, prefix] : protonPrefixes(homeFolder())) {
        add(prefix, "Steam " + appId);
    }
    int registered = 0;
    for (const Candidate& c : candidates) {
        if (prefixProblem(c.prefix)) {
            continue;
        }
        const std::string label = c.label.empty() ? "" : " [" + c.label + "]";
        const auto text = readFile(c.prefix / "user.reg");
        const auto path = text ? readRegString(*text, kKey, kValue) : std::nullopt;
        if (!path) {
            std::printf("%s%s: not registered\n", c.prefix.c_str(), label.c_str());
            continue;
        }
        ++registered;
        std::printf("%s%s: Path=%s\n", c.prefix.c_str(), label.c_str(), path->c_str());
        // The DLLs are looked up where Path leads, as a game would do, so an entry left by another
        // program is described as well.
        const auto folder = unixPath(c.prefix, *path);
        for (const char* name : kDllNames) {
            std::printf("    %s: %s\n", name,
                        folder ? describeDll(*folder / name).c_str() : "folder not found");
        }
        describeBridge(c.prefix, folder);
    }
    if (candidates.empty()) {
        std::printf("No Wine prefix found.\n");
    }
    std::printf("%d prefix(es) registered.\n", registered);
    return kDone;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        usage(stdout);
        return kDone;
    }
    if (args.size() == 1 && args[0] == "status") {
        return status();
    }
    // register (--prefix DIR | --steam APPID) [--sim NAME]
    const Simulator* sim = nullptr;
    // The order of arguments is fixed: --sim and its name come last. After this block a nonnull
    // `sim` implies exactly five arguments, the first being "register".
    if (args.size() == 5 && args[0] == "register" && args[3] == "--sim") {
        sim = simulatorNamed(args[4]);
        if (sim == nullptr) {
            std::fprintf(stderr, "kelvane-wine: --sim takes fsx, p3d4 or p3d5, not '%s'.\n",
                         args[4].c_str());
            return kUsage;
        }
    }
    // The length is tested first, so args[1] and args[2] exist whenever they are read. Five
    // arguments without a valid --sim fall through to the usage text.
    if ((args.size() == 3 || sim != nullptr) && args[0] == "register" && args[1] == "--prefix") {
        return registerPrefix(args[2], false, sim);
    }
    if ((args.size() == 3 || sim != nullptr) && args[0] == "register" && args[1] == "--steam") {
        // Checked before the number becomes part of a folder name in the search.
        if (!validAppId(args[2])) {
            return refuse("a Steam APPID is a number, not '" + args[2] + "'.");
        }
        const auto prefix = findProtonPrefix(homeFolder(), args[2]);
        if (!prefix) {
            return refuse("no Proton prefix for APPID " + args[2] +
                          " in your Steam libraries (steamapps/compatdata/" + args[2] +
                          "/pfx); start the game once with Proton first.");
        }
        // `true` makes registerPrefix treat the prefix as foreign whatever it looks like, so the
        // system's Wine is not run on it.
        return registerPrefix(*prefix, true, sim);
    }
    usage(stderr);
    return kUsage;
}
