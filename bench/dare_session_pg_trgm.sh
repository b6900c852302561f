#!/bin/bash
# Runs the misspelt three-field searches of dare_session_bench through PostgreSQL 15 pg_trgm for
# comparison (the session answers them in the same run): a private server (initdb in a
# temporary directory, a Unix socket there, no TCP), the same 1M records in one table with a
# GIN gin_trgm_ops index on each searched column, and every query timed inside the server
# (PL/pgSQL, clock_timestamp()): the records whose three columns are each similar to their
# query, best total similarity first, ten at most. The server is stopped and the directory
# removed on every exit. A bench tool, not part of the test suite; needs the Debian packages
# postgresql and postgresql-contrib.
#
#   bench/dare_session_pg_trgm.sh [path of dare_session_bench]
#   PL_SESSION_RECORDS=5000000 bench/dare_session_pg_trgm.sh    (both sides at 5M records)
#
# PL_PG_SIMILARITY (default 0.3) is the similarity threshold: a single edit in a value of eight
# letters, which the session's minimum quality still accepts, keeps about that similarity.
# The server and its directory come from bench/pg_server.sh.

set -euo pipefail

bench=${1:-build/release/bench/dare_session_bench}
threshold=${PL_PG_SIMILARITY:-0.3}
[ -x "$bench" ] || { echo "no benchmark binary at $bench" >&2; exit 2; }
. "$(dirname "$0")/pg_server.sh"

pg_open session

# The same records and seeded queries as the benchmark, and its own figures.
PL_SESSION_QUERY_DIR="$work/q" "$bench" --benchmark_filter='BM_(Search|FixedFormOnly)' \
    --benchmark_format=console >"$work/kernel.txt" 2>/dev/null
chmod a+r "$work"/q/*

pg_start

sql <<SQL
CREATE EXTENSION pg_trgm;
CREATE TABLE persons (first text, last text, street text, city text, number text);
\copy persons FROM '$work/q/data.txt'
CREATE INDEX persons_first ON persons USING gin (first gin_trgm_ops);
CREATE INDEX persons_last ON persons USING gin (last gin_trgm_ops);
CREATE INDEX persons_city ON persons USING gin (city gin_trgm_ops);
ANALYZE persons;
CREATE TABLE queries (first text, last text, city text);
\copy queries FROM '$work/q/queries.txt'

CREATE FUNCTION bench_search()
RETURNS TABLE (p50_ms float8, p99_ms float8, answers bigint) AS \$\$
DECLARE
  r record;
  t0 timestamptz;
  got bigint;
  ms float8[] := '{}';
  n bigint := 0;
BEGIN
  PERFORM set_config('pg_trgm.similarity_threshold', '$threshold', false);
  FOR r IN SELECT * FROM queries LOOP
    t0 := clock_timestamp();
    SELECT count(*) INTO got FROM (
      SELECT 1 FROM persons p
      WHERE p.first % r.first AND p.last % r.last AND p.city % r.city
      ORDER BY similarity(p.first, r.first) + similarity(p.last, r.last) +
               similarity(p.city, r.city) DESC
      LIMIT 10) s;
    ms := ms || (extract(epoch FROM clock_timestamp() - t0) * 1e3)::float8;
    n := n + got;
  END LOOP;
  RETURN QUERY SELECT percentile_cont(0.5) WITHIN GROUP (ORDER BY x),
                      percentile_cont(0.99) WITHIN GROUP (ORDER BY x), n
               FROM unnest(ms) x;
END
\$\$ LANGUAGE plpgsql;
SQL

echo "== pellimar (dare_session_bench) =="
grep -E '^BM_' "$work/kernel.txt"
echo "== PostgreSQL 15 pg_trgm, similarity threshold $threshold (1000 queries, timed in the server) =="
(sql -A -F ' ' <<SQL
SELECT 'search', round(p50_ms::numeric, 2), round(p99_ms::numeric, 2), answers FROM bench_search();
SQL
) | tee "$work/pg.txt"

counter() { grep -E "^$1" "$work/kernel.txt" | grep -oE "$2=[0-9.]+" | head -1 | sed -E 's/.*=//'; }
ratio() {
  local ours=$1 theirs=$2
  [ -n "$ours" ] && [ -n "$theirs" ] && awk -v a="$theirs" -v b="$ours" 'BEGIN { printf "%.1fx", a / b }' || printf "?"
}
pg() { awk -v c="$1" '$1 == "search" { print $c }' "$work/pg.txt"; }
echo "== ratios (pg_trgm time / session time) =="
for b in BM_Search/1 BM_Search/7; do
  printf '%-14s p50 %s  p99 %s\n' "$b" "$(ratio "$(counter "$b/" median_ms)" "$(pg 2)")" \
      "$(ratio "$(counter "$b/" p99_ms)" "$(pg 3)")"
done
