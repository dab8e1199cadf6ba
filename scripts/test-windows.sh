#!/usr/bin/env bash
# Builds for Windows and runs the Windows tests: the x86_64 build under 64-bit Wine in a fresh
# Wine prefix; the i686 build's binaries checked with objdump, and run under Wine as well where
# this machine runs i386 programs. Arguments go to ctest (e.g. -R smoke).
# Usage: scripts/test-windows.sh [CTEST_ARGUMENTS...]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-windows.sh

# A fresh 64-bit prefix, no display: Wine's null graphics driver serves the windows. A
# program that crashes ends at once instead of waiting in the debugger.
WINEPREFIX=$(mktemp -d /tmp/instkit-wine.XXXXXX)
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINELOADER=/usr/lib/wine/wine64
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

start=$SECONDS
"$WINELOADER" wineboot --init >/dev/null 2>&1
"$WINELOADER" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
# The desktop keeps the driver it started with: let this first server end (it saves the
# registry), then start Wine again with the null driver in place.
wineserver -w
echo "Wine prefix made in $((SECONDS - start)) s"
# One server for the whole run instead of one started (and timed out) per program; Wine's
# services start now, their output going nowhere.
wineserver -p
"$WINELOADER" wineboot >/dev/null 2>&1

# A program that hangs under Wine fails after ten minutes instead of holding up the run.
ctest --test-dir build-win64 -L 'windows|pe' --output-on-failure --timeout 600 "$@"
if scripts/windows-deps/runs-i386.sh; then
  ctest --test-dir build-win32 -L 'windows|pe' --output-on-failure --timeout 600 "$@"
else
  echo "This machine runs no i386 programs: the i686 build is checked, not run."
  ctest --test-dir build-win32 -L pe --output-on-failure "$@"
fi
