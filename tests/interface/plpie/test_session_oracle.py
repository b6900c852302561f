"""The central check of sessions: one seeded dialogue of commands over the generated persons
base, made through dast.DastSession and straight on a kernel session (kernel_oracle) over the same
saved base, gives after every step the same value or the same result, read to its last value
(statuses, alternatives, suggestions with field strings and qualities, category, reason, rule,
undo and redo)."""
import os
import random
import tempfile
import unittest

from support import own_text
from plpie import dast
from fixtures import build, persons_plan
from oracle import Oracle
from test_base_oracle import misspell
from test_dast_result_oracle import code_of, face_dump

C = dast.CallMode
FIELDS = ["name", "city", "street", "zip"]
TEXT_FIELDS = ["name", "city", "street"]
RELATIONS = ["SUM", "MIN", "MAX", "DEDUP", "AVG"]


class Face:
    """The dialogue's steps through the face, answering as the oracle does."""

    def __init__(self, session):
        self.s = session
        self.last = None

    def handed(self, call):
        try:
            r = call()
        except RuntimeError as e:
            if own_text(e) != "Function returned no object":
                raise
            return "none"
        self.last = r
        return face_dump(r)

    def step(self, st):
        s, op, a = self.s, st[0], st[1:]
        if op == "search":
            return self.handed(lambda: s.search(a[0], [C(m) for m in a[1]],
                                                delay_transform=bool(a[2])))
        if op == "multi_select":
            return code_of(lambda: s.multi_select(query_of(a[0], a[1])))
        if op == "cross_count":
            return self.handed(lambda: s.cross_count(query_of(a[0], a[1]), a[2], a[3], a[4],
                                                     a[5]))
        if op == "update":
            return code_of(lambda: s.update(a[0], a[1], C(a[2]), force=a[3]))
        if op == "update_result":
            return self.handed(lambda: s.update_result(a[0], a[1], C(a[2])))
        if op == "count":
            return self.handed(lambda: s.count(a[0], a[1], C(a[2]), **a[3]))
        if op == "suggest":
            return self.handed(lambda: s.suggest(delay_transform=bool(a[0]), logic=a[1]))
        if op in ("undo", "redo", "view", "generate_sample"):
            return self.handed(lambda: getattr(s, op)(*a))
        if op == "cache_last":
            if self.last is None:
                return -100
            taken, self.last = self.last, None
            return code_of(lambda: s.cache(taken))
        if op == "cache_none":
            return code_of(lambda: s.cache())
        if op == "clear":
            return code_of(lambda: s.clear(a[0], reeval_volatile=a[1]))
        if op == "dedup_context":
            return code_of(lambda: s.dedup_context(a[0], **{"global": a[1]}, save_field=a[2]))
        if op == "widen_context":
            return code_of(lambda: s.widen_context(a[0], save_field=a[1]))
        if op == "add_context_sort_key":
            return code_of(lambda: s.add_context_sort_key(a[0], sort_abstr=a[1]))
        if op == "reshape_quality":
            return code_of(lambda: s.reshape_quality(a[0], a[1], empty=a[2]))
        return code_of(lambda: getattr(s, op)(*a))


def query_of(strings, modes):
    q = dast.DareMultiQuery(len(modes))
    for i, (text, mode) in enumerate(zip(strings, modes)):
        q.set_mode(i, C(mode))
        if mode != int(C.EMPTY):
            q.set_query(i, text)
    return q


