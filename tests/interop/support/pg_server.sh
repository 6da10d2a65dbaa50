# A private PostgreSQL server for a test or a benchmark, sourced:
#
#   pg_server_find          sets pg_bin to the newest server's programs
#                           (/usr/lib/postgresql/*/bin); status 1 when none
#   pg_server_start         initdb into a new folder of /tmp, then starts the
#                           server on 127.0.0.1 and a socket in DIR, on a
#                           port chosen now, trusting local connections of
#                           the role "vdicom"; as root the server runs as
#                           nobody. Sets pg_port and pg_dir (the folder);
#                           status 1 (with the log's end on stderr) when it
#                           did not start
#   pg_server_restart       stops it (every connection is cut) and starts it
#                           again on the same port
#   pg_server_stop          stops it at once and removes its folder (for an
#                           EXIT trap)
#   pg_sql SQL              runs SQL in the database "postgres", unaligned
#                           rows on stdout

pg_server_find() {
  pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
  [[ -n $pg_bin && -x $pg_bin/initdb && -x $pg_bin/pg_ctl && -x $pg_bin/psql ]]
}

pg_server_start() {
  pg_dir=$(mktemp -d /tmp/vdicom_pg_XXXXXX)
  pg_as=()
  if [[ $(id -u) -eq 0 ]]; then
    command -v runuser >/dev/null || { echo "root without runuser" >&2; return 1; }
    chown nobody "$pg_dir"
    chmod 755 "$pg_dir"
    pg_as=(runuser -u nobody --)
  fi
  "${pg_as[@]}" "$pg_bin/initdb" -D "$pg_dir/data" -A trust -U vdicom -E UTF8 --no-locale --no-sync \
    >"$pg_dir/initdb.log" 2>&1 || { tail -5 "$pg_dir/initdb.log" >&2; return 1; }
  local _
  # A port taken between the choice and the start: another one.
  for _ in 1 2 3; do
    pg_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    "${pg_as[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w -t 20 \
      -o "-k $pg_dir -p $pg_port -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=20" start \
      >/dev/null 2>&1 && return 0
  done
  tail -5 "$pg_dir/server.log" >&2
  return 1
}

pg_server_restart() {
  "${pg_as[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w -t 20 -m fast restart \
    -o "-k $pg_dir -p $pg_port -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=20" >/dev/null 2>&1
}

pg_server_stop() {
  [[ -n ${pg_dir:-} ]] || return 0
  [[ -f $pg_dir/data/postmaster.pid ]] && "${pg_as[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -m immediate stop >/dev/null 2>&1
  rm -rf "$pg_dir"
}

pg_sql() {
  "$pg_bin/psql" -X -q -t -A -h "$pg_dir" -p "$pg_port" -U vdicom -d postgres -c "$1"
}
