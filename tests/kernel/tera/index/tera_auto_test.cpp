/*
 * Builds TeraAuto indexes from (string, id) lines, saves them, loads them by stream and by map,
 * and checks that the copies hold and answer the same. Most comparisons are between texts:
 * `describe` writes out what an index holds and `lookups` what it answers, so one string
 * comparison covers a whole index. Lines enter through `build`, and `reload` takes an index
 * through a file in a temporary directory into a new object. Expected counts rest on path 0
 * meaning "no entry": a build returns one more than its number of distinct strings, and an empty
 * build returns 1. Tests that check a reported message make a capturing reporter the default for a
 * while and then put the previous one back.
 */
#include "kernel/tera/index/tera_auto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_synonym.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_phonetic_transform.h"
#include "testing/auto_words.h"
#include "testing/capture_reporter.h"
#include "testing/quiet_reporter.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"
#include "testing/vector_reader.h"

namespace {

using Lines = std::vector<std::pair<std::string, uint32_t>>;
using Pairs = std::vector<std::pair<const char*, const char*>>;

// Definitions given as (source, target) pairs, value 0; a null source is a definition without
// its first string.
class PairAliasReader : public TeraAliasReader {
 public:
  // Keeps the character pointers as given and copies no text, so the strings must outlive the
  // reader. Literals do; a `c_str()` needs its string kept alive and unchanged until the build has
  // read the pairs.
  explicit PairAliasReader(std::vector<std::pair<const char*, const char*>> pairs)
      : pairs_(std::move(pairs)) {}
  // Returns 1 with a pair and 0 once the pairs are used up. `quality` may be null, but `position`
  // is written on every pair; it is the pair's index counted from 0.
  int read_entry(const char** source, const char** target, int* quality,
                 int64_t* position) override {
    if (at_ >= pairs_.size()) return 0;
    *source = pairs_[at_].first;
    *target = pairs_[at_].second;
    if (quality) *quality = 0;
    *position = static_cast<int64_t>(at_++);
    return 1;
  }
  // Starts again from the first pair, so one reader can be read through more than once.
  int rewind() override {
    at_ = 0;
    return 0;
  }

