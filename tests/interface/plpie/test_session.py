"""dast.DastSession and dast.DastSessionManager on the three-record base: the search road and its
refused arguments, the cached result and its views, the commands' failure values, the checks
made before the kernel, ownership of sessions, results and bases, and the manager's templates
and lent sessions."""
import os
import re
import tempfile
import unittest

import plpie
from plpie import dast
from fixtures import build, field, three_plan
from support import own_text, run_child
from test_base import Capture
from test_dast_result_oracle import face_dump

C = dast.CallMode
HERE = os.path.dirname(os.path.abspath(__file__))
NO_OBJECT = "Function returned no object"
CODE = r"Function returned error code %d"
# The table of creation and commands, in its order.
COMMANDS = ["delete", "deselect", "cross_count", "apply_instant_diff",
            "apply_instant_diff_snapshotted", "undo", "redo", "activate_instant_snapshot",
            "clone", "clear_abstraction", "config_session", "add_session_field",
            "load_assess_logic", "load_delset", "create_default_combination", "update",
            "update_result", "select", "clear", "clear_all", "clear_context", "reset_timer",
            "limit_time", "copy_result", "persist_result", "generate_sample", "suggest",
            "cache", "view", "count", "dedup_context", "widen_context", "multi_select",
            "synchronize_fields", "search", "assess", "transform_res",
            "add_context_sort_key", "clear_context_sort_key", "reshape_quality"]
# Then the combinations and free-form settings, and the properties and field settings.
SETTINGS = ["get_flex_config", "get_combination_names", "get_combination_field_weights",
            "get_flexform_fields", "set_flexform_fields", "get_active_combination",
            "get_combination", "switch_combination", "switch_active_combination",
            "get_combination_min_conf", "get_combination_max_dist", "get_combination_num_suggs",
            "get_combination_type", "evaluate_flexform_alternatives", "get_name", "get_encoding",
            "get_script_function", "get_num_fields", "get_num_build_fields", "get_num_records",
            "get_num_combi", "get_result_type", "get_logic", "is_auto", "result", "get_rule_file",
            "get_context_size", "get_cached_result", "get_summary", "get_field_names",
            "get_field_name", "get_field_query", "get_field_mode", "get_field_index",
            "get_related_index", "get_build_index", "get_field_method", "get_field_properties",
            "get_field_penalty", "get_field_force_exact", "get_field_num_unique",
            "get_field_rescale", "get_field_shape", "get_field_weight", "get_field_display",
            "get_free_search_rescale", "get_free_search_shape", "get_total_count",
            "get_total_count_by_idx", "set_globals", "get_min_conf", "get_max_dist",
            "get_num_suggs", "set_min_conf", "set_max_dist", "set_num_suggs", "set_field_weight",
            "set_field_rescales", "set_field_rescale", "set_free_search_rescale", "set_field_shape",
            "set_free_search_shape", "set_field_penalty", "set_field_def_value",
            "set_field_force_exact", "clear_field_force_exact", "inhibit_select", "use_display",
            "set_alias_display", "set_query_transform", "set_result_transform", "set_abstraction",
            "set_sort_order", "set_logic", "set_abstraction_level", "set_run_time", "set_auto",
            "set_result_type", "set_script_function", "get_usable_time", "get_remaining_time",
            "is_timer_running", "get_row"]
TEMPLATE = ("FIELDS\t{\n\tname\t{\n\t\tBUILD_FIELD\tname\n\t}\n\tcity\t{\n\t\tBUILD_FIELD\t"
            "city\n\t}\n}\nCOMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t"
            "(name&city)\n\t\t}\n\t}\n}\n")
MANAGER = ["delete", "clean_all_templates", "configure_template", "add_template", "get_base",
           "create_session", "destroy_session", "get_session", "get_template_names"]


def three_folded(folder):
    """The three-record plan (Alice Berlin, Bob Paris, Carol Rome) with capitals folded."""
    plan = three_plan(folder)
    for entry in plan["fields"]:
        entry["map"] = "upper"
    return plan


