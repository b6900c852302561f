"""Record linkage on Spark executors against one process (a Release tree's plpie; not a test):

- one process: a session over the mapped base searching every query, milliseconds per query;
- the base: bytes per record on disk, and the resident memory of a process that maps it and
  searches every query, less that of one that only imported plpie, per million records;
- shards, in one process (the Spark test shows the executors answer as one process does): the
  base as K = 2 and 4 shards, each query's answers merged to the best k, against the one base:
  queries that differ, the share whose top 1 differs and recall@1, for the merge that cuts below
  the best of all shards as the session does, for a merge that does not (the session's cut is
  relative to the best suggestion of the base searched: the one dependence on the whole base
  these fields have), and with FULLTEXT fields (a method that keeps word statistics);
- a loopback cluster of four workers (one core each) and jobs of 1, 2 and 4 executors: records
  linked per second, the cost per query (the job's executor-seconds per query) against one
  process, and where the time goes: the session's start (driver and executors), the first
  task's Python worker and base opening, shipping the base with the job (SparkContext.addFile)
  against reading it from the shared folder, the searches, and the rest (Spark's scheduling,
  the rows through Python's serialisation and back), with a job that sends the same rows
  without searching to show the rows' own cost.

    build/gcc/tests/spark_venv/bin/python bench/spark_linkage_bench.py \\
        build/gcc/examples/linkage_data [records queries]      (default 100000 8000)

(the interpreter of a venv holding the tree's plpie and reading pyspark, as Spark.Venv makes it;
or PYTHONPATH=<tree>/python with build/venv/3.12/bin/python). Pin it off the machine's busy
cores (`taskset -c 2-14`): the driver, the master, four workers and their executors share them.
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


def rows_only(k: int):
    """The rows of a job like `timed_partition`'s (k per query, the same shape) without
    searching: what Spark and Python's serialisation cost for the answers alone."""
    def run(rows):
        for row in rows:
            for rank in range(k):
                yield (row[0], rank, rank, 240, [48] * len(lr.FIELDS))
    return run


def open_base(folder_of):
    """Each partition opens the base afresh (not the worker's kept one) and yields its seconds;
    `folder_of()` runs in the executor (SparkFiles.get for a shipped base)."""
    def run(_rows):
        t = time.monotonic()
        lr.Linker(folder_of(), 5).close()
        yield time.monotonic() - t
    return run


def shard_report(work: str, data: str, queries, pairs, own, title: str, methods=None) -> None:
    """K = 2 and 4 shards of `data` in this process, merged with and without the session's cut."""
    for shards in (2, 4):
        per = []
        for s in range(shards):
            folder = os.path.join(work, "shard-%d-%d" % (shards, s))
            lr.build(folder, data, s, shards, methods)
            linker = lr.Linker(folder, 5)
            session = linker.session("plus")
            per.append({q: session.search(row) for q, row in enumerate(queries, 1)})
            session.close()
            linker.close()
            shutil.rmtree(folder)
        rows = [(q, s, r, *a, 0, 0) for s, answers in enumerate(per)
                for q, answer in answers.items() for r, a in enumerate(answer)]
        for merge, cut in (("cut below the best", lr.MAX_DIST), ("no cut", 255)):
            merged = sl.merge(rows, 5, cut)
            differ = sum(1 for q in own if merged.get(q, []) != own[q])
            top1 = sum(1 for q in own if (merged.get(q) or [(None,)])[0][0]
                       != (own[q] or [(None,)])[0][0])
            recall = sum(1 for q, r in pairs.items() if merged.get(q) and merged[q][0][0] == r)
            print("%s, %d shards, merge %s: %d of %d queries differ from the one base, top 1 "
                  "differs for %.4f, recall@1 %.4f"
                  % (title, shards, merge, differ, len(own), top1 / len(own),
                     recall / len(pairs)), flush=True)


def one_base(folder: str, queries) -> tuple[dict, float]:
    linker = lr.Linker(folder, 5)
    session = linker.session("plus")
    t = time.monotonic()
    own = {q: session.search(row) for q, row in enumerate(queries, 1)}
    ms = (time.monotonic() - t) * 1000 / len(queries)
    session.close()
    linker.close()
    return own, ms


