/*
 * Finds, adds and re-enables a program's Launch.Addon block in the text of a simulator's exe.xml,
 * by plain string search instead of an XML parser, so bytes outside the edit stay as they were.
 * The edit and the query both locate the block by its path through one shared search, then read
 * that block's Disabled element. The helpers hand around byte offsets, which hold only for the
 * unmodified string they were taken from. The edit therefore searches its input and applies a
 * single replace or insert to a copy.
 */
#include "tools/kelvane-wine/ExeXml.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace winetool {

namespace {

constexpr std::string_view kAddonOpen = "<Launch.Addon>";
constexpr std::string_view kAddonClose = "</Launch.Addon>";
constexpr std::string_view kDocumentClose = "</SimBase.Document>";

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower is undefined for negative values other than EOF, and a plain char above 127 may be
    // negative, hence the unsigned char parameter.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The trimmed text of <tag>...</tag> inside [from, to), and where its content starts.
std::optional<std::pair<std::string, std::size_t>>
element(const std::string& text, std::size_t from, std::size_t to, std::string_view tag) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    const std::size_t start = text.find(open, from);
    // A match at or past `to` belongs to something later, for example the next addon's Path when
    // this block has none.
    if (start == std::string::npos || start >= to) {
        return std::nullopt;
    }
    const std::size_t content = start + open.size();
    const std::size_t end = text.find(close, content);
    if (end == std::string::npos || end > to) {
        return std::nullopt;
    }
    std::string value = text.substr(content, end - content);
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    value.erase(value.begin(), std::find_if(value.begin(), value.end(), notSpace));
    // base() of the reverse iterator points just past the last character that is not a space. Text
    // of spaces only is already empty here.
    value.erase(std::find_if(value.rbegin(), value.rend(), notSpace).base(), value.end());
    // The offset is that of the untrimmed content, so a caller that overwrites from it also
    // replaces leading spaces.
    return std::make_pair(value, content);
}

struct Addon {
    std::size_t begin = 0, end = 0; // the block, tags included
};

// The Launch.Addon block whose Path is `path`, if any.
std::optional<Addon> findAddon(const std::string& text, std::string_view path) {
    const std::string wanted = lower(path);
    for (std::size_t at = text.find(kAddonOpen); at != std::string::npos;
         at = text.find(kAddonOpen, at + 1)) {
        const std::size_t end = text.find(kAddonClose, at);
        // If no closing tag follows this block, none follows a later one either, so the search can
        // end.
        if (end == std::string::npos) {
            return std::nullopt;
        }
        const auto p = element(text, at, end, "Path");
        if (p && lower(p->first) == wanted) {
            return Addon{at, end + kAddonClose.size()};
        }
    }
    return std::nullopt;
}

std::string block(std::string_view name, std::string_view path, const std::string& indent,
                  const std::string& newline) {
    const std::string inner = indent + indent;
    return indent + std::string(kAddonOpen) + newline + inner + "<Name>" + std::string(name) +
           "</Name>" + newline + inner + "<Disabled>False</Disabled>" + newline + inner + "<Path>" +
           std::string(path) + "</Path>" + newline + indent + std::string(kAddonClose) + newline;
}

} // namespace

std::string newExeXml(std::string_view name, std::string_view path) {
    const std::string nl = "\r\n";
    return "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>" + nl +
           "<SimBase.Document Type=\"Launch\" version=\"1,0\">" + nl + "  <Descr>Launch</Descr>" +
           nl + "  <Filename>EXE.xml</Filename>" + nl + "  <Disabled>False</Disabled>" + nl +
           "  <Launch.ManualLoad>False</Launch.ManualLoad>" + nl + block(name, path, "  ", nl) +
           std::string(kDocumentClose) + nl;
}

ExeXmlEdit addLaunchAddon(const std::string& text, std::string_view name, std::string_view path) {
    ExeXmlEdit edit{text, false, {}};
    // The tag is searched without its ">" because it normally carries attributes such as Type.
    if (text.find("<SimBase.Document") == std::string::npos) {
        edit.error = "it holds no SimBase.Document";
        return edit;
    }
    if (const auto addon = findAddon(text, path)) {
        const auto disabled = element(text, addon->begin, addon->end, "Disabled");
        // A block without a Disabled element counts as enabled and is left alone, as in
        // hasLaunchAddon.
        if (disabled && lower(disabled->first) != "false") {
            // Everything up to the next "<" goes, padding included: "<Disabled> True </Disabled>"
            // becomes "<Disabled>False</Disabled>".
            edit.text.replace(disabled->second, text.find('<', disabled->second) - disabled->second,
                              "False");
            edit.changed = true;
        }
        return edit;
    }
    const std::size_t end = text.rfind(kDocumentClose);
    if (end == std::string::npos) {
        edit.error = "its SimBase.Document is not closed";
        return edit;
    }
    const std::string newline = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    // The indentation of the document's children: that of an existing Launch.Addon, else two
    // spaces.
    std::string indent = "  ";
    if (const std::size_t first = text.find(kAddonOpen); first != std::string::npos) {
        const std::size_t lineStart = text.rfind('\n', first);
        const std::size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
        const std::string before = text.substr(from, first - from);
        // Only blanks before the tag are indentation; if other text shares the line, the two
        // spaces stay.
        if (before.find_first_not_of(" \t") == std::string::npos) {
            indent = before;
        }
    }
    // Before the closing tag's line, so the new block starts on a line of its own.
    const std::size_t lineStart = text.rfind('\n', end);
    const std::size_t at = lineStart == std::string::npos ? end : lineStart + 1;
    const bool closingAlone =
        text.substr(at, end - at).find_first_not_of(" \t") == std::string::npos;
    // block() ends with a newline. For "<a/></SimBase.Document>" on one line, a newline goes in
    // first, then the block, and the closing tag lands on its own line.
    edit.text.insert(closingAlone ? at : end,
                     (closingAlone ? "" : newline) + block(name, path, indent, newline));
    edit.changed = true;
    return edit;
}

bool hasLaunchAddon(const std::string& text, std::string_view path) {
    const auto addon = findAddon(text, path);
    if (!addon) {
        return false;
    }
    const auto disabled = element(text, addon->begin, addon->end, "Disabled");
    return !disabled || lower(disabled->first) == "false";
}

} // namespace winetool
