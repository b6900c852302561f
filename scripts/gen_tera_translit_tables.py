#!/usr/bin/env python3
"""Generates kernel/tera/text/tera_translit_tables.cpp (the six rule tables of the table
transliteration) and kernel/tera/text/tera_pinyin_tables.cpp (the pinyin table).

Sources (local files only, nothing is fetched): --ucd DIR, Debian's unicode-data
(/usr/share/unicode): Unihan_Readings.txt.bz2 (kMandarin, kCantonese, kJapaneseKun,
kHanyuPinyin), UnicodeData.txt (decompositions of radicals, compatibility, circled,
parenthesised and squared ideographs, half-width forms) and Jamo.txt (Hangul letters).
The kana and Devanagari schemes are authored below.

Layout: one rule array holds every table, each a header record (code 0, kind 0, text "",
lookahead = record count including the header) followed by its entries in ascending code
point order; an entry's lookahead is the index of its lookahead table's header, or -1.
Texts are offsets into one pool of 0-terminated strings.
Run: python3 scripts/gen_tera_translit_tables.py  (writes both files, prints the sizes)
"""
import bz2
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ucd import (Ucd, generator_args, S_BASE, S_COUNT, N_COUNT, T_COUNT,  # noqa: E402
                 L_BASE, V_BASE, T_BASE)

# Sizes of the tables made from the 17.0 data, written next to the sizes obtained.
REFERENCE_SIZES = {"TRANSLIT": 23603, "CANTONESE": 30479, "MANDARIN": 44892, "KOREAN": 11586,
                   "JAPANESE": 12109, "HINDI": 99, "PINYIN": 34130}

HIRAGANA = (  # U+3041 .. U+3096
    "a a i i u u e e o o ka ga ki gi ku gu ke ge ko go sa za shi ji su zu se ze so zo "
    "ta da chi (ji) tu tsu (zu) te de to do na ni nu ne no ha ba pa hi bi pi fu bu pu "
    "he be pe ho bo po ma mi mu me mo ya ya yu yu yo yo ra ri ru re ro wa wa wi we wo n "
    "vu ka ke").split()
KATAKANA_EXTRA = {0x30F7: "va", 0x30F8: "vi", 0x30F9: "ve", 0x30FA: "vo", 0x30FC: "-"}
SMALL_Y_VOWELS = ("a", "u", "o")  # of the small ya, yu, yo
# Katakana written with a small vowel after them: base -> {small vowel: text}.
KATAKANA_SMALL_VOWEL = {
    0x30D5: {0x30A1: "fa", 0x30A3: "fi", 0x30A7: "fe", 0x30A9: "fo"},
    0x30C6: {0x30A3: "ti"}, 0x30C7: {0x30A3: "di"},
    0x30A6: {0x30A3: "wi", 0x30A7: "we", 0x30A9: "wo"},
    0x30F4: {0x30A1: "va", 0x30A3: "vi", 0x30A7: "ve", 0x30A9: "vo"},
}

