#!/bin/sh
# Installs the Debian packages the project needs. Safe to run again: packages
# already present are skipped, and nothing is asked.
set -eu

PACKAGES="
build-essential cmake pkg-config make
libsqlite3-dev sqlite3
libgtest-dev libgmock-dev googletest libbenchmark-dev
libfmt-dev nlohmann-json3-dev
libcairo2-dev fontconfig fonts-liberation2
poppler-utils qpdf inkscape
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing$missing"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
