"""A small typed program over plpie: a word search, a completion and a session search, checked
with mypy --strict against the package's stubs (test_stubs.py) and run by it."""
import os
import tempfile

import plpie
from plpie import dast, tera


def letter_map() -> tera.TeraMap:
    config = tera.TeraMapConfig()
    config.set_tokens()
    config.set_tokens("äöüé")
    config.map_lower()
    return config.compile()


def best(result: tera.TeraResult) -> str | None:
    result.high_first()
    group = result.get_first_group()
    if group is None:
        return None
    cand = group.get_first_cand()
    return cand.represent() if cand is not None else None


def words(m: tera.TeraMap) -> list[str]:
    found: list[str] = []
    index = tera.TeraEdit.from_list(["zürich", "zug", "bern"], m)
    answer = best(index.recall("zurich", tera.Algorithm.LEVENSHTEIN, tera.EvalModel.MAXIMUM,
                               150, 3))
    if answer is not None:
        found.append(answer)
    auto = tera.TeraAuto.from_list(["zug", "zugang", "bern"], m)
    found.extend(auto.complete("zug", 5))
    return found


def session(folder: str) -> str:
    data = os.path.join(folder, "people.tsv")
    with open(data, "w", encoding="utf-8") as f:
        f.write("Alice\tBerlin\nBob\tParis\n")
    kind = plpie.field_type(dast.FeatureSet.ADVANCED_FEATURES, dast.IntervalMode.CHANGING,
                            dast.IndexMode.FULL, dast.StorageMode.ORIGINAL)
    stem = os.path.join(folder, "base")
    base = dast.DastBase(["name", "city"], filename=stem, access_dir=folder)
    for name in ("name", "city"):
        base.assign(name, kind)
        base.configure_term(name, letter_map())
    base.make(data, outfiles=stem)
    base.make_all_access()
    s = dast.DastSession(base)
    s.add_session_field("name", "name")
    s.add_session_field("city", "city")
    s.create_default_combination()
    result = s.search(["Alcie", ""], [dast.CallMode.APPROX, dast.CallMode.EMPTY])
    if result.get_num_suggs() == 0:
        return ""
    return result.get_sugg(0).get_field_rep(0)


def main() -> None:
    try:
        tera.TeraIndex().make("/nonexistent/file")
    except plpie.FileError as e:
        assert e.code is not None and e.code < 0
    with tempfile.TemporaryDirectory() as folder:
        print(" ".join(words(letter_map())), session(folder))


if __name__ == "__main__":
    main()
