/*
 * Turns a home folder into the Proton prefixes below it, in stages that each feed the next.
 * steamRoots picks the Steam folders that exist, steamLibraries adds the folders named in their
 * libraryfolders.vdf texts, and the two prefix lookups walk that list. Tokenizer and
 * parseLibraryFolders do the text work and touch no disk. Nothing is cached, so a lookup reads the
 * disk afresh. Missing folders and files count as having nothing to offer rather than as errors.
 */
#include "tools/kelvane-wine/SteamLibrary.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace winetool {

namespace fs = std::filesystem;

namespace {

// text is filled only for String; the other kinds leave it empty. An empty quoted string is still
// a String, so test kind, not text.
struct Token {
    enum Kind { String, Open, Close, End } kind;
    std::string text;
};

// KeyValues tokens: quoted strings (with \\, \", \n, \t escapes), braces, // comments.
class Tokenizer {
public:
    // Keeps a reference, so the text must outlive the tokenizer.
    explicit Tokenizer(const std::string& text) : text_(text) {}

    Token next() {
        // White space and comments can alternate, so the loop runs until a character that starts a
        // token, or the end of the text.
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
                while (pos_ < text_.size() && text_[pos_] != '\n') {
                    ++pos_;
                }
            } else {
                break;
            }
        }
        // Also catches a position one past the end, which an unclosed quote leaves behind. Further
        // calls keep returning End.
        if (pos_ >= text_.size()) {
            return {Token::End, {}};
        }
        const char c = text_[pos_++];
        if (c == '{') {
            return {Token::Open, {}};
        }
        if (c == '}') {
            return {Token::Close, {}};
        }
        std::string out;
        if (c != '"') {
            // An unquoted word, up to white space or a brace.
            out.push_back(c);
            while (pos_ < text_.size() && text_[pos_] != ' ' && text_[pos_] != '\t' &&
                   text_[pos_] != '\n' && text_[pos_] != '\r' && text_[pos_] != '{' &&
                   text_[pos_] != '}' && text_[pos_] != '"') {
                out.push_back(text_[pos_++]);
            }
            return {Token::String, out};
        }
        while (pos_ < text_.size() && text_[pos_] != '"') {
            char ch = text_[pos_++];
            if (ch == '\\' && pos_ < text_.size()) {
                const char n = text_[pos_++];
                ch = n == 'n' ? '\n' : n == 't' ? '\t' : n;
            }
            out.push_back(ch);
        }
        ++pos_; // the closing quote
        return {Token::String, out};
    }

private:
    const std::string& text_;
    std::size_t pos_ = 0;
};

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Folds only A to Z, independent of the locale; other bytes must match exactly.
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto la = a[i] >= 'A' && a[i] <= 'Z' ? a[i] - 'A' + 'a' : a[i];
        const auto lb = b[i] >= 'A' && b[i] <= 'Z' ? b[i] - 'A' + 'a' : b[i];
        if (la != lb) {
            return false;
        }
    }
    return true;
}

// A file that cannot be opened reads as an empty text, from which parseLibraryFolders gets no
// paths.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool isDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

} // namespace

std::vector<fs::path> parseLibraryFolders(const std::string& vdf) {
    // Walk the tree; a "path" key at depth 2 ("libraryfolders" { "N" { "path" ... } }) names a
    // library. Older files put the paths directly at depth 1 ("1" "/path").
    std::vector<fs::path> out;
    Tokenizer tokens(vdf);
    int depth = 0;
    // Holds a key that still waits for its value. A brace clears it, so the name in front of a
    // block is never paired with a string inside that block.
    std::optional<std::string> key;
    for (Token t = tokens.next(); t.kind != Token::End; t = tokens.next()) {
        if (t.kind == Token::Open) {
            ++depth;
            key.reset();
        } else if (t.kind == Token::Close) {
            if (--depth < 0) {
                break;
            }
            key.reset();
        } else if (!key) {
            key = t.text;
        } else {
            // For "libraryfolders" { "0" { "path" "/mnt/games" } } the two opening braces make
            // depth 2 when "path" meets its value, so /mnt/games is taken.
            const bool libraryPath = depth == 2 && equalNoCase(*key, "path");
            const bool oldStyle = depth == 1 && !key->empty() &&
                                  key->find_first_not_of("0123456789") == std::string::npos;
            // Only absolute paths count, which also drops plain numbers stored under a numeric
            // key.
            if ((libraryPath || oldStyle) && !t.text.empty() && t.text.front() == '/') {
                out.emplace_back(t.text);
            }
            key.reset();
        }
    }
    return out;
}

std::vector<fs::path> steamRoots(const fs::path& home) {
    std::vector<fs::path> roots;
    for (const fs::path& candidate :
         {home / ".steam/steam", home / ".local/share/Steam",
          home / ".var/app/com.valvesoftware.Steam/.local/share/Steam"}) {
        if (!isDirectory(candidate)) {
            continue;
        }
        std::error_code ec;
        // .steam/steam is often a symbolic link to one of the other candidates; resolving links
        // lets the comparison below see both as one folder.
        const fs::path real = fs::canonical(candidate, ec);
        const fs::path root = ec ? candidate : real;
        bool known = false;
        for (const fs::path& r : roots) {
            known = known || r == root;
        }
        if (!known) {
            roots.push_back(root);
        }
    }
    return roots;
}

std::vector<fs::path> steamLibraries(const fs::path& home) {
    std::vector<fs::path> libraries;
    auto add = [&](const fs::path& p) {
        std::error_code ec;
        const fs::path real = fs::canonical(p, ec);
        // canonical fails for a folder that does not exist, so a listed library on an unmounted
        // drive is left out.
        if (ec) {
            return;
        }
        for (const fs::path& l : libraries) {
            if (l == real) {
                return;
            }
        }
        libraries.push_back(real);
    };
    for (const fs::path& root : steamRoots(home)) {
        // The root goes in before the libraries it lists. This order decides which prefix
        // findProtonPrefix returns when two libraries hold the same title.
        add(root);
        for (const fs::path& vdf :
             {root / "steamapps/libraryfolders.vdf", root / "config/libraryfolders.vdf"}) {
            for (const fs::path& library : parseLibraryFolders(readText(vdf))) {
                add(library);
            }
        }
    }
    return libraries;
}

// The id becomes a folder name in a path, so digits only also keeps out separators and "..": "570"
// passes, "" and "../x" do not.
bool validAppId(std::string_view appId) {
    return !appId.empty() && appId.size() <= 10 &&
           appId.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<fs::path> findProtonPrefix(const fs::path& home, std::string_view appId) {
    if (!validAppId(appId)) {
        return std::nullopt;
    }
    for (const fs::path& library : steamLibraries(home)) {
        const fs::path prefix = library / "steamapps/compatdata" / std::string(appId) / "pfx";
        if (isDirectory(prefix)) {
            return prefix;
        }
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, fs::path>> protonPrefixes(const fs::path& home) {
    std::vector<std::pair<std::string, fs::path>> out;
    for (const fs::path& library : steamLibraries(home)) {
        std::error_code ec;
        // With ec, a library without a compatdata folder gives an empty range instead of an
        // exception.
        for (const auto& entry : fs::directory_iterator(library / "steamapps/compatdata", ec)) {
            const std::string id = entry.path().filename().string();
            if (validAppId(id) && isDirectory(entry.path() / "pfx")) {
                // A title with a prefix in two libraries appears twice, once for each path.
                out.emplace_back(id, entry.path() / "pfx");
            }
        }
    }
    return out;
}

} // namespace winetool
