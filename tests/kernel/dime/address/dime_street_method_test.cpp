// The STREET method: the build (stems, affixes, aliases, gaps, options), the accessors, the
// re-evaluation of single entries by table, recall against the source of seeded misspellings
// over generated streets, and the saved block through every load mode.

#include "kernel/dime/address/dime_street_method.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dime/address/dime_street_reevaluation.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/street/tera_street_abbreviator.h"
#include "kernel/tera/street/tera_street_parser.h"
#include "kernel/tera/text/tera_map_config.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using edit_test::Line;
using method_test::Found;

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The street parser's own map: UTF-8, digits and letters, upper case, umlauts expanded.
std::unique_ptr<TeraMap> street_map() {
  TeraMapConfig config("utf-8");
  config.set_tokens("0-9A-Z");
  config.map_upper();
  config.expand_umlauts();
  auto map = std::make_unique<TeraMap>();
  EXPECT_EQ(config.compile_map(map.get()), 0);
  return map;
}

// Releases a query handed out by `eval`.
struct QueryRef {
  explicit QueryRef(TeraQueryRef owned) : q(owned.release()) {}
  ~QueryRef() {
    if (q) q->unref();
  }
  TeraQuery* operator->() const { return q; }
  TeraQuery* q;
};

// Every id of every candidate.
std::set<uint32_t> ids_of(const Found& found) {
  std::set<uint32_t> out;
  for (const auto& [text, cand] : found) out.insert(cand.ids.begin(), cand.ids.end());
  return out;
}

class StreetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "strasse" and "straße" tokenise alike; "str." is the abbreviation.
    write_file(dir.file("affixes.txt"),
               "strasse\nstr.\nweg\nallee\nstraße\nplatz\ngasse\nring\nrue\navenue\nav.\n");
    write_file(dir.file("suffix.txt"), "STEM AFFIX\nSTEM STEM AFFIX\nSTEM\n");
    write_file(dir.file("prefix.txt"), "AFFIX STEM\nSTEM\n");
    write_file(dir.file("stem_aliases.txt"), "Linden\t10\tLime\n");
    map = street_map();
  }

  std::string options(const char* grammar, const std::string& more) {
    return "-affix_file " + dir.file("affixes.txt") + " -grammar_file " + dir.file(grammar) + " " +
           more;
  }

  std::unique_ptr<DimeStreetMethod> build(const std::vector<Line>& lines,
                                          const char* grammar = "suffix.txt",
                                          const std::string& more = "") {
    auto m = std::make_unique<DimeStreetMethod>();
    EXPECT_EQ(m->configure_build_options(options(grammar, more).c_str(), map.get()), 0);
    edit_test::VectorReader reader(lines);
    EXPECT_EQ(m->make(&reader, 0, &rep, "STREET"), 0);
    return m;
  }

  // The quality of entry `id` under the query of `call`.
  static int score(DimeStreetMethod* m, const char* query, uint32_t id,
                   DastOptions::Call call = DastOptions::APPROX) {
    QueryRef q(m->eval(call, query, nullptr));
    EXPECT_NE(q.q, nullptr) << query;
    return q.q ? q->compare(id) : -3;
  }

  TempDir dir;
  CaptureReporter rep;
  std::unique_ptr<TeraMap> map;
};

const std::vector<Line> kStreets = {
    {"Lindenweg", 1}, {"Hauptstrasse", 2}, {"Schillerallee", 4}, {"Birkenweg", 5},
    {"Rosental", 6},  {"Hauptstraße", 7},  {"Lindenstrasse", 8}, {"Müllerstraße", 9},
};

// --- Build --------------------------------------------------------------------------------------

