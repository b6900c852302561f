// The session dialogue through the public C++ classes alone: one line a step, as the kernel's
// driver prints it (conformance_data.h holds the form). The data set is the one the kernel's
// driver wrote into $CONFORMANCE_DATA.
//
//   CONFORMANCE_DATA=<dir> conformance_sessions_plcpp <steps file>

#include <pellimar/pl_ace.h>
#include <pellimar/pl_datamanager.h>
#include <pellimar/pl_ldb.h>
#include <pellimar/pl_manager.h>
#include <pellimar/pl_session.h>
#include <pellimar/pl_session_result.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/interface/conformance/conformance_steps.h"

namespace {

// Declared apart from conformance::kFields, and has to stay equal to it: the template written by
// the kernel's driver has five fields, and a search step is read here as five queries followed by
// five modes.
constexpr int kFields = 5;

// The kernel's number of a mode the classes give by its one-character form (' ' none); a code
// the kernel has none of as itself, "?<code>".
std::string mode_of(int code) {
  // The position in this string is the kernel's number, so the order must not change: '-' gives 0,
  // '0' gives 6, '9' gives 15 and '*' gives 17. A code that is not in it, such as 'A', comes out
  // as "?65".
  const char* const kCodes = "-#!>?<0123456789+*";
  if (code == ' ') return "-1";
  // strchr also finds the terminating zero, so without the test for code > 0 a code of 0 would be
  // answered as mode 18 instead of "?0".
  const char* at = code > 0 ? std::strchr(kCodes, code) : nullptr;
  return at ? std::to_string(at - kCodes) : "?" + std::to_string(code);
}

// A text as answered: null told from "".
std::string text(const char* s) {
  return s ? s : "<null>";
}
// The int parameter converts the value before it is printed: a -1 that reached here through an
// unsigned type would still show as -1, not as 4294967295.
std::string num(int n) {
  return std::to_string(n);
}

// The paths the classes read a result by: the getters by index, and the iterators (statuses
// and suggestions by go_next, the focus field's alternatives by the one-index getter).
enum Path { kGetters, kIterators };

// The sum is a literal "?" where the kernel's driver prints the added hits of the field's
// alternatives, so the two lines cannot be equal at this place and a comparison has to allow for
// it.
std::string status_of(const PellimarStatus& st) {
  return " | st " + text(st.get_field_name()) + " q='" + text(st.get_string()) +
         "' s=" + std::to_string(st.get_status()) + " rec=" + std::to_string(st.num_records()) +
         " mode=" + mode_of(st.get_mode()) + " best=" + std::to_string(st.get_best_qual()) +
         " w=" + std::to_string(st.get_weight()) + " sum=?";
}

// cs is printed as the class answers it, while the kernel's driver works its 3, 2 or 1 out of the
// raw status. The raw status itself is left as "?" here.
std::string alternative_of(int f, const PellimarAlternative& alt) {
  return " | a " + std::to_string(f) + " '" + text(alt.get_rep()) +
         "' q=" + num(alt.get_quality()) + " hits=" + num(alt.get_num_hits()) +
         " cs=" + std::to_string(alt.get_context_status()) + " st=?";
}

// Builds three parallel lists over the same strings, each separator put before an item except the
// first: two fields give 'A;B', fq=90,80 and fi='x;y'. A suggestion without strings gives three
// empty lists.
std::string suggestion_of(const PellimarSuggestion& sg) {
  std::string out =
      " | s " + std::to_string(sg.get_idx()) + " q=" + std::to_string(sg.get_quality()) + " '";
  std::string qualities, infos;
  for (int i = 0; i < sg.get_num_strings(); ++i) {
    out += (i ? ";" : "") + text(sg[i]);
    qualities += (i ? "," : "") + num(sg.get_field_quality(i));
    infos += (i ? ";" : "") + text(sg.get_field_info(i));
  }
  return out + "' fq=" + qualities + " info='" + text(sg.get_record_info()) + "' fi='" + infos +
         "'";
}

// Renders one result by the chosen path. Both paths use the same helpers and the same head, so for
// one result they should give the same text; a difference points at the getters or the iterators.
std::string shown(const PellimarSessionResult& r, Path path) {
  // Tested before any other getter, so that a refused or empty command prints "none" as the
  // kernel's driver does for a null result.
  if (!r.get_result()) return "none";
  const int focus = r.get_alt_field();
  std::string out =
      "ctx=" + std::to_string(r.get_size_context()) + " alt=" + std::to_string(focus) +
      " undo=" + std::to_string(r.can_undo()) + " redo=" + std::to_string(r.can_redo()) +
      " cat=" + std::to_string(r.get_category()) + " nf=" + std::to_string(r.get_num_fields()) +
      " ns=" + std::to_string(r.get_num_suggs()) + " max=" + std::to_string(r.get_max_suggs()) +
      " na=" + std::to_string(r.get_num_alts(focus)) + " rule='" + text(r.get_rule()) +
      "' reason='" + text(r.get_reason()) + "'";
  PellimarStatus st(&r);
  if (path == kIterators) {
    // The status is read before the first go_next, so this relies on a new PellimarStatus standing
    // on the first field. The name test covers an iterator without entry. With five fields go_next
    // has to answer 0 four times; if it fails sooner the line is just shorter, without the
    // "<missing>" of the getter path.
    for (bool live = r.get_num_fields() > 0 && st.get_field_name(); live; live = st.go_next() == 0)
      out += status_of(st);
  } else {
    for (int f = 0; f < r.get_num_fields(); ++f)
      out += r.get_field_status(&st, f) == 0 ? status_of(st) : " | st <missing>";
  }
  PellimarAlternative alt(&r);
  for (int f = 0; f < r.get_num_fields(); ++f)
    for (int k = 0; k < r.get_num_alts(f); ++k) {
      // The one-index getter takes no field and so serves the focus field alone; alternatives of
      // the other fields are read by field and index on both paths.
      const int rc = path == kIterators && f == focus ? r.get_alternative(&alt, k)
                                                      : r.get_alternative(&alt, f, k);
      out += rc == 0 ? alternative_of(f, alt) : " | a " + std::to_string(f) + " <missing>";
    }
  PellimarSuggestion sg(&r);
  if (path == kIterators) {
    // A negative index marks an iterator without entry, which keeps a result without suggestions
    // from printing one.
    for (bool live = sg.get_idx() >= 0; live; live = sg.go_next() == 0) out += suggestion_of(sg);
  } else {
    for (int k = 0; k < r.get_num_suggs(); ++k)
      out += r.get_suggestion(&sg, k) == 0 ? suggestion_of(sg) : " | s <missing>";
  }
  return out;
}

// One call of bad_calls.steps, made as a C++ program could make it: the classes refuse by their
// documented failure value (-1, an empty result, an iterator without entry): "refused rc=<v>" or
// "refused empty",
// "refused static" for a call the compiler refuses, else "answered <value>".
std::string bad_call(PellimarSession& session, const std::string& name) {
  // Well-formed arguments for five fields; each case below spoils one thing, so that a refusal can
  // be put down to that.
  const std::vector<const char*> queries(kFields, "x"), modes(kFields, "APPROX");
  PellimarSessionResult r;
  // Keeps the value in both outcomes: refused_if(true, -1) gives "refused rc=-1",
  // refused_if(false, 0) gives "answered 0".
  auto refused_if = [](bool refused, int value) {
    return (refused ? "refused rc=" : "answered ") + std::to_string(value);
  };
  // A command with a result refuses by leaving it empty.
  auto left_empty = [&](int rc) {
    // The order matters: a negative value counts as refused whatever r holds, then a filled r
    // counts as answered. Only a value of 0 or more with an empty r is "refused empty".
    return rc < 0 ? refused_if(true, rc) : r.get_result() ? refused_if(false, rc) : "refused empty";
  };
  // The public classes take no transform by name and no logic: the compiler refuses the call.
  if (name == "view_text_for_number" || name == "select_number_for_field" ||
      name == "view_beyond_int" || name == "query_transform_unknown_name" ||
      name == "logic_empty" || name == "logic_unbalanced")
    return "refused static";
  if (name == "base_load_missing_file" || name == "base_load_folder") {
    PellimarLdbFile ldb;
    const char* data = std::getenv("CONFORMANCE_DATA");
    const int rc = name == "base_load_folder"
                       ? ldb.read_from_file(".", data, data)
                       : ldb.read_from_file("x.ldb", "/nonexistent", "/nonexistent");
    return refused_if(rc < 0, rc);
  }
  if (name == "search_null_queries")
    return left_empty(session.search(&r, kFields, nullptr, modes.data(), 0));
  if (name == "select_null_field") {
    const int rc = session.select(nullptr);
    return refused_if(rc < 0, rc);
  }
  if (name == "update_null_query") {
    const int rc = session.update(nullptr, "NAME", nullptr, "APPROX");
    return refused_if(rc < 0, rc);
  }
  if (name == "search_too_few_queries") {
    // The arrays still hold five entries; only the count passed with them is wrong.
    return left_empty(session.search(&r, 1, queries.data(), modes.data(), 0));
  }
  if (name == "update_unknown_mode") {
    const int rc = session.update(nullptr, "NAME", "x", "NOSUCHMODE");
    return refused_if(rc < 0, rc);
  }
  if (name == "search_unknown_mode") {
    // Only the last mode of a copy is unknown, so the four before it are valid and the refusal has
    // to come from looking at the fifth.
    std::vector<const char*> unknown = modes;
    unknown.back() = "NOSUCHMODE";
    return left_empty(session.search(&r, kFields, queries.data(), unknown.data(), 0));
  }
  if (name == "select_unknown_field") {
    const int rc = session.select("NOSUCH");
    return refused_if(rc < 0, rc);
  }
  if (name == "count_unknown_field") {
    return left_empty(session.count_field(&r, "NOSUCH", "", "EMPTY", false, 0, 0, nullptr, nullptr,
                                          0, 0, 0, 0, -1, -1, -1));
  }
  // The remaining cases need a filled result, so r is filled first and the three iterators are
  // made over it. A name that matches no case also gets this far and runs the suggest.
  session.suggest(&r, 0, nullptr);
  PellimarStatus st(&r);
  PellimarAlternative alt(&r);
  PellimarSuggestion sg(&r);
  if (name == "field_status_beyond_fields") {
    // The largest int, past the end of any real list; a check that added 1 to it would overflow.
    const int rc = r.get_field_status(&st, 2147483647);
    return refused_if(rc < 0, rc);
  }
  if (name == "alt_field_negative_field") {
    const int rc = r.get_alternative(&alt, -1, 0);
    return refused_if(rc < 0, rc);
  }
  if (name == "sugg_beyond_suggestions") {
    const int rc = r.get_suggestion(&sg, 2147483647);
    return refused_if(rc < 0, rc);
  }
  // Resets r while st is still tied to it, which is what the two cases below read. Cases that need
  // a filled result belong above this line.
  r.init(nullptr);
  if (name == "result_after_delete") return refused_if(r.get_num_fields() < 0, r.get_num_fields());
  if (name == "status_after_result_delete")
    return refused_if(st.num_records() < 0, st.num_records());
  // Does not start with "refused ", so main prints it as an ordinary answer and goes on with the
  // next step.
  return "unknown bad call " + name;
}

int quiet(const char*) {
  return 0;
}

}  // namespace

