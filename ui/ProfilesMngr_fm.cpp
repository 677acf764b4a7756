/*
 * Shows the profile files as a tree with their games beneath, and turns selecting, saving,
 * renaming, deleting and dragging into changes of the files, the list profiles_ and the tree. The
 * nodes hold raw pointers into profiles_, so list and tree must change together. A new selection
 * passes through onCurrentItemChanged: TreeViewChanging may refuse it over unsaved changes, then
 * TreeViewChange and makeCurrent hand the profile's file to events_. While detached_ is set,
 * selection changes are ignored; rebuilding_ lets them through without a question.
 * RebuildProfileList fills the panel from disk.
 */
#include "ui/ProfilesMngr_fm.h"

#include "platform/Beep.h"
#include "settings/IniFile.h"
#include "ui_ProfilesMngr_fm.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace ui {

namespace {

// Item data: the profile of a top-level node, the game of a child node.
constexpr int kProfileRole = Qt::UserRole;
constexpr int kGameRole = Qt::UserRole + 1;

std::filesystem::path toPath(const QString& text) {
    return std::filesystem::path(text.toStdString());
}

QString fromString(const std::string& text) {
    return QString::fromStdString(text);
}

// Appends the extension instead of replacing one, so a name with a dot stays whole: "flight.v2"
// becomes "flight.v2.kvx".
std::filesystem::path profileFile(const std::filesystem::path& folder, const std::string& name) {
    return folder / (name + std::string(kProfileExtension));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The Qt dialogs.

ProfilesDialogs::Answer QtProfilesDialogs::confirm(const QString& text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parent_);
    // Escape or closing the box counts as Cancel, which callers take as a refusal: the selection
    // stays and the changes are kept.
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    default:
        return Answer::Cancel;
    }
}

bool QtProfilesDialogs::warnYesNo(const QString& text) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), text,
                    QMessageBox::Yes | QMessageBox::No, parent_);
    // Leaving the box without an answer means No, so a deletion needs an explicit Yes.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtProfilesDialogs::inputBox(const QString& caption, const QString& prompt,
                                                   const QString& value) {
    // The flag tells a cancelled dialog from an accepted text with no characters in it; the
    // callers stop silently on the first and go on to use the second.
    bool ok = false;
    QString text = QInputDialog::getText(parent_, caption, prompt, QLineEdit::Normal, value, &ok);
    if (!ok) {
        return std::nullopt;
    }
    return text;
}

QStringList QtProfilesDialogs::openFiles(const QString& title, const QString& filter,
                                         const QString& defaultSuffix) {
    QFileDialog dialog(parent_, title);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(defaultSuffix);
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.selectedFiles();
}

void QtProfilesDialogs::error(const QString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, parent_);
    box.exec();
}

void QtProfilesDialogs::popup(QMenu& menu, const QPoint& globalPos) {
    menu.exec(globalPos);
}

// The default for a listener that does not override it: the panel reloads its own list. An
// override that does more still has to start the reload itself, since the button and dropped files
// call only this method when a listener is set.
void ProfilesMngrEvents::onRefreshList(TProfilesMngr& sender) {
    sender.refreshProfileList();
}

// ---------------------------------------------------------------------------------------------
// The tree.

ProfileTreeWidget::ProfileTreeWidget(QWidget* parent) : QTreeWidget(parent) {
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setAutoScroll(false); // the panel scrolls by one line near the edges itself
    // Off until a game is selected; TreeViewChange switches it with the kind of the current node,
    // so profile nodes cannot be dragged.
    setDragEnabled(false);
    // Move events are needed with no button held, because the game hint follows the pointer.
    setMouseTracking(true);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

void ProfileTreeWidget::mousePressEvent(QMouseEvent* event) {
    const QPoint position = event->position().toPoint();
    // Kept for startDrag, which runs once the pointer has already moved some way; the dragged game
    // is the one under the press.
    pressPosition_ = position;
    // Runs before the base class handles the press, so the panel still sees the old current node.
    // pressDone follows after the base class has finished changing the selection; a right click
    // returns before that.
    if (handlers_.mouseDown) {
        handlers_.mouseDown(event->button(), position);
    }
    if (event->button() == Qt::RightButton) {
        event->accept(); // a right click opens the pop-up menu; it does not select
        return;
    }
    QTreeWidget::mousePressEvent(event);
    if (handlers_.pressDone) {
        handlers_.pressDone();
    }
}

void ProfileTreeWidget::mouseMoveEvent(QMouseEvent* event) {
    if (handlers_.mouseMove) {
        handlers_.mouseMove(event->position().toPoint(), event->globalPosition().toPoint());
    }
    QTreeWidget::mouseMoveEvent(event);
}

void ProfileTreeWidget::contextMenuEvent(QContextMenuEvent* event) {
    if (handlers_.contextMenu) {
        handlers_.contextMenu(event->globalPos());
    }
    event->accept();
}

void ProfileTreeWidget::startDrag(Qt::DropActions) {
    // The model's own drag would remove the rows it moved; the panel moves the game itself.
    if (!handlers_.startDrag || !handlers_.startDrag(pressPosition_)) {
        return;
    }
    // exec runs its own event loop until the drop or its cancellation, and the drag owns the mime
    // data handed to it.
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    // Only the format name matters: it marks the drag as one of the tree's games, while the
    // dragged node itself is kept by the panel in draggedGame_.
    data->setData(kGameMimeType, QByteArray());
    drag->setMimeData(data);
    drag->exec(Qt::MoveAction);
}

void ProfileTreeWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(kGameMimeType)) {
        event->acceptProposedAction();
    } else {
        event->ignore(); // files from the desktop go on to the main window
    }
}

