// The AUTO method over the installed word lists (about 700k words) beside the bare automaton
// calls it stands for, with the same limits and option word: EXACT, COMPLETE and APPROX lookups
// of 1,000 seeded words or misspellings (median and 99th percentile per query). The NUMBER
// method over 1M random ten-digit ids, one-typo lookups beside the bare edit recall of the
// filled query. And additions of new strings through the AUTO and EDIT extensions under the
// writer lock, beside the bare instant automaton and instant edit index appends.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "bench/misspell.h"
#include "bench/per_call_timing.h"
#include "bench/scratch_mem.h"
#include "bench/word_reader.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/text/dime_auto_method.h"
#include "kernel/dime/text/dime_edit_method.h"
#include "kernel/dime/text/dime_edit_method_extension.h"
#include "kernel/dime/text/dime_number_method.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_auto_instant.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/index/tera_edit_inst.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

// Pairs of benchmarks show what a method adds to the index beneath it: one side goes through
// `lookup` or `add_instant_item`, the other calls the index class directly on the same inputs.
// Methods and query lists are mostly function-local statics, built on first use and fetched before
// timing starts. The bare lookups take `index()` from the same built method, so both sides search
// one index. The add benchmarks use new scratch memory in each iteration and keep a fixed order:
// create the extension, commit the memory, take the writer lock, append.
constexpr int kKeep = DastDetectorInterface::kKeepStrings;
// The method's option word with the defaults: transpositions.
constexpr int kOptions = TeraEval::TRANSPOSE;

// The lookups and the bare calls share this object, and the AUTO add benchmark attaches an
// extension to it for a while, so code that changes its state must put it back.
DimeAutoMethod& auto_method() {
  static const std::unique_ptr<DimeAutoMethod> built = [] {
    auto m = std::make_unique<DimeAutoMethod>();
    // Fixed options and word list: an index that cannot be built leaves nothing to measure.
    if (m->configure_build_options("", &folding_map()) < 0) std::abort();
    WordReader reader(&installed_words());
    if (m->make(&reader, kKeep, AceReporter::null(), nullptr) < 0) std::abort();
    return m;
  }();
  return *built;
}

// Draws with replacement under a fixed seed, so a word may occur twice. `prefixes()` cuts these
// same words, which ties the COMPLETE queries to the EXACT ones.
const std::vector<std::string>& exact_words() {
  static const std::vector<std::string> out = [] {
    std::mt19937 rng(5);
    std::vector<std::string> w;
    const auto& words = installed_words();
    for (int i = 0; i < 1000; ++i) w.push_back(words[rng() % words.size()]);
    return w;
  }();
  return out;
}

const std::vector<std::string>& prefixes() {
  static const std::vector<std::string> out = [] {
    std::vector<std::string> p;
    // Half the word, but at least three bytes: a word of 8 gives 4, a word of 5 gives 3 rather
    // than 2. `substr` stops at the end, so a word of 2 is kept whole.
    for (const std::string& w : exact_words())
      p.push_back(w.substr(0, std::max<size_t>(3, w.size() / 2)));
    return p;
  }();
  return out;
}

const std::vector<Misspelling>& typos() {
  static const std::vector<Misspelling> out = misspellings_of(
      installed_words(), 1000, 1, true, kOptions, [](int quality) { return quality; });
  return out;
}

void lookups(benchmark::State& state, DastOptions::Call call, const std::vector<std::string>& q) {
  // Fetched ahead of `timed`, so the first query doesn't carry the index build.
  DimeAutoMethod& m = auto_method();
  timed(state, q.size(), [&](size_t i) {
    // The handle goes out of scope at the end of each call, so its release is part of the measured
    // time.
    TeraScanGraphHandle g = m.lookup(q[i].c_str(), call, nullptr);
    benchmark::DoNotOptimize(g.get());
  });
}

std::vector<std::string> texts_of(const std::vector<Misspelling>& m) {
  std::vector<std::string> out;
  for (const auto& x : m) out.push_back(x.text);
  return out;
}

}  // namespace

void BM_AutoMethodExact(benchmark::State& state) {
  lookups(state, DastOptions::EXACT, exact_words());
}
BENCHMARK(BM_AutoMethodExact)->Unit(benchmark::kMicrosecond);

void BM_BareAutoExact(benchmark::State& state) {
  const TeraAuto& index = auto_method().index();
  const auto& q = exact_words();
  timed(state, q.size(), [&](size_t i) {
    // A new result per query, since the candidates are collected in it. The lower limit is 255
    // here and 190 in the recalls below.
    TeraResult result(q[i].c_str(), 255, 2500, 255, nullptr);
    index.exact_const(&result, kOptions);
    benchmark::DoNotOptimize(result.get_num_cands());
  });
}
BENCHMARK(BM_BareAutoExact)->Unit(benchmark::kMicrosecond);

void BM_AutoMethodComplete(benchmark::State& state) {
  lookups(state, DastOptions::COMPLETE, prefixes());
}
BENCHMARK(BM_AutoMethodComplete)->Unit(benchmark::kMicrosecond);

