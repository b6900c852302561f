"""The sizing plan of bench/README.md from measured figures (a bench tool, not a test).

Two inputs: the skewed linkage workload (dare_linkage_bench, BM_Linkage/N/1 at 100,000,
1,000,000 and 5,000,000 records) gives how a query's cost grows with the base; the Spark linkage
bench (spark_linkage_bench.py, its one-process line) gives a query's cost through the Python
face at one size, with the base's bytes on disk and resident memory per record. The plan scales
that cost by the measured growth, not by an assumed law.

    build/venv/3.12/bin/python bench/sizing_plan.py --tree build/release --cpu 5 \\
        --spark-cpus 6-9 --keep build/sizing

runs both (the linkage bench on the one core --cpu, the Spark bench on --spark-cpus, at
--spark-records / --spark-queries, default 1,000,000 / 2,000), keeps their output in --keep,
and prints the figures and the plan. --linkage-json and --spark-log read kept output instead.
Past the sizes measured the cost grows by the last step's exponent (1M -> 5M): a plan that
guesses low runs out of cores.
"""
import argparse
import json
import math
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = (100000, 1000000, 5000000)


def run_linkage(tree: str, cpu: str, out: str) -> None:
    env = dict(os.environ, PL_LINK_RECORDS="5000000")
    with open(out, "w") as f:
        subprocess.run(["taskset", "-c", cpu, os.path.join(tree, "bench", "dare_linkage_bench"),
                        "--benchmark_filter=BM_Linkage/[0-9]+/[01]/", "--benchmark_format=json"],
                       check=True, stdout=f, env=env)


def run_spark(tree: str, cpus: str, records: int, queries: int, out: str) -> None:
    env = dict(os.environ, PYTHONPATH=os.path.abspath(os.path.join(tree, "python")))
    with open(out, "w") as f:
        subprocess.run(["taskset", "-c", cpus, sys.executable,
                        os.path.join(HERE, "spark_linkage_bench.py"),
                        os.path.join(tree, "examples", "linkage_data"), str(records),
                        str(queries)], check=True, stdout=f, env=env)


def linkage_figures(path: str) -> dict:
    """{records: (median ms, p99 ms, re-evaluations, dropped)} of the bounded runs (/1)."""
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    out = {}
    for b in runs:
        m = re.fullmatch(r"BM_Linkage/(\d+)/1(/iterations:\d+)?", b["name"])
        if m and "error_occurred" not in b:
            out[int(m.group(1))] = (b["cpu_median_ms"], b["cpu_p99_ms"], b["reevals"],
                                    b["dropped"])
    return out


def spark_figures(path: str) -> dict:
    text = open(path).read()
    base = re.search(r"base: (\d+) records built in [\d.]+ s, (\d+) bytes on disk", text)
    rss = re.search(r"RSS after mapping .*?: (\d+) MB \(before the base: (\d+) MB\), "
                    r"(\d+) MB per million", text)
    one = re.search(r"one process: ([\d.]+) ms per query", text)
    if not (base and rss and one):
        sys.exit("sizing_plan: %s lacks the Spark bench's base, RSS or one-process line" % path)
    records = int(base.group(1))
    return {"records": records, "bytes_per_record": int(base.group(2)) / records,
            "bare_mb": int(rss.group(2)), "mb_per_million": int(rss.group(3)),
            "ms": float(one.group(1))}


def size(n: int) -> str:
    return "%gM" % (n / 1e6) if n >= 1000000 else "%gk" % (n / 1e3)


