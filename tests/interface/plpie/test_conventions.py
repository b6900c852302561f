"""What a Python user relies on beyond the kernel's answers: nothing printed, exceptions by
kind with the kernel's reason, text kept whole (NUL refused, bytes taken, undecodable bytes read
back), enums that pickle, and letters beyond ASCII searched and completed."""
import errno
import inspect
import os
import pickle
import re

import pytest

import plpie
from plpie import dast, tera
from support import run_child

MISSING = "/nonexistent/folder/file"


def test_import_and_failures_print_nothing():
    child = run_child("import plpie\nfrom plpie import tera\n"
                      "try:\n    tera.TeraIndex().make('%s')\nexcept plpie.Error:\n    pass\n"
                      "tera.TeraMapConfig().compile()\n"
                      "assert tera.TeraTransform.factory('no such transform') is None\n" % MISSING)
    assert child.returncode == 0, child.stderr
    assert (child.stdout, child.stderr) == ("", "")


def test_import_statistics_at_debug_level():
    child = run_child("import logging, sys\n"
                      "logging.basicConfig(level=logging.DEBUG, stream=sys.stdout,"
                      " format='%(name)s %(levelname)s %(message)s')\nimport plpie")
    assert child.returncode == 0, child.stderr
    assert child.stdout.startswith("plpie DEBUG plpie: "), child.stdout
    assert " modules, " in child.stdout
    # The package's reporter announces itself at debug level too: an import logs no INFO.
    assert "plpie DEBUG PieReporter successfully initialized\n" in child.stdout, child.stdout
    assert " INFO " not in child.stdout, child.stdout


def test_kernel_lines_reach_the_logger():
    # In a child: other tests set reporters of their own as the default.
    child = run_child("import logging, sys\n"
                      "logging.basicConfig(level=logging.INFO, stream=sys.stdout,"
                      " format='%(name)s %(levelname)s %(message)s')\n"
                      "import plpie\nfrom plpie import tera\n"
                      "try:\n    tera.TeraIndex().make('" + MISSING + "')\n"
                      "except plpie.FileError:\n    print('raised')\n")
    assert child.returncode == 0, child.stderr
    assert child.stderr == ""
    lines = child.stdout.splitlines()
    assert lines[-1] == "raised"
    assert any(l.startswith("plpie ") and MISSING in l for l in lines[:-1]), lines
    assert not any("successfully initialized" in l for l in lines), lines


def test_error_hierarchy():
    assert issubclass(plpie.Error, RuntimeError)  # code catching RuntimeError still works
    assert issubclass(plpie.FileError, plpie.Error)
    assert issubclass(plpie.FileError, OSError)
    assert plpie.Error.__module__ == "plpie" and plpie.Error.__doc__


def test_file_failure_is_a_file_error_with_code_reason_and_name():
    # The reason is what the kernel reported to the default reporter (the logger's, unless the
    # program set its own): other tests here set and drop defaults of their own.
    plpie._reporter.set_as_default()
    with pytest.raises(plpie.FileError) as raised:
        tera.TeraIndex().make(MISSING)
    e = raised.value
    assert isinstance(e, OSError) and isinstance(e, plpie.Error)
    assert e.filename == MISSING and e.errno == errno.ENOENT
    assert isinstance(e.code, int) and e.code < 0
    assert e.reason and e.reason in str(e), (str(e), e.reason)
    assert MISSING in e.reason  # the kernel's own words name the file
    assert e.strerror.startswith("Function returned error code %d: " % e.code)


def test_refused_call_carries_the_kernels_reason(tmp_path):
    # The kernel's own reason, not the lines it reported (those name a source line): whatever
    # reporter is the default, and only for the call that failed.
    words = tmp_path / "words.lst"
    words.write_text("1\talpha\n2\tbeta\n")
    index = tera.TeraEdit(tera.TeraMapConfig().compile())
    with pytest.raises(plpie.Error) as raised:
        index.make(str(words), max=2**31 - 1)
    e = raised.value
    assert e.code == -1
    assert e.reason.startswith("TeraEdit::make: length limit 2147483647 beyond"), e.reason
    assert e.strerror == "Function returned error code -1: " + e.reason  # a call on a file
    assert index.make(str(words)) >= 0
    with pytest.raises(plpie.Error) as again:
        tera.TeraIndex().get_line(0)
    assert "length limit" not in str(again.value)


