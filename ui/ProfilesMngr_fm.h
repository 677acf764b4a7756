#pragma once

// TProfilesMngr: the panel in the main window's group box `gpProfiles` through which the user
// picks the current profile and manages the profile files and the games placed under them.
// It shows the catalogue of settings/UsrFilesList as the tree `TreeView` (profiles, their
// games beneath), knows which profile file is current and whether it has unsaved changes,
// asks before changes are lost, and reacts to game announcements ("KV_GameID").
//
// The panel never reads or writes a profile's content: it hands an open profile file to its
// owner through ProfilesMngrEvents, and the owner (the main window, through the engine's
// profile commands) loads, saves or creates the profile. Every modal box goes through
// ProfilesDialogs, which tests replace.
//
// User-interface thread only.

#include "settings/UsrFilesList.h"

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class IniFile;
class QMenu;
class QMimeData;
class QAction;
class QLabel;
class QPushButton;

namespace Ui {
class TProfilesMngr;
} // namespace Ui

namespace ui {

class TProfilesMngr;

// The texts the panel shows.
namespace profiletext {
inline constexpr const char* kSaveChanges = "Would you like to save changes to %1 ?";
inline constexpr const char* kSaveAsCaption = "Save as";
inline constexpr const char* kSaveAsPrompt = "File name";
inline constexpr const char* kRenameCaption = "Rename Profile";
inline constexpr const char* kRenamePrompt = "New profile name";
inline constexpr const char* kNewGameCaption = "New game";
inline constexpr const char* kNewGamePrompt = "Game name";
inline constexpr const char* kAddTitle = "Add Kelvane Game Profile";
inline constexpr const char* kAddFilter = "Kelvane Game Profile (*.kvx)";
inline constexpr const char* kAddSuffix = "kvx";
inline constexpr const char* kConfirmDelete =
    "Are you sure you want to delete the profile file %1 ?";
inline constexpr const char* kProfileExists = "Profile already exists, please choose another name";
inline constexpr const char* kInvalidName = "Invalid profile name";
inline constexpr const char* kErrorMoving = "Error moving file.";
inline constexpr const char* kErrorRenaming = "Error renaming file.";
inline constexpr const char* kErrorDeleting = "Error deleting file.";
inline constexpr const char* kGameHint = "GameID=%1";
inline constexpr const char* kTitle = "Kelvane";
inline constexpr const char* kModified = "  (modified)";
} // namespace profiletext

// The panel's modal boxes.
class ProfilesDialogs {
public:
    enum class Answer { Yes, No, Cancel };
    virtual ~ProfilesDialogs() = default;
    // A confirmation with the buttons Yes, No and Cancel; closing the box is Cancel.
    virtual Answer confirm(const QString& text) = 0;
    // A warning with the buttons Yes and No; true for Yes.
    virtual bool warnYesNo(const QString& text) = 0;
    // An input box; nothing when cancelled.
    virtual std::optional<QString> inputBox(const QString& caption, const QString& prompt,
                                            const QString& value) = 0;
    // An open-file dialog for several existing files; empty when cancelled.
    virtual QStringList openFiles(const QString& title, const QString& filter,
                                  const QString& defaultSuffix) = 0;
    // An error box with an OK button.
    virtual void error(const QString& text) = 0;
    // A pop-up menu at a screen position (modal until it closes).
    virtual void popup(QMenu& menu, const QPoint& globalPos) = 0;
};

// The Qt dialogs: QMessageBox, QInputDialog, QFileDialog, QMenu::exec.
class QtProfilesDialogs final : public ProfilesDialogs {
public:
    explicit QtProfilesDialogs(QWidget* parent) : parent_(parent) {}
    Answer confirm(const QString& text) override;
    bool warnYesNo(const QString& text) override;
    std::optional<QString> inputBox(const QString& caption, const QString& prompt,
                                    const QString& value) override;
    QStringList openFiles(const QString& title, const QString& filter,
                          const QString& defaultSuffix) override;
    void error(const QString& text) override;
    void popup(QMenu& menu, const QPoint& globalPos) override;

private:
    QWidget* parent_;
};

// The panel's notifications; the file is open for the call and closed by the panel after it.
// The owner handles them through its profile commands:
class ProfilesMngrEvents {
public:
    virtual ~ProfilesMngrEvents() = default;
    // A different profile file became current: load it, store its path as the configuration's
    // `Profile`, fill the controls, then clear the panel's modified flag.
    virtual void OnProfileSelected(TProfilesMngr& sender, IniFile& file) = 0;
    // "Save", "Save As" and automatic saves: copy the six curves' points into the profile,
    // save it into the file (IniWriteError on a refused write), refresh the title.
    virtual void OnSaveProfile(TProfilesMngr& sender, IniFile& file) = 0;
    // "Default.kvx" is missing at a rebuild: create the default profile in the file (presets 0
    // on Yaw, Pitch, Roll and 2 on X, Y, Z of the curve editors, saved with every other field
    // at its default).
    virtual void OnDefaultRequired(TProfilesMngr& sender, IniFile& file) = 0;
    // The current profile file was renamed: store the new path, refresh the title.
    virtual void OnProfileRenamed(TProfilesMngr& sender, IniFile& file) = 0;
    // "Refresh" was clicked (and after a dropped file was moved in). The default writes the
    // assignment into "Kelvane.ini" and rebuilds (refreshProfileList).
    virtual void onRefreshList(TProfilesMngr& sender);
};

// The tree `TreeView`: a QTreeWidget whose mouse and drag events go to the panel, so that a
// dragged game is moved by the panel (never by the item model) and a right click does not
// change the selection.
class ProfileTreeWidget : public QTreeWidget {
    Q_OBJECT

public:
    explicit ProfileTreeWidget(QWidget* parent = nullptr);

