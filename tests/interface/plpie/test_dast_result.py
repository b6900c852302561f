"""Session results by hand: the edge cases of DastResult, its three views and DareMultiQuery,
the views refused once their list changed or their result went, and the joins that refuse."""
import gc
import re
import sys
import unittest

import plpie
from plpie import dast

CODE = r"Function returned error code "


def code_of(call):
    try:
        return call()
    except RuntimeError as e:
        m = re.fullmatch(CODE + r"(-?\d+)(?:: .+)?", str(e))
        if not m:
            raise
        return ("raised", int(m.group(1)))


def with_suggs(fields, reps):
    """A result of `fields` fields whose suggestions have these field-0 strings, in order."""
    r = dast.DastResult(fields)
    r.add_suggs(len(reps))
    for i, rep in enumerate(reps):
        if rep is not None:
            r.get_sugg(i).set_rep(0, rep)
    return r


def field0(r):
    return [r.get_sugg(i).get_field_rep(0) for i in range(r.get_num_suggs())]


class FreshResultTest(unittest.TestCase):
    def test_reads_of_a_new_result(self):
        r = dast.DastResult(3)
        rows = [("get_num_fields", 3), ("get_num_suggs", 0), ("get_max_suggs", 0),
                ("get_num_alts", 0), ("get_curr_field", 0), ("get_size_context", -1),
                ("can_undo", 1), ("can_redo", 1), ("get_category", 0), ("get_reason", "ALL_OK"),
                ("get_rule", None)]
        for method, want in rows:
            with self.subTest(method=method):
                self.assertEqual(getattr(r, method)(), want)
        # A rank or field the result does not hold is refused as a sequence refuses an index.
        for call, text in ((lambda: r.get_sugg(0), r"get_sugg\(\): rank 0 .*there are none"),
                           (lambda: r.get_alt(0), r"get_alt\(\): rank 0"),
                           (lambda: r.get_field_status(3), r"field 3 is out of range \(0 to 2\)"),
                           (lambda: r.get_alt_field(0, 0), r"rank 0 is out of range"),
                           (lambda: r.get_alt_field(3, 0), r"field 3 is out of range"),
                           (lambda: r.get_field_status(-1), r"field -1 is out of range")):
            with self.assertRaisesRegex(IndexError, text):
                call()
        st = r.get_field_status(2)
        self.assertEqual([st.get_status(), st.get_weight(), st.get_mode(), st.best_cand(),
                          st.num_records(), st.get_field_name(), st.get_string()],
                         [0, 1, "-", 0, 0, None, None])

    def test_field_count_is_one_byte(self):
        for given, fields in [(256, 0), (-1, 255), (257, 1), (0, 0), (255, 255)]:
            with self.subTest(given=given):
                self.assertEqual(dast.DastResult(given).get_num_fields(), fields)
        with self.assertRaises(OverflowError):
            dast.DastResult(2 ** 40)
        with self.assertRaises(TypeError):
            dast.DastResult("3")

    def test_setters_read_back(self):
        r = dast.DastResult(2)
        self.assertEqual(r.set_category(42), 0)
        self.assertEqual(r.get_category(), 42)
        r.set_category(-3)
        self.assertEqual(r.get_category(), -3)
        self.assertEqual(r.set_size_context(7), 0)
        self.assertEqual(r.get_size_context(), 7)
        r.set_reason("NO_MATCH")
        r.set_rule("R7")
        self.assertEqual((r.get_reason(), r.get_rule()), ("NO_MATCH", "R7"))

    def test_types_offer_no_python_protocols(self):
        r = dast.DastResult(1)
        r.add_suggs(1)
        for obj in (r, r.get_sugg(0), r.get_field_status(0)):
            with self.subTest(type=type(obj).__name__):
                with self.assertRaises(TypeError):
                    len(obj)
                with self.assertRaises(TypeError):
                    iter(obj)
        for t in (dast.DastCandidate, dast.DastSuggestion, dast.DastStatus):
            with self.subTest(view=t.__name__), self.assertRaises(TypeError):
                t()

    def test_every_type_and_method_has_a_docstring(self):
        for t in (dast.DastResult, dast.DastCandidate, dast.DastSuggestion, dast.DastStatus,
                  dast.DareMultiQuery):
            self.assertTrue(t.__doc__, t)
            for name, member in vars(t).items():
                if callable(member) and not name.startswith("__"):
                    with self.subTest(method=f"{t.__name__}.{name}"):
                        self.assertTrue(member.__doc__)
        doc = dast.DastResult.filter.__doc__
        self.assertIn("Filters candidates by keeping only those matching the string.", doc)
        self.assertIn("removes the suggestions", doc)
        self.assertIn("focus field only", dast.DastResult.get_num_alts.__doc__)
        self.assertIn("random order", dast.DastResult.shuffle_suggs.__doc__)
        self.assertIn("suggestion total", dast.DastResult.get_max_suggs.__doc__)
        self.assertIn("not a candidate", dast.DastStatus.best_cand.__doc__)
        self.assertIn("'0' to '9'", dast.DastStatus.get_mode.__doc__)


