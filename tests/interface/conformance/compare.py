#!/usr/bin/env python3
"""Runs the kernel's driver and one face's driver over the same steps and fails, naming the
first step whose answer differs, unless every answer is the kernel's own through every path the
face reads it by.

  compare.py [--cover] <kernel driver> <steps> <face name> <face command ...>
(each driver gets the steps file as its last argument)

A driver prints each answer as "@@<n>\t<kind>\t<answer>"; a face that reads a result by more
than one path (getters, iterators, list or array forms) prints the same answer again as
"@@<n>~<path>\t<kind>\t<answer>" for each further path, and each is held to the kernel's answer
<n> by the same path where the kernel's driver reads that path too, else to its first answer.
The kernel's driver reads its results by more than one path as well: each gives its first
answer again, but for a text listing (LISTINGS), whose form is its own. The differences a face
shows by design are the rows of EXPECTED below, each named: they are applied to that face's
answers alone, and any other difference fails.

With --cover=<dialogue> the kernel's answers must reach every value COVER names for each
getter of that dialogue, so that a face that answers one of them for another cannot pass
unseen."""
import re
import subprocess
import sys

# An answer line starts with "@@": a library line left without its line end before it does not
# hide it.
MARK = "@@"

# The differences a face shows by design: (face or faces, name, step kinds or None for all,
# pattern, replacement, side[, paths]). "kernel" rewrites the kernel's answer into the face's
# expected one; "face" rewrites the face's answer into the kernel's form; a row with paths
# applies to the face's answers by those paths alone ("get" the first). Faces are matched by
# prefix ("python" matches "python3.12"). Numbers are compared as answered: a row that stands
# for a refusal names the values it stands for, so that a negative number answered for another
# is still seen where the face hands negatives out.
EXPECTED = [
    # Java (and Tcl's getters) throw where the others hand out the kernel's "" or the negative
    # number: their drivers print the refusal as <thrown> for a status's query string, an
    # alternative's representation, quality and hit count and a record's field qualities.
    ("java", "a status's query string the kernel has none of (null), read by its getter, is "
     "thrown", None, r" q='<thrown>'", " q='<null>'", "face"),
    ("tcl", "a status's query string the kernel has none of (null), read by its getter, is an "
     "error", None, r" q='<thrown>'", " q=''", "face"),
    (("java", "tcl"), "an alternative's representation the kernel has none of (\"\"), read by "
     "its getter, is thrown (an error in Tcl)", None, r"(\| a \d+ )'<thrown>'", r"\1''", "face"),
    ("cpp", "a status's query string the kernel has none of (null) reads as \"\"", None,
     r" q='<null>'", " q=''", "kernel"),
    ("java", "a negative number (a quality, an unknown hit count or the more-values entry's, a "
     "record's missing field qualities) is thrown", None,
     r"(?<=[=,])(?<!alt=)(?<!mode=)-\d+(?=[, ]|$)",
     "<thrown>", "kernel"),
    ("tcl", "a negative number read by its getter (an alternative's quality, an unknown hit "
     "count or the more-values entry's) is an error", None,
     r"(?<=(?: q|ts)=)-\d+(?=[, ]|$)", "<thrown>", "kernel", ("get", "forms")),
    ("tcl", "a record's missing field quality read by its getter is an error", None,
     r" fq=[-\d,]+", lambda m: re.sub(r"-\d+", "<thrown>", m.group()), "kernel", ("get",)),
    ("python", "a candidate's entry number it has none of (an inline id, -1) is an error",
     ("edit", "auto", "scan"), r" e=-1(?= |$)", " e=<thrown>", "kernel"),
    # Statuses are read raw (st=) beside the context status a face derives (cs=).
    ("cpp", "an alternative has its context status alone, no raw status", None,
     r"(?<= cs=\d) st=-?\d+", " st=?", "kernel"),
    ("tcl", "an alternative of the list form has its context status alone", None,
     r"(?<= cs=\d) st=-?\d+", " st=?", "kernel", ("list",)),
    ("tcl", "Tcl has no null: a text the kernel has none of reads as \"\"", None, "<null>", "",
     "kernel"),
    (("python", "java"), "a result without a rule (the kernel's \"\") reads as None or null",
     None, r" rule=''", " rule='<null>'", "kernel"),
    # A byte that is no UTF-8 (compare.py reads it as its lone surrogate): the module hands it
    # out as that surrogate, the classes as that byte; Java drops it, Tcl reads it as the
    # Latin-1 letter of that number.
    ("java", "a byte that is no UTF-8 in the kernel's text is dropped", None, "[\udc80-\udcff]",
     "", "kernel"),
    ("tcl", "a byte that is no UTF-8 in the kernel's text reads as the Latin-1 letter of its "
     "number", None, "[\udc80-\udcff]", lambda m: chr(ord(m.group()) - 0xDC00), "kernel"),
    # A rank past the last suggestion is no error in Java: null.
    ("java", "a suggestion past the last reads as null", ("bad",),
     r"^sugg_beyond_suggestions refused range$", "sugg_beyond_suggestions answered null",
     "kernel"),
    # Fields the face has no reader for: the kernel's value stands in for it.
    ("tcl", "a word result's list form carries no entry number", ("edit", "auto", "scan"),
     r" e=\S+", " e=?", "kernel"),
    ("tcl", "a word result has no reader of its limits", ("edit", "auto"), r" lim=\S+",
     " lim=?", "kernel"),
    ("tcl", "a word result's groups carry no number of better candidates", ("edit", "auto"),
     r"(?<= )(\d+:\d+):\d+(?= |$)", r"\1:?", "kernel"),
    ("java", "a field status carries no weight", None, r" w=\d+", " w=?", "kernel"),
    ("java", "the result has no total of suggestions", None, r" max=-?\d+", " max=?", "kernel"),
    ("cpp", "a result has no sum of a field's alternatives' hits", None, r" sum=-?\d+",
     " sum=?", "kernel"),
]

