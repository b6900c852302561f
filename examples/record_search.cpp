// A two-field record search: a seeded file of records (first name, last name, street, city,
// number) made from the installed word lists goes into a record base whose fields use the
// error-tolerant EDIT method. The base is saved, mapped back, and answers queries whose first
// and last names are both misspelt: each name is recalled in its own field, and one walk over
// the hit lists of both fields' candidates keeps the records that match in both, best first.
//
//   record_search [records]      (default 1000000)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/misspell.h"
#include "bench/record_file.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dast/build/dast_base_build.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_hitlist.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/text/dime_edit_method.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFields = record_file::kFields;
const char* const kTypes[kFields] = {
    "advanced|changing|full|original", "advanced|changing|full|original",
    "advanced|changing|full|original", "advanced|changing|full|original",
    "basic|changing|full|numeric"};
constexpr int kQueries = 6;
constexpr int kShown = 5;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct BaseRelease {
  void operator()(DastBase* b) const { b->destroy(); }
};
using BasePtr = std::unique_ptr<DastBase, BaseRelease>;

struct ListRelease {
  void operator()(HitList* l) const { delete l; }
};
using ListPtr = std::unique_ptr<HitList, ListRelease>;

// A record both fields hit, with the quality of each field's best candidate there.
struct Hit {
  uint32_t record;
  int qual[2];
  int total() const { return qual[0] + qual[1]; }
};

// The AND of two fields' hit lists. Each field keeps its lists in a heap of its own (ordered by
// `HitList::cmp`, so the best candidate of a record takes the field's mask bit) and counts
// whether a list holds the bit. While one field holds nothing, the other's single-id lists are
// handed that field's next event as context start and jump over records that cannot match.
class AndWalk {
 public:
  void add(int field, ListPtr list) {
    list->seq = static_cast<uint32_t>(owned_.size() + 1);
    side_[field].heap.push_back(list.get());
    owned_.push_back(std::move(list));
  }

