"""Character maps, word and phrase measures, the text functions and the shared enumerations:
the cases the face itself decides (checks before the kernel, records, ownership of the map)."""
import base64
import gc
import os
import tempfile
import unittest

import plpie
from plpie import tera
from support import run_child

W = tera.WordOption


def ascii_map(*steps):
    config = tera.TeraMapConfig()
    config.set_tokens()
    for step in steps:
        getattr(config, step[0])(*step[1:])
    return config.compile()


class MapTest(unittest.TestCase):
    def test_config_builds_and_setters_change_nothing_by_default(self):
        self.assertEqual(tera.TeraMapConfig().compile().normalize("Abc"), "Abc")
        samples = ["Äbc x", "a-b", "ÖL 12", "q?r"]
        plain = ascii_map()
        for call, kwargs in (("complex_mappings", {}), ("map_specials", {}),
                             ("map_specials", {"wildcard": "?"})):
            config = tera.TeraMapConfig()
            config.set_tokens()
            self.assertEqual(getattr(config, call)(**kwargs), 0, (call, kwargs))
            m = config.compile()
            self.assertEqual([m.normalize(s) for s in samples],
                             [plain.normalize(s) for s in samples], (call, kwargs))

    def test_alternative_brackets(self):
        config = tera.TeraMapConfig()
        config.set_tokens()
        self.assertEqual(config.map_specials(alt_start="("), 0)
        m = config.compile()
        self.assertEqual(m.alt_len("a(b|c)d"), 3)  # ")" closes the group
        self.assertEqual(ascii_map().alt_len("a(b|c)d"), 7)
        with self.assertRaisesRegex(RuntimeError, "^Function returned error code -1(: |$)"):
            m.cmp("a(b|c)", "a(d|e)")  # both sides with alternatives
        with self.assertRaisesRegex(RuntimeError, "^Function returned error code -1(: |$)"):
            tera.TeraMapConfig().map_specials(alt_start="<")

    def test_compare_and_localize(self):
        m = ascii_map()
        for a, b, expected in (("abc", "abc", 0), ("ab", "abc", -1), ("abc", "abf", -3),
                               ("abf", "abc", 3), ("", "", 0)):
            self.assertEqual(m.compare(a, b), expected, (a, b))
        for string, text, infix in (("world", "hello world!", "world"), ("zz", "hello", ""),
                                    ("", "hello", ""), ("lo", "", "")):
            r = m.localize(string, text)
            self.assertEqual(r.prefix + r.infix + r.suffix, text)
            self.assertEqual(r.infix, infix)
        self.assertEqual(repr(m.localize("b", "a b c")),
                         "LocalizeMapResult(prefix='a ', infix='b', suffix=' c')")

    def test_debug_map_is_one_map_seen_twice(self):
        a, b = tera.TeraMap.get_debug_map(), tera.TeraMap.get_debug_map()
        self.assertIsNot(a, b)
        self.assertEqual(a.normalize("a.b"), "A B")
        self.assertEqual(a.normalize("é-x"), "E X")
        a.delete()
        with self.assertRaisesRegex(ValueError, "^Invalid TeraMap object$"):
            a.normalize("x")
        self.assertEqual(b.normalize("a.b"), "A B")
        self.assertEqual([b.normalize(f"a{c}b") for c in ".-/;'"], ["A B"] * 5)
        self.assertEqual(b.normalize("a,b"), "A,B")

    def test_tokenset_print_and_type_rules(self):
        self.assertIn("A-Z", tera.TeraMap.pl_get_tokenset("iso8859-1"))
        self.assertEqual(tera.TeraMap.pl_get_tokenset("iso8859-1", 256), "")
        with self.assertRaisesRegex(RuntimeError, "^Function returned no string(: |$)"):
            tera.TeraMap.pl_get_tokenset("latin1")
        with self.assertRaisesRegex(TypeError, "cannot create 'plpie.tera.TeraMap' instances"):
            tera.TeraMap()
        m = ascii_map(("map_upper",))
        for bad, error in ((lambda: m.normalize(None), TypeError),
                           (lambda: m.normalize(bytearray(b"x")), TypeError),
                           (lambda: m.tok_len("x", True), TypeError),
                           (lambda: tera.TeraMap.normalize(tera.TeraMapConfig(), "x"), TypeError)):
            with self.assertRaises(error):
                bad()
        lines = []

        class R:
            print_msg = lambda self, s: lines.append(s)  # noqa: E731
        reporter = plpie.AceReporter.factory(R())
        self.assertEqual(m.print(reporter), 0)
        self.assertGreater(len(lines), 1)
        child = run_child("from plpie import tera\nc = tera.TeraMapConfig(); c.set_tokens()\n"
                          "m = c.compile()\nprint('--', flush=True)\nprint(m.print())")
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertTrue(child.stdout.endswith("--\n0\n"), child.stdout)

    def test_make_teaser_refuses_none_words(self):
        m = ascii_map()
        self.assertIn("<b>", m.make_teaser("a b c", ["b"], "<", ">"))
        with self.assertRaisesRegex(ValueError, "^None at index 1 of argument 'words'$"):
            m.make_teaser("a b c", ["b", None])


