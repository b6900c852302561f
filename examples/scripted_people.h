#pragma once
// The people of the scripted-field examples: a generated record file (id, first name, last
// name), the base over it whose first names get nicknames from a scripted alias generator and
// whose last names a scripted matching method scores, and the answers both examples print.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dast/alias/dast_alias_gen.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_hitlist.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"

namespace scripted_people {

inline const char* const kNames[] = {"ID", "FIRST", "LAST"};
inline const char* const kFirst[] = {"Robert", "Anna", "William", "Maria", "Roberta", "Thomas"};
inline const char* const kLast[] = {"Miller", "Smith",  "Baker", "Moore",
                                    "Walker", "Cooper", "Milner"};

// The count of people from the command line (`fallback` without one); 0 after a usage line.
inline long people_arg(int argc, char** argv, const char* program, long fallback) {
  if (argc < 2) return fallback;
  char* end = nullptr;
  const long people = std::strtol(argv[1], &end, 10);
  if (!end || *end || people < 1 || people > 10000000) {
    std::fprintf(stderr, "usage: %s [people, 1..10000000]\n", program);
    return 0;
  }
  return people;
}

// A fresh directory under /tmp, removed with everything in it when this goes.
struct WorkDir {
  std::string path;
  WorkDir() {
    char name[] = "/tmp/scripted_fields_XXXXXX";
    if (mkdtemp(name)) path = name;
  }
  ~WorkDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

// Writes `people` seeded records to `path`; false when it cannot.
inline bool write_people(const std::string& path, long people) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::mt19937 rng(5);
  for (long i = 0; i < people; ++i)
    std::fprintf(f, "p%ld\t%s\t%s\n", i, kFirst[rng() % 6], kLast[rng() % 7]);
  return std::fclose(f) == 0;
}

struct BaseRelease {
  void operator()(DastBase* b) const { b->destroy(); }
};
using BasePtr = std::unique_ptr<DastBase, BaseRelease>;

// Builds, saves and maps back the base over `data`, the last names scored by the matching
// method `scorer` and the first names aliased by the scripted generator "nicknames"; null on
// failure.
inline BasePtr build_and_map(const std::string& dir, const std::string& data, const char* scorer,
                             AceReporter* rep) {
  const std::string stem = dir + "/base";
  const char* type = "advanced|changing|full|original";
  BasePtr built(
      new DastBase(3, kNames, nullptr, stem.c_str(), dir.c_str(), "utf-8", 0, 0, "v1", 0, 0));
  for (int f = 0; f < 3; ++f) {
    const bool first = f == 1;
    if (built->assign(kNames[f], type, 0, nullptr, nullptr, nullptr, first ? "scripting" : nullptr,
                      nullptr, nullptr, first ? "" : nullptr, first ? "nicknames" : nullptr, -1,
                      rep, false) < 0)
      return nullptr;
    std::unique_ptr<DastBaseMethod> method(
        MagicConstructor<DastBaseMethod>::create(f == 2 ? scorer : "EDIT"));
    if (!method || method->configure_build_options("", TeraMap::get_nospace_map()) < 0 ||
        built->configure_field(kNames[f], method.get()) < 0)
      return nullptr;
    method.release();
  }
  if (built->make(data.c_str(), "NONE", nullptr, stem.c_str(), nullptr, rep) < 0) return nullptr;
  if (built->make_all_access(rep) < 0) return nullptr;
  const std::string base_file = dir + "/base.bin";
  if (built->dump(base_file.c_str(), nullptr) < 0) return nullptr;
  auto access = [&](int f) { return dir + "/" + kNames[f] + ".acc"; };
  for (int f = 0; f < 3; ++f)
    if ((built->get_field_type(f) & SCANNABLE) && built->dump_access(f, access(f).c_str(), rep) < 0)
      return nullptr;
  built.reset();
  BasePtr loaded(new DastBase());
  if (loaded->load(base_file.c_str(), AceWrap::kMap, rep) < 0) return nullptr;
  for (int f = 0; f < 3; ++f)
    if ((loaded->get_field_type(f) & SCANNABLE) &&
        loaded->load_field_access(kNames[f], access(f).c_str(), AceWrap::kMap, rep) < 0)
      return nullptr;
  return loaded;
}

// The records that a recall of `query` in the first-name field reaches.
inline std::set<uint32_t> recall(const DastBase& base, const char* query) {
  const DastBaseField& field = *base.get_base_field(1);
  std::unique_ptr<TeraScanGraph> graph(
      field.full_scan_resolve(DastOptions::APPROX, query, nullptr, 0, 0, nullptr));
  std::set<uint32_t> records;
  if (!graph) return records;
  for (int n = 0; n < graph->get_num_nodes(); ++n)
    for (const TeraScanGraph::Edge* e = graph->get_node(n)->edges; e; e = e->next)
      for (const TeraCandGroup* g = e->result ? e->result->groups : nullptr; g; g = g->next)
        for (const TeraCand* c = g->cands; c; c = c->next) {
          int count = 0;
          std::unique_ptr<HitList> list(field.create_hitlist(&count, c, g->qual, 1, 1, 0, 0, 0));
          uint64_t mask = 0;
          uint32_t start = 0;
          int held = 0;
          while (list && list->pos != HitList::kEnd) {
            const uint32_t at = list->pos;
            const int change = list->promote(&mask);
            if (change > 0 && held++ == 0) start = at;
            if (change < 0 && --held == 0)
              for (uint32_t r = start; r < at; ++r) records.insert(r);
          }
        }
  return records;
}

// Prints who each nickname finds, and the scores of the last-name method configured with
// `options` (the routines read with a base run only because the program trusts its own
// scripts). False when the method gives no query.
inline bool print_answers(DastBase& base, const char* options, const char* language,
                          AceReporter* out) {
  AceAttach arena;
  auto show = [&](int f, uint32_t r) {
    const char* s = base.get_base_field(f)->get_string_by_recordid(r, nullptr, nullptr, &arena, 1);
    return std::string(s ? s : "-");
  };
  for (const char* nick : {"Bob", "Bill", "Tom"}) {
    const std::set<uint32_t> found = recall(base, nick);
    std::set<std::string> names;
    for (uint32_t r : found) names.insert(show(1, r));
    out->printf("%-4s finds %zu people, all named", nick, found.size());
    for (const std::string& n : names) out->printf(" %s", n.c_str());
    out->printf("\n");
  }
  DastAliasGenerator::set_trusted_scripts(true);
  DastBaseField& last = *base.get_base_field(2);
  if (last.method()->configure_recall_options(options) < 0) return false;
  TeraQueryRef q = last.eval("mil", DastOptions::APPROX, 0, nullptr);
  if (!q) return false;
  out->printf("\"mil\" scored by %s:", language);
  for (const char* name : kLast) out->printf(" %s %d", name, q->compare(name));
  out->printf("\n");
  return true;
}

}  // namespace scripted_people
