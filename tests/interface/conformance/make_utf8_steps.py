#!/usr/bin/env python3
"""Writes the two dialogues again over data with non-ASCII letters in every field: seeded person
records (people_utf8.tsv) with the steps of a session over their base (sessions_utf8.steps), and
a seeded word list (words_utf8.lst) with the steps of the word layer (words_utf8.steps). Where the
faces convert strings (UTF-8 to a host's own strings and back), these data go through it in every
direction: queries in, candidates, statuses and records out. The letters take every length of
UTF-8 (one to four bytes, beyond U+FFFF: a host of UTF-16 strings needs a surrogate pair for
those), with combining marks and right-to-left letters among them; a few records and words hold
a byte that is no UTF-8 (STRAY), which every face hands out as it documents (compare.py). Run
again only to change the dialogues; the files are kept in the tree so that every face reads the
same bytes."""
import random

import misspelling

SEED = 2061
rng = random.Random(SEED)
# Letters of every UTF-8 length: two bytes (Latin), three (kana, a CJK ideograph, Devanagari
# with its combining virama), four (Gothic, a mathematical letter, a CJK ideograph beyond the
# basic plane, Deseret); a base letter with a combining accent; Hebrew with its points and
# Arabic, written right to left.
SYLLABLES = ["mü", "ßen", "gå", "ré", "ño", "łó", "češ", "ør", "ký", "žá", "ïn", "çé", "ő", "ma",
             "ber", "lin", "dør", "wał", "ëk", "sø", "ñá", "þór", "ðu", "ŕi",
             "カ", "ミ山", "क्ष", "𐌰𐌹", "𝔷a", "𠀋", "𐐷o", "e\u0301n", "ña\u0303",
             "שָׁל", "דוד", "سلم", "عر"]
CITIES = ["münchen", "köln", "東京", "תל-אביב", "düsseldorf", "القاهرة", "𐌰𐍃𐍄", "zürich", "łódź", "göteborg", "málaga", "besançon",
          "würzburg", "århus", "kraków", "plzeň", "reykjavík", "tromsø", "jönköping", "gdańsk"]
MONTHS = ["jän", "feb", "mär", "apr", "mai", "jün", "jül", "aug", "sëp", "okt", "növ", "déz"]
SEGMENTS, CHANNELS = ["grün", "blå", "rød"], ["läden", "télé", "brév"]
FIELDS = ["NAME", "CITY", "BIRTH", "POSTCODE", "STATUS"]
LETTERS = "aäbcçdeéfghiïjklłmnñoöøpqrsßtuüvwxyzåæカ山𐌰𝔷𠀋\u0301שس"
# A byte that is no UTF-8 (a lone continuation byte, and 0xFF, which never occurs in UTF-8), as
# the lone surrogate of Python's surrogateescape: written as that byte.
STRAY = ["\udc80", "\udcff"]


def name():
    return "".join(rng.choice(SYLLABLES) for _ in range(rng.choice([2, 2, 3])))


def misspell(w):
    return misspelling.misspell(rng, w, LETTERS)


records = []
for _ in range(300):
    city = CITIES[int(len(CITIES) * rng.random() ** 2)]
    day, month, year = rng.randint(1, 28), rng.randint(1, 12), rng.randint(1935, 2005)
    # Half the dates spell their month, with the letters the date field does not read: the
    # field keeps the record's own string, which the suggestions hand out.
    birth = ("%02d.%02d.%04d" % (day, month, year) if rng.random() < 0.5
             else "%d. %s %d" % (day, MONTHS[month - 1], year))
    code = "%05d" % rng.randrange(100000)
    if rng.random() < 0.5:
        code = "Ö-" + code
    status = "segment=%s&newsletter=%s&channel=%s" % (
        rng.choice(SEGMENTS), rng.choice(["jå", "nej"]), rng.choice(CHANNELS))
    records.append([name(), city, birth, code, status])
# A name and a city with a stray byte in every twentieth record: they come out of the base.
for r in records[::20]:
    r[0] = r[0][:2] + rng.choice(STRAY) + r[0][2:]
    r[1] = r[1] + rng.choice(STRAY)
with open("people_utf8.tsv", "w", encoding="utf-8", errors="surrogateescape") as f:
    for r in records:
        f.write("\t".join(r) + "\n")


def query_of(r):
    qs, ms = [], []
    for k, v in enumerate(r):
        if k > 0 and rng.random() < 0.3:
            qs.append("")
            ms.append("EMPTY")
        elif k == 0 and rng.random() < 0.2:
            qs.append(v[:3])
            ms.append("COMPLETE")
        elif k == 4:
            qs.append(v.split("&")[rng.randrange(3)])
            ms.append("APPROX")
        else:
            qs.append(misspell(v) if k < 2 and rng.random() < 0.6 else v)
            ms.append("APPROX")
    return qs, ms


steps = ["data\tpeople_utf8.tsv"]
kinds = (["search"] * 12 + ["update"] * 4 + ["select"] * 3 + ["count"] * 3 + ["suggest"] * 3 +
         ["undo"] * 2 + ["redo"] + ["get_row"] * 2 + ["clear"] * 2)
for _ in range(50):
    kind = rng.choice(kinds)
    r = rng.choice(records)
    if kind == "search":
        qs, ms = query_of(r)
        steps.append("\t".join([kind] + qs + ms))
    elif kind == "update":
        k = rng.randrange(2)
        steps.append("update\t%s\t%s\tAPPROX" % (FIELDS[k], misspell(r[k])))
    elif kind in ("select", "clear"):
        steps.append("%s\t%s" % (kind, rng.choice(FIELDS[:2])))
    elif kind == "count":
        steps.append("count\t%s\t%d" % (rng.choice(["NAME", "CITY"]), rng.randrange(2)))
    elif kind == "get_row":
        a = rng.randrange(1, 290)
        steps.append("get_row\t%d-%d" % (a, a + rng.randrange(4)))
    else:
        steps.append(kind)

