#!/bin/sh
# A batch worker on a PostgreSQL server against the same on SQLite: one
# worker prints the demo fund grown to LOANS loans (default 540) from each,
# in turns, RUNS times (default 5); the median time of a statement on each
# and their ratio (goal: at most 1.6).
#
#   bench/pg_batch_bench.sh [BUILD_DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
qelba=$(cd "$build" && pwd)/bin/qelba
loans=${LOANS:-540}
runs=${RUNS:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/qelba-pgbatch-XXXXXX")
server="$work/pg"
cleanup() {
  "$here/../tests/support/pg_server.sh" stop "$server" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The demo fund copied for employees "CODE-K" until it holds $loans loans.
. "$here/grow_fund.sh"
copies=$(grow_fund_copies "$loans")
grow_sql() { grow_fund_sql "$copies"; }

"$qelba" init-db --demo "$work/fund.db" >/dev/null
grow_sql | sqlite3 "$work/fund.db"
sqlite3 "$work/fund.db" "ANALYZE"
conn=$("$here/../tests/support/pg_server.sh" start "$server")
"$qelba" init-db --demo "$conn" >/dev/null
if [ "$(id -u)" = 0 ]; then psql_as() { runuser -u postgres -- "$@"; }; else psql_as() { "$@"; }; fi
port=$(cat "$server/port")
grow_sql | psql_as /usr/lib/postgresql/15/bin/psql -q -h 127.0.0.1 -p "$port" -U postgres -d qelba >/dev/null
psql_as /usr/lib/postgresql/15/bin/psql -q -h 127.0.0.1 -p "$port" -U postgres -d qelba -c "VACUUM ANALYZE" >/dev/null

# Milliseconds a statement in one batch of one worker.
per_statement() {
  rm -rf "$work/out"
  said=$("$qelba" batch --db "$1" --out "$work/out" --jobs 1 --as-of "2026-12-22 10:30:15" 2>&1) || true
  echo "$said" | sed -n 's/.*(\([0-9.]*\) statements\/s.*/\1/p' | awk '{ printf "%.3f\n", 1000 / $1 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/pg.ms"
: >"$work/lite.ms"
r=0
while [ $r -lt "$runs" ]; do
  per_statement "$conn" >>"$work/pg.ms"
  per_statement "$work/fund.db" >>"$work/lite.ms"
  r=$((r + 1))
done
pg=$(median <"$work/pg.ms")
lite=$(median <"$work/lite.ms")
printf '\n| batch, one worker, %s loans | median ms a statement |\n|---|---:|\n' "$((28 * (copies + 1)))"
printf '| PostgreSQL (loopback) | %s |\n| SQLite | %s |\n' "$pg" "$lite"
awk -v p="$pg" -v l="$lite" -v n="$runs" 'BEGIN { printf "\nPostgreSQL / SQLite, batch: %.2f (goal at most 1.6; %d batches each, in turns)\n", p / l, n }'
