/*
 * Checks the shared parts beneath the alias generators. A generator turns a value into a
 * DastAliasResult, or an active cache answers in its place; results marked with their original and
 * its count then move into an AliasSet, which numbers its nodes against a string storage.
 * Configurations are written to files, read back and turned into generators by registered
 * factories or by the wrapper. The write setting, the trust setting, the registrations and the
 * call counter of the test generator outlive a single object, so the tests hold settings in scope
 * objects and compare the counter with an earlier reading.
 */
#include "kernel/dast/alias/dast_alias_gen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/frame/dast_names.h"
#include "kernel/dast/frame/dast_string_storage.h"
#include "testing/alias_cache_fuzz.h"
#include "testing/alias_test_generator.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using Pairs = std::vector<std::pair<std::string, int>>;

// The (alias, penalty) list of a result, newest first.
Pairs pairs_of(const DastAliasResult& result) {
  // The order of the list is kept, so comparing two results with == also checks the order: adding
  // x and then y gives {y, x}. An empty result gives an empty vector.
  Pairs out;
  for (const GeneratedAlias* a = result.aliases; a; a = a->next)
    out.emplace_back(a->alias, a->penalty);
  return out;
}

// Turns on ALIAS_GEN_WRITE_CACHE for a scope.
struct WriteCache {
  // Make this before activate_cache, because reading the file already depends on the setting: the
  // message about a malformed line mentions appending only when writing is on.
  explicit WriteCache(bool on = true) { AceTracer::set("ALIAS_GEN_WRITE_CACHE", on ? 1 : 0); }
  // The end of the scope sets 0 and does not restore an earlier value, so an inner scope would
  // also switch writing off for an outer one.
  ~WriteCache() { AceTracer::set("ALIAS_GEN_WRITE_CACHE", 0); }
};

// One value as the build treats it: cached aliases, else generated ones (cached when writing).
Pairs aliases_of(DastAliasGenerator* gen, const char* value) {
  DastAliasResult result;
  // The test is on the return value and not on the count, because a cached value may have no
  // aliases: that gives 0 with an empty result, while a miss gives -1.
  if (gen->alias_cache_lookup(value, &result) < 0) {
    EXPECT_SETUP(gen->generate_aliases(value, &result, nullptr));
    EXPECT_SETUP(gen->cache(value, &result));
  }
  return pairs_of(result);
}

// Binary mode keeps line ends and NUL bytes as they are in the file. A file that cannot be opened
// gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Case is ignored but the whole name must match: a trailing blank, a missing last letter or an
// extra one gives -1, as do the empty and the null name.
TEST(DastAliasGen, KeyOfAName) {
  struct Case {
    const char* name;
    int key;
  };
  const Case cases[] = {{"FIRSTNAME", 0}, {"lastname", 1}, {"Email", 2},  {"TelePhone", 3},
                        {"street", 4},    {"Street ", -1}, {"STREE", -1}, {"STREETS", -1},
                        {"", -1},         {nullptr, -1},   {"SCRIPT", -1}};
  for (const Case& c : cases)
    EXPECT_EQ(DastAliasGenerator::get_key(c.name), c.key) << (c.name ? c.name : "(null)");
}

// A length of -1 stands for a name that ends at its NUL. With an explicit length the bytes count:
// "ab\0cd" is refused at length 5, which takes in the NUL, and accepted at length 2, which stops
// before it.
TEST(DastNames, RefusesNamesThatLeaveTheirDirectory) {
  struct Case {
    const char* name;
    int64_t length;
    bool safe;
  };
  // Two dots in a row are refused wherever they stand, so "x..y" fails though it is no path step,
  // while the single dots of "a.b" and ".x" pass.
  const Case cases[] = {{"street", -1, true}, {"a.b", -1, true},    {".x", -1, true},
                        {"", -1, false},      {nullptr, -1, false}, {"/", -1, false},
                        {"a/b", -1, false},   {"..", -1, false},    {"../x", -1, false},
                        {"x..y", -1, false},  {"ab\0cd", 5, false}, {"ab\0cd", 2, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(dast_is_safe_name(c.name, c.length), c.safe) << (c.name ? c.name : "(null)");
    CaptureReporter rep;
    // The reporting check must agree with the plain one and leave a line exactly when it refuses.
    EXPECT_EQ(dast_check_name(c.name, c.length, "field", &rep), c.safe ? 0 : -1);
    EXPECT_EQ(rep.lines.empty(), c.safe);
  }
  CaptureReporter rep;
  EXPECT_EQ(dast_check_name("../x", -1, "field", &rep), -1);
  ASSERT_EQ(rep.lines.size(), 1u);
  EXPECT_EQ(rep.lines[0].text, "Refusing field name '../x': holds \"..\"\n");
  EXPECT_EQ(rep.lines[0].event, AceReporter::kWarningEvent);
}

// ---------------------------------------------------------------------------------------------
// The stored configuration

namespace {

// The samples mix absent, empty and filled strings, so a format that stored null and "" alike
// would show up in the round trip.
std::vector<AliasGenConfig> sample_configs() {
  return {AliasGenConfig{}, AliasGenConfig::assign("native", "STREET", "-skip 1", nullptr, nullptr),
          AliasGenConfig::assign("scripting", nullptr, "", "source gen.tcl", "gen::aliases"),
          AliasGenConfig::assign(nullptr, "", nullptr, "", "x")};
}

}  // namespace

TEST(AliasGenConfig, AssignMarksOnlyScriptingAsNotNative) {
  // A null or unknown type counts as native too; "scripting" is the one type tried here that
  // clears the flag.
  EXPECT_TRUE(AliasGenConfig::assign("native", "EMAIL", nullptr, nullptr, nullptr).native);
  EXPECT_TRUE(AliasGenConfig::assign(nullptr, "EMAIL", nullptr, nullptr, nullptr).native);
  EXPECT_TRUE(AliasGenConfig::assign("other", "EMAIL", nullptr, nullptr, nullptr).native);
  AliasGenConfig s = AliasGenConfig::assign("scripting", "n", "o", "c", "g");
  EXPECT_FALSE(s.native);
  EXPECT_EQ(s.configure_cmd, "c");
  EXPECT_EQ(s.generate_cmd, "g");
  EXPECT_EQ(s.name, "n");
  EXPECT_EQ(s.options, "o");
  EXPECT_FALSE(s.from_file);
  std::unique_ptr<AliasGenConfig> copy = s.copy();
  EXPECT_EQ(*copy, s);
  // Changing the source after the copy shows that the two share no string: the copy still holds
  // "g".
  s.generate_cmd->assign("changed");
  EXPECT_EQ(copy->generate_cmd, "g");
}

// Written to a file and read back by stream and by mapping, every member comes back; the
// absent strings stay absent and the empty ones empty.
TEST(AliasGenConfig, RoundTripThroughAFile) {
  TempDir dir;
  const std::string path = dir.file("config.bin");
  std::vector<AliasGenConfig> configs = sample_configs();
  {
    AceFile out;
    ASSERT_EQ(out.build(path.c_str(), nullptr), 0);
    for (const AliasGenConfig& c : configs) ASSERT_EQ(c.write(&out), 0);
    // The file is closed before it is opened again below, so the reading sees all that was
    // written.
    out.close();
  }
  // The same bytes are read once through a mapping and once as a stream; both have to give equal
  // configs.
  for (bool mapped : {false, true}) {
    AceFile in;
    ASSERT_EQ(mapped ? in.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr)
                     : in.prep(path.c_str(), nullptr),
              0);
    // The configs are read back to back with no positions given, so one that took too many or too
    // few bytes would spoil the next.
    for (const AliasGenConfig& c : configs) {
      AliasGenConfig back;
      ASSERT_EQ(back.read(&in), 0);
      EXPECT_EQ(back, c);
      // The configs compare equal although this flag is set on the read one and not on the
      // assigned one, so equality leaves from_file out. It has to be checked on its own.
      EXPECT_TRUE(back.from_file);
      EXPECT_EQ(back.name.has_value(), c.name.has_value());
    }
    EXPECT_TRUE(mapped ? in.is_fully_read() : true);
  }
}

