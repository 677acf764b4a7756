#pragma once

// Finding the game-side client library at start-up. Games load a library named NPClient.so
// from the folder registered under "Software\NaturalPoint\NATURALPOINT\NPClient Location",
// value "Path". LocateGameClient makes sure that value names a folder holding a copy that
// belongs to Kelvane (its export "KV_Provider" answers "Kelvane"), asking the user for the
// file when neither the registered folder nor the application's folder holds one. Without
// such a library the application does not run.

#include "platform/Registry.h"

#include <filesystem>
#include <optional>
#include <string>

inline constexpr const char* kGameClientKey =
    "Software\\NaturalPoint\\NATURALPOINT\\NPClient Location";
inline constexpr const char* kGameClientPathValue = "Path";
inline constexpr const char* kGameClientFileName = "NPClient.so";
inline constexpr const char* kGameClientProviderExport = "KV_Provider";
inline constexpr const char* kGameClientProvider = "Kelvane";

// The questions LocateGameClient asks; the main window answers with message boxes and a file
// dialog, tests with a script.
class GameClientUi {
public:
    enum class WarningAnswer { Ok, Abort }; // closing the box counts as Abort

    struct FileFilter {
        std::string description; // "NPClient.so"
        std::string pattern;     // "NPClient.so"
    };

    virtual ~GameClientUi() = default;

    // The default system sound.
    virtual void beep() = 0;
    // Warning box with the buttons OK and Abort; `text` holds two lines separated by "\n".
    virtual WarningAnswer warn(const std::string& text) = 0;
    // File-open dialog owned by the main window that accepts only existing files; nullopt
    // when the user cancels.
    virtual std::optional<std::string> chooseFile(const FileFilter& filter) = 0;
    // Error box with an OK button.
    virtual void showError(const std::string& text) = 0;
};

struct GameClientLocation {
    enum class Outcome { Accepted, Terminate };
    Outcome outcome = Outcome::Terminate;
    std::string fileName; // the accepted library's full file name (Accepted only)
};

// Runs once during start-up. Returns the accepted file, after writing its folder (with a
// trailing "/") into "Path" when the value differs; or Terminate after the user gave up,
// when the caller ends the application. The library is never left loaded.
GameClientLocation LocateGameClient(const std::filesystem::path& appFolder,
                                    platform::Registry& registry, GameClientUi& ui);
