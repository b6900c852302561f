#include "kernel/tera/result/tera_synonym.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/store/tera_index.h"
#include "testing/capture_reporter.h"
#include "testing/temp_dir.h"

namespace {

using Pairs = std::map<uint32_t, std::vector<std::pair<uint32_t, int32_t>>>;

// Alias and string hooks over plain tables; the strings of entry n are "e<n>".
struct Hooks {
  explicit Hooks(const Pairs& pairs) {
    for (const auto& [key, list] : pairs)
      for (const auto& [entry, value] : list) {
        flat[key].push_back(entry);
        flat[key].push_back(static_cast<uint32_t>(value));
      }
    aliases = [this](uint32_t e) {
      auto it = flat.find(e);
      if (it == flat.end()) return TeraAliasList();
      return TeraAliasList(it->second.data(), static_cast<int>(it->second.size() / 2));
    };
    strings = [](uint32_t e, AceAttach* arena) -> const char* {
      return arena->attach(("e" + std::to_string(e)).c_str());
    };
  }
  std::map<uint32_t, std::vector<uint32_t>> flat;
  TeraAliasHook aliases;
  TeraStringHook strings;
};

struct Found {
  uint32_t entry;
  int quality;
  const char* text = "s";  // the candidate's string (null allowed)
};

std::unique_ptr<TeraResult> make_result(const std::vector<Found>& found) {
  auto result = std::make_unique<TeraResult>("q", 0, 1000, 255, nullptr);
  for (const auto& f : found) {
    TeraCand* c = TeraCand::create_entry_cand(static_cast<int>(f.entry));
    c->string = f.text;
    EXPECT_EQ(result->add(f.quality, c), 1);
  }
  return result;
}

// (entry, quality, string) of every candidate, sorted.
using Seen = std::multiset<std::tuple<uint32_t, int, std::string>>;

Seen seen(const TeraResult& result) {
  Seen out;
  for (const TeraCandGroup& g : result.group_list())
    for (const TeraCand& c : g)
      out.insert({static_cast<uint32_t>(c.num), g.qual, c.shown_string()});
  return out;
}

// (entry, quality) alone.
std::multiset<std::pair<uint32_t, int>> qualities(const TeraResult& result) {
  std::multiset<std::pair<uint32_t, int>> out;
  for (const auto& [e, q, s] : seen(result)) out.insert({e, q});
  return out;
}

}  // namespace

TEST(TeraAliasMap, LimitArithmetic) {
  struct Case {
    int value, q, cap;
  };
  const Case cases[] = {{-100, 255, 155}, {-100, 200, 210}, {-1, 200, 255},
                        {-255, 255, 0},   {-300, 255, 0},   {-1, 255, 254}};
  for (const auto& c : cases)
    EXPECT_EQ(TeraAliasMap::limit_of(c.value, c.q), c.cap) << c.value << " " << c.q;
}

