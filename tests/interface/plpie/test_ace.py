"""The base runtime: trace flags, timers, time analysis, reporters, against the kernel oracle."""
import random
import unittest

import plpie
from support import build_only_module

T = build_only_module("plpie_test")
from oracle import Oracle
from support import run_child


class BaseRuntimeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.oracle = Oracle()

    @classmethod
    def tearDownClass(cls):
        cls.oracle.close()

    def test_trace_flags_against_the_kernel(self):
        self.assertGreaterEqual(plpie.ace_trace("PYTEST_FLAG"), 0)
        self.assertEqual(plpie.get_trace_flag("PYTEST_FLAG"), 1)
        self.assertIn(("PYTEST_FLAG", 1), plpie.ace_traces())
        rng = random.Random(7)
        for _ in range(50):
            sets = [[f"ORACLE_{rng.randrange(6)}", rng.randrange(-3, 9)] for _ in range(3)]
            name = f"ORACLE_{rng.randrange(6)}"
            for n, v in sets:
                plpie.ace_trace(n, v)
            expected = self.oracle.ask("get_flag", set=sets, name=name)["value"]
            if expected < 0:
                with self.assertRaises(RuntimeError):
                    plpie.get_trace_flag(name)
            else:
                self.assertEqual(plpie.get_trace_flag(name), expected)

    def test_timers(self):
        a, b = plpie.AceTimer.get("t"), plpie.AceTimer.get("t")
        self.assertIsNot(a, b)
        self.assertEqual(plpie.AceTimer.get("never").report(), "")
        a.start()
        self.assertIn("+", [row[0] for row in plpie.ace_timers() if row[5] == "t"])
        b.stop()
        row = [r for r in plpie.ace_timers() if r[5] == "t"][0]
        self.assertEqual((row[0], row[1]), ("-", 1))
        self.assertNotIn("never", [r[5] for r in plpie.ace_timers()])
        with self.assertRaisesRegex(RuntimeError, "^Function returned no object(: |$)"):
            plpie.AceTimer.get("x" * 481)
        # The order number and the seconds differ between two processes: the rest must agree.
        def fields(line):
            state, starts, _secs, _order, depth, label = line.split()
            return state, starts, depth, label
        for starts, running in ((1, False), (3, False), (2, True)):
            name = f"oracle_{starts}_{running}"
            t = plpie.AceTimer.get(name)
            for i in range(starts):
                t.start()
                if i + 1 < starts or not running:
                    t.stop()
            line = self.oracle.ask("list_elem", timer=name, label="lab", starts=starts,
                                   running=running)["line"]
            self.assertEqual(fields(t.report("lab")), fields(line))
            self.assertEqual(t.report("lab")[-2:], "  ")

    def test_switches(self):
        self.assertEqual(plpie.pl_is_debug(), 0 if plpie_release() else 1)
        self.assertGreaterEqual(plpie.ace_alloc_warning(), 0)
        self.assertEqual(plpie.ace_alloc_warning(0), 0)
        self.assertEqual(plpie.make_trace_threadsafe(), 0)

    def test_restricted_close_leaves_the_level_open(self):
        T.time_analysis_kinds()
        plpie.TimeAnalysis.switch_analysis(1)
        plpie.TimeAnalysis.set_restricted(1)
        plpie.TimeAnalysis.open("level")
        plpie.TimeAnalysis.close()
        plpie.TimeAnalysis.set_restricted(0)
        plpie.TimeAnalysis.close()
        plpie.TimeAnalysis.switch_analysis(0)
        kinds = T.time_analysis_kinds()
        self.assertEqual(kinds.count(1), 1, kinds)
        self.assertEqual(kinds.count(-1), 1, kinds)


def plpie_release():
    import os
    return os.environ.get("PLPIE_BUILD_TYPE", "") in ("Release", "RelWithDebInfo", "MinSizeRel")


class ReporterTest(unittest.TestCase):
    def tearDown(self):
        plpie.AceReporter.clear_default()

    def test_reporter_receives_lines(self):
        lines = []

        class R:
            print_msg = lambda self, s: lines.append(s)  # noqa: E731
        reporter = plpie.AceReporter.factory(R())
        self.assertEqual(lines, ["PieReporter successfully initialized"])
        reporter.set_as_default()
        view = plpie.AceReporter.use_default()
        view.print("hi")
        self.assertEqual(lines[-1], "hi")
        # The module serves small blocks from the allocator's size classes, which the warning
        # limit does not watch: without them every block comes from the system.
        plpie.ace_alloc_init(0)
        plpie.ace_alloc_warning(1)
        plpie.AceTimer.get("reporter_event_" + "y" * 300)
        plpie.ace_alloc_warning(0)
        plpie.ace_alloc_init(2000)  # on again, with the classes the module made
        self.assertTrue(any(l.startswith("Allocation of") for l in lines), lines)
        self.assertFalse(any("PELL" in l for l in lines))
        del reporter
        count = len(lines)
        self.assertEqual(view.print("after"), 0)  # the view resolves the default again
        self.assertEqual(len(lines), count)

    def test_time_stamps_and_failures(self):
        lines = []

        class R:
            print_msg = lambda self, s: lines.append(s)  # noqa: E731
        stamped = plpie.AceReporter.factory(R(), add_time_stamps=True)
        stamped.print("x")
        self.assertTrue(lines[-1].startswith("INFO ["), lines)

        class Fails:
            def __init__(self):
                self.calls = 0

            def print_msg(self, s):
                self.calls += 1
                if self.calls > 1:
                    raise LookupError("refused")
        failing = plpie.AceReporter.factory(Fails())
        with self.assertRaises(LookupError):
            failing.print("x")
        with self.assertRaises(AttributeError):
            plpie.AceReporter.factory(object())

    def test_worker_lines_are_queued_and_delivered_in_order(self):
        lines = []

        class R:
            print_msg = lambda self, s: lines.append(s)  # noqa: E731
        reporter = plpie.AceReporter.factory(R())
        reporter.set_as_default()
        T.report_from_threads(3, 50)
        self.assertEqual(lines, ["PieReporter successfully initialized"])  # not yet delivered
        plpie.AceReporter.use_default().print("after")
        self.assertEqual(lines[-1], "after")
        for t in range(3):
            mine = [l for l in lines if l.startswith(f"w{t} ")]
            self.assertEqual(mine, [f"w{t} {i}\n" for i in range(50)])
        # Bounded: the oldest lines go, and one line counts them.
        del lines[:]
        T.report_from_threads(2, 3000)
        reporter.print("end")
        self.assertEqual(lines[0], "PieReporter: 1904 lines of worker threads dropped\n")
        self.assertEqual(len(lines), 1 + 4096 + 1)
        del reporter

    def test_default_reporter_at_import_is_the_logger(self):
        child = run_child("import plpie\nplpie.AceReporter.use_default().print('silent\\n')\n"
                          "import logging, sys\n"
                          "logging.basicConfig(level=logging.INFO, stream=sys.stdout,"
                          " format='%(name)s %(levelname)s %(message)s')\n"
                          "plpie.AceReporter.use_default().print('kernel line\\n')")
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertEqual(child.stdout, "plpie INFO kernel line\n")
        self.assertEqual(child.stderr, "")

    def test_no_default_prints_nothing(self):
        child = run_child("import plpie\nplpie.AceReporter.clear_default()\n"
                          "print('--', flush=True)\nplpie.AceReporter.use_default().print('zz')")
        self.assertEqual(child.returncode, 0, child.stderr)
        self.assertTrue(child.stdout.endswith("--\n"), child.stdout)


if __name__ == "__main__":
    unittest.main()