# The error each face refuses a bad call with, by the kind of fault (bad_calls.steps), as a
# pattern of the name its driver prints. A face that renames its exceptions changes its line.
# The Java face's own exceptions: RuntimeException of its package, JieException and its kinds
# once renamed; an argument refused at its door (a wrong-length array, a number outside its
# range) is IllegalArgumentException.
JIE = r"RuntimeException|JieException|JieStaleObjectException"
JAVA_ARGUMENT = r"IllegalArgumentException"
ERRORS = {
    # The public classes answer their documented failure value; a call the compiler refuses
    # cannot be made.
    "cpp": {"null": r"rc=-1|empty", "type": r"static", "range": r"rc=-1|empty|static",
            "destroyed": r"rc=-1", "unknown": r"rc=-1|empty|static", "text": r"rc=-1|static",
            "file": r"rc=-\d+"},
    "tcl": {"null": r"error", "type": r"error", "range": r"error", "destroyed": r"error",
            "unknown": r"error", "text": r"error", "file": r"error"},
    # A file's error is the module's FileError, and the interpreter's class of its errno.
    "python": {"null": r"TypeError", "type": r"TypeError",
               "range": r"RuntimeError|Error|OverflowError|ValueError|IndexError",
               "destroyed": r"ValueError", "unknown": r"RuntimeError|Error|ValueError",
               "text": r"Error|ValueError",
               "file": r"FileError|FileNotFoundError|IsADirectoryError"},
    "java": {"null": r"NullPointerException", "type": r"static",
             "range": JIE + "|" + JAVA_ARGUMENT + r"|static",
             "destroyed": r"IllegalStateException|" + JIE, "unknown": JIE + r"|static",
             "text": JIE, "file": JIE},
}

# Faults of the faces this table found and that are still open, each what the face does: the
# suite prints them, and says when one no longer occurs, so that its row goes with the fix.
OPEN_FAULTS = []

