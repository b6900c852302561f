// Street names per second: parsed against a German-style affix list and grammar, abbreviated
// (initials and skips) and walked into their forms, over 100k generated names; beside it the
// plain split of the same names at blanks, as the floor any per-name work stands on.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/street/tera_street_abbreviator.h"
#include "kernel/tera/street/tera_street_parser.h"

namespace {

// Builds street names from fixed parts and measures what parsing, abbreviating and walking them
// costs against a bare split at blanks. setup() creates the parser and the names on first use, and
// both benchmarks then go round the same list, one name per iteration. In the full benchmark a
// fresh StreetGraph carries each name through the steps: parse fills it, the abbreviator works on
// it through a pointer, and walk counts the forms. The order is fixed, since each step needs the
// graph as the one before left it.
std::vector<std::string> make_names(int n) {
  const char* first[] = {"Karl",    "Heinz", "Otto",      "Linden", "Berliner",
                         "Bahnhof", "Sankt", "Friedrich", "Goethe", "Schiller",
                         "Am",      "Alte",  "Neue",      "Ober"};
  const char* affix[] = {"strasse", "straße", "str.", "weg", "platz", "allee", "gasse", "ring", ""};
  std::mt19937 rng(82);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    std::string s;
    const int words = 1 + static_cast<int>(rng() % 3);
    for (int w = 0; w < words; ++w) {
      // Two joins in three are blanks, the rest hyphens; the split at blanks leaves hyphenated
      // words whole.
      if (w) s += rng() % 3 ? " " : "-";
      // The moduli 14 and 9 are the lengths of the two arrays and have to change with them.
      s += first[rng() % 14];
    }
    // Added without a separator, so "Linden" and "weg" become "Lindenweg"; one name in nine gets
    // the empty affix.
    s += affix[rng() % 9];
    if (rng() % 2) s += " " + std::to_string(1 + rng() % 200);
    names.push_back(s);
  }
  return names;
}

struct Setup {
  Setup() {
    // The process id keeps runs at the same time out of each other's directory.
    const auto dir =
        std::filesystem::temp_directory_path() / ("pl-street-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string affixes = (dir / "affixes.txt").string(),
                      grammar = (dir / "grammar.txt").string();
    // The temporary stream closes at the end of its statement, so the file is complete before the
    // parser reads it.
    std::ofstream(affixes) << "strasse\nstraße\nstr\nweg\nplatz\nallee\ngasse\nring\n";
    std::ofstream(grammar) << "STEM AFFIX\nSTEM STEM AFFIX\nSTEM STEM STEM AFFIX\nSTEM AFFIX STEM\n"
                              "STEM STEM AFFIX STEM\nSTEM STEM STEM AFFIX STEM\nSTEM\nSTEM STEM\n"
                              "STEM STEM STEM\nSTEM STEM STEM STEM\n";
    const bool ok = parser.init(TeraStreetParserConfig(affixes.c_str(), grammar.c_str()), false,
                                AceReporter::null()) >= 0 &&
                    parser.prepare(nullptr, AceReporter::null()) >= 0;
    // Comes after init and prepare, which may read the files, and before the abort, so that a
    // failed setup leaves none behind.
    std::filesystem::remove_all(dir);
    // Fixed affixes and grammar: a parser that refuses them has nothing to parse with.
    if (!ok) std::abort();
    names = make_names(100000);
  }
  TeraStreetParser parser;
  std::vector<std::string> names;
};

Setup& setup() {
  // Built on the first call, which both benchmarks make ahead of their timed loop.
  static Setup s;
  return s;
}

void BM_StreetParseAbbreviateWalk(benchmark::State& state) {
  Setup& s = setup();
  size_t i = 0;
  int64_t forms = 0;
  for (auto _ : state) {
    StreetGraph graph(s.names[i].c_str());
    if (++i == s.names.size()) i = 0;
    if (s.parser.parse(&graph, AceReporter::null()) < 0) return state.SkipWithError("parse");
    StreetPathAbbreviator abbreviator;
    // The abbreviator only points at the graph, so the graph must outlive it; being declared
    // first, it does.
    abbreviator.graph = &graph;
    abbreviator.abbreviation_penalty = 10;
    abbreviator.abbreviation_step_penalty = 10;
    abbreviator.skip_penalty = 20;
    abbreviator.skip_step_penalty = 20;
    if (abbreviator.abbreviate() < 0) return state.SkipWithError("abbreviate");
    // One arena per name, so that the paths of earlier names don't pile up.
    AceAttach arena;
    StreetEdgePath* paths;
    forms += graph.walk(&paths, &arena, false);
  }
  state.SetItemsProcessed(state.iterations());
  // The mean over all iterations: 300 forms in 100 iterations show as 3.
  state.counters["forms_per_name"] =
      benchmark::Counter(static_cast<double>(forms) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_StreetParseAbbreviateWalk);

void BM_StreetSplitAtBlanks(benchmark::State& state) {
  Setup& s = setup();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& name = s.names[i];
    if (++i == s.names.size()) i = 0;
    std::vector<std::string> words;
    size_t from = 0;
    // Takes the words that end at a blank, and the push after the loop adds the rest: "Am Ring 5"
    // gives "Am" and "Ring" here, then "5". A name without blanks comes out whole.
    for (size_t p; (p = name.find(' ', from)) != std::string::npos; from = p + 1)
      words.push_back(name.substr(from, p - from));
    words.push_back(name.substr(from));
    benchmark::DoNotOptimize(words.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StreetSplitAtBlanks);

}  // namespace