class WordTest(unittest.TestCase):
    def setUp(self):
        self.map = ascii_map(("map_upper",))

    def test_cases_of_the_measures(self):
        w = tera.TeraWord("hello", self.map)
        self.assertEqual(w.length(), 5)
        self.assertTrue(0 <= w.leven("hallo") <= 255)
        self.assertEqual(w.leven("hallo", tera.EvalModel.UNKNOWN), 1)
        self.assertEqual(w.leven("hallo", 3), w.leven("hallo", 3, 0))  # a model EvalModel lacks
        bad = W.INSERT_PREFIX | W.DELETE_SUFFIX
        with self.assertRaisesRegex(RuntimeError, "^Function returned error code -1(: |$)"):
            w.leven("x", options=bad)
        self.assertIsNone(w.localize("x", options=bad))
        r = w.localize("say hallo")
        self.assertEqual((r.edit_seq, r.input_prefix, r.input_match, r.input_suffix,
                          r.reason_flags), (None, None, None, None, 0))
        self.assertIsNotNone(w.localize("say hallo", W.EDIT_SEQ | W.DECOMPOSE).input_match)
        s = w.subword_mark("say hello")
        self.assertEqual((s.edit, s.prefix, s.infix, s.suffix), ("", None, None, None))
        d = w.subword_mark("say hello", W.DECOMPOSE)
        self.assertEqual(d.prefix + d.infix + d.suffix, "say hello")
        with self.assertRaisesRegex(RuntimeError,
                                    "^TeraWord::wordMatch does not work with empty token string$"):
            tera.TeraWord("", self.map).subword_mark("x")
        self.assertEqual(tera.TeraWord("", self.map).sequence("x").match, 0)
        self.assertGreaterEqual(tera.TeraWord.measure_speed(), 1)
        self.assertEqual(tera.TeraWord("ab", self.map, "surplus").length(), 2)

    def test_phrases(self):
        ws = tera.TeraWords(["new", "york"], self.map)
        items = ws.phrase(["york", "new", "city"])
        self.assertEqual([(p.word, p.mate) for p in items], [("york", 1), ("new", 0), ("city", -1)])
        self.assertEqual(items[2].match, 0)
        self.assertEqual(ws.phrase([]), [])
        self.assertEqual([p.mate >= 0 for p in tera.TeraWords(["a", "b", "c"], self.map)
                          .phrase(["a", "c"])], [True, True])
        tie = tera.TeraWords(["abc", "abc", "x"], self.map).leven("abc")
        self.assertEqual((tie.opt_index, len(tie.values)), (0, 3))
        refused = ws.leven("new", options=W.INSERT_PREFIX | W.DELETE_SUFFIX)
        self.assertEqual((refused.opt_value, refused.opt_index, refused.values), (-1, -1, [0, 0]))
        self.assertEqual(tera.TeraWords(["a[b|c]"], self.map, no_glob=True).num_words(), 1)

    def test_refused_before_the_kernel(self):
        ws = tera.TeraWords(["a"], self.map)
        cases = [
            (lambda: tera.TeraWords(["a", None], self.map), ValueError,
             "^None at index 1 of argument 'queries'$"),
            (lambda: ws.phrase(["a", None]), ValueError, "^None at index 1 of argument 'words'$"),
            (lambda: ws.phrase(["a"], tera.EvalModel.UNKNOWN), ValueError,
             "^Model -1 has no scoring function"),
            (lambda: ws.phrase(["a"], 21), ValueError, "^Model 21 has no scoring function"),
            (lambda: tera.TeraWord("a", "map"), TypeError, "^Expected TeraMap for argument 'map'"),
            (lambda: tera.TeraWord(None, self.map), TypeError,
             "^Expected str or bytes for argument 'query' at position 0$"),
            (lambda: tera.TeraWord("a"), TypeError,
             "^None not allowed for required argument 'map'$"),
            (lambda: tera.TeraWord("a", tera.TeraMapConfig()), TypeError, "Expected TeraMap"),
            (lambda: tera.TeraWords("ab", self.map), TypeError, "list"),
            (lambda: ws.leven("a", tera.RescaleShape.NOT), TypeError, "Expected EvalModel"),
        ]
        for call, error, text in cases:
            with self.assertRaisesRegex(error, text):
                call()
        deleted = ascii_map()
        deleted.delete()
        with self.assertRaisesRegex(ValueError, "^Invalid TeraMap object$"):
            tera.TeraWord("a", deleted)

    def test_words_hold_their_map(self):
        m = ascii_map(("map_upper",))
        w, ws = tera.TeraWord("hello", m), tera.TeraWords(["new", "york"], m)
        expected = (w.leven("hallo"), ws.leven("york").values)
        del m
        gc.collect()
        self.assertEqual((w.leven("hallo"), ws.leven("york").values), expected)
        # A map deleted on purpose takes its words with it: refused, never read freed.
        m = ascii_map()
        w, ws = tera.TeraWord("x", m), tera.TeraWords(["x"], m)
        m.delete()
        for call in (lambda: w.leven("x"), lambda: ws.num_words()):
            with self.assertRaisesRegex(ValueError, "Invalid TeraWords? object"):
                call()
        debug_word = tera.TeraWord("a.b", tera.TeraMap.get_debug_map())
        self.assertEqual(debug_word.length(), 3)


