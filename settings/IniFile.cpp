#include "settings/IniFile.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

bool hasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// Decimal with an optional sign, or hexadecimal after "$" or "0x"; the whole text must be
// the number and the number must fit in 32 bits signed.
bool parseInteger(std::string_view s, std::int32_t& out) {
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s.front() == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty() || s.front() == '-' || s.front() == '+') {
        return false;
    }
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc{} || end != s.data() + s.size()) {
        return false;
    }
    const std::int64_t value =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    if (magnitude > 0x80000000ULL || value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    out = static_cast<std::int32_t>(value);
    return true;
}

// What the file on disk was when it was last read or written; a difference means another
// writer changed it.
struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    static FileStamp of(const struct stat& st) {
        FileStamp s;
        s.exists = true;
        s.dev = st.st_dev;
        s.ino = st.st_ino;
        s.size = st.st_size;
        s.mtime = st.st_mtim;
        s.ctime = st.st_ctim;
        return s;
    }
    bool operator==(const FileStamp& o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

enum class LineKind : std::uint8_t { Blank, Comment, Section, Key, Other };

struct Line {
    std::string text; // without its line end
    std::string eol;  // "\r\n", "\n", or "" for a last line without one
    LineKind kind = LineKind::Other;
    std::string name;            // section or key name, trimmed
    std::string value;           // key value as read: trimmed, without enclosing quotes
    std::size_t valueOffset = 0; // where the value begins in text (after "=" and blanks)

    void classify() {
        name.clear();
        value.clear();
        valueOffset = 0;
        const std::string_view t = trim(text);
        if (t.empty()) {
            kind = LineKind::Blank;
            return;
        }
        if (t.front() == ';') {
            kind = LineKind::Comment;
            return;
        }
        if (t.front() == '[') {
            const std::size_t close = t.rfind(']');
            if (close == std::string_view::npos || close == 0) {
                kind = LineKind::Other;
                return;
            }
            kind = LineKind::Section;
            name = trim(t.substr(1, close - 1));
            return;
        }
        const std::string_view all = text;
        const std::size_t eq = all.find('=');
        const std::string_view key = eq == std::string_view::npos ? "" : trim(all.substr(0, eq));
        if (key.empty()) {
            kind = LineKind::Other;
            return;
        }
        kind = LineKind::Key;
        name = key;
        valueOffset = eq + 1;
        while (valueOffset < text.size() && isBlank(text[valueOffset])) {
            ++valueOffset;
        }
        std::string_view v = trim(all.substr(eq + 1));
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
            v = v.substr(1, v.size() - 2);
        }
        value = v;
    }
};

struct Content {
    bool bom = false;
    std::string eol = "\n"; // line end for new lines: the file's first line end
    std::vector<Line> lines;

    static Content parse(std::string_view data) {
        Content c;
        if (data.substr(0, kBom.size()) == kBom) {
            c.bom = true;
            data.remove_prefix(kBom.size());
        }
        bool eolKnown = false;
        while (!data.empty()) {
            Line line;
            const std::size_t nl = data.find('\n');
            if (nl == std::string_view::npos) {
                line.text = data;
                data = {};
            } else {
                std::size_t end = nl;
                if (end > 0 && data[end - 1] == '\r') {
                    --end;
                    line.eol = "\r\n";
                } else {
                    line.eol = "\n";
                }
                line.text = data.substr(0, end);
                data.remove_prefix(nl + 1);
                if (!eolKnown) {
                    c.eol = line.eol;
                    eolKnown = true;
                }
            }
            line.classify();
            c.lines.push_back(std::move(line));
        }
        return c;
    }