class EditTest(unittest.TestCase):
    def test_blank_candidates(self):
        r = dast.DastResult(3)
        self.assertEqual(r.add_cands(1, 2), 0)
        self.assertEqual(r.get_num_alts_field(1), 2)
        c = r.get_alt_field(1, 1)
        self.assertEqual([c.get_rep(), c.get_quality(), c.get_status(), c.get_num_hits()],
                         ["", 0, 0, 0])
        self.assertEqual(r.add_cands(1, 3), 2)
        self.assertEqual(r.get_num_alts_field(1), 5)
        for field, num in [(3, 1), (-1, 1), (0, -1), (1, 2 ** 31 - 3)]:
            with self.subTest(field=field, num=num):
                self.assertEqual(code_of(lambda: r.add_cands(field, num)), ("raised", -1))
        self.assertEqual(r.get_num_alts_field(1), 5)
        self.assertEqual(r.add_focus_cands(2), 0)
        self.assertEqual((r.get_num_alts(), r.get_num_alts_field(0)), (2, 2))
        self.assertEqual(r.add_focus_cands(-1), -1)
        self.assertEqual(r.remove_cand(5), -1)
        self.assertEqual(r.get_num_alts(), 2)

    def test_zero_fields_focus_outside(self):
        r = dast.DastResult(0)
        rows = [(lambda: r.add_focus_cands(1), -1), (lambda: r.remove_cand(0), -1),
                (lambda: r.sum_alt_hits(-1), ("raised", -1)),
                (lambda: r.dedup_cands(-1), ("raised", -1)),
                (lambda: r.dedup_suggs(-1), ("raised", -1)),
                (lambda: r.group_suggs(-1), ("raised", -1)),
                (lambda: r.filter(0, "a"), ("raised", -1)), (lambda: r.get_num_alts(), 0),
                (lambda: r.cut_cands(0, 0), 0), (lambda: r.add_suggs(2), 2)]
        for i, (call, want) in enumerate(rows):
            with self.subTest(row=i):
                self.assertEqual(code_of(call), want)
        self.assertEqual(r.get_sugg(1).get_field_rep(0), "")

    def test_refused_fields_and_counts_say_why(self):
        """The face's own checks before the kernel runs refuse with a reason to act on, as the
        kernel's own refusals do."""
        none, two = dast.DastResult(0), dast.DastResult(2)
        two.add_suggs(1)
        outside = "field 5 is not a field of the result (0 to 1)"
        rows = [(lambda: none.sum_alt_hits(-1), "the result has no fields"),
                (lambda: none.dedup_cands(-1), "the result has no fields"),
                (lambda: none.filter(0, "a"), "the result has no fields"),
                (lambda: two.dedup_suggs(5), outside), (lambda: two.group_suggs(5), outside),
                (lambda: two.add_cands(5, 1), outside),
                (lambda: two.add_cands(0, -1), "a count of -1 is negative"),
                (lambda: two.add_cands(0, 2 ** 31 - 1),
                 "add_cands: 2147483647 more candidates beside 0 exceed the 1000000 a field "
                 "holds"),
                (lambda: two.add_suggs(2 ** 31 - 1),
                 "2147483647 more beside 1 would pass the largest count, 2147483647")]
        for i, (call, why) in enumerate(rows):
            with self.subTest(row=i):
                with self.assertRaises(plpie.Error) as e:
                    call()
                self.assertEqual((e.exception.code, e.exception.reason), (-1, why))
        self.assertEqual((two.get_num_suggs(), two.get_num_alts_field(0)), (1, 0))

    def test_blank_suggestions_and_positions(self):
        r = with_suggs(2, ["p", "q"])
        self.assertEqual(r.add_suggs(1, 5), 6)
        self.assertEqual(field0(r), ["p", "q", "", "", "", ""])
        r = with_suggs(2, ["p", "q", "s"])
        self.assertEqual(r.add_suggs(2, 1), 5)
        self.assertEqual(field0(r), ["p", "", "", "q", "s"])
        self.assertEqual(r.get_max_suggs(), 5)
        self.assertEqual(code_of(lambda: r.add_suggs(-1)), ("raised", -1))
        self.assertEqual(code_of(lambda: r.add_suggs(1, 2 ** 31 - 1)), ("raised", -1))
        s = r.get_sugg(1)
        self.assertEqual([s.get_field_rep(0), s.get_field_rep(1), s.get_field_rep(9),
                          s.get_field_rep(-1), s.get_record_info(), s.get_field_quality(0),
                          s.get_field_quality(1), s.get_quality(), s.get_record_id(),
                          s.get_field_info(0)],
                         ["", "", "", "", "", -1, -1, 0, 0, ""])
        with self.assertRaisesRegex(RuntimeError, "^Function returned no string(: |$)"):
            s.get_field_info(2)

    def test_cut_remove_swap_move(self):
        r = with_suggs(1, ["a", "b", "c"])
        self.assertEqual(r.cut(5), 0)
        self.assertEqual(r.cut(-1), 0)
        self.assertEqual(field0(r), ["a", "b", "c"])
        self.assertEqual(r.swap_suggs(0, 9), 0)
        self.assertEqual(r.move_sugg(0, 9), 0)
        self.assertEqual(field0(r), ["a", "b", "c"])
        self.assertEqual(r.move_sugg(0, 2), 0)
        self.assertEqual(field0(r), ["b", "c", "a"])
        self.assertEqual(r.remove_sugg(0), 2)
        self.assertEqual(field0(r), ["c", "a"])
        self.assertEqual(r.remove_sugg(7), -1)
        self.assertEqual(r.cut(1), 1)
        self.assertEqual((r.get_num_suggs(), r.get_max_suggs()), (1, 1))
        r = with_suggs(1, ["a", "b", "c"])
        self.assertEqual(r.cut(1), 2)
        self.assertEqual(field0(r), ["a"])

    def test_shuffle_ranges(self):
        r = with_suggs(1, ["a", "b", "c"])
        rows = [((3, 1), ("raised", -2)), ((0, 1), 1), ((1, 1), 0), ((-1, 2), ("raised", -1)),
                ((0, 4), ("raised", -1)), ((2 ** 31 - 1, -2 ** 31), ("raised", -(2 ** 32 - 1))),
                ((-2 ** 31, 2 ** 31 - 1), ("raised", -1)), ((0, 3), 3)]
        for (a, b), want in rows:
            with self.subTest(range=(a, b)):
                self.assertEqual(code_of(lambda: r.shuffle_suggs(a, b)), want)
        self.assertEqual(sorted(field0(r)), ["a", "b", "c"])
        reasons = [((3, 1), "the range ends at 1 before it starts at 3"),
                   ((0, 4), "the range 0 to 4 is not within the 3 suggestions")]
        for (a, b), why in reasons:
            with self.subTest(range=(a, b)):
                with self.assertRaises(plpie.Error) as e:
                    r.shuffle_suggs(a, b)
                self.assertEqual(e.exception.reason, why)

    def test_filter_removes_exact_matches_only(self):
        r = with_suggs(2, ["ab", "abc", "ab", None, "", "b"])
        self.assertEqual(r.filter(0, "ab"), 0)
        self.assertEqual(field0(r), ["abc", "", "", "b"])
        self.assertEqual((r.get_num_suggs(), r.get_max_suggs()), (4, 4))
        self.assertEqual(r.filter(0, ""), 0)  # a missing string counts as ""
        self.assertEqual(field0(r), ["abc", "b"])
        self.assertEqual(code_of(lambda: r.filter(2, "b")), ("raised", -1))

    def test_candidate_quality_wraps_and_hits_pass_through(self):
        r = dast.DastResult(2)
        r.add_cands(0, 1)
        c = r.get_alt(0)
        for given, stored in [(300, 44), (255, 255), (-1, 255), (256, 0)]:
            with self.subTest(quality=given):
                self.assertEqual(r.set_quality(c, given), 0)
                self.assertEqual(c.get_quality(), stored)
        self.assertEqual(c.set_num_hits(-1), -1)
        self.assertEqual(c.get_num_hits(), -1)
        self.assertEqual(c.set_status(-2), -2)
        self.assertEqual(c.get_status(), -2)
        self.assertEqual(r.set_rep(c, "Zürich"), 0)
        self.assertEqual(c.get_rep(), "Zürich")
        c.set_num_hits(4)
        r.add_cands(0, 1)
        r.get_alt(1).set_num_hits(-1)
        self.assertEqual(r.sum_alt_hits(-1), 4)
        self.assertEqual(code_of(lambda: r.sum_alt_hits(2)), ("raised", -1))

    def test_candidate_of_another_result_is_refused(self):
        r, other = dast.DastResult(1), dast.DastResult(1)
        r.add_cands(0, 1)
        other.add_cands(0, 1)
        foreign = other.get_alt(0)
        for call in (lambda: r.set_rep(foreign, "x"), lambda: r.set_quality(foreign, 9)):
            with self.assertRaisesRegex(ValueError, "not a candidate of this result"):
                call()
        self.assertEqual((foreign.get_rep(), foreign.get_quality()), ("", 0))
        with self.assertRaises(TypeError):
            r.set_rep(r.get_field_status(0), "x")
        with self.assertRaises(TypeError):
            r.set_rep(None, "x")

    def test_dedup_and_group(self):
        r = dast.DastResult(2)
        r.add_cands(1, 3)
        for i, (rep, q) in enumerate([("x", 10), ("y", 50), ("x", 90)]):
            c = r.get_alt_field(1, i)
            r.set_rep(c, rep)
            r.set_quality(c, q)
        self.assertEqual(r.dedup_cands(1), 2)
        self.assertEqual([(r.get_alt_field(1, i).get_rep(), r.get_alt_field(1, i).get_quality())
                          for i in range(2)], [("x", 90), ("y", 50)])
        self.assertEqual(code_of(lambda: r.dedup_cands(2)), ("raised", -1))
        r = with_suggs(2, ["a", "b", "a", "a"])
        for i, (q, other) in enumerate([(10, "p"), (20, "q"), (30, "r"), (5, "p")]):
            r.get_sugg(i).set_quality(q)
            r.get_sugg(i).set_rep(1, other)
        self.assertEqual(r.group_suggs(0), 2)
        self.assertEqual([(r.get_sugg(i).get_field_rep(0), r.get_sugg(i).get_field_rep(1))
                          for i in range(2)], [("a", "r|p"), ("b", "q")])
        r = with_suggs(1, ["a", "b", "a"])
        for i, q in enumerate([10, 20, 30]):
            r.get_sugg(i).set_quality(q)
        self.assertEqual(r.dedup_suggs(0), 2)
        self.assertEqual(field0(r), ["b", "a"])
        self.assertEqual(r.get_max_suggs(), 2)


