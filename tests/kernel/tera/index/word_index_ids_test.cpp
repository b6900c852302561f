// Every kind of word index, built from one word list whose ids are not the line numbers, must
// hand out the caller's ids: each candidate of a recall carries exactly the ids its text was
// entered under. Lists where every text has one id and lists where some texts share several
// ids take different paths through the id maps, so both are tried.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_auto_instant.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/index/tera_edit_inst.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_synonym.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_phonetic_transform.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"
#include "testing/vector_reader.h"

namespace {

using edit_test::Line;
using edit_test::VectorReader;
using Ids = std::set<uint32_t>;

// Several words are near neighbours of each other (meier, mayer, maier, meyer), so a recall can
// return other words than the one asked for, and each of those is checked against its own ids. A
// text must occur only once here: repeats come from lines_of alone.
const std::vector<std::string> kWords = {
    "robert", "rupert", "roberta", "smith",  "smyth",  "schmidt", "miller", "muller",
    "meier",  "mayer",  "maier",   "meyer",  "brown",  "braun",   "baker",  "becker",
    "walker", "walter", "watson",  "wilson", "taylor", "tailor",  "turner", "tanner"};

// Ids that are not line numbers: 1000 + 7 * line. With `shared`, every third text comes a
// second time under its own id.
std::vector<Line> lines_of(bool shared) {
  std::vector<Line> lines;
  for (const std::string& w : kWords) lines.push_back({w, 0});
  if (shared)
    for (size_t i = 0; i < kWords.size(); i += 3) lines.push_back({kWords[i], 0});
  for (size_t i = 0; i < lines.size(); ++i) lines[i].id = 1000 + 7 * static_cast<uint32_t>(i);
  return lines;
}

// Gathers the ids under their text, which makes the answer independent of line order: with shared
// lines "robert" maps to {1000, 1168}, while "rupert" keeps the single id 1007.
std::map<std::string, Ids> expected_ids(const std::vector<Line>& lines) {
  std::map<std::string, Ids> out;
  for (const Line& l : lines) out[l.text].insert(l.id);
  return out;
}

// Queries: every word, and every word with its second letter changed.
std::vector<std::string> queries() {
  std::vector<std::string> out;
  for (const std::string& w : kWords) {
    out.push_back(w);
    std::string typo = w;
    // The test for 'x' makes sure the letter really changes, whatever the word: "smith" becomes
    // "sxith". It needs words of at least two letters.
    typo[1] = typo[1] == 'x' ? 'y' : 'x';
    out.push_back(typo);
  }
  return out;
}

// A recall of one query into `result`: 0 or the index's failure value.
using Recall = std::function<int(TeraResult* result)>;

// One index kind: builds itself from the lines and recalls.
struct Kind {
  const char* name;
  // The returned recall holds a bare pointer to the index, so the builder must hand the index over
  // to Keep before it returns.
  std::function<Recall(const std::vector<Line>&)> build;
};

// Everything the kinds keep alive between build and recall.
struct Keep {
  // Members are destroyed in reverse order, so the directory and the letter map, declared first,
  // outlast the indexes built on them, and `mems` outlasts the instant indexes that were given its
  // pointers. Keep this order when adding a member.
  TempDir dir;
  std::unique_ptr<TeraMap> map = tera_test::letters_map();
  PhoneTransform soundex{PhoneTransform::SOUNDEX_8};
  std::vector<std::unique_ptr<TeraAuto>> autos;
  std::vector<std::unique_ptr<TeraEdit>> edits;
  std::vector<std::unique_ptr<AceFileMapMem>> mems;
  std::vector<std::unique_ptr<TeraInstEdit>> inst_edits;
  std::vector<std::unique_ptr<AceSnapshotShare>> shares;
  std::vector<std::unique_ptr<TeraAutoInstant>> inst_autos;
  std::vector<std::unique_ptr<Snapshot>> records;
  // Shared by all builders and raised for each file, so no two builds in the directory get the
  // same name.
  int files = 0;
};

// One alias definition between two words of the list.
class OneAlias : public TeraAliasReader {
 public:
  // Yields the one pair, then 0 until rewind() is called, so a builder that reads its aliases in
  // more than one pass sees the pair in each. `quality` may be null, `position` may not.
  int read_entry(const char** source, const char** target, int* quality,
                 int64_t* position) override {
    if (done_) return 0;
    done_ = true;
    *source = "tanner";
    *target = "smith";
    if (quality) *quality = 0;
    *position = 0;
    return 1;
  }
  int rewind() override {
    done_ = false;
    return 0;
  }

