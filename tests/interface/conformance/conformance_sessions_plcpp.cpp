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

constexpr int kFields = 5;

// The kernel's number of a mode the classes give by its one-character form.
int mode_of(int code) {
  const char* const kCodes = "-#!>?<0123456789+*";
  const char* at = code > 0 ? std::strchr(kCodes, code) : nullptr;
  return at ? static_cast<int>(at - kCodes) : -1;
}

std::string text(const char* s) {
  return s ? s : "";
}
std::string num(int n) {
  return n < 0 ? "-" : std::to_string(n);
}

std::string shown(const PellimarSessionResult& r) {
  if (!r.get_result()) return "none";
  std::string out =
      "ctx=" + std::to_string(r.get_size_context()) + " alt=" + std::to_string(r.get_alt_field()) +
      " undo=" + std::to_string(r.can_undo()) + " redo=" + std::to_string(r.can_redo()) +
      " cat=" + std::to_string(r.get_category());
  PellimarStatus st(&r);
  for (int f = 0; f < r.get_num_fields() && r.get_field_status(&st, f) == 0; ++f)
    out += " | st " + text(st.get_field_name()) + " '" + text(st.get_string()) + "' " +
           std::to_string(st.get_status()) + " " + std::to_string(st.num_records()) + " " +
           std::to_string(mode_of(st.get_mode())) + " " + std::to_string(st.get_best_qual());
  PellimarAlternative alt(&r);
  for (int f = 0; f < r.get_num_fields(); ++f)
    for (int k = 0; k < r.get_num_alts(f); ++k) {
      if (r.get_alternative(&alt, f, k) != 0) continue;
      out += " | a " + std::to_string(f) + " '" + text(alt.get_rep()) + "' " +
             num(alt.get_quality()) + " " + num(alt.get_num_hits());
    }
  PellimarSuggestion sg(&r);
  for (int k = 0; k < r.get_num_suggs(); ++k) {
    if (r.get_suggestion(&sg, k) != 0) continue;
    out += " | s " + std::to_string(sg.get_idx()) + " " + std::to_string(sg.get_quality()) + " '";
    for (int i = 0; i < sg.get_num_strings(); ++i) out += (i ? ";" : "") + text(sg[i]);
    out += "'";
  }
  return out;
}

int quiet(const char*) {
  return 0;
}

}  // namespace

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
      if (round > 0 && line.rfind("data\t", 0) == 0) continue;
      const std::vector<std::string> f = conformance::fields_of(line);
      const std::string& kind = f[0];
      std::vector<const char*> queries, modes;
      if (f.size() == 1 + 2 * kFields)
        for (int i = 0; i < kFields; ++i) {
          queries.push_back(f[1 + i].c_str());
          modes.push_back(f[1 + kFields + i].c_str());
        }
      PellimarSessionResult r;
      bool gives_result = true;
      bool done = false;  // these commands are compared by the answers of the later steps
      int rc = 0;
      answers.start();
      if (kind == "data") {
        PellimarLdbFile ldb;
        if (ldb.read_from_file("people.ldb", data, data) <= 0) return 1;
        gives_result = false;
        rc = loader.load(&ldb, 0, data, 0, &manager, nullptr);
        if (manager.get_session(manager.create_session("default", 0), &session) != 0) return 1;
      } else if (kind == "search") {
        session.search(&r, kFields, queries.data(), modes.data(), 0);
      } else if (kind == "multi_select") {
        gives_result = false;
        rc = session.multi_select(kFields, queries.data(), modes.data());
      } else if (kind == "cache") {
        // The search's result goes to the session unseen; `view` shows it.
        gives_result = false;
        session.search(&r, kFields, queries.data(), modes.data(), 0);
        rc = session.cache(&r);
      } else if (kind == "update") {
        (void)session.update(nullptr, f[1].c_str(), f[2].c_str(), f[3].c_str());
        done = true;
      } else if (kind == "select") {
        (void)session.select(f[1].c_str());
        done = true;
      } else if (kind == "clear") {
        (void)session.clear(nullptr, f[1].c_str(), 0, 0);
        done = true;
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
      } else {
        std::fprintf(stderr, "unknown step '%s'\n", kind.c_str());
        return 2;
      }
      answers.ran();
      const std::string answer = done           ? "done"
                                 : gives_result ? shown(r)
                                                : "rc=" + std::to_string(rc);
      answers.put(kind, answer, round + 1 == rounds);
    }
  reporter.clear_default();
  return 0;
}
