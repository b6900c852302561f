"""The central check of the text-search types: seeded random words and phrases through Python
give the same answers as the same calls made straight to the kernel (kernel_oracle)."""
import os
import random
import re
import tempfile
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
                q, e = rng.randint(0, 300), rng.randint(0, 300)
                # Now and then a match that fits neither: refused by both.
                n = rng.randint(0, min(q, e)) if rng.random() < 0.8 else min(q, e) + 1
                expected = self.oracle.ask("eval", model=int(model), query=q, match=n,
                                           entry=e)["value"]
                if expected is None:
                    with self.assertRaisesRegex(ValueError, f"^Model {int(model)} has no scoring"):
                        plpie.tera_eval(model, q, n, e)
                elif expected < 0:
                    with self.assertRaisesRegex(ValueError, "^Lengths that do not fit"):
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


EDIT_ALPHABETS = ["ab", "abc", "aab", "abcde", "äöü", "xyz"]
EDIT_RECALL_BITS = [1, 2, 8, 32]  # NO_GLOB, TRANSPOSE, DONT_RESOLVE, USE_SEGMENT
EDIT_MODES = [0, 1, 2, 4, 10]
EDIT_MODELS = [2, 4, 9, 10]


def misspelt(rng, word, alphabet):
    """The word after one or two random edits (insert, delete, change, swap)."""
    chars = list(word)
    for _ in range(rng.randint(1, 2)):
        at = rng.randint(0, len(chars))
        kind = rng.randint(0, 3)
        if kind == 0:
            chars.insert(at, rng.choice(alphabet))
        elif kind == 1 and len(chars) > 1 and at < len(chars):
            del chars[at]
        elif kind == 2 and at < len(chars):
            chars[at] = rng.choice(alphabet)
        elif at + 1 < len(chars):
            chars[at], chars[at + 1] = chars[at + 1], chars[at]
    text = "".join(chars) or word
    return "??" if text == "?" else text


def walk(result):
    """The groups of a result as its navigation reaches them: value, then per candidate its
    string, infos and entry (None for an inline info)."""
    groups = []
    g = result.get_first_group()
    while g is not None:
        cands = []
        c = g.get_first_cand()
        while c is not None:
            try:
                entry = c.get_entry()
            except RuntimeError as e:
                assert str(e) == "Function returned error code LARGE_MAX", e
                entry = None
            cands.append([c.represent(), c.get_infos(), entry])
            c = c.get_next()
        groups.append([g.get_value(), cands])
        g = g.get_next()
    return groups


class EditOracleTest(unittest.TestCase):
    """The edit index: Python builds and recalls give the kernel's own answers."""

    @classmethod
    def setUpClass(cls):
        cls.oracle = Oracle()
        cls.maps = {name: compiled(name) for name in ("default", "upper", "deaccent", "globs")}

    @classmethod
    def tearDownClass(cls):
        cls.oracle.close()

    def test_recall_equals_the_kernel_in_every_option_combination(self):
        rng = random.Random(170)
        combos = [sum(b for i, b in enumerate(EDIT_RECALL_BITS) if n >> i & 1)
                  for n in range(1 << len(EDIT_RECALL_BITS))]
        for round_ in range(60):
            name = rng.choice(list(self.maps))
            alphabet = rng.choice(EDIT_ALPHABETS)
            pool = ["".join(rng.choice(alphabet) for _ in range(rng.randint(1, 8)))
                    for _ in range(rng.randint(1, 30))]
            words = [rng.choice(pool) for _ in range(rng.randint(1, 40))]  # repeats
            aliases = None
            if rng.random() < 0.3:
                aliases = [[rng.choice(words), rng.choice(pool) + "q", rng.randint(0, 30)]
                           for _ in range(rng.randint(1, 4))]
            build = rng.choice([0, tera.EditBuildOption.REVERSE, tera.EditBuildOption.COMPACT,
                                tera.EditBuildOption.REVERSE | tera.EditBuildOption.ALLOW_ALT])
            filt = rng.choice([0, 0, 3])
            queries = []
            for options in combos:
                word = rng.choice(words)
                query = misspelt(rng, word, alphabet)
                if options & 32 and len(query) > 2:
                    query = query[:1] + "*" + query[2:]
                queries.append([query, rng.choice(EDIT_MODES), rng.choice(EDIT_MODELS),
                                options | rng.choice([0, 0, 4])])
            items = None
            if aliases is not None:
                items = [type("Alias", (), {"to": t, "alias": a, "penalty": p})()
                         for t, a, p in aliases]
            e = tera.TeraEdit.from_list(words, self.maps[name], filt, options=int(build),
                                        aliases=items)
            mine = [walk(e.recall(q, mode, model, options=o)) for q, mode, model, o in queries]
            theirs = self.oracle.ask("edit", words=words, aliases=aliases, build=int(build),
                                     filter=filt, queries=queries, **oracle_args(name))
            self.assertEqual(e.get_num_entries(), theirs["entries"], round_)
            for q, a, b in zip(queries, mine, theirs["answers"]):
                self.assertEqual(a, b, (round_, name, build, filt, q, words, aliases))

    def test_from_list_and_make_over_the_same_words_recall_alike(self):
        rng = random.Random(1702)
        with tempfile.TemporaryDirectory() as folder:
            for round_ in range(20):
                m = self.maps[rng.choice(list(self.maps))]
                alphabet = rng.choice(EDIT_ALPHABETS)
                words = ["".join(rng.choice(alphabet) for _ in range(rng.randint(1, 7)))
                         for _ in range(rng.randint(1, 50))]
                path = os.path.join(folder, "words%d.txt" % round_)
                with open(path, "w", encoding="utf-8") as f:
                    f.writelines("%08x\t%s\n" % (i + 1, w) for i, w in enumerate(words))
                listed = tera.TeraEdit.from_list(words, m, 3)
                made = tera.TeraEdit(m)
                self.assertEqual(made.make(path, m, 3), listed.get_num_entries())
                for _ in range(10):
                    q = misspelt(rng, rng.choice(words), alphabet)
                    o = rng.choice([0, 2, 8])
                    self.assertEqual(walk(listed.recall(q, options=o)),
                                     walk(made.recall(q, options=o)), (round_, q, o))


if __name__ == "__main__":
    unittest.main()
