"""Record linkage on Spark executors, over examples/python/link_records.py.

Batch: a DataFrame of query records (a query number, then the five fields) is split into
partitions; `link_partition` runs on the executors: the first task of a Python worker process
maps the base from a folder every worker sees (read in place, not copied) and configures the
template once; each partition gets one session from that template, searches every row and
yields its best k suggestions as rows (query, rank, record, quality, the fields' qualities),
with the worker's process id and how often that process opened a base, so a caller can check
that it happened once.

Shards: a base built as K shards (`build_shards`, each shard from its share of the data file,
its records numbered by their line in the whole file), every query searched on every shard
(`shard_answers`: the queries' partitions crossed with the shards, one session per pair) and
the answers merged to the best k as one base answers them (`merge`: by quality, then record,
cut below the best of all shards less the combination's maximum distance).

Ship both this file and link_records.py with the job (`addPyFile`); the executors import plpie
from their own interpreter (PYSPARK_PYTHON) or the PYTHONPATH of spark.executorEnv.
"""
import os
import re

import link_records as lr

# The Python worker's open bases: folder -> Linker, and how many bases it opened.
_linkers: dict[tuple[str, int], lr.Linker] = {}
_opened = 0


def linker(folder: str, k: int) -> lr.Linker:
    global _opened
    key = (folder, k)
    if key not in _linkers:
        _linkers[key] = lr.Linker(folder, k)
        _opened += 1
    return _linkers[key]


def answer_rows(session: lr.Session, rows, shard: int = 0):
    """(query, shard, rank, record, quality, field qualities, process id, bases opened) of
    each suggestion of each row (query number, five fields)."""
    pid = os.getpid()
    for row in rows:
        for rank, (record, quality, fields) in enumerate(session.search(list(row[1:]))):
            yield (row[0], shard, rank, record, quality, fields, pid, _opened)


def link_partition(folder: str, combination: str, k: int):
    """The function mapPartitions runs: one session per partition over the process's base."""
    def run(rows):
        session = linker(folder, k).session(combination)
        try:
            yield from answer_rows(session, rows)
        finally:
            session.close()
    return run


def link(df, folder: str, combination: str = "plus", k: int = 5):
    """The answer rows of every query of `df` (its rows: query number, then the five fields)."""
    return df.rdd.mapPartitions(link_partition(folder, combination, k))


def shard_folder(root: str, shards: int, shard: int) -> str:
    return os.path.join(root, "shards-%d" % shards, "shard-%d" % shard)


def build_shards(root: str, data: str, shards: int, letters: str | None = None) -> list[str]:
    """The K shard bases of `data` under `root` (built here, in the driver, each from its share
    of the lines as the file is read), over one map: `letters` beyond ASCII, None for those of
    `data`."""
    if letters is None:
        letters = lr.alphabet(data)
    folders = [shard_folder(root, shards, s) for s in range(shards)]
    for s, folder in enumerate(folders):
        lr.build(folder, data, s, shards, letters=letters)
    return folders


def shard_answers(df, folders: list[str], combination: str = "plus", k: int = 5):
    """Every query of `df` searched on every shard: each partition of the cross product holds
    one shard's share of the queries."""
    sc = df.rdd.context
    shards = sc.parallelize(list(enumerate(folders)), len(folders))

    def run(pairs):
        session = None
        try:
            for row, (shard, folder) in pairs:
                if session is None:
                    session = linker(folder, k).session(combination)
                yield from answer_rows(session, [row], shard)
        finally:
            if session is not None:
                session.close()
    return df.rdd.cartesian(shards).mapPartitions(run)


def merge(answers, k: int,
          max_dist: int = lr.MAX_DIST) -> dict[int, list[tuple[int, int, list[int]]]]:
    """Each query's answers of every shard merged to its best k as one base answers: ordered by
    quality, then by record (one base orders its equal qualities by record too), and cut below
    the best of all shards less `max_dist`, as the session cuts (a shard without the best record
    answers records further down)."""
    by_query: dict[int, list] = {}
    for query, _shard, _rank, record, quality, fields, _pid, _opened in answers:
        by_query.setdefault(query, []).append((record, quality, list(fields)))
    merged = {}
    for q, a in by_query.items():
        a.sort(key=lambda s: (-s[1], s[0]))
        merged[q] = [s for s in a if s[1] >= a[0][1] - max_dist][:k]
    return merged