TEST_F(StreetTest, EntriesGetTheirStemAffixAndCompletionQuality) {
  auto m = build(kStreets);
  ASSERT_EQ(m->num_entries(), 10);
  struct Case {
    uint32_t id;
    const char* street;
    const char* stem;   // null: no stem
    const char* affix;  // null: no affix
    int completion;
  };
  const Case cases[] = {
      {0, "", nullptr, nullptr, -1},  // a gap in the ids
      {1, "Lindenweg", "Linden", "weg", 252},
      {2, "Hauptstrasse", "Haupt", "strasse", 248},
      {3, "", nullptr, nullptr, -1},
      {4, "Schillerallee", "Schiller", "allee", 250},
      {6, "Rosental", "Rosental", nullptr, -1},  // only a stem
      // Spellings that tokenise alike share the affix of the smaller id.
      {7, "Hauptstraße", "Haupt", "strasse", 248},
      {9, "Müllerstraße", "Müller", "strasse", 248},
      {10, nullptr, nullptr, nullptr, -1},  // beyond the entries
  };
  AceAttach arena;
  for (const Case& c : cases) {
    const char* street = m->get_street_string(c.id, &arena);
    if (c.street)
      EXPECT_STREQ(street, c.street) << c.id;
    else
      EXPECT_EQ(street, nullptr) << c.id;
    const int stem = m->get_stem_id(c.id);
    if (c.stem) {
      ASSERT_GT(stem, 0) << c.id;
      EXPECT_STREQ(m->get_stem_string(stem, &arena), c.stem) << c.id;
      EXPECT_EQ(m->get_stem_id(c.stem), stem) << c.id;
    } else {
      EXPECT_EQ(stem, -1) << c.id;
    }
    const int affix = m->get_affix_id(c.id);
    if (c.affix) {
      ASSERT_GT(affix, 0) << c.id;
      EXPECT_STREQ(m->get_affix_string(affix, &arena), c.affix) << c.id;
    } else {
      EXPECT_EQ(affix, -1) << c.id;
    }
    EXPECT_EQ(m->get_completion_quality(c.id), c.completion) << c.id;
  }
  // Copies and the full string of a result that asks for its query.
  EXPECT_STREQ(m->get_street_string_copy(1, &arena), "Lindenweg");
  EXPECT_EQ(m->get_street_string_copy(10, &arena), nullptr);
  TeraResult asks("Lindenwg", 0, 10, 255, nullptr);
  EXPECT_STREQ(m->get_full_string(1, &asks), "Lindenweg");
  asks.flags |= TERA_RESULT_APPEND_QUERY;
  EXPECT_STREQ(m->get_full_string(1, &asks), "Lindenweg|Lindenwg");
  EXPECT_EQ(m->get_full_string(10, &asks), nullptr);
  // Stem and affix id 0 are the empty string.
  EXPECT_STREQ(m->get_stem_string(0, &arena), "");
  EXPECT_STREQ(m->get_affix_string(0, &arena), "");
  EXPECT_EQ(m->get_affix_string(m->num_affix_strings(), &arena), nullptr);
  EXPECT_EQ(m->alias_mask(), DimeStreetMethod::kAllAliases);
  EXPECT_EQ(m->get_affix_position(), 2);
}

TEST_F(StreetTest, BuildOptions) {
  struct Case {
    const char* options;
    int abbrev, abbrev_step, skip, skip_step;
    bool last_stem_only, unified, prune_any;
  };
  const Case cases[] = {
      {"", 10, 10, 20, 20, false, false, false},
      {"-alias_abbrev_penalty 30", 30, 30, 20, 20, false, false, false},
      {"-alias_skip_penalty 40 -abbrev_penalty 5", 5, 10, 40, 40, false, false, false},
      {"-alias_abbrev_penalty -1 -abbrev_step_penalty 7", 10, 7, 20, 20, false, false, false},
      {"-alias_last_stem_only -alias_unified_edge -prune_any", 10, 10, 20, 20, true, true, true},
  };
  for (const Case& c : cases) {
    DimeStreetMethod m;
    ASSERT_EQ(m.configure_build_options(c.options, map.get()), 0) << c.options;
    EXPECT_EQ(m.abbrev_penalty, c.abbrev) << c.options;
    EXPECT_EQ(m.abbrev_step_penalty, c.abbrev_step) << c.options;
    EXPECT_EQ(m.skip_penalty, c.skip) << c.options;
    EXPECT_EQ(m.skip_step_penalty, c.skip_step) << c.options;
    EXPECT_EQ(m.alias_last_stem_only, c.last_stem_only) << c.options;
    EXPECT_EQ(m.alias_unified_edge, c.unified) << c.options;
    EXPECT_EQ(m.prune_any, c.prune_any) << c.options;
  }
  DimeStreetMethod m;
  EXPECT_EQ(m.configure_build_options("-no_such_option", map.get()), -1);
}

// Abbreviation aliases are symmetric stem aliases; penalty 255 switches them off.
TEST_F(StreetTest, AbbreviationAliases) {
  const std::vector<Line> lines = {{"Karl-Marx-Allee", 1}, {"Lindenweg", 2}};
  auto aliases_of = [&](DimeStreetMethod* m, uint32_t id) {
    std::map<std::string, int> out;
    AceAttach arena;
    const TeraAliasList list = m->get_stem_aliases(m->get_stem_id(id));
    for (int i = 0; i < list.count; ++i)
      out[m->get_stem_string(static_cast<int>(list.pairs[2 * i]), &arena)] =
          static_cast<int>(list.pairs[2 * i + 1]);
    return out;
  };
  auto m = build(lines, "suffix.txt", "");
  const auto aliases = aliases_of(m.get(), 1);
  ASSERT_FALSE(aliases.empty());
  for (const auto& [stem, penalty] : aliases) {
    // Each alias leads back to the original stem at the same penalty.
    const int alias_id = m->get_stem_id(stem.c_str());
    ASSERT_GT(alias_id, 0) << stem;
    const TeraAliasList back = m->get_stem_aliases(alias_id);
    bool found = false;
    for (int i = 0; i < back.count; ++i)
      if (static_cast<int>(back.pairs[2 * i]) == m->get_stem_id(1u) &&
          static_cast<int>(back.pairs[2 * i + 1]) == penalty)
        found = true;
    EXPECT_TRUE(found) << stem;
  }
  EXPECT_TRUE(aliases_of(m.get(), 2).empty());  // one stem edge: nothing to shorten
  auto off = build(lines, "suffix.txt", "-abbrev_penalty 255 -skip_penalty 255");
  EXPECT_TRUE(aliases_of(off.get(), 1).empty());
  EXPECT_EQ(off->alias_mask(), DimeStreetMethod::kAllAliases);
}

