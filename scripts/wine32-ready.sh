#!/usr/bin/env bash
# Says whether this machine runs 32-bit Windows programs under Wine, which
# the 32-bit virtual camera's tests need. 32-bit Wine is a 32-bit Linux
# program: it needs a kernel that runs those (some kernels are built or
# booted without it, ia32_emulation=off) and Debian's wine32:i386.
# Usage: wine32-ready.sh [--kernel | --for PROGRAM.exe]
#   exit 0: ready (--kernel: the kernel runs 32-bit Linux programs;
#           --for: PROGRAM is not a 32-bit program, or it can run)
#   exit 1: not ready; the reason is printed on standard output
set -uo pipefail

# The smallest 32-bit Linux program: one loadable segment whose code is
# exit(0) through the 32-bit system call gate (mov eax,1; xor ebx,ebx;
# int 0x80). A kernel without 32-bit support refuses to start it.
kernel_runs_32bit() {
  local probe status
  probe=$(mktemp) || return 1
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$probe"             # 32-bit, little-endian
  printf '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' >>"$probe"   # executable, i386, entry, phoff
  printf '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00' >>"$probe"   # header sizes, 1 segment
  printf '\x00\x00\x00\x00' >>"$probe"                                                   # no sections
  printf '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' >>"$probe"   # PT_LOAD at 0x08048000
  printf '\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' >>"$probe"   # 93 bytes, r-x
  printf '\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80' >>"$probe"
  chmod 700 "$probe"
  "$probe" 2>/dev/null
  status=$?
  rm -f "$probe"
  return $status
}

# The machine field of a program's PE header ("014c" for 32-bit x86).
pe_machine() {
  local pe_offset
  pe_offset=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
  od -An -tx2 -j$((pe_offset + 4)) -N2 "$1" | tr -d ' '
}

if [ "${1:-}" = --for ]; then
  [ "$(pe_machine "$2")" = 014c ] || exit 0
fi
if ! kernel_runs_32bit; then
  echo "this kernel does not run 32-bit programs (IA-32 emulation is off), so 32-bit Wine cannot run"
  exit 1
fi
[ "${1:-}" = --kernel ] && exit 0
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "32-bit Wine (wine32:i386) is not installed"
  exit 1
fi
exit 0