void ProfileTreeWidget::dragMoveEvent(QDragMoveEvent* event) {
    // The format is tested first, so the panel's handler, which may scroll the tree, runs only for
    // a dragged game. Its answer decides whether this spot accepts the drop.
    if (event->mimeData()->hasFormat(kGameMimeType) && handlers_.dragOver &&
        handlers_.dragOver(event->position().toPoint())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ProfileTreeWidget::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasFormat(kGameMimeType)) {
        event->ignore();
        return;
    }
    // The handler moves the game in the list and in the tree, so the base class is not called; its
    // own drop handling would insert rows as well.
    if (handlers_.dragDrop) {
        handlers_.dragDrop(event->position().toPoint());
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

bool ProfileTreeWidget::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        return true; // the game hint follows the mouse (TreeViewMouseMove); no item tooltips
    }
    return QTreeWidget::viewportEvent(event);
}

// ---------------------------------------------------------------------------------------------
// The panel.

TProfilesMngr::TProfilesMngr(QWidget* parent, ProfilesDialogs* dialogs)
    : QWidget(parent), ui_(std::make_unique<Ui::TProfilesMngr>()) {
    ui_->setupUi(this);
    // Done before the connections, since the handlers ask and report through dialogs_ and expect
    // it to be set.
    setDialogs(dialogs);

    QStyle* s = style();
    ui_->butSaveProfile->setIcon(s->standardIcon(QStyle::SP_DialogSaveButton));
    ui_->butSaveAsProfile->setIcon(s->standardIcon(QStyle::SP_DriveFDIcon));
    ui_->butRefreshProfileList->setIcon(s->standardIcon(QStyle::SP_BrowserReload));
    ui_->btNewID->setIcon(s->standardIcon(QStyle::SP_FileDialogNewFolder));

    popProfile_ = new QMenu(this);
    popProfile_->setObjectName(QStringLiteral("PopProfile"));
    Add1_ =
        popProfile_->addAction(s->standardIcon(QStyle::SP_DialogOpenButton), QStringLiteral("Add"));
    Add1_->setObjectName(QStringLiteral("Add1"));
    Rename1_ = popProfile_->addAction(s->standardIcon(QStyle::SP_FileDialogDetailedView),
                                      QStringLiteral("Rename"));
    Rename1_->setObjectName(QStringLiteral("Rename1"));
    Delete1_ =
        popProfile_->addAction(s->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("Delete"));
    Delete1_->setObjectName(QStringLiteral("Delete1"));

    // Qt calls these from its event loop, which no exception may cross; every handler
    // reports its own failures.
    connect(ui_->butSaveProfile, &QPushButton::clicked, this, [this] { butSaveProfileClick(); });
    connect(ui_->butSaveAsProfile, &QPushButton::clicked, this,
            [this] { butSaveAsProfileClick(); });
    connect(ui_->butRefreshProfileList, &QPushButton::clicked, this, [this] {
        if (events_ != nullptr) {
            events_->onRefreshList(*this);
        } else {
            refreshProfileList();
        }
    });
    connect(ui_->btNewID, &QPushButton::clicked, this, [this] { btNewIDClick(); });
    connect(Add1_, &QAction::triggered, this, [this] { add1Click(); });
    connect(Rename1_, &QAction::triggered, this, [this] { rename1Click(); });
    connect(Delete1_, &QAction::triggered, this, [this] { delete1Click(); });
    connect(ui_->TreeView, &QTreeWidget::currentItemChanged, this,
            &TProfilesMngr::onCurrentItemChanged);

    ProfileTreeWidget::Handlers handlers;
    // Opens the time span in which a refused selection needs a second correction: pressing_ lets
    // onCurrentItemChanged note the old node, and pressDone selects it again.
    handlers.mouseDown = [this](Qt::MouseButton button, QPoint position) {
        pressing_ = true;
        reselectAfterPress_ = nullptr;
        TreeViewMouseDown(button, position);
    };
    handlers.pressDone = [this] {
        pressing_ = false;
        // A change cancelled during the press: the press went on to select the clicked row.
        if (reselectAfterPress_ != nullptr) {
            selectQuietly(reselectAfterPress_);
            reselectAfterPress_ = nullptr;
        }
    };
    handlers.mouseMove = [this](QPoint position, QPoint global) {
        TreeViewMouseMove(position, global);
    };
    handlers.startDrag = [this](QPoint position) { return TreeViewStartDrag(position); };
    handlers.dragOver = [this](QPoint position) { return TreeViewDragOver(position); };
    handlers.dragDrop = [this](QPoint position) { TreeViewDragDrop(position); };
    handlers.contextMenu = [this](QPoint global) {
        // A right press returns before pressDone is called, so the flag is cleared here. Left set,
        // it would make a later refusal outside a press note a node to select again.
        pressing_ = false;
        if (popupActive_) {
            dialogs_->popup(*popProfile_, global);
        }
    };
    ui_->TreeView->setHandlers(std::move(handlers));
}

