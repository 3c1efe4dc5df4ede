#!/usr/bin/env bash
# Installs the build into a throwaway root and checks the installed desktop integration: the desktop
# entry and the AppStream file validate and name each other, the icon exists in every size, the
# service's unit starts the installed binary, and the three programs are in bin/.
# usage: check_install.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
status=0
fail() { echo "FAIL: $*"; status=1; }

for program in quillkey quillkey-cli quillkey-cloud; do
  [ -x "$root/usr/bin/$program" ] || fail "bin/$program is not installed"
done

desktop=$(ls "$root"/usr/share/applications/*.desktop)
metainfo=$(ls "$root"/usr/share/metainfo/*.metainfo.xml)
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate $metainfo"

id=$(basename "$desktop" .desktop)
grep -q "<id>$id</id>" "$metainfo" || fail "AppStream id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "AppStream launchable"
grep -q "<release version=\"$version\"" "$metainfo" || fail "AppStream release is not $version"
grep -qx "Name=岚钥" "$desktop" || fail "desktop entry Name"
grep -qx "StartupWMClass=quillkey" "$desktop" || fail "desktop entry StartupWMClass"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for size in 16 22 24 32 48 64 128 256 512; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  [ "$(identify -format '%wx%h' "$png" 2>/dev/null)" = "${size}x${size}" ] || fail "icon $png"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "scalable icon"

# Every screenshot the AppStream file names is one of docs/screenshots/ at its stated size.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
shots=$(grep -o '<image type="source" width="[0-9]*" height="[0-9]*">[^<]*' "$metainfo")
[ -n "$shots" ] || fail "no screenshots in $metainfo"
while read -r line; do
  size=$(sed -E 's/.*width="([0-9]+)" height="([0-9]+)".*/\1x\2/' <<<"$line")
  file=$(sed -E 's#.*/screenshots/##' <<<"$line")
  [ "$(identify -format '%wx%h' "$source_dir/docs/screenshots/$file" 2>/dev/null)" = "$size" ] \
    || fail "screenshot $file is not docs/screenshots/$file at $size"
done <<<"$shots"

unit="$root/usr/lib/systemd/system/quillkey-cloud.service"
[ -f "$unit" ] || fail "systemd unit"
grep -E '^Exec' "$unit" | sed -E 's/^Exec[A-Za-z]*=([^ ]+).*/\1/' | while read -r binary; do
  [ -x "$root$binary" ] || { echo "FAIL: the unit runs $binary, which is not installed"; exit 1; }
done || status=1
ls "$root"/usr/share/doc/quillkey-cloud/examples/quillkey-cloud.env.example >/dev/null || fail "example env file"
cmp -s "$source_dir/assets/icons/LICENSE" "$root/usr/share/doc/quillkey/LICENSE.icons" || fail "icon set licence"
grep -q "^License: Expat" "$root/usr/share/doc/quillkey/copyright" || fail "copyright file"

[ $status -eq 0 ] && echo "installed files: all checks passed"
exit $status
