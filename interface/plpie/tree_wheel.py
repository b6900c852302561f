"""A build tree's compiled module as a wheel, without compiling anything again: the package's
files from <build>/python/plpie, the extension with its runpath set to $ORIGIN and libpellimar
beside it under its soname, laid out as `pip wheel .` lays them out. `pip install` of it puts
the tree's own build (a sanitizer tree's too) into a venv with nothing of the tree on any path.

    python tree_wheel.py <package folder> <libpellimar> <soname> <pyproject.toml> <dist folder>

Prints the wheel's path. Only the standard library: it runs before any venv has tools.
"""
import base64
import hashlib
import os
import re
import struct
import sys
import sysconfig
import tomllib
import zipfile

_PT_LOAD, _PT_DYNAMIC = 1, 2
_DT_NULL, _DT_STRTAB, _DT_RPATH, _DT_RUNPATH = 0, 5, 15, 29


def set_runpath(data: bytearray, runpath: bytes) -> None:
    """Writes `runpath` over the RUNPATH (or RPATH) string of an ELF64 little-endian shared
    object, in place: the string table keeps its size, so the new value must fit the old one
    (NUL-padded). A file without one, or too short a one, is refused."""
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise ValueError("not an ELF64 little-endian file")
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    loads, dynamic = [], None
    for i in range(phnum):
        p_type, _flags, p_offset, p_vaddr, _paddr, p_filesz = struct.unpack_from(
            "<IIQQQQ", data, phoff + i * phentsize)
        if p_type == _PT_LOAD:
            loads.append((p_vaddr, p_offset, p_filesz))
        elif p_type == _PT_DYNAMIC:
            dynamic = (p_offset, p_filesz)
    if dynamic is None:
        raise ValueError("no dynamic section")
    strtab, path = None, None
    for at in range(dynamic[0], dynamic[0] + dynamic[1], 16):
        tag, value = struct.unpack_from("<qQ", data, at)
        if tag == _DT_NULL:
            break
        if tag == _DT_STRTAB:
            strtab = value
        elif tag in (_DT_RUNPATH, _DT_RPATH):
            path = value
    if strtab is None or path is None:
        raise ValueError("no runpath to replace")
    offset = next((off + strtab - vaddr for vaddr, off, size in loads
                   if vaddr <= strtab < vaddr + size), None)
    if offset is None:
        raise ValueError("the string table lies outside the loaded segments")
    start = offset + path
    end = data.index(b"\0", start)
    if len(runpath) > end - start:
        raise ValueError("the runpath %r has no room for %r" % (bytes(data[start:end]), runpath))
    data[start:end] = runpath + b"\0" * (end - start - len(runpath))


def _record_line(name: str, content: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(content).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(content))


def package_version(pyproject: str) -> str:
    """The package's version as the build backend reads it: the regex of
    tool.scikit-build.metadata.version over its input file (beside pyproject.toml), formatted
    by its result."""
    with open(pyproject, "rb") as f:
        config = tomllib.load(f)
    if "version" in config["project"]:
        return config["project"]["version"]
    rule = config["tool"]["scikit-build"]["metadata"]["version"]
    with open(os.path.join(os.path.dirname(pyproject), rule["input"]), encoding="utf-8") as f:
        match = re.search(rule["regex"], f.read(), re.MULTILINE)
    if not match:
        raise SystemExit("no version in %s" % rule["input"])
    return rule.get("result", "{value}").format(*match.groups(), **match.groupdict())


def make_wheel(package: str, library: str, soname: str, pyproject: str, dist: str) -> str:
    with open(pyproject, "rb") as f:
        project = tomllib.load(f)["project"]
    name, version = project["name"], package_version(pyproject)
    # One abi3 wheel for every interpreter from 3.12 on, as the package's own build makes.
    tag = "cp312-abi3-" + sysconfig.get_platform().replace("-", "_").replace(".", "_")
    files: list[tuple[str, bytes]] = []
    for entry in sorted(os.listdir(package)):
        path = os.path.join(package, entry)
        if not os.path.isfile(path) or entry.endswith((".pyc", ".pyo")):
            continue
        with open(path, "rb") as f:
            content = f.read()
        if entry.endswith(".so"):
            content = bytearray(content)
            set_runpath(content, b"$ORIGIN")
            content = bytes(content)
        files.append((name + "/" + entry, content))
    if not any(n.endswith(".abi3.so") for n, _ in files):
        raise SystemExit("%s holds no compiled module" % package)
    with open(library, "rb") as f:
        files.append((name + "/" + soname, f.read()))
    info = "%s-%s.dist-info" % (name, version)
    files.append((info + "/METADATA", ("Metadata-Version: 2.1\nName: %s\nVersion: %s\n"
                                       "Summary: %s\nRequires-Python: %s\n"
                                       % (name, version, project.get("description", ""),
                                          project.get("requires-python", ""))).encode()))
    files.append((info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: tree_wheel\n"
                                    "Root-Is-Purelib: false\nTag: %s\n" % tag).encode()))
    record = [_record_line(n, c) for n, c in files] + [info + "/RECORD,,"]
    files.append((info + "/RECORD", ("\n".join(record) + "\n").encode()))
    os.makedirs(dist, exist_ok=True)
    wheel = os.path.join(dist, "%s-%s-%s.whl" % (name, version, tag))
    part = wheel + ".part"
    # Quick compression: the wheel lives as long as one install.
    with zipfile.ZipFile(part, "w") as z:
        for n, content in files:
            entry = zipfile.ZipInfo(n, date_time=(1980, 1, 1, 0, 0, 0))
            entry.external_attr = (0o755 if n.endswith(".so") or ".so." in n else 0o644) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(entry, content, compresslevel=1)
    os.replace(part, wheel)
    return wheel


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    print(make_wheel(*sys.argv[1:]))
