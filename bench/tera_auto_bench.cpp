// The automaton over the installed dictionary (about 700k words): build from a big tree and
// from a descending reader (words per second), lookups of every word by text and by token
// string (ns per lookup), rank-to-entry walks, and the block size.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/tera/index/tera_auto_data.h"
#include "kernel/tera/index/tera_auto_recall_basic.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/store/tera_reader.h"

namespace {

// Distinct words in byte order.
const std::vector<std::string>& distinct_words() {
  // The list is built on the first call and kept for the whole run, so the `c_str()` pointers
  // handed out by the reader and the element pointers held by `shuffled` stay valid.
  static const std::vector<std::string> list = [] {
    std::vector<std::string> out = installed_words();
    std::sort(out.begin(), out.end());
    // `unique` drops only neighbouring equals, so the sort must come first: b, a, b becomes a, b,
    // b and then a, b.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }();
  return list;
}

// Feeds every installed word to the tree in list order with ids from 1. Repeated words are not
// removed here, so a repeat is inserted again under its own id.
struct Source {
  AceBulk bulk{100000};
  TeraAutoData::Tree tree;
  Source() {
    uint32_t id = 1;
    // Fixed words: a list that cannot grow leaves nothing to build from.
    for (const std::string& w : installed_words())
      if (!bulk.inc(tree.insert(w.c_str()), id++)) std::abort();
  }
};
Source& source() {
  static Source s;
  return s;
}

// Hands out the distinct words from last to first, while each id is the word's 1-based place in
// ascending order. For a, b, c the calls give c with id 3, b with id 2, a with id 1, then 0 for
// the end.
class DescendingReader : public TeraReader {
 public:
  int get_line(const char** string, uint32_t* id, long long* position) override {
    const auto& words = distinct_words();
    // This test must precede the subtraction below, which is unsigned and would wrap once all
    // words are read.
    if (at_ >= words.size()) return 0;
    // `at_` is raised here, so the position set below counts from 1: the first of three words has
    // i = 2, id 3 and position 1.
    const size_t i = words.size() - 1 - at_++;
    *string = words[i].c_str();
    *id = static_cast<uint32_t>(i + 1);
    *position = static_cast<long long>(at_);
    return 1;
  }
  int rewind() override {
    at_ = 0;
    return 0;
  }

 private:
  size_t at_ = 0;
};

// Gets the size by running a save into a scanning `AceFile` and reading how far its position
// moved; -1 means that the save failed.
int64_t block_bytes(const TeraAutoData& data) {
  AceFile measure;
  measure.scan(nullptr);
  if (data.save(&measure) < 0) return -1;
  return measure.get_position();
}

// `words` is the number of items handled in one iteration, which for the rank benchmark is its
// count of ranks. If the size cannot be measured, the run is marked as failed and no counters are
// set.
void report(benchmark::State& state, const TeraAutoData& data, int64_t words) {
  const int64_t bytes = block_bytes(data);
  if (bytes < 0) return state.SkipWithError("save");
  state.SetItemsProcessed(state.iterations() * words);
  state.counters["block_bytes"] = static_cast<double>(bytes);
  state.counters["paths"] = data.num_paths;
  state.counters["slots"] = data.space;
  state.counters["literal"] = data.literal_len;
}

void BM_AutoBuildFromTree(benchmark::State& state) {
  Source& s = source();
  const bool compress = state.range(0) != 0;
  const bool with_ids = state.range(1) != 0;
  // Declared outside the loop so that `report` can read the last build; each iteration calls
  // `make` again on the same object.
  TeraAutoData data;
  for (auto _ : state) {
    AceIdMap ids;
    int paths = data.make(&s.tree, nullptr, {70, false, true, compress, 0},
                          with_ids ? &ids : nullptr, nullptr);
    benchmark::DoNotOptimize(paths);
  }
  // Counts repeats too, since the tree took in every installed word.
  report(state, data, static_cast<int64_t>(installed_words().size()));
}
BENCHMARK(BM_AutoBuildFromTree)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"compress", "ids"})
    ->Unit(benchmark::kMillisecond);

void BM_AutoBuildFromReader(benchmark::State& state) {
  const bool compress = state.range(0) != 0;
  // One more than the number of distinct words, so three words give 4.
  const int bound = static_cast<int>(distinct_words().size()) + 1;
  TeraAutoData data;
  for (auto _ : state) {
    // A new reader per iteration starts at the last word again; a used one would report the end at
    // once.
    DescendingReader reader;
    AceIdMap ids;
    int paths = data.make(nullptr, &reader, {70, false, false, compress, bound}, &ids, nullptr);
    benchmark::DoNotOptimize(paths);
  }
  report(state, data, static_cast<int64_t>(distinct_words().size()));
}
BENCHMARK(BM_AutoBuildFromReader)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("compress")
    ->Unit(benchmark::kMillisecond);

