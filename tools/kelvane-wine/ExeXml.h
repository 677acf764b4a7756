#pragma once

// A simulator's exe.xml (FSX, Prepar3D) as text: the programs the simulator starts with it,
// one Launch.Addon each (Name, Disabled, Path). Adding one changes nothing else in the file.

#include <string>
#include <string_view>

namespace winetool {

struct ExeXmlEdit {
    std::string text;
    bool changed = false;
    std::string error; // not empty when the text is no exe.xml that can be edited
};

// The file in its usual form, holding this one program.
std::string newExeXml(std::string_view name, std::string_view path);

// Adds a Launch.Addon {name, Disabled False, path} before the document's end, in the file's
// line endings and indentation. A program of that path (without regard to case) already there
// stays as it is, unless it is disabled, when only its Disabled becomes False.
ExeXmlEdit addLaunchAddon(const std::string& text, std::string_view name, std::string_view path);

// True when an enabled Launch.Addon of that path is in the text.
bool hasLaunchAddon(const std::string& text, std::string_view path);

} // namespace winetool
