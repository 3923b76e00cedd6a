#!/usr/bin/env bash
# Every program and DLL of the Windows build imports only DLLs that every
# Windows installation has: a user copies the .exe files and the camera DLL
# alone, with no run-time DLLs (libstdc++, winpthread, SDL2, ...) beside them.
# Usage: import_table_test.sh objdump file.exe|file.dll...
set -euo pipefail
objdump=$1
shift
# DLLs of Windows itself (compared in lower case).
system_dlls=" $(echo advapi32.dll bcrypt.dll comdlg32.dll dwmapi.dll gdi32.dll imm32.dll kernel32.dll msvcrt.dll mfplat.dll \
  mf.dll mfuuid.dll mswsock.dll ole32.dll oleaut32.dll opengl32.dll setupapi.dll shell32.dll shlwapi.dll user32.dll \
  uxtheme.dll version.dll winmm.dll ws2_32.dll iphlpapi.dll dsound.dll cfgmgr32.dll) "
failed=0
for file in "$@"; do
  imports=$("$objdump" -p "$file" | awk '/DLL Name:/ {print tolower($3)}' | sort -u)
  [ -n "$imports" ] || { echo "import_table_test: $file imports nothing (is it a PE file?)" >&2; failed=1; continue; }
  for dll in $imports; do
    case "$system_dlls" in
      *" $dll "*) ;;
      *) echo "import_table_test: $(basename "$file") imports $dll, which is not part of Windows" >&2; failed=1 ;;
    esac
  done
  echo "$(basename "$file"): $(echo $imports)"
done
exit $failed