void BM_AutoMethodApprox(benchmark::State& state) {
  // The temporary list is made before `lookups` starts and lives until it returns, so the copying
  // isn't timed and the reference stays valid.
  lookups(state, DastOptions::APPROX, texts_of(typos()));
}
BENCHMARK(BM_AutoMethodApprox)->Unit(benchmark::kMicrosecond);

// COMPLETE and APPROX are the same bare call in their mode and model.
void BM_BareAutoRecall(benchmark::State& state) {
  // 1 picks the prefixes and, below, PREFIX with SHORT; 0 picks the typos and LEVENSHTEIN with
  // REDUNDANT. Query list and mode must change together, or the figures no longer stand beside
  // COMPLETE and APPROX.
  const bool complete = state.range(0) == 1;
  const TeraAuto& index = auto_method().index();
  const std::vector<std::string> q = complete ? prefixes() : texts_of(typos());
  timed(state, q.size(), [&](size_t i) {
    TeraResult result(q[i].c_str(), 190, 2500, 255, nullptr);
    // Set before the recall, because the flag travels in the result object and not as an argument.
    result.flags |= TERA_RESULT_COMPRESS_MODE;
    if (index.recall(&result, complete ? TeraEval::PREFIX : TeraEval::LEVENSHTEIN,
                     complete ? TeraEval::SHORT : TeraEval::REDUNDANT, kOptions, 2, 0, nullptr,
                     50) < 0)
      state.SkipWithError("recall failed");
    benchmark::DoNotOptimize(result.get_num_cands());
  });
}
BENCHMARK(BM_BareAutoRecall)->Arg(1)->Arg(0)->ArgName("complete")->Unit(benchmark::kMicrosecond);

// --- NUMBER -------------------------------------------------------------------------------------

namespace {

const std::vector<std::string>& ids() {
  static const std::vector<std::string> out = [] {
    // Ten digits reach 9999999999, beyond the 4294967295 of a 32-bit draw, hence the 64-bit
    // generator. `to_string` writes no leading zeros, so about one id in ten is shorter: 42 stays
    // "42".
    std::mt19937_64 rng(77);
    std::vector<std::string> v;
    for (int i = 0; i < 1000000; ++i) v.push_back(std::to_string(rng() % 10000000000ull));
    return v;
  }();
  return out;
}

DimeNumberMethod& number_method() {
  static const std::unique_ptr<DimeNumberMethod> built = [] {
    auto m = std::make_unique<DimeNumberMethod>();
    // Fixed options and ids: an index that cannot be built leaves nothing to measure.
    if (m->configure_build_options("", nullptr) < 0) std::abort();
    WordReader reader(&ids());
    if (m->make(&reader, kKeep, AceReporter::null(), nullptr) < 0) std::abort();
    return m;
  }();
  return *built;
}

const std::vector<std::string>& id_typos() {
  static const std::vector<std::string> out = [] {
    std::mt19937 rng(9);
    std::vector<std::string> v;
    for (int i = 0; i < 300; ++i) {
      // The id is filled before the typo is made, so both benchmarks start from the filled form.
      std::string s = number_method().add_leading(ids()[rng() % ids().size()].c_str());
      // Overwrites one position with a random digit. In about one case in ten that digit is
      // already there, and the query stays an exact id.
      s[rng() % s.size()] = static_cast<char>('0' + rng() % 10);
      v.push_back(s);
    }
    return v;
  }();
  return out;
}

}  // namespace

void BM_NumberMethodApprox(benchmark::State& state) {
  DimeNumberMethod& m = number_method();
  const auto& q = id_typos();
  timed(state, q.size(), [&](size_t i) {
    TeraScanGraphHandle g = m.lookup(q[i].c_str(), DastOptions::APPROX, nullptr);
    benchmark::DoNotOptimize(g.get());
  });
}
BENCHMARK(BM_NumberMethodApprox)->Unit(benchmark::kMillisecond);

void BM_BareNumberRecall(benchmark::State& state) {
  const TeraEdit& e = number_method().index();
  const auto& q = id_typos();
  timed(state, q.size(), [&](size_t i) {
    TeraResult result(q[i].c_str(), 190, 2500, 255, nullptr);
    result.flags |= TERA_RESULT_COMPRESS_MODE;
    if (e.recall(&result, TeraEval::SEQ, TeraEval::MAXIMUM, 0, 0, 0, 100, nullptr) < 0)
      state.SkipWithError("recall failed");
    benchmark::DoNotOptimize(result.get_num_cands());
  });
}
BENCHMARK(BM_BareNumberRecall)->Unit(benchmark::kMillisecond);

// --- adding strings -----------------------------------------------------------------------------

namespace {

// New strings: words of the list with a suffix no word has.
std::vector<std::string> new_strings(size_t n) {
  std::vector<std::string> out;
  const auto& words = installed_words();
  // Steps through the list with wraparound: with 700000 words, i = 1 takes word 7919 and i = 89
  // takes 704791 - 700000 = 4791. As 7919 is prime, no position repeats within one list length
  // unless the list size is a multiple of it.
  for (size_t i = 0; i < n; ++i) out.push_back(words[(i * 7919) % words.size()] + "qx");
  return out;
}

constexpr size_t kAdds = 20000;

}  // namespace

