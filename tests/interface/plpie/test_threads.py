"""Threads racing calls, deletes and new __init__s on shared objects: a call either runs on the
object as it stands when the call gets in, or is refused as "Invalid <Type> object" once the
object is gone; the host never crashes, and a delete from within a call on the object itself is
refused."""
import re
import threading
import time

import pytest

import plpie
from plpie import tera
from test_conventions import persons_base_sessions, session_answer

GONE = re.compile(r"^Invalid \w+ object$")


class Racers:
    """`count` threads running `call(i)` over the indices of `expected` again and again until
    stopped or refused as gone; each answer must be one of `allowed(i)`."""

    def __init__(self, count, call, allowed):
        self.call, self.allowed = call, allowed
        self.wrong, self.errors = [], []
        self.stop = threading.Event()
        self.calls = threading.Semaphore(0)
        self.threads = [threading.Thread(target=self.run) for _ in range(count)]

    def run(self):
        i = 0
        try:
            while not self.stop.is_set():
                got = self.call(i)
                if got not in self.allowed(i):
                    self.wrong.append((i, got))
                self.calls.release()
                i += 1
        except ValueError as e:
            if not GONE.match(str(e)):
                self.errors.append(e)
        except Exception as e:  # noqa: BLE001 - reported by `join`
            self.errors.append(e)
        finally:
            self.calls.release()  # a thread that stops early lets the main thread on

    def __enter__(self):
        for t in self.threads:
            t.start()
        return self

    def wait_calls(self, n):
        """Until the racers made `n` more calls, or all of them stopped: a racer refused as gone
        ends, and then no more calls come (the guard of 600 s only stops a hang)."""
        deadline = time.monotonic() + 600
        while n > 0 and time.monotonic() < deadline:
            if self.calls.acquire(timeout=0.1):
                n -= 1
            elif not any(t.is_alive() for t in self.threads):
                return

    def __exit__(self, *exc):
        self.stop.set()
        for t in self.threads:
            t.join()
        assert not self.errors and not self.wrong, (self.errors, self.wrong[:3])


def test_a_session_deleted_while_threads_search_it(tmp_path):
    base, _, sessions, queries = persons_base_sessions(str(tmp_path), 1)
    expected = [session_answer(sessions[0], q) for q in queries[:30]]
    assert any(expected)
    from test_conventions import new_session
    for _ in range(6):
        session = new_session(base)
        with Racers(4, lambda i: session_answer(session, queries[i % 30]),
                    lambda i: (expected[i % 30],)) as racers:
            racers.wait_calls(8)
            session.delete()
        with pytest.raises(ValueError, match=GONE):
            session_answer(session, queries[0])


def test_an_index_replaced_and_deleted_while_threads_recall_it():
    words = ["alpha%d" % i for i in range(3000)]
    config = tera.TeraMapConfig().compile()
    queries = ["alhpa%d" % i for i in range(0, 3000, 53)]

    def answer(index, q):
        r = index.recall(q, tera.Algorithm.LEVENSHTEIN, tera.EvalModel.MAXIMUM, 150, 3)
        r.high_first()
        g = r.get_first_group()
        return g.get_first_cand().represent() if g is not None else None

    full = tera.TeraEdit.from_list(words, config)
    expected = [answer(full, q) for q in queries]
    assert all(expected)
    for _ in range(4):
        index = tera.TeraEdit.from_list(words, config)
        # The empty index that a new __init__ leaves answers nothing.
        with Racers(4, lambda i: answer(index, queries[i % len(queries)]),
                    lambda i: (expected[i % len(queries)], None)) as racers:
            racers.wait_calls(8)
            index.__init__(config)
            racers.wait_calls(8)
            index.delete()


def test_a_delete_within_a_call_on_the_object_is_refused():
    index = tera.TeraEdit.from_list(["alpha", "beta", "gamma"], tera.TeraMapConfig().compile())
    refused = []
    armed = False

    class Deleting:
        def print_msg(self, line):
            if not armed:  # the reporter's own first line
                return
            for replace in (index.delete, lambda: index.__init__(tera.TeraMapConfig().compile())):
                try:
                    replace()
                except plpie.Error as e:
                    refused.append(str(e))

    reporter = plpie.AceReporter.factory(Deleting())
    entries = index.get_num_entries()
    armed = True
    index.stats(reporter)
    assert refused and all(re.match(r"^The plpie\.tera\.TeraEdit object is in use by a call on "
                                    r"this thread", m) for m in refused), refused
    # The object is whole: it answers, and a delete outside the call goes through.
    assert index.get_num_entries() == entries
    index.delete()
    with pytest.raises(ValueError, match=GONE):
        index.get_num_entries()


