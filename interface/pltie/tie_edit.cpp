// The module `tie_edit`: the error-tolerant edit index, its build from a word-list file, its
// files, entries, maps and sizes, and its recall, as rows of thin commands over the kernel
// (tie_table.h).
//
// Lifetimes. An index the script makes is held by shares (tie_shares.h): the script's handle is
// one, and every result recalled from it keeps another through its query (the query scores
// against the index's map), so `~TeraEdit` while results live only takes the index from the
// script. Its map and info map are lent: their handles are borrowed from the index's and go
// with it, the info map's also when a build or load replaces it. Resolved candidates get their
// own copies of the id lists they point at, so a later build or load of the index leaves
// results made before intact (a load of a phonetic index waits for its results: it would take
// the transform from under their queries).

#include <memory>

#include "interface/pltie/tie_keep.h"
#include "interface/pltie/tie_map.h"
#include "interface/pltie/tie_report.h"
#include "interface/pltie/tie_shares.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_snapshot.h"

TIE_MODULE(tie_edit_module, tie_edit);

namespace {

constexpr int kOpt = TieHandle::kOptionValue;
constexpr int kOptional = TieHandle::kOptional;
constexpr int kRequired = TieHandle::kRequired;

TieShares<const TeraEdit>& indexes() {
  static auto* s = new TieShares<const TeraEdit>;  // never destroyed: results may outlive it
  return *s;
}

TeraEdit* own(TeraEdit* index) {
  indexes().own(index);
  return index;
}

// What a result recalled from `index` needs of it beyond the call.
void keep_index(TeraResult* result, const TeraEdit* index) {
  tie_own_ids(result);
  tie_keep_owner(result, indexes().share(index));
}

// A build or load replaces the info map: its handle goes first.
void forget_info_map(const TeraEdit* index) {
  tie_erase(index->infoHandle.get());
}

// Build option bits of the flags.
enum BuildBit { kNoStrings, kCompact, kAllowAlt, kReverse };
// Recall option bits of the flags (TeraEval::RecallOption).
enum RecallBit { kNoGlob = 0, kTranspose = 1, kNoAlias = 2, kNoResolve = 3, kSegment = 5 };

// The index from a word-list file ("%08x\t%s" lines, ids read in the base of -base). A missing
// file throws the input's "File not found" before the index is touched; a build that fails
// leaves it empty, never half built.
int make_from_file(TieCall& c) {
  TeraEdit* index = c.obj<TeraEdit>("obj");
  AceFileInput input(c.s("filename"), 100000);
  TeraStandardReader reader(&input, c.i("-base"));
  forget_info_map(index);
  int rc;
  try {
    rc = index->make(&reader, c.obj<TeraMap>("-cfg"), c.i("-filter"), c.i("-refine"), c.flags,
                     c.i("-max"), c.obj<AceReporter>("-reporter"), nullptr);
  } catch (...) {
    index->clean();
    throw;
  }
  if (rc < 0) {
    index->clean();
    return rc;
  }
  return 0;
}

// One lookup into a new result; a failing recall frees it and answers no object. Without
// -report the recall reports nothing.
TieReply recall(TieCall& c) {
  const TeraEdit* index = c.obj<TeraEdit>("obj");
  TieReportOption report(c.h.interp, c.s("-report"));
  const TeraEval::Mode mode = TeraEval::get_mode(c.s("-mode"));
  const TeraEval::Model model = TeraEval::get_model_enum(c.s("-model"));
  const char* query = c.s("query") ? c.s("query") : "";
  auto result = std::make_unique<TeraResult>(query, c.i("-min_value"), c.i("-num_cand"),
                                             c.i("-max_dist"), nullptr);
  const int options = c.flags | c.i("-options");
  if (index->recall(result.get(), mode, model, c.i("-min_length"), c.i("-max_length"), options,
                    c.i("-orig_weight"), report.sends() ? report.get() : nullptr) < 0)
    return static_cast<const void*>(nullptr);
  keep_index(result.get(), index);
  return static_cast<const void*>(result.release());
}

const TieRow kRows[] = {
    {.name = "TeraEdit",
     .args = {tie_help("Creates an empty edit structure."), tie_obj<TeraMap>("cfg"), tie_eval(),
              tie_obj<TeraTransform>("transform", kOptional)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       return own(new TeraEdit(c.obj<TeraMap>("cfg"), c.obj<TeraTransform>("transform")));
     },
     .answer_type = tie_type_name<TeraEdit*>(),
     .timer = "TeraEdit_new"},
    tie_ident_row<TeraEdit>("TeraEdit::ident"),
    // The handle goes with the handles of the lent map and info map; the index itself when no
    // result reads it any more. An index the script holds no share of is only forgotten.
    {.name = "~TeraEdit",
     .args = {tie_obj<TeraEdit>("object", kRequired, TieHandle::kOwnedOnly)},
     .call = [](TieCall& c) -> TieReply {
       TeraEdit* index = c.obj<TeraEdit>("object");
       tie_erase(index);
       indexes().release(index);
       return 0;
     }},
    // Another persisted class in the file is no index: no object, nothing registered.
    {.name = "TeraEdit::factory",
     .args = {tie_help("Create a new TeraEdit object by loading it from file\n"),
              tie_string("filename")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       AceWrap* read = AceWrap::factory(c.s("filename"), tie_type_name<TeraEdit*>());
       return own(static_cast<TeraEdit*>(read));
     },
     .answer_type = tie_type_name<TeraEdit*>()},
    // Entry numbers beyond the index, negative ones too, have no string.
    {.name = "TeraEdit::get_entry",
     .args = {tie_obj<TeraEdit>("obj"),
              tie_help("Gets the string associated with an index entry.\nNote that the STRING "
                       "flag must have been set (explicitly or implicitly)\nin the build options "
                       "to use this call.\nIf there is a preCode structure then the REVERSE flag "
                       "is also needed."),
              tie_int("entry")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraEdit>("obj")->get_entry(static_cast<unsigned>(c.i("entry")), &c.h.pool);
     }},
    // Needs the reverse of the info map (a build with -reverse); without it no id has a string.
    {.name = "TeraEdit::get_string",
     .args = {tie_obj<TeraEdit>("obj"),
              tie_help("This routine extracts the string that corresponds to the given index\n"
                       "directly from the automaton by traversing the transitions again."),
              tie_int("idx")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraEdit>("obj")->get_string(static_cast<unsigned>(c.i("idx")), &c.h.pool);
     }},
    {.name = "TeraEdit::get_tera_map",
     .args = {tie_obj<TeraEdit>("obj"),
              tie_help("Gets the TeraMap in use.\nThe returned object should not be destroyed by "
                       "the user.")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       TeraEdit* index = c.obj<TeraEdit>("obj");
       return TieReply(&index->mapConfig, index);
     },
     .answer_type = tie_type_name<TeraMap*>()},
    // Writes only into a map the script made: a lent map is another object's, the debug map the
    // process's.
    {.name = "TeraEdit::get_map_config",
     .args = {tie_obj<TeraEdit>("obj"), tie_help("Get the map_config."),
              tie_obj<TeraMap>("map", kRequired, TieHandle::kOwnedOnly)},
     .call = [](TieCall& c) -> TieReply {
       TeraMap* map = c.obj<TeraMap>("map");
       if (!tie_map_writable(map)) return ACE_ERROR("tie_map_writable(map)", -1, -1);
       return map->copy(&c.obj<TeraEdit>("obj")->mapConfig);
     }},
    {.name = "TeraEdit::make_options",
     .args = {tie_help("function to collect all build flags in a single option"),
              tie_flag("-no_strings", kNoStrings), tie_flag("-compact", kCompact),
              tie_flag("-allow_alt", kAllowAlt), tie_flag("-reverse", kReverse)},
     .call = [](TieCall& c) -> TieReply { return c.flags; }},
    {.name = "TeraEdit::make",
     .args = {tie_obj<TeraEdit>("obj"),
              tie_help("Builds a TeraEdit structure using input from a file.\n"),
              tie_int("-filter", kOpt, 0), tie_int("-refine", kOpt, 0), tie_int("-base", kOpt, 16),
              tie_int("-max", kOpt, 0), tie_obj<TeraMap>("-cfg", kOpt),
              tie_obj<AceReporter>("-reporter", kOpt), tie_flag("-no_strings", kNoStrings),
              tie_flag("-compact", kCompact), tie_flag("-allow_alt", kAllowAlt),
              tie_flag("-reverse", kReverse), tie_string("filename")},
     .call = [](TieCall& c) -> TieReply { return make_from_file(c); }},
    {.name = "TeraEdit::dump",
     .args = {tie_obj<TeraEdit>("obj"),
              tie_help("Dumps a compiled structure onto disk for later use with load.\nWrites the "
                       "current state of a binary edit distance object can to file.\nWarning:\n- "
                       "This binary is only valid for systems with same endianess!\n- The "
                       "configuration must be equivalent before dumping and when loading."),
              tie_obj<AceReporter>("-report", kOpt), tie_string("filename")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraEdit>("obj")->dump(c.s("filename"), c.obj<AceReporter>("-report"));
     }},
    {.name = "TeraEdit::write_filter",
     .args = {tie_obj<TeraEdit>("obj"), tie_help(""), tie_string("filename")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraEdit>("obj")->write_filter(c.s("filename"));
     }},
    {.name = "TeraEdit::write",
     .args = {tie_obj<TeraEdit>("obj"), tie_int("-mode", kOpt, 0), tie_string("filename")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraEdit>("obj")->write(c.s("filename"), c.i("-mode"));
     }},
    {.name = "TeraEdit::stats",
     .args = {tie_obj<TeraEdit>("obj"),
              tie_help("This routine tests a compiled TeraEdit by running\nthrough all strings in "
                       "it by querying it\nand searching for the correct string in theresult and "
                       "returning some quality measure\n")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraEdit>("obj")->stats(AceReporter::use_default());
     }},
    // Each line reaches the -report command as its one argument; without it nothing is printed.
    {.name = "TeraEdit::print",
     .args = {tie_obj<TeraEdit>("obj"), tie_help("Print out some stats to stdout."),
              tie_string("-report", kOpt, nullptr)},
     .call = [](TieCall& c) -> TieReply {
       TieReportOption report(c.h.interp, c.s("-report"));
       return c.obj<TeraEdit>("obj")->print(report.get());
     }},
    // A failed load leaves the index as it was, its lent info map too. A load replaces the
    // phonetic transform, which the queries of results recalled before code their candidates
    // with: refused while they live.
    {.name = "TeraEdit::load",
     .args = {tie_obj<TeraEdit>("obj"),
              tie_help("Loads a structure from disk which was dumped before with dump.\nWarning:\n"
                       "- The system from which the binary is loaded must have the same endianess\n"
                       "as the sytem which executed dump!"),
              tie_flag("-map", 0), tie_string("filename")},
     .call = [](TieCall& c) -> TieReply {
       TeraEdit* index = c.obj<TeraEdit>("obj");
       if (index->phoneCoding && indexes().keepers(index) > 0)
         return ACE_REFUSE(-1,
                           "The index cannot be loaded while results recalled from it "
                           "live: their queries use its phonetic transform; delete them first");
       const void* lent = index->infoHandle.get();
       const int rc = index->load(c.s("filename"), c.flags ? AceWrap::kMap : AceWrap::kRead,
                                  AceReporter::use_default());
       if (rc >= 0) tie_erase(lent);
       return rc;
     }},
    // The ids now in the result may be the info map's: it gets its own copies.
    {.name = "TeraEdit::resolve",
     .args = {tie_obj<TeraEdit>("obj"), tie_help("Resolve this result."),
              tie_obj<TeraResult>("result")},
     .call = [](TieCall& c) -> TieReply {
       TeraResult* result = c.obj<TeraResult>("result");
       const int rc = c.obj<TeraEdit>("obj")->resolve(result);
       tie_own_ids(result);
       return rc;
     }},
    {.name = "TeraEdit::get_max_length",
     .args = {tie_obj<TeraEdit>("obj"), tie_help("Gets the length of the longest entry.")},
     .call = [](TieCall& c) -> TieReply { return c.obj<TeraEdit>("obj")->max_length(); }},
    {.name = "TeraEdit::get_info_handle",
     .args = {tie_obj<TeraEdit>("obj"), tie_help("Gets multiple infos.")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       TeraEdit* index = c.obj<TeraEdit>("obj");
       return TieReply(index->infoHandle.get(), index);
     },
     .answer_type = tie_type_name<AceIdMap*>()},
    {.name = "TeraEdit::get_num_entries",
     .args = {tie_obj<TeraEdit>("obj"), tie_help("Gets the number of entries.")},
     .call = [](TieCall& c) -> TieReply { return c.obj<TeraEdit>("obj")->num_entries(); }},
    {.name = "TeraEdit::memory",
     .args = {tie_obj<TeraEdit>("obj"),
              tie_help("Converts a list of mem_points into a hierarchical tcl list.\n"),
              tie_string("title")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       AceMemPoint* points = c.obj<TeraEdit>("obj")->memory_usage(c.s("title"));
       if (!points) return static_cast<Tcl_Obj*>(nullptr);
       return mem_point_to_list(c.h.interp, points, 0, 0);
     }},

    // ---- recall
    {.name = "TeraEdit::recall_options",
     .args = {tie_flag("-no_glob", kNoGlob), tie_flag("-transpose", kTranspose),
              tie_flag("-no_resolve", kNoResolve), tie_flag("-no_alias", kNoAlias),
              tie_flag("-segment", kSegment)},
     .call = [](TieCall& c) -> TieReply { return c.flags; }},
    {.name = "TeraEdit::recall",
     .args = {tie_obj<TeraEdit>("obj"),
              tie_help("The actual query routine.\nThe recall method is the richest recall method "
                       "and used for most purposes."),
              tie_choice("-mode", kTieModes, kOpt, "LEVENSHTEIN"),
              tie_choice("-model", kTieModels, kOpt, "UNION"), tie_int("-min_value", kOpt, 50),
              tie_int("-num_cand", kOpt, 250), tie_int("-min_length", kOpt, 0),
              tie_int("-max_length", kOpt, 0), tie_int("-max_dist", kOpt, 100),
              tie_int("-orig_weight", kOpt, 50), tie_string("-report", kOpt, nullptr),
              tie_flag("-no_glob", kNoGlob), tie_flag("-transpose", kTranspose),
              tie_flag("-no_resolve", kNoResolve), tie_flag("-segment", kSegment),
              tie_int("-options", kOpt, 0), tie_eval(), tie_string("query", kOptional, nullptr)},
     .answer = TieAnswer::kHandle,
     .call = recall,
     .answer_type = tie_type_name<TeraResult*>()},
};
TIE_ROWS(tie_edit_module, kRows);

}  // namespace
