// Record linkage on data shaped like people: a base of persons whose five fields (FIRST, LAST,
// STREET, CITY, NUMBER) come from fixed vocabularies with name-like frequencies, so that the
// number of distinct values stays as the base grows: about 850 first names (the most common
// held by 1.8 % of the records, the ten most common by 12.6 %), 3,000 last names (3 %, 17 %),
// 3,500 streets, 2,300 cities and 340 numbers (22 % in the ten most common). The queries are
// corrupted duplicates (one or two typos per field, swapped names, an initial, an empty field,
// a moved address) and, one in five, strangers. The session is the linkage example's
// (examples/python/link_records.py): one PLUS group of the five fields, MAX_DIST 50, five
// suggestions.
//  - BM_Linkage/N/0: the exhaustive evaluation (the evaluation's bounds off), N records;
//  - BM_Linkage/N/1: the evaluation with its bounds, every answer checked against /0's (record
//    ids, qualities and order); a difference fails the run;
//  - BM_Linkage/N/2: the same over the heap's intervals (the candidate walk off), checked too.
// Counters cpu_median_ms and cpu_p99_ms (the thread's processor time per query), reevals and
// dropped (field values re-evaluated and sets dropped by their bound, per query, mean), and
// reevals_p99. /1 also searches each query a second time, outside the time, for the bounds'
// report: walked (records the candidate walk handed out, per query), scored (walk records every
// field was read for), scored_under (those under the final minimum: what no bound dropped),
// excess_q (how many qualities their bounded totals stood above that minimum at the start, mean),
// and per field under_F (those records that scored under F's unhit bound, per query) and gap_q_F
// (by how many qualities, mean). Sizes 100,000 and 1,000,000; PL_LINK_RECORDS adds one (5000000 for
// the large base). PL_LINK_QUERIES=path writes, per query, "query cpu_ms reevals dropped
// suggestions" to path.N.M.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "bench/misspell.h"
#include "bench/record_base.h"
#include "bench/record_file.h"
#include "kernel/dare/fixed/dare_evaluate.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/tera/text/tera_map.h"