// Keeps one automaton per setting, with `compress` as the array index (false 0, true 1). The first
// call pays for the build, so callers fetch it before their timed loop.
const TeraAutoData& built(bool compress) {
  static std::unique_ptr<TeraAutoData> data[2];
  if (!data[compress]) {
    data[compress] = std::make_unique<TeraAutoData>();
    // Fixed words and settings: an automaton that cannot be built has nothing to look up.
    if (data[compress]->make(&source().tree, nullptr, {70, false, true, compress, 0}, nullptr,
                             nullptr) < 0)
      std::abort();
  }
  return *data[compress];
}

// Every word once per iteration, in a shuffled order so that lookups do not walk the array in
// step.
std::vector<const std::string*> shuffled() {
  std::vector<const std::string*> out;
  for (const std::string& w : distinct_words()) out.push_back(&w);
  // The fixed seed repeats the same order on each call, so runs with and without compression look
  // words up in the same sequence.
  std::shuffle(out.begin(), out.end(), std::mt19937(7));
  return out;
}

void BM_AutoLookupText(benchmark::State& state) {
  const TeraAutoData& data = built(state.range(0) != 0);
  const auto words = shuffled();
  for (auto _ : state)
    for (const std::string* w : words) benchmark::DoNotOptimize(data.get_path_index(w->c_str()));
  report(state, data, static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_AutoLookupText)->Arg(0)->Arg(1)->ArgName("compress")->Unit(benchmark::kMillisecond);

void BM_AutoLookupTokens(benchmark::State& state) {
  const TeraAutoData& data = built(state.range(0) != 0);
  const auto words = shuffled();
  for (auto _ : state)
    for (const std::string* w : words)
      benchmark::DoNotOptimize(
          data.get_token_path_index(reinterpret_cast<const unsigned char*>(w->c_str())));
  report(state, data, static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_AutoLookupTokens)->Arg(0)->Arg(1)->ArgName("compress")->Unit(benchmark::kMillisecond);

void BM_AutoEntryOfRank(benchmark::State& state) {
  const TeraAutoData& data = built(state.range(0) != 0);
  std::vector<int> ranks(100000);
  std::mt19937 rng(3);
  // Yields ranks 1 to `num_paths` - 1, leaving out 0: with 5 paths the remainder is 0 to 3 and the
  // rank 1 to 4. There must be at least 2 paths, or the divisor is zero.
  for (int& r : ranks) r = 1 + static_cast<int>(rng() % static_cast<uint32_t>(data.num_paths - 1));
  std::string out;
  for (auto _ : state)
    for (int r : ranks) benchmark::DoNotOptimize(data.get_entry_tokens(r, &out));
  report(state, data, static_cast<int64_t>(ranks.size()));
}
BENCHMARK(BM_AutoEntryOfRank)->Arg(0)->Arg(1)->ArgName("compress")->Unit(benchmark::kMillisecond);

// Exact lookups through the walker into a result (text and candidate made per hit).
void BM_AutoWalkExact(benchmark::State& state) {
  const TeraAutoData& data = built(true);
  TeraAutoRecallBasic walker(&data);
  auto words = shuffled();
  // Cutting the shuffled list leaves a sample from the whole dictionary. It needs at least this
  // many distinct words, because `resize` would fill a shorter list with null pointers.
  words.resize(100000);
  for (auto _ : state)
    for (const std::string* w : words) {
      // A new result per word keeps hits from piling up across lookups; its construction and
      // destruction are part of the measured time.
      TeraResult result("q", 0, 10, 255, nullptr);
      walker.get_exact(&result, reinterpret_cast<const unsigned char*>(w->c_str()));
      benchmark::DoNotOptimize(result.groups);
    }
  report(state, data, static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_AutoWalkExact)->Unit(benchmark::kMillisecond);

// Ten completions of words that are entries.
void BM_AutoComplete(benchmark::State& state) {
  const TeraAutoData& data = built(true);
  TeraAutoRecallBasic walker(&data);
  auto words = shuffled();
  words.resize(20000);
  char* out[10];
  for (auto _ : state)
    for (const std::string* w : words) {
      // The strings put in `out` are released here with `free`, inside the timed loop. The cap at
      // 10 keeps the release within the array, and a zero or negative `n` frees nothing.
      int n = walker.complete(w->c_str(), 10, out);
      for (int i = 0; i < std::min(n, 10); ++i) std::free(out[i]);
    }
  report(state, data, static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_AutoComplete)->Unit(benchmark::kMillisecond);

}  // namespace
