#!/usr/bin/env python3
"""Fails when the natives declared by the Java classes and those the library exports differ.

Every `Java_com_quorvent_jie_*` name that javac's generated headers declare must be exported
by libpellimar_jie.so (nm -D --defined-only), and every exported one must be declared: a
declared native that was never built would otherwise surface only as UnsatisfiedLinkError at a
user's first call, and an exported one without declaration is dead code or a misspelt name.
Run: python3 scripts/check_jie_natives.py --headers DIR --library FILE [--nm NM]
"""
import argparse
import os
import re
import subprocess
import sys

PREFIX = "Java_com_quorvent_jie_"


def declared(headers):
    names = set()
    pattern = re.compile(r"JNIEXPORT\s+\w+\s+JNICALL\s+(" + PREFIX + r"\w+)")
    for entry in sorted(os.listdir(headers)):
        if entry.endswith(".h"):
            with open(os.path.join(headers, entry), encoding="utf-8") as f:
                names.update(pattern.findall(f.read()))
    return names


def exported(library, nm):
    out = subprocess.run([nm, "-D", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] in ("T", "t", "W") and parts[2].startswith(PREFIX):
            names.add(parts[2])
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--headers", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--nm", default="nm")
    args = parser.parse_args()
    want = declared(args.headers)
    have = exported(args.library, args.nm)
    missing = sorted(want - have)
    extra = sorted(have - want)
    for name in missing:
        print(f"declared in Java but not exported: {name}")
    for name in extra:
        print(f"exported but not declared in Java: {name}")
    print(f"{len(want)} declared, {len(have)} exported, {len(missing)} missing, "
          f"{len(extra)} undeclared")
    return 1 if missing or extra or not want else 0


if __name__ == "__main__":
    sys.exit(main())