TEST(TeraAliasMap, ResultFormCases) {
  using Q = std::multiset<std::pair<uint32_t, int>>;
  struct Case {
    const char* name;
    // In the order added. Groups are walked highest first, and within a group the candidate
    // added last comes first (a group adds at its head).
    std::vector<Found> found;
    Pairs pairs;
    int penalty;
    Q expected;
  };
  const Case cases[] = {
      {"no list: only duplicates go", {{5, 100}, {5, 90}, {6, 80}}, {}, 0, {{5, 100}, {6, 80}}},
      {"limit from a perfect find",
       {{1, 255}, {2, 200}},
       {{1, {{2, -100}}}},
       0,
       {{1, 255}, {2, 155}}},
      {"limit from a find at 200 does not bind below its source",
       {{1, 200}, {2, 199}},
       {{1, {{2, -100}}}},
       0,
       {{1, 200}, {2, 199}}},
      {"perfect self-find meets only the previous limit",
       {{2, 255}, {1, 255}},
       {{1, {{2, -100}}}},
       0,
       {{1, 255}, {2, 255}}},
      {"a capped finder's find is the source of its limit",
       {{0, 255}, {1, 250}, {2, 200}},
       {{0, {{1, -55}}}, {1, {{2, -300}}}},
       0,
       {{0, 255}, {1, 200}, {2, 200}}},
      {"below the lowest source the newest limit binds",
       {{1, 240}, {2, 230}, {3, 229}},
       {{1, {{3, -200}}}, {2, {{3, -250}}}},
       0,
       {{1, 240}, {2, 230}, {3, 30}}},
      {"at the lowest source the limit before it binds",
       {{1, 240}, {3, 230}, {2, 230}},
       {{1, {{3, -200}}}, {2, {{3, -250}}}},
       0,
       {{1, 240}, {2, 230}, {3, 70}}},
      {"capped to 0 is destroyed", {{1, 255}, {2, 100}}, {{1, {{2, -255}}}}, 0, {{1, 255}}},
      {"a limit acts only on later candidates",
       {{2, 250}, {1, 240}},
       {{1, {{2, -200}}}},
       0,
       {{2, 250}, {1, 240}}},
      {"found at 200 and offered at 200: once",
       {{1, 200}, {2, 200}},
       {{1, {{2, 0}}}},
       0,
       {{1, 200}, {2, 200}}},
      {"offered at 180 first, found at 200 later",
       {{1, 220}, {2, 200}},
       {{1, {{2, 40}}}},
       0,
       {{1, 220}, {2, 200}}},
      {"offered higher than found",
       {{1, 220}, {2, 150}},
       {{1, {{2, 20}}}},
       0,
       {{1, 220}, {2, 200}}},
      {"alias at 0 is not added", {{1, 100}}, {{1, {{2, 100}}}}, 0, {{1, 100}}},
      {"penalty takes the alias to 0", {{1, 100}}, {{1, {{2, 50}}}}, 50, {{1, 100}}},
      {"penalty leaves 1", {{1, 100}}, {{1, {{2, 50}}}}, 49, {{1, 100}, {2, 1}}},
      {"an alias of a limited finder is capped by the finder's limit",
       {{1, 255}, {2, 200}},
       {{1, {{2, -100}}}, {2, {{3, 0}}}},
       0,
       {{1, 255}, {2, 155}, {3, 155}}},
      {"best of several offers",
       {{1, 250}, {4, 240}},
       {{1, {{2, 30}}}, {4, {{2, 5}}}},
       0,
       {{1, 250}, {4, 240}, {2, 235}}},
  };
  for (const auto& c : cases) {
    Hooks hooks(c.pairs);
    auto result = make_result(c.found);
    EXPECT_EQ(TeraAliasMap::add_aliases(result.get(), &hooks.aliases, &hooks.strings, c.penalty),
              0);
    EXPECT_EQ(qualities(*result), c.expected) << c.name;
    EXPECT_EQ(result->get_num_cands(), static_cast<int>(c.expected.size())) << c.name;
  }
}

TEST(TeraAliasMap, ResultFormAliasStringsAndOtherCandidates) {
  Hooks hooks({{1, {{2, 10}}}, {3, {{4, 10}}}, {5, {{6, 10}}}});
  auto result = make_result({{1, 200, "one"}, {3, 190, ""}, {5, 180, nullptr}});
  // A resolved candidate takes no part.
  TeraCand* resolved = new TeraCand(77u, "rec");
  ASSERT_EQ(result->add(150, resolved), 1);
  TeraAliasMap::add_aliases(result.get(), &hooks.aliases, &hooks.strings, 0);
  Seen expected = {{1, 200, "one"},
                   {2, 190, "e2|one"},
                   {3, 190, "-BLANK-"},
                   {4, 180, "e4|-BLANK-"},
                   {5, 180, "%%%UNDEF%%%"},
                   {6, 170, "e6|%%%UNDEF%%%"},
                   {static_cast<uint32_t>(-1), 150, "rec"}};
  EXPECT_EQ(seen(*result), expected);
  // The result is left lowest first and its limits still act.
  EXPECT_EQ(result->groups->qual, 150);
}

