#pragma once
// The record bases the record-layer benchmarks and examples search: a base of named fields, each
// with its method, built from a tab-separated file, saved with its access files into a directory
// and mapped back (by default the seeded record file of bench/record_file.h under five EDIT
// fields, capitals folded); the session and the misspelt queries they put to it; the walk over
// several fields' hit lists that keeps the records every field hits; and a built method extended
// for instant update.
//
//   record_base::BasePtr base = record_base::build(record_base::fresh_dir("pl_x_bench"), 1000000);
//   const int fields[] = {0, 1};                  // FIRST and LAST
//   const char* const queries[] = {"jonh", "smiht"};
//   record_base::Answer<2> a;
//   record_base::recall_and_walk(*base, fields, queries, &a, rep);   // a.hits: in record order
//   record_base::best_first(&a.hits);

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_dir.h"
#include "bench/misspell.h"
#include "bench/record_file.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_hitlist.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dast/frame/dast_parallel.h"
#include "kernel/dime/text/dime_edit_method.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"

namespace record_base {

// --- Directories -------------------------------------------------------------------------------

// `name` in this run's own folder (bench/bench_dir.h), emptied; removed at exit with the folder.
inline std::string fresh_dir(const std::string& name) {
  const std::string dir = (bench_dir::run() / name).string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// A fresh directory of a unique name under the system's temporary directory, removed with its
// contents.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pl_bench_XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// --- Building ----------------------------------------------------------------------------------

inline const char* const kTypes[record_file::kFields] = {
    "advanced|changing|full|original", "advanced|changing|full|original",
    "advanced|changing|full|original", "advanced|changing|full|original",
    "basic|changing|full|numeric"};

struct BaseRelease {
  void operator()(DastBase* b) const { b->destroy(); }
};
using BasePtr = std::unique_ptr<DastBase, BaseRelease>;

// How one field is searched: the registered method's name, its build options, its recall options
// (null: none set) and the map it tokenises with (null: none given).
struct FieldMethod {
  const char* name;
  const char* build_options;
  const char* recall_options;
  const TeraMap* map;
};

// The base of the `n` fields `names` of `types` over the tab-separated `data`, field f searched as
// `methods[f]` says: built in `dir`, not saved. Null when a step fails, after a line on `rep` when
// a method cannot be configured.
inline BasePtr build_fields(const std::string& dir, const std::string& data, int n,
                            const char* const* names, const char* const* types,
                            const FieldMethod* methods, AceReporter* rep) {
  const std::string stem = dir + "/base";
  BasePtr built(
      new DastBase(n, names, nullptr, stem.c_str(), dir.c_str(), "utf-8", 0, 0, "v1", 0, 0));
  for (int f = 0; f < n; ++f) {
    if (built->assign(names[f], types[f], 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, -1, rep, false) < 0)
      return nullptr;
    const FieldMethod& how = methods[f];
    std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create(how.name));
    if (!m || m->configure_build_options(how.build_options, how.map) < 0 ||
        (how.recall_options && m->configure_recall_options(how.recall_options) < 0) ||
        built->configure_field(names[f], m.get()) < 0) {
      rep->printf("field %s: method %s cannot be configured\n", names[f], how.name);
      return nullptr;
    }
    m.release();  // the field owns it now
  }
  const char* files[] = {data.c_str()};
  if (built->make_sorted(files, 1, stem.c_str(), nullptr, rep) < 0 ||
      built->make_all_access(rep) < 0)
    return nullptr;
  return built;
}

// `built` (of the `n` fields `names`) saved with its access files into `dir` and mapped back; null
// when `built` is or a step fails.
inline BasePtr save_and_map(BasePtr built, const std::string& dir, int n, const char* const* names,
                            AceReporter* rep) {
  if (!built) return nullptr;
  const std::string base_file = dir + "/base.bin";
  auto access = [&](int f) { return dir + "/" + names[f] + ".acc"; };
  if (built->dump(base_file.c_str(), nullptr) < 0) return nullptr;
  for (int f = 0; f < n; ++f)
    if ((built->get_field_type(f) & SCANNABLE) && built->dump_access(f, access(f).c_str(), rep) < 0)
      return nullptr;
  built.reset();
  BasePtr loaded(new DastBase());
  if (loaded->load(base_file.c_str(), AceWrap::kMap, rep) < 0) return nullptr;
  for (int f = 0; f < n; ++f)
    if ((loaded->get_field_type(f) & SCANNABLE) &&
        loaded->load_field_access(names[f], access(f).c_str(), AceWrap::kMap, rep) < 0)
      return nullptr;
  return loaded;
}

// The base of the `n` fields `names` of `types` over the tab-separated `data`, each with the
// EDIT method over `map`: built in `dir`, saved with its access files and loaded back mapped;
// null when a step fails.
inline BasePtr build_file(const std::string& dir, const std::string& data, int n,
                          const char* const* names, const char* const* types, const TeraMap* map) {
  DimeEditMethod_init();
  AceReporter* rep = AceReporter::null();
  const std::vector<FieldMethod> edit(static_cast<size_t>(n),
                                      FieldMethod{"EDIT", "", nullptr, map});
  return save_and_map(build_fields(dir, data, n, names, types, edit.data(), rep), dir, n, names,
                      rep);
}

// The base of the seeded record file `data` (bench/record_file.h) in `dir`: every byte its own
// token but the blank, capitals folded; null when a step fails.
inline BasePtr build_records(const std::string& dir, const std::string& data) {
  TeraMap map(TeraMap::get_nospace_map());
  for (int c = 'A'; c <= 'Z'; ++c) map.token_map[c] = static_cast<uint32_t>(c - 'A' + 'a');
  return build_file(dir, data, record_file::kFields, record_file::kNames, kTypes, &map);
}

// The base of `records` records of the seeded record file in `dir`; null when a step fails.
inline BasePtr build(const std::string& dir, size_t records) {
  const std::string data = dir + "/data.txt";
  if (!record_file::write(data, records)) return nullptr;
  return build_records(dir, data);
}

// A two-field base of `records` seeded lines in `dir` (fields `names` of `types`, EDIT over the
// map without blanks): "v" and five digits of a value below `values`, the square of a uniform
// draw so that low values are frequent, then a number below 1,000 as the printf format
// `number_format` of one unsigned writes it. Null when a step fails.
inline BasePtr build_skewed(const std::string& dir, uint32_t records, int values,
                            const char* number_format, const char* const names[2],
                            const char* const types[2]) {
  const std::string data = dir + "/data.txt";
  FILE* f = std::fopen(data.c_str(), "wb");
  if (!f) return nullptr;
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> u(0, 1);
  for (uint32_t r = 0; r < records; ++r) {
    const double x = u(rng);
    std::fprintf(f, "v%05d\t", static_cast<int>(values * x * x));
    std::fprintf(f, number_format, static_cast<unsigned>(rng() % 1000));
    std::fputc('\n', f);
  }
  std::fclose(f);
  return build_file(dir, data, 2, names, types, TeraMap::get_nospace_map());
}

// --- A session over FIRST, LAST and CITY -------------------------------------------------------

// Base field positions of the fields the session searches: FIRST, LAST, CITY.
inline constexpr int kSessionFields[3] = {0, 1, 3};

inline const char* const kSessionTemplate =
    "RUNTIME\t60000\nFIELDS\t{\n\tFIRST\t{\n\t\tBUILD_FIELD\tFIRST\n\t}\n\tLAST\t{\n\t\tBUILD_"
    "FIELD\tLAST\n\t}\n\tCITY\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n}\nCOMBINATIONS\t{\n\tdefault\t{\n\t"
    "\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(FIRST&LAST&CITY)\n\t\t}\n\t}\n}\n";

// A load description's data set in `dir` from the base `build_records` saved in `build`:
// "people.pld" with its access files "people.<FIELD>.tera.bin", the template `kSessionTemplate`
// as "default.ses" and "people.ldb" naming them. False when a file cannot be written.
inline bool write_load_set(const std::string& build, const std::string& dir) {
  std::error_code ec;
  std::filesystem::copy_file(build + "/base.bin", dir + "/people.pld",
                             std::filesystem::copy_options::overwrite_existing, ec);
  std::string ldb = "main_pld\tpeople.pld\nmain_plfs";
  for (const char* field : record_file::kNames) {
    const std::string from = build + "/" + field + ".acc";
    if (ec || !std::filesystem::exists(from)) continue;
    const std::string to = std::string("people.") + field + ".tera.bin";
    std::filesystem::copy_file(from, dir + "/" + to,
                               std::filesystem::copy_options::overwrite_existing, ec);
    ldb += "\t" + to;
  }
  ldb += "\nses\tdefault.ses\n";
  auto write = [](const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
  };
  return !ec && write(dir + "/default.ses", kSessionTemplate) && write(dir + "/people.ldb", ldb);
}

// The base of the seeded record file in a fresh directory with a session of `kSessionTemplate`
// over it, evaluated and collected on one core (for the whole process), as the session benchmarks
// search it.
struct SessionBase {
  // The base of `records` records in `fresh_dir(name)` and its session; false when the base
  // cannot be built or the template is refused (`tmpl` stays null then).
  bool open(const std::string& name, size_t records) {
    dir = fresh_dir(name);
    base = build(dir, records);
    if (!base) return false;
    DastParallelResource::set_multifield_eval_parts(1);
    DastParallelResource::set_multifield_collect_parts(1);
    tmpl = std::make_unique<DastSession>(base.get(), false);
    if (tmpl->config_session(kSessionTemplate, nullptr) < 0) tmpl.reset();
    return tmpl != nullptr;
  }

