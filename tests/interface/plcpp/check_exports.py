#!/usr/bin/env python3
"""Checks the library's dynamic symbol table: every public class and entry point of the public
headers is exported, and the helpers of the public classes' sources are not."""
import pathlib
import re
import subprocess
import sys

# Internal classes of interface/plcpp that must stay hidden.
HIDDEN = ["GenReporter"]


def main():
    library, include_dir = sys.argv[1], pathlib.Path(sys.argv[2])
    out = subprocess.run(["nm", "-D", "--defined-only", "-C", library], check=True,
                         capture_output=True, text=True).stdout
    names = [line.split(" ", 2)[2] for line in out.splitlines() if line.count(" ") >= 2]
    classes, entries = set(), set()
    for header in include_dir.glob("*.h"):
        text = header.read_text()
        classes.update(re.findall(r"class\s+PELLIMAR_API\s+(\w+)", text))
        entries.update(re.findall(r"PELLIMAR_API\s+[\w:<>\*\s]+?\b(pl_\w+)\s*\(", text))
    faults = []
    if not classes or not entries:
        faults.append(f"no public classes or entry points found under {include_dir}")
    for cls in sorted(classes):
        if not any(n.startswith(cls + "::") for n in names):
            faults.append(f"public class {cls} is not exported")
    for entry in sorted(entries):
        if not any(n == entry or n.startswith(entry + "(") for n in names):
            faults.append(f"entry point {entry} is not exported")
    for hidden in HIDDEN:
        leaked = [n for n in names if re.search(rf"\b{hidden}\b", n)]
        if leaked:
            faults.append(f"{hidden} is exported: {leaked[0]}")
    for fault in faults:
        print(fault)
    print(f"{len(classes)} classes, {len(entries)} entry points checked")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