# Every kind of letter in a query, whatever the draw: a record of each of the cities past the
# basic plane, in a script of three bytes and written right to left, and one whose name has a
# combining mark or a letter of four bytes, searched as it is and misspelt.
for city in ("東京", "תל-אביב", "القاهرة", "𐌰𐍃𐍄"):
    r = next(r for r in records if r[1] == city)
    steps.append("\t".join(["search", r[0], city, "", "", ""] + ["APPROX"] * 2 + ["EMPTY"] * 3))
    steps.append("update\tCITY\t%s\tAPPROX" % misspell(city))
    steps.append("suggest")
for mark in ("\u0301", "\u0303", "𐌰", "𝔷", "ש"):
    r = next(r for r in records if mark in r[0])
    steps.append("\t".join(["search", misspell(r[0]), r[1], "", "", ""] + ["APPROX"] * 2 +
                           ["EMPTY"] * 3))
    steps.append("count\tNAME\t1")


def valid(step):
    """A step without the stray bytes: a face of UTF-16 or Tcl strings has no way to pass them
    in, so the queries are UTF-8."""
    return "".join(c for c in step if c not in STRAY)


with open("sessions_utf8.steps", "w", encoding="utf-8") as f:
    f.write("# The session dialogue over non-ASCII records (make_utf8_steps.py).\n")
    f.write("\n".join(valid(step) for step in steps) + "\n")

# The stray bytes in queries too, for the faces that document a way to pass them in (the
# classes take bytes, the module a str with the lone surrogates of surrogateescape): the names
# and cities that hold one, as they are and misspelt. A draw of their own, so that the other
# dialogues stay as they were.
bytes_rng = random.Random(SEED + 1)
steps = ["data\tpeople_utf8.tsv"]
for r in records[::20]:
    steps.append("\t".join(["search", r[0], r[1], "", "", ""] + ["APPROX"] * 2 + ["EMPTY"] * 3))
    steps.append("suggest")
    steps.append("update\tNAME\t%s\tAPPROX" % misspelling.misspell(bytes_rng, r[0], LETTERS))
    steps.append("count\tNAME\t1")
with open("sessions_bytes.steps", "w", encoding="utf-8", errors="surrogateescape") as f:
    f.write("# The session dialogue with bytes that are no UTF-8 in its queries "
            "(make_utf8_steps.py).\n")
    f.write("\n".join(steps) + "\n")

words = sorted({name() + rng.choice(["", "ä", "ø", "ñ", "ł", "𐌰", "\u0301", "ש"])
                for _ in range(700)})
words = sorted(set(words[:-20] + [w[:2] + rng.choice(STRAY) + w[2:] for w in words[-20:]]))
with open("words_utf8.lst", "w", encoding="utf-8", errors="surrogateescape") as f:
    for i, w in enumerate(words):
        f.write("%08x\t%s\n" % (i * 5 + 1, w))
# The letters as tokens, the non-ASCII ones of the words among them, so that the indexes match
# them.
letters = "".join(sorted({c for w in words for c in w if not c.isascii() and c not in STRAY}))
steps = ["tokens\ta-z" + letters, "make\twords_utf8.lst"]
for n in range(16):
    steps.append("edit\t%s\t%s\tMAXIMUM\t%d\t10\t255\t%s" % (
        misspell(rng.choice(words)), rng.choice(["LEVENSHTEIN", "PREFIX", "SEQ"]),
        rng.choice([50, 128]), rng.choice(["-", "transpose"])))
for n in range(16):
    steps.append("auto\t%s\t%s\t%d\t10\t255\t%d\t%s" % (
        misspell(rng.choice(words)), rng.choice(["MAXIMUM", "UNION"]), rng.choice([50, 128]),
        1 + n % 2, rng.choice(["-", "transpose"])))
# Completion continues a prefix that is itself an entry: words that begin other words.
stems = [w for w in words if any(o != w and o.startswith(w) for o in words)]
for n in range(8):
    steps.append("complete\t%s\t%d" % (rng.choice(stems), rng.choice([1, 5, 20])))
for n in range(4):
    text = " ".join(misspell(rng.choice(words)) for _ in range(3))
    steps.append("scan\t%s\t%d\t%d" % (text, rng.choice([50, 128]), 1 + n % 2))
with open("words_utf8.steps", "w", encoding="utf-8") as f:
    f.write("# The word layer's dialogue over non-ASCII words (make_utf8_steps.py).\n")
    f.write("\n".join(valid(step) for step in steps) + "\n")

# The words that hold a stray byte, queried with it.
stray = [w for w in words if any(c in STRAY for c in w)]
steps = steps[:2]
for w in stray[:12]:
    steps.append("edit\t%s\tLEVENSHTEIN\tMAXIMUM\t50\t10\t255\t-" %
                 misspelling.misspell(bytes_rng, w, LETTERS))
    steps.append("auto\t%s\tMAXIMUM\t50\t10\t255\t1\t-" % w)
    steps.append("complete\t%s\t5" % w[:3])
with open("words_bytes.steps", "w", encoding="utf-8", errors="surrogateescape") as f:
    f.write("# The word layer's dialogue with bytes that are no UTF-8 in its queries "
            "(make_utf8_steps.py).\n")
    f.write("\n".join(steps) + "\n")
