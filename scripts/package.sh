#!/usr/bin/env bash
# Builds the Debian package build/package/kelvane_<version>_amd64.deb: installs what is missing,
# makes an optimised build without the tests (preset "package", prefix /usr) with Debian's
# hardening flags, packs it with CPack and checks the package with lintian (no error allowed).
# Install it with:  sudo apt install ./build/package/kelvane_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# The compiler and linker flags Debian builds its own packages with (hardening included).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake --preset package -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build --preset package
rm -f build/package/kelvane_*.deb
(cd build/package && cpack -G DEB >/dev/null)
deb=$(ls build/package/kelvane_*.deb)
echo "Built $deb"

# lintian's errors fail the build; its warnings are shown (README: the ones kept, and why).
lintian --display-info "$deb" | tee build/package/lintian.txt
if grep -q '^E:' build/package/lintian.txt; then
    echo "lintian found errors in $deb" >&2
    exit 1
fi
