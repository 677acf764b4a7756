#!/bin/bash
# Runs inside the device-test guest (scripts/test-devices.sh), in a chroot of the host's
# read-only root: loads the real drivers and runs the tests that need them. A test that
# fails or skips here fails the run. Writes its logs and "exit-code" into the results folder
# (argument 1, shared writable with the host).
set -uo pipefail
results=$1
repo=$(cd "$(dirname "$0")/../.." && pwd)
preset=$(cat "$results/preset")
build=$repo/build/$preset
export GST_REGISTRY=$results/gst-registry.bin GST_REGISTRY_UPDATE=no
export XDG_RUNTIME_DIR=/tmp/run
export KELVANE_DEVICE_RESULTS=$results
# udevd and udevadm refuse to work in a chroot unless told to.
export SYSTEMD_IGNORE_CHROOT=1
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"

failures=0
note() { echo "guest: $*"; }

# vivid: one instance whose capture node has the webcam, TV, S-Video and HDMI inputs and
# whose output node has S-Video and HDMI; its S-Video output can be looped to its input.
for module in "vivid n_devs=1 node_types=0x101 input_types=0xe4 output_types=0x2" uinput evdev; do
    # shellcheck disable=SC2086
    if ! modprobe $module; then
        note "cannot load the module $module"
        failures=$((failures + 1))
    fi
done
# udev's database, without which GStreamer's device monitor finds no camera (udevd cannot
# watch the 9p root; that is harmless here).
if [[ -x /lib/systemd/systemd-udevd ]]; then
    /lib/systemd/systemd-udevd --daemon >/dev/null 2>&1
    udevadm trigger --action=add && udevadm settle --timeout=20
fi
note "devices: $(ls /dev/video* /dev/uinput 2>/dev/null | tr '\n' ' ')"

# Runs one test program with a filter; every selected test must pass, none may skip.
runTests() { # name program filter
    local name=$1 program=$2 filter=$3 log=$results/$1.log
    if [[ -f $results/suites ]] && ! grep -qx "$name" "$results/suites"; then
        return
    fi
    local started=$SECONDS
    (cd "$build/tests" && "$program" --gtest_filter="$filter" --gtest_color=no) >"$log" 2>&1
    local code=$?
    local ran skipped
    ran=$(grep -c '^\[       OK \]' "$log")
    skipped=$(grep -c '^\[  SKIPPED \]' "$log")
    if ((code != 0 || skipped > 0 || ran == 0)); then
        note "FAILED $name ($ran passed, $skipped skipped, exit code $code):"
        sed 's/^/    /' "$log"
        failures=$((failures + 1))
    else
        note "passed $name ($ran tests, $((SECONDS - started)) s)"
    fi
}

runTests camera-controls "$build/tests/test_capture_camera_controls" \
    'V4l2CameraControls.ARealCameraListsReadableControlsAndFormats'
runTests virtual-joystick "$build/tests/test_platform_virtualjoystick" \
    'VirtualJoystickTest.RealDeviceAppearsUnderItsName'
runTests input-injector "$build/tests/test_platform_inputinjector" \
    'InputInjectorTest.RealUinputDevicesTakeRecords'

runTests vivid-camera "$build/tests/test_devices_vivid" '-VividDisconnect.*'
runTests demo-loop "$build/tests/test_devices_demo_loop" '*'
# Last: the disconnect leaves vivid's nodes unusable.
runTests vivid-disconnect "$build/tests/test_devices_vivid" 'VividDisconnect.*'

note "$failures failure(s)"
echo "$failures" >"$results/exit-code"
sync
