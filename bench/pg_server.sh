# Sourced by the pg_trgm comparison scripts: a private PostgreSQL 15 server in a temporary
# directory, reached through a Unix socket there (no TCP), stopped and removed on every exit.
# Run as root, the server runs as the unprivileged user PL_PG_USER (default nobody), since
# initdb refuses root.
#
#   pg_open TAG    makes the directory ($work, with $work/q for the bench's query files)
#   pg_start       initdb and start; sql then runs psql against it

pgbin=${PL_PG_BIN:-/usr/lib/postgresql/15/bin}
[ -x "$pgbin/initdb" ] || { echo "no PostgreSQL 15 at $pgbin" >&2; exit 2; }

as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "${PL_PG_USER:-nobody}" -- "$@"
  else
    "$@"
  fi
}

pg_open() {
  work=$(mktemp -d "/tmp/pl-pg-$1.XXXXXX")
  chmod 0755 "$work"
  started=0
  trap pg_cleanup EXIT
  trap 'exit 130' INT TERM
  mkdir -p "$work/q" "$work/sock" "$work/data"
  if [ "$(id -u)" -eq 0 ]; then chown "${PL_PG_USER:-nobody}" "$work/sock" "$work/data"; fi
}

pg_cleanup() {
  if [ "$started" -eq 1 ]; then
    as_server "$pgbin/pg_ctl" -D "$work/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}

pg_start() {
  as_server "$pgbin/initdb" -D "$work/data" -A trust -U pl -E UTF8 --locale=C --no-sync >/dev/null
  as_server "$pgbin/pg_ctl" -D "$work/data" -w -l "$work/sock/log" \
      -o "-c listen_addresses='' -c unix_socket_directories='$work/sock' -c fsync=off" start >/dev/null
  started=1
}

sql() { as_server psql -X -q -v ON_ERROR_STOP=1 -h "$work/sock" -U pl -d postgres "$@"; }