def test_path_like_and_bytes_file_names(tmp_path):
    index = tera.TeraIndex()
    assert index.list_make(["alpha", "beta"]) == 2
    for name in (tmp_path / "a.bin", os.fsencode(tmp_path / "b.bin"), str(tmp_path / "c.bin")):
        assert index.dump(name) >= 0
        loaded = tera.TeraIndex()
        assert loaded.load(name) >= 0
        assert [loaded.get_line(0), loaded.get_line(1)] == ["alpha", "beta"]
    # Arguments named otherwise than "...file" take paths too (file1, fileout, ...).
    words = tmp_path / "w.tera"
    assert plpie.tera_random_file(words, 20, seed=3) > 0
    assert plpie.tera_mix_files(words, words, tmp_path / "m.tera", 5) == 0
    assert (tmp_path / "m.tera").stat().st_size > 0
    assert plpie.tera_template_file(words, tmp_path / "t.tera", 5) > 0


def test_every_argument_naming_a_file_takes_a_path():
    # The usage texts name every argument; the stubs annotate as a path those the module reads
    # as one. A file's or folder's argument left out of that rule refuses a pathlib.Path.
    names = set()
    spaces = (plpie._plpie, plpie.tera, plpie.dast)
    for space in spaces:
        for value in vars(space).values():
            owners = [value] + (list(vars(value).values()) if isinstance(value, type) else [])
            for f in owners:
                doc = getattr(f, "__doc__", None) or ""
                if callable(f) and not isinstance(f, type) and "\n1. " in doc:
                    names.update(re.findall(r"^(?:\d+\. |   )(\w+)[ =]\(", doc, re.M))
    assert "fileout" in names and "filename" in names, sorted(names)
    stubs = open(os.path.join(os.path.dirname(plpie.__file__), "__init__.pyi")).read()
    stubs += open(os.path.join(os.path.dirname(plpie.__file__), "dast.pyi")).read()
    stubs += open(os.path.join(os.path.dirname(plpie.__file__), "tera.pyi")).read()
    for name in sorted(n for n in names if re.search(r"file|path|_dir$|folder", n)):
        annotated = re.findall(r"\b%s: ([^,)=]+)" % name, stubs)
        assert annotated and all("os.PathLike" in a for a in annotated), (name, annotated)


def test_failure_without_a_file_is_a_plain_error():
    with pytest.raises(plpie.Error) as raised:
        tera.TeraIndex().get_line(0)
    assert type(raised.value) is plpie.Error
    assert raised.value.code is None


@pytest.mark.parametrize("call", [
    lambda: plpie.ace_trace("NULA\0B"),
    lambda: plpie.get_trace_flag("A\0"),
    lambda: tera.TeraWord("hello", tera.TeraMapConfig().compile()).leven("hello\0xyz"),
    lambda: tera.TeraIndex().list_make(["ok", "a\0b"]),
    lambda: tera.TeraIndex().make("/tmp\0/x"),
    lambda: plpie.base64_decode("YQ\0Bi"),
], ids=["function", "second function", "method", "list item", "file name", "decode"])
def test_embedded_nul_is_refused(call):
    with pytest.raises(ValueError, match="Embedded NUL character"):
        call()


@pytest.mark.parametrize("value", [1, 2.5, None, ["x"], bytearray(b"x")])
def test_other_types_stay_type_errors(value):
    with pytest.raises(TypeError):
        plpie.ace_trace(value)


