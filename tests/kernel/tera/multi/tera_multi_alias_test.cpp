/*
 * Checks the generator that finds runs of words in a log entry whose joined letters form a word of
 * the log, and appends them to an alias file as span, penalty and word. A test builds a Fixture,
 * calls initialize to load the log words and the known pairs, feeds entries to process_entry,
 * which counts each new pair, and ends with dump, which writes the pairs that reach a minimum
 * count. The tests compare the file text and the counts with tables and with a plain reference.
 * They also cover unusable files, a failed append, masked traces and repeated dumps.
 */
#include "kernel/tera/multi/tera_multi_alias.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"

namespace {

// Binary mode keeps the line ends as given, which the tests with CR LF rely on. The temporary
// stream closes at the end of the statement, so the text is on disk before a generator opens the
// file.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that does not exist reads as an empty string. The cases that expect an empty alias file
// depend on this, since no such file may have been created.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets a trace value for one scope.
struct TraceScope {
  // The destructor sets the value to 0 and does not bring back an earlier one, so scopes for the
  // same name must not be nested. The name is kept as a pointer and has to outlive the scope; the
  // tests pass literals.
  TraceScope(const char* name, int value) : name_(name) { AceTracer::set(name, value); }
  ~TraceScope() { AceTracer::set(name_, 0); }
  const char* name_;
};

// A generator over a log and an alias file in a fresh directory: penalty 10, no extra
// separators unless given, exact spelling unless edits are given, any quality.
struct Fixture {
  // Without alias text no alias file is created, so such a test also runs initialize and dump
  // against a file that is not there yet.
  Fixture(const std::string& log, const std::string& aliases = "", const char* separators = "",
          int edits = 0)
      : map(tera_test::letters_map()) {
    write_text(log_path, log);
    if (!aliases.empty()) write_text(alias_path, aliases);
    gen = std::make_unique<TeraMultiAlias>(map.get(), log_path.c_str(), alias_path.c_str(), 10,
                                           separators, edits, 0);
  }
  // The order of the members matters: both paths are made from dir, and gen holds a plain pointer
  // to the map. Destruction runs backwards, so gen goes first and the directory last.
  TempDir dir;
  std::string log_path = dir.file("log.txt");
  std::string alias_path = dir.file("aliases.txt");
  std::unique_ptr<TeraMap> map;
  std::unique_ptr<TeraMultiAlias> gen;
};

TEST(TeraMultiAlias, FindsCountsAndWritesPairs) {
  struct Case {
    const char* what;
    const char* log;
    const char* aliases;  // the alias file before the run
    std::vector<const char*> entries;
    const char* separators;
    int edits;
    int min_count;
    int written;
    const char* file;  // the alias file after the dump
  };
  // The penalty is 10 for each join, so "san fran cisco" with two joins gets 20. "yrok" for "york"
  // needs two plain edits, which is why that case allows 2. In the last case "ab" sorts before
  // "newyork", and "ne w york" before "new york" because a space sorts before 'w'.
  const Case cases[] = {
      {"two words spelling a log word",
       "newyork\n",
       "",
       {"new york"},
       "",
       0,
       1,
       1,
       "new york\t10\tnewyork\n"},
      {"three words make two joins",
       "sanfrancisco\n",
       "",
       {"san fran cisco"},
       "",
       0,
       1,
       1,
       "san fran cisco\t20\tsanfrancisco\n"},
      {"an extra separator splits words",
       "newyork\n",
       "",
       {"new-york"},
       "-",
       0,
       1,
       1,
       "new-york\t10\tnewyork\n"},
      {"within the allowed edits",
       "newyork\n",
       "",
       {"new yrok"},
       "",
       2,
       1,
       1,
       "new yrok\t10\tnewyork\n"},
      {"a pair already in the alias file is not counted",
       "newyork\n",
       "new york\t10\tnewyork\n",
       {"new york", "new york"},
       "",
       0,
       1,
       0,
       "new york\t10\tnewyork\n"},
      {"a pair found twice stays below a minimum of three",
       "newyork\n",
       "",
       {"new york", "new york"},
       "",
       0,
       3,
       0,
       ""},
      {"a pair found three times reaches it",
       "newyork\n",
       "",
       {"new york", "new york", "new york"},
       "",
       0,
       3,
       1,
       "new york\t10\tnewyork\n"},
      {"a single-word edge never makes a pair",
       "new\nyork\nnewyork\n",
       "",
       {"newyork", "york"},
       "",
       0,
       1,
       0,
       ""},
      {"an empty log finds nothing", "", "", {"new york"}, "", 0, 1, 0, ""},
      {"pairs in word order, then span order",
       "newyork\nab\n",
       "",
       {"a b", "new york", "ne w york"},
       "",
       0,
       1,
       3,
       "a b\t10\tab\nne w york\t20\tnewyork\nnew york\t10\tnewyork\n"},
  };
  for (const auto& c : cases) {
    // Each case has its own directory and generator, so counts and written lines do not carry
    // over.
    Fixture f(c.log, c.aliases, c.separators, c.edits);
    ASSERT_EQ(f.gen->initialize(), 1) << c.what;
    for (const char* e : c.entries) ASSERT_EQ(f.gen->process_entry(e), 0) << c.what;
    // The return value is the number of lines this call appended, not the number of lines in the
    // file.
    EXPECT_EQ(f.gen->dump(c.min_count), c.written) << c.what;
    EXPECT_EQ(read_text(f.alias_path), c.file) << c.what;
  }
}

TEST(TeraMultiAlias, RefusesUnusableFiles) {
  // An empty or null name on either side is refused with a message of its own, before any file can
  // be at fault. The part after the loop has two proper names but no log behind the first.
  for (auto names :
       {std::pair<const char*, const char*>{"", "out.txt"}, {"log.txt", ""}, {nullptr, nullptr}}) {
    CaptureDefault capture;
    auto map = tera_test::letters_map();
    TeraMultiAlias gen(map.get(), names.first, names.second, 10, "", 0, 0);
    EXPECT_EQ(gen.initialize(), -1);
    EXPECT_NE(capture.all().find("Cannot initialize decompose alias generator due to invalid "
                                 "files: input file '"),
              std::string::npos)
        << capture.all();
  }
  TempDir dir;
  CaptureDefault capture;
  auto map = tera_test::letters_map();
  TeraMultiAlias gen(map.get(), dir.file("missing.log").c_str(), dir.file("a.txt").c_str(), 10, "",
                     0, 0);
  EXPECT_EQ(gen.initialize(), -1);
  EXPECT_NE(capture.all().find("ERROR"), std::string::npos) << capture.all();
  // Before a successful initialize the automaton is empty: nothing is found.
  EXPECT_EQ(gen.process_entry("new york"), 0);
  EXPECT_EQ(gen.num_found(), 0);
  // A null entry is an error, while an entry in which nothing is found returns 0.
  EXPECT_EQ(gen.process_entry(nullptr), -1);
}

TEST(TeraMultiAlias, ReadsOnlyWholeAliasLines) {
  // Of the five lines only the first and the last have exactly three fields. "broken" has two,
  // "four" has four and one line is empty, so two pairs are known. The last line shows that a CR
  // before the line end does not spoil the pair.
  Fixture f("newyork\n",
            "new york\t10\tnewyork\nbroken\t10\nfour\tfields\there\tx\r\n\nlos "
            "angeles\t10\tlosangeles\r\n");
  ASSERT_EQ(f.gen->initialize(), 1);
  EXPECT_EQ(f.gen->num_known(), 2);
  EXPECT_SETUP(f.gen->process_entry("los angeles"));  // not a log word: nothing
  EXPECT_SETUP(f.gen->process_entry("new york"));     // known
  EXPECT_EQ(f.gen->num_found(), 0);
}

// A second dump writes only the pairs found since; what it wrote once is known afterwards.
TEST(TeraMultiAlias, RepeatedDumpsWriteEachPairOnce) {
  // The first dump with a minimum of 2 writes "los angeles", seen twice, and leaves "new york" at
  // a count of 1. That count has to survive the dump, so that one more sighting brings it to 2.
  Fixture f("newyork\nlosangeles\n");
  ASSERT_EQ(f.gen->initialize(), 1);
  EXPECT_SETUP(f.gen->process_entry("new york"));
  EXPECT_SETUP(f.gen->process_entry("los angeles"));
  EXPECT_SETUP(f.gen->process_entry("los angeles"));
  EXPECT_EQ(f.gen->dump(2), 1);
  EXPECT_EQ(f.gen->dump(2), 0);
  EXPECT_EQ(read_text(f.alias_path), "los angeles\t10\tlosangeles\n");
  EXPECT_SETUP(f.gen->process_entry("los angeles"));  // known now: not counted
  EXPECT_EQ(f.gen->count_of("losangeles", "los angeles"), 0);
  EXPECT_SETUP(f.gen->process_entry("new york"));
  EXPECT_EQ(f.gen->dump(2), 1);
  // Even a minimum of 1 finds nothing left, because both pairs have become known by being written.
  EXPECT_EQ(f.gen->dump(1), 0);
  EXPECT_EQ(read_text(f.alias_path), "los angeles\t10\tlosangeles\nnew york\t10\tnewyork\n");
  EXPECT_EQ(f.gen->num_known(), 2);
}

TEST(TeraMultiAlias, TracesHideLogWordsUnlessAllowed) {
  // The trace scopes live inside the loop, so the settings are back at 0 before the second round
  // begins.
  for (int allowed : {0, 1}) {
    Fixture f("newyork\nab\n");
    ASSERT_EQ(f.gen->initialize(), 1);
    TraceScope verbose("VERBOSE_MULTI_ALIAS", 1);
    TraceScope strings("TIME_ANALYSIS_QUERY_STRINGS", allowed);
    TraceScope warn("WARN_MULTI_ALIAS", 1);
    // The capture starts after initialize, so the text judged below comes from finding and writing
    // alone.
    CaptureDefault capture;
    EXPECT_SETUP(f.gen->process_entry("new york"));
    EXPECT_SETUP(f.gen->process_entry("a b"));
    EXPECT_EQ(f.gen->dump(1), 2);
    const std::string all = capture.all();
    // A masked text keeps its first letter and its spaces and shows a star for each other letter,
    // so "new york" becomes "n** ****".
    const std::string found = allowed ? "Found potential multi word alias 'newyork' -> 'new york'"
                                      : "Found potential multi word alias 'n******' -> 'n** ****'";
    const std::string accepted =
        allowed ? "Accepting multi word alias 'newyork' -> 'new york' with confidence 1"
                : "Accepting multi word alias 'n******' -> 'n** ****' with confidence 1";
    EXPECT_NE(all.find(found), std::string::npos) << all;
    EXPECT_NE(all.find(accepted), std::string::npos) << all;
    // The plain word must be missing from the whole report when strings are not allowed, not just
    // from the two messages looked up above.
    EXPECT_EQ(all.find("newyork") != std::string::npos, allowed == 1) << all;
    EXPECT_NE(all.find("Alias file is getting large. This run has added 2 new aliases to a file "
                       "containing 0 aliases"),
              std::string::npos)
        << all;
  }
}

// A pair whose texts hold a TAB or a line end could not be read back as one line.
TEST(TeraMultiAlias, NeverWritesALineItCannotReadBack) {
  Fixture f("newyork\n");
  ASSERT_EQ(f.gen->initialize(), 1);
  EXPECT_SETUP(f.gen->process_entry("new\tyork"));
  EXPECT_SETUP(f.gen->process_entry("new york\n"));
  // Whether either entry leads to a line is left open; the loop below fixes only the shape of the
  // lines that are there. A span written with its line end would break into "new york" without a
  // TAB and a rest, and fail the count of two.
  EXPECT_SETUP(f.gen->dump(1));
  std::istringstream lines(read_text(f.alias_path));
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  }
}

