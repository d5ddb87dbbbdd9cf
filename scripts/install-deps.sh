#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the demo or the tests need and this machine
# lacks. Idempotent: packages already present are left alone.
# Usage: install-deps.sh [build|demo|package|test|windows]
# "windows" is the Windows cross-build and its tests under Wine, and needs none of the Linux GUI set.
set -euo pipefail
what=${1:-build}

build_pkgs=(build-essential cmake pkg-config git libbrotli-dev libssl-dev nlohmann-json3-dev libpng-dev
            googletest liburiparser-dev libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev
            libgl1-mesa-dri openssl nodejs)
demo_pkgs=(gstreamer1.0-plugins-base gstreamer1.0-plugins-good)
# Building the Debian package and checking it and its desktop files.
package_pkgs=(dpkg-dev lintian desktop-file-utils appstream)
# dbus and python3-gi: a private session bus and a StatusNotifierWatcher of the tests' own; systemd
# and util-linux: a journald of the tests' own (in a mount namespace of their own) and journalctl.
test_pkgs=(xvfb xauth openbox trayer xdotool x11-utils chromium npm python3 dbus-x11 procps dbus python3-gi
           systemd util-linux)
windows_pkgs=(build-essential cmake pkg-config git libbrotli-dev libssl-dev libpng-dev nlohmann-json3-dev googletest
              g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
              wine64 wine xvfb xauth openbox xdotool x11-utils python3 procps
              # The installer: built with wixl, read back with msitools, signed with osslsigncode
              # (openssl makes the signing test's throwaway certificate).
              wixl msitools osslsigncode openssl)
# libFuzzer and the sanitizer runtimes come with clang's runtime library package.
fuzz_pkgs=(clang libclang-rt-14-dev)

case "$what" in
  build) pkgs=("${build_pkgs[@]}") ;;
  demo) pkgs=("${build_pkgs[@]}" "${demo_pkgs[@]}") ;;
  package) pkgs=("${build_pkgs[@]}" "${package_pkgs[@]}") ;;
  test) pkgs=("${build_pkgs[@]}" "${demo_pkgs[@]}" "${package_pkgs[@]}" "${test_pkgs[@]}" "${fuzz_pkgs[@]}") ;;
  windows) pkgs=("${windows_pkgs[@]}") ;;
  *) echo "usage: $0 [build|demo|package|test|windows]" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js and npm may come from elsewhere than Debian on a developer machine; a working pair counts.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
read -r -a missing <<<"${missing[*]}"

if ((${#missing[@]})); then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -o DPkg::Lock::Timeout=900 -y -qq --no-install-recommends "${missing[@]}"
fi
