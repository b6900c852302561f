#!/usr/bin/env python3
"""Writes the CSV fixtures of the CSV input tests with Python's csv module.

python_rows.csv   rows written by csv.writer (default dialect: '"' quote, doubled quotes,
                  CR LF row ends, minimal quoting)
python_rows.hex   the same values, one row per line, every value hex-encoded UTF-8, TAB between
"""
import csv
import os

ROWS = [
    ["id", "name", "note"],
    ["1", "plain", "no quoting"],
    ["2", "with, comma", "a \"quoted\" word"],
    ["3", "line\nbreak", "crlf\r\ninside"],
    ["4", "empty\n\nline", ""],
    ["5", "lone\rcr", "trailing cr\r"],
    ["6", "\"", "\"\""],
    ["7", "  spaced  ", "Zoë ünïcode"],
    ["8", "", "x"],
]

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "python_rows.csv"), "w", newline="", encoding="utf-8") as f:
    csv.writer(f).writerows(ROWS)
with open(os.path.join(here, "python_rows.hex"), "w", newline="\n", encoding="ascii") as f:
    for row in ROWS:
        f.write("\t".join(v.encode("utf-8").hex() for v in row) + "\n")
