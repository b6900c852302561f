#!/usr/bin/env python3
"""Per-call cost of the Python module: time.perf_counter_ns around single calls, median and p99
over 100,000 calls, printed as a table beside the same lookup through a bare METH_VARARGS
function of the test module; the edit index over the installed word lists (from_list, recall of
the kernel bench's seeded misspellings, a walk of a 1,000-candidate result); the automaton of the
installed word lists (complete, scan) and a multi-word index of two-word records (recall) over
the kernel bench's inputs; a seeded session result read through its views; sessions and the
session manager over the 1M-record base of the session benchmarks; and the import of plpie in a
fresh interpreter.

Run by the plpie_bench target (with the kernel's own figures, bench/plpie_kernel_bench.cpp):
    cmake --build <release build> --target plpie_bench
"""
import os
import statistics
import subprocess
import sys
import time

import plpie

try:
    import plpie_test
except ImportError:
    plpie_test = None

CALLS = 100_000


def per_call(fn, *args):
    clock = time.perf_counter_ns
    samples = []
    for _ in range(CALLS):
        start = clock()
        fn(*args)
        samples.append(clock() - start)
    samples.sort()
    # The clock's own cost, measured the same way, is taken off every figure.
    return statistics.median(samples), samples[int(len(samples) * 0.99)]


def clock_cost():
    clock = time.perf_counter_ns
    samples = []
    for _ in range(CALLS):
        start = clock()
        samples.append(clock() - start)
    samples.sort()
    return statistics.median(samples)


def import_ms(runs=20):
    code = ("import time; t = time.perf_counter_ns(); import plpie; "
            "print((time.perf_counter_ns() - t) / 1e6, file=__import__('sys').stderr)")
    times = []
    for _ in range(runs):
        child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
        times.append(float(child.stderr.strip().split()[-1]))
    times.sort()
    return statistics.median(times), times[-1]


def seeded_words(n, seed=169):
    """The word list of the kernel's bench (the same generator, bench/plpie_kernel_bench.cpp)."""
    x = seed
    words = []
    for _ in range(n):
        x = (x * 1103515245 + 12345) % 2**31
        length = 4 + x % 9
        word = ""
        for _ in range(length):
            x = (x * 1103515245 + 12345) % 2**31
            word += "abcdefgh"[x % 8]
        words.append(word)
    return words


def per_item(calls, rounds=20):
    """Median over rounds of the mean time per call of one pass over (bound method, argument)
    pairs, in ns, less the same pass over the builtin `id` (the loop's own cost)."""
    clock = time.perf_counter_ns

    def one_pass(pairs):
        start = clock()
        for f, a in pairs:
            f(a)
        return (clock() - start) / len(pairs)
    loop = statistics.median(one_pass([(id, a) for _, a in calls]) for _ in range(rounds))
    return statistics.median(one_pass(calls) for _ in range(rounds)) - loop


def text_search_rows():
    from plpie import tera
    words = seeded_words(20_000)
    queries, texts = words[:10_000], words[10_000:]
    config = tera.TeraMapConfig()
    config.set_tokens()
    config.map_upper()
    m = config.compile()
    compiled = [tera.TeraWord(q, m) for q in queries]
    rows = [("TeraWord.leven (10,000 pairs)",
             per_item([(w.leven, t) for w, t in zip(compiled, texts)])),
            ("TeraMap.normalize (10,000 words)", per_item([(m.normalize, q) for q in queries]))]

    def up(s):
        return s.upper()
    python = tera.TeraTransform.factory("up")
    builtin = tera.TeraTransform.factory("trim_all")
    rows.append(("TeraTransform.code, Python callable",
                 per_item([(python.code, q) for q in queries])))
    rows.append(("TeraTransform.code, built-in trim_all",
                 per_item([(builtin.code, q) for q in queries])))
    print(f"{'per item':40} {'ns':>10}   (kernel figures: BM_WordLeven, BM_MapNormalize)")
    for name, ns in rows:
        print(f"{name:40} {ns:10.0f}")
    print(f"{'Python callable over built-in':40} {rows[2][1] - rows[3][1]:10.0f} ns (target 2000)")


