// Record fields scripted in Tcl: a base of generated people whose first names get nicknames
// from a Tcl alias generator ("Bob" for Robert, "Bill" for William) and whose last names are
// scored by a Tcl procedure through the TIE method. The program makes its own interpreter, as a
// host without Tcl does, and gives its scripts one command of its own, `add_alias`.
//
//   scripted_fields [people]      (default 2000)

#include <tcl.h>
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
#include "kernel/dast/dast_alias_gen.h"
#include "kernel/dast/dast_base.h"
#include "kernel/dast/dast_field.h"
#include "kernel/dast/dast_hitlist.h"
#include "kernel/dast/dast_instant_aliases.h"
#include "kernel/dast/dast_method.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"
#include "support/seam/tie_engine.h"
#include "support/seam/tie_method.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"

namespace {

const char* const kNames[] = {"ID", "FIRST", "LAST"};
const char* const kFirst[] = {"Robert", "Anna", "William", "Maria", "Roberta", "Thomas"};
const char* const kLast[] = {"Miller", "Smith", "Baker", "Moore", "Walker", "Cooper", "Milner"};

const char* const kScript =
    "proc nicknames {result name} {\n"
    "  foreach {full short} {Robert Bob William Bill Thomas Tom} {\n"
    "    if {$name eq $full} { add_alias $result $short 10 } } }\n"
    "proc score {mode map query candidate} {\n"
    "  set n [string length $query]\n"
    "  if {![string equal -nocase -length $n $query $candidate]} { return 0 }\n"
    "  expr {255 - 10 * ([string length $candidate] - $n)} }\n";

// add_alias result alias penalty: the generator's result handle is checked before it is used.
int add_alias(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  Tcl_WideInt handle = 0;
  int penalty = 0;
  if (objc != 4 || Tcl_GetWideIntFromObj(interp, objv[1], &handle) != TCL_OK ||
      Tcl_GetIntFromObj(interp, objv[3], &penalty) != TCL_OK) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("usage: add_alias result alias penalty", -1));
    return TCL_ERROR;
  }
  auto* result = static_cast<DastAliasGenResult*>(
      tie_lookup(handle, tie_type_name<DastAliasGenResult*>()));
  if (!result) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("not an alias result", -1));
    return TCL_ERROR;
  }
  Tcl_SetObjResult(interp, Tcl_NewIntObj(result->add_alias(Tcl_GetString(objv[2]), penalty)));
  return TCL_OK;
}

struct BaseRelease {
  void operator()(DastBase* b) const { b->destroy(); }
};
using BasePtr = std::unique_ptr<DastBase, BaseRelease>;

// Builds, saves and maps back the base over `data`; null on failure.
BasePtr build_and_map(const std::string& dir, const std::string& data, AceReporter* rep) {
  const std::string stem = dir + "/base";
  const char* type = "advanced|changing|full|original";
  BasePtr built(new DastBase(3, kNames, nullptr, stem.c_str(), dir.c_str(), "utf-8", 0, 0, "v1",
                             0, 0));
  for (int f = 0; f < 3; ++f) {
    const bool first = f == 1;
    if (built->assign(kNames[f], type, 0, nullptr, nullptr, nullptr, first ? "scripting" : nullptr,
                      nullptr, nullptr, first ? "" : nullptr, first ? "nicknames" : nullptr, -1,
                      rep, false) < 0)
      return nullptr;
    std::unique_ptr<DastBaseMethod> method(
        MagicConstructor<DastBaseMethod>::create(f == 2 ? "TIE" : "EDIT"));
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
std::set<uint32_t> recall(const DastBase& base, const char* query) {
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

}  // namespace

int main(int argc, char** argv) {
  long people = 2000;
  if (argc > 1) {
    char* end = nullptr;
    people = std::strtol(argv[1], &end, 10);
    if (!end || *end || people < 1 || people > 10000000) {
      std::fprintf(stderr, "usage: scripted_fields [people, 1..10000000]\n");
      return 1;
    }
  }
  AceReporter* out = AceReporter::use_default();
  Tcl_Interp* interp = nullptr;
  try {
    interp = TieEngine::create_interp();
  } catch (...) {
    std::fprintf(stderr, "no Tcl 8.6 here\n");
    return 1;
  }
  if (!Tcl_InitStubs(interp, "8.6", 0)) return 1;
  Tcl_CreateObjCommand(interp, "add_alias", add_alias, nullptr, nullptr);
  if (Tcl_EvalEx(interp, kScript, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
    std::fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
    return 1;
  }

  char dir_template[] = "/tmp/scripted_fields_XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  const std::string dir = dir_template;
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } cleanup{dir};
  const std::string data = dir + "/people.txt";
  {
    std::FILE* f = std::fopen(data.c_str(), "w");
    if (!f) return 1;
    std::mt19937 rng(5);
    for (long i = 0; i < people; ++i)
      std::fprintf(f, "p%ld\t%s\t%s\n", i, kFirst[rng() % 6], kLast[rng() % 7]);
    std::fclose(f);
  }
  BasePtr base = build_and_map(dir, data, std::getenv("SCRIPTED_FIELDS_TRACE") ? out : AceReporter::null());
  if (!base) {
    std::fprintf(stderr, "the base cannot be built, saved and mapped back\n");
    return 1;
  }
  AceAttach arena;
  auto show = [&](int f, uint32_t r) {
    const char* s = base->get_base_field(f)->get_string_by_recordid(r, nullptr, nullptr, &arena, 1);
    return std::string(s ? s : "-");
  };
  for (const char* nick : {"Bob", "Bill", "Tom"}) {
    const std::set<uint32_t> found = recall(*base, nick);
    std::set<std::string> names;
    for (uint32_t r : found) names.insert(show(1, r));
    out->printf("%-4s finds %zu people, all named", nick, found.size());
    for (const std::string& n : names) out->printf(" %s", n.c_str());
    out->printf("\n");
  }

  // The last names are scored by the Tcl procedure; a routine read with a base is run only
  // because this program trusts its own scripts.
  DastAliasGenerator::set_trusted_scripts(true);
  DastBaseField& last = *base->get_base_field(2);
  last.method()->configure_recall_options("-cmp score");
  TeraQuery* q = last.eval("mil", DastOptions::APPROX, 0, nullptr);
  if (!q) return 1;
  out->printf("\"mil\" scored by Tcl:");
  for (const char* name : kLast) out->printf(" %s %d", name, q->compare(name));
  out->printf("\n");
  q->unref();
  base.reset();
  Tcl_DeleteInterp(interp);
  return 0;
}
