#!/usr/bin/env python3
"""Writes jmespath_cases.json, the expression table of the JSON path evaluator's tests.

Each group is a document ("given") and cases: an expression with its expected "result", or
with the kind of "error" it must raise: syntax, unknown-function, invalid-arity, invalid-type
or invalid-value. Objects in the documents have their keys in sorted order already, since the
evaluator keeps members sorted. With --check every case is also run through the python3
jmespath module, when it is installed, as an independent reading of the same rules.
"""
import json
import os
import sys

ERR = object()


def e(kind):
    return (ERR, kind)


GROUPS = [
    # Identifiers, quoted identifiers and their escapes, sub-expressions.
    ({"foo": {"bar": {"baz": "correct"}}, "a b": 1, "\"q": 2, "tab\t": 3, "\u00fcn\u00ef": 4,
      "with.dot": 5, "_u1": 6, "": 7},
     [("foo", {"bar": {"baz": "correct"}}),
      ("foo.bar.baz", "correct"),
      ("foo.bar.baz.bad", None),
      ("foo.missing.baz", None),
      ("missing", None),
      ('"a b"', 1),
      ('"\\"q"', 2),
      ('"tab\\t"', 3),
      ('"\\u00fcn\\u00ef"', 4),
      ('"\u00fcn\u00ef"', 4),
      ('"with.dot"', 5),
      ("with.dot", None),
      ('foo."bar".baz', "correct"),
      ("_u1", 6),
      ('""', 7),
      ("@.foo.bar.baz", "correct"),
      ("foo.bar.baz | @", "correct"),
      ('"foo"(@)', e("syntax")),
      ("foo.", e("syntax")),
      (".foo", e("syntax")),
      ("foo..bar", e("syntax")),
      ("foo bar", e("syntax")),
      ('"unclosed', e("syntax")),
      ('"bad\\x"', e("syntax")),
      ("foo.bar .", e("syntax")),
      ("1foo", e("syntax")),
      ("foo = bar", e("syntax")),
      ("foo#", e("syntax")),
      ("", e("syntax"))]),
    # Index and slice.
    ({"a": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9], "o": {"x": 1}, "s": "abc"},
     [("a[0]", 0), ("a[-1]", 9), ("a[9]", 9), ("a[10]", None), ("a[-10]", 0), ("a[-11]", None),
      ("s[0]", None), ("o[0]", None), ("missing[0]", None),
      ("a[0:3]", [0, 1, 2]), ("a[:3]", [0, 1, 2]), ("a[7:]", [7, 8, 9]),
      ("a[::2]", [0, 2, 4, 6, 8]), ("a[::-1]", [9, 8, 7, 6, 5, 4, 3, 2, 1, 0]),
      ("a[-2:]", [8, 9]), ("a[5:2:-1]", [5, 4, 3]), ("a[-1:-4:-2]", [9, 7]),
      ("a[100:]", []), ("a[:-100]", []), ("a[::-3]", [9, 6, 3, 0]), ("a[1:8:3]", [1, 4, 7]),
      ("a[-100:100]", [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]), ("a[100:-100:-1]", [9, 8, 7, 6, 5, 4, 3, 2, 1, 0]),
      ("a[3:3]", []), ("a[5:3]", []),
      ("s[0:1]", None), ("o[:]", None),
      ("a[0:2][0]", []),
      ("a[0:2] | [0]", 0),
      ("a[::0]", e("invalid-value")),
      ("a[1:2:3:4]", e("syntax")), ("a[1 2]", e("syntax")), ("a[", e("syntax")),
      ("a[-]", e("syntax")), ("a[0", e("syntax")), ("a[99999999999]", None), ("a[-99999999999]", None)]),
    # List and object projections, flatten, multi-select, pipes ending projections.
    ({"m": {"k1": {"v": 1}, "k2": {"v": 2}, "k3": "s"},
      "nested": [[1, 2], [3, [4, 5]], 6],
      "people": [{"age": 42, "name": "Ann", "tags": ["x", "y"]},
                 {"age": 17, "name": "Bob", "tags": []},
                 {"name": "Cid", "tags": ["z"]},
                 {"age": 30}]},
     [("people[*].name", ["Ann", "Bob", "Cid"]),
      ("people[*].age", [42, 17, 30]),
      ("people[*].tags[0]", ["x", "z"]),
      ("people[*].tags[*]", [["x", "y"], [], ["z"]]),
      ("people[*].tags[]", ["x", "y", "z"]),
      ("people[].name", ["Ann", "Bob", "Cid"]),
      ("people[*].name | [0]", "Ann"),
      ("people[*].name[0]", []),
      ("people[*].name | [-1]", "Cid"),
      ("people[1:].name", ["Bob", "Cid"]),
      ("people[::-2].age", [30, 17]),
      ("people[*].[name, age]", [["Ann", 42], ["Bob", 17], ["Cid", None], [None, 30]]),
      ("people[*].{a: age, n: name}", [{"a": 42, "n": "Ann"}, {"a": 17, "n": "Bob"},
                                       {"a": None, "n": "Cid"}, {"a": 30, "n": None}]),
      ('people[0].{"full name": name}', {"full name": "Ann"}),
      ("people[:3].name.length(@)", [3, 3, 3]),
      ("people[*].name.length(@)", e("invalid-type")),
      ("people[*].name | length(@)", 3),
      ("length(people[*].name)", 3),
      ("m.*.v", [1, 2]),
      ("m.*", [{"v": 1}, {"v": 2}, "s"]),
      ("*.k1", [{"v": 1}]),
      ("people.*", None),
      ("m[*]", None),
      ("missing[*].a", None),
      ("missing.*", None),
      ("nested[]", [1, 2, 3, [4, 5], 6]),
      ("nested[][]", [1, 2, 3, 4, 5, 6]),
      ("nested[1][1][0]", 4),
      ("m[]", None),
      ("[people[0].name, m.k1.v]", ["Ann", 1]),
      ("missing.[a, b]", None),
      ("missing.{a: a}", None),
      ("people[*].missing", []),
      ("people[*].*", [[42, "Ann", ["x", "y"]], [17, "Bob", []], ["Cid", ["z"]], [30]]),
      ("[*]", None),
      ("people[*", e("syntax")),
      ("[a, ]", e("syntax")),
      ("{a: b", e("syntax")),
      ("{a b}", e("syntax")),
      ("{1: a}", e("syntax")),
      ("people[*].", e("syntax")),
      ("people.[", e("syntax"))]),
    # Filters, comparisons of mixed kinds, truth.
    ({"items": [{"n": "a", "ok": True, "v": 1},
                {"n": "b", "ok": False, "v": 2.5},
                {"n": "c", "ok": None, "v": "3"},
                {"n": "d", "sub": {"x": [1, 2]}, "v": 3}]},
     [("items[?v > `1`].n", ["b", "d"]),
      ("items[?v >= `1`].n", ["a", "b", "d"]),
      ("items[?v < `3`].n", ["a", "b"]),
      ("items[?v <= `2.5`].n", ["a", "b"]),
      ("items[?v == `3`].n", ["d"]),
      ("items[?v == '3'].n", ["c"]),
      ("items[?v != `1`].n", ["b", "c", "d"]),
      ("items[?v == `1.0`].n", ["a"]),
      ("items[?ok].n", ["a"]),
      ("items[?!ok].n", ["b", "c", "d"]),
      ("items[?ok == `false`].n", ["b"]),
      ("items[?ok == `null`].n", ["c", "d"]),
      ("items[?sub].n", ["d"]),
      ("items[?v < `3` && ok].n", ["a"]),
      ("items[?v > `2` || ok].n", ["a", "b", "d"]),
      ("items[?!(v > `2`)].n", ["a", "c"]),
      ("items[?n < 'b'].n", []),
      ("items[?sub.x[0] == `1`].sub.x", [[1, 2]]),
      ("items[?`true`].n", ["a", "b", "c", "d"]),
      ("items[?v > `1`] | [0].n", "b"),
      ("items[?v > `1`].n | [1]", "d"),
      ("items[?n == 'a'] | [0].v", 1),
      ("items[?v == `3`].sub.x[]", [1, 2]),
      ("items[0].v > items[1].v", False),
      ("items[0].n < items[1].n", None),
      ("`1` < `2`", True),
      ("'a' < 'b'", None),
      ("`[1]` == `[1]`", True),
      ("`[1]` == `[1, 2]`", False),
      ('`{"a": 1}` == `{"a": 1.0}`', True),
      ("`null` == missing", True),
      ("`true` < `false`", None),
      ("items[?v", e("syntax")),
      ("items[?]", e("syntax")),
      ("items[?v > ]", e("syntax")),
      ("items[?v => `1`]", e("syntax"))]),
    # Or, and, not, literals, raw strings, @, pipes.
    ({"a": "x", "b": "", "c": 0, "d": [], "e": {}, "f": None, "g": False, "h": [1, 2]},
     [("b || a", "x"), ("a || b", "x"), ("c || a", 0), ("d || a", "x"), ("e || a", "x"),
      ("f || g", False), ("g || f", None), ("missing || h[1]", 2),
      ("a && c", 0), ("b && a", ""), ("f && a", None), ("a && b || c", 0),
      ("!a", False), ("!b", True), ("!c", False), ("!d", True), ("!e", True), ("!f", True),
      ("!!a", True),
      ('`"lit"`', "lit"), ("'raw'", "raw"), ("'it\\'s'", "it's"), ("'back\\\\slash'", "back\\\\slash"),
      ("'keep\\n'", "keep\\n"), ('`[1, {"a": "b\\`"}]`', [1, {"a": "b`"}]),
      ("`1.5`", 1.5), ("`-7`", -7), ("` true `", True), ("`null`", None),
      ('`{"a": `', e("syntax")), ("`unquoted`", e("syntax")), ("'open", e("syntax")),
      ("`[1,2]`[1]", 2),
      ("[a, c]", ["x", 0]), ("{x: a, y: h[0]}", {"x": "x", "y": 1}),
      ("f.[a]", None), ("f.{a: a}", None),
      ("h | [0]", 1), ("h[*] | [1]", 2), ("a | b", None),
      ("a == 'x'", True), ("h == `[1, 2]`", True), ("f == g", False),
      ("(a || b).length(@)", 1),
      ("h[0] || h[1] && `false`", 1),
      ("@", {"a": "x", "b": "", "c": 0, "d": [], "e": {}, "f": None, "g": False, "h": [1, 2]}),
      ("a || ", e("syntax")), ("&& a", e("syntax")), ("(a", e("syntax")), ("a)", e("syntax")),
      ("a | | b", e("syntax")), ("a ! b", e("syntax"))]),
    # The standard functions and their type errors.
    ({"arr": [3, 1, 2], "empty": [], "f": 2.5, "mixed": [1, "a"], "n": -3,
      "o": {"a": 1, "b": 2},
      "objs": [{"k": 2, "name": "b"}, {"k": 1, "name": "a"}, {"k": 2, "name": "c"}],
      "s": "h\u00e9llo", "strs": ["b", "a", "c"], "t": True, "z": None},
     [("abs(n)", 3), ("abs(f)", 2.5), ("abs(s)", e("invalid-type")),
      ("avg(arr)", 2.0), ("avg(empty)", None), ("avg(strs)", e("invalid-type")),
      ("ceil(f)", 3), ("floor(f)", 2), ("ceil(n)", -3), ("floor(`-2.5`)", -3),
      ("ceil(s)", e("invalid-type")),
      ("contains(strs, 'a')", True), ("contains(strs, 'q')", False),
      ("contains(s, 'll')", True), ("contains(s, `1`)", False),
      ("contains(arr, `1.0`)", True), ("contains(n, 'a')", e("invalid-type")),
      ("ends_with(s, 'lo')", True), ("ends_with(s, 'h')", False),
      ("starts_with(s, 'h\u00e9')", True), ("starts_with(s, 'hello world')", False),
      ("starts_with(n, 'a')", e("invalid-type")), ("ends_with(s, `1`)", e("invalid-type")),
      ("join(', ', strs)", "b, a, c"), ("join(',', empty)", ""),
      ("join('-', arr)", e("invalid-type")), ("join(`1`, strs)", e("invalid-type")),
      ("keys(o)", ["a", "b"]), ("values(o)", [1, 2]), ("keys(arr)", e("invalid-type")),
      ("values(s)", e("invalid-type")),
      ("length(s)", 5), ("length(arr)", 3), ("length(o)", 2), ("length(empty)", 0),
      ("length(n)", e("invalid-type")), ("length(z)", e("invalid-type")),
      ("map(&k, objs)", [2, 1, 2]), ("map(&missing, objs)", [None, None, None]),
      ("map(&k, o)", e("invalid-type")), ("map(k, objs)", e("invalid-type")),
      ("max(arr)", 3), ("min(arr)", 1), ("min(strs)", "a"), ("max(strs)", "c"),
      ("max(empty)", None), ("max(mixed)", e("invalid-type")), ("min(o)", e("invalid-type")),
      ("max_by(objs, &k)", {"k": 2, "name": "b"}), ("min_by(objs, &k).name", "a"),
      ("max_by(objs, &name).name", "c"), ("max_by(empty, &k)", None),
      ("max_by(objs, &missing)", e("invalid-type")), ("min_by(objs, k)", e("invalid-type")),
      ('merge(o, `{"a": 9, "c": 3}`)', {"a": 9, "b": 2, "c": 3}), ("merge(o)", {"a": 1, "b": 2}),
      ("merge(o, arr)", e("invalid-type")),
      ("not_null(z, missing, n)", -3), ("not_null(z)", None),
      ("reverse(arr)", [2, 1, 3]), ("reverse(s)", "oll\u00e9h"), ("reverse(n)", e("invalid-type")),
      ("sort(arr)", [1, 2, 3]), ("sort(strs)", ["a", "b", "c"]), ("sort(empty)", []),
      ("sort(mixed)", e("invalid-type")), ("sort(s)", e("invalid-type")),
      ("sort_by(objs, &k)[*].name", ["a", "b", "c"]), ("sort_by(objs, &name)[*].k", [1, 2, 2]),
      ("sort_by(objs, &missing)", e("invalid-type")), ("sort_by(empty, &k)", []),
      ("sum(arr)", 6), ("sum(`[1.5, 2]`)", 3.5), ("sum(empty)", 0), ("sum(strs)", e("invalid-type")),
      ("to_array(n)", [-3]), ("to_array(arr)", [3, 1, 2]), ("to_array(z)", [None]),
      ("to_string(arr)", "[3,1,2]"), ("to_string(s)", "h\u00e9llo"), ("to_string(o)", '{"a":1,"b":2}'),
      ("to_string(f)", "2.5"), ("to_string(`1e100`)", "1e+100"), ("to_string(`0.1`)", "0.1"),
      ("to_string(t)", "true"), ("to_string(z)", "null"),
      ("to_number('42')", 42), ("to_number('1.5')", 1.5), ("to_number('-0.25')", -0.25),
      ("to_number('abc')", None), ("to_number(t)", None), ("to_number(n)", -3),
      ("to_number(arr)", None),
      ("type(n)", "number"), ("type(f)", "number"), ("type(s)", "string"), ("type(t)", "boolean"),
      ("type(z)", "null"), ("type(o)", "object"), ("type(arr)", "array"),
      ("max(map(&k, objs))", 2), ("objs[*].name | sort(@) | [-1]", "c"),
      ("sort_by(objs, &k)[-1].name", "c"), ("length(keys(@))", 11),
      ("objs[?k == `2`] | length(@)", 2), ("abs(to_number('-4'))", 4),
      ("unknown_fn(@)", e("unknown-function")), ("foo(@)", e("unknown-function")),
      ("length(s, s)", e("invalid-arity")), ("length()", e("invalid-arity")),
      ("not_null()", e("invalid-arity")), ("merge()", e("invalid-arity")),
      ("map(&k)", e("invalid-arity")),
      ("length(s", e("syntax")), ("length(s,)", e("syntax")), ("length(,s)", e("syntax"))]),
]