    struct Handlers {
        std::function<void(Qt::MouseButton, QPoint)> mouseDown; // before the press acts
        std::function<void()> pressDone;                        // after it
        std::function<void(QPoint, QPoint)> mouseMove;          // viewport and screen position
        std::function<bool(QPoint)> startDrag;                  // true when a game is dragged
        std::function<bool(QPoint)> dragOver;                   // viewport position; accept?
        std::function<void(QPoint)> dragDrop;
        std::function<void(QPoint)> contextMenu; // screen position
    };
    void setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }

    // The data format of a game being dragged within the tree.
    static constexpr const char* kGameMimeType = "application/x-kelvane-game";

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    Handlers handlers_;
    QPoint pressPosition_;
};

class TProfilesMngr : public QWidget {
    Q_OBJECT

public:
    // Scrolling while dragging: within this many pixels of the top or bottom edge.
    static constexpr int kScrollMargin = 20;

    // Without dialogs the Qt dialogs are used, with this panel as their parent.
    explicit TProfilesMngr(QWidget* parent = nullptr, ProfilesDialogs* dialogs = nullptr);
    ~TProfilesMngr() override;

    void setEvents(ProfilesMngrEvents* events) { events_ = events; }
    void setDialogs(ProfilesDialogs* dialogs);

    // Reads the section "Games" of the game list ("Games.ini") and remembers its path.
    void LoadGameList(const std::filesystem::path& path);
    // Creates "Default.kvx" when missing (OnDefaultRequired), rebuilds the catalogue from the
    // settings file, the profiles folder and the game list, and selects again what was
    // selected, else the node named `profileName` (the configuration's profile, file name
    // without extension), else the first node.
    void RebuildProfileList(const std::filesystem::path& settingsFile,
                            const std::filesystem::path& profilesFolder,
                            const std::string& profileName);
    // The assignment of games into the section "Games" of a settings file, in one atomic
    // replacement. Throws IniWriteError.
    void SaveGames(IniFile& settings) const;
    void SaveGames(const std::filesystem::path& settingsFile) const;
    // "Refresh": SaveGames into the settings file of the last rebuild, then a rebuild that
    // keeps the selection. When the save is refused, the error is shown and nothing is rebuilt
    // (a rebuild would drop the unsaved assignment).
    void refreshProfileList();

    bool modified() const { return modified_; }
    void SetModified(bool modified);
    void setAutoLoad(bool on) { autoLoad_ = on; }
    void setAutoSave(bool on) { autoSave_ = on; }

    const std::filesystem::path& currentProfilePath() const { return currentProfilePath_; }
    // The current profile's file name without folder and extension.
    QString profileName() const;
    // "Kelvane - <name>", with "  (modified)" while the flag is set: the window's title.
    QString titleText() const;

    // The buttons and the pop-up menu. butSaveProfileClick is also the close's and the
    // automatic saves' save: false when the save was refused (the error was shown and the
    // modified flag stays set).
    bool butSaveProfileClick();
    void butSaveAsProfileClick();
    void btNewIDClick();
    void add1Click();
    void rename1Click();
    void delete1Click();

