#!/usr/bin/env python3
"""Plants faults in the faces, one at a time, in a scratch copy of the tree, and tells which the
conformance suite catches: for each fault it changes one line of a face, rebuilds that face,
runs the face's conformance tests and puts the line back. Run by hand (it builds a tree of its
own); not part of ctest.

  python3 tests/interface/conformance/plant_faults.py [start of a fault's name ...]
  (PLANT_COMPILER=gcc: a g++ Release tree instead; PL_JOBS: build and test jobs, 2 unless set)

The scratch copy ($PLANT_DIR, else build/plant of the tree) is laid out as the tree is, its
build folder as scripts/dev.sh makes it, so that the compiler cache serves every unchanged
source. PLANT_DIR set to the tree itself plants in its own build folder, each line put back
after its run."""
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
# Build and test jobs at once (PL_JOBS, as scripts/dev.sh takes it).
JOBS = int(os.environ.get("PL_JOBS", "2"))

# The faces' build targets and the tests that hold each to the kernel.
FACES = {
    "cpp": (["pellimar", "conformance_sessions_plcpp"], r"^Conformance\.[A-Za-z]+\.Cpp"),
    "tcl": (["plcppt"], r"^Conformance\.[A-Za-z]+\.Tcl"),
    "python": (["plpie"], r"^Conformance\.[A-Za-z]+\.Python\.3\.12"),
    "java": (["pellimar_jie", "jie_jar"], r"^Conformance\.[A-Za-z]+\.Java"),
}

