// The VOTE strategy inside a record base: a NAME field voted on by an EDIT, an EDIT over a
// phonetic form of the names and an evaluation-only EDIT, built by the record layer, saved,
// loaded mapped and asked through the field; its records must rank as the votes of the bare
// methods over the field's own word list say.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dime/frame/dime_held_method.h"
#include "kernel/dime/strategy/dime_vote_strategy.h"
#include "kernel/dime/text/dime_edit_method.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_transform.h"
#include "testing/built_base.h"
#include "testing/dime_edit_fixture.h"
#include "testing/strategy_fixture.h"

namespace {

const std::vector<std::string> kNames = {"mayer",  "meyer",  "maier",      "mayr",   "mair",
                                         "myer",   "moser",  "mayerhofer", "huber",  "bauer",
                                         "wagner", "schmid", "schmidt",    "maurer", "schmitt"};

DimeEditMethod* edit_over(const TeraMap* map, const char* build = "") {
  auto* m = new DimeEditMethod();
  EXPECT_EQ(m->configure_build_options(build, map), 0);
  return m;
}

// Record -> best quality over every edge of a resolved graph.
std::map<uint32_t, int> records_of(const TeraScanGraph& graph) {
  std::map<uint32_t, int> out;
  for (int i = 0; i < graph.get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph.get_node(i)->edges; e; e = e->next)
      for (const TeraCandGroup* g = e->result ? e->result->groups : nullptr; g; g = g->next)
        for (const TeraCand* c = g->cands; c; c = c->next) {
          const uint32_t* ids = nullptr;
          const int n = c->get(&ids);
          for (int k = 0; k < n; ++k)
            out[ids[k]] = std::max(out[ids[k]], static_cast<int>(g->qual));
        }
  return out;
}

// Entry -> (quality, candidate string) of a bare lookup.
std::map<uint32_t, std::pair<int, std::string>> entries_of(DastBaseMethod& m, const char* query) {
  std::map<uint32_t, std::pair<int, std::string>> out;
  TeraScanGraphHandle g = m.lookup(query, DastOptions::APPROX, nullptr);
  for (const auto& [q, ids, text] : strategy_test::plain(strategy_test::first_result(g.get())))
    for (uint32_t id : ids)
      if (!out.count(id) || out[id].first < q) out[id] = {q, text};
  return out;
}

TEST(VoteBase, FieldRanksMisspellingsAsTheVotes) {
  std::mt19937 rng(1205);
  std::string tsv;
  std::vector<std::string> by_record = {""};  // records count from 1
  for (int r = 0; r < 300; ++r) {
    by_record.push_back(r < static_cast<int>(kNames.size()) ? kNames[r]
                                                            : kNames[rng() % kNames.size()]);
    tsv += by_record.back() + "\n";
  }
  std::vector<built_base::FieldSpec> specs(1);
  specs[0].name = "NAME";
  specs[0].type = "advanced|changing|full|indexed";
  specs[0].method = "";
  TempDir dir;
  built_base::Built b;
  b.dir = dir.path().string();
  b.data_file = b.dir + "/data.txt";
  ASSERT_TRUE(built_base::write_file(b.data_file, tsv));
  b.built = built_base::configure(b.dir, specs);
  ASSERT_NE(b.built, nullptr);
  DastBaseMethod* subs[] = {edit_over(dime_test::letters()), edit_over(TeraMap::get_nospace_map()),
                            edit_over(dime_test::letters(), "-secondary")};
  TeraTransform* transforms[] = {nullptr, TeraTransform::factory("SOUNDEX"), nullptr};
  ASSERT_NE(transforms[1], nullptr);
  auto* vote = new DimeVoteStrategy(3, subs, transforms);
  ASSERT_EQ(vote->configure_recall_options("-bias_list {0 10} -penalty_list {0 0 5}"), 0);
  ASSERT_EQ(b.built->configure_field("NAME", vote), 0);
  const std::string stem = b.dir + "/base";
  ASSERT_GE(b.built->make(b.data_file.c_str(), "NONE", nullptr, stem.c_str(), nullptr, nullptr), 0);
  ASSERT_EQ(built_base::complete(&b), 0);
  const DastBaseField& f = *b.loaded->get_base_field(0);
  auto* loaded = dynamic_cast<DimeVoteStrategy*>(f.method());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->skip_mask(), 4u);