class SuggestionTest(unittest.TestCase):
    def setUp(self):
        self.r = dast.DastResult(3)
        self.r.add_suggs(2)
        self.s = self.r.get_sugg(0)

    def test_field_qualities(self):
        s = self.s
        self.assertEqual([s.get_field_quality(i) for i in range(3)], [-1, -1, -1])
        self.assertEqual(s.set_field_quality(0, 200), 0)
        self.assertEqual([s.get_field_quality(i) for i in range(3)], [200, 0, 0])
        for field, qual in [(0, 256), (3, 5), (-1, 5), (0, -1)]:
            with self.subTest(field=field, qual=qual):
                self.assertEqual(code_of(lambda: s.set_field_quality(field, qual)),
                                 ("raised", -1))
        self.assertEqual(s.get_field_quality(0), 200)
        for field in (3, -1, 2 ** 31 - 1):
            with self.subTest(field=field), self.assertRaisesRegex(ValueError, "outside 0 to 2"):
                s.get_field_quality(field)

    def test_overall_quality(self):
        s = self.s
        s.set_quality(9)
        for given in (256, -1):
            with self.subTest(quality=given):
                self.assertEqual(code_of(lambda: s.set_quality(given)), ("raised", -1))
                self.assertEqual(s.get_quality(), 9)
        self.assertEqual(s.set_quality(0), 0)
        self.assertEqual(s.set_quality(255), 255)

    def test_texts(self):
        s = self.s
        self.assertEqual(s.append_record_info("one"), 0)
        s.append_record_info("two")
        s.append_record_info("")
        self.assertEqual(s.get_record_info(), "one two")
        s.set_record_info("new")
        self.assertEqual(s.get_record_info(), "new")
        self.assertEqual(s.set_field_info(2, "fi"), 0)
        self.assertEqual(s.get_field_info(2), "fi")
        self.assertEqual(code_of(lambda: s.set_field_info(3, "x")), ("raised", -1))
        self.assertEqual(s.set_rep(1, "Köln"), 0)
        self.assertEqual(code_of(lambda: s.set_rep(3, "x")), ("raised", -1))
        self.assertEqual([s.get_field_rep(i) for i in range(3)], ["", "Köln", ""])

    def test_copy(self):
        s, t = self.s, self.r.get_sugg(1)
        s.set_rep(0, "a")
        s.set_quality(70)
        s.set_field_quality(1, 5)
        s.set_field_info(2, "i")
        s.set_record_info("r")
        self.assertEqual(t.copy(s), 0)
        read = lambda x: [x.get_quality(), x.get_record_info(),
                          [(x.get_field_rep(i), x.get_field_quality(i), x.get_field_info(i))
                           for i in range(3)]]
        self.assertEqual(read(t), read(s))
        t.set_rep(0, "changed")
        t.set_record_info("other")
        self.assertEqual((s.get_field_rep(0), s.get_record_info()), ("a", "r"))
        self.assertEqual(s.copy(s), 0)
        self.assertEqual(s.get_field_rep(0), "a")
        other = dast.DastResult(2)
        other.add_suggs(1)
        self.assertEqual(code_of(lambda: other.get_sugg(0).copy(s)), ("raised", -1))
        self.assertEqual(code_of(lambda: s.copy(other.get_sugg(0))), ("raised", -1))
        self.assertEqual(s.get_field_rep(0), "a")
        with self.assertRaises(TypeError):
            s.copy(self.r)


