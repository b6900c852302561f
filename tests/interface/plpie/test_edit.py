"""The edit index, string tables and lookup results: the cases the face decides (ownership,
views that outlive or miss a change of their result, checks before the kernel, readers that
hold what the kernel reads) and the file round trips."""
import errno
import gc
import inspect
import os
import tempfile
import unittest

import plpie
from plpie import tera
from maps import compiled
from support import check_failed_loads, run_child
from test_tera_oracle import walk

B = tera.EditBuildOption
R = tera.EditRecallOption
MISSING = "/nonexistent/folder/file"


class Alias:
    def __init__(self, to, alias, penalty=0):
        self.to, self.alias, self.penalty = to, alias, penalty


def first_cand(result):
    return result.get_first_group().get_first_cand()


def entries(index):
    """The entry strings of an index (its empty slots left out), sorted."""
    return sorted(s for s in map(index.get_entry, range(index.get_num_entries())) if s)


def shown(result):
    return [c[0] for _, cands in walk(result) for c in cands]


class EditTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.m = compiled("default")
        cls.folder = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def test_edit_index_cases(self):
        e = tera.TeraEdit.from_list(["alpha", "beta", "gamma"], self.m, options=B.REVERSE)
        c = first_cand(e.recall("alpah", options=R.TRANSPOSE))
        self.assertEqual((c.represent(), c.get_infos()), ("alpha", [1]))  # infos from 1
        plain = tera.TeraEdit.from_list(["alpha", "beta", "gamma"], self.m)
        table = tera.TeraIndex()
        table.list_make(["alpha", "beta"])
        from_table = tera.TeraEdit.from_tera_index(table, self.m)
        for call, expected in (
                (lambda: e.get_string(2), "beta"), (lambda: e.get_string(1), "alpha"),
                (lambda: e.get_string(4), None), (lambda: e.get_string(-1), None),
                (lambda: [plain.get_string(i) for i in range(5)], [None] * 5),
                (lambda: e.get_num_entries() >= 3, True), (lambda: e.get_max_length(), 6),
                (lambda: entries(e), ["alpha", "beta", "gamma"]),
                (lambda: first_cand(from_table.recall("alpha")).get_infos(), [0]),  # ids from 0
                (lambda: e.get_tera_map().normalize("Ab"), self.m.normalize("Ab")),
                (lambda: e.stats(), 0), (lambda: e.print(), 0),
                (lambda: walk(e.recall("alpah", options=R.NO_GLOB | R.TRANSPOSE)),
                 walk(e.recall("alpah", options=3)))):
            self.assertEqual(call(), expected)
        # An entry number the index does not hold is refused as a sequence refuses an index.
        for idx in (-1, e.get_num_entries(), 1 << 40):
            with self.assertRaisesRegex(IndexError, "out of range"):
                e.get_entry(idx)
        copy = tera.TeraMapConfig().compile()
        self.assertEqual(e.get_map_config(copy), 0)
        self.assertEqual(copy.normalize("Ab c"), self.m.normalize("Ab c"))

    def test_writes_and_round_trips(self):
        e = tera.TeraEdit.from_list(["alpha", "beta", "gamma", "alpha", "delta"] * 3, self.m, 3)
        queries = ["alpah", "bta", "gama", "delt", "x"]
        answers = [walk(e.recall(q, options=R.TRANSPOSE)) for q in queries]

        def same(index):
            self.assertEqual([walk(index.recall(q, options=R.TRANSPOSE)) for q in queries],
                             answers)

        p = self.path("e.bin")
        self.assertGreaterEqual(e.dump(p), 0)
        read = tera.TeraEdit.factory(p)
        self.assertIsInstance(read, tera.TeraEdit)
        same(read)
        for mode in range(4):
            loaded = tera.TeraEdit(self.m)
            self.assertGreaterEqual(loaded.load(p, mode), 0, mode)
            same(loaded)
        self.assertIsNone(tera.TeraEdit.factory(MISSING))
        other = self.path("other.bin")
        self.assertGreaterEqual(tera.TeraAuto(self.m).dump(other), 0)
        check_failed_loads(self, loaded, lambda x: (same(x), x.get_num_entries()), p, other)
        table = tera.TeraIndex()
        table.list_make(["a", "b"])
        q = self.path("t.bin")
        self.assertGreaterEqual(table.dump(q), 0)
        self.assertIsNone(tera.TeraEdit.factory(q))  # "P9TeraIndex", not "P8TeraEdit"
        self.assertIsNone(tera.TeraIndex.factory(p))
        self.assertEqual(tera.TeraIndex.factory(q).get_line(1), "b")
        # Word-list lines, read back with make's base 16: the same infos.
        w = self.path("e.txt")
        self.assertEqual(e.write(w), 15)
        self.assertEqual(e.write(self.path("e1.txt"), 1), 4)
        remade = tera.TeraEdit(self.m)
        self.assertEqual(remade.make(w, self.m, 3), e.get_num_entries())
        same(remade)
        self.assertGreater(e.write_filter(self.path("f.txt")), 0)
        self.assertEqual(tera.TeraEdit.from_list(["a"], self.m).write_filter(self.path("g")), 0)
        self.assertEqual(tera.TeraEdit(self.m).write(self.path("empty.txt")), 0)
        bare = tera.TeraEdit.from_list(["alpha"], self.m, options=B.NO_STRINGS)
        self.assertEqual((bare.get_entry(0), bare.write(self.path("bare.txt"))), (None, 0))
        with self.assertRaisesRegex(RuntimeError, "File not found|not"):
            tera.TeraEdit(self.m).make(MISSING)

    def test_python_transform_round_trip(self):
        # The phonetic transform is a Python callable: read back, it is resolved again.
        words = self.path("phon.txt")
        with open(words, "w") as f:
            f.write("".join("%08x\t%s\n" % (i + 1, w)
                            for i, w in enumerate(["alpha", "beta", "gamma", "alfa"])))
        e = tera.TeraEdit(self.m, tera.TeraTransform.factory("support.tagged p"))
        self.assertGreaterEqual(e.make(words), 4)
        answers = [walk(e.recall(q)) for q in ("alpah", "gamm", "bet")]
        p = self.path("phon.bin")
        self.assertGreaterEqual(e.dump(p), 0)
        del e
        gc.collect()
        read = tera.TeraEdit.factory(p)
        self.assertEqual([walk(read.recall(q)) for q in ("alpah", "gamm", "bet")], answers)
        loaded = tera.TeraEdit(self.m)
        self.assertGreaterEqual(loaded.load(p, 1), 0)
        self.assertEqual([walk(loaded.recall(q)) for q in ("alpah", "gamm", "bet")], answers)

    def test_aliases_and_list_readers(self):
        e = tera.TeraEdit.from_list(["alpha", "beta"], self.m, aliases=[Alias("alpha", "alfa")])
        self.assertTrue(any(s.startswith("alpha") for s in shown(e.recall("alfa"))))

        class A:
            to = "alpha"
            alias = "alfa"
            penalty = 0
        self.assertEqual(
            walk(tera.TeraEdit.from_list(["alpha"], self.m, aliases=[A()]).recall("alfa")),
            walk(e.recall("alfa")))

        class NoPenalty:
            to, alias = "alpha", "alfa"
        with self.assertRaisesRegex(AttributeError, "penalty"):
            tera.TeraEdit.from_list(["alpha"], self.m, aliases=[NoPenalty()])

        lines = ["alpha", "beta", "gamma"]

        class Fresh:
            # A fresh str on every read, and a build's source list emptied while it runs: the
            # readers hold what the kernel reads (checked under the address sanitizer).
            @property
            def to(self):
                lines.clear()
                return "".join(["al", "pha"])

            @property
            def alias(self):
                return "".join(["al", "fa"])
            penalty = 0
        e = tera.TeraEdit.from_list(lines, self.m, aliases=[Fresh(), Fresh()])
        self.assertEqual(lines, [])
        self.assertEqual(entries(e), ["alfa", "alpha", "beta", "gamma"])  # the alias entry too
        self.assertTrue(any(s.startswith("alpha") for s in shown(e.recall("alfa"))))

    def test_checks_before_the_kernel(self):
        e = tera.TeraEdit.from_list(["alpha"], self.m)
        table = tera.TeraIndex()
        view = e.get_tera_map()
        for call, error, text in (
                (lambda: e.recall(None), TypeError, "argument 'query'"),
                (lambda: e.recall(5), TypeError, ""),
                (lambda: e.recall("a", 99), ValueError, "unknown mode 99"),
                (lambda: e.recall("a", 1, tera.EvalModel.UNKNOWN), ValueError, "unknown model"),
                (lambda: e.recall("a", options=1 << 40), OverflowError, ""),
                (lambda: tera.TeraEdit.recall(table, "a"), TypeError, "doesn't apply"),
                (lambda: tera.TeraEdit.from_list(["a", None], self.m), ValueError,
                 "None at index 1 of argument 'lines'"),
                (lambda: tera.TeraEdit.from_list("abc", self.m), TypeError, ""),
                (lambda: tera.TeraEdit.from_list(["a"], table), TypeError, ""),
                (lambda: tera.TeraEdit.from_list(["a"], self.m, aliases="alfa"), TypeError,
                 "aliases"),
                (lambda: tera.TeraEdit.from_tera_index(e, self.m), TypeError, ""),
                (lambda: tera.TeraEdit.from_tera_index(table, None), TypeError,
                 "Expected TeraMap for argument 'cfg'"),
                (lambda: tera.TeraEdit(None), TypeError, "argument 'cfg'"),
                (lambda: e.get_map_config(view), ValueError, "borrowed view"),
                (lambda: e.get_map_config(tera.TeraMap.get_debug_map()), ValueError,
                 "borrowed view"),
                (lambda: tera.TeraIndex().list_make(["a", None]), ValueError,
                 "None at index 1 of argument 'entries'"),
                (lambda: tera.TeraResult().merge_unresolved(e, e), TypeError, ""),
                (lambda: tera.TeraResult().add_strings(None), TypeError, "argument 'tindex'"),
                (lambda: tera.TeraResult().add(300, 1 << 40), OverflowError, "32 bits")):
            with self.assertRaisesRegex(error, text):
                call()
        # Its own map as the build's map: the index keeps the map it has.
        self.assertGreaterEqual(e.make(self.write_words(["beta", "gamma"]), view), 2)
        self.assertEqual(entries(e), ["beta", "gamma"])
        e.delete()
        with self.assertRaisesRegex(ValueError, "^Invalid TeraEdit object$"):
            e.recall("alpha")
        with self.assertRaises(TypeError):
            tera.TeraCandGroup()
        with self.assertRaises(TypeError):
            tera.TeraCand()

    def write_words(self, words):
        p = self.path("words-%d.txt" % len(words))
        with open(p, "w") as f:
            f.write("".join(w + "\n" for w in words))
        return p

    def test_views_after_their_owner_changed(self):
        words = ["x", "y", "z", "w", "alpha", "q", "r", "s", "alpha", "alpa"]

        def result():
            return tera.TeraEdit.from_list(words, self.m).recall("alpha")

        table = tera.TeraIndex()
        table.list_make([str(i) for i in range(10)])
        e = tera.TeraEdit.from_list(words, self.m)
        for name, change, group_stale, cand_stale in (
                ("delete", lambda r: r.delete(), True, True),
                ("expand", lambda r: r.expand(), False, True),
                ("add_strings", lambda r: r.add_strings(table), False, True),
                ("add", lambda r: r.add(60, 3), True, True),
                ("merge_unresolved", lambda r: r.merge_unresolved(
                    e.recall("alpa", options=R.DONT_RESOLVE),
                    e.recall("alph", options=R.DONT_RESOLVE)), True, True),
                ("high_first", lambda r: r.high_first(), False, False),
                ("low_first", lambda r: r.low_first(), False, False)):
            r = result()
            g = r.get_first_group()
            c = g.get_first_cand()
            change(r)
            for view, stale, call in ((g, group_stale, g.get_value), (c, cand_stale, c.get_infos),
                                      (c, cand_stale, c.get_next)):
                if stale:
                    with self.assertRaisesRegex(ValueError, "^Invalid TeraCand(Group)? object$",
                                                msg=name):
                        call()
                else:
                    call()
        # A view keeps its result: the walk goes on after the last name is dropped.
        r = result()
        r.high_first()
        g = r.get_first_group()
        del r
        gc.collect()
        self.assertEqual(g.get_first_cand().get_infos(), [5, 9])
        # A recall's result points into its index: it holds the index and fails with it.
        for change in (lambda x: x.delete(), lambda x: x.make(self.write_words(["a"]))):
            index = tera.TeraEdit.from_list(words, self.m)
            r = index.recall("alpha")
            g = r.get_first_group()
            change(index)
            for call in (r.num_cands, r.get_first_group, g.get_value):
                with self.assertRaisesRegex(ValueError, "^Invalid TeraResult|CandGroup object$"):
                    call()
        r = tera.TeraEdit.from_list(words, self.m).recall("alpha")
        gc.collect()
        self.assertEqual(shown(r).count("alpha"), 1)
        # Unresolved candidates hold no info list: none is read.
        c = first_cand(e.recall("alpha", options=R.DONT_RESOLVE))
        self.assertEqual(c.get_infos(), [])
        self.assertGreaterEqual(c.get_entry(), 0)
        # The map view of an index answers to the index: delete, make and load replace it.
        p = self.path("views.bin")
        self.assertGreaterEqual(e.dump(p), 0)
        for change in (lambda x: x.delete(), lambda x: x.make(self.write_words(["a"])),
                       lambda x: x.load(p)):
            index = tera.TeraEdit.from_list(words, self.m)
            view = index.get_tera_map()
            change(index)
            with self.assertRaisesRegex(ValueError, "^Invalid TeraMap object$"):
                view.normalize("a")
        index = tera.TeraEdit.from_list(words, self.m)
        view = index.get_tera_map()
        del index
        gc.collect()
        self.assertEqual(view.normalize("Ab"), self.m.normalize("Ab"))


