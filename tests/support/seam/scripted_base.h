#pragma once
// The people of the scripted-field bases (a first name, a last name, an id per record) and the
// records a recall in one field reaches, shared by the Tcl and the Java variants of the base.
// Header only.

#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_hitlist.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace scripted_base {

inline const char* const kFirst[] = {"Robert", "Anna", "William", "Maria", "Roberta"};
inline const char* const kLast[] = {"Miller", "Smith", "Baker", "Moore", "Walker", "Cooper"};
constexpr int kPeople = 300;

// Seeded people: id, first name, last name (with `variants` > 1 a number after the last name,
// so that there are many distinct ones).
inline std::string people(std::vector<std::vector<std::string>>* rows, int count = kPeople,
                          int variants = 1) {
  std::mt19937 rng(11);
  std::string tsv;
  for (int i = 0; i < count; ++i) {
    std::string last = kLast[rng() % 6];
    if (variants > 1) last += std::to_string(rng() % variants);
    std::vector<std::string> row = {"p" + std::to_string(i), kFirst[rng() % 5], last};
    tsv += row[0] + "\t" + row[1] + "\t" + row[2] + "\n";
    rows->push_back(row);
  }
  return tsv;
}

// The records a recall of `query` in field `f` reaches, by their ids.
inline std::set<std::string> recalled(DastBase& base, int f, const char* query,
                                      DastOptions::Call call) {
  const DastBaseField& field = *base.get_base_field(f);
  std::unique_ptr<TeraScanGraph> graph(
      field.full_scan_resolve(call, query, nullptr, 0, 0, nullptr));
  std::set<std::string> out;
  if (!graph) return out;
  AceAttach arena;
  for (int n = 0; n < graph->get_num_nodes(); ++n)
    for (const TeraScanGraph::Edge* e = graph->get_node(n)->edges; e; e = e->next)
      for (const TeraCandGroup* g = e->result ? e->result->groups : nullptr; g; g = g->next)
        for (const TeraCand* c = g->cands; c; c = c->next) {
          int count = 0;
          std::unique_ptr<HitList> list(field.create_hitlist(&count, c, g->qual, 1, 1, 0, 0, 0));
          if (!list) continue;
          uint64_t mask = 0;
          uint32_t start = 0;
          int held = 0;
          while (list->pos != HitList::kEnd) {
            const uint32_t at = list->pos;
            const int change = list->promote(&mask);
            if (change > 0 && held++ == 0) start = at;
            if (change < 0 && --held == 0)
              for (uint32_t r = start; r < at; ++r) {
                const char* id =
                    base.get_base_field(0)->get_string_by_recordid(r, nullptr, nullptr, &arena, 1);
                out.insert(id ? id : "<null>");
              }
          }
        }
  return out;
}

}  // namespace scripted_base
