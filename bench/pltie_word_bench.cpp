// Per-call cost of the word, phrase and multi-word commands, each through Tcl_EvalObjv (words
// prepared once) beside the direct kernel call on the same object in the same run (median and
// 99th percentile per call):
//   - `TeraWord::leven -model UNION -transpose` of 1000 seeded pairs (an installed word and a
//     misspelling of it), each word compiled once;
//   - `TeraWords::phrase` of 1000 seeded phrases of three to five words against lists of three
//     to five installed words, the direct side building the same list of triples;
//   - `TeraMulti::recall` of 1000 seeded two-word queries (one edit in every word of four letters
//     or more) over 100,000 multi-word records of bench/multi_word_records.h, followed by
//     `TeraResult::list`, beside the direct recall with the command's settings turned into the
//     same list form.
// The map is the debug map.
#include <benchmark/benchmark.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "bench/misspell.h"
#include "bench/multi_word_records.h"
#include "bench/per_call_timing.h"
#include "bench/pltie_bench_interp.h"
#include "interface/pltie/tie_map.h"
#include "interface/pltie/tie_result.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/measure/tera_word_option.h"
#include "kernel/tera/measure/tera_words.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "support/tie/tie_registry.h"

namespace {

using pltie_bench::eval;
using pltie_bench::package_interp;

// Number of cases each fixture below prepares. The vectors of a fixture run in parallel: index i
// means the same case on the Tcl and on the direct side.
constexpr int kCalls = 1000;
constexpr uint32_t kRecords = 100000;

// One command's words as Tcl objects, made once.
struct Words {
  // Holds one reference per word for the rest of the process. There is no destructor, so the
  // copies a growing vector makes can share the pointers without releasing anything twice.
  explicit Words(const std::vector<std::string>& words) {
    for (const std::string& w : words) {
      objv.push_back(Tcl_NewStringObj(w.data(), static_cast<int>(w.size())));
      Tcl_IncrRefCount(objv.back());
    }
  }
  // Returns Tcl's status and leaves the command's result in the interpreter for the caller. The
  // cast is there because the parameter lacks the const; the array of pointers itself is not
  // altered.
  int run(Tcl_Interp* in) const {
    return Tcl_EvalObjv(in, static_cast<int>(objv.size()), const_cast<Tcl_Obj**>(objv.data()), 0);
  }
  std::vector<Tcl_Obj*> objv;
};

// Installed words of 3 to 14 bytes, in their installed order. The seeded draws index into this
// list, so other limits would change every pair and phrase.
const std::vector<std::string>& plain_words() {
  static const std::vector<std::string> out = [] {
    std::vector<std::string> words;
    for (const std::string& w : installed_words())
      if (w.size() >= 3 && w.size() <= 14) words.push_back(w);
    return words;
  }();
  return out;
}

// ---- TeraWord::leven
struct LevenPairs {
  LevenPairs() {
    std::mt19937 rng(155);
    const auto& words = plain_words();
    // Each pass draws a word, then one or two edits, then the edits themselves. The order of the
    // draws fixes the data for a given seed.
    for (int i = 0; i < kCalls; ++i) {
      const std::string& w = words[rng() % words.size()];
      const std::string text = misspell(w, 1 + static_cast<int>(rng() % 2), true, rng);
      // The braces make the word one literal argument, while the bracketed command is run by Tcl
      // to supply the map. The result is the handle of the new object.
      const std::string handle = eval("TeraWord {" + w + "} [get_debug_map]");
      // The handle text is a number that the registry turns back into the object's pointer. The
      // type tag has to agree with the cast, here as in the lookups further down.
      direct.push_back(static_cast<const TeraWord*>(tie_lookup(std::stoll(handle), "P8TeraWord")));
      texts.push_back(text);
      calls.emplace_back(std::vector<std::string>{"TeraWord::leven", handle, "-model", "UNION",
                                                  "-transpose", text});
    }
  }
  std::vector<const TeraWord*> direct;
  std::vector<std::string> texts;
  std::vector<Words> calls;
};
// Built by whichever of the two benchmarks asks first, before its timing starts, then shared, so
// both measure the same compiled words.
const LevenPairs& leven_pairs() {
  static const LevenPairs pairs;
  return pairs;
}

void BM_PltieWordLeven(benchmark::State& state) {
  const LevenPairs& p = leven_pairs();
  Tcl_Interp* in = package_interp();
  bool failed = false;
  // A failure is only noted here, which keeps the reporting out of the timed calls; it is raised
  // once all of them are done.
  timed(state, p.calls.size(), [&](size_t i) { failed |= p.calls[i].run(in) != TCL_OK; });
  if (failed) state.SkipWithError(Tcl_GetStringResult(in));
}
BENCHMARK(BM_PltieWordLeven)->Unit(benchmark::kMicrosecond);

void BM_DirectWordLeven(benchmark::State& state) {
  const LevenPairs& p = leven_pairs();
  // Looked up once outside the timing, whereas the command receives the model by name on each
  // call. UNION and TRANSPOSE repeat the options given in LevenPairs.
  const TeraEval::ModelFunc f = TeraEval::get_model_func(TeraEval::UNION, 0);
  timed(state, p.direct.size(), [&](size_t i) {
    benchmark::DoNotOptimize(p.direct[i]->leven(p.texts[i].c_str(), f, TeraWordOption::TRANSPOSE));
  });
}
BENCHMARK(BM_DirectWordLeven)->Unit(benchmark::kMicrosecond);

// ---- TeraWords::phrase
struct Phrases {
  Phrases() {
    std::mt19937 rng(1550);
    const auto& words = plain_words();
    for (int i = 0; i < kCalls; ++i) {
      std::vector<std::string> list, phrase;
      // Runs 3 to 5 times: a remainder of 0, 1 or 2 is added to 3.
      for (int k = 3 + static_cast<int>(rng() % 3); k > 0; --k)
        list.push_back(words[rng() % words.size()]);
      // About two phrase words in three are a list word with one edit; a remainder of 0 takes any
      // plain word instead, which the list need not contain. The same list word can be drawn more
      // than once.
      for (int k = 3 + static_cast<int>(rng() % 3); k > 0; --k)
        phrase.push_back(rng() % 3 ? misspell(list[rng() % list.size()], 1, true, rng)
                                   : words[rng() % words.size()]);
      std::string list_text, phrase_text;
      // Bracing each word turns the text into a Tcl list, such as "{red} {apple} ", so a whole
      // phrase travels as a single argument.
      for (const std::string& w : list) list_text += "{" + w + "} ";
      for (const std::string& w : phrase) phrase_text += "{" + w + "} ";
      const std::string handle = eval("TeraWords {" + list_text + "} -map [get_debug_map]");
      direct.push_back(
          static_cast<const TeraWords*>(tie_lookup(std::stoll(handle), "P9TeraWords")));
      phrases.push_back(phrase);
      calls.emplace_back(std::vector<std::string>{"TeraWords::phrase", handle, phrase_text});
    }
  }
  std::vector<const TeraWords*> direct;
  std::vector<std::vector<std::string>> phrases;
  std::vector<Words> calls;
};
const Phrases& phrases() {
  static const Phrases made;
  return made;
}

void BM_PltieWordsPhrase(benchmark::State& state) {
  const Phrases& p = phrases();
  Tcl_Interp* in = package_interp();
  bool failed = false;
  timed(state, p.calls.size(), [&](size_t i) { failed |= p.calls[i].run(in) != TCL_OK; });
  if (failed) state.SkipWithError(Tcl_GetStringResult(in));
}
BENCHMARK(BM_PltieWordsPhrase)->Unit(benchmark::kMicrosecond);

// The direct matching with the command's sized arrays and its list of triples.
void BM_DirectWordsPhrase(benchmark::State& state) {
  const Phrases& p = phrases();
  timed(state, p.direct.size(), [&](size_t i) {
    const std::vector<std::string>& phrase = p.phrases[i];
    const size_t n = phrase.size();
    // Only pointers are gathered; the strings belong to the static fixture and outlive the call.
    std::vector<const char*> texts(n);
    for (size_t k = 0; k < n; ++k) texts[k] = phrase[k].c_str();
    // Sized per call, as the phrase length varies from 3 to 5. A mate starts at -1 and a quality
    // at 0.
    std::vector<int> mates(n, -1), qualities(n, 0);
    (void)p.direct[i]->phrase(static_cast<int>(n), texts.data(), TeraEval::UNION, 0, 0,
                              mates.data(), qualities.data());
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (size_t k = 0; k < n; ++k) {
      Tcl_Obj* triple[3] = {Tcl_NewStringObj(texts[k], -1), Tcl_NewIntObj(mates[k]),
                            Tcl_NewIntObj(qualities[k])};
      // The new objects start without references; the triple takes hold of its three values and
      // the list of the triple, so releasing the list later frees them all.
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(3, triple));
    }
    // Raising the count to 1 and dropping it to 0 frees the list, so each timed call covers both
    // building and releasing it.
    Tcl_IncrRefCount(list);
    Tcl_DecrRefCount(list);
  });
}
BENCHMARK(BM_DirectWordsPhrase)->Unit(benchmark::kMicrosecond);

