// Instant update of the key methods (DIRECT, DOUBLE, UUID, COLOR): records added to a loaded
// method with the writer lock held per batch of 1,000, in records per second; then an EXACT
// lookup over 100,000 instant values (searched linearly after the built structures, by design)
// beside the same lookup on a method built with those records.
//
//   build/release/bench/dime_key_instant_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/record_base.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/vector_reader.h"

namespace {

using edit_test::Line;

constexpr int kBatch = 1000;
constexpr int kStatics = 100000;
constexpr int kInstant = 100000;

// One method's name, options and values: value(k) is the text of the k-th distinct value.
struct Kind {
  const char* name;
  const char* build_options;
  const char* recall_options;
  int type;
  std::string (*value)(uint32_t k);
};

std::string integer_key(uint32_t k) {
  return std::to_string(3u * k + 7u);
}
std::string real_value(uint32_t k) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", 0.25 * k + 1.0);
  return text;
}
std::string uuid_value(uint32_t k) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-8%03x-%012x", k * 2654435761u, k % 65536,
                k % 4096, (k * 7) % 4096, k * 40503u);
  return text;
}
std::string colour_value(uint32_t k) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", (k * 2654435761u) & 0xFFFFFFu);
  return text;
}

const Kind kKinds[] = {
    {"direct", "", "-num_cands 100000", IN_INDEX_STORAGE, integer_key},
    {"double", "", "-num_cands 100000", IN_INDEX_STORAGE, real_value},
    {"uuid", "", nullptr, 0, uuid_value},
    {"color", "", "-min_value 0 -num_cands 100000", 0, colour_value},
};

// Records first_id.. with the values first_value.. (each value twice, in shuffled order).
std::vector<Line> records(const Kind& kind, uint32_t first_value, int values, uint32_t first_id,
                          uint32_t seed) {
  std::vector<Line> lines;
  for (int i = 0; i < values; ++i) {
    const std::string v = kind.value(first_value + static_cast<uint32_t>(i));
    lines.push_back({v, 0});
    if (i % 2 == 0) lines.push_back({v, 0});
  }
  std::mt19937 rng(seed);
  std::shuffle(lines.begin(), lines.end(), rng);
  for (size_t i = 0; i < lines.size(); ++i) lines[i].id = first_id + static_cast<uint32_t>(i);
  return lines;
}

std::unique_ptr<DastBaseMethod> build(const Kind& kind, const std::vector<Line>& lines) {
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create(kind.name));
  if (!m || m->configure_build_options(kind.build_options, nullptr) != 0) std::abort();
  edit_test::VectorReader reader(lines);
  if (m->make(&reader, kind.type, nullptr, "field") < 0) std::abort();
  if (kind.recall_options && m->configure_recall_options(kind.recall_options) != 0) std::abort();
  return m;
}

using Extended = record_base::InstantMethod<DastBaseMethod>;

// Adds `lines` in batches of kBatch, each under the writer lock; false when the lock or an entry
// is refused.
bool add(Extended& x, const std::vector<Line>& lines) {
  for (size_t at = 0; at < lines.size(); at += kBatch)
    if (x.add(lines, at, std::min<size_t>(kBatch, lines.size() - at)) != 0) return false;
  return true;
}

void BM_AddInstantItems(benchmark::State& state) {
  const Kind& kind = kKinds[state.range(0)];
  state.SetLabel(kind.name);
  // Half the added records repeat values the build knows, half bring new ones.
  const std::vector<Line> statics = records(kind, 0, kStatics, 1, 11);
  std::vector<Line> added = records(kind, kStatics / 2, kStatics, 0, 12);
  Extended x(build(kind, statics), static_cast<uint32_t>(statics.size()) + 1,
             SCANNABLE | kind.type);
  for (size_t i = 0; i < added.size(); ++i)
    added[i].id = static_cast<uint32_t>(statics.size() + 1 + i);
  size_t next = 0;
  int64_t failed = 0;
  for (auto _ : state) {
    if (next + kBatch > added.size()) {
      state.SkipWithError("out of prepared records");
      break;
    }
    const int refused = x.add(added, next, kBatch);
    next += kBatch;
    if (refused < 0) {
      state.SkipWithError("writer lock");
      break;
    }
    failed += refused;
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_AddInstantItems)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(100);

std::vector<std::string> queries(const Kind& kind) {
  std::vector<std::string> q;
  std::mt19937 rng(7);
  for (int i = 0; i < 256; ++i) q.push_back(kind.value(static_cast<uint32_t>(rng() % kInstant)));
  return q;
}

// Candidates of the lookup graph's one edge; -1 without one.
int64_t candidates(const TeraScanGraph* g) {
  if (!g || g->get_num_nodes() < 1 || !g->get_node(0)->edges) return -1;
  const TeraResult* r = g->get_node(0)->edges->get_result();
  return r ? r->get_num_cands() : -1;
}

void run_lookups(benchmark::State& state, DastBaseMethod& m, const std::vector<std::string>& q) {
  size_t i = 0;
  int64_t found = 0;
  for (auto _ : state) {
    TeraScanGraphHandle g = m.lookup(q[i++ & 255].c_str(), DastOptions::EXACT, nullptr);
    found += candidates(g.get()) > 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["answered"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

void BM_ExactOverInstantValues(benchmark::State& state) {
  const Kind& kind = kKinds[state.range(0)];
  state.SetLabel(kind.name);
  Extended x(build(kind, {{kind.value(kInstant + 1), 1}}), 2, SCANNABLE | kind.type);
  if (!add(x, records(kind, 0, kInstant, 2, 21))) return state.SkipWithError("add failed");
  x.publish();
  run_lookups(state, *x.method, queries(kind));
}
BENCHMARK(BM_ExactOverInstantValues)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_ExactOverBuiltValues(benchmark::State& state) {
  const Kind& kind = kKinds[state.range(0)];
  state.SetLabel(kind.name);
  std::vector<Line> lines = records(kind, 0, kInstant, 2, 21);
  lines.insert(lines.begin(), Line{kind.value(kInstant + 1), 1});
  std::unique_ptr<DastBaseMethod> m = build(kind, lines);
  run_lookups(state, *m, queries(kind));
}
BENCHMARK(BM_ExactOverBuiltValues)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
