# Sourced by the Wine runners (scripts/wine-run.sh, tests/windows/wine_session.sh).
#   wine_prefix_make <prefix>   makes a fresh Wine prefix at <prefix>, replacing
#                               whatever was there
#   wine_prefix_remove <prefix> ends the prefix's wineserver, waits until it
#                               has gone, then removes the prefix
# Wine's first start in a prefix (wineboot) installs hundreds of DLLs and
# fills the registry: tens of seconds of CPU each time. When
# QUILLONEX_WINE_TEMPLATE names a folder (scripts/test.sh sets it for the
# Windows stage), Wine starts up there once, under a lock, with an empty HOME
# and no display, and every prefix is a plain copy of it: still fresh and
# private to its test, without the start-up. Without it each prefix boots on
# its own, as a developer running one test by hand expects.
# The caller's environment (WINEDEBUG, WINEDLLOVERRIDES) applies to the boot.
#
# A prefix is only ever copied or removed while no wineserver runs for it:
#   - the server writes the registry (system.reg, user.reg, userdef.reg) when
#     it ends, seconds after wineboot has returned: a template copied before
#     that has no registry at all (in such a copy regsvr32 cannot register
#     our camera, and the setup program fails);
#   - Wine finds a prefix's server by the folder's inode number, in the
#     directory that the prefix's "wineserver" file names (so every copy of
#     the template looks in the template's), and the file system soon gives
#     a removed folder's number to a new one: a server that outlived its
#     removed prefix would serve a new prefix, with the old one's deleted
#     registry and drives.
# The copies keep that file: without it, two programs starting at once in a
# new copy each make a directory of their own, and one of them then looks
# for its server where there is none ("chdir to /tmp/wine-…/server-…: No
# such file or directory").
wine_prefix_boot() {
  local prefix=$1 home=$2 hive
  wine_prefix_remove "$prefix" || return 1
  mkdir -p "$home"
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" WINEPREFIX="$prefix" timeout 300 wineboot -i >/dev/null 2>&1 ||
    { echo "wine-prefix: wineboot failed in $prefix" >&2; return 1; }
  WINEPREFIX=$prefix timeout 300 wineserver -w ||
    { echo "wine-prefix: the wineserver of $prefix did not end after wineboot" >&2; return 1; }
  for hive in system.reg user.reg userdef.reg; do
    [ -s "$prefix/$hive" ] || { echo "wine-prefix: wineboot left no $hive in $prefix" >&2; return 1; }
  done
}

wine_prefix_remove() {
  local prefix=$1
  if [ -d "$prefix" ]; then
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    WINEPREFIX=$prefix timeout 60 wineserver -w ||
      { echo "wine-prefix: the wineserver of $prefix did not end; the prefix is kept" >&2; return 1; }
  fi
  rm -rf "$prefix"
}

wine_prefix_make() {
  local prefix=$1 template=${QUILLONEX_WINE_TEMPLATE:-}
  wine_prefix_remove "$prefix" || return 1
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
  cp -a "$template" "$prefix" || return 1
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
