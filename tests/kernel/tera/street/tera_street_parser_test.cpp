// The street parser: readings of typical names (stems, affixes, separators, connections), the
// grammar's choice, warnings, configurations by language, bad names, and the parser block.

#include "kernel/tera/street/tera_street_parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/tera/index/tera_auto.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using T = StreetTag;

// The temporary stream is closed at the end of the statement, so the file is complete before a
// parser opens it. Binary mode keeps line ends and broken UTF-8 bytes as given, and an existing
// file is truncated, which lets a loop reuse one name.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every edge, node by node in order of addition, as "from:tag:text".
std::vector<std::string> edges_of(const StreetGraph& g) {
  std::vector<std::string> out;
  // Nodes stand between bytes, so a name of n bytes has n + 1 of them and the bound is inclusive.
  // Offsets count bytes, not letters: in "Schloßplatz" the affix starts at 7, as ß takes two
  // bytes.
  for (int i = 0; i <= g.get_length(); ++i)
    for (const StreetEdge* e : g.get_node(i).edges)
      out.push_back(std::to_string(e->from) + ":" + std::to_string(static_cast<int>(e->tag)) + ":" +
                    e->text);
  return out;
}

// The one reading left after pruning as "tag:text ..." (empty when none).
std::string reading_of(const StreetGraph& g) {
  AceAttach arena;
  StreetEdgePath* paths;
  const int n = g.walk(&paths, &arena, false);
  // A failed walk with a negative count also ends up as "several", so a case that expects the
  // empty reading cannot pass by an error.
  if (n != 1) return n == 0 ? "" : "several";
  std::string s;
  for (int k = 0; k < paths[0].count; ++k) {
    if (k) s += " ";
    s += std::to_string(static_cast<int>(paths[0].edges[k]->tag)) + ":" + paths[0].edges[k]->text;
  }
  return s;
}

class StreetParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir.file("affixes.txt"), "# types\nstrasse\nstr\n\nweg\nallee\nrue\nplatz\n");
    // The order of the rules matters: "STEM AFFIX" comes before the bare "STEM", so a split word
    // is preferred to the whole one.
    write_file(dir.file("grammar.txt"), "STEM AFFIX\nAFFIX STEM\nSTEM STEM AFFIX\nSTEM\n");
    config.init(dir.file("affixes.txt").c_str(), dir.file("grammar.txt").c_str());
    ASSERT_EQ(parser.init(config, false, &rep), 0);
    ASSERT_EQ(parser.prepare(nullptr, &rep), 0);
  }

  TempDir dir;
  CaptureReporter rep;
  TeraStreetParserConfig config;
  TeraStreetParser parser;
};