def test_bytes_are_taken_as_text():
    m = tera.TeraMapConfig().compile()
    word = tera.TeraWord("hello", m)
    assert word.leven(b"hello") == word.leven("hello")
    assert plpie.base64_encode(b"foo") == plpie.base64_encode("foo")


def test_base64_decode_returns_every_byte():
    assert plpie.base64_decode("YQBi") == b"a\0b"
    assert plpie.base64_decode(plpie.base64_encode("foo")) == b"foo"
    assert plpie.base64_decode("") == b""


def test_latin1_input_reads_back_whole(tmp_path):
    words = ["caf\xe9", "na\xefve", "plain"]
    path = tmp_path / "latin1.txt"
    path.write_bytes("".join(w + "\n" for w in words).encode("latin-1"))
    index = tera.TeraIndex()
    assert index.make(str(path)) >= 0
    got = [index.get_line(i) for i in range(index.get_size())]
    assert [g.encode("utf-8", "surrogateescape") for g in got] == \
        [w.encode("latin-1") for w in words]
    # What came back goes in again as the same bytes.
    again = tera.TeraIndex()
    assert again.list_make(got) == 3
    assert [again.get_line(i) for i in range(3)] == got


@pytest.mark.parametrize("member", [tera.Algorithm.LEVENSHTEIN, tera.EvalModel.MAXIMUM,
                                    dast.CallMode.APPROX, dast.FeatureSet.ADVANCED_FEATURES])
def test_enums_pickle(member):
    assert pickle.loads(pickle.dumps(member)) is member
    assert type(member).__module__ in ("plpie.tera", "plpie.dast")


def test_submodules_import_by_name():
    child = run_child("import plpie.tera, plpie.dast\nfrom plpie.tera import TeraEdit\n"
                      "print(plpie.tera.__name__, TeraEdit.__module__)")
    assert child.returncode == 0, child.stderr
    assert child.stdout == "plpie.tera plpie.tera\n"


def letter_map(words):
    """A map that keeps every letter of `words`: the ASCII codes, then each other letter as a
    token of its own, then capitals onto their small letters."""
    config = tera.TeraMapConfig()
    config.set_tokens()
    extra = sorted({c for w in words for c in w.lower() if ord(c) > 127 and c.isalpha()})
    if extra:
        config.set_tokens("".join(extra))
    config.map_lower()
    return config.compile()


NON_ASCII = ["durchtränkt", "übermut", "über", "überall", "größe", "smørrebrød", "café", "naïve",
             "zürich", "plain"]


def test_non_ascii_words_searched_and_completed():
    m = letter_map(NON_ASCII)
    assert m.normalize("Durchtränkt") == "durchtränkt"
    index = tera.TeraEdit.from_list(NON_ASCII, m)
    result = index.recall("durchtrankt", tera.Algorithm.LEVENSHTEIN, tera.EvalModel.MAXIMUM,
                          150, 3)
    result.high_first()
    assert result.get_first_group().get_first_cand().represent() == "durchtränkt"
    auto = tera.TeraAuto.from_list(NON_ASCII, m)
    # A completion starts from an entry: "über" gives its longer words too.
    completed = auto.complete("über", 10)
    assert sorted(completed) == ["über", "überall", "übermut"], completed


WORD_LIST = "/usr/share/dict/american-english-huge"


class Ticker:
    """A thread counting 1 ms ticks while the block runs: it advances only while the thread
    that runs the block lets the interpreter lock go."""

    def __init__(self):
        import threading
        self.ticks = 0
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._run)

    def _run(self):
        import time
        while not self._done.is_set():
            self.ticks += 1
            time.sleep(0.001)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._done.set()
        self._thread.join()


@pytest.mark.skipif(not os.path.exists(WORD_LIST), reason="no installed word list")
def test_other_threads_run_while_the_kernel_builds():
    import sys
    config = tera.TeraMapConfig()
    config.set_tokens()
    index = tera.TeraEdit(config.compile())
    # With a switch interval longer than the build, a build holding the interpreter lock lets
    # the ticker run once or twice at most, however fast the machine; ticks per second would
    # measure the machine's load instead.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(600.0)
    try:
        with Ticker() as ticker:
            assert index.make(WORD_LIST) >= 0
    finally:
        sys.setswitchinterval(interval)
    assert ticker.ticks >= 5, ticker.ticks