def slope(xs, ys) -> float:
    """Least-squares slope of log y over log x."""
    lx = [math.log(x) for x in xs]
    ly = [math.log(y) for y in ys]
    mx, my = sum(lx) / len(lx), sum(ly) / len(ly)
    return sum((a - mx) * (b - my) for a, b in zip(lx, ly)) / sum((a - mx) ** 2 for a in lx)


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--tree", default="build/release")
    p.add_argument("--cpu", default="5", help="the one core of the linkage bench")
    p.add_argument("--spark-cpus", default="6-9")
    p.add_argument("--spark-records", type=int, default=1000000)
    p.add_argument("--spark-queries", type=int, default=2000)
    p.add_argument("--keep", default="build/sizing")
    p.add_argument("--linkage-json", action="append",
                   help="kept dare_linkage_bench JSON output; repeated, the lowest median counts")
    p.add_argument("--spark-log")
    a = p.parse_args()
    os.makedirs(a.keep, exist_ok=True)
    if not a.linkage_json:
        a.linkage_json = [os.path.join(a.keep, "linkage.json")]
        run_linkage(a.tree, a.cpu, a.linkage_json[0])
    if not a.spark_log:
        a.spark_log = os.path.join(a.keep, "spark.txt")
        run_spark(a.tree, a.spark_cpus, a.spark_records, a.spark_queries, a.spark_log)

    link = {}
    for path in a.linkage_json:
        for n, f in linkage_figures(path).items():
            # Over several runs on a shared machine the least loaded one counts.
            if n not in link or f[0] < link[n][0]:
                link[n] = f
    missing = [n for n in SIZES if n not in link]
    if missing:
        sys.exit("sizing_plan: no BM_Linkage/N/1 for N = %s" % missing)
    print("skewed linkage (BM_Linkage/N/1, CPU per query):")
    for n in SIZES:
        print("  %9d records: median %.2f ms, p99 %.2f ms, %.0f re-evaluations, %.0f sets dropped"
              % (n, *link[n]))
    med = [link[n][0] for n in SIZES]
    steps = [slope(SIZES[i:i + 2], med[i:i + 2]) for i in range(len(SIZES) - 1)]
    print("  growth of the median: %s; p99 fit base^%.2f"
          % (", ".join("%s -> %s base^%.2f" % (size(SIZES[i]), size(SIZES[i + 1]), e)
                       for i, e in enumerate(steps)), slope(SIZES, [link[n][1] for n in SIZES])))

    def growth(records: float) -> float:
        """The skewed workload's median at `records`, log-linear between the sizes measured
        and past them by the nearest step's exponent."""
        i = 0
        while i + 2 < len(SIZES) and records > SIZES[i + 1]:
            i += 1
        return med[i] * (records / SIZES[i]) ** steps[i]

    s = spark_figures(a.spark_log)
    r = s["records"]
    print("Spark bench one process: %.2f ms per query at %d records; %.0f bytes per record on "
          "disk; %d MB resident per million records above %d MB of Python with plpie"
          % (s["ms"], r, s["bytes_per_record"], s["mb_per_million"], s["bare_mb"]))

    def ms(records: float) -> float:
        return s["ms"] * growth(records) / growth(r)

    def resident_mb(records: float) -> float:
        return s["mb_per_million"] * records / 1e6

    print("plan (the one-process cost at %d records times the skewed workload's growth; past "
          "%d records base^%.2f):" % (r, SIZES[-1], steps[-1]))
    q5 = ms(5e6)
    core_s = 1e8 * q5 / 1000
    print("  100 million queries against 5 million records: base %.0f MB on disk, %.0f MB "
          "resident per worker; %.0f ms a query, %.2g core-seconds: %.0f executors for a day, "
          "%.0f for 8 hours"
          % (s["bytes_per_record"] * 5e6 / 1e6, resident_mb(5e6), q5, core_s, core_s / 86400,
             core_s / 28800))
    print("  a 100-million-record base: %.1f GB on disk; a query on every shard:"
          % (s["bytes_per_record"] * 1e8 / 1e9))
    options = []
    for shards in (1, 4, 20, 100):
        per = 1e8 / shards
        cost = shards * ms(per)
        options.append((cost, shards))
        print("    %3d shard(s) of %3.0f million: %5.0f MB resident each, %.0f ms a query"
              % (shards, per / 1e6, resident_mb(per), cost))
    cost, shards = min(options)
    for queries in (1e6, 1e8):
        core_s = queries * cost / 1000
        print("    %d shard(s), %.0f million queries: %.3g core-seconds, %.0f executors for a "
              "day" % (shards, queries / 1e6, core_s, core_s / 86400))


if __name__ == "__main__":
    main()
