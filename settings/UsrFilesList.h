#pragma once

// The profile library and the game list: the profile files found in "Profiles/", the known
// games of "Games.ini" and the placing of every known game under one profile, kept in the
// "Games" section of "Kelvane.ini". The profile manager rebuilds this catalogue at start-up
// and on every refresh, edits it in memory in between, and shows it as a two-level tree
// (profiles, their games beneath) built from buildTree(). The headless program answers
// "--profile NAME" and game announcements with the same catalogue (functions at the end).
//
// Comparisons: a profile looked up by name matches without regard to ASCII case; game IDs in
// the game-name list match without regard to case (they are decimal texts, so this only
// matters for hand-written keys); "Default" sorts first only when written exactly so.
//
// User-interface thread only (or the headless program's one thread).

#include "settings/Types.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

class IniFile;

inline constexpr std::string_view kProfileExtension = ".kvx";
inline constexpr std::string_view kProfileMask = "*.kvx";
inline constexpr std::string_view kDefaultProfileName = "Default";
inline constexpr std::string_view kGamesSection = "Games";
inline constexpr std::string_view kProfilesFolderName = "Profiles";
inline constexpr std::string_view kGameListFileName = "Games.ini";
inline constexpr std::string_view kSettingsFileName = "Kelvane.ini";

// One entry of a folder scan; only the path is used.
struct TFileInfo {
    std::int32_t size = 0;
    std::filesystem::path path;
    double lastWriteTime = 0; // date-time: days since 1899-12-30
};

class TListFichier {
public:
    // Adds an entry for every regular file of the folder (subfolders are not entered) whose
    // name matches the mask: "*" and "?" wildcards, without regard to ASCII case. An
    // unreadable or missing folder adds nothing.
    void scanFolder(const std::filesystem::path& folder, std::string_view mask);
    void clear() { items_.clear(); }
    const std::vector<TFileInfo>& items() const { return items_; }

private:
    std::vector<TFileInfo> items_;
};

// Whether a file name matches a mask of "*" and "?" wildcards, without regard to ASCII case.
bool matchesMask(std::string_view name, std::string_view mask);

// One known game. The ID is the game's number as decimal text.
struct TGame {
    std::string id;
    std::string name;
};

// The known games of "Games.ini" section "Games", in file order, each with its assigned
// mark: set when a rebuild places the game under a profile, never cleared during a run.
class GameNameList {
public:
    struct Entry {
        std::string id;
        std::string name;
        bool assigned = false;
    };

    // Reads the section "Games" of the file (all lines, in file order). Lines whose key is
    // not a decimal game ID (as a game announces it: "-"? digits, no leading zeros, within
    // 32 bits) are left in the file but not listed. Replaces what was listed.
    void load(IniFile& file);
    // The position of the entry with that ID (without regard to case), or -1.
    int indexOfId(std::string_view id) const;
    // Appends an unmarked entry ("Add game").
    void Add(std::string id, std::string name);
    Entry& operator[](int index) { return entries_[static_cast<std::size_t>(index)]; }
    const Entry& operator[](int index) const { return entries_[static_cast<std::size_t>(index)]; }
    int count() const { return static_cast<int>(entries_.size()); }
    void clear() { entries_.clear(); }

private:
    std::vector<Entry> entries_;
};

// Whether a text is a game ID as announced: the decimal form of a 32-bit signed integer.
bool isGameIdText(std::string_view text);

// The games placed under one profile, in placing order; owns its entries.
class TListGames {
public:
    // Appends a game with that ID and the name from the list, and marks the list's entry.
    // -1 (and nothing changes) when the list has no entry with that ID; else the position.
    int addGameById(std::string_view id, GameNameList& names);
    // Appends a game that was removed from another profile; returns its position.
    int Add(std::unique_ptr<TGame> game);
    // The position of the game, or -1.
    int indexOf(const TGame* game) const;
    // Takes the game out of the list and hands it over (a game moving to another profile).
    std::unique_ptr<TGame> remove(int index);
    TGame& operator[](int index) { return *games_[static_cast<std::size_t>(index)]; }
    const TGame& operator[](int index) const { return *games_[static_cast<std::size_t>(index)]; }
    int count() const { return static_cast<int>(games_.size()); }

private:
    std::vector<std::unique_ptr<TGame>> games_;
};

// One profile file: its full path, its name (the file name without folder and extension)
// and the games placed under it.
struct TIniProfile {
    std::filesystem::path path;
    std::string name;
    TListGames games;
};

// One node of the tree the profile manager shows: a profile (game == nullptr) with its games
// as children, or a game (children empty).
struct ProfileTreeNode {
    std::string text;
    TIniProfile* profile = nullptr;
    TGame* game = nullptr;
    std::vector<ProfileTreeNode> children;
};