  std::vector<Hit> run() {
    std::vector<Hit> hits;
    for (Side& s : side_) std::make_heap(s.heap.begin(), s.heap.end(), later);
    for (;;) {
      const uint32_t at = std::min(side_[0].top(), side_[1].top());
      if (at == HitList::kEnd) break;
      for (int f = 0; f < 2; ++f) step(side_[f], side_[1 - f], at);
      if (side_[0].held > 0 && side_[1].held > 0) {
        // Both stay held until the next event; an end is always pending while held.
        const uint32_t next = std::min(side_[0].top(), side_[1].top());
        for (uint32_t r = at; r < next; ++r) hits.push_back({r, {side_[0].qual, side_[1].qual}});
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

  // Every event of `me` at `at`.
  static void step(Side& me, const Side& other, uint32_t at) {
    while (me.top() == at) {
      std::pop_heap(me.heap.begin(), me.heap.end(), later);
      HitList* list = me.heap.back();
      // No record before the other field's next event can match while it holds nothing.
      uint32_t ctx = other.held > 0 ? at : other.top();
      const int change = list->promote(&me.mask, &ctx);
      me.held += change;
      if (change > 0) me.qual = list->qual;
      if (list->pos == HitList::kEnd)
        me.heap.pop_back();
      else
        std::push_heap(me.heap.begin(), me.heap.end(), later);
    }
  }

  Side side_[2];
  std::vector<ListPtr> owned_;
};

// Builds, saves and maps back the base over `data` in `dir`; null after a message on failure.
BasePtr build_and_map(const std::string& dir, const std::string& data, AceReporter* rep) {
  const std::string stem = dir + "/base";
  // Every byte its own token, the blank none; capitals count as their small letters.
  TeraMap map(TeraMap::get_nospace_map());
  for (int c = 'A'; c <= 'Z'; ++c) map.token_map[c] = static_cast<uint32_t>(c - 'A' + 'a');
  BasePtr built(new DastBase(kFields, record_file::kNames, nullptr, stem.c_str(), dir.c_str(),
                             "utf-8", 0, 0, "v1", 0, 0));
  for (int f = 0; f < kFields; ++f) {
    const char* name = record_file::kNames[f];
    if (built->assign(name, kTypes[f], 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, -1, rep, false) < 0)
      return nullptr;
    std::unique_ptr<DastBaseMethod> method(MagicConstructor<DastBaseMethod>::create("EDIT"));
    if (!method || method->configure_build_options("", &map) < 0 ||
        built->configure_field(name, method.get()) < 0)
      return nullptr;
    method.release();  // the field owns it now
  }
  const char* files[] = {data.c_str()};
  if (built->make_sorted(files, 1, stem.c_str(), nullptr, rep) < 0) return nullptr;
  if (built->make_all_access(rep) < 0) return nullptr;
  const std::string base_file = dir + "/base.bin";
  if (built->dump(base_file.c_str(), nullptr) < 0) return nullptr;
  auto access = [&](int f) { return dir + "/" + record_file::kNames[f] + ".acc"; };
  for (int f = 0; f < kFields; ++f)
    if ((built->get_field_type(f) & SCANNABLE) &&
        built->dump_access(f, access(f).c_str(), rep) < 0)
      return nullptr;
  built.reset();
  BasePtr loaded(new DastBase());
  if (loaded->load(base_file.c_str(), AceWrap::kMap, rep) < 0) return nullptr;
  for (int f = 0; f < kFields; ++f)
    if ((loaded->get_field_type(f) & SCANNABLE) &&
        loaded->load_field_access(record_file::kNames[f], access(f).c_str(), AceWrap::kMap,
                                  rep) < 0)
      return nullptr;
  return loaded;
}

// The first part of a record's value ("a|b" holds two).
std::string first_value(const DastBaseField& field, uint32_t record, AceAttach* arena) {
  const char* s = field.get_string_by_recordid(record, nullptr, nullptr, arena,
                                               static_cast<int>(AliasDisplay::ALL));
  std::string v = s ? s : "";
  return v.substr(0, v.find('|'));
}

struct Answer {
  std::vector<Hit> hits;
  int cands[2] = {0, 0};
  double ms = 0;
};

// Recalls both names in their fields and walks the candidates' hit lists; false on failure.
bool answer(const DastBase& base, const std::string query[2], Answer* out, AceReporter* rep) {
  const auto start = Clock::now();
  std::unique_ptr<TeraScanGraph> graphs[2];
  AndWalk walk;
  for (int f = 0; f < 2; ++f) {
    const DastBaseField& field = *base.get_base_field(f);
    graphs[f].reset(
        field.full_scan_resolve(DastOptions::APPROX, query[f].c_str(), nullptr, 0, 0, rep));
    if (!graphs[f]) return false;
    const TeraScanGraph& g = *graphs[f];
    for (int n = 0; n < g.get_num_nodes(); ++n)
      for (const TeraScanGraph::Edge* e = g.get_node(n)->edges; e; e = e->next)
        for (const TeraCandGroup* group = e->result ? e->result->groups : nullptr; group;
             group = group->next)
          for (const TeraCand* c = group->cands; c; c = c->next) {
            if (c->is_frequent()) continue;
            int count = 0;
            ListPtr list(field.create_hitlist(&count, c, group->qual, 1, 1, f, 0, 0));
            if (!list) continue;
            ++out->cands[f];
            walk.add(f, std::move(list));
          }
  }
  out->hits = walk.run();
  out->ms = ms_since(start);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  DimeEditMethod_init();
  AceReporter* out = AceReporter::use_default();
  size_t records = 1000000;
  if (argc > 1) {
    char* end = nullptr;
    const long long n = std::strtoll(argv[1], &end, 10);
    if (!end || *end || n < 1 || n > 100000000) {
      std::fprintf(stderr, "usage: record_search [records, 1..100000000]\n");
      return 1;
    }
    records = static_cast<size_t>(n);
  }

  char dir_template[] = "/tmp/record_search_XXXXXX";
  if (!mkdtemp(dir_template)) {
    std::fprintf(stderr, "no temporary directory\n");
    return 1;
  }
  const std::string dir = dir_template;
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } cleanup{dir};

  auto start = Clock::now();
  const std::string data = dir + "/data.txt";
  if (!record_file::write(data, records)) {
    std::fprintf(stderr, "cannot write %s\n", data.c_str());
    return 1;
  }
  const double write_ms = ms_since(start);
  start = Clock::now();
  BasePtr base = build_and_map(dir, data, AceReporter::null());
  if (!base) {
    std::fprintf(stderr, "the base cannot be built, saved and mapped back\n");
    return 1;
  }
  const double build_ms = ms_since(start);
  out->printf("%zu records written in %.2f s; base built, saved and mapped back in %.2f s\n",
              records, write_ms / 1000, build_ms / 1000);

  // Queries from seeded records: both names of each misspelt once.
  std::mt19937 rng(73);
  AceAttach arena;
  const DastBaseField* fields[kFields];
  for (int f = 0; f < kFields; ++f) fields[f] = base->get_base_field(f);
  double total_ms = 0;
  for (int q = 0; q < kQueries; ++q) {
    uint32_t source = 1;
    std::string names[2];
    // Names of five letters or more where the records have them: one edit leaves them
    // recognisable. A few draws only, so that a tiny base still gets its queries.
    for (int draw = 0; draw < 1000; ++draw) {
      source = 1 + static_cast<uint32_t>(rng() % records);
      for (int f = 0; f < 2; ++f) names[f] = first_value(*fields[f], source, &arena);
      if (names[0].size() >= 5 && names[1].size() >= 5) break;
    }
    if (names[0].empty() || names[1].empty()) {
      std::fprintf(stderr, "record %u has no names\n", source);
      return 1;
    }
    const std::string query[2] = {misspell(names[0], 1, false, rng),
                                  misspell(names[1], 1, false, rng)};
    Answer a;
    if (!answer(*base, query, &a, nullptr)) {
      std::fprintf(stderr, "%s %s: recall failed\n", query[0].c_str(), query[1].c_str());
      return 1;
    }
    total_ms += a.ms;
    std::stable_sort(a.hits.begin(), a.hits.end(),
                     [](const Hit& x, const Hit& y) { return x.total() > y.total(); });
    const auto found = std::find_if(a.hits.begin(), a.hits.end(),
                                    [&](const Hit& h) { return h.record == source; });
    out->printf("\n\"%s %s\" (from record %u, %s %s): %d + %d candidates, %zu records, %.2f ms",
                query[0].c_str(), query[1].c_str(), source, names[0].c_str(), names[1].c_str(),
                a.cands[0], a.cands[1], a.hits.size(), a.ms);
    if (found != a.hits.end())
      out->printf(", record %u at rank %zu\n", source,
                  static_cast<size_t>(found - a.hits.begin()) + 1);
    else
      out->printf(", record %u not found\n", source);
    for (size_t i = 0; i < a.hits.size() && i < kShown; ++i, arena.release()) {
      const Hit& h = a.hits[i];
      out->printf("  %8u  %3d %3d ", h.record, h.qual[0], h.qual[1]);
      for (int f = 0; f < kFields; ++f) {
        const char* s = fields[f]->get_string_by_recordid(h.record, nullptr, nullptr, &arena,
                                                          static_cast<int>(AliasDisplay::ALL));
        out->printf(" %s", s && *s ? s : "-");
      }
      out->printf("\n");
    }
  }
  out->printf("\n%d queries in %.2f ms (two recalls and the walk each)\n", kQueries, total_ms);
  return 0;
}
