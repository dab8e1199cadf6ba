#!/bin/sh
# Creates a simulated Firebird (or InterBase) installation in a folder: bin/ with the
# server, guardian, client libraries and the three tools, and aliases.conf. The programs
# are stand-ins (tools/fbsim/run.sh) wrapped in PE files with version resources; with
# --real the server runs the real Firebird server as user firebird.
#
# usage: make-fb-install.sh DEST [--kind firebird|interbase] [--real] [--version A.B.C.D]
#                           [--no-guardian] [--register] [--real-server PATH] [--external]
#                           [--mkpe PATH] [--instkit-sys PATH]
#   --kind        names of the installation: fbserver.exe/FB_Server/FirebirdServer...
#                 (firebird, default) or ibserver.exe/IB_Server/InterBaseServer (interbase)
#   --real        bin/fbserver.exe runs /usr/sbin/firebird (as user firebird, same pid);
#                 bin/fbclient.dll and gds32.dll are the real client library
#   --real-server the server program --real runs (default /usr/sbin/firebird)
#   --external    a Firebird already serves localhost:3050: the client libraries are the
#                 real one, bin/fbserver.exe only stands in for that server
#   --version     file version of the server executable (default 2.5.9.27139, with
#                 --real the installed server's version)
#   --no-guardian leave out the guardian executable
#   --register    also register the installation in $INSTKIT_PREFIX as its tools would
#                 (registry root, services on the NT family) and create the Run key
set -eu

usage() {
  sed -n '6,21p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

here=$(cd "$(dirname "$0")" && pwd)
repo=${here%/scripts}
dest=
kind=firebird
real=0
version=
guardian=1
register=0
build=${INSTKIT_BINARY_DIR:-$repo/build}
mkpe=
sys=
real_server=/usr/sbin/firebird

while [ $# -gt 0 ]; do
  case $1 in
    --kind) kind=${2:?}; shift 2 ;;
    --real) real=1; shift ;;
    --external) real=2; shift ;;
    --version) version=${2:?}; shift 2 ;;
    --no-guardian) guardian=0; shift ;;
    --real-server) real_server=${2:?}; shift 2 ;;
    --register) register=1; shift ;;
    --mkpe) mkpe=${2:?}; shift 2 ;;
    --instkit-sys) sys=${2:?}; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "make-fb-install.sh: unknown option $1" >&2; usage ;;
    *) [ -z "$dest" ] || usage; dest=$1; shift ;;
  esac
done
[ -n "$dest" ] || usage

find_tool() {  # name given-path
  if [ -n "$2" ]; then echo "$2"; return; fi
  for c in "$build/bin/$1" "$repo/build/bin/$1"; do
    if [ -x "$c" ]; then echo "$c"; return; fi
  done
  command -v "$1" || { echo "make-fb-install.sh: $1 not found (build it, or pass --$1 PATH)" >&2; exit 1; }
}
mkpe=$(find_tool mkpe "$mkpe")
sys=$(find_tool instkit-sys "$sys")
case $sys in /*) ;; *) sys=$(pwd)/$sys ;; esac

case $kind in
  firebird|2)
    server_exe=fbserver.exe guard_exe=fbguard.exe server_class=FB_Server guard_class=FB_Guard
    server_svc=FirebirdServerDefaultInstance guard_svc=FirebirdGuardianDefaultInstance
    server_display="Firebird Server - DefaultInstance"
    guard_display="Firebird Guardian - DefaultInstance"
    root_key='HKEY_LOCAL_MACHINE\Software\Firebird Project\Firebird Server\Instances'
    root_value=DefaultInstance product=Firebird company="Firebird Project" ;;
  interbase|1)
    server_exe=ibserver.exe guard_exe=ibguard.exe server_class=IB_Server guard_class=IB_Guard
    server_svc=InterBaseServer guard_svc=InterBaseGuardian
    server_display="InterBase Server" guard_display="InterBase Guardian"
    root_key='HKEY_LOCAL_MACHINE\Software\Borland\InterBase\CurrentVersion'
    root_value=RootDirectory product=InterBase company="Borland" ;;
  *) echo "make-fb-install.sh: --kind is firebird or interbase" >&2; exit 2 ;;
esac

client_lib=
if [ "$real" != 0 ]; then
  if [ "$real" = 1 ] && [ ! -x "$real_server" ]; then
    echo "make-fb-install.sh: $real_server not found" >&2; exit 1
  fi
  for c in /usr/lib/x86_64-linux-gnu/libfbclient.so.2 /usr/lib/libfbclient.so.2; do
    [ -e "$c" ] && { client_lib=$c; break; }
  done
  if [ -z "$version" ]; then
    version=$(dpkg-query -W -f '${Version}' firebird3.0-server 2>/dev/null |
              sed -n 's/^\([0-9]*\.[0-9]*\.[0-9]*\.[0-9]*\).*/\1/p')
  fi
  : "${version:=3.0.11.33703}"