 private:
  std::vector<std::pair<const char*, const char*>> pairs_;
  size_t at_ = 0;
};

// An unknown string and a known one without ids both give an empty vector. Tests that must tell
// them apart also look at `get_internal_id`, which is 0 for an unknown string.
std::vector<uint32_t> hits(const TeraAuto& index, const char* text) {
  int count = 0;
  const uint32_t* ids = nullptr;
  if (index.get_infos(text, &count, &ids) <= 0 || count <= 0) return {};
  return std::vector<uint32_t>(ids, ids + count);
}

// A null map and a key without a list both give an empty vector. A negative count is raised to 0
// first, since `ids + n` with a negative n would be no valid range.
std::vector<uint32_t> list_of(const AceIdMap* map, int key) {
  if (!map) return {};
  const uint32_t* ids = nullptr;
  int n = map->get_array(static_cast<uint32_t>(key), &ids);
  return std::vector<uint32_t>(ids, ids + std::max(n, 0));
}

// Everything an index answers, as text, so that two indexes compare as a whole.
std::string describe(const TeraAuto& index) {
  std::string out = "flags " + std::to_string(index.content()) + "\n";
  AceAttach arena;
  // An automaton the index lacks writes nothing, not even its header line, so a part present in
  // one index and absent from another makes the texts differ. The backward automata pass a null
  // map, for which `list_of` gives no ids.
  auto paths_of = [&](const TeraAutoData* data, const AceIdMap* map, const char* name) {
    if (!data) return;
    out += std::string(name) + " paths " + std::to_string(data->get_num_paths()) + "\n";
    for (int p = 0; p < data->get_num_paths(); ++p) {
      out += std::to_string(p) + " '" + data->get_entry(p, &arena) + "'";
      for (uint32_t id : list_of(map, p)) out += " " + std::to_string(id);
      out += "\n";
    }
  };
  paths_of(index.forward_data(), index.hit_lists(), "forward");
  paths_of(index.back_data(), nullptr, "back");
  paths_of(index.phone_data(), index.phone_hit_lists(), "phone");
  paths_of(index.phone_back_data(), nullptr, "phone back");
  // The loop runs to the path count inclusive because the map has one entry more than there are
  // paths; DamagedBlocksAreRefused sizes the same map as (paths + 1) * 4 bytes.
  if (index.reverse_map())
    for (int p = 0; p <= index.back_data()->get_num_paths(); ++p)
      out += "rev " + std::to_string(index.reverse_map()[p]) + "\n";
  if (index.phone_reverse_map())
    for (int p = 0; p <= index.phone_back_data()->get_num_paths(); ++p)
      out += "prev " + std::to_string(index.phone_reverse_map()[p]) + "\n";
  if (index.alias_map() && index.forward_data())
    for (int p = 0; p < index.forward_data()->get_num_paths(); ++p) {
      TeraAliasList list = index.alias_map()->get_aliases(static_cast<uint32_t>(p));
      for (int i = 0; i < list.count; ++i)
        out += "alias " + std::to_string(p) + " " + std::to_string(list.entry(i)) + "\n";
    }
  // Every id the hit lists hold and the one after it, and the small ids, so that each id's
  // entry and sort key are seen.
  std::set<uint32_t> ids;
  // Ids from `random_lines` lie 7 apart, so for a held id 1000 the next one, 1001, belongs to no
  // line and shows how a missing id is answered. The set keeps the ids sorted and free of repeats,
  // which makes the text independent of the order they were found in.
  for (uint32_t id = 0; id < 16; ++id) ids.insert(id);
  if (index.forward_data())
    for (int p = 0; p < index.forward_data()->get_num_paths(); ++p)
      for (uint32_t id : list_of(index.hit_lists(), p)) ids.insert({id, id + 1});
  for (uint32_t id : ids) {
    // A null string is written as "-", both because a null pointer cannot be appended to a
    // std::string and so that a missing id still leaves a line to compare.
    const char* s = index.get_string(id, &arena);
    out += "id " + std::to_string(id) + " " + (s ? s : "-") + " " +
           std::to_string(index.get_sort_key(id)) + "\n";
  }
  return out;
}

Lines random_lines(uint32_t seed, int n) {
  std::mt19937 rng(seed);
  const char letters[] = "abcdemnrst";
  Lines lines;
  for (int i = 0; i < n; ++i) {
    std::string w;
    int len = 1 + static_cast<int>(rng() % 7);
    for (int k = 0; k < len; ++k) w += letters[rng() % 10];
    // Ids that are not line numbers, so that an unresolved path index never passes for one.
    lines.emplace_back(w, 1000 + 7 * static_cast<uint32_t>(i));
  }
  return lines;
}

// Returns what `make` returns: the path count, or -1 when the build fails. The list reader lives
// only for this call, while an alias reader belongs to the caller and is left wherever the build
// stopped reading it.
int build(TeraAuto* index, const Lines& lines, int options, TeraAliasReader* aliases = nullptr,
          const char* temp = nullptr) {
  auto_test::ListReader reader(lines);
  return index->make(&reader, nullptr, 70, options, nullptr, aliases, temp);
}

// Writes to "index.auto" in `dir` on every call, a name RoundTripEveryOption relies on to open the
// same file through the factory. The loops that call this let one loaded index go before the next
// call writes the file again. The checks are EXPECT because gtest's ASSERT macros return without a
// value and so do not compile in a function that returns one.
std::unique_ptr<TeraAuto> reload(const TeraAuto& index, int mode, const TempDir& dir) {
  const std::string path = dir.file("index.auto");
  EXPECT_GE(index.dump(path.c_str(), nullptr), 0);
  auto loaded = std::make_unique<TeraAuto>();
  EXPECT_GE(loaded->load(path.c_str(), mode, nullptr), 0);
  return loaded;
}

TEST(TeraAuto, EmptyReaderAndDuplicateStrings) {
  QuietReporter quiet;
  TeraAuto empty;
  EXPECT_EQ(build(&empty, {}, 0), 1);
  EXPECT_EQ(empty.content(), TeraAuto::HAS_FORWARD);
  EXPECT_EQ(empty.get_internal_id("a"), 0);
  EXPECT_EQ(empty.get_internal_id(""), 0);

  TeraAuto twice;
  // Two distinct strings plus path 0 make 3. The ids of "word" are read as 5, then 3, and come
  // back in ascending order.
  EXPECT_EQ(build(&twice, {{"word", 5}, {"other", 9}, {"word", 3}}, 0), 3);
  EXPECT_EQ(hits(twice, "word"), (std::vector<uint32_t>{3, 5}));
  EXPECT_EQ(hits(twice, "other"), (std::vector<uint32_t>{9}));
  // Without REVERSE there is no sorted position to give, and both ends of the id range come back
  // as their own sort keys.
  EXPECT_EQ(twice.get_sort_key(0), 0u);
  EXPECT_EQ(twice.get_sort_key(0xFFFFFFFFu), 0xFFFFFFFFu);
  AceAttach arena;
  EXPECT_EQ(twice.get_string(5, &arena), nullptr);  // no REVERSE: no id -> path direction
  EXPECT_FALSE(twice.can_sort());
  EXPECT_GT(twice.get_capacity(), 0);
}

// One bound on an entry's length for both word indexes: the longest entry the edit index takes
// builds an automaton too, and one token more is refused by both with the same reason, the
// automaton's as it reads the line (before its tree holds a million tokens), its aliases too.
TEST(TeraAuto, EntriesLongerThanAWordIndexTakesAreRefusedAsTheEditIndexRefusesThem) {
  auto map = tera_test::letters_map();
  // The entry lengths follow `kMaxEntryPositions`, while the expected message further down spells
  // the limit as 65536, so a change to the constant has to reach that text too.
  const std::string longest(TeraToken::kMaxEntryPositions, 'a');
  CaptureDefault capture;
  struct Case {
    std::string entry;
    bool taken;
  };
  const Case cases[] = {
      {longest, true}, {longest + "b", false}, {std::string(1000000, 'c'), false}};
  for (const Case& c : cases) {
    const Lines lines = {{c.entry, 1}, {"beta", 2}};
    TeraAuto automaton;
    auto_test::ListReader reader(lines);
    // Clearing before each of the two builds makes the message read afterwards belong to that
    // build; otherwise a reason left by the automaton could be taken for the edit index's.
    ace_clear_failure();
    const int paths =
        automaton.make(&reader, map.get(), 70, TeraAuto::BIDIRECT, nullptr, nullptr, nullptr);
    const std::string auto_reason = ace_failure_message();
    TeraEdit edit;
    edit_test::VectorReader edit_reader({{c.entry, 1}, {"beta", 2}});
    ace_clear_failure();
    const int entries = edit.make(&edit_reader, map.get(), 0, 0, 0, 0, nullptr, nullptr);
    const std::string edit_reason = ace_failure_message();
    const std::string size = std::to_string(c.entry.size());
    if (c.taken) {
      EXPECT_GT(paths, 0) << size << auto_reason;
      EXPECT_GT(entries, 0) << size << edit_reason;
      continue;
    }
    EXPECT_EQ(paths, -1) << size;
    EXPECT_EQ(entries, -1) << size;
    // The size in the message is that of the whole entry: one million for the last case, so a
    // reader that stopped counting at the limit would not match.
    const std::string why = "an entry of " + size + " tokens beyond the 65536 an index takes";
    EXPECT_NE(auto_reason.find("TeraAuto::make: " + why), std::string::npos) << auto_reason;
    EXPECT_NE(edit_reason.find(why), std::string::npos) << edit_reason;
  }
  // Leaves no failure reason behind for the tests that run later in the same process.
  ace_clear_failure();
}

TEST(TeraAuto, ReverseHitListsLookUpIds) {
  QuietReporter quiet;
  TeraAuto index;
  ASSERT_EQ(build(&index, {{"beta", 7}, {"alpha", 4}, {"gamma", 2}}, TeraAuto::REVERSE), 4);
  AceAttach arena;
  EXPECT_STREQ(index.get_string(7, &arena), "beta");
  EXPECT_EQ(index.get_string(99, &arena), nullptr);
  EXPECT_TRUE(index.can_sort());
  // With REVERSE the sort key is the entry's place in string order, counted from 1. Id 4 is
  // "alpha" and gets 1, id 7 is "beta" and would get 2, id 2 is "gamma" and gets 3.
  EXPECT_EQ(index.get_sort_key(4), 1u);  // alpha < beta < gamma
  EXPECT_EQ(index.get_sort_key(2), 3u);
  TempDir dir;
  for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
    auto loaded = reload(index, mode, dir);
    EXPECT_STREQ(loaded->get_string(7, &arena), "beta") << mode;
    EXPECT_EQ(describe(*loaded), describe(index)) << mode;
  }
}

