#!/usr/bin/env bash
# Makes the pictures of the main window in docs/: the window tracking the demo video on each
# of its pages (screenshot-window.png is the Cam page, then screenshot-profile.png,
# -output, -curves, -keys, -global, -setup, -about), on a private X server. Builds kelvane
# first (preset dev, or the build folder given as $1), starts it with a settings folder of its
# own, presses Start, lets the tracking run, then shows each page and saves the window with
# ImageMagick's import. WM=openbox runs a window manager on the server too (decorations are
# not in the pictures).
#   scripts/screenshot.sh [build-folder] [output-folder]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/dev}
out=${2:-docs}
if [[ -z ${1:-} ]]; then
    scripts/install-deps.sh
    cmake --preset dev >/dev/null
fi
cmake --build "$build" --target kelvane KelvaneFilterMMX NPClient demo_video >/dev/null
for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
mkdir -p "$out"
out=$(realpath "$out")
program=$(realpath "$build/bin/kelvane")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"

# Inside the private server: the window, a click on Start, a few seconds of tracking, the shot.
cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -euo pipefail
if [[ -n ${WM:-} ]]; then
    "$WM" >/dev/null 2>&1 &
    sleep 1
fi
"$PROGRAM" >"$WORK/kelvane.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
    window=$(xdotool search --name '^Kelvane - ' 2>/dev/null | head -n1 || true)
    [[ -n $window ]] && break
    sleep 0.1
done
[[ -n ${window:-} ]] || { echo "screenshot: the window did not appear" >&2; cat "$WORK/kelvane.log" >&2; exit 1; }
sleep 1
# The start button sits in the bottom bar of the right column, the page buttons above it (at
# the window's design size and the server's default font).
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" 530 $((HEIGHT - 16)) click 1
sleep 4
shot() {
    import -window "$window" "$OUT/$1"
    echo "screenshot: $OUT/$1"
}
shot screenshot-window.png
for page in profile:474 output:527 curves:578 keys:629 global:677 setup:727 about:775; do
    xdotool mousemove --window "$window" "${page#*:}" $((HEIGHT - 42)) click 1
    sleep 1.5
    shot "screenshot-${page%%:*}.png"
done
INSIDE
chmod +x "$work/inside.sh"

env -u WAYLAND_DISPLAY KELVANE_APP_DIR="$work/app" XDG_CONFIG_HOME="$work/config" \
    XDG_RUNTIME_DIR="$work/run" KELVANE_SHM_NAME="kelvane-shot-$$" \
    KELVANE_MUTEX_NAME="kelvane-shot-mutex-$$" GST_REGISTRY="$work/registry.bin" \
    PROGRAM="$program" WORK="$work" OUT="$out" WM="${WM:-}" \
    tests/support/with-xvfb.sh "$work/inside.sh"
