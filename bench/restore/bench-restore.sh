#!/usr/bin/env bash
# The restore benchmark, side by side in one run (rounds of: the baseline, the installer's
# restore of this build, and that of an earlier build when BENCH_BEFORE names its build
# folder, in an order that turns each round; the medians of the ratios to the baseline):
#   1. a plain backup (1,000,000 rows): the export against gbak -c -se;
#   2. the same from a .7z archive against 7z x followed by gbak -c -se, and from an .fxc
#      archive against instkit-archive extract followed by gbak -c -se;
#   3. for each, the peak temporary disk use: the temporary folder of the run (TMPDIR of
#      the restoring process, the extraction folder of the baseline), sampled with du;
#   4. the peak resident memory of the restoring process for a backup of 1 GB or more
#      (plain and .7z; goal below 64 MB; BENCH_SKIP_1G=1 leaves it out).
# The data is generated here (and kept in $BENCH_DATA between runs), never in git.
#   bench/restore/bench-restore.sh [BUILD_DIR] [ROUNDS]     needs the Firebird test server
#   BENCH_BEFORE=/path/to/other/build bench/restore/bench-restore.sh ...
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench}
rounds=${2:-3}
data=${BENCH_DATA:-/tmp/instkit-fbtest/bench-restore}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_restore_host instkit-archive -j2 >/dev/null
"$root/scripts/firebird-test-server.sh" start >/dev/null
host=$build/bin/bench_restore_host
tool=$build/bin/instkit-archive
before=${BENCH_BEFORE:+$BENCH_BEFORE/bin/bench_restore_host}
if [ -n "$before" ] && [ ! -x "$before" ]; then
  echo "no bench_restore_host in $BENCH_BEFORE/bin" >&2
  exit 1
fi

# Passwords travel in the environment only: gbak and isql read ISC_*, the library its
# archive setting, 7-Zip its standard input.
export ISC_USER=SYSDBA
export ISC_PASSWORD=${INSTKIT_TEST_SYSDBA_PASSWORD:-masterkey}
export INSTKIT_ARCHIVE_PASSWORD=bench-archive-password
mkdir -p "$data"
chmod 0777 "$data"

# make_data NAME ROWS PAYLOAD_CHARS: NAME.fbk, NAME.7z and NAME.fxc of a table of ROWS rows.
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
  if [ ! -s "$data/$name.fxc" ]; then
    "$tool" --library-password --quiet pack "$data/$name.fxc" "$data/$name.fbk"
  fi
  chmod 0644 "$data/$name.fbk" "$data/$name.7z" "$data/$name.fxc"
}

ms_now() { date +%s%N | cut -c1-13; }
# CPU milliseconds the server process has used so far (the restore's work happens there).
server_cpu_ms() {
  local pid
  pid=$(pgrep -x firebird | head -1)
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%d", ($14 + $15) * 1000 / hz }' "/proc/$pid/stat"
}
# run_ms COMMAND...: "WALL CPU PEAK" of one run: milliseconds of wall time; CPU being the
# command's own (with its children) plus the server's meanwhile, on a busy machine the
# steadier figure; PEAK the most the run's temporary folder ($run_tmp, fresh and empty,
# the server's account may enter it) held, in bytes, sampled every 50 ms. The command's
# output is kept in $data/last.log.
run_ms() {
  local t0 t1 s0 s1 own sampler
  run_tmp=$(mktemp -d "$data/tmp.XXXXXX")
  chmod 0711 "$run_tmp"
  : >"$data/running"
  echo 0 >"$data/peak.log"
  (
    peak=0
    while [ -e "$data/running" ]; do
      size=$(du -sb "$run_tmp" 2>/dev/null | cut -f1) || size=0
      if [ "${size:-0}" -gt "$peak" ]; then peak=$size; echo "$peak" >"$data/peak.log"; fi
      sleep 0.05
    done
  ) &
  sampler=$!
  s0=$(server_cpu_ms)
  t0=$(ms_now)
  TMPDIR=$run_tmp /usr/bin/time -f "%U %S" -o "$data/time.log" "$@" >"$data/last.log" 2>&1 ||
    { rm -f "$data/running"; echo "failed: $*" >&2; cat "$data/last.log" >&2; exit 1; }
  t1=$(ms_now)
  s1=$(server_cpu_ms)
  rm -f "$data/running"
  wait "$sampler"
  rm -rf "$run_tmp"
  own=$(awk '{ printf "%d", ($1 + $2) * 1000 }' "$data/time.log")
  # The empty folder itself is no use of the disk.
  echo "$((t1 - t0)) $((own + s1 - s0)) $(( $(cat "$data/peak.log") > 4096 ? $(cat "$data/peak.log") - 4096 : 0 ))"
}
# The restored database goes, and what the system still has to write of it is written
# before the next run starts, so that no run pays for the one before.
drop_target() {
  rm -f "$data/target.fdb"
  sync
}

