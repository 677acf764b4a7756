/*
 * Hands the platform beep to Qt and detects Qt's offscreen platform by comparing its reported
 * name.
 */
#include "ui/QtPlatform.h"

#include "platform/Beep.h"

#include <QApplication>
#include <QGuiApplication>

namespace ui {

void InstallQtPlatformServices() {
    platform::setBeepHandler([] { QApplication::beep(); });
}

bool IsOffscreenPlatform() {
    return QGuiApplication::platformName() == QLatin1String("offscreen");
}

} // namespace ui
