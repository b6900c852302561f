"""dast.DastResource, dast.DastParallelResource and dast.DastBaseMethod: the process-wide settings
as tables, the kernel's option tables through the oracle, the detector factories and the prune
strategy's take-over. Every test puts back what it changed."""
import unittest

from plpie import dast, tera
from maps import compiled
from oracle import Oracle
from test_base import Capture
from test_dast_result_oracle import code_of

R = dast.DastResource
P = dast.DastParallelResource
CODE = r"Function returned error code %d"
METHODS = ["AUTO", "edit", "Words", "DIRECT", "DOUBLE", "PRUNE", "REGEXP", "nosuch"]
GENERATORS = ["email", "Email", "EMAIL", "nosuch"]


class ResourceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.oracle = Oracle()

    @classmethod
    def tearDownClass(cls):
        cls.oracle.close()

    def test_static_methods_only(self):
        names = [k for k, v in vars(R).items() if type(v).__name__ == "staticmethod"]
        self.assertEqual(len(names), 31)
        with self.assertRaises(TypeError):
            R()

    def test_modes_and_option_tables_are_the_kernels(self):
        want = self.oracle.ask("base_options", methods=METHODS, generators=GENERATORS)
        modes = R.get_available_modes()
        self.assertEqual(modes, want["modes"])
        self.assertEqual((len(modes), modes[0], modes[-1]), (19, "noop", "fs_complete"))
        self.assertEqual(modes, [m.name.lower() for m in dast.CallMode])
        for name in METHODS:
            w = want["methods"][name]
            self.assertEqual(R.get_recall_options_defaults(name), w["recall_defaults"], name)
            self.assertEqual(R.get_build_options_defaults(name), w["build_defaults"], name)
            self.assertEqual(R.get_recall_options_help_strings(name), w["recall_help"], name)
            self.assertEqual(R.get_build_options_help_strings(name), w["build_help"], name)
        self.assertEqual(R.get_recall_options_defaults("nosuch"), "")
        self.assertIsNone(R.get_recall_options_help_strings("nosuch"))
        self.assertTrue(R.get_recall_options_help_strings("EDIT"))
        for name in GENERATORS:
            self.assertEqual(R.get_alias_generator_defaults(name), want["generators"][name])
        self.assertEqual(R.get_alias_generator_defaults("email"),
                         R.get_alias_generator_defaults("EMAIL"))
        self.assertIsNone(R.get_alias_generator_defaults("nosuch"))

    def test_detection_settings_answer_as_the_kernel(self):
        A, M = tera.Algorithm, tera.EvalModel
        calls = [["set_edit_detect_algorithm", 2, "prefix", None],
                 ["set_edit_detect_algorithm", 3, "nosuch", None],
                 ["set_edit_detect_algorithm", 4, "cover", "union"],
                 ["set_edit_detect_algorithm", 5, "leven", "nosuchmodel"],
                 ["set_edit_detect_algorithm", 10, "prefix", None],
                 ["set_edit_detect_algorithm_enum", 1, int(A.SUBSET), int(M.QUERY)],
                 ["set_edit_detect_algorithm_enum", 1, 99, int(M.QUERY)],
                 ["set_edit_detect_algorithm_enum", -1, int(A.EXACT), int(M.UNION)],
                 ["set_edit_detect_min", 10, 100], ["set_edit_detect_min", 0, 256],
                 ["set_edit_detect_min", 0, -1], ["set_edit_detect_min", 9, 255],
                 ["set_edit_detect_dist", 0, 256], ["set_edit_detect_dist", 1, 3],
                 ["set_edit_detect_cands", 2, 40], ["set_edit_detect_cands", 11, 40],
                 ["set_edit_detect_option_phonetics", 3, 7],
                 ["set_edit_detect_option_transpose", 3, 0],
                 ["set_edit_detect_option_transpose", -2, 1]]
        want = self.oracle.ask("base_detect", calls=calls)["answers"]
        with Capture():
            got = [code_of(lambda c=c: getattr(R, c[0])(*[a for a in c[1:] if a is not None]))
                   for c in calls]
        self.assertEqual(got, [0 if w >= 0 else w for w in want])
        self.assertIn(-1, got)
        with self.assertRaises(TypeError):
            R.set_edit_detect_algorithm_enum(0, "prefix", M.QUERY)
        # Put the rows back as the kernel starts them: a later test may detect.
        for n in range(10):
            R.set_edit_detect_min(n, -1)
            R.set_edit_detect_dist(n, -1)
            R.set_edit_detect_cands(n, -1)

    def test_models_and_biases(self):
        self.assertEqual(R.get_bias_base_model(), "MAXIMUM")
        self.assertEqual(R.get_var_model(), "UNION")
        for algorithm, model in [("prefix", "SHORT"), ("subset", "QUERY"), ("cover", "LONG"),
                                 ("exact", "MAXIMUM")]:
            self.assertEqual(R.default_model(algorithm), model, algorithm)
        with Capture() as c:
            self.assertEqual(R.default_model("nosuch"), "MAXIMUM")
        self.assertIn("No such mode: 'nosuch' taking default levenshtein", c.text())
        with self.assertRaisesRegex(RuntimeError, CODE % -1):
            R.set_bias_base_model("bias")
        self.assertEqual(R.get_bias_base_model(), "MAXIMUM")
        # The kernel refuses a name that names no model and keeps the one it has.
        with self.assertRaisesRegex(RuntimeError, CODE % -1):
            R.set_bias_base_model("nosuch")
        self.assertEqual(R.get_bias_base_model(), "MAXIMUM")
        self.assertEqual(R.set_bias_base_model("union"), 0)
        self.assertEqual(R.get_bias_base_model(), "UNION")
        self.assertEqual(R.set_bias_base_model("MAXIMUM"), 0)
        with self.assertRaisesRegex(RuntimeError, CODE % -1):
            R.set_var_model("var")
        self.assertEqual(R.set_var_model("UNION"), 0)
        saved = [R.get_length_bias(n) for n in range(256)]
        try:
            self.assertEqual(R.set_length_bias(250, 1000, 7), 7)
            self.assertEqual(R.get_length_bias(4000), 7)
            self.assertEqual(R.get_length_bias(255), 7)
            self.assertEqual(R.set_length_bias(-5, -1, 20), 20)
            self.assertEqual(R.get_length_bias(0), 20)
            self.assertEqual(R.get_length_bias(1), saved[1])
            # A negative bias is stored and answered, not raised.
            self.assertEqual(R.set_length_bias(0, 10, -20), -20)
            self.assertEqual(R.get_length_bias(3), -20)
            self.assertEqual(R.set_length_bias(0, 10, -100), -100)
            for value in (-101, 256):
                with self.assertRaisesRegex(RuntimeError, CODE % -1):
                    R.set_length_bias(0, 10, value)
            self.assertEqual(R.get_length_bias(3), -100)
            with self.assertRaisesRegex(RuntimeError, CODE % -1):
                R.get_length_bias(-1)
        finally:
            for n, value in enumerate(saved):
                code_of(lambda n=n, value=value: R.set_length_bias(n, n + 1, value))
        self.assertEqual([R.get_length_bias(n) for n in range(256)], saved)

    def test_weights_pessimism_and_date(self):
        self.assertEqual(R.set_logic_plus_weight(150), 80)
        self.assertEqual(R.set_logic_plus_weight(30), 30)
        self.assertEqual(R.set_logic_plus_weight(-1), 30)
        self.assertEqual(R.set_logic_plus_weight(80), 80)
        self.assertEqual(R.set_field_pessimism(63, 10), 0)
        self.assertEqual(R.set_field_pessimism(63, 0), 0)
        with Capture() as c:
            with self.assertRaisesRegex(RuntimeError, CODE % -1):
                R.set_field_pessimism(0, 101)
        self.assertIn("Pessimism 101 is not within valid range", c.text())
        for base_id in (64, -1, 1 << 20):
            with self.assertRaisesRegex(ValueError, "outside 0..63"):
                R.set_field_pessimism(base_id, 10)
        self.assertEqual(R.set_ref_date("2020-02-29"), 0)
        self.assertEqual(R.set_ref_date(""), 0)
        self.assertEqual(R.set_geo_detect_half_dist(0, 100), 0)
        self.assertEqual(R.set_geo_detect_hit_circle(9, 50), 0)
        with self.assertRaisesRegex(RuntimeError, CODE % -1):
            R.set_geo_detect_half_dist(10, 100)

    def test_biggest_group(self):
        try:
            self.assertEqual(R.set_default_biggest_group(500), 500)
            self.assertEqual(tera.TeraResult().get_biggest(), 500)
            self.assertTrue(R.set_default_biggest_group("?").startswith(
                "DastResource.set_default_biggest_group"))
            self.assertEqual(tera.TeraResult().get_biggest(), 500)
            self.assertEqual(R.set_default_biggest_group(-3), -3)
        finally:
            R.set_default_biggest_group(0)
        self.assertEqual(tera.TeraResult().get_biggest(), 10000)

    def test_strings(self):
        self.assertEqual(R.detect_regexp("[0-9]+", "a12b345"), "12|345")
        self.assertEqual(R.detect_regexp("x([0-9])", "x1 y2 x3"), "1|3")
        for expression, text in [("[0-9]+", "none"), ("x*", "abc"), ("(", "a")]:
            with self.assertRaisesRegex(RuntimeError, "Function returned no string"):
                R.detect_regexp(expression, text)
        self.assertEqual(R.getMD5hash(""), "D41D8CD98F00B204E9800998ECF8427E")
        self.assertEqual(R.getMD5hash("abc"), "900150983CD24FB0D6963F7D28E17F72")
        self.assertEqual(R.getMD5hash("message digest"), "F96B697D7CB7938D525A2F31AAF161D0")

    def test_detector_factories(self):
        d = R.get_regex_detector(["[0-9]+", "x([a-z])"], [0, 20], [None, None])
        self.assertEqual(type(d).__name__, "DastDetectorInterface")
        for lists in ([["a"], [0, 1], [None]], [["a", "b"], [0, 1], [None]], [[], [], []]):
            with self.assertRaisesRegex(ValueError, "get_regex_detector"):
                R.get_regex_detector(*lists)
        with self.assertRaises(RuntimeError):
            R.get_regex_detector(["a"], [300], [None])
        m = compiled("upper")
        g = R.get_geo_detector(m, "none.txt")
        del m  # the detector keeps its own copy of the map
        self.assertEqual(type(g).__name__, "DastDetectorInterface")
        with self.assertRaises(TypeError):
            R.get_geo_detector("map", "none.txt")

    def test_prune_strategy_takes_both_methods(self):
        f = dast.DastBaseMethod.create_base_method("edit")
        e = dast.DastBaseMethod.create_base_method("auto")
        s = R.get_prune_strategy(f, e)
        self.assertEqual(type(s).__name__, "DastBaseMethod")
        for emptied in (f, e):
            with self.assertRaisesRegex(ValueError, "Invalid DastBaseMethod object"):
                emptied.configure_recall_options("-min_value 1")
        same = dast.DastBaseMethod.create_base_method("edit")
        with self.assertRaisesRegex(TypeError, "owned DastBaseMethod"):
            R.get_prune_strategy(same, same)
        self.assertEqual(same.configure_recall_options("-min_value 171"), 0)  # still its own
        # A transform no factory makes: the strategy is not made and frees both methods.
        a, b = (dast.DastBaseMethod.create_base_method("edit") for _ in range(2))
        with self.assertRaisesRegex(RuntimeError, "Invalid transform"):
            R.get_prune_strategy(a, b, 0, "no-such-transform")
        base = dast.DastBase(["name"])
        self.assertEqual(base.configure_field("name", s), 0)


