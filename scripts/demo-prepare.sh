#!/usr/bin/env bash
# The demo's sample data, made with the Firebird server on localhost:3050: the application
# database at schema 1.0 packed into ARCHIVES/app.7z, an older installation's database
# DATA/old.fdb with its data, and the new release's database packed into
# ARCHIVES/release.7z. The archives carry the library's archive password. DATA must be a
# folder the server's user can write; nothing but old.fdb is left in it.
# Used by scripts/demo.sh and the graphical demo installer's test.
#
# usage: demo-prepare.sh DATA ARCHIVES [--start-server]
#   --start-server  start the test server (scripts/firebird-test-server.sh) first
# Needs $INSTKIT_DEMO_PASSWORD (SYSDBA's password) and the built tools in
# $INSTKIT_BINARY_DIR/bin (default build/bin).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=${here%/scripts}

data=${1:?usage: demo-prepare.sh DATA ARCHIVES [--start-server]}
archives=${2:?usage: demo-prepare.sh DATA ARCHIVES [--start-server]}
start_server=0
[ "${3:-}" = --start-server ] && start_server=1
bin=${INSTKIT_BINARY_DIR:-$repo/build}/bin
: "${INSTKIT_DEMO_PASSWORD:?set SYSDBA password in INSTKIT_DEMO_PASSWORD}"

step() { printf '\n== %s\n' "$*"; }

# The password goes to isql on its standard input, its quotes doubled for the SQL literal;
# gbak and the archive tool take theirs from the environment, never a command line.
literal=$(printf '%s' "$INSTKIT_DEMO_PASSWORD" | sed "s/'/''/g")
isql() { ISC_USER=SYSDBA ISC_PASSWORD=$INSTKIT_DEMO_PASSWORD isql-fb -q -b >/dev/null; }
backup() {  # DATABASE BACKUP
  ISC_USER=SYSDBA ISC_PASSWORD=$INSTKIT_DEMO_PASSWORD gbak -b -se localhost:service_mgr "$1" "$2"
}

db=$data/app.fdb
step "Creating the sample application database (schema 1.0) with the test server"
[ $start_server -eq 1 ] && "$repo/scripts/firebird-test-server.sh" start
{
  printf "SET SQL DIALECT 3;\nCREATE DATABASE 'localhost:%s' USER 'SYSDBA' PASSWORD '%s' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;\n" \
    "$db" "$literal"
  cat "$repo/scripts/demo/create-db.sql"
} | isql
echo "created $db"

step "Packing its backup into a .7z archive with the library's archive password"
backup "$db" "$data/app.fbk"
"$bin/instkit-archive" --library-password --quiet pack "$archives/app.7z" "$data/app.fbk"
"$bin/instkit-archive" --library-password list "$archives/app.7z"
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
      "$path" "$literal" "$charset"
    cat "$@"
  } | isql
  echo "created $path"
}
create_db "$old" UNICODE_FSS "$repo/scripts/demo/release-schema.sql" "$repo/scripts/demo/old-data.sql"
# The new release's database ships as a backup in an archive, like the application's.
create_db "$new" UTF8 "$repo/scripts/demo/release-schema.sql"
backup "$new" "$data/release.fbk"
"$bin/instkit-archive" --library-password --quiet pack "$archives/release.7z" "$data/release.fbk"
rm -f "$new" "$data/release.fbk"