TEST(TeraAuto, BackwardAutomata) {
  QuietReporter quiet;
  const Lines lines = random_lines(3, 200);
  TeraAuto bi;
  ASSERT_GT(build(&bi, lines, TeraAuto::BIDIRECT), 0);
  ASSERT_NE(bi.back_data(), nullptr);
  EXPECT_EQ(bi.content(), TeraAuto::HAS_FORWARD | TeraAuto::HAS_BACKWARD);
  const TeraAutoData* back = bi.back_data();
  ASSERT_EQ(back->get_num_paths(), bi.forward_data()->get_num_paths());
  AceAttach arena;
  // `reverse_map` leads from a backward path to the forward path of the same entry. For a line
  // "ab" the backward automaton holds "ba", and the map at the path of "ba" gives the path of
  // "ab". The loop starts at 1 because path 0 is no entry.
  for (int p = 1; p < back->get_num_paths(); ++p) {
    std::string entry = back->get_entry(p, &arena);
    std::reverse(entry.begin(), entry.end());
    EXPECT_STREQ(bi.get_entry(static_cast<int>(bi.reverse_map()[p]), &arena), entry.c_str()) << p;
  }

  // INWORD: every reversed prefix of length 2 .. n; BIDIRECT beside it adds nothing.
  for (int options : {TeraAuto::INWORD, TeraAuto::INWORD | TeraAuto::BIDIRECT}) {
    TeraAuto in;
    // "abcd" gives "ba", "cba" and "dcba", "xy" gives "yx", and "q" gives nothing, as its one
    // prefix is shorter than 2.
    ASSERT_GT(build(&in, {{"abcd", 1}, {"xy", 2}, {"q", 3}}, options), 0);
    // The flags show no backward part although `back_data` is filled, and there is no reverse map:
    // a reversed prefix such as "cba" is no whole entry and so has no forward path to lead to.
    EXPECT_EQ(in.content(), TeraAuto::HAS_FORWARD) << options;
    EXPECT_EQ(in.reverse_map(), nullptr);
    std::set<std::string> got;
    in.back_data()->for_each([&](const unsigned char* t, int) {
      got.insert(reinterpret_cast<const char*>(t));
      return 0;
    });
    EXPECT_EQ(got, (std::set<std::string>{"ba", "cba", "dcba", "yx"})) << options;

    CaptureReporter capture;
    AceReporter* previous = AceReporter::use_default();
    capture.set_as_default();
    TempDir dir;
    auto loaded = reload(in, AceWrap::kRead, dir);
    // The previous reporter goes back before the checks, and so before `capture` is destroyed at
    // the end of the round; the default would otherwise refer to a dead object.
    previous->set_as_default();
    // Loading an index built with INWORD succeeds but reports the option by name, and the loaded
    // index has no backward automaton. The forward paths are the same as before.
    EXPECT_NE(capture.all().find("INWORD"), std::string::npos);
    EXPECT_EQ(loaded->back_data(), nullptr);
    EXPECT_EQ(loaded->get_internal_id("abcd"), in.get_internal_id("abcd"));
  }
}

