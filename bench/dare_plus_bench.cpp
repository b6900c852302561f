// A person base of ten fields searched with every field in one PLUS group: first and last name,
// two address lines, suburb, postcode, date of birth and an id (EDIT), and two fields of few
// values, a state of 8 and a house number of about 300 (DIRECT). Generated from the installed
// word lists, seeded; 1,000 queries of a record's values, the text fields misspelt once:
//  - BM_PlusTen/N/W: `search` with the logic over all ten fields, N records, plus weight W;
//  - BM_PlusEight/N/W: the same queries and logic without the two few-valued fields;
//  - BM_PlainScan/N: the peer, a plain full scan of the N records with a Levenshtein distance
//    per text field and an equality per few-valued field, keeping the best ten.
// Counters median_ms and p99_ms (wall), cpu_median_ms and cpu_p99_ms (the thread's processor
// time) over the queries. PL_PLUS_RECORDS adds one more size (up to 1M). PL_PLUS_ANSWERS=path
// writes every search's answers (record ids and qualities in their order) to path.N.F, N the
// size and F the field count (and .W the plus weight when not 80), outside the timed part, so
// two builds' answers can be compared. PL_PLUS_EXHAUSTIVE=1 turns the evaluation's bounds off
// (the exhaustive walk, the figures before them), PL_PLUS_WALK=0 the candidate walk (the
// bounds over the heap's intervals).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "bench/misspell.h"
#include "bench/record_base.h"
#include "bench/record_file.h"
#include "kernel/dare/fixed/dare_evaluate.h"
#include "kernel/dare/model/dare_logic.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/dime/typed/dime_direct.h"
#include "kernel/tera/text/tera_map.h"

