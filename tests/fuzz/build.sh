#!/bin/sh
# Builds the fuzz targets with clang in BUILD_DIR. Exit 77 (skipped) when
# clang or its fuzzer runtime is not installed.
#   build.sh SOURCE_DIR BUILD_DIR
set -eu
src=$1
out=$2
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ is not installed: fuzz targets skipped"
  exit 77
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe/p.cc"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cc" -o "$probe/p" >/dev/null 2>&1; then
  echo "clang's fuzzer runtime (libclang-rt-dev) is not installed: fuzz targets skipped"
  exit 77
fi
cmake -S "$src/tests/fuzz" -B "$out" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >"$out.configure.log" 2>&1 ||
  { cat "$out.configure.log"; exit 1; }
cmake --build "$out" -j 4
