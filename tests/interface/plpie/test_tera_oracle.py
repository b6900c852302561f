"""The central check of the text-search types: seeded random words and phrases through Python
give the same answers as the same calls made straight to the kernel (kernel_oracle)."""
import random
import re
import unittest

import plpie
from plpie import tera
from maps import compiled, oracle_args
from oracle import Oracle

W = tera.WordOption
ALPHABETS = ["ab", "abc", "aab", "äöüa", "ÄaOöß", "xyz?", "ab*", "Ab-c."]
OPTION_BITS = [0, W.NO_GLOB, W.TRANSPOSE, W.EDIT_SEQ, W.DECOMPOSE, W.INSERT_PREFIX,
               W.INSERT_SUFFIX, W.DELETE_PREFIX, W.DELETE_SUFFIX, W.LONGEST, W.MATCH_LAST,
               W.INCL_UNMAP, W.SHORTTAB, W.TABLEAU, W.APPEND_MATCH]
MODELS = [int(m) for m in tera.EvalModel] + [3, 5, 19]
MEASURES = ["leven", "subset", "subword", "superset", "lcs", "count", "blockedit", "bigrams"]
MARKS = ["subset_mark", "leven_mark", "lcs_mark", "count_mark"]


def random_word(rng, max_len=7):
    if rng.random() < 0.08:
        return ""
    alphabet = rng.choice(ALPHABETS)
    word = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, max_len)))
    if rng.random() < 0.1:  # a group of local alternatives
        at = rng.randint(0, len(word))
        word = word[:at] + "[a|b]" + word[at:]
    # A lone "?" as the first argument is the call protocol's help request.
    return "??" if word == "?" else word


def random_options(rng):
    options = 0
    for _ in range(rng.randint(0, 3)):
        options |= int(rng.choice(OPTION_BITS))
    return options


def code_of(call):
    """The call's value, or the kernel's error code that the face raised."""
    try:
        return call()
    except RuntimeError as e:
        m = re.fullmatch(r"Function returned error code (-?\d+)", str(e))
        if not m:
            raise
        return int(m.group(1))


def fields(record, names):
    return None if record is None else [getattr(record, n) for n in names]


LOCALIZE = ["norm_quality", "raw_value", "reason_flags", "insert_prefix", "insert_suffix",
            "delete_prefix", "delete_suffix", "edit_seq", "input_prefix", "input_match",
            "input_suffix"]
SUBWORD = ["from_pos", "to_pos", "match", "quality", "edit", "prefix", "infix", "suffix"]


def levenshtein(a, b):
    row = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, cb in enumerate(b, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (ca != cb))
    return row[len(b)]


class KernelOracleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.oracle = Oracle()
        cls.maps = {name: compiled(name) for name in ("default", "upper", "deaccent", "globs",
                                                     "debug")}

    @classmethod
    def tearDownClass(cls):
        cls.oracle.close()

    def word_answers(self, m, query, text, options, model):
        w = tera.TeraWord(query, m)
        out = {"length": w.length()}
        for name in MEASURES:
            out[name] = code_of(lambda: getattr(w, name)(text, model, options))
        for name in MARKS:
            out[name] = getattr(w, name)(text, options)
        out["localize"] = fields(w.localize(text, options), LOCALIZE)
        s = w.sequence(text, model, options)
        out["sequence"] = None if s is None else [s.match, s.edit]
        try:
            out["subword_mark"] = fields(w.subword_mark(text, options), SUBWORD)
        except RuntimeError as e:
            self.assertEqual(str(e), "TeraWord::wordMatch does not work with empty token string")
            out["subword_mark"] = "empty"
        return out

    def test_word_measures_equal_the_kernel(self):
        rng = random.Random(20261217)
        for round_ in range(400):
            name = rng.choice(list(self.maps))
            query, text = random_word(rng), random_word(rng, 12)
            options, model = random_options(rng), rng.choice(MODELS)
            mine = self.word_answers(self.maps[name], query, text, options, model)
            theirs = self.oracle.ask("word", query=query, text=text, options=options, model=model,
                                     **oracle_args(name))
            self.assertEqual(mine, theirs, (round_, name, query, text, options, model))

    def test_phrase_measures_equal_the_kernel(self):
        rng = random.Random(169)
        for round_ in range(250):
            name = rng.choice(list(self.maps))
            queries = [random_word(rng) or "x" for _ in range(rng.randint(1, 4))]
            words = [random_word(rng) for _ in range(rng.randint(0, 5))]
            text = " ".join(random_word(rng) for _ in range(rng.randint(1, 3)))
            options = random_options(rng) & (W.NO_GLOB | W.TRANSPOSE | W.INSERT_PREFIX |
                                             W.INSERT_SUFFIX | W.DELETE_PREFIX | W.DELETE_SUFFIX)
            model = rng.choice(MODELS)
            phrase_model = rng.choice([m for m in MODELS if m >= 0])
            ws = tera.TeraWords(queries, self.maps[name])
            mine = {"num_words": ws.num_words(),
                    "phrase": [[p.word, p.mate, p.match]
                               for p in ws.phrase(words, phrase_model, options)]}
            for measure in ("leven", "lcs", "count"):
                r = getattr(ws, measure)(text, model, options)
                mine[measure] = [r.opt_value, r.opt_index, r.values]
            theirs = self.oracle.ask("words", queries=queries, words=words, text=text,
                                     options=options, model=model, phrase_model=phrase_model,
                                     **oracle_args(name))
            self.assertEqual(mine, theirs, (round_, name, queries, words, text, options, model))

    def test_map_operations_equal_the_kernel(self):
        rng = random.Random(104)
        model_names = [None, "MEAN", "maximum", "QUERY", "nosuchmodel"]
        for round_ in range(300):
            name = rng.choice(list(self.maps))
            m = self.maps[name]
            a, b = random_word(rng), " ".join(random_word(rng) for _ in range(rng.randint(1, 3)))
            if rng.random() < 0.3:
                a = b[rng.randint(0, len(b)):][:3]  # a part of b
                a = "??" if a == "?" else a
            no_glob = rng.randint(0, 1)
            flags = rng.choice([0, 1, 2, 3])
            model = rng.choice(model_names)
            words = [w for w in (random_word(rng) for _ in range(rng.randint(0, 2))) if w]
            kw = {"no_glob": bool(flags & 1), "transpose": bool(flags & 2)}
            r = m.localize(a, b)
            mine = {"normalize": m.normalize(a, no_glob=no_glob),
                    "compare": m.compare(a, b, no_glob),
                    "tok_len": code_of(lambda: m.tok_len(a, no_glob)),
                    "alt_len": code_of(lambda: m.alt_len(a, no_glob)),
                    "contains": code_of(lambda: m.contains(a, b, no_glob)),
                    "cmp": code_of(lambda: m.cmp(a, b, model, **kw)),
                    "mcmp": code_of(lambda: m.mcmp(a, b, model, **kw)),
                    "localize": [r.prefix, r.infix, r.suffix],
                    "make_teaser": m.make_teaser(b, words, "<", ">")}
            self.assertEqual("".join(mine["localize"]), b)
            theirs = self.oracle.ask("map", a=a, b=b, no_glob=no_glob, flags=flags, model=model,
                                     words=words, **oracle_args(name))
            self.assertEqual(mine, theirs, (round_, name, a, b, no_glob, flags, model))

    def test_tera_eval_equals_the_kernel_for_every_model(self):
        rng = random.Random(3)
        members = list(tera.EvalModel) + [int(a) for a in tera.Algorithm] + [3, 5, 19, 21, 99]
        for model in members:
            for _ in range(20):
                q, e = rng.randint(0, 30), rng.randint(0, 30)
                n = rng.randint(0, min(q, e))
                expected = self.oracle.ask("eval", model=int(model), query=q, match=n,
                                           entry=e)["value"]
                if expected is None:
                    with self.assertRaisesRegex(ValueError, f"^Model {int(model)} has no scoring"):
                        plpie.tera_eval(model, q, n, e)
                else:
                    self.assertEqual(plpie.tera_eval(model, q, n, e), expected, (model, q, n, e))

    def test_levenshtein_against_a_plain_edit_distance(self):
        # The raw value of leven is the edit distance; the LEVENSHTEIN mode's model (1, the
        # query's raw quality) turns it into 255 minus the distance.
        rng = random.Random(1)
        m = self.maps["default"]
        for _ in range(300):
            a = "".join(rng.choice("abc") for _ in range(rng.randint(1, 10)))
            b = "".join(rng.choice("abc") for _ in range(rng.randint(1, 10)))
            d = levenshtein(a, b)
            self.assertEqual(tera.TeraWord(a, m).leven(b, tera.EvalModel.UNKNOWN), d, (a, b))
            self.assertEqual(plpie.tera_eval(int(tera.Algorithm.LEVENSHTEIN), len(a), len(a) - d,
                                             len(b)), 255 - d)


if __name__ == "__main__":
    unittest.main()
