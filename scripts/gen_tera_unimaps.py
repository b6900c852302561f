#!/usr/bin/env python3
"""Generates kernel/tera/text/tera_unimap_tables.cpp: the case, deaccentuation, decomposition and
romanisation maps of the text model.

Source (local files only, nothing is fetched): --ucd DIR, the Unicode character database of
Debian's unicode-data (/usr/share/unicode). The romanisation tables are authored below.
Run: python3 scripts/gen_tera_unimaps.py  (writes the file and prints the row counts)
"""
import os
import re
import sys
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ucd import Ucd, generator_args  # noqa: E402
import translit  # noqa: E402

# Rows the database cannot give by the name rule: bases named slightly differently.
DEACCENT_EXTRA = {
    0x048A: 0x0418, 0x048B: 0x0438, 0x1D7B: 0x0049, 0xAB47: 0x0072,
}

# ADDED BY HAND, not derived from the database read: U+019B (LATIN SMALL LETTER LAMBDA WITH
# STROKE) has the base U+A7DB (LATIN SMALL LETTER LAMBDA), which only databases newer than
# Debian's 15.0 hold. Drop this row once the database read names U+A7DB itself.
DEACCENT_BY_HAND = {
    0x019B: 0xA7DB,
}

# Row counts that the Unicode character database 17.0 gives, written next to the counts
# obtained so that a reader sees how far the database read lags behind.
UCD17_ROWS = {
    "tera_upper_to_lower_map": 1415,
    "tera_lower_to_upper_map": 1506,
    "tera_deaccentuate_map": 13916,
    "tera_expand_accent_map": 13253,
    "tera_expand_compatibility_map": 5487,
    "tera_expand_compatibility_map aux": 476,
}
# Rows of the romanisation tables this system's maps follow (authored here, in translit.py).
REFERENCE_ROWS = {
    "tera_translit_cyrillic_to_latin": 220, "tera_translit_cyrillic_to_latin aux": 14,
    "tera_translit_greek_to_latin": 296, "tera_translit_greek_to_latin aux": 74,
    "tera_translit_arabic_to_latin": 695, "tera_translit_arabic_to_latin aux": 137,
    "tera_translit_hebrew_to_latin": 81, "tera_translit_hebrew_to_latin aux": 2,
}


def case_maps(u):
    up2lo = sorted((c, u.lower[c]) for c in u.lower if u.cat[c] == "Lu")
    lo2up = []
    for c in sorted(u.cat):
        if u.cat[c] != "Ll":
            continue
        full = u.full_upper.get(c)
        if full and len(full) > 1:
            lo2up.append((c, full[0]))
        elif c in u.upper:
            lo2up.append((c, u.upper[c]))
        elif full and full[0] != c:
            lo2up.append((c, full[0]))
    return up2lo, lo2up


def name_base(u, c):
    """The letter whose name, followed by WITH and a feature, is the name of c."""
    name = u.name.get(c, "")
    pos = name.find(" WITH ")
    while pos > 0:
        b = u.by_name.get(name[:pos])
        if b is not None and b != c and u.cat.get(b, "").startswith("L"):
            return b
        pos = name.find(" WITH ", pos + 1)
    return None


def deaccent_map(u):
    rows = {}
    for c in sorted(u.cat):
        d = u.canonical(c)
        if d != [c]:
            rows[c] = d[0]
    for c in sorted(u.cat):
        if c in rows or not u.cat[c].startswith("L"):
            continue
        b = name_base(u, c)
        if b is not None:
            rows[c] = b
    for c, b in DEACCENT_EXTRA.items():
        rows[c] = b
    for c, b in DEACCENT_BY_HAND.items():
        if c in rows and rows[c] != b:
            sys.exit("U+%04X: the database now gives U+%04X; drop the row added by hand"
                     % (c, rows[c]))
        rows[c] = b
    # The base of a base: "X WITH A" whose X itself has a row goes down to that row's base.
    # Rows of canonical decompositions keep the first code point of the decomposition.
    for c in list(rows):
        if u.canonical(c) != [c]:
            continue
        seen = 0
        while rows[c] in rows and rows[rows[c]] != rows[c] and seen < 8:
            rows[c] = rows[rows[c]]
            seen += 1
    return sorted(rows.items())


def accent_expand(u):
    rows = []
    for c in sorted(u.decomp):
        tag, seq = u.decomp[c]
        if tag is None:
            rows.append((c, seq[0], seq[1] if len(seq) > 1 else 0))
    rows += u.hangul_rows()
    return sorted(rows)


LETTER2 = re.compile(r"^LATIN (CAPITAL|SMALL) (?:LETTER|LIGATURE) ([A-Z]{2,3})(?: DIGRAPH)?$")
VARIANT = re.compile(r"^LATIN (CAPITAL|SMALL) LETTER (?:TURNED|REVERSED|BARRED|INSULAR) ([A-Z]{1,2})$")
SMALLCAP = re.compile(r"^LATIN (?:LETTER SMALL CAPITAL|CAPITAL LETTER SMALL CAPITAL) ([A-Z]{1,2})$")


def latin_variant(u, c):
    name = u.name.get(c, "")
    m = LETTER2.match(name)
    if m:
        s = m.group(2)
        return [ord(x if m.group(1) == "CAPITAL" else x.lower()) for x in s]
    m = VARIANT.match(name)
    if m:
        s = m.group(2)
        return [ord(x if m.group(1) == "CAPITAL" else x.lower()) for x in s]
    m = SMALLCAP.match(name)
    if m:
        return [ord(x) for x in m.group(1)]
    return None


