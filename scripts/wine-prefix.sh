# Sourced by the Wine runners (scripts/wine-run.sh, tests/windows/wine_session.sh).
#   wine_prefix_make <prefix>   makes a fresh Wine prefix at <prefix>, replacing
#                               whatever was there
# Wine's first start in a prefix (wineboot) installs hundreds of DLLs and
# fills the registry: tens of seconds of CPU each time. When
# QUILLONEX_WINE_TEMPLATE names a folder (scripts/test.sh sets it for the
# Windows stage), Wine starts up there once, under a lock, with an empty HOME
# and no display, and every prefix is a plain copy of it: still fresh and
# private to its test, without the start-up. Without it each prefix boots on
# its own, as a developer running one test by hand expects.
# The caller's environment (WINEDEBUG, WINEDLLOVERRIDES) applies to the boot.
wine_prefix_boot() {
  local prefix=$1 home=$2
  rm -rf "$prefix"
  mkdir -p "$home"
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" WINEPREFIX="$prefix" timeout 180 wineboot -i >/dev/null 2>&1 ||
    return 1
  WINEPREFIX=$prefix timeout 60 wineserver -w || true
}

wine_prefix_make() {
  local prefix=$1 template=${QUILLONEX_WINE_TEMPLATE:-}
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  if [ -z "$template" ]; then
    wine_prefix_boot "$prefix" "${HOME:-$prefix.home}"
    return
  fi
  mkdir -p "$(dirname "$template")"
  (
    flock 8
    if [ ! -f "$template.ready" ]; then
      rm -rf "$template.home"
      wine_prefix_boot "$template" "$template.home" || exit 1
      touch "$template.ready"
    fi
  ) 8>"$template.lock" || return 1
  cp -a "$template" "$prefix"
  wine_prefix_relink_home "$prefix" "$template.home" "${HOME:-$prefix.home}"
}

# Wine links the profile's Desktop, Documents, Pictures… to the HOME it was
# booted with; a copy's links must lead to its own HOME, not the template's.
wine_prefix_relink_home() {
  local prefix=$1 old_home=$2 new_home=$3 link target
  for link in "$prefix"/drive_c/users/*/*; do
    [ -L "$link" ] || continue
    target=$(readlink "$link")
    case $target in
      "$old_home" | "$old_home"/*) ln -sfn "$new_home${target#"$old_home"}" "$link" ;;
    esac
  done
}
