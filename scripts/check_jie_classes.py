#!/usr/bin/env python3
"""Fails when a kernel class that the Java face wraps exists but lacks its row or its Java class.

WRAPPED lists every class of the Java face with its kernel type and how an owned object may be
deleted. For each kernel type defined in the sources (a class body, not a declaration), the class
table support/jie/jie_classes.h must have the row (Java name, type, one of the deletions), and
interface/pljava/java/com/quorvent/jie/<Java name>.java must declare the natives destroy and
copyInstance. A row of the table that is not listed here fails too. The VM test walks the rows.
Run: python3 scripts/check_jie_classes.py [--root DIR]
"""
import argparse
import os
import re
import sys

# Java class, kernel type, the deletions that fit (the kernel's allocation decides among them).
WRAPPED = [
    ("AceReporter", "AceReporter", {"jie_delete", "jie_delete_reporter"}),
    ("DareFlexConfig", "DareFlexConfig", {"jie_delete"}),
    ("DastAliasGenResult", "DastAliasGenResult", {"jie_delete"}),
    ("DastBase", "DastBase", {"jie_release"}),
    ("DastCandidate", "DastCandidate", {"jie_kernel_delete", "jie_delete"}),
    ("DastCombination", "DastCombination", {"jie_delete"}),
    ("DastParallelResource", "DastParallelResource", {"jie_delete"}),
    ("DastRecord", "DastRecord", {"jie_delete"}),
    ("DastResult", "DastResult", {"jie_delete", "jie_delete_session_result"}),
    ("DastSession", "DastSession", {"jie_delete", "jie_delete_session"}),
    ("DastStatus", "DastStatus", {"jie_kernel_delete", "jie_delete"}),
    ("DastSuggestion", "DastSuggestion", {"jie_kernel_delete", "jie_delete"}),
    ("DastTeaser", "TeraTeaser", {"jie_delete"}),
    ("DastWrapAliasGenerator", "DastWrapAliasGenerator", {"jie_delete"}),
    ("TeraAuto", "TeraAuto", {"jie_delete"}),
    ("TeraEdit", "TeraEdit", {"jie_delete"}),
    ("TeraEval", "TeraEval", {"jie_delete"}),
    ("TeraIndex", "TeraIndex", {"jie_delete"}),
    ("TeraMap", "TeraMap", {"jie_delete"}),
    ("TeraMapConfig", "TeraMapConfig", {"jie_delete"}),
    ("TeraMulti", "TeraMulti", {"jie_delete"}),
    ("TeraMultiAlias", "TeraMultiAlias", {"jie_delete"}),
    ("TeraResult", "TeraResult", {"jie_kernel_delete", "jie_delete", "jie_delete_result"}),
    ("TeraCandGroup", "TeraCandGroup", {"jie_kernel_delete", "jie_delete"}),
    ("TeraCand", "TeraCand", {"jie_kernel_delete", "jie_delete"}),
    ("TeraScanEdge", "TeraScanGraph::Edge", {"jie_kernel_delete", "jie_delete",
                                             "jie_delete_edge_list"}),
    ("TeraScanNode", "TeraScanGraph::Node", {"jie_kernel_delete", "jie_delete"}),
    ("TeraScanGraph", "TeraScanGraph", {"jie_kernel_delete", "jie_delete", "jie_delete_graph"}),
    ("TeraStandardQuery", "TeraStandardQuery", {"jie_delete"}),
    ("TeraTransform", "TeraTransform", {"jie_delete"}),
    ("TeraWord", "TeraWord", {"jie_kernel_delete", "jie_delete"}),
    ("TeraWords", "TeraWords", {"jie_kernel_delete", "jie_delete"}),
    ("WriteFileCache", "WriteFileCache", {"jie_delete"}),
]

SOURCE_DIRS = ["kernel", "support"]
TABLE = "support/jie/jie_classes.h"
JAVA_DIR = "interface/pljava/java/com/quorvent/jie"
ROW = re.compile(r"\bX\(\s*(\w+)\s*,\s*([\w:]+)\s*,\s*(\w+)\s*\)")


def definition(name):
    # `class Name {`, `class Name : public Base {`, `class Name final`: a body, not `class Name;`.
    return re.compile(r"^\s*(?:class|struct)\s+" + re.escape(name) + r"\b[^;{]*\{", re.M)


def headers(root):
    for top in SOURCE_DIRS:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for f in sorted(files):
                if f.endswith(".h"):
                    yield os.path.join(folder, f)


def defined_types(root):
    """Every listed kernel type (nested ones as Outer::Inner) with a body in the sources."""
    texts = {}
    for path in headers(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            texts[path] = f.read()
    found = set()
    for _, kernel_type, _ in WRAPPED:
        outer, _, inner = kernel_type.partition("::")
        for text in texts.values():
            if definition(outer).search(text) and (not inner or definition(inner).search(text)):
                found.add(kernel_type)
                break
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    root = os.path.abspath(parser.parse_args().root)
    with open(os.path.join(root, TABLE), encoding="utf-8") as f:
        table = f.read()
    macro = re.search(r"#define JIE_WRAPPED_CLASSES\(X\)((?:.*\\\n)*.*)", table)
    rows = {}
    for java, kernel_type, deletion in ROW.findall(macro.group(1) if macro else ""):
        rows[java] = (kernel_type, deletion)

    errors = []
    listed = {java: (kernel_type, deletions) for java, kernel_type, deletions in WRAPPED}
    for java in rows:
        if java not in listed:
            errors.append(f"{TABLE}: row {java} is no wrapped class of the Java face")
    present = defined_types(root)
    for java, kernel_type, deletions in WRAPPED:
        if kernel_type not in present:
            if java in rows:
                errors.append(f"{TABLE}: row {java} names {kernel_type}, which is not defined")
            continue
        if java not in rows:
            errors.append(f"{TABLE}: {kernel_type} exists but has no row {java}")
            continue
        row_type, deletion = rows[java]
        if row_type != kernel_type:
            errors.append(f"{TABLE}: row {java} holds {row_type}, not {kernel_type}")
        if deletion not in deletions:
            errors.append(f"{TABLE}: row {java} deletes with {deletion}, not one of "
                          f"{', '.join(sorted(deletions))}")
        java_file = os.path.join(root, JAVA_DIR, java + ".java")
        if not os.path.exists(java_file):
            errors.append(f"{JAVA_DIR}/{java}.java is missing")
            continue
        with open(java_file, encoding="utf-8") as f:
            source = f.read()
        for native in (r"native\s+void\s+destroy\s*\(\s*boolean",
                       r"native\s+void\s+copyInstance\s*\(\s*" + java + r"\b",
                       # The natives' constructor, package-private: no program makes an
                       # unbound object through it.
                       r"(?m)^\s+" + java + r"\s*\(\s*long\b"):
            if not re.search(native, source):
                errors.append(f"{JAVA_DIR}/{java}.java lacks {native}")
        if re.search(r"(public|protected)\s+" + java + r"\s*\(\s*long\b", source):
            errors.append(f"{JAVA_DIR}/{java}.java makes its ({java}(long)) constructor public")
    for e in errors:
        print(e)
    print(f"{len(rows)} rows, {len(present)} wrapped kernel classes defined, {len(errors)} errors")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
