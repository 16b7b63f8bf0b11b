#!/bin/sh
# A throwaway PostgreSQL server for the tests.
#
#   pg_server.sh start DIR   makes a cluster in DIR, starts it on 127.0.0.1 and
#                            a free port, creates the database "qelba" and
#                            writes DIR/conninfo (a key=value connection text)
#   pg_server.sh stop DIR    stops that server by its process id and removes DIR
#
# The server refuses to run as root: then it runs as the user "postgres",
# which owns DIR. Its socket stays in DIR; it only listens on loopback
# (PG_LISTEN, if set, says where else: empty for the socket alone; PG_PORT
# fixes the port).
set -eu
BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
cmd=${1:?usage: pg_server.sh start|stop DIR}
dir=${2:?usage: pg_server.sh start|stop DIR}

as_owner() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

case "$cmd" in
start)
  rm -rf "$dir"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  if [ "$(id -u)" = 0 ]; then
    chown postgres "$dir"
    # Every parent must let the server's user through.
    p=$dir
    while [ "$p" != / ]; do p=$(dirname "$p"); chmod o+x "$p" 2>/dev/null || true; done
  fi
  as_owner "$BIN/initdb" -D "$dir/data" -A trust -E UTF8 --locale=C.UTF-8 --no-sync -U postgres >"$dir/initdb.log" 2>&1
  tries=0
  while :; do
    port=${PG_PORT:-$(free_port)}
    as_owner "$BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
      -o "-c listen_addresses='${PG_LISTEN-127.0.0.1}' -c port=$port -c unix_socket_directories=$dir -c fsync=off -c full_page_writes=off -c synchronous_commit=off -c max_connections=200" \
      start >"$dir/pg_ctl.log" 2>&1 && break
    tries=$((tries + 1))
    [ $tries -lt 5 ] || { cat "$dir/server.log" >&2; exit 1; }
  done
  as_owner "$BIN/createdb" -h "$dir" -p "$port" -U postgres qelba
  echo "host=127.0.0.1 port=$port user=postgres dbname=qelba" >"$dir/conninfo"
  echo "$port" >"$dir/port"
  cat "$dir/conninfo"
  ;;
stop)
  [ -d "$dir" ] || exit 0
  if [ -f "$dir/data/postmaster.pid" ]; then
    pid=$(head -n 1 "$dir/data/postmaster.pid")
    kill -INT "$pid" 2>/dev/null || true
    n=0
    while kill -0 "$pid" 2>/dev/null && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
  ;;
*)
  echo "usage: pg_server.sh start|stop DIR" >&2
  exit 2
  ;;
esac