# Devanagari U+0901..U+0972 in an ASCII scheme.
DEVANAGARI = {
    0x0901: ".N", 0x0902: ".n", 0x0903: "H", 0x0904: "a", 0x0905: "a", 0x0906: "aa",
    0x0907: "i", 0x0908: "ii", 0x0909: "u", 0x090A: "uu", 0x090B: "R^i", 0x090C: "L^i",
    0x090D: "e.c", 0x090E: "E", 0x090F: "e", 0x0910: "ai", 0x0911: "o.c", 0x0912: "O",
    0x0913: "o", 0x0914: "au",
    0x0915: "k", 0x0916: "kh", 0x0917: "g", 0x0918: "gh", 0x0919: "~N", 0x091A: "ch",
    0x091B: "Ch", 0x091C: "j", 0x091D: "jh", 0x091E: "~n", 0x091F: "T", 0x0920: "Th",
    0x0921: "D", 0x0922: "Dh", 0x0923: "N", 0x0924: "t", 0x0925: "th", 0x0926: "d",
    0x0927: "dh", 0x0928: "n", 0x0929: "^n", 0x092A: "p", 0x092B: "ph", 0x092C: "b",
    0x092D: "bh", 0x092E: "m", 0x092F: "y", 0x0930: "r", 0x0931: "^r", 0x0932: "l",
    0x0933: "L", 0x0934: "^L", 0x0935: "v", 0x0936: "sh", 0x0937: "Sh", 0x0938: "s",
    0x0939: "h", 0x093C: ".", 0x093D: ".a", 0x093E: "aa", 0x093F: "i", 0x0940: "ii",
    0x0941: "u", 0x0942: "uu", 0x0943: "R^i", 0x0944: "R^I", 0x0945: ".c", 0x0946: "E",
    0x0947: "e", 0x0948: "ai", 0x0949: "o.c", 0x094A: "O", 0x094B: "o", 0x094C: "au",
    0x094D: ".h", 0x0950: "OM", 0x0951: "'", 0x0952: "_", 0x0958: "q", 0x0959: "K",
    0x095A: "G", 0x095B: "z", 0x095C: ".D", 0x095D: ".Dh", 0x095E: "f", 0x095F: "Y",
    0x0960: "R^I", 0x0961: "L^I", 0x0962: "L^i", 0x0963: "L^I", 0x0964: "|", 0x0965: "||",
    0x0970: ".", 0x0971: "-", 0x0972: "A.c",
}
DEVANAGARI.update({0x0966 + d: str(d) for d in range(10)})
DEVANAGARI_LOOKAHEAD = {
    0x0905: {0x0902: "a.n", 0x0903: "aH"}, 0x0906: {0x0902: "aa.n"},
    0x0907: {0x0902: "i.n"}, 0x0909: {0x0902: "u.n"}, 0x0915: {0x094D: "x"},
    0x093E: {0x0945: "aa.c", 0x0902: "aa.n"}, 0x093F: {0x0902: "i.n"},
}


def unihan(path, fields):
    out = {f: {} for f in fields}
    with bz2.open(os.path.join(path, "Unihan_Readings.txt.bz2"), "rt", encoding="utf-8") as fh:
        for line in fh:
            if line.startswith("#") or not line.strip():
                continue
            cp, field, value = line.rstrip("\n").split("\t", 2)
            if field in out:
                out[field][int(cp[2:], 16)] = value
    return out


def han_rows(u, readings):
    """Readings of the ideographs, and of the characters that decompose to ideographs with
    readings (radicals, compatibility, circled, parenthesised and squared ideographs): each
    ideograph of the decomposition by its reading, ASCII kept."""
    rows = dict(readings)
    for c in sorted(u.decomp):
        if c in rows or c < 0x2E80:
            continue
        seq = u.decomp[c][1]
        while len(seq) == 1 and seq[0] in u.decomp and seq[0] not in readings:
            seq = u.decomp[seq[0]][1]
        if not any(s in readings for s in seq):
            continue
        if not all(s in readings or s < 0x80 for s in seq):
            continue
        rows[c] = "".join(readings[s] if s in readings else chr(s) for s in seq)
    return rows


def fullwidth_rows():
    rows = {0x3000: " ", 0x3001: ",", 0x3002: ".", 0x300C: "\"", 0x300D: "\""}
    for c in range(0xFF01, 0xFF5F):
        rows[c] = chr(c - 0xFEE0)
    return rows


