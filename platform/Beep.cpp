/*
 * Keeps one process-wide handler in an atomic pointer and calls it on request.
 */
#include "platform/Beep.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<BeepHandler> handler{nullptr};
}

void setBeepHandler(BeepHandler h) {
    handler.store(h);
}

void beep() {
    if (const BeepHandler h = handler.load()) {
        h();
    }
}

} // namespace platform
