"""The package's type stubs: written from the module as it stands (every function, type and
method), and good enough for mypy --strict over a typed program and the examples."""
import filecmp
import os
import subprocess
import sys

import pytest

import plpie

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
PACKAGE = os.path.join(ROOT, "interface", "plpie", "package")
STUBS = ("__init__.pyi", "tera.pyi", "dast.pyi")


def plain_env():
    """The environment without the sanitizer runtime a sanitizer build puts there (mypy is a
    program of its own)."""
    return {k: v for k, v in os.environ.items()
            if k not in ("LD_PRELOAD", "PYTHONWARNINGS") and not k.startswith(("ASAN_", "UBSAN_", "LSAN_"))}


def test_stubs_are_the_modules(tmp_path):
    written = subprocess.run([sys.executable, os.path.join(ROOT, "interface", "plpie", "stubs.py"),
                              str(tmp_path)], capture_output=True, text=True, timeout=300)
    assert written.returncode == 0, written.stderr
    stale = [n for n in STUBS if not filecmp.cmp(tmp_path / n, os.path.join(PACKAGE, n),
                                                 shallow=False)]
    assert stale == [], "run interface/plpie/stubs.py: %s differ" % stale


def test_stubs_and_marker_ship_with_the_package():
    folder = os.path.dirname(plpie.__file__)
    for name in STUBS + ("py.typed",):
        assert os.path.exists(os.path.join(folder, name)), name


def test_mypy_strict_over_a_typed_program_and_the_examples(tmp_path):
    pytest.importorskip("mypy")
    examples = os.path.join(ROOT, "examples", "python")
    files = [os.path.join(HERE, "typed_program.py")] + sorted(
        os.path.join(examples, n) for n in os.listdir(examples) if n.endswith(".py"))
    env = plain_env()
    # A build tree's package is named to mypy; an installed one it finds in the interpreter's
    # site-packages by its py.typed (and refuses as MYPYPATH).
    parent = os.path.dirname(os.path.dirname(os.path.abspath(plpie.__file__)))
    if os.path.basename(parent) != "site-packages":
        env["MYPYPATH"] = parent
    checked = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                              "--cache-dir", str(tmp_path / "cache")] + files,
                             capture_output=True, text=True, env=env, timeout=600)
    assert checked.returncode == 0, checked.stdout + checked.stderr


def test_the_typed_program_runs():
    ran = subprocess.run([sys.executable, os.path.join(HERE, "typed_program.py")],
                         capture_output=True, text=True, timeout=300)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout == "zürich zug zugang Alice\n", ran.stdout