TEST(TeraAuto, AliasesAndNoInfo) {
  QuietReporter quiet;
  // The three definitions cover three cases: a target that is also a line ("auto"), one without a
  // source, and a pair where neither string is a line.
  PairAliasReader aliases({{"car", "auto"}, {nullptr, "lonely"}, {"bike", "cycle"}});
  TeraAuto index;
  ASSERT_GT(build(&index, {{"auto", 10}, {"bus", 11}}, 0, &aliases), 0);
  EXPECT_TRUE(index.content() & TeraAuto::HAS_ALIASES);
  // Alias strings get paths of their own so that lookups can reach them, but no ids, since no line
  // carried them.
  for (const char* alias_only : {"car", "bike", "cycle"}) {
    EXPECT_GT(index.get_internal_id(alias_only), 0) << alias_only;
    EXPECT_TRUE(hits(index, alias_only).empty()) << alias_only;
  }
  EXPECT_EQ(index.get_internal_id("lonely"), 0);  // its definition has no first string
  // The list hangs on the target and names the source: asking for "auto" gives the path of "car".
  // The entries are path indexes, not line ids.
  TeraAliasList list = index.alias_map()->get_aliases(index.get_internal_id("auto"));
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list.entry(0), static_cast<uint32_t>(index.get_internal_id("car")));

  TeraAuto bare;
  // NO_INFO still merges the two lines "one" into a single path, hence 3, but stores none of the
  // ids 1, 2 and 3.
  ASSERT_EQ(build(&bare, {{"one", 1}, {"two", 2}, {"one", 3}}, TeraAuto::NO_INFO), 3);
  EXPECT_GT(bare.get_internal_id("one"), 0);
  EXPECT_EQ(bare.hit_lists()->totalValues, 0);
}

TEST(TeraAuto, PhoneticHitListsHoldForwardPaths) {
  QuietReporter quiet;
  PhoneTransform soundex(PhoneTransform::SOUNDEX_8);
  TeraAuto index(nullptr, &soundex);
  const Lines lines = {{"robert", 1}, {"rupert", 2}, {"smith", 3}, {"smyth", 4}, {"lee", 5}};
  // NO_INFO drops the line ids, yet the phonetic lists stay filled, because they hold forward
  // paths and not ids.
  ASSERT_GT(build(&index, lines, TeraAuto::BIDIRECT | TeraAuto::NO_INFO), 0);
  EXPECT_EQ(index.content(), 0x1d);
  const TeraAutoData* phone = index.phone_data();
  ASSERT_NE(phone, nullptr);
  AceAttach arena;
  int seen = 0;
  for (int p = 1; p < phone->get_num_paths(); ++p)
    for (uint32_t forward : list_of(index.phone_hit_lists(), p)) {
      const char* entry = index.get_entry(static_cast<int>(forward), &arena);
      ASSERT_NE(entry, nullptr);
      EXPECT_STREQ(soundex.code(entry, &arena), phone->get_entry(p, &arena)) << entry;
      ++seen;
    }
  // Five words give five listings although there are fewer codes than words: "robert" and "rupert"
  // share one Soundex code, as do "smith" and "smyth".
  EXPECT_EQ(seen, 5);
  ASSERT_NE(index.phone_reverse_map(), nullptr);
}