class StringTableTest(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory() as folder:
            three = os.path.join(folder, "three.txt")
            with open(three, "w") as f:
                f.write("one\r\ntwo\nthree\n")
            t = tera.TeraIndex()
            made = tera.TeraIndex()
            packed = tera.TeraIndex()
            for call, expected in (
                    (lambda: t.get_size(), 0),
                    (lambda: t.list_make(["alpha", "beta"]), 2),
                    (lambda: [t.get_line(0), t.get_line(1), t.get_size()], ["alpha", "beta", 2]),
                    (lambda: made.make(three), 0),
                    (lambda: [made.get_line(i) for i in range(made.get_size())],
                     ["one", "two", "three"]),
                    (lambda: packed.make(three, compress=True), 0),
                    (lambda: [packed.get_line(i) for i in range(3)], ["one", "two", "three"]),
                    (lambda: tera.TeraIndex().list_make([]), 0)):
                self.assertEqual(call(), expected)
            for idx in (2, -1, 1 << 32):
                with self.assertRaisesRegex(RuntimeError, "^Function returned no string(: |$)"):
                    t.get_line(idx)
            with self.assertRaisesRegex(RuntimeError, "^Function returned no string(: |$)"):
                tera.TeraIndex().get_line(0)
            with self.assertRaisesRegex(plpie.FileError, "Function returned error code -2: ") as e:
                tera.TeraIndex().make(MISSING)
            self.assertEqual((e.exception.errno, e.exception.filename), (errno.ENOENT, MISSING))
            p = os.path.join(folder, "t.bin")
            self.assertGreaterEqual(t.dump(p), 0)
            for mode in range(4):
                loaded = tera.TeraIndex()
                self.assertGreaterEqual(loaded.load(p, mode), 0)
                self.assertEqual([loaded.get_line(0), loaded.get_line(1)], ["alpha", "beta"])
            check_failed_loads(self, loaded, lambda x: [x.get_size(), x.get_line(0)], p,
                               os.path.join(folder, "missing.bin"))
        # The constructor's usage is in the type's docstring, its signature is the type's.
        self.assertIn("Constructor: An empty string table", tera.TeraIndex.__doc__)
        self.assertEqual(str(inspect.signature(tera.TeraIndex)), "()")
        self.assertEqual(str(inspect.signature(tera.TeraEdit)), "(cfg, /, transform=None)")
        self.assertIn("ids count from 0", tera.TeraIndex.list_make.__doc__)
        self.assertIn("infos count from 1", tera.TeraEdit.from_list.__doc__)


class ResultTest(unittest.TestCase):
    def test_defaults_clamps_and_adds(self):
        r = tera.TeraResult()
        self.assertEqual([r.get_min_value(), r.get_num_cands(), r.get_max_dist(),
                          r.get_biggest(), r.num_cands(), r.get_string(), r.get_first_group()],
                         [50, 10, 255, 10000, 0, None, None])
        for kwargs, expected in (({"min_value": 256}, [255, 10, 255]),
                                 ({"max_dist": -1}, [50, 10, 255]),
                                 ({"num_cands": 0}, [50, 1, 255]),
                                 ({"num_cands": 2000000}, [50, 1000000, 255]),
                                 ({"min_value": -5}, [-5, 10, 255])):  # a setting, not an error
            r = tera.TeraResult(**kwargs)
            self.assertEqual([r.get_min_value(), r.get_num_cands(), r.get_max_dist()], expected,
                             kwargs)
        r = tera.TeraResult("query")
        self.assertEqual(r.get_string(), "query")
        self.assertEqual(r.add(40, 7), 0)
        self.assertIsNone(r.get_first_group())
        self.assertEqual(r.add(200, 7), 1)
        self.assertEqual(r.get_first_group().get_value(), 200)
        self.assertEqual(r.add(120, 8, ""), 1)
        r.high_first()
        c = first_cand(r)
        self.assertEqual((c.represent(), c.get_infos()), ("%%%UNDEF%%%", [7]))
        with self.assertRaisesRegex(RuntimeError, "^Function returned error code LARGE_MAX(: |$)"):
            c.get_entry()
        self.assertEqual(r.get_first_group().get_next().get_first_cand().represent(), "-BLANK-")
        self.assertEqual(r.add(90, 0xFFFFFFFE, "big"), 1)  # infos are unsigned 32-bit
        r.high_first()
        self.assertIn([90, [["big", [0xFFFFFFFE], None]]], walk(r))
        one = tera.TeraResult(num_cands=1)
        self.assertEqual(one.add(200, 7), 1)
        # The kernel refuses the new group at once (0): the limit is reached at 200.
        self.assertEqual(one.add(100, 8), 0)
        self.assertEqual((one.num_cands(), one.get_min_value()), (1, 200))

    def test_order_expand_strings_and_merge(self):
        m = compiled("default")
        words = ["x", "y", "z", "w", "alpha", "q", "r", "s", "alpha", "alpa", "alphx", "alp"]
        e = tera.TeraEdit.from_list(words, m)
        r = e.recall("alpha", min_value=0)
        r.high_first()
        values = [g[0] for g in walk(r)]
        self.assertGreater(len(values), 2)
        self.assertEqual(values, sorted(set(values), reverse=True))
        r.low_first()
        self.assertEqual([g[0] for g in walk(r)], sorted(set(values)))
        r = e.recall("alpha")
        r.high_first()
        self.assertEqual(first_cand(r).get_infos(), [5, 9])
        self.assertEqual(r.expand(), 0)
        c = first_cand(r)
        self.assertEqual([c.get_entry(), c.get_next().get_entry(), c.represent()],
                         [5, 9, "%%%UNDEF%%%"])
        table = tera.TeraIndex()
        table.list_make(["s%d" % i for i in range(12)])
        self.assertEqual(r.add_strings(table), 0)
        c = first_cand(r)
        self.assertEqual([c.represent(), c.get_next().represent()], ["s5", "s9"])
        a = e.recall("alpa", options=R.DONT_RESOLVE)
        b = e.recall("alph", options=R.DONT_RESOLVE)
        entries = {c[2] for _, cands in walk(a) + walk(b) for c in cands}
        merged = tera.TeraResult()
        self.assertEqual(merged.merge_unresolved(a, b), 0)
        got = [c[2] for _, cands in walk(merged) for c in cands]
        self.assertEqual(sorted(got), sorted(entries))  # each entry once
        self.assertIn(merged.get_string(), (None, ""))
        with self.assertRaisesRegex(ValueError, "cannot merge into itself"):
            merged.merge_unresolved(merged, a)

    def test_print_writes_through_c_stdio(self):
        child = run_child("from plpie import tera\n"
                          "r = tera.TeraResult(); r.add(200, 7, 'x'); r.add(100, 9)\n"
                          "n = r.print()\nprint('COUNT', n)\n")
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertIn("Info:00000007 Qual:200 String:`x'", child.stdout)
        self.assertIn("Info:00000009 Qual:100 String:`%%%UNDEF%%%'", child.stdout)
        self.assertIn("COUNT 2", child.stdout)


if __name__ == "__main__":
    unittest.main()