TEST(TeraMultiAlias, FailedAppendCountsNothingAsWritten) {
  Fixture f("newyork\n");
  ASSERT_EQ(f.gen->initialize(), 1);
  EXPECT_SETUP(f.gen->process_entry("new york"));
  const std::string alias = f.alias_path;
  // The directory is created after initialize, so it is the append that meets it and not the
  // reading of known pairs.
  std::filesystem::create_directory(alias);  // cannot be opened for appending
  CaptureDefault capture;
  EXPECT_EQ(f.gen->dump(1), -1);
  // The count must still be there after the failure, or the second dump would have nothing to
  // write once the path is free again.
  EXPECT_EQ(f.gen->count_of("newyork", "new york"), 1);
  std::filesystem::remove(alias);
  EXPECT_EQ(f.gen->dump(1), 1);
  EXPECT_EQ(read_text(alias), "new york\t10\tnewyork\n");
}

// Against a plain reference over a generated log: every run of two or more words of an entry
// whose concatenation is a word of the log is counted once per occurrence, pairs of the alias
// file aside; the dump writes those reaching the minimum, by word and then span.
TEST(TeraMultiAlias, MatchesPlainReferenceOnGeneratedLog) {
  std::mt19937 rng(104);
  for (int round = 0; round < 25; ++round) {
    std::vector<std::string> vocabulary;
    const int size = std::uniform_int_distribution<int>(3, 8)(rng);
    for (int i = 0; i < size; ++i) {
      std::string w;
      const int len = std::uniform_int_distribution<int>(1, 3)(rng);
      // Three letters and lengths of 1 to 3 make it likely that joined words hit another word of
      // the log. The vocabulary may hold the same word twice, which does no harm.
      for (int k = 0; k < len; ++k) w += static_cast<char>('a' + rng() % 3);
      vocabulary.push_back(w);
    }
    std::vector<std::vector<std::string>> entries;
    for (int line = 0; line < 40; ++line) {
      std::vector<std::string> words;
      const int count = std::uniform_int_distribution<int>(1, 4)(rng);
      for (int k = 0; k < count; ++k) words.push_back(vocabulary[rng() % size]);
      // About a third of the entries are joined into one word. This puts compounds into the log
      // that the separate words of other entries can spell.
      if (rng() % 3 == 0) {  // a compound of its own
        std::string joined;
        for (const auto& w : words) joined += w;
        words = {joined};
      }
      entries.push_back(words);
    }
    std::set<std::string> log_words;
    std::string log;
    for (const auto& words : entries) {
      std::string line;
      for (const auto& w : words) {
        line += (line.empty() ? "" : " ") + w;
        log_words.insert(w);
      }
      log += line + "\n";
    }
    // A pair or two known beforehand.
    std::set<std::pair<std::string, std::string>> known;
    std::string aliases;
    // Known pairs are taken from the first two words of an entry, each time by the toss of a coin.
    // A pair may be written to the alias text more than once; the set holds it once, and one toss
    // is enough to make it known.
    for (const auto& words : entries)
      if (words.size() >= 2 && log_words.count(words[0] + words[1]) && rng() % 2) {
        known.insert({words[0] + words[1], words[0] + " " + words[1]});
        aliases += words[0] + " " + words[1] + "\t10\t" + words[0] + words[1] + "\n";
      }
    // The key order, word first and then span, is also the order in which the dump has to write.
    std::map<std::pair<std::string, std::string>, int> counts;  // (word, span)
    for (const auto& words : entries)
      for (size_t i = 0; i < words.size(); ++i) {
        // Each start is extended word by word, so overlapping runs count separately. In "a a a"
        // with "aa" in the log, the starts 0 and 1 both spell it and "a a" is counted twice.
        std::string joined = words[i], span = words[i];
        for (size_t j = i + 1; j < words.size(); ++j) {
          joined += words[j];
          span += " " + words[j];
          if (log_words.count(joined) && !known.count({joined, span})) ++counts[{joined, span}];
        }
      }
    const int min_count = std::uniform_int_distribution<int>(1, 3)(rng);
    // The dump appends, so the expected file starts with the given alias text unchanged, repeated
    // lines included.
    std::string expected = aliases;
    for (const auto& [pair, count] : counts)
      if (count >= min_count) {
        // The words hold no spaces, so the spaces of a span are its joins: "a b c" has two and
        // gets a penalty of 20.
        const int joins = static_cast<int>(std::count(pair.second.begin(), pair.second.end(), ' '));
        expected += pair.second + "\t" + std::to_string(10 * joins) + "\t" + pair.first + "\n";
      }

    Fixture f(log, aliases);
    ASSERT_EQ(f.gen->initialize(), 1);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
      ASSERT_EQ(f.gen->process_entry(line.c_str()), 0);
    for (const auto& [pair, count] : counts)
      ASSERT_EQ(f.gen->count_of(pair.first.c_str(), pair.second.c_str()), count)
          << pair.first << " <- " << pair.second << " round " << round;
    // This is the number of different pairs, whatever their counts, and it includes those the dump
    // will leave out as too rare.
    EXPECT_EQ(f.gen->num_found(), static_cast<int>(counts.size())) << "round " << round;
    EXPECT_SETUP(f.gen->dump(min_count));
    ASSERT_EQ(read_text(f.alias_path), expected) << "round " << round << "\nlog:\n" << log;
  }
}

// A long entry of many short words is scanned in bounded time and found pairs stay exact.
TEST(TeraMultiAlias, LongEntryStaysBounded) {
  Fixture f("ab\n");
  ASSERT_EQ(f.gen->initialize(), 1);
  std::string entry;
  // The entry alternates " a" and " b", so each of the 1000 words "a" is followed by a "b". The
  // runs "b a" spell "ba", which is not in the log, and leave a single pair.
  for (int i = 0; i < 2000; ++i) entry += i % 2 ? " b" : " a";
  ASSERT_EQ(f.gen->process_entry(entry.c_str()), 0);
  EXPECT_EQ(f.gen->count_of("ab", "a b"), 1000);
  EXPECT_EQ(f.gen->num_found(), 1);
}

}  // namespace
