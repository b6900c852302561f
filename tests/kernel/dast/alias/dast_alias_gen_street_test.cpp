// The street alias generator: the abbreviated and shortened forms of parsed street names with
// their penalties, the form without the street-type word, the legacy penalties, clones, a
// parser that cannot be made, and the registration under its name. The tests read their own
// affix and grammar files.

#include "kernel/dast/alias/dast_alias_gen_street.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "testing/alias_results.h"
#include "testing/capture_reporter.h"
#include "testing/temp_dir.h"

namespace {

class DastStreetAliasGenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.file("affixes.txt")) << "strasse\nallee\nweg\n";
    std::ofstream(dir_.file("grammar.txt"))
        << "STEM AFFIX\nSTEM STEM AFFIX\nSTEM STEM STEM AFFIX\n";
  }
  std::string files() const {
    return "-affix_file " + dir_.file("affixes.txt") + " -grammar_file " + dir_.file("grammar.txt");
  }
  std::unique_ptr<DastAliasGenerator> make(const std::string& options) {
    CaptureReporter rep;
    auto gen = DastAliasGenerator::create_generic_generator(
        "STREET", (files() + " " + options).c_str(), &rep);
    EXPECT_NE(gen, nullptr);
    return gen;
  }

  TempDir dir_;
};

