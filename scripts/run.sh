#!/usr/bin/env bash
# Installs what is missing, builds Kelvane and runs it on the configured source (the demo
# video on a fresh installation). Arguments go to kelvane, e.g. --seconds 20.
# Without a window for now: kelvane runs headless and prints one status line a second.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target kelvane kvread
exec build/dev/bin/kelvane --headless "$@"