class ThreeBase:
    """The three-record base, built once per class."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.base, _, _ = build(three_folded(cls.folder.name), cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        del cls.base
        cls.folder.cleanup()

    def session(self, base=None):
        s = dast.DastSession(base or self.base)
        self.assertEqual(s.add_session_field("name", "name"), 0)
        self.assertEqual(s.add_session_field("city", "city"), 1)
        self.assertIsInstance(s.create_default_combination(), dast.DastCombination)
        return s

    def alice(self, s):
        return s.search(["alcie", ""], [C.APPROX, C.EMPTY])


def raised(call):
    """The exception the call raised, or None."""
    try:
        call()
    except Exception as e:  # noqa: BLE001 - the caller judges it
        return e
    return None


class SessionSearchTest(ThreeBase, unittest.TestCase):
    def test_misspelt_name_finds_alice(self):
        s = self.session()
        res = self.alice(s)
        self.assertIsInstance(res, dast.DastResult)
        self.assertGreaterEqual(res.get_num_suggs(), 1)
        self.assertEqual(res.get_sugg(0).get_field_rep(0), "Alice")
        self.assertEqual(res.get_sugg(0).get_field_rep(1), "Berlin")
        self.assertEqual(res.get_field_status(0).get_string(), "alcie")

    def test_refused_searches_leave_fields_and_cache(self):
        s = self.session()
        before = face_dump(self.alice(s))
        # Refused at the call, in Python's terms: a wrong count is a ValueError, a wrong type
        # a TypeError; the kernel is not reached.
        cases = [
            ((["a"], [C.APPROX]), ValueError, "the session has 2 fields, 1 queries and 1 modes"),
            ((["a", "b", "c"], [C.APPROX] * 3), ValueError, "3 queries and 3 modes"),
            ((["a", "b"], [C.APPROX]), ValueError, "2 queries and 1 modes"),
            ((["a", "b"], [C.APPROX, 4]), TypeError,
             "Expected CallMode for argument 'modes' at position 1, got int"),
            ((["a", "b"], [5, C.APPROX]), TypeError,
             "Expected CallMode for argument 'modes' at position 0, got int"),
            ((["a", "b"], [C.APPROX, "APPROX"]), TypeError,
             "Expected CallMode for argument 'modes' at position 1, got str"),
            ((["a", "b"], (C.APPROX, C.APPROX)), TypeError,
             "Expected list of CallMode for argument 'modes', got tuple"),
            ((["a", "b"], [C.APPROX] * 2, 1), TypeError, "Too many arguments"),
        ]
        for args, error, text in cases:
            with self.subTest(args=args):
                with self.assertRaises(error) as raised:
                    s.search(*args)
                self.assertIn(text, str(raised.exception))
                self.assertEqual(face_dump(s.view(0, 100)), before)
        self.assertIn("CallMode members only", dast.DastSession.search.__doc__)

    def test_empty_mode_ignores_its_string(self):
        s = self.session()
        a = face_dump(s.search(["alcie", "Rome"], [C.APPROX, C.EMPTY]))
        t = self.session()
        b = face_dump(t.search(["alcie", ""], [C.APPROX, C.EMPTY]))
        self.assertEqual(a, b)

    def test_every_call_mode_answers(self):
        """ARRAYOP reads the field's value ranges: their texts must outlive the lookup."""
        s = self.session()
        for mode in C:
            with self.subTest(mode=mode):
                e = raised(lambda: s.search(["Alice", "Berlin"], [mode, mode]))
                self.assertTrue(e is None or own_text(e) == NO_OBJECT, e)
        res = s.search(["Alice", "Berlin"], [C.ARRAYOP, C.EMPTY])
        self.assertEqual(res.get_field_status(0).get_mode(), "#")

    def test_both_fields_narrow_the_search(self):
        s = self.session()
        res = s.search(["bbo", "pari"], [C.APPROX, C.COMPLETE])
        self.assertEqual([res.get_sugg(i).get_field_rep(0) for i in range(res.get_num_suggs())],
                         ["Bob"])


