#!/bin/sh
# Portfolio benchmark: a batch of generated loans printed by 1, 2, 4 and
# one-per-core workers, on SQLite and on a local PostgreSQL server, and two
# --claim batches against one server at once. Prints one table.
#
#   bench/portfolio_bench.sh [BUILD_DIR]
#
#   LOANS=10000   loans in the generated portfolio (the demo fund's loans,
#                 copied for new employees until there are this many)
#   JOBS="1 2 4 N" worker counts (N: one per core)
#   BACKENDS="SQLite PostgreSQL"  the backends to measure
#   SMALL=N       also a fund of N loans on SQLite, by the largest worker
#                 count, for a worker's memory against the fund's size
#
# Each statement is printed in full: page files with index, PDF and export.
# The ratios are measured in this one run: scaling = rate / (workers x the
# one-worker rate); PG/SQLite = the one-worker time of a statement on the
# server over the same on SQLite. Memory is each worker's resident set
# after its first loan and at its end (and its peak), and what it holds of
# its own at its end (not shared with the batch it was forked from), in
# MiB: the largest over the workers of a run.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
qelba=$(cd "$build" && pwd)/bin/qelba
loans=${LOANS:-10000}
cores=$(nproc)
jobs=${JOBS:-"1 2 4 $cores"}
work=$(mktemp -d "${TMPDIR:-/tmp}/qelba-bench-XXXXXX")
server="$work/pg"
cleanup() {
  "$here/../tests/support/pg_server.sh" stop "$server" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The demo fund, copied for employees "CODE-K" (K = 1, 2, ...) with their
# loans, ledgers and postings, until the portfolio holds $loans loans.
. "$here/grow_fund.sh"
grow_sql() {
  copies_sql "$copies"
}
copies_sql() {
  grow_fund_sql "$1"
}

echo "generating about $loans loans ..." >&2
"$qelba" init-db --demo "$work/fund.db" >/dev/null
demo=$(sqlite3 "$work/fund.db" "SELECT count(*) FROM MSP")
copies=$(( (loans + demo - 1) / demo - 1 ))
all_copies=$copies
copies_sql "$all_copies" | sqlite3 "$work/fund.db"
copies=$all_copies
sqlite3 "$work/fund.db" "ANALYZE"
made=$(sqlite3 "$work/fund.db" "SELECT count(*) FROM MSP")
echo "$made loans" >&2
# SMALL=N: a fund of N loans too, printed on SQLite by as many workers as
# the largest run, for the memory of a worker against the fund's size.
if [ -n "${SMALL:-}" ]; then
  "$qelba" init-db --demo "$work/small.db" >/dev/null
  copies_sql $(( (SMALL + demo - 1) / demo - 1 )) | sqlite3 "$work/small.db"
  copies=$all_copies
  sqlite3 "$work/small.db" "ANALYZE"
fi
conn=$("$here/../tests/support/pg_server.sh" start "$server")
"$qelba" init-db --demo "$conn" >/dev/null
if [ "$(id -u)" = 0 ]; then psql_as() { runuser -u postgres -- "$@"; }; else psql_as() { "$@"; }; fi
port=$(cat "$server/port")
grow_sql | psql_as /usr/lib/postgresql/15/bin/psql -q -h 127.0.0.1 -p "$port" -U postgres -d qelba >/dev/null
psql_as /usr/lib/postgresql/15/bin/psql -q -h 127.0.0.1 -p "$port" -U postgres -d qelba -c "VACUUM ANALYZE" >/dev/null

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# One batch: prints "seconds rate start_mib end_mib peak_mib printed failed own_mib".
run_batch() {
  out="$work/out"
  rm -rf "$out"
  said=$("$qelba" batch --db "$1" --out "$out" --jobs "$2" --as-of "2026-12-22 10:30:15" 2>&1) || true
  secs=$(echo "$said" | sed -n 's/.* in \([0-9.]*\) s (.*/\1/p')
  printed=$(echo "$said" | sed -n 's/.*: \([0-9]*\) printed.*/\1/p')
  failed=$(echo "$said" | sed -n 's/.*skipped, \([0-9]*\) failed.*/\1/p')
  mem=$(awk -F'\t' 'NR > 1 { if ($3 > s) s = $3; if ($4 > e) e = $4; if ($5 > p) p = $5; if ($6 > o) o = $6 }
    END { print s + 0, e + 0, p + 0, o + 0 }' \
    "$out/workers.tsv")
  set -- $mem
  echo "$secs $(awk -v n="$printed" -v s="$secs" 'BEGIN { printf "%.1f", n / s }') $(mib "$1") $(mib "$2") $(mib "$3") $printed $failed $(mib "$4")"
}

printf '%-10s %7s %8s %10s %8s %10s %10s %10s %10s %8s\n' backend workers seconds "stmts/s" scaling "MiB start" "MiB end" \
  "MiB peak" "MiB own" failed
sqlite_one=""
pg_one=""
for backend in ${BACKENDS:-SQLite PostgreSQL}; do
  db="$work/fund.db"
  [ "$backend" = PostgreSQL ] && db="$conn"
  one=""
  for j in $jobs; do
    set -- $(run_batch "$db" "$j")
    [ -z "$one" ] && one=$2
    scaling=$(awk -v r="$2" -v o="$one" -v j="$j" 'BEGIN { printf "%.2f", r / (j * o) }')
    printf '%-10s %7s %8s %10s %8s %10s %10s %10s %10s %8s\n' "$backend" "$j" "$1" "$2" "$scaling" "$3" "$4" "$5" "$8" "$7"
  done
  if [ "$backend" = SQLite ]; then
    sqlite_one=$one
    sqlite_most_rate=$2
    sqlite_most_secs=$1
    sqlite_most_jobs=$j
    sqlite_most_end=$4
    sqlite_most_own=$8
  else
    pg_one=$one
  fi
done
if [ -n "${SMALL:-}" ] && [ -n "${sqlite_most_jobs:-}" ]; then
  set -- $(run_batch "$work/small.db" "$sqlite_most_jobs")
  printf '%-10s %7s %8s %10s %8s %10s %10s %10s %10s %8s   (%s loans)\n' SQLite "$sqlite_most_jobs" "$1" "$2" "" "$3" \
    "$4" "$5" "$8" "$7" "$6"
  awk -v b="$sqlite_most_end" -v s="$4" -v bo="$sqlite_most_own" -v so="$8" 'BEGIN {
    printf "memory of a worker at the end, this fund / the small one: resident %.2f, its own %.2f (goal: flat in the fund size)\n",
      b / s, bo / so }'
fi
echo
if [ -n "${sqlite_most_jobs:-}" ]; then
  echo "SQLite portfolio, $sqlite_most_jobs workers: $sqlite_most_secs s for $made loans (goal at most 40 s at 100,000 loans on 15 cores)"
fi
if [ -n "$sqlite_one" ] && [ -n "$pg_one" ]; then
  awk -v s="$sqlite_one" -v p="$pg_one" 'BEGIN { printf "one statement on PostgreSQL / on SQLite (one worker): %.2f x (goal <= 1.5)\n", s / p }'
fi

# Two claim batches at once against one server, into one folder.
out="$work/claims"
half=$(( cores / 2 > 0 ? cores / 2 : 1 ))
start=$(date +%s.%N)
"$qelba" batch --db "$conn" --out "$out" --claim --batch bench --jobs "$half" >/dev/null 2>&1 &
first=$!
"$qelba" batch --db "$conn" --out "$out" --claim --batch bench --jobs "$half" >/dev/null 2>&1 || true
wait "$first" || true
end=$(date +%s.%N)
total=$(grep -h '^ok' "$out"/manifest-*.tsv | wc -l)
once=$(grep -h '^ok' "$out"/manifest-*.tsv | cut -f4 | sort | uniq -c | awk '$1 == 1' | wc -l)
folders=$(find "$out" -mindepth 1 -maxdepth 1 -type d ! -name '.*' | wc -l)
awk -v t="$total" -v o="$once" -v f="$folders" -v s="$start" -v e="$end" -v h="$half" 'BEGIN {
  printf "two --claim batches of %d workers each: %d loans printed, %d exactly once, %d folders, %.1f s (%.1f stmts/s)\n",
    h, t, o, f, e - s, t / (e - s) }'
if [ -n "${sqlite_most_rate:-}" ]; then
  awk -v t="$total" -v s="$start" -v e="$end" -v r="$sqlite_most_rate" -v j="$sqlite_most_jobs" 'BEGIN {
    printf "the two claim batches / the SQLite portfolio on %d workers: %.2f of its rate (goal at least 0.5)\n",
      j, t / (e - s) / r }'
fi
echo "cores: $(nproc); load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
