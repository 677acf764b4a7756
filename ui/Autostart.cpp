/*
 * Builds, writes and removes the desktop entry that starts the program with the session. The
 * file's place comes from the environment and its text from the program's path, which
 * execArgument() escapes and autostartEntry() wraps; writeAutostartEntry() brings the two together
 * on disk. An empty path or string stands for "not possible" and is passed along until the writer
 * turns it into false.
 */
#include "ui/Autostart.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace ui {

std::filesystem::path autostartEntryPath(const EnvironmentLookup& environment) {
    std::filesystem::path base;
    // An empty value is not an absolute path either, so it falls through to HOME just like an
    // unset variable.
    if (const auto config = environment("XDG_CONFIG_HOME");
        config && std::filesystem::path(*config).is_absolute()) {
        base = *config;
    } else if (const auto home = environment("HOME");
               home && std::filesystem::path(*home).is_absolute()) {
        base = std::filesystem::path(*home) / ".config";
    } else {
        return {};
    }
    return base / "autostart" / "Kelvane.desktop";
}

std::filesystem::path autostartEntryPath() {
    return autostartEntryPath([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    });
}

std::string execArgument(const std::filesystem::path& program) {
    const std::string text = program.string();
    // The four characters escaped with backslashes below are all in this set, so they only occur
    // inside quotes. '%' is not: it is doubled but needs no quotes.
    constexpr std::string_view kReserved = " \t\"'\\><~|&;$*?#()`";
    bool quote = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r' || c == '\0') {
            return {};
        }
        if (kReserved.find(c) != std::string_view::npos) {
            quote = true;
        }
    }
    std::string out;
    if (quote) {
        out += '"';
    }
    for (const char c : text) {
        switch (c) {
        case '%':
            out += "%%";
            break;
        case '\\':
            // Quoting escape, then the string escape of desktop files: four backslashes.
            out += "\\\\\\\\";
            break;
        case '"':
        case '`':
        case '$':
            // Two backslashes in the file become one when the string escape is undone, and that
            // one escapes the character: a$b is written as "a\\$b".
            out += "\\\\";
            out += c;
            break;
        default:
            out += c;
        }
    }
    if (quote) {
        out += '"';
    }
    return out;
}

std::string autostartEntry(const std::filesystem::path& program) {
    const std::string exec = execArgument(program);
    // An empty program path ends here too, since its argument is empty.
    if (exec.empty()) {
        return {};
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Kelvane\n"
           "Comment=Webcam head tracker\n"
           "Exec=" +
           exec +
           " /tray\n"
           "Icon=" KELVANE_APP_ID "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool writeAutostartEntry(const std::filesystem::path& entryFile,
                         const std::filesystem::path& program) {
    const std::string entry = autostartEntry(program);
    if (entry.empty() || entryFile.empty()) {
        return false;
    }
    std::error_code ec;
    // The error is not looked at: if the folder is still missing, opening the file below fails.
    std::filesystem::create_directories(entryFile.parent_path(), ec);
    QSaveFile file(QString::fromStdString(entryFile.string()));
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QByteArray bytes = QByteArray::fromStdString(entry);
    if (file.write(bytes) != bytes.size()) {
        // Drops the unfinished temporary file, so an existing entry stays as it was.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool removeAutostartEntry(const std::filesystem::path& entryFile) {
    std::error_code ec;
    std::filesystem::remove(entryFile, ec);
    return !ec;
}

} // namespace ui
