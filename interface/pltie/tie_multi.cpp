// The module `tie_multi`: the multi-word record index, its build from a file of records, its
// files, exports and statistics, its recall of several (or single) words, and the generator of
// decomposition aliases from a query log, as rows of thin commands over the kernel
// (tie_table.h).
//
// Lifetimes as for the single-word indexes: the index is held by shares (tie_shares.h), the
// script's handle one of them, and every result recalled from it keeps another through its
// query (it scores record texts against the index's map and words), so `~TeraMulti` while
// results live only takes the index from the script. Resolved candidates own copies of their id
// lists. The map of `make -cfg` is kept as long as the index (a lent one as a copy): a build that
// fails leaves the index converting through it. A load replaces the single-word index, whose map
// the queries of live results read: it waits for them, and the lent map's handle goes before it.

#include <memory>
#include <vector>

#include "interface/pltie/tie_keep.h"
#include "interface/pltie/tie_map.h"
#include "interface/pltie/tie_report.h"
#include "interface/pltie/tie_shares.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/multi/tera_multi_alias.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_map.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_snapshot.h"

TIE_TYPE_NAME(TeraMultiAlias, 14);

TIE_MODULE(tie_multi_module, tie_multi);

namespace {

constexpr int kOpt = TieHandle::kOptionValue;
constexpr int kOptional = TieHandle::kOptional;
constexpr int kRequired = TieHandle::kRequired;

TieShares<const TeraMulti>& indexes() {
  static auto* s = new TieShares<const TeraMulti>;  // never destroyed: results may outlive it
  return *s;
}

// Frees an index when its last share goes, and after it every map a build was given (a query
// made after a failed build reads the map of that build).
struct FreeIndex {
  std::vector<std::shared_ptr<const TeraMap>> cfgs;
  void operator()(const TeraMulti* index) const { delete index; }
};

TeraMulti* own(TeraMulti* index) {
  indexes().own(index, FreeIndex{});
  return index;
}

// The map a build is given, kept as long as the index lives (tie_map_keep: a lent one by a
// copy); what the build is to read. Null: nothing new.
const TeraMap* keep_map(const TeraMulti* index, const TeraMap* map) {
  if (!map) return nullptr;
  std::shared_ptr<const TeraMulti> share = indexes().share(index);
  auto* free = std::get_deleter<FreeIndex>(share);
  if (!free) return map;
  if (free->cfgs.empty() || free->cfgs.back().get() != map) free->cfgs.push_back(tie_map_keep(map));
  return free->cfgs.back().get();
}

// What a result recalled from `index` needs of it beyond the call.
void keep_index(TeraResult* result, const TeraMulti* index) {
  tie_own_ids(result);
  tie_keep_owner(result, indexes().share(index));
}

// The map of the single-word index: the edit index's, else the automaton's; null for neither.
const TeraMap* single_map(const TeraMulti* index) {
  if (index->edit()) return &index->edit()->mapConfig;
  return index->automaton() ? index->automaton()->get_map() : nullptr;
}

// The separator character of a separator option: its first byte.
char first_char(const char* text) {
  return text ? text[0] : ' ';
}

// Build option bits of the flags (TeraMulti::kUniquify ...).
enum BuildBit { kUnique = 0, kInfo = 1, kFastSingle = 7 };

TieReply make(TieCall& c) {
  TeraMulti* index = c.obj<TeraMulti>("obj");
  const TeraMap* cfg = keep_map(index, c.obj<TeraMap>("-cfg"));
  return index->make(c.s("filename"), cfg, first_char(c.s("-separator")), c.i("-filter"),
                     c.i("-refine"), c.flags, c.s("-secondary"), c.i("-min_add"), c.i("-intervals"),
                     c.i("-freq_limit"), c.s("-single_alias_file"), c.s("-skip_file"),
                     c.s("-skip_export_file"), c.obj<AceReporter>("-report"));
}

// Recall option bits of the flags (MultiRecallOption).
enum RecallBit {
  kNoGlob = 0,
  kTranspose = 1,
  kSingle = 15,
  kExact = 16,
  kComplete = 17,
  kFullReeval = 20,
  kNoTeaser = 21,
};

// Always a new result (-result is read and left alone); single-word minimum from the result's
// less 15, edit bound 3, original weight 100, no completion markers, no reports.
TieReply recall(TieCall& c) {
  const TeraMulti* index = c.obj<TeraMulti>("obj");
  const int model = c.s("-model") ? TeraEval::get_model_enum(c.s("-model")) : TeraEval::SHORT;
  auto result = std::make_unique<TeraResult>(c.s("query"), c.i("-min_value"), c.i("-num_cand"),
                                             c.i("-max_dist"), nullptr);
  if (index->recall(result.get(), c.flags | c.i("-options"), model, nullptr, -1, 3, 100, nullptr) <
      0)
    return static_cast<const void*>(nullptr);
  keep_index(result.get(), index);
  return static_cast<const void*>(result.release());
}

const TieRow kRows[] = {
    // Another persisted class in the file is no index: no object, nothing registered.
    {.name = "TeraMulti::factory",
     .args = {tie_help("Create a new TeraMulti object by loading it from file\n"),
              tie_string("filename")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       AceWrap* read = AceWrap::factory(c.s("filename"), tie_type_name<TeraMulti*>());
       return own(static_cast<TeraMulti*>(read));
     },
     .answer_type = tie_type_name<TeraMulti*>()},
    {.name = "TeraMulti",
     .args = {tie_help("Create a multi word structure using a separator"), tie_flag("-use_auto", 0),
              tie_obj<TeraMap>("config"), tie_string("separator", kOptional, " "),
              tie_obj<TeraTransform>("transform", kOptional)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       return own(new TeraMulti(c.obj<TeraMap>("config"), first_char(c.s("separator")),
                                c.obj<TeraTransform>("transform"), c.flags != 0));
     },
     .answer_type = tie_type_name<TeraMulti*>(),
     .timer = "TeraMulti_new"},
    tie_ident_row<TeraMulti>("TeraMulti::ident"),
    // The handle goes with the lent map's; the index itself when no result reads it any more.
    {.name = "~TeraMulti",
     .args = {tie_obj<TeraMulti>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       TeraMulti* index = c.obj<TeraMulti>("object");
       tie_erase(index);
       indexes().release(index);
       return TieReply::none();
     }},
    {.name = "TeraMulti::make",
     .args = {tie_obj<TeraMulti>("obj"),
              tie_help("Compile this structure. Some parameters are set for you.\nAdditional "
                       "parameters are the length of the smallest word separated\nby the separator "
                       "from the constructor that shall produce an\nadditional access key to the "
                       "entry (min_add), a number in percent\nspecifying the portion of words that "
                       "shall contribute to the\nsorting parameter (intervals), and another "
                       "percentage\nthat indicates the minimum occurrence rate of a word in\norder "
                       "to count as a skip word (freq_limit).  The report\nparameter triggers the "
                       "generation of an info structure within the\nTeraMulti structure "
                       "equivalent to the other retrieval\nstructures. Other flags will be added "
                       "over time.  The other\nparameters filter and fine will simply be handed "
                       "through to the\ninternal TeraEdit structure, as the corresponding "
                       "parameters.\nPer default the third element of a result contains not the "
                       "info (record Id),\nso TeraMulti behaves different from TeraAuto and "
                       "TeraEdit.\nUse -info to put the recordID in the result structure as third "
                       "element."),
              tie_flag("-unique", kUnique), tie_flag("-info", kInfo),
              tie_flag("-fast_single", kFastSingle), tie_string("-separator", kOpt, " "),
              tie_string("-secondary", kOpt, nullptr),
              tie_string("-single_alias_file", kOpt, nullptr), tie_obj<TeraMap>("-cfg", kOpt),
              tie_int("-filter", kOpt, 4), tie_int("-refine", kOpt, 500),
              tie_int("-min_add", kOpt, 4), tie_int("-intervals", kOpt, 50),
              tie_int("-freq_limit", kOpt, 5), tie_obj<AceReporter>("-report", kOpt),
              tie_string("-skip_file", kOpt, nullptr),
              tie_string("-skip_export_file", kOpt, nullptr), tie_string("filename")},
     .call = make},
    {.name = "TeraMulti::dump",
     .args = {tie_obj<TeraMulti>("obj"),
              tie_help("Dumps a compiled structure onto disk for later use with load.\nWrites the "
                       "current state of a binary edit distance object can to file.\nWarning:\n"
                       "This binary is only valid for systems with same endianess!\nThe "
                       "configuration must be equivalent before dumping and when loading."),
              tie_obj<AceReporter>("-report", kOpt), tie_string("filename")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       return static_cast<long long>(
           c.obj<TeraMulti>("obj")->dump(c.s("filename"), c.obj<AceReporter>("-report")));
     }},
    // A file that cannot be opened is a negative answer, not an empty export.
    {.name = "TeraMulti::write",
     .args = {tie_obj<TeraMulti>("obj"),
              tie_help("Reconstructs ordered information,  or reconstructs information by the "
                       "line"),
              tie_string("filename"), tie_flag("-infos", 0)},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraMulti>("obj")->write(c.s("filename"), c.flags != 0);
     }},
    // With -infos every info of a word is a line of its own (the edit index's write mode 0),
    // without it one line per word with its count of infos (mode 1).
    {.name = "TeraMulti::words",
     .args = {tie_obj<TeraMulti>("obj"),
              tie_help("Reconstructs ordered information,\nor reconstructs information by the "
                       "line(simple words)"),
              tie_flag("-infos", 0), tie_string("filename")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraMulti>("obj")->words(c.s("filename"), c.flags != 0 ? 0 : 1);
     }},
    // Each line reaches the -report command as its one argument; without it nothing is printed.
    {.name = "TeraMulti::stat",
     .args = {tie_obj<TeraMulti>("obj"), tie_help("Writes various stats to stdout."),
              tie_string("-report", kOpt, nullptr)},
     .call = [](TieCall& c) -> TieReply {
       TieReportOption report(c.h.interp, c.s("-report"));
       return c.obj<TeraMulti>("obj")->stat(report.get());
     }},
    {.name = "TeraMulti::recall",
     .args = {tie_obj<TeraMulti>("obj"),
              tie_help("The main recall method.\nThe info stored with the single word candidate "
                       "is the length of the interval\nlist that will be used in queries without "
                       "the single option.\nPer default the third element of a result contains "
                       "not the info (record Id),\nso TeraMulti behaves different from TeraAuto "
                       "and TeraEdit. Use TeraMulti::make -info\nto store the record ID in "
                       "TeraMulti.\nIf you want to use -phonetics use the constructor with a "
                       "TeraTransform argument\nto create the TeraMulti object."),
              tie_choice("-model", kTieModels, kOpt, nullptr), tie_int("-min_value", kOpt, 150),
              tie_int("-num_cand", kOpt, 100), tie_int("-max_dist", kOpt, 70),
              tie_obj<TeraResult>("-result", kOpt), tie_flag("-no_glob", kNoGlob),
              tie_flag("-transpose", kTranspose), tie_flag("-reeval", kFullReeval),
              tie_flag("-no_teaser", kNoTeaser), tie_flag("-exact", kExact),
              tie_flag("-single", kSingle), tie_flag("-complete", kComplete),
              tie_int("-options", kOpt, 0), tie_eval(), tie_string("query", kOptional, nullptr)},
     .answer = TieAnswer::kHandle,
     .call = recall,
     .answer_type = tie_type_name<TeraResult*>()},
    {.name = "TeraMulti::get_tera_map",
     .args = {tie_obj<TeraMulti>("obj"),
              tie_help("Gets the TeraMap in use.\nThe returned object should not be destroyed by "
                       "the user.")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       TeraMulti* index = c.obj<TeraMulti>("obj");
       return TieReply(single_map(index), index);
     },
     .answer_type = tie_type_name<TeraMap*>()},
    {.name = "TeraMulti::get_sep",
     .args = {tie_obj<TeraMulti>("obj"), tie_help("Gets the primary splitting of strings.")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       auto* text = static_cast<char*>(c.h.pool.alloc(2));
       text[0] = c.obj<TeraMulti>("obj")->separator;
       text[1] = 0;
       return static_cast<const char*>(text);
     }},
    // A failed load leaves the index as after construction.
    {.name = "TeraMulti::load",
     .args = {tie_obj<TeraMulti>("obj"),
              tie_help("Loads a binary compiled structure into memory.\nA previous state of a "
                       "binary edit distance object can be restored from file.\nWarning:\nThis "
                       "binary is only valid for systems with same endianess!\nThe configuration "
                       "must be equivalent before dumping and when loading."),
              tie_flag("-map", 0), tie_string("filename")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       TeraMulti* index = c.obj<TeraMulti>("obj");
       if (indexes().keepers(index) > 0)
         return static_cast<long long>(ACE_ERROR("indexes().keepers(index) == 0", -1, -1));
       tie_erase(single_map(index));
       return static_cast<long long>(index->load(
           c.s("filename"), c.flags ? AceWrap::kMap : AceWrap::kRead, AceReporter::use_default()));
     }},
    {.name = "TeraMulti::memory",
     .args = {tie_obj<TeraMulti>("obj"),
              tie_help("Converts a list of mem_points into a hierarchical tcl list.\n"),
              tie_string("title")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       AceMemPoint* points = c.obj<TeraMulti>("obj")->memory_usage(c.s("title"));
       if (!points) return static_cast<Tcl_Obj*>(nullptr);
       return mem_point_to_list(c.h.interp, points, 0, 0);
     }},

