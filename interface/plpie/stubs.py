"""Writes the type stubs of the package plpie (__init__.pyi, tera.pyi, dast.pyi) from the built
module itself: every function, type, method, record class and enumeration it has, with the
signatures its docstrings carry, the argument types of its usage texts and the return type each
method declares in the table it is built from (the module's `_answers`, by qualified name).
A type that cannot be subclassed is `@final`; each stub lists its names in `__all__`.

    PYTHONPATH=<build>/python python3 interface/plpie/stubs.py <folder>

The test tests/interface/plpie/test_stubs.py checks the stubs in interface/plpie/package against
a fresh run, type-checks a program that uses every type and the examples against them with
mypy --strict, and runs mypy's stubtest over the package.
"""
import enum
import inspect
import keyword
import os
import re
import sys

import plpie
from plpie import _plpie

SPACES = {"plpie": _plpie, "tera": plpie.tera, "dast": plpie.dast}
USAGE = re.compile(r"^(?:\d+\. (\w+) \(([^,)]+)(?:, default: [^)]*)?\)|   (\w+)= \(([^,)]+), "
                   r"default: [^)]*\))")
TEXT = "str | bytes"
PATH = "str | bytes | os.PathLike[str] | os.PathLike[bytes]"
BYTES = "str | bytes | bytearray | memoryview"


def home_of(name):
    """The space ("plpie", "tera", "dast") that defines the type or enum `name`, or None."""
    for space, module in SPACES.items():
        if isinstance(getattr(module, name, None), type):
            return space
    return None


def is_path(arg):
    """Whether the module takes a path (os.PathLike) for the argument: pie_is_path_arg's rule."""
    return (arg == "path" or arg.startswith("file")
            or arg.endswith(("file", "files", "filename", "filenames", "_dir")))


def annotation(type_text, arg, here, imports):
    if is_path(arg):
        # A list is invariant: a list of str and a list of paths each, or both mixed.
        if type_text == "list[str]":
            return "list[str] | list[os.PathLike[str]] | list[str | os.PathLike[str]]"
        return PATH
    simple = {"int": "int", "str": TEXT, "str or bytes-like": BYTES, "double": "float",
              "bool": "bool", "Python object": "Any", "object": "Any", "list[int]": "list[int]",
              "list[str]": "list[str] | list[str | None]", "enum": "int"}
    if type_text in simple:
        return simple[type_text]
    home = home_of(type_text)
    if home is None:
        return "Any"
    if home != here:
        imports.add(home)
    name = type_text if home == here else "%s.%s" % (home, type_text)
    # Option bits combine into plain ints (A | B): an enumeration argument takes an int too.
    if issubclass(getattr(SPACES[home], type_text), enum.IntEnum):
        return name + " | int"
    return name


TYPE_NAME = re.compile(r"[A-Za-z_]\w*")


def returns(qualified, here, imports):
    """The declared answer of `qualified` with each type named from the stub `here`."""
    text = _plpie._answers.get(qualified)
    if text is None:
        raise SystemExit("stubs.py: %s declares no answer" % qualified)

    def name(m):
        home = home_of(m.group(0))
        if home is None or home == here:
            return m.group(0)
        imports.add(home)
        return "%s.%s" % (home, m.group(0))
    return TYPE_NAME.sub(name, text)


def parameters(func, here, imports, drop_first):
    """The parameter list text of `func`'s text signature with types from its usage text."""
    try:
        sig = inspect.signature(func)
    except (ValueError, TypeError):
        return "*args: Any, **kwargs: Any"
    types = {}
    for line in (func.__doc__ or "").splitlines():
        m = USAGE.match(line)
        if m:
            name, type_text = (m.group(1), m.group(2)) if m.group(1) else (m.group(3), m.group(4))
            types[name] = type_text
    parts = []
    seen_kw = False
    params = list(sig.parameters.values())
    if drop_first == "self" and params and params[0].name in ("self", "module", "type"):
        params = params[1:]  # the text signature's $self
    for p in params:
        name = p.name
        source = name[:-1] if name.endswith("_") and keyword.iskeyword(name[:-1]) else name
        type_text = annotation(types.get(source, "object"), source, here, imports)
        if p.kind is p.KEYWORD_ONLY and not seen_kw:
            parts.append("*")
            seen_kw = True
        text = "%s: %s" % (name, type_text)
        if p.default is not p.empty:
            if p.default is None:
                text = "%s: %s | None = None" % (name, type_text)
            else:
                text += " = %r" % (p.default,)
        parts.append(text)
        if p.kind is p.POSITIONAL_ONLY and (
                params.index(p) + 1 == len(params) or
                params[params.index(p) + 1].kind is not p.POSITIONAL_ONLY):
            parts.append("/")
    if drop_first is not None:
        parts.insert(0, drop_first)
    return ", ".join(parts)


