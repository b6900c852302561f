// The difference appliers and the table completer of the module `tie_damo`, as rows of thin
// commands (tie_table.h) over kernel/damo. Every applier kind is a `DamoDiff` handle; the
// commands of one kind find the kind at run time and answer -1 for another. The main base of a
// relation applier or a completer is a `DastBase` handle: both take a reference of their own,
// so the script may delete its handle first.

#include <tcl.h>

#include "interface/pltie/tie_damo.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/damo/cascade/damo_relation_diff.h"
#include "kernel/damo/damo_diff.h"
#include "kernel/damo/damo_dimension_diff.h"
#include "kernel/damo/damo_table_completer.h"
#include "kernel/dast/build/dast_main_base.h"
#include "kernel/dast/field/dast_base.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_registry.h"

namespace {

constexpr int kRequired = TieHandle::kRequired;
constexpr int kOpt = TieHandle::kOptionValue;

// The key mask of an applier has one bit per field.
constexpr int kMaxKeyField = 63;

DamoDiff* diff(TieCall& c) {
  return c.obj<DamoDiff>("obj");
}

// The integers of list value `k` in the call's pool; their count, -1 for a value that is not a
// list of integers.
int ints_of(TieCall& c, TieName k, int** out) {
  *out = nullptr;
  return list2intarray(nullptr, c.tcl(k), out, &c.h.pool);
}

// An id list of an applier: integers, each a field of the key mask; a dimension applier needs
// one to cascade.
void check_ids(TieCall& c, TieName k, bool need_one) {
  int* ids = nullptr;
  const int n = ints_of(c, k, &ids);
  if (n < 0) {
    tie_refuse(c, k, "Not a list of integers:", "id_list");
    return;
  }
  for (int i = 0; i < n; ++i) {
    if (ids[i] < 0 || ids[i] > kMaxKeyField) {
      tie_refuse(c, k, "Key field index outside 0..63 in", "id_list");
      return;
    }
  }
  if (need_one && n == 0) tie_refuse(c, k, "No cascading key field in an empty", "id_list");
}

// The three constructors share their words: help, id_list, num_fields, purge, -implicit_delete.
template <class Kind>
TieRow diff_constructor(const char* name, const char* help, const char* timer, bool need_one) {
  return {.name = name,
          .args = {tie_help(help), tie_tcl("id_list"), tie_int("num_fields"), tie_int("purge"),
                   tie_int("-implicit_delete", kOpt, 1)},
          .answer = TieAnswer::kHandle,
          .call = [](TieCall& c) -> TieReply {
            int* ids = nullptr;
            const int n = ints_of(c, "id_list", &ids);
            DamoDiff* made =
                new Kind(ids, n, c.i("num_fields"), c.i("purge"), c.i("-implicit_delete"));
            return static_cast<const void*>(made);
          },
          .answer_type = tie_type_name<DamoDiff*>(),
          .timer = timer,
          .check = need_one ? +[](TieCall& c) { check_ids(c, "id_list", true); }
                            : +[](TieCall& c) { check_ids(c, "id_list", false); }};
}

#define DIFF_ARGS                                                                          \
  "(id_list)          key field indexes in key order (each below 64)\n"                    \
  "(num_fields)       number of fields of a data or difference line\n"                     \
  "(purge)            non-zero: purge\n"                                                   \
  "(-implicit_delete) non-zero (default): a key the differences name loses its records;\n" \
  "                   0: only a deletion removes them, other lines are added"

#define DIFF_OBJ tie_obj<DamoDiff>("obj")
#define REP tie_obj<AceReporter>("-rep", kOpt)

const TieRow kDiffRows[] = {
    diff_constructor<DamoDiff>(
        "DamoDiff", "Constructs an applier of difference files to data files.\n" DIFF_ARGS,
        "DamoDiff_new", false),
    diff_constructor<DamoDimensionDiff>(
        "create_damo_dimension_diff",
        "Constructs the applier of a dimension table (master or slave): it collects a\n"
        "cascading deletion for the relation table for every deletion it reads.\n"
        "The first key field is the one passed on.\n" DIFF_ARGS,
        "create_damo_dimension_diff", true),
    diff_constructor<DamoRelationDiff>(
        "create_damo_relation_diff",
        "Constructs the applier of a relation table, bound to the main base by\n"
        "init_relation_diff.\n" DIFF_ARGS,
        "create_damo_relation_diff", false),
    tie_ident_row<DamoDiff>("DamoDiff::ident"),
    {.name = "~DamoDiff",
     .args = {tie_obj<DamoDiff>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       tie_erase(c.obj<DamoDiff>("object"));
       delete c.obj<DamoDiff>("object");
       return TieReply::none();
     }},
    {.name = "DamoDiff::add_diff",
     .args = {DIFF_OBJ,
              tie_help("Reads the difference file diff; progress and messages go to -rep."),
              tie_string("diff"), REP},
     .call = [](TieCall& c) -> TieReply {
       return diff(c)->add_diff(c.s("diff"), c.obj<AceReporter>("-rep"));
     }},
    {.name = "DamoDiff::add_file",
     .args = {DIFF_OBJ,
              tie_help("Adds the next pair of an input data file and the output file of its\n"
                       "updated form (at most 32 pairs)."),
              tie_string("data_in"), tie_string("data_out")},
     .call = [](TieCall& c) -> TieReply {
       return diff(c)->add_file(c.s("data_in"), c.s("data_out"));
     }},
    {.name = "DamoDiff::set_del_file",
     .args = {DIFF_OBJ,
              tie_help("Sets the output file of deleted records; 1 when it was set already.\n"
                       "CAUTION: Calling this method overwrites the delete output file: it is\n"
                       "truncated to zero length."),
              tie_string("data_out")},
     .call = [](TieCall& c) -> TieReply { return diff(c)->set_del_file(c.s("data_out")); }},
    {.name = "DamoDiff::set_explicit_del_file",
     .args = {DIFF_OBJ,
              tie_help("Sets the output file of explicitly deleted records; 1 when it was set\n"
                       "already.\n"
                       "CAUTION: Calling this method overwrites the delete output file: it is\n"
                       "truncated to zero length."),
              tie_string("file")},
     .call = [](TieCall& c) -> TieReply { return diff(c)->set_explicit_del_file(c.s("file")); }},
    {.name = "DamoDiff::update",
     .args = {DIFF_OBJ,
              tie_help("Applies all differences read to all data file pairs and writes the "
                       "outputs.\nOn exit the object is 'used' and would need to be "
                       "reconfigured to rerun."),
              REP},
     .call = [](TieCall& c) -> TieReply { return diff(c)->update(c.obj<AceReporter>("-rep")); }},
    {.name = "DamoDiff::init_dimension_diff",
     .args = {DIFF_OBJ,
              tie_help("Sets the relation table of a dimension applier (-1 for another kind).\n"
                       "(table_name)          \"SLAVE\" in any letter case: a slave table, else "
                       "a master table\n"
                       "(num_relation_fields) number of fields of a relation-table line\n"
                       "(id_list)             indexes of the relation table's id fields"),
              tie_string("table_name"), tie_int("num_relation_fields"), tie_tcl("id_list")},
     .call = [](TieCall& c) -> TieReply {
       int* ids = nullptr;
       const int n = ints_of(c, "id_list", &ids);
       auto* dimension = dynamic_cast<DamoDimensionDiff*>(diff(c));
       if (!dimension) return -1;
       return dimension->init(c.s("table_name"), c.i("num_relation_fields"), ids, n);
     },
     .check =
         [](TieCall& c) {
           int* ids = nullptr;
           if (ints_of(c, "id_list", &ids) < 0)
             tie_refuse(c, "id_list", "Not a list of integers:", "id_list");
         }},
    {.name = "DamoDiff::add_cascading_deletions",
     .args = {DIFF_OBJ,
              tie_help("Writes the collected cascading deletions of a dimension applier as\n"
                       "difference lines of the relation table and forgets them; the number of\n"
                       "lines (-1 for another kind). Nothing collected: no file, 0."),
              tie_string("cascading_file")},
     .call = [](TieCall& c) -> TieReply {
       auto* dimension = dynamic_cast<DamoDimensionDiff*>(diff(c));
       if (!dimension) return -1;
       return dimension->add_cascading_deletions(c.s("cascading_file"));
     }},
    {.name = "DamoDiff::init_relation_diff",
     .args = {DIFF_OBJ,
              tie_help("Binds a relation applier to the main base (-1 for another kind).\n"
                       "(main_base)       the base built from the completed tables\n"
                       "(num_master)      number of fields of the master table\n"
                       "(num_relation)    number of fields of the relation table\n"
                       "(master_join_idx) index of the master join field in the base\n"
                       "(slave_join_idx)  index of the slave join field in the base"),
              tie_obj<DastBase>("main_base"), tie_int("num_master"), tie_int("num_relation"),
              tie_int("master_join_idx"), tie_int("slave_join_idx")},
     .call = [](TieCall& c) -> TieReply {
       auto* relation = dynamic_cast<DamoRelationDiff*>(diff(c));
       if (!relation) return -1;
       return relation->init(c.obj<DastBase>("main_base"), c.i("master_join_idx"),
                             c.i("slave_join_idx"), c.i("num_master"), c.i("num_relation"));
     }},
    {.name = "DamoDiff::set_debug_file",
     .args = {DIFF_OBJ,
              tie_help("Names the debug file of a relation applier, closing one that is open\n"
                       "(-1 for another kind); it is opened at the first debug line."),
              tie_string("file")},
     .call = [](TieCall& c) -> TieReply {
       auto* relation = dynamic_cast<DamoRelationDiff*>(diff(c));
       if (!relation) return -1;
       relation->set_debug_file(c.s("file"));
       return 0;
     }},
    {.name = "DamoDiff::close_debug_file",
     .args = {DIFF_OBJ, tie_help("Closes the debug file of a relation applier (-1 for another "
                                 "kind).")},
     .call = [](TieCall& c) -> TieReply {
       auto* relation = dynamic_cast<DamoRelationDiff*>(diff(c));
       if (!relation) return -1;
       relation->close_debug_file();
       return 0;
     }},
};

// ---- the table completer

DamoTableCompleter* completer(TieCall& c) {
  return c.obj<DamoTableCompleter>("obj");
}

// The completers that have a main base: the kernel keeps it to itself.
TieDamoMarks& with_base() {
  static auto* w = new TieDamoMarks;
  return *w;
}

const char* none_if_empty(const char* text) {
  return text && *text ? text : nullptr;
}

#define COMPLETER_OBJ tie_obj<DamoTableCompleter>("obj")

const TieRow kCompleterRows[] = {
    {.name = "DamoTableCompleter",
     .args = {tie_string("-master_input", kOpt, nullptr),
              tie_string("-relation_input", kOpt, nullptr),
              tie_string("-slave_input", kOpt, nullptr), tie_int("-master_master_idx", kOpt, 0),
              tie_int("-master_relation_idx", kOpt, 0), tie_int("-slave_relation_idx", kOpt, 1),
              tie_int("-slave_slave_idx", kOpt, 0), tie_int("-num_master", kOpt, 0),
              tie_int("-num_relation", kOpt, 0), tie_int("-num_slave", kOpt, 0),
              tie_string("-join_type", kOpt, "inner"), tie_tcl("-relation_ids", kOpt),
              tie_string("-unknown_id", kOpt, DamoTableCompleter::kDefaultUnknownId),
              tie_int("-consolidate_relation", kOpt, 0)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       int* ids = nullptr;
       int n = 0;
       if (c.tcl("-relation_ids")) n = ints_of(c, "-relation_ids", &ids);
       if (n <= 0) ids = nullptr, n = 0;
       return static_cast<const void*>(new DamoTableCompleter(
           none_if_empty(c.s("-master_input")), none_if_empty(c.s("-relation_input")),
           none_if_empty(c.s("-slave_input")), c.i("-master_master_idx"),
           c.i("-master_relation_idx"), c.i("-slave_relation_idx"), c.i("-slave_slave_idx"),
           c.i("-num_master"), c.i("-num_relation"), c.i("-num_slave"), c.s("-join_type"), ids, n,
           none_if_empty(c.s("-unknown_id")), c.i("-consolidate_relation")));
     },
     .answer_type = tie_type_name<DamoTableCompleter*>(),
     .timer = "DamoTableCompleter_new",
     .check =
         [](TieCall& c) {
           int* ids = nullptr;
           if (c.tcl("-relation_ids") && ints_of(c, "-relation_ids", &ids) < 0)
             tie_refuse(c, "-relation_ids", "Not a list of integers:", "-relation_ids");
         }},
    tie_ident_row<DamoTableCompleter>("DamoTableCompleter::ident"),
    {.name = "~DamoTableCompleter",
     .args = {tie_obj<DamoTableCompleter>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       tie_erase(c.obj<DamoTableCompleter>("object"));
       with_base().forget(c.obj<DamoTableCompleter>("object"));
       delete c.obj<DamoTableCompleter>("object");
       return TieReply::none();
     }},
    // The completer takes its own reference through the adapter; the adapter's goes at once.
    {.name = "DamoTableCompleter::set_main_base",
     .args = {COMPLETER_OBJ, tie_obj<DastBase>("main_base")},
     .call = [](TieCall& c) -> TieReply {
       auto* main = new DastMainBase(c.obj<DastBase>("main_base"));
       completer(c)->set_main_base(main);
       main->release();
       with_base().add(completer(c));
       return 0;
     }},
    {.name = "DamoTableCompleter::run",
     .args = {COMPLETER_OBJ, REP},
     .call = [](TieCall& c) -> TieReply { return completer(c)->run(c.obj<AceReporter>("-rep")); },
     .timer = "DamoTableCompleter_run"},
    {.name = "DamoTableCompleter::dump_delset",
     .args = {COMPLETER_OBJ, tie_string("filename"), REP},
     .call = [](TieCall& c) -> TieReply {
       return completer(c)->dump_delset(c.s("filename"), c.obj<AceReporter>("-rep"));
     }},
    // Without a main base the deleted keys have nothing to be looked up in: refused as the
    // deletion set is.
    {.name = "DamoTableCompleter::delete_entries",
     .args = {COMPLETER_OBJ, REP, tie_string("-master_del_file", kOpt, nullptr),
              tie_string("-relation_del_file", kOpt, nullptr),
              tie_string("-slave_del_file", kOpt, nullptr)},
     .call = [](TieCall& c) -> TieReply {
       AceReporter* rep = c.obj<AceReporter>("-rep");
       if (!with_base().has(completer(c))) {
         AceReporter::of(rep)->ev_wprintf("Cannot dump deletion set: No main base specified\n");
         return -1;
       }
       return completer(c)->delete_entries(none_if_empty(c.s("-master_del_file")),
                                           none_if_empty(c.s("-relation_del_file")),
                                           none_if_empty(c.s("-slave_del_file")), rep);
     }},
};

TIE_ROWS(tie_damo_module, kDiffRows);
TIE_ROWS(tie_damo_module, kCompleterRows);

}  // namespace
