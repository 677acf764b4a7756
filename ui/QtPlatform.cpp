/*
 * Backs the program's beep with Qt and detects offscreen runs.
 */
#include "ui/QtPlatform.h"

#include "platform/Beep.h"

#include <QApplication>
#include <QGuiApplication>

namespace ui {

void installQtPlatformServices() {
    platform::setBeepHandler([] { QApplication::beep(); });
}

bool isOffscreenPlatform() {
    // Also false before a QGuiApplication exists, as the name is then empty.
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

} // namespace ui
