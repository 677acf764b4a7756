#!/usr/bin/env bash
# Installs a build into a throw-away root and uses it from there as a user would: the file
# list, a headless run of the installed program with a fresh HOME as a normal user (settings in
# its XDG config folder, nothing written under the prefix, which that user may write to, as in
# ~/.local), --version, kvread through the installed NPClient.so, the desktop entry, the
# metainfo and the manual pages through their validators, and kelvane-wine registering the
# installed DLLs in a prefix. Exit 77 (skipped) when a validator is not installed.
# Usage: staged-install.sh BUILD_DIR VERSION APP_ID
set -euo pipefail
build=$1 version=$2 id=$3

for tool in desktop-file-validate appstreamcli man; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
        exit 77
    fi
done

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvane-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
    cat "$work/install.log" >&2
    fail "cmake --install failed"
}

# The layout. Optional parts are expected exactly when the build made them.
expected=(
    bin/kelvane bin/kvread bin/kelvane-wine
    lib/kelvane/KelvaneFilterMMX.so lib/kelvane/NPClient.so lib/kelvane/SimConnect.so
    lib/udev/rules.d/70-kelvane-uinput.rules
    share/applications/$id.desktop
    share/doc/kelvane/README.md share/doc/kelvane/changelog.gz share/doc/kelvane/copyright
    share/icons/hicolor/48x48/apps/$id.png share/icons/hicolor/128x128/apps/$id.png
    share/icons/hicolor/256x256/apps/$id.png share/icons/hicolor/scalable/apps/$id.svg
    share/kelvane/demo.avi share/kelvane/demo.csv share/kelvane/demo_spots.csv
    share/man/man1/kelvane.1.gz share/man/man1/kvread.1.gz share/man/man1/kelvane-wine.1.gz
    share/metainfo/$id.metainfo.xml
)
windows=()
for part in KelvaneFilterSSE2.so NPClient.dll NPClient64.dll kelvane-simbridge.exe \
    kelvane-simbridge32.exe; do
    if [[ -e $build/bin/$part ]]; then
        expected+=("lib/kelvane/$part")
        [[ $part == *.dll || $part == *.exe ]] && windows+=("$part")
    fi
done
installed=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort)
diff -u <(printf '%s\n' "${expected[@]}" | sort) <(echo "$installed") ||
    fail "the installed files differ from the layout (- expected, + installed)"

# The user: as root, "nobody", who owns the installation (a prefix of the user's own, where
# only the program's layout keeps it from writing there); otherwise the calling user.
home=$work/home
mkdir -p "$home/run"
chmod 700 "$home/run"
asUser=()
if ((EUID == 0)); then
    chown -R nobody:nogroup "$prefix" "$home"
    asUser=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
# The sanitizers' settings of an instrumented build, with a copy of the suppressions file the
# user can read.
sanitizers=()
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    value=${!name:-}
    if [[ $value =~ suppressions=([^:]+) ]]; then
        cp "${BASH_REMATCH[1]}" "$work/$name.supp"
        chmod 644 "$work/$name.supp"
        value=${value/${BASH_REMATCH[1]}/$work/$name.supp}
    fi
    [[ -n $value ]] && sanitizers+=("$name=$value")
done
run() {
    (cd "$home" && "${asUser[@]}" env -i PATH=/usr/bin:/bin HOME="$home" \
        XDG_RUNTIME_DIR="$home/run" GST_REGISTRY="$home/gst-registry.bin" \
        KELVANE_SHM_NAME="KelvaneInstallTest$$" KELVANE_MUTEX_NAME="KelvaneInstallTestMutex$$" \
        KELVANE_MAILBOX_NAME="KelvaneInstallTestMailbox$$" "${sanitizers[@]}" "$@")
}

before=$(find "$prefix" -printf '%p %s %T@ %m\n' | sort)
out=$work/headless.out err=$work/headless.err
run "$prefix/bin/kelvane" --headless --seconds 3 --json >"$out" 2>"$err" ||
    fail "kelvane --headless exited $?: $(cat "$err")"
grep -q '"tracking": "tracking"' "$out" ||
    fail "the installed program did not track the installed demo: $(cat "$out" "$err")"
settings=$home/.config/kelvane
for file in Kelvane.ini Profiles/Default.kvx; do
    [[ -f $settings/$file ]] || fail "no $file in $settings"
done
grep -qx "Path=$prefix/lib/kelvane/" "$settings/registry.ini" ||
    fail "NPClient.so registered elsewhere than the installation: $(cat "$settings/registry.ini")"
[[ $before == "$(find "$prefix" -printf '%p %s %T@ %m\n' | sort)" ]] ||
    fail "the run changed the installation"

[[ $(run "$prefix/bin/kelvane" --version) == "Kelvane $version" ]] || fail "kelvane --version"
run "$prefix/bin/kvread" --help >/dev/null || fail "kvread does not start from the installation"

desktop-file-validate --no-hints "$prefix/share/applications/$id.desktop" || fail "desktop entry"
grep -qx "Exec=kelvane" "$prefix/share/applications/$id.desktop" || fail "Exec is not kelvane"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" >"$work/as.out" 2>&1 ||
    fail "metainfo: $(cat "$work/as.out")"
for page in kelvane kvread kelvane-wine; do
    warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "$page(1): $warnings"
done

# kelvane-wine copies the installed DLLs into a Wine prefix (not made by the system's Wine:
# its user.reg is edited as text, no Wine needed).
if ((${#windows[@]})); then
    wine=$home/wineprefix
    mkdir -p "$wine/drive_c"
    printf 'WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21\n' \
        >"$wine/user.reg"
    printf '\n#arch=win64\n' >>"$wine/user.reg"
    printf 'WINE REGISTRY Version 2\n' >"$wine/system.reg"
    [[ ${#asUser[@]} -eq 0 ]] || chown -R nobody:nogroup "$wine"
    run "$prefix/bin/kelvane-wine" register --prefix "$wine" >"$work/wine.out" 2>&1 ||
        fail "kelvane-wine register: $(cat "$work/wine.out")"
    for dll in "${windows[@]}"; do
        cmp -s "$prefix/lib/kelvane/$dll" "$wine/drive_c/Program Files/Kelvane/$dll" ||
            fail "$dll was not copied from the installation: $(cat "$work/wine.out")"
    done
    grep -q 'NPClient Location' "$wine/user.reg" || fail "kelvane-wine did not register the DLLs"
else
    echo "note: no Windows DLLs were built (mingw-w64 missing): kelvane-wine not checked"
fi
echo "The staged installation works."
