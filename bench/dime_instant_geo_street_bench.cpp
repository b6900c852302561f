// Instant update of QUADTREE, STREET and SWITCH fields: additions per second with the writer
// lock held per batch of 1,000, and recall over 100,000 added values beside the same recall of a
// field built with them.
//
//   QuadAdd            points added through the method (parse, grid check, cell, ancestors)
//   QuadFind/Instant   APPROX of a point with 100,000 added points (a field of two built ones)
//   QuadFind/Built     the same with the 100,000 points built
//   StreetAdd          new streets added (parse, abbreviation and aliases per new stem)
//   StreetRecall/...   APPROX of a misspelt street over 100,000 added or built streets
//   SwitchAdd          records added to a SWITCH of three EDIT fields (routing, pattern, bias)
//   SwitchSubAdd       the same records added to the three EDIT fields themselves

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/address/dime_street_method.h"
#include "kernel/dime/geo/dime_quadtree_method.h"
#include "kernel/dime/strategy/dime_switch_strategy.h"
#include "kernel/dime/text/dime_edit_method.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map_config.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

// Additions per hold of the writer lock. One benchmark iteration is one batch, so reported times
// are per 1,000 additions, while the item rate counts single ones.
constexpr int kBatch = 1000;
constexpr int kValues = 100000;
const std::string kResources = std::string(PL_SOURCE_DIR) + "/resources/de/";

// Feeds a vector to make() as if it were a file. The vector is borrowed and the strings handed out
// point into it, so it must outlive the reader and stay unchanged meanwhile. Line i gets the
// number first + i, which is why values added after two built ones start at 2.
class Lines : public TeraReader {
 public:
  explicit Lines(const std::vector<std::string>* lines, uint32_t first = 0)
      : lines_(lines), first_(first) {}
  int get_line(const char** string, uint32_t* info, long long* position) override {
    if (next_ >= lines_->size()) return 0;
    *string = (*lines_)[next_].c_str();
    *info = first_ + static_cast<uint32_t>(next_);
    *position = static_cast<long long>(next_++);
    return 1;
  }
  // Starts again at the first line, with the same numbers as in the first reading.
  int rewind() override {
    next_ = 0;
    return 0;
  }
  long long get_estimate() override { return static_cast<long long>(lines_->size()); }

 private:
  const std::vector<std::string>* lines_;
  uint32_t first_;
  size_t next_ = 0;
};

// A directory for the shared memories of one benchmark, removed with its files.
struct Scratch {
  Scratch() {
    char name[] = "/tmp/geo_bench_XXXXXX";
    dir = mkdtemp(name) ? name : "/tmp";
  }
  ~Scratch() { std::system(("rm -rf " + dir).c_str()); }
  std::string file(const char* name) const { return dir + "/" + name; }
  std::string dir;
};

// Works in two passes over one buffer: the first iterator writes the state, and a fresh one reads
// it from the start to activate it. The buffer is sized by snapshot_len() beforehand, so nothing
// may be added between the measuring and the writing. The fixtures keep the returned snapshot as
// long as the method.
std::unique_ptr<Snapshot> publish(AceSnapshotInterface* s) {
  auto r = std::make_unique<Snapshot>(s->snapshot_len());
  SnapshotIter it(r.get());
  s->create_snapshot(&it);
  SnapshotIter at(r.get());
  s->activate_snapshot(&at);
  return r;
}

// --- QUADTREE -----------------------------------------------------------------------------------

constexpr const char* kGrid =
    "-xunit 1 -yunit 1 -min_xcoord -1 -min_ycoord -1 -max_xcoord 4095 -max_ycoord 4095";

// Both coordinates lie in 0 to 4095 and so within the limits of kGrid. Points may repeat.
std::string point(std::mt19937& rng) {
  return std::to_string(rng() % 4096) + "," + std::to_string(rng() % 4096);
}

// Used for the fixed two-point tree and for the full one alike, so QuadFindInstant and
// QuadFindBuilt differ in where their points are held and not in their options.
std::unique_ptr<DastBaseMethod> quad_built(const std::vector<std::string>& points) {
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("quadtree"));
  // Fixed grid and points: a tree that cannot be built leaves nothing to measure.
  if (m->configure_build_options(kGrid, nullptr) < 0) std::abort();
  Lines reader(&points);
  if (m->make(&reader, 0, AceReporter::null(), "bench") < 0) std::abort();
  // Set here and not in the benchmarks, so that instant and built recall work under the same
  // candidate setting.
  if (m->configure_recall_options("-num_cands 2500") < 0) std::abort();
  return m;
}

