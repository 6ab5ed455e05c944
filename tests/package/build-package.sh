#!/bin/sh
# Makes the Debian package of a build folder, as the README's commands do, into OUT/halvane-vpn.deb (for
# the tests that read or install it).
#   build-package.sh BUILD_DIR OUT
set -eu
build=$1 out=$2
rm -rf "$out"
mkdir -p "$out"
cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$out/cpack.log" 2>&1 || {
    cat "$out/cpack.log" >&2
    exit 1
}
set -- "$out"/halvane-vpn_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || { echo "build-package: no single package in $out" >&2; exit 1; }
mv "$1" "$out/halvane-vpn.deb"
rm -rf "$out/_CPack_Packages"
echo "build-package: $out/halvane-vpn.deb ($(dpkg-deb -f "$out/halvane-vpn.deb" Version))"
