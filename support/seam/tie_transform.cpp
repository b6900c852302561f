#include "support/seam/tie_transform.h"

#include <tcl.h>

#include <memory>
#include <mutex>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/alias/dast_alias_gen.h"
#include "support/seam/tie_context.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_handle.h"
#include "support/tie/tie_snapshot.h"

// Last in the factory: built-in kinds (2) and the other script kinds (1) are asked first.
TieTransform TieTransform_proto_type;
TeraTransform::Factory TieTransform_factory(&TieTransform_proto_type, 0);

namespace {

// Holds the input in the free slot for one evaluation.
struct InputSlot {
  Tcl_Obj*& slot;
  InputSlot(Tcl_Obj*& slot, const char* text) : slot(slot) {
    slot = Tcl_NewStringObj(text, -1);
    Tcl_IncrRefCount(slot);
  }
  ~InputSlot() {
    Tcl_DecrRefCount(slot);
    slot = nullptr;
  }
};

}  // namespace

TieTransform::TieTransform(const char* descriptor) {
  if (descriptor) {
    descriptor_ = descriptor;
    has_descriptor_ = true;
  }
}

TieTransform::~TieTransform() {
  drop_words();
}

void TieTransform::drop_words() {
  for (Tcl_Obj* o : words_)
    if (o) Tcl_DecrRefCount(o);
  words_.clear();
}

int TieTransform::init() {
  drop_words();
  if (!has_descriptor_) return 0;
  tie_check_method_thread();
  std::lock_guard<std::recursive_mutex> held(tie_lock);
  Tcl_Interp* interp = tcl_interp();
  if (!interp) throw AceException(kNoInterp);
  const int n = tie_list_words(interp, descriptor_.c_str(), &words_);
  if (n < 0)
    throw AceException(kCodeError, "Transform '%s' is no Tcl list: %s", descriptor_.c_str(),
                       Tcl_GetStringResult(interp));
  // No command to call: the input would take the command's place.
  if (n == 0)
    throw AceException(kCodeError, "Transform '%s' names no command", descriptor_.c_str());
  words_.push_back(nullptr);
  return 0;
}

Tcl_Interp* TieTransform::ready(const char* condition, const char* text) const {
  tie_check_method_thread();
  Tcl_Interp* interp = tcl_interp();
  if (!interp) throw AceException(kNoInterp);
  if (words_.empty())
    throw AceException(condition, "Transforming string '%s' with function '%s'. Error String: '%s'",
                       text, has_descriptor_ ? descriptor_.c_str() : "",
                       "the transform is not initialised");
  return interp;
}

char* TieTransform::code(const char* text, AceAttach* arena) const {
  if (!text) return nullptr;
  Tcl_Interp* interp = ready(kCodeError, text);
  std::lock_guard<std::recursive_mutex> held(tie_lock);
  InputSlot input(words_.back(), text);
  if (Tcl_EvalObjv(interp, static_cast<int>(words_.size()), words_.data(), TCL_EVAL_GLOBAL) !=
      TCL_OK)
    throw AceException(kCodeError,
                       "Transforming string '%s' with function '%s'. Error String: '%s'", text,
                       descriptor_.c_str(), Tcl_GetStringResult(interp));
  char* result = arena->attach(Tcl_GetStringResult(interp));
  TieSnapShot::singletonObj.check_leaks(AceReporter::null());
  return result;
}

int TieTransform::code(const char* text, char*** results, AceAttach* arena) const {
  *results = nullptr;
  if (!text) return 0;
  Tcl_Interp* interp = ready(kListError, text);
  std::lock_guard<std::recursive_mutex> held(tie_lock);
  InputSlot input(words_.back(), text);
  if (Tcl_EvalObjv(interp, static_cast<int>(words_.size()), words_.data(), TCL_EVAL_GLOBAL) !=
      TCL_OK)
    throw AceException(kListError, "Transforming %s with %s", text, descriptor_.c_str());
  const char** elements = nullptr;
  int n = list2strings(interp, Tcl_GetObjResult(interp), &elements, arena);
  if (n > 0) {
    // The elements point into the result object, which the next evaluation replaces.
    char** copies = arena->alloc_array<char*>(n);
    for (int i = 0; i < n; ++i) copies[i] = arena->attach(elements[i]);
    *results = copies;
  }
  TieSnapShot::singletonObj.check_leaks(AceReporter::null());
  return n < 0 ? 0 : n;
}

int TieTransform::eval(const char* text) const {
  if (!text) return 0;
  Tcl_Interp* interp = ready(kEvalError, text);
  std::lock_guard<std::recursive_mutex> held(tie_lock);
  // Only the command word and the input; the prefix's further words stay as they are.
  Tcl_Obj* input = Tcl_NewStringObj(text, -1);
  Tcl_IncrRefCount(input);
  Tcl_Obj* objv[2] = {words_[0], input};
  int rc = Tcl_EvalObjv(interp, 2, objv, TCL_EVAL_GLOBAL);
  Tcl_DecrRefCount(input);
  if (rc != TCL_OK)
    throw AceException(kEvalError, "Error String: '%s'", Tcl_GetStringResult(interp));
  int value = 0;
  if (tie_get_int(nullptr, Tcl_GetObjResult(interp), &value) != TCL_OK) value = 0;
  TieSnapShot::singletonObj.check_leaks(AceReporter::null());
  return value;
}

int TieTransform::read(AceFile* file) {
  drop_words();
  AceAttach arena;
  const char* text = file->get_string(&arena);
  has_descriptor_ = text != nullptr;
  descriptor_ = text ? text : "";
  if (!has_descriptor_) return 0;
  // A file names the code: it runs only where the host trusts scripts.
  if (!DastAliasGenerator::trusted_scripts()) {
    AceReporter::use_default()->ev_wprintf(
        "Tcl transform '%s' read from a file is not run: scripts are not trusted\n",
        descriptor_.c_str());
    return 0;
  }
  return init();
}

int TieTransform::save(AceFile* file) const {
  file->put_string(descriptor());
  return 0;
}

int TieTransform::magic() const {
  static const int tag = magic_number("TIEX");
  return tag;
}

std::string TieTransform::names() const {
  return tcl_interp() ? "a Tcl command" : "";
}

TeraTransform* TieTransform::make(const char* name, const char*) {
  // Without a method interpreter this kind takes no name (the factory says which it knows).
  if (name && !tcl_interp()) return nullptr;
  auto made = std::make_unique<TieTransform>(name);
  try {
    made->init();
    // A name no command answers to is refused now, not at every later evaluation. A stored
    // transform (read, copy) is not asked: its command may be defined after it is loaded.
    if (name) {
      Tcl_CmdInfo info;
      if (!Tcl_GetCommandInfo(tcl_interp(), Tcl_GetString(made->words_[0]), &info)) return nullptr;
    }
  } catch (const AceException& e) {
    e.print(AceReporter::use_default());
    return nullptr;
  }
  return made.release();
}

TeraTransform* TieTransform::copy() const {
  auto made = std::make_unique<TieTransform>(descriptor());
  if (!words_.empty()) made->init();
  return made.release();
}

TieTransform* get_tie_transform(const char* descriptor) {
  auto made = std::make_unique<TieTransform>(descriptor);
  made->init();
  return made.release();
}