def persons_base_sessions(folder, count):
    """A base of 1,000 persons (with its saved file), `count` sessions over it, and misspelt
    searches of it."""
    from fixtures import build, persons_plan
    base, base_file, _ = build(persons_plan(folder), folder)
    sessions = [new_session(base) for _ in range(count)]
    with open(os.path.join(folder, "persons.tsv"), encoding="utf-8") as f:
        rows = [line.split("\t") for line in f][:200]
    queries = [[r[0][:1] + r[0][2:] + r[0][1:2], r[1]] for r in rows]
    return base, base_file, sessions, queries


def new_session(base):
    s = dast.DastSession(base)
    for name in ("name", "city"):
        s.add_session_field(name, name)
    s.create_default_combination()
    return s


def persons_sessions(folder, count):
    """`count` sessions over one base of 1,000 persons, and misspelt searches of it."""
    _, _, sessions, queries = persons_base_sessions(folder, count)
    return sessions, queries


def session_answer(s, q):
    result = s.search(q, [dast.CallMode.APPROX, dast.CallMode.APPROX])
    return [(result.get_sugg(i).get_record_id(), result.get_sugg(i).get_quality())
            for i in range(result.get_num_suggs())]


@pytest.mark.parametrize("what", ["session search", "edit recall"])
def test_the_interpreter_lock_is_let_go_within_each_call(tmp_path, what):
    import sys
    if what == "session search":
        sessions, queries = persons_sessions(str(tmp_path), 1)
        calls = [lambda q=q: sessions[0].search(q, [dast.CallMode.APPROX] * 2) for q in queries]
    else:
        from fixtures import installed_words
        words = installed_words()[:20000]
        index = tera.TeraEdit.from_list(words, tera.TeraMapConfig().compile())
        calls = [lambda w=w: index.recall(w[::-1], tera.Algorithm.LEVENSHTEIN,
                                          tera.EvalModel.MAXIMUM, 120, 20) for w in words[:200]]
    # With a switch interval of ten minutes the ticker runs only when a call lets the lock go.
    # The calls repeat until the ticker ran 20 times (an optimised build's recalls take
    # microseconds each, and the ticker, waking every millisecond, needs calls to run while it
    # waits); calls that held the lock would leave it at one tick until the hang guard ends
    # the loop, whatever the machine's speed.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(600.0)
    import time
    try:
        with Ticker() as ticker:
            start = time.monotonic()
            while ticker.ticks < 20 and time.monotonic() - start < 120:
                for call in calls:
                    call()
    finally:
        sys.setswitchinterval(interval)
    assert ticker.ticks >= 20, ticker.ticks


def test_sessions_on_one_base_searched_from_threads_give_the_serial_answers(tmp_path):
    import threading
    sessions, queries = persons_sessions(str(tmp_path), 4)
    expected = [session_answer(sessions[0], q) for q in queries]
    assert any(expected)
    got, errors = {}, []

    def run(t):
        try:
            got[t] = [session_answer(sessions[t], q) for q in queries]
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(t,)) for t in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert all(got[t] == expected for t in range(4))


# Every call that replaces what a session's state points into (the base's data, its access
# structures, a field's type or method), as the base's own method with its arguments.
REPLACING_CALLS = {
    "load": lambda base, base_file: base.load(base_file),
    "make": lambda base, base_file: base.make(base_file[:-len("base.bin")] + "persons.tsv"),
    "make_access": lambda base, base_file: base.make_access(1),
    "configure_term": lambda base, base_file: base.configure_term(
        "city", __import__("maps").compiled("default")),
    "assign": lambda base, base_file: base.assign(
        "city", plpie.field_type(dast.FeatureSet.ADVANCED_FEATURES, dast.IntervalMode.CHANGING,
                                 dast.IndexMode.FULL, dast.StorageMode.ORIGINAL)),
}