TProfilesMngr::~TProfilesMngr() {
    // Clearing the tree can report a changed current node; the flag keeps that from asking about
    // unsaved changes or loading a profile during destruction.
    detached_ = true;
    ui_->TreeView->clear(); // the items point into the profile list
}

// A given object stays the caller's and must live as long as the panel uses it. Null selects the
// panel's own Qt dialogs, made on first need and kept for later calls.
void TProfilesMngr::setDialogs(ProfilesDialogs* dialogs) {
    if (dialogs != nullptr) {
        dialogs_ = dialogs;
        return;
    }
    if (!ownDialogs_) {
        ownDialogs_ = std::make_unique<QtProfilesDialogs>(this);
    }
    dialogs_ = ownDialogs_.get();
}

ProfileTreeWidget* TProfilesMngr::TreeView() const {
    return ui_->TreeView;
}

TIniProfile* TProfilesMngr::profileOf(const QTreeWidgetItem* item) const {
    if (item == nullptr) {
        return nullptr;
    }
    // A game node stores no profile of its own; its profile is read from the parent. Moving the
    // node under another parent is therefore enough to change what this returns.
    const QTreeWidgetItem* top = isProfileNode(item) ? item : item->parent();
    return static_cast<TIniProfile*>(top->data(0, kProfileRole).value<void*>());
}

TGame* TProfilesMngr::gameOf(const QTreeWidgetItem* item) const {
    if (item == nullptr || isProfileNode(item)) {
        return nullptr;
    }
    return static_cast<TGame*>(item->data(0, kGameRole).value<void*>());
}

QTreeWidgetItem* TProfilesMngr::addProfileItem(TIniProfile& profile) {
    auto* item = new QTreeWidgetItem(QStringList(fromString(profile.name)));
    // The node keeps the address of the list's entry, so the entry must stay in place and must not
    // be removed before its node.
    item->setData(0, kProfileRole, QVariant::fromValue<void*>(&profile));
    ui_->TreeView->addTopLevelItem(item);
    return item;
}

QTreeWidgetItem* TProfilesMngr::addGameItem(QTreeWidgetItem* parent, TGame& game) {
    auto* item = new QTreeWidgetItem(QStringList(fromString(game.name)));
    item->setData(0, kGameRole, QVariant::fromValue<void*>(&game));
    parent->addChild(item);
    // Expanding takes effect only for a node that is in a tree, so the profile node has to be
    // added before its games.
    parent->setExpanded(true);
    return item;
}

// Compares addresses and not names, so it finds the node of exactly this list entry; null when the
// tree does not show it.
QTreeWidgetItem* TProfilesMngr::itemOfProfile(const TIniProfile* profile) const {
    for (int i = 0; i < ui_->TreeView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ui_->TreeView->topLevelItem(i);
        if (profileOf(item) == profile) {
            return item;
        }
    }
    return nullptr;
}

// The two names are compared exactly, against the text shown. TreeViewMouseDown uses this to grey
// out the menu entries, and the rename and delete handlers check it again.
bool TProfilesMngr::renameDeleteAllowed(const QTreeWidgetItem* item) {
    const QString text = item->text(0);
    return text != QLatin1String("Default") && text != QLatin1String("FSX");
}

// Ignores case, so "game" clashes with "Game". A rename passes its own profile as the exception,
// which lets "game" become "Game"; the other callers pass null and compare with the whole list.
bool TProfilesMngr::nameTaken(const std::string& name, const TIniProfile* except) const {
    for (int i = 0; i < profiles_.count(); ++i) {
        if (&profiles_[i] != except && sameProfileName(profiles_[i].name, name)) {
            return true;
        }
    }
    return false;
}

void TProfilesMngr::showError(const QString& text) {
    dialogs_->error(text);
}

// Runs a step that may throw, such as file access or a listener's callback. A std::exception
// becomes an error message and false, so the caller can stop or restore its state and nothing of
// that kind reaches Qt's event loop.
bool TProfilesMngr::notify(const std::function<void()>& call) {
    try {
        call();
        return true;
    } catch (const std::exception& e) {
        showError(QString::fromStdString(e.what()));
        return false;
    }
}

void TProfilesMngr::SetModified(bool modified) {
    // Repeated calls with the same state send no signal, so listeners hear about real changes
    // only.
    if (modified_ == modified) {
        return;
    }
    modified_ = modified;
    emit modifiedChanged(modified);
}

QString TProfilesMngr::profileName() const {
    return fromString(profileNameOf(currentProfilePath_));
}

QString TProfilesMngr::titleText() const {
    QString title = QLatin1String(profiletext::kTitle) + QStringLiteral(" - ") + profileName();
    if (modified_) {
        title += QLatin1String(profiletext::kModified);
    }
    return title;
}

// ---------------------------------------------------------------------------------------------
// Catalogue.

void TProfilesMngr::LoadGameList(const std::filesystem::path& path) {
    // Remembered because btNewIDClick later writes new games into the same file.
    gameListPath_ = path;
    IniFile file(path);
    gameNames_.load(file);
}

void TProfilesMngr::SaveGames(IniFile& settings) const {
    profiles_.SaveGames(settings);
}