class ParallelTest(unittest.TestCase):
    COUNTS = ["build_worker_threads", "multifield_collect_parts", "multifield_eval_parts",
              "flexform_collect_parts", "flexform_eval_parts"]

    def setUp(self):
        self.saved = {n: getattr(P, "get_" + n)() for n in self.COUNTS +
                      ["single_field_parallel", "flex_region_parallel"]}

    def tearDown(self):
        for n, v in self.saved.items():
            getattr(P, "set_" + n)(v)

    def test_class_methods_only(self):
        names = [k for k, v in vars(P).items() if type(v).__name__ == "classmethod_descriptor"]
        self.assertEqual(len(names), 14)

    def test_counts_are_clamped(self):
        for n in self.COUNTS:
            for given, stored in [(0, 1), (-5, 1), (1, 1), (8, 8), (64, 64), (100, 64)]:
                self.assertEqual(getattr(P, "set_" + n)(given), stored, (n, given))
                self.assertEqual(getattr(P, "get_" + n)(), stored, (n, given))

    def test_switches_store_what_they_are_given(self):
        for n in ("single_field_parallel", "flex_region_parallel"):
            for value in (1, 0, -1, 7):
                self.assertEqual(getattr(P, "set_" + n)(value), value)
                self.assertEqual(getattr(P, "get_" + n)(), value)

    def test_flex_region_switch_hides_the_flexform_counts(self):
        P.set_flexform_collect_parts(5)
        P.set_flexform_eval_parts(6)
        for switch, collect, evaluate in [(2, 1, 1), (1, 5, 6), (0, 5, 6), (3, 1, 1)]:
            P.set_flex_region_parallel(switch)
            self.assertEqual((P.get_flexform_collect_parts(), P.get_flexform_eval_parts()),
                             (collect, evaluate), switch)


if __name__ == "__main__":
    unittest.main()
