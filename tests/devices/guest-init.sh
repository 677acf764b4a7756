#!/bin/busybox sh
# /init of the device-test guest (busybox, in a small initramfs): loads the virtio and 9p
# modules, mounts the host's root read-only and the writable results share, and runs the
# guest's test script in a chroot of the host's root. The guest powers off when it ends.
# Kernel arguments: kelvane.script=PATH (the test script, a host path), kelvane.repo=PATH (the
# project's tree, shared read-only and mounted at the same path, so that a tree below /tmp is
# not hidden by the guest's own /tmp), kelvane.results=PATH (the host folder shared writable,
# mounted at the same path).
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

for arg in $(cat /proc/cmdline); do
    case $arg in
    kelvane.script=*) script=${arg#kelvane.script=} ;;
    kelvane.repo=*) repo=${arg#kelvane.repo=} ;;
    kelvane.results=*) results=${arg#kelvane.results=} ;;
    esac
done

fail() {
    echo "guest: $*"
    poweroff -f
}

# In dependency order (the host script lists them so).
for module in $(cat /modules/order); do
    insmod "/modules/$module" || fail "cannot load $module"
done

mkdir -p /root
# cache=loose: the host root does not change while the guest runs, so the guest may cache it.
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose,ro hostroot /root ||
    fail "cannot mount the host's root"
mount -t proc proc /root/proc
mount -t sysfs sysfs /root/sys
mount -t devtmpfs devtmpfs /root/dev
mkdir -p /root/dev/shm /root/dev/pts
mount -t tmpfs -o mode=1777 tmpfs /root/dev/shm
mount -t devpts devpts /root/dev/pts
mount -t tmpfs -o mode=1777 tmpfs /root/tmp
mount -t tmpfs -o mode=755 tmpfs /root/run
# After the tmpfs mounts, so that a tree and a results folder below /tmp stay visible.
mkdir -p "/root$repo" 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose,ro repo "/root$repo" ||
    fail "cannot mount the project's tree at $repo"
mkdir -p "/root$results" 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 results "/root$results" ||
    fail "cannot mount the results share at $results"

chroot /root /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp TMPDIR=/tmp \
    /bin/bash "$script" "$results"
echo "guest: test script ended with $?"
sync
poweroff -f