TEST_F(StreetParserTest, ReadingsOfTypicalNames) {
  struct Case {
    const char* name;
    std::vector<std::string> edges;  // unpruned
    std::string reading;             // pruned
  };
  // Tags appear as numbers: 1 is a stem, 2 an affix, 3 a separator, 6 a connection. "Hauptstrasse"
  // can be read as Haupt str asse, as Haupt strasse or as one stem; no rule has the form STEM
  // AFFIX STEM, and "STEM AFFIX" precedes "STEM", so the second wins. An empty reading means no
  // rule fits: "Am Markt 5" is three stems in a row.
  const Case cases[] = {
      {"Haupt", {"0:1:Haupt"}, "1:Haupt"},
      // The split first, then the whole word; "str" is an affix of its own.
      {"Hauptstrasse",
       {"0:1:Haupt", "0:1:Hauptstrasse", "5:2:str", "5:2:strasse", "8:1:asse"},
       "1:Haupt 2:strasse"},
      {"Karl-Marx-Allee",
       {"0:1:Karl", "4:3:-", "5:1:Marx", "9:3:-", "10:2:Allee", "10:1:Allee"},
       "1:Karl 3:- 1:Marx 3:- 2:Allee"},
      // What the map ignores after an affix is a connection, which the grammar passes over.
      {"Hauptstr.", {"0:1:Haupt", "0:1:Hauptstr.", "5:2:str", "8:6:."}, "1:Haupt 2:str 6:."},
      {"Rue Cler", {"0:2:Rue", "0:1:Rue", "3:3: ", "4:1:Cler"}, "2:Rue 3:  1:Cler"},
      {"rue-du-Bac", {"0:2:rue", "0:1:rue", "3:3:-", "4:1:du", "6:3:-", "7:1:Bac"}, ""},
      // Upper case and umlauts through the map.
      {"WALDWEG", {"0:1:WALD", "0:1:WALDWEG", "4:2:WEG"}, "1:WALD 2:WEG"},
      {"Schloßplatz", {"0:1:Schloß", "0:1:Schloßplatz", "7:2:platz"}, "1:Schloß 2:platz"},
      {"Am Markt 5", {"0:1:Am", "2:3: ", "3:1:Markt", "8:3: ", "9:1:5"}, ""},
      // A word without tokens is neutral.
      {"Hof & Weg",
       {"0:1:Hof", "3:3: ", "4:6:&", "5:3: ", "6:2:Weg", "6:1:Weg"},
       "1:Hof 3:  6:& 3:  2:Weg"},
      // Affixes at the word's start come first: "AFFIX STEM" takes the prefix reading.
      {"strasse", {"0:2:str", "0:2:strasse", "0:1:strasse", "3:1:asse"}, "2:str 1:asse"},
  };
  for (const Case& c : cases) {
    // Two graphs are needed, since parse prunes the edges that parse_no_prune leaves in place.
    // Checking the full edge list first shows whether a wrong reading comes from the splitting or
    // from the grammar.
    StreetGraph unpruned(c.name);
    ASSERT_EQ(parser.parse_no_prune(&unpruned), 0) << c.name;
    EXPECT_EQ(edges_of(unpruned), c.edges) << c.name;
    StreetGraph g(c.name);
    rep.clear();
    (void)parser.parse(&g, &rep);
    EXPECT_EQ(reading_of(g), c.reading) << c.name;
    if (c.reading.empty())
      EXPECT_EQ(rep.all(), std::string("Street name '") + c.name +
                               "' does not match any known grammar rule\n");
  }
}

TEST_F(StreetParserTest, RuleOrderDecides) {
  // "STEM" before "STEM AFFIX": the whole word wins.
  write_file(dir.file("whole.txt"), "STEM\nSTEM AFFIX\n");
  // The config is a temporary that is gone after this statement, while prepare and parse come
  // later, so the parser must not depend on it staying alive.
  TeraStreetParser whole(
      TeraStreetParserConfig(dir.file("affixes.txt").c_str(), dir.file("whole.txt").c_str()), false,
      &rep);
  ASSERT_EQ(whole.prepare(nullptr, &rep), 0);
  StreetGraph g("Hauptstrasse");
  EXPECT_EQ(whole.parse(&g, &rep), 1);
  EXPECT_EQ(reading_of(g), "1:Hauptstrasse");
}

