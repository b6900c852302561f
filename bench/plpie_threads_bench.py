"""Python threads searching one record base: each thread its own session over the one mapped
base, the same number of misspelt two-field searches per thread. The figure is the searches per
second of 2 and 4 threads against one (the calls let the interpreter lock go while the kernel
searches); then all threads on one shared session (its calls wait for each other: the figure
shows what the hand-off costs beside one thread's calls); and the edit index's recalls from 2
and 4 threads, each on an index of its own and all on one shared index (recalls only read
it: they run side by side); with the CPU time per call, which shows whether anything
serialises them.

    PYTHONPATH=<build>/python python3 plpie_threads_bench.py [searches per thread] [words]

`scripts/dev.sh bench` runs it from the Release tree (target plpie_threads_bench); pin it to
four cores with taskset. On a machine whose cores other work takes, the threads wait for a
core: the line says how long, and the figure "on cores of its own" leaves that wait out.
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


def thread_clock():
    """The calling thread's seconds on a core, seconds runnable but waiting for one (the
    machine's other work), and the times it went to sleep (a lock, the interpreter lock)."""
    with open("/proc/thread-self/schedstat") as f:
        on_cpu, waiting, _ = (int(v) for v in f.read().split())
    with open("/proc/thread-self/status") as f:
        sleeps = next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt"))
    return on_cpu / 1e9, waiting / 1e9, sleeps


def timed(threads, work):
    """Seconds for `threads` threads each running work(i) once, started together, and per
    thread (on a core, waiting for a core, asleep) seconds with the times it fell asleep."""
    start = threading.Barrier(threads + 1)
    spent = [None] * threads

    def run(i):
        start.wait()
        t, before = time.perf_counter(), thread_clock()
        work(i)
        wall, after = time.perf_counter() - t, thread_clock()
        on_cpu, waiting, sleeps = (a - b for a, b in zip(after, before))
        spent[i] = (on_cpu, waiting, max(0.0, wall - on_cpu - waiting), sleeps)

    runners = [threading.Thread(target=run, args=(i,)) for i in range(threads)]
    for r in runners:
        r.start()
    start.wait()
    t = time.perf_counter()
    for r in runners:
        r.join()
    return time.perf_counter() - t, spent


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def report(what, work, per_thread, same_calls=False):
    """Calls per second of 1, 2 and 4 threads each running work(i), against one thread; the
    process's CPU time per call; and where each thread's time went, summed over the threads:
    on a core, runnable but waiting for one (other work on the machine's cores), asleep (a
    lock or the interpreter lock serialising the threads). A speedup below the thread count
    with little asleep is the machine's, not the module's. With `same_calls` (an object the
    threads take turns on) the n threads are also set beside one thread making all their
    calls, one thread's after another's, right before them: the calls of several threads mix
    queries that the object's own caches hold apart, which costs what no hand-off does."""
    work(0)  # warm
    one = one_owned = None
    for n in (1, 2, 4):
        if same_calls and n > 1:
            seconds, _ = timed(1, lambda _: [work(i) for i in range(n)])
            alone = n * per_thread / seconds
        cpu = cpu_seconds()
        seconds, spent = timed(n, work)
        cpu = cpu_seconds() - cpu
        one = one or seconds
        rate = n * per_thread / seconds
        on_cpu, waiting, asleep, sleeps = (sum(t[k] for t in spent) for k in range(4))
        total = on_cpu + waiting + asleep
        # The rate had every thread a core of its own: the time waiting for one taken out
        # (a lock's sleeps stay in).
        owned = n * per_thread / max(t[0] + t[2] for t in spent)
        one_owned = one_owned or owned
        print("  %-18s %d thread%s %8.1f calls/s  %.2fx one thread  (%.2fx on cores of its own)"
              "  %5.1f us CPU per call | on a core %3.0f%%, waiting for one %3.0f%%,"
              " asleep %3.0f%% (%.2f sleeps per call)"
              % (what, n, " " if n == 1 else "s", rate, rate / (per_thread / one),
                 owned / one_owned, 1e6 * cpu / (n * per_thread), 100 * on_cpu / total,
                 100 * waiting / total, 100 * asleep / total, sleeps / (n * per_thread)))
        if same_calls and n > 1:
            print("  %-18s           %.2fx one thread making the same calls (%.1f calls/s)"
                  % ("", rate / alone, alone))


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

        def shared_search(i):
            s = sessions[0]
            for k in range(per_thread):
                s.search(queries[(k + 97 * i) % len(queries)], modes)

        report("one shared session", shared_search, per_thread, same_calls=True)
        del sessions, base

        # The edit index: each thread recalls from an index of its own, then all from one.
        letters = letter_map(words)
        indexes = [tera.TeraEdit.from_list(words, letters) for _ in range(4)]
        recalls = [misspell(rng, w) for w in rng.sample(words, 500)]

        def recalling(pick):
            def recall(i):
                index = indexes[pick(i)]
                for k in range(per_thread):
                    index.recall(recalls[(k + 97 * i) % len(recalls)],
                                 tera.Algorithm.LEVENSHTEIN, tera.EvalModel.MAXIMUM, 120, 50,
                                 options=tera.EditRecallOption.TRANSPOSE)
            return recall

        report("edit-index recalls", recalling(lambda i: i), per_thread)
        report("one shared index", recalling(lambda i: 0), per_thread)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 300, sys.argv[2] if len(sys.argv) > 2 else WORDS)
