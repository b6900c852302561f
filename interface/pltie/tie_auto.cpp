// The module `tie_auto`: the automaton word index, its build from a word-list file, its files,
// entries and sizes, its exact, prefix, completion and approximate lookups, compound
// decomposition, and scans of a text into a scan graph or a list of hits, as rows of thin
// commands over the kernel (tie_table.h).
//
// Lifetimes as for the edit index: the index is held by shares (tie_shares.h), the script's
// handle one of them, and every result or scan graph made from it keeps another through its
// queries (they score against the index's map), so `~TeraAuto` while they live only takes the
// index from the script. Its map is lent and goes with it. Resolved candidates own copies of
// their id lists. A load that would replace the phonetic transform of live queries is refused.

#include <tcl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interface/pltie/tie_keep.h"
#include "interface/pltie/tie_report.h"
#include "interface/pltie/tie_result.h"
#include "interface/pltie/tie_shares.h"
#include "interface/pltie/tie_table.h"
#include "interface/pltie/tie_tera.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/multi/tera_decompose.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_utf.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_snapshot.h"

TIE_MODULE(tie_auto_module, tie_auto);

namespace {

constexpr int kOpt = TieHandle::kOptionValue;
constexpr int kOptional = TieHandle::kOptional;
constexpr int kRequired = TieHandle::kRequired;

TieShares<const TeraAuto>& indexes() {
  static auto* s = new TieShares<const TeraAuto>;  // never destroyed: results may outlive it
  return *s;
}

TeraAuto* own(TeraAuto* index) {
  indexes().own(index);
  return index;
}

// What a result made from `index` needs of it beyond the call.
void keep_index(TeraResult* result, const TeraAuto* index) {
  tie_own_ids(result);
  tie_keep_owner(result, indexes().share(index));
}

// The same for every edge result of a graph.
void keep_index(TeraScanGraph* graph, const TeraAuto* index) {
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      if (e->result) keep_index(e->result, index);
}

// The model of a name the frame let pass; null (the option absent) gives `fallback`.
int model_of(const TieCall& c, TieName name, int fallback) {
  return c.s(name) ? TeraEval::get_model_enum(c.s(name)) : fallback;
}

// Build option bits of the flags (TeraAuto::REVERSE ...).
enum BuildBit { kReverse, kInword, kBidirect, kNoInfo };
// Recall option bits of the flags (TeraEval::RecallOption).
enum RecallBit { kNoGlob = 0, kTranspose = 1, kNoResolve = 3, kSplitUnmapped = 4 };

// The index from a word-list file ("%08x\t%s" lines, ids read in the base of -base). A missing
// file throws the input's "File not found" before the index is touched; a build that fails
// leaves it empty, never half built.
int make_from_file(TieCall& c) {
  TeraAuto* index = c.obj<TeraAuto>("obj");
  AceFileInput input(c.s("filename"), 100000);
  TeraStandardReader reader(&input, c.i("-base"));
  int rc;
  try {
    rc = index->make(&reader, c.obj<TeraMap>("-cfg"), 100, c.flags, c.obj<AceReporter>("-report"),
                     nullptr, c.s("filename"));
  } catch (...) {
    index->clean();
    throw;
  }
  if (rc < 0) index->clean();
  return rc;
}

// A new result of the index: kept when `rc` is not negative, else freed (no object).
TieReply answer(std::unique_ptr<TeraResult> result, int rc, const TeraAuto* index) {
  if (rc < 0) return static_cast<const void*>(nullptr);
  keep_index(result.get(), index);
  return static_cast<const void*>(result.release());
}

// `maxstrings` clamped to 1 ... 10000; the completions as a list of strings.
Tcl_Obj* complete(TieCall& c) {
  const int asked = c.i("maxstrings");
  const int wanted = asked < 1 ? 1 : asked > 10000 ? 10000 : asked;
  auto** strings = c.h.pool.alloc_array<char*>(wanted + 1);
  std::memset(strings, 0, sizeof(char*) * static_cast<size_t>(wanted + 1));
  const int n = c.obj<TeraAuto>("obj")->complete(c.s("string"), wanted, strings);
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (int k = 0; k < n && k < wanted; ++k) {
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(strings[k], -1));
    std::free(strings[k]);
  }
  return list;
}