TEST_F(DastStreetAliasGenTest, FormsOfTheDefaultsAndOptions) {
  struct Case {
    const char* options;
    const char* name;
    AliasPairs expected;
    int count = -1;  // the paths among them, when not all
  };
  const Case cases[] = {
      // The first stem abbreviated and skipped, never the name itself.
      {"", "Karl Marx Allee", {{"K. Marx Allee", 10}, {"Marx Allee", 20}}},
      {"", "Karl Marxallee", {{"K. Marxallee", 10}, {"Marxallee", 20}}},
      // One stem before the street-type word has nothing to shorten.
      {"", "Marxallee", {}},
      {"", "Marx Allee", {}},
      // Both stems before the last one: one unified abbreviation, one skip over both.
      {"", "Karl Heinz Marx Allee", {{"K. H. Marx Allee", 20}, {"Marx Allee", 40}}},
      // Every path of more than one edge also without its street-type word.
      {"-skip_affix_penalty 5",
       "Karl Marx Allee",
       {{"K. Marx Allee", 10}, {"Marx Allee", 20}, {"Karl Marx", 5}, {"K. Marx", 15}, {"Marx", 25}},
       2},
      // The legacy penalties override both of theirs when not at their defaults.
      {"-abbrev_penalty 30 -abbreviate_penalty 12",
       "Karl Marx Allee",
       {{"K. Marx Allee", 30}, {"Marx Allee", 20}}},
      {"-abbrev_penalty 10 -abbreviate_penalty 12",
       "Karl Marx Allee",
       {{"K. Marx Allee", 12}, {"Marx Allee", 20}}},
      {"-skip_stem_penalty 7 -skip_penalty 50",
       "Karl Marx Allee",
       {{"K. Marx Allee", 10}, {"Marx Allee", 7}}},
      // Abbreviation and skipping switched off.
      {"-abbreviate_penalty 255 -skip_penalty 255", "Karl Marx Allee", {}},
      // A name no rule reads.
      {"", "Karl Marx", {}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    auto gen = make(c.options);
    CaptureReporter rep;
    int count = -2;
    const AliasPairs got = generated(gen.get(), c.name, &count, &rep);
    EXPECT_EQ(got, sorted(c.expected)) << "'" << c.name << "' " << c.options;
    EXPECT_EQ(count, c.count >= 0 ? c.count : static_cast<int>(c.expected.size()))
        << c.name << " " << c.options;
  }
}

TEST_F(DastStreetAliasGenTest, SettingsCloneAndWarnings) {
  auto gen = make("-abbrev_penalty 30 -skip_stem_penalty 25 -prune_any -skip_affix_penalty 3");
  auto* street = static_cast<DastStreetAliasGenerator*>(gen.get());
  EXPECT_EQ(street->abbreviate_penalty, 30);
  EXPECT_EQ(street->abbrev_step_penalty, 30);
  EXPECT_EQ(street->skip_penalty, 25);
  EXPECT_EQ(street->skip_step_penalty, 25);
  EXPECT_TRUE(street->prune_any);
  EXPECT_EQ(street->skip_affix_penalty, 3);
  EXPECT_EQ(std::string(street->parser_config().affix_file()), dir_.file("affixes.txt"));

  auto clone = gen->clone();
  for (const char* name : {"Karl Marx Allee", "Karl Heinz Marxallee", "Am Weg", "Ring"})
    EXPECT_EQ(generated(clone.get(), name), generated(gen.get(), name)) << name;

  // A name no rule reads warns.
  CaptureReporter rep;
  EXPECT_TRUE(generated(gen.get(), "Karl Marx", nullptr, &rep).empty());
  EXPECT_NE(rep.all().find("does not match any known grammar rule"), std::string::npos);

  // Options that do not parse leave the generator as it was.
  EXPECT_EQ(gen->configure("-skip_penalty x", &rep), -1);
  EXPECT_EQ(street->skip_penalty, 25);
}

TEST_F(DastStreetAliasGenTest, UnreadableFilesAreReportedOnce) {
  CaptureReporter rep;
  const std::string options = "-grammar_file " + dir_.file("absent.txt");
  auto gen = DastAliasGenerator::create_generic_generator("STREET", options.c_str(), &rep);
  ASSERT_NE(gen, nullptr);
  rep.clear();
  DastAliasResult result;
  EXPECT_EQ(gen->generate_aliases("Karl Marx Allee", &result, &rep), -1);
  const size_t lines = rep.lines.size();
  EXPECT_NE(rep.all().find("Street alias generator without parser"), std::string::npos);
  EXPECT_EQ(gen->generate_aliases("Karl Marx Allee", &result, &rep), -1);
  EXPECT_EQ(rep.lines.size(), lines);
  EXPECT_EQ(result.count, 0);
}

// Generated names of stems, blanks and a street-type word: no alias is the name or repeats,
// and every alias is the name shortened.
TEST_F(DastStreetAliasGenTest, GeneratedNamesGiveDistinctShorterForms) {
  auto gen = make("-skip_affix_penalty 5");
  std::mt19937 rng(82);
  const char* stems[] = {"Karl", "Heinz", "Otto", "Marx", "Linden", "Berg"};
  const char* affixes[] = {"strasse", " Allee", "weg"};
  for (int round = 0; round < 300; ++round) {
    std::string name;
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) name += std::string(i ? " " : "") + stems[rng() % 6];
    name += affixes[rng() % 3];
    const AliasPairs got = generated(gen.get(), name.c_str());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NE(got[i].first, name);
      EXPECT_LT(got[i].first.size(), name.size()) << name;
      EXPECT_GT(got[i].second, 0) << name;
      if (i) EXPECT_NE(got[i].first, got[i - 1].first) << name;
    }
    if (n == 1) EXPECT_TRUE(got.empty() || got.size() == 1) << name;
    if (n > 1) EXPECT_FALSE(got.empty()) << name;
  }
}

TEST(DastStreetAliasGen, RegisteredWithItsDefaults) {
  AliasGenConfig config = AliasGenConfig::assign("native", "street", nullptr, nullptr, nullptr);
  auto gen = DastAliasGenerator::factory(&config, nullptr);
  ASSERT_NE(dynamic_cast<DastStreetAliasGenerator*>(gen.get()), nullptr);
  const std::string defaults = DastAliasGenerator::get_defaults("STREET");
  for (const char* part : {"-skip_penalty 20", "-abbreviate_penalty 10", "-skip_step_penalty 20",
                           "-skip_affix_penalty -1", "-abbrev_step_penalty 10", "-affix_file {}",
                           "-grammar_file {}", "-abbrev_penalty 10", "-skip_stem_penalty 20"})
    EXPECT_NE(defaults.find(part), std::string::npos) << part << " in " << defaults;
}

}  // namespace
