/*
 * Finds the profile files in a folder, spreads the known games over them and moves or creates
 * profile files on disk. The path runs from a GameNameList filled from the game list, through
 * TListIniProfiles::scanFolder, which builds and sorts the profiles, to assignGames, which gives
 * games to them. That order matters: ids missing from the name list are ignored, and games without
 * a matching profile go to whichever profile sorts first. Both lists share the "assigned" marks in
 * the name entries. SaveGames writes the result back, and the two find functions at the end run
 * the same steps for a single lookup.
 */
#include "settings/UsrFilesList.h"

#include "settings/IniFile.h"
#include "settings/Parameters.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 letters beyond ASCII pass
// through and must match exactly.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

// <0, 0, >0 as a is before, equal to or after b, without regard to ASCII case.
int compareNoCase(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned bytes, so that bytes above 127 sort after ASCII even where char is
        // signed.
        const auto x = static_cast<unsigned char>(lowerAscii(a[i]));
        const auto y = static_cast<unsigned char>(lowerAscii(b[i]));
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // With one text the start of the other, the shorter comes first: "Car" before "cars".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Settings files hold one key per line, so a name with a line break cannot be stored as a value.
bool hasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Seconds since 1970 to a date-time in days since 1899-12-30.
double toDateTime(const struct stat& st) {
    // 1970-01-01 is day 25569 counted from 1899-12-30. A file changed 43200 seconds after the
    // epoch gives 25569 + 43200 / 86400 = 25569.5, noon of that day.
    constexpr double kUnixEpochDays = 25569.0;
    return kUnixEpochDays + (static_cast<double>(st.st_mtim.tv_sec) +
                             static_cast<double>(st.st_mtim.tv_nsec) * 1e-9) /
                                86400.0;
}

std::error_code lastError() {
    return {errno, std::generic_category()};
}

// Copies a regular file to a path that must not exist yet (O_EXCL), keeping its mode.
bool copyExclusive(const std::filesystem::path& from, const std::filesystem::path& to,
                   std::error_code& error) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = lastError();
        return false;
    }
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        // Taken before close, which may itself change errno.
        error = lastError();
        ::close(in);
        return false;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    // At this exit the target may be a file that was there before, so it is left alone. Past this
    // point the target was created by this call, and a failure removes it.
    if (out < 0) {
        error = lastError();
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n < 0) {
            // A signal interrupted the read before any data came; trying again loses nothing.
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        // write may accept only part of the block, so the rest is offered again from where it
        // stopped.
        for (ssize_t done = 0; done < n && ok;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno != EINTR) {
                ok = false;
            } else if (w > 0) {
                done += w;
            }
        }
        if (!ok) {
            break;
        }
    }
    // The caller deletes the source after a successful copy, so the data must have reached the
    // disk first.
    if (ok && ::fsync(out) != 0) {
        ok = false;
    }
    if (!ok) {
        // Still the errno of the read, write or fsync that failed; the close below could overwrite
        // it.
        error = lastError();
    }
    // Some file systems report a failed write only on close, so this counts as a failed copy too.
    // An earlier error is kept in preference to this one.
    if (::close(out) != 0 && ok) {
        error = lastError();
        ok = false;
    }
    ::close(in);
    if (!ok) {
        ::unlink(to.c_str());
    }
    return ok;
}

} // namespace

bool matchesMask(std::string_view name, std::string_view mask) {
    // Iterative wildcard match with one back-tracking point for the last "*".
    std::size_t n = 0;
    std::size_t m = 0;
    std::size_t starMask = std::string_view::npos;
    std::size_t starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || lowerAscii(mask[m]) == lowerAscii(name[n]))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            // Lets the star stand for nothing at first and remembers both positions. If the rest
            // does not fit, the branch below makes the star take one character more.
            starMask = m++;
            starName = n;
        } else if (starMask != std::string_view::npos) {
            // For "a.kvx.kvx" against "*.kvx", the first ".kvx" uses up the mask at n = 5 with
            // text left over. The search goes back to just after the star, starName moves on from
            // 1, and at 5 the second ".kvx" fits to the end.
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // The name is used up, so whatever is left of the mask must be stars, which can stand for
    // nothing.
    while (m < mask.size() && mask[m] == '*') {
        ++m;
    }
    return m == mask.size();
}

