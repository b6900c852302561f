// The fixed-form evaluation alone on the mapped 1M-record base of the record-layer benchmarks
// (bench/record_base.h): EDIT fields FIRST, LAST and CITY, each searched beforehand for a
// seeded misspelling of one record's value, then `DareEvaluate` over the three fields:
//  - BM_Evaluate/<logic>/<parts>: the evaluation, logics (LAST&FIRST&CITY) and
//    (LAST&(FIRST|CITY)), at 1 and 4 parts; median and p99 of one query's time in the counters
//    (milliseconds);
//  - BM_PlainReference/<logic>: the same queries scored plainly, record by record over every
//    record hit by any field (each field's best hit, else its re-evaluation), the baseline.
// items_per_second counts queries. PL_FIXEDFORM_QUERIES sets the number of queries (1000).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "bench/misspell.h"
#include "bench/record_base.h"
#include "bench/record_file.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/dare/fixed/dare_evaluate.h"
#include "kernel/dare/fixed/dare_logic_eval.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_logic.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

constexpr size_t kRecords = 1000000;
// FIRST, LAST, CITY of the record file.
constexpr int kBaseFields[] = {0, 1, 3};
const char* const kLogics[] = {"(LAST&FIRST&CITY)", "(LAST&(FIRST|CITY))"};
// The result: the best 100 records of quality 50 or more, as a search's minimum asks.
constexpr int kMinQuality = 50;
constexpr int kCandidates = 100;

int num_queries() {
  const char* s = std::getenv("PL_FIXEDFORM_QUERIES");
  const int n = s ? std::atoi(s) : 1000;
  return n > 0 ? n : 1000;
}

// One query: its three processed session fields.
struct Query {
  std::vector<std::unique_ptr<DareSessionField>> fields;
};

struct World {
  std::string dir;
  record_base::BasePtr base;
  std::vector<Query> queries;
};

World& world() {
  static World w = [] {
    World out;
    out.dir = (bench_dir::run() / "pl_dare_fixedform_bench").string();
    std::filesystem::remove_all(out.dir);
    std::filesystem::create_directories(out.dir);
    out.base = record_base::build(out.dir, kRecords);
    if (!out.base) return out;
    std::mt19937 rng(4711);
    AceAttach arena;
    const uint32_t records = out.base->get_num_records();
    for (int q = 0; q < num_queries(); ++q) {
      const uint32_t r = 1 + rng() % (records - 1);
      Query query;
      for (int f : kBaseFields) {
        const DastBaseField* bf = out.base->get_base_field(f);
        const char* s = bf->get_string_by_recordid(r, nullptr, nullptr, &arena, 1);
        std::string text =
            s && std::string(s).size() >= 4 ? misspell(s, 1, false, rng) : (s ? s : "");
        if (text.empty()) text = "main";
        auto field = std::make_unique<DareSessionField>(record_file::kNames[f], 0, f,
                                                        out.base->get_field(f), -1);
        if (field->get_dare_field(0)->update_rescale() < 0) std::abort();
        field->sync_query(text.c_str(), DastOptions::APPROX, false, nullptr);
        if (field->process_fixed_query(nullptr, nullptr, nullptr) < 0) return World{};
        DareField* df = field->get_dare_field(0);
        // The merged query of the graph, as the session hands it to the evaluation.
        if (!df->get_eval_query() && df->set_eval_query(nullptr) < 0) std::abort();
        query.fields.push_back(std::move(field));
      }
      arena.release();
      out.queries.push_back(std::move(query));
    }
    return out;
  }();
  return w;
}

// The evaluation's fields for one query under one logic (not timed).
std::vector<DareField*> prepare(const Query& q, const DareLogicConfig& tree) {
  std::vector<DareField*> out;
  for (size_t i = 0; i < q.fields.size(); ++i) {
    DareField* f = q.fields[i]->get_dare_field(0);
    if (f->set_weight(100) < 0) std::abort();
    f->logic_id = tree.get_logic_id(record_file::kNames[kBaseFields[i]]);
    f->recalculate_base_val(255);
    f->create_qual_cache();  // every run starts from what the scan left: nothing re-evaluated
    out.push_back(f);
  }
  return out;
}

