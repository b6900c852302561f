// The module `tie_index`: the id-to-string table `TeraIndex`, built from the lines of a file or
// from a Tcl list, saved, loaded and read one entry at a time, as rows of thin commands over the
// kernel (tie_table.h); `TeraIndex::list_make`, which reads a list, is written out below them.

#include <tcl.h>

#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/tera/store/tera_index.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_define.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_option.h"
#include "support/tie/tie_registry.h"

TIE_MODULE(tie_index_module, tie_index);

namespace {

constexpr int kOpt = TieHandle::kOptionValue;
constexpr int kRequired = TieHandle::kRequired;

const TieRow kRows[] = {
    {.name = "TeraIndex",
     .args = {},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply { return new TeraIndex(0, 0); },
     .answer_type = tie_type_name<TeraIndex*>(),
     .timer = "TeraIndex_new"},
    tie_ident_row<TeraIndex>("TeraIndex::ident"),
    {.name = "~TeraIndex",
     .args = {tie_obj<TeraIndex>("object", kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       tie_erase(c.obj<TeraIndex>("object"));
       delete c.obj<TeraIndex>("object");
       return TieReply::none();
     }},
    // Another persisted class in the file is no table: no object, nothing registered.
    {.name = "TeraIndex::factory",
     .args = {tie_help("Create a new TeraIndex object by loading it from file\n"),
              tie_string("filename")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       AceWrap* read = AceWrap::factory(c.s("filename"), tie_type_name<TeraIndex*>());
       return static_cast<const void*>(static_cast<TeraIndex*>(read));
     },
     .answer_type = tie_type_name<TeraIndex*>()},
    {.name = "TeraIndex::make",
     .args = {tie_obj<TeraIndex>("obj"),
              tie_help("Makes the tera index structure from data in memory.\nThis takes a copy of "
                       "all string data."),
              tie_flag("-comp", 0), tie_obj<AceReporter>("-report", kOpt), tie_string("filename")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraIndex>("obj")->make(c.s("filename"), c.flags,
                                            c.obj<AceReporter>("-report"));
     }},
    {.name = "TeraIndex::dump",
     .args = {tie_obj<TeraIndex>("obj"), tie_help("Writes this object to the specified file name."),
              tie_obj<AceReporter>("-report", kOpt), tie_string("filename")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraIndex>("obj")->dump(c.s("filename"), c.obj<AceReporter>("-report"));
     }},
    {.name = "TeraIndex::load",
     .args = {tie_obj<TeraIndex>("obj"), tie_help("Loads a file with the given name."),
              tie_flag("-map", 0), tie_string("filename")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraIndex>("obj")->load(c.s("filename"), c.flags, AceReporter::use_default());
     }},
    {.name = "TeraIndex::get_size",
     .args = {tie_obj<TeraIndex>("obj"), tie_help("Gets the size of start array.")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       return static_cast<long long>(c.obj<TeraIndex>("obj")->numEntry);
     }},
    // A negative id is an id beyond every table: no string.
    {.name = "TeraIndex::get_line",
     .args = {tie_obj<TeraIndex>("obj"), tie_int("ind")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraIndex>("obj")->get_line(static_cast<uint32_t>(c.i("ind")), &c.h.pool);
     }},
};
TIE_ROWS(tie_index_module, kRows);

// The words left to read that are no option of the command.
int plain_words_left(TieHandle& h) {
  int n = 0;
  for (int i = h.position; i < h.objc; ++i)
    if (!h.options->find_option(Tcl_GetString(h.objv[i]))) ++n;
  return n;
}

}  // namespace

// The optional reporter stands before the list: a lone word is the list. A word that is no
// well-formed list is an argument error and leaves the table as it was.
TIE_DEFINE(tie_index_module, cmd_TeraIndex_list_make, "TeraIndex::list_make") {
  static int comp = 0;
  TeraIndex* table = h.handle_arg<TeraIndex>("obj", kRequired);
  TIE_HELP("Makes the tera index structure from a list of TCL strings.");
  static FlagOption comp_option(0, &comp, "-comp", &command.options);
  h.opt("-comp", &comp_option);
  h.eval();
  AceReporter* rep = nullptr;
  if (h.mode != TieHandle::kNormal || plain_words_left(h) > 1)
    rep = h.handle_arg<AceReporter>("rep", TieHandle::kOptional);
  const int at = h.position;
  Tcl_Obj* strings = h.arg("strings", kRequired, static_cast<Tcl_Obj*>(nullptr));
  Tcl_Obj** elements = nullptr;
  int count = 0;
  if (h.mode == TieHandle::kNormal && !h.error && strings &&
      Tcl_ListObjGetElements(nullptr, strings, &count, &elements) != TCL_OK) {
    h.position = at;
    h.error_cond("strings", "Not a well-formed list:");
  }
  if (h.done()) return h.error;
  auto** array = h.pool.alloc_array<const char*>(count > 0 ? count : 1);
  for (int i = 0; i < count; ++i) array[i] = tie_kernel_text(Tcl_GetString(elements[i]), &h.pool);
  tie_refuse_nul(array, count);
  return h.result(table->make(count, array, comp, 0, rep));
}
