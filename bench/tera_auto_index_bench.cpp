// The automaton word index over the installed dictionary (about 700k words): `make` from a
// word reader (words per second), and seeded sets of 1000 queries, each timed alone: exact
// lookups of words, prefix intervals and PREFIX recall at 0 edits of 3-5 characters, and recall
// of words with 1 and 2 random edits at k = 1, 2, 10 answers each. Counters: p50 and p99 in
// microseconds, and how many of the answers lie within k edits of the query.
//
// With PL_AUTO_QUERY_DIR set, the query sets are also written there (words.txt, prefixes.txt,
// edit1.txt, edit2.txt) for the comparison script bench/tera_auto_pg_trgm.sh.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "bench/word_reader.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/tera_auto.h"
#include "kernel/tera/tera_eval.h"
#include "kernel/tera/tera_result.h"
#include "tests/testing/levenshtein.h"

namespace {

TeraAuto& index() {
  static TeraAuto* built = [] {
    auto* a = new TeraAuto();
    WordReader reader;
    a->make(&reader, nullptr, 70, TeraAuto::BIDIRECT, nullptr, nullptr, nullptr);
    return a;
  }();
  return *built;
}

struct Queries {
  std::vector<std::string> words, prefixes, edit1, edit2;
};

// Seeded sets over the plain ASCII words of four letters or more.
const Queries& queries() {
  static const Queries q = [] {
    std::vector<std::string> ascii;
    for (const std::string& w : installed_words())
      if (w.size() >= 4 && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        ascii.push_back(w);
    std::mt19937 rng(20261215);
    auto pick = [&] { return ascii[rng() % ascii.size()]; };
    auto edit = [&](std::string w) {
      const int kind = static_cast<int>(rng() % 3);
      const size_t at = rng() % w.size();
      const char c = static_cast<char>('a' + rng() % 26);
      if (kind == 0) w[at] = c == w[at] ? static_cast<char>('a' + (c - 'a' + 1) % 26) : c;
      else if (kind == 1) w.insert(w.begin() + static_cast<std::ptrdiff_t>(at), c);
      else w.erase(at, 1);
      return w;
    };
    Queries out;
    for (int i = 0; i < 1000; ++i) {
      out.words.push_back(pick());
      std::string p = pick();
      out.prefixes.push_back(p.substr(0, 3 + rng() % 3));
      out.edit1.push_back(edit(pick()));
      out.edit2.push_back(edit(edit(pick())));
    }
    if (const char* dir = std::getenv("PL_AUTO_QUERY_DIR")) {
      auto dump = [&](const char* name, const std::vector<std::string>& list) {
        std::ofstream f(std::string(dir) + "/" + name);
        for (const std::string& s : list) f << s << "\n";
      };
      dump("words.txt", out.words);
      dump("prefixes.txt", out.prefixes);
      dump("edit1.txt", out.edit1);
      dump("edit2.txt", out.edit2);
    }
    return out;
  }();
  return q;
}

void report(benchmark::State& state, std::vector<double>* micros, long long within, long long answers) {
  std::sort(micros->begin(), micros->end());
  state.counters["p50_us"] = (*micros)[micros->size() / 2];
  state.counters["p99_us"] = (*micros)[micros->size() * 99 / 100];
  if (answers >= 0) {
    state.counters["answers"] = static_cast<double>(answers);
    state.counters["within_k"] = static_cast<double>(within);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(micros->size()));
}

void BM_Make(benchmark::State& state) {
  const auto& words = installed_words();
  for (auto _ : state) {
    TeraAuto a;
    WordReader reader;
    benchmark::DoNotOptimize(a.make(&reader, nullptr, 70, 0, nullptr, nullptr, nullptr));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_Make)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Exact(benchmark::State& state) {
  const TeraAuto& a = index();
  std::vector<double> micros;
  for (auto _ : state) {
    micros.clear();
    for (const std::string& w : queries().words) {
      auto t0 = std::chrono::steady_clock::now();
      int count = 0;
      const uint32_t* ids = nullptr;
      benchmark::DoNotOptimize(a.get_infos(w.c_str(), &count, &ids));
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  report(state, &micros, 0, -1);
}
BENCHMARK(BM_Exact);

void BM_Prefix(benchmark::State& state) {
  const TeraAuto& a = index();
  std::vector<double> micros;
  long long answers = 0;
  for (auto _ : state) {
    micros.clear();
    answers = 0;
    for (const std::string& p : queries().prefixes) {
      auto t0 = std::chrono::steady_clock::now();
      TeraResult r(p.c_str(), 0, 10, 255, nullptr);
      r.biggest_group = 10;
      a.interval(&r, TeraEval::NO_ALIAS, false);
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      for (TeraCandGroup* g = r.groups; g; g = g->next)
        for (TeraCand* c = g->cands; c; c = c->next) ++answers;
    }
  }
  report(state, &micros, 0, answers);
}
BENCHMARK(BM_Prefix);

// The same prefixes through PREFIX recall at 0 edits; within_k counts answers that begin with
// their prefix.
void BM_PrefixRecall(benchmark::State& state) {
  const TeraAuto& a = index();
  std::vector<double> micros;
  long long within = 0, answers = 0;
  AceAttach arena;
  for (auto _ : state) {
    micros.clear();
    within = answers = 0;
    for (const std::string& p : queries().prefixes) {
      auto t0 = std::chrono::steady_clock::now();
      TeraResult r(p.c_str(), 0, 10, 255, nullptr);
      a.recall(&r, TeraEval::PREFIX, TeraEval::REDUNDANT, TeraEval::DONT_RESOLVE, 0, -1, nullptr,
               100);
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      int taken = 0;
      for (TeraCandGroup* g = r.groups; g && taken < 10; g = g->next)
        for (TeraCand* c = g->cands; c && taken < 10; c = c->next, ++taken) {
          const char* entry = a.get_entry(c->num, &arena);
          ++answers;
          if (entry && std::string(entry).compare(0, p.size(), p) == 0) ++within;
        }
      arena.release();
    }
  }
  report(state, &micros, within, answers);
}
BENCHMARK(BM_PrefixRecall);

void BM_Recall(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  const TeraAuto& a = index();
  const std::vector<std::string>& set = k == 1 ? queries().edit1 : queries().edit2;
  std::vector<double> micros;
  long long within = 0, answers = 0;
  AceAttach arena;
  for (auto _ : state) {
    micros.clear();
    within = answers = 0;
    for (const std::string& q : set) {
      auto t0 = std::chrono::steady_clock::now();
      TeraResult r(q.c_str(), 0, 10, 255, nullptr);
      a.recall(&r, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, TeraEval::DONT_RESOLVE, k, -1,
               nullptr, 100);
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      int taken = 0;
      for (TeraCandGroup* g = r.groups; g && taken < 10; g = g->next)
        for (TeraCand* c = g->cands; c && taken < 10; c = c->next, ++taken) {
          const char* entry = a.get_entry(c->num, &arena);
          ++answers;
          if (entry && levenshtein(entry, q) <= k) ++within;
        }
      arena.release();
    }
  }
  report(state, &micros, within, answers);
}
BENCHMARK(BM_Recall)->Arg(1)->Arg(2);

}  // namespace