def test_threads_calling_one_session_without_pause_each_get_their_turn(tmp_path):
    """Each thread keeps calling until every thread has made its calls: one that never got its
    turn back from the others would hang the test (the join's limit only stops a hang)."""
    base, _, sessions, queries = persons_base_sessions(str(tmp_path), 1)
    session = sessions[0]
    expected = [session_answer(session, q) for q in queries[:20]]
    made = [0] * 4
    wrong = []

    def run(t):
        i = 0
        while min(made) < 40:
            if session_answer(session, queries[i % 20]) != expected[i % 20]:
                wrong.append((t, i))
            made[t] += 1
            i += 1

    threads = [threading.Thread(target=run, args=(t,), daemon=True) for t in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert not any(t.is_alive() for t in threads), made
    assert not wrong, wrong[:3]


class Quiet:
    def print_msg(self, line):
        pass


@pytest.mark.parametrize("pause", [0, 0.001, 0.08])
def test_a_call_that_ends_lets_the_waiting_thread_in(pause):
    """A thread waits for another's call, which ends its calls there: shortly after the waiting
    thread came (the object not handed on: the waiting thread must notice it is free) or after
    its turn (handed on to a thread that no later call of the first one wakes)."""
    index = tera.TeraEdit.from_list(["alpha", "beta", "gamma"], tera.TeraMapConfig().compile())
    for _ in range(4):
        came = threading.Event()

        class Holding:
            def print_msg(self, line):
                if not came.is_set():
                    came.set()  # the other thread's call waits for this one from now on
                    time.sleep(pause)

        def waiting():
            came.wait()
            index.stats(plpie.AceReporter.factory(Quiet()))

        other = threading.Thread(target=waiting, daemon=True)
        other.start()
        index.stats(plpie.AceReporter.factory(Holding()))
        other.join(120)
        assert not other.is_alive()
    index.delete()


# The phonetic transform of the shared-index tests, called within every recall on the index:
# armed with a barrier, each call waits there for the other threads' calls, so their recalls
# must be inside the one index together; armed with a change, it tries that change from within
# the recall.
ARMED = {}


def side_by_side(text):
    barrier, change = ARMED.get("barrier"), ARMED.get("change")
    if barrier is not None:
        barrier.wait()
    if change is not None:
        for attempt in change:
            try:
                attempt()
            except plpie.Error as e:
                ARMED["refused"].append(str(e))
    return text


def best_of(index, query):
    r = index.recall(query, tera.Algorithm.LEVENSHTEIN, tera.EvalModel.MAXIMUM, 150, 3)
    r.high_first()
    g = r.get_first_group()
    return g.get_first_cand().represent() if g is not None else None


def phonetic_index(tmp_path):
    path = str(tmp_path / "words.txt")
    with open(path, "w") as f:
        f.write("".join("%08x\t%s\n" % (i + 1, "alpha%d" % i) for i in range(500)))
    index = tera.TeraEdit(tera.TeraMapConfig().compile(),
                          tera.TeraTransform.factory("test_threads.side_by_side"))
    assert index.make(path) >= 500
    return index, path


def test_recalls_on_one_shared_index_run_side_by_side(tmp_path):
    index, _ = phonetic_index(tmp_path)
    expected = best_of(index, "alhpa17")
    assert expected
    threads, got, errors = 4, [], []

    def recall():
        try:
            got.append(best_of(index, "alhpa17"))
        except Exception as e:  # noqa: BLE001 - the barrier broken: the recalls took turns
            errors.append(e)

    # The barrier's time limit only stops a hang: recalls that took turns never meet there.
    ARMED["barrier"] = threading.Barrier(threads, timeout=600)
    try:
        runners = [threading.Thread(target=recall) for _ in range(threads)]
        for t in runners:
            t.start()
        for t in runners:
            t.join()
    finally:
        ARMED.clear()
    assert not errors and got == [expected] * threads, (errors, got)


def test_a_change_from_within_a_shared_recall_is_refused(tmp_path):
    index, path = phonetic_index(tmp_path)
    expected = best_of(index, "alhpa17")
    ARMED.update(refused=[], change=[lambda: index.make(path), index.delete,
                                     lambda: index.__init__(tera.TeraMapConfig().compile())])
    try:
        got = best_of(index, "alhpa17")
    finally:
        refused = ARMED.pop("refused")
        ARMED.clear()
    assert got == expected
    assert refused, refused
    assert all(re.match(r"^The plpie\.tera\.TeraEdit object is (being read|in use) by a call on "
                        r"this thread", m) for m in refused), refused
    assert any("being read" in m for m in refused), refused
    # The index is whole, and a change outside the recall goes through.
    assert best_of(index, "alhpa17") == expected
    assert index.make(path) >= 500
    index.delete()
