// The kernel calls behind the Python module's timed calls (bench/plpie_bench.py), on the same
// inputs, so the face's cost per call reads as the difference. Run together by the plpie_bench
// target.

#include <benchmark/benchmark.h>

#include "kernel/ace/ace_tracer.h"

namespace {

// plpie.get_trace_flag("X").
void BM_TracerGetFlag(benchmark::State& state) {
  AceTracer::set("X", 1);
  for (auto _ : state) benchmark::DoNotOptimize(AceTracer::get_flag("X"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TracerGetFlag);

}  // namespace
