#!/bin/sh
# Firebird 3 SuperServer on localhost:3050 for the tests and the demo.
#   firebird-test-server.sh start|stop|status|install|owner
# SYSDBA's password comes from $INSTKIT_TEST_SYSDBA_PASSWORD (default masterkey); the
# test databases live in $INSTKIT_TEST_DB_DIR (default /tmp/instkit-fbtest).
# A Firebird 3 that already listens on the port (the distribution's service, say) is used
# when it accepts that password; this script never stops a server it did not start.
# Run as a user with sudo, the script runs itself through sudo.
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

# Everything here needs root: packages, the security database, the server's user.
as_root() {
  [ "$(id -u)" -eq 0 ] && return 0
  command -v sudo >/dev/null 2>&1 || die "must run as root (or as a user with sudo)"
  exec sudo -E sh "$0" "$@"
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
  echo "Installing Firebird packages:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq $missing >/dev/null
}

# One marked block at the end of firebird.conf (the packaged file sets none of these).
# Srp alone: the legacy plugin compares only the first eight characters of a password.
# Answers 0 when the file changed.
MARKER="# instkit test server"
SERVER_SETTINGS="AuthServer = Srp
UserManager = Srp
WireCrypt = Enabled"
configure_server() {
  wanted="$MARKER
$SERVER_SETTINGS"
  current=$(sed -n "/^$MARKER\$/,/^\$/p" "$FB_CONF" | sed '/^$/d')
  [ "$current" = "$wanted" ] && return 1
  # Drop an older block (the marker and the settings lines after it), then append.
  sed -i "/^$MARKER\$/,/^\$/{/^$MARKER\$/d;/^\(AuthServer\|UserManager\|WireCrypt\) =/d}" "$FB_CONF"
  sed -i -e :a -e '/^\n*$/{$d;N;ba' -e '}' "$FB_CONF"  # no blank lines at the end
  printf '\n%s\n' "$wanted" >>"$FB_CONF"
  return 0
}

# The process that listens on the port, as "name (pid N)", when ss can tell.
port_owner() {
  ss -Hltnp "sport = :$PORT" 2>/dev/null |
    sed -n 's/.*users:(("\([^"]*\)",pid=\([0-9]*\).*/\1 (pid \2)/p' | head -n 1
}

# The version text of the server on the port when it accepts SYSDBA with the configured
# password ("LI-V3.0.11.33637 Firebird 3.0"); fails otherwise. The password travels in
# the environment, never on a command line.
server_version() {
  ISC_USER=SYSDBA ISC_PASSWORD=${INSTKIT_TEST_SYSDBA_PASSWORD:-masterkey} \
    fbsvcmgr "localhost/$PORT:service_mgr" info_server_version 2>/dev/null |
    sed -n 's/^Server version: //p' | grep .
}

# A server this script did not start holds the port: use it when it is a Firebird 3 that
# accepts the password, otherwise say what to do.
use_foreign_server() {
  owner=$(port_owner)
  owner=${owner:-"another program"}
  if version=$(server_version); then
    case $version in
      *-V3.*)
        echo "Using the Firebird server already listening on localhost:$PORT: $owner, $version"
        echo "Test databases: $DB_DIR"
        return 0 ;;
    esac
    die "port $PORT is held by $owner, a Firebird server of version $version; the tests need Firebird 3. Stop it (for the distribution's package: service firebird<version> stop) and run this script again"
  fi
  case $owner in
    firebird*|fbserver*|fbguard*|fb_smp_server*|ibserver*)
      die "port $PORT is held by $owner, a Firebird server that does not accept SYSDBA with the configured password. Either stop it (for the distribution's package: service firebird3.0 stop) and run this script again, or give the tests its SYSDBA password: INSTKIT_TEST_SYSDBA_PASSWORD=... (Debian keeps it in /etc/firebird/3.0/SYSDBA.password)" ;;
  esac
  die "port $PORT is held by $owner, which is not a Firebird server that accepts SYSDBA with the configured password. Stop it and run this script again"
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
  prepare_db_dir
  if server_pid >/dev/null && port_open; then
    if configure_server; then
      echo "The server settings changed; restarting"
      stop
    else
      echo "Firebird is already running on localhost:$PORT"
      echo "Test databases: $DB_DIR"
      return 0
    fi
  fi
  if port_open; then
    use_foreign_server
    return 0
  fi
  configure_server || true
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

# "ours" when this script started the server on the port, "foreign" when another
# program listens there, "none" when nothing does.
owner() {
  if server_pid >/dev/null && port_open; then echo ours
  elif port_open; then echo foreign
  else echo none; fi
}

case "${1:-}" in
  start) as_root "$@"; start ;;
  stop) as_root "$@"; stop ;;
  install) as_root "$@"; install_packages ;;
  status) status ;;
  owner) owner ;;
  *) echo "usage: $0 start|stop|status|install|owner" >&2; exit 2 ;;
esac
