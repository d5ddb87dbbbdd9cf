#!/usr/bin/env bash
# Builds the Debian package of a release build (no trusted test certificate) for the alert server
# given, or the build's default one:
#   bash scripts/package.sh [host[:port]]       (or ALERT_SERVER=host[:port] bash scripts/package.sh)
# The package lands in build/package (CORLITH_PACKAGE_DIR elsewhere): corlith-tessaly_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
server=${1:-${ALERT_SERVER:-}}
out=${CORLITH_PACKAGE_DIR:-build/package}
jobs=${CORLITH_JOBS:-$(nproc)}

scripts/install-deps.sh package

# Debian's hardening flags, all of them (immediate binding included), as the distribution's own
# tools give a package that asks for them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
args=(-S . -B "$out" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
      -DALERT_SERVER_EMULATOR=OFF -DALERT_SERVER_TRUSTED_CERT=
      "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CFLAGS) $cppflags"
      "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $cppflags"
      "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
      # Only the program goes into the package: cpack need not build the tests first.
      -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON)
[ -z "$server" ] || args+=("-DALERT_SERVER=$server")
cmake "${args[@]}"
cmake --build "$out" -j "$jobs" --target corlith-tessaly package_docs
(cd "$out" && cpack -G DEB)
ls "$out"/*.deb