// The build options reach the abbreviator as its members: alias_last_stem_only as skip_whole,
// alias_unified_edge as unified, prune_any as allow_skip. The stems of the method are those of
// walking the parsed, abbreviated graph with the mapped members.
TEST_F(StreetTest, BuildOptionsReachTheAbbreviator) {
  write_file(dir.file("long.txt"), "STEM STEM STEM AFFIX\nSTEM STEM AFFIX\nSTEM AFFIX\nSTEM\n");
  const char* name = "Karl-Heinz-Marx-Allee";
  struct Case {
    const char* options;
    bool skip_whole, unified, allow_skip;
  };
  const Case cases[] = {
      {"", false, false, false},
      {"-alias_last_stem_only", true, false, false},
      {"-alias_unified_edge", false, true, false},
      {"-prune_any", false, false, true},
      {"-alias_last_stem_only -alias_unified_edge -prune_any", true, true, true},
  };
  std::set<std::set<std::string>> distinct;
  for (const Case& c : cases) {
    auto m = build({{name, 1}}, "long.txt", c.options);
    std::set<std::string> stems;
    AceAttach arena;
    for (int id = 1; id < m->num_stem_strings(); ++id) stems.insert(m->get_stem_string(id, &arena));
    TeraStreetParser parser(
        TeraStreetParserConfig(dir.file("affixes.txt").c_str(), dir.file("long.txt").c_str()),
        c.allow_skip, &rep);
    ASSERT_EQ(parser.prepare(map.get(), &rep), 0);
    StreetGraph graph(name);
    EXPECT_SETUP(parser.parse(&graph, &rep));
    StreetPathAbbreviator abbreviator;
    abbreviator.graph = &graph;
    abbreviator.abbreviation_penalty = abbreviator.abbreviation_step_penalty = 10;
    abbreviator.skip_penalty = abbreviator.skip_step_penalty = 20;
    abbreviator.skip_whole = c.skip_whole;
    abbreviator.unified = c.unified;
    abbreviator.allow_skip = c.allow_skip;
    EXPECT_SETUP(abbreviator.abbreviate());
    StreetEdgePath* paths = nullptr;
    const int n = graph.walk(&paths, &arena, c.allow_skip);
    std::set<std::string> walked;
    for (int k = 0; k < n; ++k) walked.insert(paths[k].get_stem(&arena, false));
    EXPECT_EQ(stems, walked) << c.options;
    distinct.insert(stems);
  }
  EXPECT_GT(distinct.size(), 2u);  // the options change what is indexed
}

// `clean` and a `read` after a build leave nothing of the build.
TEST_F(StreetTest, CleanAndReadLeaveNothingOfTheBuild) {
  auto m = build(kStreets);
  auto other = build({{"Birkenweg", 1}});
  const std::vector<uint8_t> bytes = method_test::saved(*other);
  AceFile file;
  EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
  file.get_large();
  ASSERT_EQ(m->read(&file), 0);
  EXPECT_EQ(m->num_entries(), 2);
  EXPECT_EQ(m->get_stem_id("Linden"), -1);
  EXPECT_EQ(m->num_stem_strings(), other->num_stem_strings());
  EXPECT_TRUE(method_test::lookup(*m, "Lindenweg", DastOptions::APPROX).empty());
  EXPECT_EQ(m->clean(), 0);
  EXPECT_EQ(m->num_entries(), 0);
  EXPECT_EQ(m->num_stem_strings(), 0);
  EXPECT_EQ(m->num_affix_strings(), 0);
  EXPECT_EQ(m->get_stem_id("Birken"), -1);
  EXPECT_EQ(m->get_affix_id("weg"), -1);
  EXPECT_EQ(m->alias_mask(), 0u);
  EXPECT_TRUE(method_test::lookup(*m, "Birkenweg", DastOptions::APPROX).empty());
}

// --- Re-evaluation ------------------------------------------------------------------------------

TEST_F(StreetTest, ReevaluationSuffixGrammar) {
  auto m = build(kStreets, "suffix.txt", "-stem_alias_file " + dir.file("stem_aliases.txt"));
  QueryRef probe(m->eval(DastOptions::APPROX, "Lindenwg", nullptr));
  auto* q = static_cast<DimeStreetQuery*>(probe.q);
  int k = 0, qa = 0;
  q->localize_suffix("weg", false, &k, &qa);
  EXPECT_EQ(k, 6);
  const int misspelt = (20 * qa + 80 * 255) / 100;
  EXPECT_LT(misspelt, 255);
  const int unfinished =
      std::max(q->lev("Linde", "Linden", false), q->lev("Linde", "Linden", true));
  struct Case {
    const char* query;
    DastOptions::Call call;
    uint32_t id;
    int expected;
  };
  const Case cases[] = {
      {"Lindenweg", DastOptions::APPROX, 1, 255},  // stem followed by its affix
      {"Lindenwg", DastOptions::APPROX, 1, misspelt},
      // An unfinished stem under COMPLETE: (20 (255 - 3) + 80 q) / 100.
      {"Linde", DastOptions::COMPLETE, 1, (20 * 252 + 80 * unfinished) / 100},
      // The stem alias "Lime" of "Linden" at penalty 10: (20 255 + 80 (255 - 10)) / 100.
      {"Limeweg", DastOptions::APPROX, 1, (20 * 255 + 80 * 245) / 100},
      {"Rosental", DastOptions::APPROX, 6, 255},  // no affix: the stem-only steps
      {"Rosental", DastOptions::EXACT, 6, 255},
      {"Lindenwg", DastOptions::EXACT, 1, 0},     // EXACT: below 255 is 0
      {"Lindenweg", DastOptions::APPROX, 3, -1},  // no stem
      {"Lindenweg", DastOptions::APPROX, 0, -1},
      // Umlauts and "straße": the cuts fall on character bounds.
      {"Müllerstraße", DastOptions::APPROX, 9, 255},
      {"Müllerstrasse", DastOptions::APPROX, 9, 255},
  };
  for (const Case& c : cases)
    EXPECT_EQ(score(m.get(), c.query, c.id, c.call), c.expected) << c.query << " " << c.id;
}

