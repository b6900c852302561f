#!/usr/bin/env python3
"""Every value a Tcl row reads by name is one its declarations name.

The rows of interface/pltie read their parsed values by the names they are declared with
(`c.s("filename")`, tie_table.h). A misspelt name compiles and fails only when the command runs;
this check finds it before: a read inside a row, or in a helper of its file that the row calls,
must name one of that row's declarations, and a read in any helper one that some row of its file
declares.

Usage: check_tie_names.py [files...] (default: the sources of interface/pltie and the rows of its
test module). Exit 1 on a finding.
"""
import glob
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# A read by name: an accessor of the call, or a frame helper that takes the call and a name.
READ = re.compile(r'\bc\.(?:s|i|wide|d|tcl|value|at|obj<[^>()]*>)\(\s*"([^"]*)"'
                  r'|\(\s*c\s*,\s*"([^"]*)"'
                  r'|\bTieName\(\s*"([^"]*)"\)')
# A declaration: the first string of a tie_* declaration or of a TieArg braced list.
DECLARED = re.compile(r'\btie_(?:int|int_in|wide|wide_in|info|bytes|string|choice|choice_list|obj|flag|tcl)'
                      r'(?:<[^>()]*>)?\(\s*"([^"]*)"'
                      r'|\bTieArg\s*\{\s*TieArgKind::\w+\s*,\s*"([^"]*)"')
MACRO = re.compile(r'^#define ([A-Z_][A-Z0-9_]*)\b((?:.*\\\n)*.*)$', re.M)


def skip_literal(s, i):
    quote = s[i]
    i += 1
    while s[i] != quote:
        i += 2 if s[i] == '\\' else 1
    return i + 1


def without_comments(s):
    """`s` with its comments blanked (strings kept), so that commented code is never read."""
    out, i = [], 0
    while i < len(s):
        if s[i] in '"\'':
            j = skip_literal(s, i)
            out.append(s[i:j])
            i = j
        elif s.startswith('//', i):
            j = s.find('\n', i)
            j = len(s) if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif s.startswith('/*', i):
            j = s.index('*/', i) + 2
            out.append(re.sub(r'[^\n]', ' ', s[i:j]))
            i = j
        else:
            out.append(s[i])
            i += 1
    return ''.join(out)


def close_of(s, i):
    """The index after the brace that closes the one at s[i]."""
    depth = 0
    while i < len(s):
        ch = s[i]
        if ch in '"\'':
            i = skip_literal(s, i)
            continue
        if ch == '{':
            depth += 1
        elif ch == '}':
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    raise ValueError('unbalanced braces')


def names_in(text, macros):
    """Declared names of `text`, through the macros of its file."""
    seen = set()
    while True:
        more = [n for n in macros if n not in seen and re.search(r'\b%s\b' % n, text)]
        if not more:
            break
        for name in more:
            seen.add(name)
            text += '\n' + macros[name]
    return {a or b for a, b in DECLARED.findall(text)}


def reads_in(text):
    return {next(g for g in groups if g) for groups in READ.findall(text)}


# A function of the file that takes the call: its name and where its body starts.
HELPER = re.compile(r'^[A-Za-z_][\w:<>*& ,]*?\b(\w+)\((?:const )?TieCall& c\b[^;{]*\)\s*(?:const\s*)?\{',
                    re.M)


def helper_reads(s):
    """The names each helper of `s` reads, with those of the helpers it calls."""
    bodies = {}
    for m in HELPER.finditer(s):
        bodies.setdefault(m.group(1), '')
        bodies[m.group(1)] += s[m.end() - 1:close_of(s, m.end() - 1)]
    reads = {name: reads_in(body) for name, body in bodies.items()}
    changed = True
    while changed:
        changed = False
        for name, body in bodies.items():
            for callee in bodies:
                if callee != name and re.search(r'\b%s\(\s*c\b' % callee, body):
                    if not reads[callee] <= reads[name]:
                        reads[name] |= reads[callee]
                        changed = True
    return reads


def reads_of_row(row, helpers):
    names = reads_in(row)
    code = re.sub(r'"(?:[^"\\]|\\.)*"', '""', row)  # a help text names no helper
    for name, read in helpers.items():
        if re.search(r'\b%s\b' % name, code):
            names |= read
    return names


def check(path, everywhere):
    s = without_comments(open(path, encoding='utf-8').read())
    # The helpers of the face's headers it includes count as its own.
    headers = ''
    for header in re.findall(r'#include "(interface/pltie/[\w]+\.h)"', s):
        headers += without_comments(open(os.path.join(ROOT, header), encoding='utf-8').read())
    helpers = helper_reads(headers + s)
    macros = {m.group(1): m.group(2).replace('\\\n', ' ') for m in MACRO.finditer(s)}
    findings = []
    rest = s
    for m in re.finditer(r'\{\s*\.name\s*=', s):
        row = s[m.start():close_of(s, m.start())]
        if '.args' not in row:
            continue
        missing = reads_of_row(row, helpers) - names_in(row, macros)
        line = s.count('\n', 0, m.start()) + 1
        findings += ['%s:%d: the row reads %s, which it does not declare' % (path, line, n)
                     for n in sorted(missing)]
        rest = rest.replace(row, '')
    # A header's helpers serve the rows of other files.
    declared = everywhere if path.endswith('.h') else names_in(s, macros)
    for n in sorted(reads_in(rest) - declared):
        findings.append('%s: a helper reads %s, which no row of the file declares' % (path, n))
    return findings


def main(argv):
    files = argv[1:] or sorted(
        glob.glob(os.path.join(ROOT, 'interface/pltie/*.cpp')) +
        glob.glob(os.path.join(ROOT, 'interface/pltie/*.h')) +
        glob.glob(os.path.join(ROOT, 'tests/interface/pltie/*.cpp')))
    everywhere = set()
    for path in files:
        text = without_comments(open(path, encoding='utf-8').read())
        everywhere |= names_in(text, {m.group(1): m.group(2) for m in MACRO.finditer(text)})
    findings = [f for path in files for f in check(path, everywhere)]
    for f in findings:
        print(f)
    return 1 if findings else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