// The approximate lookup; without -report the recall reports nothing (no error for a warning).
TieReply recall(TieCall& c) {
  const TeraAuto* index = c.obj<TeraAuto>("obj");
  TieReportOption report(c.h.interp, c.s("-report"));
  const int mode = c.s("-mode") ? TeraEval::get_mode(c.s("-mode")) : TeraEval::LEVENSHTEIN;
  const int model = model_of(c, "-model", TeraEval::UNION);
  auto result = std::make_unique<TeraResult>(c.s("query"), c.i("-min_value"), c.i("-num_cand"),
                                             c.i("-max_dist"), nullptr);
  const int rc = index->recall(result.get(), mode, model, c.flags, c.i("-max_edit"),
                               c.i("-penalty"), report.sends() ? report.get() : nullptr, 50);
  return answer(std::move(result), rc, index);
}

// Two partial recalls (the query's beginning extended, its end closed) and their pairs joined
// with the first character of -sep into candidates without infos.
TieReply decompose(TieCall& c) {
  const TeraAuto* index = c.obj<TeraAuto>("obj");
  auto result = std::make_unique<TeraResult>(c.s("query"), c.i("-min_value"), c.i("-num_cand"),
                                             c.i("-max_dist"), nullptr);
  const bool resolve = !(c.flags & TeraEval::DONT_RESOLVE);
  const int options = c.flags | TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE;
  const int max_edit = c.i("-max_edit");
  auto recall_part = [&](TeraResult* part, TeraDecompose::Direction d, int model) -> int {
    const int mode = d == TeraDecompose::LEFT ? TeraEval::EXTEND : TeraEval::CLOSE;
    if (index->recall(part, mode, model, options, max_edit, 0, nullptr, 50) < 0) return -1;
    part->dedup_unresolved();
    return resolve ? index->resolve(part) : 0;
  };
  const char sep[2] = {c.s("-sep")[0], 0};
  auto merge = [&](const TeraCand& left, const TeraCand& right, int q, TeraResult* into) -> int {
    const std::string joined = std::string(left.shown_string()) + sep + right.shown_string();
    into->add(q, TeraCand::create_null_cand(into->arena.arena.attach(joined.c_str())));
    return 0;
  };
  TeraResult* made = TeraDecompose::decompose(result.get(), c.i("-min_left"), c.i("-min_right"),
                                              TeraEval::get_model_enum(c.s("-model_str")),
                                              index->get_tera_map(), recall_part, merge);
  return answer(std::move(result), made ? 0 : -1, index);
}

// A graph over a copy of the text with an edge per pair of neighbouring word gaps; a text
// without a word gives no object.
TieReply scan(TieCall& c) {
  const TeraAuto* index = c.obj<TeraAuto>("obj");
  const TeraSplitter::Result split(c.s("text"), c.flags, index->get_tera_map(), c.s("-add_sep"),
                                   c.s("-complete_markers"));
  if (split.get_num_nodes() < 2) return static_cast<const void*>(nullptr);
  auto graph = std::make_unique<TeraScanGraph>(
      TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, nullptr, c.i("-min_value"),
      c.i("-num_cand"), c.i("-max_dist"), -1);
  graph->query = graph->arena.arena.attach(c.s("text"));
  if (index->scan(graph.get(), model_of(c, "-model", TeraEval::REDUNDANT), c.flags,
                  c.i("-max_edit"), c.i("-orig_weight"), &split) < 0)
    return static_cast<const void*>(nullptr);
  keep_index(graph.get(), index);
  return static_cast<const void*>(graph.release());
}

constexpr int kGraphBit = 1 << 5;     // -graph: one list per node
constexpr int kOriginalBit = 1 << 6;  // -original_edges: the graph option

// Character positions of every byte offset at which a character of `text` begins, and of the
// end.
std::vector<int> char_positions(const char* text) {
  const size_t length = std::strlen(text);
  std::vector<int> at(length + 1, 0);
  int chars = 0;
  for (size_t k = 0; k < length;) {
    at[k] = chars++;
    const int size = TeraUtf::char_size(static_cast<unsigned char>(text[k]));
    for (int b = 1; b < size && k + static_cast<size_t>(b) < length; ++b) at[k + b] = chars;
    k += static_cast<size_t>(size > 0 ? size : 1);
  }
  at[length] = chars;
  return at;
}

