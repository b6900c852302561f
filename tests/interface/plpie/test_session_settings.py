"""Session settings: a seeded dialogue of setters, getters, row pages and searches over the
generated persons base, made through dast.DastSession and straight on a kernel session
(kernel_oracle), gives the same answer after every step; then the edge cases of the settings,
the row pages and the combinations as tables; and the control field and free-form combination
of a free-form template as one table, answered by the face and by the kernel."""
import os
import random
import tempfile
import unittest

import plpie
from plpie import dast
from fixtures import build, persons_plan
from oracle import Oracle
from support import or_none, own_text
from test_dast_result_oracle import code_of, face_dump
from test_session_oracle import FIELDS, Dialogue, twin_session

C = dast.CallMode
TEXTS = ("get_field_shape", "get_logic", "get_summary", "get_field_method", "get_field_display",
         "get_field_query", "get_field_mode", "get_combination_type")


def text_of(call):
    """The call's text, None where the face found none."""
    return or_none(call, "Function returned no string")


def object_of(call):
    """The call's object, None where the face found none."""
    return or_none(call, "Function returned no object")


def result_of(call):
    """The dump of the call's result, "none" where the face found none."""
    r = object_of(call)
    return "none" if r is None else face_dump(r)


def face_step(s, st):
    op, a = st[0], st[1:]
    if op == "search":
        return result_of(lambda: s.search(a[0], [C(m) for m in a[1]],
                                          delay_transform=bool(a[2])))
    if op == "get_row":
        return result_of(lambda: s.get_row(a[0], sort_field=a[1], start=a[2], end=a[3],
                                           reverse=a[4], sort_abstr=a[5]))
    if op == "get_cached_result":
        return result_of(s.get_cached_result)
    if op == "get_flex_config":
        return "view" if isinstance(object_of(lambda: s.get_flex_config(a[0])),
                                    dast.DareFlexConfig) else "none"
    if op == "get_flexform_fields":
        return object_of(lambda: s.get_flexform_fields(a[0]))
    if op in TEXTS:
        return text_of(lambda: getattr(s, op)(*a))
    if op == "set_globals":
        return code_of(lambda: s.set_globals(a[0], a[1], a[2], a[3], a[4]))
    return code_of(lambda: getattr(s, op)(*a))


