"""An error-tolerant word search from Python: the installed English word list (Debian
wamerican-huge) goes into an edit index through TeraEdit.make, the index is saved to a file and
mapped back, and the mapped index answers a few misspellings with its best candidates. The map
keeps every letter of the list, so "fiancee" finds "fiancée" and the accented words come back
as the list writes them.

    python3 fuzzy_search.py [word list]      (default: the installed list)
"""
import os
import sys
import tempfile
import time

from plpie import tera

WORDS = "/usr/share/dict/american-english-huge"
QUERIES = ["acommodation", "definately", "recieve", "seperate", "fiancee", "cliche"]


def best(result: tera.TeraResult, count: int) -> list[tuple[str, int]]:
    """The first `count` candidates of a result, best first, with their qualities."""
    result.high_first()
    found: list[tuple[str, int]] = []
    group = result.get_first_group()
    while group is not None and len(found) < count:
        cand = group.get_first_cand()
        while cand is not None and len(found) < count:
            found.append((cand.represent(), group.get_value()))
            cand = cand.get_next()
        group = group.get_next()
    return found


def letter_map(path: str) -> tera.TeraMap:
    """A map that keeps every letter of the word list: the ASCII codes, then each other letter
    the list holds as a token of its own, then capitals onto their small letters."""
    with open(path, encoding="utf-8", errors="replace") as f:
        letters = {c for line in f for c in line.lower() if ord(c) > 127 and c.isalpha()}
    config = tera.TeraMapConfig()
    config.set_tokens()
    if letters:
        config.set_tokens("".join(sorted(letters)))
    config.map_lower()
    return config.compile()


def main(path: str) -> None:
    lower = letter_map(path)

    start = time.perf_counter()
    built = tera.TeraEdit(lower)
    built.make(path)  # one word a line: the line's number is its info
    seconds = time.perf_counter() - start

    with tempfile.TemporaryDirectory() as folder:
        saved = os.path.join(folder, "words.edit")
        built.dump(saved)
        index = tera.TeraEdit(lower)
        if index.load(saved, 1) < 0:  # mapped: the lookups read the file in place
            sys.exit("the index cannot be mapped back")
        del built
        print("%s indexed in %.2f s, saved and mapped back" % (os.path.basename(path), seconds))
        print("Levenshtein with swaps, model MAXIMUM, minimum quality 180")
        for query in QUERIES:
            result = index.recall(query, tera.Algorithm.LEVENSHTEIN, tera.EvalModel.MAXIMUM,
                                  180, 5, max_dist=255, options=tera.EditRecallOption.TRANSPOSE)
            shown = "  ".join("%s %d" % pair for pair in best(result, 3))
            print("%-13s %s" % (query, shown))
        del index  # the mapping goes before its folder


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else WORDS)
