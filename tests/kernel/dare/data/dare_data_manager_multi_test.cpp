// The templates a data manager makes over the combined view of a main base and its increment
// search that view: a description naming a main base and an increment serves the same answers
// as one naming a single base built from both parts' records, and after instant-update lines
// (new records go to the main base, deletions reach both) its sessions see the lines' records.
// Records compare by their ID value, since instant records take other ids in the view (after
// the main part) than in the single base (after every record).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dare/data/dare_data_manager.h"
#include "kernel/dare/data/dare_load_description.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dare/session/dare_session_manager.h"
#include "kernel/dast/count/dast_multi_base.h"
#include "kernel/dast/field/dast_base.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/run_dir.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

const char* kTemplate =
    "FIELDS\t{\n\tNAME\t{\n\t\tBUILD_FIELD\tNAME\n\t}\n}\n"
    "COMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t((NAME))\n\t\t}\n\t}\n}\n";

constexpr int kMain = 30;
constexpr int kRecords = 42;  // records kMain .. kRecords - 1 are the increment's

// Distinct names of three syllables, a few of them shared by two records.
const std::vector<std::string>& names() {
  static const std::vector<std::string> all = [] {
    static const char* const parts[] = {"ma", "ri", "ko", "ber", "lin", "sen", "to", "va", "ner"};
    std::mt19937 rng(77);
    std::vector<std::string> out;
    std::set<std::string> seen;
    while (static_cast<int>(out.size()) < kRecords) {
      if (!out.empty() && rng() % 8 == 0) {
        out.push_back(out[rng() % out.size()]);
        continue;
      }
      std::string w;
      for (int i = 0; i < 3; ++i) w += parts[rng() % 9];
      if (seen.insert(w).second) out.push_back(w);
    }
    return out;
  }();
  return all;
}

std::string rows(int from, int to) {
  std::string out;
  for (int k = from; k < to; ++k)
    out += "id" + std::to_string(k) + "\t" + names()[static_cast<size_t>(k)] + "\n";
  return out;
}

// One description served: the main base "main" with or without the increment "incr".
struct Served {
  RunDir run;
  CaptureReporter rep;
  std::unique_ptr<DareDataManager> data;
  DastSessionManager manager{30, nullptr};
  std::unique_ptr<DareLdbFile> ldb;

  Served(bool with_increment, bool instant) {
    const int rc = with_increment ? run.add_base("main", rows(0, kMain)) |
                                        run.add_base("incr", rows(kMain, kRecords))
                                  : run.add_base("main", rows(0, kRecords));
    if (rc != 0) return;
    run.write("addr.ses", kTemplate);
    std::string text =
        "main_pld\tmain.pld\nmain_plfs\tmain.ID.tera.bin\tmain.NAME.tera.bin\n"
        "main_pls\tmain#0.pls\nses\taddr.ses\n";
    if (with_increment) text += "insert_pld\tincr.pld\ninsert_pls\tincr#0.pls\n";
    run.write("set.ldb", text);
    ldb = std::make_unique<DareLdbFile>();
    if (ldb->read_from_file("set.ldb", nullptr, run.path().c_str()) < 0) return;
    data = std::make_unique<DareDataManager>(&rep);
    if (data->load(ldb.get(), AceWrap::kMap, run.path().c_str(), instant, &manager, nullptr) < 0)
      data.reset();
  }

  int diff(const char* lines) {
    int64_t us = -1;
    uint64_t memory = 0;
    int applied = 0, warnings = 0;
    const char* w = nullptr;
    const char* e = nullptr;
    AceAttach arena;
    const int rc = data->diff(lines, &us, &memory, &applied, &warnings, &w, &e, &arena);
    return rc < 0 ? rc : applied;
  }

  // A session of the template, as a client gets one.
  DastSession* session() {
    const int id = manager.create_session("addr", false, nullptr);
    return id > 0 ? manager.get_session(id, nullptr) : nullptr;
  }
};

// A suggestion by the ID value of its record, with its quality and name.
using Row = std::tuple<std::string, int, std::string>;

