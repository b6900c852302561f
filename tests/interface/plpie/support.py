"""Shared helpers of the plpie tests: the build-only parts, a child interpreter for output
written through C stdio, the file round trip of a persisted index, and calls whose "nothing" the face raises."""
import importlib.util
import os
import subprocess
import sys
import unittest

# The parts of the suite that only a build tree has: against an installed package (a user's CI,
# the wheel's test) the tests that need them are skipped, saying which.
BUILD_ONLY = "%s is built with the tests in a build tree, not installed with the package"


def build_only_module(name):
    """The test-only extension `name` (built beside the tests), or the skip of the calling test
    file when the suite runs against an installed package."""
    if importlib.util.find_spec(name) is None:
        raise unittest.SkipTest(BUILD_ONLY % name)
    return importlib.import_module(name)


def has_module(name):
    return importlib.util.find_spec(name) is not None


def run_child(code, extra_env=None):
    env = dict(os.environ)
    env.update(extra_env or {})
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                          timeout=300)


def own_text(error):
    """A failure's own text, without the kernel's reason the face appends to it."""
    text = str(error)
    reason = getattr(error, "reason", "")
    if isinstance(error, OSError) and getattr(error, "strerror", None):
        text = error.strerror
    return text[:-len(": " + reason)] if reason and text.endswith(": " + reason) else text


def or_none(call, message):
    """The call's value, or None where the face raised plpie.Error `message` (the kernel gave
    nothing)."""
    try:
        return call()
    except RuntimeError as e:
        # The kernel's reason may follow the message.
        if own_text(e) != message:
            raise
        return None


def tagged(*parts):
    """A transform target with fixed arguments: its arguments joined by "|"."""
    return "|".join(parts)


def check_failed_loads(test, loaded, answers, path, foreign_path):
    """Every file `loaded` cannot load raises plpie.FileError naming it, with the errno of the
    interpreter's own error where there is one, and leaves `loaded` answering as before."""
    import errno
    import plpie
    expected = answers(loaded)
    folder = os.path.dirname(path)
    damaged = path + ".damaged"
    with open(path, "rb") as f:
        whole = f.read()
    with open(damaged, "wb") as f:
        f.write(whole[:len(whole) // 2])
    noise = path + ".noise"
    with open(noise, "wb") as f:
        f.write(bytes(range(7, 250, 3)) * 5)
    cases = [  # (file, mode, errno or None, interpreter class or None)
        (os.path.join(folder, "no-such-file"), 0, errno.ENOENT, FileNotFoundError),
        (os.path.join(folder, "no-such-file"), 1, errno.ENOENT, FileNotFoundError),
        (folder, 0, errno.EISDIR, IsADirectoryError),
        (folder, 1, errno.EISDIR, IsADirectoryError),
        (noise, 0, None, None),
        (damaged, 0, None, None),
        (damaged, 1, None, None),
        (foreign_path, 0, None, None),
    ]
    for name, mode, code, os_class in cases:
        with test.assertRaises(plpie.FileError, msg=(name, mode)) as e:
            loaded.load(name, mode)
        test.assertEqual(e.exception.filename, name)
        if code is not None:
            test.assertEqual(e.exception.errno, code, name)
            test.assertIsInstance(e.exception, os_class)
        # A sentence about the file, never a place in the library's sources.
        test.assertIn("Cannot", str(e.exception), name)
        test.assertNotRegex(str(e.exception), r"\.(cpp|h):\d+:", name)
        test.assertEqual(answers(loaded), expected, (name, mode))
    os.remove(damaged)
    os.remove(noise)


def check_file_round_trip(test, cls, index, answers, path, foreign, missing, new):
    """Dumps `index` to `path`: `cls.factory` and `load` in every mode answer as it did, a file
    that does not load raises and leaves the loaded index as it was (check_failed_loads), and
    neither `cls` nor the class of `foreign` (an index of another class) reads the other's file.
    `new()` makes an empty index of `cls`. Returns the answers of the dumped index."""
    expected = answers(index)
    test.assertGreaterEqual(index.dump(path), 0)
    read = cls.factory(path)
    test.assertIsInstance(read, cls)
    test.assertEqual(answers(read), expected)
    for mode in range(4):
        loaded = new()
        test.assertGreaterEqual(loaded.load(path, mode), 0, mode)
        test.assertEqual(answers(loaded), expected, mode)
    test.assertIsNone(cls.factory(missing))
    other = path + ".other"
    test.assertGreaterEqual(foreign.dump(other), 0)
    check_failed_loads(test, loaded, answers, path, other)
    test.assertIsNone(cls.factory(other))
    test.assertIsNone(type(foreign).factory(path))
    return expected