@pytest.mark.parametrize("call", sorted(REPLACING_CALLS))
def test_a_shared_base_keeps_what_its_sessions_point_into(tmp_path, call):
    base, base_file, sessions, queries = persons_base_sessions(str(tmp_path), 2)
    expected = [session_answer(sessions[0], q) for q in queries[:20]]
    with pytest.raises(plpie.Error, match="shared by 2 session"):
        REPLACING_CALLS[call](base, base_file)
    # Refused whole: both sessions answer as before.
    for s in sessions:
        assert [session_answer(s, q) for q in queries[:20]] == expected
    # Once no session holds the base, the call runs.
    for s in sessions:
        s.delete()
    REPLACING_CALLS[call](base, base_file)


def test_reloading_a_base_under_searching_sessions(tmp_path):
    import threading
    base, base_file, sessions, queries = persons_base_sessions(str(tmp_path), 3)
    queries = queries[:40]
    expected = [session_answer(sessions[0], q) for q in queries]
    assert any(expected)
    stop = threading.Event()
    wrong, errors = [], []

    def run(s):
        try:
            while not stop.is_set():
                for q, answer in zip(queries, expected):
                    got = session_answer(s, q)
                    if got != answer:
                        wrong.append((q, got, answer))
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(s,)) for s in sessions]
    for t in threads:
        t.start()
    try:
        # Each load waits for the searches running, then finds the sessions still there.
        for _ in range(200):
            with pytest.raises(plpie.Error, match="shared by 3 session"):
                base.load(base_file)
    finally:
        stop.set()
        for t in threads:
            t.join()
    assert not errors and not wrong, (errors, wrong[:3])
    # Without sessions the reload runs, and a new session searches the reloaded base alike.
    for s in sessions:
        s.delete()
    assert base.load(base_file) == 0
    assert [session_answer(new_session(base), q) for q in queries] == expected


def test_threads_on_one_object_get_the_serial_answers():
    import threading
    words = ["alpha%d" % i for i in range(2000)] + ["beta%d" % i for i in range(2000)]
    index = tera.TeraEdit.from_list(words, tera.TeraMapConfig().compile())
    queries = ["alhpa%d" % i for i in range(0, 2000, 37)] + ["btea%d" % i for i in range(5, 2000, 41)]

    def answer(q):
        r = index.recall(q, tera.Algorithm.LEVENSHTEIN, tera.EvalModel.MAXIMUM, 150, 3)
        r.high_first()
        g = r.get_first_group()
        return g.get_first_cand().represent() if g is not None else None

    expected = [answer(q) for q in queries]
    got = {}
    errors = []

    def run(t):
        try:
            got[t] = [answer(q) for q in queries]
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(t,)) for t in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert all(got[t] == expected for t in range(4))


def test_records_are_values_like_tuples():
    a, b = plpie.tera_split("0000000a\tBerlin"), plpie.tera_split("0000000a\tBerlin")
    assert a == b and hash(a) == hash(b) and a is not b
    assert a != plpie.tera_split("0000000b\tBerlin")
    string, info = a
    assert (string, info) == (a.string, a.info) == (a[0], a[1]) == ("Berlin", 10)
    assert len(a) == 2 and list(a) == ["Berlin", 10]
    with pytest.raises(IndexError):
        a[2]
    with pytest.raises(AttributeError):
        a.info = 3


@pytest.mark.parametrize("cls", [tera.TeraEdit, tera.TeraAuto, tera.TeraMap, dast.DastBase,
                                 dast.DastSession, plpie.AceTimer])
def test_types_cannot_be_patched(cls):
    with pytest.raises(TypeError):
        cls.recall = None
    with pytest.raises(TypeError):
        cls.__doc__ = "patched"


