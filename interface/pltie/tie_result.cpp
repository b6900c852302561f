// The module `tie_result`: results, queries, the string set and the alias overlap, as one table
// of thin commands over the kernel (tie_table.h), and the list converters.

#include "interface/pltie/tie_result.h"

#include <memory>
#include <type_traits>
#include <utility>

#include "interface/pltie/tie_map.h"
#include "interface/pltie/tie_table.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_map.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"

TIE_MODULE(tie_result_module, tie_result);

Tcl_Obj* tcl_info_list(const uint32_t* infos, int count) {
  if (!infos) {
    Tcl_Obj* only = Tcl_NewIntObj(count);
    return Tcl_NewListObj(1, &only);
  }
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (int i = 0; i < count; ++i)
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(infos[i])));
  return list;
}

Tcl_Obj* tcl_tcand(int quality, const TeraCand* cand) {
  const uint32_t* ids = nullptr;
  int count = cand->get(&ids);
  Tcl_Obj* items[3] = {Tcl_NewStringObj(cand->shown_string(), -1), Tcl_NewIntObj(quality),
                       tcl_info_list(ids, count)};
  return Tcl_NewListObj(3, items);
}

Tcl_Obj* tera_qualities(TeraResult* result) {
  result->high_first();
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const TeraCandGroup& g : result->group_list()) {
    Tcl_Obj* pair[2] = {Tcl_NewIntObj(g.qual), Tcl_NewWideIntObj(g.num)};
    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, pair));
  }
  return list;
}

Tcl_Obj* result2list(TeraResult* result, int limit) {
  result->high_first();
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  for (const TeraCandGroup& g : result->group_list()) {
    if (limit && static_cast<int64_t>(result->num_cands) < 2 * static_cast<int64_t>(g.num)) break;
    for (const TeraCand& c : g) Tcl_ListObjAppendElement(nullptr, list, tcl_tcand(g.qual, &c));
  }
  tie_erase(result);
  delete result;
  return list;
}

