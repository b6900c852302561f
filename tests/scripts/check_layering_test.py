"""The layering check on small trees: each case is one file with one include, planted in a
fresh root, and the check must pass, or fail with the fault the layer order or the peer rules give."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                     "check_layering.py")

# (file, header it includes, the fault the check reports or None)
CASES = [
    # Downward and within a layer.
    ("kernel/dime/text/a.cpp", "kernel/dime/frame/dime_method_frame.h", None),
    ("kernel/dime/strategy/a.cpp", "kernel/dime/geo/dime_geo_method.h", None),
    ("kernel/dast/field/a.cpp", "kernel/dast/instant/dast_instant_update.h", None),
    ("kernel/dast/instant/a.cpp", "kernel/dast/field/dast_base.h", None),
    ("kernel/dare/session/a.cpp", "kernel/dare/flex/dare_flex_eval.h", None),
    ("kernel/dare/fixed/a.cpp", "kernel/dare/model/dare_field.h", None),
    ("interface/plcpp/a.cpp", "kernel/dare/session/dare_session.h", None),
    ("interface/pltie/a.cpp", "interface/pltie/b.h", None),
    ("interface/pltie/a.cpp", "support/tie/tie_command.h", None),
    ("interface/pljava/a.cpp", "support/jie/jie_handle.h", None),
    ("interface/plpie/a.cpp", "kernel/dare/session/dare_session.h", None),
    ("interface/plpie/types/a.cpp", "interface/plpie/frame/b.h", None),
    # Upward, one case in each folder family.
    ("kernel/dime/frame/a.cpp", "kernel/dime/text/dime_edit_method.h", "(layer"),
    ("kernel/dime/geo/a.cpp", "kernel/dime/strategy/dime_vote_strategy.h", "(layer"),
    ("kernel/dast/records/a.cpp", "kernel/dast/field/dast_field.h", "(layer"),
    ("kernel/dast/build/a.cpp", "kernel/dast/count/dast_count.h", "(layer"),
    ("kernel/dare/model/a.cpp", "kernel/dare/session/dare_session.h", "(layer"),
    ("kernel/dare/session/a.cpp", "kernel/dare/data/dare_data_manager.h", "(layer"),
    ("kernel/dast/count/a.cpp", "kernel/dime/frame/dime_method_kit.h", "(layer"),
    ("support/tie/a.cpp", "interface/pltie/b.h", "(layer"),
    ("support/jie/a.cpp", "interface/pljava/b.h", "(layer"),
    ("interface/plpie/frame/a.cpp", "interface/plpie/types/b.h", "(layer"),
    # Peers on one layer.
    ("kernel/dime/text/a.cpp", "kernel/dime/typed/dime_cord.h", "of its peer"),
    ("kernel/dime/flags/a.cpp", "kernel/dime/date/dime_date.h", "of its peer"),
    ("kernel/dime/address/a.cpp", "kernel/dime/geo/dime_geo_levels.h", "of its peer"),
    ("kernel/dare/fixed/a.cpp", "kernel/dare/flex/dare_flex_eval.h", "of its peer"),
    # One face reaching into another, whichever order their layers have.
    ("interface/pltie/a.cpp", "interface/plcpp/b.h", "of its peer"),
    ("interface/pljava/a.cpp", "interface/plpie/b.h", "of its peer"),
    ("interface/plcpp/a.cpp", "interface/pljava/b.h", "of its peer"),
    # A folder without a layer.
    ("kernel/dime/other/a.cpp", "kernel/dime/frame/dime_method_kit.h", "has no layer"),
    # The same upward include in every spelling: angle brackets, a relative path, another
    # extension, an installed name.
    ("kernel/dime/frame/a.cpp", "<kernel/dime/text/dime_edit_method.h>", "(layer"),
    ("kernel/dime/frame/a.cpp", "../text/dime_edit_method.h", "(layer"),
    ("kernel/dime/frame/a.hpp", "kernel/dime/text/dime_edit_method.h", "(layer"),
    ("kernel/dime/frame/a.cc", "kernel/dime/text/dime_edit_method.h", "(layer"),
    ("kernel/dare/session/a.cpp", "<pellimar/pl_session.h>", "(layer"),
    ("kernel/dime/text/a.cpp", "./../typed/dime_cord.h", "of its peer"),
    ("kernel/dime/frame/a.cpp", "../frame/dime_method_kit.h", None),
    ("interface/plcpp/a.cpp", "<pellimar/pl_session.h>", None),
    ("kernel/ace/a.cpp", "<vector>", None),
    # Test helpers, benchmarks and examples are above every layer, however they are reached.
    ("kernel/ace/a.cpp", "tests/testing/temp_dir.h", "outside the library's layers"),
    ("interface/plpie/a.cpp", "<tests/testing/temp_dir.h>", "outside the library's layers"),
    ("kernel/dare/session/a.cpp", "../../../tests/testing/capture.h", "outside the library's layers"),
    ("support/vesk/a.cpp", "bench/bench_util.h", "outside the library's layers"),
]


class CheckLayering(unittest.TestCase):
    def check(self, path, header):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, os.path.dirname(path)))
            with open(os.path.join(root, path), "w") as f:
                spelt = header if header.startswith("<") else '"%s"' % header
                f.write("#include %s\n" % spelt)
            run = subprocess.run([sys.executable, CHECK, "--root", root, "--planted"],
                                 capture_output=True, text=True)
            return run.returncode, run.stdout

    def test_cases(self):
        for path, header, fault in CASES:
            with self.subTest(path=path, header=header):
                rc, out = self.check(path, header)
                self.assertEqual(rc == 0, fault is None, out)
                if fault is not None:
                    self.assertIn(path, out)
                    self.assertIn(fault, out)

    def test_a_listed_folder_without_sources_is_a_fault(self):
        # Outside a planted tree the order must describe the tree: a listed folder that is absent
        # or holds no source fails, named.
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "kernel/ace"))
            with open(os.path.join(root, "kernel/ace/a.cpp"), "w") as f:
                f.write("\n")
            os.makedirs(os.path.join(root, "kernel/tera/text/sub"))
            run = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True,
                                 text=True)
            self.assertEqual(run.returncode, 1, run.stdout)
            self.assertIn("kernel/tera/text: listed in the order but holds no source", run.stdout)
            self.assertIn("support/vesk: listed in the order but holds no source", run.stdout)
            self.assertNotIn("kernel/ace:", run.stdout)


if __name__ == "__main__":
    unittest.main()