class TextFunctionTest(unittest.TestCase):
    def test_text_functions(self):
        self.assertEqual(plpie.tera_real_len("ab[c|d]e"), 4)
        for pattern in ("ab[]", "ab[c"):
            with self.assertRaisesRegex(RuntimeError, "^Function returned error code -1(: |$)"):
                plpie.tera_real_len(pattern)
        for info, string, line in (("10", "Berlin", "0000000a\tBerlin"), ("x", "B", "00000000\tB"),
                                   ("-1", "B", "ffffffff\tB"), ("10", "", ""),
                                   ("10", "y" * 4000, "")):
            self.assertEqual(plpie.tera_entry(info, string), line, (info, string[:9]))
        split = plpie.tera_split("0000000a\tBerlin")
        self.assertEqual(repr(split), "TeraSplitResult(string='Berlin', info=10)")
        self.assertEqual(plpie.tera_split("0000000a\tBerlin", 10).info, 0)
        self.assertEqual(repr(plpie.tera_split("no tab")),
                         "TeraSplitResult(string='no tab', info=0)")
        with self.assertRaises(AttributeError):
            split.info = 3

    def test_base64_against_rfc_4648(self):
        for plain in ("", "f", "fo", "foo", "foob", "fooba", "foobar", "äöü€"):
            encoded = base64.b64encode(plain.encode()).decode()
            self.assertEqual(plpie.base64_encode(plain), encoded, plain)
            self.assertEqual(plpie.base64_decode(encoded), plain.encode(), plain)
        for rejected in ("Zg=", "=abc", "Zm9v!A==", "Z==="):
            with self.assertRaisesRegex(ValueError, "^Invalid base64 text"):
                plpie.base64_decode(rejected)

    def test_base64_round_trip_of_every_byte(self):
        # Every byte value alone, all of them in one run, NUL bytes in every position of a
        # group of three: what base64_decode answers encodes again to the same text.
        plains = [bytes([b]) for b in range(256)] + [bytes(range(256)), b"\0", b"\0\0",
                                                      b"a\0", b"\0ab", b"ab\0c", b"\xff\0\xfe"]
        for plain in plains:
            encoded = base64.b64encode(plain).decode()
            self.assertEqual(plpie.base64_encode(plain), encoded, plain)
            self.assertEqual(plpie.base64_decode(encoded), plain, plain)
            self.assertEqual(plpie.base64_encode(plpie.base64_decode(encoded)), encoded, plain)
            for other in (bytearray(plain), memoryview(plain)):
                self.assertEqual(plpie.base64_encode(other), encoded, (type(other), plain))
        # A text's UTF-8 bytes, its NUL characters with them.
        self.assertEqual(plpie.base64_encode("a\0\u00e9"),
                         base64.b64encode(b"a\0\xc3\xa9").decode())
        for wrong in (None, 5, ["x"], 2.5):
            with self.assertRaises(TypeError):
                plpie.base64_encode(wrong)
        with self.assertRaises(UnicodeEncodeError):
            plpie.base64_encode("\udc80")

    def test_eval_refuses_models_without_function(self):
        for model in (tera.EvalModel.UNKNOWN, 21, 1000):
            with self.assertRaisesRegex(ValueError, f"^Model {int(model)} has no scoring"):
                plpie.tera_eval(model, 5, 5, 5)
        for model in (3, 5, 19):
            self.assertTrue(0 <= plpie.tera_eval(model, 5, 4, 6) <= 255)
        with self.assertRaises(TypeError):
            plpie.tera_eval(tera.RecallOption.NO_GLOB, 5, 4, 6)

    def test_eval_answers_0_to_255_or_refuses_lengths_that_do_not_fit(self):
        # No length below 0, no match longer than the query or the entry (a match below 0 is
        # the query less more edits than it has); a raw model's value for lengths more than
        # 255 apart is held at 0.
        refused = [(0, 5, 6, 6), (7, 6, 6, 5), (0, -1, -1, 5), (7, 5, 5, -1), (10, 0, 1, 1),
                   (0, 5, 5, 0), (12, 2**31 - 1, 2**31 - 1, 5)]
        for model, q, m, e in refused:
            with self.assertRaisesRegex(ValueError, "^Lengths that do not fit together"):
                plpie.tera_eval(model, q, m, e)
        answered = [(1, 300, 0, 300, 0), (15, 1000, 3, 10, 0), (8, 10, 10, 10, 255),
                    (0, 5, -1, 5, 0), (1, 1, -7, 9, 247),
                    (9, 2**31 - 1, 2**31 - 1, 2**31 - 1, 255), (10, 0, 0, 0, 0)]
        for model, q, m, e, want in answered:
            self.assertEqual(plpie.tera_eval(model, q, m, e), want, (model, q, m, e))
        for model in range(21):
            for q, m, e in ((40, 0, 400), (400, 0, 40), (255, 255, 255), (3, 1, 300)):
                self.assertTrue(0 <= plpie.tera_eval(model, q, m, e) <= 255, (model, q, m, e))

    def test_files(self):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "r.tera")
            total = plpie.tera_random_file(out, 20, seed=3)
            with open(out) as f:
                lines = f.read().splitlines()
            self.assertEqual(len(lines), 20)
            self.assertEqual(sum(len(plpie.tera_split(l).string) for l in lines), total)
            self.assertEqual(plpie.tera_split(lines[5]).info, 5)
            templated = os.path.join(folder, "t.tera")
            self.assertGreater(plpie.tera_template_file(out, templated, 5), 0)
            empty = os.path.join(folder, "empty")
            open(empty, "w").close()
            # A failure on a file: the file's error, naming the first file.
            with self.assertRaisesRegex(plpie.FileError, "Function returned error code -1(: |$)"):
                plpie.tera_mix_files(empty, out, os.path.join(folder, "m"), 5)
            self.assertEqual(plpie.tera_mix_files(out, out, os.path.join(folder, "m"), 5), 0)
            self.assertEqual(plpie.tgrep("zzzz", os.path.join(folder, "missing")), 0)
            missing_folder = os.path.join(folder, "no", "such", "x.tera")
            for call in (lambda: plpie.tera_random_file(missing_folder, 3),
                         lambda: plpie.tera_template_file(out, missing_folder, 3),
                         lambda: plpie.tera_template_file(empty + "_missing", out, 3)):
                with self.assertRaisesRegex(plpie.FileError, "Cannot (write the|read the template) "
                                                             "file"):
                    call()
            self.assertFalse(os.path.exists(os.path.dirname(missing_folder)))

    def test_enumerations(self):
        table = [
            (tera.RecallOption, "Recall options for different tera structures (combinable "
             "bitmask)", {"NO_GLOB": 1, "TRANSPOSE": 2, "DONT_RESOLVE": 8, "SPLIT_AT_UNMAPPED": 16,
                          "NO_ALIAS": 4}),
            (tera.Algorithm, "Distance algorithm mode (TeraEval::Mode)", None),
            (tera.EvalModel, "Quality evaluation model (TeraEval::Model)", None),
            (tera.WordOption, "TeraWord comparison options (combinable bitmask)", None),
            (tera.RescaleShape, "Rescaling shape (RescaleShape)",
             {"IDENTITY": 0, "MANDATORY": 1, "OPTIONAL": 2, "FILTER": 3, "NOT": 4, "CUSTOM": 5,
              "RESCALE": 6}),
        ]
        for enum, doc, members in table:
            self.assertEqual((enum.__module__, enum.__doc__), ("plpie.tera", doc))
            if members:
                self.assertEqual({m.name: m.value for m in enum}, members)
        self.assertEqual([m.value for m in tera.Algorithm], list(range(22)))
        self.assertEqual(tera.Algorithm.SCAN, 21)
        self.assertEqual(tera.Algorithm.BLOCKEDIT, 19)
        self.assertEqual(tera.Algorithm.SUBWORD.__doc__,
                         "like BLOCKEDIT, but cost free jumps only at word boundaries")
        self.assertEqual([m.value for m in tera.EvalModel],
                         [-1, 0, 1, 2, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20])
        self.assertEqual(tera.EvalModel.ERRORS, 14)
        self.assertEqual(tera.RecallOption.NO_GLOB.__doc__,
                         "don't consider local alternatives and question marks")
        self.assertEqual(tera.WordOption.APPEND_MATCH, 65536)
        self.assertEqual(tera.WordOption.TRANSPOSE.__doc__, "allow transposition for cost 1")


