// The test extension of the Tcl package: a few commands declared in the package's table form
// that the package's own commands cannot show (exceptions of every kind, negative answers,
// parts lent by another object, report options, the template blocks that fill combinations and
// free-form configurations). `load <library> Pltietest` after the package.

#include <dlfcn.h>
#include <tcl.h>

#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "interface/pltie/tie_combination.h"
#include "interface/pltie/tie_damo.h"
#include "interface/pltie/tie_flexform.h"
#include "interface/pltie/tie_report.h"
#include "interface/pltie/tie_session_result.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_crypto.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_input.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/result/dare_result_array.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/tera/result/tera_result.h"
#include "support/seam/script_engine/script_engine.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_types.h"

TIE_MODULE(pltie_test_module, pltie_test);

// An object whose freeing leaves a trace: a line appended to the file it was made with, so that
// a test counts what the package freed after the process that made the objects has ended.
TIE_TYPE_NAME(PltieProbe, 10);
class PltieProbe {
 public:
  explicit PltieProbe(const char* path) : path_(path ? path : "") {}
  ~PltieProbe() {
    if (FILE* f = std::fopen(path_.c_str(), "a")) {
      std::fputs("freed\n", f);
      std::fclose(f);
    }
  }
  PltieProbe(const PltieProbe&) = delete;
  PltieProbe& operator=(const PltieProbe&) = delete;

 private:
  std::string path_;
};