// Every candidate of a result as "quality:ids text" lines, sorted.
std::string listed(const TeraResult& result) {
  std::vector<std::string> lines;
  for (const TeraCandGroup& g : result.group_list())
    for (const TeraCand& c : g) {
      const uint32_t* ids = nullptr;
      int n = c.get(&ids);
      std::string line = std::to_string(g.qual) + ":";
      for (int i = 0; ids && i < n; ++i) line += std::to_string(ids[i]) + ",";
      lines.push_back(line + " " + c.shown_string());
    }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// A recall's candidates; "failed" when the recall fails.
std::string answers(const TeraAuto& index, const char* query, int mode, int max_edit,
                    int orig_weight) {
  TeraResult result(query, 0, 100000, 255, nullptr);
  if (index.recall(&result, mode, TeraEval::QUERY, 0, max_edit, 0, nullptr, orig_weight) < 0)
    return "failed";
  return listed(result);
}

// The edges of a scan of `query` through the scan front, each with its candidates.
std::string scanned(const TeraAuto& index, const char* query, int options, int max_edit) {
  TeraScanGraph graph(0, query, 128, 1 << 20, 255, 0);
  if (index.scan(&graph, TeraEval::REDUNDANT, options, max_edit, 80, nullptr, nullptr) < 0)
    return "failed";
  std::string out;
  // An edge is written as "from-to" node numbers followed by its candidates; edges without a
  // result are left out.
  for (int i = 0; i < graph.get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph.get_node(i)->edges; e; e = e->next)
      if (e->result)
        out += std::to_string(i) + "-" + std::to_string(e->target) + "\n" + listed(*e->result);
  return out;
}

// Every lookup of `queries` as text: exact and prefix lookups, completion, recalls in modes
// that walk forward, backward and both ways, and exact, one-way and two-way scans.
std::string lookups(const TeraAuto& index, const std::vector<std::string>& queries) {
  std::string out;
  for (const std::string& q : queries) {
    out += "query " + q + "\n";
    TeraResult exact(q.c_str(), 0, 100000, 255, nullptr);
    out += index.exact_const(&exact, 0) < 0 ? "failed\n" : listed(exact);
    TeraResult prefix(q.c_str(), 0, 100000, 255, nullptr);
    out += index.interval(&prefix, 0, true) < 0 ? "failed\n" : listed(prefix);
    // The count is of every continuation; the first 8 are given.
    char* completed[8] = {};
    out += "complete " + std::to_string(index.complete(q.c_str(), 8, completed)) + "\n";
    // `complete` hands over strings allocated with malloc, so they are released with `free`. Slots
    // beyond the number of continuations stay null from the initializer; they add no text, and
    // `free` accepts null.
    for (char* c : completed) {
      if (c) out += std::string(c) + "\n";
      std::free(c);
    }
    // Six modes with three edit limits make 18 recalls for one query. The limit of 2 goes with a
    // weight of 80 in place of 100, so that this argument is varied as well.
    for (int mode : {TeraEval::LEVENSHTEIN, TeraEval::PREFIX, TeraEval::SUFFIX, TeraEval::FACTOR,
                     TeraEval::CLOSE, TeraEval::BACK})
      for (int k : {0, 1, 2})
        out += "mode " + std::to_string(mode) + " k " + std::to_string(k) + "\n" +
               answers(index, q.c_str(), mode, k, k == 2 ? 80 : 100);
    for (auto [options, k] : {std::pair{0, 0}, std::pair{0, 1}, std::pair{0, 2},
                              std::pair{static_cast<int>(TeraAutoRecall::TWO_WAY_ONE_EDIT), 1}})
      out += "scan " + std::to_string(options) + " k " + std::to_string(k) + "\n" +
             scanned(index, q.c_str(), options, k);
  }
  return out;
}

// Queries near the lines: entries, with a letter more, their first halves, globs, two-word
// texts and the alias string.
std::vector<std::string> queries_of(const Lines& lines) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 1 < lines.size(); i += 37) {
    const std::string& w = lines[i].first;
    out.push_back(w);
    out.push_back(w + "e");
    // Rounding up keeps the half from being empty: a word of 5 letters gives 3, a word of 1 letter
    // gives itself.
    out.push_back(w.substr(0, (w.size() + 1) / 2));
    out.push_back(w.substr(0, 1) + "*");
    out.push_back(w + " " + lines[i + 1].first + "s");
  }
  // The letter z is not among those of `random_lines`, so this query can match exactly only
  // through the alias that RoundTripEveryOption defines.
  out.push_back("zz");
  return out;
}

// Every option alone and in a few mixes, with and without a transform: a stream and a mapped
// read, and a read through the factory by the class's name, hold and answer as the built index.
TEST(TeraAuto, RoundTripEveryOption) {
  QuietReporter quiet;
  const Lines lines = random_lines(11, 150);
  const std::vector<std::string> queries = queries_of(lines);
  PhoneTransform soundex(PhoneTransform::SOUNDEX_8);
  const int option_sets[] = {0,
                             TeraAuto::REVERSE,
                             TeraAuto::INWORD,
                             TeraAuto::BIDIRECT,
                             TeraAuto::NO_INFO,
                             TeraAuto::ALLOW_WILD,
                             TeraAuto::PATH_COMPRESS,
                             TeraAuto::BIDIRECT | TeraAuto::PATH_COMPRESS | TeraAuto::REVERSE};
  TempDir dir;
  for (bool phonetic : {false, true})
    for (int options : option_sets) {
      PairAliasReader aliases(Pairs{{"zz", "abc"}});
      // `reload` constructs its index without a transform, so for the phonetic rounds the loaded
      // copy has to get it from the file.
      TeraAuto index(nullptr, phonetic ? &soundex : nullptr);
      ASSERT_GT(build(&index, lines, options, &aliases), 0) << options;
      std::string expected = describe(index);
      std::string expected_lookups = lookups(index, queries);
      if (options & TeraAuto::INWORD) {
        // The reversed prefixes are not saved: a read answers as a build without them.
        TeraAuto plain(nullptr, phonetic ? &soundex : nullptr);
        // A fresh alias reader begins at the first pair, wherever the first build left `aliases`.
        PairAliasReader again(Pairs{{"zz", "abc"}});
        build(&plain, lines, options & ~TeraAuto::INWORD, &again);
        expected = describe(plain);
        expected_lookups = lookups(plain, queries);
      }
      for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
        auto loaded = reload(index, mode, dir);
        EXPECT_EQ(describe(*loaded), expected) << options << " phonetic " << phonetic;
        EXPECT_EQ(lookups(*loaded, queries), expected_lookups)
            << options << " phonetic " << phonetic << " mode " << mode;
      }
      // This is the file `reload` has just written for the mapped round. With a null name the
      // factory finds the class from the file itself.
      const std::string path = dir.file("index.auto");
      std::unique_ptr<AceWrap> any(AceWrap::factory(path.c_str(), nullptr));
      EXPECT_NE(dynamic_cast<TeraAuto*>(any.get()), nullptr);
      // "P8TeraAuto" is how the Itanium C++ ABI spells the type `TeraAuto*`: P for a pointer, 8
      // for the length of the name that follows.
      std::unique_ptr<AceWrap> made(AceWrap::factory(path.c_str(), "P8TeraAuto"));
      auto* named = dynamic_cast<TeraAuto*>(made.get());
      ASSERT_NE(named, nullptr) << options << " phonetic " << phonetic;
      EXPECT_EQ(describe(*named), expected) << options << " phonetic " << phonetic;
      EXPECT_EQ(lookups(*named, queries), expected_lookups) << options << " phonetic " << phonetic;
      // Another class's name refuses the file.
      EXPECT_EQ(std::unique_ptr<AceWrap>(AceWrap::factory(path.c_str(), "P8TeraEdit")), nullptr);
    }
}