namespace {

constexpr int kFields = 5;
constexpr int kQueries = 400;
const char* const kNames[kFields] = {"FIRST", "LAST", "STREET", "CITY", "NUMBER"};
const char* const kTypes[kFields] = {
    "advanced|changing|full|original", "advanced|changing|full|original",
    "advanced|changing|full|original", "advanced|changing|full|original",
    "advanced|changing|full|original"};

using Record = std::array<std::string, kFields>;

// A vocabulary of `n` values drawn with weight 1 / (rank + a)^s: (a, s) fitted so that the most
// common value and the ten most common hold the shares named above.
struct Vocabulary {
  std::vector<std::string> values;
  std::vector<double> cumulative;
  const std::string& pick(std::mt19937& rng) const {
    const double x = std::uniform_real_distribution<double>(0, cumulative.back())(rng);
    return values[static_cast<size_t>(std::upper_bound(cumulative.begin(), cumulative.end(), x) -
                                      cumulative.begin())];
  }
};

Vocabulary vocabulary(std::vector<std::string> values, double a, double s) {
  Vocabulary v;
  v.values = std::move(values);
  double sum = 0;
  for (size_t r = 0; r < v.values.size(); ++r) {
    sum += 1.0 / std::pow(static_cast<double>(r) + a, s);
    v.cumulative.push_back(sum);
  }
  return v;
}

struct Vocabularies {
  Vocabulary field[kFields];
};

const Vocabularies& vocabularies() {
  static const Vocabularies v = [] {
    std::vector<std::string> words;
    for (const auto& w : installed_words())
      if (record_file::letters_only(w) && w.size() <= 10) words.push_back(w);
    std::mt19937 rng(1961);
    std::shuffle(words.begin(), words.end(), rng);
    std::set<std::string> used;
    size_t next = 0;
    auto take = [&](size_t n, const char* suffix) {
      std::vector<std::string> out;
      while (out.size() < n && next < words.size()) {
        const std::string w = words[next++] + suffix;
        if (used.insert(w).second) out.push_back(w);
      }
      return out;
    };
    Vocabularies out;
    out.field[0] = vocabulary(take(850, ""), 6.7, 0.80);
    out.field[1] = vocabulary(take(3000, ""), 4.4, 0.96);
    out.field[2] = vocabulary(take(3500, " street"), 2.7, 0.58);
    out.field[3] = vocabulary(take(2300, ""), 3.0, 0.94);
    std::vector<std::string> numbers;
    for (int i = 1; i <= 340; ++i) numbers.push_back(std::to_string(i));
    std::shuffle(numbers.begin() + 10, numbers.end(), rng);
    out.field[4] = vocabulary(numbers, 13.2, 1.18);
    return out;
  }();
  return v;
}

Record person(std::mt19937& rng) {
  Record r;
  for (int f = 0; f < kFields; ++f) r[f] = vocabularies().field[f].pick(rng);
  return r;
}

// A duplicate of `r` as a clerk would type it, or a stranger.
Record corrupted(const Record& r, std::mt19937& rng) {
  if (rng() % 5 == 0) return person(rng);
  Record q = r;
  for (int f = 0; f < 4; ++f) {
    const unsigned roll = rng() % 10;
    if (roll < 4)
      q[f] = misspell(q[f], 1, true, rng);
    else if (roll < 6)
      q[f] = misspell(q[f], 2, true, rng);
  }
  if (rng() % 20 == 0) std::swap(q[0], q[1]);
  if (rng() % 20 == 0) q[0] = q[0].substr(0, 1);
  if (rng() % 10 == 0) q[rng() % kFields].clear();
  if (rng() % 15 == 0) {
    // Moved: another street, number and perhaps city.
    const Record other = person(rng);
    q[2] = other[2];
    q[4] = other[4];
    if (rng() % 2) q[3] = other[3];
  }
  return q;
}

std::string linkage_template() {
  std::string t = "RUNTIME\t3600000\nFIELDS\t{\n";
  for (const char* n : kNames)
    t += std::string("\t") + n + "\t{\n\t\tBUILD_FIELD\t" + n + "\n\t}\n";
  t += "}\nCOMBINATIONS\t{\n\tdefault\t{\n\t\tNUM_ALTS\t5\n\t\tMAX_DIST\t50\n\t\tFIXED_CONFIG\t{\n"
       "\t\t\tLOGIC\t((";
  for (int f = 0; f < kFields; ++f) t += std::string(f ? ":" : "") + kNames[f];
  return t + "))\n\t\t}\n\t}\n}\n";
}

struct World {
  std::vector<Record> queries;
  std::string dir;
  record_base::BasePtr base;
  std::unique_ptr<DastSession> proto;
  // The exhaustive answers per query, once /0 ran.
  std::vector<std::string> exhaustive;
};

World* world(size_t n) {
  static std::map<size_t, std::unique_ptr<World>> worlds;
  auto& w = worlds[n];
  if (w) return w->proto ? w.get() : nullptr;
  w = std::make_unique<World>();
  w->dir = record_base::fresh_dir("pl_dare_linkage_bench_" + std::to_string(n));
  const std::string data = w->dir + "/data.txt";
  FILE* f = std::fopen(data.c_str(), "wb");
  if (!f) return nullptr;
  std::mt19937 rng(5150);
  std::vector<Record> sample;
  for (size_t r = 0; r < n; ++r) {
    const Record p = person(rng);
    if (sample.size() < kQueries && rng() % std::max<size_t>(1, n / (2 * kQueries)) == 0)
      sample.push_back(p);
    for (int k = 0; k < kFields; ++k) {
      std::fputs(p[k].c_str(), f);
      std::fputc(k + 1 < kFields ? '\t' : '\n', f);
    }
  }
  if (std::fclose(f) != 0 || vocabularies().field[0].values.empty()) return nullptr;
  TeraMap map(TeraMap::get_nospace_map());
  for (int c = 'A'; c <= 'Z'; ++c) map.token_map[c] = static_cast<uint32_t>(c - 'A' + 'a');
  w->base = record_base::build_file(w->dir, data, kFields, kNames, kTypes, &map);
  if (!w->base) return nullptr;
  DastParallelResource::set_multifield_eval_parts(1);
  DastParallelResource::set_multifield_collect_parts(1);
  w->proto = std::make_unique<DastSession>(w->base.get(), false);
  if (w->proto->config_session(linkage_template().c_str(), AceReporter::use_default()) < 0) {
    w->proto.reset();
    return nullptr;
  }
  while (sample.size() < kQueries) sample.push_back(person(rng));
  for (const Record& p : sample) w->queries.push_back(corrupted(p, rng));
  return w.get();
}

double thread_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double at(std::vector<double> v, size_t per_cent) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * per_cent / 100)];
}

