"""Record linkage in one process: the queries of one file are linked to the records of another,
both made by the record examples' generator (examples/linkage_data: a base of persons, queries
that are mostly misspelt duplicates of them, and the planted pairs). The base's five fields
(first and last name, street, city, number) are matched by edit distance; each query's best
suggestion links it when its quality reaches a minimum, and the links are scored against the
planted pairs as precision and recall.

Two combinations are compared. The AND of every field wants the fields to agree: a query with
one field that fails outright (a value no record holds) still finds its record, that field
scored low, but two failing fields empty its answer. One PLUS group of every field adds the
fields' qualities instead and tolerates failing fields.

The quality a best suggestion needs to link its query is chosen from the data, not fixed (a
figure that suits one data set links strangers in another): strangers are made by drawing
each field from another query, so they look like the data but are nobody's duplicate, and
the minimum is set just above what nearly all of them (99.5 %) reach as their best answer.
The example prints the figure it chose. To choose by hand, run the strangers' best qualities
beside those of a few known duplicates and take the lowest quality the strangers rarely reach.

Every letter of the data is a token of the map, those beyond ASCII as well (read from the data
files): a letter the map did not know would be dropped, and "jürgen" would equal "jrgen".

    python3 link_records.py <dir> [k]      (<dir> holding base.tsv, queries.tsv and pairs.tsv)

The functions serve the Spark program (examples/spark/link_records.py) as well: `build` saves a
base (or one shard of it, its share of the lines) into a folder, `Linker` maps it back and
searches rows through sessions made from one template.
"""
import os
import random
import sys
import time

from plpie import dast, tera

FIELDS = ["FIRST", "LAST", "STREET", "CITY", "NUMBER"]
LOGIC = {"and": "(" + "&".join(FIELDS) + ")",
         # One PLUS group (':'), outermost, so in a second pair of parentheses.
         "plus": "((" + ":".join(FIELDS) + "))"}
# The share of strangers whose best answer stays below the chosen link minimum, and how many
# strangers are drawn to measure it.
STRANGER_SHARE = 0.995
STRANGERS = 1000
# A suggestion's largest distance below the best one (the session's default, stated: answers
# merged from shards are cut the same way, below the best of all of them).
MAX_DIST = 50


def template(logic: str, k: int) -> str:
    """A session template over every field with the combination `logic` and `k` suggestions.
    A search is never cut short by the session's clock (its answers must not depend on load)."""
    fields = "".join("\t%s\t{\n\t\tBUILD_FIELD\t%s\n\t}\n" % (f, f) for f in FIELDS)
    return ("RUNTIME\t3600000\nFIELDS\t{\n" + fields + "}\nCOMBINATIONS\t{\n\tdefault\t{\n"
            "\t\tNUM_ALTS\t%d\n\t\tMAX_DIST\t%d\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t%s\n\t\t}\n"
            "\t}\n}\n" % (k, MAX_DIST, logic))


def read_tsv(path: str) -> list[list[str]]:
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return [line.rstrip("\n").split("\t") for line in f]


def read_pairs(path: str) -> dict[int, int]:
    """Query line -> base line of every planted duplicate (both counted from 1)."""
    return {int(q): int(r) for q, r in read_tsv(path)}


def alphabet(*paths: str) -> str:
    """The letters beyond ASCII of the files (UTF-8 text), each in its small form, sorted; read
    line by line."""
    letters: set[str] = set()
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if not line.isascii():
                    letters.update(c.lower() for c in line if not c.isascii() and c.isalpha())
    return "".join(sorted(letters))


def letter_map(letters: str = "") -> tera.TeraMap:
    """Every ASCII code a token of its own and each of `letters` too, capitals onto their small
    letters."""
    config = tera.TeraMapConfig()
    config.set_tokens()
    for letter in letters:
        config.add_token(letter)
    config.map_lower()
    return config.compile()


def share(lines: int, shard: int, shards: int) -> tuple[int, int]:
    """The lines [first, end) of shard `shard` of `shards` (counted from 0): contiguous, so a
    shard's record n is line first + n of the whole file."""
    return lines * shard // shards, lines * (shard + 1) // shards


def build(folder: str, data: str, shard: int = 0, shards: int = 1,
          methods: dict[str, str] | None = None, letters: str | None = None) -> int:
    """Builds the base of `data`'s lines (or of shard `shard` of `shards`: its share of them)
    into `folder`: the base file and one access file per field, which `Linker` maps. Every
    field matches by edit distance unless `methods` names another method for it (a base
    method's name, such as "fulltext"), over a map of `letters` beyond ASCII (None: those of
    `data`; shards of one base must share them). The file is read line by line, never whole.
    Returns the first line (from 0) of the share."""
    os.makedirs(folder, exist_ok=True)
    if letters is None:
        letters = alphabet(data)
    own = data
    first = 0
    if shards > 1:
        with open(data, "rb") as f:
            lines = sum(1 for _ in f)
        first, end = share(lines, shard, shards)
        own = os.path.join(folder, "share.tsv")
        with open(data, "rb") as f, open(own, "wb") as out:
            for n, line in enumerate(f):
                if n >= end:
                    break
                if n >= first:
                    out.write(line)
    stem = os.path.join(folder, "base")
    kind = "advanced|changing|full|original"
    made = dast.DastBase(FIELDS, filename=stem, access_dir=folder)
    words = letter_map(letters)
    for name in FIELDS:
        made.assign(name, kind)
        if methods and name in methods:
            # "<method> [recall options]"
            method_name, _, options = methods[name].partition(" ")
            method = dast.DastBaseMethod.create_base_method(method_name)
            if options:
                method.configure_recall_options(options)
            made.configure_field(name, method)
        else:
            made.configure_term(name, words)  # edit-distance matching
    made.make(own, outfiles=stem)
    made.make_all_access()
    made.dump(stem + ".bin")
    for i, name in enumerate(FIELDS):
        made.dump_access(i, os.path.join(folder, name + ".acc"))
    made.delete()
    if own != data:
        os.remove(own)
    with open(os.path.join(folder, "first_line"), "w") as f:
        f.write("%d\n" % first)
    return first


