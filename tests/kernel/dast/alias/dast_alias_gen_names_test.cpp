// The first-name and last-name alias generators: the parts, spans, initials and skip words of
// names, their options, clones, the skip-word file and the registration under their names.

#include "kernel/dast/alias/dast_alias_gen_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testing/alias_results.h"
#include "testing/capture_reporter.h"
#include "testing/temp_dir.h"

namespace {

std::unique_ptr<DastAliasGenerator> configured(const char* name, const char* options) {
  CaptureReporter rep;
  auto gen = DastAliasGenerator::create_generic_generator(name, options, &rep);
  EXPECT_NE(gen, nullptr) << name;
  return gen;
}

// ---------------------------------------------------------------------------------------------
// First names

TEST(DastFirstnameAliasGen, PartsSpansAndInitials) {
  struct Case {
    const char* options;
    const char* name;
    AliasPairs expected;
    int level;
  };
  const Case cases[] = {
      {"", "Anna", {}, 0},
      {"-generate_initials", "Anna", {{"A.", 15}}, 0},
      {"-generate_initials", "A.", {}, 0},
      {"", "Anna Maria", {{"Anna", 5}, {"Maria", 10}}, 1},
      {"", "Karl-Heinz", {{"Karl", 5}, {"Heinz", 10}}, 1},
      {"-generate_initials",
       "Karl-Heinz",
       {{"Karl", 5},
        {"Heinz", 10},
        {"K.", 20},
        {"K.-H.", 15},
        {"Karl-H.", 5},
        {"K.-Heinz", 10},
        {"H.", 25}},
       1},
      // At a blank both the span and the part before it are offered.
      {"", "Hans-Peter Maria", {{"Hans", 5}, {"Hans-Peter", 5}, {"Peter", 10}, {"Maria", 15}}, 2},
      // A span not at the start is offered at the end too.
      {"", "Maria Hans-Peter", {{"Maria", 5}, {"Hans", 10}, {"Hans-Peter", 10}, {"Peter", 15}}, 2},
      // A third part breaks the span.
      {"", "Anna-Maria-Luise", {{"Anna", 5}, {"Maria", 10}, {"Luise", 15}}, 2},
      // So does a run of separators.
      {"", "Karl--Heinz", {{"Karl", 5}, {"Heinz", 10}}, 1},
      {"", "Karl-H", {{"Karl", 5}, {"H", 10}}, 1},
      {"-remove_initials", "Karl-H", {{"Karl", 5}}, 1},
      {"-remove_initials", "K. Otto", {{"Otto", 10}}, 1},
      // Initials asked for are not removed.
      {"-remove_initials -generate_initials",
       "Karl-H",
       {{"Karl", 5}, {"K.", 20}, {"K.-H.", 15}, {"H", 10}},
       1},
      // Trailing and leading separators add nothing.
      {"", "Anna ", {}, 0},
      {"", "Anna-", {}, 0},
      {"", "Karl-Heinz- ", {{"Karl", 5}, {"Heinz", 10}}, 1},
      {"", "Karl-Heinz ", {{"Karl", 5}, {"Heinz", 10}}, 1},
      {"", " \t-Anna Maria", {{"Anna", 5}, {"Maria", 10}}, 1},
      {"", "", {}, 0},
      {"-alias_penalty 1 -step_penalty 2",
       "Anna Maria Luise",
       {{"Anna", 1}, {"Maria", 3}, {"Luise", 5}},
       2},
      // Initials are whole UTF-8 characters.
      {"-generate_initials",
       "Ömer-Ünal",
       {{"Ömer", 5},
        {"Ünal", 10},
        {"Ö.", 20},
        {"Ö.-Ü.", 15},
        {"Ömer-Ü.", 5},
        {"Ö.-Ünal", 10},
        {"Ü.", 25}},
       1},
      // A character cut short at the end is read up to the end.
      {"-generate_initials",
       "Karl-\xF0",
       {{"Karl", 5}, {"K.", 20}, {"K.-\xF0.", 15}, {"\xF0", 10}},
       1},
      {"-generate_initials", "\xE2\x82", {}, 0},
  };
  for (const Case& c : cases) {
    auto gen = configured("FIRSTNAME", c.options);
    int level = -2;
    EXPECT_EQ(generated(gen.get(), c.name, &level), sorted(c.expected))
        << "'" << c.name << "' " << c.options;
    EXPECT_EQ(level, c.level) << c.name;
  }
}

TEST(DastFirstnameAliasGen, OptionsClonesAndFailures) {
  auto gen = configured("firstname", "-generate_initials -initials_penalty 3 -alias_penalty 7");
  auto* first = static_cast<DastFirstnameAliasGenerator*>(gen.get());
  EXPECT_TRUE(first->generate_initials);
  EXPECT_EQ(first->initials_penalty, 3);
  auto clone = gen->clone();
  for (const char* name : {"Karl-Heinz Otto", "Anna", "Jean-Luc"})
    EXPECT_EQ(generated(clone.get(), name), generated(gen.get(), name)) << name;

  CaptureReporter rep;
  EXPECT_EQ(gen->configure("-no_such_option 1", &rep), -1);
  EXPECT_NE(rep.all().find("Could not configure FIRSTNAME alias generator"), std::string::npos);
  // A failed configure changes nothing.
  EXPECT_EQ(first->initials_penalty, 3);
  DastAliasResult result;
  EXPECT_EQ(gen->generate_aliases("Anna", nullptr, nullptr), -1);
  EXPECT_EQ(gen->generate_aliases(nullptr, &result, nullptr), 0);
  EXPECT_NE(std::string(DastAliasGenerator::get_defaults("FIRSTNAME"))
                .find("-alias_penalty 5 -step_penalty 5 -initials_penalty 15"),
            std::string::npos);
}

// Against a plain reference on random names of simple parts joined by one blank or one
// hyphen, without initials: every part at its level, every two-part hyphen span that a blank
// ends or that does not start the name at the level of its first part.
TEST(DastFirstnameAliasGen, RandomNamesAgainstReference) {
  std::mt19937 rng(82);
  auto gen = configured("FIRSTNAME", "");
  const char* parts[] = {"Anna", "Karl", "Jo", "Maria", "Li", "Heinz"};
  for (int round = 0; round < 2000; ++round) {
    const int n = 1 + static_cast<int>(rng() % 4);
    std::vector<std::string> words;
    std::vector<char> seps;  // seps[i] joins words[i] and words[i + 1]
    std::string name;
    for (int i = 0; i < n; ++i) {
      words.push_back(parts[rng() % std::size(parts)]);
      if (i > 0) {
        seps.push_back(rng() % 2 ? ' ' : '-');
        name += seps.back();
      }
      name += words.back();
    }
    AliasPairs expected;
    if (n > 1)
      for (int i = 0; i < n; ++i) expected.emplace_back(words[i], 5 + 5 * i);
    // Hyphen runs of exactly two parts between blanks (or the name's ends).
    for (int i = 0; i + 1 < n; ++i) {
      if (seps[i] != '-') continue;
      const bool starts = i == 0 || seps[i - 1] == ' ';
      const bool ends = i + 2 == n || seps[i + 1] == ' ';
      if (!starts || !ends) continue;
      if (i == 0 && i + 2 == n) continue;  // the name itself
      expected.emplace_back(words[i] + "-" + words[i + 1], 5 + 5 * i);
    }
    EXPECT_EQ(generated(gen.get(), name.c_str()), sorted(expected)) << name;
  }
}

// ---------------------------------------------------------------------------------------------
// Last names

TEST(DastLastnameAliasGen, WordsAndPhrasesAroundSkipWords) {
  struct Case {
    const char* name;
    AliasPairs expected;
  };
  const Case cases[] = {
      {"Meier", {}},
      {"van der Berg", {{"Berg", 5}}},
      {"Meyer zu Erpen", {{"Meyer", 5}, {"Erpen", 5}}},
      {"Garcia Lopez de la Vega", {{"Garcia", 5}, {"Lopez", 5}, {"Garcia Lopez", 5}, {"Vega", 5}}},
      {"de la Vega Garcia", {{"Vega", 5}, {"Garcia", 5}, {"Vega Garcia", 5}}},
      {"von Meyer Schulz zu Berg", {{"Meyer", 5}, {"Schulz", 5}, {"Meyer Schulz", 5}, {"Berg", 5}}},
      {"Dr. Meier", {{"Meier", 5}}},
      {"VON Meier", {{"Meier", 5}}},
      // Skip words ignore accents and expand umlauts.
      {"Meier Für Berg", {{"Meier", 5}, {"Berg", 5}}},
      {"Dé Meier", {{"Meier", 5}}},
      {"Meier-Schulz", {{"Meier", 5}, {"Schulz", 5}}},
      {"Meier Schulz", {{"Meier", 5}, {"Schulz", 5}}},
      // A skip word at the end closes the phrase before it.
      {"Meier Schulz geb.", {{"Meier", 5}, {"Schulz", 5}, {"Meier Schulz", 5}}},
      // Trailing separators are no part of a phrase.
      {"von Meier Schulz  ", {{"Meier", 5}, {"Schulz", 5}, {"Meier Schulz", 5}}},
      {"von Meier \xC3", {{"Meier", 5}, {"\xC3", 5}, {"Meier \xC3", 5}}},
      {" - Meier", {}},
      {"", {}},
  };
  auto gen = configured("LASTNAME", "");
  ASSERT_EQ(static_cast<DastLastnameAliasGenerator*>(gen.get())->num_skipwords(),
            SkipwordsReader::kNumWords);
  for (const Case& c : cases)
    EXPECT_EQ(generated(gen.get(), c.name), sorted(c.expected)) << "'" << c.name << "'";

  auto clone = gen->clone();
  for (const Case& c : cases)
    EXPECT_EQ(generated(clone.get(), c.name), sorted(c.expected)) << "clone: " << c.name;
}

TEST(DastLastnameAliasGen, BuiltInListAndPenalty) {
  // Every built-in word is a skip word, its duplicate included.
  auto gen = configured("LASTNAME", "-alias_penalty 9");
  auto* last = static_cast<DastLastnameAliasGenerator*>(gen.get());
  std::set<std::string> distinct(SkipwordsReader::kWords,
                                 SkipwordsReader::kWords + SkipwordsReader::kNumWords);
  EXPECT_EQ(distinct.size(), 170u);
  for (const char* w : SkipwordsReader::kWords)
    EXPECT_TRUE(last->is_skipword(w, static_cast<int>(std::strlen(w)))) << w;
  EXPECT_FALSE(last->is_skipword("Meier", 5));
  EXPECT_EQ(generated(gen.get(), "von Berg"), (AliasPairs{{"Berg", 9}}));
  // Without configuring there are no skip words.
  auto bare = DastLastnameAliasGenerator::create_lastname_generator();
  EXPECT_EQ(generated(bare.get(), "von Berg"), sorted({{"von", 5}, {"Berg", 5}}));
  EXPECT_STREQ(DastAliasGenerator::get_defaults("LASTNAME"), "-alias_penalty 5 -skipwords_file {}");
}

TEST(DastLastnameAliasGen, SkipWordFile) {
  TempDir dir;
  std::ofstream(dir.file("skip.txt")) << "1\tmeier\nschulz\n";
  const std::string options = "-skipwords_file " + dir.file("skip.txt");
  auto gen = configured("LASTNAME", options.c_str());
  auto* last = static_cast<DastLastnameAliasGenerator*>(gen.get());
  EXPECT_EQ(last->skipwords_file(), dir.file("skip.txt"));
  EXPECT_EQ(last->num_skipwords(), 2);
  // "von" is no skip word now; the file's words are.
  EXPECT_EQ(generated(gen.get(), "von Meier Berg"), sorted({{"von", 5}, {"Berg", 5}}));
  auto clone = gen->clone();
  EXPECT_EQ(generated(clone.get(), "von Meier Berg"), generated(gen.get(), "von Meier Berg"));

  // A file that cannot be read, or holds a bad line, is refused and changes nothing.
  std::ofstream(dir.file("bad.txt")) << "meier\n123456789abc\tvon\n";
  for (const std::string& file : {dir.file("absent.txt"), dir.file("bad.txt")}) {
    CaptureReporter rep;
    EXPECT_EQ(gen->configure(("-skipwords_file " + file).c_str(), &rep), -1) << file;
    EXPECT_FALSE(rep.lines.empty()) << file;
    EXPECT_EQ(last->skipwords_file(), dir.file("skip.txt"));
    EXPECT_EQ(last->num_skipwords(), 2);
  }
}

TEST(DastNameAliasGens, RegisteredUnderTheirNames) {
  AliasGenConfig first = AliasGenConfig::assign("native", "FirstName", "", nullptr, nullptr);
  AliasGenConfig last = AliasGenConfig::assign("native", "LASTNAME", nullptr, nullptr, nullptr);
  auto f = DastAliasGenerator::factory(&first, nullptr);
  auto l = DastAliasGenerator::factory(&last, nullptr);
  ASSERT_NE(dynamic_cast<DastFirstnameAliasGenerator*>(f.get()), nullptr);
  ASSERT_NE(dynamic_cast<DastLastnameAliasGenerator*>(l.get()), nullptr);
  EXPECT_TRUE(f->is_parallelizable());
  EXPECT_EQ(f->activate_cache("/tmp", "x", nullptr), -1);
  EXPECT_EQ(generated(l.get(), "van Berg"), (AliasPairs{{"Berg", 5}}));
}

}  // namespace