def japanese(u, kun):
    rows = {}
    look = {}
    for i, t in enumerate(HIRAGANA):
        rows[0x3041 + i] = t
        rows[0x30A1 + i] = t
    rows.update(KATAKANA_EXTRA)
    for base in (0x3041, 0x30A1):
        small = (base + 0x42, base + 0x44, base + 0x46)  # small ya, yu, yo
        for i, t in enumerate(HIRAGANA):
            c = base + i
            if not t.rstrip(")").endswith("i") or t in ("i", "wi") or c in small:
                continue
            paren = t.startswith("(")
            stem = t.strip("()")[:-1]
            if stem not in ("sh", "ch", "j"):
                stem += "y"
            look[c] = {s: ("(%s%s)" if paren else "%s%s") % (stem, v)
                       for s, v in zip(small, SMALL_Y_VOWELS)}
    for c, m in KATAKANA_SMALL_VOWEL.items():
        look.setdefault(c, {}).update(m)
    for c in range(0xFF66, 0xFF9E):  # half-width katakana
        seq = u.decomp.get(c, (None, []))[1]
        if len(seq) == 1 and seq[0] in rows:
            rows[c] = rows[seq[0]]
    rows.update(fullwidth_rows())
    for c, v in kun.items():
        rows.setdefault(c, v)
    return rows, look


def jamo_names(path):
    names = {}
    for line in open(os.path.join(path, "Jamo.txt"), encoding="utf-8"):
        line = line.split("#")[0].strip()
        if line:
            cp, name = [x.strip() for x in line.split(";")]
            names[int(cp, 16)] = name
    return names