class Linker:
    """A base built by `build`, mapped from its folder (read in place, not copied), and a session
    manager holding the template of each combination; `session` makes one from a template."""

    def __init__(self, folder: str, k: int):
        stem = os.path.join(folder, "base")
        self.base = dast.DastBase(FIELDS, filename=stem, access_dir=folder)
        self.base.load(stem + ".bin", 1)
        for name in FIELDS:
            self.base.load_field_access(name, os.path.join(folder, name + ".acc"), 1)
        with open(os.path.join(folder, "first_line")) as f:
            self.first_line = int(f.read())
        self.k = k
        self.manager = dast.DastSessionManager()
        for name, logic in LOGIC.items():
            self.manager.configure_template(self.base, name, template(logic, k))

    def session(self, combination: str) -> "Session":
        return Session(self, combination)

    def close(self) -> None:
        self.manager.delete()
        self.base.delete()


class Session:
    """One session of a Linker's template; `search` answers one row with its best k
    suggestions, each (base line counted from 1, quality, the fields' qualities)."""

    MODES = [dast.CallMode.APPROX] * len(FIELDS)

    def __init__(self, linker: Linker, combination: str):
        self.linker = linker
        self.id = linker.manager.create_session(combination, 0)
        if self.id < 0:
            raise RuntimeError("no session of template %r" % combination)
        self.session = linker.manager.get_session(self.id)
        # Each suggestion with its fields' qualities (a session's default gives the strings).
        self.session.set_result_type(int(dast.ResultDisplay.RESULT_QUALITIES))

    def search(self, row: list[str]) -> list[tuple[int, int, list[int]]]:
        result = self.session.search(row, self.MODES)
        out = []
        for i in range(min(self.linker.k, result.get_num_suggs())):
            s = result.get_sugg(i)
            out.append((self.linker.first_line + s.get_record_id(), s.get_quality(),
                        [s.get_field_quality(f) for f in range(len(FIELDS))]))
        return out

    def close(self) -> None:
        self.linker.manager.destroy_session(self.id)


def score(best: dict[int, int | None], pairs: dict[int, int]) -> tuple[float, float]:
    """Precision and recall of the links `best` (query line -> linked base line or None)
    against the planted pairs."""
    linked = {q: r for q, r in best.items() if r is not None}
    right = sum(1 for q, r in linked.items() if pairs.get(q) == r)
    return (right / len(linked) if linked else 1.0), (right / len(pairs) if pairs else 1.0)


def links(answers: dict[int, list[tuple[int, int, list[int]]]],
          minimum: int) -> dict[int, int | None]:
    """Each query's link: its best suggestion when that reaches `minimum`."""
    return {q: (a[0][0] if a and a[0][1] >= minimum else None) for q, a in answers.items()}


def strangers(queries: list[list[str]], count: int, seed: int = 1) -> list[list[str]]:
    """`count` rows whose fields come each from another query: like the data, duplicates of
    no record."""
    rng = random.Random(seed)
    return [[rng.choice(queries)[f] for f in range(len(FIELDS))] for _ in range(count)]


def minimum_above(answers: list[list[tuple[int, int, list[int]]]]) -> tuple[int, int]:
    """The link minimum that the strangers' `answers` give: one above the best quality that all
    but 1 - STRANGER_SHARE of them stay at or below (a stranger without answer stays below every
    minimum), at most 255. Also the number of strangers answered at all."""
    best = sorted(a[0][1] if a else -1 for a in answers)
    answered = sum(1 for q in best if q >= 0)
    return min(255, best[min(len(best) - 1, int(STRANGER_SHARE * len(best)))] + 1), answered


def choose_minimum(session: "Session", queries: list[list[str]]) -> tuple[int, int]:
    """The link minimum of the session's combination, from strangers of `queries`."""
    return minimum_above([session.search(row) for row in strangers(queries, STRANGERS)])


def main(folder: str, k: int) -> None:
    queries = read_tsv(os.path.join(folder, "queries.tsv"))
    pairs = read_pairs(os.path.join(folder, "pairs.tsv"))
    base_folder = os.path.join(folder, "base")
    start = time.monotonic()
    data = os.path.join(folder, "base.tsv")
    build(base_folder, data, letters=alphabet(data, os.path.join(folder, "queries.tsv")))
    linker = Linker(base_folder, k)
    print("%d records saved and mapped back in %.1f s; %d queries, %d planted pairs"
          % (linker.base.get_num_records() - 1, time.monotonic() - start, len(queries),
             len(pairs)))
    for name, title in (("and", "AND of every field"), ("plus", "PLUS group")):
        session = linker.session(name)
        minimum, answered = choose_minimum(session, queries)
        start = time.monotonic()
        answers = {q: session.search(row) for q, row in enumerate(queries, 1)}
        seconds = time.monotonic() - start
        session.close()
        precision, recall = score(links(answers, minimum), pairs)
        found = sum(1 for q, r in pairs.items() if answers[q] and answers[q][0][0] == r)
        print("%-18s precision %.4f recall %.4f recall@1 %.4f  (%.0f queries/s; link minimum %d, "
              "above %.1f %% of %d strangers' best, %d of them answered)"
              % (title + ":", precision, recall, found / len(pairs), len(queries) / seconds,
                 minimum, 100 * STRANGER_SHARE, STRANGERS, answered))
    linker.close()


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: link_records.py <dir> [k]")
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 5)
