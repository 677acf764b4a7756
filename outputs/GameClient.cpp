#include "outputs/GameClient.h"

#include "platform/DynamicLibrary.h"

#include <cstring>
#include <system_error>

namespace {

std::string withSeparator(std::string folder) {
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

// The candidate's folder with its trailing separator, as "Path" stores it.
std::string folderOf(const std::string& file) {
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string("./") : file.substr(0, slash + 1);
}

bool belongsToKelvane(platform::DynamicLibrary& library) {
    if (!library.isLoaded()) {
        return false;
    }
    const auto provider = library.function<const char* (*)()>(kGameClientProviderExport);
    if (provider == nullptr) {
        return false;
    }
    const char* answer = provider();
    return answer != nullptr && std::strcmp(answer, kGameClientProvider) == 0;
}

// "%s is not compatible with Kelvane or is missing !" with the candidate in place of %s,
// then the question on a second line.
std::string formatNotCompatible(const std::string& candidate) {
    std::string text = candidate;
    text += " is not compatible with Kelvane or is missing !\n";
    text += "Do you want to select the proper dll ?";
    return text;
}

} // namespace

GameClientLocation LocateGameClient(const std::filesystem::path& appFolder,
                                    platform::Registry& registry, GameClientUi& ui) {
    enum class Step { Check, Next, GiveUp, Accept };

    std::string candidate;
    bool appFolderTried = false; // the fallback flag
    platform::DynamicLibrary library;
    Step step = Step::Next;

    // First the registered folder. An empty "Path" (a key just created) names no folder.
    if (registry.openKey(kGameClientKey, platform::Registry::Open::CreateIfMissing)) {
        const std::string registered = registry.readString(kGameClientPathValue);
        if (!registered.empty()) {
            candidate = withSeparator(registered) + kGameClientFileName;
            std::error_code ec;
            if (std::filesystem::exists(candidate, ec)) {
                step = Step::Check;
            }
        }
    }

    for (;;) {
        switch (step) {
        case Step::Check: // load the candidate and ask it who made it
            library = platform::DynamicLibrary(candidate);
            if (belongsToKelvane(library)) {
                step = Step::Accept;
            } else if (!appFolderTried) {
                step = Step::Next;
            } else {
                ui.beep();
                step = ui.warn(formatNotCompatible(candidate)) == GameClientUi::WarningAnswer::Ok
                           ? Step::Next
                           : Step::GiveUp;
            }
            break;

        case Step::Next: // the application's folder once, then whatever the user picks
            library.close();
            if (!appFolderTried) {
                // Tried even when the file is missing: it then simply fails to load.
                candidate = withSeparator(appFolder.string()) + kGameClientFileName;
                appFolderTried = true;
            } else if (auto chosen = ui.chooseFile({kGameClientFileName, kGameClientFileName})) {
                std::error_code ec;
                const auto absolute = std::filesystem::absolute(*chosen, ec);
                candidate = ec ? *chosen : absolute.string();
            } // cancelled: the previous candidate is tried again
            step = Step::Check;
            break;

        case Step::GiveUp: // the caller ends the application
            library.close();
            ui.beep();
            ui.showError(std::string("Error loading ") + kGameClientFileName + ".");
            return {GameClientLocation::Outcome::Terminate, {}};

        case Step::Accept: { // register the accepted folder when "Path" differs from it
            library.close();
            const std::string folder = folderOf(candidate);
            if (registry.openKey(kGameClientKey, platform::Registry::Open::CreateIfMissing) &&
                registry.readString(kGameClientPathValue) != folder) {
                // A refused write leaves the game unable to find the library, but this run
                // still has a valid one: go on.
                registry.writeString(kGameClientPathValue, folder);
            }
            registry.closeKey();
            return {GameClientLocation::Outcome::Accepted, candidate};
        }
        }
    }
}