void BM_AutoMethodAddInstant(benchmark::State& state) {
  const std::vector<std::string> texts = new_strings(kAdds);
  DimeAutoMethod& m = auto_method();
  for (auto _ : state) {
    // New memory in each iteration, so the second doesn't append to the strings of the first. Its
    // setup is timed, as in the other add benchmarks.
    ScratchMem scratch(1u << 22);
    const bool extended = m.instant_extend(scratch.mem, 1000000, kKeep) >= 0;
    if (extended) m.instant_ext_create();
    const bool committed = extended && scratch.mem->commit() >= 0;
    bool added = committed;
    if (committed) {
      // Held for the whole batch, so the lock is taken once per 20000 strings. The block releases
      // it before the extension is turned off and the memory goes away.
      AceFileMapWriterLock lock(scratch.mem);
      // Ids run from 1000000, the number given to `instant_extend`, to 1019999. The first failed
      // add ends the loop.
      for (size_t i = 0; i < texts.size() && added; ++i)
        added =
            m.add_instant_item(static_cast<unsigned>(1000000 + i), texts[i].c_str(), nullptr) >= 0;
    }
    // Off again before any return: the shared method outlives the scratch memory.
    m.set_instant_enabled(false);
    // Checked from the earliest step on: a failed extend also leaves `committed` and `added`
    // false, so another order would name the wrong step.
    if (!extended) return state.SkipWithError("extend failed");
    if (!committed) return state.SkipWithError("commit failed");
    if (!added) return state.SkipWithError("add failed");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kAdds));
}
BENCHMARK(BM_AutoMethodAddInstant)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_BareAutoInstantAppend(benchmark::State& state) {
  const std::vector<std::string> texts = new_strings(kAdds);
  for (auto _ : state) {
    ScratchMem scratch(1u << 22);
    // Declared after `scratch` and so destroyed before the memory it was built on; the lock,
    // declared last, is released first.
    TeraAutoInstant inst(&folding_map(), scratch.mem, 0);
    (void)inst.ext_create();
    if (scratch.mem->commit() < 0) return state.SkipWithError("commit failed");
    AceFileMapWriterLock lock(scratch.mem);
    for (size_t i = 0; i < texts.size(); ++i)
      (void)inst.append_entry(static_cast<uint32_t>(1000000 + i), texts[i].c_str());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kAdds));
}
BENCHMARK(BM_BareAutoInstantAppend)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_EditMethodAddInstant(benchmark::State& state) {
  DimeEditMethodExtension_init();
  const std::vector<std::string> texts = new_strings(kAdds);
  // Static and ahead of the loop, so the index is built once and stays out of the timing.
  static const std::unique_ptr<DimeEditMethod> m = [] {
    auto made = std::make_unique<DimeEditMethod>();
    // Fixed options and word list: an index that cannot be built leaves nothing to measure.
    if (made->configure_build_options("", &folding_map()) < 0) std::abort();
    WordReader reader(&installed_words());
    if (made->make(&reader, kKeep, AceReporter::null(), "words") < 0) std::abort();
    return made;
  }();
  for (auto _ : state) {
    ScratchMem scratch(1u << 22);
    m->instant_extend(scratch.mem, 1000000, kKeep);
    m->instant_ext_create();
    if (scratch.mem->commit() < 0) return state.SkipWithError("commit failed");
    AceFileMapWriterLock lock(scratch.mem);
    for (size_t i = 0; i < texts.size(); ++i)
      m->add_instant_item(static_cast<unsigned>(1000000 + i), texts[i].c_str(), nullptr);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kAdds));
}
BENCHMARK(BM_EditMethodAddInstant)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_BareInstEditAppend(benchmark::State& state) {
  const std::vector<std::string> texts = new_strings(kAdds);
  for (auto _ : state) {
    ScratchMem scratch(1u << 22);
    TeraInstEdit inst(scratch.mem, &folding_map(), 1000000, nullptr);
    bool made = inst.ext_create() >= 0;
    // `commit()` stands first so that it runs even when `ext_create` failed; with the operands
    // swapped, `&&` would skip it.
    made = scratch.mem->commit() >= 0 && made;
    AceFileMapWriterLock lock(scratch.mem);
    // Failure is the value `kNone` here, not a negative number; the first one ends the loop and
    // leaves `made` false.
    for (size_t i = 0; i < texts.size() && made; ++i)
      made = inst.append_entry(static_cast<unsigned>(1000000 + i), texts[i].c_str()) !=
             TeraInstEdit::kNone;
    if (!made) state.SkipWithError("instant append failed");
  }
  // Two iterations of 20000 make 40000 strings, as in the other add benchmarks, so the rates
  // compare directly.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kAdds));
}
BENCHMARK(BM_BareInstEditAppend)->Unit(benchmark::kMillisecond)->Iterations(2);