// The profile list; owns its entries; ordered with "Default" first after a scan.
class TListIniProfiles {
public:
    explicit TListIniProfiles(GameNameList& gameNames) : gameNames_(gameNames) {}
    TListIniProfiles(const TListIniProfiles&) = delete;
    TListIniProfiles& operator=(const TListIniProfiles&) = delete;

    void clear() { profiles_.clear(); }
    // The position of the first profile whose name equals the text without regard to ASCII
    // case, or -1.
    int indexOf(std::string_view name) const;
    // A profile for every "*.kvx" file of the folder (see TListFichier), then sorted:
    // "Default" first, the others by name without regard to case. Files whose name cannot be
    // stored as a value of "Kelvane.ini" (a line break in it) are not listed.
    void scanFolder(const std::filesystem::path& folder);
    // Places the games, after a scan: each "Games" line of the settings file (game ID =
    // profile name) puts the game under the profile of that name, or under the first profile
    // when there is none; games missing from the game-name list are dropped. Then every
    // game-name entry not yet marked goes under the first profile. With no profile at all
    // nothing is placed (and nothing is marked).
    void assignGames(IniFile& settings);
    // Replaces the section "Games" of the settings file with one line "game ID = profile
    // name" per placed game, in list order, in one atomic replacement of the file. Throws
    // IniWriteError when the file cannot be written; the file is then as it was.
    void SaveGames(IniFile& settings) const;
    // The tree: one top-level node per profile in list order, its games beneath in order.
    std::vector<ProfileTreeNode> buildTree();

    // Appends a profile for that file (Save As, Add); returns it.
    TIniProfile& Add(const std::filesystem::path& path);
    // Removes and frees the profile (and its games).
    void remove(const TIniProfile* profile);
    // The profile that holds the game, or nullptr.
    TIniProfile* profileOf(const TGame* game);
    // The first game with that ID in list order (exact text), with its profile.
    std::pair<TIniProfile*, TGame*> findGame(std::string_view id);

    TIniProfile& operator[](int index) { return *profiles_[static_cast<std::size_t>(index)]; }
    const TIniProfile& operator[](int index) const {
        return *profiles_[static_cast<std::size_t>(index)];
    }
    int count() const { return static_cast<int>(profiles_.size()); }
    GameNameList& gameNames() { return gameNames_; }

private:
    GameNameList& gameNames_;
    std::vector<std::unique_ptr<TIniProfile>> profiles_;
};

// Whether two profile names are the same name: equal without regard to ASCII case, as profiles
// are looked up by name.
bool sameProfileName(std::string_view a, std::string_view b);

// The top-level order: the name exactly "Default" first, the others without regard to ASCII
// case (names equal but for case in plain byte order, so the order is always the same).
bool profileSortsBefore(std::string_view a, std::string_view b);

// The profile name of a file: its file name without folder and extension (the text after
// the last "."), so "..kvx" names ".", and ".kvx" names nothing.
std::string profileNameOf(const std::filesystem::path& file);

// A profile name is a file name, never a path: refused when empty after trimming spaces, when
// "." or "..", or when holding "/", a NUL or a line break.
bool isValidProfileName(std::string_view name);

// Moves a file into a folder under its own file name, never replacing a file that is already
// there (also across file systems: copied, then the source removed). False, with the error,
// when the source is not a regular file, the target exists, or the system refuses. On
// success `moved` (when given) receives the new path.
bool moveFileInto(const std::filesystem::path& source, const std::filesystem::path& folder,
                  std::filesystem::path* moved, std::error_code& error);
// Renames a file, never replacing one that exists under the new name.
bool renameFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::error_code& error);

// Start-up: creates "Default.kvx" in the profiles folder (and the folder) when it is missing:
// every field at its default, the rotation curves (Yaw, Pitch, Roll) with `rotationCurve` and
// the translation curves (X, Y, Z) with `translationCurve`; the caller passes the response
// curves' presets 0 ("Linear") and 2 ("Medium deadzone"). True when the file was created;
// throws IniWriteError when it cannot be written.
bool ensureDefaultProfile(const std::filesystem::path& profilesFolder,
                          const CurvePoints& rotationCurve, const CurvePoints& translationCurve);

// Headless look-ups, over the catalogue as a start-up builds it.
// The profile file of that name (without regard to case) in the profiles folder; nothing
// for a name that is not a valid profile name or has no file.
std::optional<std::filesystem::path> findProfileByName(const std::filesystem::path& profilesFolder,
                                                       std::string_view name);
// The profile file under which the game with that ID sits: "Games.ini" of the application's
// folder names the games, its "Kelvane.ini" places them, "Profiles/" holds the files. Nothing
// when "Games.ini" does not know the game.
std::optional<std::filesystem::path> findProfileForGame(const std::filesystem::path& appFolder,
                                                        std::int32_t id);