  // The bare methods over the field's own word list, the second over its phonetic form.
  std::vector<edit_test::Line> lines, phonetic;
  {
    std::ifstream in(b.word_list("NAME"));
    for (std::string line; std::getline(in, line);) {
      const auto tab = line.find('\t');
      ASSERT_NE(tab, std::string::npos);
      const uint32_t id = static_cast<uint32_t>(std::stoul(line.substr(0, tab), nullptr, 16));
      lines.push_back({line.substr(tab + 1), id});
      AceAttach arena;
      const char* t = dime_transformed(transforms[1], lines.back().text.c_str(), &arena);
      if (t && *t) phonetic.push_back({t, id});
    }
  }
  ASSERT_FALSE(lines.empty());
  std::map<uint32_t, std::string> name_of;
  for (const auto& l : lines) name_of[l.id] = l.text;
  TempDir bare_dir;
  auto build_bare = [&](DimeEditMethod* m, const std::vector<edit_test::Line>& list,
                        const char* file) {
    const std::string path = bare_dir.file(file);
    strategy_test::write_word_list(path, list);
    EXPECT_GE(m->make(path.c_str(), DastDetectorInterface::kKeepStrings, nullptr), 0);
    return std::unique_ptr<DimeEditMethod>(m);
  };
  auto plain = build_bare(edit_over(dime_test::letters()), lines, "plain.tera");
  auto sounds = build_bare(edit_over(TeraMap::get_nospace_map()), phonetic, "sounds.tera");
  std::unique_ptr<DimeEditMethod> judge(edit_over(dime_test::letters(), "-secondary"));

  int ranked = 0;
  for (int k = 0; k < 25; ++k) {
    const std::string query = dime_test::misspell(rng, kNames[rng() % kNames.size()], 1, 26);
    SCOPED_TRACE(query);
    AceAttach arena;
    // MAXIMUM: the plain vote, the phonetic one biased by 10, then the judge's score less 5.
    // A record shows the plain method's string when it found it, else the phonetic one's.
    std::map<uint32_t, std::pair<int, std::string>> votes = entries_of(*plain, query.c_str());
    for (const auto& [id, found] :
         entries_of(*sounds, dime_transformed(transforms[1], query.c_str(), &arena))) {
      const int q = (found.first + 10) * 255 / 265;
      if (!votes.count(id))
        votes[id] = {q, found.second};
      else
        votes[id].first = std::max(votes[id].first, q);
    }
    TeraQueryRef judged = judge->eval(DastOptions::APPROX, query.c_str(), nullptr);
    ASSERT_TRUE(judged);
    for (auto& [id, v] : votes) v.first = std::max(v.first, judged->compare(v.second.c_str()) - 5);
    std::map<uint32_t, int> want;
    // The field resolves an entry to the records holding its name.
    for (const auto& [entry, v] : votes)
      for (uint32_t r = 1; r < by_record.size(); ++r)
        if (by_record[r] == name_of[entry]) want[r] = v.first;
    std::unique_ptr<TeraScanGraph> graph(
        f.full_scan_resolve(DastOptions::APPROX, query.c_str(), nullptr, 0, 0, nullptr));
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(records_of(*graph), want);
    ranked += !want.empty();
  }
  EXPECT_GT(ranked, 10);
}

}  // namespace

namespace {

// A vote of evaluation-only methods has no primary access: the base build fails.
TEST(VoteBase, NoPrimaryMethodFailsTheBuild) {
  std::vector<built_base::FieldSpec> specs(1);
  specs[0].name = "NAME";
  specs[0].type = "advanced|changing|full|indexed";
  specs[0].method = "";
  TempDir dir;
  const std::string data = dir.file("data.txt");
  ASSERT_TRUE(built_base::write_file(data, "mayer\nmeyer\n"));
  base_test::BasePtr base = built_base::configure(dir.path().string(), specs);
  ASSERT_NE(base, nullptr);
  DastBaseMethod* subs[] = {edit_over(dime_test::letters(), "-secondary"),
                            edit_over(dime_test::letters(), "-secondary")};
  ASSERT_EQ(base->configure_field("NAME", new DimeVoteStrategy(2, subs, nullptr)), 0);
  const std::string stem = dir.file("base");
  // The field methods are made with the access structures; the refusal reaches the caller.
  bool failed = base->make(data.c_str(), "NONE", nullptr, stem.c_str(), nullptr, nullptr) < 0;
  if (!failed) {
    try {
      failed = base->make_all_access(nullptr) < 0;
    } catch (const AceException& e) {
      AceAttach arena;
      EXPECT_NE(std::string(e.what(&arena)).find(DimeVoteStrategy::kNoPrimary), std::string::npos);
      failed = true;
    }
  }
  EXPECT_TRUE(failed);
}

}  // namespace