namespace {

// TeraQuery::edit_distance makes these; `~TeraQuery` frees them, but an interpreter deleted
// with one left needs its deleter.
const TieDeleter standard_query_deleter(tie_type_name<TeraStandardQuery*>(), [](void* query) {
  static_cast<TeraStandardQuery*>(query)->unref();
});

// A standard query that holds a share of its map, so that `~TeraMap` while the query lives
// leaves the map to the query.
class TieMapQuery : private TieMapKeeper, public TeraStandardQuery {
 public:
  TieMapQuery(std::shared_ptr<const TeraMap> share, const char* query, int mode, int model,
              int options)
      : TieMapKeeper{std::move(share)}, TeraStandardQuery(query, mode, model, map.get(), options) {}
};

constexpr int kOpt = TieHandle::kOptionValue;
constexpr int kOptional = TieHandle::kOptional;
constexpr unsigned kAnyQuery = TieHandle::kDerivedType;

// A standard query is a query wherever one is asked; its base sits at its own address.
[[maybe_unused]] const int standard_query_is_a_query = [] {
  static_assert(std::is_base_of_v<TeraQuery, TeraStandardQuery>);
  return tie_declare_base(tie_type_name<TeraStandardQuery*>(), tie_type_name<TeraQuery*>());
}();

const TieRow kRows[] = {
    // ---- TeraResult
    {.name = "TeraResult",
     .args = {tie_help("This routine creates an empty result structure\nfor collecting candidates"),
              tie_obj<TeraResult>("-old", kOpt), tie_int("-min", kOpt, 50),
              tie_int("-cands", kOpt, 10), tie_int("-dist", kOpt, 255),
              tie_obj<TeraQuery>("-query", kOpt, kAnyQuery), tie_eval(),
              tie_string("string", kOptional, nullptr)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // The script keeps its own reference on a query it passes.
       TeraQuery* query = c.obj<TeraQuery>("-query");
       if (query) query->ref();
       return new TeraResult(c.s("string"), c.i("-min"), c.i("-cands"), c.i("-dist"), query);
     },
     .answer_type = tie_type_name<TeraResult*>(),
     .timer = "TeraResult_new"},
    tie_ident_row<TeraResult>("TeraResult::ident"),
    {.name = "~TeraResult",
     .args = {tie_obj<TeraResult>("object", TieHandle::kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       tie_erase(c.obj<TeraResult>("object"));
       delete c.obj<TeraResult>("object");
       return TieReply::none();
     }},
    {.name = "TeraResult::add",
     .args = {tie_obj<TeraResult>("obj"), tie_int("value"), tie_info("info"),
              tie_help("This routine adds a candidate to a prepared TeraResult structure"),
              tie_eval(), tie_string("string", kOptional, nullptr)},
     .call = [](TieCall& c) -> TieReply {
       TeraResult* r = c.obj<TeraResult>("obj");
       const char* copy = r->arena.arena.attach(c.s("string"));
       return r->add(c.i("value"), new TeraCand(static_cast<uint32_t>(c.i("info")), copy));
     }},
    {.name = "TeraResult::print",
     .args = {tie_obj<TeraResult>("obj"), tie_help("Prints a result structure.")},
     .call = [](TieCall& c) -> TieReply { return c.obj<TeraResult>("obj")->print(nullptr); }},
    {.name = "TeraResult::get_query",
     .args = {tie_obj<TeraResult>("obj"), tie_help("Returns the query string as a TeraQuery.")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       TeraResult* r = c.obj<TeraResult>("obj");
       return TieReply(r->query, r);
     },
     .answer_type = tie_type_name<TeraQuery*>()},
    {.name = "TeraResult::get_string",
     .args = {tie_obj<TeraResult>("obj"),
              tie_help("Returns the query string stored\nin the structure when created.")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       return static_cast<const char*>(c.obj<TeraResult>("obj")->query_string);
     }},
    {.name = "TeraResult::num_cands",
     .args = {tie_obj<TeraResult>("obj"), tie_help("Returns the number of all candidates.")},
     .call = [](TieCall& c) -> TieReply { return c.obj<TeraResult>("obj")->get_num_cands(); }},
    {.name = "TeraResult::qualities",
     .args = {tie_obj<TeraResult>("obj"),
              tie_help("Returns a list of candidate groups with\nadditional info about the "
                       "quality,\nlike the number of candidates.")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply { return tera_qualities(c.obj<TeraResult>("obj")); }},
    {.name = "TeraResult::list",
     .args = {tie_obj<TeraResult>("obj", TieHandle::kRequired, TieHandle::kOwnedOnly),
              tie_help("This routine returns a list of the results.\nWARNING: If this method is "
                       "called once, the original TeraResult object is destroyed!"),
              tie_flag("-limit", 0)},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply { return result2list(c.obj<TeraResult>("obj"), c.flags); }},
    {.name = "TeraResult::merge_unresolved",
     .args = {tie_obj<TeraResult>("obj"), tie_obj<TeraResult>("first"),
              tie_obj<TeraResult>("second"),
              tie_help("This routine merges two unresolved results into a new one,\nremoving "
                       "duplicates,taking the best of multiple hits.\nCareful! This routine calls "
                       "high_first for both single results!")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraResult>("obj")->merge_unresolved(c.obj<TeraResult>("first"),
                                                         c.obj<TeraResult>("second"));
     }},
    {.name = "TeraResult::eval",
     .args = {tie_obj<TeraResult>("obj"), tie_obj<TeraInsert>("set"),
              tie_help("If result matches, insert candidate into the BigTree.")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraResult>("obj")->eval(c.obj<TeraInsert>("set"));
     }},

    // ---- TeraQuery
    {.name = "TeraQuery",
     .args = {tie_help("Private constructor for TeraQuery cannot be called")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply { return static_cast<const void*>(nullptr); },
     .answer_type = tie_type_name<TeraQuery*>(),
     .timer = "TeraQuery_priv"},
    {.name = "TeraQuery::ident",
     .args = {tie_obj<TeraQuery>("ident", TieHandle::kRequired, kAnyQuery)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return c.obj<TeraQuery>("ident"); },
     .answer_type = tie_type_name<TeraQuery*>()},
    // A query the script owns loses the script's reference; one lent by a result is only
    // forgotten, the result keeps it.
    {.name = "~TeraQuery",
     .args = {tie_obj<TeraQuery>("object", TieHandle::kRequired, kAnyQuery)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       TeraQuery* q = c.obj<TeraQuery>("object");
       bool owned = tie_borrowed(q) == 0;
       tie_erase(q);
       if (owned) q->unref();
       return TieReply::none();
     }},
    {.name = "TeraQuery::edit_distance",
     .args = {tie_string("query"),
              tie_help("Factory for a TeraQuery object that can compare using different edit "
                       "distance algorithm variations"),
              tie_flag("-transpose", 1), tie_flag("-no_glob", 0),
              tie_choice("-mode", kTieModes, kOpt, nullptr),
              tie_choice("-model", kTieModels, kOpt, nullptr), tie_obj<TeraMap>("-map", kOpt)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       const TeraMap* map =
           c.obj<TeraMap>("-map") ? c.obj<TeraMap>("-map") : TeraMap::get_ident_map();
       TeraStandardQuery* query =
           new TieMapQuery(tie_map_share(map), c.s("query"), TeraEval::get_mode(c.s("-mode")),
                           TeraEval::get_model_enum(c.s("-model")), c.flags);
       return static_cast<const void*>(query);
     },
     .answer_type = tie_type_name<TeraStandardQuery*>()},
    {.name = "TeraQuery::compare",
     .args = {tie_obj<TeraQuery>("obj", TieHandle::kRequired, kAnyQuery), tie_string("string"),
              tie_help("Compare the string against the query and return quality.")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraQuery>("obj")->compare(c.s("string"));
     }},
    {.name = "TeraQuery::display",
     .args = {tie_obj<TeraQuery>("obj", TieHandle::kRequired, kAnyQuery), tie_string("string"),
              tie_help("Apply marking function to the string.")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraQuery>("obj")->display(c.s("string"), &c.h.pool);
     }},

    // ---- TeraInsert (no help texts)
    {.name = "TeraInsert",
     .args = {},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply { return new TeraInsert; },
     .answer_type = tie_type_name<TeraInsert*>(),
     .timer = "TeraInsert_new"},
    tie_ident_row<TeraInsert>("TeraInsert::ident"),
    {.name = "~TeraInsert",
     .args = {tie_obj<TeraInsert>("object", TieHandle::kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       tie_erase(c.obj<TeraInsert>("object"));
       delete c.obj<TeraInsert>("object");
       return TieReply::none();
     }},
    // The key's value is the id that `TeraResult::eval` gives its candidate.
    {.name = "TeraInsert::ins",
     .args = {tie_obj<TeraInsert>("obj"), tie_string("string"), tie_info("info")},
     .call = [](TieCall& c) -> TieReply {
       *c.obj<TeraInsert>("obj")->insert(c.s("string")) = c.i("info");
       return 0;
     }},
    // Its timer is the destructor's ("TeraInsert_del").
    {.name = "TeraInsert::del",
     .args = {tie_obj<TeraInsert>("obj"), tie_string("string")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraInsert>("obj")->destroy(c.s("string"));
     }},

    // ---- process-wide alias overlap
    {.name = "set_alias_overlap",
     .args = {tie_int("percentage"),
              tie_help("Set the minimum overlap percentage of query and candidate to trigger an "
                       "alias.\nThis is useful for preventing unexpected aliasing in COMPLETE "
                       "recall.")},
     .call = [](TieCall& c) -> TieReply {
       return TeraResult::set_alias_overlap(c.i("percentage"));
     }},
    {.name = "get_alias_overlap",
     .args = {tie_help("Get the minumum overlap percentage of query and candidate to trigger an "
                       "alias.")},
     .call = [](TieCall&) -> TieReply { return TeraResult::get_alias_overlap(); }},
};
TIE_ROWS(tie_result_module, kRows);

}  // namespace
