#!/bin/bash
# The platform interface beside <windows.h>, as a Win32 backend file will have it: it
# compiles with <windows.h> before it and after it, none of its names is one of that
# header's macros (other than the constants it leaves to <windows.h>), and each of those
# constants has the value <windows.h> gives it. Needs a MinGW-w64 C++ compiler; without one
# the test is skipped.
set -euo pipefail
source_dir=${1:?source folder}
compiler=""
for c in i686-w64-mingw32-g++-posix x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++ x86_64-w64-mingw32-g++; do
  if command -v "$c" >/dev/null; then compiler=$c; break; fi
done
[[ -n $compiler ]] || { echo "no MinGW-w64 compiler: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
headers=()
for h in "$source_dir"/platform/*.h; do headers+=("platform/$(basename "$h")"); done
system_headers='#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>'
includes=$(printf '#include "%s"\n' "${headers[@]}")

compile() { "$compiler" -std=c++20 -fsyntax-only -Wall -Werror -I"$source_dir" "$1"; }

# The constants the interface leaves to <windows.h>: those inside #ifndef blocks.
constants=$(awk '/^#ifndef /{inside=1; next} /^#endif/{inside=0} inside && /constexpr/ {
                   line=$0; sub(/=.*/, "", line); sub(/\{.*/, "", line); n=split(line, w, " "); print w[n] }' \
              "${headers[@]/#/$source_dir/}" | sort -u)
# Every other name the headers use, comments and strings left out.
names=$(sed -e 's://.*$::' -e 's/"[^"]*"//g' "${headers[@]/#/$source_dir/}" | grep -v '^#' |
          grep -oE '\b[A-Za-z_][A-Za-z0-9_]*\b' | sort -u | comm -23 - <(echo "$constants"))

{
  echo "$system_headers"
  echo "$includes"
} > "$work/system_first.cpp"
{
  echo "$system_headers"
  for n in $names; do printf '#ifdef %s\n#error "%s is a macro of <windows.h>"\n#endif\n' "$n" "$n"; done
} > "$work/names.cpp"
value_checked=()
for n in $constants; do
  case $n in HKEY_*) ;; *) value_checked+=("$n") ;; esac  # pointers there, an opaque enumeration here
done
{
  echo "$includes"
  # Our values, taken before <windows.h> turns the names into its macros.
  for n in "${value_checked[@]}"; do printf 'constexpr unsigned kOur_%s = static_cast<unsigned>(platform::%s);\n' "$n" "$n"; done
  echo "$system_headers"
  for n in "${value_checked[@]}"; do
    printf '#ifdef %s\nstatic_assert(kOur_%s == static_cast<unsigned>(%s), "%s");\n#endif\n' "$n" "$n" "$n" "$n"
  done
} > "$work/interface_first.cpp"

status=0
compile "$work/system_first.cpp" || { echo "FAILED: the interface after <windows.h>"; status=1; }
compile "$work/interface_first.cpp" || { echo "FAILED: the interface before <windows.h>, or a value"; status=1; }
compile "$work/names.cpp" || { echo "FAILED: a name of the interface is a macro of <windows.h>"; status=1; }
exit $status