# Where the module reads the rules otherwise: ordering compares numbers only (anything else is
# null, never an error, and strings are not ordered); a JSON literal must be JSON; a string
# contains only strings; merge() of a non-object is a type error; no trailing comma.
MODULE_DIFFERS = {
    "items[?v > `1`].n", "items[?v >= `1`].n", "items[?v < `3`].n", "items[?v <= `2.5`].n",
    "items[?v < `3` && ok].n", "items[?v > `2` || ok].n", "items[?!(v > `2`)].n",
    "items[?n < 'b'].n", "items[?v > `1`] | [0].n", "items[?v > `1`].n | [1]",
    "items[0].n < items[1].n", "'a' < 'b'", "`unquoted`", "contains(s, `1`)", "merge(o, arr)",
    "length(s,)",
}


def table():
    out = []
    for given, cases in GROUPS:
        group = {"given": given, "cases": []}
        for expression, expected in cases:
            if isinstance(expected, tuple) and expected[0] is ERR:
                group["cases"].append({"expression": expression, "error": expected[1]})
            else:
                group["cases"].append({"expression": expression, "result": expected})
        out.append(group)
    return out


def check(groups):
    try:
        import jmespath
        from jmespath import exceptions as ex
    except ImportError:
        print("jmespath module not installed; nothing checked")
        return 0
    kinds = [(ex.UnknownFunctionError, "unknown-function"), (ex.ArityError, "invalid-arity"),
             (ex.JMESPathTypeError, "invalid-type"), (ex.ParseError, "syntax"),
             (ex.LexerError, "syntax"), (ex.EmptyExpressionError, "syntax"),
             (ValueError, "invalid-value")]
    differ = 0
    for g in groups:
        for c in g["cases"]:
            try:
                got = ("result", jmespath.search(c["expression"], g["given"]))
            except Exception as err:  # noqa: BLE001
                got = ("error", next((k for t, k in kinds if isinstance(err, t)), repr(err)))
            want = ("error", c["error"]) if "error" in c else ("result", c["result"])
            if c["expression"] in MODULE_DIFFERS:
                continue
            if got != want or (got[0] == "result" and type(got[1]) is not type(want[1])
                               and not (isinstance(got[1], (int, float)) and isinstance(want[1], (int, float)))):
                differ += 1
                print(f"{c['expression']!r}: table {want}, module {got}")
    return differ


if __name__ == "__main__":
    groups = table()
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "jmespath_cases.json"), "w", encoding="utf-8") as f:
        json.dump(groups, f, ensure_ascii=False, indent=1, sort_keys=True)
        f.write("\n")
    if "--check" in sys.argv:
        sys.exit(1 if check(groups) else 0)