class SessionCacheTest(ThreeBase, unittest.TestCase):
    def test_cache_takes_the_result_and_view_hands_it_back(self):
        s = self.session()
        res = self.alice(s)
        whole = face_dump(res)
        res2 = s.search(["bob", ""], [C.EXACT, C.EMPTY])
        bob = face_dump(res2)
        self.assertEqual(s.cache(res2), 0)
        with self.assertRaisesRegex(ValueError, "Invalid DastResult object"):
            res2.get_num_suggs()
        # A part of the cache leaves it in place; the whole hands it over.
        part = s.view(0, 5)
        self.assertEqual(face_dump(part), bob)
        self.assertEqual(face_dump(s.view()), bob)
        with self.assertRaisesRegex(RuntimeError, NO_OBJECT):
            s.view()
        self.assertEqual(s.cache(res), 0)
        self.assertEqual(face_dump(s.suggest()), whole)
        self.assertEqual(s.cache(), 0)
        with self.assertRaisesRegex(RuntimeError, NO_OBJECT):
            s.view(0, 5)
        with self.assertRaisesRegex(ValueError, "Invalid DastResult object"):
            s.cache(res)

    def test_views_of_a_cached_result_are_refused(self):
        s = self.session()
        res = self.alice(s)
        sugg, status = res.get_sugg(0), res.get_field_status(0)
        s.cache(res)
        for call in (sugg.get_field_rep, status.get_string):
            with self.assertRaisesRegex(ValueError, "Invalid"):
                call(0) if call is sugg.get_field_rep else call()

    def test_view_ranges(self):
        s = self.session()
        self.assertEqual(self.alice(s).get_num_suggs(), 1)
        for fromval, toval, want in [(0, 1, 1), (1, 2, 0), (-3, 1, 1), (0, 50, 1), (5, 9, 0),
                                     (2, 1, 0), (0, 0, 0)]:
            with self.subTest(fromval=fromval, toval=toval):
                self.assertEqual(s.view(fromval, toval).get_num_suggs(), want)
        self.assertEqual(s.view().get_num_suggs(), 1)