// A tree of two built corner points with n points added to it at run time. The constructor returns
// with the writer lock still held: a user that locks per batch must release it first, as QuadAdd
// does.
struct QuadInstant {
  explicit QuadInstant(int n) {
    method = quad_built({"0,0", "4095,4095"});
    mem = std::make_unique<AceFileMapMem>(scratch.file("q").c_str(), 1u << 22);
    // Nothing to add to or recall from without the extension and its fixed points.
    if (method->instant_extend(mem.get(), 2, SCANNABLE) < 0) std::abort();
    // The order matters: the extension is requested from mem, then created, then committed; only
    // after that is the lock taken, the instant part enabled and the first point added.
    method->instant_ext_create();
    if (mem->commit() < 0 || mem->lock_writer() < 0 || method->set_instant_enabled(true) < 0)
      std::abort();
    // The same seed as in QuadFindBuilt, so both hold the same points. The built pair has records
    // 0 and 1, and point i becomes record 2 + i on either side.
    std::mt19937 rng(3);
    for (int i = 0; i < n; ++i)
      if (method->add_instant_item(2 + i, point(rng).c_str(), nullptr) < 0) std::abort();
    // Taken after the last addition, so it covers all n points.
    snapshot = publish(method.get());
  }
  // Declared first and therefore destroyed last: the directory goes only after the memory whose
  // file lies in it.
  Scratch scratch;
  std::unique_ptr<DastBaseMethod> method;
  std::unique_ptr<AceFileMapMem> mem;
  std::unique_ptr<Snapshot> snapshot;
};

