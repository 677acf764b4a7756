// kelvane: the tracker's main window; `kelvane --headless` tracks without one.

#include "engine/Engine.h"
#include "engine/HeadlessProgram.h"
#include "settings/AppFolder.h"
#include "ui/Autostart.h"
#include "ui/HeadDisplay.h"
#include "ui/Kelvane_fm.h"
#include "ui/OpenGlDriverPin.h"
#include "ui/QtPlatform.h"
#include "ui/StopSignals.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#ifndef KELVANE_VERSION
#define KELVANE_VERSION "0.0.0"
#endif

namespace {

// The first of the candidates that exists; the first candidate when none does (the About page
// then shows its link disabled, saying that the file is missing).
std::filesystem::path firstExisting(std::initializer_list<std::filesystem::path> candidates) {
    std::error_code ec;
    for (const auto& path : candidates) {
        if (!path.empty() && std::filesystem::exists(path, ec)) {
            return std::filesystem::weakly_canonical(path, ec);
        }
    }
    return candidates.size() > 0 ? *candidates.begin() : std::filesystem::path();
}

void usage() {
    std::fputs("Usage: kelvane [/tray]            the main window (/tray: start in the tray)\n"
               "       kelvane --headless [...]   track without a window (kelvane --headless "
               "--help)\n"
               "       kelvane --help | --version\n",
               stdout);
}

// Qt aborts when it cannot reach a display: say how to track without one instead.
bool displayReachable() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char** argv) {
    // --help and --version work anywhere, without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Kelvane %s\n", KELVANE_VERSION);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--list-sources") == 0) {
            return listSources(argc, argv);
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) {
            return runHeadless(argc, argv);
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage();
            return 0;
        }
    }
    if (!displayReachable()) {
        std::fputs("kelvane: no display to open the window on (neither DISPLAY nor "
                   "WAYLAND_DISPLAY is set).\n"
                   "Run `kelvane --headless` to track without a window.\n",
                   stderr);
        return 1;
    }

    ui::THeadDisplay::prepareRenderer(); // before the application opens the display
    ui::keepOpenGlDriverLoaded();        // sanitizer builds only
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvane"));
    // The installed desktop entry and icon (the desktop's own theme lookup; none in a build).
    QGuiApplication::setDesktopFileName(QStringLiteral(KELVANE_APP_ID));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(KELVANE_APP_ID)));
    ui::installQtPlatformServices();

    const std::filesystem::path exeFolder = executableFolder();
    const std::filesystem::path appFolder = applicationFolder();
    if (appFolder.empty()) {
        std::fprintf(stderr, "kelvane: no folder for the settings could be found or created\n");
        return 1;
    }

    ui::TfmKelvane::Options options;
    options.arguments = QCoreApplication::arguments().mid(1);
    options.makeEngine = [&](EngineListener& listener) {
        EngineOptions engineOptions;
        engineOptions.listener = &listener;
        engineOptions.namesFromEnvironment();
        engineOptions.applicationFolder = appFolder;
        engineOptions.executableFolder = exeFolder;
        // One copy per user, named after the program's file.
        engineOptions.programName =
            std::filesystem::path(QCoreApplication::applicationFilePath().toStdString())
                .filename()
                .string();
        return std::make_unique<Engine>(std::move(engineOptions));
    };
    options.programFile = QCoreApplication::applicationFilePath().toStdString();
    options.autostartFile = ui::autostartEntryPath();
    // The documents beside the program (the build puts them there), or where an installation
    // keeps them.
    options.readmeFile =
        firstExisting({exeFolder / "README.md", exeFolder / "../share/doc/kelvane/README.md"});
    options.licenceFile =
        firstExisting({exeFolder / "copyright", exeFolder / "../share/doc/kelvane/copyright"});
    options.programFolder = exeFolder;
    options.settingsFolder = appFolder;

    ui::TfmKelvane window(std::move(options));
    // A signal or the session's end closes as the window's close does, without its questions
    // (nobody is there to answer them, and a logout must not wait on them), then ends with 0.
    ui::StopSignals stopSignals;
    const auto closeAndQuit = [&window] {
        window.closeWithoutQuestions();
        QCoreApplication::exit(0);
    };
    QObject::connect(&stopSignals, &ui::StopSignals::stopRequested, &window, closeAndQuit);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, closeAndQuit);
    if (!window.start()) {
        return 1;
    }
    window.showAtStart();
    return QApplication::exec();
}
