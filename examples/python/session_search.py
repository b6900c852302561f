"""A search session from Python: a seeded file of persons (first name, last name and city drawn
from the installed English word list) becomes a record base with three edit-matched fields; the
base is saved, mapped back and searched through a session with misspelt names. Each answer
shows every field's status with its mode character and the suggestions with their quality and
field strings; then one field is updated, selected, searched within the new context, and the
step is undone.

    python3 session_search.py [word list]      (default: the installed list)
"""
import os
import random
import sys
import tempfile

import plpie
from plpie import dast, tera

WORDS = "/usr/share/dict/american-english-huge"
FIELDS = ["first", "last", "city"]
C = dast.CallMode


def read_words(path: str) -> list[str]:
    with open(path, encoding="utf-8", errors="replace") as f:
        words = {w.strip().lower() for w in f}
    return sorted(w for w in words if w.isalpha() and 5 <= len(w) <= 9)


def letter_map(words: list[str]) -> tera.TeraMap:
    """A map that keeps every letter of `words`: the ASCII codes, then each other letter as a
    token of its own, then capitals onto their small letters."""
    config = tera.TeraMapConfig()
    config.set_tokens()
    letters = sorted({c for w in words for c in w if ord(c) > 127})
    if letters:
        config.set_tokens("".join(letters))
    config.map_lower()
    return config.compile()


def misspell(rng: random.Random, word: str) -> str:
    """Two neighbouring letters swapped, away from the first one."""
    at = rng.randrange(1, len(word) - 1)
    return word[:at] + word[at + 1] + word[at] + word[at + 2:]


def show(title: str, result: dast.DastResult, count: int = 3) -> None:
    print(title)
    for f in range(result.get_num_fields()):
        st = result.get_field_status(f)
        print("  %-6s [%s] %-12s %d records" % (st.get_field_name(), st.get_mode(),
                                                 st.get_string() or "", st.num_records()))
    for i in range(min(count, result.get_num_suggs())):
        s = result.get_sugg(i)
        print("  %d  %3d  %s" % (i + 1, s.get_quality(),
                                 " ".join(s.get_field_rep(f) for f in range(len(FIELDS)))))


def build(folder: str, persons: list[tuple[str, str, str]], lower: tera.TeraMap) -> dast.DastBase:
    """The base saved in `folder` and mapped back."""
    tsv = os.path.join(folder, "persons.tsv")
    with open(tsv, "w", encoding="utf-8") as f:
        f.write("".join("\t".join(p) + "\n" for p in persons))
    stem = os.path.join(folder, "base")
    kind = plpie.field_type(dast.FeatureSet.ADVANCED_FEATURES, dast.IntervalMode.CHANGING,
                            dast.IndexMode.FULL, dast.StorageMode.ORIGINAL)
    made = dast.DastBase(FIELDS, filename=stem, access_dir=folder)
    for name in FIELDS:
        made.assign(name, kind)
        made.configure_term(name, lower)  # edit-distance matching
    made.make(tsv, outfiles=stem)
    made.make_all_access()
    made.dump(stem + ".bin")
    access = [os.path.join(folder, name + ".acc") for name in FIELDS]
    for i, path in enumerate(access):
        made.dump_access(i, path)
    del made
    base = dast.DastBase(FIELDS, filename=stem, access_dir=folder)
    base.load(stem + ".bin", 1)  # mapped: the session reads the files in place
    for name, path in zip(FIELDS, access):
        base.load_field_access(name, path, 1)
    return base


def main(path: str) -> None:
    rng = random.Random(2024)
    words = read_words(path)
    firsts, lasts, cities = rng.sample(words, 400), rng.sample(words, 800), rng.sample(words, 50)
    persons = [(rng.choice(firsts), rng.choice(lasts), rng.choice(cities)) for _ in range(5000)]
    with tempfile.TemporaryDirectory() as folder:
        base = build(folder, persons, letter_map(words))
        print("%d persons saved and mapped back" % (base.get_num_records() - 1))
        session = dast.DastSession(base)
        for name in FIELDS:
            session.add_session_field(name, name)
        session.create_default_combination()

        wanted = persons[0]
        query = [misspell(rng, wanted[0]), misspell(rng, wanted[1]), ""]
        result = session.search(query, [C.APPROX, C.APPROX, C.EMPTY])
        show("search %s %s:" % tuple(query[:2]), result)
        best = result.get_sugg(0) if result.get_num_suggs() else None
        found = best is not None and tuple(best.get_field_rep(f) for f in range(2)) == wanted[:2]
        print("best suggestion is the misspelt record: %s" % ("yes" if found else "no"))

        for person in persons[1:3]:
            query = ["", misspell(rng, person[1]), misspell(rng, person[2])]
            show("search %s %s:" % tuple(query[1:]),
                 session.search(query, [C.EMPTY, C.APPROX, C.APPROX]))

        # One field at a time: the city narrows the context, the last name is sought within it.
        city = persons[3][2]
        session.update("city", city, C.EXACT, force=True)
        session.select("city")
        in_city = [p for p in persons if p[2] == city]
        query = ["", misspell(rng, in_city[-1][1]), city]
        show("within %s, search %s:" % (city, query[1]),
             session.search(query, [C.EMPTY, C.APPROX, C.EXACT]))
        show("undo:", session.undo(1))
        del session, base  # the mappings go before their folder


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else WORDS)