void set_counters(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void BM_Evaluate(benchmark::State& state) {
  World& w = world();
  if (!w.base || w.queries.empty()) return state.SkipWithError("base build failed");
  DareLogicConfig tree;
  if (tree.parse(kLogics[state.range(0)], false, nullptr) != 0) return state.SkipWithError("logic");
  const int parts = static_cast<int>(state.range(1));
  DastParallelResource::set_multifield_eval_parts(parts);
  std::vector<double> ms;
  int64_t found = 0;
  for (auto _ : state) {
    for (const Query& q : w.queries) {
      std::vector<DareField*> fields = prepare(q, tree);
      TeraResult result("q", kMinQuality, kCandidates, 255, nullptr);
      const auto t0 = std::chrono::steady_clock::now();
      DareEvaluate e(&result, static_cast<int>(fields.size()), fields.data(), &tree, 0, nullptr,
                     GrandMask(), 1);
      if (e.init_parallel_parts(w.base.get()) != 0 || e.do_evaluation(-1) != 0)
        return state.SkipWithError("evaluation failed");
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      found += result.get_num_cands();
    }
  }
  DastParallelResource::set_multifield_eval_parts(1);
  set_counters(state, ms);
  state.counters["cands_per_query"] =
      static_cast<double>(found) / static_cast<double>(ms.empty() ? 1 : ms.size());
  state.SetItemsProcessed(static_cast<int64_t>(ms.size()));
}
BENCHMARK(BM_Evaluate)
    ->ArgsProduct({{0, 1}, {1, 4}})
    ->ArgNames({"logic", "parts"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Every record hit by some field, scored on its own: the hits first, then the re-evaluation of
// the fields without a hit, the logic over the values, the result filled.
void BM_PlainReference(benchmark::State& state) {
  World& w = world();
  if (!w.base || w.queries.empty()) return state.SkipWithError("base build failed");
  DareLogicConfig tree;
  if (tree.parse(kLogics[state.range(0)], false, nullptr) != 0) return state.SkipWithError("logic");
  const uint32_t records = w.base->get_num_records();
  std::vector<double> ms;
  AceAttach arena;
  std::vector<int> best(records);
  std::vector<uint32_t> touched;
  for (auto _ : state) {
    for (const Query& q : w.queries) {
      std::vector<DareField*> fields = prepare(q, tree);
      const auto t0 = std::chrono::steady_clock::now();
      GrandMask ids;
      for (DareField* f : fields) ids.set(f->logic_id);
      DareLogicEval eval;
      if (eval.build(tree, ids) != 0) return state.SkipWithError("logic");
      for (DareField* f : fields)
        if (eval.init_slot(f->logic_id, 0, f->get_weight(), false, true, false, false, false, true,
                           true, false) < 0)
          std::abort();
      int32_t total_weight = 0;
      if (eval.calc_node_weights(&total_weight) < 0) std::abort();
      std::vector<DareLogicEval::Value> values(static_cast<size_t>(eval.num_values()));
      // Per field the best hit of every record, -1 for none.
      std::vector<std::vector<int>> hits(fields.size());
      touched.clear();
      for (size_t i = 0; i < fields.size(); ++i) {
        hits[i].assign(records, -1);
        const DastBaseFieldRecall* bf = fields[i]->get_field();
        TeraScanGraph* graph = fields[i]->get_scan_graph();
        for (int n = 0; graph && n < graph->get_num_nodes(); ++n)
          for (TeraScanGraph::Edge* e = graph->get_node(n)->edges; e; e = e->next) {
            if (!e->result) continue;
            for (const TeraCandGroup& g : e->result->group_list())
              for (const TeraCand& c : g) {
                DastInfoList* l = bf->get_info_list(&c, &arena);
                uint32_t* rs = nullptr;
                const int m = l ? l->get_single(&rs, &arena) : 0;
                const int v = fields[i]->get_weight() * fields[i]->reshape(g.qual);
                for (int k = 0; k < m; ++k) {
                  if (hits[i][rs[k]] < 0) touched.push_back(rs[k]);
                  hits[i][rs[k]] = std::max(hits[i][rs[k]], v);
                }
              }
          }
      }
      std::sort(touched.begin(), touched.end());
      touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
      TeraResult result("q", kMinQuality, kCandidates, 255, nullptr);
      for (uint32_t r : touched) {
        eval.init_slots(values.data());
        for (size_t i = 0; i < fields.size(); ++i) {
          const int h = hits[i][r];
          (void)eval.update_leaf(values.data(), fields[i]->logic_id,
                                 h >= 0 ? h : fields[i]->reevaluate(r, 0));
        }
        const auto total = eval.get_total_value(values.data());
        const int quality =
            total_weight > 0
                ? static_cast<int>(std::clamp<DareLogicEval::Value>(total / total_weight, 0, 255))
                : 0;
        if (result.accept(quality)) result.add(quality, new TeraCand(r, nullptr));
      }
      arena.release();
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  set_counters(state, ms);
  state.SetItemsProcessed(static_cast<int64_t>(ms.size()));
}
BENCHMARK(BM_PlainReference)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("logic")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
