#!/bin/sh
# Firebird 3 SuperServer on localhost:3050 for the tests and the demo.
#   firebird-test-server.sh start|stop|status
# SYSDBA's password comes from $INSTKIT_TEST_SYSDBA_PASSWORD (default masterkey); the
# test databases live in $INSTKIT_TEST_DB_DIR (default /tmp/instkit-fbtest).
set -eu

FB_PACKAGES="firebird3.0-server firebird3.0-utils firebird3.0-examples firebird3.0-common-doc firebird-dev libfbclient2"
FB_CONF=/etc/firebird/3.0/firebird.conf
SECURITY_DB=/var/lib/firebird/3.0/system/security3.fdb
FBGUARD=/usr/sbin/fbguard
FBSERVER=/usr/sbin/firebird
ISQL=/usr/bin/isql-fb
RUN_DIR=/run/firebird3.0
PID_FILE=$RUN_DIR/instkit-fbserver.pid
FB_USER=firebird
PORT=3050
START_TIMEOUT=30
DB_DIR=${INSTKIT_TEST_DB_DIR:-/tmp/instkit-fbtest}

die() { echo "firebird-test-server: $*" >&2; exit 1; }

need_root() {
  [ "$(id -u)" -eq 0 ] || die "must run as root to $1"
}

port_open() {
  # bash's /dev/tcp is not in every sh; ss is in iproute2, present on Debian.
  if command -v ss >/dev/null 2>&1; then
    ss -Hltn "sport = :$PORT" 2>/dev/null | grep -q LISTEN
  else
    (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null
  fi
}

server_pid() {
  [ -s "$PID_FILE" ] || return 1
  pid=$(cat "$PID_FILE")
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
  echo "$pid"
}

install_packages() {
  missing=""
  for p in $FB_PACKAGES; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  [ -z "$missing" ] && return 0
  need_root "install$missing"
  echo "Installing Firebird packages:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq $missing >/dev/null
}

# One marked block at the end of firebird.conf (the packaged file sets none of these).
configure_server() {
  marker="# instkit test server"
  if ! grep -qF "$marker" "$FB_CONF"; then
    cat >>"$FB_CONF" <<EOF

$marker
AuthServer = Srp, Legacy_Auth
UserManager = Srp
WireCrypt = Enabled
EOF
  fi
}

# Embedded isql on the security database; the server must not hold it. The password
# travels on isql's standard input only, its quotes doubled for the SQL literal.
set_sysdba_password() {
  password=${INSTKIT_TEST_SYSDBA_PASSWORD:-masterkey}
  literal=$(printf '%s' "$password" | sed "s/'/''/g")
  printf "create or alter user SYSDBA password '%s' using plugin Srp;\ncommit;\n" "$literal" |
    setpriv --reuid="$FB_USER" --regid="$FB_USER" --init-groups \
      env ISC_USER= ISC_PASSWORD= "$ISQL" -q -b -user SYSDBA "$SECURITY_DB" >/dev/null ||
    die "could not set the SYSDBA password in $SECURITY_DB"
}

prepare_db_dir() {
  if [ -L "$DB_DIR" ] || { [ -e "$DB_DIR" ] && [ ! -d "$DB_DIR" ]; }; then
    die "$DB_DIR exists and is not a folder"
  fi
  mkdir -p "$DB_DIR"
  chown "$FB_USER:$FB_USER" "$DB_DIR"
  chmod 1777 "$DB_DIR"
}

start() {
  install_packages
  need_root "start the server"
  prepare_db_dir
  if server_pid >/dev/null && port_open; then
    echo "Firebird is already running on localhost:$PORT"
    echo "Test databases: $DB_DIR"
    return 0
  fi
  port_open && die "port $PORT is taken by another program"
  configure_server
  set_sysdba_password
  mkdir -p "$RUN_DIR"
  chown "$FB_USER:$FB_USER" "$RUN_DIR"
  chmod 0770 "$RUN_DIR"
  rm -f "$PID_FILE"
  setpriv --reuid="$FB_USER" --regid="$FB_USER" --init-groups \
    "$FBGUARD" -daemon -forever -pidfile "$PID_FILE" </dev/null >/dev/null 2>&1 ||
    die "fbguard did not start"
  i=0
  while ! port_open; do
    i=$((i + 1))
    [ "$i" -le $((START_TIMEOUT * 5)) ] || die "the server did not listen on port $PORT within ${START_TIMEOUT}s"
    sleep 0.2
  done
  echo "Firebird is running on localhost:$PORT"
  echo "Test databases: $DB_DIR"
}

stop() {
  need_root "stop the server"
  if ! pid=$(server_pid); then
    echo "Firebird is not running (started by this script)"
    return 0
  fi
  # The guardian restarts a server that dies; stop the guardian first.
  guard=$(ps -o ppid= -p "$pid" | tr -d ' ')
  if [ -n "$guard" ] && [ "$(ps -o comm= -p "$guard")" = "fbguard" ]; then
    kill "$guard" 2>/dev/null || true
  fi
  kill "$pid" 2>/dev/null || true
  i=0
  while kill -0 "$pid" 2>/dev/null; do
    i=$((i + 1))
    [ "$i" -le 100 ] || die "server process $pid did not stop"
    sleep 0.2
  done
  rm -f "$PID_FILE"
  echo "Firebird stopped"
}

status() {
  if pid=$(server_pid) && port_open; then
    echo "Firebird is running on localhost:$PORT (pid $pid)"
    echo "Test databases: $DB_DIR"
  elif port_open; then
    echo "Port $PORT is open, but not by a server this script started"
    echo "Test databases: $DB_DIR"
  else
    echo "Firebird is not running"
    return 3
  fi
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status) status ;;
  *) echo "usage: $0 start|stop|status" >&2; exit 2 ;;
esac
