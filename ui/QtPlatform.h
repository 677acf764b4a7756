#pragma once

// The platform services that Qt provides to the rest of the program.

namespace ui {

// Routes platform::beep to QApplication::beep. Call once after the QApplication exists.
void installQtPlatformServices();

// Qt's platform is "offscreen" (tests): no OpenGL widget may be created there.
bool isOffscreenPlatform();

} // namespace ui