// A damaged block fails and leaves the config as before the read.
TEST(AliasGenConfig, DamagedBlockFailsAndChangesNothing) {
  // The buffer is larger than the block; the position after writing tells how many bytes belong to
  // it.
  alignas(8) char buffer[256] = {};
  AceFile out;
  out.init_write(buffer, sizeof buffer);
  AliasGenConfig written = AliasGenConfig::assign("scripting", "n", "o", "c", "g");
  EXPECT_SETUP(written.write(&out));
  const int64_t size = out.get_position();

  auto read_back = [&](const char* bytes, int64_t length, AliasGenConfig* into) {
    AceFile in;
    EXPECT_TRUE(succeeded(in.init_read(bytes, length)));
    // The read gets no reporter, so what it says about damaged bytes goes to the default one,
    // which is captured here to keep the test output quiet.
    CaptureDefault quiet;
    return into->read(&in);
  };
  AliasGenConfig intact;
  ASSERT_EQ(read_back(buffer, size, &intact), 0);
  EXPECT_EQ(intact, written);

  // Each proper prefix of the block is tried, from no bytes up to one byte short, so a cut inside
  // a length, a string or the final flag is covered.
  for (int64_t cut = 0; cut < size; ++cut) {
    AliasGenConfig c = AliasGenConfig::assign("native", "EMAIL", nullptr, nullptr, nullptr);
    EXPECT_EQ(read_back(buffer, cut, &c), -1) << cut;
    // The target started as an EMAIL config and must equal a default one now: a failed read leaves
    // neither the old members nor half of the new ones.
    EXPECT_EQ(c, AliasGenConfig{}) << cut;
    EXPECT_FALSE(c.from_file) << cut;
  }
  char damaged[256];
  std::memcpy(damaged, buffer, sizeof damaged);
  // The flag is the last byte of the block and holds 0 or 1, so 2 has to be refused and not taken
  // for true.
  damaged[size - 1] = 2;  // the native flag
  AliasGenConfig c;
  EXPECT_EQ(read_back(damaged, size, &c), -1);
  EXPECT_EQ(c, AliasGenConfig{});
  // Starting again from the intact bytes leaves the next change as the one possible cause of the
  // failure.
  std::memcpy(damaged, buffer, sizeof damaged);
  damaged[8] = '\0';  // the configure command "c" becomes "" + a NUL inside its length
  EXPECT_EQ(read_back(damaged, size, &c), -1);
}

// ---------------------------------------------------------------------------------------------
// Results and the alias set

TEST(DastAliasResult, ListOperations) {
  DastAliasResult a;
  // add_alias returns the new count and puts the alias in front, so y comes before x afterwards.
  EXPECT_EQ(a.add_alias("x", 1), 1);
  EXPECT_EQ(a.add_alias("y", 2), 2);
  DastAliasResult b;
  b.add_alias("z", 3);
  // Merging moves the nodes: those of b go behind those of a, and b is left empty, so no node
  // belongs to two results.
  a.merge_results(&b);
  EXPECT_EQ(a.count, 3);
  EXPECT_EQ(b.count, 0);
  EXPECT_EQ(b.aliases, nullptr);
  EXPECT_EQ(pairs_of(a), (Pairs{{"y", 2}, {"x", 1}, {"z", 3}}));
  // The original and the frequency are written into the aliases already in the list, so these
  // calls come after the adding and the merging. The alias number stays -1 until a mapping is
  // made.
  a.add_original_string("orig");
  a.add_original_frequency(42);
  for (const GeneratedAlias* g = a.aliases; g; g = g->next) {
    EXPECT_STREQ(g->original, "orig");
    EXPECT_EQ(g->frequency, 42);
    EXPECT_EQ(g->alias_number, -1);
  }
  // Detaching hands the nodes to the caller, who has to delete them. The next pointer is fetched
  // before its node is deleted.
  GeneratedAlias* list = a.detach_aliases();
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.aliases, nullptr);
  while (list) {
    GeneratedAlias* next = list->next;
    delete list;
    list = next;
  }
  // A result can be used again after detaching; clean then frees what it still owns and resets it.
  a.add_alias("w", 0);
  a.clean();
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.aliases, nullptr);
}