TEST(TeraAliasMap, GraphFormLimitsHoldOverStretches) {
  struct Case {
    const char* name;
    TeraAliasEdge limited_edge;  // where entry 2 is found at 200
    int expected;                // its quality after
  };
  const Case cases[] = {
      {"before the stretch", {0, 2, nullptr}, 200},
      {"overlapping it", {3, 5, nullptr}, 60},
      {"inside it", {2, 3, nullptr}, 60},
      {"after it", {4, 6, nullptr}, 200},
  };
  for (const auto& c : cases) {
    // Entry 1 found at 250 over positions 2..4 limits entry 2 there to 510 - 200 - 250 = 60.
    Hooks hooks({{1, {{2, -200}}}});
    auto setter = make_result({{1, 250}});
    auto other = make_result({{2, 200}});
    TeraAliasEdge edges[] = {{2, 4, setter.get()},
                             {c.limited_edge.start, c.limited_edge.end, other.get()}};
    EXPECT_EQ(TeraAliasMap::add_aliases(edges, 2, &hooks.aliases, &hooks.strings, 0), 0);
    EXPECT_EQ(qualities(*other), (std::multiset<std::pair<uint32_t, int>>{{2, c.expected}}))
        << c.name;
    EXPECT_EQ(qualities(*setter), (std::multiset<std::pair<uint32_t, int>>{{1, 250}})) << c.name;
  }
  // At or above the threshold the stretch does not act.
  Hooks hooks({{1, {{2, -200}}}});
  auto setter = make_result({{1, 250}});
  auto same = make_result({{2, 250}});
  TeraAliasEdge edges[] = {{2, 4, setter.get()}, {3, 5, same.get()}};
  TeraAliasMap::add_aliases(edges, 2, &hooks.aliases, &hooks.strings, 0);
  EXPECT_EQ(qualities(*same), (std::multiset<std::pair<uint32_t, int>>{{2, 250}}));
}

TEST(TeraAliasMap, ScanGraphEdgesFromNodeToTarget) {
  // Edge results of a graph take no quality below 128.
  Hooks hooks({{1, {{2, -100}, {3, 20}}}});
  TeraScanGraph graph(0, "a b c d e", 0, 1000, 255, 0);
  ASSERT_EQ(graph.init(6), 6);
  auto put = [&](int from, int to, uint32_t entry, int q) {
    TeraCand* c = TeraCand::create_entry_cand(static_cast<int>(entry));
    c->string = "s";
    graph.find_or_create_edge(from, to, "q")->add_cand(q, c);
  };
  put(2, 4, 1, 250);
  put(0, 2, 2, 200);
  put(3, 5, 2, 200);
  put(3, 5, 2, 190);
  EXPECT_EQ(TeraAliasMap::add_aliases(&graph, &hooks.aliases, &hooks.strings, 0), 0);
  auto edge = [&](int from, int to) {
    return qualities(*graph.get_edge(from, to, 0, 0, 0)->result);
  };
  using Q = std::multiset<std::pair<uint32_t, int>>;
  EXPECT_EQ(edge(2, 4), (Q{{1, 250}, {3, 230}}));
  EXPECT_EQ(edge(0, 2), (Q{{2, 200}}));
  EXPECT_EQ(edge(3, 5), (Q{{2, 160}, {2, 160}}));
}

TEST(TeraAliasMap, GraphFormAliasesAndDuplicates) {
  Hooks hooks({{1, {{2, 49}, {3, 50}}}, {7, {{8, 0}}}});
  auto a = make_result({{1, 50}, {5, 100, "x"}, {5, 100, "y"}, {6, 90}, {6, 80}});
  auto b = make_result({{7, 30}, {8, 30}});
  TeraAliasEdge edges[] = {{0, 1, a.get()}, {1, 2, nullptr}, {1, 3, b.get()}};
  TeraAliasMap::add_aliases(edges, 3, &hooks.aliases, &hooks.strings, 0);
  // 50 - 49 = 1 is added, 50 - 50 = 0 is not; both candidates of entry 5 at its best stay.
  EXPECT_EQ(seen(*a),
            (Seen{{1, 50, "s"}, {2, 1, "e2|s"}, {5, 100, "x"}, {5, 100, "y"}, {6, 90, "s"}}));
  // The graph form makes no best test while adding: the per-edge pass leaves both of entry
  // 8 at 30.
  EXPECT_EQ(qualities(*b), (std::multiset<std::pair<uint32_t, int>>{{7, 30}, {8, 30}, {8, 30}}));
}

