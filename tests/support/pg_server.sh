#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests.
#
#   pg_server.sh start <dir>   a fresh cluster listening on a Unix socket and on 127.0.0.1 at a free
#                              port; writes <dir>/url (socket, trust, superuser) and <dir>/tcp_url
#                              (TCP, scram-sha-256, with the superuser's password)
#   pg_server.sh stop <dir>    stops it and removes <dir>
#
# Postgres refuses to run as root: run as root, the cluster belongs to and runs as `nobody`.
# The cluster and its socket live in <dir>, or in a folder under /tmp named in <dir>/cluster_dir
# when <dir> is out of the owner's reach (a folder above it closed to nobody) or too long for a
# socket path. A cluster left behind by a killed run is stopped and replaced by the next start.
set -euo pipefail

usage() {
  echo "usage: $0 start|stop <dir>" >&2
  exit 2
}
[ $# -eq 2 ] || usage
action=$1
dir=$2
[ -n "$dir" ] || usage
# Absolute, so the URLs work from any folder.
case "$dir" in /*) ;; *) dir="$PWD/$dir" ;; esac
dir=${dir%/}

bindir=$(pg_config --bindir 2>/dev/null || true)
if [ ! -x "$bindir/initdb" ]; then
  bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
fi
if [ ! -x "$bindir/initdb" ]; then
  echo "pg_server: no PostgreSQL server programs (initdb) found; install postgresql" >&2
  exit 1
fi

owner=$(id -un)
as_owner() { "$@"; }
if [ "$(id -u)" -eq 0 ]; then
  owner=nobody
  as_owner() { runuser -u nobody -- "$@"; }
fi

# The folder holding the cluster (data/, the socket, the server's log).
cluster_home() {
  if [ -f "$dir/cluster_dir" ]; then head -n 1 "$dir/cluster_dir"; else echo "$dir"; fi
}

# Stops whatever runs there, quietly: nothing may be running at all.
stop_cluster() {
  local home pidfile pid
  home=$(cluster_home)
  pidfile="$home/data/postmaster.pid"
  [ -f "$pidfile" ] || return 0
  as_owner "$bindir/pg_ctl" -D "$home/data" -m fast -w -t 30 stop >/dev/null 2>&1 ||
    as_owner "$bindir/pg_ctl" -D "$home/data" -m immediate -w -t 10 stop >/dev/null 2>&1 || true
  # pg_ctl gave up (or the pid file names a process that is not ours any more): end the postmaster.
  pid=$(head -n 1 "$pidfile" 2>/dev/null || true)
  if [ -n "$pid" ] && [ -f "$pidfile" ] && kill -0 "$pid" 2>/dev/null &&
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$bindir/postgres" ]; then
    kill -KILL "$pid" 2>/dev/null || true
  fi
}

remove_dir() {
  local home
  home=$(cluster_home)
  case "$home" in /tmp/quillmar_pg.*) rm -rf "$home" ;; esac
  rm -rf "$dir"
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

start() {
  stop_cluster
  remove_dir
  mkdir -p "$dir"
  chmod 0700 "$dir"
  [ "$owner" = "$(id -un)" ] || chown "$owner" "$dir"
  # A Unix socket path is limited to 107 bytes.
  local home=$dir
  if [ "${#dir}" -gt 80 ] || ! as_owner test -w "$dir"; then
    home=$(mktemp -d /tmp/quillmar_pg.XXXXXX)
    printf '%s\n' "$home" >"$dir/cluster_dir"
    [ "$owner" = "$(id -un)" ] || chown "$owner" "$home"
  fi
  cd "$home"

  local password
  password=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
  (umask 077 && printf '%s\n' "$password" >"$home/pwfile")
  [ "$owner" = "$(id -un)" ] || chown "$owner" "$home/pwfile"
  if ! as_owner "$bindir/initdb" -D "$home/data" -U quillmar --pwfile="$home/pwfile" --auth-local=trust \
    --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 --no-sync >"$dir/initdb.log" 2>&1; then
    rm -f "$home/pwfile"
    cat "$dir/initdb.log" >&2
    exit 1
  fi
  rm -f "$home/pwfile"

  cat >>"$home/data/postgresql.conf" <<EOF
# throwaway test server
listen_addresses = '127.0.0.1'
unix_socket_directories = '$home'
fsync = off
synchronous_commit = off
full_page_writes = off
shared_buffers = 16MB
max_connections = 100
password_encryption = 'scram-sha-256'
EOF
  local port='' attempt candidate
  for attempt in 1 2 3 4 5 6 7 8; do
    candidate=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    port_in_use "$candidate" && continue
    if as_owner "$bindir/pg_ctl" -D "$home/data" -l "$home/server.log" -o "-p $candidate" -w -t 60 start \
      >/dev/null 2>&1; then
      port=$candidate
      break
    fi
    # Most likely the port was taken meanwhile; try another one.
    stop_cluster
  done
  if [ -z "$port" ]; then
    echo "pg_server: the server did not start; its log:" >&2
    tail -n 30 "$home/server.log" >&2 || true
    exit 1
  fi
  local i
  for i in $(seq 1 100); do
    "$bindir/pg_isready" -q -h "$home" -p "$port" && break
    sleep 0.1
  done
  if ! "$bindir/pg_isready" -q -h "$home" -p "$port"; then
    echo "pg_server: the server does not accept connections; its log:" >&2
    tail -n 30 "$home/server.log" >&2 || true
    exit 1
  fi

  local encoded=${home//%/%25}
  encoded=${encoded// /%20}
  encoded=${encoded//&/%26}
  printf 'postgresql:///postgres?host=%s&port=%s&user=quillmar\n' "$encoded" "$port" >"$dir/url"
  (umask 077 && printf 'postgresql://quillmar:%s@127.0.0.1:%s/postgres\n' "$password" "$port" >"$dir/tcp_url")
  echo "pg_server: PostgreSQL $("$bindir/postgres" --version | awk '{print $3}') on $home and 127.0.0.1:$port"
}

case "$action" in
start) start ;;
stop)
  stop_cluster
  remove_dir
  ;;
*) usage ;;
esac
