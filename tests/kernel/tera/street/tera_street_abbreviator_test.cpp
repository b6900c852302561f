// The street abbreviator: initials and skips of the stems before the last one with their
// penalties, the unified and skip-whole forms, the switches, and a round trip through the
// parser on generated names.

#include "kernel/tera/street/tera_street_abbreviator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/tera/street/tera_street_parser.h"
#include "testing/capture_reporter.h"
#include "testing/temp_dir.h"

namespace {

using T = StreetTag;

// "Karl Heinz Marxallee": three stems with separators and an affix, as one reading.
std::unique_ptr<StreetGraph> three_stems(const char* name = "Karl Heinz Marxallee") {
  auto g = std::make_unique<StreetGraph>(name);
  const std::string s = name;
  const int a = static_cast<int>(s.find(' '));
  const int b = static_cast<int>(s.find(' ', a + 1));
  const int affix = static_cast<int>(s.size()) - 5;
  g->create_edge(0, a, T::STEM);
  g->create_edge(a, a + 1, T::SEPARATOR);
  g->create_edge(a + 1, b, T::STEM);
  g->create_edge(b, b + 1, T::SEPARATOR);
  g->create_edge(b + 1, affix, T::STEM);
  g->create_edge(affix, static_cast<int>(s.size()), T::AFFIX);
  return g;
}

// Every walked form with its penalty.
std::map<std::string, int> forms(const StreetGraph& g) {
  AceAttach arena;
  StreetEdgePath* paths;
  const int n = g.walk(&paths, &arena, false);
  std::map<std::string, int> out;
  for (int i = 0; i < n; ++i) out[paths[i].to_string(&arena)] = paths[i].penalty;
  return out;
}

StreetPathAbbreviator make(StreetGraph* g, int abbrev, int abbrev_step, int skip, int skip_step) {
  StreetPathAbbreviator a;
  a.graph = g;
  a.abbreviation_penalty = abbrev;
  a.abbreviation_step_penalty = abbrev_step;
  a.skip_penalty = skip;
  a.skip_step_penalty = skip_step;
  return a;
}

TEST(StreetAbbreviator, InitialsOfTheStemsBeforeTheLast) {
  auto g = three_stems();
  StreetPathAbbreviator a = make(g.get(), 10, 10, 255, 0);
  EXPECT_EQ(a.abbreviate(), 0);
  // Two ALIAS edges "K." and "H.", penalty 10 and step 10 each.
  std::vector<const StreetEdge*> aliases;
  for (int i = 0; i <= g->get_length(); ++i)
    for (const StreetEdge* e : g->get_node(i).edges)
      if (e->tag == T::ALIAS) aliases.push_back(e);
  ASSERT_EQ(aliases.size(), 2u);
  EXPECT_STREQ(aliases[0]->text, "K.");
  EXPECT_STREQ(aliases[1]->text, "H.");
  for (const StreetEdge* e : aliases) {
    EXPECT_EQ(e->penalty, 10);
    EXPECT_EQ(e->step_penalty, 10);
  }
  const std::map<std::string, int> expected = {{"Karl Heinz Marxallee", 0},
                                               {"K. Heinz Marxallee", 10},
                                               {"Karl H. Marxallee", 10},
                                               {"K. H. Marxallee", 20}};
  EXPECT_EQ(forms(*g), expected);
}

TEST(StreetAbbreviator, UnifiedInitials) {
  auto g = three_stems();
  StreetPathAbbreviator a = make(g.get(), 10, 10, 255, 0);
  a.unified = true;
  EXPECT_EQ(a.abbreviate(), 0);
  const std::map<std::string, int> expected = {{"Karl Heinz Marxallee", 0},
                                               {"K. H. Marxallee", 20}};
  EXPECT_EQ(forms(*g), expected);
  EXPECT_EQ(g->get_node(0).edges.back()->to, 11);  // up to the last stem's start
}

TEST(StreetAbbreviator, ShortStemsCountButGetNoInitial) {
  for (const char* name : {"A Heinz Marxallee", "A. Heinz Marxallee"}) {
    auto g = three_stems(name);
    StreetPathAbbreviator a = make(g.get(), 10, 10, 255, 0);
    AceAttach arena;
    StreetEdgePath* paths;
    ASSERT_EQ(g->walk(&paths, &arena, false), 1);
    EXPECT_EQ(a.abbreviate_path(&paths[0]), 2) << name;
    // Both stems are in the set now: a second run adds nothing.
    EXPECT_EQ(a.abbreviate_stem_edges(&paths[0]), 0) << name;
    EXPECT_EQ(forms(*g).size(), 2u) << name;
    EXPECT_EQ(forms(*g).count(std::string(name).substr(0, name[1] == '.' ? 3 : 2) + "H. Marxallee"),
              1u)
        << name;
  }
}

TEST(StreetAbbreviator, Skips) {
  {
    // Skip whole: one SKIP edge of 20 + 20 over both stems.
    auto g = three_stems();
    StreetPathAbbreviator a = make(g.get(), 255, 0, 20, 20);
    a.skip_whole = true;
    EXPECT_EQ(a.abbreviate(), 0);
    const std::map<std::string, int> expected = {{"Karl Heinz Marxallee", 0}, {"Marxallee", 40}};
    EXPECT_EQ(forms(*g), expected);
  }
  {
    // One skip per stem, its separator with it; only leading stems can be left out.
    auto g = three_stems();
    StreetPathAbbreviator a = make(g.get(), 255, 0, 20, 5);
    EXPECT_EQ(a.abbreviate(), 0);
    const std::map<std::string, int> expected = {
        {"Karl Heinz Marxallee", 0}, {"Heinz Marxallee", 20}, {"Marxallee", 25}};
    EXPECT_EQ(forms(*g), expected);
  }
  {
    // Both on: initials and skips together.
    auto g = three_stems();
    StreetPathAbbreviator a = make(g.get(), 10, 10, 20, 20);
    EXPECT_EQ(a.abbreviate(), 0);
    const std::map<std::string, int> f = forms(*g);
    EXPECT_EQ(f.at("H. Marxallee"), 30);
    EXPECT_EQ(f.at("K. H. Marxallee"), 20);
    EXPECT_EQ(f.count("K. Marxallee"), 0u);  // a skip after a kept stem is never walked
  }
}

TEST(StreetAbbreviator, SwitchesAndPathsWithoutALastStem) {
  struct Case {
    const char* what;
    int abbrev, skip;
    size_t forms;
  };
  const Case cases[] = {
      {"both off", 255, 255, 1}, {"beyond off", 1000, 300, 1}, {"254 is on", 254, 255, 4}};
  for (const Case& c : cases) {
    auto g = three_stems();
    const int before = g->num_edges();
    StreetPathAbbreviator a = make(g.get(), c.abbrev, 0, c.skip, 0);
    EXPECT_EQ(a.abbreviate(), 0);
    EXPECT_EQ(forms(*g).size(), c.forms) << c.what;
    if (c.forms == 1) EXPECT_EQ(g->num_edges(), before) << c.what;
  }
  // "Hauptstrasse 12": the only non-numeric stem is the first edge.
  StreetGraph g("Hauptstrasse 12");
  g.create_edge(0, 5, T::STEM);
  g.create_edge(5, 12, T::AFFIX);
  g.create_edge(12, 13, T::SEPARATOR);
  g.create_edge(13, 15, T::STEM);
  StreetPathAbbreviator a = make(&g, 10, 10, 20, 20);
  EXPECT_EQ(a.abbreviate(), 0);
  EXPECT_EQ(g.num_edges(), 4);
  StreetPathAbbreviator none;
  EXPECT_EQ(none.abbreviate(), 0);
}

TEST(StreetAbbreviator, AbbreviateString) {
  struct Case {
    const char* source;
    bool has;
    const char* abbreviation;
  };
  const Case cases[] = {{"Karl", true, "K."}, {"Ärger", true, "Ä."}, {"Öl", true, "Ö."},
                        {"A", false, ""},     {"A.", false, ""},     {"", false, ""},
                        {"Ä", false, ""},     {"12", true, "1."},    {"\xC3", false, ""}};
  for (const Case& c : cases) {
    std::string out = "junk";
    EXPECT_EQ(StreetPathAbbreviator::abbreviate_string(c.source, &out), c.has) << c.source;
    EXPECT_EQ(out, c.abbreviation) << c.source;
  }
}

// The last stem's text (any index) and the affix of a reading.
std::pair<std::string, std::string> parts(const StreetEdgePath& p, AceAttach* arena) {
  std::string last;
  for (int i = 0; i < p.count; ++i)
    if (p.edges[i]->tag == T::STEM && !p.edges[i]->is_numeric()) last = p.edges[i]->text;
  return {last, p.get_affix(arena)};
}

// Generated names are parsed and abbreviated; every form the walk then gives, parsed again,
// keeps the last stem and the affix of the name, and only the name itself costs nothing.
TEST(StreetAbbreviator, FormsParseToTheSameParts) {
  TempDir dir;
  std::ofstream(dir.file("a.txt")) << "strasse\nweg\nallee\nplatz\n";
  std::ofstream(dir.file("g.txt"))
      << "STEM AFFIX\nSTEM STEM AFFIX\nSTEM STEM STEM AFFIX\n"
         "STEM STEM STEM STEM AFFIX\nSTEM\nSTEM STEM\nSTEM STEM STEM\nSTEM STEM STEM STEM\n";
  CaptureReporter rep;
  TeraStreetParser parser(
      TeraStreetParserConfig(dir.file("a.txt").c_str(), dir.file("g.txt").c_str()), false, &rep);
  ASSERT_EQ(parser.prepare(nullptr, &rep), 0);
  const char* stems[] = {"Karl", "Heinz", "Otto", "Berta", "Linden", "Örtel", "A", "Sankt"};
  const char* affixes[] = {"strasse", "weg", "allee", "platz", ""};
  const char* seps[] = {" ", "-"};
  std::mt19937 rng(82);
  for (int round = 0; round < 300; ++round) {
    std::string name;
    const int words = 1 + static_cast<int>(rng() % 4);
    for (int w = 0; w < words; ++w) {
      if (w) name += seps[rng() % 2];
      name += stems[rng() % 8];
    }
    name += affixes[rng() % 5];
    StreetGraph g(name.c_str());
    ASSERT_EQ(parser.parse(&g, &rep), 1) << name << rep.all();
    AceAttach arena;
    StreetEdgePath* orig;
    ASSERT_EQ(g.walk(&orig, &arena, false), 1) << name;
    const auto want = parts(orig[0], &arena);
    StreetPathAbbreviator a =
        make(&g, 10, static_cast<int>(rng() % 20), 20, static_cast<int>(rng() % 20));
    a.unified = rng() % 2;
    a.skip_whole = rng() % 2;
    ASSERT_EQ(a.abbreviate(), 0);
    StreetEdgePath* paths;
    const int n = g.walk(&paths, &arena, false);
    ASSERT_GE(n, 1);
    int free_forms = 0;
    std::set<std::string> seen;
    for (int i = 0; i < n; ++i) {
      const std::string form = paths[i].to_string(&arena);
      if (paths[i].is_orig_path()) {
        EXPECT_EQ(form, name);
        EXPECT_EQ(paths[i].penalty, 0);
        ++free_forms;
      } else {
        EXPECT_GT(paths[i].penalty, 0) << form;
      }
      EXPECT_TRUE(seen.insert(form).second) << name << " twice: " << form;
      StreetGraph again(form.c_str());
      ASSERT_EQ(parser.parse(&again, &rep), 1) << name << " -> " << form;
      StreetEdgePath* back;
      ASSERT_EQ(again.walk(&back, &arena, false), 1);
      EXPECT_EQ(parts(back[0], &arena), want) << name << " -> " << form;
    }
    EXPECT_EQ(free_forms, 1) << name;
  }
}

}  // namespace
