#!/usr/bin/env python3
"""Fails when a source includes a header of a higher layer.

Layers, lowest first; a file may include headers of its own layer and of lower ones. A folder
not listed here is an error, so a new module folder has to take its place in the order, and so
is a listed folder that holds no source, so the order describes the tree as it is. An include
counts however it is spelt (quoted or angle, relative, an installed name), in every kind of
source file; the tests' helpers, the benchmarks and the examples are above every layer.
Run: python3 scripts/check_layering.py [--root DIR] [--planted]
"""
import argparse
import os
import re
import sys

# One entry per layer; folders on one line are one layer (they may include each other), except
# on a line of peers: folders on one layer that may not include each other.
class Peers(list):
    pass


LAYERS = [
    ["kernel/ace"],
    ["support/vesk"],
    ["kernel/tera/text"],
    ["kernel/tera/store"],
    ["kernel/tera/score"],
    ["kernel/tera/bits"],
    ["kernel/tera/measure"],
    ["kernel/tera/result"],
    ["kernel/tera/scan"],
    ["kernel/tera/index"],
    ["kernel/tera/multi"],
    ["kernel/tera/street"],
    ["kernel/damo"],
    ["kernel/dast/frame"],
    ["kernel/dast/records"],
    ["kernel/dast/alias"],
    # The base owns its instant update, and the update works on the base.
    ["kernel/dast/field", "kernel/dast/instant"],
    ["kernel/dast/build"],
    ["kernel/dast/count"],
    # The relation difference applier looks relations up in the main base.
    ["kernel/damo/cascade"],
    ["kernel/dime/frame"],
    Peers(["kernel/dime/text", "kernel/dime/fulltext", "kernel/dime/typed", "kernel/dime/date",
           "kernel/dime/flags"]),
    Peers(["kernel/dime/geo", "kernel/dime/address"]),
    ["kernel/dime/strategy"],
    # The script-engine interface: the sessions call engines through it, the engines (in
    # support/seam, above the faces' frameworks) implement it.
    ["support/seam/script_engine"],
    ["kernel/dare/result"],
    ["kernel/dare/model"],
    ["kernel/dare/assess"],
    Peers(["kernel/dare/fixed", "kernel/dare/flex"]),
    ["kernel/dare/session"],
    ["kernel/dare/data"],
    ["support/tie"],
    ["support/seam"],
    ["support/jie"],
    # The Java script engine stands on the JNI framework.
    ["support/seam/java_engine"],
    # The faces, each over the kernel and its own framework; no face includes another (FACES).
    # The C++ classes, with their installed headers in interface/plcpp/include/pellimar.
    ["interface/plcpp"],
    # The Tcl package: one folder of the package entry, its row frame and the command modules.
    ["interface/pltie"],
    # The Python module: its frame (conversions, errors, handles), the types, the module entry.
    ["interface/plpie/frame"],
    ["interface/plpie/types"],
    ["interface/plpie"],
    # The Java natives (the Java sources are in interface/pljava/java).
    ["interface/pljava"],
]

# Families of folders none of which may include another: the faces.
FACES = ["interface/plcpp", "interface/pltie", "interface/plpie", "interface/pljava"]

# The frameworks of the faces sit above the kernel: kernel code reaches them only where listed
# here (file, included header).
ALLOWED = set()

# Quoted and angle includes alike: `<kernel/...>` reaches the same file as `"kernel/..."`.
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')

# Every kind of source file a folder can hold.
SOURCES = (".h", ".hpp", ".hh", ".hxx", ".cpp", ".cc", ".cxx", ".inc", ".inl", ".ipp")

# Folders of the repository that no library source may include from, whatever their layer: the
# tests' helpers, the benchmarks and the examples sit above every layer.
OUTSIDE = ("tests", "bench", "examples")

# The installed headers are included by their installed name.
INSTALLED = {"pellimar": "interface/plcpp/include/pellimar"}


def resolve(rel, target):
    """The repository path an include names: a `./` or `../` path is taken from the including
    file's folder, an installed name from its folder in the tree, anything else as written."""
    if target.startswith(("./", "../")):
        return os.path.normpath(os.path.join(os.path.dirname(rel), target))
    first, _, rest = target.partition("/")
    if first in INSTALLED and rest:
        return INSTALLED[first] + "/" + rest
    return os.path.normpath(target)


def layer_of(path, ranks):
    best = None
    for folder, rank in ranks.items():
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best[0]):
                best = (folder, rank)
    return best


def family_of(path, families):
    for folder in families:
        if path == folder or path.startswith(folder + "/"):
            return folder
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    # A tree of a few planted files (the check's own tests): listed folders may be absent.
    ap.add_argument("--planted", action="store_true")
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    ranks = {folder: i for i, layer in enumerate(LAYERS) for folder in layer}
    faults = []
    if not args.planted:
        for folder in ranks:
            path = os.path.join(root, folder)
            if not os.path.isdir(path) or not any(
                    name.endswith(SOURCES) for name in os.listdir(path)):
                faults.append("%s: listed in the order but holds no source" % folder)
    # Each group of folders that may not include each other: every line of peers, and the faces.
    groups = [list(layer) for layer in LAYERS if isinstance(layer, Peers)] + [FACES]
    for top in ("kernel", "support", "interface"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(SOURCES):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, name), root)
                own = layer_of(os.path.dirname(rel), ranks)
                if own is None:
                    faults.append("%s: folder %s has no layer" % (rel, os.path.dirname(rel)))
                    continue
                with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = resolve(rel, m.group(1) or m.group(2))
                        if target.split("/", 1)[0] in OUTSIDE or target.startswith(".."):
                            faults.append("%s:%d: %s includes %s, outside the library's layers"
                                          % (rel, number, rel, target))
                            continue
                        other = layer_of(os.path.dirname(target), ranks)
                        if other is None or (rel, target) in ALLOWED:
                            continue
                        peer = None
                        for group in groups:
                            mine = family_of(os.path.dirname(rel), group)
                            theirs = family_of(os.path.dirname(target), group)
                            if mine and theirs and mine != theirs:
                                peer = (mine, theirs)
                        if peer:
                            faults.append("%s:%d: %s (%s) includes %s of its peer %s"
                                          % (rel, number, rel, peer[0], target, peer[1]))
                        elif other[1] > own[1]:
                            faults.append("%s:%d: %s (layer %s) includes %s (layer %s)"
                                          % (rel, number, rel, own[0], target, other[0]))
    for fault in faults:
        print(fault)
    print("layering: %d fault(s)" % len(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
