"""Record linkage on Spark executors: the program of examples/python/link_records.py, its
searches run by the executors. The driver builds the base into a folder every worker sees, the
queries become a DataFrame in partitions, each executor's Python worker maps the base once and
searches its partitions through one session each (PLUS group of every field), and the driver
scores the best suggestions against the planted pairs. With --shards K the base is built as K
shards, every query searched on every shard and the answers merged by quality.

    python link_records.py <dir> [--master spark://host:port | --workers N] [--k K]
                           [--partitions P] [--shards K]

<dir> (relative names are taken from the current folder: the executors run in folders of their
own) holds base.tsv, queries.tsv and pairs.tsv (examples/linkage_data). The base is built
from the data file read line by line, a shard from its share of the lines, never the whole
file in the driver's memory. The link minimum is chosen from strangers searched beside the
queries (link_records.py says how) and printed. Without --master it
starts a loopback cluster of N workers (default 2) on this machine and stops it at the end. The
executors run the driver's interpreter (PYSPARK_PYTHON) and import plpie from it or from the
PYTHONPATH given here, which goes to them as spark.executorEnv.PYTHONPATH.
"""
import argparse
import contextlib
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The one-process program's module goes first: this file has its name.
sys.path[0:1] = [os.path.join(HERE, "..", "python"), HERE]

import link_records as lr  # noqa: E402
import spark_linkage as sl  # noqa: E402
from loopback_cluster import LoopbackCluster  # noqa: E402


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("dir")
    p.add_argument("--master")
    p.add_argument("--workers", type=int, default=2)
    p.add_argument("--k", type=int, default=5)
    p.add_argument("--partitions", type=int, default=0, help="default: 4 per worker")
    p.add_argument("--shards", type=int, default=1)
    a = p.parse_args()
    if not 1 <= a.k <= 100 or not 1 <= a.shards <= 64 or not 1 <= a.workers <= 64:
        p.error("k from 1 to 100, shards and workers from 1 to 64")

    # The executors start in folders of their own: every path they get is absolute.
    root = os.path.abspath(a.dir)
    queries = lr.read_tsv(os.path.join(root, "queries.tsv"))
    pairs = lr.read_pairs(os.path.join(root, "pairs.tsv"))
    data = os.path.join(root, "base.tsv")
    letters = lr.alphabet(data, os.path.join(root, "queries.tsv"))
    start = time.monotonic()
    if a.shards == 1:
        folders = [os.path.join(root, "base")]
        lr.build(folders[0], data, letters=letters)
    else:
        folders = sl.build_shards(root, data, a.shards, letters)
    print("base of %s built in %.1f s" % (data, time.monotonic() - start), flush=True)

    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
    # The executors start in folders of their own: the path as absolute folders.
    path = [os.path.abspath(d) for d in os.environ.get("PYTHONPATH", "").split(os.pathsep) if d]
    env = {"PYTHONPATH": os.pathsep.join(path)} if path else {}
    with contextlib.ExitStack() as stack:
        master = a.master
        if not master:
            master = stack.enter_context(LoopbackCluster(
                a.workers, env={"PYSPARK_PYTHON": os.environ["PYSPARK_PYTHON"]})).url
        spark = sl.spark_session(master, "link records", executor_env=env)
        stack.callback(spark.stop)
        t = time.monotonic()
        # The strangers that choose the link minimum follow the queries, numbered after them.
        rows = queries + lr.strangers(queries, lr.STRANGERS)
        df = sl.queries_frame(spark, rows, a.partitions or 4 * a.workers)
        if a.shards == 1:
            answers = sl.by_query(sl.link(df, folders[0], "plus", a.k).collect())
        else:
            answers = sl.merge(sl.shard_answers(df, folders, "plus", a.k).collect(), a.k)
        seconds = time.monotonic() - t
    n = len(queries)
    minimum, answered = lr.minimum_above([answers.get(q, []) for q in range(n + 1, len(rows) + 1)])
    answers = {q: answers.get(q, []) for q in range(1, n + 1)}
    precision, recall = lr.score(lr.links(answers, minimum), pairs)
    print("%d queries and %d strangers linked on %s in %.1f s (%.0f queries/s)"
          % (n, len(rows) - n, master, seconds, len(rows) / seconds))
    print("PLUS group: precision %.4f recall %.4f (link minimum %d, above %.1f %% of the "
          "strangers' best, %d of them answered)"
          % (precision, recall, minimum, 100 * lr.STRANGER_SHARE, answered))


if __name__ == "__main__":
    main()