# What each getter must answer somewhere in a dialogue (--cover), so that a face that answers
# one of its values for another cannot pass unseen: (getter, step kinds or None, pattern whose
# the groups that matched, joined by ":", are the value, the values or classes of value that must come up,
# and optionally the separator that splits a list into its values). A class is a name of
# VALUE_CLASSES. The values a getter can answer that no dialogue reaches are listed in the
# README with the reason.
VALUE_CLASSES = {
    "positive": lambda v: v.lstrip("-").isdigit() and int(v) > 0,
    "negative": lambda v: v.startswith("-") and v[1:].isdigit(),
    "between": lambda v: v.isdigit() and 0 < int(v) < 255,
    "non-empty": lambda v: v != "",
    "several": lambda v: v.isdigit() and int(v) > 1,
    # "<candidates>:<most candidates>": none, and as many as the recall was asked for.
    "empty": lambda v: v.split(":")[0] == "0",
    "full": lambda v: len(set(v.split(":"))) == 1 and v.split(":")[0] != "0",
}
COVER = {
    "sessions": [
        ("DastStatus.get_status", None, r" \| st \S+ q='[^']*' s=(-?\d+)", list(range(6))),
        ("DastStatus.get_string", None, r" \| st \S+ q='([^']*)'", ["<null>", "non-empty"]),
        ("DastStatus.num_records", None, r" rec=(-?\d+)", ["0", "positive"]),
        ("DastStatus.get_mode", None, r" mode=(-?\d+)", ["0", "2", "3", "4", "5", "16", "17"]),
        ("DastStatus.best", None, r" best=(-?\d+)", ["0", "255", "between"]),
        ("DastResult.sum_alt_hits", None, r" sum=(-?\d+)", ["0", "positive"]),
        ("DastCandidate context status", None, r" cs=(\d)", ["1", "2", "3"]),
        ("DastCandidate.get_status", None, r" cs=\d st=(-?\d+)", ["2", "3", "4"]),
        ("DastCandidate.get_quality", None, r" \| a \d+ '[^']*' q=(-?\d+)",
         ["255", "between", "negative"]),
        ("DastCandidate.get_num_hits", None, r" hits=(-?\d+)", ["-2", "-1", "positive"]),
        ("DastResult.get_category", None, r" cat=(-?\d+)", ["0"]),
        ("DastResult.get_num_suggs", None, r" ns=(\d+)", ["0", "positive"]),
        ("DastResult.get_num_alts", None, r" na=(\d+)", ["0", "positive"]),
        ("DastResult.can_undo", None, r" undo=(-?\d+)", ["0", "1"]),
        ("DastResult.can_redo", None, r" redo=(-?\d+)", ["0", "1"]),
        ("DastResult.get_size_context", None, r"ctx=(-?\d+)", ["0", "positive"]),
        ("DastResult.get_reason", None, r" reason='([^']*)'", ["non-empty"]),
        ("DastSuggestion.get_quality", None, r" \| s \d+ q=(-?\d+)", ["255", "between"]),
        ("DastSuggestion.get_field_quality", None, r" fq=([-\d,]+)",
         ["-1", "0", "255", "between"], ","),
        ("a command's result", None, r"^(none)$|^(?!rc=)(ctx)=", ["none", "ctx"]),
    ],
    "words": [
        ("TeraCand quality", None, r" \| (\d+) ", ["255", "between"]),
        ("TeraResult candidates", ("edit", "auto"), r"^(\d+) .*? lim=\d+,(\d+),",
         ["empty", "full"]),
        ("TeraCand.get_entry", ("edit", "auto"), r" e=(-?\d+)", ["1", "several"]),
        ("TeraResult.num_cands", ("edit", "auto"), r" total=(-?\d+)", ["0", "several"]),
        ("TeraCandGroup.get_num_better", ("edit", "auto"), r" \d+:\d+:(\d+)", ["0", "positive"]),
        ("TeraAuto.complete", ("complete",), r"^(\d+)", ["0", "1", "several"]),
        ("TeraAuto.scan", ("scan",), r"^(\d+)", ["0", "several"]),
    ],
}


def values_met(rules, answers):
    """Per getter of `rules`, the distinct values the answers give."""
    met = {}
    for getter, kinds, pattern, _, *sep in rules:
        found = met.setdefault(getter, set())
        for _, _, kind, answer in answers:
            if kinds is None or kind in kinds:
                for m in re.finditer(pattern, answer):
                    value = ":".join(g for g in m.groups() if g is not None)
                    found.update(value.split(sep[0]) if sep else [value])
    return met


def covered(rules, answers):
    """The values of `rules` the kernel's answers never reach, as a message; "" when all
    occur. Prints each getter's number of distinct values."""
    met = values_met(rules, answers)
    missing = []
    for getter, _, _, wanted, *_ in rules:
        found = met[getter]
        print("cover: %s: %d distinct values%s" % (
            getter, len(found), " (%s)" % " ".join(sorted(found)) if len(found) < 12 else ""))
        for want in wanted:
            test = VALUE_CLASSES.get(want, lambda v, w=want: v == str(w))
            if not any(test(v) for v in found):
                missing.append("%s %s" % (getter, want))
    return ", ".join(missing)