class Dialogue:
    """Seeded steps over the records of the base."""

    def __init__(self, rng, rows):
        self.rng, self.rows = rng, rows

    def value(self, f, row=None):
        text = (row or self.rng.choice(self.rows))[f]
        return text.replace(",", " ").replace(";", " ").split(" ")[0] if f == 2 else text

    def strings_modes(self):
        """The fields of one record: some left EMPTY, the others in a call mode each (mostly
        APPROX with a misspelling), every mode turning up over a dialogue."""
        row = self.rng.choice(self.rows)
        strings, modes = [], []
        for f in range(len(FIELDS)):
            r = self.rng.random()
            mode = (C.EMPTY if r < 0.4 else C.APPROX if r < 0.75 else
                    self.rng.choice([C.EXACT, C.COMPLETE]) if r < 0.9 else self.rng.choice(list(C)))
            text = self.value(f, row)
            if mode == C.APPROX and f < 3:
                text = misspell(self.rng, text)
            elif mode == C.COMPLETE:
                text = text[:max(1, len(text) - 2)]
            strings.append(text)
            modes.append(int(mode))
        return strings, modes

    def field(self):
        return self.rng.choice(FIELDS + ["nofield"] if self.rng.random() < 0.1 else FIELDS)

    def step(self):
        r = self.rng
        op = r.choice(["search"] * 6 + ["update", "update", "select", "multi_select", "deselect",
                      "clear", "suggest", "count", "count", "count", "count", "undo", "redo", "cache_last",
                      "cache_none", "view", "view", "update_result", "clear_all",
                      "clear_context", "cross_count", "generate_sample", "dedup_context",
                      "widen_context", "add_context_sort_key", "clear_context_sort_key",
                      "reshape_quality", "persist_result", "copy_result"])
        if op == "search":
            strings, modes = self.strings_modes()
            return [op, strings, modes, int(r.random() < 0.2)]
        if op in ("multi_select", "cross_count"):
            strings, modes = self.strings_modes()
            if op == "multi_select":
                return [op, strings, modes]
            flags = lambda: [r.randint(0, 1) for _ in FIELDS]
            return [op, strings, modes, flags(), flags(), r.choice([-1, 3, 10]), r.randint(0, 1)]
        if op in ("update", "update_result"):
            f = r.randrange(3)
            mode = int(r.choice([C.APPROX, C.EXACT, C.COMPLETE, C.EMPTY]))
            text = misspell(r, self.value(f)) if mode == int(C.APPROX) else self.value(f)
            step = [op, FIELDS[f] if r.random() > 0.05 else "nofield", text, mode]
            return step + [r.random() < 0.5] if op == "update" else step
        if op in ("select", "generate_sample", "persist_result"):
            return [op, self.field()]
        if op == "deselect":
            return [op, r.sample(FIELDS, r.randint(1, 3))]
        if op == "clear":
            return [op, self.field(), r.random() < 0.5]
        if op == "suggest":
            return [op, int(r.random() < 0.2), None]
        if op == "count":
            f = r.randrange(len(FIELDS))
            options = {k: True for k in ("freq_sort", "reverse", "group", "disable_blank",
                                         "collapse") if r.random() < 0.3}
            if r.random() < 0.6:
                options["relation"] = r.choice(RELATIONS)
                options["rel_field"] = r.choice(FIELDS + ["nofield"])
            for k, values in (("max_alt", [-1, 5, 20]), ("min_value", [-1, 0, 150]),
                              ("max_dist", [-1, 10, 50]), ("dedup_aliases", [0, 1]),
                              ("group_equidistant", [0, 1]),
                              ("enforce_groups", [-1, 3]), ("remove_empty", [0, 1])):
                if r.random() < 0.3:
                    options[k] = r.choice(values)
            # Mostly the whole context, whose many values the limits cut.
            query = "" if r.random() < 0.8 else self.value(f)
            return [op, FIELDS[f], query, int(r.choice([C.EXACT, C.EMPTY, C.COMPLETE])), options]
        if op in ("undo", "redo"):
            return [op, r.randint(0, 1)]
        if op == "view":
            return [op, r.choice([-1, 0, 2]), r.choice([-1, 3, 5, 50])]
        if op == "dedup_context":
            return [op, self.field(), r.random() < 0.5, r.choice([None, "city"])]
        if op == "widen_context":
            return [op, self.field(), None]
        if op == "add_context_sort_key":
            return [op, self.field(), r.choice(["MIN", "MAX", "FIRST", "min"])]
        if op == "reshape_quality":
            return [op, self.field(), r.randint(0, 255), r.random() < 0.5]
        if op == "copy_result":
            return [op, self.field(), self.field()]
        return [op]


