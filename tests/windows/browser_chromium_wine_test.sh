#!/usr/bin/env bash
# Debian's Chromium as the phone of quillonex_cli.exe browser under Wine
# (browser_chromium_wine.mjs). Skipped (77) where Chromium, Node.js or
# ffmpeg is missing.
# Usage: browser_chromium_wine_test.sh quillonex_cli.exe wineprefix
set -euo pipefail
cli=$1 prefix=$2
for tool in node chromium ffmpeg openssl; do
  if ! command -v "$tool" >/dev/null; then
    echo "$(basename "$0" .sh): skipped: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
source "$(dirname "$0")/wine_session.sh"
unset DISPLAY

wine_start "$prefix" || fail "Wine could not make its prefix"
printf '#!/bin/sh\nexec wine "%s" "$@"\n' "$cli" >"$work/run_cli.sh"
chmod +x "$work/run_cli.sh"
node --experimental-websocket --no-warnings "$(dirname "$0")/browser_chromium_wine.mjs" "$work/run_cli.sh" "$work" \
  >"$work/test.out" 2>"$work/test.err" || fail "Chromium did not stream into quillonex_cli.exe"
cat "$work/test.out"
echo "browser_chromium_wine_test: passed"
