#!/bin/sh
# A bounded fuzzing run of one target: every input of its regression corpus
# (tests/fuzz/corpus/TARGET, inputs that once failed and seeds) first, then
# new inputs for SECONDS. Fails on any crash, leak, sanitizer report or
# broken property; the failing input is kept in BUILD_DIR/artifacts/ -- add
# it to the corpus folder with the fix.
#   run.sh SOURCE_DIR BUILD_DIR TARGET SECONDS
set -eu
src=$1
out=$2
target=$3
seconds=$4
bin="$out/${target}_fuzz"
if [ ! -x "$bin" ]; then
  if ! command -v clang++ >/dev/null 2>&1; then
    echo "clang++ is not installed: fuzz target $target skipped"
    exit 77
  fi
  echo "fuzz target $bin was not built"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/artifacts"
"$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/$target-" "$work" "$src/tests/fuzz/corpus/$target" 2>"$work.log" ||
  { tail -n 60 "$work.log"; rm -f "$work.log"; exit 1; }
grep -E 'stat::number_of_executed_units|INITED|DONE' "$work.log" || true
rm -f "$work.log"