Tcl_Obj* hit(int i, int j, int quality, const TeraCand* cand, const char* query, int start,
             int end) {
  Tcl_Obj* e[8];
  e[0] = Tcl_NewIntObj(i);
  e[1] = Tcl_NewIntObj(j);
  e[2] = Tcl_NewIntObj(quality);
  e[3] = Tcl_NewStringObj(cand ? cand->shown_string() : "", -1);
  e[4] = Tcl_NewStringObj(query ? query : "", -1);
  if (cand) {
    const uint32_t* ids = nullptr;
    const int n = cand->get(&ids);
    e[5] = ids && n > 0 ? tcl_info_list(ids, n) : Tcl_NewIntObj(n);
  } else {
    e[5] = Tcl_NewIntObj(0);
  }
  e[6] = Tcl_NewIntObj(start);
  e[7] = Tcl_NewIntObj(end);
  return Tcl_NewListObj(8, e);
}

// The hits of a scan straight into a list: {i j quality string query infos start end} with
// character positions of the text part from gap i to gap j.
Tcl_Obj* scan_list(TieCall& c) {
  const TeraAuto* index = c.obj<TeraAuto>("obj");
  const char* text = c.s("text");
  const int options = c.flags & (TeraEval::TRANSPOSE | TeraEval::DONT_RESOLVE);
  TeraScanGraph graph(
      (c.flags & kOriginalBit ? TeraScanGraph::ORIGINAL_EDGES : 0) | TeraScanGraph::CHAR_POSITIONS,
      text, c.i("-min_value"), 2500, 255, -1);
  TeraSplitter::Result split;
  TeraAutoRecall::create_split(&split, options, text, c.s("-add_sep"), nullptr,
                               index->get_tera_map());
  (void)index->scan(&graph, model_of(c, "-model", TeraEval::UNION), options, c.i("-max_edit"), 100,
                    &split);
  const std::vector<int> at = char_positions(text);
  auto position = [&](int offset) {
    return offset < 0 ? 0 : at[static_cast<size_t>(std::min<size_t>(offset, at.size() - 1))];
  };
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  const bool per_node = c.flags & kGraphBit;
  const int nodes = graph.get_num_nodes();
  for (int i = 0; i + 1 < nodes; ++i) {
    Tcl_Obj* into = per_node ? Tcl_NewListObj(0, nullptr) : list;
    for (const TeraScanGraph::Edge* e = graph.get_node(i)->edges; e; e = e->next) {
      const TeraResult* r = e->result;
      if (!r) continue;
      const int j = e->target;
      const int start = position(i < split.get_num_nodes() ? split.get_node(i).lit_start : -1);
      const int end = position(j < split.get_num_nodes() ? split.get_node(j).lit_end : -1);
      if (r->get_num_cands() == 0) {
        Tcl_ListObjAppendElement(nullptr, into, hit(i, j, 0, nullptr, e->get_query(), start, end));
        continue;
      }
      for (const TeraCandGroup& g : r->group_list())
        for (const TeraCand& cand : g)
          Tcl_ListObjAppendElement(nullptr, into,
                                   hit(i, j, g.qual, &cand, e->get_query(), start, end));
    }
    if (per_node) Tcl_ListObjAppendElement(nullptr, list, into);
  }
  return list;
}

// A load replaces the phonetic transform that the queries of live results code with.
bool load_refused(const TeraAuto* index) {
  return index->transform() && indexes().keepers(index) > 0;
}

