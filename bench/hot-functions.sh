#!/bin/sh
# hot-functions.sh [BUILD]: writes bench/hot_functions.txt, the functions
# of the command that a start and a typical statement (page files and PDF of
# the demo loan) run, as callgrind counts them in a run of BUILD/bin/qelba.
# The command's link puts these functions side by side. Run it again when the
# code has changed much; a name that is gone is passed over by the link.
set -eu
build=${1:-build}
qelba=$build/bin/qelba
here=$(cd "$(dirname "$0")/.." && pwd)
out=$here/bench/hot_functions.txt
if ! command -v valgrind >/dev/null 2>&1; then
  echo "hot-functions: needs valgrind (apt-get install valgrind)" >&2
  exit 2
fi
if [ ! -x "$qelba" ]; then
  echo "hot-functions: $qelba not found; build the command first (make light)" >&2
  exit 2
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$qelba" init-db --demo "$dir/demo.db" >/dev/null
profile() {
  if ! valgrind --tool=callgrind --demangle=no --callgrind-out-file="$dir/cg.%p" "$qelba" "$@" \
      >/dev/null 2>"$dir/log"; then
    cat "$dir/log" >&2
    echo "hot-functions: qelba $* failed under valgrind" >&2
    exit 1
  fi
}
profile --version
profile statement --db "$dir/demo.db" --employee 1001 --loan P-2026-001 --user demo \
  --destination MetaFile --stem "$dir/s" --pdf "$dir/s.pdf"
# Every function named in the profiles (fn= and cfn= lines name a function
# the first time its number appears) that the program defines, sorted: all
# of them run, so their order among themselves matters little, and a sorted
# list changes only where the code did.
nm --defined-only "$qelba" | awk '$2 ~ /^[tTwW]$/ { print $3 }' | sort -u > "$dir/defined"
cat "$dir"/cg.* | sed -n 's/^c\{0,1\}fn=([0-9]*) \(.*\)$/\1/p' | sort -u > "$dir/ran"
comm -12 "$dir/defined" "$dir/ran" > "$out.new"
mv "$out.new" "$out"
echo "hot-functions: $(wc -l < "$out") functions written to $out"