    std::string serialize() const {
        std::size_t size = bom ? kBom.size() : 0;
        for (const Line& l : lines) {
            size += l.text.size() + l.eol.size();
        }
        std::string out;
        out.reserve(size);
        if (bom) {
            out += kBom;
        }
        for (const Line& l : lines) {
            out += l.text;
            out += l.eol;
        }
        return out;
    }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Reads use the first section of a name and the first key of a name in it.
    std::size_t findSection(std::string_view section) const {
        const std::string_view s = trim(section);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].kind == LineKind::Section && equalsNoCase(lines[i].name, s)) {
                return i;
            }
        }
        return npos;
    }
    std::size_t sectionEnd(std::size_t header) const {
        std::size_t i = header + 1;
        while (i < lines.size() && lines[i].kind != LineKind::Section) {
            ++i;
        }
        return i;
    }
    std::size_t findKey(std::size_t header, std::string_view key) const {
        if (header == npos) {
            return npos;
        }
        const std::string_view k = trim(key);
        const std::size_t end = sectionEnd(header);
        for (std::size_t i = header + 1; i < end; ++i) {
            if (lines[i].kind == LineKind::Key && equalsNoCase(lines[i].name, k)) {
                return i;
            }
        }
        return npos;
    }

    Line makeLine(std::string text) const {
        Line l;
        l.text = std::move(text);
        l.eol = eol;
        l.classify();
        return l;
    }
    // Inserting at the end of a file whose last line has no line end gives it one first.
    void insert(std::size_t at, Line line) {
        if (at == lines.size() && !lines.empty() && lines.back().eol.empty()) {
            lines.back().eol = eol;
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    }

    // Returns false when nothing changes.
    bool setValue(std::string_view section, std::string_view key, std::string_view value) {
        const std::size_t header = findSection(section);
        const std::size_t at = findKey(header, key);
        if (at != npos) {
            Line& l = lines[at];
            std::string text = l.text.substr(0, l.valueOffset);
            text += value;
            if (text == l.text) {
                return false;
            }
            l.text = std::move(text);
            l.classify();
            return true;
        }
        std::string text{trim(key)};
        text += '=';
        text += value;
        if (header != npos) {
            // After the section's last key line: blank lines and comments that follow it
            // belong to what comes next.
            std::size_t pos = header + 1;
            const std::size_t end = sectionEnd(header);
            for (std::size_t i = header + 1; i < end; ++i) {
                if (lines[i].kind == LineKind::Key) {
                    pos = i + 1;
                }
            }
            insert(pos, makeLine(std::move(text)));
            return true;
        }
        if (!lines.empty() && lines.back().kind != LineKind::Blank) {
            insert(lines.size(), makeLine(""));
        }
        std::string head = "[";
        head += trim(section);
        head += ']';
        insert(lines.size(), makeLine(std::move(head)));
        insert(lines.size(), makeLine(std::move(text)));
        return true;
    }

    // Removes every section of the name: its header and lines up to the next header, except
    // the blank lines and comments just before that header, which belong to it.
    bool eraseSection(std::string_view section) {
        bool changed = false;
        for (std::size_t header = findSection(section); header != npos;
             header = findSection(section)) {
            std::size_t end = sectionEnd(header);
            if (end < lines.size()) {
                while (end > header + 1 && (lines[end - 1].kind == LineKind::Blank ||
                                            lines[end - 1].kind == LineKind::Comment)) {
                    --end;
                }
            }
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header),
                        lines.begin() + static_cast<std::ptrdiff_t>(end));
            changed = true;
        }
        return changed;
    }
};

std::atomic<unsigned> tempCounter{0};

} // namespace

IniWriteError::IniWriteError(const std::filesystem::path& path)
    : std::runtime_error("Unable to write to " + path.string()), path_(path) {}

struct IniFile::Impl {
    std::filesystem::path path;
    Content content;
    FileStamp stamp;
    bool loaded = false;
    bool unreadable = false;
    int batchDepth = 0;
    bool batchChanged = false;