void BM_Linkage(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const bool bounds = state.range(1) != 0;
  const bool walk = state.range(1) != 2;
  World* w = world(n);
  if (!w) return state.SkipWithError("base or template failed");
  if (bounds && w->exhaustive.empty())
    return state.SkipWithError("the exhaustive run (/0) must come first");
  std::unique_ptr<DastSession> s(w->proto->clone(false, nullptr));
  DareEvaluate::set_bounds(bounds);
  DareEvaluate::set_candidate_walk(walk);
  FILE* log = nullptr;
  if (const char* path = std::getenv("PL_LINK_QUERIES")) {
    const std::string name =
        std::string(path) + "." + std::to_string(n) + "." + std::to_string(state.range(1));
    log = std::fopen(name.c_str(), "w");
  }
  std::vector<double> cpu, reevals;
  double dropped = 0, suggestions = 0, walked = 0;
  // What the bounds left (DareEvaluate's bound report): per field, the records under the final
  // minimum that scored under its bound, and by how much.
  double scored = 0, scored_under = 0, excess = 0;
  std::map<std::string, std::pair<double, double>> gaps;
  size_t q = 0, differ = 0;
  for (auto _ : state) {
    const size_t i = q++ % w->queries.size();
    const Record& v = w->queries[i];
    const char* values[kFields];
    const char* modes[kFields];
    for (int k = 0; k < kFields; ++k) {
      values[k] = v[k].c_str();
      modes[k] = "APPROX";
    }
    DareMultiQuery query(kFields, values, modes);
    const double c0 = thread_ms();
    std::unique_ptr<DastResult> r(s->search(&query, 0, nullptr));
    const double ms = thread_ms() - c0;
    if (!r) {
      DareEvaluate::set_bounds(true);
      DareEvaluate::set_candidate_walk(true);
      if (log) std::fclose(log);
      return state.SkipWithError("search failed");
    }
    state.PauseTiming();
    const DareEvaluate::Counters c = DareEvaluate::last_counters();
    cpu.push_back(ms);
    reevals.push_back(static_cast<double>(c.reevaluations));
    dropped += static_cast<double>(c.dropped);
    walked += static_cast<double>(c.walked);
    suggestions += r->get_num_suggs();
    std::string answer;
    for (int k = 0; k < r->get_num_suggs(); ++k)
      if (const DastSuggestion* g = r->get_sugg(k))
        answer += " " + std::to_string(g->get_record_id()) + "/" + std::to_string(g->get_quality());
    if (!bounds && w->exhaustive.size() < w->queries.size()) w->exhaustive.push_back(answer);
    // The bounds' report comes from a second search of the same query, outside the time.
    if (bounds && walk) {
      DareEvaluate::set_bound_report(true);
      std::unique_ptr<DastResult> again(s->search(&query, 0, nullptr));
      DareEvaluate::set_bound_report(false);
      const DareEvaluate::Counters b = DareEvaluate::last_counters();
      scored += static_cast<double>(b.scored);
      scored_under += static_cast<double>(b.scored_under);
      excess += static_cast<double>(b.excess);
      for (const DareEvaluate::Counters::FieldGap& g : b.gaps) {
        gaps[g.name].first += static_cast<double>(g.under);
        gaps[g.name].second += static_cast<double>(g.gap);
      }
    }
    if (bounds && answer != w->exhaustive[i]) ++differ;
    if (log)
      std::fprintf(log, "%zu %.3f %lld %lld %d\n", i, ms, static_cast<long long>(c.reevaluations),
                   static_cast<long long>(c.dropped), r->get_num_suggs());
    state.ResumeTiming();
  }
  DareEvaluate::set_bounds(true);
  DareEvaluate::set_candidate_walk(true);
  if (log) std::fclose(log);
  if (differ)
    return state.SkipWithError(
        ("answers differ from the exhaustive path: " + std::to_string(differ) + " queries")
            .c_str());
  const double queries = static_cast<double>(std::max<size_t>(cpu.size(), 1));
  state.counters["cpu_median_ms"] = at(cpu, 50);
  state.counters["cpu_p99_ms"] = at(cpu, 99);
  double sum = 0;
  for (double r : reevals) sum += r;
  state.counters["reevals"] = sum / queries;
  state.counters["reevals_p99"] = at(reevals, 99);
  state.counters["dropped"] = dropped / queries;
  state.counters["suggestions"] = suggestions / queries;
  if (bounds && walk) {
    state.counters["walked"] = walked / queries;
    state.counters["scored"] = scored / queries;
    state.counters["scored_under"] = scored_under / queries;
    state.counters["excess_q"] = scored_under > 0 ? excess / scored_under : 0;
    for (const auto& [name, g] : gaps)
      if (g.first > 0) {
        state.counters["under_" + name] = g.first / queries;
        state.counters["gap_q_" + name] = g.second / g.first;
      }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void sizes(benchmark::internal::Benchmark* b) {
  std::vector<int64_t> n{100000, 1000000};
  if (const char* e = std::getenv("PL_LINK_RECORDS")) n.push_back(std::atoll(e));
  for (int64_t records : n) b->Args({records, 0})->Args({records, 1})->Args({records, 2});
  b->Iterations(kQueries)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Linkage)->Apply(sizes);

}  // namespace