// Runs the steps in file order on one session, whose state carries over from step to step and
// round to round. The "data" step is what fills the session, so it has to come before the steps
// that use it. Exit code 2 stands for bad arguments or an unknown step, 1 for a data set or
// session that could not be had.
int main(int argc, char** argv) {
  const char* data = nullptr;
  std::vector<std::string> lines;
  if (!conformance::session_args(argc, argv, "conformance_sessions_plcpp", &data, &lines)) return 2;
  pl_init();
  // The library's progress lines are no answers.
  PellimarReporter reporter(quiet);
  reporter.set_as_default();
  PellimarManager manager;
  PellimarDataManager loader(&reporter);
  PellimarSession session;
  conformance::Answers answers;
  const int rounds = conformance::rounds();
  for (int round = 0; round < rounds; ++round)
    for (const std::string& line : lines) {
      // The base and session of the first round stay in use; a repeat would load the data again
      // and replace the session in the middle of the run.
      if (round > 0 && line.rfind("data\t", 0) == 0) continue;
      const std::vector<std::string> f = conformance::fields_of(line);
      const std::string& kind = f[0];
      std::vector<const char*> queries, modes;
      // A line of 11 fields holds the kind, queries in f[1] to f[5] and modes in f[6] to f[10].
      // The pointers borrow from the strings of f, so they are good for this step only.
      if (f.size() == 1 + 2 * kFields)
        for (int i = 0; i < kFields; ++i) {
          queries.push_back(f[1 + i].c_str());
          modes.push_back(f[1 + kFields + i].c_str());
        }
      PellimarSessionResult r;
      bool gives_result = true;
      int rc = 0;
      answers.start();
      if (kind == "data") {
        PellimarLdbFile ldb;
        // Stricter than the kernel's driver, which stops on a negative value only: 0 ends the run
        // here too.
        if (ldb.read_from_file("people.ldb", data, data) <= 0) return 1;
        gives_result = false;
        rc = loader.load(&ldb, 0, data, 0, &manager, nullptr);
        if (manager.get_session(manager.create_session("default", 0), &session) != 0) return 1;
      } else if (kind == "search") {
        // The return value is dropped on purpose in the steps that give a result: a refusal shows
        // as an empty r, printed as "none".
        session.search(&r, kFields, queries.data(), modes.data(), 0);
      } else if (kind == "multi_select") {
        gives_result = false;
        rc = session.multi_select(kFields, queries.data(), modes.data());
      } else if (kind == "cache") {
        // The search's result goes to the session unseen; `view` shows it.
        gives_result = false;
        session.search(&r, kFields, queries.data(), modes.data(), 0);
        rc = session.cache(&r);
      } else if (kind == "update_result") {
        session.update(&r, f[1].c_str(), f[2].c_str(), f[3].c_str());
      } else if (kind == "result_type") {
        gives_result = false;
        rc = session.set_result_type(std::atoi(f[1].c_str()));
      } else if (kind == "update") {
        gives_result = false;
        // The same call as for update_result but with a null result, so the answer is the number
        // alone.
        rc = session.update(nullptr, f[1].c_str(), f[2].c_str(), f[3].c_str());
      } else if (kind == "select") {
        gives_result = false;
        rc = session.select(f[1].c_str());
      } else if (kind == "clear") {
        gives_result = false;
        rc = session.clear(nullptr, f[1].c_str(), 0, 0);
      } else if (kind == "count") {
        session.count_field(&r, f[1].c_str(), "", "EMPTY", f[2] == "1", 0, 0, nullptr, nullptr, 0,
                            0, 0, 0, -1, -1, -1);
      } else if (kind == "suggest") {
        session.suggest(&r, 0, nullptr);
      } else if (kind == "undo") {
        session.undo(&r, 1);
      } else if (kind == "redo") {
        session.redo(&r, 1);
      } else if (kind == "view") {
        session.view(&r, std::atoi(f[1].c_str()), std::atoi(f[2].c_str()));
      } else if (kind == "get_row") {
        session.get_row(&r, f[1].c_str(), nullptr, 0, -1, 0);
      } else if (kind == "bad") {
        const std::string got = bad_call(session, f[2]);
        answers.ran();
        // "refused " has 8 characters, and substr(7) keeps its blank: for f[1] "E", f[2]
        // "select_null_field" and got "refused rc=-1" the answer is "select_null_field refused E
        // rc=-1". The kernel's driver prints the same without the tail.
        answers.put(
            kind,
            f[2] + (got.rfind("refused ", 0) == 0 ? " refused " + f[1] + got.substr(7) : " " + got),
            round + 1 == rounds);
        continue;
      } else {
        std::fprintf(stderr, "unknown step '%s'\n", kind.c_str());
        return 2;
      }
      // Called before shown(), so that building the text falls outside the span opened by start().
      answers.ran();
      answers.put(kind, gives_result ? shown(r, kGetters) : "rc=" + std::to_string(rc),
                  round + 1 == rounds);
      // Reads the same r a second time through the iterators, so the step itself is not run again.
      if (gives_result) answers.put_path("iter", kind, shown(r, kIterators));
    }
  // The reporter is a local object, so it is taken back as the default before it goes out of
  // scope.
  reporter.clear_default();
  return 0;
}