class SessionCommandTest(ThreeBase, unittest.TestCase):
    def test_failure_values(self):
        s = self.session()
        self.alice(s)
        codes = [
            (lambda: s.update("nofield", "x", C.APPROX), -1),
            (lambda: s.select("nofield"), -1),
            (lambda: s.clear("nofield"), -1),
            (lambda: s.deselect(["name", "nofield"]), -1),
            (lambda: s.reshape_quality("nofield", 100), -1),
            (lambda: s.dedup_context("nofield"), -1),
            (lambda: s.dedup_context("name", save_field="nofield"), -1),
            (lambda: s.copy_result("name", "nofield"), -1),
            (lambda: s.persist_result("nofield"), -1),
        ]
        for call, code in codes:
            with self.subTest(code=code):
                with self.assertRaisesRegex(RuntimeError, "^" + re.escape(CODE % code) + "(: |$)"):
                    call()
        for call in (lambda: s.count("name", "", C.EMPTY, rel_field="city", relation="AVG"),
                     lambda: s.count("nofield", "", C.EMPTY),
                     lambda: s.update_result("nofield", "", C.EMPTY),
                     lambda: s.generate_sample("nofield")):
            with self.assertRaisesRegex(RuntimeError, "^" + NO_OBJECT + "(: |$)"):
                call()

    def test_commands_answer(self):
        s = self.session()
        self.assertEqual(s.update("name", "alcie", C.APPROX, force=True), 0)
        self.assertEqual(s.select("name"), 0)
        self.assertEqual(face_dump(s.suggest())["suggs"][0][3], ["Alice", "Berlin"])
        counted = s.count("city", "", C.EMPTY)
        self.assertIsInstance(counted, dast.DastResult)
        self.assertIsInstance(s.undo(1), dast.DastResult)
        self.assertIsInstance(s.redo(1), dast.DastResult)
        self.assertEqual(s.clear("name", reeval_volatile=True), 0)
        self.assertEqual(s.clear_all(), 0)
        self.assertEqual(s.add_context_sort_key("city"), 1)
        self.assertEqual(s.add_context_sort_key("-name", sort_abstr="min"), 2)
        self.assertEqual(s.clear_context_sort_key(), 1)
        self.assertEqual(s.clear_context_sort_key(), 0)
        self.assertGreaterEqual(s.reshape_quality("name", 200, empty=True), 0)
        q = dast.DareMultiQuery(2)
        q.set_mode(0, C.EXACT)
        q.set_query(0, "Carol")
        q.set_mode(1, C.EMPTY)
        self.assertGreaterEqual(s.multi_select(q), 0)
        self.assertIsInstance(s.assess(q), dast.DastResult)
        self.assertIsInstance(s.cross_count(q, [0, 1], [1, 0]), dast.DastResult)
        self.assertGreaterEqual(s.synchronize_fields(q), 0)
        delayed = s.search(["carol", ""], [C.APPROX, C.EMPTY], delay_transform=True)
        self.assertEqual(s.transform_res(delayed), 0)

    def test_update_modes_are_checked(self):
        s = self.session()
        for mode in (18, -2, 1 << 40):
            with self.subTest(mode=mode):
                self.assertIsInstance(raised(lambda: s.update("name", "x", mode)),
                                      (ValueError, OverflowError))

    def test_list_lengths_are_checked(self):
        s = self.session()
        q = dast.DareMultiQuery(2)
        cases = [
            (lambda: s.cross_count(q, [0], [0, 0]), "freq_sort"),
            (lambda: s.cross_count(q, [0, 0], [0, 0, 0]), "reverse"),
            (lambda: s.apply_instant_diff(["x"]), "1 strings for 2 fields"),
            (lambda: s.apply_instant_diff_snapshotted(["x", "y", "z"]), "3 strings for 2"),
            (lambda: s.apply_instant_diff(["x", None]), "None"),
        ]
        for call, text in cases:
            with self.subTest(text=text):
                with self.assertRaisesRegex(ValueError, text):
                    call()

    def test_unknown_field_goes_to_the_default_reporter(self):
        s = self.session()
        with Capture() as lines:
            self.assertIsNotNone(raised(lambda: s.update("nofield", "x", C.APPROX)))
        self.assertIn("Unrecognized session field: nofield", lines.text())

    def test_unknown_field_line_in_the_error_and_the_log(self):
        child = run_child(
            "import tempfile\nimport plpie\nfrom plpie import dast\nfrom fixtures import build, three_plan\n"
            "d = tempfile.mkdtemp()\nb, _, _ = build(three_plan(d), d)\n"
            "s = dast.DastSession(b)\ns.add_session_field('name', 'name')\n"
            "s.create_default_combination()\n"
            "import logging, sys\n"
            "logging.basicConfig(level=logging.INFO, stream=sys.stdout, format='LOG %(message)s')\n"
            "try:\n    s.update('nofield', 'x', dast.CallMode.APPROX)\n"
            "except plpie.Error as e:\n    print('RAISED', e.code, e)\n",
            {"PYTHONPATH": os.environ.get("PYTHONPATH", "") + os.pathsep + HERE})
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertIn("LOG Unrecognized session field: nofield", child.stdout)
        self.assertIn("RAISED -1 Function returned error code -1: ", child.stdout)
        self.assertIn("Unrecognized session field: nofield",
                      child.stdout.split("RAISED", 1)[1])

    def test_sessions_without_combination_refuse_to_evaluate(self):
        bare = dast.DastSession(self.base)
        fields = dast.DastSession(self.base)
        fields.add_session_field("name", "name")
        q = dast.DareMultiQuery(1)
        for s in (bare, fields):
            for name, call in [
                    ("search", lambda: s.search(["a"], [C.APPROX])),
                    ("suggest", lambda: s.suggest()),
                    ("count", lambda: s.count("name", "", C.EMPTY)),
                    ("undo", lambda: s.undo(1)), ("redo", lambda: s.redo(0)),
                    ("assess", lambda: s.assess(q)),
                    ("cross_count", lambda: s.cross_count(q, [0] * (s is fields),
                                                          [0] * (s is fields))),
                    ("update_result", lambda: s.update_result("name", "a", C.APPROX)),
                    ("generate_sample", lambda: s.generate_sample("name"))]:
                with self.subTest(name=name, fields=s is fields):
                    with self.assertRaisesRegex(RuntimeError, "has no combination"):
                        call()
            # The rest answer with their values and leave the session usable.
            for call in (lambda: s.select("name"), lambda: s.clear_all(),
                         lambda: s.clear_context(), lambda: s.view(),
                         lambda: s.multi_select(q), lambda: s.update("name", "a", C.APPROX)):
                raised(call)
        self.assertIsInstance(fields.create_default_combination(), dast.DastCombination)
        self.assertIsInstance(fields.search(["alcie"], [C.APPROX]), dast.DastResult)

    def test_clone_is_independent(self):
        s = self.session()
        self.alice(s)
        c = s.clone()
        self.assertIsInstance(c, dast.DastSession)
        # The clone has the configuration, not the queries nor the cached result.
        self.assertEqual(face_dump(c.suggest())["status"][0][1], None)
        bob = c.search(["bob", ""], [C.EXACT, C.EMPTY])
        self.assertEqual(bob.get_sugg(0).get_field_rep(0), "Bob")
        self.assertEqual(s.suggest().get_sugg(0).get_field_rep(0), "Alice")
        c.delete()
        self.assertEqual(s.undo(1).get_num_suggs(), 0)
        self.assertEqual(s.redo(1).get_sugg(0).get_field_rep(0), "Alice")

    def test_config_session_gives_a_configured_session(self):
        s = dast.DastSession(self.base)
        self.assertEqual(s.config_session(TEMPLATE), 0)
        self.assertEqual(self.alice(s).get_sugg(0).get_field_rep(0), "Alice")

    def test_method_table_and_docstrings(self):
        names = [k for k in vars(dast.DastSession) if not k.startswith("__")]
        self.assertEqual(names, (COMMANDS + SETTINGS)[::-1])
        names = [k for k in vars(dast.DastSessionManager) if not k.startswith("__")]
        self.assertEqual(names, MANAGER[::-1])
        for t in (dast.DastSession, dast.DastSessionManager):
            for name in [k for k in vars(t) if not k.startswith("__")]:
                m = getattr(t, name)
                self.assertTrue(m.__doc__.startswith("%s.%s" % (t.__name__, name)), name)
        self.assertEqual([k for k in vars(dast.DastCombination) if not k.startswith("__")], [])
        with self.assertRaisesRegex(TypeError, "cannot create 'plpie.dast.DastCombination' instances"):
            dast.DastCombination()


