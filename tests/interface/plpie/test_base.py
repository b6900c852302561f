"""dast.DastBase: field types, sort levels, the ready-made methods and their failing steps, the
take-over of methods and detectors, refused arguments, load codes, text dumps and ownership."""
import os
import re
import tempfile
import threading
import unittest

import plpie
from plpie import dast
from fixtures import THREE_TSV, build, persons_plan, three_plan
from maps import compiled
from support import run_child

F = dast.FeatureSet
I = dast.IntervalMode
X = dast.IndexMode
S = dast.StorageMode
CODE = r"Function returned error code %d"


class Capture:
    """The process default reporter as a list of lines, for the span of a `with`."""

    def __enter__(self):
        self.lines = []
        lines = self.lines

        class R:
            def print_msg(self, s):
                lines.append((threading.get_ident(), s))
        self.reporter = plpie.AceReporter.factory(R())
        self.reporter.set_as_default()
        del lines[:]
        return self

    def __exit__(self, *exc):
        plpie.AceReporter.clear_default()
        del self.reporter

    def text(self):
        return "".join(s for _, s in self.lines)


def new_base(names=("name", "city"), **kw):
    return dast.DastBase(list(names), **kw)


class FieldTypeTest(unittest.TestCase):
    def test_words_of_the_four_sections(self):
        cases = [
            ((F.BASIC_FEATURES, I.CHANGING, X.INDEX_NONE, S.INDEXED),
             "BASIC|CHANGING|NONE|INDEXED"),
            ((F.ADVANCED_FEATURES, I.OPTIMIZED, X.PARTIAL, S.NOT_AT_ALL),
             "ADVANCED|OPTIMIZED|PARTIAL|NOT_AT_ALL"),
            ((F.ADVANCED_FEATURES, I.OPTIMIZED, X.FULL, S.ORIGINAL),
             "ADVANCED|OPTIMIZED|FULL|ORIGINAL"),
            ((0, 0, 0, 0), "ADVANCED|CHANGING|NONE|INDEXED"),
            ((128, 1, 0x10, 2), "BASIC|OPTIMIZED|PARTIAL|NUMERIC"),
            ((7, 0, 65540, 99), "ADVANCED|CHANGING|FULL|INDEXED"),
        ]
        for args, text in cases:
            self.assertEqual(plpie.field_type(*args), text, args)

    def test_assign_takes_the_text_and_refuses_others(self):
        b = new_base()
        self.assertEqual(b.assign("name", plpie.field_type(F.ADVANCED_FEATURES, I.OPTIMIZED, X.FULL,
                                                          S.ORIGINAL)), 0)
        self.assertEqual(b.get_field_type(0) & 0x100, 0x100)
        for bad in ("ADVANCED|OPTIMIZED|FULL", "NICE|CHANGING|FULL|ORIGINAL"):
            with self.assertRaisesRegex(RuntimeError, CODE % -1):
                b.assign("city", bad)
        with self.assertRaisesRegex(RuntimeError, CODE % -1):
            b.assign("nosuch", "ADVANCED|CHANGING|FULL|ORIGINAL")
        with self.assertRaises(TypeError):
            plpie.field_type(F.ADVANCED_FEATURES, I.CHANGING, X.FULL, "ORIGINAL")

    def test_enumerations_belong_to_dast(self):
        for e in (dast.CallMode, dast.FeatureSet, dast.IntervalMode, dast.IndexMode,
                  dast.StorageMode):
            self.assertEqual(e.__module__, "plpie.dast")
        self.assertEqual([m.value for m in dast.CallMode], list(range(-1, 18)))
        self.assertEqual(dast.CallMode.DETECT3, 9)
        self.assertEqual(dast.CallMode.FS_COMPLETE.__doc__, "free search completion")
        self.assertEqual(dast.CallMode.__doc__, "Call modes of a field lookup (NOOP is no call)")


