// The session dialogue straight on the kernel classes: the answer every face's driver must print
// for the same steps, one line a step in the form the drivers share. The "data" step also
// writes the data set the faces load: the base of the records file (EDIT, DATE, POSTCODE and
// FLAGS fields) with its access files, the template "default" and the load description
// "people.ldb", into $CONFORMANCE_DATA.
//
//   CONFORMANCE_DATA=<dir> conformance_sessions <steps file>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/record_base.h"
#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_alloc_classes.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/data/dare_data_manager.h"
#include "kernel/dare/data/dare_load_description.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dare/session/dare_session_manager.h"
#include "kernel/dast/count/dast_context_sorter.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/address/dime_postcode_method.h"
#include "kernel/dime/date/dime_date_method.h"
#include "kernel/dime/flags/dime_flags_method.h"
#include "kernel/dime/text/dime_edit_method.h"
#include "kernel/tera/text/tera_map.h"
#include "tests/interface/conformance/conformance_data.h"
#include "tests/interface/conformance/conformance_steps.h"

namespace {

// A text as the getter answers it: a null one is told from "".
std::string text(const char* s) {
  return s ? s : "<null>";
}

// The context status as every face's list form gives it: 3 in the context, 2 undetermined,
// 1 otherwise. The raw status goes beside it, so that a getter that answers one raw status for
// another, collapsed alike, is seen.
int context_status(int status) {
  return status == DastStatus::GREEN ? 3 : status == DastStatus::GREY ? 2 : 1;
}

// The result in the drivers' one-line form (conformance_data.h says what it holds).
std::string shown(DastResult* r) {
  if (!r) return "none";
  std::string out =
      "ctx=" + std::to_string(r->get_size_context()) +
      " alt=" + std::to_string(r->get_alt_field()) + " undo=" + std::to_string(r->get_can_undo()) +
      " redo=" + std::to_string(r->get_can_redo()) + " cat=" + std::to_string(r->get_category()) +
      " nf=" + std::to_string(r->get_num_fields()) + " ns=" + std::to_string(r->get_num_suggs()) +
      " max=" + std::to_string(r->get_max_suggs()) +
      " na=" + std::to_string(r->get_num_alts(r->get_alt_field())) + " rule='" + r->get_rule() +
      "' reason='" + r->get_reason() + "'";
  for (int f = 0; f < r->get_num_fields(); ++f) {
    const DastStatus* st = r->get_field_status(f);
    if (!st) {
      out += " | st <missing>";
      continue;
    }
    // The query string as the status holds it: a face that reads it there tells null from "".
    out += " | st " + std::string(st->get_field_name()) + " q='" + text(st->string) +
           "' s=" + std::to_string(st->get_status()) +
           " rec=" + std::to_string(st->get_num_records()) +
           " mode=" + std::to_string(st->get_mode()) +
           " best=" + std::to_string(st->get_best_qual()) +
           " w=" + std::to_string(st->get_weight()) + " sum=" + std::to_string(r->sum_alt_hits(f));
  }
  for (int f = 0; f < r->get_num_fields(); ++f)
    for (int k = 0; k < r->get_num_alts(f); ++k) {
      const DastCandidate* c = r->get_alt(f, k);
      if (!c) {
        out += " | a " + std::to_string(f) + " <missing>";
        continue;
      }
      out += " | a " + std::to_string(f) + " '" + c->get_rep() +
             "' q=" + std::to_string(c->get_quality()) +
             " hits=" + std::to_string(c->get_num_hits()) +
             " cs=" + std::to_string(context_status(c->get_status())) +
             " st=" + std::to_string(c->get_status());
    }
  for (int k = 0; k < r->get_num_suggs(); ++k) {
    const DastSuggestion* s = r->get_sugg(k);
    if (!s) {
      out += " | s <missing>";
      continue;
    }
    out += " | s " + std::to_string(s->get_record_id()) + " q=" + std::to_string(s->get_quality()) +
           " '";
    const DastRecord* rec = s->get_record();
    const int n = rec ? rec->get_num_fields() : 0;
    std::string qualities, infos;
    for (int i = 0; i < n; ++i) {
      out += (i ? ";" : "") + text(rec->get_field(i));
      // A record without qualities: -1 for each, as the faces' getters answer it.
      qualities +=
          (i ? "," : "") + std::to_string(rec->has_qualities() ? rec->get_field_quality(i) : -1);
      infos += (i ? ";" : "") + text(rec->get_field_info(i));
    }
    out += "' fq=" + qualities + " info='" + text(s->get_record_info()) + "' fi='" + infos + "'";
  }
  return out;
}

// The queries and modes of a step's fields 1 .. 2n.
std::unique_ptr<DareMultiQuery> query_of(const std::vector<std::string>& f, int n) {
  if (static_cast<int>(f.size()) != 1 + 2 * n) return nullptr;
  std::vector<const char*> queries, modes;
  for (int i = 0; i < n; ++i) {
    queries.push_back(f[1 + i].c_str());
    modes.push_back(f[1 + n + i].c_str());
  }
  return std::make_unique<DareMultiQuery>(n, queries.data(), modes.data());
}

bool write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out.flush());
}

