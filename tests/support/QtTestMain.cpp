// Entry point of the widget tests: GoogleTest inside a QApplication, so that the tests can
// create widgets and drive them with Qt Test's event functions (QTest::mouseClick, ...).
#include <QApplication>
#include <array>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

namespace {

// Mesa's software OpenGL driver (Mesa 22.3) keeps a block in its own data and is unloaded when
// the X connection closes, before LeakSanitizer looks: the block then points nowhere and is
// reported as a leak of no module, which no suppression can name. Held loaded until exit, the
// driver's data still reaches the block, so nothing is reported and the leak check stays whole
// for our own code. All of Mesa's *_dri.so names are links to one file, mapped only once.
void keepOpenGlDriverLoaded() {
#if defined(__SANITIZE_ADDRESS__)
    std::array<std::string, 4> folders{qEnvironmentVariable("LIBGL_DRIVERS_PATH").toStdString(),
                                       "/usr/lib/x86_64-linux-gnu/dri", "/usr/lib64/dri",
                                       "/usr/lib/dri"};
    for (const std::string& folder : folders) {
        if (!folder.empty() &&
            dlopen((folder + "/swrast_dri.so").c_str(), RTLD_LAZY | RTLD_NODELETE) != nullptr) {
            return;
        }
    }
#endif
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Offscreen unless a display was set up for the test (tests/support/with-xvfb.sh).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // No desktop bus: without one, Qt's accessibility bridge on xcb has libdbus try to start a
    // bus, and that failure keeps a block that LeakSanitizer reports; an address that leads
    // nowhere fails at once.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    }
    if (qgetenv("QT_QPA_PLATFORM") == "xcb") {
        keepOpenGlDriverLoaded();
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