TEST_F(StreetParserTest, NoRuleGivesAnEmptyGraphAndTheWarning) {
  write_file(dir.file("empty.txt"), "# nothing\n");
  rep.clear();
  TeraStreetParser none(
      TeraStreetParserConfig(dir.file("affixes.txt").c_str(), dir.file("empty.txt").c_str()), false,
      &rep);
  EXPECT_EQ(rep.all(), "No street grammar rules defined in configured grammar file '" +
                           dir.file("empty.txt") + "'\n");
  ASSERT_EQ(none.prepare(nullptr, &rep), 0);
  rep.clear();
  StreetGraph g("Hauptstrasse");
  EXPECT_EQ(none.parse(&g, &rep), 0);
  // The graph is emptied although the splitting alone would give edges, so a caller sees no
  // half-finished reading.
  EXPECT_TRUE(g.is_empty());
  EXPECT_EQ(rep.all(), "Street name 'Hauptstrasse' does not match any known grammar rule\n");
  EXPECT_EQ(rep.lines.at(0).event.empty(), false);

  rep.clear();
  TeraStreetParser no_affix(
      TeraStreetParserConfig(dir.file("empty.txt").c_str(), dir.file("grammar.txt").c_str()), false,
      &rep);
  EXPECT_EQ(rep.all(),
            "No street affixes defined in configured affix file '" + dir.file("empty.txt") + "'\n");
  // Still usable: only stems.
  ASSERT_EQ(no_affix.prepare(nullptr, &rep), 0);
  StreetGraph h("Hauptstrasse");
  EXPECT_EQ(no_affix.parse(&h, &rep), 1);
  EXPECT_EQ(reading_of(h), "1:Hauptstrasse");
  EXPECT_EQ(no_affix.parse(nullptr, &rep), 0);
}

TEST_F(StreetParserTest, BadNamesGiveAClearError) {
  CaptureDefault errors;
  struct Case {
    const char* what;
    std::string name;
    // 0 means a valid name without a reading, -1 a name that is refused. The graph must be empty
    // in both cases.
    int rc;
    const char* message;
  };
  // The overlong name is one byte past the limit. C3 opens a two-byte sequence that never gets its
  // second byte, 80 can only continue one, and ED A0 80 would be the code point D800, which UTF-8
  // excludes.
  const Case cases[] = {
      {"empty", "", 0, "does not match any known grammar rule"},
      {"only separators", " - ", 0, "does not match any known grammar rule"},
      {"overlong", std::string(1001, 'a'), -1, "longer than 1000"},
      {"cut UTF-8", "Stra\xC3", -1, "is not UTF-8 text"},
      {"a lone continuation byte", "\x80weg", -1, "is not UTF-8 text"},
      {"a surrogate", "Weg \xED\xA0\x80", -1, "is not UTF-8 text"},
  };
  for (const Case& c : cases) {
    errors.clear();
    rep.clear();
    StreetGraph g(c.name.c_str());
    EXPECT_EQ(parser.parse(&g, &rep), c.rc) << c.what;
    EXPECT_TRUE(g.is_empty()) << c.what;
    EXPECT_NE((errors.all() + rep.all()).find(c.message), std::string::npos) << c.what;
  }
  // Thirty words of two readings each: too many readings, no reading kept, and no hang.
  std::string many;
  // Each word is either A and weg or the stem Aweg, which makes 2^30 combinations, about a
  // billion. The name has only 150 bytes, so the length limit cannot be what stops it.
  for (int w = 0; w < 30; ++w) many += "Aweg ";
  StreetGraph m(many.c_str());
  EXPECT_EQ(parser.parse(&m, &rep), 0);
  EXPECT_TRUE(m.is_empty());
  // The longest name accepted.
  StreetGraph g((std::string(995, 'a') + "strasse").substr(0, 1000).c_str());
  // The cut leaves 995 letters and "stras", exactly 1000 bytes. No affix begins or ends the name,
  // so it is read as one stem.
  EXPECT_EQ(parser.parse(&g, &rep), 1);

  TeraStreetParser unprepared(config, false, &rep);
  StreetGraph h("Weg");
  EXPECT_EQ(unprepared.parse(&h, &rep), -1);
}

