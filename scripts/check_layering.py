#!/usr/bin/env python3
"""Fails when a source includes a header of a higher layer.

Layers, lowest first; a file may include headers of its own layer and of lower ones. A folder
not listed here is an error, so a new module folder has to take its place in the order.
Run: python3 scripts/check_layering.py [--root DIR]
"""
import argparse
import os
import re
import sys

# One entry per layer; folders on one line are one layer (they may include each other).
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
    ["kernel/dast"],
    # The relation difference applier looks relations up in the main base.
    ["kernel/damo/cascade"],
    ["kernel/dime"],
    ["kernel/dime/flags"],
    # The script-engine interface: the sessions call engines through it, the engines (in
    # support/seam, above the faces' frameworks) implement it.
    ["support/seam/script_engine"],
    ["kernel/dare"],
    ["support/tie"],
    ["support/seam"],
    ["support/jie"],
    # The Java script engine stands on the JNI framework.
    ["support/seam/java_engine"],
    ["interface/plcpp", "interface/pljava", "interface/plpie"],
]

# The frameworks of the faces sit above the kernel: kernel code reaches them only where listed
# here (file, included header).
ALLOWED = set()

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(path, ranks):
    best = None
    for folder, rank in ranks.items():
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best[0]):
                best = (folder, rank)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    ranks = {folder: i for i, layer in enumerate(LAYERS) for folder in layer}
    faults = []
    for top in ("kernel", "support", "interface"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in files:
                if not name.endswith((".h", ".cpp", ".inc")):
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
                        target = m.group(1)
                        other = layer_of(os.path.dirname(target), ranks)
                        if other is None or (rel, target) in ALLOWED:
                            continue
                        if other[1] > own[1]:
                            faults.append("%s:%d: %s (layer %s) includes %s (layer %s)"
                                          % (rel, number, rel, own[0], target, other[0]))
    for fault in faults:
        print(fault)
    print("layering: %d fault(s)" % len(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
