"""A small typed program over plpie: a word search, a completion and a session search, checked
with mypy --strict against the package's stubs (test_stubs.py) and run by it. Beside them, one
value of every type the package has, each from the call that gives it and held in a variable of
the type its stub declares, so that a declared answer that is wrong for the call fails here."""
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
    assert session_types(base, s) > 0
    return result.get_sugg(0).get_field_rep(0)


def word_types(m: tera.TeraMap) -> int:
    """The word types of plpie.tera and the records their measures answer."""
    word = tera.TeraWord("zurich", m)
    mark: str = word.leven_mark("zürich")
    found: tera.LocalizeResult | None = word.localize("in zurich now")
    part: tera.WordMatchResult | None = word.subword_mark("zuri")
    seq: tera.SequenceResult | None = word.sequence("zurich")
    words = tera.TeraWords(["zurich", "zug"], m)
    each: tera.WordsResult = words.leven("zug")
    phrase: list[tera.PhraseMatch] = words.phrase(["zurich", "zug"])
    split: tera.TeraSplitResult = plpie.tera_split("7\tzug")
    local: tera.LocalizeMapResult = m.localize("zug", "in zug")
    shape: tera.TeraRescale = tera.TeraRescale.create_shape(tera.RescaleShape.IDENTITY)
    quality: int = shape.rescale(200)
    transform: tera.TeraTransform | None = tera.TeraTransform.factory("lower")
    alias: type[tera.TeraMultiAlias] = tera.TeraMultiAlias
    seen = [mark, found, part, seq, each, phrase, split, local, transform, alias]
    return quality + sum(x is not None for x in seen)


def index_types(m: tera.TeraMap) -> int:
    """The indexes of plpie.tera and the results, groups, candidates and graphs they answer."""
    index = tera.TeraEdit.from_list(["zürich", "zug", "bern"], m)
    result: tera.TeraResult = index.recall("zug", tera.Algorithm.LEVENSHTEIN,
                                           tera.EvalModel.MAXIMUM, 150, 3)
    group: tera.TeraCandGroup | None = result.get_first_group()
    cand: tera.TeraCand | None = group.get_first_cand() if group is not None else None
    entry: str | None = index.get_entry(0)
    auto: tera.TeraAuto = tera.TeraAuto.from_list(["zug", "bern"], m)
    graph: tera.TeraScanGraph = auto.scan("zug bern")
    node: tera.TeraScanNode | None = graph.get_node(0)
    edge: tera.TeraScanEdge | None = node.get_first_edge() if node is not None else None
    multi: tera.TeraMulti = tera.TeraMulti.from_list(["zug bern"], m, " ")
    words: tera.TeraIndex = tera.TeraIndex()
    config: tera.TeraMapConfig = tera.TeraMapConfig()
    seen = [cand, entry, edge, multi, words, config]
    return graph.get_num_nodes() + sum(x is not None for x in seen)


def session_types(base: dast.DastBase, s: dast.DastSession) -> int:
    """The session types of plpie.dast and the parts of a result, with the package's own."""
    result: dast.DastResult = s.search(["Alcie", ""], [dast.CallMode.APPROX, dast.CallMode.EMPTY])
    status: dast.DastStatus = result.get_field_status(0)
    sugg: dast.DastSuggestion = result.get_sugg(0)
    alts: int = result.get_num_alts()
    cand: dast.DastCandidate | None = result.get_alt(0) if alts > 0 else None
    combination: dast.DastCombination = s.get_active_combination()
    flex: type[dast.DareFlexConfig] = dast.DareFlexConfig
    query = dast.DareMultiQuery(2)
    manager = dast.DastSessionManager()
    method: dast.DastBaseMethod = dast.DastBaseMethod.create_base_method("EDIT")
    detector: type[dast.DastDetectorInterface] = dast.DastDetectorInterface
    threads: int = dast.DastParallelResource.get_build_worker_threads()
    modes: list[str] = dast.DastResource.get_available_modes()
    timer: plpie.AceTimer = plpie.AceTimer.get("typed")
    reporter: plpie.AceReporter = plpie.AceReporter.use_default()
    analysis: type[plpie.TimeAnalysis] = plpie.TimeAnalysis
    rep: str = sugg.get_field_rep(0)
    seen = [status, cand, combination, flex, query, manager, method, detector, timer, reporter,
            analysis, base]
    return len(rep) + len(modes) + threads + sum(x is not None for x in seen)


def main() -> None:
    try:
        tera.TeraIndex().make("/nonexistent/file")
    except plpie.FileError as e:
        assert e.code is not None and e.code < 0
    m = letter_map()
    assert word_types(m) > 0 and index_types(m) > 0
    with tempfile.TemporaryDirectory() as folder:
        print(" ".join(words(letter_map())), session(folder))


if __name__ == "__main__":
    main()