namespace {

// Results lent by another result: they stay the test's and go at exit.
std::vector<std::unique_ptr<TeraResult>>& lent() {
  static std::vector<std::unique_ptr<TeraResult>> results;
  return results;
}

const TieRow kRows[] = {
    // PltieProbe path: a probe that appends "freed" to `path` when it is freed.
    {.name = "PltieProbe",
     .args = {tie_string("path")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return TieReply(new PltieProbe(c.s("path"))); },
     .answer_type = tie_type_name<PltieProbe*>()},
    {.name = "~PltieProbe",
     .args = {tie_obj<PltieProbe>("object", TieHandle::kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       PltieProbe* probe = c.obj<PltieProbe>("object");
       tie_erase(probe);
       delete probe;
       return TieReply::none();
     }},
    // pltie_test_throw ace|bad_alloc|std|other
    {.name = "pltie_test_throw",
     .args = {tie_string("kind"), tie_help("Throws the exception named.")},
     .call = [](TieCall& c) -> TieReply {
       std::string kind = c.s("kind");
       if (kind == "ace") throw AceException("TEST_CONDITION", "thrown by %s", "the test");
       if (kind == "bad_alloc") throw std::bad_alloc();
       if (kind == "std") throw std::runtime_error("a standard failure");
       if (kind == "other") throw 42;
       return 0;
     }},
    {.name = "pltie_test_code",
     .args = {tie_int("code")},
     .call = [](TieCall& c) -> TieReply { return c.i("code"); }},
    {.name = "pltie_test_code_unchecked",
     .args = {tie_int("code")},
     .call = [](TieCall& c) -> TieReply { return c.i("code"); },
     .error_switch = false},
    // A new result lent by `parent`.
    {.name = "pltie_test_lend",
     .args = {tie_obj<TeraResult>("parent")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       lent().push_back(std::make_unique<TeraResult>("lent", 0, 10, 255, nullptr));
       return TieReply(lent().back().get(), c.obj<TeraResult>("parent"));
     },
     .answer_type = tie_type_name<TeraResult*>()},
    // Takes `result` over: the test owns it from now on.
    {.name = "pltie_test_take",
     .args = {tie_obj<TeraResult>("result", TieHandle::kRequired,
                                  TieHandle::kOwnedOnly | TieHandle::kTakenOver)},
     .call = [](TieCall& c) -> TieReply {
       lent().emplace_back(c.obj<TeraResult>("result"));
       return 0;
     }},
    // Reports `line` on the reporter of the -report option; answers 0.
    {.name = "pltie_test_report",
     .args = {tie_string("line"), tie_string("-report", TieHandle::kOptionValue, nullptr)},
     .call = [](TieCall& c) -> TieReply {
       TieReportOption reporter(c.h.interp, c.s("-report"));
       reporter.get()->print(c.s("line"));
       return reporter.sends() ? 1 : 0;
     }},
    // Reads `block` into the configuration or combination as a session template's block is
    // read: output fields are the base's fields, inputs stay unresolved. The kernel's answer.
    {.name = "pltie_test_flex_block",
     .args = {tie_obj<DareFlexConfig>("config"), tie_obj<DastBase>("base"), tie_string("block")},
     .call = [](TieCall& c) -> TieReply {
       AceBufferInput input(c.h.pool.attach(c.s("block")));  // the reader writes into its text
       return c.obj<DareFlexConfig>("config")->configure(&input, c.obj<DastBase>("base"), nullptr,
                                                         nullptr);
     }},
    {.name = "pltie_test_combination_block",
     .args = {tie_obj<DastCombination>("combination"), tie_obj<DastBase>("base"),
              tie_string("block")},
     .call = [](TieCall& c) -> TieReply {
       AceBufferInput input(c.h.pool.attach(c.s("block")));
       return c.obj<DastCombination>("combination")
           ->configure(&input, c.obj<DastBase>("base"), nullptr, nullptr);
     }},
    // A new result of two fields with a candidate of field 0 and a suggestion: the script's.
    {.name = "pltie_test_full_result",
     .args = {},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply {
       auto* r = new DastResult(2, 0, 255, 10);
       auto* alts = dast_array_new<DastCandidate>(1);
       alts[0].set(200, "anna", DastStatus::GREEN, 1);
       if (r->set_field_alts(1, alts, 0, 1) < 0 || r->add_suggs(1, 0) < 0) {
         delete r;
         return TieReply(static_cast<const void*>(nullptr));
       }
       return TieReply(static_cast<const void*>(r));
     },
     .answer_type = tie_type_name<DastResult*>()},
    // The first candidate (of the focus field), suggestion or status entry of `result`, lent
    // by the result.
    {.name = "pltie_test_lend_cand",
     .args = {tie_obj<DastResult>("result")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       return TieReply(c.obj<DastResult>("result")->get_alt(0), c.obj<DastResult>("result"));
     },
     .answer_type = tie_type_name<DastCandidate*>()},
    {.name = "pltie_test_lend_sugg",
     .args = {tie_obj<DastResult>("result")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       return TieReply(c.obj<DastResult>("result")->get_sugg(0), c.obj<DastResult>("result"));
     },
     .answer_type = tie_type_name<DastSuggestion*>()},
    {.name = "pltie_test_lend_status",
     .args = {tie_obj<DastResult>("result")},
     .answer = TieAnswer::kBorrowed,
     .call = [](TieCall& c) -> TieReply {
       return TieReply(c.obj<DastResult>("result")->get_field_status(0),
                       c.obj<DastResult>("result"));
     },
     .answer_type = tie_type_name<DastStatus*>()},
    // Gives a suggestion the record id `id` (the low 32 bits), which no script can set.
    {.name = "pltie_test_set_record_id",
     .args = {tie_obj<DastSuggestion>("sugg"), tie_wide("id")},
     .call = [](TieCall& c) -> TieReply {
       c.obj<DastSuggestion>("sugg")->record_id = static_cast<uint32_t>(c.wide("id"));
       return 0;
     }},
};
TIE_ROWS(pltie_test_module, kRows);

// A stand-in Java engine for the open and close functions of an extraction: every call it
// gets is kept as {method args...}; a method whose name begins with "fail" throws as a failing
// Java call does.
struct StandInEngine {
  Tcl_Obj* calls = nullptr;
};

StandInEngine& stand_in() {
  static StandInEngine engine;
  return engine;
}

void stand_in_call(void* engine, const char* method, int count, const char* const* args) {
  auto* e = static_cast<StandInEngine*>(engine);
  Tcl_Obj* call = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, call, Tcl_NewStringObj(method, -1));
  for (int i = 0; i < count; ++i)
    Tcl_ListObjAppendElement(nullptr, call, Tcl_NewStringObj(args[i], -1));
  Tcl_ListObjAppendElement(nullptr, e->calls, call);
  if (std::string(method).rfind("fail", 0) == 0)
    throw AceException("java.lang.NoSuchMethodError", "%s", method);
}

const TieRow kDamoRows[] = {
    // The stand-in engine as a JieEngine handle; its calls start afresh.
    {.name = "pltie_test_java_engine",
     .args = {},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply {
       StandInEngine& e = stand_in();
       if (e.calls) Tcl_DecrRefCount(e.calls);
       e.calls = Tcl_NewListObj(0, nullptr);
       Tcl_IncrRefCount(e.calls);
       tie_damo_set_java_call(stand_in_call);
       return static_cast<const void*>(&e);
     },
     .answer_type = tie_type_name<JieEngine*>()},
    // Keeps the shared library `name` loaded to the process's end, so that the leak check
    // can name its frames. 1 when it is loaded.
    {.name = "pltie_test_keep_library",
     .args = {tie_string("name")},
     .call = [](TieCall& c) -> TieReply {
       return dlopen(c.s("name"), RTLD_NOW | RTLD_NODELETE) != nullptr ? 1 : 0;
     }},
    // Prints the text on the process's scripting reporter, as scripts do.
    {.name = "pltie_test_scripting_say",
     .args = {tie_string("text")},
     .call = [](TieCall& c) -> TieReply {
       return ScriptEngine::get_scripting_reporter()->printf_no_time("%s", c.s("text"));
     }},
    // The calls the stand-in engine got since it was handed out.
    {.name = "pltie_test_java_calls",
     .args = {},
     .answer = TieAnswer::kList,
     .call = [](TieCall&) -> TieReply {
       StandInEngine& e = stand_in();
       return e.calls ? Tcl_DuplicateObj(e.calls) : Tcl_NewListObj(0, nullptr);
     }},
    // A key pair of `bits` bits in the kernel's key files (private, then public); 0.
    {.name = "pltie_test_generate_keys",
     .args = {tie_string("private_file"), tie_string("public_file"), tie_int("bits")},
     .call = [](TieCall& c) -> TieReply {
       return AceCrypto::generate_keys(c.s("private_file"), c.s("public_file"), c.i("bits"));
     }},
    // The plaintext of a stored password under the private key file.
    {.name = "pltie_test_decrypt",
     .args = {tie_string("private_file"), tie_string("ciphertext")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       return AceCrypto::decrypt_password(c.s("private_file"), c.s("ciphertext"), &c.h.pool);
     }},
    // The number of references held on a base.
    {.name = "pltie_test_ref_count",
     .args = {tie_obj<DastBase>("base")},
     .call = [](TieCall& c) -> TieReply { return c.obj<DastBase>("base")->ref_count(); }},
};
TIE_ROWS(pltie_test_module, kDamoRows);

}  // namespace

extern "C" int Pltietest_Init(Tcl_Interp* interp) {
  if (!Tcl_InitStubs(interp, "8.6", 0) || !tie_init_stubs(interp)) return TCL_ERROR;
  pltie_test_module.alive(interp);
  return Tcl_PkgProvide(interp, "Pltietest", "1.0");
}