def function(name, func, here, imports, indent="", self_name=None, qualified=None):
    params = parameters(func, here, imports, self_name)
    ret = returns(qualified or name, here, imports)
    return "%sdef %s(%s) -> %s: ...\n" % (indent, name, params, ret)


BASETYPE = 1 << 10  # Py_TPFLAGS_BASETYPE: the type may be subclassed


def final(cls):
    """The decorator line of a type that cannot be subclassed."""
    return "" if cls.__flags__ & BASETYPE else "@final\n"


def record_class(name, cls):
    members = [k for k, v in vars(cls).items() if type(v).__name__ == "member_descriptor"]
    # A record class holds its values in its own layout: it is the one base of a subclass.
    lines = [final(cls) + "@disjoint_base\nclass %s:\n" % name, '    """%s"""\n' % (cls.__doc__ or "").split("\n")[0]]
    lines += ["    @property\n    def %s(self) -> Any: ...\n" % m for m in members]
    lines += ["    def __len__(self) -> int: ...\n",
              "    def __getitem__(self, index: int, /) -> Any: ...\n",
              "    def __iter__(self) -> Iterator[Any]: ...\n",
              "    def __eq__(self, other: object, /) -> bool: ...\n",
              "    def __hash__(self) -> int: ...\n"]
    return "".join(lines)


def enum_class(name, cls):
    lines = ["class %s(enum.IntEnum):\n" % name]
    lines += ["    %s = %d\n" % (m.name, m.value) for m in cls]
    if len(cls) == 0:
        lines.append("    pass\n")
    return "".join(lines)


def kernel_type(name, cls, here, imports):
    lines = [final(cls) + "class %s:\n" % name]
    init = vars(cls).get("__init__") is not None or cls.__text_signature__ is not None
    if cls.__text_signature__ is not None:
        params = parameters(cls, here, imports, "self")
        lines.append("    def __init__(%s) -> None: ...\n" % params)
    for mname, member in sorted(vars(cls).items()):
        if mname.startswith("__"):
            continue
        kind = type(member).__name__
        bound = getattr(cls, mname)
        qualified = "%s.%s" % (name, mname)
        if kind == "staticmethod" or isinstance(member, staticmethod):
            lines.append("    @staticmethod\n")
            lines.append(function(mname, bound, here, imports, "    ", None, qualified))
        elif kind == "classmethod_descriptor":
            lines.append("    @classmethod\n")
            lines.append(function(mname, bound, here, imports, "    ", "cls", qualified))
        else:
            lines.append(function(mname, member, here, imports, "    ", "self", qualified))
    if len(lines) == 1 and not init:
        lines.append("    pass\n")
    return "".join(lines)


def space_stub(here):
    module = SPACES[here]
    imports = set()
    body = []
    names = ["Error", "FileError"] if here == "plpie" else []
    for name, value in vars(module).items():
        if name.startswith("_") or name in ("tera", "dast"):
            continue
        if not (isinstance(value, type) and issubclass(value, BaseException)):
            names.append(name)
        if isinstance(value, type) and issubclass(value, enum.Enum):
            body.append(enum_class(name, value))
        elif isinstance(value, type) and issubclass(value, BaseException):
            continue
        elif isinstance(value, type) and any(type(v).__name__ == "member_descriptor"
                                             for v in vars(value).values()):
            body.append(record_class(name, value))
        elif isinstance(value, type):
            body.append(kernel_type(name, value, here, imports))
        elif callable(value):
            body.append(function(name, value, here, imports, qualified="%s.%s" % (here, name)))
    head = ['"""Type stubs of %s, written by interface/plpie/stubs.py from the module."""\n'
            % ("plpie" if here == "plpie" else "plpie." + here),
            "import enum\nimport os\nfrom typing import Any, Iterator, final\n",
            "\nfrom typing_extensions import disjoint_base\n"]
    if here == "plpie":
        head.append("\nfrom plpie import dast as dast\nfrom plpie import tera as tera\n")
        body.insert(0, '''__version__: str

class Error(RuntimeError):
    """A kernel call failed: its code (or None) and the kernel's reason as attributes."""
    code: int | None
    reason: str

class FileError(OSError, Error):
    """A kernel call on a file failed; `filename` names the file."""
''')
    else:
        for other in sorted(imports - {here}):
            head.append("import plpie\n" if other == "plpie" else "from plpie import %s\n" % other)
    if here == "plpie":
        names += ["dast", "tera"]
    head.append("\n__all__ = [\n%s]\n" % "".join('    "%s",\n' % n for n in names))
    return "".join(head) + "\n" + "\n".join(body)


def main(folder):
    for here, file_name in (("plpie", "__init__.pyi"), ("tera", "tera.pyi"), ("dast", "dast.pyi")):
        with open(os.path.join(folder, file_name), "w", encoding="utf-8") as f:
            f.write(space_stub(here))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "package"))
