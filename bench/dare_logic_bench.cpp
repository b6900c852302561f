// Field logic in the evaluation's inner loop: `update_leaf` and `init_slots` on trees of 3, 8
// and 16 fields (AND, OR, PLUS and NOT mixed), beside a plain full recomputation of every
// slot from the field values measured in the same run; and the record context's `narrow` and
// `release` on lists of about 1M records beside a full `select`. Items are updates (slot
// benchmarks) or input records (list benchmarks).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dare/fixed/dare_logic_eval.h"
#include "kernel/dare/model/dare_logic.h"
#include "kernel/dast/records/dast_info_list.h"

namespace {

using Value = DareLogicEval::Value;

// Groups of up to four fields joined by &, | and : in turn, every other group ending in a
// negated field; 3 fields give (F0&(F1|F2)).
std::string logic_of(int fields) {
  // Three fields are a fixed case, because the grouping below would give them a single AND group
  // with no OR in it.
  if (fields == 3) return "(F0&(F1|F2))";
  static const char ops[] = {'&', '|', ':'};
  std::string out = "(";
  // The inner loop advances f, so the outer one steps only g. Eight fields give
  // ((F0&F1&F2&F3)&(F4|F5|F6|!F7)). The PLUS operator first appears in the third group, so of the
  // sizes run here only 16 fields have it: (F8:F9:F10:F11), followed by (F12&F13&F14&!F15).
  for (int g = 0, f = 0; f < fields; ++g) {
    if (g) out += "&";
    out += "(";
    const int n = std::min(4, fields - f);
    for (int i = 0; i < n; ++i, ++f) {
      if (i) out += ops[g % 3];
      if (g % 2 && i == n - 1) out += "!";
      out += "F" + std::to_string(f);
    }
    out += ")";
  }
  return out + ")";
}

// A tree made ready for scoring, with a prepared ring of leaf updates. The constructor's order
// matters: the tree is parsed before its ids are looked up, the slots are built before their
// leaves get weights, and the node weights are computed from those leaves before the first
// `init_slots`. A failed step aborts, since a constructor has no result to return and timings on a
// half-built tree would mean nothing.
struct Scored {
  explicit Scored(int fields) {
    if (tree.parse(logic_of(fields).c_str(), false, nullptr) < 0) std::abort();
    GrandMask mask;
    for (int f = 0; f < fields; ++f) {
      ids.push_back(tree.get_logic_id(("F" + std::to_string(f)).c_str()));
      mask.set(ids.back());
    }
    if (eval.build(tree, mask) < 0) std::abort();
    // Seeded by the field count, so the incremental and the full benchmark of one size run on
    // identical weights and updates.
    std::mt19937 rng(fields);
    for (int id : ids) {
      // Weights run from 20 to 99. A leaf's value is its weight times a quality of 0 to 255, and
      // it starts at 128: weight 50 starts at 6400 and can reach 12750.
      const int32_t w = 20 + static_cast<int32_t>(rng() % 80);
      if (eval.init_slot(id, w * 128, w, false, true, false, false, false, true, true, false) < 0)
        std::abort();
      weights.push_back(w);
    }
    if (eval.calc_node_weights(nullptr) < 0) std::abort();
    eval.compute_reeval_order();
    values.resize(eval.num_values());
    eval.init_slots(values.data());
    for (int i = 0; i < 4096; ++i) {
      const size_t f = rng() % ids.size();
      updates.push_back({ids[f], weights[f] * static_cast<Value>(rng() % 256)});
    }
  }

  // Every inner slot again from its children; children sit above their parent.
  void recompute(Value* v) const {
    // The share, in per cent, that the best field has in a PLUS group; the weighted mean of the
    // group's fields gets the rest.
    const int32_t p = eval.plus_weight();
    // Going down from the highest slot means the children are final before their parent reads
    // them. Leaves fall through to the default case and keep the value the caller wrote.
    for (int s = eval.num_slots() - 1; s >= 0; --s) {
      const DareLogicEval::Slot& x = eval.slot(s);
      const int from = x.first_child, to = x.first_child + x.num_children;
      switch (x.type) {
        case DareLogicConfig::kAnd: {
          Value sum = 0;
          for (int c = from; c < to; ++c) sum += v[c];
          v[s] = sum;
          break;
        }
        case DareLogicConfig::kOr:
        case DareLogicConfig::kPlusOr: {
          Value best = 0;
          // A child's value is rescaled from its own weight to this node's before comparing, so a
          // heavy child does not win by weight alone: 6400 at weight 50 counts as 10240 under a
          // node of weight 80. Children without weight are skipped, which also keeps the division
          // defined.
          for (int c = from; c < to; ++c)
            if (eval.slot(c).weight > 0)
              best = std::max(best, v[c] * x.weight / eval.slot(c).weight);
          v[s] = best;
          break;
        }
        case DareLogicConfig::kPlusAnd: {
          // The fields of the group are this node's grandchildren, reached through its first
          // child.
          const DareLogicEval::Slot& y = eval.slot(from);
          Value best = 0, sum = 0, ws = 0;
          for (int c = y.first_child; c < y.first_child + y.num_children; ++c) {
            const int32_t cw = eval.slot(c).weight;
            if (cw <= 0) continue;
            best = std::max(best, x.weight * v[c] / cw);
            sum += v[c];
            ws += cw;
          }
          // With p = 80, node weight 100 and two fields of weight 50 at 12800 and 6400, best is
          // 25600 and the mean 19200, giving 24320. The divisions truncate, so their order affects
          // the result. A group with no weighted field scores 0.
          v[s] = ws ? (p * best + (x.weight * sum / ws) * (100 - p)) / 100 : 0;
          break;
        }
        case DareLogicConfig::kNot:
          // The complement on the 0 to 255 scale: a child of the same weight at full quality gives
          // 0, one at quality 0 the full value.
          v[s] = Value{255} * x.weight - v[from];
          break;
        default:
          break;
      }
    }
  }