  std::string dir;
  BasePtr base;
  std::unique_ptr<DastSession> tmpl;  // cloned per benchmark
};

// The value of `field` in `record` with one seeded edit.
inline std::string misspelt_value(const DastBase& base, int field, uint32_t record,
                                  std::mt19937& rng, AceAttach* arena) {
  const char* s =
      base.get_base_field(field)->get_string_by_recordid(record, nullptr, nullptr, arena, 1);
  return misspell(s ? s : "", 1, false, rng);
}

// The session fields' values of `record`, each with one seeded edit.
inline std::array<std::string, 3> misspelt_fields(const DastBase& base, uint32_t record,
                                                  std::mt19937& rng, AceAttach* arena) {
  std::array<std::string, 3> values;
  for (size_t k = 0; k < values.size(); ++k)
    values[k] = misspelt_value(base, kSessionFields[k], record, rng, arena);
  return values;
}

// The three values as one APPROX query of the session.
inline std::unique_ptr<DareMultiQuery> session_query(const std::array<std::string, 3>& v) {
  const char* queries[] = {v[0].c_str(), v[1].c_str(), v[2].c_str()};
  const char* modes[] = {"APPROX", "APPROX", "APPROX"};
  return std::make_unique<DareMultiQuery>(3, queries, modes);
}

// --- The walk over several fields' hit lists ---------------------------------------------------

struct ListRelease {
  void operator()(HitList* l) const { delete l; }
};
using ListPtr = std::unique_ptr<HitList, ListRelease>;

// A record every walked field hits, with the quality of each field's best candidate there.
template <int N>
struct Hit {
  uint32_t record;
  int qual[N];
  int total() const {
    int sum = 0;
    for (int q : qual) sum += q;
    return sum;
  }
};

// The AND of `N` fields' hit lists. Each field keeps its lists in a heap of its own (ordered by
// `HitList::cmp`, so the best candidate of a record takes the field's mask bit) and counts
// whether a list holds the bit. No record before the latest next event of the fields that hold
// nothing can match: the single-id lists of a field are handed that as context start and jump
// over the records in between.
template <int N>
class AndWalk {
 public:
  void add(int field, ListPtr list) {
    list->seq = static_cast<uint32_t>(owned_.size() + 1);
    side_[static_cast<size_t>(field)].heap.push_back(list.get());
    owned_.push_back(std::move(list));
  }

