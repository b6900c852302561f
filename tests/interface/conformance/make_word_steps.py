#!/usr/bin/env python3
"""Writes the word layer's dialogue: a seeded word list (words.lst, "%08x\t%s" lines) and the
steps every face's driver runs against it (words.steps). Run again only to change the dialogue;
both files are kept in the tree so that every face reads the same bytes."""
import random
import sys

SEED = 185
rng = random.Random(SEED)
source = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/dict/american-english-huge"
# Words a test file had better not show.
CRUDE = ("fuck", "shit", "cunt", "nigg", "fag", "whor", "slut", "bitch", "dick", "cock", "puss",
         "rape", "bastard", "tits", "piss", "damn", "crap", "dyke", "homo", "spic", "kike")
pool = sorted({w.strip() for w in open(source, encoding="utf-8", errors="replace")
               if w.strip().isascii() and w.strip().isalpha() and w.strip().islower()
               and 3 <= len(w.strip()) <= 14
               and not any(c in w for c in CRUDE)})
words = sorted(rng.sample(pool, 2000))
# A few words twice, under ids of their own: an entry of more than one id.
twice = set(rng.sample(words, 20))
with open("words.lst", "w") as f:
    for i, w in enumerate(words):
        f.write("%08x\t%s\n" % (i * 7 + 3, w))
        if w in twice:
            f.write("%08x\t%s\n" % (i * 7 + 5, w))

LETTERS = "abcdefghijklmnopqrstuvwxyz"


def misspell(w, edits):
    w = list(w)
    for _ in range(edits):
        kind = rng.randrange(4)
        i = rng.randrange(len(w))
        if kind == 0 and len(w) > 3:
            del w[i]
        elif kind == 1:
            w.insert(i, rng.choice(LETTERS))
        elif kind == 2:
            w[i] = rng.choice(LETTERS)
        elif i + 1 < len(w):
            w[i], w[i + 1] = w[i + 1], w[i]
    return "".join(w)


steps = ["make\twords.lst"]
for n in range(60):
    q = misspell(rng.choice(words), 1 + n % 2)
    mode, model = rng.choice([("LEVENSHTEIN", "MAXIMUM"), ("LEVENSHTEIN", "UNION"),
                              ("PREFIX", "MAXIMUM"), ("SEQ", "UNION"), ("FRONT", "MAXIMUM")])
    num = rng.choice([3, 10, 250])
    steps.append("edit\t%s\t%s\t%s\t%d\t%d\t%d\t%s" % (
        q, mode, model, rng.choice([50, 128, 180]), num, rng.choice([40, 100, 255]),
        rng.choice(["-", "transpose"])))
for n in range(60):
    q = misspell(rng.choice(words), 1 + n % 2)
    steps.append("auto\t%s\t%s\t%d\t%d\t%d\t%d\t%s" % (
        q, rng.choice(["MAXIMUM", "UNION"]), rng.choice([50, 128]), rng.choice([3, 10, 250]),
        rng.choice([100, 255]), 1 + n % 2, rng.choice(["-", "transpose"])))
# Completion continues a prefix that is itself an entry: words that begin other words, and a
# few that begin none.
stems = [w for w in words if any(o != w and o.startswith(w) for o in words)]
for n in range(20):
    w = rng.choice(stems if n % 4 else words)
    steps.append("complete\t%s\t%d" % (w, rng.choice([1, 5, 20])))
for n in range(6):
    text = " ".join(misspell(rng.choice(words), n % 2) for _ in range(3))
    steps.append("scan\t%s\t%d\t%d" % (text, rng.choice([50, 128]), 1 + n % 2))
# Answers with nothing in them: a prefix no word begins with, a text no word is near; and a
# recall down to quality 0.
steps += ["complete\tqxzj\t5", "scan\tqxzj vvkwp\t128\t1",
          "edit\t%s\tLEVENSHTEIN\tMAXIMUM\t0\t250\t255\t-" % words[7],
          "auto\t%s\tMAXIMUM\t0\t250\t255\t2\t-" % words[9]]
with open("words.steps", "w") as f:
    f.write("# The word layer's dialogue (make_word_steps.py): one step a line, tab-separated.\n")
    f.write("\n".join(steps) + "\n")
