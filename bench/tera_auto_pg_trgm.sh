#!/bin/bash
# Runs the query sets of tera_auto_index_bench through PostgreSQL 15 pg_trgm for comparison
# (the automaton and the edit index answer them in the same run, the edit index at k = 1, 2 and
# through the main example's top-5 call; the ratios to the server's p50 and p99 close the output):
# a private server (initdb in a temporary directory, a Unix socket there, no TCP), the installed
# dictionary in one table with a GIN gin_trgm_ops and a btree index, and every query timed inside
# the server (PL/pgSQL, clock_timestamp()). The server is stopped and the directory removed on
# every exit. A bench tool, not part of the test suite; needs the Debian packages postgresql and
# postgresql-contrib.
#
#   bench/tera_auto_pg_trgm.sh [path of tera_auto_index_bench]
#
# The server and its directory come from bench/pg_server.sh.

set -euo pipefail

bench=${1:-build/release/bench/tera_auto_index_bench}
[ -x "$bench" ] || { echo "no benchmark binary at $bench" >&2; exit 2; }
. "$(dirname "$0")/pg_server.sh"

pg_open trgm

# The same seeded query sets as the benchmark, and its own figures.
PL_AUTO_QUERY_DIR="$work/q" "$bench" --benchmark_filter='BM_(Make|Exact|Prefix|Recall|Edit)' \
    --benchmark_format=console >"$work/kernel.txt" 2>/dev/null
cat /usr/share/dict/american-english-huge /usr/share/dict/ngerman | grep -v '^$' |
    iconv -f utf-8 -t utf-8 -c >"$work/words.txt"
chmod a+r "$work"/q/* "$work/words.txt"

pg_start

sql <<SQL
CREATE EXTENSION pg_trgm;
CREATE EXTENSION fuzzystrmatch;
CREATE TABLE words (w text);
\copy words FROM '$work/words.txt'
CREATE INDEX words_trgm ON words USING gin (w gin_trgm_ops);
CREATE INDEX words_btree ON words (w text_pattern_ops);
ANALYZE words;
CREATE TABLE q_words (q text);
CREATE TABLE q_prefix (q text);
CREATE TABLE q_edit1 (q text);
CREATE TABLE q_edit2 (q text);
\copy q_words FROM '$work/q/words.txt'
\copy q_prefix FROM '$work/q/prefixes.txt'
\copy q_edit1 FROM '$work/q/edit1.txt'
\copy q_edit2 FROM '$work/q/edit2.txt'

-- Times every query of a set alone; the answers are judged after the clock stops.
CREATE FUNCTION bench_kind(kind text, k int, top int DEFAULT 10)
RETURNS TABLE (p50_us float8, p99_us float8, answers bigint, within_k bigint) AS \$\$
DECLARE
  r record;
  t0 timestamptz;
  got text[];
  us float8[] := '{}';
  n bigint := 0;
  wk bigint := 0;
BEGIN
  FOR r IN EXECUTE format('SELECT q FROM %I', kind) LOOP
    t0 := clock_timestamp();
    IF kind = 'q_words' THEN
      SELECT array_agg(w) INTO got FROM words WHERE w = r.q;
    ELSIF kind = 'q_prefix' THEN
      EXECUTE format('SELECT array_agg(w) FROM (SELECT w FROM words WHERE w LIKE %L LIMIT 10) s',
                     r.q || '%') INTO got;
    ELSE
      SELECT array_agg(w) INTO got FROM (SELECT w FROM words WHERE w % r.q
                                         ORDER BY similarity(w, r.q) DESC LIMIT top) s;
    END IF;
    us := us || (extract(epoch FROM clock_timestamp() - t0) * 1e6)::float8;
    n := n + coalesce(array_length(got, 1), 0);
    IF k > 0 THEN
      wk := wk + (SELECT count(*) FROM unnest(got) g WHERE levenshtein(g, r.q) <= k);
    END IF;
  END LOOP;
  RETURN QUERY SELECT percentile_cont(0.5) WITHIN GROUP (ORDER BY x),
                      percentile_cont(0.99) WITHIN GROUP (ORDER BY x), n, wk
               FROM unnest(us) x;
END
\$\$ LANGUAGE plpgsql;
SQL

echo "== pellimar (tera_auto_index_bench) =="
grep -E '^BM_' "$work/kernel.txt"
echo "== PostgreSQL 15 pg_trgm (1000 queries per kind, timed in the server) =="
(sql -A -F ' ' <<SQL
SELECT 'exact', round(p50_us::numeric, 1), round(p99_us::numeric, 1), answers, within_k FROM bench_kind('q_words', 0);
SELECT 'prefix', round(p50_us::numeric, 1), round(p99_us::numeric, 1), answers, within_k FROM bench_kind('q_prefix', 0);
SELECT 'edit1', round(p50_us::numeric, 1), round(p99_us::numeric, 1), answers, within_k FROM bench_kind('q_edit1', 1);
SELECT 'edit2', round(p50_us::numeric, 1), round(p99_us::numeric, 1), answers, within_k FROM bench_kind('q_edit2', 2);
SELECT 'edit2top5', round(p50_us::numeric, 1), round(p99_us::numeric, 1), answers, within_k FROM bench_kind('q_edit2', 2, 5);
SQL
) | tee "$work/pg.txt"

# Server time over index time, per percentile: the edit index at k = 2 and its top-5 call
# against the server's top 10 and top 5 of the same set.
counter() { grep -E "^$1 " "$work/kernel.txt" | grep -oE "$2=[0-9.]+k?" | head -1 | sed -E 's/.*=//; s/k$/e3/'; }
ratio() {
  local ours=$1 theirs=$2
  [ -n "$ours" ] && [ -n "$theirs" ] && awk -v a="$theirs" -v b="$ours" 'BEGIN { printf "%.1fx", a / b }' || printf "?"
}
pg() { awk -v k="$1" -v c="$2" '$1 == k { print $c }' "$work/pg.txt"; }
echo "== ratios (pg_trgm time / pellimar time) =="
for pair in "BM_EditRecall/2/1 edit2" "BM_EditRecall/5/1 edit2top5" "BM_Recall/2 edit2"; do
  set -- $pair
  printf '%-26s p50 %s  p99 %s\n' "$1 vs $2" "$(ratio "$(counter "$1" p50_us)" "$(pg "$2" 2)")" \
      "$(ratio "$(counter "$1" p99_us)" "$(pg "$2" 3)")"
done
