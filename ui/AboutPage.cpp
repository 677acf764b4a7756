#include "ui/AboutPage.h"

#include "platform/DynamicLibrary.h"
#include "ui/Kelvane_fm.h"
#include "ui/UrlLink.h"
#include "ui_KelvaneAbout.h"

#include <gst/gst.h>

#ifndef KELVANE_VERSION
#define KELVANE_VERSION "0.0.0"
#endif

namespace ui {

namespace {

// The version compiled into a library: its exported KV_Version(), when it has one.
struct LibraryVersion {
    std::string version;
    std::string error;
};
LibraryVersion clientLibraryVersion(const std::filesystem::path& file) {
    platform::DynamicLibrary library(file);
    if (!library.isLoaded()) {
        return {{}, library.errorText()};
    }
    auto version = library.function<const char* (*)()>("KV_Version");
    if (version == nullptr) {
        return {{}, library.errorText()};
    }
    const char* text = version();
    return {text != nullptr ? text : "", {}};
}

// The version of a GStreamer plugin file (already loaded by the video manager).
std::string pluginVersion(const std::filesystem::path& file) {
    GError* error = nullptr;
    GstPlugin* plugin = gst_plugin_load_file(file.c_str(), &error);
    if (plugin == nullptr) {
        if (error != nullptr) {
            g_error_free(error);
        }
        return {};
    }
    std::string version = gst_plugin_get_version(plugin);
    gst_object_unref(plugin);
    return version;
}

} // namespace

AboutPage::AboutPage(PageContext& context, QWidget* page, Links links)
    : WindowPage(context, page), form_(std::make_unique<Ui::KelvaneAbout>()),
      links_(std::move(links)) {
    form_->setupUi(page);
}

AboutPage::~AboutPage() = default;

void AboutPage::Start() {
    setVersionText();
    setLinks();
}

void AboutPage::setVersionText() {
    QString version = QStringLiteral("\nKelvane ") + QStringLiteral(KELVANE_VERSION);
    const std::filesystem::path filter = engine_->loadedFilterFile();
    std::error_code ec;
    if (!filter.empty() && std::filesystem::is_regular_file(filter, ec)) {
        version += QStringLiteral("\nKelvaneFilter ") + qs(pluginVersion(filter));
    }
    const std::filesystem::path client = engine_->gameClientPath();
    if (!client.empty() && std::filesystem::is_regular_file(client, ec)) {
        const LibraryVersion v = clientLibraryVersion(client);
        if (!v.error.empty()) {
            dialogs_->message(window_, qs(client.string()) + QStringLiteral("\n") + qs(v.error));
        }
        version += QStringLiteral("\nNPClient ") + qs(v.version);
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
    std::error_code ec;
    for (const auto& [link, path] : links) {
        // All four are shown; one whose target is missing is disabled and says so.
        const bool exists = !path.empty() && std::filesystem::exists(path, ec);
        link->setText(qs(path.string()));
        link->setEnabled(exists);
        link->setToolTip(exists ? QString()
                                : QString::fromUtf8(text::kLinkMissing).arg(qs(path.string())));
        if (auto* caption =
                page_->findChild<QLabel*>(link->objectName() + QStringLiteral("Caption"))) {
            caption->setEnabled(exists);
        }
    }
}

} // namespace ui