def installed_words():
    """The installed word lists as the kernel bench reads them (bench/installed_words.h)."""
    words = []
    for path in ("/usr/share/dict/american-english-huge", "/usr/share/dict/ngerman"):
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            words += [line.rstrip("\n") for line in f if line.rstrip("\n")]
    return words


def edit_rows():
    from plpie import tera
    folder = os.environ.get("PLPIE_MISSPELLINGS")
    if not folder:
        return
    words = installed_words()
    config = tera.TeraMapConfig()
    config.map_lower()
    lower = config.compile()
    start = time.perf_counter()
    index = tera.TeraEdit.from_list(words, lower)
    build_s = time.perf_counter() - start
    print(f"{'edit index':40} {'median us':>10} {'p99 us':>10}   (kernel: BM_EditRecall/1, /2)")
    clock = time.perf_counter_ns
    options = tera.EditRecallOption.TRANSPOSE
    for edits in (1, 2):
        with open(os.path.join(folder, "misspelt%d.txt" % edits), encoding="utf-8",
                  errors="surrogateescape") as f:
            queries = [(int(v), t) for v, t in (line.rstrip("\n").split("\t", 1) for line in f)]
        samples = []
        for _ in range(3):
            for min_value, text in queries:
                t = clock()
                r = index.recall(text, 1, 9, min_value, 250, options=options)
                r.high_first()
                g = r.get_first_group()
                if g is not None:
                    g.get_first_cand().represent()
                samples.append(clock() - t)
        samples.sort()
        print(f"{'recall + best string, %d edit(s)' % edits:40} "
              f"{samples[len(samples) // 2] / 1000:10.1f} "
              f"{samples[len(samples) * 99 // 100] / 1000:10.1f}")
    result = tera.TeraResult(None, 0, 1000, 255)
    for i in range(1000):
        result.add(1 + i % 250, i, "w%d" % i)
    result.high_first()

    def walk():
        total = 0
        g = result.get_first_group()
        while g is not None:
            total += g.get_value()
            c = g.get_first_cand()
            while c is not None:
                total += len(c.represent()) + len(c.get_infos())
                c = c.get_next()
            g = g.get_next()
        return total
    rounds = [0.0] * 20
    for k in range(20):
        t = clock()
        walk()
        rounds[k] = (clock() - t) / 1000
    print(f"{'walk of 1,000 candidates (per cand)':40} {statistics.median(rounds):10.1f} ns"
          f"   (kernel: BM_ResultWalk)")
    print(f"{'from_list of %d words' % len(words):40} {build_s * 1000:10.0f} ms"
          f"   (kernel: BM_EditMakeFromFile)")


def session_result_rows():
    """Every field string and quality of a seeded 10,000-suggestion result through the views
    (one new view per suggestion), and get_num_suggs per call; the kernel's figures are
    BM_ResultFieldReads and BM_ResultNumSuggs on the same result."""
    from plpie import dast
    words = seeded_words(30_000)
    r = dast.DastResult(3)
    r.add_suggs(10_000)
    for i in range(10_000):
        s = r.get_sugg(i)
        for f in range(3):
            s.set_rep(f, words[3 * i + f])
            s.set_field_quality(f, (i + f) % 256)
    clock = time.perf_counter_ns

    def read_all():
        total = 0
        for i in range(r.get_num_suggs()):
            s = r.get_sugg(i)
            for f in range(3):
                total += len(s.get_field_rep(f)) + s.get_field_quality(f)
        return total

    def loop_only():
        # The same loop with builtins in place of the face's calls (the interpreter's share).
        total = 0
        for i in range(r.get_num_suggs()):
            s = words
            for f in range(3):
                total += len(s[f]) + abs(f)
        return total
    def views_only():
        for i in range(r.get_num_suggs()):
            r.get_sugg(i)
    figures = {}
    for name, fn in (("views", read_all), ("loop", loop_only), ("new view", views_only)):
        rounds = []
        for _ in range(10):
            t = clock()
            fn()
            rounds.append((clock() - t) / 30_000)
        figures[name] = statistics.median(rounds)
    print(f"{'session result':40} {'ns':>10}   (kernel: BM_ResultFieldReads, BM_ResultNumSuggs)")
    print(f"{'field string + quality through views':40} {figures['views']:10.1f} per field")
    print(f"{'  the same loop over builtins':40} {figures['loop']:10.1f} per field")
    print(f"{'  get_sugg alone (a new view)':40} {figures['new view'] * 3:10.1f} per view")
    base = clock_cost()
    median, p99 = per_call(r.get_num_suggs)
    flag, _ = per_call(plpie.get_trace_flag, "X")
    print(f"{'DastResult.get_num_suggs()':40} {median - base:10.0f} median, {p99 - base:.0f} p99")
    print(f"{'  beside plpie.get_trace_flag(X)':40} {median - flag:10.0f} ns (target 500)")


