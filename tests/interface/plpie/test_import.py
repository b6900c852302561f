"""Import: the statistics line, the submodules, the module file and its exported symbols."""
import enum
import importlib
import importlib.metadata
import os
import re
import subprocess
import sys
import unittest

import plpie
from support import run_child

STATS = re.compile(r"^plpie: (\d+) modules, (\d+) methods, (\d+) classes, (\d+) enums\n"
                   r"  args: \d+ required, \d+ optional, \d+ keywords, \d+ flags, \d+ arrays\n"
                   r"  types: \d+ int, \d+ str, \d+ double, \d+ object\n", re.M)


def counts_from_attributes():
    """(types, methods, record classes, enumerations) as the statistics line counts them."""
    builtin = type(len)
    modules = classes = enums = 0
    methods = sum(1 for v in vars(plpie._plpie).values() if isinstance(v, builtin))
    for space in (plpie._plpie, plpie.tera, plpie.dast):
        for value in vars(space).values():
            if not isinstance(value, type) or issubclass(value, BaseException):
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
    def test_one_statistics_record_matching_the_attributes(self):
        # At debug level on the logger "plpie": shown only where the program asks for it.
        child = run_child("import logging, sys\n"
                          "logging.basicConfig(level=logging.DEBUG, stream=sys.stdout,"
                          " format='%(message)s')\nimport plpie\nimport plpie")
        self.assertEqual(child.returncode, 0, child.stderr)
        match = STATS.search(child.stdout)
        self.assertIsNotNone(match, child.stdout)
        printed = tuple(int(g) for g in match.groups())
        self.assertEqual(printed, counts_from_attributes())

    def test_version_is_the_librarys(self):
        # The one version of CMakeLists.txt, with the packages' patch level, and the installed
        # distribution's where the package was installed.
        root = os.path.join(os.path.dirname(__file__), "..", "..", "..")
        with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
            library = re.search(r"^project\(pellimar VERSION ([0-9.]+)", f.read(), re.M).group(1)
        self.assertEqual(plpie.__version__, library + ".0")
        self.assertEqual(plpie._plpie.__version__, plpie.__version__)
        try:
            installed = importlib.metadata.version("plpie")
        except importlib.metadata.PackageNotFoundError:
            installed = None
        if installed is not None and not plpie.__file__.startswith(os.path.realpath(root)):
            self.assertEqual(installed, plpie.__version__)

    def test_submodules_are_attributes_and_modules(self):
        self.assertEqual(plpie.tera.__name__, "plpie.tera")
        self.assertEqual(plpie.dast.__name__, "plpie.dast")
        self.assertIs(importlib.import_module("plpie.tera"), plpie.tera)
        from plpie import dast
        self.assertIs(sys.modules["plpie.dast"], dast)
        self.assertEqual(plpie.tera.TeraEdit.__module__, "plpie.tera")

    def test_base_runtime_types_and_names(self):
        for name in ("AceTimer", "AceReporter", "TimeAnalysis"):
            t = getattr(plpie, name)
            self.assertEqual((t.__name__, t.__module__), (name, "plpie"))
            with self.assertRaisesRegex(TypeError, f"cannot create 'plpie.{name}' instances"):
                t()
            # What the type is for, for help() and editors.
            self.assertRegex(t.__doc__ or "", r"^The kernel's|^Where the kernel's", name)

    def test_every_docstring_is_its_usage_text(self):
        for name, f in vars(plpie._plpie).items():
            if callable(f) and not isinstance(f, type):
                self.assertTrue(f.__doc__.startswith("plpie." + name), name)
                self.assertEqual(f.__doc__, f("?"))
        for t in (plpie.AceTimer, plpie.AceReporter, plpie.TimeAnalysis):
            for name, m in vars(t).items():
                if not name.startswith("__"):
                    self.assertTrue(getattr(t, name).__doc__.startswith(f"{t.__name__}.{name}"))

    def test_both_interpreters_import_one_abi3_file(self):
        self.assertTrue(plpie.__file__.endswith(os.path.join("plpie", "__init__.py")))
        self.assertTrue(plpie._plpie.__file__.endswith("_plpie.abi3.so"))
        if "PLPIE_MODULE" not in os.environ:
            self.skipTest("the build tree's module (PLPIE_MODULE): the package is installed")
        self.assertEqual(os.path.realpath(plpie._plpie.__file__),
                         os.path.realpath(os.environ["PLPIE_MODULE"]))

    def test_dynamic_section_and_exports(self):
        module = os.environ.get("PLPIE_MODULE", plpie._plpie.__file__)
        dynamic = subprocess.run(["readelf", "-d", module], capture_output=True, text=True).stdout
        needed = re.findall(r"\(NEEDED\).*\[(.*)\]", dynamic)
        self.assertTrue(any(n.startswith("libpellimar.so") for n in needed), needed)
        self.assertFalse(any("python" in n for n in needed), needed)
        symbols = subprocess.run(["nm", "-D", "--defined-only", module], capture_output=True,
                                 text=True).stdout.split("\n")
        # The function-type records of the undefined-behaviour sanitizer are not the face's.
        names = {line.split()[-1] for line in symbols if line.strip()}
        names = {n for n in names if not n.startswith(("_ZTIF", "_ZTSF"))}
        self.assertEqual(names, {"PyInit__plpie", "link_plpie_init"})


if __name__ == "__main__":
    unittest.main()