namespace {

// A plain copy of one node of the set. The originals are a multiset because a value that gives the
// same pair twice stands in the chain twice.
struct Node {
  std::string alias;
  int penalty;
  std::multiset<std::string> originals;
};

// A node is a chain linked through next whose aliases share text and penalty and differ in their
// original. The nodes come out ordered by alias and then by penalty, which the tests rely on.
std::vector<Node> nodes_of(const AliasSet& set) {
  std::vector<Node> out;
  set.for_each_node([&](GeneratedAlias* head) {
    Node n{head->alias, head->penalty, {}};
    for (GeneratedAlias* a = head; a; a = a->next) {
      EXPECT_STREQ(a->alias, head->alias);
      EXPECT_EQ(a->penalty, head->penalty);
      n.originals.insert(a->original);
    }
    out.push_back(n);
    return 0;
  });
  return out;
}

// The set keeps the strings by pointer: they live in `arena`, as in a generator's.
void add_value(AliasSet* set, StrAvlTree<int64_t>* values, AceAttach* arena, const char* original,
               int64_t count, const Pairs& aliases) {
  // The order matters: aliases first, since the original and the count are set on those present,
  // and the set last, since it takes the aliases over and leaves the result empty. The values tree
  // may be null; the alias strings are then not entered anywhere.
  DastAliasResult r;
  for (const auto& [alias, penalty] : aliases) r.add_alias(arena->attach(alias.c_str()), penalty);
  r.add_original_string(arena->attach(original));
  r.add_original_frequency(count);
  r.add_to_alias_set(set, values);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.aliases, nullptr);
}

}  // namespace

// Two values giving the same alias with the same penalty share one node; another penalty makes
// another node. Every alias string enters the values with count 0, a value keeps its count.
TEST(AliasSet, EqualPairsShareANode) {
  // The arena is declared before the set and so is destroyed after it, which keeps the strings
  // alive for as long as the set points to them.
  AceAttach arena;
  AliasSet set;
  StrAvlTree<int64_t> values;
  values["Karl-Heinz"] = 5;
  values["Heinz-Karl"] = 2;
  values["Heinz"] = 7;
  add_value(&set, &values, &arena, "Karl-Heinz", 5, {{"Karl", 1}, {"Heinz", 2}});
  add_value(&set, &values, &arena, "Heinz-Karl", 2, {{"Heinz", 2}, {"Karl", 3}});
  // Four pairs make three nodes: (Heinz, 2) comes from both values and is shared, while (Karl, 1)
  // and (Karl, 3) differ in penalty.
  EXPECT_EQ(set.count, 3);
  std::vector<Node> nodes = nodes_of(set);
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].alias, "Heinz");
  EXPECT_EQ(nodes[0].penalty, 2);
  EXPECT_EQ(nodes[0].originals, (std::multiset<std::string>{"Heinz-Karl", "Karl-Heinz"}));
  EXPECT_EQ(nodes[1].alias, "Karl");
  EXPECT_EQ(nodes[1].penalty, 1);
  EXPECT_EQ(nodes[1].originals, (std::multiset<std::string>{"Karl-Heinz"}));
  EXPECT_EQ(nodes[2].penalty, 3);
  EXPECT_EQ(nodes[2].originals, (std::multiset<std::string>{"Heinz-Karl"}));
  // "Karl" was no value before and enters with 0. "Heinz" was one with count 7 and keeps it,
  // although it is an alias too. With the two hyphenated names that makes four entries.
  EXPECT_EQ(values.get("Karl"), 0);
  EXPECT_EQ(values.get("Heinz"), 7);
  EXPECT_EQ(values.get("Karl-Heinz"), 5);
  EXPECT_EQ(values.count, 4);
}

// The mapping against a plain model: nodes numbered in (alias, penalty) order from the first
// number, the pairs (number, penalty) under each alias entry, the numbers under each original.
TEST(AliasSet, MappingMatchesAPlainModel) {
  // The fixed seed makes each run go through the same 40 rounds, so the round number in a failure
  // is enough to find it again.
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    const char* pool[] = {"ab", "b", "ba", "abc", "c", "ca", "bb", "a"};
    std::map<std::string, Pairs> generated;  // original -> its aliases
    int originals = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < originals; ++i) {
      // Up to 12 draws from 20 names can repeat a name; its aliases then collect under one
      // original. The pool is small too, so shared nodes and repeated pairs turn up, and an
      // original may also have no alias.
      std::string original = "v" + std::to_string(rng() % 20);
      Pairs& aliases = generated[original];
      int n = static_cast<int>(rng() % 5);
      for (int k = 0; k < n; ++k)
        aliases.emplace_back(pool[rng() % 8], static_cast<int>(rng() % 3));
    }
    // The model and the set.
    std::map<std::pair<std::string, int>, std::multiset<std::string>> model;
    AceAttach arena;
    AliasSet set;
    StrAvlTree<int64_t> values;
    for (const auto& [original, aliases] : generated) {
      values[original.c_str()] = 1;
      for (const auto& p : aliases) model[p].insert(original);
      add_value(&set, &values, &arena, original.c_str(), 1, aliases);
    }
    // The set counts nodes and not aliases, just as the model has one entry for a pair however
    // many originals give it.
    ASSERT_EQ(set.count, static_cast<int32_t>(model.size()));

    TempDir dir;
    const std::string path = dir.file("strings.txt");
    {
      // The inner scope closes the stream, so the strings are in the file before the storage is
      // built from it.
      std::ofstream out(path);
      values.for_each([&](const char* key, int64_t) {
        out << key << "\n";
        return 0;
      });
    }
    auto storage = DastStringStorage::create_array_storage(path.c_str());
    ASSERT_NE(storage, nullptr);

    // Numbering starts at a random value from 1000 on, so a node number mistaken for an index or a
    // string id does not match by chance.
    const uint32_t first = 1000 + static_cast<uint32_t>(rng() % 100);
    AceBulk bulk(100000);
    AVLMap<AceBulk::List*> alias_map;
    std::vector<AceBulk::List*> lists = set.create_mapping(first, storage.get(), &bulk, &alias_map);
    // The lists are indexed by string id and have one entry more than the storage has strings.
    ASSERT_EQ(lists.size(), static_cast<size_t>(storage->count()) + 1);

    std::map<int64_t, std::vector<uint32_t>> expected_pairs;
    std::map<int64_t, std::vector<uint32_t>> expected_lists;
    uint32_t number = first;
    for (const auto& [pair, origs] : model) {
      // An alias entry holds number and penalty in turn. If "b" has penalties 0 and 2 and its
      // nodes are numbered 1003 and 1004, the list is 1003, 0, 1004, 2.
      auto& pairs = expected_pairs[storage->get_id(pair.first.c_str())];
      pairs.push_back(number);
      pairs.push_back(static_cast<uint32_t>(pair.second));
      // An original that gave a pair twice gets the node number twice, since the multiset keeps
      // both.
      for (const std::string& o : origs)
        expected_lists[storage->get_id(o.c_str())].push_back(number);
      ++number;
    }
    std::map<int64_t, std::vector<uint32_t>> got_pairs;
    alias_map.for_each([&](long long id, AceBulk::List* list) {
      got_pairs[id].assign(list->ids(), list->ids() + list->count);
      return 0;
    });
    EXPECT_EQ(got_pairs, expected_pairs) << round;
    std::map<int64_t, std::vector<uint32_t>> got_lists;
    for (size_t id = 0; id < lists.size(); ++id) {
      // A string without aliases of its own has no list, and the model has no entry for it either,
      // so it is skipped and not recorded as empty.
      if (!lists[id]) continue;
      std::vector<uint32_t> ids(lists[id]->ids(), lists[id]->ids() + lists[id]->count);
      std::sort(ids.begin(), ids.end());  // within one node the chain order is free
      got_lists[static_cast<int64_t>(id)] = ids;
    }
    EXPECT_EQ(got_lists, expected_lists) << round;
    // Every alias of a chain carries its node's number.
    number = first;
    set.for_each_node([&](GeneratedAlias* head) {
      for (GeneratedAlias* a = head; a; a = a->next)
        EXPECT_EQ(a->alias_number, static_cast<int32_t>(number));
      ++number;
      return 0;
    });
  }
}