 private:
  bool done_ = false;
};

// A negative `load_mode` keeps the index as built; any other value sends it through a file and is
// passed on to load().
Recall auto_kind(Keep* k, const std::vector<Line>& lines, int options, int load_mode, bool phonetic,
                 bool aliases) {
  auto index = std::make_unique<TeraAuto>(nullptr, phonetic ? &k->soundex : nullptr);
  VectorReader reader(lines);
  OneAlias alias;
  // The checks in the builders are EXPECT, not ASSERT, because a fatal gtest assertion can only be
  // used in a function returning void, and these return a Recall.
  EXPECT_GT(
      index->make(&reader, nullptr, 70, options, nullptr, aliases ? &alias : nullptr, nullptr), 0);
  if (load_mode >= 0) {
    const std::string path = k->dir.file("auto" + std::to_string(k->files++));
    EXPECT_GE(index->dump(path.c_str(), nullptr), 0);
    auto loaded = std::make_unique<TeraAuto>();
    EXPECT_GE(loaded->load(path.c_str(), load_mode, nullptr), 0);
    // Drops the built index, so the recalls can only be answered by the one read back. That one
    // was constructed without the transform or the options.
    index = std::move(loaded);
  }
  // Taken before the move into Keep; moving the unique_ptr leaves the index itself where it is, so
  // the pointer stays good.
  TeraAuto* a = index.get();
  k->autos.push_back(std::move(index));
  const int weight = phonetic ? 60 : 100;
  return [a, weight](TeraResult* r) {
    return a->recall(r, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 2, 0, nullptr, weight);
  };
}

// Follows the same build, dump, load and keep steps as auto_kind, but with the letter map owned by
// Keep and an optional pre-filter. Here make() passes with 0 as well, where the automaton must
// return more than 0.
Recall edit_kind(Keep* k, const std::vector<Line>& lines, int filter, int options, int load_mode,
                 bool aliases) {
  auto index = std::make_unique<TeraEdit>();
  VectorReader reader(lines);
  OneAlias alias;
  EXPECT_GE(index->make(&reader, k->map.get(), filter, 0, options, 0, nullptr,
                        aliases ? &alias : nullptr),
            0);
  if (load_mode >= 0) {
    const std::string path = k->dir.file("edit" + std::to_string(k->files++));
    EXPECT_GE(index->dump(path.c_str(), nullptr), 0);
    auto loaded = std::make_unique<TeraEdit>();
    EXPECT_GE(loaded->load(path.c_str(), load_mode, nullptr), 0);
    index = std::move(loaded);
  }
  TeraEdit* e = index.get();
  k->edits.push_back(std::move(index));
  return [e](TeraResult* r) {
    return e->recall(r, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0, 0, 100, nullptr);
  };
}

Recall inst_edit_kind(Keep* k, const std::vector<Line>& lines) {
  auto mem = std::make_unique<AceFileMapMem>(k->dir.file("ie" + std::to_string(k->files++)).c_str(),
                                             1u << 16);
  auto edit = std::make_unique<TeraInstEdit>(mem.get(), k->map.get(), 5000, nullptr);
  auto share = std::make_unique<AceSnapshotShare>();
  // The index and its snapshot share are set up in the mapped memory and committed before the
  // first entry goes in.
  EXPECT_EQ(edit->ext_create(), 0);
  EXPECT_EQ(share->create(mem.get(), edit.get()), 0);
  EXPECT_EQ(mem->commit(), 0);
  // No reader is involved: each line is appended singly with the caller's id, so ids reach this
  // kind by another route than in the built indexes.
  for (const Line& l : lines)
    EXPECT_NE(edit->append_entry(l.id, l.text.c_str()), TeraInstEdit::kNone);
  TeraInstEdit* e = edit.get();
  k->mems.push_back(std::move(mem));
  k->shares.push_back(std::move(share));
  k->inst_edits.push_back(std::move(edit));
  return [e](TeraResult* r) {
    return e->recall(r, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 100, nullptr);
  };
}

Recall inst_auto_kind(Keep* k, const std::vector<Line>& lines, bool with_record) {
  auto mem = std::make_unique<AceFileMapMem>(k->dir.file("ia" + std::to_string(k->files++)).c_str(),
                                             1u << 18);
  auto index = std::make_unique<TeraAutoInstant>(nullptr, mem.get(), TeraAutoInstant::kBidirect);
  EXPECT_EQ(index->ext_create(), 0);
  EXPECT_EQ(mem->commit(), 0);
  for (const Line& l : lines) EXPECT_GE(index->append_entry(l.id, l.text.c_str()), 0);
  if (with_record) {
    // The record is sized and written after the last append, so it covers all the lines. It is
    // then read through a second iterator that starts again at its beginning, and Keep holds it
    // for as long as the recalls may run.
    auto record = std::make_unique<Snapshot>(index->snapshot_len());
    SnapshotIter make(record.get());
    index->create_snapshot(&make);
    SnapshotIter use(record.get());
    EXPECT_GE(index->activate_snapshot(&use), 0);
    k->records.push_back(std::move(record));
  }
  TeraAutoInstant* a = index.get();
  k->mems.push_back(std::move(mem));
  k->inst_autos.push_back(std::move(index));
  return [a](TeraResult* r) {
    return a->recall(r, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 2, 0, nullptr, 100);
  };
}

TEST(WordIndexIds, EveryKindHandsOutTheCallersIds) {
  // Holds the indexes of all 30 builds (15 kinds, two lists) until the test ends.
  Keep keep;
  Keep* k = &keep;
  // Below zero, so the dump and load are skipped. The lambdas can use it without capturing it
  // because it is a constant integer passed by value.
  const int kMem = -1;
  const Kind kinds[] = {
      {"automaton", [k](const auto& l) { return auto_kind(k, l, 0, kMem, false, false); }},
      {"automaton read",
       [k](const auto& l) { return auto_kind(k, l, 0, AceWrap::kRead, false, false); }},
      {"automaton mapped",
       [k](const auto& l) { return auto_kind(k, l, 0, AceWrap::kMap, false, false); }},
      {"automaton two-way",
       [k](const auto& l) { return auto_kind(k, l, TeraAuto::BIDIRECT, kMem, false, false); }},
      {"automaton phonetic", [k](const auto& l) { return auto_kind(k, l, 0, kMem, true, false); }},
      {"automaton phonetic mapped",
       [k](const auto& l) {
         return auto_kind(k, l, TeraAuto::PATH_COMPRESS, AceWrap::kMap, true, false);
       }},
      {"automaton synonyms", [k](const auto& l) { return auto_kind(k, l, 0, kMem, false, true); }},
      {"edit aligned", [k](const auto& l) { return edit_kind(k, l, 0, 0, kMem, false); }},
      {"edit compact",
       [k](const auto& l) { return edit_kind(k, l, 0, TeraEdit::kCompact, kMem, false); }},
      {"edit mapped", [k](const auto& l) { return edit_kind(k, l, 0, 0, AceWrap::kMap, false); }},
      {"edit filtered", [k](const auto& l) { return edit_kind(k, l, 3, 0, kMem, false); }},
      {"edit filtered read",
       [k](const auto& l) { return edit_kind(k, l, 3, 0, AceWrap::kRead, false); }},
      {"edit synonyms", [k](const auto& l) { return edit_kind(k, l, 0, 0, kMem, true); }},
      {"instant edit", [k](const auto& l) { return inst_edit_kind(k, l); }},
      {"instant automaton record", [k](const auto& l) { return inst_auto_kind(k, l, true); }},
  };
  for (bool shared : {false, true}) {
    const std::vector<Line> lines = lines_of(shared);
    const std::map<std::string, Ids> want = expected_ids(lines);
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(kind.name) + (shared ? " shared" : " single"));
      Recall recall = kind.build(lines);
      // Without this count a kind that returned no candidates would pass, since the checks sit
      // inside the candidate loops.
      int checked = 0;
      int aliases_found = 0;
      for (const std::string& q : queries()) {
        TeraResult result(q.c_str(), 120, 1000, 255, nullptr);
        ASSERT_EQ(recall(&result), 0) << q;
        for (const TeraCandGroup& g : result.group_list())
          for (const TeraCand& c : g) {
            const char* text = c.shown_string();
            ASSERT_NE(text, nullptr) << q;
            const uint32_t* v = nullptr;
            const int n = c.get(&v);
            // A candidate without ids gives an empty set, which fails below because every text has
            // at least one. Sets compare without regard to the order of the ids.
            const Ids got = v && n > 0 ? Ids(v, v + n) : Ids();
            // An alias shows as "entry|found" and carries the entry's ids.
            const std::string shown = text;
            // Without a '|' find() gives npos and substr() returns the whole text, so `entry`
            // equals `shown` and the candidate is not counted as an alias.
            const std::string entry = shown.substr(0, shown.find('|'));
            if (entry != shown) ++aliases_found;
            auto it = want.find(entry);
            ASSERT_NE(it, want.end()) << q << " -> " << text;
            EXPECT_EQ(got, it->second) << q << " -> " << text;
            ++checked;
          }
      }
      // Every query finds at least its own word.
      EXPECT_GE(checked, static_cast<int>(kWords.size()));
      // The kind's name decides whether an alias is required, so a new kind built with aliases
      // needs "synonyms" in its name to get this check.
      if (std::string(kind.name).find("synonyms") != std::string::npos)
        EXPECT_GT(aliases_found, 0) << "the alias joins the candidates";
    }
  }
}

}  // namespace
