"""Ownership paths repeated in a child interpreter: its resident size must stay flat.

Under the address sanitizer the interpreter's own allocations at exit make a leak report
useless, so the paths are measured instead (with the sanitizer's quarantine off, which would
otherwise hold every freed block).
"""
import os
import unittest

from support import run_child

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

def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

import os
for _ in range(2000): once()
gc.collect()
before = rss()
for _ in range(20000): once()
gc.collect()
print("GROWTH", rss() - before)
'''


class LeakTest(unittest.TestCase):
    def test_ownership_paths_do_not_grow(self):
        options = os.environ.get("ASAN_OPTIONS", "")
        env = {"ASAN_OPTIONS": (options + ":" if options else "") + "quarantine_size_mb=0"}
        child = run_child(PATHS, env)
        self.assertEqual(child.returncode, 0, child.stderr)
        growth = int(child.stdout.split("GROWTH")[-1])
        self.assertLess(growth, 512 * 1024, child.stdout)


if __name__ == "__main__":
    unittest.main()
