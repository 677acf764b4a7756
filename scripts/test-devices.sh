#!/usr/bin/env bash
# The device tests on real drivers: boots Debian's own kernel under QEMU with the host's root
# shared in read-only, loads the virtual camera (vivid), uinput and evdev there, and runs the
# tests that need them (tests/devices/in-guest.sh). Fails when any of them fails, or skips
# inside the guest.
# Usage: scripts/test-devices.sh [preset [suite...]]   (default preset: dev; the build is made
# first; with suite names, as tests/devices/in-guest.sh calls them, only those run)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
preset=${1:-dev}
suites=("${@:2}")

scripts/install-deps.sh
[[ -f build/$preset/build.ninja ]] || cmake --preset "$preset"
cmake --build --preset "$preset"

work=$repo/build/devices
mkdir -p "$work"

# The newest installed kernel whose modules are installed too.
kernel=
for image in $(ls -1v /boot/vmlinuz-* 2>/dev/null | tac); do
    version=${image#/boot/vmlinuz-}
    if [[ -f /lib/modules/$version/modules.dep ]]; then
        kernel=$version
        break
    fi
done
if [[ -z $kernel ]]; then
    echo "test-devices: no kernel in /boot with its modules in /lib/modules (package" \
        "linux-image-amd64; found: $(ls /boot /lib/modules 2>/dev/null | tr '\n' ' '))" >&2
    exit 1
fi
modules=/lib/modules/$kernel

# The uncompressed kernel (the ELF inside vmlinuz): QEMU boots it directly (PVH), which saves
# the decompression that is slow under emulation.
vmlinux=$work/vmlinux-$kernel
if [[ ! -s $vmlinux || $vmlinux -ot /boot/vmlinuz-$kernel ]]; then
    rm -f "$vmlinux"
    for offset in $(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "/boot/vmlinuz-$kernel" | cut -d: -f1); do
        tail -c +$((offset + 1)) "/boot/vmlinuz-$kernel" |
            xz -dcq --single-stream >"$vmlinux.tmp" 2>/dev/null || true
        if [[ $(head -c 4 "$vmlinux.tmp" | od -An -c | tr -d ' ') == '177ELF' ]]; then
            mv "$vmlinux.tmp" "$vmlinux"
            break
        fi
    done
    rm -f "$vmlinux.tmp"
    if [[ ! -s $vmlinux ]]; then
        echo "test-devices: no xz-compressed ELF kernel found in /boot/vmlinuz-$kernel" >&2
        exit 1
    fi
fi

# The initramfs: static busybox, the modules that reach the host's root over virtio-9p (with
# their dependencies, in loading order) and the init script.
initrd=$work/initrd-$kernel.cpio
if [[ ! -s $initrd || $initrd -ot tests/devices/guest-init.sh || $initrd -ot $0 ]]; then
    tree=$work/initrd-tree
    rm -rf "$tree"
    mkdir -p "$tree"/{bin,proc,sys,dev,root,modules}
    cp /bin/busybox "$tree/bin/busybox"
    cp tests/devices/guest-init.sh "$tree/init"
    chmod +x "$tree/init"
    declare -A loaded=()
    order=()
    addModule() { # a module path relative to $modules, after its dependencies
        local path=$1 dep
        [[ -n ${loaded[$path]:-} ]] && return
        loaded[$path]=1
        for dep in $(grep "^$path:" "$modules/modules.dep" | cut -d: -f2-); do
            addModule "$dep"
        done
        cp "$modules/$path" "$tree/modules/"
        order+=("$(basename "$path")")
    }
    for name in virtio_pci 9pnet_virtio 9p; do
        path=$(grep -E "/$name\.ko(\.[a-z]+)?:" "$modules/modules.dep" | cut -d: -f1)
        if [[ -z $path ]]; then
            echo "test-devices: kernel $kernel has no module $name" >&2
            exit 1
        fi
        addModule "$path"
    done
    printf '%s\n' "${order[@]}" >"$tree/modules/order"
    (cd "$tree" && find . | cpio -o -H newc --quiet) >"$initrd"
fi

results=$work/results
rm -rf "$results"
mkdir -p "$results"
# The GStreamer registry of the host's plugins, so that the guest does not scan them again
# under emulation (the guest sees the same files at the same paths).
GST_REGISTRY=$results/gst-registry.bin gst-inspect-1.0 kelvanefilter >/dev/null 2>&1 || true
echo "$preset" >"$results/preset"
if ((${#suites[@]} > 0)); then
    printf '%s\n' "${suites[@]}" >"$results/suites"
fi

start=$(date +%s)
timeout 600 qemu-system-x86_64 \
    -machine pc -accel tcg,thread=multi -cpu max -smp 2 -m 2048 \
    -nodefaults -nographic -no-reboot -serial stdio \
    -kernel "$vmlinux" -initrd "$initrd" \
    -append "console=ttyS0 quiet panic=-1 kelvane.script=$repo/tests/devices/in-guest.sh kelvane.repo=$repo kelvane.results=$results" \
    -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
    -virtfs "local,path=$repo,mount_tag=repo,security_model=none,readonly=on,multidevs=remap" \
    -virtfs "local,path=$results,mount_tag=results,security_model=none" \
    </dev/null | tee "$results/console.log"
echo "test-devices: the guest ran $(($(date +%s) - start)) s"

if [[ ! -f $results/exit-code ]]; then
    echo "test-devices: the guest did not finish its tests (see $results/console.log)" >&2
    exit 1
fi
code=$(cat "$results/exit-code")
if [[ $code != 0 ]]; then
    echo "test-devices: device tests failed in the guest (logs in $results)" >&2
    exit 1
fi
echo "test-devices: all device tests passed in the guest"
