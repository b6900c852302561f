"""Record-base fixtures of the face tests: the three-record TSV and a seeded base of 1,000
persons from the installed word list, each as a plan that Python builds through dast.DastBase
and the kernel oracle builds straight on the kernel.

A plan: field dicts (name, type text, preset with its arguments, map recipe) and the data file.
`build(plan, folder)` configures, makes, saves and dumps the access files through Python and
returns the base with the files the oracle reads back.
"""
import os
import random

import plpie
from plpie import dast
from maps import compiled, oracle_args

F = dast.FeatureSet
I = dast.IntervalMode
X = dast.IndexMode
S = dast.StorageMode

# The kernel's build reads every line of a data file as a record: the field names are the
# base's own (tsv_base_dump writes them as its header), not a line of the data.
THREE_TSV = "Alice\tBerlin\nBob\tParis\nCarol\tRome\n"
WORD_LISTS = ["/usr/share/dict/words", "/usr/share/dict/american-english-huge"]


def installed_words():
    for path in WORD_LISTS:
        if os.path.exists(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                words = [w.strip() for w in f]
            return sorted({w for w in words if w.isascii() and w.isalpha() and 3 <= len(w) <= 10})
    raise FileNotFoundError("no installed word list")


def field(name, preset, type_text=None, **args):
    text = type_text or plpie.field_type(F.ADVANCED_FEATURES, I.CHANGING, X.FULL, S.ORIGINAL)
    return dict(name=name, type=text, preset=preset, map="default", **args)


def three_plan(folder):
    tsv = os.path.join(folder, "three.tsv")
    with open(tsv, "w", encoding="utf-8") as f:
        f.write(THREE_TSV)
    optimized = plpie.field_type(F.ADVANCED_FEATURES, I.OPTIMIZED, X.FULL, S.ORIGINAL)
    return dict(tsv=tsv, fields=[field("name", "ident", optimized),
                                 field("city", "term", optimized)])


def persons_plan(folder, seed=1000, count=1000):
    """`count` persons (name, city, street of two words, zip) drawn from the word list."""
    rng = random.Random(seed)
    words = installed_words()
    names = rng.sample(words, 300)
    cities = rng.sample(words, 60)
    lines = []
    for _ in range(count):
        street = rng.choice(words) + rng.choice([" ", ",", ";"]) + rng.choice(words)
        lines.append("\t".join([rng.choice(names), rng.choice(cities), street,
                                str(rng.randint(1000, 99999))]))
    tsv = os.path.join(folder, "persons.tsv")
    with open(tsv, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    optimized = plpie.field_type(F.ADVANCED_FEATURES, I.OPTIMIZED, X.FULL, S.ORIGINAL)
    return dict(tsv=tsv, fields=[field("name", "ident", optimized, max_edit=2),
                                 field("city", "term"),
                                 field("street", "phrase", separators=" ,;"),
                                 field("zip", "integer")])


def configure(base, entry):
    """One field of a plan through Python: its type, then its ready-made method."""
    base.assign(entry["name"], entry["type"])
    preset = entry["preset"]
    if preset == "ident":
        return base.configure_ident(entry["name"], compiled(entry["map"]), entry.get("max_edit", 2))
    if preset == "term":
        return base.configure_term(entry["name"], compiled(entry["map"]))
    if preset == "phrase":
        return base.configure_phrase(entry["name"], compiled(entry["map"]), entry["separators"])
    if preset == "integer":
        return base.configure_integer(entry["name"])
    if preset == "double":
        return base.configure_double(entry["name"])
    return None


def build(plan, folder, report=None):
    """The plan built through Python in `folder`: (base, base file, access files by name)."""
    names = [f["name"] for f in plan["fields"]]
    stem = os.path.join(folder, "base")
    base = dast.DastBase(names, filename=stem, access_dir=folder)
    for entry in plan["fields"]:
        configure(base, entry)
    base.make(plan["tsv"], outfiles=stem, report=report)
    base.make_all_access(report)
    base_file = os.path.join(folder, "base.bin")
    base.dump(base_file)
    access = {}
    for i, name in enumerate(names):
        path = os.path.join(folder, "field%d.acc" % i)
        if base.dump_access(i, path) > 0:
            access[name] = path
    return base, base_file, access


def oracle_fields(plan):
    """The plan's fields as the oracle's request reads them (map recipes spelled out)."""
    out = []
    for entry in plan["fields"]:
        item = dict(entry)
        item.update(oracle_args(entry["map"]))
        out.append(item)
    return out