TEST_F(StreetTest, ReevaluationPrefixGrammar) {
  auto m = build({{"Rue Cler", 1}, {"Avenue Foch", 2}, {"Montmartre", 3}}, "prefix.txt");
  EXPECT_EQ(m->get_affix_position(), 1);
  EXPECT_EQ(score(m.get(), "Rue Cler", 1), 255);
  EXPECT_EQ(score(m.get(), "Avenue Foch", 2), 255);
  EXPECT_EQ(score(m.get(), "Montmartre", 3), 255);
  EXPECT_GT(score(m.get(), "Ru Cler", 1), score(m.get(), "Ru Cler", 2));
  EXPECT_EQ(score(m.get(), "Avenue Foch", 1, DastOptions::EXACT), 0);
}

// A one-byte query localises no prefix (k 0, quality 0) and no suffix (quality -1); prefixes
// and suffixes of a multi-byte text are cut only between characters.
TEST_F(StreetTest, LocalisationAtCharacterBounds) {
  auto m = build(kStreets);
  struct Case {
    const char* query;
    const char* affix;
    int prefix_k, suffix_k;  // -1: any, as long as it is a character bound
  };
  const Case cases[] = {
      {"L", "weg", 0, 0}, {"Müllerstraße", "straße", -1, 7}, {"straßeMüller", "straße", 7, -1},
      {"ßßß", "ß", 2, 4}, {"Lindenweg", "weg", -1, 6},
  };
  auto bound = [](const char* text, int k) {
    return (static_cast<unsigned char>(text[k]) & 0xC0) != 0x80;
  };
  for (const Case& c : cases) {
    QueryRef probe(m->eval(DastOptions::APPROX, c.query, nullptr));
    auto* q = static_cast<DimeStreetQuery*>(probe.q);
    int k = -5, qa = -5;
    const bool short_query = std::strlen(c.query) < 2;
    q->localize_prefix(c.affix, &k, &qa);
    if (short_query) EXPECT_EQ(qa, 0);
    if (c.prefix_k >= 0) EXPECT_EQ(k, c.prefix_k) << c.query;
    EXPECT_TRUE(bound(c.query, k)) << c.query;
    q->localize_suffix(c.affix, false, &k, &qa);
    if (short_query) EXPECT_EQ(qa, -1);
    if (c.suffix_k >= 0) EXPECT_EQ(k, c.suffix_k) << c.query;
    EXPECT_TRUE(bound(c.query, k)) << c.query;
  }
}

// --- Recall -------------------------------------------------------------------------------------

TEST_F(StreetTest, RecallRows) {
  auto m = build(kStreets);
  rep.clear();
  // Without affix the stem alone finds the entry.
  EXPECT_TRUE(ids_of(method_test::lookup(*m, "Linden", DastOptions::APPROX)).count(1));
  // Another affix: through the always-hits candidate.
  EXPECT_TRUE(ids_of(method_test::lookup(*m, "Lindenallee", DastOptions::APPROX)).count(1));
  EXPECT_TRUE(ids_of(method_test::lookup(*m, "Schilerallee", DastOptions::APPROX)).count(4));
  EXPECT_TRUE(ids_of(method_test::lookup(*m, "Hauptstr.", DastOptions::APPROX)).count(2));
  // EXACT needs the stem and the affix as stored.
  EXPECT_EQ(ids_of(method_test::lookup(*m, "Lindenweg", DastOptions::EXACT)),
            (std::set<uint32_t>{1}));
  EXPECT_TRUE(method_test::lookup(*m, "Lindenwg", DastOptions::EXACT).empty());
  EXPECT_EQ(ids_of(method_test::lookup(*m, "Rosental", DastOptions::EXACT)),
            (std::set<uint32_t>{6}));
  // Null text and the modes without a lookup give null, silently.
  for (DastOptions::Call call : {DastOptions::EMPTY, DastOptions::ARRAYOP, DastOptions::NOOP})
    EXPECT_EQ(m->lookup("Lindenweg", call, &rep).get(), nullptr);
  EXPECT_EQ(m->lookup(nullptr, DastOptions::APPROX, &rep).get(), nullptr);
  EXPECT_EQ(rep.all(), "");
}