TEST(EntryLimitMap, MergeMatchesAPerPositionArray) {
  std::mt19937 rng(23);
  constexpr int kPositions = 24;
  for (int round = 0; round < 300; ++round) {
    EntryLimitMap map;
    std::vector<std::optional<std::pair<int, int>>> ref(kPositions);  // (limit, threshold)
    int merges = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < merges; ++k) {
      int l = static_cast<int>(rng() % kPositions);
      int m = l + 1 + static_cast<int>(rng() % (kPositions - l));
      int limit = static_cast<int>(rng() % 256);
      int threshold = static_cast<int>(rng() % 256);
      map.merge(9, l, m, limit, threshold);
      for (int p = l; p < m; ++p)
        if (!ref[p] || limit < ref[p]->first) ref[p] = {limit, threshold};
      // The list is sorted, free of overlaps and covers exactly what the array says.
      std::vector<std::optional<std::pair<int, int>>> got(kPositions);
      int last_end = 0;
      for (const auto* s = map.get(9); s; s = s->next) {
        ASSERT_LT(s->start, s->end);
        ASSERT_GE(s->start, last_end);
        last_end = s->end;
        for (int p = s->start; p < s->end; ++p)
          got[p] = std::pair<int, int>{s->limit, s->threshold};
      }
      ASSERT_EQ(got, ref) << "round " << round << " merge " << k;
    }
    // The cap of a range is that of its first covered position.
    for (int probe = 0; probe < 20; ++probe) {
      int l = static_cast<int>(rng() % kPositions);
      int m = l + 1 + static_cast<int>(rng() % (kPositions - l));
      int q = static_cast<int>(rng() % 256);
      int want = q;
      for (int p = l; p < m; ++p)
        if (ref[p]) {
          if (q < ref[p]->second) want = std::min(q, ref[p]->first);
          break;
        }
      ASSERT_EQ(map.cap(9, l, m, q), want);
    }
    EXPECT_EQ(map.get(10), nullptr);
  }
}

TEST(TeraAliasList, MergeConcatenates) {
  const uint32_t a[] = {1, 10, 2, 20};
  const uint32_t b[] = {3, 30};
  AceAttach arena;
  TeraAliasList la(a, 2), lb(b, 1), none;
  EXPECT_EQ(TeraAliasList::merge(la, none, &arena), a);
  EXPECT_EQ(TeraAliasList::merge(none, lb, &arena), b);
  TeraAliasList both(la, lb, &arena);
  ASSERT_EQ(both.count, 3);
  EXPECT_EQ(std::vector<uint32_t>(both.pairs, both.pairs + 6),
            (std::vector<uint32_t>{1, 10, 2, 20, 3, 30}));
  EXPECT_EQ(both.value(1), 20);
}

namespace {

// Entries "w0".."w<n-1>" by their number.
int64_t word_entry(const char* s) {
  if (!s || s[0] != 'w') return -1;
  return std::stoll(s + 1);
}

}  // namespace

TEST(AliasMapReader, RebuildsTheSameMap) {
  std::mt19937 rng(31);
  std::string text;
  Pairs want;
  for (int line = 0; line < 300; ++line) {
    uint32_t source = rng() % 60;
    uint32_t target = rng() % 60;
    int value = static_cast<int>(rng() % 400) - 200;
    // Now and then a definition naming a string that is no entry, or without source.
    int form = static_cast<int>(rng() % 10);
    if (form == 0) {
      text += "nope\t" + std::to_string(value) + "\tw" + std::to_string(target) + "\n";
      continue;
    }
    if (form == 1) {
      text += "w" + std::to_string(target) + "\n";
      continue;
    }
    text += "w" + std::to_string(source) + "\t" + std::to_string(value) + "\tw" +
            std::to_string(target) + "\n";
    want[target].push_back({source, value});
  }
  AceInput input(text.data(), 0);
  TeraAliasFileReader file(&input);
  TeraAliasMap map;
  int pairs = map.build(&file, word_entry, nullptr);
  ASSERT_GT(pairs, 0);
  auto list_of = [](const TeraAliasMap& m, uint32_t key) {
    std::vector<std::pair<uint32_t, int32_t>> out;
    TeraAliasList l = m.get_aliases(key);
    for (int i = 0; i < l.count; ++i) out.push_back({l.entry(i), l.value(i)});
    return out;
  };
  for (uint32_t key = 0; key < 70; ++key) {
    EXPECT_EQ(list_of(map, key), want[key]) << key;
    EXPECT_EQ(map.get_num_aliases(key), static_cast<int>(want[key].size()));
  }

  AliasMapReader reader(&map.map, [](uint32_t e, AceAttach* arena) -> const char* {
    return arena->attach(("w" + std::to_string(e)).c_str());
  });
  for (int pass = 0; pass < 2; ++pass) {
    TeraAliasMap again;
    ASSERT_EQ(again.build(&reader, word_entry, nullptr), pairs);
    for (uint32_t key = 0; key < 70; ++key) EXPECT_EQ(list_of(again, key), want[key]) << key;
  }
  // The same through a string table.
  std::vector<std::string> names;
  for (int i = 0; i < 70; ++i) names.push_back("w" + std::to_string(i));
  std::vector<const char*> name_ptrs;
  for (const auto& n : names) name_ptrs.push_back(n.c_str());
  TeraIndex table;
  ASSERT_EQ(table.make(70, name_ptrs.data(), 0, 0, nullptr), 0);
  AliasMapReader from_table(&map.map, &table);
  TeraAliasMap third;
  ASSERT_EQ(third.build(&from_table, word_entry, nullptr), pairs);
  for (uint32_t key = 0; key < 70; ++key) EXPECT_EQ(list_of(third, key), want[key]) << key;

  // The end comes with null strings and the number of pairs read.
  const char* first = "x";
  const char* second = "x";
  int value = 5;
  int64_t position = -1;
  EXPECT_EQ(reader.read_entry(&first, &second, &value, &position), 0);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(position, pairs);
}