# The paths whose answer is a text listing of its own form (a result's `print`): a driver
# prints "@@<n>~<path>\t<kind>\t<listing>", the listing's lines, then
# "@@<n>~<path>\t<kind>\t</listing <value>>" with the value the call answered. The face's
# listing is held to the kernel's, the lines in an order of their own (equal qualities come in
# no order a face promises).
LISTINGS = ("print",)
# The lines of a listing: its query, and one line per id of a candidate.
LISTING_LINE = re.compile(r"Query: `|\s*\d+: (Info|Qual):")


def listing_of(lines, value):
    """The lines of a listing as one answer: "rc=<value> | <query line> ~ <line> ~ ..."."""
    query = [line for line in lines if line.startswith("Query:")]
    rows = [re.sub(r"^\s*\d+: ", "", line) for line in lines if not line.startswith("Query:")]

    def key(row):
        quality = re.search(r"Qual:\s*(\d+)", row)
        return (-int(quality.group(1)) if quality else 0, row)
    return "rc=%s | %s" % (value, " ~ ".join(query + sorted(rows, key=key)))


def run(command, stopped=None):
    """The answers of a driver. The kernel's must run to its end; a face's driver that stops
    leaves its answers so far, and `stopped` says where it stopped and why."""
    done = subprocess.run(command, capture_output=True, text=True, timeout=540,
                          encoding="utf-8", errors="surrogateescape")
    if done.returncode != 0 and stopped is None:
        sys.exit("%s failed (%d):\n%s%s" % (command[0], done.returncode, done.stdout[-2000:],
                                             done.stderr[-4000:]))
    if done.returncode != 0:
        stopped.append("%s stopped (exit %d):\n%s" % (command[0], done.returncode,
                                                      done.stderr[-4000:]))
    # Answers only: a runtime's own notices (a VM's signal warnings, a banner) are no answers,
    # but they are passed on, for the checks on the test's output.
    answers = []
    listed = None  # the lines of a listing being read
    for line in done.stdout.splitlines():
        before, mark, answer = line.partition(MARK)
        # A runtime's notice that comes in between (a VM's periodic checks) is no listing line.
        if listed is not None and not mark and LISTING_LINE.match(line):
            listed.append(line)
            continue
        if mark:
            key, _, rest = answer.partition("\t")
            kind, _, text = rest.partition("\t")
            number, _, path = key.partition("~")
            if text == "<listing>":
                if before:
                    print("%s: %s" % (command[0], before))
                listed = []
                continue
            end = re.fullmatch(r"</listing (-?\d+)>", text)
            if end:
                if listed is None:
                    sys.exit("%s: a listing's end without its start" % command[0])
                if before and LISTING_LINE.match(before):
                    listed.append(before)
                    before = ""
                text, listed = listing_of(listed, end.group(1)), None
            answers.append((int(number), path, kind, text))
        if before:
            print("%s: %s" % (command[0], before))
    if listed is not None:
        sys.exit("%s: a listing without its end" % command[0])
    for line in done.stderr.splitlines():
        print("%s: %s" % (command[0], line))
    return answers


def rows_of(face):
    def names(faces):
        return (faces,) if isinstance(faces, str) else faces
    return [row for row in EXPECTED if any(face.startswith(f) for f in names(row[0]))]


def expected_of(rows, kind, answer, side, path="get"):
    for _, _, kinds, pattern, replacement, where, *paths in rows:
        if (where == side and (kinds is None or kind in kinds) and
                (not paths or path in paths[0])):
            answer = re.sub(pattern, replacement, answer)
    return answer


# The values a driver prints where a face gives no object, no text or an error where the kernel
# answers: each a difference of its own name.
NAMED = [("<missing>", "an object the kernel hands out is missing (None, null, an error)"),
         ("<error", "a getter raised an error where the kernel answers"),
         ("<null>", "a text is null where the kernel answers one, or the other way round")]


def named(want, have):
    """The name of the difference between two answers, from the first value of NAMED that one
    of them holds where the other does not."""
    for mark, name in NAMED:
        if want.count(mark) != have.count(mark):
            return name
    return "a value differs"


def errors_of(face):
    return next((e for name, e in ERRORS.items() if face.startswith(name)), {})


