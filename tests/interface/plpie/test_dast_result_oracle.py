"""The central check of the session-result types: seeded random results filled and edited
through Python give, step for step, the same answers and the same result as the same steps made
straight on the kernel (kernel_oracle)."""
import random
import re
import unittest

import plpie
from plpie import dast
from oracle import Oracle
from support import own_text

REPS = ["", "a", "ab", "abc", "b", "ba", "a|b", "b|c", "Ü", "x y"]
INFOS = ["", "i", "info", "j k"]


def code_of(call):
    """The call's value, or the kernel's error code that the face raised."""
    try:
        return call()
    except RuntimeError as e:
        m = re.fullmatch(r"Function returned error code (-?\d+)", own_text(e))
        if not m:
            raise
        assert getattr(e, "code", None) == int(m.group(1)), e  # the code as the attribute too
        return int(m.group(1))


def held(call):
    """The element a getter gives, None for a rank or field the result does not hold (refused
    as a sequence refuses an index)."""
    try:
        return call()
    except IndexError:
        return None


def face_dump(r):
    """Every read of the result through its getters and views."""
    n = r.get_num_fields()
    statuses, cands, suggs = [], [], []
    for f in range(n):
        st = r.get_field_status(f)
        statuses.append([st.get_field_name(), st.get_string(), st.get_status(), st.get_mode(),
                         st.num_records(), st.best_cand(), st.get_weight()])
        row = []
        for i in range(r.get_num_alts_field(f)):
            c = r.get_alt_field(f, i)
            try:
                rep = c.get_rep()
            except RuntimeError:
                rep = None
            row.append([rep, c.get_quality(), c.get_status(), c.get_num_hits()])
        cands.append(row)
    for i in range(r.get_num_suggs()):
        s = r.get_sugg(i)
        fields = range(n)
        suggs.append([s.get_quality(), s.get_record_id(), s.get_record_info(),
                      [s.get_field_rep(f) for f in fields],
                      [s.get_field_quality(f) for f in fields],
                      [s.get_field_info(f) for f in fields]])
    return {"fields": n, "num_suggs": r.get_num_suggs(), "max_suggs": r.get_max_suggs(),
            "num_alts": r.get_num_alts(), "curr": r.get_curr_field(),
            "context": r.get_size_context(), "undo": r.can_undo(), "redo": r.can_redo(),
            "category": r.get_category(), "reason": r.get_reason(), "rule": r.get_rule(),
            "status": statuses, "cands": cands, "suggs": suggs}


def face_step(r, step, others):
    """One step through the face: the value the oracle gives for it."""
    op, args = step[0], step[1:]
    if op == "cand" or op == "focus_cand":
        try:
            c = r.get_alt(args[0]) if op == "focus_cand" else r.get_alt_field(args[0], args[1])
        except (RuntimeError, IndexError):
            c = None
        if c is None:
            return "none"
        rep, q, status, hits = args[-4:]
        return [r.set_rep(c, rep), r.set_quality(c, q), c.set_status(status),
                c.set_num_hits(hits)]
    if op == "sugg":
        s = held(lambda: r.get_sugg(args[0]))
        if s is None:
            return "none"
        q, info, append = args[1:]
        return [code_of(lambda: s.set_quality(q)),
                s.append_record_info(info) if append else s.set_record_info(info)]
    if op == "sugg_field":
        s = held(lambda: r.get_sugg(args[0]))
        if s is None:
            return "none"
        f, rep, q, info = args[1:]
        return [code_of(lambda: s.set_rep(f, rep)), code_of(lambda: s.set_field_quality(f, q)),
                code_of(lambda: s.set_field_info(f, info))]
    if op == "copy":
        to, source = held(lambda: r.get_sugg(args[0])), held(lambda: r.get_sugg(args[1]))
        if to is None or source is None:
            return "none"
        return code_of(lambda: to.copy(source))
    if op == "meta":
        return [r.set_category(args[0]), r.set_reason(args[1]), r.set_rule(args[2]),
                r.set_size_context(args[3])][0]
    if op in ("concat", "merge"):
        return code_of(lambda: getattr(r, op)(others[args[0]]))
    return code_of(lambda: getattr(r, op)(*args))