def every_callable():
    """(name, callable) of every function, type and method of the package."""
    found = []
    for space_name, space in (("plpie", plpie._plpie), ("tera", tera), ("dast", dast)):
        for name, value in vars(space).items():
            if name.startswith("_") or name in ("tera", "dast"):
                continue
            if isinstance(value, type):
                if issubclass(value, (BaseException, int)) or "member_descriptor" in {
                        type(v).__name__ for v in vars(value).values()}:
                    continue
                for mname in vars(value):
                    if not mname.startswith("__"):
                        found.append(("%s.%s.%s" % (space_name, name, mname),
                                      getattr(value, mname)))
                if value.__text_signature__ is not None or "__init__" in vars(value):
                    found.append(("%s.%s" % (space_name, name), value))
            elif callable(value):
                found.append(("%s.%s" % (space_name, name), value))
    return found


def test_every_callable_has_a_signature_and_a_docstring():
    missing_doc, missing_sig = [], []
    for name, value in every_callable():
        if not (value.__doc__ or "").strip():
            missing_doc.append(name)
        try:
            inspect.signature(value)
        except (ValueError, TypeError):
            missing_sig.append(name)
    assert (missing_doc, missing_sig) == ([], [])


def test_constructors_document_themselves():
    for cls in (tera.TeraEdit, tera.TeraIndex, dast.DastBase, dast.DastSession):
        assert "Constructor: " in cls.__doc__, cls
    assert str(inspect.signature(dast.DastSession)) == "(base, /, instant=None)"


def test_set_logic_names_its_syntax_and_its_example_runs(tmp_path):
    doc = dast.DastSession.set_logic.__doc__
    for part in ("a&b", "a|b", "a:b", "PLUS", "!a", "parentheses", "Example: "):
        assert part in doc, part
    from fixtures import build, three_plan
    base, _, _ = build(three_plan(str(tmp_path)), str(tmp_path))
    s = dast.DastSession(base)
    s.add_session_field("name", "name")
    s.add_session_field("city", "city")
    s.create_default_combination()
    for logic in ("(name&city)", "((name|city))", "(name&(!city))", "(name&(city:name))"):
        assert s.set_logic(logic) >= 0, logic
    result = s.search(["Alcie", "Berlni"], [dast.CallMode.APPROX, dast.CallMode.APPROX])
    assert result.get_num_suggs() >= 1


