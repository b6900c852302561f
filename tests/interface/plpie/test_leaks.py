"""Ownership paths repeated in a child interpreter: its resident size must stay flat.

Under the address sanitizer the interpreter's own allocations at exit make a leak report
useless, so the paths are measured instead (with the sanitizer's quarantine off, which would
otherwise hold every freed block).
"""
import os
import unittest

from support import build_only_module, run_child


def growth_loop(warm, runs):
    """The end of a child script: `once()` run `warm` times, then the heap's growth (resident
    bytes) over `runs` more calls printed after "GROWTH"."""
    return f'''
import gc, os

def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

for _ in range({warm}): once()
gc.collect()
before = rss()
for _ in range({runs}): once()
gc.collect()
print("GROWTH", rss() - before)
'''


PATHS = r'''
import gc, plpie, plpie_test as T

class R:
    def print_msg(self, s):
        pass

def once():
    t = T.PieTestThing(3); t.delete(); t.delete()                    # delete
    r, g = T.PieTestThing(0), T.PieTestThing(2); r.absorb(g)          # take-over
    try: r.absorb_two(T.PieTestThing(1), "x")                        # refused take-over
    except TypeError: pass
    p = T.PieTestThing(4).part(); p.value()                           # view holding its owner
    o = T.PieTestThing(5); v = o.part(); o.move_parts()              # stale view
    try: v.value()
    except ValueError: pass
    o.__init__(6)                                                    # constructor run again
    rep = plpie.AceReporter.factory(R()); rep.set_as_default()      # callback owner
    plpie.AceReporter.use_default().print("x"); del rep
    try: plpie.AceReporter.factory(object())                         # refused reporter
    except AttributeError: pass
    T.make_record("s", 1, [1]); T.ret_str_list(["a", None])          # record, list copy
    try: T.callback_then_fail(lambda: 1 / 0)                         # chained error
    except RuntimeError: pass
''' + growth_loop(2000, 20000)

# The text-search types: maps held by words, records, transforms calling Python and failing.
TERA_PATHS = r'''
import gc, os, plpie
from plpie import tera

def up(s):
    return s.upper()

def bad(s):
    raise LookupError(s)

class A:
    def __init__(self, to, alias):
        self.to, self.alias, self.penalty = to, alias, 0

def once():
    c = tera.TeraMapConfig(); c.set_tokens(); c.map_upper(); m = c.compile()
    w = tera.TeraWord("hello", m); ws = tera.TeraWords(["new", "york"], m); del m
    w.leven("hallo"); w.localize("say hallo", 1024 | 2048); w.subword_mark("hallo", 2048)
    w.sequence("hallo"); ws.phrase(["york", "x"]); ws.leven("new")
    tera.TeraMap.get_debug_map().localize("b", "a.b.c")
    try: ws.phrase(["a", None])
    except ValueError: pass
    t = tera.TeraTransform.factory("up"); t.code("abc")
    try: tera.TeraTransform.factory("bad").code("abc")
    except RuntimeError: pass
    try: tera.TeraTransform.factory("bad").eval("abc")
    except ValueError: pass
    tera.TeraRescale.create_shape(tera.RescaleShape.IDENTITY).rescale(5)
    plpie.tera_split("0000000a\tBerlin"); plpie.base64_decode(plpie.base64_encode("foo"))
    m = c.compile()
    e = tera.TeraEdit.from_list(["alpha", "beta", "alpha"], m, options=8,
                                aliases=[A("alpha", "alfa")])
    r = e.recall("alpah", options=2); g = r.get_first_group(); c = g.get_first_cand()
    c.represent(); c.get_infos(); e.get_string(1); e.get_entry(0); e.get_tera_map().normalize("a")
    idx = tera.TeraIndex(); idx.list_make(["a", "b", "c", "d"]); idx.get_line(1)
    r.expand(); r.add_strings(idx); r.add(200, 3, "s"); r.add(10, 4); r.high_first()
    tera.TeraResult().merge_unresolved(e.recall("alph", options=8), e.recall("alp", options=8))
    e2 = tera.TeraEdit.from_tera_index(idx, m); del e2
    try: tera.TeraEdit.from_list(["a"], m, aliases=[object()])
    except AttributeError: pass
    try: idx.get_line(9)
    except RuntimeError: pass
    e.delete()
    try: g.get_value()
    except ValueError: pass
''' + growth_loop(1000, 5000)

DAST_PATHS = r'''
import gc, os
from plpie import dast

def filled(fields, n):
    r = dast.DastResult(fields)
    r.add_cands(0, 3)
    r.add_suggs(n)
    for i in range(n):
        s = r.get_sugg(i)
        s.set_rep(0, "v%d" % (i % 3)); s.set_field_quality(0, i); s.set_field_info(0, "i")
        s.append_record_info("a"); s.append_record_info("b"); s.set_quality(i)
    c = r.get_alt(1); r.set_rep(c, "cand"); r.set_quality(c, 300)
    r.set_reason("R"); r.set_rule("rule")
    return r

def once():
    r = filled(2, 6)
    view = r.get_sugg(0)
    try: r.concat(filled(3, 2))  # refused: the other stays owned and is freed by its object
    except RuntimeError: pass
    try: r.merge(r)
    except ValueError: pass
    r.concat(filled(2, 3)); r.merge(filled(2, 4))
    r.get_sugg(1).copy(r.get_sugg(2)); r.dedup_cands(0); r.group_suggs(0); r.resort()
    r.dedup_suggs(0); r.filter(0, "v1"); r.shuffle_suggs(0, r.get_num_suggs()); r.cut(1)
    r.remove_sugg(0); r.add_suggs(2, 0); r.cut_cands(0, 1); r.remove_cand(0)
    try: view.get_quality()
    except ValueError: pass
    r.add_cands(0, 1); kept = r.get_alt_field(0, 0)
    del r  # the view keeps it
    kept.get_rep()
    q = dast.DareMultiQuery(3); q.set_query(0, "x" * 40); q.set_query(0, "y"); q.set_mode(1, 4)
    q.delete()
''' + growth_loop(1000, 5000)