// A failed init must not leave old and new data mixed: the parser drops what it had loaded before
// along with anything taken from the bad file.
TEST_F(StreetParserTest, BadAffixFilesLeaveTheParserAsNew) {
  CaptureDefault errors;
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"not UTF-8", "strasse\nwe\xC3\n"},
      {"a line too long", std::string(10001, 'a') + "\n"},
  };
  for (const Case& c : cases) {
    write_file(dir.file("bad.txt"), c.text);
    // The parser starts loaded and with the flag set; otherwise the zeros and the false checked
    // below would hold without any reset.
    TeraStreetParser p(config, true, &rep);
    ASSERT_EQ(p.get_num_affixes(), 6);
    EXPECT_EQ(
        p.init(TeraStreetParserConfig(dir.file("bad.txt").c_str(), dir.file("grammar.txt").c_str()),
               true, &rep),
        -1)
        << c.what;
    EXPECT_EQ(p.get_num_affixes(), 0) << c.what;
    EXPECT_EQ(p.grammar().get_num_rules(), 0) << c.what;
    EXPECT_FALSE(p.allow_skip) << c.what;
  }
  TeraStreetParser p(config, false, &rep);
  EXPECT_EQ(p.init(TeraStreetParserConfig(dir.file("missing.txt").c_str(), nullptr), false, &rep),
            -1);
  EXPECT_EQ(p.set_separators("\xC3\xA4"), -1);
  EXPECT_EQ(p.get_separators(), " -");
}

TEST(StreetParserConfig, LanguagesAndTheirFiles) {
  struct Case {
    int language;
    const char* affix;
    const char* grammar;
  };
  const Case cases[] = {
      {TeraStreetParserConfig::kGerman, "/res/de/street_suffixes.txt",
       "/res/de/street_grammar.txt"},
      {TeraStreetParserConfig::kFrench, "/res/fr/street_prefixes.txt",
       "/res/fr/street_grammar.txt"},
      {TeraStreetParserConfig::kItalian, "/res/it/street_prefixes.txt",
       "/res/it/street_grammar.txt"},
  };
  for (const Case& c : cases) {
    TeraStreetParserConfig config("/res", c.language);
    EXPECT_STREQ(config.affix_file(), c.affix);
    EXPECT_STREQ(config.grammar_file(), c.grammar);
    TeraStreetParserConfig copy(config);
    EXPECT_STREQ(copy.affix_file(), c.affix);
    // The reference makes this a self-assignment without the compiler objecting. An assignment
    // that released its own strings before copying would lose the paths here.
    TeraStreetParserConfig& same = copy;
    copy = same;
    EXPECT_STREQ(copy.grammar_file(), c.grammar);
  }
  for (int language : {-1, 3, 100}) {
    try {
      TeraStreetParserConfig config("/res", language);
      ADD_FAILURE() << language;
    } catch (const AceException& e) {
      AceAttach arena;
      EXPECT_STREQ(e.what(&arena), "Cannot instantiate parser config: Language parameter unknown");
    }
  }
}

// The shipped resources load and read the names they are meant for.
TEST(StreetParserConfig, ShippedResourcesParse) {
  struct Case {
    int language;
    const char* name;
    const char* stem;
    const char* affix;
  };
  // The house number belongs to neither part. The German stem keeps its inner hyphen but not the
  // one before the affix, while after a French or Italian prefix the separating space stays in
  // front of the stem.
  const Case cases[] = {
      {TeraStreetParserConfig::kGerman, "Karl-Marx-Straße 12", "Karl-Marx", "Straße"},
      {TeraStreetParserConfig::kGerman, "Lindenallee", "Linden", "allee"},
      {TeraStreetParserConfig::kFrench, "Avenue des Champs", " des Champs", "Avenue"},
      {TeraStreetParserConfig::kItalian, "Via Roma 3", " Roma", "Via"},
  };
  CaptureReporter rep;
  for (const Case& c : cases) {
    TeraStreetParser parser(TeraStreetParserConfig(PL_SOURCE_DIR "/resources", c.language), false,
                            &rep);
    ASSERT_GT(parser.get_num_affixes(), 5) << c.name;
    ASSERT_GT(parser.grammar().get_num_rules(), 3) << c.name;
    ASSERT_EQ(parser.prepare(nullptr, &rep), 0);
    StreetGraph g(c.name);
    ASSERT_EQ(parser.parse(&g, &rep), 1) << c.name << rep.all();
    AceAttach arena;
    StreetEdgePath* paths;
    ASSERT_EQ(g.walk(&paths, &arena, false), 1);
    EXPECT_STREQ(paths[0].get_affix(&arena), c.affix) << c.name;
    EXPECT_STREQ(paths[0].get_stem(&arena, true), c.stem) << c.name;
  }
}

