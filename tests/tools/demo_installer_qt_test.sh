#!/usr/bin/env bash
# The graphical demo installer runs the whole flow unattended on a virtual display against
# the Firebird test server: its status label, progress bar and log box must end up holding
# what the library wrote into its own controls, and the picture of the window is saved.
# The installation is a stand-in for the test server (make-fb-install.sh --external), so the
# server keeps running; the demo lock keeps scripts/demo.sh from borrowing the port meanwhile.
set -euo pipefail
src=${INSTKIT_SOURCE_DIR:?}
build=${INSTKIT_BINARY_DIR:?}
bin=$build/bin

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "Xvfb is not installed (scripts/install-deps.sh installs it): skipped"
  exit 77
fi

lock=/tmp/instkit-demo.lock
if [ -z "${INSTKIT_DEMO_LOCK_HELD:-}" ]; then
  INSTKIT_DEMO_LOCK_HELD=1 exec flock -s -w 900 "$lock" bash "$0" "$@"
fi

# A demo that just ended restarts the test server after it lets the lock go.
for _ in $(seq 60); do
  [ "$("$src/scripts/firebird-test-server.sh" owner)" != none ] && break
  sleep 1
done
if [ "$("$src/scripts/firebird-test-server.sh" owner)" = none ]; then
  echo "FAIL: the Firebird test server is not running (scripts/firebird-test-server.sh start)" >&2
  exit 1
fi

work=$(mktemp -d /tmp/instkit-guitest.XXXXXX)
chmod 0755 "$work"
# The databases live where the server's user can write.
data=$(mktemp -d "${INSTKIT_TEST_DB_DIR:-/tmp/instkit-fbtest}/gui.XXXXXX")
chmod 0777 "$data"
xvfb_pid=
export INSTKIT_PREFIX=$work/prefix
export INSTKIT_BINARY_DIR=$build
export INSTKIT_DEMO_PASSWORD=${INSTKIT_TEST_SYSDBA_PASSWORD:-masterkey}
cleanup() {
  # A run that failed half-way may have left the stand-in server running.
  "$bin/svcswitch" stop </dev/null >/dev/null 2>&1 || true
  [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; } || true
  rm -rf "$work" "$data"
}
trap cleanup EXIT
mkdir -p "$INSTKIT_PREFIX"

"$src/scripts/demo-prepare.sh" "$data" "$work" >"$work/prepare.log" 2>&1 ||
  { cat "$work/prepare.log" >&2; echo "FAIL: demo-prepare.sh" >&2; exit 1; }
root=$("$src/scripts/make-fb-install.sh" "$work/firebird" --external)
"$bin/instkit-sys" reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' /f >/dev/null

# Xvfb picks a free display and writes its number when it is ready.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$work/display" ] || ! kill -0 "$xvfb_pid" 2>/dev/null && break
  sleep 0.1
done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "FAIL: Xvfb did not start" >&2; exit 1; }

shot=$work/window.png
# A dialog nobody answers must not hold the suite: the runs have a time limit.
status=0
timeout -k 10 600 env DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb \
  "$bin/demo-installer-qt" --root "$root" --alias DEMO --database "$data/app.fdb" \
  --backup "$work/app.7z" --script "$src/scripts/demo/update.xml" \
  --copy-from "$data/old.fdb" --copy-into "$data/new.fdb" --copy-into-backup "$work/release.7z" \
  --screenshot "$shot" >"$work/out.txt" 2>"$work/err.txt" || status=$?
cat "$work/out.txt"

# Kept with the test results, for a person to look at.
[ ! -s "$shot" ] || cp "$shot" "$build/Testing/demo-installer-qt.png" 2>/dev/null || true

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
[ $status -eq 0 ] || { cat "$work/err.txt" >&2; fail "demo-installer-qt exited with $status"; }

# The screenshot: a PNG of a whole window.
if [ "$(head -c 8 "$shot" 2>/dev/null | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
  fail "no PNG screenshot at $shot"
elif [ "$(stat -c %s "$shot")" -lt 20000 ]; then
  fail "the screenshot is suspiciously small ($(stat -c %s "$shot") bytes)"
fi

section() {  # NAME: the lines of one part of the final report
  awk -v want="----- $1 -----" '$0 == want { on = 1; next } /^-----/ { on = 0 } on' "$work/out.txt"
}
section "log box" >"$work/log.txt"
[ "$(section "progress bar")" = 100 ] || fail "the progress bar ended at '$(section "progress bar")', not 100"
status_text=$(section "status label")
case $status_text in
  "Instalace dokončena. Poslední krok ("*"): Zastavení serveru – hotovo.") ;;
  *) fail "the status label does not show the last step: '$status_text'" ;;
esac

# The log box: the restore's lines, then the upgrade's, then the second restore's and the
# data move's, each pattern on a later line than the one before.
expect_in_order() {
  local line=0 pattern found
  for pattern in "$@"; do
    found=$(awk -v from="$line" -v pat="$pattern" 'NR > from && index($0, pat) { print NR; exit }' "$work/log.txt")
    if [ -z "$found" ]; then
      fail "the log box lacks '$pattern' after line $line"
      return
    fi
    line=$found
  done
}
expect_in_order \
  "Obnovuji databázi \"$data/app.fdb\" ze zálohy" "gbak:finishing, closing, and going home" \
  "Obnovení databáze bylo úspěšné" \
  "update na verzi 1.1.0.0" "update na verzi 1.4.0.0" "Kraj doplněn u 3 měst z 3" \
  "Obnovuji databázi \"$data/new.fdb\" ze zálohy" "Obnovení databáze bylo úspěšné" \
  "Převádím data tabulky 'POLOZKA'" "Povoluji roli 'PRODEJCE'"

# A step that fails stops the flow: its error reaches standard error (the error box closes
# itself), the status label names the step, no later step runs, and the exit code says so.
status=0
timeout -k 10 600 env DISPLAY=":$(head -n 1 "$work/display")" QT_QPA_PLATFORM=xcb \
  "$bin/demo-installer-qt" --root "$root" --alias DEMO --database "$data/app.fdb" \
  --backup "$work/missing.7z" --script "$src/scripts/demo/update.xml" --run-all \
  >"$work/out.txt" 2>"$work/err.txt" || status=$?
[ $status -eq 1 ] || fail "a failed restore: exit $status, not 1"
grep -q "^demo-installer-qt: Obnova databáze ze zálohy: ." "$work/err.txt" ||
  fail "a failed restore: the library's error is not on standard error"
[ "$(section "status label")" = "Instalace se nezdařila v kroku 6 z 10: Obnova databáze ze zálohy." ] ||
  fail "a failed restore: the status label shows '$(section "status label")'"
! grep -q "^Připojení k databázi:" "$work/out.txt" || fail "a failed restore: the flow went on"

if [ $failures -ne 0 ]; then
  echo "--- log box ---" >&2
  cat "$work/log.txt" >&2
  echo "--- stderr ---" >&2
  cat "$work/err.txt" >&2
  exit 1
fi
echo "PASS"
