/*
 * Edits the registry text by position instead of parsing it into a model and writing it back,
 * which is how untouched bytes survive. splitLines records offsets into the caller's text,
 * findSection uses them to locate a key and a value, and setRegString copies the ranges around
 * them. The offsets fit only the exact string they were made from. setRegString asks readRegString
 * first and edits only when the wanted value is not already there. All of it works on strings in
 * memory; reading and saving the file is the caller's task.
 */
#include "tools/kelvane-wine/UserReg.h"

#include <cstdio>
#include <vector>

namespace winetool {

namespace {

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The counterpart of unquote for backslash and quote: a\b becomes a\\b in the file, and unquote
// turns it back.
std::string escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

// Undoes the escapes of a quoted name or value starting after its opening quote; `end`
// receives the position after the closing quote. nullopt when there is no closing quote.
std::optional<std::string> unquote(std::string_view line, std::size_t start, std::size_t& end) {
    std::string out;
    for (std::size_t i = start; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            end = i + 1;
            return out;
        }
        // The character after a backslash is consumed here, so an escaped quote does not end the
        // string.
        if (c == '\\' && i + 1 < line.size()) {
            const char n = line[++i];
            switch (n) {
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case '0':
                out.push_back('\0');
                break;
            default:
                out.push_back(n); // \\ and \" (\x escapes never occur in our values)
            }
            continue;
        }
        out.push_back(c);
    }
    return std::nullopt;
}

struct Line {
    std::size_t begin; // offset of the first character
    std::size_t end;   // offset after the line's text, before its line ending
    std::size_t next;  // offset of the next line
};

// "a\r\nb" gives {0, 1, 3} and {3, 4, 4}: end leaves out the line ending, next includes it. A last
// line without a line ending has next equal to end, which setRegString relies on. A closing
// newline adds no empty line, and an empty text gives no lines.
std::vector<Line> splitLines(const std::string& text) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        const std::size_t next = nl == std::string::npos ? text.size() : nl + 1;
        std::size_t end = nl == std::string::npos ? text.size() : nl;
        if (end > pos && text[end - 1] == '\r') {
            --end;
        }
        lines.push_back({pos, end, next});
        pos = next;
    }
    return lines;
}

// The key path of a section header "[A\\B] 123", with single backslashes.
std::optional<std::string> sectionKey(std::string_view line) {
    if (line.empty() || line.front() != '[') {
        return std::nullopt;
    }
    std::string key;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == ']') {
            return key;
        }
        // Drops the first backslash of a pair and keeps what follows, so the key compares with a
        // keyPath written with single backslashes. A ']' after a backslash does not end the key.
        if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
        }
        key.push_back(line[i]);
    }
    return std::nullopt;
}

// The name of a value line ("Name"=... or @=...), or nullopt for other lines.
std::optional<std::string> valueName(std::string_view line, std::size_t& after) {
    if (!line.empty() && line.front() == '@') {
        after = 1;
        return std::string("@");
    }
    if (line.empty() || line.front() != '"') {
        return std::nullopt;
    }
    return unquote(line, 1, after);
}

// Holds line indexes, not text offsets. The key covers header to lastLine inclusive, and lastLine
// equals header for a key without any lines.
struct Section {
    std::size_t header = 0;           // index of the header line
    std::size_t lastLine = 0;         // index of the last line that belongs to the key (not blank)
    std::optional<std::size_t> value; // first line of the value, if present
    // Counts the first line too, and stays 0 while value is empty.
    std::size_t valueLines = 0;
};

// The two ways of not finding something differ: nullopt means the key is missing, a Section
// without value means the key exists but lacks the name. setRegString appends a new key in the
// first case and adds a line in the second. Only the first section with a matching path is looked
// at.
std::optional<Section> findSection(const std::string& text, const std::vector<Line>& lines,
                                   std::string_view keyPath, std::string_view name) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line(text.data() + lines[i].begin, lines[i].end - lines[i].begin);
        const auto key = sectionKey(line);
        if (!key || !equalNoCase(*key, keyPath)) {
            continue;
        }
        Section s;
        s.header = i;
        s.lastLine = i;
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            const std::string_view l(text.data() + lines[j].begin, lines[j].end - lines[j].begin);
            if (!l.empty() && l.front() == '[') {
                break;
            }
            // Skipped without moving lastLine, so a value added later lands before the blank line
            // that separates this key from the next.
            if (l.empty()) {
                continue;
            }
            s.lastLine = j;
            std::size_t after = 0;
            const auto n = valueName(l, after);
            // A value may continue over lines ending in a backslash.
            std::size_t count = 1;
            while (j + count < lines.size()) {
                const Line& cur = lines[j + count - 1];
                const std::string_view c(text.data() + cur.begin, cur.end - cur.begin);
                if (c.empty() || c.back() != '\\') {
                    break;
                }
                ++count;
            }
            if (n && !s.value && equalNoCase(*n, name)) {
                s.value = j;
                s.valueLines = count;
            }
            s.lastLine = j + count - 1;
            // Steps over the continuation lines, so that their content is never taken for a value
            // name or a section header.
            j += count - 1;
        }
        return s;
    }
    return std::nullopt;
}