// Saves in two passes: a scan only measures, then the real write goes into a buffer of that size.
// Failures are reported with EXPECT because ASSERT needs a function that returns void.
std::vector<uint64_t> save_parser(const TeraStreetParser& p) {
  AceFile scan;
  scan.scan("parser");
  EXPECT_EQ(p.save(&scan), 0);
  // Rounds up to whole 64-bit words, which keep the block aligned, plus one spare: 20 bytes give 4
  // words, cut back to 3 after writing.
  std::vector<uint64_t> buf((scan.get_position() + 7) / 8 + 1);
  AceFile out;
  out.init_write(buf.data(), static_cast<int64_t>(buf.size() * 8));
  EXPECT_EQ(p.save(&out), 0);
  buf.resize((out.get_position() + 7) / 8);
  return buf;
}

TEST_F(StreetParserTest, BlockRoundTripAndDamage) {
  // A set other than the default shows that the separators are stored in the block; "Am/Weg" below
  // is split at the slash only because of it.
  ASSERT_EQ(parser.set_separators(" -/"), 0);
  const std::vector<uint64_t> block = save_parser(parser);
  const char* names[] = {"Hauptstrasse", "Rue Cler", "Karl-Marx-Allee", "Am/Weg", "Hauptstr."};
  {
    AceFile in;
    EXPECT_SETUP(in.init_read(block.data(), static_cast<int64_t>(block.size() * 8)));
    TeraStreetParser back;
    // No prepare follows, so read must leave the parser ready to parse.
    ASSERT_EQ(back.read(&in), 0);
    EXPECT_EQ(back.get_num_affixes(), parser.get_num_affixes());
    EXPECT_EQ(back.get_separators(), " -/");
    EXPECT_EQ(back.grammar().get_num_rules(), 4);
    for (const char* name : names) {
      StreetGraph a(name), b(name);
      (void)parser.parse(&a, &rep);
      (void)back.parse(&b, &rep);
      EXPECT_EQ(edges_of(b), edges_of(a)) << name;
    }
  }
  // Every cut of the block fails and leaves the parser as after construction.
  CaptureDefault errors;
  const int64_t bytes = static_cast<int64_t>(block.size() * 8);
  // The scan gives the exact length without padding. A cut inside the padding of the last word
  // would lose no data, and read could rightly succeed.
  AceFile measure;
  measure.scan("parser");
  EXPECT_SETUP(parser.save(&measure));
  // Steps of 4 bytes cover the start closely, then steps of 52 keep the loop short: 508, 512, 564,
  // 616.
  for (int64_t cut = 0; cut < measure.get_position(); cut += cut < 512 ? 4 : 52) {
    AceFile in;
    EXPECT_SETUP(in.init_read(block.data(), cut));
    TeraStreetParser back(config, true, &rep);
    ASSERT_EQ(back.read(&in), -1) << cut;
    EXPECT_EQ(back.get_num_affixes(), 0) << cut;
    EXPECT_EQ(back.grammar().get_num_rules(), 0) << cut;
    EXPECT_FALSE(back.is_prepared()) << cut;
    EXPECT_EQ(back.get_separators(), " -") << cut;
  }
  // A damaged affix count.
  std::vector<uint64_t> damaged = block;
  // The count is the first 32-bit value of the block, and a negative one must make read fail.
  reinterpret_cast<int32_t*>(damaged.data())[0] = -5;
  AceFile in;
  EXPECT_SETUP(in.init_read(damaged.data(), bytes));
  TeraStreetParser back;
  EXPECT_EQ(back.read(&in), -1);
}

}  // namespace
