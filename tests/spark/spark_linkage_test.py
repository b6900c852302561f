"""Record linkage on a standalone Spark cluster on loopback (a master and two workers, each its
own process, started and stopped here) against the same searches in this one process. It runs
under the interpreter of a venv holding the tree's plpie installed by pip (tests/spark/
spark_venv.py), and so do the executors' Python workers (PYSPARK_PYTHON): nothing of the build
tree is on any path, and the run checks where every Python worker found the module.

- batch: the queries of a DataFrame split into partitions, each executor's Python worker mapping
  the base once per process and making one session per partition from the template; the union
  of the executors' answers (record, quality, the fields' qualities of the best k) must equal
  this process's answers row for row;
- shards: the base built as K = 1, 2 and 4 shards, every query searched on every shard, the
  answers merged to the best k in the one base's order (quality, then record) and cut below the
  best less the combination's maximum distance, as the session cuts: each must equal the one
  base's best k, record, quality and the fields' qualities. The fields match by edit distance,
  whose qualities do not depend on the rest of the base; the run prints recall@1 and the share
  of queries whose top 1 differs all the same.

    spark_linkage_test.py <linkage_data program> <work folder> [records queries]

Skipped (exit 77, with a line saying why) without Java or pyspark. The answers alone decide the
verdict: the run's clock is a guard against a hang (PL_SPARK_TEST_SECONDS, default 1200 s, several
times what the slowest machine needs), past which it stops and fails, the cluster's processes
dying with it.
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
# A hang guard only, far above a slow run: ctest's TIMEOUT for the entry lies above it, so a hang
# is reported here with the cluster stopped.
LIMIT = float(os.environ.get("PL_SPARK_TEST_SECONDS", "1200"))
K = 5


def where_plpie(_rows):
    """Where a Python worker found plpie and libpellimar, and what of its path it was given."""
    import plpie
    with open("/proc/self/maps") as f:
        libraries = sorted({line.split()[-1] for line in f if "libpellimar" in line})
    yield (os.getpid(), sys.prefix, plpie.__file__, libraries, list(sys.path),
           os.environ.get("PYTHONPATH", ""))


def check_workers(spark, partitions: int) -> list[str]:
    """Every Python worker reached must run this venv's interpreter and map its plpie and
    libpellimar, with none of the build tree's python folder on its path."""
    rows = spark.sparkContext.parallelize(range(partitions), partitions).mapPartitions(
        where_plpie).collect()
    own = os.path.join(sys.prefix, "lib")
    failures = []
    for pid, prefix, module, libraries, path, pythonpath in rows:
        if (prefix != sys.prefix or not module.startswith(own + os.sep) or not libraries
                or any(not lib.startswith(own + os.sep) for lib in libraries)
                or any(os.path.isdir(os.path.join(p, "plpie")) and not p.startswith(own)
                       for p in path)):
            failures.append("Python worker %d: prefix %s, plpie %s, libraries %s, path %s, "
                            "PYTHONPATH %r" % (pid, prefix, module, libraries, path, pythonpath))
    print("Python workers %s: plpie and libpellimar from %s"
          % (sorted({r[0] for r in rows}), own), flush=True)
    if len({r[0] for r in rows}) < 2:
        failures.append("workers: one Python worker process only: %r" % rows)
    return failures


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
    import plpie
    import link_records as lr
    import spark_linkage as sl

    program, work = argv[1], os.path.abspath(argv[2])
    records, queries_n = (int(argv[3]), int(argv[4])) if len(argv) > 4 else (100000, 20000)
    start = time.monotonic()
    def overdue():
        print("Spark test: past %.0f s, taken for a hang: stopped" % LIMIT, flush=True)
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
    print("data and base of %d records in %.1f s" % (records, time.monotonic() - start),
          flush=True)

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
    # The merge of shards orders equal qualities by record: so must the one base.
    unordered = [q for q, a in own.items() if a != sorted(a, key=lambda s: (-s[1], s[0]))]
    if unordered:
        failures.append("one process: query %d not in quality and record order: %r"
                        % (unordered[0], own[unordered[0]]))
    own_recall = sum(1 for q, r in pairs.items() if own[q] and own[q][0][0] == r) / len(pairs)
    if not plpie.__file__.startswith(os.path.join(sys.prefix, "lib") + os.sep):
        failures.append("this process imported plpie from %s, not from its venv %s"
                        % (plpie.__file__, sys.prefix))
    # Nothing this process starts gets a path into the build tree.
    os.environ.pop("PYTHONPATH", None)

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
        spark = sl.spark_session(cluster.url, "linkage test")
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
            # After the batch, whose tasks reached both executors.
            failures += check_workers(spark, 16)

            for shards in (1, 2, 4):
                t = time.monotonic()
                folders = sl.build_shards(work, data, shards)
                merged = sl.merge(sl.shard_answers(df, folders).collect(), K)
                differing = [q for q in own if merged.get(q, []) != own[q]]
                top1 = sum(1 for q in own if (merged.get(q) or [(None,)])[0][0]
                           != (own[q] or [(None,)])[0][0])
                recall = sum(1 for q, r in pairs.items() if merged.get(q) and merged[q][0][0] == r)
                print("shards %d: in %.1f s, %d of %d queries differ from the one base's best %d; "
                      "top 1 differs for %.4f; recall@1 %.4f (one base %.4f)"
                      % (shards, time.monotonic() - t, len(differing), len(own), K,
                         top1 / len(own), recall / len(pairs), own_recall), flush=True)
                if differing:
                    q = differing[0]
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
