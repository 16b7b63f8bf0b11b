#!/bin/sh
# Installs the build into a private prefix, checks what is there, then
# builds the README's C host with pkg-config against the installed library
# and runs it on the demo database.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/qelba-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; fail "install failed"; }

pc=$(find "$prefix" -name qelba.pc)
[ -n "$pc" ] || fail "no qelba.pc"
export PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir qelba)
for f in bin/qelba include/qelba.h share/man/man1/qelba.1 share/man/man3/qelba.3; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
[ -f "$libdir/libqelba.so.1.0.0" ] || fail "libqelba.so.1.0.0 is not in $libdir"
[ -L "$libdir/libqelba.so.1" ] && [ -L "$libdir/libqelba.so" ] || fail "the library's links are missing"
# Each library once: the desktop module in LIBDIR/qelba only.
[ "$(find "$prefix" -name 'libqelba-desktop.so*' | wc -l)" = 1 ] || fail "the desktop module is installed more than once"
readelf -d "$libdir/libqelba.so.1.0.0" | grep -q 'SONAME.*\[libqelba\.so\.1\]' || fail "soname is not libqelba.so.1"
man -l "$prefix/share/man/man1/qelba.1" > /dev/null 2>&1 || fail "qelba(1) does not format"
# The catalogues beside the command.
LANG=es_CO.UTF-8 "$prefix/bin/qelba" --help | grep -q '^Uso:' || fail "the installed command does not speak Spanish"
LANG=en_US.UTF-8 "$prefix/bin/qelba" --help | grep -q '^Usage:' || fail "the installed command does not speak English"
# Only the C entry points are exported.
if nm -D --defined-only "$libdir/libqelba.so.1" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }' |
   grep -v -e '^QELBA$' -e '^qelba_' | grep -q .; then
  fail "libqelba exports more than its C interface"
fi

# The README's example, exactly as it stands there.
awk '/<!-- host example -->/ { found = 1; next }
     found && /^```c$/ { code = 1; next }
     code && /^```$/ { exit }
     code { print }' "$source/README.md" > "$work/host.c"
[ -s "$work/host.c" ] || fail "no C example in the README"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror "$work/host.c" $(pkg-config --cflags --libs qelba) -o "$work/host" \
  || fail "the README's example does not build against the installed library"

"$prefix/bin/qelba" init-db --demo "$work/demo.db" > /dev/null
mkdir "$work/out"
LD_LIBRARY_PATH=$libdir "$work/host" "$work/demo.db" "$work/out/statement" > "$work/host.out" 2>&1 \
  || { cat "$work/host.out"; fail "the example did not produce the statement"; }
grep -q "QELBA answered 1 (statement produced)" "$work/host.out" || fail "unexpected answer: $(cat "$work/host.out")"
[ -f "$work/out/statement001.wmf" ] && [ -f "$work/out/statement002.wmf" ] && [ -f "$work/out/statement.wsy" ] \
  || fail "no page files"
# The same statement as the command prints.
"$prefix/bin/qelba" statement --db "$work/demo.db" --employee 1001 --loan P-2026-001 --destination MetaFile \
  --stem "$work/out/cmd" > /dev/null
[ "$(wc -l < "$work/out/statement.wsy")" = "$(wc -l < "$work/out/cmd.wsy")" ] || fail "page counts differ"
# The desktop windows: the installed command loads the installed module
# (here on a display nobody serves, so that no window opens).
[ -f "$libdir/qelba/libqelba-desktop.so" ] || fail "the desktop module is not in $libdir/qelba"
n=700
while [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
DISPLAY=:$n LD_DEBUG=files "$prefix/bin/qelba" statement --db "$work/demo.db" --employee 1001 --loan P-2026-001 \
  --preview window > "$work/desktop.out" 2>&1 || true
grep -q "the display does not open" "$work/desktop.out" || fail "the installed command does not find its desktop module"
grep -q "file=$(cd "$libdir" && pwd -P)/qelba/libqelba-desktop.so" "$work/desktop.out" \
  || fail "the installed command loads a desktop module that is not the installed one"
# verify reads a PDF another program rewrote through the installed reader
# module.
[ -f "$libdir/qelba/libqelba-pdfread.so" ] || fail "the PDF reader module is not in $libdir/qelba"
"$prefix/bin/qelba" statement --db "$work/demo.db" --employee 1001 --loan P-2026-001 --destination Impresora \
  --preview none --pdf "$work/s.pdf" > /dev/null || fail "the installed command writes no PDF"
qpdf --object-streams=generate "$work/s.pdf" "$work/rewritten.pdf"
LD_DEBUG=files "$prefix/bin/qelba" verify "$work/rewritten.pdf" --db "$work/demo.db" > "$work/verify.out" 2>&1 \
  || fail "the installed command does not verify a rewritten PDF"
grep -q "file=$(cd "$libdir" && pwd -P)/qelba/libqelba-pdfread.so" "$work/verify.out" \
  || fail "the installed command loads a PDF reader module that is not the installed one"
echo "install test: passed"