    // The close's question (when the profile is modified): with the auto-save option set,
    // "Would you like to save changes to <name> ?" (Yes saves, No goes on, Cancel stops the
    // close); with it clear, a silent save. False when the close must not go on (Cancel, or
    // a save that was refused).
    bool queryClose();

    // Files dropped on the main window, in order: each whose extension is exactly ".kvx" is
    // moved into the profiles folder under its own name (never over an existing file); each
    // success refreshes the list, each failure beeps and shows "Error moving file.".
    void filesDropped(const QStringList& paths);
    // The local files of a drop (what the main window's drop event hands to filesDropped).
    static QStringList droppedFilePaths(const QMimeData& data);

    // The hook in front of the window's own handling of "KV_GameID": with auto load, selects
    // the game's profile (saving or discarding changes as a selection does) and shows the ID;
    // in all cases enables "Add game" exactly when the game list does not know the ID. The
    // window's default handling follows (setLastGameId, minimising).
    void handleGameAnnounced(std::int32_t id);
    // The last announced ID in the hidden label `laGameID`, which "Add game" uses.
    void setLastGameId(std::int32_t id);

    // The tree's handlers (viewport positions), also driven by the tests.
    void TreeViewMouseDown(Qt::MouseButton button, QPoint position);
    void TreeViewMouseMove(QPoint position, QPoint globalPosition);
    bool TreeViewStartDrag(QPoint position);
    bool TreeViewDragOver(QPoint position);
    void TreeViewDragDrop(QPoint position);

    // What tests and the window look at.
    ProfileTreeWidget* TreeView() const;
    QMenu* PopProfile() const { return popProfile_; }
    // Whether the last mouse-down made PopProfile the tree's pop-up menu.
    bool popupMenuActive() const { return popupActive_; }
    const QString& Hint() const { return hint_; }
    const TListIniProfiles& Profiles() const { return profiles_; }
    const GameNameList& gameNames() const { return gameNames_; }

signals:
    void modifiedChanged(bool modified);

private:
    TIniProfile* profileOf(const QTreeWidgetItem* item) const;
    TGame* gameOf(const QTreeWidgetItem* item) const;
    static bool isProfileNode(const QTreeWidgetItem* item) { return item->parent() == nullptr; }
    QTreeWidgetItem* addProfileItem(TIniProfile& profile);
    QTreeWidgetItem* addGameItem(QTreeWidgetItem* parent, TGame& game);
    QTreeWidgetItem* itemOfProfile(const TIniProfile* profile) const;
    static bool renameDeleteAllowed(const QTreeWidgetItem* item);
    // Whether another profile of the catalogue has this name (without regard to case).
    bool nameTaken(const std::string& name, const TIniProfile* except) const;

    void onCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    bool TreeViewChanging();
    void TreeViewChange(QTreeWidgetItem* node);
    void makeCurrent(TIniProfile& profile);
    void selectQuietly(QTreeWidgetItem* item);
    void sortTopLevel();
    void moveGame(QTreeWidgetItem* gameItem, QTreeWidgetItem* target);
    void rewriteGamesValues(const std::string& oldName, const std::string& newName);
    void showError(const QString& text);
    // Runs a notification; reports what it throws and returns false.
    bool notify(const std::function<void()>& call);

    std::unique_ptr<Ui::TProfilesMngr> ui_;
    QMenu* popProfile_ = nullptr;
    QAction* Add1_ = nullptr;
    QAction* Rename1_ = nullptr;
    QAction* Delete1_ = nullptr;

    ProfilesMngrEvents* events_ = nullptr;
    std::unique_ptr<QtProfilesDialogs> ownDialogs_;
    ProfilesDialogs* dialogs_ = nullptr;

    GameNameList gameNames_;
    TListIniProfiles profiles_{gameNames_};

    std::filesystem::path currentProfilePath_;
    std::filesystem::path settingsPath_;
    std::filesystem::path gameListPath_;
    std::filesystem::path profilesFolder_;
    bool modified_ = false;
    bool rebuilding_ = false;
    bool autoLoad_ = false;
    bool autoSave_ = false;
    bool autoLoading_ = false;
    bool detached_ = false; // the tree's change handlers are detached
    bool popupActive_ = false;
    bool pressing_ = false;                         // a mouse press is being handled by the tree
    QTreeWidgetItem* reselectAfterPress_ = nullptr; // a cancelled change during that press
    QTreeWidgetItem* draggedGame_ = nullptr;
    QString hint_;
};

} // namespace ui