void TProfilesMngr::SaveGames(const std::filesystem::path& settingsFile) const {
    IniFile settings(settingsFile);
    profiles_.SaveGames(settings);
}

void TProfilesMngr::refreshProfileList() {
    // The games' places in memory are written first, because the rebuild throws the list away and
    // reads them back from this file. If the save fails, the rebuild is skipped and the current
    // list stays.
    if (!notify([this] { SaveGames(settingsPath_); })) {
        return;
    }
    RebuildProfileList(settingsPath_, profilesFolder_, profileNameOf(currentProfilePath_));
}

void TProfilesMngr::RebuildProfileList(const std::filesystem::path& settingsFile,
                                       const std::filesystem::path& profilesFolder,
                                       const std::string& profileName) {
    settingsPath_ = settingsFile;
    profilesFolder_ = profilesFolder;
    ProfileTreeWidget* tree = ui_->TreeView;

    const std::filesystem::path defaultPath =
        profileFile(profilesFolder, std::string(kDefaultProfileName));
    std::error_code ec;
    // Has to come before the folder is scanned, so that a default profile written by the listener
    // is found in the same pass. A failed check of the path counts as a missing file.
    if (!std::filesystem::exists(defaultPath, ec) && events_ != nullptr) {
        notify([&] {
            IniFile file(defaultPath);
            events_->OnDefaultRequired(*this, file);
        });
    }

    // Texts are remembered instead of nodes, because the nodes are deleted below. At most one of
    // the two is set, depending on whether a profile or a game was selected.
    std::optional<QString> selectedProfile;
    std::optional<QString> selectedGame;
    if (QTreeWidgetItem* current = tree->currentItem(); current != nullptr) {
        (isProfileNode(current) ? selectedProfile : selectedGame) = current->text(0);
    }

    tree->setUpdatesEnabled(false);
    // From here until the tree is filled, nodes and list do not match, so selection changes are
    // ignored. The pointers to the dragged node and the node to select again are dropped before
    // clear() deletes what they point to.
    detached_ = true;
    draggedGame_ = nullptr;
    reselectAfterPress_ = nullptr;
    // The nodes go before the list entries they point into.
    tree->clear();
    profiles_.clear();
    profiles_.scanFolder(profilesFolder);
    {
        IniFile settings(settingsFile);
        profiles_.assignGames(settings);
    }
    for (ProfileTreeNode& node : profiles_.buildTree()) {
        QTreeWidgetItem* item = addProfileItem(*node.profile);
        for (ProfileTreeNode& child : node.children) {
            addGameItem(item, *child.game);
        }
    }
    detached_ = false;

    // The selection below is handled normally, so the chosen profile is loaded if its path differs
    // from the current one, but without a question about unsaved changes.
    rebuilding_ = true;
    QTreeWidgetItem* chosen = nullptr;
    // Looks at a profile, then its games, then the next profile, and stops at the first match. A
    // chosen node from an earlier walk ends the loops at once.
    const auto walk = [&](const std::function<bool(QTreeWidgetItem*)>& matches) {
        for (int i = 0; i < tree->topLevelItemCount() && chosen == nullptr; ++i) {
            QTreeWidgetItem* top = tree->topLevelItem(i);
            if (matches(top)) {
                chosen = top;
            }
            for (int j = 0; j < top->childCount() && chosen == nullptr; ++j) {
                if (matches(top->child(j))) {
                    chosen = top->child(j);
                }
            }
        }
    };
    // A remembered game is compared with game nodes and a remembered profile with profile nodes,
    // so a game that shares its name with a profile is not mixed up with it.
    walk([&](QTreeWidgetItem* item) {
        const std::optional<QString>& remembered =
            isProfileNode(item) ? selectedProfile : selectedGame;
        return remembered && item->text(0) == *remembered;
    });
    const QString given = fromString(profileName);
    // The name given by the caller is the second choice, used when nothing was selected before or
    // the selected node is gone. Failing that too, the first node in the tree is taken.
    if (chosen == nullptr) {
        walk([&](QTreeWidgetItem* item) { return item->text(0) == given; });
    }
    if (chosen == nullptr && tree->topLevelItemCount() > 0) {
        chosen = tree->topLevelItem(0);
    }
    if (chosen != nullptr) {
        tree->setCurrentItem(chosen);
    }
    rebuilding_ = false;
    // Sorting waits until the selection is made; it keeps the chosen node current and loads
    // nothing.
    sortTopLevel();
    tree->setUpdatesEnabled(true);
}

void TProfilesMngr::sortTopLevel() {
    ProfileTreeWidget* tree = ui_->TreeView;
    const bool wasDetached = detached_;
    // Taking nodes out and putting them back moves the current node several times; none of that
    // may load a profile. The old flag is restored at the end, so a caller that had already set it
    // keeps it set.
    detached_ = true;
    QTreeWidgetItem* current = tree->currentItem();
    std::vector<QTreeWidgetItem*> items;
    while (tree->topLevelItemCount() > 0) {
        // takeTopLevelItem hands the node over without deleting it, its games included, so the
        // pointer in current stays valid even when it is a game.
        items.push_back(tree->takeTopLevelItem(0));
    }
    std::stable_sort(items.begin(), items.end(), [](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return profileSortsBefore(a->text(0).toStdString(), b->text(0).toStdString());
    });
    for (QTreeWidgetItem* item : items) {
        tree->addTopLevelItem(item);
        // The expanded state is lost when a node leaves the tree and can be set again only once it
        // is back.
        item->setExpanded(true);
    }
    if (current != nullptr) {
        tree->setCurrentItem(current);
    }
    detached_ = wasDetached;
}