# (name, face, file, text, its faulty form): the text must occur once in the file.
FAULTS = [
    # Seen missed or caught before the suite read every path.
    ("java: a suggestion's quality one more", "java", "interface/pljava/jie_result_rows.cpp",
     "jie_checked, self->get_quality())      \\\n  X(DastSuggestion, getFieldQuality",
     "jie_checked, self->get_quality() + 1)  \\\n  X(DastSuggestion, getFieldQuality"),
    ("tcl: the list form drops a field's last alternative", "tcl",
     "interface/pltie/tie_session_result.cpp",
     "for (int k = 0; k < n; ++k) {\n        const DastCandidate* cand",
     "for (int k = 0; k < n - 1; ++k) {\n        const DastCandidate* cand"),
    ("python: statuses 3 and 4 swapped", "python", "interface/plpie/types/pie_session_result.cpp",
     "     .call = pie_member<&DastStatus::get_status>,",
     "     .call = [](DastStatusCall& c) -> PieReply {\n"
     "       return c.self->get_status() == 3 ? 4 : c.self->get_status() == 4 ? 3 : "
     "c.self->get_status();\n     },"),
    ("python: get_num_alts() one less", "python", "interface/plpie/types/pie_session_result.cpp",
     "       return c.self->get_num_alts(c.self->get_alt_field());\n",
     "       return c.self->get_num_alts(c.self->get_alt_field()) - 1;\n"),
    ("tcl: DastSuggestion::get_quality one less", "tcl", "interface/pltie/tie_session_parts.cpp",
     "return sugg(c)->get_quality(); }", "return sugg(c)->get_quality() - 1; }"),
    ("java: statuses 2 and 3 swapped", "java", "interface/pljava/jie_result_rows.cpp",
     "jie_checked, self->get_status())            \\",
     "jie_checked, self->get_status() == 2 ? 3 : self->get_status() == 3 ? 2 : "
     "self->get_status()) \\"),
    ("python: update's return value one more", "python", "interface/plpie/types/pie_session.cpp",
     "return h.result(self->update(field, query, static_cast<int>(mode), force != 0, rep()));",
     "return h.result(self->update(field, query, static_cast<int>(mode), force != 0, rep()) + 1);"),
    # One per path a face reads a result by.
    ("cpp get: get_field_status reads the field before", "cpp",
     "interface/plcpp/pl_session_result.cpp",
     "it->entry_ = result_->get_field_status(field);",
     "it->entry_ = result_->get_field_status(field > 0 ? field - 1 : 0);"),
    ("cpp iter: the suggestion iterator skips one", "cpp", "interface/plcpp/pl_session_result.cpp",
     "int PellimarSuggestion::go_next() {\n  ++rank_;",
     "int PellimarSuggestion::go_next() {\n  rank_ += 2;"),
    ("cpp iter: the focus field's alternatives one on", "cpp",
     "interface/plcpp/pl_session_result.cpp",
     "return get_alternative(it, result_->get_alt_field(), index);",
     "return get_alternative(it, result_->get_alt_field(), index + 1);"),
    ("tcl get: DastCandidate::get_num_hits one more", "tcl",
     "interface/pltie/tie_session_parts.cpp",
     "return cand(c)->get_num_hits(); }", "return cand(c)->get_num_hits() + 1; }"),
    ("tcl forms: DastSuggestion::get_rep drops the last field", "tcl",
     "interface/pltie/tie_session_parts.cpp",
     "for (int i = 0; i < n; ++i) {\n    const char* s = rec->get_field(i);",
     "for (int i = 0; i < n - 1; ++i) {\n    const char* s = rec->get_field(i);"),
    ("tcl list: the list form's weight one more", "tcl", "interface/pltie/tie_session_result.cpp",
     "number(st->get_weight())};", "number(st->get_weight() + 1)};"),
    ("python get: DastStatus.get_weight one more", "python",
     "interface/plpie/types/pie_session_result.cpp",
     "return static_cast<long long>(c.self->get_weight());",
     "return static_cast<long long>(c.self->get_weight()) + 1;"),
    ("python focus: get_alt reads the next rank", "python",
     "interface/plpie/types/pie_session_result.cpp",
     "return c.h.wrap_view(c.self->get_alt(c.i(0)), c.py_self",
     "return c.h.wrap_view(c.self->get_alt(c.i(0) + 1), c.py_self"),
    ("java get: getFieldRep reads the next field", "java", "interface/pljava/jie_result_rows.cpp",
     "self->get_field(field))", "self->get_field(field + 1))"),
    ("java forms: getRep hands the fields out reversed", "java",
     "interface/pljava/com_quorvent_jie_DastSuggestion.cpp",
     "texts[i] = (*record)[static_cast<int>(i)];",
     "texts[i] = (*record)[static_cast<int>(texts.size() - 1 - i)];"),
    ("java forms: getAlt reads the next rank", "java", "interface/pljava/jie_result_rows.cpp",
     "jie_hand_out<kJieCandidates>,       \\\n    self->get_alt(rank))",
     "jie_hand_out<kJieCandidates>,       \\\n    self->get_alt(rank + 1))"),
    # The word results: each reader of a candidate, a group and a result, and the text listing.
    ("python words: TeraCandGroup.get_num_better one more", "python",
     "interface/plpie/types/pie_result.cpp",
     "return static_cast<long long>(c.self->num_better);",
     "return static_cast<long long>(c.self->num_better) + 1;"),
    ("python words: TeraCand.get_entry one more", "python", "interface/plpie/types/pie_result.cpp",
     "return static_cast<unsigned>(c.self->num); }},",
     "return static_cast<unsigned>(c.self->num + 1); }},"),
    ("python words: get_max_dist reads the lowest quality", "python",
     "interface/plpie/types/pie_result.cpp", "PIE_RESULT_FIELD(get_max_dist, max_dist,",
     "PIE_RESULT_FIELD(get_max_dist, min_value,"),
    ("python words: get_string drops the first letter", "python",
     "interface/plpie/types/pie_result.cpp", "return h.result(self->query_string);",
     "return h.result(self->query_string ? self->query_string + 1 : nullptr);"),
    ("python print: the listing's count one more", "python",
     "interface/plpie/types/pie_result.cpp", "int printed = self->print(nullptr);",
     "int printed = self->print(nullptr) + 1;"),
    ("java words: TeraCandGroup.getNumBetter one more", "java",
     "interface/pljava/com_quorvent_jie_TeraCandGroup.cpp",
     "jie_walk_self<TeraCandGroup>(h, jobj)->num_better));",
     "jie_walk_self<TeraCandGroup>(h, jobj)->num_better + 1));"),
    ("java words: TeraCand.getEntry one more", "java",
     "interface/pljava/com_quorvent_jie_TeraCand.cpp",
     "jie_walk_self<TeraCand>(h, jobj)->num));", "jie_walk_self<TeraCand>(h, jobj)->num + 1));"),
    ("java words: getBiggest one less", "java", "interface/pljava/com_quorvent_jie_TeraResult.cpp",
     "h.self<TeraResult>(jobj)->biggest_group);",
     "h.self<TeraResult>(jobj)->biggest_group - 1);"),
    ("java print: the listing's count one more", "java",
     "interface/pljava/com_quorvent_jie_TeraResult.cpp",
     "int rc = result->print_listing(listing, nullptr);",
     "int rc = result->print_listing(listing, nullptr);\n    if (rc >= 0) ++rc;"),
    ("tcl words: get_string drops the first letter", "tcl", "interface/pltie/tie_result.cpp",
     "return static_cast<const char*>(c.obj<TeraResult>(0)->query_string);",
     "return static_cast<const char*>(c.obj<TeraResult>(0)->query_string + 1);"),
    ("tcl words: qualities counts one more", "tcl", "interface/pltie/tie_result.cpp",
     "Tcl_NewWideIntObj(g.num)};", "Tcl_NewWideIntObj(g.num + 1)};"),
    # The hits of a field's alternatives.
    ("python get: sum_alt_hits one more", "python", "interface/plpie/types/pie_session_result.cpp",
     "return c.self->sum_alt_hits(c.i(0));",
     "return c.self->sum_alt_hits(c.i(0)) + 1;"),
    ("java get: sumAltHits one more", "java", "interface/pljava/jie_result_rows.cpp",
     "self->sum_alt_hits(field))", "self->sum_alt_hits(field) + 1)"),
    ("tcl get: sum_alt_hits one more", "tcl", "interface/pltie/tie_session_parts.cpp",
     "return result(c)->sum_alt_hits(c.i(2)); }", "return result(c)->sum_alt_hits(c.i(2)) + 1; }"),
    # The records' field qualities, and a refusal of the bad calls.
    ("python get: get_field_quality one more", "python",
     "interface/plpie/types/pie_session_result.cpp",
     "record->has_qualities() ? record->get_field_quality(field_idx) : -1",
     "record->has_qualities() ? record->get_field_quality(field_idx) + 1 : -1"),
    ("java forms: getQualities one more", "java",
     "interface/pljava/com_quorvent_jie_DastSuggestion.cpp",
     "values[i] = record->qualities()[i];", "values[i] = record->qualities()[i] + 1;"),
    ("cpp get: an alternative outside the context reads as inside", "cpp",
     "interface/plcpp/pl_session_result.cpp",
     "  if (!e) return 1;\n  switch (e->get_status()) {",
     "  if (!e) return 1;\n  if (e->get_status() == 3) return 3;\n  switch (e->get_status()) {"),
    ("tcl list: an undetermined alternative reads as outside", "tcl",
     "interface/pltie/tie_session_result.cpp",
     "if (status == DastStatus::GREY) return 2;", "if (status == DastStatus::GREY) return 1;"),
    ("cpp bad call: a suggestion past the last is no failure", "cpp",
     "interface/plcpp/pl_session_result.cpp",
     "it->load(result_->get_sugg(index));\n  return it->entry_ ? 0 : -1;",
     "it->load(result_->get_sugg(index));\n  return 0;"),
    ("java bad call: a query array of the wrong length reaches the kernel", "java",
     "interface/pljava/jie_multi_query.cpp",
     'jie_length(env->GetArrayLength(queries), n, "queries");\n'
     '  jie_length(env->GetArrayLength(modes), n, "modes");\n', ""),
    # Raw values: a getter that answers one value for another that the derived forms collapse
    # alike (an orange status and a red one are both outside the context; the more-values
    # entry's hits and an unknown count are both negative).
    ("python get: an alternative's orange status reads as red", "python",
     "interface/plpie/types/pie_session_result.cpp",
     "     .call = pie_member<&DastCandidate::get_status>,",
     "     .call = [](PieRowCall<DastCandidate>& c) -> PieReply {\n"
     "       return c.self->get_status() == 3 ? 1 : c.self->get_status();\n     },"),
    ("java get: an alternative's orange status reads as red", "java",
     "interface/pljava/jie_result_rows.cpp",
     "X(DastCandidate, getStatus, jint, jie_walk_self, (), jie_checked, self->get_status())",
     "X(DastCandidate, getStatus, jint, jie_walk_self, (), jie_checked,"
     " self->get_status() == 3 ? 1 : self->get_status())"),
    ("tcl get: an alternative's orange status reads as red", "tcl",
     "interface/pltie/tie_session_parts.cpp", "return cand(c)->get_status(); }}",
     "return cand(c)->get_status() == 3 ? 1 : cand(c)->get_status(); }}"),
    ("python get: the more-values entry's hits read as unknown", "python",
     "interface/plpie/types/pie_session_result.cpp",
     "     .call = pie_member<&DastCandidate::get_num_hits>,",
     "     .call = [](PieRowCall<DastCandidate>& c) -> PieReply {\n"
     "       return c.self->get_num_hits() == -2 ? -1 : c.self->get_num_hits();\n     },"),
    ("tcl list: the more-values entry's hits read as unknown", "tcl",
     "interface/pltie/tie_session_result.cpp", "number(cand->get_num_hits())};",
     "number(cand->get_num_hits() == -2 ? -1 : cand->get_num_hits())};"),
    # A text the kernel has none of, told from "".
    ("python get: a status without a query reads as \"\"", "python",
     "interface/plpie/types/pie_session_result.cpp", "{ return c.self->string; },",
     "{ return c.self->get_string(); },"),
    # A missing object is a named difference, not a crash of the driver.
    ("python get: the last suggestion is handed out as None", "python",
     "interface/plpie/types/pie_session_result.cpp",
     "return c.h.wrap_view(c.self->get_sugg(c.i(0)), c.py_self, kSuggs);",
     "return c.h.wrap_view(c.i(0) + 1 == c.self->get_num_suggs() ? nullptr"
     " : c.self->get_sugg(c.i(0)), c.py_self, kSuggs);"),
    ("java get: the last suggestion is handed out as null", "java",
     "interface/pljava/jie_result_rows.cpp",
     "jie_hand_out_or_null<kJieSuggestions>, self->get_sugg(rank))",
     "jie_hand_out_or_null<kJieSuggestions>,"
     " rank + 1 == self->get_num_suggs() ? nullptr : self->get_sugg(rank))"),
    # Text of every kind: a character past U+FFFF, a byte that is no UTF-8.
    ("java text: a text led by a letter of four bytes goes through NewStringUTF", "java",
     "support/jie/jie_string.cpp", "if (!*p) return env->NewStringUTF(text);",
     "if (!*p || *p >= 0xF0) return env->NewStringUTF(text);"),
    ("tcl text: a surrogate pair reaches the kernel as Tcl holds it", "tcl",
     "support/tie/tie_handle.cpp", "return tie_kernel_text(value, &pool);", "return value;"),
    ("tcl text: a multi-query's pairs reach the kernel as Tcl holds them", "tcl",
     "interface/pltie/tie_session.cpp",
     "tie_kernel_string(Tcl_GetString(queries[i])).c_str()", "Tcl_GetString(queries[i])"),
    ("python text: a byte that is no UTF-8 comes out as U+FFFD", "python",
     "interface/plpie/frame/pie_reader.cpp",
     'return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), '
     '"surrogateescape");',
     'return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), '
     '"replace");'),
    ("python text: a lone surrogate of a query goes in as \"?\"", "python",
     "interface/plpie/frame/pie_reader.cpp",
     'PyUnicode_AsEncodedString(value, "utf-8", "surrogateescape");',
     'PyUnicode_AsEncodedString(value, "utf-8", "replace");'),
]


