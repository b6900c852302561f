#include "support/seam/tie_alias_gen.h"

#include <tcl.h>

#include <mutex>
#include <string>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/instant/dast_instant_aliases.h"
#include "support/seam/tie_context.h"
#include "support/tie/tie_handle.h"
#include "support/tie/tie_registry.h"
#include "support/tie/tie_snapshot.h"
#include "support/tie/tie_types.h"

TieAliasGenerator TieAliasGenerator_proto_type;
DastAliasScriptingGenerator::Factory TieAliasGenerator_factory = {nullptr,
                                                                  &TieAliasGenerator_proto_type, 0};

namespace {

const bool registered =
    DastAliasScriptingGenerator::register_factory(&TieAliasGenerator_factory) >= 0;

// Keeps the interpreter alive across an evaluation that may delete it.
struct Preserved {
  Tcl_Interp* interp;
  explicit Preserved(Tcl_Interp* i) : interp(i) { Tcl_Preserve(interp); }
  ~Preserved() { Tcl_Release(interp); }
};

// The configuration text as words appended to a script: each quoted as a list element, so
// brackets, dollars and braces in it stay data. A text that is no list goes in as one word.
std::string quoted_words(Tcl_Interp* interp, const char* text) {
  Tcl_Obj* list = Tcl_NewStringObj(text, -1);
  Tcl_IncrRefCount(list);
  int n = 0;
  Tcl_Obj** elements = nullptr;
  Tcl_Obj* quoted = nullptr;
  if (Tcl_ListObjGetElements(nullptr, list, &n, &elements) == TCL_OK) {
    quoted = Tcl_NewListObj(n, elements);
  } else {
    quoted = Tcl_NewListObj(1, &list);
  }
  Tcl_IncrRefCount(quoted);
  std::string out = Tcl_GetString(quoted);
  Tcl_DecrRefCount(quoted);
  Tcl_DecrRefCount(list);
  (void)interp;
  return out;
}

}  // namespace

TieAliasGenerator::TieAliasGenerator(const char* configure_cmd, const char* generate_cmd) {
  if (configure_cmd) {
    has_configure_ = true;
    configure_cmd_ = configure_cmd;
  }
  if (generate_cmd) {
    has_generate_ = true;
    generate_cmd_ = generate_cmd;
  }
}

TieAliasGenerator::~TieAliasGenerator() {
  drop_words();
}

void TieAliasGenerator::drop_words() {
  for (Tcl_Obj* o : words_)
    if (o) Tcl_DecrRefCount(o);
  words_.clear();
  slot_count_ = -1;
}

int TieAliasGenerator::init() {
  drop_words();
  if (!has_generate_ || !tcl_interp()) return -1;
  tie_check_method_thread();
  std::lock_guard<std::recursive_mutex> held(tie_lock);
  Tcl_Interp* interp = tcl_interp();
  const int n = tie_list_words(interp, generate_cmd_.c_str(), &words_);
  // No word: the handle would take the command's place.
  if (n <= 0) {
    drop_words();
    Tcl_ResetResult(interp);
    return -1;
  }
  words_.push_back(nullptr);  // the result handle
  words_.push_back(nullptr);  // the input
  slot_count_ = n + 2;
  return 0;
}

std::unique_ptr<DastAliasScriptingGenerator> TieAliasGenerator::make(const char* configure_cmd,
                                                                     const char* generate_cmd) {
  auto made = std::make_unique<TieAliasGenerator>(configure_cmd, generate_cmd);
  if (made->init() < 0) return nullptr;
  return made;
}

std::unique_ptr<DastAliasGenerator> TieAliasGenerator::clone() const {
  auto made = std::make_unique<TieAliasGenerator>(has_configure_ ? configure_cmd_.c_str() : nullptr,
                                                  has_generate_ ? generate_cmd_.c_str() : nullptr);
  if (made->init() < 0) return nullptr;
  return made;
}

int TieAliasGenerator::generate_aliases(const char* text, DastAliasResult* result,
                                        AceReporter* reporter) {
  tie_check_method_thread();
  Tcl_Interp* interp = tcl_interp();
  if (slot_count_ < 0 || !interp)
    throw AceException(kGenerateError, "Transforming %s with %s:\n%s", text ? text : "",
                       generate_cmd_.c_str(), "the generator is not initialised");
  std::lock_guard<std::recursive_mutex> held(tie_lock);
  Preserved keep(interp);
  DastAliasGenResult local(this);
  int64_t handle = 0;
  tie_declare_shared(tie_type_name<DastAliasGenResult*>(), &local, &handle);
  const int n = slot_count_;
  words_[n - 2] = Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(handle));
  words_[n - 1] = Tcl_NewStringObj(text ? text : "", -1);
  Tcl_IncrRefCount(words_[n - 2]);
  Tcl_IncrRefCount(words_[n - 1]);
  const int rc = Tcl_EvalObjv(interp, n, words_.data(), TCL_EVAL_GLOBAL);
  Tcl_DecrRefCount(words_[n - 2]);
  Tcl_DecrRefCount(words_[n - 1]);
  words_[n - 2] = words_[n - 1] = nullptr;
  // The handle dies with the call, whatever the procedure kept of it.
  tie_erase(&local);
  if (rc != TCL_OK)
    throw AceException(kGenerateError, "Transforming %s with %s:\n%s", text ? text : "",
                       generate_cmd_.c_str(), get_tcl_error_message());
  const int added = local.count;
  result->merge_results(&local);
  TieSnapShot::singletonObj.check_leaks(reporter ? reporter : AceReporter::null());
  return added;
}

int TieAliasGenerator::configure(const char* options, AceReporter* reporter) {
  if (!has_configure_ || configure_cmd_.empty()) return 0;
  tie_check_method_thread();
  Tcl_Interp* interp = tcl_interp();
  if (!interp)
    throw AceException(kConfigureError, "Executing '%s' Error String: '%s'", configure_cmd_.c_str(),
                       "Tcl interpreter not initialized.");
  std::lock_guard<std::recursive_mutex> held(tie_lock);
  Preserved keep(interp);
  const bool has_text = options && *options;
  const std::string shown = has_text ? configure_cmd_ + " " + options : configure_cmd_;
  const std::string script =
      has_text ? configure_cmd_ + " " + quoted_words(interp, options) : configure_cmd_;
  AceReporter::of(reporter)->printf("Configure tie alias generator with command: '%s'\n",
                                    shown.c_str());
  if (Tcl_EvalEx(interp, script.c_str(), static_cast<int>(script.size()), TCL_EVAL_GLOBAL) !=
      TCL_OK)
    throw AceException(kConfigureError, "Executing '%s' Error String: '%s'", shown.c_str(),
                       Tcl_GetStringResult(interp));
  int value = 0;
  if (tie_get_int(nullptr, Tcl_GetObjResult(interp), &value) != TCL_OK) value = 0;
  TieSnapShot::singletonObj.check_leaks(AceReporter::null());
  return value;
}
