#pragma once

// The About page (form KelvaneAbout): the versions of the program, the filter plugin and the
// game client library, and the links to the documents and folders.

#include "ui/PageContext.h"

#include <filesystem>
#include <memory>

namespace Ui {
class KelvaneAbout;
} // namespace Ui

namespace ui {

class AboutPage final : public WindowPage {
public:
    // The files and folders the links show.
    struct Links {
        std::filesystem::path readmeFile;
        std::filesystem::path licenceFile;
        std::filesystem::path programFolder;
        std::filesystem::path settingsFolder;
    };

    AboutPage(PageContext& context, QWidget* page, Links links);
    ~AboutPage() override;

    // Start-up, the engine started: the version text and the links.
    void start();

private:
    void setVersionText();
    void setLinks();

    std::unique_ptr<Ui::KelvaneAbout> form_;
    Links links_;
};

} // namespace ui