// The base of the records file in `dir` saved with its access files, the template and the load
// description beside it; false when a step fails.
bool write_data_set(const std::string& records, const std::string& dir) {
  DimeEditMethod_init();
  DimeDateMethod_init();
  DimePostCodeMethod_init();
  DimeFlagsMethod_init();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  TeraMap names(TeraMap::get_nospace_map());
  const record_base::FieldMethod methods[conformance::kFields] = {
      {"EDIT", "", nullptr, &names},
      {"EDIT", "", nullptr, &names},
      {"DATE", "-mode OFFICIAL_EUR", "-switched", nullptr},
      {"POSTCODE", "", nullptr, nullptr},
      {"FLAGS", "", "-min_value 0", nullptr}};
  AceReporter* rep = AceReporter::null();
  record_base::BasePtr built = record_base::build_fields(
      dir, records, conformance::kFields, conformance::kNames, conformance::kTypes, methods, rep);
  if (!built || built->dump((dir + "/people.pld").c_str(), rep) < 0) return false;
  std::string ldb = "main_pld\tpeople.pld\nmain_plfs";
  for (int f = 0; f < conformance::kFields; ++f) {
    const std::string access = std::string("people.") + conformance::kNames[f] + ".tera.bin";
    if (built->dump_access(f, (dir + "/" + access).c_str(), rep) < 0) return false;
    ldb += "\t" + access;
  }
  ldb += "\nses\tdefault.ses\n";
  return write(dir + "/default.ses", conformance::kTemplate) && write(dir + "/people.ldb", ldb);
}

}  // namespace

int main(int argc, char** argv) {
  const char* data = nullptr;
  std::vector<std::string> lines;
  if (!conformance::session_args(argc, argv, "conformance_sessions", &data, &lines)) return 2;
  // The block allocator's size classes, as the C++ classes and every face switch them on: the
  // kernel's answers and times are the ones the faces are held to.
  ace_alloc_init(kAceHostAllocClasses);
  const std::string steps(argv[1]);
  const std::string here = steps.substr(0, steps.find_last_of('/') + 1);
  // The library's progress lines are no answers.
  AceReporter* rep = AceReporter::null();
  DareDataManager manager(rep);
  DastSessionManager sessions(3600, rep);
  DastSession* s = nullptr;
  conformance::Answers answers;
  const int rounds = conformance::rounds();
  for (int round = 0; round < rounds; ++round)
    for (const std::string& line : lines) {
      if (round > 0 && line.rfind("data\t", 0) == 0) continue;
      const std::vector<std::string> f = conformance::fields_of(line);
      const std::string& kind = f[0];
      std::string answer;
      std::unique_ptr<DastResult> r;
      bool gives_result = true;
      int rc = 0;
      answers.start();
      if (kind == "data") {
        DareLdbFile ldb;
        if (!write_data_set(here + f[1], data) ||
            ldb.read_from_file("people.ldb", data, data, rep) < 0)
          return 1;
        gives_result = false;
        rc = manager.load(&ldb, 0, data, false, &sessions, nullptr);
        s = sessions.get_session(sessions.create_session("default", false, rep), rep);
        if (!s) return 1;
      } else if (kind == "search" || kind == "multi_select" || kind == "cache") {
        std::unique_ptr<DareMultiQuery> q = query_of(f, conformance::kFields);
        if (kind == "search") {
          r = q ? s->search(q.get(), 0, rep) : nullptr;
        } else if (kind == "cache") {
          // The search's result goes to the session unseen; `view` shows it.
          gives_result = false;
          rc = s->cache(q ? s->search(q.get(), 0, rep).release() : nullptr);
        } else {
          gives_result = false;
          rc = q ? s->multi_select(q.get(), rep) : -1;
        }
      } else if (kind == "update_result") {
        r = s->update_result(f[1].c_str(), f[2].c_str(), DastOptions::get_call_mode(f[3].c_str()),
                             rep);
      } else if (kind == "result_type") {
        gives_result = false;
        rc = s->set_result_type(std::atoi(f[1].c_str()));
      } else if (kind == "update") {
        gives_result = false;
        rc = s->update(f[1].c_str(), f[2].c_str(), DastOptions::get_call_mode(f[3].c_str()), true,
                       rep);
      } else if (kind == "select") {
        gives_result = false;
        rc = s->select(f[1].c_str());
      } else if (kind == "clear") {
        gives_result = false;
        rc = s->clear(f[1].c_str(), false, rep);
      } else if (kind == "count") {
        DastSession::CountRequest request;
        request.query = "";
        request.mode = DastOptions::EMPTY;
        request.freq_sort = f[2] == "1";
        request.remove_empty = true;
        r = s->count(f[1].c_str(), request, rep);
      } else if (kind == "suggest") {
        r = s->suggest(0, nullptr, 0, -1, rep);
      } else if (kind == "undo") {
        r = s->undo(true, rep);
      } else if (kind == "redo") {
        r = s->redo(true, rep);
      } else if (kind == "view") {
        r = s->view(std::atoi(f[1].c_str()), std::atoi(f[2].c_str()));
      } else if (kind == "get_row") {
        r = s->get_row(f[1].c_str(), nullptr, 0, -1, false, kSortFirst, rep);
      } else if (kind == "bad") {
        // Refused by every face; the kernel is not called.
        answers.ran();
        answers.put(kind, f[2] + " refused " + f[1], round + 1 == rounds);
        continue;
      } else {
        std::fprintf(stderr, "unknown step '%s'\n", kind.c_str());
        return 2;
      }
      answers.ran();
      answer = gives_result ? shown(r.get()) : "rc=" + std::to_string(rc);
      answers.put(kind, answer, round + 1 == rounds);
    }
  return 0;
}