// The ids seen by a spilled build and by an in-memory build agree, also where a key has no id
// (NO_INFO, alias strings), for id 0 and in the id -> path map of REVERSE; no spill file stays
// behind.
TEST(TeraAuto, SpillBuildsEqualInMemoryBuilds) {
  QuietReporter quiet;
  Lines lines = random_lines(5, 400);
  lines.emplace_back("zero", 0);
  // The id -> path map takes each id under one entry and once: REVERSE builds read "dup" once,
  // with an id of its own.
  Lines distinct = lines;
  // The copy must be taken before `lines` gets its two "dup" entries. The ids 0, 7 and 401 lie
  // below 1000, where the random ids begin, so they clash with none of them.
  distinct.emplace_back("dup", 401);
  lines.emplace_back("dup", 7);
  lines.emplace_back("dup", 7);
  PhoneTransform soundex(PhoneTransform::METAPHONE_8);
  for (int options :
       {0, TeraAuto::NO_INFO, TeraAuto::REVERSE, TeraAuto::REVERSE | TeraAuto::BIDIRECT,
        TeraAuto::REVERSE | TeraAuto::PATH_COMPRESS, TeraAuto::PATH_COMPRESS | TeraAuto::INWORD})
    for (bool phonetic : {false, true}) {
      const Lines& input = options & TeraAuto::REVERSE ? distinct : lines;
      // Two alias readers, one per build, so that both builds see the pair from the start.
      PairAliasReader a1(Pairs{{"qqq", "abc"}}), a2(Pairs{{"qqq", "abc"}});
      TeraAuto memory(nullptr, phonetic ? &soundex : nullptr);
      ASSERT_GT(build(&memory, input, options, &a1), 0);
      TempDir dir;
      TeraAuto spilled(nullptr, phonetic ? &soundex : nullptr);
      // Both limits are far below the roughly 400 lines, so the build has to spill many times and
      // merge the parts again.
      spilled.spill_strings = 20;
      spilled.spill_every = 30;
      const std::string temp = dir.file("build.tmp");
      ASSERT_GT(build(&spilled, input, options, &a2, temp.c_str()), 0);
      if (options & TeraAuto::REVERSE) {
        EXPECT_TRUE(spilled.can_sort()) << options;
      }
      EXPECT_EQ(describe(spilled), describe(memory)) << options << " phonetic " << phonetic;
      // The directory is new in each round and was handed to this build alone, so anything still
      // in it would be a leftover spill file.
      EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << options;
    }
}

TEST(TeraAuto, SpillDirectoryThatCannotBeMadeFailsTheBuild) {
  CaptureReporter capture;
  AceReporter* previous = AceReporter::use_default();
  capture.set_as_default();
  TeraAuto index;
  // With both limits at 1, ten lines are enough to make the build reach for its spill directory,
  // which cannot be created under a parent that does not exist.
  index.spill_strings = 1;
  index.spill_every = 1;
  EXPECT_EQ(build(&index, random_lines(2, 10), 0, nullptr, "/nonexistent-dir/x/build.tmp"), -1);
  previous->set_as_default();
  // The message names the system call that failed, so the user can tell a directory problem from a
  // problem with the input.
  EXPECT_NE(capture.all().find("mkdtemp"), std::string::npos);
}

