#!/bin/bash
# Runs the misspelt multi-word queries of tera_multi_bench through PostgreSQL 15 pg_trgm for
# comparison: a private server (initdb in a temporary directory, a Unix socket there, no TCP),
# the benchmark's 1M records in one table with a GIN gin_trgm_ops index, and every query
# (records similar to it, best 100 first) timed inside the server (PL/pgSQL, clock_timestamp()).
# The server is stopped and the directory removed on every exit. A bench tool, not part of the
# test suite; needs the Debian packages postgresql and postgresql-contrib.
#
#   bench/tera_multi_pg_trgm.sh [path of tera_multi_bench]
#
# The server and its directory come from bench/pg_server.sh.

set -euo pipefail

bench=${1:-build/release/bench/tera_multi_bench}
[ -x "$bench" ] || { echo "no benchmark binary at $bench" >&2; exit 2; }
. "$(dirname "$0")/pg_server.sh"

pg_open multi

# The same seeded records and queries as the benchmark, and its own figures.
PL_MULTI_QUERY_DIR="$work/q" "$bench" --benchmark_filter='BM_MultiRecall/' \
    --benchmark_format=console >"$work/kernel.txt" 2>/dev/null
chmod a+r "$work"/q/*

pg_start

sql <<SQL
CREATE EXTENSION pg_trgm;
CREATE TABLE recs (id int, t text);
\copy recs FROM '$work/q/records.txt'
CREATE INDEX recs_trgm ON recs USING gin (t gin_trgm_ops);
ANALYZE recs;
CREATE TABLE queries (q text);
\copy queries FROM '$work/q/queries.txt'

-- Times every query alone; the answers are counted after the clock stops.
CREATE FUNCTION bench_queries(top int)
RETURNS TABLE (p50_ms float8, p99_ms float8, answered bigint) AS \$\$
DECLARE
  r record;
  t0 timestamptz;
  got int[];
  ms float8[] := '{}';
  n bigint := 0;
BEGIN
  FOR r IN SELECT q FROM queries LOOP
    t0 := clock_timestamp();
    SELECT array_agg(id) INTO got FROM (SELECT id FROM recs WHERE t % r.q
                                        ORDER BY similarity(t, r.q) DESC LIMIT top) s;
    ms := ms || (extract(epoch FROM clock_timestamp() - t0) * 1e3)::float8;
    n := n + (coalesce(array_length(got, 1), 0) > 0)::int;
  END LOOP;
  RETURN QUERY SELECT percentile_cont(0.5) WITHIN GROUP (ORDER BY x),
                      percentile_cont(0.99) WITHIN GROUP (ORDER BY x), n
               FROM unnest(ms) x;
END
\$\$ LANGUAGE plpgsql;
SQL

echo "== pellimar (tera_multi_bench) =="
grep -E '^BM_' "$work/kernel.txt"
echo "== PostgreSQL 15 pg_trgm (1000 queries, best 100, timed in the server) =="
(sql -A -t -F ' ' <<SQL
SELECT 'recall', round(p50_ms::numeric, 2), round(p99_ms::numeric, 2), answered FROM bench_queries(100);
SQL
) | tee "$work/pg.txt"

counter() { grep -E "^BM_MultiRecall" "$work/kernel.txt" | grep -oE "$1=[0-9.]+" | head -1 | sed -E 's/.*=//'; }
ratio() {
  local ours=$1 theirs=$2
  [ -n "$ours" ] && [ -n "$theirs" ] && awk -v a="$theirs" -v b="$ours" 'BEGIN { printf "%.1fx", a / b }' || printf "?"
}
pg() { awk -v c="$1" '$1 == "recall" { print $c }' "$work/pg.txt"; }
echo "== ratios (pg_trgm time / pellimar time) =="
printf 'recall p50 %s  p99 %s\n' "$(ratio "$(counter median_ms)" "$(pg 2)")" \
    "$(ratio "$(counter p99_ms)" "$(pg 3)")"