class Plan:
    """Random steps over a result of `fields` fields that stay close to its real counts, so most
    steps work on entries that exist and some on entries that do not."""

    def __init__(self, rng, fields):
        self.rng, self.fields = rng, fields
        self.steps = []

    def field(self):
        rng = self.rng
        return rng.randint(-1, self.fields) if rng.random() < 0.15 else \
            rng.randrange(max(self.fields, 1))

    def rank(self, hi=6):
        return self.rng.randint(-1, hi)

    def lists(self):
        """Blank candidates on every field and blank suggestions, for the fill to work on."""
        for f in range(self.fields):
            self.steps.append(["add_cands", f, self.rng.randint(0, 4)])
        self.steps.append(["add_suggs", self.rng.randint(0, 6), -1])

    def fill(self, n):
        rng = self.rng
        for _ in range(n):
            kind = rng.random()
            if kind < 0.2:
                self.steps.append(["add_cands", self.field(), rng.randint(0, 4)])
            elif kind < 0.25:
                self.steps.append(["add_focus_cands", rng.randint(-1, 3)])
            elif kind < 0.4:
                self.steps.append(["add_suggs", rng.randint(0, 5),
                                   rng.choice([-1, -1, 0, 1, 2, 5])])
            elif kind < 0.6:
                self.steps.append(["cand", self.field(), self.rank(3), rng.choice(REPS),
                                   rng.randint(-20, 300), rng.randint(-1, 5),
                                   rng.choice([-1, 0, 1, 7, 100])])
            elif kind < 0.65:
                self.steps.append(["focus_cand", self.rank(3), rng.choice(REPS),
                                   rng.randint(0, 255), rng.randint(0, 4), rng.randint(-1, 9)])
            elif kind < 0.8:
                self.steps.append(["sugg_field", self.rank(4), self.field(), rng.choice(REPS),
                                   rng.randint(-5, 260), rng.choice(INFOS)])
            elif kind < 0.93:
                self.steps.append(["sugg", self.rank(4), rng.randint(-5, 260), rng.choice(INFOS),
                                   rng.random() < 0.5])
            elif kind < 0.97:
                self.steps.append(["copy", self.rank(), self.rank()])
            else:
                self.steps.append(["meta", rng.randint(-1, 7), rng.choice(["ALL_OK", "x", ""]),
                                   rng.choice(["", "R1", "rule two"]), rng.randint(-1, 50)])

    def edit(self, n, others):
        rng = self.rng
        ops = [lambda: ["cut", self.rng.randint(0, 8)],
               lambda: ["cut_cands", self.field(), self.rank()],
               lambda: ["remove_cand", self.rank()],
               lambda: ["remove_sugg", self.rank()],
               lambda: ["filter", self.field(), rng.choice(REPS)],
               lambda: ["swap_suggs", self.rank(), self.rank()],
               lambda: ["move_sugg", self.rank(), self.rank()],
               lambda: ["dedup_cands", self.field()],
               lambda: ["dedup_suggs", self.field()],
               lambda: ["group_suggs", self.field()],
               lambda: ["resort"],
               lambda: ["sum_alt_hits", self.field()]]
        for _ in range(n):
            if others and rng.random() < 0.12:
                self.steps.append([rng.choice(["concat", "merge"]), others.pop()])
            elif rng.random() < 0.3:
                self.fill(1)
            else:
                self.steps.append(rng.choice(ops)())


class DastResultOracleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.oracle = Oracle()

    @classmethod
    def tearDownClass(cls):
        cls.oracle.close()

    def plans(self, seed):
        rng = random.Random(seed)
        fields = rng.choice([0, 1, 1, 2, 3, 4])
        main = Plan(rng, fields)
        others = []
        for k in range(rng.randint(0, 3)):
            # Mostly the same field count, so the joins run; sometimes another, so they refuse.
            other = Plan(rng, fields if rng.random() < 0.75 else rng.choice([0, 1, 2, 5]))
            other.lists()
            other.fill(rng.randint(0, 12))
            others.append(other)
        main.lists()
        main.fill(rng.randint(4, 20))
        main.edit(rng.randint(5, 25), list(range(1, len(others) + 1)))
        return rng, [main] + others

    def run_face(self, plans):
        results = [dast.DastResult(p.fields) for p in plans]
        answers = [[] for _ in plans]
        dumps = []
        for k in reversed(range(len(plans))):
            for step in plans[k].steps:
                answers[k].append(face_step(results[k], step, results))
                if k == 0:
                    dumps.append(face_dump(results[0]))
        return results, answers, dumps

    def test_seeded_results_answer_as_the_kernel(self):
        for seed in range(150):
            with self.subTest(seed=seed):
                rng, plans = self.plans(seed)
                request = [{"fields": p.fields, "steps": p.steps} for p in plans]
                want = self.oracle.ask("dast_result", results=request)
                results, answers, dumps = self.run_face(plans)
                self.assertEqual(answers, want["answers"])
                for step, got, expected in zip(plans[0].steps, dumps, want["dumps"]):
                    self.assertEqual(got, expected, step)
                # A join consumed its other result, or a refused one left it whole.
                for other, expected in zip(results[1:], want["others"]):
                    if expected is None:
                        with self.assertRaises(ValueError):
                            other.get_num_fields()
                    else:
                        self.assertEqual(face_dump(other), expected)

    def test_shuffled_suggestions_keep_their_multiset(self):
        for seed in range(40):
            with self.subTest(seed=seed):
                rng, plans = self.plans(1000 + seed)
                plans[0].steps.append(["shuffle_suggs", rng.randint(-1, 3), rng.randint(-1, 9)])
                request = [{"fields": p.fields, "steps": p.steps} for p in plans]
                want = self.oracle.ask("dast_result", results=request)
                _, answers, dumps = self.run_face(plans)
                self.assertEqual(answers, want["answers"])
                got, expected = dumps[-1], want["dumps"][-1]
                self.assertEqual(sorted(got.pop("suggs"), key=repr),
                                 sorted(expected.pop("suggs"), key=repr))
                self.assertEqual(got, expected)


if __name__ == "__main__":
    unittest.main()
