#!/usr/bin/env bash
# Checks Windows binaries with objdump -p: every imported DLL is a system DLL (the C and C++
# runtime and winpthread are linked in statically), and with --exports the DLL exports
# exactly the given plain names.
# Usage: check_pe.sh OBJDUMP [--exports "NAME ..."] FILE...
set -euo pipefail

objdump=$1
shift
expected_exports=
if [ "${1:-}" = "--exports" ]; then
  expected_exports=$(tr ' ' '\n' <<<"$2" | sed '/^$/d' | sort)
  shift 2
fi

system_dlls=(kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll oleaut32.dll
  comctl32.dll comdlg32.dll version.dll msvcrt.dll ws2_32.dll bcrypt.dll shlwapi.dll ntdll.dll
  rpcrt4.dll crypt32.dll secur32.dll userenv.dll)

status=0
for file in "$@"; do
  dump=$("$objdump" -p "$file")
  while read -r dll; do
    if [[ " ${system_dlls[*]} " != *" ${dll,,} "* ]]; then
      echo "$file imports $dll, which is not a system DLL" >&2
      status=1
    fi
  done < <(sed -n 's/^\s*DLL Name: //p' <<<"$dump")
  if [ -n "$expected_exports" ]; then
    exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p' <<<"$dump" | sort)
    if [ "$exports" != "$expected_exports" ]; then
      echo "$file exports:" $exports "; expected:" $expected_exports >&2
      status=1
    fi
  fi
done
exit $status