// Damage to a saved block: the intact one loads; each break fails with the index left empty,
// and the factory gives null.
TEST(TeraAuto, DamagedBlocksAreRefused) {
  QuietReporter quiet;
  PhoneTransform soundex(PhoneTransform::SOUNDEX_8);
  TeraAuto index(nullptr, &soundex);
  // BIDIRECT gives the file a reverse map and the transform gives it a magic number; the damages
  // below need both.
  ASSERT_GT(build(&index, {{"robert", 1}, {"rupert", 2}, {"smith", 3}}, TeraAuto::BIDIRECT), 0);
  TempDir dir;
  const std::string path = dir.file("index.auto");
  ASSERT_GE(index.dump(path.c_str(), nullptr), 0);
  std::string bytes;
  {
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
  }
  auto write = [&](const std::string& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  };
  // The reverse map is the last thing before the alias part; find it by its values.
  const int paths = index.forward_data()->get_num_paths();
  // The map's bytes in memory are searched for as they stand, which works because the file holds
  // the same 32-bit values in the same byte order.
  std::string rev(reinterpret_cast<const char*>(index.reverse_map()), (paths + 1) * 4);
  const size_t rev_at = bytes.find(rev);
  ASSERT_NE(rev_at, std::string::npos);
  // The flags follow the stamp and the magic.
  const size_t flags_at = 8;
  ASSERT_EQ(bytes[flags_at], 0x1d);
  const uint32_t soundex_magic = static_cast<uint32_t>(soundex.magic());
  const size_t magic_at = bytes.find(std::string(reinterpret_cast<const char*>(&soundex_magic), 4));
  ASSERT_NE(magic_at, std::string::npos);

  // `at` is the offset where `with` replaces as many bytes as it has. An empty `with` means a cut,
  // and `at` is then the length that stays. A null `message` asks just for the refusal.
  struct Damage {
    const char* what;
    size_t at;
    std::string with;
    const char* message;
  };
  // Replacements keep the file's size, so the other offsets still hold. The first one puts 64, in
  // little-endian order, into entry 1 of a map over three words; 0x5d is the stored 0x1d with the
  // bit 0x40 added. The explicit length of 4 matters: a std::string made from "\x40\x00\x00\x00"
  // alone would end at the first zero byte.
  const Damage damages[] = {
      {"reverse entry beyond the paths", rev_at + 4, std::string("\x40\x00\x00\x00", 4), nullptr},
      {"unknown flag", flags_at, std::string("\x5d", 1), nullptr},
      {"unknown transform magic", magic_at, std::string("\x01\x02\x03\x04", 4),
       "Could not read phonetic transformation from file"},
      {"cut short", bytes.size() - 3, "", nullptr},
  };
  {
    // The intact file has to load first, or the refusals below would prove nothing about the
    // damage.
    auto whole = std::make_unique<TeraAuto>();
    EXPECT_GE(whole->load(path.c_str(), AceWrap::kRead, nullptr), 0);
  }
  for (const Damage& d : damages) {
    // Each round starts from the intact bytes, so one damage never carries over into the next.
    std::string broken = bytes;
    if (d.with.empty())
      broken.resize(d.at);
    else
      broken.replace(d.at, d.with.size(), d.with);
    write(broken);
    for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
      CaptureReporter capture;
      AceReporter* previous = AceReporter::use_default();
      capture.set_as_default();
      TeraAuto loaded;
      EXPECT_LT(loaded.load(path.c_str(), mode, nullptr), 0) << d.what;
      previous->set_as_default();
      // A failed load must leave nothing half read: no forward automaton and flags of 0, as in an
      // index never built.
      EXPECT_EQ(loaded.forward_data(), nullptr) << d.what;
      EXPECT_EQ(loaded.content(), 0) << d.what;
      if (d.message) {
        EXPECT_NE(capture.all().find(d.message), std::string::npos) << d.what;
      }
    }
    // A caller of the factory has no index object to ask, so the failure shows as a null pointer,
    // both with and without a class name.
    std::unique_ptr<AceWrap> made(AceWrap::factory(path.c_str(), nullptr));
    EXPECT_EQ(made, nullptr) << d.what;
    std::unique_ptr<AceWrap> named(AceWrap::factory(path.c_str(), "P8TeraAuto"));
    EXPECT_EQ(named, nullptr) << d.what;
  }
}

TEST(TeraAuto, ReadersOfABuiltIndex) {
  QuietReporter quiet;
  TeraAuto index;
  ASSERT_EQ(build(&index, {{"ab", 7}, {"ab", 9}, {"b", 4}}, 0), 3);
  std::unique_ptr<TeraAutoReader> reader(index.build_reader());
  const char* s;
  uint32_t id;
  long long position;
  Lines got;
  while (reader->get_line(&s, &id, &position) == 1) got.emplace_back(s, id);
  // An entry with two ids comes back as two lines, so the reader gives three lines for the two
  // paths and could feed a new build.
  EXPECT_EQ(got, (Lines{{"ab", 7}, {"ab", 9}, {"b", 4}}));

  PhoneTransform soundex(PhoneTransform::SOUNDEX_8);
  auto_test::ListReader input({{"ab", 1}, {"nothere", 2}, {"b", 3}});
  std::unique_ptr<TeraReader> phone(index.make_phonetic_reader(&input, &soundex));
  got.clear();
  while (phone->get_line(&s, &id, &position) == 1) got.emplace_back(s, id);
  AceAttach arena;
  // The phonetic reader gives codes in place of words and paths in place of line ids: "b" was read
  // with id 3 and comes out with 2, its path. "nothere" is no entry of the index and is passed
  // over.
  EXPECT_EQ(got, (Lines{{soundex.code("ab", &arena), 1}, {soundex.code("b", &arena), 2}}));
}