if __name__ == "__main__":
    unittest.main()


class DocTest(unittest.TestCase):
    def test_every_type_and_method_has_its_text(self):
        types = [tera.TeraMapConfig, tera.TeraMap, tera.TeraTransform, tera.TeraRescale,
                 tera.TeraWord, tera.TeraWords]
        for t in types:
            self.assertTrue(t.__doc__, t)
            for name, member in vars(t).items():
                if name.startswith("__"):
                    continue
                doc = getattr(t, name).__doc__
                self.assertTrue(doc.startswith(f"{t.__name__}.{name}\n"), (t, name, doc))
        for name in ("tera_real_len", "tera_random_file", "tera_mix_files", "tera_template_file",
                     "base64_encode", "base64_decode", "tera_eval", "tera_entry", "tera_split",
                     "tgrep"):
            self.assertEqual(getattr(plpie, name).__doc__, getattr(plpie, name)("?"))
        self.assertEqual(plpie.tera_real_len.__doc__,
                         "plpie.tera_real_len\nReturns the length of a string that may include "
                         "local\ncharacter alternatives. If brackets are unbalanced, returns -1.\n"
                         "0. string (str)  String with possible [a|b] alternatives")
        for record in (tera.TeraSplitResult, tera.LocalizeMapResult, tera.LocalizeResult,
                       tera.WordMatchResult, tera.SequenceResult, tera.PhraseMatch,
                       tera.WordsResult):
            self.assertTrue(record.__doc__.startswith("Result of") or
                            record.__doc__.startswith("Single word"), record)
