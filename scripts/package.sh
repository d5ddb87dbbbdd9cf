#!/usr/bin/env bash
# Builds the package of a release build (no trusted test certificate) for the alert server given, or
# the build's default one:
#   bash scripts/package.sh [host[:port]]             the Debian package
#   bash scripts/package.sh --windows [host[:port]]   the Windows installer
# (or ALERT_SERVER=host[:port] in the environment). The package lands in build/package
# (CORLITH_PACKAGE_DIR elsewhere): corlith-tessaly_<version>_<arch>.deb, corlith-tessaly-<version>-x64.msi.
# The installer is signed when CORLITH_SIGN_PFX names a PKCS#12 file, and time-stamped when
# CORLITH_SIGN_TIMESTAMP_URL names a time-stamp server (see packaging/windows/build-msi.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/check-alert-server.sh

target=deb
if [ "${1:-}" = --windows ]; then
  target=msi
  shift
fi
if (($# > 1)); then
  echo "usage: package.sh [--windows] [host[:port]]" >&2
  exit 2
fi
server=${1:-${ALERT_SERVER:-}}
# Checked before anything is installed or built: a mistyped option must not become a server name.
[ -z "$server" ] || check_alert_server "$server" package.sh || exit 2
out=${CORLITH_PACKAGE_DIR:-build/package}
jobs=${CORLITH_JOBS:-$(nproc)}

if [ "$target" = msi ]; then
  scripts/install-deps.sh windows
  # A build tree of its own, next to the package folder: the windows preset's compiler and flags,
  # configured as a release build.
  build=${CORLITH_WINDOWS_PACKAGE_BUILD:-build/package-windows}
  args=(--preset windows -B "$build" -DBUILD_TESTING=OFF -DALERT_SERVER_EMULATOR=OFF -DALERT_SERVER_TRUSTED_CERT=)
  [ -z "$server" ] || args+=("-DALERT_SERVER=$server")
  cmake "${args[@]}"
  # Everything the installer carries: the program (a small supervisor) and the client it starts; the
  # loader DLL comes with the SDK the configure step restored.
  cmake --build "$build" -j "$jobs" --target corlith-tessaly corlith-tessaly-client
  bash packaging/windows/build-msi.sh "$build/packaging/windows/msi-inputs.txt" "$out"
  exit 0
fi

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