class ReshapeContextTest(ThreeBase, unittest.TestCase):
    """dedup_context and widen_context over the field whose selection is the only restriction:
    the field gives up its restriction, so widening leaves the whole base and deduplicating
    keeps the first record of each of the base's values."""
    ROWS = ["Alice\tBerlin", "Alice\tParis", "Bob\tBerlin", "Carol\tRome", "Bob\tRome",
            "Dave\tParis"]

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        tsv = os.path.join(cls.folder.name, "rows.tsv")
        with open(tsv, "w", encoding="utf-8") as f:
            f.write("\n".join(cls.ROWS) + "\n")
        # Fields without intervals: deduplication takes no other.
        plan = dict(tsv=tsv, fields=[field("name", "ident"), field("city", "term")])
        for entry in plan["fields"]:
            entry["map"] = "upper"
        cls.base, _, _ = build(plan, cls.folder.name)

    def test_only_restriction(self):
        names = {row.split("\t")[0] for row in self.ROWS}
        for selected in (False, True):
            for op, want in (("widen_context", len(self.ROWS)), ("dedup_context", len(names))):
                with self.subTest(selected=selected, op=op):
                    s = self.session()
                    if selected:
                        self.assertEqual(s.update("name", "ALICE", C.EXACT), 0)
                        self.assertEqual(s.select("name"), 0)
                        self.assertEqual(s.get_context_size(), 2)
                    self.assertEqual(getattr(s, op)("name"), 0)
                    self.assertEqual(s.get_context_size(), want)
        # Into another field: it holds no restriction afterwards either.
        s = self.session()
        self.assertEqual(s.update("name", "ALICE", C.EXACT), 0)
        self.assertEqual(s.select("name"), 0)
        self.assertEqual(s.widen_context("name", save_field="city"), 0)
        self.assertEqual(s.get_context_size(), len(self.ROWS))
        self.assertIn(s.get_field_query(1), ("", None), s.get_field_query(1))


