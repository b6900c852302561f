// Per-call cost of the automaton index commands over the installed word lists: `TeraAuto::complete`
// of 1000 seeded entries (20 completions each) and `TeraAuto::scan_list` of 1000 seeded
// three-word texts, through Tcl_EvalObjv (words prepared once), beside the direct
// `TeraAutoRecall::complete` and the direct scan with a hit list built by a plain loop, on the
// same index in the same run (median and 99th percentile per call). The map is the debug map.
#include <benchmark/benchmark.h>
#include <tcl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/installed_words.h"
#include "bench/per_call_timing.h"
#include "bench/pltie_bench_interp.h"
#include "interface/pltie/pltie_init.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/score/tera_eval.h"
#include "support/tie/tie_interp.h"
#include "support/tie/tie_registry.h"

namespace {

using pltie_bench::eval;
using pltie_bench::package_interp;
using pltie_bench::word_file;

// The index the script builds, and the kernel object behind its handle.
struct Index {
  // Builds the index through script commands and then looks up the object behind the handle, so
  // the command and direct benchmarks run on the very same index. The order is fixed: the handle
  // must exist before TeraAuto::make can fill it, and the lookup needs the number that the first
  // command returned.
  Index() {
    handle = eval("TeraAuto [get_debug_map]");
    eval("TeraAuto::make " + handle + " " + word_file());
    // The lookup goes by the handle's number and a type name. P8TeraAuto is the mangled form of
    // TeraAuto*, with P for pointer and 8 for the length of the name. The static_cast checks
    // nothing, so the string and the cast must name the same type.
    kernel = static_cast<const TeraAuto*>(tie_lookup(std::stoll(handle), "P8TeraAuto"));
    if (!kernel) throw std::runtime_error("no index");
  }
  std::string handle;
  // Borrowed from the registry; nothing here deletes it or its handle, and the direct benchmarks
  // read it through index() for the whole run.
  const TeraAuto* kernel;
};

// The first caller pays for the build. Each benchmark calls this before its timed loop, so the
// build stays out of the per-call figures.
const Index& index() {
  static const Index built;
  return built;
}

// Seeded entries (the kernel completes entries) and texts of three entries.
const std::vector<std::string>& prefixes() {
  static const std::vector<std::string> list = [] {
    // With a fixed seed every run draws the same sequence, and the command and direct benchmarks
    // share the one stored list. Repeated entries are possible, since draws are independent.
    std::mt19937 rng(154);
    std::vector<std::string> out;
    const auto& words = installed_words();
    for (int i = 0; i < 1000; ++i) out.push_back(words[rng() % words.size()]);
    return out;
  }();
  return list;
}
const std::vector<std::string>& texts() {
  // Kept for the process, so both scan benchmarks work through identical texts in the same order.
  static const std::vector<std::string> list = [] {
    std::mt19937 rng(155);
    std::vector<std::string> out;
    const auto& words = installed_words();
    for (int i = 0; i < 1000; ++i)
      out.push_back(words[rng() % words.size()] + " " + words[rng() % words.size()] + " " +
                    words[rng() % words.size()]);
    return out;
  }();
  return list;
}

// Lays out one command per entry of `lasts`: the words of `args`, then that entry, then the words
// of `after`. For completions this gives four words, such as TeraAuto::complete, the handle, one
// prefix and 20; for scans `after` is empty and there are three.
std::vector<std::vector<Tcl_Obj*>> prepared(const std::vector<std::string>& args,
                                            const std::vector<std::string>& lasts,
                                            const std::vector<std::string>& after) {
  std::vector<std::vector<Tcl_Obj*>> calls;
  for (const std::string& last : lasts) {
    std::vector<Tcl_Obj*> objv;
    std::vector<std::string> words = args;
    words.push_back(last);
    words.insert(words.end(), after.begin(), after.end());
    for (const std::string& w : words) {
      objv.push_back(Tcl_NewStringObj(w.data(), static_cast<int>(w.size())));
      // A new Tcl object starts with a count of zero. This reference keeps the word alive across
      // repeated evaluations, and it is held to the end of the process because the callers store
      // the result in statics.
      Tcl_IncrRefCount(objv.back());
    }
    calls.push_back(objv);
  }
  return calls;
}

// Runs each prepared command once per index that `timed` hands out. An error inside the callback
// only sets a flag, so the remaining calls still run and the benchmark is marked as failed
// afterwards.
void run_calls(benchmark::State& state, const std::vector<std::vector<Tcl_Obj*>>& calls) {
  Tcl_Interp* in = package_interp();
  bool failed = false;
  timed(state, calls.size(), [&](size_t i) {
    if (Tcl_EvalObjv(in, static_cast<int>(calls[i].size()), calls[i].data(), 0) != TCL_OK)
      failed = true;
    // Dropping the result inside the callback makes the release of the returned list part of the
    // call, as the direct versions release their own lists inside theirs.
    Tcl_ResetResult(in);
  });
  if (failed) state.SkipWithError(Tcl_GetStringResult(in));
}

// The character count before each byte of the text, by lead bytes.
std::vector<int> char_table(const std::string& text) {
  // One entry more than there are bytes, so that an end offset equal to the text's size can be
  // looked up too.
  std::vector<int> at(text.size() + 1);
  int n = 0;
  for (size_t k = 0; k < text.size(); ++k) {
    at[k] = n;
    // UTF-8 continuation bytes have the form 10xxxxxx and do not start a character. For "aé b",
    // whose é takes two bytes, the table becomes 0, 1, 2, 2, 3, 4: offset 3, the space, is
    // character 2, and the final entry is the total of 4.
    if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) ++n;
  }
  at[text.size()] = n;
  return at;
}

}  // namespace

