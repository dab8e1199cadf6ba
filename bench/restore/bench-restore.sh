#!/usr/bin/env bash
# The restore benchmark, side by side in one run (pairs A B A B ..., the median of the
# ratios A/B):
#   1. the installer's restore of a plain backup (1,000,000 rows) against gbak -c -se;
#   2. the same from a .7z archive against 7z x followed by gbak -c -se;
#   3. the peak resident memory of the restoring process for a backup of 1 GB or more
#      (plain and .7z; goal below 64 MB).
# The data is generated here (and kept in $BENCH_DATA between runs), never in git.
#   bench/restore/bench-restore.sh [BUILD_DIR] [ROUNDS]     needs the Firebird test server
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
rounds=${2:-3}
data=${BENCH_DATA:-/tmp/instkit-fbtest/bench-restore}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_restore_host -j2 >/dev/null
"$root/scripts/firebird-test-server.sh" start >/dev/null
host=$build/bin/bench_restore_host

# Passwords travel in the environment only: gbak and isql read ISC_*, the library its
# archive setting, 7-Zip its standard input.
export ISC_USER=SYSDBA
export ISC_PASSWORD=${INSTKIT_TEST_SYSDBA_PASSWORD:-masterkey}
export INSTKIT_ARCHIVE_PASSWORD=bench-archive-password
mkdir -p "$data"
chmod 0777 "$data"

# make_data NAME ROWS PAYLOAD_CHARS: NAME.fbk and NAME.7z of a table of ROWS rows.
make_data() {
  local name=$1 rows=$2 width=$3 db=$data/$1.fdb
  if [ ! -s "$data/$name.fbk" ]; then
    echo "generating $name: $rows rows of $width characters" >&2
    rm -f "$db"
    isql-fb -q -b >/dev/null <<SQL
create database 'localhost:$db' page_size 8192 default character set UTF8;
create table T (ID integer not null primary key, NAME varchar(40), PAYLOAD varchar($width), CREATED timestamp);
commit;
set term ^;
execute block as
  declare i integer = 0;
  declare u varchar(36);
begin
  while (i < $rows) do begin
    u = uuid_to_char(gen_uuid());
    insert into T values (:i, 'row ' || :i, rpad(:u, $width, :u || reverse(:u)), current_timestamp);
    i = i + 1;
  end
end^
set term ;^
commit;
SQL
    gbak -b -se localhost:service_mgr "$db" "$data/$name.fbk"
    echo "drop database;" | isql-fb -q -b "localhost:$db" >/dev/null
  fi
  if [ ! -s "$data/$name.7z" ]; then
    printf '%s\n' "$INSTKIT_ARCHIVE_PASSWORD" | 7z a -t7z -mx1 -p -bso0 -bsp0 "$data/$name.7z" "$data/$name.fbk" >/dev/null
  fi
  chmod 0644 "$data/$name.fbk" "$data/$name.7z"
}

ms_now() { date +%s%N | cut -c1-13; }
# run_ms COMMAND...: wall milliseconds of one run (its output kept in $data/last.log).
run_ms() {
  local t0 t1
  t0=$(ms_now)
  "$@" >"$data/last.log" 2>&1 || { echo "failed: $*" >&2; cat "$data/last.log" >&2; exit 1; }
  t1=$(ms_now)
  echo $((t1 - t0))
}
drop_target() { rm -f "$data/target.fdb"; }

baseline_fbk() { gbak -c -se localhost:service_mgr "$1" "$data/target.fdb"; }
baseline_7z() {
  local tmp rc=0
  tmp=$(mktemp -d "$data/x.XXXXXX")
  chmod 0755 "$tmp"
  printf '%s\n' "$INSTKIT_ARCHIVE_PASSWORD" | 7z x -y -bso0 -bsp0 -o"$tmp" "$1" >/dev/null &&
    gbak -c -se localhost:service_mgr "$tmp/$(basename "${1%.7z}").fbk" "$data/target.fdb" || rc=$?
  rm -rf "$tmp"
  return $rc
}
export -f baseline_fbk baseline_7z
export data

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# compare LABEL INPUT BASELINE_FUNCTION
compare() {
  local label=$1 input=$2 baseline=$3 a b ratios="" as="" bs=""
  for _ in $(seq "$rounds"); do
    drop_target
    a=$(run_ms "$host" "$input" "$data/target.fdb")
    drop_target
    b=$(run_ms bash -c "$baseline '$input'")
    drop_target
    as+="$a"$'\n'
    bs+="$b"$'\n'
    ratios+=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')$'\n'
  done
  printf '%-44s export %6d ms   baseline %6d ms   ratio %s (goal <= 1.05)\n' "$label" \
    "$(printf '%s' "$as" | median)" "$(printf '%s' "$bs" | median)" "$(printf '%s' "$ratios" | median)"
}

make_data rows1m 1000000 60
echo "== restore of $(du -h "$data/rows1m.fbk" | cut -f1) backup, 1,000,000 rows, $rounds pairs"
compare ".fbk: export vs gbak -c -se" "$data/rows1m.fbk" baseline_fbk
compare ".7z: export vs 7z x + gbak -c -se" "$data/rows1m.7z" baseline_7z

if [ "${BENCH_SKIP_1G:-0}" != 1 ]; then
  make_data rows1g 1000000 1000
  echo "== peak resident memory of the restoring process, $(du -h "$data/rows1g.fbk" | cut -f1) backup (goal < 64 MB)"
  for input in "$data/rows1g.fbk" "$data/rows1g.7z"; do
    drop_target
    run_ms "$host" "$input" "$data/target.fdb" >/dev/null
    printf '%-10s %s\n' "${input##*.}:" "$(cat "$data/last.log")"
  done
  drop_target
fi