class CreationTest(unittest.TestCase):
    def test_sort_levels(self):
        for text, level in [("partial", 60), ("PARTIAL", 60), ("Full", 100), ("FULL", 100),
                            ("NONE", 0), ("", 0), ("sideways", 0)]:
            self.assertEqual(new_base(sort=text).get_sort(), level, text)
        self.assertEqual(new_base().get_sort(), 0)

    def test_settings_kept_and_absent(self):
        b = new_base(session="s1", presort=3, encoding="latin-1", version="v7")
        self.assertEqual((b.get_session_config(), b.get_preSort(), b.get_encoding(),
                          b.get_version_string()), ("s1", 3, "latin-1", "v7"))
        plain = new_base()
        self.assertIsNone(plain.get_version_string())
        self.assertIsNone(plain.get_session_config())
        self.assertEqual(plain.set_session("sx"), 0)
        self.assertEqual(plain.get_session_config(), "sx")
        self.assertEqual(plain.set_session(""), 0)
        self.assertIsNone(plain.get_session_config())
        self.assertEqual(plain.set_base_name("main"), 0)

    def test_names_and_indexes(self):
        b = new_base(["name", None, "city"])
        self.assertEqual(b.get_num_fields(), 3)
        with self.assertRaisesRegex(RuntimeError, "Function returned no string"):
            b.get_field_name(1)
        with self.assertRaisesRegex(RuntimeError, "Function returned no string"):
            b.get_field_name(3)
        self.assertEqual(b.get_field_index("city"), 2)
        with self.assertRaisesRegex(RuntimeError, CODE % -1):
            b.get_field_index("City")
        self.assertEqual(b.get_field_type(-1), 32)
        with self.assertRaisesRegex(RuntimeError, CODE % -1):
            b.get_field_type(3)
        with self.assertRaisesRegex(RuntimeError, CODE % -1):
            b.get_detector_index("none")
        with self.assertRaisesRegex(RuntimeError, "Function returned no string"):
            b.get_detector_bin_name(0)
        with self.assertRaisesRegex(ValueError, "at most 64"):
            dast.DastBase(["f%d" % i for i in range(65)])
        with self.assertRaises(TypeError):
            dast.DastBase("name")

    def test_latelink_block_id_and_implicit_delete(self):
        b = new_base()
        self.assertEqual(b.get_latelink_field("city"), 0)
        self.assertEqual(b.set_latelink_field("city", 1), 1)
        self.assertEqual(b.get_latelink_field("city"), 1)
        self.assertEqual(b.get_field_type(1) & 0x40000, 0x40000)
        self.assertEqual(b.set_latelink_field("city", 0), 1)
        self.assertEqual(b.get_latelink_field("city"), 0)
        for call in (lambda: b.get_latelink_field("nosuch"),
                     lambda: b.set_latelink_field("nosuch", 1)):
            with self.assertRaisesRegex(RuntimeError, CODE % -1):
                call()
        self.assertEqual(b.set_to_block_id(1 << 40), 0)
        self.assertEqual(b.get_to_block_id(), 1 << 40)
        for value, flag in [(0, 0), (1, 1), (5, 1), (0, 0)]:
            self.assertEqual(b.set_implicit_delete(value), 0)
            self.assertEqual(b.has_implicit_delete(), flag)

    def test_delete_and_constructor_run_again(self):
        b = new_base()
        self.assertIsNone(b.delete())
        self.assertIsNone(b.delete())
        with self.assertRaisesRegex(ValueError, "Invalid DastBase object"):
            b.get_num_fields()
        b.__init__(["only"])
        self.assertEqual(b.get_num_fields(), 1)
        b.__init__(["a", "b", "c"])
        self.assertEqual(b.get_num_fields(), 3)
        with self.assertRaises(TypeError):
            b.__init__("?")
        self.assertEqual(b.get_num_fields(), 3)  # a help request makes and drops nothing

    def test_help_text(self):
        text = new_base().configure_phrase("?")
        self.assertTrue(text.startswith("DastBase.configure_phrase\nConfigures phrase matching"))
        self.assertIn("separators (str)", text)
        self.assertEqual(dast.DastBase.make.__doc__.split("\n")[0], "DastBase.make")