// The time analysis of a recall (on the default reporter nothing): which paths the evaluation
// takes, named by the affix, and how many nodes the stem scan runs over.
struct Analysis {
  Analysis() {
    time_analysis_reset(0);
    time_analysis_set_restricted(0);
    time_analysis_switch(1, 0);
    AceMemPoint::remove(time_analysis_fetch(0));
  }
  ~Analysis() {
    time_analysis_switch(0, 0);
    time_analysis_reset(0);
  }
  // The lines recorded since the last call that begin with one of `prefixes`, in order.
  std::vector<std::string> lines(const std::vector<std::string>& prefixes) {
    std::vector<std::string> out;
    AceMemPoint* chain = time_analysis_fetch(0);
    for (AceMemPoint* p = chain; p; p = p->link(0))
      for (const auto& prefix : prefixes)
        if (p->label && std::string(p->label).rfind(prefix, 0) == 0) out.push_back(p->label);
    AceMemPoint::remove(chain);
    return out;
  }
};

TEST_F(StreetTest, RecallLogsItsPathsAndStemScan) {
  auto suffix = build(kStreets);
  auto prefix = build({{"Rue Cler", 1}, {"Avenue Foch", 2}, {"Montmartre", 3}}, "prefix.txt");
  CaptureDefault quiet;
  Analysis analysis;
  struct Case {
    DimeStreetMethod* m;
    const char* query;
    DastOptions::Call call;
    // The stem scan's node count (the words between affix bounds, plus one), then the paths
    // evaluated in order.
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {suffix.get(),
       "Lindenweg",
       DastOptions::EXACT,
       {"Scanning on graph for stems with 3 number of nodes", "Evaluate suffix 'weg'"}},
      // The affix edge is named by the span of the query it covers.
      {suffix.get(),
       "Hauptstr.",
       DastOptions::APPROX,
       {"Scanning on graph for stems with 3 number of nodes", "Evaluate suffix 'str'"}},
      {suffix.get(),
       "Rosental",
       DastOptions::APPROX,
       {"Scanning on graph for stems with 2 number of nodes", "Evaluate stem only"}},
      {prefix.get(),
       "Rue Cler",
       DastOptions::EXACT,
       {"Scanning on graph for stems with 3 number of nodes", "Evaluate prefix 'Rue'"}},
      {prefix.get(),
       "Avenue Foch",
       DastOptions::APPROX,
       {"Scanning on graph for stems with 3 number of nodes", "Evaluate prefix 'Avenue'"}},
      {prefix.get(),
       "Montmartre",
       DastOptions::EXACT,
       {"Scanning on graph for stems with 2 number of nodes", "Evaluate stem only"}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ids_of(method_test::lookup(*c.m, c.query, c.call)).empty()) << c.query;
    const std::vector<std::string> got = analysis.lines({"Scanning on graph", "Evaluate "});
    EXPECT_EQ(got, c.lines) << c.query;
  }
  EXPECT_EQ(quiet.all(), "");
}