    // Brings the in-memory copy up to date with the file on disk (not during a batch, whose
    // changes are not in the file yet).
    void refresh() {
        if (batchDepth > 0 && loaded) {
            return;
        }
        struct stat st {};
        const FileStamp now = ::stat(path.c_str(), &st) == 0 ? FileStamp::of(st) : FileStamp{};
        if (loaded && now == stamp) {
            return;
        }
        content = Content{};
        stamp = FileStamp{};
        loaded = true;
        // A file that exists but cannot be read gives defaults to every read, and refuses
        // writes: replacing it would lose what it holds.
        unreadable = now.exists;
        // Only a regular file is opened: opening a FIFO or a device could block or consume
        // someone else's data.
        if (now.exists && !S_ISREG(st.st_mode)) {
            return;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            return;
        }
        std::string data;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            stamp = FileStamp::of(st);
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    unreadable = n < 0;
                    break;
                }
                data.append(buffer, static_cast<std::size_t>(n));
            }
        }
        ::close(fd);
        if (unreadable) {
            return;
        }
        content = Content::parse(data);
    }

    // Replaces the file with data: a temporary file in the same folder, written, flushed to
    // disk and renamed over the old one. The old file stays whole when any step fails.
    void persist(const std::string& data) {
        const std::filesystem::path& target = path;
        // lstat: a link is not a regular file, so it is refused rather than followed.
        struct stat old {};
        const bool existed = ::lstat(target.c_str(), &old) == 0;
        if (existed && (!S_ISREG(old.st_mode) || ::access(target.c_str(), W_OK) != 0)) {
            throw IniWriteError(path);
        }
        std::filesystem::path folder = target.parent_path();
        if (folder.empty()) {
            folder = ".";
        }
        std::filesystem::path temp;
        int fd = -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            std::string name = ".";
            name.append(target.filename().string());
            name.append(".tmp-");
            name.append(std::to_string(::getpid()));
            name.push_back('-');
            name.append(std::to_string(++tempCounter));
            temp = folder / name;
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) {
                break;
            }
        }
        if (fd < 0) {
            throw IniWriteError(path);
        }
        bool ok = true;
        if (existed) {
            ok = ::fchmod(fd, old.st_mode & 07777) == 0;
            if (ok && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
                // Only a privileged writer can give the file back to its owner; the content
                // matters more than the owner, so go on.
            }
        }
        const char* p = data.data();
        std::size_t left = data.size();
        while (ok && left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ok = false;
                break;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ok = ok && ::fsync(fd) == 0;
        ok = (::close(fd) == 0) && ok;
        ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
        if (!ok) {
            ::unlink(temp.c_str());
            throw IniWriteError(path);
        }
        // The rename itself reaches the disk only with the folder.
        if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        struct stat st {};
        stamp = ::stat(path.c_str(), &st) == 0 ? FileStamp::of(st) : FileStamp{};
    }

    // Applies change to a copy of the file and replaces the file with it; the copy becomes
    // the in-memory state only when the file was written.
    template <typename Change>
    void modify(Change change) {
        refresh();
        if (unreadable) {
            throw IniWriteError(path);
        }
        if (batchDepth > 0) {
            batchChanged = change(content) || batchChanged;
            return;
        }
        Content next = content;
        if (!change(next)) {
            return; // the file already says so
        }
        persist(next.serialize());
        content = std::move(next);
    }
};

IniFile::Batch::Batch(IniFile& file) : file_(file) {
    file_.impl_->refresh();
    ++file_.impl_->batchDepth;
}

IniFile::Batch::~Batch() {
    if (!done_) {
        try {
            commit();
        } catch (const IniWriteError&) {
            // Unwinding from a refused write already; the file stays as it was.
        }
    }
}

void IniFile::Batch::commit() {
    if (done_) {
        return;
    }
    done_ = true;
    Impl& impl = *file_.impl_;
    if (--impl.batchDepth > 0 || !impl.batchChanged) {
        return;
    }
    impl.batchChanged = false;
    try {
        impl.persist(impl.content.serialize());
    } catch (const IniWriteError&) {
        impl.loaded = false; // the next call reads the file as it is
        throw;
    }
}

