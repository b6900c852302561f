"""Python threads searching one record base: each thread its own session over the one mapped
base, the same number of misspelt two-field searches per thread. The figure is the searches per
second of 2 and 4 threads against one (the calls let the interpreter lock go while the kernel
searches), and the edit index's recalls from 2 and 4 threads, each on an index of its own; with
the CPU time per call, which shows whether anything serialises them.

    PYTHONPATH=<build>/python python3 plpie_threads_bench.py [searches per thread] [words]
"""
import os
import random
import resource
import sys
import tempfile
import threading
import time

from plpie import dast, tera

WORDS = "/usr/share/dict/american-english-huge"
# The session example's base build and word list (one place for both).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples",
                                "python"))
from session_search import FIELDS, build, letter_map, misspell, read_words  # noqa: E402

C = dast.CallMode


def session_of(base):
    session = dast.DastSession(base)
    for name in FIELDS:
        session.add_session_field(name, name)
    session.create_default_combination()
    return session


def timed(threads, work):
    """Seconds for `threads` threads each running work(i) once, started together."""
    start = threading.Barrier(threads + 1)
    runners = [threading.Thread(target=lambda i=i: (start.wait(), work(i))) for i in range(threads)]
    for r in runners:
        r.start()
    start.wait()
    t = time.perf_counter()
    for r in runners:
        r.join()
    return time.perf_counter() - t


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def report(what, work, per_thread):
    """Calls per second of 1, 2 and 4 threads each running work(i), against one thread, and
    the process's CPU time per call: when that stays flat, nothing serialises the threads and
    a speedup below the thread count is the machine's (cores taken by other work)."""
    work(0)  # warm
    one = None
    for n in (1, 2, 4):
        cpu = cpu_seconds()
        seconds = timed(n, work)
        cpu = cpu_seconds() - cpu
        one = one or seconds
        rate = n * per_thread / seconds
        print("  %-18s %d thread%s %9.1f calls/s  %.2fx one thread  %6.1f us CPU per call"
              % (what, n, " " if n == 1 else "s", rate, rate / (per_thread / one),
                 1e6 * cpu / (n * per_thread)))


def main(per_thread, path):
    rng = random.Random(7)
    words = read_words(path)
    firsts, lasts, cities = rng.sample(words, 2000), rng.sample(words, 8000), rng.sample(words, 300)
    persons = [(rng.choice(firsts), rng.choice(lasts), rng.choice(cities)) for _ in range(50000)]
    queries = [[misspell(rng, p[0]), misspell(rng, p[1]), ""] for p in rng.sample(persons, 500)]
    modes = [C.APPROX, C.APPROX, C.EMPTY]
    with tempfile.TemporaryDirectory() as folder:
        base = build(folder, persons, letter_map(words))
        sessions = [session_of(base) for _ in range(4)]

        def search(i):
            s = sessions[i]
            for k in range(per_thread):
                s.search(queries[(k + 97 * i) % len(queries)], modes)

        print("plpie threads: %d persons, %d calls per thread, %d cores"
              % (len(persons), per_thread, os.cpu_count()))
        report("session searches", search, per_thread)
        del sessions, base

        # The edit index: each thread recalls from an index of its own (an index is one
        # object: its calls are serialised).
        letters = letter_map(words)
        indexes = [tera.TeraEdit.from_list(words, letters) for _ in range(4)]
        recalls = [misspell(rng, w) for w in rng.sample(words, 500)]

        def recall(i):
            index = indexes[i]
            for k in range(per_thread):
                index.recall(recalls[k % len(recalls)], tera.Algorithm.LEVENSHTEIN,
                             tera.EvalModel.MAXIMUM, 120, 50,
                             options=tera.EditRecallOption.TRANSPOSE)

        report("edit-index recalls", recall, per_thread)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 300, sys.argv[2] if len(sys.argv) > 2 else WORDS)