// ---- TeraMulti::recall
struct MultiIndex {
  // The steps depend on each other: the records are written to a file, the index is made from it,
  // the file is deleted, and the queries are then drawn from the records kept in memory.
  MultiIndex() {
    records = multi_word_records(kRecords);
    path = "/tmp/pltie_word_bench_records_" + std::to_string(getpid()) + ".txt";
    if (!write_multi_word_file(path, records)) throw std::runtime_error("no record file");
    handle = eval("TeraMulti [get_debug_map]");
    eval("TeraMulti::make " + handle + " -info " + path);
    std::remove(path.c_str());
    kernel = static_cast<const TeraMulti*>(tie_lookup(std::stoll(handle), "P9TeraMulti"));
    // Checked once here, so the direct benchmark can use the pointer without a test in its timed
    // calls.
    if (!kernel) throw std::runtime_error("no index");
    std::mt19937 rng(120);
    while (static_cast<int>(queries.size()) < kCalls) {
      const std::string& r = records[rng() % records.size()];
      std::string q;
      size_t at = 0;
      // Takes the first two words of a record, or one if it has no more. For "Red Apple Pie" the
      // first blank is at 3, giving "red", unedited at three letters; the next word starts at 4
      // and "apple" gets one edit.
      for (int k = 0; k < 2 && at < r.size(); ++k) {
        size_t end = r.find(' ', at);
        if (end == std::string::npos) end = r.size();
        std::string w = r.substr(at, end - at);
        // The cast matters because tolower is undefined for the negative values a plain char can
        // hold.
        for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (w.size() >= 4) w = misspell(w, 1, false, rng);
        q += (k ? " " : "") + w;
        // Steps over the blank. After the last word this lies beyond the end of the record, which
        // stops the loop.
        at = end + 1;
      }
      queries.push_back(q);
      calls.emplace_back(std::vector<std::string>{"TeraMulti::recall", handle, q});
    }
    // The name of the second command is made once and kept, so the timed calls do not build it.
    list = Tcl_NewStringObj("TeraResult::list", -1);
    Tcl_IncrRefCount(list);
  }
  std::vector<std::string> records;
  std::string path, handle;
  const TeraMulti* kernel = nullptr;
  std::vector<std::string> queries;
  std::vector<Words> calls;
  Tcl_Obj* list = nullptr;
};
const MultiIndex& multi_index() {
  static const MultiIndex made;
  return made;
}