def stop_on_ctrl_c(call):
    """Process CPU seconds and wall seconds from a SIGINT sent 50 ms into call() to its
    KeyboardInterrupt (which must come: early enough to fall inside the build even in an
    optimised tree). Waiting for a core on a busy machine costs no CPU time: the CPU seconds
    are what the stop itself took, the wall seconds only guard against a hang."""
    import signal
    import threading
    import time
    sent = []

    def interrupt():
        sent.append((time.process_time(), time.perf_counter()))
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(0.05, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
        stopped = (time.process_time(), time.perf_counter())
    finally:
        timer.join()
    assert sent
    return stopped[0] - sent[0][0], stopped[1] - sent[0][1]


def assert_prompt_stop(cpu_seconds, wall_seconds):
    # The verdict on promptness is the CPU the stop took (a build that ran on to its end and
    # discarded its work would spend seconds of it); the wall bound is loose, for a hang only.
    assert cpu_seconds < 1.0, (cpu_seconds, wall_seconds)
    assert wall_seconds < 30.0, (cpu_seconds, wall_seconds)


def test_ctrl_c_stops_a_long_index_build_within_a_second(tmp_path):
    path = tmp_path / "big.txt"
    with open(path, "w") as f:
        f.writelines("%08x\tw%07dx\n" % (i + 1, i) for i in range(2_000_000))
    config = tera.TeraMapConfig()
    config.set_tokens()
    index = tera.TeraEdit(config.compile())
    assert_prompt_stop(*stop_on_ctrl_c(lambda: index.make(str(path))))
    # Stopped, not finished: the interrupted build left no partial index behind.
    assert index.get_num_entries() == 0


@pytest.mark.parametrize("sort", ["NONE", "FULL", "presorted"])
def test_ctrl_c_stops_a_long_base_build_within_a_second(tmp_path, sort):
    from maps import compiled
    path = tmp_path / "big.tsv"
    with open(path, "w") as f:
        f.writelines("w%07dx\tc%03d\n" % (i, i % 997) for i in range(1_000_000))
    optimized = plpie.field_type(dast.FeatureSet.ADVANCED_FEATURES, dast.IntervalMode.OPTIMIZED,
                                 dast.IndexMode.FULL, dast.StorageMode.ORIGINAL)
    base = dast.DastBase(["name", "city"], filename=str(tmp_path / "base"))
    for name in ("name", "city"):
        base.assign(name, optimized)
        assert base.configure_term(name, compiled("default")) >= 0
    # FULL sorts through the data's interval fields first; NONE reads the records straight,
    # as a build from presorted files does.
    stem = str(tmp_path / "base")
    assert_prompt_stop(*stop_on_ctrl_c(
        (lambda: base.make_sorted([str(path)], outfiles=stem)) if sort == "presorted"
        else (lambda: base.make(str(path), sort, outfiles=stem))))
    # Stopped, not finished: the base counts none of the records.
    assert base.get_num_records() < 1_000_000


def identity(text):
    return text


def test_python_transforms_pass_undecodable_bytes_through():
    t = tera.TeraTransform.factory("test_conventions.identity")
    assert t is not None
    latin1 = "caf\xe9".encode("latin-1")
    # In and out as the same bytes: the callable sees surrogates, the kernel its bytes.
    assert t.code(latin1).encode("utf-8", "surrogateescape") == latin1
    assert t.code("plain") == "plain"


def test_a_dropped_default_reporter_hands_back_to_the_logger():
    child = run_child("import logging, sys\n"
                      "logging.basicConfig(level=logging.INFO, stream=sys.stdout,"
                      " format='LOG %(message)s')\n"
                      "import plpie\n"
                      "class Mine:\n"
                      "    def print_msg(self, text):\n"
                      "        print('MINE', text.strip())\n"
                      "r = plpie.AceReporter.factory(Mine())\nr.set_as_default()\n"
                      "plpie.AceReporter.use_default().print('one')\n"
                      "del r\n"
                      "plpie.AceReporter.use_default().print('two')\n")
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines()[-2:] == ["MINE one", "LOG two"], child.stdout


@pytest.fixture(scope="module")
def three_session(tmp_path_factory):
    from fixtures import build, three_plan
    folder = str(tmp_path_factory.mktemp("bad_calls"))
    base, _, _ = build(three_plan(folder), folder)
    return new_session(base), folder


# A bad call refused at the call, in the host's terms: (call on (session, folder), exception,
# pattern its text must hold). None of them may carry a place in the library's sources.
APPROX2 = [dast.CallMode.APPROX] * 2
BAD_CALLS = {
    "unknown keyword": (lambda s, d: s.search(["a", "b"], APPROX2, bogus=1), TypeError,
                        r"unexpected keyword argument 'bogus'"),
    "modes not a list": (lambda s, d: s.search(["a", "b"], "APPROX"), TypeError,
                         r"list of CallMode for argument 'modes'"),
    "fewer queries than fields": (lambda s, d: s.search(["a"], APPROX2[:1]), ValueError,
                                  r"the session has 2 fields"),
    "suggestion past the last": (lambda s, d: s.suggest().get_sugg(99), IndexError,
                                 r"rank 99 is out of range"),
    "status past the fields": (lambda s, d: s.suggest().get_field_status(99), IndexError,
                               r"field 99 is out of range \(0 to 1\)"),
    "unknown transform": (lambda s, d: s.set_query_transform("name", "no_such_trafo"),
                          plpie.Error, r"Unknown transform 'no_such_trafo': the names allowed"),
    "transform of an unknown field": (lambda s, d: s.set_query_transform("nosuch", "TRIM_ALL"),
                                      plpie.Error, r"Unknown field 'nosuch'"),
    "empty logic": (lambda s, d: s.set_logic(""), plpie.Error, r"too short"),
    "unbalanced logic": (lambda s, d: s.set_logic(")"), plpie.Error, r"too short"),
    "unknown base field": (lambda s, d: dast.DastBase(["a"]).get_field_index("nosuch"),
                           plpie.Error, r"Unknown field 'nosuch': the base's fields are a "),
    "assign to an unknown field": (lambda s, d: dast.DastBase(["a"]).assign("nosuch", "BASIC"),
                                   plpie.Error, r"Unknown field 'nosuch'"),
    "unknown character set": (lambda s, d: tera.TeraMapConfig("no-such-charset"), plpie.Error,
                              r"Unknown character set 'no-such-charset': the names allowed are "
                              r"utf-8, "),
    "folder as input": (lambda s, d: tera.TeraIndex().make(d), IsADirectoryError,
                        r"is a folder, not a file"),
    "folder as base data": (lambda s, d: dast.DastBase(["a"]).make(d), IsADirectoryError,
                            r"is a folder"),
    "undecodable file name": (lambda s, d: tera.TeraIndex().make(b"/nonexistent/\xff\xfe"),
                              FileNotFoundError, r"'/nonexistent/\ufffd\ufffd'"),
    # Through the kernel's error sites, whose lines name their source places: the cause.
    "garbage session configuration": (
        lambda s, d: s.clone().config_session("garbage {"), plpie.Error,
        r"Session configuration line 1 \('GARBAGE \{'\): not a keyword line"),
    "configured field of no base field": (
        lambda s, d: s.clone().config_session(
            "FIELDS\t{\n\tname\t{\n\t\tBUILD_FIELD\tnosuch\n\t}\n}\n"), plpie.Error,
        r"Cannot set build field 'nosuch' for session field 'name': Build field does not exist"),
    "added field of no base field": (
        lambda s, d: s.clone().add_session_field("x", "nosuch"),
        plpie.Error, r"Session field 'x' names base field 'nosuch', which the base does not"),
    "logic of an unknown field": (lambda s, d: s.set_logic("(NOSUCH&name)"), plpie.Error,
                                  r"Unknown field 'NOSUCH' in the logic"),
    "logic left open": (lambda s, d: s.set_logic("(name&"), plpie.Error,
                        r"The '\(' at position 1 of logic string '\(name&' is never closed"),
    "abstraction of an unknown field": (lambda s, d: s.set_abstraction_level("NOSUCH"),
                                        plpie.Error, r"No level to show: the fields 'NOSUCH'"),
    "query mode the kernel does not name": (lambda s, d: dast.DareMultiQuery(2).set_mode(0, 99),
                                            ValueError, r"99 is no call mode"),
}


@pytest.mark.parametrize("name", list(BAD_CALLS))
def test_bad_calls_are_refused_with_a_reason(three_session, name):
    s, folder = three_session
    call, error, pattern = BAD_CALLS[name]
    with pytest.raises(error) as raised:
        call(s, folder)
    text = str(raised.value)
    assert re.search(pattern, text), text
    assert not re.search(r"\.(cpp|h):\d+:", text), text


def test_refused_settings_keep_what_was_set(three_session):
    s, _ = three_session
    result = lambda: [(r.get_record_id(), r.get_quality())  # noqa: E731
                      for r in map(s.suggest().get_sugg, range(s.suggest().get_num_suggs()))]
    assert s.set_query_transform("name", "TRIM_ALL") == 0
    s.search(["alpha", ""], APPROX2)
    before = result()
    for bad in ("no_such_trafo", "TRIM_ALL<no_such_trafo"):
        with pytest.raises(plpie.Error):
            s.set_query_transform("name", bad)
    s.search(["alpha", ""], APPROX2)
    assert result() == before
