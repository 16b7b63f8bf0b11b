#!/bin/sh
# A private CUPS scheduler for tests: its own configuration, spool, cache,
# state, logs and temporary folders inside DIR, listening on a socket in DIR
# and on a free loopback port. Nothing of the machine's own CUPS is used.
#
#   private-cupsd.sh start DIR        start it (DIR is created); prints the
#                                     environment a client needs:
#                                       eval "$(private-cupsd.sh start DIR)"
#   private-cupsd.sh stop DIR         stop it (by the pid it recorded)
#   private-cupsd.sh add DIR NAME pdf|ps
#                                     one more queue writing to DIR/out/NAME
#   private-cupsd.sh wait DIR JOB     wait until job JOB (a number) has ended;
#                                     prints its final state; exit 0 only
#                                     when it completed
#   private-cupsd.sh env DIR          the client environment again
#
# "start" creates two queues on file devices, both writing what they receive
# unchanged (a plain copy through gziptoany; a raw queue would write
# nothing):
#   qelba-pdf   takes PDF (the default destination), writes DIR/out/qelba-pdf
#   qelba-ps    takes only PostScript, writes DIR/out/qelba-ps
# A file device replaces its file with every job. Client tools (lp, lpstat,
# lpadmin) and libcups find the scheduler through CUPS_SERVER.
set -eu

usage() {
  sed -n '2,/^set -eu/p' "$0" | sed -e '/^set -eu/d' -e 's/^# \{0,1\}//' >&2
  exit 2
}

[ $# -ge 2 ] || usage
cmd=$1
dir=$2

free_port() {
  # A port nobody listens on: bind port 0 and read what the kernel gave.
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()' 2>/dev/null && return
  # No python: try ports from a pseudo-random start until one is free.
  p=$(( 20000 + $$ % 20000 ))
  while ss -ltn 2>/dev/null | grep -q ":$p "; do p=$((p + 1)); done
  echo "$p"
}

client_env() {
  echo "CUPS_SERVER=$dir/cups.sock; export CUPS_SERVER"
  echo "QELBA_CUPSD_PORT=$(cat "$dir/port"); export QELBA_CUPSD_PORT"
}

write_ppd() {  # write_ppd FILE pdf|ps
  case "$2" in
    pdf) filter='*cupsFilter2: "application/pdf application/vnd.cups-pdf 0 gziptoany"'
         model="PDF File" ;;
    ps)  filter='*cupsFilter2: "application/postscript application/vnd.cups-postscript 0 gziptoany"'
         model="PostScript File" ;;
    *) echo "private-cupsd: queue kind must be pdf or ps, not $2" >&2; exit 2 ;;
  esac
  cat >"$1" <<PPD
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "QELBATST.PPD"
*Manufacturer: "Qelba Tests"
*Product: "(Qelba $model)"
*ModelName: "Qelba $model"
*ShortNickName: "Qelba $model"
*NickName: "Qelba $model"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
$filter
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: Letter
*PageSize Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: Letter
*PageRegion Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: Letter
*ImageableArea Letter/US Letter: "0 0 612 792"
*DefaultPaperDimension: Letter
*PaperDimension Letter/US Letter: "612 792"
PPD
}

add_queue() {  # add_queue NAME pdf|ps
  eval "$(client_env)"
  write_ppd "$dir/ppd/$1.ppd" "$2"
  : >"$dir/out/$1"
  chmod 666 "$dir/out/$1"
  lpadmin -p "$1" -v "file:$dir/out/$1" -P "$dir/ppd/$1.ppd" -E 2>>"$dir/log/lpadmin.err"
}