def timed_calls(call, inputs, rounds=3):
    """Median and p99 in us of single calls over the inputs, `rounds` passes."""
    clock = time.perf_counter_ns
    samples = []
    for _ in range(rounds):
        for item in inputs:
            t = clock()
            call(item)
            samples.append(clock() - t)
    samples.sort()
    return samples[len(samples) // 2] / 1000, samples[len(samples) * 99 // 100] / 1000


def auto_rows():
    from plpie import tera
    folder = os.environ.get("PLPIE_MISSPELLINGS")
    if not folder:
        return

    def lines(name):
        with open(os.path.join(folder, name + ".txt"), encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f]
    config = tera.TeraMapConfig()
    config.map_lower()
    lower = config.compile()
    automaton = tera.TeraAuto.from_list(installed_words(), lower)
    records = tera.TeraMulti.from_list(lines("records"), lower)
    print(f"{'automaton and multi-word index':40} {'median us':>10} {'p99 us':>10}")
    rows = (("TeraAuto.complete, 10 strings", lambda p: automaton.complete(p, 10),
             lines("prefixes"), "BM_AutoComplete"),
            ("TeraAuto.scan, three words", automaton.scan, lines("texts"), "BM_AutoScan"),
            ("TeraMulti.recall, two words", records.recall, lines("queries"), "BM_MultiRecall"))
    for name, call, inputs, kernel in rows:
        median, p99 = timed_calls(call, inputs)
        print(f"{name:40} {median:10.1f} {p99:10.1f}   (kernel: {kernel})")
def base_rows(clock_ns):
    """DastBase over the record file that BM_WriteRecordFile wrote (PLPIE_RECORDS): make with
    five EDIT fields given by configure_field, a Python default reporter receiving the lines;
    load mapped; and the per-call rows of a field name and a resource getter."""
    from plpie import dast
    folder = os.environ.get("PLPIE_RECORDS")
    if not folder or not os.path.exists(os.path.join(folder, "records.tsv")):
        return
    names = ["FIRST", "LAST", "STREET", "CITY", "NUMBER"]
    lines = []

    class Lines:
        def print_msg(self, s):
            lines.append(s)
    reporter = plpie.AceReporter.factory(Lines())
    reporter.set_as_default()
    work = os.path.join(folder, "python_make")
    os.makedirs(work, exist_ok=True)

    def make():
        stem = os.path.join(work, "base")
        base = dast.DastBase(names, filename=stem, access_dir=work)
        for name in names:
            base.assign(name, "ADVANCED|CHANGING|FULL|ORIGINAL")
            base.configure_field(name, dast.DastBaseMethod.create_base_method("EDIT"))
        base.make(os.path.join(folder, "records.tsv"), outfiles=stem)
        return base
    times = []
    for _ in range(3):
        t = time.perf_counter()
        base = make()
        times.append((time.perf_counter() - t) * 1000)
    base_file = os.path.join(work, "base.bin")
    base.dump(base_file)
    loads = []
    for _ in range(20):
        loaded = dast.DastBase(names)
        t = time.perf_counter()
        loaded.load(base_file, 1)
        loads.append((time.perf_counter() - t) * 1000)
    plpie.AceReporter.clear_default()
    print(f"{'record base':40} {'median ms':>10}")
    print(f"{'DastBase.make, 5 EDIT fields':40} {statistics.median(times):10.0f}"
          f"   (kernel: BM_BaseMake; {len(lines)} reporter lines)")
    print(f"{'DastBase.load, mapped':40} {statistics.median(loads):10.2f}"
          f"   (kernel: BM_BaseLoadMapped)")
    for name, kernel, fn, args in [
            ("DastBase.get_field_name(3)", "BM_BaseFieldName", base.get_field_name, (3,)),
            ("get_build_worker_threads()", "BM_BuildWorkerThreads",
             dast.DastParallelResource.get_build_worker_threads, ())]:
        median, _ = per_call(fn, *args)
        print(f"{name:40} {median - clock_ns:10.0f} ns   (kernel: {kernel})")


def session_rows(clock_ns, framework_ns):
    """DastSession over the 1M-record base that BM_WriteSessionBase saved (PLPIE_RECORDS/session)
    and its template: search of the 1,000 seeded queries at result type 1, each answer read
    (every suggestion's field strings, every status); update of LAST after a search; suggest
    from the cache with the reads; the manager's create, get and destroy. Median and p99 in us,
    beside the kernel's BM_SessionSearch/1, BM_SessionUpdateAfterSearch,
    BM_SessionSuggestFromCache and BM_ManagerCreateGetDestroy. Then get_row of 100 ids and of a
    1,000-row page of the context, each row's field strings read into a list of str (kernel:
    BM_SessionGetRowIds, BM_SessionGetRowPage), and one field getter and one setter per call
    (BM_SessionFieldGetter, BM_SessionFieldSetter) beside the framework's per-call figure.
    Result type 7 stays a kernel row alone."""
    from plpie import dast
    folder = os.path.join(os.environ.get("PLPIE_RECORDS", ""), "session")
    if not os.path.exists(os.path.join(folder, "queries.tsv")):
        return
    names = ["FIRST", "LAST", "STREET", "CITY", "NUMBER"]
    base = dast.DastBase(names)
    base.load(os.path.join(folder, "base.bin"), 1)
    for name in names:
        access = os.path.join(folder, name + ".acc")
        if os.path.exists(access):
            base.load_field_access(name, access, 1)
    dast.DastParallelResource.set_multifield_eval_parts(1)
    dast.DastParallelResource.set_multifield_collect_parts(1)
    with open(os.path.join(folder, "session.ses"), encoding="utf-8") as f:
        template = f.read()
    with open(os.path.join(folder, "queries.tsv"), encoding="utf-8") as f:
        queries = [line.rstrip("\n").split("\t") for line in f]
    session = dast.DastSession(base)
    session.config_session(template)
    C = dast.CallMode
    modes = [C.APPROX, C.APPROX, C.APPROX]
    clock = time.perf_counter_ns

    def read(r):
        n = r.get_num_fields()
        for i in range(r.get_num_suggs()):
            s = r.get_sugg(i)
            for f in range(n):
                s.get_field_rep(f)
        for f in range(n):
            st = r.get_field_status(f)
            st.get_field_name(), st.get_string(), st.get_status(), st.get_mode()
            st.num_records(), st.best_cand(), st.get_weight()

    def figures(samples):
        samples.sort()
        return samples[len(samples) // 2] / 1000, samples[len(samples) * 99 // 100] / 1000

    rows = []
    s = session.clone()
    samples = []
    for q in queries:
        t = clock()
        read(s.search(q[:3], modes))
        samples.append(clock() - t)
    rows.append(("search of 3 misspelt fields + reads", "BM_SessionSearch/1") + figures(samples))
    s = session.clone()
    samples = []
    for q in queries[:200]:
        s.search(q[:3], modes)
        t = clock()
        s.update("LAST", q[3], C.APPROX)
        samples.append(clock() - t)
    rows.append(("update of LAST after a search", "BM_SessionUpdateAfterSearch") +
                figures(samples))
    s = session.clone()
    s.search(queries[0][:3], modes)
    samples = []
    for _ in range(2000):
        t = clock()
        read(s.suggest())
        samples.append(clock() - t)
    rows.append(("suggest from the cache + reads", "BM_SessionSuggestFromCache") +
                figures(samples))
    manager = dast.DastSessionManager()
    manager.add_template("people", session.clone())
    samples = []
    for _ in range(2000):
        t = clock()
        i = manager.create_session("people", 0)
        manager.get_session(i)
        manager.destroy_session(i)
        samples.append(clock() - t)
    rows.append(("create + get + destroy_session", "BM_ManagerCreateGetDestroy") +
                figures(samples))

    def read_rows(r):
        # What read() reads, each row's field strings kept as a list of str.
        n = r.get_num_fields()
        strings = [[r.get_sugg(i).get_field_rep(f) for f in range(n)]
                   for i in range(r.get_num_suggs())]
        for f in range(n):
            st = r.get_field_status(f)
            st.get_field_name(), st.get_string(), st.get_status(), st.get_mode()
            st.num_records(), st.best_cand(), st.get_weight()
        return strings

    s = session.clone()
    records = s.get_num_records()
    # The kernel bench's lists: ten of 100 ids spread by a fixed step (row_ids there).
    lists = ["|".join(str(1 + ((rnd * 100 + k) * 7919) % records) for k in range(100))
             for rnd in range(10)]
    samples = []
    for i in range(2000):
        t = clock()
        r = s.get_row(lists[i % 10])
        read_rows(r)
        samples.append(clock() - t)
        del r  # freed untimed, as the kernel's result
    rows.append(("get_row of 100 ids + str lists", "BM_SessionGetRowIds") +
                figures(samples))
    samples = []
    for i in range(2000):
        t = clock()
        r = s.get_row(lists[i % 10])
        samples.append(clock() - t)
        del r
    rows.append(("  the get_row call alone", "BM_SessionGetRowIds, with its reads") +
                figures(samples))
    samples = []
    for i in range(500):
        start = (i % 100) * 1000
        t = clock()
        r = s.get_row("", start=start, end=start + 1000)
        read_rows(r)
        samples.append(clock() - t)
        del r
    rows.append(("get_row of a 1,000-row page + str lists", "BM_SessionGetRowPage") +
                figures(samples))
    print(f"{'session (1M records)':40} {'median us':>10} {'p99 us':>10}")
    for name, kernel, median, p99 in rows:
        print(f"{name:40} {median:10.1f} {p99:10.1f}   (kernel: {kernel})")
    # The framework's figure is plpie.get_trace_flag('X') per call (its kernel part is 8 ns).
    print(f"{'per call (framework: %d ns)' % framework_ns:40} {'median ns':>10} {'over fw':>10}")
    for name, kernel, fn, args in [
            ("get_field_weight('LAST')", "BM_SessionFieldGetter", s.get_field_weight, ("LAST",)),
            ("set_field_rescale('LAST', 100)", "BM_SessionFieldSetter", s.set_field_rescale,
             ("LAST", 100))]:
        median, _ = per_call(fn, *args)
        print(f"{name:40} {median - clock_ns:10.0f} {median - clock_ns - framework_ns:10.0f}"
              f"   (kernel: {kernel}; target: over fw < 500)")


def main():
    plpie.ace_trace("X", 1)
    base = clock_cost()
    rows = [("plpie.get_trace_flag('X')",) + per_call(plpie.get_trace_flag, "X")]
    if plpie_test:
        rows.append(("bare METH_VARARGS get_flag('X')",) +
                    per_call(plpie_test.bare_get_trace_flag, "X"))
    rows.append(("plpie.get_trace_flag('?') (help)",) + per_call(plpie.get_trace_flag, "?"))
    print(f"{'call':40} {'median ns':>10} {'p99 ns':>10}   (clock cost {base} ns removed)")
    for name, median, p99 in rows:
        print(f"{name:40} {median - base:10.0f} {p99 - base:10.0f}")
    if plpie_test:
        overhead = rows[0][1] - rows[1][1]
        print(f"{'face over the bare function':40} {overhead:10.0f} ns (target 500)")
    text_search_rows()
    edit_rows()
    session_result_rows()
    auto_rows()
    base_rows(base)
    session_rows(base, rows[0][1] - base)
    median, worst = import_ms()
    print(f"{'import plpie (fresh interpreter)':40} {median:10.2f} ms median, {worst:.2f} ms worst")


if __name__ == "__main__":
    main()
