"""The session dialogue through the Python module: one line a step, as the kernel's driver
prints it (conformance_data.h holds the form). The base, its access files and the template are
the ones the kernel's driver wrote into $CONFORMANCE_DATA; Python has no data manager, so it
loads them itself.

    python3 conformance_sessions.py <steps file>
"""
import os
import sys
import time

from plpie import dast

NAMES = ["NAME", "CITY", "BIRTH", "POSTCODE", "STATUS"]
FIELDS = len(NAMES)
C = dast.CallMode
# A status's mode by its one-character form, as the kernel numbers it (NOOP -1 first).
MODES = " -#!>?<"


def mode_of(code):
    """The kernel's number of a mode code; a code it has none of as itself, "?<code>"."""
    if code == "+":
        return str(int(C.FS_DETECT))
    if code == "*":
        return str(int(C.FS_COMPLETE))
    at = MODES.find(code) if len(code) == 1 else -1
    return str(at - 1) if at >= 0 else "?%r" % (code,)


def result_of(call):
    """A command's result; None when it gives none."""
    try:
        return call()
    except RuntimeError as e:
        if str(e) != "Function returned no object":
            raise
        return None


def context_status(status):
    """An alternative's context status as the list forms give it, and its status as answered."""
    return "%d st=%d" % (3 if status == 4 else 2 if status == 2 else 1, status)


def text(value):
    """A text as answered: None told from ""."""
    return "<null>" if value is None else value


def thrown(call):
    """A string the module refuses to hand out when the kernel has none: "<thrown>" then."""
    try:
        return text(call())
    except RuntimeError as e:
        if str(e) != "Function returned no string":
            raise
        return "<thrown>"


# The paths the module reads a result by: the getters by field and rank, and the focus field's
# own getters (get_num_alts, get_alt) for its alternatives.
PATHS = ("get", "focus")


def shown(r, path="get"):
    """The one-line form of a result; "none" for none."""
    if r is None:
        return "none"
    focus = r.get_curr_field()
    n = r.get_num_fields()
    out = ("ctx=%d alt=%d undo=%d redo=%d cat=%d nf=%d ns=%d max=%d na=%d rule='%s' reason='%s'"
           % (r.get_size_context(), focus, r.can_undo(), r.can_redo(), r.get_category(), n,
              r.get_num_suggs(), r.get_max_suggs(),
              r.get_num_alts() if path == "focus" else r.get_num_alts_field(focus),
              text(r.get_rule()), text(r.get_reason())))
    for f in range(n):
        st = r.get_field_status(f)
        if st is None:
            out += " | st <missing>"
            continue
        out += " | st %s q='%s' s=%d rec=%d mode=%s best=%d w=%d sum=%d" % (
            text(st.get_field_name()), text(st.get_string()), st.get_status(), st.num_records(),
            mode_of(st.get_mode()), st.best_cand(), st.get_weight(), r.sum_alt_hits(f))
    for f in range(n):
        by_focus = path == "focus" and f == focus
        for k in range(r.get_num_alts() if by_focus else r.get_num_alts_field(f)):
            c = r.get_alt(k) if by_focus else r.get_alt_field(f, k)
            if c is None:
                out += " | a %d <missing>" % f
                continue
            out += " | a %d '%s' q=%d hits=%d cs=%s" % (
                f, thrown(c.get_rep), c.get_quality(), c.get_num_hits(),
                context_status(c.get_status()))
    for k in range(r.get_num_suggs()):
        s = r.get_sugg(k)
        if s is None:
            out += " | s <missing>"
            continue
        strings = ";".join(text(s.get_field_rep(i)) for i in range(FIELDS))
        qualities = ",".join(str(s.get_field_quality(i)) for i in range(FIELDS))
        infos = ";".join(text(s.get_field_info(i)) for i in range(FIELDS))
        out += " | s %d q=%d '%s' fq=%s info='%s' fi='%s'" % (
            s.get_record_id(), s.get_quality(), strings, qualities, text(s.get_record_info()),
            infos)
    return out


def answered(call):
    """The answer, or the error a getter raised where the kernel answers, as an answer of its
    own, so that the comparison names it."""
    try:
        return call()
    except Exception as e:  # a wrong answer of the face, not of this driver
        return "<error %s: %s>" % (type(e).__name__, e)


