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
# CPU milliseconds the server process has used so far (the restore's work happens there).
server_cpu_ms() {
  local pid
  pid=$(pgrep -x firebird | head -1)
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%d", ($14 + $15) * 1000 / hz }' "/proc/$pid/stat"
}
# run_ms COMMAND...: "WALL CPU" in milliseconds of one run, CPU being the command's own
# (with its children) plus the server's meanwhile: on a busy machine the steadier figure.
# The command's output is kept in $data/last.log.
run_ms() {
  local t0 t1 s0 s1 own
  s0=$(server_cpu_ms)
  t0=$(ms_now)
  /usr/bin/time -f "%U %S" -o "$data/time.log" "$@" >"$data/last.log" 2>&1 ||
    { echo "failed: $*" >&2; cat "$data/last.log" >&2; exit 1; }
  t1=$(ms_now)
  s1=$(server_cpu_ms)
  own=$(awk '{ printf "%d", ($1 + $2) * 1000 }' "$data/time.log")
  echo "$((t1 - t0)) $((own + s1 - s0))"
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

# compare LABEL INPUT BASELINE_FUNCTION: the whole restoring process against the baseline,
# the export call alone (an installer has loaded the library before) against it, and the
# processor time both spend (their own and the server's).
compare() {
  local label=$1 input=$2 baseline=$3 a c b wall=() call=() cpu=() aw ac bw bc
  for _ in $(seq "$rounds"); do
    drop_target
    read -r aw ac < <(run_ms "$host" "$input" "$data/target.fdb")
    c=$(sed -n 's/^call \([0-9]*\) ms.*/\1/p' "$data/last.log")
    drop_target
    read -r bw bc < <(run_ms bash -c "$baseline '$input'")
    drop_target
    wall+=("$(awk -v a="$aw" -v b="$bw" 'BEGIN { printf "%.3f", a / b }')")
    call+=("$(awk -v a="$c" -v b="$bw" 'BEGIN { printf "%.3f", a / b }')")
    cpu+=("$(awk -v a="$ac" -v b="$bc" 'BEGIN { printf "%.3f", a / b }')")
    a+="$aw "
    b+="$bw "
  done
  printf '%s (goal <= 1.05), median of %d pairs:\n' "$label" "$rounds"
  printf '  wall: process %s   call %s   (export ms: %s; baseline ms: %s)\n' \
    "$(printf '%s\n' "${wall[@]}" | median)" "$(printf '%s\n' "${call[@]}" | median)" "$a" "$b"
  printf '  processor time (own + server): %s   (pairs: %s)\n' "$(printf '%s\n' "${cpu[@]}" | median)" "${cpu[*]}"
}

make_data rows1m 1000000 60
echo "== restore of $(du -h "$data/rows1m.fbk" | cut -f1) backup, 1,000,000 rows, $rounds pairs"
compare ".fbk: the export vs gbak -c -se" "$data/rows1m.fbk" baseline_fbk
compare ".7z: the export vs 7z x, then gbak -c -se" "$data/rows1m.7z" baseline_7z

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
