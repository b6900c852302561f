// The kernel calls behind the Python module's timed calls (bench/plpie_bench.py), on the same
// inputs, so the face's cost per call reads as the difference. Run together by the plpie_bench
// target: first the BM_Write cases alone, which write the seeded misspellings of the edit index
// cases and the inputs of the automaton and multi-word cases to the folder PLPIE_MISSPELLINGS
// names, and the record file of the base cases to PLPIE_RECORDS, for the Python side, then the
// Python bench, then every case here.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_dir.h"
#include "bench/installed_words.h"
#include "bench/misspell.h"
#include "bench/per_call_timing.h"
#include "bench/record_base.h"
#include "bench/record_file.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_record.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dare/session/dare_session_config.h"
#include "kernel/dare/session/dare_session_manager.h"
#include "kernel/dast/count/dast_context_sorter.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"

namespace {

// The word list of bench/plpie_bench.py (the same generator).
std::vector<std::string> seeded_words(int n, unsigned long long seed = 169) {
  unsigned long long x = seed;
  std::vector<std::string> words;
  for (int i = 0; i < n; ++i) {
    x = (x * 1103515245 + 12345) % (1ULL << 31);
    int length = 4 + static_cast<int>(x % 9);
    std::string word;
    for (int k = 0; k < length; ++k) {
      x = (x * 1103515245 + 12345) % (1ULL << 31);
      word += "abcdefgh"[x % 8];
    }
    words.push_back(word);
  }
  return words;
}

// The map of the Python bench: ASCII tokens, upper-cased.
const TeraMap* upper_map() {
  static std::unique_ptr<TeraMap> map = [] {
    TeraMapConfig config("utf-8");
    config.set_tokens(nullptr);
    config.map_upper();
    return std::unique_ptr<TeraMap>(config.compile());
  }();
  return map.get();
}

// TeraWord.leven of 10,000 prepared words against their partners, MAXIMUM model.
void BM_WordLeven(benchmark::State& state) {
  std::vector<std::string> words = seeded_words(20000);
  std::vector<std::unique_ptr<TeraWord>> compiled;
  for (int i = 0; i < 10000; ++i)
    compiled.push_back(std::make_unique<TeraWord>(words[i].c_str(), upper_map(), false));
  TeraEval::ModelFunc f = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
  for (auto _ : state)
    for (int i = 0; i < 10000; ++i)
      benchmark::DoNotOptimize(compiled[i]->leven(words[10000 + i].c_str(), f, 0));
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_WordLeven);

// TeraMap.normalize of 10,000 words, each into a fresh arena as the face's call has.
void BM_MapNormalize(benchmark::State& state) {
  std::vector<std::string> words = seeded_words(10000);
  for (auto _ : state)
    for (const std::string& w : words) {
      AceAttach arena;
      benchmark::DoNotOptimize(upper_map()->normalize(w.c_str(), false, &arena));
    }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_MapNormalize);

// plpie.get_trace_flag("X").
void BM_TracerGetFlag(benchmark::State& state) {
  AceTracer::set("X", 1);
  for (auto _ : state) benchmark::DoNotOptimize(AceTracer::get_flag("X"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TracerGetFlag);

// ---- the edit index over the installed word lists (TeraEdit.from_list, recall, walks)

// The Python side's map: lower-cased.
const TeraMap* lower_map() {
  static std::unique_ptr<TeraMap> map = [] {
    TeraMapConfig config("utf-8");
    config.map_lower();
    return std::unique_ptr<TeraMap>(config.compile());
  }();
  return map.get();
}

// The words as from_list hands them over: position i with the info i + 1.
class ListReader : public TeraReader {
 public:
  explicit ListReader(const std::vector<std::string>& words) : words_(words) {}
  int get_line(const char** s, uint32_t* id, long long* pos) override {
    if (next_ >= words_.size()) return 0;
    *s = words_[next_].c_str();
    *id = static_cast<uint32_t>(next_ + 1);
    *pos = static_cast<long long>(next_++);
    return 1;
  }
  int rewind() override {
    next_ = 0;
    return 0;
  }
  long long get_estimate() override { return static_cast<long long>(words_.size()); }

 private:
  const std::vector<std::string>& words_;
  size_t next_ = 0;
};

const TeraEdit& word_index() {
  static std::unique_ptr<TeraEdit> index = [] {
    auto made = std::make_unique<TeraEdit>();
    ListReader reader(installed_words());
    if (made->make(&reader, lower_map(), 0, 0, 0, 0, nullptr, nullptr) < 0) std::abort();
    return made;
  }();
  return *index;
}

// Whether `text` is well-formed UTF-8 (a Python str can carry it unchanged).
bool utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

// 1,000 misspellings at `edits` edits (swaps too), those that byte edits leave well-formed;
// the source word's quality less 20 is the query's minimum, so that it is found.
const std::vector<Misspelling>& misspelt(int edits) {
  static std::vector<Misspelling> sets[3];
  if (sets[edits].empty()) {
    for (Misspelling& m : misspellings_of(installed_words(), 1500, edits, true, TeraEval::TRANSPOSE,
                                          [](int q) { return q - 20 > 0 ? q - 20 : 0; }))
      if (sets[edits].size() < 1000 && utf8(m.text)) sets[edits].push_back(std::move(m));
  }
  return sets[edits];
}

// "min_value TAB text" lines, one file per edit count, for the Python side.
void BM_WriteMisspellings(benchmark::State& state) {
  const char* folder = std::getenv("PLPIE_MISSPELLINGS");
  for (auto _ : state)
    for (int edits = 1; folder && edits <= 2; ++edits) {
      std::string path = std::string(folder) + "/misspelt" + std::to_string(edits) + ".txt";
      FILE* out = std::fopen(path.c_str(), "w");
      if (!out) std::abort();
      for (const Misspelling& m : misspelt(edits))
        std::fprintf(out, "%d\t%s\n", m.min_value, m.text.c_str());
      std::fclose(out);
    }
}
BENCHMARK(BM_WriteMisspellings)->Iterations(1);

// TeraEdit.recall of each misspelling, then the best candidate's string.
void BM_EditRecall(benchmark::State& state) {
  const TeraEdit& index = word_index();
  const std::vector<Misspelling>& queries = misspelt(static_cast<int>(state.range(0)));
  size_t found = 0;
  timed(state, queries.size(), [&](size_t i) {
    TeraResult result(queries[i].text.c_str(), queries[i].min_value, 250, 100, nullptr);
    if (index.recall(&result, TeraEval::LEVENSHTEIN, TeraEval::UNION, 0, 0, TeraEval::TRANSPOSE, 50,
                     nullptr) < 0)
      std::abort();
    result.high_first();
    if (result.groups && result.groups->cands)
      found += std::strlen(result.groups->cands->shown_string());
  });
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_EditRecall)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Every candidate of a 1,000-candidate result (qualities 1 .. 250, strings copied in), walked
// group by group reading value, string and infos.
void BM_ResultWalk(benchmark::State& state) {
  TeraResult result(nullptr, 0, 1000, 255, nullptr);
  AceAttach names;
  for (int i = 0; i < 1000; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "w%d", i);
    auto* cand = new TeraCand(static_cast<uint32_t>(i), result.arena.arena.attach(text));
    (void)result.add(1 + i % 250, cand);
  }
  result.high_first();
  for (auto _ : state) {
    size_t sum = 0;
    for (const TeraCandGroup* g = result.groups; g; g = g->next) {
      sum += g->qual;
      for (const TeraCand* c = g->cands; c; c = c->next) {
        const uint32_t* ids = nullptr;
        sum += std::strlen(c->shown_string()) + static_cast<size_t>(c->get(&ids));
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ResultWalk);

// TeraEdit::make of the installed words from a word-list file (the Python side's from_list
// of the same words).
void BM_EditMakeFromFile(benchmark::State& state) {
  char path[] = "/tmp/plpie_bench_words_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) std::abort();
  FILE* out = fdopen(fd, "w");
  const std::vector<std::string>& words = installed_words();
  for (size_t i = 0; i < words.size(); ++i)
    std::fprintf(out, "%08x\t%s\n", static_cast<unsigned>(i + 1), words[i].c_str());
  std::fclose(out);
  for (auto _ : state) {
    AceInput input(path, 100000, 1);
    TeraStandardReader reader(&input, 16);
    TeraEdit index;
    if (index.make(&reader, lower_map(), 0, 0, 0, 0, nullptr, nullptr) < 0) std::abort();
  }
  std::remove(path);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_EditMakeFromFile)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- session results (dast.DastResult and its views)

// The seeded result of the Python side: 10,000 suggestions of 3 fields, field f of suggestion i
// holding seeded word 3i + f and the quality (i + f) mod 256.
const DastResult& seeded_result() {
  static std::unique_ptr<DastResult> result = [] {
    auto made = std::make_unique<DastResult>(3, 0, 255, 2147483647);
    if (made->add_suggs(10000, -1) != 10000) std::abort();
    std::vector<std::string> words = seeded_words(30000);
    for (int i = 0; i < 10000; ++i)
      for (int f = 0; f < 3; ++f) {
        DastSuggestion* s = made->get_sugg(i);
        if (s->set_rep(f, words[3 * i + f].c_str()) < 0) std::abort();
        if (s->set_field_quality(f, (i + f) % 256) < 0) std::abort();
      }
    return made;
  }();
  return *result;
}

// Every field string and quality of the 10,000 suggestions, read as the views read them; an
// item is one field's string and quality.
void BM_ResultFieldReads(benchmark::State& state) {
  const DastResult& result = seeded_result();
  for (auto _ : state) {
    size_t sum = 0;
    for (int i = 0; i < result.get_num_suggs(); ++i) {
      const DastRecord* record = result.get_sugg(i)->get_record();
      for (int f = 0; f < 3; ++f) {
        const char* rep = record->get_field(f);
        sum += std::strlen(rep ? rep : "");
        sum += static_cast<size_t>(record->has_qualities() ? record->get_field_quality(f) : -1);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 30000);
}
BENCHMARK(BM_ResultFieldReads);

// DastResult.get_num_suggs().
void BM_ResultNumSuggs(benchmark::State& state) {
  const DastResult& result = seeded_result();
  for (auto _ : state) benchmark::DoNotOptimize(result.get_num_suggs());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResultNumSuggs);

// ---- the automaton and the multi-word index over the installed word lists (TeraAuto.complete
// and scan, TeraMulti.recall)

// The inputs of both sides, written for the Python side by BM_WriteAutoInputs: 1,000 prefixes
// (entries of the lists, so paths of the automaton), 1,000 texts of three entries with the
// middle one misspelt, 50,000 records of two entries and 1,000 of them with one word misspelt.
struct AutoInputs {
  std::vector<std::string> prefixes, texts, records, queries;
};

const AutoInputs& auto_inputs() {
  static const AutoInputs inputs = [] {
    std::vector<std::string> plain;  // a..z only, four letters or more
    for (const std::string& w : installed_words())
      if (w.size() >= 4 && w.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos)
        plain.push_back(w);
    std::mt19937 rng(171);
    std::uniform_int_distribution<size_t> pick(0, plain.size() - 1);
    AutoInputs in;
    for (int i = 0; i < 1000; ++i) in.prefixes.push_back(plain[pick(rng)]);
    for (int i = 0; i < 1000; ++i)
      in.texts.push_back(plain[pick(rng)] + " " + misspell(plain[pick(rng)], 1, false, rng) + " " +
                         plain[pick(rng)]);
    for (int i = 0; i < 50000; ++i) in.records.push_back(plain[pick(rng)] + " " + plain[pick(rng)]);
    std::uniform_int_distribution<size_t> record(0, in.records.size() - 1);
    for (int i = 0; i < 1000; ++i) {
      const std::string& r = in.records[record(rng)];
      const size_t blank = r.find(' ');
      in.queries.push_back(misspell(r.substr(0, blank), 1, false, rng) + r.substr(blank));
    }
    return in;
  }();
  return inputs;
}

void BM_WriteAutoInputs(benchmark::State& state) {
  const char* folder = std::getenv("PLPIE_MISSPELLINGS");
  const AutoInputs& in = auto_inputs();
  const std::pair<const char*, const std::vector<std::string>*> files[] = {
      {"prefixes", &in.prefixes},
      {"texts", &in.texts},
      {"records", &in.records},
      {"queries", &in.queries}};
  for (auto _ : state)
    for (const auto& [name, lines] : files) {
      if (!folder) break;
      FILE* out = std::fopen((std::string(folder) + "/" + name + ".txt").c_str(), "w");
      if (!out) std::abort();
      for (const std::string& line : *lines) std::fprintf(out, "%s\n", line.c_str());
      std::fclose(out);
    }
}
BENCHMARK(BM_WriteAutoInputs)->Iterations(1);

// The automaton of the installed words as TeraAuto.from_list builds it (infos i + 1).
const TeraAuto& word_automaton() {
  static std::unique_ptr<TeraAuto> index = [] {
    auto made = std::make_unique<TeraAuto>();
    ListReader reader(installed_words());
    if (made->make(&reader, lower_map(), 100, 0, nullptr, nullptr, nullptr) < 0) std::abort();
    return made;
  }();
  return *index;
}

// TeraAuto.complete of each prefix, 10 strings, each freed.
void BM_AutoComplete(benchmark::State& state) {
  const TeraAuto& index = word_automaton();
  const std::vector<std::string>& prefixes = auto_inputs().prefixes;
  size_t found = 0;
  timed(state, prefixes.size(), [&](size_t i) {
    char* out[11] = {};
    const int n = index.complete(prefixes[i].c_str(), 10, out);
    for (int k = 0; k < n && k < 10; ++k) {
      found += std::strlen(out[k]);
      std::free(out[k]);
    }
  });
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_AutoComplete)->Unit(benchmark::kMicrosecond);

// TeraAuto.scan of each text with the face's defaults: split, graph over a copy, scan.
void BM_AutoScan(benchmark::State& state) {
  const TeraAuto& index = word_automaton();
  const std::vector<std::string>& texts = auto_inputs().texts;
  size_t nodes = 0;
  timed(state, texts.size(), [&](size_t i) {
    const TeraSplitter::Result split(texts[i].c_str(), 0, index.get_tera_map(), nullptr, nullptr);
    TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, nullptr, 50,
                        250, 100, -1);
    graph.query = graph.arena.arena.attach(texts[i].c_str());
    if (index.scan(&graph, TeraEval::REDUNDANT, 0, 2, 100, &split) < 0) std::abort();
    nodes += static_cast<size_t>(graph.get_num_nodes());
  });
  benchmark::DoNotOptimize(nodes);
}
BENCHMARK(BM_AutoScan)->Unit(benchmark::kMicrosecond);

// The multi-word index of the records as TeraMulti.from_list builds it, read by the kernel's
// own file reader (the record at position i with the id i).
const TeraMulti& record_index() {
  static std::unique_ptr<TeraMulti> index = [] {
    char path[] = "/tmp/plpie_bench_records_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::abort();
    FILE* out = fdopen(fd, "w");
    const std::vector<std::string>& records = auto_inputs().records;
    for (size_t i = 0; i < records.size(); ++i)
      std::fprintf(out, "%08x\t%s\n", static_cast<unsigned>(i), records[i].c_str());
    std::fclose(out);
    auto made = std::make_unique<TeraMulti>();
    made->init(lower_map(), ' ', nullptr, true);
    FileWordsReader reader(path);
    const int rc = made->make_reader(&reader, lower_map(), ' ', 3, 400, TeraMulti::kMakeInfo, " ",
                                     4, 60, 5, nullptr, nullptr, nullptr, nullptr);
    std::remove(path);
    if (rc < 0) std::abort();
    return made;
  }();
  return *index;
}

// TeraMulti.recall of each misspelt record with the face's defaults.
void BM_MultiRecall(benchmark::State& state) {
  const TeraMulti& index = record_index();
  const std::vector<std::string>& queries = auto_inputs().queries;
  size_t found = 0;
  timed(state, queries.size(), [&](size_t i) {
    TeraResult result(queries[i].c_str(), 150, 100, 70, nullptr);
    if (index.recall(&result, 0, TeraEval::SHORT, nullptr, -1, 3, 100, nullptr) < 0) std::abort();
    found += static_cast<size_t>(result.get_num_cands());
  });
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_MultiRecall)->Unit(benchmark::kMicrosecond);
// --- record bases: the Python side's DastBase rows over the same files

// The record file of bench/record_file.h in PLPIE_RECORDS (written once, read by both sides),
// with PLPIE_RECORD_COUNT records (default 1,000,000).
std::string record_folder() {
  if (const char* folder = std::getenv("PLPIE_RECORDS")) return folder;
  // Alone, with no Python side to share it: a folder of this run's own.
  static const std::string own = [] {
    const std::filesystem::path d = bench_dir::run() / "plpie_bench_records";
    std::filesystem::create_directories(d);
    return d.string();
  }();
  return own;
}
size_t record_count() {
  const char* count = std::getenv("PLPIE_RECORD_COUNT");
  return count ? std::strtoull(count, nullptr, 10) : 1000000;
}

void BM_WriteRecordFile(benchmark::State& state) {
  for (auto _ : state)
    if (!record_file::write(record_folder() + "/records.tsv", record_count())) std::abort();
}
BENCHMARK(BM_WriteRecordFile)->Iterations(1)->Unit(benchmark::kMillisecond);

struct Release {
  void operator()(DastBase* b) const { b->destroy(); }
};

// The five fields, each an EDIT method in its default state given to the field, made from the
// record file: DastBase.make of the Python side.
std::unique_ptr<DastBase, Release> make_base(const std::string& dir) {
  const std::string stem = dir + "/base";
  std::unique_ptr<DastBase, Release> base(new DastBase(record_file::kFields, record_file::kNames,
                                                       nullptr, stem.c_str(), dir.c_str(), "utf-8",
                                                       0, 0, nullptr, 0, 0));
  for (const char* name : record_file::kNames) {
    if (base->assign(name, "ADVANCED|CHANGING|FULL|ORIGINAL", 0xFFFFFFFFu, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1, nullptr,
                     false) < 0 ||
        base->configure_field(name, MagicConstructor<DastBaseMethod>::create("EDIT")) < 0)
      std::abort();
  }
  const std::string data = record_folder() + "/records.tsv";
  if (base->make(data.c_str(), "NONE", nullptr, stem.c_str(), nullptr, nullptr) < 0) std::abort();
  return base;
}

void BM_BaseMake(benchmark::State& state) {
  const std::string dir = record_folder() + "/kernel_make";
  std::filesystem::create_directories(dir);
  for (auto _ : state) make_base(dir);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(record_count()));
}
BENCHMARK(BM_BaseMake)->Iterations(3)->Unit(benchmark::kMillisecond);

// The base saved once, then loaded mapped (DastBase.load(path, 1)).
void BM_BaseLoadMapped(benchmark::State& state) {
  const std::string dir = record_folder() + "/kernel_load";
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/base.bin";
  if (make_base(dir)->dump(file.c_str(), nullptr) < 0) std::abort();
  for (auto _ : state) {
    std::unique_ptr<DastBase, Release> base(new DastBase());
    if (base->load(file.c_str(), AceWrap::kMap, nullptr) < 0) std::abort();
  }
}
BENCHMARK(BM_BaseLoadMapped)->Unit(benchmark::kMillisecond);

// The per-call rows: a field name and a resource getter.
void BM_BaseFieldName(benchmark::State& state) {
  std::unique_ptr<DastBase, Release> base(new DastBase(record_file::kFields, record_file::kNames,
                                                       nullptr, nullptr, nullptr, "utf-8", 0, 0,
                                                       nullptr, 0, 0));
  for (auto _ : state) benchmark::DoNotOptimize(base->get_field_name(3));
}
BENCHMARK(BM_BaseFieldName);

void BM_BuildWorkerThreads(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(DastParallelResource::get_build_worker_threads());
}
BENCHMARK(BM_BuildWorkerThreads);

// --- sessions: the Python side's DastSession and DastSessionManager rows over the same base

// The 1M-record base of the session benchmarks (bench/record_base.h), built once by
// BM_WriteSessionBase into PLPIE_RECORDS/session and mapped by both sides, with its template
// (session.ses) and 1,000 seeded queries (queries.tsv: FIRST, LAST and CITY misspelt, then a
// second misspelt LAST for the update case).
std::string session_folder() {
  return record_folder() + "/session";
}

void BM_WriteSessionBase(benchmark::State& state) {
  for (auto _ : state) {
    const std::string dir = session_folder();
    std::filesystem::create_directories(dir);
    record_base::BasePtr base = record_base::build(dir, record_count());
    if (!base) std::abort();
    std::mt19937 rng(95);
    AceAttach arena;
    FILE* q = std::fopen((dir + "/queries.tsv").c_str(), "w");
    FILE* t = std::fopen((dir + "/session.ses").c_str(), "w");
    if (!q || !t) std::abort();
    const uint32_t n = static_cast<uint32_t>(record_count());
    for (int i = 0; i < 1000; ++i, arena.release()) {
      const auto v = record_base::misspelt_fields(*base, 1 + rng() % n, rng, &arena);
      const std::string other = record_base::misspelt_value(*base, record_base::kSessionFields[1],
                                                            1 + rng() % n, rng, &arena);
      std::fprintf(q, "%s\t%s\t%s\t%s\n", v[0].c_str(), v[1].c_str(), v[2].c_str(), other.c_str());
    }
    std::fputs(record_base::kSessionTemplate, t);
    std::fclose(q);
    std::fclose(t);
  }
}
BENCHMARK(BM_WriteSessionBase)->Iterations(1)->Unit(benchmark::kMillisecond);

struct SessionWorld {
  record_base::BasePtr base;
  std::unique_ptr<DastSession> session;  // the template text configured, one core
  std::vector<std::array<std::string, 4>> queries;
};

// The saved base mapped as DastBase.load and load_field_access map it, and the queries.
SessionWorld& session_world() {
  static SessionWorld w = [] {
    SessionWorld out;
    const std::string dir = session_folder();
    out.base.reset(new DastBase());
    if (out.base->load((dir + "/base.bin").c_str(), AceWrap::kMap, nullptr) < 0) {
      out.base.reset();
      return out;
    }
    for (int f = 0; f < record_file::kFields; ++f) {
      const std::string access = dir + "/" + record_file::kNames[f] + ".acc";
      if (std::filesystem::exists(access) &&
          out.base->load_field_access(record_file::kNames[f], access.c_str(), AceWrap::kMap,
                                      nullptr) < 0)
        std::abort();
    }
    DastParallelResource::set_multifield_eval_parts(1);
    DastParallelResource::set_multifield_collect_parts(1);
    out.session = std::make_unique<DastSession>(out.base.get(), false);
    if (out.session->config_session(record_base::kSessionTemplate, AceReporter::use_default()) < 0)
      std::abort();
    FILE* q = std::fopen((dir + "/queries.tsv").c_str(), "r");
    char line[1024];
    while (q && std::fgets(line, sizeof line, q)) {
      std::array<std::string, 4> v;
      size_t k = 0;
      for (const char* p = line; *p && *p != '\n'; ++p)
        if (*p == '\t' && k < 3)
          ++k;
        else
          v[k] += *p;
      out.queries.push_back(v);
    }
    if (q) std::fclose(q);
    return out;
  }();
  return w;
}

// What the Python side reads of every answer: each suggestion's field strings and each field's
// status.
int64_t read_answer(const DastResult& r) {
  int64_t bytes = 0;
  for (int i = 0; i < r.get_num_suggs(); ++i) {
    const DastRecord* record = r.get_sugg(i)->get_record();
    for (int f = 0; record && f < r.get_num_fields(); ++f)
      if (const char* s = record->get_field(f)) bytes += static_cast<int64_t>(std::strlen(s));
  }
  for (int f = 0; f < r.get_num_fields(); ++f) {
    const DastStatus* st = r.get_field_status(f);
    bytes += st->status + st->mode + st->num_records + st->best_qual + st->weight;
    if (st->string) bytes += static_cast<int64_t>(std::strlen(st->string));
  }
  return bytes;
}

std::unique_ptr<DareMultiQuery> session_query(const std::array<std::string, 4>& v) {
  return record_base::session_query({v[0], v[1], v[2]});
}

void latency(benchmark::State& state, std::vector<double>* us) {
  if (us->empty()) return;
  std::sort(us->begin(), us->end());
  state.counters["median_us"] = (*us)[us->size() / 2];
  state.counters["p99_us"] = (*us)[std::min(us->size() - 1, us->size() * 99 / 100)];
}

double us_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// DastSession.search of three misspelt fields at result type 1 or 7, then the reads.
void BM_SessionSearch(benchmark::State& state) {
  SessionWorld& w = session_world();
  if (!w.session || w.queries.empty()) return state.SkipWithError("no session base");
  std::unique_ptr<DastSession> s = w.session->clone(true, AceReporter::use_default());
  s->set_result_type(static_cast<int>(state.range(0)));
  std::vector<double> us;
  size_t q = 0;
  for (auto _ : state) {
    auto query = session_query(w.queries[q++ % w.queries.size()]);
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<DastResult> r = s->search(query.get(), 0, AceReporter::use_default());
    if (!r) return state.SkipWithError("search failed");
    benchmark::DoNotOptimize(read_answer(*r));
    us.push_back(us_since(t0));
  }
  latency(state, &us);
}
BENCHMARK(BM_SessionSearch)->Arg(1)->Arg(7)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// DastSession.update of LAST after a search (the search untimed).
void BM_SessionUpdateAfterSearch(benchmark::State& state) {
  SessionWorld& w = session_world();
  if (!w.session || w.queries.empty()) return state.SkipWithError("no session base");
  std::unique_ptr<DastSession> s = w.session->clone(true, AceReporter::use_default());
  std::vector<double> us;
  size_t q = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto& v = w.queries[q++ % w.queries.size()];
    std::unique_ptr<DastResult> r =
        s->search(session_query(v).get(), 0, AceReporter::use_default());
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    if (s->update("LAST", v[3].c_str(), DastOptions::APPROX, false, AceReporter::use_default()) < 0)
      return state.SkipWithError("update failed");
    us.push_back(us_since(t0));
  }
  latency(state, &us);
}
BENCHMARK(BM_SessionUpdateAfterSearch)->Iterations(200)->Unit(benchmark::kMicrosecond);

// DastSession.suggest copying the cached result, then the reads.
void BM_SessionSuggestFromCache(benchmark::State& state) {
  SessionWorld& w = session_world();
  if (!w.session || w.queries.empty()) return state.SkipWithError("no session base");
  std::unique_ptr<DastSession> s = w.session->clone(true, AceReporter::use_default());
  if (!s->search(session_query(w.queries[0]).get(), 0, AceReporter::use_default()))
    return state.SkipWithError("search failed");
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<DastResult> r = s->suggest(0, nullptr, 0, -1, AceReporter::use_default());
    benchmark::DoNotOptimize(read_answer(*r));
    us.push_back(us_since(t0));
  }
  latency(state, &us);
}
BENCHMARK(BM_SessionSuggestFromCache)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The record list of the Python side's get_row of 100 ids: list `round` of ten, its ids spread
// over the base by a fixed step (the same formula, bench/plpie_bench.py).
std::string row_ids(int round, uint32_t records) {
  std::string list;
  for (int k = 0; k < 100; ++k) {
    const uint64_t id = 1 + (static_cast<uint64_t>(round * 100 + k) * 7919) % records;
    list += (k ? "|" : "") + std::to_string(id);
  }
  return list;
}

// DastSession.get_row of 100 ids, then the reads.
void BM_SessionGetRowIds(benchmark::State& state) {
  SessionWorld& w = session_world();
  if (!w.session) return state.SkipWithError("no session base");
  std::unique_ptr<DastSession> s = w.session->clone(true, AceReporter::use_default());
  const uint32_t records = static_cast<uint32_t>(s->get_num_records());
  std::vector<std::string> lists;
  for (int round = 0; round < 10; ++round) lists.push_back(row_ids(round, records));
  std::vector<double> us;
  size_t i = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<DastResult> r =
        s->get_row(lists[i++ % lists.size()].c_str(), nullptr, 0, -1, false, kSortMin);
    if (!r) return state.SkipWithError("get_row failed");
    benchmark::DoNotOptimize(read_answer(*r));
    us.push_back(us_since(t0));
  }
  latency(state, &us);
}
BENCHMARK(BM_SessionGetRowIds)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// DastSession.get_row of a 1,000-row page of the whole context (page k of the first 100),
// then the reads.
void BM_SessionGetRowPage(benchmark::State& state) {
  SessionWorld& w = session_world();
  if (!w.session) return state.SkipWithError("no session base");
  std::unique_ptr<DastSession> s = w.session->clone(true, AceReporter::use_default());
  std::vector<double> us;
  int page = 0;
  for (auto _ : state) {
    const int from = (page++ % 100) * 1000;
    const auto t0 = std::chrono::steady_clock::now();
    std::unique_ptr<DastResult> r = s->get_row("", nullptr, from, from + 1000, false, kSortMin);
    if (!r) return state.SkipWithError("get_row failed");
    benchmark::DoNotOptimize(read_answer(*r));
    us.push_back(us_since(t0));
  }
  latency(state, &us);
}
BENCHMARK(BM_SessionGetRowPage)->Iterations(500)->Unit(benchmark::kMicrosecond);

// The per-call field rows: DastSession.get_field_weight("LAST") and
// set_field_rescale("LAST", 100).
void BM_SessionFieldGetter(benchmark::State& state) {
  SessionWorld& w = session_world();
  if (!w.session) return state.SkipWithError("no session base");
  for (auto _ : state) benchmark::DoNotOptimize(w.session->get_field_weight("LAST"));
}
BENCHMARK(BM_SessionFieldGetter);

void BM_SessionFieldSetter(benchmark::State& state) {
  SessionWorld& w = session_world();
  if (!w.session) return state.SkipWithError("no session base");
  DareSessionConfig& config = w.session->get_config();
  for (auto _ : state) benchmark::DoNotOptimize(config.set_field_rescale("LAST", 100));
}
BENCHMARK(BM_SessionFieldSetter);

// DastSessionManager.create_session + get_session + destroy_session of a template.
void BM_ManagerCreateGetDestroy(benchmark::State& state) {
  SessionWorld& w = session_world();
  if (!w.session) return state.SkipWithError("no session base");
  DastSessionManager manager(0, AceReporter::use_default());
  if (manager.add_template("people", w.session->clone(true, AceReporter::use_default()).release(),
                           false) < 0)
    return state.SkipWithError("template refused");
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int id = manager.create_session("people", false, AceReporter::use_default());
    benchmark::DoNotOptimize(manager.get_session(id, AceReporter::use_default()));
    if (manager.destroy_session(id) < 0) return state.SkipWithError("destroy failed");
    us.push_back(us_since(t0));
  }
  latency(state, &us);
}
BENCHMARK(BM_ManagerCreateGetDestroy)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
