#pragma once

// Message beeps. The user interface installs the real beep (QApplication::beep); without
// one (headless runs, tests) a beep does nothing.

namespace platform {

using BeepHandler = void (*)();

void setBeepHandler(BeepHandler handler);
void beep();

} // namespace platform
