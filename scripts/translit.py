"""Authored romanisation of Cyrillic, Greek, Arabic and Hebrew (cataloguing style: Latin letters
with diacritics, capital digraphs for capital letters, U+0361 ties). Each map takes a code point
to the list of code points it stands for; letters the tables below do not name take the
romanisation of their base letter (a letter "X WITH ..." takes that of X)."""
import unicodedata

TIE = "\u0361"


def nfc(s):
    return unicodedata.normalize("NFC", s)


CYRILLIC = {
    "а": "a", "б": "b", "в": "v", "г": "g", "д": "d", "е": "e", "ж": "zh", "з": "z", "и": "i",
    "й": "\u012d", "к": "k", "л": "l", "м": "m", "н": "n", "о": "o", "п": "p", "р": "r", "с": "s",
    "т": "t", "у": "u", "ф": "f", "х": "kh", "ц": "t" + TIE + "s", "ч": "ch", "ш": "sh",
    "щ": "shch", "ъ": "\u00b4\u00b4", "ы": "y", "ь": "\u00b4", "э": "\u0117", "ю": "i" + TIE + "u",
    "я": "i" + TIE + "a",
    "ѐ": "\u00e8", "ё": "\u00eb", "ђ": "\u0111", "ѓ": "\u01f5", "є": "i" + TIE + "e",
    "ѕ": "d" + TIE + "z", "і": "\u012b", "ї": "\u00ef", "ј": "j", "љ": "lj", "њ": "nj",
    "ћ": "\u0107", "ќ": "\u1e31", "ѝ": "\u00ec", "ў": "\u016d", "џ": "d\u017e",
    "ѡ": "\u014d", "ѣ": "\u0115", "ѥ": "i" + TIE + "e", "ѧ": "\u0119", "ѩ": "i" + TIE + "\u0119",
    "ѫ": "\u01eb", "ѭ": "i" + TIE + "\u01eb", "ѯ": "k" + TIE + "s", "ѱ": "p" + TIE + "s",
    "ѳ": "\u1e1f", "ѵ": "\u1e8f", "ѹ": "u", "ѻ": "o", "ѽ": "\u014d", "ѿ": "o" + TIE + "t",
    "ҁ": "q", "ґ": "g", "ғ": "\u0121", "ҕ": "g", "җ": "zh", "қ": "\u1e33", "ҝ": "k", "ҟ": "k",
    "ҡ": "k", "ң": "\u1e47", "ҥ": "ng", "ҧ": "p", "ҩ": "\u0295", "ҫ": "\u00e7", "ҭ": "t",
    "ү": "\u00fc", "ұ": "u", "ҳ": "\u1e96", "ҵ": "t" + TIE + "s", "ҷ": "ch", "ҹ": "ch",
    "һ": "\u1e25", "ҽ": "ch", "ҿ": "ch", "ӏ": "'", "ә": "\u00e4", "ө": "\u022f",
    "ӡ": "d" + TIE + "z", "ӊ": "\u1e47", "ӈ": "ng",
}
CYRILLIC_MARKS = {"\u0482": "#", "\u0487": "", "\u04c0": "'"}

GREEK = {
    "α": "a", "β": "b", "γ": "g", "δ": "d", "ε": "e", "ζ": "z", "η": "i\u0331", "θ": "th",
    "ι": "i", "κ": "k", "λ": "l", "μ": "m", "ν": "n", "ξ": "x", "ο": "o", "π": "p", "ρ": "r",
    "σ": "s", "ς": "s", "τ": "t", "υ": "y", "φ": "ph", "χ": "ch", "ψ": "ps", "ω": "o\u0331",
    "ϐ": "b", "ϑ": "th", "ϕ": "ph", "ϖ": "p", "ϗ": "kai", "ϙ": "q", "ϛ": "st", "ϝ": "w",
    "ϟ": "q", "ϡ": "ss", "ϣ": "sh", "ϥ": "f", "ϧ": "kh", "ϩ": "h", "ϫ": "j", "ϭ": "c",
    "ϯ": "ti", "ϰ": "k", "ϱ": "r", "ϲ": "s", "ϳ": "j", "ϵ": "e", "ϸ": "sh", "ϻ": "s",
    "ͱ": "h", "ͳ": "ss", "ͷ": "w", "ͻ": "s", "ͼ": "s", "ͽ": "s",
}
GREEK_CAPS = {"ϴ": "TH", "Ϲ": "S", "Ϳ": "J", "Ϸ": "SH", "Ϻ": "S", "Ͻ": "S", "Ͼ": "S", "Ͽ": "S",
              "ϒ": "Y", "ϓ": "\u00dd", "ϔ": "\u0178"}