  DareLogicConfig tree;
  DareLogicEval eval;
  std::vector<int> ids;
  std::vector<int32_t> weights;
  std::vector<Value> values;
  std::vector<std::pair<int, Value>> updates;
};

void BM_UpdateLeaf(benchmark::State& state) {
  Scored s(static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index over the 4096 prepared updates, so that size must stay a power of
    // two. Values carry over from one iteration to the next.
    const auto& u = s.updates[i++ & 4095];
    (void)s.eval.update_leaf(s.values.data(), u.first, u.second);
    benchmark::DoNotOptimize(s.values[0]);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_UpdateLeaf)->Arg(3)->Arg(8)->Arg(16);

void BM_FullRecompute(benchmark::State& state) {
  Scored s(static_cast<int>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    const auto& u = s.updates[i++ & 4095];
    // Only the leaf is written here; `recompute` then derives the inner slots from it.
    s.values[s.eval.slot_of(u.first)] = u.second;
    s.recompute(s.values.data());
    benchmark::DoNotOptimize(s.values[0]);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FullRecompute)->Arg(3)->Arg(8)->Arg(16);

void BM_InitSlots(benchmark::State& state) {
  Scored s(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(s.eval.init_slots(s.values.data()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_InitSlots)->Arg(3)->Arg(8)->Arg(16);

// ((A|B)&C&!D) over about 1M records: C and D restricted, A narrowed and released.
struct Listed {
  Listed() {
    if (tree.parse("((A|B)&C&!D)", false, nullptr) < 0) std::abort();
    std::mt19937 rng(5);
    auto make = [&](std::vector<uint32_t>* ids, int keep) {
      // Ids are drawn in ascending order from 1 to kRecords - 1, so `a` holds about 629,000 of
      // them, `c` 839,000 and `d` 105,000.
      for (uint32_t id = 1; id < kRecords; ++id)
        if (static_cast<int>(rng() % 100) < keep) ids->push_back(id);
    };
    make(&a, 60);
    make(&c, 80);
    make(&d, 10);
    restart();
  }
  // Only C and D restricted, the arena empty again.
  void restart() {
    // The node lists are replaced right after the arena is emptied, before anything reads them
    // again. The mask starts blank and is passed through both `narrow` calls, as the second builds
    // on the state the first returned.
    arena.release();
    lists.assign(tree.num_nodes(), DastInfoList());
    mask = GrandMask();
    mask = tree.narrow(lists.data(), mask, tree.get_logic_id("C"), list(c), kRecords, &arena);
    mask = tree.narrow(lists.data(), mask, tree.get_logic_id("D"), list(d), kRecords, &arena);
  }
  static DastInfoList list(const std::vector<uint32_t>& v) {
    return DastInfoList(static_cast<int>(v.size()), v.data(), false);
  }
  // 1,048,576, used both as the bound of the record ids and as the item count per list operation.
  static constexpr uint32_t kRecords = 1u << 20;
  DareLogicConfig tree;
  AceAttach arena;
  std::vector<DastInfoList> lists;
  GrandMask mask;
  std::vector<uint32_t> a, c, d;
};

void BM_NarrowRelease(benchmark::State& state) {
  Listed l;
  const int id = l.tree.get_logic_id("A");
  for (auto _ : state) {
    l.mask =
        l.tree.narrow(l.lists.data(), l.mask, id, Listed::list(l.a), Listed::kRecords, &l.arena);
    l.mask = l.tree.release(l.lists.data(), l.mask, id, Listed::kRecords, &l.arena);
    state.PauseTiming();
    // Untimed, so that each iteration starts from the same lists and the arena does not grow with
    // the iteration count.
    l.restart();
    state.ResumeTiming();
  }
  // Two operations per iteration, each counted over the whole id range and not over the length of
  // A's list.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * Listed::kRecords);
}
BENCHMARK(BM_NarrowRelease)->Unit(benchmark::kMillisecond);

void BM_SelectTwice(benchmark::State& state) {
  Listed l;
  const int id = l.tree.get_logic_id("A");
  for (auto _ : state) {
    // The same two states by full recomputation.
    l.lists[id] = Listed::list(l.a);
    // `select` is given the lists and the mask together, so A's bit is set along with its list
    // here and cleared along with it below.
    l.mask.set(id);
    l.mask = l.tree.select(l.lists.data(), l.mask, Listed::kRecords, &l.arena);
    l.lists[id].reset();
    l.mask.clear(id);
    l.mask = l.tree.select(l.lists.data(), l.mask, Listed::kRecords, &l.arena);
    state.PauseTiming();
    l.restart();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2 * Listed::kRecords);
}
BENCHMARK(BM_SelectTwice)->Unit(benchmark::kMillisecond);

}  // namespace