// ---------------------------------------------------------------------------------------------
// Selection.

void TProfilesMngr::selectQuietly(QTreeWidgetItem* item) {
    // Restores the earlier value instead of false, so a call made while the flag is already set
    // does not end the caller's own quiet period.
    const bool wasDetached = detached_;
    detached_ = true;
    ui_->TreeView->setCurrentItem(item);
    detached_ = wasDetached;
}

void TProfilesMngr::onCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    // A null node comes from clearing the selection and means there is no profile to load.
    if (detached_ || current == nullptr) {
        return;
    }
    if (!TreeViewChanging()) {
        // Cancelled: the old node stays selected. During a mouse press the view goes on to
        // select the clicked row, so the old node is selected again once the press is done.
        selectQuietly(previous);
        if (pressing_) {
            reselectAfterPress_ = previous;
        }
        return;
    }
    TreeViewChange(current);
}

bool TProfilesMngr::TreeViewChanging() {
    // A rebuild keeps the modified flag as it is; it only skips the question.
    if (rebuilding_ || !modified_) {
        return true;
    }
    // Tested before autoLoading_, so with both set the changes are saved before a game's profile
    // is selected, and a failed save keeps the old profile.
    if (autoSave_) {
        return butSaveProfileClick(); // a refused save keeps the changes and the selection
    }
    if (autoLoading_) {
        return true; // the changes are lost when the game's profile is applied
    }
    switch (dialogs_->confirm(QString::fromLatin1(profiletext::kSaveChanges).arg(profileName()))) {
    case ProfilesDialogs::Answer::Yes:
        return butSaveProfileClick();
    case ProfilesDialogs::Answer::No:
        // Cleared before the next profile loads, or the discarded changes would still count as
        // unsaved and be attributed to the new one.
        SetModified(false);
        return true;
    case ProfilesDialogs::Answer::Cancel:
        break;
    }
    return false;
}

void TProfilesMngr::TreeViewChange(QTreeWidgetItem* node) {
    // Only games can be dragged, so dragging follows the kind of the selected node.
    ui_->TreeView->setDragEnabled(!isProfileNode(node));
    if (TIniProfile* profile = profileOf(node); profile != nullptr) {
        makeCurrent(*profile);
    }
}

void TProfilesMngr::makeCurrent(TIniProfile& profile) {
    // Moving between a profile and its own games keeps the same path, so nothing is reloaded and
    // edits in progress survive. Without a listener the current path is not changed either.
    if (events_ == nullptr || profile.path == currentProfilePath_) {
        return;
    }
    // Set before the listener runs, so profileName() and titleText() already give the new profile
    // inside the callback. It stays set when loading fails and the error is shown.
    currentProfilePath_ = profile.path;
    notify([&] {
        IniFile file(profile.path);
        events_->OnProfileSelected(*this, file);
    });
}

// ---------------------------------------------------------------------------------------------
// Buttons and menu.

bool TProfilesMngr::butSaveProfileClick() {
    // With no listener or no current profile there is nothing to write. That counts as success, so
    // it does not block a change of selection.
    if (events_ == nullptr || currentProfilePath_.empty()) {
        return true;
    }
    const bool wasModified = modified_;
    // Cleared before the listener is called, so a callback that looks at the state sees the
    // profile as saved; a failure puts the earlier state back below.
    SetModified(false);
    const bool saved = notify([this] {
        IniFile file(currentProfilePath_);
        events_->OnSaveProfile(*this, file);
    });
    if (!saved) {
        SetModified(wasModified); // nothing was saved: the changes are still unsaved
    }
    return saved;
}

bool TProfilesMngr::queryClose() {
    if (!modified_) {
        return true;
    }
    if (!autoSave_) {
        return butSaveProfileClick();
    }
    switch (dialogs_->confirm(QString::fromLatin1(profiletext::kSaveChanges).arg(profileName()))) {
    case ProfilesDialogs::Answer::Yes:
        return butSaveProfileClick();
    case ProfilesDialogs::Answer::No:
        return true;
    case ProfilesDialogs::Answer::Cancel:
        break;
    }
    return false;
}