GREEK_SIGNS = {"\u0374": "\u02b9", "\u0375": "\u02cf", "\u037e": "?", "\u0387": ";",
               "\u037a": "i"}
# Diacritics of polytonic letters: the mark on the Latin vowel, or a prefix.
GREEK_MARKS = {"\u0301": "\u0301", "\u0300": "\u0300", "\u0342": "\u0302", "\u0308": "\u0308",
               "\u0304": "\u0304", "\u0306": "\u0306", "\u0313": "", "\u0345": "",
               "\u0314": "h"}

ARABIC = {
    0x0621: "\u02be", 0x0622: "\u0101", 0x0623: "\u02be", 0x0624: "\u02be", 0x0625: "\u02be",
    0x0626: "\u02be", 0x0627: "\u0101", 0x0628: "b", 0x0629: "\u1e97", 0x062A: "t",
    0x062B: "t\u1e96", 0x062C: "j", 0x062D: "\u1e25", 0x062E: "k\u1e96", 0x062F: "d",
    0x0630: "d\u1e96", 0x0631: "r", 0x0632: "z", 0x0633: "s", 0x0634: "s\u1e96",
    0x0635: "\u1e63", 0x0636: "\u1e0d", 0x0637: "\u1e6d", 0x0638: "\u1e93", 0x0639: "\u02bf",
    0x063A: "g\u1e96", 0x0641: "f", 0x0642: "q", 0x0643: "k", 0x0644: "l", 0x0645: "m",
    0x0646: "n", 0x0647: "h", 0x0648: "w", 0x0649: "\u00e1", 0x064A: "y",
    0x063B: "k", 0x063C: "k", 0x063D: "y", 0x063E: "y", 0x063F: "y", 0x0620: "y",
    0x064B: "an", 0x064C: "un", 0x064D: "in", 0x064E: "a", 0x064F: "u", 0x0650: "i",
    0x0670: "\u0101", 0x0671: "\u0101", 0x0672: "\u02be", 0x0673: "\u02be", 0x0675: "\u02be",
    0x0674: "\u02be", 0x0679: "\u1e6d", 0x067E: "p", 0x0686: "c\u1e96", 0x0688: "\u1e0d",
    0x0691: "\u1e5b", 0x0698: "z\u1e96", 0x06A4: "v", 0x06A9: "k", 0x06AF: "g", 0x06BA: "\u1e49",
    0x06BE: "h", 0x06C1: "h", 0x06C3: "\u1e97", 0x06CC: "y", 0x06D2: "e", 0x06D5: "e",
    0x06AD: "ng", 0x06C6: "o", 0x06C7: "u", 0x06C8: "\u00fc", 0x06CB: "v", 0x06D0: "e",
    0x060C: ",", 0x061B: ";", 0x061F: "?", 0x066A: "%", 0x066B: ".", 0x066C: ",", 0x06D4: ".",
    0x060D: ",", 0x066D: "*",
}

HEBREW = {
    0x05D0: "'", 0x05D1: "b", 0x05D2: "g", 0x05D3: "d", 0x05D4: "h", 0x05D5: "v", 0x05D6: "z",
    0x05D7: "\u1e96", 0x05D8: "\u1e6d", 0x05D9: "y", 0x05DA: "k", 0x05DB: "k", 0x05DC: "l",
    0x05DD: "m", 0x05DE: "m", 0x05DF: "n", 0x05E0: "n", 0x05E1: "s", 0x05E2: "\u02bf",
    0x05E3: "p", 0x05E4: "p", 0x05E5: "ts", 0x05E6: "ts", 0x05E7: "\u1e33", 0x05E8: "r",
    0x05E9: "\u015f", 0x05EA: "\u0163", 0x05EF: "y", 0x05F0: "ww", 0x05F1: "oy", 0x05F2: "yy",
    0x05B0: "e", 0x05B1: "e", 0x05B2: "a", 0x05B3: "o", 0x05B4: "i", 0x05B5: "e", 0x05B6: "e",
    0x05B7: "a", 0x05B8: "a", 0x05B9: "o", 0x05BA: "o", 0x05BB: "u", 0x05C7: "o",
    0x05BE: "-", 0x05C0: "|", 0x05C3: ":", 0x05C6: "n", 0x05F3: "'", 0x05F4: "\"",
}


