#!/usr/bin/env bash
# The .deb as a user installs it: dpkg -i puts the programs in /usr/bin
# (quillonex_cli --version answers there), the menu entry validates, and
# dpkg -r then dpkg -P leave no file of the package behind. Needs root
# (CI runs as root); skipped otherwise.
# Usage: deb_test.sh quillonex_VERSION_amd64.deb
set -euo pipefail
deb=$1
fail() {
  echo "deb_test: $*" >&2
  exit 1
}
if [ "$(id -u)" -ne 0 ]; then
  echo "deb_test: skipped: installing a .deb needs root"
  exit 0
fi
package=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
installed() { dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qv '^not-installed$'; }
# Never replace or remove a copy somebody installed on this machine.
! installed || fail "$package is already installed here; remove it first (dpkg -P $package)"
trap 'installed && dpkg -P "$package" >/dev/null 2>&1 || true' EXIT

dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "the Depends field names no libraries: $(dpkg-deb -f "$deb" Depends)"
# Every file and link of the package (directories are shared with others).
mapfile -t files < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print substr($6, 2) }')
[ ${#files[@]} -gt 0 ] || fail "the package holds no files"

dpkg -i "$deb" >/dev/null || fail "dpkg -i failed"
for file in "${files[@]}"; do [ -e "$file" ] || fail "$file is missing after dpkg -i"; done
for program in quillonex_desktop quillonex_cli quillonex_relay quillonex_phone_sim; do
  [ -x "/usr/bin/$program" ] || fail "/usr/bin/$program is not installed"
done
answer=$(/usr/bin/quillonex_cli --version) || fail "quillonex_cli --version failed"
[ "$answer" = "quillonex_cli $version" ] || fail "quillonex_cli --version says '$answer', the package is $version"
desktop-file-validate /usr/share/applications/harbinova.desktop || fail "the menu entry does not validate"
[ -f /usr/share/icons/hicolor/256x256/apps/harbinova.png ] || fail "the menu entry's icon is missing"

dpkg -r "$package" >/dev/null || fail "dpkg -r failed"
# Nothing is left to purge when the package has no configuration files.
! installed || dpkg -P "$package" >/dev/null || fail "dpkg -P failed"
! installed || fail "dpkg still lists $package after dpkg -P"
for file in "${files[@]}"; do [ ! -e "$file" ] || fail "$file is left after dpkg -r"; done
echo "deb_test: passed (${#files[@]} files installed and removed)"
