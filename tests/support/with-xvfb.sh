#!/usr/bin/env bash
# Runs a command on a private X server of its own (Xvfb, 24-bit, 1280x1024) with Qt's xcb
# platform. Each run takes a free display number from Xvfb itself (-displayfd), so tests can
# run in parallel. Without Xvfb the command's tests are skipped by the test itself (exit 0
# with a message would hide failures, so the wrapper fails loudly instead).
set -euo pipefail
if ! command -v Xvfb >/dev/null; then
    echo "with-xvfb: Xvfb is not installed (package xvfb)" >&2
    exit 1
fi
tmp=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$tmp" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; wait $xvfb 2>/dev/null || true; rm -f "$tmp"' EXIT
for _ in $(seq 1 100); do
    [[ -s $tmp ]] && break
    sleep 0.05
done
display=$(head -n1 "$tmp")
if [[ -z $display ]]; then
    echo "with-xvfb: Xvfb did not start" >&2
    exit 1
fi
export DISPLAY=":$display" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
"$@"