class Settings:
    """Seeded setting steps between the searches of the session dialogue."""

    def __init__(self, rng, rows):
        self.rng, self.searches = rng, Dialogue(rng, rows)

    def field(self):
        return self.rng.choice(FIELDS + ["nofield"] if self.rng.random() < 0.1 else FIELDS)

    def step(self):
        r = self.rng
        op = r.choice(["search"] * 5 + [
            "get_row", "get_row", "get_cached_result", "set_field_weight", "get_field_weight",
            "set_min_conf", "set_max_dist", "set_num_suggs", "get_min_conf", "get_max_dist",
            "get_num_suggs", "set_field_rescale", "get_field_rescale", "set_field_penalty",
            "get_field_penalty", "set_field_def_value", "set_field_shape", "get_field_shape",
            "set_field_force_exact", "clear_field_force_exact", "get_field_force_exact",
            "get_field_num_unique", "get_total_count", "set_result_type", "get_result_type",
            "set_sort_order", "set_logic", "get_logic", "switch_combination",
            "get_context_size", "get_summary", "set_globals", "set_abstraction",
            "get_field_properties", "get_field_method", "get_related_index", "get_field_index",
            "get_field_display", "get_field_query", "get_field_mode", "set_alias_display",
            "inhibit_select", "use_display", "set_field_rescales", "get_combination_min_conf",
            "get_combination_type"])
        if op == "search":
            strings, modes = self.searches.strings_modes()
            return [op, strings, modes, 0]
        if op == "get_row":
            ids = "|".join(r.choice(["1-3", "7", "12", "40-44", "999", "2-1"])
                           for _ in range(r.randint(1, 3)))
            keys = r.choice([None, None, "name", "-city", ">zip", "name city", "nofield"])
            start, end = r.choice([(0, -1), (-1, -1), (0, 2), (1, 3), (2, 2), (0, 50)])
            return [op, r.choice(["", ids]), keys, start, end, r.random() < 0.3,
                    r.choice(["MIN", "MAX", "FIRST"])]
        if op == "set_field_weight":
            return [op, self.field(), r.choice([0, 1, 50, 100, 255, 256, -3])]
        if op in ("set_min_conf", "set_max_dist", "set_num_suggs"):
            return [op, r.choice([-1, 0, 5, 100, 180, 250])]
        if op == "set_field_rescale":
            return [op, self.field(), r.choice([0, 50, 100, 150])]
        if op == "set_field_penalty":
            return [op, self.field(), r.choice([0, 10, 40])]
        if op == "set_field_def_value":
            return [op, self.field(), r.choice([0, 100, 65537, -5])]
        if op == "set_field_shape":
            return [op, self.field(), r.choice(["IDENTITY", "MANDATORY", "OPTIONAL", "FILTER",
                                                "NOT", "LINEAR"])]
        if op == "get_total_count":
            return [op, self.field(), self.searches.value(FIELDS.index("city"))]
        if op == "set_result_type":
            return [op, r.choice([1, 3, 7, 1])]
        if op == "set_sort_order":
            return [op, r.choice(["", "name", "city:NUM", "nofield", "zip name"])]
        if op == "set_logic":
            return [op, r.choice(["(name&city&street&zip)", "(name|city)&zip", "(name&",
                                  "(name&city&street&zip)"])]
        if op == "switch_combination":
            return [op, r.choice([0, 0, 1])]
        if op == "set_globals":
            weights = [r.choice([0, 50, 100, 200]) for _ in FIELDS]
            return [op, r.choice(["default", "default", "nocombination"]), weights,
                    r.choice([-1, 120]), r.choice([-1, 30]), r.choice([-1, 5])]
        if op == "set_abstraction":
            return [op, r.sample(FIELDS + ["nofield"], r.randint(0, 2))]
        if op in ("get_field_query", "get_field_mode"):
            return [op, r.choice([0, 1, 2, 3, 4])]
        if op in ("set_alias_display", "inhibit_select", "use_display"):
            return [op, self.field(), r.choice([0, 1, 2, 3, 4, 5, 6]) if op == "set_alias_display"
                    else r.randint(0, 1)]
        if op == "set_field_rescales":
            return [op, [r.choice([50, 100, 120]) for _ in FIELDS]]
        if op.startswith("get_combination"):
            return [op, r.choice(["default", "nocombination"])]
        if (op.startswith("get_field") or op.endswith("force_exact") or
                op == "get_related_index"):
            return [op, self.field()]
        return [op]


class SessionSettingsOracleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.oracle = Oracle()

    @classmethod
    def tearDownClass(cls):
        cls.oracle.close()

    def test_seeded_settings_answer_as_the_kernel(self):
        with tempfile.TemporaryDirectory() as folder:
            plan = persons_plan(folder)
            _, base_file, access = build(plan, folder)
            with open(plan["tsv"], encoding="utf-8") as f:
                rows = [line.split("\t") for line in f.read().split("\n") if line]
            rows_read = 0
            for seed in (11, 12, 13):
                with self.subTest(seed=seed):
                    maker = Settings(random.Random(seed), rows)
                    steps = [maker.step() for _ in range(120)]
                    kernel = self.oracle.ask("session_dialogue", base=base_file, access=access,
                                             mode=1, fields=[[f, f] for f in FIELDS],
                                             steps=steps)["answers"]
                    base, session = twin_session(self, folder, base_file, access)
                    for i, (st, want) in enumerate(zip(steps, kernel)):
                        got = face_step(session, st)
                        self.assertEqual(got, want, "step %d %r" % (i, st))
                        if st[0] == "get_row" and isinstance(got, dict):
                            rows_read += got["num_suggs"]
            # The pages read records: the comparison is not one of empty results.
            self.assertGreater(rows_read, 50)


class SessionSettingsCaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        plan = persons_plan(cls.folder.name)
        cls.base, _, _ = build(plan, cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        cls.base = None
        cls.folder.cleanup()

    def session(self):
        s = dast.DastSession(self.base)
        for f in FIELDS:
            s.add_session_field(f, f)
        s.create_default_combination()
        return s

    def assertCode(self, call, code):
        with self.assertRaises(RuntimeError) as e:
            call()
        self.assertEqual(own_text(e.exception), "Function returned error code %d" % code)

    def test_reads_of_a_constructed_session(self):
        s = self.session()
        cases = [
            (s.get_name, RuntimeError, "Function returned no string"),
            (lambda: s.get_field_name(len(FIELDS)), RuntimeError,
             "Function returned no string"),
            (lambda: s.get_field_penalty("x"), RuntimeError, "Function returned error code -1"),
            (lambda: s.get_combination("x"), RuntimeError, "Function returned no object"),
        ]
        for call, kind, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(kind) as e:
                    call()
                self.assertEqual(own_text(e.exception), message)
        self.assertIsNone(s.get_rule_file())
        self.assertEqual(s.get_field_rescale("x"), -1)
        self.assertEqual(s.get_field_names(), FIELDS)
        self.assertEqual([s.get_field_name(i) for i in range(len(FIELDS))], FIELDS)
        self.assertEqual(s.get_num_fields(), len(FIELDS))

    def test_unknown_field_names_are_refused_with_the_names_there_are(self):
        s = self.session()
        why = "no session field is named 'nosuch' (the fields: %s)" % ", ".join(FIELDS)
        calls = [lambda: s.get_field_num_unique("nosuch"),
                 lambda: s.set_field_penalty("nosuch", 5),
                 lambda: s.set_field_def_value("nosuch", 5),
                 lambda: s.inhibit_select("nosuch"), lambda: s.use_display("nosuch"),
                 lambda: s.set_field_weight("nosuch", 10)]
        for i, call in enumerate(calls):
            with self.subTest(row=i):
                with self.assertRaises(plpie.Error) as e:
                    call()
                self.assertEqual((e.exception.code, e.exception.reason), (-1, why))
                self.assertEqual(str(e.exception), "Function returned error code -1: " + why)

    def test_limits_return_to_the_combination_without_raising(self):
        s = self.session()
        for setter, getter in (("set_min_conf", "get_min_conf"), ("set_max_dist", "get_max_dist"),
                               ("set_num_suggs", "get_num_suggs")):
            with self.subTest(setter=setter):
                own = getattr(s, getter)()
                self.assertEqual(getattr(s, setter)(100), 100)
                self.assertEqual(getattr(s, getter)(), 100)
                self.assertEqual(getattr(s, setter)(-1), -1)
                self.assertEqual(getattr(s, getter)(), own)
        self.assertEqual(s.set_auto(-2), -2)
        self.assertEqual(s.set_auto(1), 1)
        self.assertEqual(s.is_auto(), 1)

    def test_weights_and_field_values(self):
        s = self.session()
        before = s.get_field_weight("name")
        for weight in (256, -1):
            self.assertCode(lambda: s.set_field_weight("name", weight), -1)
            self.assertEqual(s.get_field_weight("name"), before)
        self.assertCode(lambda: s.set_field_weight("nofield", 10), -1)
        with self.assertRaises(plpie.Error) as e:
            s.set_field_weight("name", 256)
        self.assertEqual(e.exception.reason, "a weight of 256 is outside 0 to 255")
        self.assertEqual(s.set_field_weight("name", 255), 255)
        self.assertEqual(s.get_field_weight("name"), 255)
        # Operations the kernel takes unchecked refuse an unknown field here.
        for call in (lambda: s.set_field_penalty("x", 1), lambda: s.set_field_def_value("x", 1),
                     lambda: s.set_query_transform("x", ""), lambda: s.inhibit_select("x"),
                     lambda: s.use_display("x"), lambda: s.get_field_num_unique("x"),
                     lambda: s.set_result_transform("x", "")):
            self.assertCode(call, -1)
        self.assertEqual(s.set_field_def_value("name", 65537), 1)
        self.assertEqual(s.set_query_transform("name", ""), 0)
        self.assertEqual(s.set_field_penalty("name", 20), 1)
        self.assertEqual(s.get_field_penalty("name"), 20)
        self.assertEqual(s.set_run_time(0), s.set_run_time(0))
        self.assertEqual(s.set_run_time(5000), 5000)
        with self.assertRaises(ValueError):
            s.set_field_rescales([100] * (len(FIELDS) - 1))
        with self.assertRaises(ValueError):
            s.set_globals("default", [100])
        self.assertCode(lambda: s.set_sort_order(""), -1)

    def test_result_type_and_cached_result(self):
        s = self.session()
        search = lambda: s.search(["x", "", "", ""], [C.APPROX, C.EMPTY, C.EMPTY, C.EMPTY])
        self.assertEqual(s.cache(search()), 0)
        owned = s.get_cached_result()
        with self.assertRaises(RuntimeError) as e:
            s.get_cached_result()
        self.assertEqual(own_text(e.exception), "Function returned no object")
        # The result taken out is the caller's: it outlives the session's next commands.
        search()
        s.cache(search())
        s.get_cached_result()
        self.assertEqual(owned.get_num_fields(), len(FIELDS))
        # The same result type keeps the cached result, another one drops it.
        s.cache(search())
        self.assertEqual(s.get_result_type(), 1)
        self.assertEqual(s.set_result_type(1), 1)
        s.cache(s.get_cached_result())
        self.assertEqual(s.set_result_type(3), 3)
        self.assertEqual(s.get_result_type(), 3)
        with self.assertRaises(RuntimeError):
            s.get_cached_result()

    def test_transforms_by_name(self):
        s = self.session()
        # A Python callable serves as a transform; "" takes the field's away; a name no
        # transform takes is refused with the names allowed, the field's transform kept.
        for spec in ("support.tagged a", "trim_all", ""):
            with self.subTest(spec=spec):
                self.assertEqual(s.set_query_transform("name", spec), 0)
                self.assertEqual(s.set_result_transform("name", spec), 0)
                s.search(["x", "", "", ""], [C.APPROX, C.EMPTY, C.EMPTY, C.EMPTY])
        for set_transform in (s.set_query_transform, s.set_result_transform):
            with self.assertRaisesRegex(plpie.Error, "Unknown transform 'NOSUCHTHING': the names "
                                        "allowed are .*TRIM_ALL"):
                set_transform("name", "NOSUCHTHING")

    def test_manager_session_has_its_template_name(self):
        m = dast.DastSessionManager()
        template = ("FIELDS\t{\n\tname\t{\n\t\tBUILD_FIELD\tname\n\t}\n}\nCOMBINATIONS\t{\n"
                    "\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(name)\n\t\t}\n\t}\n}\n")
        self.assertGreaterEqual(m.configure_template(self.base, "people", template), 0)
        s = m.get_session(m.create_session("people", 0))
        self.assertEqual(s.get_name(), "people")
        self.assertEqual(s.get_combination_names(), ["default"])

    def test_display_enumerations_and_the_free_form_view_type(self):
        self.assertEqual([(m.name, int(m)) for m in dast.AliasDisplay],
                         [("UNKNOWN", 0), ("ALL", 1), ("FIRST", 2), ("BEST", 3), ("NONE", 4),
                          ("EVERYTHING", 5), ("HIT", 6)])
        self.assertEqual([(m.name, int(m)) for m in dast.ResultDisplay],
                         [("RESULT_STRINGS", 1), ("RESULT_QUALITIES", 2), ("RESULT_CANDS", 4)])
        self.assertEqual(dast.AliasDisplay.HIT.__doc__, "display only aliases that produced a hit")
        self.assertEqual(dast.AliasDisplay.__module__, "plpie.dast")
        with self.assertRaisesRegex(TypeError, "cannot create 'plpie.dast.DareFlexConfig' instances"):
            dast.DareFlexConfig()
        s = self.session()
        self.assertEqual(s.set_alias_display("name", dast.AliasDisplay.BEST), 0)
        self.assertEqual(s.get_field_display("name"), "BEST")
        both = dast.ResultDisplay.RESULT_STRINGS | dast.ResultDisplay.RESULT_QUALITIES
        self.assertEqual(s.set_result_type(both), 3)
        # A member alone is an int too, where the argument is a plain int.
        self.assertEqual(s.set_result_type(dast.ResultDisplay.RESULT_QUALITIES), 2)
        self.assertEqual(s.get_result_type(), 2)

    def test_abstraction_count_is_checked(self):
        s = self.session()
        with self.assertRaises(ValueError):
            s.set_abstraction(["name"] * 256)
        self.assertCode(lambda: s.set_abstraction(["x"] * 255), -1)

    def test_row_pages(self):
        s = self.session()
        ids = lambda r: [r.get_sugg(i).get_record_id() for i in range(r.get_num_suggs())]
        whole = ids(s.get_row(""))
        self.assertEqual(len(whole), s.get_context_size())
        cases = [
            (("1-3|7",), {}, [1, 2, 3, 7]),
            (("1-3|7",), {"start": 0, "end": 2}, [1, 2]),
            (("1-3|7",), {"start": 0, "end": 2, "reverse": True}, [7, 3]),
            (("",), {"start": 0, "end": 3}, whole[:3]),
        ]
        for args, kwargs, want in cases:
            with self.subTest(kwargs=kwargs):
                self.assertEqual(ids(s.get_row(*args, **kwargs)), want)
        for kwargs in ({"start": 3, "end": 2}, {"start": -2}, {"end": -5}):
            with self.subTest(kwargs=kwargs):
                with self.assertRaises(ValueError):
                    s.get_row("1-3", **kwargs)

    def test_combinations(self):
        s = self.session()
        self.assertEqual(s.get_combination_names(), ["default"])
        self.assertEqual(s.get_num_combi(), 1)
        self.assertIsNone(s.get_combination_type("x"))
        self.assertEqual(s.get_combination_type("default"), "FixedForm")
        self.assertEqual(s.get_combination_min_conf("x"), -1)
        self.assertEqual(s.get_combination_max_dist("x"), -1)
        self.assertEqual(s.get_combination_num_suggs("x"), -1)
        self.assertIsNone(s.get_combination_field_weights("x"))
        self.assertEqual(len(s.get_combination_field_weights("default")), len(FIELDS))
        self.assertEqual(s.switch_combination(0), 0)
        self.assertCode(lambda: s.switch_combination(1), -1)
        self.assertCode(lambda: s.switch_active_combination("x"), -1)
        first, second = s.get_combination("default"), s.get_combination("default")
        self.assertIsNot(first, second)
        self.assertCode(lambda: s.set_flexform_fields("name", []), -1)
        # A field's own base field comes first; an unknown field has no list.
        self.assertEqual(s.get_flexform_fields("city"), [FIELDS.index("city")])
        with self.assertRaises(RuntimeError) as e:
            s.get_flexform_fields("x")
        self.assertEqual(own_text(e.exception), "Function returned no object")
        self.assertEqual(own_text(e.exception.__cause__), "Function returned no list")
        # No control field: no free-form configuration.
        with self.assertRaises(RuntimeError) as e:
            s.get_flex_config(0)
        self.assertEqual(own_text(e.exception), "Function returned no object")
        self.assertIsInstance(first, dast.DastCombination)


# Free form over the persons base with its field names in upper case: the template's line rules
# upper-case every keyword, and in the FS_FIELDS, FF_FIELDS and free-form FIELDS blocks the
# keyword is the name of a base or session field, so only upper-case names can be given there.
# INPUT searches NAME with STREET and CITY as free-search fields; CTRL is a control field whose
# free-form configuration reads INPUT; "free" is a free-form combination beside the fixed one.
FREE_FIELDS = [f.upper() for f in FIELDS]
FLEX_BLOCK = ("\t\tFLEX_CONFIG\t{\n\t\t\tFIELDS\t{\n\t\t\t\tINPUT\t{\n\t\t\t\t}\n\t\t\t}\n"
              "\t\t\tFF_FIELDS\t{\n\t\t\t\tNAME\t{}\n\t\t\t\tSTREET\t{}\n\t\t\t\tCITY\t{}\n"
              "\t\t\t}\n\t\t}\n")
FREE_TEMPLATE = (
    "RUNTIME\t5000\nFIELDS\t{\n" +
    "".join("\t%s\t{\n\t\tBUILD_FIELD\t%s\n\t}\n" % (f, f) for f in FREE_FIELDS) +
    "\tINPUT\t{\n\t\tBUILD_FIELD\tNAME\n\t\tFS_FIELDS\t{\n\t\t\tSTREET\t{\n\t\t\t}\n"
    "\t\t\tCITY\t{\n\t\t\t}\n\t\t}\n\t}\n"
    "\tCTRL\t{\n" + FLEX_BLOCK + "\t}\n}\n"
    "COMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(NAME&CITY&STREET&ZIP)\n"
    "\t\t}\n\t}\n\tfree\t{\n" + FLEX_BLOCK + "\t}\n}\n")
SESSION_FIELDS = FREE_FIELDS + ["INPUT", "CTRL"]
CTRL = SESSION_FIELDS.index("CTRL")


class FreeFormTest(unittest.TestCase):
    """The control field and the free-form combination: one table of steps, each answered
    through the face as the table says and by kernel_oracle on a twin session configured from
    the same template; then what only the face decides."""

    @classmethod
    def setUpClass(cls):
        cls.oracle = Oracle()
        cls.folder = tempfile.TemporaryDirectory()
        plan = persons_plan(cls.folder.name)
        for entry in plan["fields"]:
            entry["name"] = entry["name"].upper()
        cls.base, cls.base_file, cls.access = build(plan, cls.folder.name)
        with open(plan["tsv"], encoding="utf-8") as f:
            cls.rows = [line.split("\t") for line in f.read().split("\n") if line]

    @classmethod
    def tearDownClass(cls):
        cls.oracle.close()
        cls.base = None
        cls.folder.cleanup()

    def session(self):
        s = dast.DastSession(self.base)
        self.assertEqual(s.config_session(FREE_TEMPLATE), 0)
        return s

    def free_text(self, *records):
        """The free text of records (name, first street word, city), '|' between records."""
        return "|".join(" ".join([r[0], r[2].replace(",", " ").replace(";", " ").split(" ")[0],
                                  r[1]]) for r in (self.rows[i] for i in records))

    def search_input(self, text):
        modes = [int(C.EMPTY)] * len(SESSION_FIELDS)
        strings = [""] * len(SESSION_FIELDS)
        at = SESSION_FIELDS.index("INPUT")
        strings[at], modes[at] = text, int(C.FS_DETECT)
        return ["search", strings, modes, 0]

    def test_control_field_and_free_form_combination_answer_as_the_kernel(self):
        name = self.rows[3][0]
        # (step, the face's answer); None where the face found no list or no object, "result"
        # a search's result and "found" one with suggestions.
        table = [
            (["get_combination_type", "free"], "FlexForm"),
            (["get_total_count", "CTRL", "x"], -2),
            (["get_total_count", "NAME", name], sum(r[0] == name for r in self.rows)),
            (["get_flex_config", CTRL], "view"),
            (["get_flex_config", 0], "none"),
            (["get_flexform_fields", "INPUT"], [0, 2, 1]),
            (["get_flexform_fields", "NAME"], [0]),
            (["get_flexform_fields", "CTRL"], [-1]),
            (["get_flexform_fields", "nofield"], None),
            # The input field has no query yet.
            (["evaluate_flexform_alternatives", "CTRL", "INPUT", "DETECT"], -1),
            (["set_flexform_fields", "ZIP", []], -1),
            (["set_flexform_fields", "ZIP", ["nofield"]], -1),
            (["get_flexform_fields", "ZIP"], [3]),
            (["set_flexform_fields", "ZIP", ["CITY", "STREET"]], 2),
            (["get_flexform_fields", "ZIP"], [3, 1, 2]),
            # A field keeps the free-search fields it has: a second list is refused.
            (["set_flexform_fields", "ZIP", ["CITY"]], -1),
            (["set_flexform_fields", "INPUT", ["ZIP"]], -1),
            (["get_flexform_fields", "ZIP"], [3, 1, 2]),
            (self.search_input(self.free_text(10)), "result"),
            (["evaluate_flexform_alternatives", "CTRL", "INPUT", "DETECT"], 1),
            (["evaluate_flexform_alternatives", "CTRL", "INPUT", "NOSUCHMODE"], -1),
            (["evaluate_flexform_alternatives", "nofield", "INPUT", "DETECT"], -1),
            (["evaluate_flexform_alternatives", "CTRL", "nofield", "DETECT"], -1),
            (self.search_input(self.free_text(20, 30, 40)), "result"),
            (["evaluate_flexform_alternatives", "CTRL", "INPUT", "DETECT"], 3),
            (["evaluate_flexform_alternatives", "CTRL", "INPUT", "COMPLETE"], 3),
            (["set_field_weight", "NAME", 10], 10),
            (["switch_active_combination", "free"], 1),
            # No fixed-form weights under a free-form combination (the kernel's array would
            # start from none).
            (["set_field_weight", "NAME", 20], -1),
            (["get_field_weight", "NAME"], 10),
            (["get_min_conf"], 190),
            # The free-form combination finds the records of the free text.
            (self.search_input(self.free_text(50)), "found"),
            (self.search_input(self.free_text(60)), "found"),
            (["switch_active_combination", "default"], 1),
            (["set_field_weight", "NAME", 20], 20),
        ]
        steps = [st for st, _ in table]
        kernel = self.oracle.ask("session_dialogue", base=self.base_file, access=self.access,
                                 mode=1, template=FREE_TEMPLATE, steps=steps)["answers"]
        s = self.session()
        self.assertEqual(s.get_field_names(), SESSION_FIELDS)
        for i, ((st, want), theirs) in enumerate(zip(table, kernel)):
            got = face_step(s, st)
            if want in ("result", "found"):
                self.assertIsInstance(got, dict, "step %d %r" % (i, st))
                self.assertTrue(want == "result" or got["num_suggs"] > 0, "step %d" % i)
            else:
                self.assertEqual(got, want, "step %d %r" % (i, st))
            self.assertEqual(got, theirs, "step %d %r" % (i, st))

    def test_free_form_refusals_and_views(self):
        s = self.session()
        for call, message in [
                (lambda: s.get_total_count("CTRL", "x"), "Function returned error code -2"),
                (lambda: s.get_total_count_by_idx(CTRL, "x"), "Function returned error code -2"),
                (lambda: s.get_flex_config(0), "Function returned no object"),
                (lambda: s.set_flexform_fields("NAME", []), "Function returned error code -1")]:
            with self.subTest(message=message):
                with self.assertRaises(RuntimeError) as e:
                    call()
                self.assertEqual(own_text(e.exception), message)
        self.assertEqual(s.switch_active_combination("free"), 1)
        # A free-form combination has no fixed-form weights to read, set or list.
        for call in (lambda: s.set_field_weight("NAME", 10), lambda: s.get_field_weight("NAME")):
            with self.assertRaises(RuntimeError) as e:
                call()
            self.assertEqual(own_text(e.exception), "Function returned error code -1")
        self.assertIsNone(object_of(lambda: s.get_combination_field_weights("free")))
        # The views own nothing and have no methods: a reconfiguration or a deleted session
        # ends them, which only their framework's epoch check could show.
        flex, combination = s.get_flex_config(CTRL), s.get_active_combination()
        self.assertIsInstance(flex, dast.DareFlexConfig)
        self.assertIsInstance(combination, dast.DastCombination)
        for kind in (dast.DareFlexConfig, dast.DastCombination):
            self.assertEqual([m for m in dir(kind) if not m.startswith("_")], [], kind)
        self.assertIsNot(s.get_flex_config(CTRL), flex)
        self.assertEqual(s.config_session(FREE_TEMPLATE), 0)
        s.delete()
        with self.assertRaisesRegex(ValueError, "Invalid DastSession object"):
            s.get_flex_config(CTRL)


if __name__ == "__main__":
    unittest.main()
