#!/usr/bin/env python3
"""Fails when the natives declared by the Java classes and those the library exports differ.

Every `Java_com_quorvent_jie_*` name that javac's generated headers declare must be exported
by libpellimar_jie.so (nm -D --defined-only), and every exported one must be declared: a
declared native that was never built would otherwise surface only as UnsatisfiedLinkError at a
user's first call, and an exported one without declaration is dead code or a misspelt name.
A class with natives of its own (beyond destroy and copyInstance, which the class table gives
every wrapped class) has its native file, and that file exports `jie_load_<class>_module`.
Run: python3 scripts/check_jie_natives.py --headers DIR --library FILE [--nm NM]
"""
import argparse
import os
import re
import subprocess
import sys

PREFIX = "Java_com_quorvent_jie_"


TABLE_NATIVES = {"destroy", "copyInstance"}


def declared(headers):
    """The declared natives, and the classes that declare natives of their own."""
    names = set()
    own = set()
    pattern = re.compile(r"JNIEXPORT\s+\w+\s+JNICALL\s+(" + PREFIX + r"\w+)")
    for entry in sorted(os.listdir(headers)):
        if entry.endswith(".h"):
            with open(os.path.join(headers, entry), encoding="utf-8") as f:
                found = pattern.findall(f.read())
            names.update(found)
            cls = entry[len(PREFIX) - len("Java_"):-len(".h")]
            methods = {n[len(PREFIX) + len(cls) + 1:] for n in found}
            if methods - TABLE_NATIVES:
                own.add(cls)
    return names, own


def exported(library, nm):
    out = subprocess.run([nm, "-D", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] in ("T", "t", "W"):
            names.add(parts[2])
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--headers", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--nm", default="nm")
    args = parser.parse_args()
    want, own = declared(args.headers)
    symbols = exported(args.library, args.nm)
    have = {name for name in symbols if name.startswith(PREFIX)}
    missing = sorted(want - have)
    extra = sorted(have - want)
    for name in missing:
        print(f"declared in Java but not exported: {name}")
    for name in extra:
        print(f"exported but not declared in Java: {name}")
    unloaded = sorted(cls for cls in own if f"jie_load_{cls}_module" not in symbols)
    for cls in unloaded:
        print(f"natives of {cls} without jie_load_{cls}_module")
    print(f"{len(want)} declared, {len(have)} exported, {len(missing)} missing, "
          f"{len(extra)} undeclared, {len(own)} classes with natives of their own, "
          f"{len(unloaded)} without their module function")
    return 1 if missing or extra or unloaded or not want else 0


if __name__ == "__main__":
    sys.exit(main())