void QuadAdd(benchmark::State& state) {
  QuadInstant q(0);
  std::mt19937 rng(5);
  std::vector<std::string> points;
  // Generated ahead so that the loop times additions and not random numbers or string building.
  // After 64 batches the points repeat.
  for (int i = 0; i < 64 * kBatch; ++i) points.push_back(point(rng));
  // Runs on across the batches, so a repeated point still comes in under a new record number. The
  // tree keeps growing during the run.
  uint32_t record = 2;
  size_t next = 0;
  // The fixture's constructor left the lock held, and each batch takes it for itself.
  q.mem->unlock_writer();
  for (auto _ : state) {
    // Taking and releasing the lock is inside the timed iteration, spread over its 1,000
    // additions.
    AceFileMapWriterLock lock(q.mem.get());
    for (int i = 0; i < kBatch; ++i)
      benchmark::DoNotOptimize(
          q.method->add_instant_item(record++, points[next++ % points.size()].c_str(), nullptr));
  }
  // Only hands the fixture back the lock it was built with; nothing uses it after.
  (void)q.mem->lock_writer();
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(QuadAdd)->Unit(benchmark::kMillisecond);

// Shared by the instant and the built variant, with the same 256 query points in the same order.
// Seed 9 differs from the seed of the stored points, so a query is not drawn from them.
void quad_find(benchmark::State& state, DastBaseMethod* m) {
  std::mt19937 rng(9);
  std::vector<std::string> queries;
  for (int i = 0; i < 256; ++i) queries.push_back(point(rng));
  size_t next = 0;
  int64_t cands = 0;
  for (auto _ : state) {
    TeraScanGraphHandle g =
        m->lookup(queries[next++ % queries.size()].c_str(), DastOptions::APPROX, nullptr);
    // The candidates hang on the edges of the first node. No graph, no node or no edges counts as
    // zero candidates instead of ending the run.
    const TeraResult* r = g && g->get_num_nodes() > 0 && g->get_node(0)->edges
                              ? g->get_node(0)->edges->get_result()
                              : nullptr;
    cands += r ? r->get_num_cands() : 0;
  }
  state.SetItemsProcessed(state.iterations());
  // Averaged over the iterations, thus candidates per query: 5,000 in 1,000 iterations show as 5.
  // It lets the two variants be compared by what they find as well as by time.
  state.counters["cands"] =
      benchmark::Counter(static_cast<double>(cands), benchmark::Counter::kAvgIterations);
}

void QuadFindInstant(benchmark::State& state) {
  // The library may call this function several times while it settles the number of iterations.
  // The static pointer keeps the 100,000 additions from being repeated, and it is never freed.
  static QuadInstant* q = new QuadInstant(kValues);
  quad_find(state, q->method.get());
}
BENCHMARK(QuadFindInstant)->Unit(benchmark::kMicrosecond);

void QuadFindBuilt(benchmark::State& state) {
  static DastBaseMethod* m = [] {
    std::mt19937 rng(3);
    // The two corner points come first, as in QuadInstant, so the random ones get the same record
    // numbers, from 2 on.
    std::vector<std::string> points{"0,0", "4095,4095"};
    for (int i = 0; i < kValues; ++i) points.push_back(point(rng));
    return quad_built(points).release();
  }();
  quad_find(state, m);
}
BENCHMARK(QuadFindBuilt)->Unit(benchmark::kMicrosecond);

// --- STREET -------------------------------------------------------------------------------------

const TeraMap* street_map() {
  // Compiled once and never freed, since the methods in the static fixtures are given this pointer
  // and live until the process ends.
  static const TeraMap* map = [] {
    TeraMapConfig config("utf-8");
    config.set_tokens("0-9A-Z");
    config.map_upper();
    config.expand_umlauts();
    auto* m = new TeraMap();
    config.compile_map(m);
    return m;
  }();
  return map;
}

const char* const kTypes[] = {"strasse", "weg", "platz", "allee", "gasse", "ring", "damm", "ufer"};

// Two to four syllables, in one case of five a hyphen and another syllable, then a street type:
// "Lindenweg" or "Linden-hofweg". The moduli 16 and 8 are the lengths of the two tables and must
// change with them.
std::string street(std::mt19937& rng) {
  static const char* const syllables[] = {"lin", "den", "ber", "gen", "hau", "sen", "mar",  "kel",
                                          "rot", "hof", "wie", "sel", "tan", "nen", "eich", "dorf"};
  std::string s;
  const int n = 2 + static_cast<int>(rng() % 3);
  for (int i = 0; i < n; ++i) s += syllables[rng() % 16];
  // Relies on every syllable starting with a letter from a to z: 'l' - 'a' + 'A' gives 'L'.
  s[0] = static_cast<char>(s[0] - 'a' + 'A');
  if (rng() % 5 == 0) s += "-" + std::string(syllables[rng() % 16]);
  return s + kTypes[rng() % 8];
}

std::unique_ptr<DimeStreetMethod> street_built(const std::vector<std::string>& streets) {
  auto m = std::make_unique<DimeStreetMethod>();
  const std::string options = "-affix_file " + kResources + "street_suffixes.txt -grammar_file " +
                              kResources + "street_grammar.txt";
  // Fixed files and streets: an index that cannot be built leaves nothing to measure.
  if (m->configure_build_options(options.c_str(), street_map()) < 0) std::abort();
  Lines reader(&streets);
  if (m->make(&reader, 0, AceReporter::null(), "bench") < 0) std::abort();
  return m;
}

// The street counterpart of QuadInstant, with the same order of steps, and it too returns holding
// the writer lock. The two fixed streets are entries 0 and 1, so additions begin at 2.
struct StreetInstant {
  explicit StreetInstant(int n) {
    method = street_built({"Hauptstrasse", "Bahnhofweg"});
    mem = std::make_unique<AceFileMapMem>(scratch.file("s").c_str(), 1u << 22);
    // Nothing to add to or recall from without the extension and its fixed streets.
    if (method->instant_extend(mem.get(), 2, 0) < 0) std::abort();
    method->instant_ext_create();
    if (mem->commit() < 0 || mem->lock_writer() < 0 || method->set_instant_enabled(true) < 0)
      std::abort();
    // StreetRecallBuilt uses this seed as well, so both variants hold the same streets under the
    // same numbers.
    std::mt19937 rng(11);
    for (int i = 0; i < n; ++i)
      if (method->add_instant_item(2 + i, street(rng).c_str(), nullptr) < 0) std::abort();
    snapshot = publish(method.get());
  }
  Scratch scratch;
  std::unique_ptr<DimeStreetMethod> method;
  std::unique_ptr<AceFileMapMem> mem;
  std::unique_ptr<Snapshot> snapshot;
};

void StreetAdd(benchmark::State& state) {
  StreetInstant s(0);
  std::mt19937 rng(13);
  std::vector<std::string> streets;
  // Enough for 16 batches; after that the texts repeat while the entry numbers go on.
  for (int i = 0; i < 16 * kBatch; ++i) streets.push_back(street(rng));
  uint32_t entry = 2;
  size_t next = 0;
  s.mem->unlock_writer();
  for (auto _ : state) {
    AceFileMapWriterLock lock(s.mem.get());
    for (int i = 0; i < kBatch; ++i)
      benchmark::DoNotOptimize(
          s.method->add_instant_item(entry++, streets[next++ % streets.size()].c_str(), nullptr));
  }
  // Only hands the fixture back the lock it was built with; nothing uses it after.
  (void)s.mem->lock_writer();
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(StreetAdd)->Unit(benchmark::kMillisecond);

void street_recall(benchmark::State& state, DimeStreetMethod* m) {
  // Restarts the sequence of the stored streets, so the first query is the first of the random
  // streets less one character. The extra draw for the position shifts the sequence for the
  // queries after it.
  std::mt19937 rng(11);
  std::vector<std::string> queries;
  for (int i = 0; i < 256; ++i) {
    std::string q = street(rng);
    // Removes one character but never the first or the last: a name of 9 characters loses one at
    // positions 1 to 7. No generated street is shorter than 9, so the modulus stays positive.
    q.erase(1 + rng() % (q.size() - 2), 1);
    queries.push_back(q);
  }
  size_t next = 0;
  for (auto _ : state) {
    TeraScanGraphHandle g =
        m->lookup(queries[next++ % queries.size()].c_str(), DastOptions::APPROX, nullptr);
    // Keeps the lookup from being optimised away. The graph is released at the end of the
    // iteration, so that is timed too.
    benchmark::DoNotOptimize(g.get());
  }
  state.SetItemsProcessed(state.iterations());
}

void StreetRecallInstant(benchmark::State& state) {
  static StreetInstant* s = new StreetInstant(kValues);
  street_recall(state, s->method.get());
}
BENCHMARK(StreetRecallInstant)->Unit(benchmark::kMicrosecond);

void StreetRecallBuilt(benchmark::State& state) {
  static DimeStreetMethod* m = [] {
    std::mt19937 rng(11);
    std::vector<std::string> streets{"Hauptstrasse", "Bahnhofweg"};
    for (int i = 0; i < kValues; ++i) streets.push_back(street(rng));
    return street_built(streets).release();
  }();
  street_recall(state, m);
}
BENCHMARK(StreetRecallBuilt)->Unit(benchmark::kMicrosecond);

// --- SWITCH -------------------------------------------------------------------------------------

// Category by first letter: 'a' 0, 'b' 100, 'c' 200, ...
class FirstLetter : public TeraTransform {
 public:
  char* code(const char* text, AceAttach* arena) const override { return arena->attach(text); }
  // Null, empty text and a first character outside a to z all give -5. "cde" gives ('c' - 'a') *
  // 100 = 200, "Cde" gives -5.
  int eval(const char* text) const override {
    return text && *text >= 'a' && *text <= 'z' ? (*text - 'a') * 100 : -5;
  }
  int magic() const override { return 0x2F; }
  // The class has no state, so there is nothing to read or save, and make() and copy() just return
  // a new object.
  int read(AceFile*) override { return 0; }
  int save(AceFile*) const override { return 0; }
  TeraTransform* make(const char*, const char*) override { return new FirstLetter(); }
  TeraTransform* copy() const override { return new FirstLetter(); }
  int needs_map() const override { return 0; }
  int is_parallelizable() const override { return 1; }
};

const TeraMap* letters() {
  static const TeraMap* map = [] {
    TeraMapConfig config("utf-8");
    config.set_tokens("a-z");
    auto* m = new TeraMap();
    config.compile_map(m);
    return m;
  }();
  return map;
}

// Four to nine letters, the first from a to e and the others from a to t. FirstLetter thus gives 0
// to 400 and never its negative value.
std::string word(std::mt19937& rng) {
  std::string w;
  const int n = 4 + static_cast<int>(rng() % 6);
  for (int i = 0; i < n; ++i) w += static_cast<char>('a' + rng() % (i ? 20 : 5));
  return w;
}

// Returns an owning raw pointer: SwitchSubAdd wraps it in a unique_ptr, SwitchAdd passes it to the
// strategy.
DimeEditMethod* edit_method() {
  auto* m = new DimeEditMethod();
  if (m->configure_build_options("", letters()) < 0) std::abort();  // fixed options
  return m;
}

// Negative when the list cannot be indexed.
int build_edit(DastBaseMethod* m, const Scratch& scratch, const char* name) {
  const std::string list = scratch.file(name);
  std::FILE* f = std::fopen(list.c_str(), "w");
  // One record per line: eight hexadecimal digits, a tab and the text, here "00000000", tab,
  // "abc". The file is closed before make() reads it, since the line may still sit in the buffer
  // until then.
  std::fprintf(f, "%08x\tabc\n", 0u);
  std::fclose(f);
  return m->make(list.c_str(), DastDetectorInterface::kKeepStrings, AceReporter::null());
}

void SwitchAdd(benchmark::State& state) {
  Scratch scratch;
  DastBaseMethod* subs[] = {edit_method(), edit_method(), edit_method()};
  // One category bound per sub-method, in the order of subs. The words also yield 300 and 400, for
  // which there is no bound of their own.
  const int t[] = {0, 100, 200};
  DimeSwitchStrategy sw(3, subs, t, nullptr, nullptr, new FirstLetter(), 1, letters(), nullptr);
  const std::string list = scratch.file("NAME.tera");
  {
    std::FILE* f = std::fopen(list.c_str(), "w");
    // One word for each category, 0, 100 and 200. They take records 0 to 2, so the instant records
    // start at 3.
    std::fprintf(f, "%08x\tabc\n%08x\tbcd\n%08x\tcde\n", 0u, 1u, 2u);
    std::fclose(f);
  }
  if (sw.make(list.c_str(), DastDetectorInterface::kKeepStrings, AceReporter::null()) < 0)
    return state.SkipWithError("build failed");
  AceFileMapMem mem(scratch.file("w").c_str(), 1u << 22);
  if (sw.instant_extend(&mem, 3, DastDetectorInterface::kKeepStrings) < 0)
    return state.SkipWithError("extend failed");
  // Same order as in the fixtures: extend, create, commit, enable. No snapshot is published,
  // because only additions are measured and nothing is recalled.
  sw.instant_ext_create();
  if (mem.commit() < 0) return state.SkipWithError("commit failed");
  if (sw.set_instant_enabled(true) < 0) return state.SkipWithError("instant switch");
  std::mt19937 rng(17);
  std::vector<std::string> words;
  for (int i = 0; i < 16 * kBatch; ++i) words.push_back(word(rng));
  uint32_t record = 3;
  size_t next = 0;
  for (auto _ : state) {
    AceFileMapWriterLock lock(&mem);
    for (int i = 0; i < kBatch; ++i)
      benchmark::DoNotOptimize(
          sw.add_instant_item(record++, words[next++ % words.size()].c_str(), nullptr));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(SwitchAdd)->Unit(benchmark::kMillisecond);

// The baseline for SwitchAdd: the same seed gives the same words and record numbers, but the field
// is picked by a plain comparison, so the difference between the two is the work of the strategy.
void SwitchSubAdd(benchmark::State& state) {
  Scratch scratch;
  std::unique_ptr<DastBaseMethod> subs[] = {std::unique_ptr<DastBaseMethod>(edit_method()),
                                            std::unique_ptr<DastBaseMethod>(edit_method()),
                                            std::unique_ptr<DastBaseMethod>(edit_method())};
  AceFileMapMem mem(scratch.file("e").c_str(), 1u << 22);
  for (int i = 0; i < 3; ++i) {
    if (build_edit(subs[i].get(), scratch, ("sub" + std::to_string(i)).c_str()) < 0)
      return state.SkipWithError("build failed");
    // Each field was built with record 0 alone, yet is given 3 here, matching the first record
    // number added below and the call in SwitchAdd.
    if (subs[i]->instant_extend(&mem, 3, DastDetectorInterface::kKeepStrings) < 0)
      return state.SkipWithError("extend failed");
  }
  // All three extensions share one memory, so each of them is requested and created before the
  // single commit.
  for (auto& s : subs) s->instant_ext_create();
  if (mem.commit() < 0) return state.SkipWithError("commit failed");
  for (auto& s : subs)
    if (s->set_instant_enabled(true) < 0) return state.SkipWithError("instant switch");
  std::mt19937 rng(17);
  std::vector<std::string> words;
  for (int i = 0; i < 16 * kBatch; ++i) words.push_back(word(rng));
  uint32_t record = 3;
  size_t next = 0;
  for (auto _ : state) {
    AceFileMapWriterLock lock(&mem);
    for (int i = 0; i < kBatch; ++i) {
      const std::string& w = words[next++ % words.size()];
      // Words with a go to field 0, with b to field 1 and with c, d or e to field 2, so the last
      // field gets about three fifths of the additions.
      const int d = w[0] < 'b' ? 0 : w[0] < 'c' ? 1 : 2;
      benchmark::DoNotOptimize(subs[d]->add_instant_item(record++, w.c_str(), nullptr));
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(SwitchSubAdd)->Unit(benchmark::kMillisecond);

}  // namespace