TEST(AliasMapReader, EmptyMapEndsAtOnce) {
  TeraAliasMap map;
  std::string text = "\n";
  AceInput input(text.data(), 0);
  TeraAliasFileReader file(&input);
  EXPECT_EQ(map.build(&file, word_entry, nullptr), 0);
  EXPECT_EQ(map.get_num_aliases(0), 0);
  AliasMapReader reader(&map.map, [](uint32_t, AceAttach*) -> const char* { return "never"; });
  const char* first;
  const char* second;
  EXPECT_EQ(reader.read_entry(&first, &second, nullptr, nullptr), 0);
  EXPECT_EQ(first, nullptr);
}

TEST(TeraInstantAliasMap, PairsInSharedMemoryFeedTheResultForm) {
  TempDir dir;
  AceFileMapMem mem(dir.file("aliases").c_str(), 1u << 14);
  TeraInstantAliasMap map(&mem);
  ASSERT_EQ(map.relation.create(), 0);
  ASSERT_EQ(map.add_alias(1, 2, 10), 1);
  ASSERT_EQ(map.add_alias(1, 3, -100), 1);
  ASSERT_EQ(map.add_alias(4, 1, 0), 1);
  ASSERT_EQ(mem.commit(), 0);
  AceAttach arena;
  TeraAliasList list = map.get_aliases(1, &arena);
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(std::make_pair(list.entry(0), list.value(0)), std::make_pair(2u, 10));
  EXPECT_EQ(std::make_pair(list.entry(1), list.value(1)), std::make_pair(3u, -100));
  EXPECT_EQ(map.get_aliases(2, &arena).count, 0);

  TeraAliasHook aliases = map.get_alias_hook(&arena);
  TeraStringHook strings = [](uint32_t e, AceAttach* a) -> const char* {
    return a->attach(("e" + std::to_string(e)).c_str());
  };
  auto result = make_result({{3, 250}, {1, 255}});
  TeraAliasMap::add_aliases(result.get(), &aliases, &strings, 0);
  EXPECT_EQ(qualities(*result),
            (std::multiset<std::pair<uint32_t, int>>{{1, 255}, {2, 245}, {3, 155}}));

  struct Verbose {
    Verbose() { AceTracer::set("INSTANT_UPDATE_VERBOSE", 1); }
    ~Verbose() { AceTracer::set("INSTANT_UPDATE_VERBOSE", 0); }
  } verbose;
  CaptureDefault capture;
  ASSERT_EQ(map.add_alias(5, 6, -7), 1);
  map.get_aliases(1, &arena);
  std::string lines;
  for (const auto& l : capture.lines)
    if (l.text.rfind("[IU_VERBOSE] TeraInstantAliasMap", 0) == 0) lines += l.text;
  EXPECT_EQ(lines,
            "[IU_VERBOSE] TeraInstantAliasMap::add_alias 5 --- -7 ----> 6\n"
            "[IU_VERBOSE] TeraInstantAliasMap::get entry=1 returned a list of 2 aliases\n");
}
