#!/usr/bin/env python3
"""Regenerates the generated tables of kernel/tera and kernel/dast into a temporary folder and
compares them with the committed files, so that a table gone stale cannot pass unnoticed. Exit 0
when every file is the same, 1 otherwise (the differing files are named).

Reads what the generators read: Debian's unicode-data, libtcl8.6 and python3-phonenumbers
(scripts/setup.sh installs them).
"""
import argparse
import filecmp
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GENERATORS = {
    "gen_tera_charsets.py": ["tera_charset_tables.h", "tera_charset_tables.cpp"],
    "gen_tera_unimaps.py": ["tera_unimap_tables.cpp", "tera_unimap_rows.h"],
    "gen_tera_translit_tables.py": ["tera_translit_tables.cpp", "tera_pinyin_tables.cpp"],
}
# Generators that read an installed Python package rather than the folders above, with the
# folder of their tables below the repository root.
PACKAGE_GENERATORS = {
    "gen_dast_area_codes.py": ("kernel/dast/alias", ["dast_area_code_tables.cpp"]),
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ucd", default="/usr/share/unicode")
    ap.add_argument("--enc", default="/usr/share/tcltk/tcl8.6/encoding")
    ap.add_argument("--tables", default=os.path.join(HERE, "..", "kernel", "tera", "text"))
    args = ap.parse_args()
    for path, package in ((args.ucd, "unicode-data"), (args.enc, "libtcl8.6")):
        if not os.path.isdir(path):
            sys.exit("missing %s: install %s (scripts/setup.sh)" % (path, package))
    stale = []
    with tempfile.TemporaryDirectory() as out:
        for script, files in GENERATORS.items():
            cmd = [sys.executable, os.path.join(HERE, script), "--ucd", args.ucd, "--out", out]
            if script == "gen_tera_charsets.py":
                cmd += ["--enc", args.enc]
            done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if done.returncode != 0:
                sys.exit("%s failed: %s" % (script, done.stderr.strip()))
            for name in files:
                made = os.path.join(out, name)
                kept = os.path.join(args.tables, name)
                if not os.path.exists(kept) or not filecmp.cmp(made, kept, shallow=False):
                    stale.append(name)
        for script, (folder, files) in PACKAGE_GENERATORS.items():
            made_dir = os.path.join(out, folder.replace("/", "_"))
            os.makedirs(made_dir)
            cmd = [sys.executable, os.path.join(HERE, script), "--out", made_dir]
            done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if done.returncode != 0:
                sys.exit("%s failed: %s" % (script, done.stderr.strip()))
            for name in files:
                made = os.path.join(made_dir, name)
                kept = os.path.join(HERE, "..", folder, name)
                if not os.path.exists(kept) or not filecmp.cmp(made, kept, shallow=False):
                    stale.append(name)
    if stale:
        print("stale generated tables (rerun the generators in scripts/): " + ", ".join(stale))
        return 1
    print("generated tables match their generators")
    return 0


if __name__ == "__main__":
    sys.exit(main())