def compat_expand(u):
    seqs = {}
    for c in sorted(u.decomp):
        tag, seq = u.decomp[c]
        if tag is not None:
            seqs[c] = seq
    n_tagged = len(seqs)
    n_num = 0
    for c in sorted(u.all_numeric):
        if c in seqs:
            continue
        v = u.all_numeric[c]
        if "/" in v or v.startswith("-"):
            continue
        n = int(v)
        if n < 0 or n > 9999:
            continue
        digits = [ord(x) for x in str(n)]
        if digits == [c]:
            continue
        seqs[c] = digits
        n_num += 1
    n_var = 0
    for c in sorted(u.cat):
        if c in seqs or c in u.decomp or not u.cat[c].startswith("L"):
            continue
        v = latin_variant(u, c)
        if v:
            seqs[c] = v
            n_var += 1
    return seqs, (n_tagged, n_num, n_var)


def encode(seqs):
    """Rows of an expansion map: a sequence of more than two code points is carried by
    auxiliary rows (negative codes, placed just before their first user) that hold its
    leading part."""
    aux = {}  # prefix tuple -> negative code
    rows = []
    for c in sorted(seqs):
        seq = list(seqs[c])
        if len(seq) <= 2:
            rows.append((c, seq[0], seq[1] if len(seq) > 1 else 0))
            continue
        first = seq[0]
        for k in range(2, len(seq)):
            prefix = tuple(seq[:k])
            if prefix not in aux:
                aux[prefix] = -(len(aux) + 1)
                rows.append((aux[prefix], first, seq[k - 1]))
            first = aux[prefix]
        rows.append((c, first, seq[-1]))
    return rows, len(aux)


def emit_pairs(out, name, rows, end=True):
    out.append("const int32_t %s[][2] = {" % name)
    for i in range(0, len(rows), 4):
        out.append("    " + " ".join("{0x%04X, 0x%04X}," % r for r in rows[i:i + 4]))
    if end:
        out.append("    {0, 0},")
    out.append("};")
    out.append("")


def val(v):
    return "%d" % v if v < 0x80 else "0x%04X" % v


def emit_expand(out, name, rows):
    out.append("const int32_t %s[][3] = {" % name)
    for i in range(0, len(rows), 4):
        out.append("    " + " ".join("{%s, %s, %s}," % (val(a), val(b), val(c))
                                     for a, b, c in rows[i:i + 4]))
    out.append("    {0, 0, 0},")
    out.append("};")
    out.append("")


def main():
    args = generator_args()
    u = Ucd(args.ucd)
    up2lo, lo2up = case_maps(u)
    deacc = deaccent_map(u)
    accent = accent_expand(u)
    cseqs, parts = compat_expand(u)
    compat, compat_aux = encode(cseqs)
    counts = {
        "tera_upper_to_lower_map": len(up2lo),
        "tera_lower_to_upper_map": len(lo2up),
        "tera_deaccentuate_map": len(deacc),
        "tera_expand_accent_map": len(accent),
        "tera_expand_compatibility_map": len(compat) - compat_aux,
        "tera_expand_compatibility_map aux": compat_aux,
    }
    out = ["// Generated by scripts/gen_tera_unimaps.py from the Unicode character database %s;"
           % u.version, "// do not edit.", "",
           '#include "kernel/tera/text/tera_unimap.h"', ""]
    emit_pairs(out, "tera_upper_to_lower_map", up2lo)
    emit_pairs(out, "tera_lower_to_upper_map", lo2up)
    emit_pairs(out, "tera_deaccentuate_map", deacc)
    emit_expand(out, "tera_expand_accent_map", accent)
    emit_expand(out, "tera_expand_compatibility_map", compat)
    consts = []
    for script, seqs in translit.maps(u).items():
        rows, naux = encode(seqs)
        name = "tera_translit_%s_to_latin" % script
        emit_expand(out, name, rows)
        counts[name] = len(rows) - naux
        counts[name + " aux"] = naux
    for k, v in counts.items():
        words = k.replace("tera_", "").replace("_map", "").replace(" aux", "_aux").split("_")
        const = "constexpr int kTera%sRows = %d;" % ("".join(w.capitalize() for w in words), v)
        if k in UCD17_ROWS:
            const += "  // %d from the 17.0 database" % UCD17_ROWS[k]
        elif k in REFERENCE_ROWS:
            const += "  // %d in the reference romanisation" % REFERENCE_ROWS[k]
        consts.append(const)
    with open(os.path.join(args.out, "tera_unimap_tables.cpp"), "w") as f:
        f.write("\n".join(out))
    with open(os.path.join(args.out, "tera_unimap_rows.h"), "w") as f:
        f.write("#pragma once\n// Generated by scripts/gen_tera_unimaps.py; do not edit. Rows of the generated maps,\n"
                "// end row and auxiliary rows not counted (the Aux counts give the auxiliary rows).\n"
                "// Derived from the Unicode character database %s; the comments give the counts\n"
                "// of the 17.0 database for comparison. tera_deaccentuate_map holds %d row(s) added\n"
                "// by hand (%s), whose base letters only newer databases hold.\n\n"
                % (u.version, len(DEACCENT_BY_HAND),
                   ", ".join("U+%04X to U+%04X" % r for r in sorted(DEACCENT_BY_HAND.items()))))
        f.write("\n".join(consts) + "\n")
    for k, v in counts.items():
        print("%-42s %d" % (k, v))
    print("compatibility parts (tagged, numeric, variants):", parts)


if __name__ == "__main__":
    main()
