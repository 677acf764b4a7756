#include "platform/Registry.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

bool fitsOnOneLine(std::string_view s) {
    return s.find_first_of("\r\n") == std::string_view::npos;
}

// The file as lines, without line ends. A missing or unreadable file reads as empty.
std::vector<std::string> readLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// "[name]" -> "name"; nullopt for any other line.
std::optional<std::string_view> sectionName(std::string_view line) {
    line = trim(line);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        return trim(line.substr(1, line.size() - 2));
    }
    return std::nullopt;
}

// Index of the "[keyPath]" line, or -1.
std::ptrdiff_t findSection(const std::vector<std::string>& lines, std::string_view keyPath) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto name = sectionName(lines[i]);
        if (name && equalsNoCase(*name, keyPath)) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

// End of the section that starts at line `header`: the next section line or the end.
std::size_t sectionEnd(const std::vector<std::string>& lines, std::size_t header) {
    std::size_t i = header + 1;
    while (i < lines.size() && !sectionName(lines[i])) {
        ++i;
    }
    return i;
}

// The value name of a "name=value" line, or nullopt.
std::optional<std::string_view> valueName(std::string_view line) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
        return std::nullopt;
    }
    return trim(line.substr(0, eq));
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces the file with the lines: temporary file in the same folder, flushed, renamed.
bool replaceFile(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    std::error_code ec;
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) {
            return false;
        }
    }
    std::string data;
    for (const auto& line : lines) {
        data += line;
        data += '\n';
    }
    std::string temp = file.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    // mkstemp creates 0600: keep the mode of the file being replaced, else the usual 0644.
    struct stat old {};
    ::fchmod(fd, ::stat(file.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    const bool written = writeAll(fd, data) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return home;
    }
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        return pw->pw_dir;
    }
    return "/tmp";
}

} // namespace

std::filesystem::path Registry::defaultFile() {
    std::filesystem::path config;
    // Only an absolute XDG_CONFIG_HOME counts; a relative one is ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        config = xdg;
    } else {
        config = homeFolder() / ".config";
    }
    return config / "kelvane" / "registry.ini";
}

Registry::Registry(std::filesystem::path file) : file_(std::move(file)) {}

bool Registry::keyExists(std::string_view keyPath) const {
    return findSection(readLines(file_), trim(keyPath)) >= 0;
}

bool Registry::openKey(std::string_view keyPath, Open mode) {
    key_.reset();
    keyPath = trim(keyPath);
    if (keyPath.empty() || !fitsOnOneLine(keyPath) || keyPath.find(']') != std::string_view::npos) {
        return false;
    }
    auto lines = readLines(file_);
    if (findSection(lines, keyPath) < 0) {
        if (mode == Open::ExistingOnly) {
            return false;
        }
        lines.push_back("[" + std::string(keyPath) + "]");
        if (!replaceFile(file_, lines)) {
            return false;
        }
    }
    key_ = std::string(keyPath);
    return true;
}

void Registry::closeKey() {
    key_.reset();
}

std::optional<std::string> Registry::readValue(std::string_view name) const {
    if (!key_) {
        return std::nullopt;
    }
    name = trim(name);
    const auto lines = readLines(file_);
    const auto header = findSection(lines, *key_);
    if (header < 0) {
        return std::nullopt;
    }
    const auto end = sectionEnd(lines, static_cast<std::size_t>(header));
    for (auto i = static_cast<std::size_t>(header) + 1; i < end; ++i) {
        const auto found = valueName(lines[i]);
        if (found && equalsNoCase(*found, name)) {
            // The value is kept exactly as written after "=" (paths may hold spaces).
            return lines[i].substr(lines[i].find('=') + 1);
        }
    }
    return std::nullopt;
}

std::string Registry::readString(std::string_view name) const {
    return readValue(name).value_or(std::string());
}

bool Registry::writeString(std::string_view name, std::string_view value) {
    name = trim(name);
    if (!key_ || name.empty() || !fitsOnOneLine(name) || !fitsOnOneLine(value) ||
        name.find('=') != std::string_view::npos || name.front() == '[') {
        return false;
    }
    auto lines = readLines(file_);
    auto header = findSection(lines, *key_);
    if (header < 0) { // removed by someone else since it was opened: create it again
        lines.push_back("[" + *key_ + "]");
        header = static_cast<std::ptrdiff_t>(lines.size() - 1);
    }
    const auto end = sectionEnd(lines, static_cast<std::size_t>(header));
    bool replaced = false;
    for (auto i = static_cast<std::size_t>(header) + 1; i < end && !replaced; ++i) {
        const auto found = valueName(lines[i]);
        if (found && equalsNoCase(*found, name)) {
            // An existing value keeps the name as first written, as the registry does.
            lines[i] = std::string(*found) + "=" + std::string(value);
            replaced = true;
        }
    }
    if (!replaced) {
        const std::string line = std::string(name) + "=" + std::string(value);
        // After the section's last value line, so blank lines between sections stay put.
        auto at = end;
        while (at > static_cast<std::size_t>(header) + 1 && trim(lines[at - 1]).empty()) {
            --at;
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
    }
    return replaceFile(file_, lines);
}

} // namespace platform
