"""The word layer's dialogue through the Python module: one line a step, as the kernel's
driver prints it.

    python3 conformance_words.py <steps file>
"""
import os
import sys

from plpie import tera


def joined(cands):
    """Candidates as (quality, text), best first, then by text; their number first."""
    cands = sorted(cands, key=lambda c: (-c[0], c[1]))
    return " | ".join([str(len(cands))] + ["%d %s" % c for c in cands])


def entry(cand):
    """A candidate's entry number, "<thrown>" where the module refuses one it has none of."""
    try:
        return str(cand.get_entry())
    except RuntimeError as e:
        if "error code" not in str(e):
            raise
        return "<thrown>"


def cands_of(result, prefix=""):
    """Candidates as (quality, "<text> <ids> e=<entry>") by the walk of groups and candidates."""
    out = []
    g = result.get_first_group()
    while g is not None:
        c = g.get_first_cand()
        while c is not None:
            ids = ",".join(str(i) for i in c.get_infos())
            out.append((g.get_value(), "%s%s %s e=%s" % (prefix, c.represent(), ids,
                                                          entry(c))))
            c = c.get_next()
        g = g.get_next()
    return out


def totals(result):
    """A result's total, query string, limits and groups, best first: " || total=<n> q='<query>'
    lim=<min>,<cands>,<dist>,<biggest> <quality>:<count>:<better> ..."."""
    groups = []
    g = result.get_first_group()
    while g is not None:
        groups.append((g.get_value(), g.get_num_cands(), g.get_num_better()))
        g = g.get_next()
    query = result.get_string()
    return " || total=%d q='%s' lim=%d,%d,%d,%d" % (
        result.num_cands(), "<null>" if query is None else query, result.get_min_value(),
        result.get_num_cands(), result.get_max_dist(), result.get_biggest()) + "".join(
        " %d:%d:%d" % q for q in sorted(groups, reverse=True))


def shown(result):
    return "none" if result is None else joined(cands_of(result)) + totals(result)


def main(steps):
    folder = os.path.dirname(steps)
    # The answers carry the words' letters as they are, whatever the locale.
    sys.stdout.reconfigure(encoding="utf-8", errors="surrogateescape")
    with open(steps, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().splitlines()
    # The ASCII codes as tokens, and the letters of a "tokens" step.
    tokens = [line[len("tokens\t"):] for line in lines if line.startswith("tokens\t")]
    config = tera.TeraMapConfig("utf-8")
    config.set_tokens(tokens[-1] if tokens else "")
    m = config.compile()
    edit, auto = tera.TeraEdit(m), tera.TeraAuto(m)
    n = 0
    for line in lines:
        if not line or line.startswith("#"):
            continue
        s = line.split("\t")
        kind = s[0]
        if kind == "tokens":
            continue
        result = None
        try:
            answer = step(kind, s, folder, edit, auto, m)
        except Exception as e:  # a wrong answer of the face, not of this driver
            answer = "<error %s: %s>" % (type(e).__name__, e)
        if isinstance(answer, tuple):
            answer, result = answer
        n += 1
        print("@@%d\t%s\t%s" % (n, kind, answer))
        if kind in ("edit", "auto") and result is not None:
            # The text listing goes to the process's standard output, after the answers so far.
            print("@@%d~print\t%s\t<listing>" % (n, kind), flush=True)
            printed = result.print()
            print("@@%d~print\t%s\t</listing %d>" % (n, kind, printed))


def step(kind, s, folder, edit, auto, m):
    """The answer of one step; a recall's with its result, for its listing."""
    if kind == "make":
        path = os.path.join(folder, s[1])
        edit.make(path, cfg=m)
        auto.make(path, cfg=m)
        answer = "%d %d" % (edit.get_num_entries(), auto.get_num_paths())
    elif kind == "edit":
        query, mode, model, low, num, dist, opts = s[1:]
        result = edit.recall(query, mode=getattr(tera.Algorithm, mode),
                             model=getattr(tera.EvalModel, model), min_value=int(low),
                             num_cand=int(num), max_dist=int(dist),
                             options=tera.EditRecallOption.TRANSPOSE if opts == "transpose"
                             else 0)
        return shown(result), result
    elif kind == "auto":
        query, model, low, num, dist, edits, opts = s[1:]
        result = auto.recall(query, mode=tera.Algorithm.LEVENSHTEIN,
                             model=getattr(tera.EvalModel, model), min_value=int(low),
                             num_cand=int(num), max_dist=int(dist), max_edit=int(edits),
                             options=tera.RecallOption.TRANSPOSE if opts == "transpose"
                             else 0)
        return shown(result), result
    elif kind == "complete":
        found = auto.complete(s[1], int(s[2]))
        answer = " ".join([str(len(found))] + found)
    elif kind == "scan":
        text, low, edits = s[1], int(s[2]), int(s[3])
        graph = auto.scan(text, min_value=low, num_cand=2500, max_dist=255, max_edit=edits,
                          orig_weight=100, model=tera.EvalModel.UNION)
        cands = []
        for i in range(graph.get_num_nodes() - 1 if graph is not None else 0):
            e = graph.get_node(i).get_first_edge()
            while e is not None:
                r = e.get_result()
                if r is not None:
                    cands += cands_of(r, "%d-%d " % (i, e.get_target()))
                e = e.get_next()
        answer = joined(cands)
    else:
        sys.exit("unknown step '%s'" % kind)
    return answer


main(sys.argv[1])
