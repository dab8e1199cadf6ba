#!/usr/bin/env bash
# The set-up scripts on a machine without the project's packages, as root and as a user
# with sudo: stand-ins for dpkg-query, apt-get, sudo and id record what would run (the id
# stand-in answers the user's number, or 0 under the sudo stand-in).
set -euo pipefail
src=${INSTKIT_SOURCE_DIR:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
mkdir -p "$work/bin" "$work/log"

# dpkg-query: every package is missing unless $STUB_INSTALLED says otherwise.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
for last; do :; done
echo "$last" >>"$STUB_LOG/queried"
[ -n "${STUB_INSTALLED:-}" ] && printf 'install ok installed'
[ -n "${STUB_INSTALLED:-}" ]
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "uid=$(id -u) $*" >>"$STUB_LOG/apt-get"
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/bin/sh
echo "$*" >>"$STUB_LOG/sudo"
[ "$1" = -E ] && shift
STUB_UID=0 exec "$@"
STUB
cat >"$work/bin/id" <<'STUB'
#!/bin/sh
[ "$1" = -u ] && { echo "$STUB_UID"; exit 0; }
exec /usr/bin/id "$@"
STUB
chmod 0755 "$work/bin"/*

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run AS SCRIPT ARGS...: AS is root or user (number 1000).
run() {
  local uid=0
  [ "$1" = root ] || uid=1000
  shift
  rm -f "$work/log"/*
  env "PATH=$work/bin:/usr/bin:/bin" "STUB_LOG=$work/log" "STUB_INSTALLED=${STUB_INSTALLED:-}" \
    "STUB_UID=$uid" timeout 20 "$@" >"$work/out" 2>&1 </dev/null
}

# Every package the script asked about was handed to one apt-get install, after an update.
check_installs_all() {
  local what=$1
  local install
  install=$(grep ' install ' "$work/log/apt-get" 2>/dev/null | head -n 1) ||
    { fail "$what: apt-get install never ran: $(tail -n 3 "$work/out")"; return; }
  grep -q ' update' "$work/log/apt-get" || fail "$what: no apt-get update"
  local p
  while read -r p; do
    case " $install " in *" $p "*) ;; *) fail "$what: $p was not installed ($install)" ;; esac
  done <"$work/log/queried"
}

for script in "install-deps.sh" "firebird-test-server.sh install"; do
  # shellcheck disable=SC2086
  set -- $script
  name=$1; shift
  run root bash "$src/scripts/$name" "$@" || fail "$script as root: exit $? $(tail -n 3 "$work/out")"
  check_installs_all "$script as root"
  [ ! -e "$work/log/sudo" ] || fail "$script as root went through sudo"
  grep -q "uid=0 " "$work/log/apt-get" || fail "$script as root: apt-get not run as root"

  run user bash "$src/scripts/$name" "$@" || fail "$script as a user: exit $? $(tail -n 3 "$work/out")"
  check_installs_all "$script as a user"
  grep -q -- "-E " "$work/log/sudo" 2>/dev/null || fail "$script as a user did not go through sudo -E"
  grep -q "uid=0 " "$work/log/apt-get" 2>/dev/null || fail "$script as a user: apt-get not run as root"

  STUB_INSTALLED=1 run root bash "$src/scripts/$name" "$@" || fail "$script with everything installed: exit $?"
  [ ! -e "$work/log/apt-get" ] || fail "$script with everything installed ran apt-get"
done

# Without sudo a user gets a message that says what to do.
rm "$work/bin/sudo"
if run user bash "$src/scripts/firebird-test-server.sh" start; then
  fail "firebird-test-server.sh start without root or sudo succeeded"
fi
grep -q "must run as root" "$work/out" || fail "no clear message without sudo: $(cat "$work/out")"

[ "$failures" -eq 0 ] && echo "all install-script cases passed"
exit $((failures > 0))