def run(command, **kw):
    return subprocess.run(command, capture_output=True, text=True, **kw)


def copy_tree(scratch):
    """The tracked files of the tree as they stand, into `scratch`."""
    files = run(["git", "ls-files", "-z"], cwd=ROOT, check=True).stdout.split("\0")
    for f in filter(None, files):
        src, dst = os.path.join(ROOT, f), os.path.join(scratch, f)
        if not os.path.isfile(src):
            continue
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        if not os.path.exists(dst) or open(src, "rb").read() != open(dst, "rb").read():
            shutil.copy(src, dst)  # a new time, so that the build sees the change


def configure(scratch):
    # As scripts/dev.sh configures its sanitizer tree, or with PLANT_COMPILER=gcc its g++
    # Release tree, so that the compiler cache serves it.
    if os.environ.get("PLANT_COMPILER") == "gcc":
        build = os.path.join(scratch, "build", "gcc")
        env = dict(os.environ, CC="gcc", CXX="g++")
        flags = ["-DCMAKE_BUILD_TYPE=Release", "-DPL_TESTS_UNOPTIMISED=ON"]
    else:
        build = os.path.join(scratch, "build", "test")
        env = dict(os.environ, CC="clang", CXX="clang++")
        flags = ["-DCMAKE_BUILD_TYPE=Debug", "-DPL_SANITIZE=ON", "-DPL_FUZZ=ON",
                 "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1"]
    run(["cmake", "-S", scratch, "-B", build, "-G", "Ninja"] + flags, env=env, check=True)
    return build