// The session's snapshot is activated first, as a service does before it hands a session its
// request: the bases then show that snapshot's state.
std::multiset<Row> search(DastSession* s, const std::string& name) {
  std::multiset<Row> out;
  s->activate_instant_snapshot();
  const char* queries[] = {name.c_str()};
  const char* modes[] = {"APPROX"};
  DareMultiQuery query(1, queries, modes);
  std::unique_ptr<DastResult> r(s->search(&query, 0, nullptr));
  if (!r) {
    out.insert({"<no result>", -1, ""});
    return out;
  }
  for (int i = 0; i < r->get_num_suggs(); ++i) {
    const DastSuggestion* sg = r->get_sugg(i);
    AceAttach arena;
    const char* id = nullptr;
    EXPECT_SETUP(s->get_base()->get_single_field(0, sg->get_record_id(), &id, &arena));
    const char* text = sg->get_field(0);
    out.insert({id ? id : "<null>", sg->get_quality(), text ? text : "<null>"});
  }
  return out;
}

// One letter of a name swapped with its neighbour.
std::string misspelt(const std::string& s, size_t at) {
  std::string out = s;
  at = 1 + at % (s.size() - 1);
  std::swap(out[at], out[at - 1]);
  return out;
}

TEST(DareDataManagerMulti, TemplatesOverTheCombinedViewSearchIt) {
  CaptureDefault quiet;
  for (bool instant : {false, true}) {
    Served combined(true, instant), single(false, instant);
    ASSERT_NE(combined.data, nullptr) << combined.rep.all();
    ASSERT_NE(single.data, nullptr) << single.rep.all();
    auto* view = dynamic_cast<DastMultiBase*>(combined.data->get_recall_base());
    ASSERT_NE(view, nullptr);
    DastSession* a = combined.session();
    DastSession* b = single.session();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->get_base(), view);
    int from_increment = 0;
    for (int k = 0; k < kRecords; k += 3) {
      const std::string& name = names()[static_cast<size_t>(k)];
      const std::string q = misspelt(name, static_cast<size_t>(k));
      const auto got = search(a, q);
      EXPECT_EQ(got, search(b, q)) << instant << " " << q;
      for (const Row& r : got)
        if (std::get<2>(r) == name && k >= kMain) ++from_increment;
    }
    EXPECT_GT(from_increment, 0) << instant;
  }
}

// Lines applied through the data manager: a new record lands in the main base, a new copy of
// an increment record hides the built one, a pure deletion hides a main record. Sessions made
// afterwards see all of it through the view; values the lines left alone answer as through one
// base.
TEST(DareDataManagerMulti, InstantLinesReachSessionsOverTheView) {
  CaptureDefault quiet;
  Served combined(true, true), single(false, true);
  ASSERT_NE(combined.data, nullptr) << combined.rep.all();
  ASSERT_NE(single.data, nullptr) << single.rep.all();
  ASSERT_NE(dynamic_cast<DastMultiBase*>(combined.data->get_recall_base()), nullptr);
  DastSession* before = combined.session();
  ASSERT_NE(before, nullptr);
  const std::string moved = names()[kMain + 4];  // id34's name, in the increment
  const std::string gone = names()[5];           // id5's name, in the main base
  const std::string lines =
      "1\tid900\tzerbolino\n2\tid" + std::to_string(kMain + 4) + "\tquastenberg\n3\tid5\t\n";
  ASSERT_EQ(combined.diff(lines.c_str()), 3) << combined.rep.all();
  ASSERT_EQ(single.diff(lines.c_str()), 3) << single.rep.all();
  DastSession* a = combined.session();
  DastSession* b = single.session();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->get_multi_snapshot(), nullptr);
  // Values the lines did not touch answer as through one base.
  for (int k : {kMain + 7, 11, kMain + 1}) {
    const std::string q = misspelt(names()[static_cast<size_t>(k)], static_cast<size_t>(k));
    EXPECT_EQ(search(a, q), search(b, q)) << q;
  }
  // The new record, the new copy of an increment record and the deletion of a main record.
  bool found = false;
  for (const Row& r : search(a, "zerbolimo")) found = found || std::get<0>(r) == "id900";
  EXPECT_TRUE(found);
  const std::string replaced = "id" + std::to_string(kMain + 4);
  found = false;
  for (const Row& r : search(a, "quastenbreg"))
    found = found || (std::get<0>(r) == replaced && std::get<2>(r) == "quastenberg");
  EXPECT_TRUE(found);
  for (const Row& r : search(a, misspelt(moved, 2))) EXPECT_NE(std::get<0>(r), replaced);
  for (const Row& r : search(a, misspelt(gone, 1))) EXPECT_NE(std::get<0>(r), "id5");
  // A session made before the lines keeps its snapshot: it does not see the new record.
  for (const Row& r : search(before, "zerbolimo")) EXPECT_NE(std::get<0>(r), "id900");
}

}  // namespace