def by_query(answers) -> dict[int, list[tuple[int, int, list[int]]]]:
    """Answer rows of one base, each query's suggestions in their rank order."""
    out: dict[int, list] = {}
    for query, _shard, rank, record, quality, fields, _pid, _opened in sorted(
            answers, key=lambda a: (a[0], a[2])):
        out.setdefault(query, []).append((record, quality, list(fields)))
    return out


def spark_session(master: str, app: str, executor_env: dict[str, str] | None = None,
                  executors: int | None = None, memory: str = "512m"):
    """A SparkSession on `master` whose executors take one core each and run this interpreter
    (the same venv on every worker of a loopback cluster). Both Python files go with the job.
    On a loopback master the driver and executors are bound to 127.0.0.1, so the host's name
    need not resolve; on another the driver takes Spark's own choice of address.
    The JVMs compile only to their first tier: the jobs are short, and on a few cores the
    optimising compiler's threads took the time the searches needed."""
    import sys
    from pyspark.sql import SparkSession
    from loopback_cluster import java_home
    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
    if java_home():
        os.environ["JAVA_HOME"] = java_home()
    quick_jvm = "-XX:TieredStopAtLevel=1 -XX:+UseSerialGC"
    builder = (SparkSession.builder.master(master).appName(app)
               .config("spark.driver.extraJavaOptions", quick_jvm)
               .config("spark.executor.extraJavaOptions", quick_jvm)
               .config("spark.executor.cores", "1").config("spark.executor.memory", memory)
               .config("spark.ui.enabled", "false")
               .config("spark.ui.showConsoleProgress", "false")
               .config("spark.python.worker.reuse", "true"))
    if re.match(r"(spark://(127\.0\.0\.1|localhost)[:/]|local(\[|$))", master):
        # A cluster on loopback: the driver's JVM, started from this process's environment,
        # otherwise looks this host's name up at start, which fails where /etc/hosts names
        # localhost only; the executors get the same from their workers and from here.
        os.environ["SPARK_LOCAL_IP"] = os.environ["SPARK_LOCAL_HOSTNAME"] = "127.0.0.1"
        # On one machine every executor is as near to a cached partition as any other: a
        # task waiting for the executor holding it (3 s per locality level) only idles cores.
        builder = (builder.config("spark.driver.host", "127.0.0.1")
                   .config("spark.driver.bindAddress", "127.0.0.1")
                   .config("spark.locality.wait", "0s"))
        executor_env = {"SPARK_LOCAL_IP": "127.0.0.1", "SPARK_LOCAL_HOSTNAME": "127.0.0.1",
                        **(executor_env or {})}
    if executors:
        builder = builder.config("spark.cores.max", str(executors))
    for name, value in (executor_env or {}).items():
        builder = builder.config("spark.executorEnv." + name, value)
    spark = builder.getOrCreate()
    spark.sparkContext.setLogLevel("ERROR")
    here = os.path.dirname(os.path.abspath(__file__))
    spark.sparkContext.addPyFile(os.path.join(here, "..", "python", "link_records.py"))
    spark.sparkContext.addPyFile(os.path.join(here, "spark_linkage.py"))
    return spark


def queries_frame(spark, rows: list[list[str]], partitions: int):
    """The DataFrame of the query records, numbered from 1 as their lines are."""
    from pyspark.sql.types import LongType, StringType, StructField, StructType
    schema = StructType([StructField("query", LongType(), False)] +
                        [StructField(f, StringType(), True) for f in lr.FIELDS])
    return spark.createDataFrame([(q, *row) for q, row in enumerate(rows, 1)],
                                 schema).repartition(partitions)
