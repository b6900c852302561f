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


def test_stubtest_finds_the_stubs_true_to_the_module(tmp_path):
    """Every name, signature and class property of the stubs against the module itself: the
    functions and types there are, which may be subclassed, what each module exports."""
    pytest.importorskip("mypy")
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\n")
    # stubtest imports the module, so a sanitizer build's runtime stays in the environment.
    env = {k: v for k, v in os.environ.items() if k != "PYTHONWARNINGS"}
    parent = os.path.dirname(os.path.dirname(os.path.abspath(plpie.__file__)))
    if os.path.basename(parent) != "site-packages":  # as the mypy run above
        env["MYPYPATH"] = parent
    checked = subprocess.run([sys.executable, "-m", "mypy.stubtest", "plpie",
                              "--mypy-config-file", str(config)],
                             capture_output=True, text=True, env=env, cwd=tmp_path, timeout=600)
    assert checked.returncode == 0, checked.stdout + checked.stderr


def test_stubs_declare_every_answer():
    """No method of the module answers Any: each declares its type where it is built."""
    texts = [open(os.path.join(PACKAGE, n), encoding="utf-8").read() for n in STUBS]
    untyped = []
    for text in texts:
        lines = text.splitlines()
        # A record's fields and items (properties, __getitem__) hold whatever it was made of.
        untyped += [line.strip() for before, line in zip([""] + lines, lines)
                    if line.endswith("-> Any: ...") and "@property" not in before
                    and "def __getitem__" not in line]
    assert untyped == []
    assert "def get_sugg(self, rank: int, /) -> DastSuggestion: ..." in texts[2]


def test_the_typed_program_runs():
    ran = subprocess.run([sys.executable, os.path.join(HERE, "typed_program.py")],
                         capture_output=True, text=True, timeout=300)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout == "zürich zug zugang Alice\n", ran.stdout