void TProfilesMngr::butSaveAsProfileClick() {
    const std::optional<QString> answer =
        dialogs_->inputBox(QLatin1String(profiletext::kSaveAsCaption),
                           QLatin1String(profiletext::kSaveAsPrompt), profileName());
    if (!answer) {
        return;
    }
    const std::string name = answer->toStdString();
    if (!isValidProfileName(name)) {
        showError(QLatin1String(profiletext::kInvalidName));
        return;
    }
    const TIniProfile* selected = profileOf(ui_->TreeView->currentItem());
    // The copy goes beside the selected profile, or beside the profile of the selected game; the
    // profiles folder serves when nothing is selected.
    const std::filesystem::path folder =
        selected != nullptr ? selected->path.parent_path() : profilesFolder_;
    const std::filesystem::path path = profileFile(folder, name);
    std::error_code ec;
    // Profiles are found by name without regard to case: "game" beside "Game" would take
    // the other's games at the next start.
    if (std::filesystem::exists(path, ec) || nameTaken(name, nullptr) || events_ == nullptr) {
        showError(QLatin1String(profiletext::kProfileExists));
        return;
    }
    // The file is written before the list and the tree learn of it, so a failed write adds no
    // entry. The listener receives the new path, while currentProfilePath_ still names the old
    // profile.
    if (!notify([&] {
            IniFile file(path);
            events_->OnSaveProfile(*this, file);
        })) {
        return;
    }
    // The new node is appended without sorting or selecting it; its place in the order comes with
    // the next sort or rebuild.
    addProfileItem(profiles_.Add(path));
}

void TProfilesMngr::add1Click() {
    const QStringList files = dialogs_->openFiles(QLatin1String(profiletext::kAddTitle),
                                                  QLatin1String(profiletext::kAddFilter),
                                                  QLatin1String(profiletext::kAddSuffix));
    // A refused file is reported and skipped, and the rest are still tried. Files accepted earlier
    // in the loop are already in the list, so a second one of the same name is refused.
    for (const QString& file : files) {
        const std::filesystem::path source = toPath(file);
        if (!isValidProfileName(profileNameOf(source))) {
            showError(QLatin1String(profiletext::kInvalidName));
            continue;
        }
        std::filesystem::path moved;
        std::error_code ec;
        // The name is tested first, so a clash leaves the source file where it was. The move fills
        // in the new path, and the list entry is made from that and not from the source.
        if (nameTaken(profileNameOf(source), nullptr) ||
            !moveFileInto(source, profilesFolder_, &moved, ec)) {
            showError(QLatin1String(profiletext::kErrorMoving));
            continue;
        }
        addProfileItem(profiles_.Add(moved));
    }
}

void TProfilesMngr::rename1Click() {
    QTreeWidgetItem* item = ui_->TreeView->currentItem();
    // A selected game does not stand in for its profile here; the profile node itself must be
    // current, and its name must not be one of the two fixed ones.
    if (item == nullptr || !isProfileNode(item) || !renameDeleteAllowed(item)) {
        return;
    }
    TIniProfile* profile = profileOf(item);
    const std::optional<QString> answer =
        dialogs_->inputBox(QLatin1String(profiletext::kRenameCaption),
                           QLatin1String(profiletext::kRenamePrompt), fromString(profile->name));
    if (!answer) {
        return;
    }
    const std::string name = answer->toStdString();
    if (!isValidProfileName(name)) {
        showError(QLatin1String(profiletext::kInvalidName));
        return;
    }
    const std::filesystem::path oldPath = profile->path;
    const std::filesystem::path newPath = profileFile(oldPath.parent_path(), name);
    std::error_code ec;
    // The profile is left out of its own name check, so changing only the case is possible where
    // the file system tells the two paths apart.
    if (std::filesystem::exists(newPath, ec) || nameTaken(name, profile)) {
        showError(QLatin1String(profiletext::kProfileExists));
        return;
    }
    // The file is renamed first; if that fails, the path, the name and the tree still describe the
    // old file.
    if (!renameFileNoReplace(oldPath, newPath, ec)) {
        showError(QLatin1String(profiletext::kErrorRenaming));
        return;
    }
    const std::string oldName = profile->name;
    // The renamed profile is the selected one, so the current path follows at once. A listener
    // that asks for the title gets the new name, and the next save goes to the new file.
    currentProfilePath_ = newPath;
    if (events_ != nullptr) {
        notify([&] {
            IniFile file(newPath);
            events_->OnProfileRenamed(*this, file);
        });
    }
    profile->path = newPath;
    profile->name = name;
    item->setText(0, fromString(name));
    // The new name may belong elsewhere in the order; sorting keeps the node selected and does not
    // load the profile again.
    sortTopLevel();
    // Comes last and on its own: if the settings cannot be written, the error is shown and the
    // rename stands.
    notify([&] { rewriteGamesValues(oldName, name); });
}

void TProfilesMngr::rewriteGamesValues(const std::string& oldName, const std::string& newName) {
    if (settingsPath_.empty()) {
        return;
    }
    IniFile settings(settingsPath_);
    // The new values are collected and written together by commit(). With a=Racer and b=Default,
    // renaming Racer to Rally writes a=Rally and leaves b alone; the old name has to match
    // exactly.
    IniFile::Batch batch(settings);
    for (const auto& [key, value] : settings.readSectionValues(kGamesSection)) {
        if (value == oldName) {
            settings.writeString(kGamesSection, key, newName);
        }
    }
    batch.commit();
}