    // ---- TeraMultiAlias (it copies its map)
    {.name = "TeraMultiAlias",
     .args = {tie_help("Creates decomposition aliases from multiple single words\nto a multiword "
                       "made of these single words.\nThe contents of the log file will be scanned "
                       "against the database and\nif a multiword spans over multiple words, it "
                       "will create an alias\n(add_seps)   Addition separators for word split in "
                       "log file.\n             Space will always be separator\n(max_edit)   "
                       "Maximum edit distance allowed for a word match. Default is exact only.\n"
                       "(min_qual)   Minimum quality for an approximate hit if edit distance is "
                       "not zero\n(penalty)    Alias penalty per split created by this alias.\n"
                       "(map)        The TeraMap to use for the scan automaton\n(log_file)   The "
                       "log file that contains the multiwords\n(alias_file) Output file. New "
                       "aliases will be appended to this file"),
              tie_string("-add_seps", kOpt, nullptr), tie_int("-max_edit", kOpt, 0),
              tie_int("-min_qual", kOpt, 255), tie_int("-penalty", kOpt, 5),
              tie_obj<TeraMap>("map"), tie_string("log_file"), tie_string("alias_file")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       return static_cast<const void*>(new TeraMultiAlias(
           c.obj<TeraMap>("map"), c.s("log_file"), c.s("alias_file"), c.i("-penalty"),
           c.s("-add_seps"), c.i("-max_edit"), c.i("-min_qual")));
     },
     .answer_type = tie_type_name<TeraMultiAlias*>(),
     .timer = "TeraMultiAlias_new"},
    tie_ident_row<TeraMultiAlias>("TeraMultiAlias::ident"),
    {.name = "~TeraMultiAlias",
     .args = {tie_obj<TeraMultiAlias>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       tie_erase(c.obj<TeraMultiAlias>("object"));
       delete c.obj<TeraMultiAlias>("object");
       return TieReply::none();
     }},
    {.name = "TeraMultiAlias::initialize",
     .args = {tie_obj<TeraMultiAlias>("obj"),
              tie_help("Initalizes the decomposition alias generator. Builds the internal "
                       "automaton.")},
     .call = [](TieCall& c) -> TieReply { return c.obj<TeraMultiAlias>("obj")->initialize(); }},
    {.name = "TeraMultiAlias::process_entry",
     .args = {tie_obj<TeraMultiAlias>("obj"), tie_help("Processes a single entry"),
              tie_string("line")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraMultiAlias>("obj")->process_entry(c.s("line"));
     }},
    // An alias file that cannot be written is a negative answer; nothing counts as written.
    {.name = "TeraMultiAlias::dump",
     .args = {tie_obj<TeraMultiAlias>("obj"),
              tie_help("Dump all new aliases that have appeared at least min_conf times"),
              tie_int("min_conf")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraMultiAlias>("obj")->dump(c.i("min_conf"));
     }},
};
TIE_ROWS(tie_multi_module, kRows);

}  // namespace