# The baselines unpack into the run's temporary folder ($TMPDIR), as a person would.
baseline_fbk() { gbak -c -se localhost:service_mgr "$1" "$data/target.fdb"; }
baseline_7z() {
  printf '%s\n' "$INSTKIT_ARCHIVE_PASSWORD" | 7z x -y -bso0 -bsp0 -o"$TMPDIR" "$1" >/dev/null &&
    chmod 0644 "$TMPDIR"/*.fbk &&
    gbak -c -se localhost:service_mgr "$TMPDIR/$(basename "${1%.7z}").fbk" "$data/target.fdb"
}
baseline_fxc() {
  "$tool" --library-password --quiet extract "$1" "$TMPDIR" &&
    chmod 0644 "$TMPDIR"/*.fbk &&
    gbak -c -se localhost:service_mgr "$TMPDIR/$(basename "${1%.fxc}").fbk" "$data/target.fdb"
}
export -f baseline_fbk baseline_7z baseline_fxc
export data tool

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
max() { sort -g | tail -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1048576 }'; }

# compare LABEL INPUT BASELINE_FUNCTION: the whole restoring process of this build (and of
# the earlier one) against the baseline, the export call alone (an installer has loaded the
# library before) against it, the processor time all spend (their own and the server's),
# and the peak temporary disk use of each. The order within a round turns from round to
# round, so that none always runs first or last.
compare() {
  local label=$1 input=$2 baseline=$3 bw bc bp aw ac ap ow oc op c round contender
  local wall=() call=() cpu=() owall=() ocpu=() bpeaks=() apeaks=() opeaks=() bms="" ams="" oms=""
  local order=(baseline this)
  [ -n "$before" ] && order+=(earlier)
  for round in $(seq "$rounds"); do
    for ((k = 0; k < ${#order[@]}; k++)); do
      contender=${order[$(((k + round) % ${#order[@]}))]}
      drop_target
      case $contender in
        baseline) read -r bw bc bp < <(run_ms bash -c "$baseline '$input'") ;;
        this)
          read -r aw ac ap < <(run_ms "$host" "$input" "$data/target.fdb")
          c=$(sed -n 's/^call \([0-9]*\) ms.*/\1/p' "$data/last.log")
          ;;
        earlier) read -r ow oc op < <(run_ms "$before" "$input" "$data/target.fdb") ;;
      esac
    done
    drop_target
    wall+=("$(ratio "$aw" "$bw")")
    call+=("$(ratio "$c" "$bw")")
    cpu+=("$(ratio "$ac" "$bc")")
    bpeaks+=("$bp")
    apeaks+=("$ap")
    bms+="$bw "
    ams+="$aw "
    if [ -n "$before" ]; then
      owall+=("$(ratio "$ow" "$bw")")
      ocpu+=("$(ratio "$oc" "$bc")")
      opeaks+=("$op")
      oms+="$ow "
    fi
  done
  printf '%s, median of %d rounds (baseline ms: %s):\n' "$label" "$rounds" "$bms"
  printf '  this build:    wall %s (call %s)   processor time (own + server) %s   peak temporary disk %s (ms: %s)\n' \
    "$(printf '%s\n' "${wall[@]}" | median)" "$(printf '%s\n' "${call[@]}" | median)" \
    "$(printf '%s\n' "${cpu[@]}" | median)" "$(mb "$(printf '%s\n' "${apeaks[@]}" | max)")" "$ams"
  if [ -n "$before" ]; then
    printf '  earlier build: wall %s   processor time (own + server) %s   peak temporary disk %s (ms: %s)\n' \
      "$(printf '%s\n' "${owall[@]}" | median)" "$(printf '%s\n' "${ocpu[@]}" | median)" \
      "$(mb "$(printf '%s\n' "${opeaks[@]}" | max)")" "$oms"
  fi
  printf '  baseline:      peak temporary disk %s\n' "$(mb "$(printf '%s\n' "${bpeaks[@]}" | max)")"
}

make_data rows1m 1000000 60
echo "== restore of $(du -h "$data/rows1m.fbk" | cut -f1) backup, 1,000,000 rows, $rounds rounds"
compare ".fbk: the export vs gbak -c -se (goal <= 1.05)" "$data/rows1m.fbk" baseline_fbk
compare ".7z: the export vs 7z x, then gbak -c -se (goal <= 0.9)" "$data/rows1m.7z" baseline_7z
compare ".fxc: the export vs instkit-archive extract, then gbak -c -se (goal <= 0.9)" "$data/rows1m.fxc" baseline_fxc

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
