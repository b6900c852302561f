"""Import: the statistics line, the submodules, the module file and its exported symbols."""
import enum
import os
import re
import subprocess
import unittest

import plpie
from support import run_child

STATS = re.compile(r"^plpie: (\d+) modules, (\d+) methods, (\d+) classes, (\d+) enums\n"
                   r"  args: \d+ required, \d+ optional, \d+ keywords, \d+ flags, \d+ arrays\n"
                   r"  types: \d+ int, \d+ str, \d+ double, \d+ object\n$")


def counts_from_attributes():
    """(types, methods, record classes, enumerations) as the statistics line counts them."""
    builtin = type(len)
    modules = classes = enums = 0
    methods = sum(1 for v in vars(plpie).values() if isinstance(v, builtin))
    for space in (plpie, plpie.tera, plpie.dast):
        for value in vars(space).values():
            if not isinstance(value, type):
                continue
            if issubclass(value, enum.IntEnum):
                enums += 1
            elif any(type(m).__name__ == "member_descriptor" for m in vars(value).values()):
                classes += 1
            else:
                modules += 1
                methods += sum(1 for k, m in vars(value).items() if not k.startswith("__")
                               and type(m).__name__ in ("method_descriptor",
                                                        "classmethod_descriptor", "staticmethod"))
                methods += 1 if "__init__" in vars(value) else 0
    return modules, methods, classes, enums


class ImportTest(unittest.TestCase):
    def test_one_statistics_line_matching_the_attributes(self):
        child = run_child("import plpie\nimport plpie")
        self.assertEqual(child.returncode, 0, child.stderr)
        match = STATS.match(child.stdout)
        self.assertIsNotNone(match, child.stdout)
        printed = tuple(int(g) for g in match.groups())
        self.assertEqual(printed, counts_from_attributes())

    def test_submodules_are_attributes_only(self):
        self.assertEqual(plpie.tera.__name__, "tera")
        self.assertEqual(plpie.dast.__name__, "dast")
        from plpie import tera  # noqa: F401
        child = run_child("import plpie.tera")
        self.assertNotEqual(child.returncode, 0)
        self.assertIn("ModuleNotFoundError", child.stderr)

    def test_base_runtime_types_and_names(self):
        for name in ("AceTimer", "AceReporter", "TimeAnalysis"):
            t = getattr(plpie, name)
            self.assertEqual((t.__name__, t.__module__), (name, "plpie"))
            with self.assertRaisesRegex(TypeError, f"cannot create 'plpie.{name}' instances"):
                t()

    def test_every_docstring_is_its_usage_text(self):
        for name, f in vars(plpie).items():
            if callable(f) and not isinstance(f, type):
                self.assertTrue(f.__doc__.startswith("plpie." + name), name)
                self.assertEqual(f.__doc__, f("?"))
        for t in (plpie.AceTimer, plpie.AceReporter, plpie.TimeAnalysis):
            for name, m in vars(t).items():
                if not name.startswith("__"):
                    self.assertTrue(getattr(t, name).__doc__.startswith(f"{t.__name__}.{name}"))

    def test_both_interpreters_import_one_abi3_file(self):
        self.assertTrue(plpie.__file__.endswith("plpie.abi3.so"))
        self.assertEqual(os.path.realpath(plpie.__file__),
                         os.path.realpath(os.environ["PLPIE_MODULE"]))

    def test_dynamic_section_and_exports(self):
        module = os.environ["PLPIE_MODULE"]
        dynamic = subprocess.run(["readelf", "-d", module], capture_output=True, text=True).stdout
        needed = re.findall(r"\(NEEDED\).*\[(.*)\]", dynamic)
        self.assertTrue(any(n.startswith("libpellimar.so") for n in needed), needed)
        self.assertFalse(any("python" in n for n in needed), needed)
        symbols = subprocess.run(["nm", "-D", "--defined-only", module], capture_output=True,
                                 text=True).stdout.split("\n")
        # The function-type records of the undefined-behaviour sanitizer are not the face's.
        names = {line.split()[-1] for line in symbols if line.strip()}
        names = {n for n in names if not n.startswith(("_ZTIF", "_ZTSF"))}
        self.assertEqual(names, {"PyInit_plpie", "link_plpie_init"})


if __name__ == "__main__":
    unittest.main()