def bad_call(s, name):
    """One call of bad_calls.steps, made as a Python program could make it."""
    C_ = C

    def deleted():
        r = s.suggest()
        r.delete()
        return r

    def status_of_deleted():
        r = s.suggest()
        st = r.get_field_status(0)
        r.delete()
        return st

    calls = {
        "search_null_queries": lambda: s.search(None, [C_.APPROX] * FIELDS),
        "select_null_field": lambda: s.select(None),
        "update_null_query": lambda: s.update("NAME", None, C_.APPROX, force=1),
        "view_text_for_number": lambda: s.view("a", 1),
        "select_number_for_field": lambda: s.select(42),
        "field_status_beyond_fields": lambda: s.suggest().get_field_status(2147483647),
        "alt_field_negative_field": lambda: s.suggest().get_alt_field(-1, 0),
        "sugg_beyond_suggestions": lambda: s.suggest().get_sugg(2147483647),
        "view_beyond_int": lambda: s.view(0, 2 ** 31),
        "search_too_few_queries": lambda: s.search(["x"], [C_.APPROX]),
        "result_after_delete": lambda: deleted().get_num_fields(),
        "status_after_result_delete": lambda: status_of_deleted().get_status(),
        "select_unknown_field": lambda: s.select("NOSUCH"),
        "count_unknown_field": lambda: s.count("NOSUCH", "", C_.EMPTY),
        "update_unknown_mode": lambda: s.update("NAME", "x", 99, force=1),
        # A mode is a CallMode member: an unknown number is refused as it is made.
        "search_unknown_mode": lambda: s.search(["x"] * FIELDS,
                                                [C_.APPROX] * (FIELDS - 1) + [C_(99)]),
        "query_transform_unknown_name": lambda: s.set_query_transform("NAME", "no_such_trafo"),
        "logic_empty": lambda: s.set_logic(""),
        "logic_unbalanced": lambda: s.set_logic(")"),
        "base_load_missing_file": lambda: dast.DastBase(NAMES).load("/nonexistent/x.pld"),
        "base_load_folder": lambda: dast.DastBase(NAMES).load(os.environ["CONFORMANCE_DATA"]),
    }
    try:
        return "answered %r" % (calls[name](),)
    except Exception as e:  # the kind of error is the answer
        return "refused %s" % type(e).__name__


def main(steps):
    data = os.environ["CONFORMANCE_DATA"]
    timed = "CONFORMANCE_TIMES" in os.environ
    # The benchmark runs the dialogue again on the same session (the data step once) and times
    # the last round, when every path has run before.
    rounds = max(1, int(os.environ.get("CONFORMANCE_ROUNDS", "1")))
    # The answers carry the data's letters as they are, whatever the locale.
    sys.stdout.reconfigure(encoding="utf-8", errors="surrogateescape")
    with open(steps, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().splitlines()
    s = base = None
    n = 0
    for round_ in range(rounds):
        for line in lines:
            if not line or line.startswith("#"):
                continue
            if round_ > 0 and line.startswith("data\t"):
                continue
            f = line.split("\t")
            kind = f[0]
            queries = modes = None
            if len(f) == 1 + 2 * FIELDS:
                queries = f[1:1 + FIELDS]
                modes = [C[m] for m in f[1 + FIELDS:]]
            answer, r = None, None
            start = time.perf_counter_ns()
            if kind == "data":
                base = dast.DastBase(NAMES, access_dir=data, version="v1")
                rc = base.load(os.path.join(data, "people.pld"), 0)
                for name in NAMES:
                    access = os.path.join(data, "people.%s.tera.bin" % name)
                    if base.load_field_access(name, access, 0) < 0:
                        rc = -1
                s = dast.DastSession(base)
                with open(os.path.join(data, "default.ses"), encoding="utf-8") as t:
                    if s.config_session(t.read()) < 0:
                        rc = -1
                answer = "rc=%d" % rc
            elif kind == "search":
                r = result_of(lambda: s.search(queries, modes))
            elif kind == "multi_select":
                answer = "rc=%d" % s.multi_select(query_of(queries, modes))
            elif kind == "cache":
                # The search's result goes to the session unseen; `view` shows it.
                answer = "rc=%d" % s.cache(s.search(queries, modes))
            elif kind == "update_result":
                r = result_of(lambda: s.update_result(f[1], f[2], C[f[3]]))
            elif kind == "result_type":
                answer = "rc=%d" % s.set_result_type(int(f[1]))
            elif kind == "update":
                answer = "rc=%d" % s.update(f[1], f[2], C[f[3]], force=1)
            elif kind == "select":
                answer = "rc=%d" % s.select(f[1])
            elif kind == "clear":
                answer = "rc=%d" % s.clear(f[1])
            elif kind == "count":
                r = result_of(lambda: s.count(f[1], "", C.EMPTY, freq_sort=int(f[2] == "1"),
                                              remove_empty=1))
            elif kind == "suggest":
                r = result_of(s.suggest)
            elif kind == "undo":
                r = result_of(lambda: s.undo(1))
            elif kind == "redo":
                r = result_of(lambda: s.redo(1))
            elif kind == "view":
                r = result_of(lambda: s.view(int(f[1]), int(f[2])))
            elif kind == "get_row":
                r = result_of(lambda: s.get_row(f[1]))
            elif kind == "bad":
                got = bad_call(s, f[2])
                if got.startswith("refused "):
                    answer = "%s refused %s %s" % (f[2], f[1], got[len("refused "):])
                else:
                    answer = "%s %s" % (f[2], got)
            else:
                sys.exit("unknown step '%s'" % kind)
            nanos = time.perf_counter_ns() - start
            n += 1
            if answer is None:
                for path in PATHS:
                    print("@@%d%s\t%s\t%s" % (n, "" if path == "get" else "~" + path, kind,
                                              answered(lambda: shown(r, path))))
            else:
                print("@@%d\t%s\t%s" % (n, kind, answer))
            # The benchmark reads each command's time (the reading of its result left out).
            if timed and round_ + 1 == rounds:
                print("T\t%d\t%s\t%d" % (n, kind, nanos), file=sys.stderr)


def query_of(queries, modes):
    q = dast.DareMultiQuery(FIELDS)
    for i, (text, mode) in enumerate(zip(queries, modes)):
        q.set_mode(i, mode)
        q.set_query(i, text)
    return q


main(sys.argv[1])
