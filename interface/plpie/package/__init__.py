"""Error-tolerant ("fuzzy") search: word lists, edit indexes and automata with completion
(`plpie.tera`), record bases and interactive search sessions (`plpie.dast`), over the one
native kernel library carried beside this package.

Nothing is printed: the kernel's messages go to the logger "plpie" (errors at ERROR, warnings
at WARNING, the rest at INFO; the import's statistics at DEBUG), or to the reporter a program
sets with `AceReporter.factory(obj).set_as_default()`. A failed kernel call raises
`plpie.Error` (a file's failure `plpie.FileError`, also an OSError) carrying the kernel's code
and reason.
"""
import logging as _logging
import sys as _sys

from plpie._plpie import *  # noqa: F401,F403  (the extension's functions, types and submodules)
from plpie import _plpie

__version__: str = _plpie.__version__
_log = _logging.getLogger("plpie")
# A library adds no output of its own: without a handler of the program's, nothing is shown.
_log.addHandler(_logging.NullHandler())

# `import plpie.tera` and `from plpie.dast import DastBase` work, and pickle finds the enums.
_sys.modules[__name__ + ".tera"] = _plpie.tera
_sys.modules[__name__ + ".dast"] = _plpie.dast


# The line a reporter gives when it is made: for the package's own, a record of the import.
_GREETING = "PieReporter successfully initialized"


class _LogReporter:
    """The default reporter: each kernel line to the logger "plpie" at its level (the
    reporter's greeting at the import at DEBUG, as the import's statistics)."""

    def print_msg(self, text: str) -> None:
        text = text.rstrip("\n")
        if not text:
            return
        if "ERROR" in text:
            _log.error("%s", text)
        elif "WARNING" in text:
            _log.warning("%s", text)
        elif text == _GREETING:
            _log.debug("%s", text)
        else:
            _log.info("%s", text)


_reporter = _plpie.AceReporter.factory(_LogReporter())
_reporter.set_as_default()

__all__ = [name for name in vars(_plpie) if not name.startswith("_")]
# The names `from plpie.tera import *` gives, as the stubs list them.
for _space in (_plpie.tera, _plpie.dast):
    _space.__all__ = [name for name in vars(_space) if not name.startswith("_")]