def main(argv: list[str]) -> None:
    program = argv[1]
    records, queries_n = (int(argv[2]), int(argv[3])) if len(argv) > 3 else (100000, 8000)
    work = tempfile.mkdtemp(prefix="pl_spark_bench_")
    try:
        subprocess.run([program, work, str(records), str(queries_n)], check=True,
                       stdout=subprocess.DEVNULL)
        data = os.path.join(work, "base.tsv")
        folder = os.path.join(work, "base")
        t = time.monotonic()
        lr.build(folder, data)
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
        pairs = lr.read_pairs(os.path.join(work, "pairs.tsv"))
        own, one_ms = one_base(folder, queries)
        print("one process: %.2f ms per query, %.0f queries per second" % (one_ms, 1000 / one_ms),
              flush=True)
        shard_report(work, data, queries, pairs, own, "EDIT fields")
        fulltext = {f: "fulltext" for f in ("FIRST", "LAST", "STREET")}
        ft_folder = os.path.join(work, "fulltext")
        lr.build(ft_folder, data, methods=fulltext)
        ft_own, ft_ms = one_base(ft_folder, queries)
        shutil.rmtree(ft_folder)
        print("FULLTEXT first and last name and street: one base %.2f ms per query, recall@1 "
              "%.4f" % (ft_ms, sum(1 for q, r in pairs.items() if ft_own[q] and
                                   ft_own[q][0][0] == r) / len(pairs)), flush=True)
        shard_report(work, data, queries, pairs, ft_own, "FULLTEXT fields", fulltext)

        # A tree's plpie on PYTHONPATH reaches the executors' Python workers only as their
        # own setting: a worker starts them in an environment of its own.
        path = os.environ.get("PYTHONPATH")
        executor_env = ({"PYTHONPATH": os.pathsep.join(os.path.abspath(p)
                                                       for p in path.split(os.pathsep))}
                        if path else None)
        with LoopbackCluster(4, env={"PYSPARK_PYTHON": sys.executable}) as cluster:
            for executors in (1, 2, 4):
                t0 = time.monotonic()
                spark = sl.spark_session(cluster.url, "linkage bench %d" % executors,
                                         executor_env=executor_env, executors=executors)
                sc = spark.sparkContext
                df = sl.queries_frame(spark, queries, 4 * executors).cache()
                df.count()
                started = time.monotonic() - t0
                t = time.monotonic()
                rows = df.rdd.mapPartitions(timed_partition(folder, 5)).collect()
                job = time.monotonic() - t
                parts = [r for r in rows if r[0] is None]
                opened = sum(p[2] for p in parts)
                searching = sum(p[3] for p in parts)
                used = len({p[1] for p in parts})
                t = time.monotonic()
                df.rdd.mapPartitions(rows_only(5)).count()
                rows_s = time.monotonic() - t
                # The base from the shared folder, then shipped with the job: every executor
                # fetches the files once, at its first task after addFile.
                tasks = sc.parallelize(range(8 * executors), 8 * executors)
                t = time.monotonic()
                shared = tasks.mapPartitions(open_base(lambda: folder)).collect()
                shared_s = time.monotonic() - t
                # (A local folder cannot be added whole: its files one by one, into the
                # executor's folder of the job's files.)
                t = time.monotonic()
                for name in os.listdir(folder):
                    sc.addFile(os.path.join(folder, name))

                def shipped_folder():
                    from pyspark import SparkFiles
                    return SparkFiles.getRootDirectory()
                shipped = tasks.mapPartitions(open_base(shipped_folder)).collect()
                shipped_s = time.monotonic() - t
                spark.stop()
                cost = job * executors / len(queries) * 1000
                print("%d executor(s) (%d Python workers): %.0f records linked per second; "
                      "%.2f ms per query of executor time (%.2fx one process); session start "
                      "%.1f s; of the job's %.1f executor-s: base opening %.1f, searches %.1f, "
                      "the rest (scheduling, Python rows) %.1f; the rows alone, without "
                      "searching: %.1f executor-s; %d base openings from the shared folder "
                      "%.1f s (%.2f s each), shipped with the job %.1f s (%.2f s each)"
                      % (executors, used, len(queries) / job, cost, cost / one_ms, started,
                         job * executors, opened, searching,
                         job * executors - opened - searching, rows_s * executors,
                         len(shared), shared_s, sum(shared) / len(shared), shipped_s,
                         sum(shipped) / len(shipped)), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv)
