"""The central check of the automaton and multi-word indexes: seeded word lists, queries and
texts built and looked up through Python give the same answers as the same calls made straight
to the kernel (kernel_oracle) on the same words."""
import random
import unittest

from plpie import tera
from maps import compiled, oracle_args
from oracle import Oracle
from support import or_none
from test_tera_oracle import misspelt, walk

A = tera.AutoBuildOption
M = tera.MultiRecallOption
ALPHABETS = ["ab", "abc", "abcde", "äöü", "xyz"]
BUILDS = [0, A.REVERSE, A.BIDIRECT, A.REVERSE | A.BIDIRECT, A.PATH_COMPRESS, A.NO_INFO,
          A.BIDIRECT | A.PATH_COMPRESS]
# The modes the automaton supports (the others fail with a warning, see test_auto).
MODES = [0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15]
MODELS = [2, 4, 7, 9, 10, 16]
RECALL_BITS = [1, 2, 4, 8]  # NO_GLOB, TRANSPOSE, NO_ALIAS, DONT_RESOLVE
SEPS = [";", "+-", "", "|"]
MULTI_BITS = [M.SINGLE, M.EXACT, M.COMPLETE, M.TRANSPOSE, M.NO_TEASER]
MULTI_BUILDS = [2, 2 | 1, 2 | 128, 2 | 32]  # MAKE_INFO, with UNIQUIFY, FAST_SINGLE, REVERSE_INFO


def no_object(call):
    """The call's value, or None where the face raised that the kernel made nothing."""
    return or_none(call, "Function returned no object")


def scan_walk(graph):
    """Every node's edges (target, query, result walked), the positions and the count."""
    nodes = []
    for i in range(graph.get_num_nodes()):
        edges = []
        e = graph.get_node(i).get_first_edge()
        while e is not None:
            r = e.get_result()
            edges.append([e.get_target(), None if r is None else e.get_query(),
                          None if r is None else walk(r)])
            e = e.get_next()
        nodes.append(edges)
    return {"nodes": nodes, "positions": graph.graph_char_positions(),
            "candidates": graph.get_num_candidates()}


def word(rng, alphabet, low=1, high=7):
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(low, high)))


class AutoOracleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.oracle = Oracle()
        cls.maps = {name: compiled(name) for name in ("default", "upper", "deaccent", "globs")}

    @classmethod
    def tearDownClass(cls):
        cls.oracle.close()

    def queries(self, rng, words, alphabet):
        def near():
            return misspelt(rng, rng.choice(words), alphabet) if rng.random() < 0.7 else \
                rng.choice(words)
        combos = [sum(b for i, b in enumerate(RECALL_BITS) if n >> i & 1)
                  for n in range(1 << len(RECALL_BITS))]
        return {
            "exact": [[rng.choice([rng.choice(words), near(), near()[:2] + "*"]),
                       rng.randint(0, 1)] for _ in range(4)],
            "interval": [[rng.choice(words)[:rng.randint(0, 3)] or "a", rng.choice([0, 1, 3, 50]),
                          rng.randint(0, 1), rng.randint(0, 1)] for _ in range(4)],
            "recall": [[near(), rng.choice(MODES), rng.choice(MODELS), rng.randint(0, 3), o]
                       for o in combos],
            "complete": [[rng.choice(words)[:rng.choice([0, 2, 9, 9])],
                          rng.choice([0, 1, 2, 10, 50000])] for _ in range(4)],
            "decompose": [[rng.choice(words) + rng.choice([rng.choice(words), near()]),
                           rng.choice([10, 4, 7]), rng.randint(1, 3), rng.randint(1, 4),
                           rng.randint(0, 2), rng.choice(SEPS), rng.choice([0, 2, 8, 4, 10])]
                          for _ in range(4)],
            "scan": [[rng.choice([" ", "  ", "-"]).join(near() for _ in range(rng.randint(1, 4))),
                      rng.randint(0, 2), rng.choice(MODELS), rng.choice([0, 2, 8, 16, 4]),
                      rng.choice([None, "-"])] for _ in range(4)],
        }

    def answers(self, a, q):
        return {
            "paths": a.get_num_paths(),
            "exact": [no_object(lambda: walk(a.exact(s, no_glob=ng))) for s, ng in q["exact"]],
            "interval": [no_object(lambda: walk(a.interval(s, n, no_glob=ng, strings=st)))
                         for s, n, ng, st in q["interval"]],
            "recall": [no_object(lambda: walk(a.recall(s, mode, model, max_edit=e, options=o)))
                       for s, mode, model, e, o in q["recall"]],
            "complete": [a.complete(s, n) for s, n in q["complete"]],
            "decompose": [no_object(lambda: walk(a.decompose(s, model, min_left=left,
                                                             min_right=right, max_edit=e, sep=sep,
                                                             options=o)))
                          for s, model, left, right, e, sep, o in q["decompose"]],
            "scan": [no_object(lambda: scan_walk(a.scan(t, max_edit=e, model=model, options=o,
                                                        add_sep=add)))
                     for t, e, model, o, add in q["scan"]],
        }

    def test_every_lookup_equals_the_kernel(self):
        rng = random.Random(171)
        for round_ in range(40):
            name = rng.choice(list(self.maps))
            alphabet = rng.choice(ALPHABETS)
            pool = [word(rng, alphabet, 2) for _ in range(rng.randint(1, 25))]
            words = [rng.choice(pool) for _ in range(rng.randint(1, 40))]  # repeats
            aliases = None
            if rng.random() < 0.3:
                aliases = [[rng.choice(words), rng.choice(pool) + "q", rng.randint(0, 30)]
                           for _ in range(rng.randint(1, 3))]
            build = int(rng.choice(BUILDS))
            items = None if aliases is None else [
                type("Alias", (), {"to": t, "alias": s, "penalty": p})() for t, s, p in aliases]
            a = tera.TeraAuto.from_list(words, self.maps[name], options=build, aliases=items)
            q = self.queries(rng, words, alphabet)
            mine = self.answers(a, q)
            theirs = self.oracle.ask("auto", words=words, aliases=aliases, build=build,
                                     **q, **oracle_args(name))
            for kind in mine:
                if kind == "paths":
                    self.assertEqual(mine[kind], theirs[kind], round_)
                    continue
                for query, x, y in zip(q[kind], mine[kind], theirs[kind]):
                    self.assertEqual(x, y, (round_, name, build, kind, query, words, aliases))

    def test_multi_recall_equals_the_kernel_in_every_option_combination(self):
        rng = random.Random(1710)
        combos = [sum(b for i, b in enumerate(MULTI_BITS) if n >> i & 1)
                  for n in range(1 << len(MULTI_BITS))]
        for round_ in range(12):
            name = rng.choice(list(self.maps))
            alphabet = rng.choice(ALPHABETS)
            seps = rng.choice([" ", " -", ","])
            pool = [word(rng, alphabet, 3) for _ in range(rng.randint(2, 12))]
            lines = [seps[0].join(rng.choice(pool) for _ in range(rng.randint(1, 3)))
                     for _ in range(rng.randint(1, 20))]
            build = rng.choice(MULTI_BUILDS)
            queries = []
            for options in combos:
                parts = rng.choice(lines).split(seps[0])
                at = rng.randrange(len(parts))
                parts[at] = misspelt(rng, parts[at], alphabet)
                queries.append([seps[0].join(parts), rng.choice([2, 0, 4, 9]), int(options)])
            mw = tera.TeraMulti.from_list(lines, self.maps[name], seps, options=build)
            mine = [no_object(lambda: walk(mw.recall(s, model, options=o)))
                    for s, model, o in queries]
            theirs = self.oracle.ask("multi", lines=lines, separators=seps, build=build,
                                     recall=queries, **oracle_args(name))
            self.assertEqual(mw.num_records(), theirs["records"], round_)
            for query, x, y in zip(queries, mine, theirs["recall"]):
                self.assertEqual(x, y, (round_, name, seps, build, query, lines))


if __name__ == "__main__":
    unittest.main()
