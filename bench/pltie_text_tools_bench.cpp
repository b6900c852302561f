// Per-call cost of the text tools through Tcl_EvalObjv (words prepared once) beside the direct
// kernel calls in the same run: `TeraRescale::rescale` at seeded qualities, `tera_accept` of
// installed words, `base64_encode` of 1 kB; and `tera_extract` of a generated text of 100 MB
// beside `tera_extract_words` on the same file (both write their word list under /tmp).
#include <benchmark/benchmark.h>
#include <tcl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/pltie_bench_interp.h"
#include "installed_words.h"
#include "kernel/tera/measure/tera_rescale.h"
#include "kernel/tera/store/tera_word_list.h"
#include "kernel/tera/text/tera_base.h"

namespace {

using pltie_bench::eval;
using pltie_bench::package_interp;

// Inputs drawn for the rescale and accept benchmarks. Their loops index with i++ % size, so
// iteration 1024 starts over at the first input.
constexpr int kCalls = 1024;

// Prepared command words, one vector per call.
struct Calls {
  // Takes one reference on every word and never gives it back: Tcl_EvalObjv needs its words held
  // by the caller, and the same objects serve every iteration. Copying a Calls copies only the
  // pointers.
  void add(const std::vector<std::string>& words) {
    package_interp();  // Tcl's stub table comes with the interpreter
    std::vector<Tcl_Obj*> objv;
    for (const std::string& w : words) {
      objv.push_back(Tcl_NewStringObj(w.data(), static_cast<int>(w.size())));
      Tcl_IncrRefCount(objv.back());
    }
    calls.push_back(objv);
  }
  // Each entry is one command, name first and then its arguments. It must not stay empty, because
  // eval_loop takes the index modulo its size.
  std::vector<std::vector<Tcl_Obj*>> calls;
};

// Timed loop shared by the Tcl benchmarks: only the evaluation of ready-made objects and the index
// step are measured, not the making of the words.
void eval_loop(benchmark::State& state, const Calls& c) {
  Tcl_Interp* interp = package_interp();
  size_t i = 0;
  for (auto _ : state) {
    const std::vector<Tcl_Obj*>& objv = c.calls[i++ % c.calls.size()];
    if (Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), 0) != TCL_OK) {
      // The message is read before another evaluation can replace the interpreter's result; after
      // SkipWithError the loop has to be left.
      state.SkipWithError(Tcl_GetStringResult(interp));
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The fixed seed gives the same 1024 values, each from 0 to 255, on every call, so the Tcl and the
// direct benchmark work on equal input.
std::vector<int> qualities() {
  std::mt19937 rng(156);
  std::vector<int> q;
  for (int i = 0; i < kCalls; ++i) q.push_back(static_cast<int>(rng() % 256));
  return q;
}

void BM_PltieRescale(benchmark::State& state) {
  // Static because the library may enter this function several times while it looks for an
  // iteration count; the shape and the words are then made only once.
  static const Calls calls = [] {
    Calls c;
    const std::string handle = eval("TeraRescale::create_shape -penalty 5 RESCALE");
    for (int q : qualities()) c.add({"TeraRescale::rescale", handle, std::to_string(q)});
    return c;
  }();
  eval_loop(state, calls);
}

void BM_DirectRescale(benchmark::State& state) {
  // Same shape and penalty as the script in BM_PltieRescale; change both together or the two rows
  // stop being comparable.
  TeraRescaleConfig config;
  config.shape = TeraRescaleConfig::RESCALE;
  config.penalty = 5;
  std::unique_ptr<TeraRescale> rescale(TeraRescale::create_rescale(config, 1));
  const std::vector<int> q = qualities();
  size_t i = 0;
  // The direct side is a single table read, so nearly all of the gap to the Tcl row is the cost of
  // the command call. DoNotOptimize keeps the read from being dropped.
  for (auto _ : state) benchmark::DoNotOptimize(rescale->table[q[i++ % q.size()]]);
  state.SetItemsProcessed(state.iterations());
}

// Draws with replacement from a fixed seed: a word may occur twice, and both accept benchmarks get
// the same sequence.
std::vector<std::string> words() {
  const std::vector<std::string>& all = installed_words();
  std::mt19937 rng(1156);
  std::vector<std::string> out;
  for (int i = 0; i < kCalls; ++i) out.push_back(all[rng() % all.size()]);
  return out;
}

void BM_PltieAccept(benchmark::State& state) {
  static const Calls calls = [] {
    Calls c;
    for (const std::string& w : words()) c.add({"tera_accept", w, "5"});
    return c;
  }();
  eval_loop(state, calls);
}

void BM_DirectAccept(benchmark::State& state) {
  const std::vector<std::string> w = words();
  size_t i = 0;
  // The 5 matches the last word of the tera_accept command above.
  for (auto _ : state) benchmark::DoNotOptimize(tera_accept(w[i++ % w.size()].c_str(), 5));
  state.SetItemsProcessed(state.iterations());
}

// Sixteen texts of 1 kB of installed words.
std::vector<std::string> kilobytes() {
  const std::vector<std::string>& all = installed_words();
  std::mt19937 rng(2156);
  std::vector<std::string> out;
  for (int i = 0; i < 16; ++i) {
    std::string text;
    while (text.size() < 1024) text += all[rng() % all.size()] + " ";
    // The loop above stops at or past 1024 bytes, so the last word may be cut: at 1020 bytes,
    // adding "house " gives 1026, and the cut leaves "hous".
    out.push_back(text.substr(0, 1024));
  }
  return out;
}

void BM_PltieBase64Encode1k(benchmark::State& state) {
  static const Calls calls = [] {
    Calls c;
    for (const std::string& t : kilobytes()) c.add({"base64_encode", t});
    return c;
  }();
  eval_loop(state, calls);
}

void BM_DirectBase64Encode1k(benchmark::State& state) {
  const std::vector<std::string> texts = kilobytes();
  // The command's work: a buffer of the call, the text encoded and ended.
  size_t i = 0;
  for (auto _ : state) {
    const std::string& t = texts[i++ % texts.size()];
    // Allocated inside the loop so that its cost counts. The length must leave room for the end
    // mark, which is written at index n after the encoded text.
    std::vector<char> out(static_cast<size_t>(tera_b64_encode_length(int(t.size()))));
    const int n = tera_b64_encode(int(t.size()), reinterpret_cast<const unsigned char*>(t.data()),
                                  out.data());
    out[static_cast<size_t>(n)] = '\0';
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// A text of about 100 MB: lines of installed words and numbers, made once per process.
const std::string& big_text() {
  struct File {
    // The process id keeps simultaneous runs from writing to the same file.
    File() : path("/tmp/pltie_text_bench_" + std::to_string(getpid()) + ".txt") {
      FILE* f = std::fopen(path.c_str(), "wb");
      if (!f) throw std::runtime_error("no text file");
      const std::vector<std::string>& all = installed_words();
      std::mt19937 rng(3156);
      long long written = 0;
      // The shift binds tighter than the comparison, so the limit is 104,857,600 bytes; the file
      // passes it by less than one line.
      while (written < 100LL << 20) {
        std::string line;
        // One to eight items a line. A remainder of 1 to 4 from rng() % 5 picks a word, 0 a number
        // below 100, so about one item in five is a number.
        for (int w = 1 + static_cast<int>(rng() % 8); w > 0; --w)
          line += (rng() % 5 ? all[rng() % all.size()] : std::to_string(rng() % 100)) + " ";
        line += "\n";
        written += static_cast<long long>(line.size());
        std::fputs(line.c_str(), f);
      }
      // Flushes the buffered tail, so that the benchmarks read the complete text.
      std::fclose(f);
    }
    ~File() { std::remove(path.c_str()); }
    std::string path;
  };
  // Written on the first call, and removed by the destructor at normal process exit.
  static const File file;
  return file.path;
}

std::string words_out(const char* who) {
  return "/tmp/pltie_text_bench_" + std::to_string(getpid()) + "_" + who + ".words";
}

void BM_PltieExtract100MB(benchmark::State& state) {
  // Preparing the words also makes the big text if no earlier benchmark has, which keeps that work
  // out of the timed loop.
  static const Calls calls = [] {
    Calls c;
    c.add({"tera_extract", big_text(), words_out("face")});
    return c;
  }();
  eval_loop(state, calls);
  // Counts the nominal size per iteration: three iterations give 314,572,800 bytes, slightly less
  // than was really read.
  state.SetBytesProcessed(state.iterations() * (100LL << 20));
  std::remove(words_out("face").c_str());
}

void BM_DirectExtract100MB(benchmark::State& state) {
  const std::string& in_path = big_text();
  const std::string out_path = words_out("direct");
  for (auto _ : state) {
    // Opening and closing belong to the measured work, since the command is handed paths and not
    // open files. Mode "wb" empties the word list for each iteration.
    FILE* in = std::fopen(in_path.c_str(), "rb");
    FILE* out = std::fopen(out_path.c_str(), "wb");
    benchmark::DoNotOptimize(tera_extract_words(in, out, nullptr, nullptr, false, "", nullptr));
    std::fclose(in);
    std::fclose(out);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * (100LL << 20));
  std::remove(out_path.c_str());
}

}  // namespace

BENCHMARK(BM_PltieRescale);
BENCHMARK(BM_DirectRescale);
BENCHMARK(BM_PltieAccept);
BENCHMARK(BM_DirectAccept);
BENCHMARK(BM_PltieBase64Encode1k);
BENCHMARK(BM_DirectBase64Encode1k);
// The direct run is registered both before and after the Tcl run, so a drift of the machine or a
// cold file cache shows as a difference between its two rows. Three fixed iterations avoid a
// search for a count on such long calls.
BENCHMARK(BM_DirectExtract100MB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PltieExtract100MB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DirectExtract100MB)->Unit(benchmark::kMillisecond)->Iterations(3);
