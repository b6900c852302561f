"""Record linkage on Spark executors against one process (a Release tree's plpie; not a test):

- one process: a session over the mapped base searching every query, milliseconds per query;
- the base: bytes per record on disk, and the peak resident memory of a process that maps it
  and searches every query, less that of one that only imported plpie, per million records;
- a loopback cluster of four workers (one core each) and jobs of 1, 2 and 4 executors: records
  linked per second, the cost per query (the job's executor-seconds per query) against one
  process, and where the time goes: the session's start (driver and executors), the first
  task's Python worker and base opening, the searches, and the rest (Spark's scheduling, the
  rows through Python's serialisation and back).

    PYTHONPATH=build/release/python build/venv/3.12/bin/python bench/spark_linkage_bench.py \\
        build/release/examples/linkage_data [records queries]      (default 100000 8000)

Pin it off the machine's busy cores (`taskset -c 2-7`): the driver, the master, four workers and
their executors share them.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path[:0] = [os.path.join(ROOT, "examples", "python"), os.path.join(ROOT, "examples", "spark")]

import link_records as lr  # noqa: E402
import spark_linkage as sl  # noqa: E402
from loopback_cluster import LoopbackCluster  # noqa: E402

# Resident kB before the base and after the searches (the mapped pages they touched stay in;
# a peak would be the import's, whose reads come and go before the base).
RSS_PROBE = """
import sys
sys.path.insert(0, %r)
import link_records as lr
def kb(key):
    with open("/proc/self/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith(key + ":"))
queries = lr.read_tsv(%r)
bare = kb("VmRSS")
linker = lr.Linker(%r, 5)
s = linker.session("plus")
for row in queries:
    s.search(row)
print(kb("VmRSS"), bare)
"""


def timed_partition(folder: str, k: int):
    """Like spark_linkage.link_partition, each partition closing with a row of its times:
    (None, process id, seconds opening the base, seconds searching, rows, partition wall)."""
    def run(rows):
        t0 = time.monotonic()
        fresh = (folder, k) not in sl._linkers
        linker = sl.linker(folder, k)
        opened = time.monotonic() - t0 if fresh else 0.0
        session = linker.session("plus")
        searching, n = 0.0, 0
        for row in rows:
            t = time.monotonic()
            answer = session.search(list(row[1:]))
            searching += time.monotonic() - t
            n += 1
            for rank, (record, quality, fields) in enumerate(answer):
                yield (row[0], rank, record, quality, fields)
        session.close()
        yield (None, os.getpid(), opened, searching, n, time.monotonic() - t0)
    return run


def main(argv: list[str]) -> None:
    program = argv[1]
    records, queries_n = (int(argv[2]), int(argv[3])) if len(argv) > 3 else (100000, 8000)
    work = tempfile.mkdtemp(prefix="pl_spark_bench_")
    try:
        subprocess.run([program, work, str(records), str(queries_n)], check=True,
                       stdout=subprocess.DEVNULL)
        folder = os.path.join(work, "base")
        t = time.monotonic()
        lr.build(folder, os.path.join(work, "base.tsv"))
        build_s = time.monotonic() - t
        disk = sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder))
        print("base: %d records built in %.1f s, %d bytes on disk, %.0f bytes per record"
              % (records, build_s, disk, disk / records))
        probe = RSS_PROBE % (os.path.join(ROOT, "examples", "python"),
                             os.path.join(work, "queries.tsv"), folder)
        peak, bare = map(int, subprocess.run([sys.executable, "-c", probe], check=True,
                                             capture_output=True, text=True).stdout.split())
        print("RSS after mapping the base and searching: %.0f MB (before the base: %.0f MB), "
              "%.0f MB per million records" % (peak / 1024, bare / 1024,
                                               (peak - bare) / 1024 * 1e6 / records))

        queries = lr.read_tsv(os.path.join(work, "queries.tsv"))
        linker = lr.Linker(folder, 5)
        session = linker.session("plus")
        t = time.monotonic()
        for row in queries:
            session.search(row)
        one_ms = (time.monotonic() - t) * 1000 / len(queries)
        session.close()
        linker.close()
        print("one process: %.2f ms per query, %.0f queries per second" % (one_ms, 1000 / one_ms))

        path = [os.path.abspath(d) for d in os.environ.get("PYTHONPATH", "").split(os.pathsep) if d]
        with LoopbackCluster(4, env={"PYSPARK_PYTHON": sys.executable}) as cluster:
            for executors in (1, 2, 4):
                t0 = time.monotonic()
                spark = sl.spark_session(cluster.url, "linkage bench %d" % executors,
                                         executor_env={"PYTHONPATH": os.pathsep.join(path)},
                                         executors=executors)
                df = sl.queries_frame(spark, queries, 4 * executors).cache()
                df.count()
                started = time.monotonic() - t0
                t = time.monotonic()
                rows = df.rdd.mapPartitions(timed_partition(folder, 5)).collect()
                job = time.monotonic() - t
                spark.stop()
                parts = [r for r in rows if r[0] is None]
                opened = sum(p[2] for p in parts)
                searching = sum(p[3] for p in parts)
                used = len({p[1] for p in parts})
                cost = job * executors / len(queries) * 1000
                print("%d executor(s) (%d Python workers): %.0f records linked per second; "
                      "%.2f ms per query of executor time (%.2fx one process); session start "
                      "%.1f s; of the job's %.1f executor-s: base opening %.1f, searches %.1f, "
                      "the rest (scheduling, Python rows) %.1f"
                      % (executors, used, len(queries) / job, cost, cost / one_ms, started,
                         job * executors, opened, searching,
                         job * executors - opened - searching), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv)
