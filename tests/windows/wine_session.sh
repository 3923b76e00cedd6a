# Sourced by the Wine tests of this folder: wine_start <prefix> makes a
# throw-away Wine prefix and HOME for one test. The HOME's ALSA default is the
# null device, so WASAPI has an output device on a machine without sound
# hardware and nothing plays aloud. wine_program runs a Windows program in it
# (on $DISPLAY when one is set); wine_stop ends the prefix's wineserver.
wine_start() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export HOME=$WINEPREFIX.home
  unset WAYLAND_DISPLAY
  rm -rf "$WINEPREFIX" "$HOME"
  mkdir -p "$HOME"
  printf 'pcm.!default { type null }\n' >"$HOME/.asoundrc"
  timeout 180 wineboot -i >/dev/null 2>&1 || return 1
  timeout 60 wineserver -w || true
}
wine_program() { timeout "${WINE_PROGRAM_TIMEOUT:-170}" wine "$@"; }
wine_stop() { wineserver -k 2>/dev/null || true; }