// Completion continues an entry; a prefix that is no entry gives nothing, and the entries that
// begin with any text are the interval's.
TEST(TeraAuto, CompletionContinuesEntriesAndIntervalAnyPrefix) {
  QuietReporter quiet;
  TeraAuto index;
  ASSERT_GT(build(&index, {{"alpha", 1}, {"alphabet", 2}, {"alpine", 3}, {"sun", 4}}, 0), 0);
  char* texts[8] = {};
  auto completed = [&](const char* prefix) {
    const int n = index.complete(prefix, 8, texts);
    std::vector<std::string> out;
    // The count may exceed the 8 strings given, so the loop is bounded by both. `texts` is shared
    // between calls and keeps old pointers after they are freed; reading just the first `n` slots
    // keeps to the strings of the current call.
    for (int i = 0; i < n && i < 8; ++i) {
      out.push_back(texts[i]);
      std::free(texts[i]);
    }
    return out;
  };
  EXPECT_EQ(completed("alpha"), (std::vector<std::string>{"alpha", "alphabet"}));
  // Three entries begin with "al", but "al" is not itself an entry, so there is nothing to
  // continue. The interval lookup below finds those three, ids 1, 2 and 3.
  EXPECT_TRUE(completed("al").empty());
  EXPECT_TRUE(completed("su").empty());
  EXPECT_EQ(completed("sun"), std::vector<std::string>{"sun"});
  TeraResult prefix("al", 0, 100, 255, nullptr);
  ASSERT_EQ(index.interval(&prefix, 0, true), 0);
  std::set<uint32_t> begun;
  for (const TeraCandGroup& g : prefix.group_list())
    for (const TeraCand& c : g) {
      const uint32_t* ids = nullptr;
      const int n = c.get(&ids);
      for (int i = 0; ids && i < n; ++i) begun.insert(ids[i]);
    }
  EXPECT_EQ(begun, (std::set<uint32_t>{1, 2, 3}));
}

// Built, streamed and mapped indexes answer recalls alike (ids resolved, aliases and the
// phonetic pass included), and threads on one mapped index get the single-thread answers.
TEST(TeraAuto, RecallAfterReadAndOnThreads) {
  QuietReporter quiet;
  PhoneTransform soundex(PhoneTransform::SOUNDEX_8);
  const Lines lines = random_lines(17, 300);
  std::vector<std::string> queries;
  for (size_t i = 0; i < lines.size(); i += 23) queries.push_back(lines[i].first + "e");
  queries.push_back("smith");
  TempDir dir;
  for (int options : {TeraAuto::BIDIRECT, TeraAuto::PATH_COMPRESS}) {
    // The reader keeps the pointer from `c_str()`, which stays valid because `lines` is const and
    // outlives it.
    PairAliasReader aliases(Pairs{{"zzz", lines[0].first.c_str()}});
    TeraAuto index(nullptr, &soundex);
    ASSERT_GT(build(&index, lines, options, &aliases), 0);
    std::vector<std::string> expected;
    for (const std::string& q : queries)
      for (int k : {0, 1, 2})
        expected.push_back(answers(index, q.c_str(), TeraEval::LEVENSHTEIN, k, k == 2 ? 80 : 100));
    // The entry at 1 is the first query with one edit allowed. That query is the first line's word
    // plus "e", one edit away, so a candidate must be there; neither an empty answer nor "failed"
    // contains a colon.
    EXPECT_NE(expected[1].find(":"), std::string::npos);
    for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
      auto loaded = reload(index, mode, dir);
      // `at` advances through `expected` in the order it was filled, queries outside and edit
      // limits inside, so the two pairs of loops must stay nested alike.
      size_t at = 0;
      for (const std::string& q : queries)
        for (int k : {0, 1, 2})
          EXPECT_EQ(answers(*loaded, q.c_str(), TeraEval::LEVENSHTEIN, k, k == 2 ? 80 : 100),
                    expected[at++])
              << q << " k " << k << " mode " << mode;
      if (mode != AceWrap::kMap) continue;
      // One vector per thread, so the threads write without a lock; they are read after all four
      // have been joined.
      std::vector<std::string> got[4];
      std::vector<std::thread> threads;
      for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
          for (int round = 0; round < 3; ++round)
            for (const std::string& q : queries)
              for (int k : {0, 1, 2})
                got[t].push_back(
                    answers(*loaded, q.c_str(), TeraEval::LEVENSHTEIN, k, k == 2 ? 80 : 100));
        });
      for (std::thread& th : threads) th.join();
      // There are 15 queries with 3 limits, so `expected` has 45 answers and a thread collects 135
      // in its three rounds. The modulo maps the later rounds back onto the same 45.
      for (int t = 0; t < 4; ++t)
        for (size_t i = 0; i < got[t].size(); ++i)
          ASSERT_EQ(got[t][i], expected[i % expected.size()]) << "thread " << t;
    }
  }
}

}  // namespace