class ConfigureTest(unittest.TestCase):
    def setUp(self):
        self.map = compiled("default")
        self.base = new_base(["name", "city", "zip", "amount"])

    def test_ready_made_methods_answer_the_field_index(self):
        b, m = self.base, self.map
        self.assertEqual(b.configure_ident("name", m), 0)
        self.assertEqual(b.configure_term("city", m), 1)
        self.assertEqual(b.configure_integer("zip"), 2)
        self.assertEqual(b.configure_double("amount"), 3)
        # A field that has a method of another kind refuses, and keeps its own.
        with self.assertRaisesRegex(RuntimeError, CODE % -1):
            b.configure_term("name", m)
        # One of the same kind takes over its settings.
        self.assertEqual(b.configure_ident("name", m, 1), 0)
        with self.assertRaisesRegex(RuntimeError, CODE % -1):
            b.configure_term("nosuch", m)
        for i in range(4):
            self.assertGreater(b.field_index_size(i), 4)

    def test_failing_steps_write_lines_naming_the_face(self):
        b, m = self.base, self.map
        with Capture() as c:
            with self.assertRaisesRegex(RuntimeError, CODE % -1):
                b.configure_ident("name", m, -5)
        self.assertRegex(c.text(), r"pie_base\.cpp:\d+: ERROR in method->configure_recall_options")
        with Capture() as c:
            self.assertEqual(b.field_index_size(99), 0)
            self.assertEqual(b.field_index_size(0), 0)  # a field without a method
        self.assertEqual(len(re.findall(r"pie_base\.cpp:\d+: ERROR in base->get_method\(idx\), "
                                        r"error code -1", c.text())), 2)

    def test_phrase_texts_cannot_add_options(self):
        b, m = self.base, self.map
        for sep in ("}, -skip 0 {", "}", "{", "a}b"):
            with self.assertRaisesRegex(ValueError, "'separators'"):
                b.configure_phrase("city", m, sep)
        with self.assertRaisesRegex(ValueError, "'alias_file'"):
            b.configure_phrase("city", m, ",", "x} -skip {0")
        # Balanced braces stay one value.
        self.assertEqual(b.configure_phrase("city", m, "{,}"), 1)

    def test_phrase_text_of_300_characters_configures_nothing(self):
        b, m = self.base, self.map
        fixed = len("-skip 100 -add {} -single_alias_file {}")
        with Capture() as c:
            with self.assertRaisesRegex(RuntimeError, CODE % -1):
                b.configure_phrase("city", m, "," * (300 - fixed))
        self.assertNotIn("pie_base", c.text())
        self.assertEqual(b.field_index_size(1), 0)
        self.assertEqual(b.configure_phrase("city", m, "," * (299 - fixed)), 1)

    def test_method_object_taken_over_once(self):
        b = self.base
        method = dast.DastBaseMethod.create_base_method("auto")
        self.assertEqual(method.configure_recall_options("-min_value 171"), 0)
        with Capture() as c:
            with self.assertRaisesRegex(RuntimeError, CODE % -1):
                method.configure_recall_options("-no_such_option 3")
        self.assertTrue(c.lines)
        self.assertEqual(b.configure_field("name", method), 0)
        with self.assertRaisesRegex(ValueError, "Invalid DastBaseMethod object"):
            method.configure_recall_options("-min_value 171")
        # Given again it holds nothing: the kernel refuses the missing method.
        with self.assertRaisesRegex(RuntimeError, CODE % -1):
            b.configure_field("name", method)
        with self.assertRaisesRegex(ValueError, "holds nothing"):
            b.configure_meth_detector(0, method)
        # A refused method stays with its object.
        edit = dast.DastBaseMethod.create_base_method("EDIT")
        with self.assertRaisesRegex(RuntimeError, CODE % -1):
            b.configure_field("name", edit)
        self.assertEqual(edit.configure_recall_options("-min_value 100"), 0)
        self.assertEqual(b.configure_field("city", edit), 1)
        with self.assertRaisesRegex(RuntimeError, "Function returned no object"):
            dast.DastBaseMethod.create_base_method("nosuch")
        with self.assertRaises(TypeError):
            b.configure_field("zip", self.map)
        with self.assertRaises(TypeError):
            dast.DastBaseMethod()

    def test_detectors_refused_by_a_base_without_them_stay_with_their_object(self):
        b = self.base
        d = dast.DastResource.get_regex_detector(["[0-9]+"], [0], [None])
        self.assertIsInstance(d, dast.DastDetectorInterface)
        with self.assertRaises(TypeError):
            dast.DastDetectorInterface()
        with self.assertRaisesRegex(RuntimeError, CODE % -1):
            b.configure_detector(0, d)
        with self.assertRaisesRegex(RuntimeError, CODE % -1):
            b.configure_detector(0, d)  # still held: refused by the base, not as empty
        with self.assertRaises(TypeError):
            b.configure_detector(0, dast.DastBaseMethod.create_base_method("auto"))
        geo = dast.DastResource.get_geo_detector(self.map, "no-such-locations.txt")
        self.assertIsInstance(geo, dast.DastDetectorInterface)

    def test_collation_and_instant_lists_checked_first(self):
        b = self.base
        with tempfile.TemporaryDirectory() as folder:
            built, _, _ = build(three_plan(folder), folder)
            self.assertLess(built.compare_collation(0, "anna", "bert"), 0)
            self.assertGreater(built.compare_collation(1, "bert", "anna"), 0)
            self.assertEqual(built.compare_collation(1, "same", "same"), 0)
        for idx in (-1, 4, 1 << 20):
            with self.assertRaisesRegex(ValueError, "field index"):
                b.compare_collation(idx, "a", "b")
        for strings in ([], ["a"], ["a", "b", "c", "d", "e"]):
            with self.assertRaisesRegex(ValueError, "strings for 4 fields"):
                b.apply_instant_diff_snapshotted(strings)
        with self.assertRaisesRegex(ValueError, "None at index 1"):
            b.apply_instant_diff_snapshotted(["a", None, "c", "d"])


