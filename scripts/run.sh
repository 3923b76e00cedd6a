#!/usr/bin/env bash
# Builds and starts the desktop receiver. Without a display it runs under a
# virtual one (xvfb-run), which is only useful for trying the program headless.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target quillonex_desktop
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/desktop/quillonex_desktop
fi
exec xvfb-run -a -s "-screen 0 1600x900x24" ./build/desktop/quillonex_desktop