TEST(StreetStemMinimum, WeightedMeanBound) {
  struct Case {
    int min_value, weight, max_quality, expected;
  };
  const Case cases[] = {
      {190, 20, 255, 173},  // (19000 - 5100) / 80
      {190, 100, 255, 190}, {190, 0, 0, 190}, {190, 20, 0, 190}, {100, 50, 255, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DimeStreetMethod::compute_stem_min_quality(c.min_value, c.weight, c.max_quality),
              c.expected);
  EXPECT_EQ(DimeStreetMethod::compute_quality(255, 200, 20), (20 * 200 + 80 * 255) / 100);
}

// Stems of the installed German word list, seeded.
std::vector<std::string> dictionary_stems(int n, uint32_t seed) {
  std::ifstream in("/usr/share/dict/ngerman");
  std::vector<std::string> words;
  for (std::string w; std::getline(in, w);)
    if (w.size() >= 6 && w.size() <= 12 && std::isupper(static_cast<unsigned char>(w[0])) &&
        std::all_of(w.begin(), w.end(),
                    [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
      words.push_back(w);
  std::mt19937 rng(seed);
  std::shuffle(words.begin(), words.end(), rng);
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& w : words) {
    std::string lower = w;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (seen.insert(lower).second) out.push_back(w);
    if (static_cast<int>(out.size()) == n) break;
  }
  return out;
}

// One edit inside the stem, away from its first letter.
std::string edit_stem(std::string s, std::mt19937* rng) {
  const size_t at = 1 + (*rng)() % (s.size() - 1);
  switch ((*rng)() % 3) {
    case 0:
      s[at] = s[at] == 'x' ? 'y' : 'x';
      break;
    case 1:
      s.erase(at, 1);
      break;
    default:
      s.insert(at, 1, 'q');
      break;
  }
  return s;
}

// The central oracle: for seeded misspellings of generated streets (an edit in the stem; the
// affix as stored, misspelt, abbreviated, missing or another one) the source entry is among
// the candidates and every candidate reaches the minimum; EXACT of every stored street gives
// exactly the entries with its stem and affix.
TEST_F(StreetTest, RecallFindsTheSourceOfSeededMisspellings) {
  const std::vector<std::string> stems = dictionary_stems(40, 11);
  // The setup installs the German word list: without it the oracle would check nothing.
  ASSERT_EQ(stems.size(), 40u) << "no German word list at /usr/share/dict/ngerman";
  struct Grammar {
    const char* file;
    bool prefix;
    std::vector<std::string> affixes;
  };
  const Grammar grammars[] = {{"suffix.txt", false, {"strasse", "weg", "allee", "platz", "gasse"}},
                              {"prefix.txt", true, {"Rue ", "Avenue "}}};
  for (const Grammar& g : grammars) {
    std::vector<Line> lines;
    std::vector<std::pair<std::string, std::string>> parts;  // stem, affix per id - 1
    std::mt19937 rng(5);
    for (size_t i = 0; i < stems.size(); ++i) {
      const std::string& affix = g.affixes[rng() % g.affixes.size()];
      // Every fifth street shares the stem of the one before, with another affix.
      const std::string& stem = (i % 5 == 4) ? stems[i - 1] : stems[i];
      lines.push_back({g.prefix ? affix + stem : stem + affix, static_cast<uint32_t>(i + 1)});
      parts.emplace_back(stem, affix);
    }
    auto m = build(lines, g.file);
    ASSERT_EQ(m->configure_recall_options("-min_value 150"), 0);
    for (size_t i = 0; i < lines.size(); ++i) {
      const uint32_t id = static_cast<uint32_t>(i + 1);
      const auto& [stem, affix] = parts[i];
      const std::string misspelt_stem = edit_stem(stem, &rng);
      std::vector<std::string> affix_forms = {affix, ""};
      if (affix == "strasse") affix_forms.push_back("str.");
      if (affix.size() >= 5) {
        // The edit stays inside the word, away from the prefix's blank.
        const bool blank = affix.back() == ' ';
        std::string word = edit_stem(blank ? affix.substr(0, affix.size() - 1) : affix, &rng);
        affix_forms.push_back(blank ? word + " " : word);
      }
      for (const std::string& form : affix_forms) {
        const std::string query = g.prefix ? form + misspelt_stem : misspelt_stem + form;
        const Found found = method_test::lookup(*m, query.c_str(), DastOptions::APPROX);
        EXPECT_TRUE(ids_of(found).count(id)) << g.file << " " << query << " for " << lines[i].text;
        for (const auto& [text, cand] : found) EXPECT_GE(cand.quality, 150) << query;
      }
      const std::set<uint32_t> exact =
          ids_of(method_test::lookup(*m, lines[i].text.c_str(), DastOptions::EXACT));
      std::set<uint32_t> expected;
      for (size_t j = 0; j < parts.size(); ++j)
        if (parts[j] == parts[i]) expected.insert(static_cast<uint32_t>(j + 1));
      EXPECT_EQ(exact, expected) << lines[i].text;
    }
  }
}

// With the whole weight on the affix the stem minimum stays at min_value.
TEST_F(StreetTest, AffixWeightHundredKeepsTheStemMinimum) {
  auto m = build(kStreets);
  ASSERT_EQ(m->configure_recall_options("-affix_weight 100"), 0);
  EXPECT_EQ(DimeStreetMethod::compute_stem_min_quality(190, 100, 255), 190);
  EXPECT_EQ(score(m.get(), "Birkenweg", 1), 255);  // only the affix counts
  EXPECT_EQ(m->configure_recall_options("-affix_weight 101"), -1);
  EXPECT_EQ(m->configure_recall_options("-max_edits 4"), -1);
  EXPECT_EQ(m->recall_options().affix_weight, 100);
}

// --- Detection ----------------------------------------------------------------------------------

// Every detected stretch as "from:to" (character offsets) with its entries.
std::map<std::string, std::set<uint32_t>> detected(
    DimeStreetMethod* m, const char* text, DastOptions::Call call = DastOptions::FS_DETECT) {
  TeraScanGraphHandle graph = m->lookup(text, call, nullptr);
  std::map<std::string, std::set<uint32_t>> out;
  if (!graph) return out;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      const std::string span = std::to_string(graph->get_node(i)->char_pos) + ":" +
                               std::to_string(graph->get_node(e->target)->char_pos);
      for (const auto& [text, cand] : method_test::found_of(e->get_result()))
        out[span].insert(cand.ids.begin(), cand.ids.end());
    }
  return out;
}

TEST_F(StreetTest, DetectionMarksTheStreetSpan) {
  auto m = build(kStreets);
  const auto found = detected(m.get(), "deliver to Lindenweg 12 tomorrow");
  // The stretch ends where the next word starts.
  ASSERT_TRUE(found.count("11:21")) << found.size();
  EXPECT_TRUE(found.at("11:21").count(1));
  // Nothing that reads as a street elsewhere.
  for (const auto& [span, ids] : found) EXPECT_EQ(span, "11:21");
  // FS_COMPLETE lets the last word be an unfinished stem: it scores higher than FS_DETECT.
  auto best_of = [&](const char* text, DastOptions::Call call, uint32_t id) {
    TeraScanGraphHandle graph = m->lookup(text, call, nullptr);
    int best = -1;
    for (int i = 0; graph && i < graph->get_num_nodes(); ++i)
      for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
        for (const auto& [t, cand] : method_test::found_of(e->get_result()))
          if (std::count(cand.ids.begin(), cand.ids.end(), id)) best = std::max(best, cand.quality);
    return best;
  };
  const int completed = best_of("deliver to Schille", DastOptions::FS_COMPLETE, 4);
  EXPECT_GE(completed, 190);
  EXPECT_LT(best_of("deliver to Schille", DastOptions::FS_DETECT, 4), completed);
}

// A street near the end of a long text is found: the scorer covers it in a later window.
TEST_F(StreetTest, DetectionCoversLongTexts) {
  auto m = build(kStreets);
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += "word" + std::string(1, static_cast<char>('a' + i % 26)) + " ";
  const int at = static_cast<int>(text.size());
  text += "Hauptstrasse 5";
  const auto found = detected(m.get(), text.c_str());
  const std::string span = std::to_string(at) + ":" + std::to_string(at + 13);
  ASSERT_TRUE(found.count(span));
  EXPECT_TRUE(found.at(span).count(2));
}

// --- File block ---------------------------------------------------------------------------------

std::vector<std::pair<std::string, Found>> answers(DastBaseMethod& m) {
  std::vector<std::pair<std::string, Found>> out;
  for (const char* q : {"Lindenweg", "Lindenwg", "Linden", "Hauptstr.", "Rosentl", "Müllerstrasse"})
    for (DastOptions::Call call : {DastOptions::APPROX, DastOptions::EXACT, DastOptions::COMPLETE})
      out.emplace_back(q, method_test::lookup(m, q, call));
  return out;
}

std::vector<int> scores(DastBaseMethod& m) {
  std::vector<int> out;
  for (const char* q : {"Lindenweg", "Lindenwg", "Linde"}) {
    QueryRef query(m.eval(DastOptions::APPROX, q, nullptr));
    for (uint32_t id = 0; id < 11; ++id) out.push_back(query->compare(id));
  }
  return out;
}

TEST_F(StreetTest, RoundTripThroughEveryLoadMode) {
  auto m = build(kStreets, "suffix.txt", "-stem_alias_file " + dir.file("stem_aliases.txt"));
  ASSERT_EQ(m->configure_recall_options("-affix_weight 30 -min_value 170"), 0);
  const auto expected = answers(*m);
  const auto expected_scores = scores(*m);
  for (auto mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
    method_test::Loaded l = method_test::round_trip(*m, mode);
    ASSERT_EQ(l.rc, 0) << mode;
    auto* loaded = static_cast<DimeStreetMethod*>(l.method.get());
    EXPECT_EQ(loaded->recall_options(), m->recall_options());
    EXPECT_EQ(loaded->alias_mask(), DimeStreetMethod::kAllAliases);
    EXPECT_EQ(loaded->num_entries(), m->num_entries());
    EXPECT_EQ(answers(*loaded), expected) << mode;
    EXPECT_EQ(scores(*loaded), expected_scores) << mode;
  }
}

// A damaged block is refused and leaves the method as after construction.
TEST_F(StreetTest, DamagedBlocksAreRefused) {
  auto m = build(kStreets);
  const std::vector<uint8_t> good = method_test::saved(*m);
  auto load = [](std::vector<uint8_t> bytes, DimeStreetMethod* into) {
    AceFile file;
    EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
    file.get_large();
    return into->read(&file);
  };
  {
    DimeStreetMethod intact;
    ASSERT_EQ(load(good, &intact), 0);
  }
  // The mask lies after the magic, aligned to 8; a bit above 15 is refused.
  std::vector<uint8_t> bad_mask = good;
  bad_mask[8] |= 0x10;
  // The affix array, found by its values: its first entry then names an affix beyond the table.
  std::vector<uint32_t> affixes;
  for (uint32_t id = 0; id < static_cast<uint32_t>(m->num_entries()); ++id)
    affixes.push_back(static_cast<uint32_t>(m->get_affix_id(id)));
  const auto* begin = reinterpret_cast<const uint8_t*>(affixes.data());
  auto at = std::search(good.begin(), good.end(), begin, begin + 4 * affixes.size());
  ASSERT_NE(at, good.end());
  std::vector<uint8_t> bad_affix = good;
  const uint32_t beyond = static_cast<uint32_t>(m->num_affix_strings());
  std::memcpy(bad_affix.data() + (at - good.begin()), &beyond, 4);
  std::vector<uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  std::vector<uint8_t> no_options(good.begin(), good.end() - 4);
  for (const auto* bytes : {&bad_mask, &bad_affix, &truncated, &no_options}) {
    DimeStreetMethod target;
    ASSERT_EQ(target.configure_recall_options("-affix_weight 40"), 0);
    EXPECT_EQ(load(*bytes, &target), -1);
    EXPECT_EQ(target.num_entries(), 0);
    EXPECT_EQ(target.num_stem_strings(), 0);
    EXPECT_EQ(target.recall_options(), DimeStreetRecallOptions());
    EXPECT_TRUE(method_test::lookup(target, "Lindenweg", DastOptions::APPROX).empty());
  }
}

TEST_F(StreetTest, RecallOptionsBlock) {
  DimeStreetRecallOptions o;
  ASSERT_EQ(o.apply("-affix_weight 35 -max_edits 2 -num_cands 9", nullptr), 0);
  std::vector<uint8_t> bytes(64);
  AceFile out;
  out.init_write(bytes.data(), static_cast<int64_t>(bytes.size()));
  ASSERT_EQ(o.save(&out), 0);
  AceFile in;
  EXPECT_SETUP(in.init_read(bytes.data(), out.get_position()));
  DimeStreetRecallOptions back;
  ASSERT_EQ(back.read(&in), 0);
  EXPECT_EQ(back, o);
  EXPECT_EQ(back.affix_weight, 35);
  EXPECT_EQ(back.primaryOptions.num_cands, 9);
  // A short block leaves the defaults.
  AceFile short_in;
  EXPECT_SETUP(short_in.init_read(bytes.data(), out.get_position() - 2));
  DimeStreetRecallOptions set = o;
  EXPECT_EQ(set.read(&short_in), -1);
  EXPECT_EQ(set, DimeStreetRecallOptions());
}

TEST_F(StreetTest, RegisteredByNameAndMagic) {
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("street"));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->get_name(), "STREET");
  EXPECT_EQ(m->is_parallelizable(), 1);
  std::unique_ptr<DastBaseMethod> again(MagicConstructor<DastBaseMethod>::produce(m->magic()));
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again->get_name(), "STREET");
}

