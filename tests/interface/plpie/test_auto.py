"""The automaton word index: the cases the face decides (infos, limits of completion and
intervals, decomposition's joins, what an index never built answers, checks before the kernel,
results that outlive their index), the file round trips and the temporary files of a build."""
import os
import stat
import tempfile
import unittest

import plpie
from plpie import tera
from maps import compiled
from support import check_file_round_trip, run_child
from test_tera_oracle import walk

A = tera.AutoBuildOption
R = tera.RecallOption
MISSING = "/nonexistent/folder/file"


class Alias:
    def __init__(self, to, alias, penalty=0):
        self.to, self.alias, self.penalty = to, alias, penalty


def after_import(stdout):
    """A child's output (its import prints nothing)."""
    return stdout


def first_cand(result):
    return result.get_first_group().get_first_cand()


def shown(result):
    return [c[0] for _, cands in walk(result) for c in cands]


class AutoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.m = compiled("default")
        cls.folder = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def test_automaton_cases(self):
        a = tera.TeraAuto.from_list(["new", "york", "newark"], self.m, options=A.REVERSE)
        many = tera.TeraAuto.from_list(["a"] + ["a%05d" % i for i in range(12000)], self.m)
        table = tera.TeraIndex()
        table.list_make(["alpha", "beta"])
        from_table = tera.TeraAuto.from_tera_index(table, self.m)
        plain = tera.TeraAuto.from_list(["new", "york"], self.m)
        for call, expected in (
                # Infos count from 1 for a list, from 0 (the table's ids) for a table.
                (lambda: [first_cand(a.exact(w)).get_infos() for w in ("new", "york", "newark")],
                 [[1], [2], [3]]),
                (lambda: first_cand(from_table.exact("alpha")).get_infos(), [0]),
                (lambda: [a.get_string(i) for i in (1, 2, 3, 4, -1)],
                 ["new", "york", "newark", None, None]),
                (lambda: [plain.get_string(i) for i in range(4)], [None] * 4),
                (lambda: "newark" in a.complete("new", 10), True),
                (lambda: len(a.complete("new", 0)) <= 1, True),
                (lambda: len(a.complete("new", 1)) <= 1, True),
                (lambda: len(many.complete("a", 50000)), 10000),
                (lambda: many.complete("a", 3), ["a", "a00000", "a00001"]),
                (lambda: many.complete("a00001", 3), ["a00001"]),
                (lambda: a.complete("n"), []),  # the prefix must be an entry
                (lambda: a.complete("nex"), []),
                (lambda: a.complete("nework"), []),
                # What the docstring promises is what the call does: a prefix that is no
                # entry completes nothing, and interval lists the entries it begins.
                (lambda: "itself an entry" in tera.TeraAuto.complete.__doc__, True),
                (lambda: a.interval("ne", strings=True).num_cands(), 2),
                (lambda: many.interval("a", 3).num_cands(), 3),
                (lambda: many.interval("a", 3, strings=True).num_cands(), 3),
                (lambda: len(shown(a.interval("ne", maxstrings=1, strings=True))), 1),
                (lambda: "york" in shown(a.recall("yrok", max_edit=2)), True),
                (lambda: walk(a.recall("yrok", tera.Algorithm.LEVENSHTEIN, max_edit=0)),
                 walk(a.recall("yrok", tera.Algorithm.EXACT, max_edit=0))),
                (lambda: walk(a.recall("york", tera.Algorithm.LEVENSHTEIN, max_edit=0)),
                 walk(a.recall("york", tera.Algorithm.EXACT, max_edit=0))),
                (lambda: walk(a.recall("yrok", options=R.NO_GLOB | R.TRANSPOSE)),
                 walk(a.recall("yrok", options=3))),
                (lambda: a.get_num_paths(), 4),  # path 0 is the empty string
                (lambda: 0 < a.get_capacity() <= 100, True),
                (lambda: [a.get_entry(i) for i in range(4)], ["", "new", "newark", "york"]),
                (lambda: a.get_tera_map().normalize("Ab"), self.m.normalize("Ab"))):
            self.assertEqual(call(), expected)
        # A path the automaton does not hold is refused as a sequence refuses an index.
        for index, idx in ((a, -1), (a, 4), (a, 1 << 40), (tera.TeraAuto(self.m), 0)):
            with self.assertRaisesRegex(IndexError, "out of range"):
                index.get_entry(idx)

    def test_decompose_joins_with_the_first_separator_character(self):
        words = ["new", "york", "newark"]
        a = tera.TeraAuto.from_list(words, self.m)
        r = a.decompose("newyork", sep="+-")
        self.assertIn("new+york", shown(r))
        c = r.get_first_group().get_first_cand()
        while c is not None:
            self.assertEqual((c.get_infos(), c.get_entry()), ([], 0))
            c = c.get_next()
        self.assertIn("new;york", shown(a.decompose("newyork", sep=None)))
        self.assertIn("new;york", shown(a.decompose("newyork")))
        self.assertIn("newyork", shown(a.decompose("newyork", sep="")))
        self.assertEqual(a.decompose("").num_cands(), 0)
        # Aliases never take part, whatever the options say: an alias string is an entry of
        # its own, never a way to its target.
        aliased = tera.TeraAuto.from_list(words, self.m, aliases=[Alias("york", "yawk")])
        self.assertIn("york|yawk", shown(aliased.recall("yawk")))
        for options in (0, R.DONT_RESOLVE, R.TRANSPOSE):
            for query in ("newyawk", "newyork", "newarkyawk"):
                r = walk(aliased.decompose(query, options=options))
                self.assertEqual(r, walk(aliased.decompose(query, options=options | R.NO_ALIAS)))
                self.assertFalse([s for _, cands in r for s, _, _ in cands if "|" in s], r)
        self.assertIn("new;yawk", shown(aliased.decompose("newyawk")))

    def test_scan_of_no_word_and_the_never_built_index(self):
        a = tera.TeraAuto.from_list(["new", "york"], self.m)
        for text in ("", " ", "  \t ", "\n"):
            with self.assertRaisesRegex(RuntimeError, "^Function returned no object(: |$)"):
                a.scan(text)
        with self.assertRaisesRegex(RuntimeError, "^Function returned no object(: |$)"):
            a.scan("--", add_sep="-")
        empty = tera.TeraAuto(self.m)
        for call, expected in (
                (lambda: empty.exact("new").num_cands(), 0),
                (lambda: empty.interval("n").num_cands(), 0),
                (lambda: empty.recall("new").num_cands(), 0),
                (lambda: empty.decompose("newyork").num_cands(), 0),
                (lambda: empty.complete("n"), []),
                (lambda: empty.scan("new york").get_num_nodes(), 0),
                (lambda: empty.get_string(1), None),
                (lambda: empty.get_capacity(), 0),
                (lambda: empty.get_num_paths(), 0),
                # The index's own map, the constructor's copy, never a wrapped null.
                (lambda: empty.get_tera_map().normalize("Ab"), self.m.normalize("Ab"))):
            self.assertEqual(call(), expected)

    def test_print_and_dump_without_reporter_are_silent(self):
        child = run_child(
            "from plpie import tera\n"
            "m = tera.TeraMapConfig().compile()\n"
            "a = tera.TeraAuto.from_list(['new', 'york'], m)\n"
            "print('printed', a.print(), tera.TeraAuto(m).print())\n")
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertRegex(after_import(child.stdout), r"^printed -?\d+ -?\d+\n$")

    def test_round_trips(self):
        words = ["new", "york", "newark", "boston", "newton"] * 2
        a = tera.TeraAuto.from_list(words, self.m, options=A.REVERSE | A.BIDIRECT)
        queries = ["nwe", "yrok", "bostn", "newtn", "x"]

        def answers(index):
            return ([walk(index.recall(q)) for q in queries],
                    [index.complete(q[:2]) for q in queries],
                    [index.get_string(i) for i in range(1, 7)],
                    walk(index.decompose("newyork")), index.get_num_paths())

        expected = check_file_round_trip(self, tera.TeraAuto, a, answers, self.path("a.bin"),
                                         tera.TeraEdit.from_list(["new"], self.m), MISSING,
                                         lambda: tera.TeraAuto(self.m))
        # The same words as word-list lines through make (infos i + 1 in base 16).
        w = self.path("a.txt")
        with open(w, "w", encoding="utf-8") as f:
            f.writelines("%x\t%s\n" % (i + 1, s) for i, s in enumerate(words))
        made = tera.TeraAuto(self.m)
        self.assertEqual(made.make(w, self.m, options=A.REVERSE | A.BIDIRECT), 6)
        self.assertEqual(answers(made), expected)
        with self.assertRaisesRegex(RuntimeError, "File not found|not"):
            tera.TeraAuto(self.m).make(MISSING)

    def test_make_keeps_its_temporary_files_off_the_input_folder(self):
        # The input's folder is read-only and holds files of the kernel's spill names; the
        # build's own temporary folder is gone afterwards.
        ro = self.path("ro")
        tmp = self.path("tmp")
        os.makedirs(ro)
        os.makedirs(tmp)
        src = os.path.join(ro, "words.txt")
        with open(src, "w") as f:
            f.writelines("%s\n" % w for w in ("new", "york", "newark"))
        with open(os.path.join(ro, "words.000.tmp"), "w") as f:
            f.write("keep")
        os.chmod(ro, stat.S_IRUSR | stat.S_IXUSR)
        try:
            child = run_child(
                "from plpie import tera\n"
                "a = tera.TeraAuto(tera.TeraMapConfig().compile())\n"
                "print(a.make(%r), a.complete('new'))\n" % src, {"TMPDIR": tmp})
            self.assertEqual(child.returncode, 0, child.stderr)
            self.assertEqual(after_import(child.stdout), "4 ['new', 'newark']\n")
            self.assertEqual(sorted(os.listdir(ro)), ["words.000.tmp", "words.txt"])
            with open(os.path.join(ro, "words.000.tmp")) as f:
                self.assertEqual(f.read(), "keep")
            self.assertEqual(os.listdir(tmp), [])
        finally:
            os.chmod(ro, stat.S_IRWXU)

    def test_results_graphs_and_views_answer_to_their_index(self):
        a = tera.TeraAuto.from_list(["new", "york"], self.m)
        r, g, view = a.recall("nwe"), a.scan("new york"), a.get_tera_map()
        d = a.decompose("newyork")
        group = r.get_first_group()
        self.assertEqual(r.num_cands(), 1)
        w = self.path("b.txt")
        with open(w, "w") as f:
            f.write("boston\n")
        self.assertEqual(a.make(w), 2)
        for call in (r.num_cands, g.get_num_nodes, lambda: view.normalize("a"), group.get_value,
                     d.num_cands):
            with self.assertRaisesRegex(ValueError, "^Invalid Tera"):
                call()
        self.assertEqual(shown(a.recall("bostn")), ["boston"])
        r2, g2 = a.recall("bostn"), a.scan("boston")
        a.delete()
        for call in (r2.num_cands, g2.get_num_nodes, lambda: a.recall("x")):
            with self.assertRaisesRegex(ValueError, "^Invalid Tera"):
                call()

    def test_checks_before_the_kernel(self):
        a = tera.TeraAuto.from_list(["new"], self.m)
        edit = tera.TeraEdit.from_list(["new"], self.m)
        for call, error, text in (
                (lambda: a.recall(None), TypeError, "argument 'query'"),
                (lambda: a.recall("a", 99), ValueError, "^TeraAuto.recall: unknown mode 99$"),
                (lambda: a.recall("a", -1), ValueError, "unknown mode -1"),
                (lambda: a.recall("a", 1, tera.EvalModel.UNKNOWN), ValueError,
                 "^TeraAuto.recall: unknown model -1$"),
                (lambda: a.scan("a b", model=99), ValueError, "^TeraAuto.scan: unknown model 99"),
                (lambda: a.recall("a", options=1 << 40), OverflowError, ""),
                (lambda: tera.TeraAuto.recall(edit, "a"), TypeError, "doesn't apply"),
                (lambda: tera.TeraAuto.from_list(["a", None], self.m), ValueError,
                 "None at index 1 of argument 'lines'"),
                (lambda: tera.TeraAuto.from_list(["a"], None), TypeError, "argument 'cfg'"),
                (lambda: tera.TeraAuto.from_list(["a"], self.m, aliases="x"), TypeError,
                 "aliases"),
                (lambda: tera.TeraAuto.from_list(["a"], self.m, options=1 << 40), OverflowError,
                 ""),
                (lambda: tera.TeraAuto.from_tera_index(edit, self.m), TypeError, ""),
                (lambda: tera.TeraAuto(None), TypeError, "argument 'cfg'"),
                (lambda: a.complete(None), TypeError, "argument 'string'"),
                (lambda: a.decompose("x", sep=5), TypeError, "argument 'sep'")):
            with self.assertRaisesRegex(error, text):
                call()
        # A mode that the automaton has no walk for fails in the kernel (after its warning).
        for mode in (tera.Algorithm.BIPOS, tera.Algorithm.BIGRAMS, tera.Algorithm.SCAN):
            with self.assertRaisesRegex(RuntimeError, "^Function returned no object(: |$)"):
                a.recall("new", mode)
        # Extreme limits reach the kernel as the values they are and answer soundly.
        self.assertEqual(a.interval("n", -5).num_cands(), 0)
        self.assertEqual(shown(a.recall("nwe", max_edit=9)), shown(a.recall("nwe", max_edit=3)))
        self.assertEqual(a.complete("new", -3), ["new"])

    def test_aliases_and_build_options(self):
        a = tera.TeraAuto.from_list(["new", "york"], self.m, aliases=[Alias("york", "yawk")])
        self.assertIn("york|yawk", shown(a.recall("yawk")))
        self.assertNotIn("york|yawk", shown(a.recall("yawk", options=R.NO_ALIAS)))

        class NoPenalty:
            to, alias = "york", "yawk"
        with self.assertRaisesRegex(AttributeError, "penalty"):
            tera.TeraAuto.from_list(["york"], self.m, aliases=[NoPenalty()])
        bare = tera.TeraAuto.from_list(["new", "york"], self.m, options=A.NO_INFO)
        self.assertEqual(bare.get_num_paths(), 3)
        self.assertEqual(tera.AutoBuildOption.__doc__, "TeraAuto build options (combinable bitmask)")
        self.assertEqual([(m.name, int(m)) for m in tera.AutoBuildOption],
                         [("REVERSE", 1), ("INWORD", 2), ("BIDIRECT", 4), ("NO_INFO", 8),
                          ("ALLOW_WILD", 16), ("PATH_COMPRESS", 32)])

    def test_every_new_type_and_method_has_its_docstring(self):
        for t in (tera.TeraAuto, tera.TeraMulti, tera.TeraMultiAlias, tera.TeraScanGraph,
                  tera.TeraScanNode, tera.TeraScanEdge):
            self.assertTrue(t.__doc__, t)
            for name, m in vars(t).items():
                if name.startswith("__"):
                    continue
                doc = getattr(t, name).__doc__
                self.assertTrue(doc.startswith(f"{t.__name__}.{name}"), (t, name, doc))
                self.assertGreater(len(doc), len(t.__name__) + len(name) + 2, (t, name))
        self.assertIn("infos count from 1", tera.TeraAuto.from_list.__doc__)
        self.assertIn("infos count from 0", tera.TeraMulti.from_list.__doc__)
        self.assertIsInstance(plpie.tera.TeraAuto.recall.__doc__, str)


if __name__ == "__main__":
    unittest.main()