// Adds to the items already held, in the order the system returns them; callers that need an order
// must sort.
void TListFichier::scanFolder(const std::filesystem::path& folder, std::string_view mask) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        return; // an unreadable or missing folder lists nothing
    }
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            break;
        }
        const std::filesystem::path& path = it->path();
        if (!matchesMask(path.filename().string(), mask)) {
            continue;
        }
        struct stat st {};
        // stat follows links, so a link to a regular file is listed with the size and time of that
        // file.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue; // subfolders (also one named "x.kvx") and dangling links are no profiles
        }
        TFileInfo info;
        // The size field has 32 bits: a 3 GB file is listed as 2147483647 bytes instead of
        // wrapping to a negative number.
        info.size = st.st_size > std::numeric_limits<std::int32_t>::max()
                        ? std::numeric_limits<std::int32_t>::max()
                        : static_cast<std::int32_t>(st.st_size);
        info.path = path;
        info.lastWriteTime = toDateTime(st);
        items_.push_back(std::move(info));
    }
}

// Accepts exactly the spelling std::to_string gives an int32. findGame compares ids as text, so an
// entry such as "007" or "+7" could never be found by number.
bool isGameIdText(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '-') {
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    if (digits.size() > 1 && digits.front() == '0') {
        return false;
    }
    if (digits == "0" && text.size() != digits.size()) {
        return false; // "-0" is not how a number is written
    }
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The digits alone do not prove the range: "2147483648" passes the tests above but from_chars
    // reports it as out of range.
    return ec == std::errc() && end == text.data() + text.size();
}

// Replaces the old entries, which also clears their "assigned" marks. Keys that are no game id are
// skipped, and of a repeated id the first entry wins.
void GameNameList::load(IniFile& file) {
    entries_.clear();
    for (auto& [key, value] : file.readSectionValues(kGamesSection)) {
        // The key is tested before it is moved into the new entry; afterwards its text is no
        // longer usable.
        if (isGameIdText(key) && indexOfId(key) < 0) {
            entries_.push_back({std::move(key), std::move(value), false});
        }
    }
}