IniFile::IniFile(std::filesystem::path path) : impl_(new Impl) {
    impl_->path = std::move(path);
}

IniFile::~IniFile() {
    delete impl_;
}

const std::filesystem::path& IniFile::path() const {
    return impl_->path;
}

std::string IniFile::readString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) {
    impl_->refresh();
    const Content& c = impl_->content;
    const std::size_t at = c.findKey(c.findSection(section), key);
    return at == Content::npos ? std::string(defaultValue) : c.lines[at].value;
}

std::int32_t IniFile::readInteger(std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) {
    impl_->refresh();
    const Content& c = impl_->content;
    const std::size_t at = c.findKey(c.findSection(section), key);
    std::int32_t value = defaultValue;
    if (at == Content::npos || !parseInteger(c.lines[at].value, value)) {
        return defaultValue;
    }
    return value;
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool defaultValue) {
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool IniFile::sectionExists(std::string_view section) {
    impl_->refresh();
    return impl_->content.findSection(section) != Content::npos;
}

bool IniFile::valueExists(std::string_view section, std::string_view key) {
    impl_->refresh();
    const Content& c = impl_->content;
    return c.findKey(c.findSection(section), key) != Content::npos;
}

std::vector<std::pair<std::string, std::string>>
IniFile::readSectionValues(std::string_view section) {
    impl_->refresh();
    const Content& c = impl_->content;
    std::vector<std::pair<std::string, std::string>> out;
    const std::size_t header = c.findSection(section);
    if (header == Content::npos) {
        return out;
    }
    const std::size_t end = c.sectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i) {
        const Line& l = c.lines[i];
        // A repeated key reads as its first line, so it is listed once.
        if (l.kind == LineKind::Key && c.findKey(header, l.name) == i) {
            out.emplace_back(l.name, l.value);
        }
    }
    return out;
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    // Names and values that would read back as other lines or other names are refused.
    const std::string_view s = trim(section);
    const std::string_view k = trim(key);
    if (hasLineBreak(s) || s.find(']') != std::string_view::npos || k.empty() || hasLineBreak(k) ||
        k.find('=') != std::string_view::npos || k.front() == ';' || k.front() == '[' ||
        hasLineBreak(value)) {
        throw IniWriteError(impl_->path);
    }
    impl_->modify([&](Content& c) { return c.setValue(s, k, value); });
}

void IniFile::writeInteger(std::string_view section, std::string_view key, std::int32_t value) {
    writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(std::string_view section, std::string_view key, bool value) {
    writeString(section, key, value ? "1" : "0");
}

void IniFile::eraseSection(std::string_view section) {
    impl_->modify([&](Content& c) { return c.eraseSection(section); });
}

std::string IniFile::refusalOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        return errno == ENOENT ? std::string() : "Unable to read " + file.string();
    }
    if (S_ISLNK(st.st_mode)) {
        return file.string() +
               " is a symbolic link; Kelvane does not write through links: put the file itself "
               "in its place.";
    }
    if (!S_ISREG(st.st_mode)) {
        return file.string() + " is not a regular file; move it away.";
    }
    if (::access(file.c_str(), R_OK) != 0) {
        return "Unable to read " + file.string();
    }
    return {};
}

void IniFile::removeStaleTemporaries(const std::filesystem::path& file) {
    // ".<name>.tmp-<pid>-<n>": left behind when a writer was killed between creating and
    // renaming it. Only files of processes that no longer run are removed.
    const std::string prefix = "." + file.filename().string() + ".tmp-";
    std::error_code ec;
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix) || !entry.is_regular_file(ec)) {
            continue;
        }
        const std::string rest = name.substr(prefix.size());
        const std::size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos ||
            rest.find_first_not_of("0123456789-") != std::string::npos) {
            continue;
        }
        const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
        if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
            errno == ESRCH) {
            std::filesystem::remove(entry.path(), ec);
        }
    }
}