def korean(u, path):
    jamo = jamo_names(path)
    rows = {}
    for c in range(0x1100, 0x1200):
        if c in jamo and jamo[c]:
            rows[c] = jamo[c]
    for s in range(S_COUNT):
        lead = jamo[L_BASE + s // N_COUNT]
        vowel = jamo[V_BASE + (s % N_COUNT) // T_COUNT]
        tail = jamo[T_BASE + s % T_COUNT] if s % T_COUNT else ""
        rows[S_BASE + s] = lead + vowel + tail
    # Compatibility, half-width, parenthesised and circled letters: through their decomposition.
    for c in sorted(u.decomp):
        if c in rows or not (0x3131 <= c <= 0x327F or 0xFFA0 <= c <= 0xFFDC):
            continue
        seq = list(u.decomp[c][1])
        flat = []
        for s in seq:
            flat += u.decomp[s][1] if s in u.decomp and s not in rows else [s]
        if any(s in rows for s in flat) and all(s in rows or s < 0x80 for s in flat):
            rows[c] = "".join(rows[s] if s in rows else chr(s) for s in flat)
    rows.update(fullwidth_rows())
    return rows


def first_reading(values):
    return {c: v.split()[0] for c, v in values.items()}


def pinyin_readings(values):
    """Every reading of every source location, in source order, each once."""
    rows = {}
    for c, v in values.items():
        seen = []
        for loc in v.split():
            for r in loc.split(":", 1)[1].split(","):
                if r not in seen:
                    seen.append(r)
        rows[c] = " ".join(seen)
    return rows


class Pool:
    def __init__(self):
        self.data = bytearray(b"\0")
        self.at = {"": 0}

    def add(self, text):
        if text not in self.at:
            self.at[text] = len(self.data)
            self.data += text.encode("utf-8") + b"\0"
        return self.at[text]

    def emit(self, out, name):
        out.append("extern const char %s[];" % name)
        out.append("const char %s[] =" % name)
        body = bytes(self.data[:-1])  # the literal's own terminator ends the last string
        line = ""
        for b in body:
            line += chr(b) if 0x20 <= b < 0x7F and chr(b) not in "\\\"?" else "\\%03o" % b
            if len(line) >= 96:
                out.append('    "%s"' % line)
                line = ""
        out.append('    "%s";' % line)
        out.append("")


def header(version):
    return ["// Generated by scripts/gen_tera_translit_tables.py from the Unicode character "
            "database", "// and Unihan %s; do not edit." % version, ""]


def main():
    args = generator_args()
    u = Ucd(args.ucd)
    h = unihan(args.ucd, ["kMandarin", "kCantonese", "kJapaneseKun", "kHanyuPinyin"])

    mandarin = han_rows(u, first_reading(h["kMandarin"]))
    cantonese = han_rows(u, first_reading(h["kCantonese"]))
    jap, jap_look = japanese(u, h["kJapaneseKun"])
    kor = korean(u, args.ucd)
    hindi = dict(DEVANAGARI)
    combined = dict(hindi)
    combined.update(kor)
    combined.update(jap)
    look = dict(jap_look)
    look.update(DEVANAGARI_LOOKAHEAD)
    tables = [("TRANSLIT", combined), ("CANTONESE", cantonese), ("MANDARIN", mandarin),
              ("KOREAN", kor), ("JAPANESE", jap), ("HINDI", hindi)]

    pool = Pool()
    records = []  # (code, kind, text offset, lookahead)
    look_at = {}  # base code point -> header index of its lookahead table
    for base in sorted(look):
        look_at[base] = len(records)
        entries = sorted(look[base].items())
        records.append((0, 0, 0, len(entries) + 1))
        records += [(c, 2, pool.add(t), -1) for c, t in entries]
    starts = []
    sizes = []
    for name, rows in tables:
        starts.append(len(records))
        records.append((0, 0, 0, len(rows) + 1))
        n_look = 0
        for c in sorted(rows):
            # A table only carries the lookaheads of its own script.
            if c in look and look[c] and (name in ("TRANSLIT", "JAPANESE") and c in jap_look
                                          or name in ("TRANSLIT", "HINDI")
                                          and c in DEVANAGARI_LOOKAHEAD):
                records.append((c, 3, pool.add(rows[c]), look_at[c]))
                n_look += 1
            else:
                records.append((c, 2, pool.add(rows[c]), -1))
        sizes.append((name, len(rows), n_look))

    out = header(u.version)
    out.append('#include "kernel/tera/text/tera_table_transform.h"')
    out.append("")
    out.append("// Entries of the tables made from this data (the 17.0 data gives the second "
               "figure):")
    for name, n, n_look in sizes:
        out.append("//   %-9s %6d entries, %2d with a lookahead table (%d)"
                   % (name, n, n_look, REFERENCE_SIZES[name]))
    out.append("")
    pool.emit(out, "tera_translit_pool")
    out.append("extern const TeraTranslitRule tera_translit_rules[];")
    out.append("const TeraTranslitRule tera_translit_rules[] = {")
    for i in range(0, len(records), 4):
        out.append("    " + " ".join("{0x%04X, %d, %d, %d}," % r for r in records[i:i + 4]))
    out.append("};")
    out.append("")
    out.append("extern const int tera_translit_table_start[6];")
    out.append("const int tera_translit_table_start[6] = {%s};" % ", ".join(map(str, starts)))
    with open(os.path.join(args.out, "tera_translit_tables.cpp"), "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")

    pin = pinyin_readings(h["kHanyuPinyin"])
    pin = {c: t for c, t in pin.items() if 0x3401 <= c <= 0x2A6D2}
    ppool = Pool()
    prow = [(c, ppool.add(t)) for c, t in sorted(pin.items())]
    out = header(u.version)
    out.append('#include "kernel/tera/text/tera_pinyin_transform.h"')
    out.append("")
    out.append("// %d records (%d from the 17.0 data). Texts are offsets into the pool, so the"
               % (len(prow), REFERENCE_SIZES["PINYIN"]))
    out.append("// table needs no relocation when the library is loaded.")
    out.append("")
    ppool.emit(out, "tera_pinyin_pool")
    out.append("extern const int tera_pinyin_rows;")
    out.append("const int tera_pinyin_rows = %d;" % len(prow))
    out.append("extern const TeraPinyinRow tera_pinyin_table[];")
    out.append("const TeraPinyinRow tera_pinyin_table[] = {")
    for i in range(0, len(prow), 4):
        out.append("    " + " ".join("{0x%04X, %d}," % r for r in prow[i:i + 4]))
    out.append("};")
    with open(os.path.join(args.out, "tera_pinyin_tables.cpp"), "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    for name, n, n_look in sizes:
        print("%-9s %6d entries, %2d with lookahead" % (name, n, n_look))
    print("PINYIN    %6d records" % len(prow))


if __name__ == "__main__":
    main()
