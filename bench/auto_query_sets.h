#pragma once
// The query sets of the automaton benchmarks, seeded so that every automaton (and the
// comparison script bench/tera_auto_pg_trgm.sh) answers the same 1000 queries per set: words,
// 3-5 character prefixes, and words with 1 and 2 random edits, all drawn from the plain ASCII
// words of four letters or more. Each query is timed alone; `report_latency` turns the times
// into p50 and p99 counters in microseconds.
//
// With PL_AUTO_QUERY_DIR set, the sets are also written there (words.txt, prefixes.txt,
// edit1.txt, edit2.txt), one query a line.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "kernel/tera/result/tera_result.h"

struct AutoQueries {
  std::vector<std::string> words, prefixes, edit1, edit2;
};

// Built once per process. The draws (and so the written files) must stay as they are: the
// comparison script's figures are only comparable over the same queries.
inline const AutoQueries& auto_queries() {
  static const AutoQueries q = [] {
    std::vector<std::string> ascii;
    for (const std::string& w : installed_words())
      if (w.size() >= 4 &&
          std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        ascii.push_back(w);
    std::mt19937 rng(20261215);
    auto pick = [&] { return ascii[rng() % ascii.size()]; };
    // Not bench/misspell.h: its draws differ, and a substitution here always changes the letter.
    auto edit = [&](std::string w) {
      const int kind = static_cast<int>(rng() % 3);
      const size_t at = rng() % w.size();
      const char c = static_cast<char>('a' + rng() % 26);
      if (kind == 0)
        w[at] = c == w[at] ? static_cast<char>('a' + (c - 'a' + 1) % 26) : c;
      else if (kind == 1)
        w.insert(w.begin() + static_cast<std::ptrdiff_t>(at), c);
      else
        w.erase(at, 1);
      return w;
    };
    AutoQueries out;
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

// 200 short queries of 2 to 5 letters (the starts of plain ASCII words), for recalls whose
// answers fill a large result; drawn apart from auto_queries so that its sets stay as they are.
inline const std::vector<std::string>& short_queries() {
  static const std::vector<std::string> q = [] {
    std::vector<std::string> ascii;
    for (const std::string& w : installed_words())
      if (w.size() >= 5 &&
          std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        ascii.push_back(w);
    std::mt19937 rng(20261217);
    std::vector<std::string> out;
    for (int i = 0; i < 200; ++i)
      out.push_back(ascii[rng() % ascii.size()].substr(0, 2 + rng() % 4));
    return out;
  }();
  return q;
}

// Microseconds since construction: the clock of one query. `cpu_micros` counts the thread's
// own processor time, which a busy machine disturbs less than the wall clock.
class QueryClock {
 public:
  double micros() const {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start_)
        .count();
  }
  double cpu_micros() const { return thread_micros() - cpu_start_; }
  static double thread_micros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  double cpu_start_ = thread_micros();
};

// Judges the first `n` answers of `result` after the clock stopped: `within(num)` says whether
// the answer of candidate number `num` is a good one. Adds to `*answers` and `*good`.
template <class Within>
void judge_answers(const TeraResult& result, int n, Within&& within, long long* answers,
                   long long* good) {
  int taken = 0;
  for (TeraCandGroup* g = result.groups; g && taken < n; g = g->next)
    for (TeraCand* c = g->cands; c && taken < n; c = c->next, ++taken) {
      ++*answers;
      if (within(c->num)) ++*good;
    }
}

// p50 and p99 of one round's times (one per query), and with `answers` >= 0 the answers and
// how many were within k; items are the queries of all rounds.
inline void report_latency(benchmark::State& state, std::vector<double>* micros, long long within,
                           long long answers) {
  if (micros->empty()) return;
  std::sort(micros->begin(), micros->end());
  state.counters["p50_us"] = (*micros)[micros->size() / 2];
  state.counters["p99_us"] = (*micros)[micros->size() * 99 / 100];
  if (answers >= 0) {
    state.counters["answers"] = static_cast<double>(answers);
    state.counters["within_k"] = static_cast<double>(within);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(micros->size()));
}

// p50 and p99 of the queries' processor times, beside the wall-clock ones.
inline void report_cpu_latency(benchmark::State& state, std::vector<double>* micros) {
  if (micros->empty()) return;
  std::sort(micros->begin(), micros->end());
  state.counters["p50_cpu_us"] = (*micros)[micros->size() / 2];
  state.counters["p99_cpu_us"] = (*micros)[micros->size() * 99 / 100];
}