// Four threads recalling on one mapped method give the answers of one thread.
TEST_F(StreetTest, ThreadsShareOneMappedMethod) {
  auto m = build(kStreets);
  method_test::Loaded l = method_test::round_trip(*m, method_test::kMapped);
  ASSERT_EQ(l.rc, 0);
  const std::vector<std::string> queries = {"Lindenweg", "Lindenwg",      "Hauptstr.",
                                            "Rosentl",   "Müllerstrasse", "Schilerallee"};
  const DastOptions::Call calls[] = {DastOptions::APPROX, DastOptions::EXACT,
                                     DastOptions::COMPLETE};
  EXPECT_EQ(method_test::mismatches_on_threads(*l.method, queries, calls, 4), 0);
  // Detection too.
  auto* mapped = static_cast<DimeStreetMethod*>(l.method.get());
  const char* texts[] = {"deliver to Lindenweg 12 tomorrow", "Hauptstr. 5 bei Schillerallee",
                         "nach Rosental"};
  std::vector<std::map<std::string, std::set<uint32_t>>> single;
  for (const char* t : texts) single.push_back(detected(mapped, t));
  std::vector<int> differ(4, 0);
  std::vector<std::thread> running;
  for (int t = 0; t < 4; ++t)
    running.emplace_back([&, t] {
      for (size_t i = 0; i < std::size(texts); ++i)
        if (detected(mapped, texts[i]) != single[i]) ++differ[static_cast<size_t>(t)];
    });
  for (auto& th : running) th.join();
  EXPECT_EQ(differ, std::vector<int>(4, 0));
}