start() {
  if [ -f "$dir/cupsd.pid" ] && kill -0 "$(cat "$dir/cupsd.pid")" 2>/dev/null; then
    echo "private-cupsd: already running in $dir" >&2
    exit 1
  fi
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  for d in etc etc/ppd state cache spool spool/tmp log out ppd; do mkdir -p "$dir/$d"; done
  # The scheduler runs its filters as an unprivileged user when started by
  # root: they must reach the spool and the temporary folder, through every
  # folder above them.
  if [ "$(id -u)" -eq 0 ]; then
    up=$(dirname "$dir")
    while [ "$up" != "/" ]; do
      case "$(stat -c %A "$up")" in
        *x|*t) ;;
        *) echo "private-cupsd: $up is closed to other users, and the scheduler's filters run as" \
                "user lp when root starts it: chmod o+x $up, or use a folder below an open one" >&2
           exit 1 ;;
      esac
      up=$(dirname "$up")
    done
  fi
  chmod 755 "$dir" "$dir/etc" "$dir/state" "$dir/cache" "$dir/ppd" "$dir/out"
  chmod 1777 "$dir/spool" "$dir/spool/tmp"
  port=$(free_port)
  echo "$port" >"$dir/port"
  cat >"$dir/etc/cupsd.conf" <<CONF
Listen $dir/cups.sock
Listen 127.0.0.1:$port
LogLevel info
MaxLogSize 0
Browsing Off
BrowseLocalProtocols none
DefaultAuthType None
WebInterface No
JobRetryLimit 0
MaxJobs 0
PreserveJobHistory Yes
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
CONF
  cat >"$dir/etc/cups-files.conf" <<CONF
ServerRoot $dir/etc
StateDir $dir/state
CacheDir $dir/cache
RequestRoot $dir/spool
TempDir $dir/spool/tmp
ServerBin /usr/lib/cups
DataDir /usr/share/cups
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
FileDevice Yes
Sandboxing Relaxed
SystemGroup root
Printcap $dir/etc/printcap
CONF
  # -f keeps it in the foreground of its own background process, so its pid
  # is the scheduler's and "stop" ends exactly this one.
  cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" \
    </dev/null >>"$dir/log/cupsd.out" 2>&1 &
  echo $! >"$dir/cupsd.pid"
  eval "$(client_env)"
  n=0
  until lpstat -r 2>/dev/null | grep -q "is running" && [ -S "$dir/cups.sock" ]; do
    n=$((n + 1))
    if [ $n -gt 300 ] || ! kill -0 "$(cat "$dir/cupsd.pid")" 2>/dev/null; then
      echo "private-cupsd: the scheduler did not start; see $dir/log" >&2
      cat "$dir/log/cupsd.out" "$dir/log/error_log" 2>/dev/null | tail -20 >&2
      stop
      exit 1
    fi
    sleep 0.1
  done
  add_queue qelba-pdf pdf
  add_queue qelba-ps ps
  lpadmin -d qelba-pdf
  client_env
}

stop() {
  [ -f "$dir/cupsd.pid" ] || return 0
  pid=$(cat "$dir/cupsd.pid")
  if kill "$pid" 2>/dev/null; then
    n=0
    while kill -0 "$pid" 2>/dev/null && [ $n -lt 100 ]; do n=$((n + 1)); sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$dir/cupsd.pid"
}

wait_job() {  # wait_job JOB
  eval "$(client_env)"
  n=0
  while :; do
    # A job that is known but no longer pending, held, processing or
    # stopped has ended: completed, or cancelled or aborted.
    if lpstat -W all -o 2>/dev/null | awk '{print $1}' | grep -q -- "-$1\$" &&
       ! lpstat -W not-completed -o 2>/dev/null | awk '{print $1}' | grep -q -- "-$1\$"; then
      if lpstat -W completed -o 2>/dev/null | awk '{print $1}' | grep -q -- "-$1\$"; then
        echo completed
        return 0
      fi
      echo "not completed (cancelled or aborted)"
      return 1
    fi
    n=$((n + 1))
    if [ $n -gt 600 ]; then
      echo "private-cupsd: job $1 did not end; see $dir/log/error_log" >&2
      return 1
    fi
    sleep 0.1
  done
}

case "$cmd" in
  start) start ;;
  stop) dir=$(cd "$dir" 2>/dev/null && pwd) || exit 0; stop ;;
  add) [ $# -eq 4 ] || usage; dir=$(cd "$dir" && pwd); add_queue "$3" "$4" ;;
  wait) [ $# -eq 3 ] || usage; dir=$(cd "$dir" && pwd); wait_job "$3" ;;
  env) dir=$(cd "$dir" && pwd); client_env ;;
  *) usage ;;
esac