# The automaton, scan graphs with detached lists, and the multi-word index.
AUTO_PATHS = r'''
import gc, os
from plpie import tera

class A:
    def __init__(self, to, alias):
        self.to, self.alias, self.penalty = to, alias, 0

m = tera.TeraMapConfig().compile()

def once():
    a = tera.TeraAuto.from_list(["new", "york", "newark", "yorkshire"], m, options=5,
                                aliases=[A("york", "yawk")])
    a.complete("new", 10); a.complete("n", 0); a.interval("ne", 3, strings=True)
    a.exact("york"); a.recall("yrok").get_first_group().get_first_cand().get_infos()
    a.decompose("newyork", sep="+"); a.decompose("newyrok", options=8)
    g = a.scan("i love new york yorkshire")
    e = g.get_node(0).get_first_edge(); e.get_result(); e.get_query()
    heads = [g.get_node(i).detach_edge_list() for i in range(g.get_num_nodes())]
    followers = [h.get_next() for h in heads if h is not None]
    del heads
    g.delete(); del followers, e
    try: a.scan("")
    except RuntimeError: pass
    try: tera.TeraAuto.from_list(["a"], m, aliases=[object()])
    except AttributeError: pass
    tera.TeraScanGraph(3, "text").get_orig_query()
    mw = tera.TeraMulti.from_list(["main street", "high street"], m)
    mw.recall("hihg street").get_first_group(); mw.recall("main", options=32768 | 65536)
    mw.get_multiword(0); mw.get_sep(); mw.get_tera_map().normalize("a")
    try: tera.TeraMulti.from_list(["a"], m, "")
    except ValueError: pass
    try: tera.TeraMultiAlias(m, "", "").initialize()
    except RuntimeError: pass
    a.delete()
''' + growth_loop(300, 1500)

# Sessions, their results and the manager's templates, lent sessions and bases.
SESSION_PATHS = r"""
import gc, os, tempfile
import plpie
from plpie import dast, tera

folder = tempfile.mkdtemp()
with open(os.path.join(folder, "t.tsv"), "w") as f:
    f.write("Alice\tBerlin\nBob\tParis\nCarol\tRome\n")
config = tera.TeraMapConfig(); config.set_tokens(); config.map_upper(); folded = config.compile()
b = dast.DastBase(["name", "city"], filename=os.path.join(folder, "b"), access_dir=folder)
for name in ("name", "city"):
    b.assign(name, "ADVANCED|CHANGING|FULL|ORIGINAL"); b.configure_term(name, folded)
b.make(os.path.join(folder, "t.tsv"), outfiles=os.path.join(folder, "b")); b.make_all_access()
A, E = dast.CallMode.APPROX, dast.CallMode.EMPTY

def session():
    s = dast.DastSession(b)
    s.add_session_field("name", "name"); s.add_session_field("city", "city")
    s.create_default_combination()
    return s

def once():
    s = session()
    r = s.search(["alcie", ""], [A, E]); r.get_sugg(0).get_field_rep(0)
    try: s.search(["a"], [A])
    except ValueError: pass
    try: s.search(["a", "b"], [A, 4])
    except TypeError: pass
    s.cache(r); s.view(0, 2); s.view(); s.cache(s.suggest()); s.cache()
    s.update("city", "pari", A, force=True); s.select("city"); s.count("name", "", E)
    try: s.count("name", "", E, rel_field="city", relation="AVG")
    except RuntimeError: pass
    s.undo(1); s.redo(1); c = s.clone(); c.search(["bob", ""], [A, E]); c.delete()
    m = dast.DastSessionManager()
    m.add_template("b", s); m.add_template("a", session())
    kept = session()
    try: m.add_template("a", kept)
    except RuntimeError: pass
    i = m.create_session("", 0); v = m.get_session(i); v.search(["carol", ""], [A, E])
    m.destroy_session(i)
    try: v.suggest()
    except ValueError: pass
    w = m.get_session(m.create_session("a", 1)); base = m.get_base("a")
    m.clean_all_templates(); m.delete(); base.get_num_records()
    try: w.suggest()
    except ValueError: pass
    kept.delete()
""" + growth_loop(200, 1000)


class LeakTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The ownership paths run the test-only extension's objects.
        build_only_module("plpie_test")

    def assert_no_growth(self, script):
        """Runs the script in a child without ASan's quarantine and checks that its repeated
        ownership paths grow the heap by less than 512 KiB."""
        options = os.environ.get("ASAN_OPTIONS", "")
        env = {"ASAN_OPTIONS": (options + ":" if options else "") + "quarantine_size_mb=0"}
        child = run_child(script, env)
        self.assertEqual(child.returncode, 0, child.stderr)
        growth = int(child.stdout.split("GROWTH")[-1])
        self.assertLess(growth, 512 * 1024, child.stdout)

    def test_ownership_paths_do_not_grow(self):
        self.assert_no_growth(PATHS)

    def test_text_search_paths_do_not_grow(self):
        self.assert_no_growth(TERA_PATHS)

    def test_automaton_and_multi_word_paths_do_not_grow(self):
        self.assert_no_growth(AUTO_PATHS)

    def test_session_result_paths_do_not_grow(self):
        self.assert_no_growth(DAST_PATHS)

    def test_session_and_manager_paths_do_not_grow(self):
        self.assert_no_growth(SESSION_PATHS)


if __name__ == "__main__":
    unittest.main()
