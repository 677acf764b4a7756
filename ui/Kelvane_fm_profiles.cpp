// The main window's side of the profile manager: TProfilesMngr placed in gpProfiles, its
// notifications handled through the engine's profile commands, the window's seam onto it, the
// game announcements it sees before the window does, and profile files dropped on the window.

#include "settings/IniFile.h"
#include "settings/UsrFilesList.h"
#include "ui/CurvesPage.h"
#include "ui/Kelvane_fm.h"
#include "ui/ProfilePage.h"
#include "ui/ProfilesMngr_fm.h"
#include "ui/ResponseCfg.h"
#include "ui_Kelvane_fm.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QMenu>
#include <QMimeData>
#include <QVBoxLayout>
#include <system_error>
#include <vector>

namespace ui {

namespace {

// The curve presets of a new default profile: "Linear" for the rotations, "Medium deadzone"
// for the translations.
constexpr int kRotationPreset = 0;
constexpr int kTranslationPreset = 2;

std::filesystem::path applicationFolderOf(const EngineControl& engine) {
    return engine.settingsPath().parent_path();
}

} // namespace

// The manager's notifications, the window's ProfileManagerSeam onto the manager, and, when the
// window's boxes are scripted (tests), the manager's boxes through the window's Dialogs. The
// manager owns it (a child object), so it lives exactly as long as the manager.
class TfmKelvane::ProfilesGlue final : public QObject,
                                       public ProfilesMngrEvents,
                                       public ProfileManagerSeam,
                                       public ProfilesDialogs {
public:
    ProfilesGlue(TfmKelvane& window, TProfilesMngr& mngr)
        : QObject(&mngr), window_(window), mngr_(mngr) {}

    // --- ProfilesMngrEvents.

    void OnProfileSelected(TProfilesMngr& sender, IniFile& file) override {
        // The engine reads and applies it and makes it the configured profile; the controls
        // follow.
        try {
            window_.engine_->loadProfile(file.path());
        } catch (const std::exception& e) {
            window_.showError(std::string(e.what()));
            return;
        }
        window_.applyProfile();
        sender.SetModified(false);
    }

    void OnSaveProfile(TProfilesMngr&, IniFile& file) override {
        copyCurvePoints([this](int a, const CurvePoints& points) {
            window_.engine_->updateProfile([&](TProfile& p) { p.curvePointsOf(a) = points; });
        });
        window_.engine_->saveProfile(file.path());
        window_.refreshTitle();
    }

    void OnDefaultRequired(TProfilesMngr&, IniFile& file) override {
        // The presets go into the editors (which marks the current profile modified), and from
        // there into a profile of default values saved into the new file.
        for (int a = 0; a < kAxisCount; ++a) {
            window_.curvesPage_->panels()[a]->ApplyPreset(
                a <= AxisIndex::Roll ? kRotationPreset : kTranslationPreset);
        }
        TProfile fresh;
        fresh.LoadProfile(file);
        copyCurvePoints([&](int a, const CurvePoints& points) { fresh.curvePointsOf(a) = points; });
        fresh.SaveProfile(file);
    }

    void OnProfileRenamed(TProfilesMngr&, IniFile& file) override {
        window_.profileRenamed(file.path());
    }

    // --- ProfileManagerSeam.

    bool modified() const override { return mngr_.modified(); }
    void SetModified(bool modified) override { mngr_.SetModified(modified); }
    QString profileName() const override { return mngr_.profileName(); }
    void SaveProfile() override { mngr_.butSaveProfileClick(); }
    void saveState() override {
        // Qt's event loop, which called the close, must not see the refused write.
        try {
            mngr_.SaveGames(window_.engine_->settingsPath());
        } catch (const std::exception& e) {
            window_.showError(QString::fromStdString(e.what()));
        }
    }
    bool queryClose() override { return mngr_.queryClose(); }
    void setAutoLoad(bool on) override { mngr_.setAutoLoad(on); }
    void setAutoSave(bool on) override { mngr_.setAutoSave(on); }

    // --- ProfilesDialogs over the window's Dialogs. Dialogs has no input box and no
    // multi-file dialog: an input box reads as cancelled, the file dialog gives one file.

    Answer confirm(const QString& text) override {
        switch (window_.dialogs_->question(
            &window_, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        default:
            return Answer::Cancel;
        }
    }
    bool warnYesNo(const QString& text) override {
        return window_.dialogs_->question(&window_, text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    }
    std::optional<QString> inputBox(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    QStringList openFiles(const QString&, const QString& filter, const QString&) override {
        const QString file = window_.dialogs_->openFile(&window_, filter);
        return file.isEmpty() ? QStringList() : QStringList{file};
    }
    void error(const QString& text) override { window_.dialogs_->error(&window_, text); }
    void popup(QMenu& menu, const QPoint& globalPos) override { menu.popup(globalPos); }

private:
    // The six editors' points, in AxisIndex order.
    template <typename Store>
    void copyCurvePoints(Store store) const {
        for (int a = 0; a < kAxisCount; ++a) {
            CurvePoints points{};
            window_.curvesPage_->panels()[a]->GetControlPoints(points);
            store(a, points);
        }
    }

    TfmKelvane& window_;
    TProfilesMngr& mngr_;
};

void TfmKelvane::createProfilesMngr() {
    const std::filesystem::path folder = applicationFolderOf(*engine_);
    // A folder that cannot be made shows when the default profile cannot be written.
    std::error_code ec;
    std::filesystem::create_directories(folder / "Profiles", ec);

    QGroupBox* box = profilePage_->profilesBox();
    profilesMngr_ = new TProfilesMngr(box);
    profilesMngr_->setObjectName(QStringLiteral("ProfilesMngr"));
    auto* fill = new QVBoxLayout(box);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(profilesMngr_);
    // Made after the page's own controls, the manager would come last in the Tab order; it
    // sits at the top of the page, so the page's other controls follow the manager's last.
    // (Only controls that take the focus move: moving a group box would move its contents.)
    std::vector<QWidget*> manager{profilesMngr_};
    std::vector<QWidget*> others;
    QWidget* page = form_->tsProfile;
    for (QWidget* w = page->nextInFocusChain(); w != page; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) == 0) {
            continue;
        }
        if (profilesMngr_->isAncestorOf(w)) {
            manager.push_back(w);
        } else if (page->isAncestorOf(w)) {
            others.push_back(w);
        }
    }
    QWidget* previous = manager.back();
    for (QWidget* w : others) {
        QWidget::setTabOrder(previous, w);
        previous = w;
    }

    profilesGlue_ = new ProfilesGlue(*this, *profilesMngr_);
    if (options_.dialogs != nullptr) {
        profilesMngr_->setDialogs(profilesGlue_);
    }
    profilesMngr_->setEvents(profilesGlue_);
    connect(profilesMngr_, &TProfilesMngr::modifiedChanged, this, &TfmKelvane::refreshTitle);
    // The window's own handling of an announcement shows the ID, as the hook does.
    connect(this, &TfmKelvane::gameIdShown, profilesMngr_, &TProfilesMngr::setLastGameId);
    engine_->addGameIdHook([mngr = QPointer<TProfilesMngr>(profilesMngr_)](std::int32_t id) {
        if (mngr) {
            mngr->handleGameAnnounced(id);
        }
    });
    setProfileManager(profilesGlue_);
    profilesMngr_->LoadGameList(folder / "Games.ini");
    setAcceptDrops(true);
}

void TfmKelvane::selectConfiguredProfile() {
    const std::filesystem::path folder = applicationFolderOf(*engine_);
    profilesMngr_->RebuildProfileList(engine_->settingsPath(), folder / "Profiles",
                                      profileNameOf(engine_->config().Profile));
    // No profile file at all (a folder that cannot be written): the controls still take the
    // profile that the engine holds.
    if (profilesMngr_->currentProfilePath().empty()) {
        applyProfile();
    }
}

void TfmKelvane::dragEnterEvent(QDragEnterEvent* event) {
    if (profilesMngr_ != nullptr && event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void TfmKelvane::dropEvent(QDropEvent* event) {
    if (profilesMngr_ == nullptr || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    const QStringList paths = TProfilesMngr::droppedFilePaths(*event->mimeData());
    event->acceptProposedAction();
    profilesMngr_->filesDropped(paths);
}

} // namespace ui
