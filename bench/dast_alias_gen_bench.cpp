// The built-in alias generators per value, beside splitting the same strings at blanks into
// std::string pieces in the same run. Street names are parsed with the shipped German affixes
// and grammar, abbreviated and walked. Items are values; every iteration runs a fresh clone
// over the whole list, so the arena that keeps the alias strings does not grow without bound.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/dast/alias/dast_alias_gen.h"
#include "kernel/dast/alias/dast_alias_gen_contact.h"
#include "kernel/dast/alias/dast_alias_gen_names.h"
#include "kernel/dast/alias/dast_alias_gen_street.h"

namespace {

// Length of each of the four value lists, so one benchmark iteration handles 100,000 strings.
constexpr int kValues = 100000;

// The generator has a fixed seed, so repeated runs of one build measure identical strings. A name
// is one to three stems, an affix and, about half the time, a house number from 1 to 200: stems
// "Karl" and "Marx" with "strasse" and 12 give "Karl Marxstrasse 12".
std::vector<std::string> street_names() {
  static const char* stems[] = {"Karl",   "Heinz",    "Otto",    "Marx",  "Linden", "Berg",
                                "Goethe", "Schiller", "Bahnhof", "Kirch", "Mühlen", "Rosen"};
  // A leading blank makes the affix a word of its own; the others are glued to the last stem.
  static const char* affixes[] = {"strasse", "straße", " Allee", "weg",
                                  "platz",   "gasse",  " Ring",  "str."};
  std::mt19937 rng(1);
  std::vector<std::string> out;
  for (int i = 0; i < kValues; ++i) {
    std::string name;
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < n; ++k) name += std::string(k ? " " : "") + stems[rng() % std::size(stems)];
    name += affixes[rng() % std::size(affixes)];
    if (rng() % 2) name += " " + std::to_string(1 + rng() % 200);
    out.push_back(name);
  }
  return out;
}

std::vector<std::string> first_names() {
  static const char* parts[] = {"Anna", "Karl", "Maria", "Heinz", "Hans", "Peter", "Luise", "Jo"};
  std::mt19937 rng(2);
  std::vector<std::string> out;
  for (int i = 0; i < kValues; ++i) {
    std::string name = parts[rng() % 8];
    // Adds zero to two further parts. Those joined by a hyphen stay one piece in BM_SplitAtBlanks,
    // while a blank starts a new one.
    for (int k = static_cast<int>(rng() % 3); k > 0; --k)
      name += std::string(rng() % 2 ? " " : "-") + parts[rng() % 8];
    out.push_back(name);
  }
  return out;
}

std::vector<std::string> last_names() {
  static const char* words[] = {"Meier",  "von", "Schulz", "de",  "la",  "Vega",
                                "Garcia", "zu",  "Berg",   "van", "der", "Lopez"};
  std::mt19937 rng(3);
  std::vector<std::string> out;
  for (int i = 0; i < kValues; ++i) {
    std::string name = words[rng() % 12];
    // One to four words drawn independently, so a name may repeat a word or end in "von".
    for (int k = static_cast<int>(rng() % 4); k > 0; --k)
      name += std::string(" ") + words[rng() % 12];
    out.push_back(name);
  }
  return out;
}

std::vector<std::string> telephone_numbers() {
  static const char* heads[] = {"+49", "0049", "0", "+44", "+33"};
  static const char* codes[] = {"30", "89", "40", "221", "33051", "2041", "1511", "171"};
  std::mt19937 rng(4);
  std::vector<std::string> out;
  // The last part runs from 100000 to 9099999, six or seven digits. There are no blanks, so the
  // baseline yields one piece per number, as for "+4930100000".
  for (int i = 0; i < kValues; ++i)
    out.push_back(std::string(heads[rng() % 5]) + codes[rng() % 8] +
                  std::to_string(100000 + rng() % 9000000));
  return out;
}

// The first call builds all four lists, whatever the kind, and later calls share them, so both
// benchmarks see the same strings. Both call it before their timed loop. The kind must be 0 to 3,
// since the index is not checked.
const std::vector<std::string>& values(int kind) {
  static const std::vector<std::string> lists[] = {street_names(), first_names(), last_names(),
                                                   telephone_numbers()};
  return lists[kind];
}

std::unique_ptr<DastAliasGenerator> prototype(int kind) {
  // Same order as the lists in values(): a kind must select matching strings and generator.
  static const char* names[] = {"STREET", "FIRSTNAME", "LASTNAME", "TELEPHONE"};
  const std::string resources = std::string(PL_SOURCE_DIR) + "/resources/de/";
  const std::string options = kind == 0 ? "-affix_file " + resources +
                                              "street_suffixes.txt -grammar_file " + resources +
                                              "street_grammar.txt"
                                        : std::string(kind == 1 ? "-generate_initials" : "");
  return DastAliasGenerator::create_generic_generator(names[kind], options.c_str(), nullptr);
}

void BM_Generate(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::vector<std::string>& list = values(kind);
  std::unique_ptr<DastAliasGenerator> proto = prototype(kind);
  long long aliases = 0;
  for (auto _ : state) {
    // Cloning here and the reset below are kept off the clock, leaving the generation loop as the
    // measured part.
    state.PauseTiming();
    std::unique_ptr<DastAliasGenerator> gen = proto->clone();
    state.ResumeTiming();
    DastAliasResult result;
    for (const std::string& v : list) {
      // A single negative return ends the whole benchmark with an error, so no rate is reported
      // for a partial pass.
      if (gen->generate_aliases(v.c_str(), &result, nullptr) < 0)
        return state.SkipWithError("generate failed");
      aliases += result.count;
      // The result is reused for the next value, so its count is added up before it is cleaned.
      result.clean();
    }
    state.PauseTiming();
    gen.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(list.size()));
  state.counters["aliases_per_value"] =
      static_cast<double>(aliases) / static_cast<double>(state.iterations() * list.size());
}
BENCHMARK(BM_Generate)
    ->ArgName("street_first_last_phone")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);

// The same strings cut at blanks into owned pieces: the plainest word split.
void BM_SplitAtBlanks(benchmark::State& state) {
  const std::vector<std::string>& list = values(static_cast<int>(state.range(0)));
  std::vector<std::string> pieces;
  for (auto _ : state) {
    for (const std::string& v : list) {
      pieces.clear();
      size_t from = 0;
      // An empty stretch between blanks gives no piece. "Karl Marx Allee 7" is cut at 4, 9 and 15,
      // and the line after the loop adds the tail "7".
      for (size_t at; (at = v.find(' ', from)) != std::string::npos; from = at + 1)
        if (at > from) pieces.emplace_back(v, from, at - from);
      if (from < v.size()) pieces.emplace_back(v, from);
      benchmark::DoNotOptimize(pieces.data());
    }
  }
  // Counts values, not pieces, so the rate compares directly with BM_Generate for the same
  // argument.
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(list.size()));
}
BENCHMARK(BM_SplitAtBlanks)
    ->ArgName("street_first_last_phone")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