std::string fileTimeHex(std::int64_t unixSeconds) {
    // FILETIME counts 100-nanosecond steps from 1601, and 11644473600 seconds lie between that and
    // the Unix epoch. For 0 the result is "19db1ded53e8000".
    const auto ft = static_cast<unsigned long long>(unixSeconds + 11644473600LL) * 10000000ULL;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llx", ft);
    return buffer;
}

// Unlike escape, leaves quotes alone: a section header is delimited by brackets.
std::string escapedKey(std::string_view keyPath) {
    std::string out;
    for (const char c : keyPath) {
        if (c == '\\') {
            out += "\\\\";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace

bool looksLikeWineRegistry(const std::string& text) {
    // rfind with position 0 can match only at the start, so the rest of the text is not searched.
    return text.rfind("WINE REGISTRY Version 2", 0) == 0;
}

std::optional<std::string> readRegString(const std::string& text, std::string_view keyPath,
                                         std::string_view name) {
    const auto lines = splitLines(text);
    const auto section = findSection(text, lines, keyPath, name);
    if (!section || !section->value) {
        return std::nullopt;
    }
    const Line& l = lines[*section->value];
    const std::string_view line(text.data() + l.begin, l.end - l.begin);
    std::size_t after = 0;
    // Demands =" right behind the name, so typed data such as dword:00000001 gives nullopt instead
    // of a misread string.
    if (!valueName(line, after) || after >= line.size() || line[after] != '=' ||
        after + 1 >= line.size() || line[after + 1] != '"') {
        return std::nullopt;
    }
    std::size_t end = 0;
    auto value = unquote(line, after + 2, end);
    // Anything after the closing quote means the line is not a plain string.
    if (!value || end != line.size()) {
        return std::nullopt;
    }
    return value;
}

RegEdit setRegString(const std::string& text, std::string_view keyPath, std::string_view name,
                     std::string_view value, std::int64_t unixSeconds) {
    // A missing value or one of another type reads as nullopt, which never equals value, so the
    // edit goes ahead and can replace a value of another type.
    if (readRegString(text, keyPath, name) == std::string(value)) {
        return {text, false};
    }
    // New lines take the file's own style; one \r\n anywhere selects it.
    const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::string valueLine = "\"" + escape(name) + "\"=\"" + escape(value) + "\"";
    const std::string header = "[" + escapedKey(keyPath) + "] " + std::to_string(unixSeconds);
    const std::string timeLine = "#time=" + fileTimeHex(unixSeconds);

    const auto lines = splitLines(text);
    const auto section = findSection(text, lines, keyPath, name);
    if (!section) {
        std::string out = text;
        if (!out.empty() && out.back() != '\n') {
            out += eol;
        }
        // The leading eol makes the blank line between sections.
        out += eol + header + eol + timeLine + eol + valueLine + eol;
        return {out, true};
    }
    // Rebuild: everything before the header, the new header, the key's lines with the value
    // replaced or added, everything after.
    std::string out = text.substr(0, lines[section->header].begin);
    // The header is written anew for its time stamp, so the key takes the spelling of keyPath even
    // where the file used other upper and lower case.
    out += header + eol;
    const std::size_t firstAfterHeader = section->header + 1;
    bool placed = false;
    for (std::size_t i = firstAfterHeader; i <= section->lastLine; ++i) {
        const Line& l = lines[i];
        const std::string_view line(text.data() + l.begin, l.end - l.begin);
        if (section->value && i == *section->value) {
            out += valueLine + eol;
            // Together with the loop's ++i this skips all lines of the old value, continuations
            // included.
            i += section->valueLines - 1;
            placed = true;
            continue;
        }
        // The time line is refreshed only directly below the header; a key that has none does not
        // get one.
        if (i == firstAfterHeader && line.rfind("#time=", 0) == 0) {
            out += timeLine + eol;
            continue;
        }
        out.append(text, l.begin, l.next - l.begin);
        if (l.next == l.end) {
            out += eol; // the file's last line had no line ending
        }
    }
    // Not reached in the loop when the name is new, so the line goes after the key's last line, or
    // right under the header of an empty key.
    if (!placed) {
        out += valueLine + eol;
    }
    // Resumes behind lastLine, so blank lines and later sections are copied byte for byte.
    const std::size_t rest = lines[section->lastLine].next;
    out.append(text, rest, std::string::npos);
    return {out, true};
}

} // namespace winetool
