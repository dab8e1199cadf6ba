#!/usr/bin/env bash
# Runs a Windows program under Wine and exits with its exit code: CTest's emulator for the
# MinGW builds. scripts/test-windows.sh prepares the Wine prefix and the server.
# Usage: scripts/wine-run.sh i686|x86_64 PROGRAM [ARG...]
set -euo pipefail

arch=$1
shift
: "${WINEPREFIX:?is not set: run the Windows tests through scripts/test-windows.sh}"
case "$arch" in
  x86_64) loader=/usr/lib/wine/wine64 ;;
  i686) loader=/usr/lib/wine/wine ;;
  *) echo "wine-run.sh: unknown architecture $arch" >&2; exit 2 ;;
esac
# Children of the program start through the same loader.
export WINELOADER=$loader
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}

# Wine's helper processes (services, the desktop window's explorer.exe) start on demand and
# inherit the program's output; were that ctest's pipe, ctest would wait for them to end. The
# output goes through a file instead.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
"$loader" "$@" >"$output" 2>&1 || status=$?
cat "$output"
exit $status