  // The records every field hits, in record order.
  std::vector<Hit<N>> run() {
    std::vector<Hit<N>> hits;
    for (Side& s : side_) std::make_heap(s.heap.begin(), s.heap.end(), later);
    for (;;) {
      uint32_t at = HitList::kEnd;
      for (const Side& s : side_) at = std::min(at, s.top());
      if (at == HitList::kEnd) break;
      for (size_t f = 0; f < side_.size(); ++f) step(f, at);
      bool all = true;
      for (const Side& s : side_) all = all && s.held > 0;
      if (all) {
        // Every field stays held until the next event; an end is always pending while held.
        uint32_t next = HitList::kEnd;
        for (const Side& s : side_) next = std::min(next, s.top());
        for (uint32_t r = at; r < next; ++r) {
          Hit<N> h{r, {}};
          for (size_t f = 0; f < side_.size(); ++f) h.qual[f] = side_[f].qual;
          hits.push_back(h);
        }
      }
    }
    return hits;
  }

 private:
  struct Side {
    std::vector<HitList*> heap;
    uint64_t mask = 0;
    int held = 0;
    int qual = 0;
    uint32_t top() const { return heap.empty() ? HitList::kEnd : heap.front()->pos; }
  };

  static bool later(const HitList* a, const HitList* b) { return HitList::cmp(a, b) > 0; }

  // The first record where every other field may hold something.
  uint32_t context(size_t me, uint32_t at) const {
    uint32_t ctx = at;
    for (size_t f = 0; f < side_.size(); ++f)
      if (f != me && side_[f].held == 0) ctx = std::max(ctx, side_[f].top());
    return ctx;
  }