TEST(AliasSet, MappingFailsForAStringOutsideTheStorage) {
  TempDir dir;
  const std::string path = dir.file("strings.txt");
  std::ofstream(path) << "Karl\nKarl-Heinz\n";
  auto storage = DastStringStorage::create_array_storage(path.c_str());
  ASSERT_NE(storage, nullptr);
  AceAttach arena;
  AliasSet set;
  // No values tree is passed, and the file written above has just the two other strings, so the
  // lookup of this alias has to fail.
  add_value(&set, nullptr, &arena, "Karl-Heinz", 1, {{"Heinz", 2}});  // "Heinz" not in the storage
  AceBulk bulk(100000);
  AVLMap<AceBulk::List*> alias_map;
  CaptureDefault capture;
  // An empty vector is the sign of failure. It cannot be mistaken for a result, because a
  // successful mapping has at least one entry.
  EXPECT_TRUE(set.create_mapping(10, storage.get(), &bulk, &alias_map).empty());
  EXPECT_NE(capture.all().find("ERROR"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The alias cache

TEST(DastAliasCache, CachedLinesAnswerWithoutGenerating) {
  TempDir dir;
  // A line holds the value and then alias and penalty in turn, separated by TABs. "Xaver" alone
  // records that the value has no aliases, which is an answer and not a miss.
  std::ofstream(dir.file("first.alias.cache")) << "Maier\tMeier\t5\nXaver\nOtto\tO\t0\tOt\t17\n";
  TestScriptGenerator gen("test:split");
  // The return value is the number of values read from the file.
  EXPECT_EQ(gen.activate_cache(dir.path().c_str(), "first", nullptr), 3);
  // The counter belongs to the class and runs on across tests, so the difference is what counts.
  const int before = TestScriptGenerator::generate_calls;
  EXPECT_EQ(aliases_of(&gen, "Maier"), (Pairs{{"Meier", 5}}));
  DastAliasResult none;
  EXPECT_EQ(gen.alias_cache_lookup("Xaver", &none), 0);
  EXPECT_EQ(none.count, 0);
  // Aliases from the cache keep the order of the line; they are not turned round as by adding them
  // one after another.
  EXPECT_EQ(aliases_of(&gen, "Otto"), (Pairs{{"O", 0}, {"Ot", 17}}));
  EXPECT_EQ(TestScriptGenerator::generate_calls, before);
  EXPECT_EQ(aliases_of(&gen, "Karl Heinz"), (Pairs{{"Heinz", 2}, {"Karl", 1}}));
  EXPECT_EQ(TestScriptGenerator::generate_calls, before + 1);
  // Writing is off: the file is as it was.
  EXPECT_EQ(slurp(dir.file("first.alias.cache")), "Maier\tMeier\t5\nXaver\nOtto\tO\t0\tOt\t17\n");
  // With an active cache and writing off, storing is no error: 0 says that no line was written.
  EXPECT_EQ(gen.cache("x", &none), 0);
}

// A malformed line ends the reading; what was read before it stays cached.
TEST(DastAliasCache, MalformedLineEndsTheReading) {
  std::string wide = "W";
  // This line carries 256 pairs, the most that are accepted; the case with one more pair is
  // malformed.
  for (int i = 0; i < 256; ++i) wide += "\ta" + std::to_string(i) + "\t" + std::to_string(i);
  struct Case {
    std::string line;
    bool good;
  };
  // A penalty is digits only, from 0 to 2147483647. 4294967301 is 2^32 + 5 and would turn into 5
  // if cut to 32 bits, so the range has to be checked before narrowing. Leading zeros, an empty
  // alias and a CR before the line end are accepted.
  const Case cases[] = {{"A\tB", false},
                        {"A\tB\t-1", false},
                        {"A\tB\t5x", false},
                        {"A\tB\t", false},
                        {"A\tB\t+5", false},
                        {"A\tB\t 5", false},
                        {"A\tB\t4294967301", false},
                        {"A\tB\t2147483648", false},
                        {"A\tB\t2147483647", true},
                        {"A\tB\t007", true},
                        {"A\t\t0", true},
                        {wide, true},
                        {wide + "\tx\t1", false},
                        {std::string("A\tB\0\t1", 6), false},
                        {"A\tB\t1\r", true}};
  for (const Case& c : cases) {
    TempDir dir;
    // The tested line stands between two good ones: accepted, it gives 3 values; malformed, it
    // leaves just "Maier", since "Xaver" behind it is no longer read. Binary mode writes the CR
    // and the NUL unchanged.
    std::ofstream(dir.file("f.alias.cache"), std::ios::binary) << "Maier\tMeier\t5\n"
                                                               << c.line << "\nXaver\n";
    TestScriptGenerator gen("test:split");
    EXPECT_EQ(gen.activate_cache(dir.path().c_str(), "f", nullptr), c.good ? 3 : 1) << c.line;
    DastAliasResult r;
    EXPECT_EQ(gen.alias_cache_lookup("Maier", &r), 0) << c.line;
    EXPECT_EQ(pairs_of(r), (Pairs{{"Meier", 5}}));
    DastAliasResult x;
    EXPECT_EQ(gen.alias_cache_lookup("Xaver", &x), c.good ? 0 : -1) << c.line;
  }
  // 256 aliases are read in full.
  TempDir dir;
  std::ofstream(dir.file("w.alias.cache")) << wide << "\n";
  TestScriptGenerator gen("test:split");
  ASSERT_EQ(gen.activate_cache(dir.path().c_str(), "w", nullptr), 1);
  DastAliasResult r;
  ASSERT_EQ(gen.alias_cache_lookup("W", &r), 0);
  EXPECT_EQ(r.count, 256);
  EXPECT_EQ(pairs_of(r).front(), (std::pair<std::string, int>{"a0", 0}));
  EXPECT_EQ(pairs_of(r).back(), (std::pair<std::string, int>{"a255", 255}));
}

// Random files over the characters that matter to the line rules read as a plain parser reads
// them, and what was cached appends and reads back the same.
TEST(DastAliasCache, RandomFilesReadLikeAPlainParser) {
  std::mt19937 rng(5);
  // TAB is listed twice to make it twice as likely, since lines without it hold no pairs.
  const char alphabet[] = {'a', 'b', '\t', '\t', '\n', '\r', '0', '7', '-', '\0', ' '};
  int cached = 0;
  for (int round = 0; round < 120; ++round) {
    std::string text;
    int n = static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) text += alphabet[rng() % sizeof alphabet];
    // Mostly well-formed lines in front, so that the reading gets somewhere.
    std::string good = "m" + std::to_string(round) + "\tx\t" + std::to_string(rng() % 9) + "\n";
    // The good line ends in its own line end and its value has the round number in it, so the
    // random text behind it cannot change it.
    text = good + text;
    cached += alias_cache_fuzz::run(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  // The leading lines account for one per round, 120 in all, so a larger sum shows that random
  // text was accepted somewhere too.
  EXPECT_GT(cached, 120);
}

// With writing on, the generated results are appended and a later generator reads back the
// same aliases in the same order; a second session appends behind the first.
TEST(DastAliasCache, AppendedLinesReadBackEqual) {
  WriteCache on;
  TempDir dir;
  // Besides plain names there are a value with two blanks in a row and the empty value; both must
  // survive the trip through the file.
  const char* values[] = {"Karl Heinz", "Maier", "a b c d", "x  y", ""};
  std::map<std::string, Pairs> generated;
  {
    TestScriptGenerator gen("test:split");
    EXPECT_EQ(gen.activate_cache(dir.path().c_str(), "names", nullptr), 0);
    for (const char* v : values) {
      DastAliasResult r;
      ASSERT_EQ(gen.alias_cache_lookup(v, &r), -1);
      gen.generate_aliases(v, &r, nullptr);
      // A return of 1 means that the line was written; the refused results below give 0, which is
      // not the -1 of a generator without a cache.
      EXPECT_EQ(gen.cache(v, &r), 1) << v;
      generated[v] = pairs_of(r);
    }
    // A value with a TAB cannot be one line and is not written.
    DastAliasResult r;
    gen.generate_aliases("tab\there", &r, nullptr);
    EXPECT_EQ(gen.cache("tab\there", &r), 0);
    // Nor are results that would end the reading of every later session.
    DastAliasResult negative;
    negative.add_alias("m", -2);
    EXPECT_EQ(gen.cache("Minus", &negative), 0);
    DastAliasResult wide;
    // The loop runs up to and including the limit, so the result has one alias too many.
    for (int k = 0; k <= DastAliasGenCache::kMaxAliases; ++k) wide.add_alias("w", k);
    EXPECT_EQ(gen.cache("Wide", &wide), 0);
    DastAliasResult line_end;
    line_end.add_alias("a\nb", 1);
    EXPECT_EQ(gen.cache("Lf", &line_end), 0);
  }
  // The line lists the aliases in the order of the result, so reading it gives the same order
  // again. The 25 characters compared are the whole first entry.
  EXPECT_EQ(slurp(dir.file("names.alias.cache")).substr(0, 25), "Karl Heinz\tHeinz\t2\tKarl\t1");
  {
    TestScriptGenerator gen("test:split");
    // With another base the generator would give other penalties, 10 and 11 in place of 1 and 2,
    // so equal results below can only come from the file.
    gen.configure("-base 10", nullptr);
    // Five of the values were written, the empty one included; the four refused ones left no line.
    EXPECT_EQ(gen.activate_cache(dir.path().c_str(), "names", nullptr), 5);
    const int before = TestScriptGenerator::generate_calls;
    for (const char* v : values) EXPECT_EQ(aliases_of(&gen, v), generated[v]) << v;
    EXPECT_EQ(TestScriptGenerator::generate_calls, before);
    generated["new one"] = aliases_of(&gen, "new one");
    EXPECT_EQ(generated["new one"], (Pairs{{"one", 11}, {"new", 10}}));
  }
  TestScriptGenerator gen("test:split");
  // The five old lines and the one for "new one" are read. This generator has its default base, so
  // the penalties 11 and 10 also have to come from the file.
  EXPECT_EQ(gen.activate_cache(dir.path().c_str(), "names", nullptr), 6);
  for (const auto& [v, pairs] : generated) EXPECT_EQ(aliases_of(&gen, v.c_str()), pairs) << v;
}

// A last line cut off without its line end does not swallow the first appended line.
TEST(DastAliasCache, AppendsBehindAnUnterminatedLastLine) {
  WriteCache on;
  TempDir dir;
  std::ofstream(dir.file("u.alias.cache")) << "Maier\tMeier\t5";
  {
    TestScriptGenerator gen("test:split");
    // A last line without line end counts when it is well formed.
    EXPECT_EQ(gen.activate_cache(dir.path().c_str(), "u", nullptr), 1);
    EXPECT_EQ(aliases_of(&gen, "Otto Karl"), (Pairs{{"Karl", 2}, {"Otto", 1}}));
  }
  // The missing line end is added before the new entry; without it "Otto Karl" would run into the
  // penalty of "Maier".
  EXPECT_EQ(slurp(dir.file("u.alias.cache")), "Maier\tMeier\t5\nOtto Karl\tKarl\t2\tOtto\t1\n");
  TestScriptGenerator gen("test:split");
  EXPECT_EQ(gen.activate_cache(dir.path().c_str(), "u", nullptr), 2);
}

// Appending behind a malformed line would write lines that are never read again: such a file
// only answers. A malformed last line without line end is a write cut short and is cut off.
TEST(DastAliasCache, NothingIsAppendedBehindAMalformedLine) {
  // The malformed line ends in a line end here, so it is no write cut short and the file has to
  // stay as it is.
  const std::string bad = "Maier\tMeier\t5\nA\tB\t-1\nXaver\n";
  for (bool writing : {false, true}) {
    WriteCache setting(writing);
    TempDir dir;
    std::ofstream(dir.file("b.alias.cache")) << bad;
    TestScriptGenerator gen("test:split");
    CaptureReporter rep;
    EXPECT_EQ(gen.activate_cache(dir.path().c_str(), "b", &rep), 1);
    ASSERT_EQ(rep.lines.size(), 1u);
    // The message gives the file and the line number counted from 1, and mentions appending just
    // when writing was asked for.
    EXPECT_EQ(rep.lines[0].text,
              "Alias cache file '" + dir.file("b.alias.cache") +
                  "': line 2 is malformed; it and the lines after it are not used" +
                  (writing ? " and nothing is appended\n" : "\n"));
    EXPECT_EQ(aliases_of(&gen, "Otto"), (Pairs{{"Otto", 1}}));
    DastAliasResult r;
    // Storing gives 0 in both rounds: with writing off there is nothing to do, and with writing on
    // the malformed line forbids it. The generator goes on making aliases.
    EXPECT_EQ(gen.cache("Otto", &r), 0);
    EXPECT_EQ(slurp(dir.file("b.alias.cache")), bad);
  }
  WriteCache on;
  TempDir dir;
  // "Otto" has an alias but no penalty and no line end, as if the write had stopped there.
  std::ofstream(dir.file("t.alias.cache")) << "Maier\tMeier\t5\nOtto\tO";
  {
    TestScriptGenerator gen("test:split");
    CaptureReporter rep;
    EXPECT_EQ(gen.activate_cache(dir.path().c_str(), "t", &rep), 1);
    // Cutting off such a rest is not reported. The new entry for "Otto" then takes its place
    // directly behind the line for "Maier".
    EXPECT_TRUE(rep.lines.empty()) << rep.all();
    EXPECT_EQ(aliases_of(&gen, "Otto"), (Pairs{{"Otto", 1}}));
  }
  EXPECT_EQ(slurp(dir.file("t.alias.cache")), "Maier\tMeier\t5\nOtto\tOtto\t1\n");
}

TEST(DastAliasCache, RefusedNamesAndGeneratorsWithoutCache) {
  TempDir dir;
  TestScriptGenerator gen("test:split");
  for (const char* name : {"../x", "", "a/b", ".."}) {
    CaptureReporter rep;
    EXPECT_EQ(gen.activate_cache(dir.path().c_str(), name, &rep), -1) << name;
    EXPECT_NE(rep.all().find("Refusing alias cache name"), std::string::npos) << name;
  }
  DastAliasResult r;
  // After refused names the generator still has no cache, so both calls give -1 and not the 0 of
  // an active cache that does not write.
  EXPECT_EQ(gen.alias_cache_lookup("Maier", &r), -1);
  EXPECT_EQ(gen.cache("Maier", &r), -1);
  // No file and writing off: an empty cache, and no file is made.
  EXPECT_EQ(gen.activate_cache(dir.path().c_str(), "none", nullptr), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.alias.cache")));
  EXPECT_EQ(gen.cache("Maier", &r), 0);

  TestNativeGenerator native;
  // The file exists and is well formed, so the -1 below comes from the generator having no cache
  // and not from the reading.
  std::ofstream(dir.file("n.alias.cache")) << "Maier\tMeier\t5\n";
  EXPECT_EQ(native.activate_cache(dir.path().c_str(), "n", nullptr), -1);
  EXPECT_EQ(native.alias_cache_lookup("Maier", &r), -1);
  EXPECT_EQ(native.cache("Maier", &r), -1);
  EXPECT_TRUE(native.is_parallelizable());
}

// ---------------------------------------------------------------------------------------------
// Factories and creation

// Factories are asked by descending priority, equal priorities in the order of registration; a
// second registration changes nothing; the first generator made wins.
TEST(DastAliasFactories, AskedByPriority) {
  std::vector<std::string> asked;
  ScopedScriptFactory p5(5, "p5", &asked);
  ScopedScriptFactory p10a(10, "p10a", &asked);
  ScopedScriptFactory p10b(10, "p10b", &asked);
  EXPECT_EQ(DastAliasScriptingGenerator::register_factory(p10a.factory()), 0);
  // No factory makes anything for this command, so the search runs through all of them and records
  // the whole order.
  EXPECT_EQ(DastAliasScriptingGenerator::factory(nullptr, "unknown"), nullptr);
  std::vector<std::string> own;
  // Other factories may be registered in the same program, so just the tags of this test are
  // compared. "p10a" standing there once also shows that the second registration added nothing.
  for (const std::string& t : asked)
    if (t[0] == 'p') own.push_back(t);
  EXPECT_EQ(own, (std::vector<std::string>{"p10a", "p10b", "p5"}));

  asked.clear();
  std::unique_ptr<DastAliasScriptingGenerator> made =
      DastAliasScriptingGenerator::factory("cfg", "test:split");
  ASSERT_NE(made, nullptr);
  // The first factory asked makes the generator, so neither "p10b" nor "p5" is asked any more.
  EXPECT_EQ(asked, (std::vector<std::string>{"p10a"}));
  CaptureDefault quiet;
  EXPECT_EQ(DastAliasScriptingGenerator::register_factory(nullptr), -1);
  // A factory with nothing filled in is refused like a null one, and since it was not registered,
  // removing it fails as well.
  DastAliasScriptingGenerator::Factory empty;
  EXPECT_EQ(DastAliasScriptingGenerator::register_factory(&empty), -1);
  EXPECT_EQ(DastAliasScriptingGenerator::unregister_factory(&empty), -1);
}

TEST(DastAliasFactories, CreatingFromAConfiguration) {
  ScopedScriptFactory engine(1);
  ScopedNative email(DastAliasGenerator::EMAIL);
  CaptureReporter rep;
  EXPECT_EQ(DastAliasGenerator::factory(nullptr, &rep), nullptr);

  AliasGenConfig native = AliasGenConfig::assign("native", "email", "-x 1", nullptr, nullptr);
  auto gen = DastAliasGenerator::factory(&native, &rep);
  ASSERT_NE(gen, nullptr);
  // The stored options have reached the generator, so the factory also configures what it makes.
  EXPECT_EQ(static_cast<TestNativeGenerator*>(gen.get())->options, "-x 1");
  AliasGenConfig unknown = AliasGenConfig::assign("native", "NOSUCH", nullptr, nullptr, nullptr);
  EXPECT_EQ(DastAliasGenerator::factory(&unknown, &rep), nullptr);
  AliasGenConfig unregistered =
      AliasGenConfig::assign("native", "STREET", nullptr, nullptr, nullptr);
  // The street generator may be registered by its own code in the same program; the case applies
  // only when it is not.
  if (!DastAliasGenerator::get_native(DastAliasGenerator::STREET)) {
    EXPECT_EQ(DastAliasGenerator::factory(&unregistered, &rep), nullptr);
  }

  AliasGenConfig script =
      AliasGenConfig::assign("scripting", nullptr, "-base 4", "cfg", "test:split");
  gen = DastAliasGenerator::factory(&script, &rep);
  ASSERT_NE(gen, nullptr);
  DastAliasResult r;
  EXPECT_SETUP(gen->generate_aliases("a b", &r, nullptr));
  // Penalties count up from the base in the order of the words: "a" gets 4 and "b" gets 5, and the
  // newer one stands in front.
  EXPECT_EQ(pairs_of(r), (Pairs{{"b", 5}, {"a", 4}}));
  // A failing configure is the generator's to report; the generator is returned all the same.
  AliasGenConfig failing = AliasGenConfig::assign("scripting", nullptr, "-fail", "", "test:split");
  EXPECT_NE(DastAliasGenerator::factory(&failing, &rep), nullptr);
  for (const char* command : {"", "unknown"}) {
    AliasGenConfig c = AliasGenConfig::assign("scripting", nullptr, nullptr, "cfg", command);
    EXPECT_EQ(DastAliasGenerator::factory(&c, &rep), nullptr) << command;
  }
  // An absent command gives null just like the empty and the unknown one.
  AliasGenConfig absent = AliasGenConfig::assign("scripting", nullptr, nullptr, "cfg", nullptr);
  EXPECT_EQ(DastAliasGenerator::factory(&absent, &rep), nullptr);
  // None of the calls above left a line with this reporter, so a caller learns of a missing
  // generator from the null pointer alone.
  EXPECT_TRUE(rep.lines.empty()) << rep.all();
}

// A scripted configuration read from a file runs only while scripts are trusted; one assigned
// in the process always does.
TEST(DastAliasFactories, ScriptsFromAFileNeedTrust) {
  ScopedScriptFactory engine(1);
  AliasGenConfig assigned = AliasGenConfig::assign("scripting", nullptr, nullptr, "", "test:split");
  // Writing to a buffer and reading back sets from_file the way a stored configuration gets it,
  // without a file on disk.
  alignas(8) char buffer[256] = {};
  AceFile out;
  out.init_write(buffer, sizeof buffer);
  EXPECT_SETUP(assigned.write(&out));
  AliasGenConfig read;
  AceFile in;
  EXPECT_TRUE(succeeded(in.init_read(buffer, out.get_position())));
  ASSERT_EQ(read.read(&in), 0);
  ASSERT_TRUE(read.from_file);
  // The copy keeps the from_file mark, so the loop below expects the same refusal for both.
  std::unique_ptr<AliasGenConfig> copy = read.copy();

  EXPECT_FALSE(DastAliasGenerator::trusted_scripts());
  for (const AliasGenConfig* c : {&read, copy.get()}) {
    CaptureReporter rep;
    EXPECT_EQ(DastAliasGenerator::factory(c, &rep, "street"), nullptr);
    ASSERT_EQ(rep.lines.size(), 1u);
    // The warning names the field passed as third argument, so that the user can tell which
    // configuration was left out.
    EXPECT_NE(rep.lines[0].text.find("field 'street'"), std::string::npos);
    EXPECT_EQ(rep.lines[0].event, AceReporter::kWarningEvent);
  }
  CaptureReporter rep;
  EXPECT_NE(DastAliasGenerator::factory(&assigned, &rep, "street"), nullptr);
  {
    // The setting holds for this scope and lets the same configuration through that was refused
    // above.
    ScopedTrustedScripts trust(true);
    EXPECT_NE(DastAliasGenerator::factory(&read, &rep, "street"), nullptr);
  }
  EXPECT_TRUE(rep.lines.empty()) << rep.all();
  // A built-in configuration from a file needs no trust.
  ScopedNative email(DastAliasGenerator::EMAIL);
  AliasGenConfig native = AliasGenConfig::assign("native", "EMAIL", nullptr, nullptr, nullptr);
  native.from_file = true;
  EXPECT_NE(DastAliasGenerator::factory(&native, &rep, "mail"), nullptr);
}

TEST(DastAliasFactories, ParallelizableByConfigurationKind) {
  ScopedScriptFactory engine(1);
  // Takes the config by value, so the mark is set on a copy and the cases stay independent.
  auto from_file = [](AliasGenConfig c) {
    c.from_file = true;
    return c;
  };
  struct Case {
    const char* what;
    AliasGenConfig config;
    bool trusted;
    bool parallel;
  };
  // A serial script from a file counts as parallel while trust is off, since the factory then
  // makes no generator whose code would have to run alone. A script without a usable command or
  // factory counts as serial, an unknown native name as parallel.
  const Case cases[] = {
      {"native", AliasGenConfig::assign("native", "STREET", nullptr, nullptr, nullptr), false,
       true},
      {"unknown native", AliasGenConfig::assign("native", "NOSUCH", nullptr, nullptr, nullptr),
       false, true},
      {"empty command", AliasGenConfig::assign("scripting", nullptr, nullptr, "c", ""), false,
       false},
      {"absent command", AliasGenConfig::assign("scripting", nullptr, nullptr, "c", nullptr), false,
       false},
      {"parallel script", AliasGenConfig::assign("scripting", nullptr, nullptr, "", "test:split"),
       false, true},
      {"serial script",
       AliasGenConfig::assign("scripting", nullptr, nullptr, "", "test:split:serial"), false,
       false},
      {"no factory", AliasGenConfig::assign("scripting", nullptr, nullptr, "", "unknown"), false,
       false},
      {"untrusted serial script",
       from_file(AliasGenConfig::assign("scripting", nullptr, nullptr, "", "test:split:serial")),
       false, true},
      {"trusted serial script",
       from_file(AliasGenConfig::assign("scripting", nullptr, nullptr, "", "test:split:serial")),
       true, false},
  };
  EXPECT_TRUE(DastAliasGenerator::is_parallelizable(nullptr));
  for (const Case& c : cases) {
    // The scope lies inside the loop, so each case sees its own setting and not that of the case
    // before.
    ScopedTrustedScripts trust(c.trusted);
    EXPECT_EQ(DastAliasGenerator::is_parallelizable(&c.config), c.parallel) << c.what;
  }
  EXPECT_TRUE(DastAliasScriptingGenerator::is_parallelizable_scripting("", "test:split"));
  EXPECT_FALSE(DastAliasScriptingGenerator::is_parallelizable_scripting("", "test:split:serial"));
  EXPECT_FALSE(DastAliasScriptingGenerator::is_parallelizable_scripting("", "unknown"));
  DastWrapAliasGenerator wrapper("test:split:serial");
  // Before init nothing is wrapped and the answer is false; after it the wrapped generator
  // decides, as the parallel one below shows.
  EXPECT_FALSE(wrapper.is_parallelizable());
  ASSERT_EQ(wrapper.init(), 0);
  EXPECT_FALSE(wrapper.is_parallelizable());
  DastWrapAliasGenerator parallel("test:split");
  ASSERT_EQ(parallel.init(), 0);
  EXPECT_TRUE(parallel.is_parallelizable());
}

TEST(DastAliasFactories, DefaultsOfBuiltInGenerators) {
  CaptureReporter rep;
  EXPECT_EQ(DastAliasGenerator::get_defaults("NOSUCH", &rep), nullptr);
  ASSERT_EQ(rep.lines.size(), 1u);
  EXPECT_EQ(rep.lines[0].text, "Unrecognized Alias Generator: 'NOSUCH'\n");
  EXPECT_EQ(rep.lines[0].event, AceReporter::kWarningEvent);
  rep.clear();
  {
    ScopedNative street(DastAliasGenerator::STREET);
    EXPECT_STREQ(DastAliasGenerator::get_defaults("Street", &rep), ScopedNative::kDefaults);
  }
  EXPECT_TRUE(rep.lines.empty());
  CaptureDefault quiet;
  // The keys run from 0 to 4, so 5 and -1 lie just outside at either end.
  EXPECT_EQ(DastAliasGenerator::register_native(5, nullptr, nullptr), -1);
  EXPECT_EQ(DastAliasGenerator::register_native(-1, nullptr, nullptr), -1);
}

// ---------------------------------------------------------------------------------------------
// The wrapper

TEST(DastWrapAliasGenerator, WrapsWhatTheFactoriesMakeForItsName) {
  CaptureReporter rep;
  DastWrapAliasGenerator missing("nosuch");
  // init takes no reporter, so it has to be set on the wrapper before the call for the warning to
  // arrive here.
  missing.reporter = &rep;
  EXPECT_EQ(missing.init(), -1);
  ASSERT_EQ(rep.lines.size(), 1u);
  EXPECT_EQ(rep.lines[0].text,
            "Could not initialize alias generator with name 'nosuch': Factory returned null\n");
  EXPECT_EQ(rep.lines[0].event, AceReporter::kWarningEvent);
  EXPECT_EQ(missing.wrapped(), nullptr);
  EXPECT_EQ(missing.clone(), nullptr);
  DastAliasResult r;
  {
    CaptureDefault quiet;
    // A wrapper whose init failed still exists and can be called: clone gives null, and generating
    // and configuring give a negative value.
    EXPECT_LT(missing.generate_aliases("a b", &r, nullptr), 0);
    EXPECT_LT(missing.configure("", nullptr), 0);
  }

  // The factory is registered only now, since the wrapper above was to find none for its name.
  ScopedScriptFactory engine(1);
  DastWrapAliasGenerator wrapper("test:split");
  ASSERT_EQ(wrapper.init(), 0);
  ASSERT_NE(wrapper.wrapped(), nullptr);
  EXPECT_EQ(static_cast<TestScriptGenerator*>(wrapper.wrapped())->command(), "test:split");
  EXPECT_EQ(wrapper.configure("-base 7", nullptr), 0);
  // Options given to the wrapper reach the wrapped generator: base 7 gives "a" 7 and "b" 8. The
  // return value is the number of aliases.
  EXPECT_EQ(wrapper.generate_aliases("a b", &r, nullptr), 2);
  EXPECT_EQ(pairs_of(r), (Pairs{{"b", 8}, {"a", 7}}));
  std::unique_ptr<DastAliasGenerator> clone = wrapper.clone();
  ASSERT_NE(clone, nullptr);
  auto* copy = static_cast<DastWrapAliasGenerator*>(clone.get());
  EXPECT_EQ(copy->name(), "test:split");
  // The clone has a wrapped generator of its own, so configuring one of the two leaves the other
  // alone.
  EXPECT_NE(copy->wrapped(), wrapper.wrapped());
  EXPECT_EQ(wrapper.make(nullptr, "test:split"), nullptr);
  // The wrapper keeps its own cache.
  TempDir dir;
  std::ofstream(dir.file("w.alias.cache")) << "Maier\tMeier\t5\n";
  // The cache is switched on at the wrapper itself, and the lookup there answers with the line
  // from the file, not with the "Maier" that splitting would give.
  EXPECT_EQ(wrapper.activate_cache(dir.path().c_str(), "w", nullptr), 1);
  EXPECT_EQ(aliases_of(&wrapper, "Maier"), (Pairs{{"Meier", 5}}));
}