int GameNameList::indexOfId(std::string_view id) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (equalsNoCase(entries_[i].id, id)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Appends without the id and duplicate checks that load makes.
void GameNameList::Add(std::string id, std::string name) {
    entries_.push_back({std::move(id), std::move(name), false});
}

// Returns the new game's index in this list, or -1 for an id the name list does not know. It does
// not look for the game in this or another profile's list.
int TListGames::addGameById(std::string_view id, GameNameList& names) {
    const int index = names.indexOfId(id);
    if (index < 0) {
        return -1;
    }
    GameNameList::Entry& entry = names[index];
    // Tells the second pass of assignGames that this game already has a profile.
    entry.assigned = true;
    return Add(std::make_unique<TGame>(TGame{entry.id, entry.name}));
}

int TListGames::Add(std::unique_ptr<TGame> game) {
    games_.push_back(std::move(game));
    return count() - 1;
}

// Looks for this very object, not for an equal id; -1 if it is not in the list.
int TListGames::indexOf(const TGame* game) const {
    for (std::size_t i = 0; i < games_.size(); ++i) {
        if (games_[i].get() == game) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Hands ownership to the caller, so the game can be put into another profile's list with its
// address unchanged. An index out of range gives null, and the games behind the removed one move
// down by one.
std::unique_ptr<TGame> TListGames::remove(int index) {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    auto it = games_.begin() + index;
    std::unique_ptr<TGame> game = std::move(*it);
    games_.erase(it);
    return game;
}

bool sameProfileName(std::string_view a, std::string_view b) {
    return equalsNoCase(a, b);
}

// The default profile comes first, which also makes it the one that assignGames falls back on. The
// test for it is exact, including case.
bool profileSortsBefore(std::string_view a, std::string_view b) {
    const bool aDefault = a == kDefaultProfileName;
    const bool bDefault = b == kDefaultProfileName;
    if (aDefault != bDefault) {
        return aDefault;
    }
    const int c = compareNoCase(a, b);
    // Names that differ only in case are ordered by their bytes, "ABC" before "abc", so the result
    // does not depend on the folder's order.
    return c != 0 ? c < 0 : a < b;
}

// Cuts at the last dot only: "F.16.kvx" gives "F.16".
std::string profileNameOf(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// The name becomes a file name and a value in the settings file, so it may not be blank, a folder
// reference, or contain a slash, a line break or a NUL.
bool isValidProfileName(std::string_view name) {
    const std::size_t first = name.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return false;
    }
    if (name == "." || name == "..") {
        return false;
    }
    // The length 4 is given because a view made from the literal alone would end before the NUL
    // and leave it out of the search.
    return name.find_first_of(std::string_view("/\r\n\0", 4)) == std::string_view::npos;
}

// Ignores ASCII case and returns the first match, so of two names that differ only in case the one
// earlier in the list is found.
int TListIniProfiles::indexOf(std::string_view name) const {
    for (std::size_t i = 0; i < profiles_.size(); ++i) {
        if (equalsNoCase(profiles_[i]->name, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Adds to the profiles already held, then sorts them all. Indices taken before the call may no
// longer fit.
void TListIniProfiles::scanFolder(const std::filesystem::path& folder) {
    TListFichier files;
    files.scanFolder(folder, kProfileMask);
    for (const TFileInfo& info : files.items()) {
        std::string name = profileNameOf(info.path);
        if (hasLineBreak(name)) {
            continue; // its name could not be written back into "Kelvane.ini"
        }
        auto profile = std::make_unique<TIniProfile>();
        profile->path = info.path;
        profile->name = std::move(name);
        profiles_.push_back(std::move(profile));
    }
    if (profiles_.size() > 1) {
        std::stable_sort(profiles_.begin(), profiles_.end(), [](const auto& a, const auto& b) {
            return profileSortsBefore(a->name, b->name);
        });
    }
}

// Needs the profiles scanned and the game names loaded. Each game named in the settings goes to
// its profile, then each game left over goes to the first one.
void TListIniProfiles::assignGames(IniFile& settings) {
    if (profiles_.empty()) {
        return;
    }
    for (const auto& [id, profileName] : settings.readSectionValues(kGamesSection)) {
        const int index = indexOf(profileName);
        // A game whose profile no longer exists goes to the first profile; index 0 is present
        // because an empty list returned above.
        TIniProfile& profile = *profiles_[index < 0 ? 0 : static_cast<std::size_t>(index)];
        profile.games.addGameById(id, gameNames_);
    }
    for (int i = 0; i < gameNames_.count(); ++i) {
        if (!gameNames_[i].assigned) {
            profiles_.front()->games.addGameById(gameNames_[i].id, gameNames_);
        }
    }
}

void TListIniProfiles::SaveGames(IniFile& settings) const {
    // Checked before anything changes: a refused value in the middle would leave the section
    // half written.
    for (const auto& profile : profiles_) {
        // A profile without games is passed over, since its name is not written. Scanned names
        // have no line breaks, but Add takes any path.
        if (profile->games.count() > 0 && hasLineBreak(profile->name)) {
            throw IniWriteError(settings.path());
        }
    }
    IniFile::Batch batch(settings);
    // Writing alone would leave the keys of games that are no longer in any profile, so the
    // section is built anew.
    settings.eraseSection(kGamesSection);
    for (const auto& profile : profiles_) {
        for (int g = 0; g < profile->games.count(); ++g) {
            settings.writeString(kGamesSection, profile->games[g].id, profile->name);
        }
    }
    batch.commit();
}

// One node per profile with its games as children. The nodes point at the objects in these lists
// without owning them, so the tree must be rebuilt after a profile or game is removed.
std::vector<ProfileTreeNode> TListIniProfiles::buildTree() {
    std::vector<ProfileTreeNode> nodes;
    nodes.reserve(profiles_.size());
    for (const auto& profile : profiles_) {
        ProfileTreeNode node;
        node.text = profile->name;
        node.profile = profile.get();
        for (int g = 0; g < profile->games.count(); ++g) {
            TGame& game = profile->games[g];
            node.children.push_back({game.name, profile.get(), &game, {}});
        }
        nodes.push_back(std::move(node));
    }
    return nodes;
}

// Appends at the end without sorting or checking for a duplicate. The reference stays good while
// the list grows, because each profile is allocated on its own.
TIniProfile& TListIniProfiles::Add(const std::filesystem::path& path) {
    auto profile = std::make_unique<TIniProfile>();
    profile->path = path;
    profile->name = profileNameOf(path);
    profiles_.push_back(std::move(profile));
    return *profiles_.back();
}

// Destroys the profile, so pointers to it, such as those in a tree from buildTree, must be dropped
// first. A pointer not in the list changes nothing.
void TListIniProfiles::remove(const TIniProfile* profile) {
    std::erase_if(profiles_, [profile](const auto& p) { return p.get() == profile; });
}

TIniProfile* TListIniProfiles::profileOf(const TGame* game) {
    for (const auto& profile : profiles_) {
        if (profile->games.indexOf(game) >= 0) {
            return profile.get();
        }
    }
    return nullptr;
}

// Returns the first game with exactly this id together with its profile, or two null pointers.
std::pair<TIniProfile*, TGame*> TListIniProfiles::findGame(std::string_view id) {
    for (const auto& profile : profiles_) {
        for (int g = 0; g < profile->games.count(); ++g) {
            if (profile->games[g].id == id) {
                return {profile.get(), &profile->games[g]};
            }
        }
    }
    return {nullptr, nullptr};
}

bool renameFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::error_code& error) {
    error.clear();
    // The kernel checks and renames in one step; a separate test for the target would leave a gap
    // in which another program could create it.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // These two mean that the flag or the call is not supported. Other errors, such as an existing
    // target, are final.
    if (errno != EINVAL && errno != ENOSYS) {
        error = lastError();
        return false;
    }
    // A file system without RENAME_NOREPLACE: a hard link cannot replace a file either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        error = lastError();
        return false;
    }
    if (::unlink(from.c_str()) != 0) {
        // The file now has both names. Dropping the new one restores the state before the call,
        // and the error is saved first because that unlink may change errno.
        error = lastError();
        ::unlink(to.c_str());
        return false;
    }
    return true;
}

bool moveFileInto(const std::filesystem::path& source, const std::filesystem::path& folder,
                  std::filesystem::path* moved, std::error_code& error) {
    error.clear();
    struct stat st {};
    // lstat looks at the link itself, so a symbolic link is refused below instead of being moved
    // in place of its file.
    if (::lstat(source.c_str(), &st) != 0) {
        error = lastError();
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    const std::filesystem::path target = folder / source.filename();
    if (!renameFileNoReplace(source, target, error)) {
        // Only a move between file systems is worth a copy; an existing target, for one, ends
        // here.
        if (error != std::errc::cross_device_link) {
            return false;
        }
        // Another file system: copy (never over an existing file), then remove the source.
        if (!copyExclusive(source, target, error)) {
            return false;
        }
        // If the source cannot be removed, the copy is deleted again, so the file does not end up
        // in both folders.
        if (::unlink(source.c_str()) != 0) {
            error = lastError();
            ::unlink(target.c_str());
            return false;
        }
        // The failed rename left its cross-device code here, which must not reach the caller with
        // a successful result.
        error.clear();
    }
    if (moved != nullptr) {
        *moved = target;
    }
    return true;
}

// Returns true only if it wrote the file; an existing one is left as it is. SaveProfile can throw
// IniWriteError, which is also how a folder that could not be created shows up, as the error code
// is not examined.
bool ensureDefaultProfile(const std::filesystem::path& profilesFolder,
                          const CurvePoints& rotationCurve, const CurvePoints& translationCurve) {
    std::error_code ec;
    std::filesystem::create_directories(profilesFolder, ec);
    const std::filesystem::path path =
        profilesFolder / (std::string(kDefaultProfileName) + std::string(kProfileExtension));
    if (std::filesystem::exists(path, ec)) {
        return false;
    }
    IniFile file(path);
    TProfile profile;
    profile.LoadProfile(file); // an empty file: every field takes its default
    for (int a = 0; a < kAxisCount; ++a) {
        // Axes 0 to 2 (yaw, pitch, roll) get the rotation curve, 3 to 5 (X, Y, Z) the translation
        // curve. This must follow LoadProfile, which sets every field.
        profile.curvePointsOf(a) = a <= AxisIndex::Roll ? rotationCurve : translationCurve;
    }
    profile.SaveProfile(file);
    return true;
}

// Returns the path as the folder spells it, so "falcon" finds "Falcon.kvx". No games are needed
// here, hence the empty name list.
std::optional<std::filesystem::path> findProfileByName(const std::filesystem::path& profilesFolder,
                                                       std::string_view name) {
    if (!isValidProfileName(name)) {
        return std::nullopt;
    }
    GameNameList names;
    TListIniProfiles profiles(names);
    profiles.scanFolder(profilesFolder);
    const int index = profiles.indexOf(name);
    if (index < 0) {
        return std::nullopt;
    }
    return profiles[index].path;
}

// Gives nothing if the id is not in the game list or there are no profiles. A listed game without
// an entry in the settings still gives the first profile.
std::optional<std::filesystem::path> findProfileForGame(const std::filesystem::path& appFolder,
                                                        std::int32_t id) {
    GameNameList names;
    {
        IniFile gameList(appFolder / kGameListFileName);
        names.load(gameList);
    }
    TListIniProfiles profiles(names);
    profiles.scanFolder(appFolder / kProfilesFolderName);
    IniFile settings(appFolder / kSettingsFileName);
    profiles.assignGames(settings);
    // The id is compared as text, in the one spelling that isGameIdText lets into the list.
    const auto [profile, game] = profiles.findGame(std::to_string(id));
    if (profile == nullptr) {
        return std::nullopt;
    }
    return profile->path;
}