class StatusModesTest(unittest.TestCase):
    def test_call_modes(self):
        M = dast.CallMode
        self.assertEqual((M.NOOP, M.EMPTY, M.DETECT3, M.FS_COMPLETE), (-1, 0, 9, 17))
        self.assertEqual(len(M), 19)
        self.assertEqual(M.__module__, "plpie.dast")


class MultiQueryTest(unittest.TestCase):
    def test_edges(self):
        q = dast.DareMultiQuery(3)
        M = dast.CallMode
        rows = [(lambda: q.get_num_fields(), 3), (lambda: q.get_query(3), None),
                (lambda: q.get_query(0), None), (lambda: q.get_query(-1), None),
                (lambda: q.get_mode(0), 0), (lambda: q.get_mode(3), -1),
                (lambda: q.set_mode(1, M.NOOP), -1), (lambda: q.get_mode(1), -1),
                (lambda: q.set_mode(2, M.FS_COMPLETE), 17), (lambda: q.get_mode(2), 17),
                (lambda: q.get_mode(0), 0), (lambda: q.set_mode(0, 4), 4),
                (lambda: q.set_query(3, "x"), -1), (lambda: q.set_query(-1, "x"), -1)]
        for i, (call, want) in enumerate(rows):
            with self.subTest(row=i):
                self.assertEqual(call(), want)
        # A mode the kernel does not name, or a field the query does not have, is refused: its
        # -1 would read as NOOP set. The query keeps what it had.
        refused = [(lambda: q.set_mode(-1, M.EXACT), IndexError, r"field -1 is out of range"),
                   (lambda: q.set_mode(3, M.EXACT), IndexError, r"\(0 to 2\)"),
                   (lambda: q.set_mode(0, 18), ValueError, r"18 is no call mode"),
                   (lambda: q.set_mode(0, -2), ValueError, r"-2 is no call mode"),
                   (lambda: q.set_mode(0, 2 ** 40), ValueError, r"no call mode")]
        for i, (call, error, pattern) in enumerate(refused):
            with self.subTest(refused=i), self.assertRaisesRegex(error, pattern):
                call()
        self.assertEqual([q.get_mode(0), q.get_mode(1), q.get_mode(2)], [4, -1, 17])

    def test_query_is_a_copy(self):
        q = dast.DareMultiQuery(2)
        text = "".join(["ber", "lin"])
        self.assertEqual(q.set_query(0, text), 0)
        del text
        gc.collect()
        self.assertEqual(q.get_query(0), "berlin")
        self.assertEqual(q.set_query(0, "main st"), 0)
        self.assertEqual(q.get_query(0), "main st")

    def test_empty_object(self):
        q = dast.DareMultiQuery(2)
        self.assertIsNone(q.delete())
        self.assertIsNone(q.delete())
        with self.assertRaisesRegex(ValueError, "Invalid DareMultiQuery object"):
            q.get_query(0)
        for bad in (-1, 256):
            with self.subTest(num_fields=bad), self.assertRaises(ValueError):
                dast.DareMultiQuery(bad)
        with self.assertRaises(TypeError):
            dast.DareMultiQuery(2).set_mode(0, "EXACT")


