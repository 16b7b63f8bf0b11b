#!/bin/sh
# Installs the Debian packages the project needs. Safe to run again: packages
# already present are skipped, and nothing is asked.
#
#   install-deps.sh demo   what building the command and the demo needs
#   install-deps.sh test   that, plus what the test suite uses (the default)
set -eu

# Building the library and the command.
DEMO_PACKAGES="
build-essential cmake pkg-config make lld
libsqlite3-dev sqlite3 libpq-dev
libfmt-dev nlohmann-json3-dev
libcairo2-dev libdeflate-dev fontconfig fonts-liberation2
libcups2-dev libgtk-3-dev libxlsxwriter-dev gettext
libpoppler-cpp-dev
libmicrohttpd-dev libsodium-dev
"

# The test suite: its frameworks, the real readers that check the output,
# the private servers it starts (print spooler, X display, PostgreSQL), and
# the headless browser and load generator of the web office's tests.
TEST_PACKAGES="
libgtest-dev libgmock-dev googletest libbenchmark-dev
poppler-utils qpdf inkscape libwmf-bin fonts-urw-base35 libxml2-utils
cups-daemon cups-client cups-bsd cups-core-drivers
xvfb xauth xdotool imagemagick
postgresql-15
clang libclang-rt-14-dev
locales dpkg-dev
curl openssl
wine64 gcc-mingw-w64-x86-64-win32
libreoffice-draw-nogui libreoffice-calc-nogui
chromium chromium-driver python3-selenium wrk cups-ipp-utils
"

case "${1:-test}" in
  demo) PACKAGES="$DEMO_PACKAGES" ;;
  test) PACKAGES="$DEMO_PACKAGES $TEST_PACKAGES" ;;
  *) echo "usage: $0 [demo|test]" >&2; exit 2 ;;
esac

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