fi
: "${version:=2.5.9.27139}"
case $version in
  *[!0-9.]*|*..*|.*|*.) echo "make-fb-install.sh: bad --version $version" >&2; exit 2 ;;
esac

mkdir -p "$dest/bin/fbsim"
dest=$(cd "$dest" && pwd)
bin=$dest/bin

# Shell-quotes one value for config.sh.
q() {
  case $1 in
    *\'*) printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")" ;;
    *) printf "'%s'" "$1" ;;
  esac
}

cp "$repo/tools/fbsim/run.sh" "$bin/fbsim/run.sh"
{
  echo "# Names of this simulated installation (written by make-fb-install.sh)."
  echo "FBSIM_KIND=$(q "$kind")"
  echo "FBSIM_SERVER_EXE=$(q "$server_exe")"
  echo "FBSIM_GUARD_EXE=$(q "$guard_exe")"
  echo "FBSIM_SERVER_CLASS=$(q "$server_class")"
  echo "FBSIM_GUARD_CLASS=$(q "$guard_class")"
  echo "FBSIM_SERVER_SVC=$(q "$server_svc")"
  echo "FBSIM_GUARD_SVC=$(q "$guard_svc")"
  echo "FBSIM_SERVER_DISPLAY=$(q "$server_display")"
  echo "FBSIM_GUARD_DISPLAY=$(q "$guard_display")"
  echo "FBSIM_ROOT_KEY=$(q "$root_key")"
  echo "FBSIM_ROOT_VALUE=$(q "$root_value")"
  echo "FBSIM_SYS=$(q "$sys")"
  echo "FBSIM_REAL=$real"
  echo "FBSIM_REAL_SERVER=$(q "$real_server")"
  echo "FBSIM_REAL_USER=firebird"
} > "$bin/fbsim/config.sh"

stub='. "${0%/*}/fbsim/run.sh"'
program() {  # file description [version]
  "$mkpe" "$bin/$1" --file-version "${3:-$version}" --stub "$stub" \
    --string "CompanyName=$company" --string "FileDescription=$2" \
    --string "FileVersion=${3:-$version}" --string "InternalName=${1%.exe}" \
    --string "OriginalFilename=$1" --string "ProductName=$product" \
    --string "ProductVersion=${3:-$version}" >/dev/null
}
program "$server_exe" "$product Server" "$version"
if [ "$guardian" = 1 ]; then program "$guard_exe" "$product Guardian"; else rm -f "$bin/$guard_exe"; fi
program instsvc.exe "$product Service Installer"
program instreg.exe "$product Registry Installer"
program instclient.exe "$product Client Installer"
for lib in fbclient.dll gds32.dll; do
  rm -f "$bin/$lib"
  if [ -n "$client_lib" ]; then
    ln -s "$client_lib" "$bin/$lib"
  else
    "$mkpe" "$bin/$lib" --file-version "$version" --string "CompanyName=$company" \
      --string "FileDescription=$product Client Library" --string "FileVersion=$version" \
      --string "OriginalFilename=$lib" >/dev/null
  fi
done

if [ ! -e "$dest/aliases.conf" ]; then
  printf '%s\r\n' "#" "# List of known database aliases" "# ------------------------------" "#" \
    "# Examples:" "#" "#   dummy = c:\\data\\dummy.fdb" "#" "" > "$dest/aliases.conf"
fi

if [ "$register" = 1 ]; then
  "$sys" reg add 'HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Run' /f >/dev/null
  /bin/sh "$bin/instreg.exe" install "$dest"
  if [ "${INSTKIT_OS_FAMILY:-}" != 9x ]; then
    if [ "$guardian" = 1 ]; then /bin/sh "$bin/instsvc.exe" install "$dest" -g -auto
    else /bin/sh "$bin/instsvc.exe" install "$dest" -auto; fi
  fi
fi
echo "$dest"
