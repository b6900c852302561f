#!/bin/bash
# The edit index's growth beside PostgreSQL 15 pg_trgm: tera_edit_growth_bench at its three
# list sizes (100k, 700k, 2.7M words), then the same lists, each in its own table with a GIN
# gin_trgm_ops index, answering the same 1000 two-edit queries (top 10 by similarity, every
# query timed inside the server); the ratios of the server's p50 and p99 to the index's close
# the output. A bench tool, not part of the test suite; needs postgresql, postgresql-contrib
# and the word lists of scripts/packages.txt. The server and its directory come from
# bench/pg_server.sh.
#
#   bench/tera_edit_growth_pg_trgm.sh [path of tera_edit_growth_bench]

set -euo pipefail

bench=${1:-build/release/bench/tera_edit_growth_bench}
[ -x "$bench" ] || { echo "no benchmark binary at $bench" >&2; exit 2; }
. "$(dirname "$0")/pg_server.sh"

pg_open growth

PL_GROWTH_DIR="$work/q" PL_AUTO_QUERY_DIR="$work/q" "$bench" --benchmark_format=console \
    >"$work/kernel.txt" 2>/dev/null
for size in 0 1 2; do iconv -f utf-8 -t utf-8 -c "$work/q/words_$size.txt" >"$work/q/w$size.txt"; done
chmod a+r "$work"/q/*

pg_start

sql <<SQL
CREATE EXTENSION pg_trgm;
CREATE TABLE q_edit2 (q text);
\copy q_edit2 FROM '$work/q/edit2.txt'
CREATE TABLE words0 (w text);
CREATE TABLE words1 (w text);
CREATE TABLE words2 (w text);
\copy words0 FROM '$work/q/w0.txt'
\copy words1 FROM '$work/q/w1.txt'
\copy words2 FROM '$work/q/w2.txt'
CREATE INDEX words0_trgm ON words0 USING gin (w gin_trgm_ops);
CREATE INDEX words1_trgm ON words1 USING gin (w gin_trgm_ops);
CREATE INDEX words2_trgm ON words2 USING gin (w gin_trgm_ops);
ANALYZE;

-- Times every query alone against one table.
CREATE FUNCTION bench_size(tab text)
RETURNS TABLE (p50_us float8, p99_us float8, answers bigint) AS \$\$
DECLARE
  r record;
  t0 timestamptz;
  got text[];
  us float8[] := '{}';
  n bigint := 0;
BEGIN
  FOR r IN SELECT q FROM q_edit2 LOOP
    t0 := clock_timestamp();
    EXECUTE format('SELECT array_agg(w) FROM (SELECT w FROM %I WHERE w %% %L
                    ORDER BY similarity(w, %L) DESC LIMIT 10) s', tab, r.q, r.q) INTO got;
    us := us || (extract(epoch FROM clock_timestamp() - t0) * 1e6)::float8;
    n := n + coalesce(array_length(got, 1), 0);
  END LOOP;
  RETURN QUERY SELECT percentile_cont(0.5) WITHIN GROUP (ORDER BY x),
                      percentile_cont(0.99) WITHIN GROUP (ORDER BY x), n
               FROM unnest(us) x;
END
\$\$ LANGUAGE plpgsql;
SQL

echo "== pellimar (tera_edit_growth_bench) =="
grep -E '^BM_' "$work/kernel.txt"
echo "== PostgreSQL 15 pg_trgm (1000 queries per size, timed in the server) =="
(sql -A -t -F ' ' <<SQL
SELECT 0, round(p50_us::numeric, 1), round(p99_us::numeric, 1), answers FROM bench_size('words0');
SELECT 1, round(p50_us::numeric, 1), round(p99_us::numeric, 1), answers FROM bench_size('words1');
SELECT 2, round(p50_us::numeric, 1), round(p99_us::numeric, 1), answers FROM bench_size('words2');
SQL
) | tee "$work/pg.txt"

counter() { grep -E "^BM_EditGrowth/$1/" "$work/kernel.txt" | grep -oE " $2=[0-9.]+k?" | head -1 | sed -E 's/.*=//; s/k$/e3/'; }
ratio() { awk -v a="$2" -v b="$1" 'BEGIN { if (a == "" || b == "") print "?"; else printf "%.1fx", a / b }'; }
pg() { awk -v k="$1" -v c="$2" '$1 == k { print $c }' "$work/pg.txt"; }
echo "== ratios (pg_trgm time / edit index time) =="
for size in 0 1 2; do
  printf 'size %s  p50 %s  p99 %s\n' "$size" "$(ratio "$(counter $size p50_us)" "$(pg $size 2)")" \
      "$(ratio "$(counter $size p99_us)" "$(pg $size 3)")"
done