class StaleViewTest(unittest.TestCase):
    """A view whose list changed, or whose result went, is refused before it reads."""

    def filled(self):
        r = dast.DastResult(2)
        r.add_cands(0, 3)
        r.add_cands(1, 3)
        r.add_suggs(4)
        r.get_sugg(0).set_rep(0, "q")  # the one suggestion that `filter(0, "")` keeps
        return r

    def test_candidate_views(self):
        rows = [("remove_cand", lambda r: r.remove_cand(0)),
                ("cut_cands", lambda r: r.cut_cands(0, 1)),
                ("dedup_cands", lambda r: r.dedup_cands(0)),
                ("add_cands", lambda r: r.add_cands(0, 1)),
                ("add_focus_cands", lambda r: r.add_focus_cands(1)),
                ("resort", lambda r: r.resort())]
        for name, change in rows:
            with self.subTest(op=name):
                r = self.filled()
                stale, kept = r.get_alt_field(0, 2), r.get_alt_field(1, 2)
                status, sugg = r.get_field_status(0), r.get_sugg(0)
                change(r)
                with self.assertRaisesRegex(ValueError, "Invalid DastCandidate object"):
                    stale.get_rep()
                with self.assertRaisesRegex(ValueError, "Invalid DastCandidate object"):
                    r.set_rep(stale, "x")
                self.assertEqual(status.get_weight(), 1)
                if name != "resort":  # the other field's list and the suggestions stand
                    self.assertEqual(kept.get_rep(), "")
                    self.assertEqual(sugg.get_quality(), 0)

    def test_suggestion_views(self):
        rows = [("cut", lambda r: r.cut(1)), ("remove_sugg", lambda r: r.remove_sugg(0)),
                ("swap_suggs", lambda r: r.swap_suggs(0, 3)),
                ("move_sugg", lambda r: r.move_sugg(3, 0)), ("resort", lambda r: r.resort()),
                ("shuffle_suggs", lambda r: r.shuffle_suggs(0, 4)),
                ("dedup_suggs", lambda r: r.dedup_suggs(0)),
                ("group_suggs", lambda r: r.group_suggs(0)),
                ("add_suggs", lambda r: r.add_suggs(1)), ("filter", lambda r: r.filter(0, ""))]
        for name, change in rows:
            with self.subTest(op=name):
                r = self.filled()
                stale, cand, status = r.get_sugg(3), r.get_alt_field(0, 0), r.get_field_status(1)
                change(r)
                for read in (stale.get_quality, lambda: stale.get_field_rep(0),
                             lambda: stale.set_rep(0, "x"), lambda: r.get_sugg(0).copy(stale)):
                    with self.assertRaisesRegex(ValueError, "Invalid DastSuggestion object"):
                        read()
                self.assertEqual(status.get_weight(), 1)
                if name != "resort":
                    self.assertEqual(cand.get_rep(), "")

    def test_views_after_delete_and_drop(self):
        r = self.filled()
        views = [r.get_field_status(0), r.get_alt_field(1, 0), r.get_sugg(2)]
        self.assertIsNone(r.delete())
        self.assertIsNone(r.delete())
        with self.assertRaisesRegex(ValueError, "Invalid DastResult object"):
            r.get_num_fields()
        for v in views:
            with self.subTest(view=type(v).__name__), self.assertRaises(ValueError):
                v.get_quality() if hasattr(v, "get_quality") else v.get_weight()
        # A view keeps its result alive: dropping the last name of the result leaves it readable.
        r = self.filled()
        r.get_sugg(0).set_record_info("kept")
        view = r.get_sugg(0)
        del r
        gc.collect()
        self.assertEqual(view.get_record_info(), "kept")

    def test_rerun_constructor_drops_the_old_views(self):
        r = self.filled()
        view = r.get_sugg(0)
        r.__init__(1)
        self.assertEqual(r.get_num_fields(), 1)
        with self.assertRaises(ValueError):
            view.get_quality()