void BM_PltieMultiRecall(benchmark::State& state) {
  const MultiIndex& m = multi_index();
  Tcl_Interp* in = package_interp();
  bool failed = false;
  timed(state, m.calls.size(), [&](size_t i) {
    if (m.calls[i].run(in) != TCL_OK) {
      failed = true;
      // Without a recall result there is nothing to list, so the second command is left out.
      return;
    }
    Tcl_Obj* list[2] = {m.list, Tcl_GetObjResult(in)};
    // The second evaluation replaces the interpreter's result, which could free this object while
    // it is still an argument; the extra reference keeps it alive until the call returns.
    Tcl_IncrRefCount(list[1]);
    if (Tcl_EvalObjv(in, 2, list, 0) != TCL_OK) failed = true;
    Tcl_DecrRefCount(list[1]);
  });
  if (failed) state.SkipWithError(Tcl_GetStringResult(in));
}
BENCHMARK(BM_PltieMultiRecall)->Unit(benchmark::kMicrosecond);

// The command's settings (SHORT, 150, 100, 70; single minimum from the result, edit bound 3,
// original weight 100) and the same list form.
void BM_DirectMultiRecall(benchmark::State& state) {
  const MultiIndex& m = multi_index();
  bool failed = false;
  timed(state, m.queries.size(), [&](size_t i) {
    auto* result = new TeraResult(m.queries[i].c_str(), 150, 100, 70, nullptr);
    // A negative return is the kernel's sign of failure. It is remembered and reported after the
    // timing.
    if (m.kernel->recall(result, 0, TeraEval::SHORT, nullptr, -1, 3, 100, nullptr) < 0)
      failed = true;
    Tcl_Obj* list = result2list(result, 0);
    Tcl_IncrRefCount(list);
    Tcl_DecrRefCount(list);
  });
  // The kernel is called without the interpreter, so there is no Tcl message to pass on.
  if (failed) state.SkipWithError("recall");
}
BENCHMARK(BM_DirectMultiRecall)->Unit(benchmark::kMicrosecond);

}  // namespace
