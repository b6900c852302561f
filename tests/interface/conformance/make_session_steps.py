#!/usr/bin/env python3
"""Writes the session dialogue: seeded person records (people.tsv: NAME, CITY, BIRTH,
POSTCODE, STATUS) and the steps every face's driver runs on a session over their base
(sessions.steps). Run again only to change the dialogue; both files are kept in the tree so
that every face reads the same bytes."""
import random

import misspelling

SEED = 1851
rng = random.Random(SEED)
SYLLABLES = ["ma", "ier", "schu", "bert", "lin", "ko", "eln", "ha", "burg", "mun", "chen", "dor",
             "ste", "fan", "wal", "ter", "ro", "sa", "wen", "del", "kra", "mer", "tho", "nik"]
CITIES = ["berlin", "hamburg", "muenchen", "koeln", "frankfurt", "stuttgart", "leipzig",
          "dortmund", "essen", "bremen", "dresden", "hannover", "nuernberg", "duisburg", "bochum",
          "bielefeld", "bonn", "aachen", "kassel", "rostock"]
SEGMENTS, CHANNELS = ["gold", "silver", "bronze"], ["web", "shop", "phone", "mail"]
FIELDS = ["NAME", "CITY", "BIRTH", "POSTCODE", "STATUS"]
LETTERS = "abcdefghijklmnopqrstuvwxyz"


def name():
    return "".join(rng.choice(SYLLABLES) for _ in range(rng.choice([2, 2, 3])))


records = []
for _ in range(1200):
    # Earlier cities are drawn more often, as larger towns hold more people.
    city = CITIES[int(len(CITIES) * rng.random() ** 2)]
    birth = "%02d.%02d.%04d" % (rng.randint(1, 28), rng.randint(1, 12), rng.randint(1935, 2005))
    code = "%05d" % rng.randrange(100000)
    status = "segment=%s&newsletter=%s&channel=%s" % (
        rng.choice(SEGMENTS), rng.choice(["yes", "no"]), rng.choice(CHANNELS))
    records.append([name(), city, birth, code, status])
with open("people.tsv", "w") as f:
    for r in records:
        f.write("\t".join(r) + "\n")


def misspell(w):
    return misspelling.misspell(rng, w, LETTERS)


def query_of(r):
    """Queries and modes for the five fields of a misspelt record: some fields left out."""
    qs, ms = [], []
    for k, v in enumerate(r):
        use = rng.random()
        if use < 0.25 and k > 0:
            qs.append("")
            ms.append("EMPTY")
        elif k == 0:
            kind = rng.random()
            if kind < 0.2:
                qs.append(v[:3])
                ms.append("COMPLETE")
            elif kind < 0.3:
                qs.append(v)
                ms.append("EXACT")
            else:
                qs.append(misspell(v))
                ms.append("APPROX")
        elif k == 1:
            qs.append(misspell(v) if rng.random() < 0.5 else v)
            ms.append("APPROX")
        elif k == 2:
            d, m, y = v.split(".")
            qs.append("%s.%s.%s" % (m, d, y) if rng.random() < 0.5 else v)
            ms.append("APPROX")
        elif k == 3:
            qs.append(v[:4] + str((int(v[4]) + 1) % 10) if rng.random() < 0.5 else v)
            ms.append("APPROX")
        else:
            qs.append(v.split("&")[rng.randrange(3)])
            ms.append("APPROX")
    return qs, ms


steps = ["data\tpeople.tsv"]
kinds = (["search"] * 30 + ["update"] * 9 + ["select"] * 7 + ["multi_select"] * 4 +
         ["count"] * 8 + ["suggest"] * 8 + ["undo"] * 7 + ["redo"] * 5 + ["cache"] * 4 +
         ["view"] * 4 + ["get_row"] * 5 + ["clear"] * 4)
for _ in range(200):
    kind = rng.choice(kinds)
    r = rng.choice(records)
    if kind in ("search", "multi_select", "cache"):
        qs, ms = query_of(r)
        steps.append("\t".join([kind] + qs + ms))
    elif kind == "update":
        k = rng.randrange(2)
        steps.append("update\t%s\t%s\t%s" % (FIELDS[k], misspell(r[k]), "APPROX"))
    elif kind in ("select", "clear"):
        steps.append("%s\t%s" % (kind, rng.choice(FIELDS[:2])))
    elif kind == "count":
        steps.append("count\t%s\t%d" % (rng.choice(["NAME", "CITY", "POSTCODE"]),
                                         rng.randrange(2)))
    elif kind == "view":
        a = rng.randrange(3)
        steps.append("view\t%d\t%d" % (a, a + rng.randrange(1, 5)))
    elif kind == "get_row":
        a = rng.randrange(1, 1190)
        steps.append("get_row\t%d-%d|%d" % (a, a + rng.randrange(4), rng.randrange(1, 1201)))
    else:
        steps.append(kind)
# Every field status occurs: a city's records selected make its field the context's (5), a name
# found only outside them is good outside the context (3), a free-form mode leaves the name
# undetermined (2).
EMPTY4 = ["EMPTY"] * 3
steps += ["\t".join(["search", "", "koeln", "", "", "", "EMPTY", "APPROX"] + EMPTY4),
          "select\tCITY",
          "\t".join(["search", "fanmr", "koeln", "", "", "", "APPROX", "APPROX"] + EMPTY4),
          "\t".join(["search", "fanmer", "koeln", "", "", "", "FS_DETECT", "APPROX"] + EMPTY4),
          "update\tNAME\tfanmer\tFS_DETECT",
          "suggest"]
# Records with their fields' qualities, as a session hands them out when asked to.
steps += ["result_type\t3",
          "\t".join(["search", "mermer", "koeln", "", "", "", "APPROX", "APPROX"] + EMPTY4),
          "suggest", "get_row\t5-7|1200", "undo", "redo"]
# A field's own alternatives in a selected context: names inside it and outside.
steps += ["update_result\tNAME\tfanmer\tAPPROX", "update_result\tPOSTCODE\t8588\tCOMPLETE"]
# Every mode a status can hold after a command of the faces: the free-form completion and the
# detection of a field's value.
steps += ["\t".join(["search", "merm", "koeln", "", "", "", "FS_COMPLETE", "APPROX"] + EMPTY4),
          "\t".join(["search", "mermer", "koeln", "", "", "", "DETECT", "APPROX"] + EMPTY4)]
# Undone to the session's first command, where nothing is left to undo, and redone once.
steps += ["undo"] * 40 + ["redo"]
with open("sessions.steps", "w") as f:
    f.write("# The session dialogue (make_session_steps.py): one step a line, tab-separated.\n")
    f.write("\n".join(steps) + "\n")