class FilesTest(unittest.TestCase):
    def test_dump_of_no_records_is_the_header(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "e.tsv")
            b = new_base()
            self.assertEqual(b.tsv_base_dump(out), 0)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), b"name\tcity\n")
            with self.assertRaisesRegex(RuntimeError, CODE % -1):
                b.tsv_base_dump(os.path.join(folder, "no", "such", "e.tsv"))

    def test_load_codes_raise_and_modes_are_checked(self):
        with tempfile.TemporaryDirectory() as folder:
            b = new_base()
            with self.assertRaisesRegex(RuntimeError, r"Function returned error code -\d+"):
                b.load(os.path.join(folder, "missing.bin"))
            for mode in (-1, 4):
                with self.assertRaisesRegex(ValueError, "load mode"):
                    b.load(os.path.join(folder, "missing.bin"), mode)
                with self.assertRaisesRegex(ValueError, "load mode"):
                    b.load_field_access("name", "x", mode)
            with self.assertRaisesRegex(RuntimeError, r"Function returned error code -\d+"):
                b.load_field_access("name", os.path.join(folder, "missing.acc"))

    def test_instant_extension_named_inside_the_access_directory_only(self):
        with tempfile.TemporaryDirectory() as folder:
            _, base_file, access = build(three_plan(folder), folder)
            b = dast.DastBase(["name", "city"])
            self.assertEqual(b.load(base_file, 1), 0)
            for name, path in access.items():
                self.assertEqual(b.load_field_access(name, path, 1), 0)
            self.assertEqual(b.set_index_fields([0], []), 0)
            for name, why in [(os.path.join(folder, "..", "elsewhere"), "may not climb"),
                              ("/var/tmp/elsewhere", "outside the base's access directory"),
                              ("elsewhere", "outside the base's access directory")]:
                with self.subTest(name=name):
                    with self.assertRaisesRegex(ValueError, "load_instant_extension: .*" + why):
                        b.load_instant_extension(name)
            self.assertEqual(b.load_instant_extension(os.path.join(folder, "shared")), 0)

    def test_access_of_indexes_outside(self):
        with tempfile.TemporaryDirectory() as folder:
            base, _, _ = build(three_plan(folder), folder)
            self.assertEqual(base.dump_access(7, os.path.join(folder, "x")), 0)
            self.assertEqual(base.dump_detector(0, os.path.join(folder, "x")), 0)
            self.assertEqual(base.load_detector(0, os.path.join(folder, "x")), 0)
            with self.assertRaisesRegex(RuntimeError, CODE % -1):
                base.make_access(7)
            self.assertEqual(base.get_num_records(), 4)
            self.assertGreater(base.get_field_num_unique(1), 0)
            with Capture() as c:
                self.assertEqual(base.print(c.reporter), 0)
            self.assertIn("FIELD\tname", c.text())

    def test_threaded_build_reports_on_the_calling_thread_in_order(self):
        previous = dast.DastParallelResource.get_build_worker_threads()
        try:
            self.assertEqual(dast.DastParallelResource.set_build_worker_threads(4), 4)
            with tempfile.TemporaryDirectory() as folder, Capture() as c:
                plan = persons_plan(folder)
                plpie.AceReporter.set_progress(1)
                try:
                    base, _, _ = build(plan, folder, c.reporter)
                finally:
                    plpie.AceReporter.set_progress(0)
                self.assertEqual(base.get_num_records(), 1001)
                me = threading.get_ident()
                self.assertTrue(c.lines)
                self.assertEqual({t for t, _ in c.lines}, {me})
        finally:
            dast.DastParallelResource.set_build_worker_threads(previous)


