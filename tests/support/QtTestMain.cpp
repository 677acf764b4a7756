// Entry point of the widget tests: GoogleTest inside a QApplication, so that the tests can
// create widgets and drive them with Qt Test's event functions (QTest::mouseClick, ...).
#include "ui/OpenGlDriverPin.h"

#include <QApplication>
#include <gtest/gtest.h>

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
        ui::keepOpenGlDriverLoaded();
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
