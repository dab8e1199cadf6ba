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
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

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

step "Creating the sample application database (schema 1.0) with the test server"
scripts/firebird-test-server.sh start
{
  printf "SET SQL DIALECT 3;\nCREATE DATABASE 'localhost:%s' USER 'SYSDBA' PASSWORD '%s' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;\n" \
    "$db" "$(printf '%s' "$INSTKIT_DEMO_PASSWORD" | sed "s/'/''/g")"
  cat scripts/demo/create-db.sql
} | ISC_USER=SYSDBA ISC_PASSWORD=$INSTKIT_DEMO_PASSWORD isql-fb -q -b >/dev/null
echo "created $db"

step "Packing its backup into a .7z archive with the library's archive password"
# gbak and the archive tool take their passwords from the environment, never a command line.
ISC_USER=SYSDBA ISC_PASSWORD=$INSTKIT_DEMO_PASSWORD \
  gbak -b -se localhost:service_mgr "$db" "$data/app.fbk"
"$bin/instkit-archive" --library-password --quiet pack "$demo/app.7z" "$data/app.fbk"
"$bin/instkit-archive" --library-password list "$demo/app.7z"
# The installer creates the database from the archive: nothing of it is left here.
rm -f "$db" "$data/app.fbk"

step "An older installation's database, and the new release's packed into its own archive"
# An older installation's database (UNICODE_FSS, as old installations made them) with its
# data, and the database of the new release the data moves into.
old=$data/old.fdb
new=$data/new.fdb
create_db() {  # PATH CHARSET SQL-FILE...
  local path=$1 charset=$2
  shift 2
  {
    printf "SET SQL DIALECT 3;\nSET NAMES UTF8;\nCREATE DATABASE 'localhost:%s' USER 'SYSDBA' PASSWORD '%s' PAGE_SIZE 8192 DEFAULT CHARACTER SET %s;\n" \
      "$path" "$(printf '%s' "$INSTKIT_DEMO_PASSWORD" | sed "s/'/''/g")" "$charset"
    cat "$@"
  } | ISC_USER=SYSDBA ISC_PASSWORD=$INSTKIT_DEMO_PASSWORD isql-fb -q -b >/dev/null
  echo "created $path"
}
create_db "$old" UNICODE_FSS scripts/demo/release-schema.sql scripts/demo/old-data.sql
# The new release's database ships as a backup in an archive, like the application's.
create_db "$new" UTF8 scripts/demo/release-schema.sql
ISC_USER=SYSDBA ISC_PASSWORD=$INSTKIT_DEMO_PASSWORD \
  gbak -b -se localhost:service_mgr "$new" "$data/release.fbk"
"$bin/instkit-archive" --library-password --quiet pack "$demo/release.7z" "$data/release.fbk"
rm -f "$new" "$data/release.fbk"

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

step "Running the demo installer"
status=0
"$bin/demo-installer" --root "$root" --alias DEMO --database "$db" \
  --backup "$demo/app.7z" --script scripts/demo/update.xml --autostart --keep-running \
  --copy-from "$old" --copy-into "$new" --copy-into-backup "$demo/release.7z" || status=$?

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
