#!/usr/bin/env bash
# Turns a Windows build into its installer:
#   build-msi.sh <build>/packaging/windows/msi-inputs.txt <output folder> [version]
# writes <output folder>/corlith-tessaly-<version>-x64.msi and prints its path, and puts the Group
# Policy template beside it (policy/CorlithTessaly.admx, policy/en-US/CorlithTessaly.adml). The inputs file is
# written by the build (the program, which is the supervisor, the client it starts, the loader DLL, the
# icon, the version and how the build was configured); the version defaults to the build's own.
# With CORLITH_SIGN_PFX (and CORLITH_SIGN_PASSWORD, if the file has one) set, our executable and then
# the installer are signed with that certificate; with CORLITH_SIGN_TIMESTAMP_URL set too, each signature
# is time-stamped by that server (RFC 3161), otherwise it is made offline. Microsoft's loader DLL
# carries Microsoft's signature and goes in as it is; our two executables go in stripped.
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

# The support link goes into the installer's tables as it is: an https address with nothing a
# property reference or a second value could hide in.
help_url=${input[help_url]:-}
if [ -n "$help_url" ] && ! [[ $help_url =~ ^https://[A-Za-z0-9._~:/?#@!\$\&\'()*+,\;=%-]+$ ]] ||
   [[ $help_url == *[\[\]{}\']* ]]; then
  echo "$me: \"$help_url\" is not a support link (CORLITH_HELP_URL): give an https:// address" >&2
  exit 2
fi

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

# A time stamp keeps a signature trusted after the certificate has expired. Without one, Windows stops
# trusting the files on that day, and WDAC or AppLocker publisher rules then start nothing at logon.
stamp=()
[ -z "${CORLITH_SIGN_TIMESTAMP_URL:-}" ] || stamp=(-ts "$CORLITH_SIGN_TIMESTAMP_URL")

sign() {
  # The password goes through a pipe, never the command line, where any local user could read it.
  printf '%s' "${CORLITH_SIGN_PASSWORD:-}" |
    osslsigncode sign -pkcs12 "$CORLITH_SIGN_PFX" -readpass - -h sha256 "${stamp[@]}" \
      -n "Corlith Tessaly Web Client" -in "$1" -out "$1.signed" >/dev/null
  mv "$1.signed" "$1"
}

if [ -n "${CORLITH_SIGN_PFX:-}" ]; then
  [ -f "$CORLITH_SIGN_PFX" ] || { echo "$me: CORLITH_SIGN_PFX: no such file: $CORLITH_SIGN_PFX" >&2; exit 1; }
  if [ ${#stamp[@]} -eq 0 ]; then
    echo "$me: CORLITH_SIGN_TIMESTAMP_URL is not set: the signatures carry no time stamp and stop being trusted when the certificate expires"
  fi
  sign "$stage/corlith-tessaly.exe"
  sign "$stage/corlith-tessaly-client.exe"
else
  echo "$me: CORLITH_SIGN_PFX is not set: the program and its installer are not signed"
fi

# wixl finds the files relative to the folder it runs in.
(cd "$stage" && wixl --arch x64 -D "Version=$version" -D SourceDir=. -D Icon=corlith-tessaly.ico \
   -o corlith-tessaly.msi "$here/corlith-tessaly.wxs")

# What wixl cannot express, added to its tables:
# - the AlertServer value is written only when ALERT_SERVER has a value;
# - ALERT_SERVER passes from the msiexec line to the installing service (SecureCustomProperties), and a
#   value given there wins over the one AppSearch finds from an earlier install;
# - the Start-menu shortcut carries the AppUserModelID the window sets (PKEY_AppUserModel_ID);
# - the support link of "Apps & Features", where the build names one.
secure=$(msiinfo export "$stage/corlith-tessaly.msi" Property | tr -d '\r' | sed -n 's/^SecureCustomProperties\t//p')
queries=(
  "UPDATE \`Component\` SET \`Condition\` = 'ALERT_SERVER' WHERE \`Component\` = 'AlertServer'"
  "UPDATE \`Property\` SET \`Value\` = '${secure:+$secure;}ALERT_SERVER' WHERE \`Property\` = 'SecureCustomProperties'"
  "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('SaveAlertServer', 51, 'CMDLINE_ALERT_SERVER', '[ALERT_SERVER]')"
  "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('RestoreAlertServer', 51, 'ALERT_SERVER', '[CMDLINE_ALERT_SERVER]')"
  "CREATE TABLE \`MsiShortcutProperty\` (\`MsiShortcutProperty\` CHAR(72) NOT NULL, \`Shortcut_\` CHAR(72) NOT NULL, \`PropertyKey\` CHAR(0) NOT NULL, \`PropVariantValue\` CHAR(0) NOT NULL PRIMARY KEY \`MsiShortcutProperty\`)"
  "INSERT INTO \`MsiShortcutProperty\` (\`MsiShortcutProperty\`, \`Shortcut_\`, \`PropertyKey\`, \`PropVariantValue\`) VALUES ('AppUserModelID', 'StartMenuShortcut', '{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5', '${input[app_user_model_id]}')"
)
for table in InstallExecuteSequence InstallUISequence; do
  queries+=(
    "INSERT INTO \`$table\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('SaveAlertServer', 'ALERT_SERVER', 49)"
    "INSERT INTO \`$table\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('RestoreAlertServer', 'CMDLINE_ALERT_SERVER', 51)"
  )
done
[ -z "$help_url" ] ||
  queries+=("INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('ARPHELPLINK', '$help_url')")
args=()
for query in "${queries[@]}"; do args+=(-q "$query"); done
msibuild "$stage/corlith-tessaly.msi" "${args[@]}" >/dev/null
[ -z "${CORLITH_SIGN_PFX:-}" ] || sign "$stage/corlith-tessaly.msi"

mkdir -p "$out"
msi="$out/corlith-tessaly-$version-x64.msi"
mv "$stage/corlith-tessaly.msi" "$msi"
# The Group Policy template that sets the alert server, beside the installer for the domain's
# administrators (it goes to the PolicyDefinitions store, not to the desktops).
mkdir -p "$out/policy/en-US"
cp "$here/policy/CorlithTessaly.admx" "$out/policy/"
cp "$here/policy/en-US/CorlithTessaly.adml" "$out/policy/en-US/"
echo "$msi"