def cps(s):
    return [ord(x) for x in s]


def fill_by_base(u, out, lo, hi):
    """Letters of the range without a row take the row of their base letter."""
    from gen_tera_unimaps import name_base
    for c in range(lo, hi + 1):
        if c in out or not u.cat.get(c, "").startswith("L"):
            continue
        d = u.canonical(c)
        b = d[0] if d != [c] else name_base(u, c)
        if b is not None and b in out:
            out[c] = out[b]


def cyrillic(u):
    out = {}
    low = {ord(k): v for k, v in CYRILLIC.items()}
    for c, s in low.items():
        out[c] = cps(s)
        up = u.upper.get(c)
        if up is not None and up not in low:
            out[up] = cps(nfc(s.upper()))
    for k, v in CYRILLIC_MARKS.items():
        if v:
            out[ord(k)] = cps(v)
    fill_by_base(u, out, 0x0400, 0x052F)
    for c in range(0x0400, 0x0530):  # remaining small/capital pairs
        if c not in out and u.cat.get(c) == "Lu" and u.lower.get(c) in out:
            out[c] = cps(nfc("".join(map(chr, out[u.lower[c]])).upper()))
    return {c: s for c, s in out.items() if 0x0400 <= c <= 0x052F}


def greek_letter(u, c, base):
    """Romanisation of a Greek letter from its canonical decomposition."""
    d = u.canonical(c)
    letter = chr(d[0])
    low = letter.lower() if letter.lower() in base else None
    if low is None:
        return None
    cap = letter != low
    s = base[low]
    prefix = ""
    marks = ""
    for m in d[1:]:
        t = GREEK_MARKS.get(chr(m))
        if t is None:
            return None
        if t == "h":
            prefix = "h"
        else:
            marks += t
    if marks:
        # the mark sits on the first vowel letter of the romanisation
        i = 0
        s = nfc(s[:i + 1] + marks + s[i + 1:])
    r = prefix + s
    if low == "ρ" and prefix:
        r = "rh"
    if cap:
        r = nfc(r.upper())
    return cps(r)


def greek(u):
    out = {}
    for c in list(range(0x0370, 0x0400)) + list(range(0x1F00, 0x2000)):
        if c not in u.cat:
            continue
        ch = chr(c)
        if ch in GREEK:
            out[c] = cps(GREEK[ch])
        elif ch in GREEK_CAPS:
            out[c] = cps(GREEK_CAPS[ch])
        elif ch in GREEK_SIGNS:
            out[c] = cps(GREEK_SIGNS[ch])
        elif u.cat[c] in ("Lu", "Ll", "Lt"):
            low = u.lower.get(c)
            if low is not None and chr(low) in GREEK and u.canonical(c) == [c]:
                out[c] = cps(GREEK[chr(low)].upper())
            else:
                r = greek_letter(u, c, GREEK)
                if r:
                    out[c] = r
    return out


def concat(out, seq):
    r = []
    for c in seq:
        if c not in out:
            return None
        r += out[c]
    return r


def arabic(u):
    out = {c: cps(s) for c, s in ARABIC.items()}
    for i in range(10):
        out[0x0660 + i] = [0x30 + i]
        out[0x06F0 + i] = [0x30 + i]
    fill_by_base(u, out, 0x0600, 0x06FF)
    skip = {0x0651, 0x0652, 0x0640}  # shadda, sukun and tatweel write nothing
    for c in range(0xFB50, 0xFE00):
        d = u.decomp.get(c)
        if not d:
            continue
        seq = [x for x in d[1] if x not in skip and x != 0x20]
        r = concat(out, seq) if seq else None
        if r and len(r) <= 5:
            out[c] = r
    return out


def hebrew(u):
    out = {c: cps(s) for c, s in HEBREW.items()}
    skip = {0x05BC, 0x05BF, 0x05C1, 0x05C2}  # dagesh, rafe, shin and sin dots
    for c in range(0xFB1D, 0xFB50):
        d = u.decomp.get(c)
        if not d:
            continue
        seq = [x for x in u.canonical(c) if x not in skip] if d[0] is None else d[1]
        r = concat(out, seq)
        if r and len(r) <= 5:
            out[c] = r
    return out


def maps(u):
    return {"cyrillic": cyrillic(u), "greek": greek(u), "arabic": arabic(u),
            "hebrew": hebrew(u)}
