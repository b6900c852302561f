"""The multi-word record index and the decompose-alias generator: infos from 0, the separator
checks and reads, the fixed recall settings, what an automaton-backed index writes, the file
round trips, and lists that a build reads without changing them."""
import os
import tempfile
import unittest

from plpie import tera
from maps import compiled
from support import check_file_round_trip, run_child
from test_tera_oracle import walk

M = tera.MultiRecallOption
B = tera.MultiBuildOption
MISSING = "/nonexistent/folder/file"


def best(result):
    """The first candidate of the best group (the recall leaves its groups lowest first)."""
    result.high_first()
    return result.get_first_group().get_first_cand()


class MultiTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.m = compiled("default")
        cls.folder = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def test_multi_word_cases(self):
        lines = ["main street", "high street"]
        mw = tera.TeraMulti.from_list(lines, self.m)
        r = mw.recall("hihg street", options=M.SINGLE | M.EXACT)
        for call, expected in (
                (lambda: best(mw.recall("main street")).get_infos(), [0]),  # from 0
                (lambda: best(mw.recall("hihg street", options=M.TRANSPOSE)).get_infos(), [1]),
                (lambda: best(mw.recall("hihg street", min_value=100)).get_infos(), [1]),
                (lambda: mw.num_records(), 3),  # record 0 is the empty one
                (lambda: mw.get_multiword(-1), None),
                (lambda: mw.get_multiword(mw.num_records()), None),
                (lambda: mw.get_multiword(0), ""),
                (lambda: mw.get_multiword(1 << 40), None),
                (lambda: sorted(mw.get_multiword(i) for i in (1, 2)),
                 [" high street", " main street"]),
                (lambda: mw.get_sep(), " "),
                (lambda: tera.TeraMulti(self.m, ",").get_sep(), ","),
                (lambda: tera.TeraMulti(self.m, ";-+").get_sep(), ";"),
                (lambda: tera.TeraMulti(self.m, "").get_sep(), ""),
                (lambda: tera.TeraMulti(self.m).get_sep(), " "),
                (lambda: mw.words(self.path("w.txt")), 0),  # an automaton writes no word list
                (lambda: tera.TeraMulti(self.m, use_auto=1).words(self.path("w2.txt")), 0),
                (lambda: mw.get_tera_map().normalize("Ab"), self.m.normalize("Ab")),
                (lambda: (r.get_string(), r.get_num_cands(), r.get_max_dist()),
                 ("hihg street", 100, 70)),
                (lambda: r.get_min_value() >= 150, True),
                (lambda: mw.stat(), mw.stat(None))):
            self.assertEqual(call(), expected)
        # The build trims and splits what it reads; the Python strings stay as they were.
        self.assertEqual(lines, ["main street", "high street"])
        self.assertEqual([len(s) for s in lines], [11, 11])
        listed = ["  a b  ", "ä b", "c-d e"]
        tera.TeraMulti.from_list(listed, self.m, " -")
        self.assertEqual(listed, ["  a b  ", "ä b", "c-d e"])

    def test_separator_and_argument_checks(self):
        mw = tera.TeraMulti.from_list(["main street"], self.m)
        for call, error, text in (
                (lambda: tera.TeraMulti.from_list(["a b"], self.m, ""), ValueError,
                 r"^At least one separator must be given\.$"),
                (lambda: tera.TeraMulti.from_list(["a b"], self.m, separators=""), ValueError,
                 r"^At least one separator must be given\.$"),
                (lambda: tera.TeraMulti.from_list(["a", None], self.m), ValueError,
                 "None at index 1 of argument 'lines'"),
                (lambda: tera.TeraMulti.from_list(["a"], None), TypeError, "argument 'cfg'"),
                (lambda: tera.TeraMulti.from_list(["a"], self.m, aliases=3), TypeError,
                 "aliases"),
                (lambda: tera.TeraMulti.from_list(["a"], self.m, options=1 << 40), OverflowError,
                 ""),
                (lambda: mw.recall("a", -1), ValueError, "^TeraMulti.recall: unknown model -1$"),
                (lambda: mw.recall("a", 99), ValueError, "unknown model 99"),
                (lambda: mw.recall(None), TypeError, "argument 'query'"),
                (lambda: tera.TeraMulti(None), TypeError, "argument 'config'"),
                (lambda: tera.TeraMulti.recall(tera.TeraAuto(self.m), "a"), TypeError, ""),
                (lambda: tera.TeraMulti(self.m).make(MISSING), RuntimeError, "")):
            with self.assertRaisesRegex(error, text):
                call()
        self.assertEqual(tera.TeraMulti.from_list(["a b"], self.m, None).get_sep(), " ")
        # A failed build keeps no pointer to the map it was given.
        other = compiled("upper")
        with self.assertRaises(RuntimeError):
            mw.make(MISSING, other)
        other.delete()
        del other
        self.assertEqual(mw.recall("main street").num_cands(), 0)
        self.assertEqual(mw.get_tera_map().normalize("Ab"), self.m.normalize("Ab"))
        # A failed load raises and leaves the index as it was: a fresh one answers as before.
        bare = tera.TeraMulti(self.m)
        with self.assertRaises(FileNotFoundError):
            bare.load(MISSING)
        self.assertEqual((bare.num_records(), bare.get_multiword(0)), (0, None))
        self.assertEqual(bare.recall("main street").num_cands(), 0)
        self.assertEqual(bare.get_tera_map().normalize("Ab"), self.m.normalize("Ab"))
        empty = tera.TeraMulti(self.m)
        self.assertEqual((empty.num_records(), empty.get_multiword(0)), (0, None))
        self.assertEqual(empty.recall("main street").num_cands(), 0)

    def test_silent_without_reporter_and_the_alias_generator_warning(self):
        child = run_child(
            "from plpie import tera\n"
            "m = tera.TeraMapConfig().compile()\n"
            "mw = tera.TeraMulti.from_list(['main street', 'high street'], m)\n"
            "print('stat', mw.stat())\n"
            "g = tera.TeraMultiAlias(m, '', '')\n"
            "try:\n"
            "    g.initialize()\n"
            "except RuntimeError as e:\n"
            "    print('raised', e)\n")
        self.assertEqual(child.returncode, 0, child.stderr)
        # The kernel's warning is the failure's reason; nothing else is printed.
        self.assertEqual(child.stdout,
                         "stat 0\nraised Function returned error code -1: Cannot initialize "
                         "decompose alias generator due to invalid files: input file '', output "
                         "file ''\n")

    def test_alias_generator(self):
        log = self.path("queries.log")
        aliases = self.path("aliases.txt")
        with open(log, "w") as f:
            f.write("newyork\n")
        g = tera.TeraMultiAlias(self.m, log, aliases, 10, None, 1, 0)
        self.assertEqual(g.initialize(), 1)
        for entry in ("new york", "new york", "new york hotels"):
            self.assertGreaterEqual(g.process_entry(entry), 0)
        self.assertEqual(g.dump(1), 1)
        with open(aliases) as f:
            self.assertEqual(f.read().split("\n")[0].split("\t"), ["new york", "10", "newyork"])
        self.assertEqual(g.dump(1), 0)  # never twice
        g.delete()
        with self.assertRaisesRegex(ValueError, "^Invalid TeraMultiAlias object$"):
            g.dump(1)
        with self.assertRaisesRegex(RuntimeError, "^Function returned error code -1(: |$)"):
            tera.TeraMultiAlias(self.m, MISSING, aliases).initialize()

    def test_round_trips(self):
        lines = ["main street", "high street", "station road", "church lane", "high road"]
        queries = ["hihg street", "main stret", "station", "chruch lane", "road"]
        options = [0, M.SINGLE, M.SINGLE | M.EXACT, M.SINGLE | M.COMPLETE, M.TRANSPOSE]

        def answers(index):
            return [[walk(index.recall(q, options=o)) for o in options] for q in queries]

        mw = tera.TeraMulti.from_list(lines, self.m)
        expected = check_file_round_trip(self, tera.TeraMulti, mw, answers, self.path("m.bin"),
                                         tera.TeraAuto.from_list(["main"], self.m), MISSING,
                                         lambda: tera.TeraMulti(self.m))
        # Written back as lines and built again with the settings of a list build.
        w = self.path("m.txt")
        self.assertEqual(mw.write(w), 0)
        with open(w) as f:
            self.assertEqual(len(f.read().splitlines()), len(lines))
        made = tera.TeraMulti(self.m, " ", None, 1)
        # A list of fewer than 20 lines is built without frequent words.
        self.assertEqual(made.make(w, self.m, filter=3, refine=400, secondary=" ", intervals=60,
                                   freq_limit=0), 0)
        self.assertEqual(made.num_records(), mw.num_records())
        self.assertEqual(answers(made), expected)

    def test_views_and_results_answer_to_their_index(self):
        mw = tera.TeraMulti.from_list(["main street", "high street"], self.m)
        view, r = mw.get_tera_map(), mw.recall("main street")
        w = self.path("n.txt")
        with open(w, "w") as f:
            f.write("00000007\tstation road\n")
        self.assertEqual(mw.make(w, view, freq_limit=0), 0)  # its own map's view: keep it
        for call in (lambda: view.normalize("a"), r.num_cands):
            with self.assertRaisesRegex(ValueError, "^Invalid Tera"):
                call()
        self.assertEqual(best(mw.recall("station road")).get_infos(), [7])
        r2 = mw.recall("station road")
        mw.delete()
        for call in (r2.num_cands, mw.num_records):
            with self.assertRaisesRegex(ValueError, "^Invalid Tera"):
                call()
        self.assertEqual([(m.name, int(m)) for m in B][:3],
                         [("UNIQUIFY", 1), ("MAKE_INFO", 2), ("HAS_PHONETICS", 8)])
        self.assertEqual(int(M.DECOMPOSE), 4194304)


if __name__ == "__main__":
    unittest.main()