def twin_session(test, folder, base_file, access):
    """The base saved in `folder` with its access files, and a session over it with one session
    field per base field and the default combination, as kernel_oracle makes its twin."""
    base = dast.DastBase(FIELDS, filename=os.path.join(folder, "base"), access_dir=folder)
    test.assertGreaterEqual(base.load(base_file, 1), 0)
    for name, path in access.items():
        test.assertGreaterEqual(base.load_field_access(name, path, 1), 0)
    session = dast.DastSession(base)
    for f in FIELDS:
        session.add_session_field(f, f)
    session.create_default_combination()
    return base, session


class SessionOracleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.oracle = Oracle()

    @classmethod
    def tearDownClass(cls):
        cls.oracle.close()

    def dialogue(self, folder, base_file, access, steps):
        """The steps through the face on a session over the saved base and on the kernel: the
        two answer lists."""
        kernel = self.oracle.ask("session_dialogue", base=base_file, access=access, mode=1,
                                 fields=[[f, f] for f in FIELDS], steps=steps)["answers"]
        base, session = twin_session(self, folder, base_file, access)
        face = Face(session)
        return [face.step(st) for st in steps], kernel

    def test_count_options_reach_the_kernel_in_its_order(self):
        """Each option of count on its own over the whole context, every relation over every
        related field: a swapped or dropped option shows in the counted values."""
        options = [{}, {"freq_sort": True}, {"reverse": True}, {"group": True},
                   {"disable_blank": True}, {"collapse": True}, {"dedup_aliases": 1},
                   {"group_equidistant": 1}, {"min_value": 200}, {"max_alt": 3},
                   {"max_dist": 5}, {"enforce_groups": 2}, {"remove_empty": 0},
                   {"group": True, "enforce_groups": 4, "remove_empty": 0}]
        options += [{"relation": rel, "rel_field": f} for rel in RELATIONS
                    for f in FIELDS + ["nofield", ""]]
        with tempfile.TemporaryDirectory() as folder:
            _, base_file, access = build(persons_plan(folder), folder)
            steps = []
            for field in FIELDS:
                for opts in options:
                    steps.append(["count", field, "", int(C.EMPTY), opts])
            got, want = self.dialogue(folder, base_file, access, steps)
            for st, g, w in zip(steps, got, want):
                self.assertEqual(g, w, st)
            # The options change the answers: the comparison is not of equal results.
            dumps = {str(w) for w in want if w != "none"}
            self.assertGreater(len(dumps), len(FIELDS) * 5)

    def test_seeded_dialogues_answer_as_the_kernel(self):
        with tempfile.TemporaryDirectory() as folder:
            plan = persons_plan(folder)
            _, base_file, access = build(plan, folder)
            with open(plan["tsv"], encoding="utf-8") as f:
                rows = [line.split("\t") for line in f.read().split("\n") if line]
            found = 0
            for seed in (1, 2, 3):
                with self.subTest(seed=seed):
                    rng = random.Random(seed)
                    maker = Dialogue(rng, rows)
                    steps = [maker.step() for _ in range(80)]
                    kernel = self.oracle.ask("session_dialogue", base=base_file, access=access,
                                             mode=1, fields=[[f, f] for f in FIELDS],
                                             steps=steps)["answers"]
                    base, session = twin_session(self, folder, base_file, access)
                    face = Face(session)
                    for i, (st, want) in enumerate(zip(steps, kernel)):
                        got = face.step(st)
                        self.assertEqual(got, want, "step %d %r" % (i, st))
                        if isinstance(got, dict) and got["num_suggs"] > 0:
                            found += 1
            # The dialogues found records: the comparison is not one of empty results.
            self.assertGreater(found, 10)


if __name__ == "__main__":
    unittest.main()