class SessionOwnershipTest(ThreeBase, unittest.TestCase):
    def test_session_holds_its_base(self):
        with tempfile.TemporaryDirectory() as folder:
            for end in ("del", "delete"):
                with self.subTest(end=end):
                    b, _, _ = build(three_folded(folder), folder)
                    s = self.session(b)
                    if end == "del":
                        del b
                    else:
                        b.delete()
                        with self.assertRaisesRegex(ValueError, "Invalid DastBase object"):
                            b.get_num_fields()
                    self.assertEqual(self.alice(s).get_sugg(0).get_field_rep(0), "Alice")
                    self.assertEqual(self.alice(s.clone()).get_sugg(0).get_field_rep(0), "Alice")

    def test_deleted_session_is_refused(self):
        s = self.session()
        res = self.alice(s)
        self.assertIsNone(s.delete())
        self.assertIsNone(s.delete())
        for call in (lambda: s.search(["a", "b"], [C.APPROX, C.APPROX]), lambda: s.suggest(),
                     lambda: s.clone(), lambda: s.view()):
            with self.assertRaisesRegex(ValueError, "^Invalid DastSession object$"):
                call()
        # A result handed out before is the program's own.
        self.assertEqual(res.get_sugg(0).get_field_rep(0), "Alice")

    def test_wrong_argument_types(self):
        s = self.session()
        cases = [(lambda: dast.DastSession(None), TypeError),
                 (lambda: dast.DastSession(s), TypeError),
                 (lambda: s.multi_select(None), TypeError),
                 (lambda: s.transform_res(s), TypeError),
                 (lambda: s.cache(s), TypeError),
                 (lambda: s.deselect(["name", None]), ValueError),
                 (lambda: dast.DastSession.search(dast.DastSessionManager(), [], []), TypeError)]
        for call, kind in cases:
            with self.subTest(kind=kind):
                self.assertIsInstance(raised(call), kind)


