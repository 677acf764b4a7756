#!/usr/bin/env bash
# Installs the Debian 12 packages Kelvane needs to build, test and run, when any is missing.
# As root it installs them; otherwise it prints the sudo lines to run and stops.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev libqt6opengl6-dev qt6-base-dev-tools
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
    # MJPEG cameras: the luma decoder decodes the brightness alone through libjpeg-turbo.
    libjpeg62-turbo-dev
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools
    libx11-dev libxtst-dev libxcb1-dev
    xvfb xauth libgl-dev libgl1-mesa-dri libglx-mesa0 libegl-mesa0 zlib1g-dev
    libgtest-dev libgmock-dev libbenchmark-dev libopencv-dev
    clang libclang-rt-14-dev clang-format
    imagemagick xdotool
    # The installation: the icons rendered from the SVG, the manual pages, the validators of the
    # desktop entry and the metainfo, the Debian package (dpkg-shlibdeps, file) and its lintian.
    librsvg2-bin scdoc desktop-file-utils appstream man-db dpkg-dev file lintian
    # Windows games under Wine: the client DLLs are cross-built with mingw-w64 and tested
    # under Wine, 64-bit and 32-bit (wine32 is an i386 package).
    wine64 wine64-tools g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine32:i386
    # The device tests (scripts/test-devices.sh): Debian's kernel under QEMU with its virtual
    # camera and uinput, a busybox initramfs, udev (GStreamer finds cameras through its
    # database), and the readers the tests compare against.
    qemu-system-x86 linux-image-amd64 busybox-static cpio xz-utils udev v4l-utils evtest libsdl2-dev
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

# i386 packages (wine32) need the i386 architecture, and package lists that include it.
addI386=0
for p in "${missing[@]}"; do
    if [[ $p == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        addI386=1
    fi
done

if ((EUID != 0)); then
    echo "Kelvane needs these Debian packages, which are not installed:" >&2
    echo "    ${missing[*]}" >&2
    echo "Install them with:" >&2
    if ((addI386)); then
        echo "    sudo dpkg --add-architecture i386" >&2
    fi
    echo "    sudo apt-get update" >&2
    echo "    sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Another install that runs (unattended upgrades, a second terminal) holds the package lock:
# wait for it instead of failing.
apt=(apt-get -o DPkg::Lock::Timeout=600)
if ((addI386)); then
    dpkg --add-architecture i386
fi
# Fresh machines often come without package lists; an added architecture needs its lists.
if ((addI386)) || ! compgen -G "/var/lib/apt/lists/*_Packages" >/dev/null; then
    "${apt[@]}" update
fi
# Otherwise the lists are refreshed only when an install from the current lists fails.
if ! "${apt[@]}" install -y --no-install-recommends "${missing[@]}"; then
    "${apt[@]}" update
    "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
fi
