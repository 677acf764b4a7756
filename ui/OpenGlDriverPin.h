#pragma once

// Sanitizer builds only: Mesa's software OpenGL driver (Mesa 22.3) keeps a block in its own
// data and is unloaded when the X connection closes, before LeakSanitizer looks: the block then
// points nowhere and is reported as a leak of no module, which no suppression can name. Held
// loaded until exit, the driver's data still reaches the block, so nothing is reported and the
// leak check stays whole for our own code. All of Mesa's *_dri.so names are links to one file,
// mapped only once. Does nothing in other builds.

#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace ui {

inline void keepOpenGlDriverLoaded() {
#if defined(__SANITIZE_ADDRESS__)
    const char* configured = std::getenv("LIBGL_DRIVERS_PATH");
    for (const std::string& folder : {std::string(configured != nullptr ? configured : ""),
                                      std::string("/usr/lib/x86_64-linux-gnu/dri"),
                                      std::string("/usr/lib64/dri"), std::string("/usr/lib/dri")}) {
        if (!folder.empty() &&
            dlopen((folder + "/swrast_dri.so").c_str(), RTLD_LAZY | RTLD_NODELETE) != nullptr) {
            return;
        }
    }
#endif
}

} // namespace ui