class SessionManagerTest(ThreeBase, unittest.TestCase):
    def test_templates_by_name(self):
        m = dast.DastSessionManager()
        self.assertEqual(m.get_template_names(), [])
        self.assertEqual(m.create_session("", 0), -1)
        with self.assertRaisesRegex(RuntimeError, "^No session configuration given$"):
            m.configure_template(self.base, "t")
        # "b" has two fields, "a" one: their clones tell them apart.
        s1, s2 = self.session(), dast.DastSession(self.base)
        s2.add_session_field("name", "name")
        s2.create_default_combination()
        self.assertEqual(m.add_template("b", s1), 1)
        self.assertEqual(m.add_template("a", s2), 2)
        for s in (s1, s2):
            with self.assertRaisesRegex(ValueError, "Invalid DastSession object"):
                s.suggest()
        self.assertEqual(m.get_template_names(), ["a", "b"])
        ids = [m.create_session(name, 0) for name in ("", "new", "default", "a")]
        self.assertEqual([i - ids[0] for i in ids], [0, 1, 2, 3])
        for i, name in zip(ids, ("b", "b", "b", "a")):
            with self.subTest(id=i):
                self.assertEqual(m.get_session(i).suggest().get_num_fields(),
                                 2 if name == "b" else 1)
        self.assertEqual(m.create_session("x", 0), -2)
        s3 = self.session()
        with self.assertRaisesRegex(RuntimeError, "^" + CODE % -1 + ": a template named 'a' is "
                                    r"there already \(force=True replaces it\)$"):
            m.add_template("a", s3)
        self.assertEqual(self.alice(s3).get_sugg(0).get_field_rep(0), "Alice")
        self.assertEqual(m.add_template("a", s3, force=True), 2)
        with self.assertRaisesRegex(ValueError, "Invalid DastSession object"):
            s3.suggest()
        self.assertEqual(m.configure_template(self.base, "c", TEMPLATE), 3)
        self.assertEqual(m.get_template_names(), ["a", "b", "c"])
        self.assertEqual(m.get_session(m.create_session("c", 0)).suggest().get_num_fields(), 2)

    def test_lent_sessions_end_with_their_id(self):
        m = dast.DastSessionManager(30)
        m.add_template("t", self.session())
        a, b = m.create_session("t", 1), m.create_session("t", 0)
        va, va2, vb = m.get_session(a), m.get_session(a), m.get_session(b)
        self.assertEqual(self.alice(va).get_sugg(0).get_field_rep(0), "Alice")
        self.assertEqual(va2.suggest().get_sugg(0).get_field_rep(0), "Alice")
        self.assertIsNone(va.delete())  # a view: the session stays the manager's
        self.assertEqual(m.get_session(a).suggest().get_sugg(0).get_field_rep(0), "Alice")
        with self.assertRaisesRegex(TypeError, "Expected an owned DastSession"):
            m.add_template("u", vb)
        self.assertEqual(m.destroy_session(a), 0)
        with self.assertRaisesRegex(ValueError, "^Invalid DastSession object$"):
            va2.suggest()
        with self.assertRaisesRegex(ValueError, "Invalid DastSession object"):
            dast.DastSessionManager().add_template("v", va2)
        self.assertEqual(m.destroy_session(a), -1)
        with self.assertRaisesRegex(RuntimeError, "^" + NO_OBJECT + "(: |$)"):
            m.get_session(a)
        # The other session and its view live on; templates go without them.
        self.assertEqual(m.clean_all_templates(), 0)
        self.assertEqual(m.get_template_names(), [])
        self.assertIsInstance(vb.suggest(), dast.DastResult)
        clone = vb.clone()
        m.delete()
        self.assertIsNone(m.delete())
        with self.assertRaisesRegex(ValueError, "^Invalid DastSession object$"):
            vb.suggest()
        with self.assertRaisesRegex(ValueError, "Invalid DastSessionManager object"):
            m.create_session("t", 0)
        self.assertIsInstance(clone.suggest(), dast.DastResult)

    def test_base_of_a_template_holds_its_own_reference(self):
        with tempfile.TemporaryDirectory() as folder:
            b, _, _ = build(three_folded(folder), folder)
            m = dast.DastSessionManager()
            m.add_template("t", self.session(b))
            del b
            got = m.get_base("x")  # the only template, whatever the name
            self.assertIsInstance(got, dast.DastBase)
            m.clean_all_templates()
            with self.assertRaisesRegex(RuntimeError, NO_OBJECT):
                m.get_base("t")
            m.delete()
            self.assertEqual(got.get_num_records(), 4)
            self.assertEqual(self.alice(self.session(got)).get_sugg(0).get_field_rep(0), "Alice")


if __name__ == "__main__":
    unittest.main()