class JoinTest(unittest.TestCase):
    def test_refused_joins_leave_both_whole(self):
        for op in ("concat", "merge"):
            with self.subTest(op=op):
                r, o = with_suggs(2, ["a"]), with_suggs(3, ["x", "y"])
                o_view = o.get_sugg(1)
                self.assertEqual(code_of(lambda: getattr(r, op)(o)), ("raised", -1))
                with self.assertRaises(plpie.Error) as e:
                    getattr(r, op)(o)
                self.assertEqual(e.exception.reason, "a result of 3 fields cannot join one of 2")
                self.assertEqual(field0(r), ["a"])
                self.assertEqual(field0(o), ["x", "y"])  # still owned and readable
                self.assertEqual(o_view.get_field_rep(0), "y")
                with self.assertRaisesRegex(ValueError, "cannot join itself"):
                    getattr(r, op)(r)
                self.assertEqual(field0(r), ["a"])
                with self.assertRaises(TypeError):
                    getattr(r, op)(r.get_field_status(0))

    def test_joins_consume_the_other(self):
        for op in ("concat", "merge"):
            with self.subTest(op=op):
                r, o = with_suggs(2, ["a", "b"]), with_suggs(2, ["c"])
                mine, theirs = r.get_sugg(0), o.get_sugg(0)
                status = o.get_field_status(0)
                self.assertEqual(getattr(r, op)(o), 0)
                self.assertEqual(sorted(field0(r)), ["a", "b", "c"])
                self.assertEqual(r.get_max_suggs(), 3)
                for gone in (lambda: o.get_num_suggs(), lambda: theirs.get_quality(),
                             lambda: status.get_weight(), lambda: mine.get_quality()):
                    with self.assertRaises(ValueError):
                        gone()
                self.assertIsNone(o.delete())
        r, o = with_suggs(1, ["a"]), with_suggs(1, ["b"])
        r.concat(o)
        self.assertEqual(field0(r), ["a", "b"])


if __name__ == "__main__":
    unittest.main()