void BM_PltieAutoComplete(benchmark::State& state) {
  // Static because the library may enter this function several times while it settles the
  // iteration count; the thousand word lists are then prepared only once.
  static const auto calls = prepared({"TeraAuto::complete", index().handle}, prefixes(), {"20"});
  run_calls(state, calls);
}
BENCHMARK(BM_PltieAutoComplete)->Unit(benchmark::kMillisecond);

// The same completions straight on the index, made into a Tcl list as a caller would.
void BM_DirectAutoComplete(benchmark::State& state) {
  const TeraAuto* a = index().kernel;
  const std::vector<std::string>& p = prefixes();
  timed(state, p.size(), [&](size_t i) {
    // Room for the 20 requested completions plus one spare slot, all null at the start.
    char* out[21] = {};
    const int n = a->complete(p[i].c_str(), 20, out);
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(list);
    // Bounded by both the returned count and the limit, so a negative or zero count yields an
    // empty list. Tcl copies each string, which is why it can be freed straight after the append.
    for (int k = 0; k < n && k < 20; ++k) {
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(out[k], -1));
      std::free(out[k]);
    }
    Tcl_DecrRefCount(list);
  });
}
BENCHMARK(BM_DirectAutoComplete)->Unit(benchmark::kMillisecond);

void BM_PltieAutoScanList(benchmark::State& state) {
  static const auto calls = prepared({"TeraAuto::scan_list", index().handle}, texts(), {});
  run_calls(state, calls);
}
BENCHMARK(BM_PltieAutoScanList)->Unit(benchmark::kMillisecond);

// The direct scan alone, and with the hit list built by a plain loop.
void direct_scan(benchmark::State& state, bool with_list) {
  const TeraAuto* a = index().kernel;
  const std::vector<std::string>& t = texts();
  timed(state, t.size(), [&](size_t i) {
    const std::string& text = t[i];
    // Graph and split are built afresh for each text, so their construction and destruction count
    // in both direct scan variants.
    TeraScanGraph graph(TeraScanGraph::CHAR_POSITIONS, text.c_str(), 50, 2500, 255, -1);
    TeraSplitter::Result split;
    TeraAutoRecall::create_split(&split, 0, text.c_str(), nullptr, nullptr, a->get_tera_map());
    (void)a->scan(&graph, TeraEval::UNION, 0, 2, 100, &split);
    // Stops before the character table and the list, so the difference between the two direct
    // benchmarks is the cost of turning the graph into Tcl data.
    if (!with_list) return;
    const std::vector<int> at = char_table(text);
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(list);
    // The last node is not walked as a start: with four nodes the loop covers 0, 1 and 2, while
    // node 3 can still be read as an edge's target.
    for (int n = 0; n + 1 < graph.get_num_nodes(); ++n)
      for (const TeraScanGraph::Edge* e = graph.get_node(n)->edges; e; e = e->next) {
        if (!e->result) continue;
        // The split gives byte offsets while the hit list carries character positions. The span
        // runs from the start of the edge's first node to the end of its target node.
        const int start = at[static_cast<size_t>(split.get_node(n).lit_start)];
        const int end = at[static_cast<size_t>(split.get_node(e->target).lit_end)];
        // A result without candidates still produces one row, with quality 0, an empty string and
        // a plain 0 in the place where other rows carry their id list.
        if (e->result->get_num_cands() == 0) {
          Tcl_Obj* h[8] = {Tcl_NewIntObj(n),
                           Tcl_NewIntObj(e->target),
                           Tcl_NewIntObj(0),
                           Tcl_NewStringObj("", 0),
                           Tcl_NewStringObj(e->get_query(), -1),
                           Tcl_NewIntObj(0),
                           Tcl_NewIntObj(start),
                           Tcl_NewIntObj(end)};
          Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(8, h));
        }
        // One row is appended per candidate, so an edge with groups of two and three candidates
        // gives five rows sharing the same nodes, query and span.
        for (const TeraCandGroup& g : e->result->group_list())
          for (const TeraCand& c : g) {
            const uint32_t* ids = nullptr;
            const int k = c.get(&ids);
            Tcl_Obj* infos = Tcl_NewListObj(0, nullptr);
            // The ids are unsigned 32-bit values, and one above 2147483647 would not fit a Tcl
            // int, hence the wide objects. A null id pointer leaves the list empty.
            for (int j = 0; ids && j < k; ++j)
              Tcl_ListObjAppendElement(nullptr, infos, Tcl_NewWideIntObj(ids[j]));
            Tcl_Obj* h[8] = {Tcl_NewIntObj(n),
                             Tcl_NewIntObj(e->target),
                             Tcl_NewIntObj(g.qual),
                             Tcl_NewStringObj(c.shown_string(), -1),
                             Tcl_NewStringObj(e->get_query(), -1),
                             infos,
                             Tcl_NewIntObj(start),
                             Tcl_NewIntObj(end)};
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(8, h));
          }
      }
    // The list holds the only references to its rows and their elements, so this one release frees
    // the whole structure.
    Tcl_DecrRefCount(list);
  });
}
void BM_DirectAutoScan(benchmark::State& state) {
  direct_scan(state, false);
}
BENCHMARK(BM_DirectAutoScan)->Unit(benchmark::kMillisecond);
void BM_DirectAutoScanListed(benchmark::State& state) {
  direct_scan(state, true);
}
BENCHMARK(BM_DirectAutoScanListed)->Unit(benchmark::kMillisecond);