void TProfilesMngr::delete1Click() {
    ProfileTreeWidget* tree = ui_->TreeView;
    QTreeWidgetItem* item = tree->currentItem();
    if (item == nullptr || !isProfileNode(item) || !renameDeleteAllowed(item) ||
        item == tree->topLevelItem(0)) {
        return; // the first node receives the games; it cannot go itself
    }
    TIniProfile* profile = profileOf(item);
    if (!dialogs_->warnYesNo(
            QString::fromLatin1(profiletext::kConfirmDelete).arg(fromString(profile->name)))) {
        return;
    }
    // The file goes first: when the system refuses, the catalogue stays as it was.
    if (::unlink(profile->path.c_str()) != 0 && errno != ENOENT) {
        showError(QLatin1String(profiletext::kErrorDeleting));
        return;
    }
    QTreeWidgetItem* first = tree->topLevelItem(0);
    // Counts down because moveGame takes the child out of this node. With three games, indices 2,
    // 1 and 0 each still exist when reached; counting up would skip one. The games must leave
    // before the profile that owns them is removed.
    for (int i = item->childCount() - 1; i >= 0; --i) {
        moveGame(item->child(i), first);
    }
    // While the flag is set, the deleted node is first released as the current one, then the node
    // goes, then the list entry it pointed to.
    detached_ = true;
    tree->setCurrentItem(nullptr);
    delete item;
    profiles_.remove(profile);
    detached_ = false;
    // The changes belonged to the deleted file; saving them would bring it back.
    SetModified(false);
    if (tree->topLevelItemCount() > 0) {
        // Selected with detached_ off again, so the first profile is loaded and becomes the
        // current one.
        tree->setCurrentItem(tree->topLevelItem(0));
    }
}

void TProfilesMngr::btNewIDClick() {
    const std::string id = ui_->laGameID->text().toStdString();
    // Checks the shown text again at the click: if it is no valid id, or the game list already
    // knows it, the button is disabled and nothing is asked.
    if (!isGameIdText(id) || gameNames_.indexOfId(id) >= 0) {
        ui_->btNewID->setEnabled(false);
        return;
    }
    const std::optional<QString> answer =
        dialogs_->inputBox(QLatin1String(profiletext::kNewGameCaption),
                           QLatin1String(profiletext::kNewGamePrompt), QString());
    if (!answer) {
        return;
    }
    const std::string name = answer->toStdString();
    // Written to the file first; when that fails, neither the names in memory nor the tree gain
    // the game, and the button stays enabled for another try.
    if (!notify([&] {
            IniFile gameList(gameListPath_);
            gameList.writeString(kGamesSection, id, name);
        })) {
        return;
    }
    gameNames_.Add(id, name);
    // The new game joins the default profile, or the first one when there is no default. With no
    // profiles at all it is known to the game list but gets no node.
    int index = profiles_.indexOf(kDefaultProfileName);
    if (index < 0 && profiles_.count() > 0) {
        index = 0;
    }
    if (index >= 0) {
        TIniProfile& profile = profiles_[index];
        profile.games.Add(std::make_unique<TGame>(TGame{id, name}));
        if (QTreeWidgetItem* parent = itemOfProfile(&profile); parent != nullptr) {
            addGameItem(parent, profile.games[profile.games.count() - 1]);
        }
    }
    ui_->btNewID->setEnabled(false);
}

// ---------------------------------------------------------------------------------------------
// Dropped files.

QStringList TProfilesMngr::droppedFilePaths(const QMimeData& data) {
    QStringList paths;
    for (const QUrl& url : data.urls()) {
        // URLs that do not name a local file are left out, so the result may be shorter than what
        // was dropped, or have no entries.
        if (url.isLocalFile()) {
            paths.append(url.toLocalFile());
        }
    }
    return paths;
}

