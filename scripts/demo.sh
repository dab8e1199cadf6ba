#!/usr/bin/env bash
# The main job: an installer's whole flow through libinstkit.so against the real Firebird
# server. Installs what is missing, builds, prepares a simulated Firebird installation
# whose server is the real one and a sample application database at an older schema
# version, packs its backup into a password-protected .7z archive, then runs the demo
# installer: discovery, server start, alias, the database restored from that archive,
# connection, schema upgrade from an update script, disconnection, and the new release's
# database restored from its own archive with an older installation's data moved into it,
# with the row counts of both; finally svcswitch stops the server.
# Everything the run stores stays in build/demo/prefix (see build/bin/instkit-sys).
#
# usage: scripts/demo.sh [--gui [--screenshot FILE.png]]
#   --gui         the graphical demo installer (Qt) instead of the console one: on $DISPLAY,
#                 or unattended under Xvfb when there is no display
#   --screenshot  run it unattended under Xvfb and save a picture of the finished window
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

gui=0
screenshot=
while [ $# -gt 0 ]; do
  case $1 in
    --gui) gui=1; shift ;;
    --screenshot) [ $# -ge 2 ] || { echo "demo.sh: --screenshot needs a file" >&2; exit 2; }
                  screenshot=$(realpath -m "$2"); shift 2 ;;
    *) echo "usage: scripts/demo.sh [--gui [--screenshot FILE.png]]" >&2; exit 2 ;;
  esac
done
[ -z "$screenshot" ] || [ $gui -eq 1 ] || { echo "demo.sh: --screenshot goes with --gui" >&2; exit 2; }

# The server runs as user firebird and its packages must be installed: that needs root.
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "demo.sh: run it as root (or as a user with sudo)" >&2; exit 1; }
  exec sudo -E bash "$0" "$@"
fi

step() { printf '\n== %s\n' "$*"; }

step "Installing what is missing and building"
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 >/dev/null
bin=$repo/build/bin

demo=$repo/build/demo
# A server left running by an earlier demo would hold the port.
if [ -d "$demo/prefix" ]; then
  INSTKIT_PREFIX=$demo/prefix "$bin/svcswitch" stop </dev/null >/dev/null 2>&1 || true
fi
rm -rf "$demo"
mkdir -p "$demo"
export INSTKIT_PREFIX=$demo/prefix
export INSTKIT_BINARY_DIR=$repo/build
export INSTKIT_DEMO_PASSWORD=${INSTKIT_TEST_SYSDBA_PASSWORD:-masterkey}
mkdir -p "$INSTKIT_PREFIX"

# The database lives where the server's user can reach it.
data=/var/tmp/instkit-demo
rm -rf "$data"
mkdir -p "$data"
chown firebird:firebird "$data" 2>/dev/null || true
chmod 0770 "$data"
db=$data/app.fdb

scripts/demo-prepare.sh "$data" "$demo" --start-server
old=$data/old.fdb
new=$data/new.fdb

if [ "$(scripts/firebird-test-server.sh owner)" = foreign ]; then
  # A Firebird that this project did not start serves the port: the installation's
  # server program stands in for it and the library works against it.
  step "Preparing a simulated Firebird installation for the Firebird already running"
  root=$(scripts/make-fb-install.sh "$demo/firebird" --external)
else
  # From here on the installation's own server program runs the server.
  scripts/firebird-test-server.sh stop
  step "Preparing a simulated Firebird installation whose server is the real one"
  root=$(scripts/make-fb-install.sh "$demo/firebird" --real)
fi
# A fresh machine has the Run key; the startup settings write below it.
"$bin/instkit-sys" reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' /f >/dev/null
echo "root: $root"
ls "$root/bin"

status=0
flow=(--root "$root" --alias DEMO --database "$db"
  --backup "$demo/app.7z" --script scripts/demo/update.xml --autostart --keep-running
  --copy-from "$old" --copy-into "$new" --copy-into-backup "$demo/release.7z")
if [ $gui -eq 0 ]; then
  step "Running the demo installer"
  "$bin/demo-installer" "${flow[@]}" || status=$?
elif [ -n "${DISPLAY:-}" ] && [ -z "$screenshot" ]; then
  step "Running the graphical demo installer on $DISPLAY (close its window to go on)"
  "$bin/demo-installer-qt" "${flow[@]}" --start || status=$?
else
  step "Running the graphical demo installer unattended under Xvfb"
  # Xvfb picks a free display and writes its number when it is ready.
  xvfb_out=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$xvfb_out" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$xvfb_out" ] || ! kill -0 $xvfb_pid 2>/dev/null && break
    sleep 0.1
  done
  [ -s "$xvfb_out" ] || { echo "demo.sh: Xvfb did not start" >&2; exit 1; }
  unattended=(--run-all)
  [ -z "$screenshot" ] || unattended=(--screenshot "$screenshot")
  DISPLAY=:$(head -n 1 "$xvfb_out") QT_QPA_PLATFORM=xcb \
    "$bin/demo-installer-qt" "${flow[@]}" "${unattended[@]}" || status=$?
  kill $xvfb_pid 2>/dev/null || true
  wait $xvfb_pid 2>/dev/null || true
  rm -f "$xvfb_out"
  [ -z "$screenshot" ] || [ ! -s "$screenshot" ] || echo "screenshot: $screenshot"
fi

step "Row counts of the transferred data: older installation | new release"
counts() {  # DATABASE
  ISC_USER=SYSDBA ISC_PASSWORD=$INSTKIT_DEMO_PASSWORD isql-fb -q "localhost:$1" <<'SQL' | awk 'NF'
SET HEADING OFF;
SELECT 'USERS', COUNT(*) FROM USERS UNION ALL SELECT 'DEN', COUNT(*) FROM DEN
UNION ALL SELECT 'ZAKAZNIK', COUNT(*) FROM ZAKAZNIK UNION ALL SELECT 'OBJEDNAVKA', COUNT(*) FROM OBJEDNAVKA
UNION ALL SELECT 'POLOZKA', COUNT(*) FROM POLOZKA
UNION ALL SELECT 'GEN_OBJEDNAVKA', GEN_ID(GEN_OBJEDNAVKA, 0) FROM RDB$DATABASE
UNION ALL SELECT 'PRODEJCE_GRANTS', COUNT(*) FROM RDB$USER_PRIVILEGES
  WHERE RDB$RELATION_NAME = 'PRODEJCE' AND RDB$PRIVILEGE = 'M';
SQL
}
paste <(counts "$old") <(counts "$new") | awk -F'\t' '{ split($1, a, " "); split($2, b, " ");
  printf "  %-16s %12s | %12s\n", a[1], a[2], b[2] }' || status=1

step "What the installer stored"
"$bin/instkit-sys" reg query 'HKLM\Software\Firebird Project\Firebird Server\Instances' || true
"$bin/instkit-sys" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' || true
"$bin/instkit-sys" sc query FirebirdServerDefaultInstance || true
"$bin/instkit-sys" window list || true
echo "aliases.conf:"
sed 's/\r$//' "$root/aliases.conf" | grep -v '^#' | grep -v '^$' || true

step "svcswitch stop (the mode the installer stored)"
"$bin/svcswitch" stop </dev/null || status=$?
echo "windows left:"
"$bin/instkit-sys" window list || true

if [ $status -eq 0 ]; then
  step "Demo finished"
else
  step "Demo finished with failures (exit $status)"
fi
exit $status