def build_targets(build, targets):
    done = run(["cmake", "--build", build, "-j%d" % JOBS, "--target"] + targets)
    if done.returncode != 0:
        sys.exit("build failed:\n" + done.stdout[-3000:])


def caught(build, face):
    """The face's conformance tests that fail."""
    done = run(["ctest", "--test-dir", build, "-j%d" % JOBS, "-R", FACES[face][1]])
    if not re.search(r"tests passed, \d+ tests failed out of [1-9]", done.stdout):
        sys.exit("no conformance test of %s ran:\n%s" % (face, done.stdout[-2000:]))
    return re.findall(r"\d+ - (\S+) \(Failed\)", done.stdout)


def main():
    wanted = sys.argv[1:]
    scratch = os.path.abspath(os.environ.get("PLANT_DIR", os.path.join(ROOT, "build", "plant")))
    copy_tree(scratch)
    build = configure(scratch)
    targets = ["conformance_words", "conformance_sessions", "conformance_jar"]
    for face_targets, _ in FACES.values():
        targets += face_targets
    build_targets(build, targets)
    # The unplanted faces pass, or no fault's failure would tell anything.
    for face in FACES:
        if caught(build, face):
            sys.exit("%s fails its conformance tests before any fault is planted" % face)
    rows = []
    for name, face, path, text, faulty in FAULTS:
        if wanted and not any(name.startswith(w) for w in wanted):
            continue
        file = os.path.join(scratch, path)
        original = open(file, encoding="utf-8").read()
        if original.count(text) != 1:
            sys.exit("%s: the text to change occurs %d times in %s" %
                     (name, original.count(text), path))
        try:
            with open(file, "w", encoding="utf-8") as f:
                f.write(original.replace(text, faulty))
            build_targets(build, FACES[face][0] + ["conformance_jar"])
            failed = caught(build, face)
        finally:
            with open(file, "w", encoding="utf-8") as f:
                f.write(original)
        rows.append((name, "caught" if failed else "MISSED", ", ".join(failed)))
        print("%-58s %s" % (name, rows[-1][1]), flush=True)
    build_targets(build, targets)
    print("\n| fault | result | failing tests |\n|---|---|---|")
    for row in rows:
        print("| %s | %s | %s |" % row)
    missed = [r for r in rows if r[1] == "MISSED"]
    sys.exit(1 if missed else 0)


main()