void TProfilesMngr::filesDropped(const QStringList& paths) {
    for (const QString& path : paths) {
        const std::filesystem::path source = toPath(path);
        const std::string fileName = source.filename().string();
        // The last dot counts, so "flight.v2.kvx" is accepted as a profile with the ending ".kvx".
        // A name without a dot is skipped without a message.
        const std::size_t dot = fileName.rfind('.');
        if (dot == std::string::npos || fileName.substr(dot) != kProfileExtension) {
            continue; // only ".kvx" exactly; ".KVX" and other files are ignored
        }
        if (!isValidProfileName(profileNameOf(source))) {
            platform::beep();
            showError(QLatin1String(profiletext::kInvalidName));
            continue;
        }
        std::error_code ec;
        // The target path is not needed here, as the list is read from the folder again after the
        // move.
        if (nameTaken(profileNameOf(source), nullptr) ||
            !moveFileInto(source, profilesFolder_, nullptr, ec)) {
            platform::beep();
            showError(QLatin1String(profiletext::kErrorMoving));
            continue;
        }
        // Done after each moved file, so the name check for the next one sees the refreshed list:
        // of two files with the same name from different folders, the second is refused.
        if (events_ != nullptr) {
            events_->onRefreshList(*this);
        } else {
            refreshProfileList();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Game announcements.

void TProfilesMngr::handleGameAnnounced(std::int32_t id) {
    // Ids are compared as text, so 7 matches a game stored as "7" but not one stored as "007".
    const std::string idText = std::to_string(id);
    if (autoLoad_) {
        // Set around the selection below so that TreeViewChanging does not ask about unsaved
        // changes when a game, not the user, causes the switch.
        autoLoading_ = true;
        ProfileTreeWidget* tree = ui_->TreeView;
        QTreeWidgetItem* found = nullptr;
        for (int i = 0; i < tree->topLevelItemCount() && found == nullptr; ++i) {
            QTreeWidgetItem* top = tree->topLevelItem(i);
            for (int j = 0; j < top->childCount() && found == nullptr; ++j) {
                if (const TGame* game = gameOf(top->child(j));
                    game != nullptr && game->id == idText) {
                    found = top->child(j);
                }
            }
        }
        if (found != nullptr) {
            // Runs the usual selection path and so loads the profile that holds the game. If that
            // profile is already current, its path is unchanged and it is not loaded again.
            tree->setCurrentItem(found);
        }
        setLastGameId(id);
        autoLoading_ = false;
    }
    // Enabled for an id the game list does not know yet, whether or not a profile was selected
    // above.
    ui_->btNewID->setEnabled(gameNames_.indexOfId(idText) < 0);
}

void TProfilesMngr::setLastGameId(std::int32_t id) {
    ui_->laGameID->setText(QString::number(id));
}

// ---------------------------------------------------------------------------------------------
// Mouse, hint and dragging.

void TProfilesMngr::TreeViewMouseDown(Qt::MouseButton, QPoint position) {
    ProfileTreeWidget* tree = ui_->TreeView;
    QTreeWidgetItem* node = tree->itemAt(position);
    // Called before the press changes the selection, so the menu opens only on a profile node that
    // was already current. The first click selects; a right click on that node then brings up the
    // menu.
    popupActive_ = node != nullptr && node == tree->currentItem() && isProfileNode(node);
    if (popupActive_) {
        const bool allowed = renameDeleteAllowed(node);
        Rename1_->setEnabled(allowed);
        Delete1_->setEnabled(allowed);
    }
}

void TProfilesMngr::TreeViewMouseMove(QPoint position, QPoint globalPosition) {
    ProfileTreeWidget* tree = ui_->TreeView;
    const TGame* game = gameOf(tree->itemAt(position));
    // Over a profile or free space there is no game, and the hint is hidden once; the remembered
    // text keeps later moves from hiding tooltips again and again.
    if (game != nullptr) {
        hint_ = QString::fromLatin1(profiletext::kGameHint).arg(fromString(game->id));
        QToolTip::showText(globalPosition, hint_, tree->viewport());
    } else {
        if (!hint_.isEmpty()) {
            QToolTip::hideText();
        }
        hint_.clear();
    }
}

bool TProfilesMngr::TreeViewStartDrag(QPoint position) {
    QTreeWidgetItem* node = ui_->TreeView->itemAt(position);
    // A press on a profile or on free space clears the node, and the false result stops the tree
    // from starting a drag.
    draggedGame_ = gameOf(node) != nullptr ? node : nullptr;
    return draggedGame_ != nullptr;
}

bool TProfilesMngr::TreeViewDragOver(QPoint position) {
    ProfileTreeWidget* tree = ui_->TreeView;
    // Scrolls one step for each drag event near an edge. With a height of 200 and a margin of 10,
    // y 9 scrolls up and y 190 scrolls down, while 10 to 189 do not scroll.
    if (position.y() < kScrollMargin) {
        tree->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    } else if (tree->viewport()->height() - position.y() <= kScrollMargin) {
        tree->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    }
    // Looked up after the scrolling, so the answer is for the node now under the pointer. Games
    // and the dragged game's own profile are no targets.
    QTreeWidgetItem* target = tree->itemAt(position);
    return target != nullptr && isProfileNode(target) && draggedGame_ != nullptr &&
           draggedGame_->parent() != target;
}

void TProfilesMngr::TreeViewDragDrop(QPoint position) {
    QTreeWidgetItem* target = ui_->TreeView->itemAt(position);
    // The target is checked again, as the drop position is looked up afresh. The dragged node is
    // forgotten afterwards whether or not it moved.
    if (target != nullptr && isProfileNode(target) && draggedGame_ != nullptr) {
        moveGame(draggedGame_, target);
    }
    draggedGame_ = nullptr;
}

void TProfilesMngr::moveGame(QTreeWidgetItem* gameItem, QTreeWidgetItem* target) {
    QTreeWidgetItem* source = gameItem->parent();
    TIniProfile* from = profileOf(source);
    TIniProfile* to = profileOf(target);
    TGame* game = gameOf(gameItem);
    // Checked before anything changes, so a game is either moved in both the list and the tree or
    // in neither. Dropping it on its own profile does nothing.
    if (source == target || from == nullptr || to == nullptr || game == nullptr) {
        return;
    }
    // Ownership passes from one profile's games to the other's. The node keeps its stored TGame
    // address, so this relies on the object itself staying where it is.
    std::unique_ptr<TGame> moving = from->games.remove(from->games.indexOf(game));
    if (!moving) {
        return;
    }
    to->games.Add(std::move(moving));
    // Moving the node leaves the selection on it and changes no profile.
    ProfileTreeWidget* tree = ui_->TreeView;
    // Noted before the node is taken out, because the tree then picks another current node.
    // Selecting it again with detached_ set keeps the loaded profile, even though the game now
    // sits under another one.
    const bool wasCurrent = tree->currentItem() == gameItem;
    const bool wasDetached = detached_;
    detached_ = true;
    source->removeChild(gameItem);
    target->addChild(gameItem);
    target->setExpanded(true);
    if (wasCurrent) {
        tree->setCurrentItem(gameItem);
    }
    detached_ = wasDetached;
}

} // namespace ui