// The block as `save` writes it, without the record layer's magic before it.
std::vector<uint8_t> block_of(const DimeStreetMethod& m) {
  AceFile measure;
  measure.scan(nullptr);
  EXPECT_SETUP(m.save(&measure));
  std::vector<uint8_t> out(static_cast<size_t>(measure.get_position()) + 1);
  AceFile file;
  file.init_write(out.data(), static_cast<int64_t>(out.size()));
  EXPECT_GE(m.save(&file), 0);
  out.resize(static_cast<size_t>(file.get_position()));
  return out;
}

// Blocks that start at any offset (no magic before them) and unbuilt methods read back in
// stream, buffer and mapped form; a failed read leaves a built method as after construction,
// byte for byte.
TEST_F(StreetTest, BlocksAtAnyOffsetAndFailedReads) {
  TempDir files;
  auto built = build(kStreets);
  DimeStreetMethod unbuilt;
  for (const DimeStreetMethod* m : {built.get(), &unbuilt}) {
    const std::vector<uint8_t> bytes = block_of(*m);
    const std::string path = files.file("block");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    std::vector<uint8_t> first;
    for (int mode = 0; mode < 3; ++mode) {
      AceFile in;
      if (mode == 0) ASSERT_GE(in.prep(path.c_str(), nullptr), 0);
      if (mode == 1) EXPECT_SETUP(in.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
      if (mode == 2) ASSERT_GE(in.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr), 0);
      DimeStreetMethod back;
      EXPECT_EQ(back.read(&in), 0) << mode;
      EXPECT_EQ(back.num_entries(), m->num_entries()) << mode;
      // Every mode reads the same contents.
      if (mode == 0) first = block_of(back);
      EXPECT_EQ(block_of(back), first) << mode;
    }
  }
  const std::vector<uint8_t> empty = block_of(DimeStreetMethod());
  std::vector<uint8_t> bad = {1, 2, 3};
  AceFile in;
  EXPECT_SETUP(in.init_read(bad.data(), 3));
  EXPECT_EQ(built->read(&in), -1);
  EXPECT_EQ(block_of(*built), empty);
}

}  // namespace