const TieRow kRows[] = {
    {.name = "TeraAuto",
     .args = {tie_help("This routine produces a handle which can carry a compiled automaton\n"),
              tie_obj<TeraMap>("cfg")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       return own(new TeraAuto(c.obj<TeraMap>("cfg"), nullptr));
     },
     .answer_type = tie_type_name<TeraAuto*>(),
     .timer = "TeraAuto_new"},
    tie_ident_row<TeraAuto>("TeraAuto::ident"),
    // The handle goes with the lent map's; the index itself when no result or graph reads it.
    {.name = "~TeraAuto",
     .args = {tie_obj<TeraAuto>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       TeraAuto* index = c.obj<TeraAuto>("object");
       tie_erase(index);
       indexes().release(index);
       return TieReply::none();
     }},
    // Another persisted class in the file is no index: no object, nothing registered.
    {.name = "TeraAuto::factory",
     .args = {tie_help("Create a new TeraAuto object by loading it from file\n"),
              tie_string("filename")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       AceWrap* read = AceWrap::factory(c.s("filename"), tie_type_name<TeraAuto*>());
       return own(static_cast<TeraAuto*>(read));
     },
     .answer_type = tie_type_name<TeraAuto*>()},
    {.name = "TeraAuto::get_tera_map",
     .args = {tie_obj<TeraAuto>("obj"),
              tie_help("Returns TeraMap in use.\nThe returned object should not be destroyed by "
                       "the user.")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       TeraAuto* index = c.obj<TeraAuto>("obj");
       return TieReply(index->get_tera_map(), index);
     },
     .answer_type = tie_type_name<TeraMap*>()},
    {.name = "TeraAuto::make",
     .args = {tie_obj<TeraAuto>("obj"),
              tie_help("This routine takes a file formated for use in TERA lib and compiles\nit "
                       "into a binary automaton structure.\n"),
              tie_obj<AceReporter>("-report", kOpt), tie_obj<TeraMap>("-cfg", kOpt),
              tie_int("-base", kOpt, 16), tie_flag("-reverse", kReverse),
              tie_flag("-inword", kInword), tie_flag("-bidirect", kBidirect),
              tie_flag("-no_info", kNoInfo), tie_string("filename")},
     .call = [](TieCall& c) -> TieReply { return make_from_file(c); }},
    {.name = "TeraAuto::dump",
     .args = {tie_obj<TeraAuto>("obj"),
              tie_help("This routines produces a binary file of the automaton that can only be\n"
                       "loaded into a system with same byte ordering\n"),
              tie_obj<AceReporter>("-report", kOpt), tie_string("filename")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       return static_cast<long long>(
           c.obj<TeraAuto>("obj")->dump(c.s("filename"), c.obj<AceReporter>("-report")));
     }},
    // A failed load leaves the index empty.
    {.name = "TeraAuto::load",
     .args = {tie_obj<TeraAuto>("obj"),
              tie_help("This routine loads a binary automaton into a prepared structure\nthat was "
                       "written to file using the dump method\n"),
              tie_flag("-map", 0), tie_string("filename")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       TeraAuto* index = c.obj<TeraAuto>("obj");
       if (load_refused(index)) return ACE_ERROR("indexes().keepers(index) == 0", -1, -1);
       return static_cast<long long>(
           index->load(c.s("filename"), c.flags ? AceWrap::kMap : AceWrap::kRead, nullptr));
     }},
    // Each line reaches the -report command as its one argument; without it nothing is printed.
    {.name = "TeraAuto::print",
     .args = {tie_obj<TeraAuto>("obj"), tie_help("Print Infos about Automaton to stdout."),
              tie_string("-report", kOpt, nullptr)},
     .call = [](TieCall& c) -> TieReply {
       TieReportOption report(c.h.interp, c.s("-report"));
       return c.obj<TeraAuto>("obj")->print(report.get());
     }},
    {.name = "TeraAuto::decompose",
     .args = {tie_obj<TeraAuto>("obj"),
              tie_help("Decompose the query in two entry strings\n(transpose)    Edit operation "
                       "transpose is weighted by one\n(dont_resolve) Dont add hitlists to "
                       "candidates\n(model_str)    Evaluation model\n(min_value)    Minimal "
                       "quality the result accepts\n(num_cands)    Maximal number of candidates, "
                       "integrated over all groups\n(max_dist)     Maximal distance between best "
                       "found and last accepted quality\n(max_edit)     Maximal number of edit "
                       "operations which are taken in account\n               while searching\n"
                       "(sep)          Separator character for joining the two parts\n(query)  "
                       "      Querystring"),
              tie_flag("-transpose", kTranspose), tie_flag("-dont_resolve", kNoResolve),
              tie_choice("-model_str", kTieModels, kOpt, "MAXIMUM"),
              tie_int("-min_value", kOpt, 50), tie_int("-num_cand", kOpt, 250),
              tie_int("-max_dist", kOpt, 100), tie_int("-min_left", kOpt, 2),
              tie_int("-min_right", kOpt, 3), tie_int("-max_edit", kOpt, 2),
              tie_string("-sep", kOpt, ";"), tie_string("query")},
     .answer = TieAnswer::kHandle,
     .call = decompose,
     .answer_type = tie_type_name<TeraResult*>()},
    // Answers only what the lookup set: a string that is no entry has no infos (empty list).
    {.name = "TeraAuto::get_infos",
     .args = {tie_obj<TeraAuto>("obj"),
              tie_help("This routine access the automaton returning a list of infos\nhit by the "
                       "query\n"),
              tie_string("string")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       int count = 0;
       const uint32_t* ids = nullptr;
       if (c.obj<TeraAuto>("obj")->get_infos(c.s("string"), &count, &ids) <= 0)
         return Tcl_NewListObj(0, nullptr);
       return tcl_info_list(ids, count);
     }},
    {.name = "TeraAuto::get_entry",
     .args = {tie_obj<TeraAuto>("obj"),
              tie_help("Get the mapped string associated with the given path index.\n"),
              tie_int("ind")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraAuto>("obj")->get_entry(c.i("ind"), &c.h.pool);
     }},
    // Needs the reverse of the info map (a build with -reverse); without it no id has a string.
    {.name = "TeraAuto::get_string",
     .args = {tie_obj<TeraAuto>("obj"),
              tie_help("This routine extracts the string that corresponds to the given index\n"
                       "Directly from the automaton by traversing the transitions again\n"),
              tie_int("ind")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraAuto>("obj")->get_string(static_cast<uint32_t>(c.i("ind")), &c.h.pool);
     }},
    {.name = "TeraAuto::exact",
     .args = {tie_obj<TeraAuto>("obj"),
              tie_help("This routine accesses the automaton and returns a TeraResult with\nat "
                       "most 1 candidate that is exactly hit by the query\n"),
              tie_flag("-no_glob", kNoGlob), tie_string("string")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       const TeraAuto* index = c.obj<TeraAuto>("obj");
       auto result = std::make_unique<TeraResult>(c.s("string"), 255, 1, 255, nullptr);
       const int rc = index->exact(result.get(), c.flags);
       return answer(std::move(result), rc, index);
     },
     .answer_type = tie_type_name<TeraResult*>()},
    {.name = "TeraAuto::interval",
     .args = {tie_obj<TeraAuto>("obj"),
              tie_help("This routine returns up to max candidates that have the query string\nas "
                       "a prefix. The strings itself are not returned, just the indeces\n"),
              tie_flag("-no_glob", kNoGlob), tie_flag("-strings", 5), tie_eval(),
              tie_string("string"), tie_int("maxstrings", kOptional, 10)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       const TeraAuto* index = c.obj<TeraAuto>("obj");
       auto result =
           std::make_unique<TeraResult>(c.s("string"), 255, c.i("maxstrings"), 1, nullptr);
       result->biggest_group = c.i("maxstrings");
       const int rc = index->interval(result.get(), c.flags & 1, (c.flags & (1 << 5)) != 0);
       return answer(std::move(result), rc, index);
     },
     .answer_type = tie_type_name<TeraResult*>()},
    {.name = "TeraAuto::recall",
     .args = {tie_obj<TeraAuto>("obj"),
              tie_help("This routine accesses the automaton in edit (or fuzzy) mode.\nIt allows "
                       "for up to max_edit edit operations (insert, delete,\nsubstitute). You can "
                       "limit the run time by reducing max_iteration\nor max_edit of min_value or "
                       "num_cand. The model is intrinsically\ndefaulted to Jaccard-Coefficient "
                       "that is union\n"),
              tie_int("-prefix", kOpt, 15), tie_flag("-no_glob", kNoGlob),
              tie_flag("-transpose", kTranspose), tie_choice("-mode", kTieModes, kOpt, nullptr),
              tie_choice("-model", kTieModels, kOpt, nullptr), tie_int("-min_value", kOpt, 50),
              tie_int("-num_cand", kOpt, 250), tie_int("-max_dist", kOpt, 100),
              tie_int("-max_edit", kOpt, 2), tie_int("-penalty", kOpt, 0),
              tie_string("-report", kOpt, nullptr), tie_eval(),
              tie_string("query", kOptional, nullptr)},
     .answer = TieAnswer::kHandle,
     .call = recall,
     .answer_type = tie_type_name<TeraResult*>()},
    {.name = "TeraAuto::complete",
     .args = {tie_obj<TeraAuto>("obj"),
              tie_help("This routine completes an entry: the string itself, then the longer\n"
                       "entries that begin with it, at most maxstrings in all, as a list of\n"
                       "strings. A string that is no entry completes nothing (\"AL\" beside\n"
                       "the entry ALPHA gives an empty list); interval finds every entry that\n"
                       "begins with a prefix\n"),
              tie_string("string"), tie_int("maxstrings", kOptional, 10)},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply { return complete(c); }},
    {.name = "TeraAuto::get_capacity",
     .args = {tie_obj<TeraAuto>("obj"),
              tie_help("Returns the final capacity after generation in percent.")},
     .call = [](TieCall& c) -> TieReply { return c.obj<TeraAuto>("obj")->get_capacity(); }},
    {.name = "TeraAuto::get_num_paths",
     .args = {tie_obj<TeraAuto>("obj"),
              tie_help("Returns the total number of paths in the automaton.")},
     .call = [](TieCall& c) -> TieReply {
       const TeraAuto* index = c.obj<TeraAuto>("obj");
       return index->mainAuto.forward ? index->mainAuto.forward->get_num_paths() : 0;
     }},
    {.name = "TeraAuto::scan",
     .args = {tie_obj<TeraAuto>("obj"),
              tie_help("Scans a text for occurrence of keywords stored in the automaton.\nReturns "
                       "a scan graph that contains the candidates."),
              tie_int("-min_value", kOpt, 50), tie_int("-num_cand", kOpt, 250),
              tie_int("-max_dist", kOpt, 100), tie_int("-max_edit", kOpt, 2),
              tie_choice("-model", kTieModels, kOpt, nullptr),
              tie_string("-add_sep", kOpt, nullptr), tie_int("-orig_weight", kOpt, 100),
              tie_string("-complete_markers", kOpt, nullptr),
              tie_flag("-split_unmapped", kSplitUnmapped), tie_flag("-transpose", kTranspose),
              tie_string("text")},
     .answer = TieAnswer::kHandle,
     .call = scan,
     .answer_type = tie_type_name<TeraScanGraph*>()},
    {.name = "TeraAuto::scan_list",
     .args = {tie_obj<TeraAuto>("obj"),
              tie_help("Scans the given text for words that are included in this automaton "
                       "index.\nSo it will basicly do the same as TeraAuto::scan but return a TCL "
                       "list as result.\nEach element in the list will be one hit, which itself is "
                       "a list with the\nfollowing information:\nPos. 0: Start separator index\n"
                       "Pos. 1: End separator index\nPos. 2: Hit quality\nPos. 3: Entry string\n"
                       "Pos. 4: Original query string\nPos. 5: Info list of the hit or internal "
                       "automaton index\nPos. 6: Start position in the original query string\n"
                       "Pos. 7: End position in the original query string"),
              tie_flag("-transpose", kTranspose), tie_flag("-no_resolve", kNoResolve),
              tie_flag("-original_edges", 6), tie_flag("-graph", 5), tie_int("-max_edit", kOpt, 2),
              tie_int("-min_value", kOpt, 50), tie_choice("-model", kTieModels, kOpt, nullptr),
              tie_string("-add_sep", kOpt, nullptr), tie_string("text")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply { return scan_list(c); }},
    {.name = "TeraAuto::memory",
     .args = {tie_obj<TeraAuto>("obj"),
              tie_help("Converts a list of mem_points into a hierarchical tcl list.\n"),
              tie_string("title")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       AceMemPoint* points = c.obj<TeraAuto>("obj")->memory_usage(c.s("title"));
       if (!points) return static_cast<Tcl_Obj*>(nullptr);
       return mem_point_to_list(c.h.interp, points, 0, 0);
     }},
};
TIE_ROWS(tie_auto_module, kRows);

}  // namespace
