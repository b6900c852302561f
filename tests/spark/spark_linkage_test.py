"""Record linkage on a standalone Spark cluster on loopback (a master and two workers, each its
own process, started and stopped here) against the same searches in this one process:

- batch: the queries of a DataFrame split into partitions, each executor's Python worker mapping
  the base once per process and making one session per partition from the template; the union
  of the executors' answers (record, quality, the fields' qualities of the best k) must equal
  this process's answers row for row;
- shards: the base built as K = 1, 2 and 4 shards, every query searched on every shard, the
  answers merged by quality to the best k, which must begin with the one base's best k (where
  the one base answers fewer than k, the shards may add suggestions: each field's candidates
  are the best of the base it searches; the run prints how many).

    spark_linkage_test.py <linkage_data program> <work folder> [records queries]

Skipped (exit 77, with a line saying why) without Java or pyspark. The whole run is bounded:
past its limit it stops and fails, and the cluster's processes die with it.
"""
import os
import shlex
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
# The one-process module first: the Spark program beside spark_linkage.py has its name.
sys.path[:0] = [os.path.join(ROOT, "examples", "python"), os.path.join(ROOT, "examples", "spark")]

from loopback_cluster import LoopbackCluster, java_home, kill_all  # noqa: E402

SKIP = 77
LIMIT = float(os.environ.get("PL_SPARK_TEST_SECONDS", "220"))
K = 5


def canonical(answer):
    """A best-k answer with the records of its lowest quality as a set: which of several
    records of equal quality make the cut is the order's choice, not the search's."""
    if not answer:
        return ()
    cut = answer[-1][1]
    above = tuple((r, q, tuple(f)) for r, q, f in answer if q > cut)
    return above, tuple(q for _, q, _ in answer), cut


def main(argv: list[str]) -> int:
    if java_home() is None:
        print("Spark test skipped: no Java (JAVA_HOME, or JDK 17 in "
              "/usr/lib/jvm/java-17-openjdk-amd64)")
        return SKIP
    try:
        import pyspark
    except ImportError:
        print("Spark test skipped: no pyspark in %s (scripts/setup.sh installs it)" % sys.prefix)
        return SKIP
    import link_records as lr
    import spark_linkage as sl

    program, work = argv[1], argv[2]
    records, queries_n = (int(argv[3]), int(argv[4])) if len(argv) > 4 else (100000, 20000)
    start = time.monotonic()
    def overdue():
        print("Spark test: past %.0f s, stopped" % LIMIT, flush=True)
        kill_all()
        os._exit(1)
    timer = threading.Timer(LIMIT, overdue)
    timer.daemon = True
    timer.start()

    # This interpreter's preload (a sanitizer tree's) is for it and the executors' Python alone.
    preload = os.environ.pop("LD_PRELOAD", None)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    subprocess.run([program, work, str(records), str(queries_n)], check=True,
                   stdout=subprocess.DEVNULL)
    data = os.path.join(work, "base.tsv")
    queries = lr.read_tsv(os.path.join(work, "queries.tsv"))
    pairs = lr.read_pairs(os.path.join(work, "pairs.tsv"))
    folder = os.path.join(work, "base")
    lr.build(folder, data)

    # This process: one session over the mapped base, every query.
    t = time.monotonic()
    linker = lr.Linker(folder, K)
    session = linker.session("plus")
    own = {q: session.search(row) for q, row in enumerate(queries, 1)}
    session.close()
    own_seconds = time.monotonic() - t
    print("one process: %d queries over %d records in %.1f s" % (len(queries), records,
                                                                 own_seconds), flush=True)
    failures = []

    env = {"PYTHONPATH": os.environ.get("PYTHONPATH", "")}
    python = sys.executable
    if preload:
        # A sanitizer tree's module: its runtime goes to the executors' Python workers alone,
        # through an interpreter that preloads it; the JVMs (which do not run under it) get none.
        python = os.path.join(work, "python")
        with open(python, "w") as f:
            f.write("#!/bin/sh\nLD_PRELOAD=%s exec %s \"$@\"\n" % (shlex.quote(preload),
                                                                     shlex.quote(sys.executable)))
        os.chmod(python, 0o755)
    os.environ["PYSPARK_PYTHON"] = python
    with LoopbackCluster(2, env={"PYSPARK_PYTHON": python}) as cluster:
        spark = sl.spark_session(cluster.url, "linkage test", executor_env=env)
        try:
            t = time.monotonic()
            df = sl.queries_frame(spark, queries, 8).cache()
            rows = sl.link(df, folder).collect()
            spark_seconds = time.monotonic() - t
            answers = sl.by_query(rows)
            opens: dict[int, int] = {}
            for row in rows:
                opens[row[6]] = max(opens.get(row[6], 0), row[7])
            differing = [q for q in own if answers.get(q, []) != own[q]]
            print("batch on %d executor processes (bases opened per process %s) in %.1f s: "
                  "%d of %d queries differ from one process's answers"
                  % (len(opens), sorted(opens.values()), spark_seconds, len(differing),
                     len(own)), flush=True)
            if differing:
                q = differing[0]
                failures.append("batch: query %d: %r against %r" % (q, answers.get(q), own[q]))
            if len(opens) < 2 or any(n != 1 for n in opens.values()):
                failures.append("batch: bases opened per process %r" % opens)

            for shards in (1, 2, 4):
                t = time.monotonic()
                folders = sl.build_shards(work, data, shards)
                merged = sl.merge(sl.shard_answers(df, folders).collect(), K)
                exact = sum(1 for q in own if merged.get(q, []) == own[q])
                # Where the one base answers fewer than k, the shards may answer more: a field's
                # candidates are cut to the best of the whole base, and a shard's best reach
                # lower. What the one base answers must lead the merged answer.
                same = [q for q in own
                        if canonical(merged.get(q, [])[:len(own[q])]) == canonical(own[q])]
                longer = sum(1 for q in own if len(merged.get(q, [])) > len(own[q]))
                top1 = sum(1 for q in own if (merged.get(q) or [(None,)])[0][0]
                           != (own[q] or [(None,)])[0][0])
                recall = sum(1 for q, r in pairs.items() if merged.get(q) and merged[q][0][0] == r)
                print("shards %d: in %.1f s, %d of %d queries lead by the one base's best %d "
                      "(%d exactly, %d with more suggestions than it); top 1 differs for %.4f; "
                      "recall@1 %.4f" % (shards, time.monotonic() - t, len(same), len(own), K,
                                         exact, longer, top1 / len(own), recall / len(pairs)),
                      flush=True)
                if len(same) != len(own):
                    q = next(q for q in own if q not in set(same))
                    failures.append("shards %d: query %d: %r against %r"
                                    % (shards, q, merged.get(q), own[q]))
                for f in folders:
                    shutil.rmtree(f, ignore_errors=True)
        finally:
            spark.stop()
    for f in failures:
        print("FAILED " + f)
    print("Spark test %s in %.0f s" % ("failed" if failures else "passed",
                                       time.monotonic() - start))
    timer.cancel()
    shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