LEAK_PATHS = r'''
import gc, os, tempfile, plpie
from plpie import dast
folder = tempfile.mkdtemp()
tsv = os.path.join(folder, "t.tsv")
open(tsv, "w").write(%r)
m = plpie.tera.TeraMapConfig().compile()

def once():
    b = dast.DastBase(["name", "city"], filename=os.path.join(folder, "b"), access_dir=folder)
    b.assign("name", "ADVANCED|CHANGING|FULL|ORIGINAL")
    b.configure_ident("name", m); b.configure_term("city", m)
    b.make(tsv); b.__init__(["x"]); b.__init__(["y", "z"]); b.delete()
    b = dast.DastBase(["a"]); meth = dast.DastBaseMethod.create_base_method("edit")
    b.configure_field("a", meth)
    f, e = (dast.DastBaseMethod.create_base_method(n) for n in ("edit", "auto"))
    dast.DastResource.get_prune_strategy(f, e)
    dast.DastResource.get_regex_detector(["[0-9]+"], [0], [None])
    dast.DastResource.get_geo_detector(m, "none.txt")
    try: b.configure_detector(0, dast.DastResource.get_regex_detector(["x"], [0], [None]))
    except RuntimeError: pass

def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

for _ in range(200): once()
gc.collect()
before = rss()
for _ in range(1500): once()
gc.collect()
print("GROWTH", rss() - before)
''' % THREE_TSV


class OwnershipTest(unittest.TestCase):
    def test_bases_methods_and_detectors_do_not_grow(self):
        options = os.environ.get("ASAN_OPTIONS", "")
        env = {"ASAN_OPTIONS": (options + ":" if options else "") + "quarantine_size_mb=0"}
        child = run_child(LEAK_PATHS, env)
        self.assertEqual(child.returncode, 0, child.stderr)
        growth = int(child.stdout.split("GROWTH")[-1])
        self.assertLess(growth, 512 * 1024, child.stdout[-2000:])


if __name__ == "__main__":
    unittest.main()