def refusal(face, answer):
    """A bad call's answer with the face's error for its kind as the kernel's "refused <kind>"."""
    match = re.fullmatch(r"(\S+) refused (\w+) (.*)", answer)
    if match and re.fullmatch(errors_of(face).get(match.group(2), "^$"), match.group(3)):
        return "%s refused %s" % (match.group(1), match.group(2))
    return answer


def differences(expected):
    """Where the faces differ in whether they refuse a bad call, from the rows above."""
    out = []
    for _, _, kind, answer in expected:
        if kind != "bad":
            continue
        call = answer.split(" ")[0]
        answering = [face for face in ERRORS
                     if "answered" in expected_of(rows_of(face), kind, answer, "kernel")]
        answering += ["%s (open fault)" % face for face, c, _ in OPEN_FAULTS if c == call]
        if answering:
            out.append("bad call %s: refused by %s; answered by %s" % (
                call, ", ".join(f for f in ERRORS if not any(a.startswith(f) for a in answering)),
                ", ".join(answering)))
    return out


def main():
    args = sys.argv[1:]
    cover = args[0][len("--cover="):] if args[0].startswith("--cover=") else None
    if cover:
        args = args[1:]
    kernel, steps, face, command = args[0], args[1], args[2], args[3:]
    expected = run([kernel, steps])
    if cover:
        missing = covered(COVER[cover], expected)
        if missing:
            sys.exit("the dialogue never reaches %s" % missing)
    stopped = []
    got = run(command + [steps], stopped)
    rows = rows_of(face)
    # The kernel's own paths give its first answer again, but for a listing of its own form.
    by_number = {n: (kind, answer) for n, path, kind, answer in expected if not path}
    by_path = {(n, path): (kind, answer) for n, path, kind, answer in expected if path}
    for (n, path), (kind, answer) in sorted(by_path.items()):
        if path not in LISTINGS and (kind, answer) != by_number.get(n):
            sys.exit("the kernel's driver differs from itself at answer %d (path %s):\n  get: %s"
                     "\n  %s: %s" % (n, path, by_number.get(n, ("", ""))[1][:1500], path,
                                     answer[:1500]))
    paths = sorted({path or "get" for _, path, _, _ in got})
    faults = [(call, what) for f, call, what in OPEN_FAULTS if face.startswith(f)]
    seen = set()
    for n, path, kind, have in got:
        if n not in by_number:
            sys.exit("%s gave answer %d, the kernel %d answers" % (face, n, len(by_number)))
        # A path the kernel reads too is held to the kernel's answer by that path.
        want_kind, want = by_path.get((n, path), by_number[n])
        if path in LISTINGS and (n, path) not in by_path:
            sys.exit("%s gave a listing at answer %d, the kernel none" % (face, n))
        want = expected_of(rows, want_kind, want, "kernel", path or "get")
        have = expected_of(rows, kind, have, "face", path or "get")
        if kind == "bad":
            have = refusal(face, have)
            call = have.split(" ")[0]
            fault = next((what for c, what in faults if c == call), None)
            if fault and want != have:
                print("%s: open fault: %s %s (%s)" % (face, call, fault, have))
                seen.add(call)
                continue
            if want != have:
                sys.exit("%s differs in bad call %s: every face refuses it (%s), %s: %s" %
                         (face, call, want, face, have))
        if kind != want_kind or want != have:
            sys.exit("%s differs first at answer %d (%s, path %s): %s\n  kernel: %s\n  %s: %s" %
                     (face, n, want_kind, path or "get", named(want, have), want[:1500], face,
                      have[:1500]))
    numbers = {n for n, path, _, _ in got if not path}
    if stopped:
        sys.exit("%s answered %d of %d answers as the kernel, then %s" % (
            face, len(numbers), len(by_number), stopped[0]))
    if numbers != set(by_number):
        sys.exit("%s gave %d answers, the kernel %d" % (face, len(numbers), len(by_number)))
    gone = [call for call, _ in faults if call not in seen and
            any(a.startswith(call + " ") for _, _, _, a in expected)]
    for call in gone:
        print("%s: the open fault of %s no longer occurs: drop its row" % (face, call))
    print("%s: %d answers as the kernel's, through %s" % (face, len(by_number), ", ".join(paths)))
    for _, name, *_ in rows:
        print("%s: expected difference: %s" % (face, name))
    for line in differences(expected):
        print(line)


main()