  // Every event of field `f` at `at`.
  void step(size_t f, uint32_t at) {
    Side& me = side_[f];
    while (me.top() == at) {
      std::pop_heap(me.heap.begin(), me.heap.end(), later);
      HitList* list = me.heap.back();
      uint32_t ctx = context(f, at);
      const int change = list->promote(&me.mask, &ctx);
      me.held += change;
      if (change > 0) me.qual = list->qual;
      if (list->pos == HitList::kEnd)
        me.heap.pop_back();
      else
        std::push_heap(me.heap.begin(), me.heap.end(), later);
    }
  }

  std::array<Side, N> side_;
  std::vector<ListPtr> owned_;
};

template <int N>
struct Answer {
  std::vector<Hit<N>> hits;
  int cands[N] = {};  // hit lists walked per field
};

// Recalls `queries[k]` (APPROX) in the base field `fields[k]`, k below N, and walks the hit lists
// of every candidate but the frequent ones: the hits come in record order. False when a recall
// fails.
template <int N>
bool recall_and_walk(const DastBase& base, const int* fields, const char* const* queries,
                     Answer<N>* out, AceReporter* rep) {
  // The hit lists point into the recalls' results: these live until the walk is done.
  std::unique_ptr<TeraScanGraph> graphs[N];
  AndWalk<N> walk;
  for (int k = 0; k < N; ++k) {
    const DastBaseField& field = *base.get_base_field(fields[k]);
    graphs[k].reset(field.full_scan_resolve(DastOptions::APPROX, queries[k], nullptr, 0, 0, rep));
    if (!graphs[k]) return false;
    const TeraScanGraph& g = *graphs[k];
    for (int n = 0; n < g.get_num_nodes(); ++n)
      for (const TeraScanGraph::Edge* e = g.get_node(n)->edges; e; e = e->next)
        for (const TeraCandGroup* group = e->result ? e->result->groups : nullptr; group;
             group = group->next)
          for (const TeraCand* c = group->cands; c; c = c->next) {
            if (c->is_frequent()) continue;
            int count = 0;
            ListPtr list(field.create_hitlist(&count, c, group->qual, 1, 1, k, 0, 0));
            if (!list) continue;
            ++out->cands[k];
            walk.add(k, std::move(list));
          }
  }
  out->hits = walk.run();
  return true;
}

// Orders `hits` by their total quality, best first; equal totals keep record order.
template <int N>
void best_first(std::vector<Hit<N>>* hits) {
  std::stable_sort(hits->begin(), hits->end(),
                   [](const Hit<N>& x, const Hit<N>& y) { return x.total() > y.total(); });
}

// --- Instant update ----------------------------------------------------------------------------

// A built method extended for instant update over a fresh shared memory of its own (records from
// `first_id` on, `type` the field's type flags), enabled. Aborts when the extension cannot be
// made: there is nothing to add to or recall from without it.
template <typename Method>
struct InstantMethod {
  InstantMethod(std::unique_ptr<Method> built, uint32_t first_id, unsigned type)
      : method(std::move(built)),
        mem(std::make_unique<AceFileMapMem>(dir.file("instant").c_str(), 1u << 24)) {
    if (method->instant_extend(mem.get(), first_id, type) < 0) std::abort();
    method->instant_ext_create();
    if (mem->commit() < 0 || method->set_instant_enabled(true) < 0) std::abort();
  }

  // Adds `lines[at, at + n)` (each with `id` and `text`) under one writer lock: the number of
  // entries refused, or -1 when the lock is.
  template <typename Lines>
  int add(const Lines& lines, size_t at, size_t n) {
    if (mem->lock_writer() < 0) return -1;
    int refused = 0;
    for (size_t k = at; k < at + n; ++k)
      refused += method->add_instant_item(lines[k].id, lines[k].text.c_str(), nullptr) < 0;
    mem->unlock_writer();
    return refused;
  }

  // Makes what was added visible to recalls through a snapshot, as a reader takes one.
  void publish() {
    record = std::make_unique<Snapshot>(method->snapshot_len());
    SnapshotIter it(record.get());
    method->create_snapshot(&it);
    SnapshotIter at(record.get());
    (void)method->activate_snapshot(&at);
  }

  // Released in reverse: the directory, holding the memory's file, goes last.
  ScratchDir dir;
  std::unique_ptr<Method> method;
  std::unique_ptr<AceFileMapMem> mem;
  std::unique_ptr<Snapshot> record;
};

}  // namespace record_base
