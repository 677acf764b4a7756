/*
 * Fills the About page. The constructor only sets up the form and keeps the link targets; start()
 * then writes the version text and the four links. The version lines come from the engine, so the
 * engine must be there before start() runs. The link targets are checked on disk at that same
 * moment.
 */
#include "ui/AboutPage.h"

#include "engine/EngineControl.h"
#include "ui/Kelvane_fm.h"
#include "ui/UrlLink.h"
#include "ui_KelvaneAbout.h"

#ifndef KELVANE_VERSION
#define KELVANE_VERSION "0.0.0"
#endif

namespace ui {

AboutPage::AboutPage(PageContext& context, QWidget* page, Links links)
    : WindowPage(context, page), form_(std::make_unique<Ui::KelvaneAbout>()),
      links_(std::move(links)) {
    form_->setupUi(page);
}

// Defined here, where the form's type is complete, because the header only declares it and
// unique_ptr needs the full type to delete it.
AboutPage::~AboutPage() = default;

void AboutPage::start() {
    setVersionText();
    setLinks();
}

void AboutPage::setVersionText() {
    QString version = QStringLiteral("\nKelvane ") + QStringLiteral(KELVANE_VERSION);
    const ComponentVersions versions = engine_->componentVersions();
    if (versions.filter) {
        version += QStringLiteral("\nKelvaneFilter ") + qs(*versions.filter);
    }
    if (versions.gameClient) {
        // A version and an error can be reported together: the message names the file, and the
        // version line is still added afterwards.
        if (!versions.gameClientError.empty()) {
            dialogs_->message(window_, qs(versions.gameClientFile.string()) + QStringLiteral("\n") +
                                           qs(versions.gameClientError));
        }
        version += QStringLiteral("\nNPClient ") + qs(*versions.gameClient);
    }
    form_->laVersion->setText(version);
}

void AboutPage::setLinks() {
    const std::pair<TUrlLink*, std::filesystem::path> links[] = {
        {form_->laLinkReadme, links_.readmeFile},
        {form_->laLinkLicence, links_.licenceFile},
        {form_->laLinkFolder, links_.programFolder},
        {form_->laLinkSettings, links_.settingsFolder},
    };
    // With an error code passed in, exists() answers false for a path it cannot examine instead of
    // throwing.
    std::error_code ec;
    for (const auto& [link, path] : links) {
        // All four are shown; one whose target is missing is disabled and says so.
        const bool exists = !path.empty() && std::filesystem::exists(path, ec);
        link->setText(qs(path.string()));
        link->setEnabled(exists);
        link->setToolTip(exists ? QString()
                                : QString::fromUtf8(text::kLinkMissing).arg(qs(path.string())));
        // The caption is found by name, the link's object name plus "Caption"; a link without such
        // a label is skipped.
        if (auto* caption =
                page_->findChild<QLabel*>(link->objectName() + QStringLiteral("Caption"))) {
            caption->setEnabled(exists);
        }
    }
}

} // namespace ui
