#!/usr/bin/env bash
# Every program answers --version with its name and the project's version,
# and exits 0 without doing anything else (the window opens no window).
# Usage: version_test.sh VERSION PROGRAM...
set -euo pipefail
version=$1
shift
for program in "$@"; do
  name=$(basename "$program")
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version) ||
    { echo "version_test: $name --version failed" >&2; exit 1; }
  [ "$output" = "$name $version" ] ||
    { echo "version_test: $name --version printed '$output', not '$name $version'" >&2; exit 1; }
done
echo "version_test: passed"
