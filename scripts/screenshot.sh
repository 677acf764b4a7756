#!/usr/bin/env bash
# Makes docs/screenshot-window.png: the main window tracking the demo video, on a private X
# server. Builds kelvane first (preset dev, or the build folder given as $1), starts it with a
# settings folder of its own, presses Start, waits for the tracking to run and saves the
# screen with ImageMagick's import.
#   scripts/screenshot.sh [build-folder] [output.png]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/dev}
out=${2:-docs/screenshot-window.png}
if [[ -z ${1:-} ]]; then
    scripts/install-deps.sh
    cmake --preset dev >/dev/null
fi
cmake --build "$build" --target kelvane KelvaneFilterMMX NPClient demo_video >/dev/null
for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
mkdir -p "$(dirname "$out")"
out=$(realpath "$out")
program=$(realpath "$build/bin/kelvane")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"

# Inside the private server: the window, a click on Start, a few seconds of tracking, the shot.
cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -euo pipefail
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
# The start button sits in the bottom bar of the right column.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" 530 $((HEIGHT - 16)) click 1
sleep 4
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$OUT"
INSIDE
chmod +x "$work/inside.sh"

env -u WAYLAND_DISPLAY KELVANE_APP_DIR="$work/app" XDG_CONFIG_HOME="$work/config" \
    XDG_RUNTIME_DIR="$work/run" KELVANE_SHM_NAME="kelvane-shot-$$" \
    KELVANE_MUTEX_NAME="kelvane-shot-mutex-$$" GST_REGISTRY="$work/registry.bin" \
    PROGRAM="$program" WORK="$work" OUT="$out" \
    tests/support/with-xvfb.sh "$work/inside.sh"
echo "screenshot: $out"
