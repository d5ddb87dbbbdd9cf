#!/usr/bin/env bash
# Turns a Windows build into its installer:
#   build-msi.sh <build>/packaging/windows/msi-inputs.txt <output folder> [version]
# writes <output folder>/corlith-tessaly-<version>-x64.msi and prints its path. The inputs file is
# written by the build (the program, which is the supervisor, the client it starts, the loader DLL, the
# icon, the version and how the build was configured); the version defaults to the build's own.
# With CORLITH_SIGN_PFX (and CORLITH_SIGN_PASSWORD, if the file has one) set, our executable and then
# the installer are signed with that certificate, offline and without a time stamp. Microsoft's loader
# DLL carries Microsoft's signature and goes in as it is; our two executables go in stripped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
me=build-msi.sh

if (($# < 2 || $# > 3)); then
  echo "usage: $me <msi-inputs.txt> <output folder> [version]" >&2
  exit 2
fi
inputs=$1
out=$2

declare -A input=()
while IFS='=' read -r key value; do
  [ -n "$key" ] && input[$key]=$value
done <"$inputs"
version=${3:-${input[version]}}

# A build that trusts a test certificate, or was made against the emulator, must never reach a user's
# machine. The build's settings say so, and so would a certificate compiled into the program.
refuse_test_build() {
  echo "$me: refusing to package a test build: it trusts a test certificate for the alert server" \
       "(ALERT_SERVER_TRUSTED_CERT/ALERT_SERVER_EMULATOR); configure a release build" >&2
  exit 1
}
case "${input[emulator]^^}" in ON|1|TRUE|YES|Y) refuse_test_build ;; esac
[ -z "${input[trusted_cert]}" ] || refuse_test_build
for file in "${input[program]}" "${input[client]}" "${input[loader]}" "${input[icon]}"; do
  [ -f "$file" ] || { echo "$me: $file is missing: build the program first" >&2; exit 1; }
done
for file in "${input[program]}" "${input[client]}"; do
  if grep -qaF -- "-----BEGIN CERTIFICATE-----" "$file"; then refuse_test_build; fi
done

# Windows Installer versions are major.minor.build, each field within its own limit.
if ! [[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] || ((10#${BASH_REMATCH[1]} > 255)) ||
   ((10#${BASH_REMATCH[2]} > 255)) || ((10#${BASH_REMATCH[3]} > 65535)); then
  echo "$me: \"$version\" is not an installer version (major.minor.build, at most 255.255.65535)" >&2
  exit 2
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# Like the Debian package's, the installed program carries no symbol table; it keeps its link time
# stamp (-p), so the same build always gives the same payload.
x86_64-w64-mingw32-strip -p -o "$stage/corlith-tessaly.exe" "${input[program]}"
x86_64-w64-mingw32-strip -p -o "$stage/corlith-tessaly-client.exe" "${input[client]}"
cp "${input[loader]}" "$stage/WebView2Loader.dll"
cp "${input[icon]}" "$stage/corlith-tessaly.ico"

sign() {
  # The password goes through a pipe, never the command line, where any local user could read it.
  printf '%s' "${CORLITH_SIGN_PASSWORD:-}" |
    osslsigncode sign -pkcs12 "$CORLITH_SIGN_PFX" -readpass - -h sha256 \
      -n "Corlith Tessaly Web Client" -in "$1" -out "$1.signed" >/dev/null
  mv "$1.signed" "$1"
}

if [ -n "${CORLITH_SIGN_PFX:-}" ]; then
  [ -f "$CORLITH_SIGN_PFX" ] || { echo "$me: CORLITH_SIGN_PFX: no such file: $CORLITH_SIGN_PFX" >&2; exit 1; }
  sign "$stage/corlith-tessaly.exe"
  sign "$stage/corlith-tessaly-client.exe"
else
  echo "$me: CORLITH_SIGN_PFX is not set: the program and its installer are not signed"
fi

# wixl finds the files relative to the folder it runs in.
(cd "$stage" && wixl --arch x64 -D "Version=$version" -D SourceDir=. -D Icon=corlith-tessaly.ico \
   -o corlith-tessaly.msi "$here/corlith-tessaly.wxs")
[ -z "${CORLITH_SIGN_PFX:-}" ] || sign "$stage/corlith-tessaly.msi"

mkdir -p "$out"
msi="$out/corlith-tessaly-$version-x64.msi"
mv "$stage/corlith-tessaly.msi" "$msi"
echo "$msi"