namespace {

constexpr int kFields = 10;
constexpr int kText = 8;  // the first eight are text fields, the last two few-valued
constexpr int kQueries = 1000;
const char* const kNames[kFields] = {"FIRST",    "LAST", "LINE1", "LINE2", "SUBURB",
                                     "POSTCODE", "DOB",  "ID",    "STATE", "HOUSE"};
const char* const kTypes[kFields] = {
    "advanced|changing|full|original", "advanced|changing|full|original",
    "advanced|changing|full|original", "advanced|changing|full|original",
    "advanced|changing|full|original", "advanced|changing|full|original",
    "advanced|changing|full|original", "advanced|changing|full|original",
    "basic|changing|full|numeric",     "basic|changing|full|numeric"};

using Record = std::array<std::string, kFields>;

std::vector<Record> generate(size_t records) {
  std::vector<std::string> words;
  for (const auto& w : installed_words())
    if (record_file::letters_only(w)) words.push_back(w);
  std::vector<Record> out;
  if (words.empty()) return out;
  std::mt19937 rng(148);
  auto pool = [&](size_t n) {
    std::vector<std::string> p;
    for (size_t i = 0; i < n; ++i) p.push_back(words[rng() % words.size()]);
    return p;
  };
  const auto first = pool(5000), last = pool(80000), street = pool(30000), suburb = pool(3000);
  auto pick = [&](const std::vector<std::string>& p) {
    const double x = std::uniform_real_distribution<double>(0, 1)(rng);
    return p[static_cast<size_t>(static_cast<double>(p.size()) * x * x)];
  };
  char text[32];
  for (size_t r = 0; r < records; ++r) {
    Record v;
    v[0] = pick(first);
    v[1] = pick(last);
    v[2] = pick(street) + " str";
    v[3] = rng() % 4 == 0 ? "unit " + std::to_string(1 + rng() % 40) : pick(street) + " park";
    v[4] = pick(suburb);
    v[5] = std::to_string(1000 + rng() % 9000);
    // Drawn before the call: the compilers evaluate its arguments in other orders.
    const unsigned day = 1 + static_cast<unsigned>(rng() % 28);
    const unsigned month = 1 + static_cast<unsigned>(rng() % 12);
    const unsigned year = 1930 + static_cast<unsigned>(rng() % 80);
    std::snprintf(text, sizeof text, "%02u.%02u.%04u", day, month, year);
    v[6] = text;
    v[7] = std::to_string(10000000 + r * 7 + rng() % 7);
    v[8] = std::to_string(1 + rng() % 8);
    v[9] = std::to_string(
        1 + static_cast<unsigned>(
                300 * std::pow(std::uniform_real_distribution<double>(0, 1)(rng), 2.0)));
    out.push_back(std::move(v));
  }
  return out;
}

std::string plus_template(int fields) {
  std::string t = "RUNTIME\t60000\nFIELDS\t{\n";
  for (int f = 0; f < fields; ++f)
    t += std::string("\t") + kNames[f] + "\t{\n\t\tBUILD_FIELD\t" + kNames[f] + "\n\t}\n";
  // One PLUS group (':'): outermost, so in a second pair of parentheses.
  t += "}\nCOMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t((";
  for (int f = 0; f < fields; ++f) t += std::string(f ? ":" : "") + kNames[f];
  return t + "))\n\t\t}\n\t}\n}\n";
}

struct World {
  std::vector<Record> records;
  std::vector<Record> queries;
  std::string dir;
  record_base::BasePtr base;
  // Sessions by field count. A logic takes the process's plus weight when it is parsed, and
  // a clone parses it again: the caller sets the weight around the clone.
  std::map<int, std::unique_ptr<DastSession>> sessions;
  DastSession* session(int fields) {
    auto& s = sessions[fields];
    if (!s) {
      s = std::make_unique<DastSession>(base.get(), false);
      if (s->config_session(plus_template(fields).c_str(), AceReporter::use_default()) < 0)
        s.reset();
    }
    return s.get();
  }
};

World* world(size_t n) {
  static std::map<size_t, std::unique_ptr<World>> worlds;
  auto& w = worlds[n];
  if (w) return w->base ? w.get() : nullptr;
  w = std::make_unique<World>();
  w->records = generate(n);
  if (w->records.empty()) return nullptr;
  w->dir = record_base::fresh_dir("pl_dare_plus_bench_" + std::to_string(n));
  const std::string data = w->dir + "/data.txt";
  FILE* f = std::fopen(data.c_str(), "wb");
  if (!f) return nullptr;
  for (const Record& r : w->records)
    for (int k = 0; k < kFields; ++k) {
      std::fputs(r[static_cast<size_t>(k)].c_str(), f);
      std::fputc(k + 1 < kFields ? '\t' : '\n', f);
    }
  if (std::fclose(f) != 0) return nullptr;
  DimeEditMethod_init();
  DimeDirectMethod_init();
  TeraMap map(TeraMap::get_nospace_map());
  std::vector<record_base::FieldMethod> methods;
  for (int k = 0; k < kFields; ++k)
    methods.push_back(k < kText ? record_base::FieldMethod{"EDIT", "", nullptr, &map}
                                : record_base::FieldMethod{"DIRECT", "", nullptr, nullptr});
  AceReporter* rep = AceReporter::null();
  w->base = record_base::save_and_map(
      record_base::build_fields(w->dir, data, kFields, kNames, kTypes, methods.data(), rep), w->dir,
      kFields, kNames, rep);
  if (!w->base) return nullptr;
  DastParallelResource::set_multifield_eval_parts(1);
  DastParallelResource::set_multifield_collect_parts(1);
  if (const char* e = std::getenv("PL_PLUS_EXHAUSTIVE")) DareEvaluate::set_bounds(*e != '1');
  if (const char* e = std::getenv("PL_PLUS_WALK")) DareEvaluate::set_candidate_walk(*e != '0');
  std::mt19937 rng(481);
  for (int q = 0; q < kQueries; ++q) {
    Record v = w->records[rng() % n];
    for (int k = 0; k < kText; ++k)
      v[static_cast<size_t>(k)] = misspell(v[static_cast<size_t>(k)], 1, false, rng);
    w->queries.push_back(std::move(v));
  }
  return w.get();
}

double thread_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void report(benchmark::State& state, std::vector<double>* ms, std::vector<double>* cpu) {
  auto at = [](std::vector<double>* v, size_t per_cent) {
    return (*v)[std::min(v->size() - 1, v->size() * per_cent / 100)];
  };
  if (ms->empty()) return;
  std::sort(ms->begin(), ms->end());
  std::sort(cpu->begin(), cpu->end());
  state.counters["median_ms"] = at(ms, 50);
  state.counters["p99_ms"] = at(ms, 99);
  state.counters["cpu_median_ms"] = at(cpu, 50);
  state.counters["cpu_p99_ms"] = at(cpu, 99);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void search(benchmark::State& state, int fields) {
  World* w = world(static_cast<size_t>(state.range(0)));
  if (!w) return state.SkipWithError("base or template failed");
  const int weight = static_cast<int>(state.range(1));
  DastSession* proto = w->session(fields);
  if (!proto) return state.SkipWithError("template failed");
  const int32_t was = DareLogicConfig::get_process_plus_weight();
  DareLogicConfig::set_plus_weight(weight);
  std::unique_ptr<DastSession> s(proto->clone(false, nullptr));
  DareLogicConfig::set_plus_weight(was);
  std::vector<double> ms, cpu;
  int64_t suggestions = 0, reevaluations = 0, dropped = 0;
  size_t q = 0;
  FILE* answers = nullptr;
  if (const char* path = std::getenv("PL_PLUS_ANSWERS"))
    answers =
        std::fopen((std::string(path) + "." + std::to_string(state.range(0)) + "." +
                    std::to_string(fields) + (weight == 80 ? "" : "." + std::to_string(weight)))
                       .c_str(),
                   "w");
  for (auto _ : state) {
    const Record& v = w->queries[q++ % w->queries.size()];
    const char* values[kFields];
    const char* modes[kFields];
    for (int k = 0; k < fields; ++k) {
      values[k] = v[static_cast<size_t>(k)].c_str();
      modes[k] = "APPROX";
    }
    DareMultiQuery query(fields, values, modes);
    const double c0 = thread_ms();
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<DastResult> r(s->search(&query, 0, nullptr));
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    cpu.push_back(thread_ms() - c0);
    if (!r) {
      if (answers) std::fclose(answers);
      return state.SkipWithError("search failed");
    }
    suggestions += r->get_num_suggs();
    reevaluations += DareEvaluate::last_counters().reevaluations;
    dropped += DareEvaluate::last_counters().dropped;
    if (answers) {
      std::fprintf(answers, "%zu:", (q - 1) % w->queries.size());
      for (int i = 0; i < r->get_num_suggs(); ++i)
        if (const DastSuggestion* g = r->get_sugg(i))
          std::fprintf(answers, " %u/%d", g->get_record_id(), g->get_quality());
      std::fputc('\n', answers);
    }
  }
  if (answers) std::fclose(answers);
  report(state, &ms, &cpu);
  const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["suggestions"] = static_cast<double>(suggestions) / n;
  state.counters["reevals"] = static_cast<double>(reevaluations) / n;
  state.counters["dropped"] = static_cast<double>(dropped) / n;
}

void BM_PlusTen(benchmark::State& state) {
  search(state, kFields);
}
void BM_PlusEight(benchmark::State& state) {
  search(state, kText);
}

// Two rows of the edit table, reused.
int leven(const std::string& a, const std::string& b, std::vector<int>* row) {
  row->resize(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) (*row)[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    int diag = (*row)[0];
    (*row)[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); ++j) {
      const int up = (*row)[j];
      (*row)[j] = std::min({up + 1, (*row)[j - 1] + 1, diag + (a[i - 1] != b[j - 1] ? 1 : 0)});
      diag = up;
    }
  }
  return (*row)[b.size()];
}

void BM_PlainScan(benchmark::State& state) {
  World* w = world(static_cast<size_t>(state.range(0)));
  if (!w) return state.SkipWithError("base or template failed");
  std::vector<double> ms, cpu;
  std::vector<int> row;
  std::vector<std::pair<int, uint32_t>> best;
  size_t q = 0;
  for (auto _ : state) {
    const Record& v = w->queries[q++ % w->queries.size()];
    const double c0 = thread_ms();
    const auto t0 = std::chrono::steady_clock::now();
    best.clear();
    for (uint32_t r = 0; r < w->records.size(); ++r) {
      const Record& rec = w->records[r];
      int d = 0;
      for (int k = 0; k < kText; ++k)
        d += leven(v[static_cast<size_t>(k)], rec[static_cast<size_t>(k)], &row);
      for (int k = kText; k < kFields; ++k)
        d += v[static_cast<size_t>(k)] == rec[static_cast<size_t>(k)] ? 0 : 2;
      if (best.size() < 10 || d < best.back().first) {
        best.insert(std::upper_bound(best.begin(), best.end(), std::make_pair(d, r)),
                    std::make_pair(d, r));
        if (best.size() > 10) best.pop_back();
      }
    }
    benchmark::DoNotOptimize(best.data());
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    cpu.push_back(thread_ms() - c0);
  }
  report(state, &ms, &cpu);
}

// Sizes by plus weight (the default 80 and a low 20); the scan has no weight.
void sizes(benchmark::internal::Benchmark* b, int scan_queries, bool weights) {
  std::vector<int64_t> n{5000, 50000};
  if (const char* e = std::getenv("PL_PLUS_RECORDS")) n.push_back(std::atoi(e));
  for (int64_t records : n)
    if (weights)
      b->Args({records, 80})->Args({records, 20});
    else
      b->Arg(records);
  b->Iterations(scan_queries)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PlusTen)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, kQueries, true); });
BENCHMARK(BM_PlusEight)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, kQueries, true); });
// The scan is slow at the larger sizes: fewer queries give its median.
BENCHMARK(BM_PlainScan)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, 100, false); });

}  // namespace
