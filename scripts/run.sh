#!/usr/bin/env bash
# Installs what is missing, builds Kelvane and runs it on the configured source (the demo
# video on a fresh installation). With a display (DISPLAY or WAYLAND_DISPLAY) it opens the main
# window; without one it runs headless and prints one status line a second. Arguments go to
# kelvane, e.g. --seconds 20 (headless) or /tray (window).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target kelvane kvread
if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
    exec build/dev/bin/kelvane "$@"
fi
exec build/dev/bin/kelvane --headless "$@"
