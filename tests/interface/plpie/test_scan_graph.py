"""Scan graphs, their nodes and edges: settings read back, the graph's own copy of its query
text, and views that hold their graph (or a detached list's head) and are refused once it is
gone or has moved the part they show."""
import gc
import unittest

from plpie import tera
from maps import compiled
from test_tera_oracle import walk

G = tera.ScanGraphOption
INVALID = "^Invalid TeraScan(Edge|Node) object$"


def edges_of(node):
    out = []
    e = node.get_first_edge()
    while e is not None:
        out.append(e)
        e = e.get_next()
    return out


def walk_list(head):
    out = []
    while head is not None:
        r = head.get_result()
        out.append((head.get_target(), None if r is None else walk(r)))
        head = head.get_next()
    return out


class ScanGraphTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.m = compiled("default")
        cls.a = tera.TeraAuto.from_list(["i", "love", "new", "york", "newyork", "yorkshire"],
                                        cls.m)

    def busy_node(self, g):
        """A node with at least two edges."""
        for i in range(g.get_num_nodes()):
            if g.get_node(i).get_num_edges() >= 2:
                return g.get_node(i)
        self.fail("no node with two edges")

    def test_constructor_settings(self):
        g = tera.TeraScanGraph(0, "q")
        for call, expected in (
                (g.get_min_value, 128), (g.get_num_cands, 5000), (g.get_max_dist, 255),
                (g.get_default_origin_id, -1), (g.get_num_nodes, 0), (g.get_num_candidates, 0),
                (g.graph_char_positions, None), (g.get_orig_query, "q"),
                (lambda: g.get_node(0), None), (lambda: g.get_node(-1), None),
                (lambda: g.get_node(1 << 40), None)):
            self.assertEqual(call(), expected)
        self.assertEqual(tera.TeraScanGraph(0, "q", 50).get_min_value(), 128)
        self.assertEqual(tera.TeraScanGraph(0, "q", 200, 7, 9, 4).get_min_value(), 200)
        self.assertEqual(tera.TeraScanGraph(0, "q", 200, 7, 9, 4).get_num_cands(), 7)
        self.assertEqual(tera.TeraScanGraph(0, "q", 200, 7, 9, 4).get_max_dist(), 9)
        self.assertEqual(tera.TeraScanGraph(0, "q", 200, 7, 9, 4).get_default_origin_id(), 4)
        getters = ["has_original_edges", "has_char_positions", "has_literal_matches",
                   "is_artificial_cands", "does_use_collection"]
        bits = [G.ORIGINAL_EDGES, G.CHAR_POSITIONS, G.ADD_LITERAL_MATCH, G.ARTIFICIAL_CANDS,
                G.ALLOW_COLLECTIONS]
        for options in (0, 1 + 2 + 8, 4 + 16, 31, 32):
            g = tera.TeraScanGraph(options, "q")
            self.assertEqual([getattr(g, n)() for n in getters],
                             [bool(options & b) for b in bits], options)
        self.assertEqual([(m.name, int(m)) for m in G],
                         [("ORIGINAL_EDGES", 1), ("CHAR_POSITIONS", 2), ("ALLOW_COLLECTIONS", 4),
                          ("ADD_LITERAL_MATCH", 8), ("ARTIFICIAL_CANDS", 16),
                          ("NO_ALIAS_STRINGS", 32)])
        with self.assertRaisesRegex(TypeError, "cannot create"):
            tera.TeraScanNode()
        with self.assertRaisesRegex(TypeError, "cannot create"):
            tera.TeraScanEdge()

    def test_the_graph_keeps_its_own_query_text(self):
        text = "".join(["i lo", "ve new ", "york"])
        made = tera.TeraScanGraph(3, "".join(["q", "u", "ery"]))
        g = self.a.scan(text)
        del text
        gc.collect()
        junk = ["x" * 15 for _ in range(1000)]  # reuses what was freed
        self.assertEqual(made.get_orig_query(), "query")
        self.assertEqual(g.get_orig_query(), "i love new york")
        self.assertIn("i", [e.get_query() for e in edges_of(g.get_node(0))])
        del junk

    def test_scan_graph_of_a_text(self):
        g = self.a.scan("i love new york")
        self.assertGreaterEqual(g.get_num_nodes(), 2)
        self.assertTrue(g.has_original_edges() and g.has_char_positions())
        self.assertEqual(g.graph_char_positions(), [0, 2, 7, 11, 15])
        self.assertEqual(g.get_default_origin_id(), -1)
        queries, found = set(), set()
        for i in range(g.get_num_nodes()):
            node = g.get_node(i)
            edges = edges_of(node)
            self.assertEqual(len(edges), node.get_num_edges())
            for e in edges:
                self.assertGreater(e.get_target(), i)
                self.assertEqual(e.has_next(), 0 if e is edges[-1] else 1)
                r = e.get_result()
                if r is None:
                    with self.assertRaisesRegex(RuntimeError, "^Function returned no string(: |$)"):
                        e.get_query()
                    continue
                queries.add(e.get_query())
                found.update(c[0] for _, cands in walk(r) for c in cands)
        self.assertTrue({"i", "love", "new", "york", "new york"} <= queries, queries)
        self.assertTrue({"new", "york", "newyork"} <= found, found)
        self.assertEqual(g.get_num_candidates(),
                         sum(e.get_result().num_cands() for i in range(g.get_num_nodes() - 1)
                             for e in edges_of(g.get_node(i)) if e.get_result() is not None))
        self.assertIsNone(g.get_node(g.get_num_nodes()))
        # Borrowed views come and go; the graph stays whole.
        for _ in range(3):
            n = g.get_node(0)
            e = n.get_first_edge()
            r = e.get_result()
            del n, e, r
            gc.collect()
        self.assertEqual(walk(g.get_node(0).get_first_edge().get_result()),
                         walk(self.a.scan("i love new york").get_node(0).get_first_edge()
                              .get_result()))

    def test_detached_list_is_owned_by_its_head(self):
        g = self.a.scan("i love new york")
        node = self.busy_node(g)
        before = [(e.get_target(), None if e.get_result() is None else walk(e.get_result()))
                  for e in edges_of(node)]
        early = node.get_first_edge()
        early_result = next(e.get_result() for e in edges_of(node) if e.get_result())
        head = node.detach_edge_list()
        self.assertEqual((node.get_num_edges(), node.get_first_edge()), (0, None))
        self.assertIsNone(node.detach_edge_list())  # no raise for an empty node
        # Views of the list taken before the detach answer to nobody now.
        for call in (early.get_target, early_result.num_cands):
            with self.assertRaisesRegex(ValueError, "^Invalid TeraScan|^Invalid TeraResult"):
                call()
        self.assertEqual(walk_list(head), before)
        follower = head.get_next()
        follower_result = next(e.get_result() for e in [head] + edges_of_list(head)
                               if e.get_result() is not None)
        # The graph may go first: the head owns its list alone.
        g.delete()
        with self.assertRaisesRegex(ValueError, INVALID):
            node.get_num_edges()
        self.assertEqual(walk_list(head), before)
        # The views of the followers hold the head: it goes, with the whole list, with them.
        rest = before[1:]
        head = None
        gc.collect()
        self.assertEqual(walk_list(follower), rest)
        self.assertGreaterEqual(follower_result.num_cands(), 0)

    def test_views_after_the_graph_is_deleted(self):
        g = self.a.scan("i love new york")
        node = g.get_node(2)
        edge = next(e for e in edges_of(node) if e.get_result() and e.get_result().num_cands())
        result = edge.get_result()
        group = result.get_first_group()
        cand = group.get_first_cand()
        g.delete()
        g.delete()  # twice is harmless
        for call in (node.get_num_edges, node.get_first_edge, node.detach_edge_list,
                     edge.get_next, edge.get_target, edge.get_query, edge.get_result,
                     result.num_cands, group.get_value, cand.represent, g.get_num_nodes):
            with self.assertRaisesRegex(ValueError, "^Invalid Tera"):
                call()

    def test_groups_of_an_edge_result_follow_its_changes(self):
        # A result borrowed from an edge hands out views of its own parts: an `add` that moves
        # its groups refuses them, as it does for an owned result.
        g = self.a.scan("new york")
        r = g.get_node(0).get_first_edge().get_result()
        group = r.get_first_group()
        cand = group.get_first_cand()
        value = group.get_value()
        self.assertGreaterEqual(r.add(255, 99, "added"), 0)
        for call in (group.get_value, cand.represent):
            with self.assertRaisesRegex(ValueError, "^Invalid TeraCand"):
                call()
        self.assertIn([255, [["added", [99], None]]], walk(r))
        self.assertGreaterEqual(value, 0)
        r.delete()  # a borrowed result is only let go
        with self.assertRaisesRegex(ValueError, "^Invalid TeraResult"):
            r.num_cands()
        self.assertIsNotNone(g.get_node(0).get_first_edge().get_result())

    def test_detached_lists_outlive_their_graphs(self):
        for _ in range(50):
            g = self.a.scan("i love new york yorkshire")
            heads = [g.get_node(i).detach_edge_list() for i in range(g.get_num_nodes())]
            lists = [walk_list(h) for h in heads]
            followers = [h.get_next() for h in heads if h is not None]
            self.assertEqual(g.get_num_candidates(), 0)
            del g
            gc.collect()
            self.assertEqual([walk_list(h) for h in heads], lists)
            del heads
            gc.collect()
            self.assertEqual([walk_list(f) for f in followers],
                             [x[1:] for x in lists if x])


def edges_of_list(head):
    out = []
    e = head.get_next()
    while e is not None:
        out.append(e)
        e = e.get_next()
    return out


if __name__ == "__main__":
    unittest.main()
