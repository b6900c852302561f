#pragma once
// Command modules. Every source file that offers Tcl commands owns one module; its static
// initialisers enter each command twice, under its name and as the "Tie::" twin that answers
// with the command's signature (or, given "??", its usage text). `alive` later creates every
// entry as a Tcl command in an interpreter and `cancel` removes them again. A module is alive
// in every interpreter that asked for it (on any thread); a deleted interpreter is forgotten.
//
//   TIE_MODULE(tie_file_module, tie_file);             // also tie_file::built/version/cancel
//   TIE_COMMAND(tie_file_module, "AceFile::close", cmd_AceFile_close);
//
// Entries are static and never removed; the module is constant-initialised, so entries of
// other files may be entered before or after its own file's initialisers ran.

#include <tcl.h>

#include <vector>

#include "support/tie/tie_handle.h"

class TieModule;

struct TieEntry {
  // Links the entry in front of `module`'s list and counts it.
  TieEntry(TieModule* module, Tcl_ObjCmdProc* function, const char* name, int line,
           ClientData client_data);

  TieEntry* next;
  Tcl_ObjCmdProc* function;
  const char* name;
  int line;
  ClientData client_data;  // null, TIE_TWIN, or a template instance's bound function
};

// Nothing throws but allocation.
class TieModule {
 public:
  constexpr TieModule(const char* name, const char* file) : name(name), file(file) {}

  // Creates every entry as a command of `interp`; the number created. 0, creating nothing,
  // for a null interpreter or one the module is alive in already.
  int alive(Tcl_Interp* interp);
  // Deletes the commands of every entry from `interp`; the number of entries, 0 when not
  // alive there.
  int cancel(Tcl_Interp* interp);
  // The same in every interpreter it is alive in; the entries of the last one, 0 for none.
  int cancel();
  // True while alive in `interp`.
  bool alive_in(const Tcl_Interp* interp) const;
  // The number of interpreters it is alive in.
  int interp_count() const;

  const char* name;
  const char* file;
  int count = 0;
  TieEntry* head = nullptr;
  std::vector<Tcl_Interp*>* interps = nullptr;  // made on the first `alive`, never freed
  TieModule* next_module = nullptr;             // the process's list of modules with entries
  bool listed = false;

 private:
  static void forget_interp(ClientData module, Tcl_Interp* interp);
};

// The module named `name` among those with at least one entry in the process (every module has
// its three standard commands), or null: a package finds its modules by name, so that one not
// built into the process is simply absent.
TieModule* tie_find_module(const char* name);

// Frees an owned object of a type that has no destructor command of its own name (a query a
// factory of another class makes, a detector, a method never handed to a base) when its
// interpreter is deleted or the process exits. One static per type, found by the exact name:
//
//   const TieDeleter query_deleter(tie_type_name<TeraStandardQuery*>(),
//                                  [](void* q) { static_cast<TeraStandardQuery*>(q)->unref(); });
struct TieDeleter {
  TieDeleter(const char* type_name, void (*free)(void*));
};

class TieCommand;

// The commands built (which 0), version (1) and cancel (2) of `module`.
int tie_module_command(TieModule* module, TieCommand* command, const char* built, int which,
                       ClientData client_data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
TieCommand* tie_module_command_state(const char* name);

#define TIE_CAT2(a, b) a##b
#define TIE_CAT(a, b) TIE_CAT2(a, b)

// Enters `function` under `name` (a string literal) and its "Tie::" twin.
#define TIE_COMMAND(module, name, function)                                                  \
  static TieEntry TIE_CAT(tie_entry_, __LINE__)(&module, function, name, __LINE__, nullptr); \
  static TieEntry TIE_CAT(tie_twin_, __LINE__)(&module, function, "Tie::" name, __LINE__, TIE_TWIN)

// Enters an instance `name` of a template command: `function` receives `bound` as its
// client data (the twin still gets TIE_TWIN).
#define TIE_INSTANCE(module, name, function, bound)                                   \
  static TieEntry TIE_CAT(tie_entry_, __LINE__)(&module, function, name, __LINE__,    \
                                                reinterpret_cast<ClientData>(bound)); \
  static TieEntry TIE_CAT(tie_twin_, __LINE__)(&module, function, "Tie::" name, __LINE__, TIE_TWIN)

#define TIE_MODULE_STANDARD(var, word, which)                                                \
  static int TIE_CAT(var##_cmd_, word)(ClientData cd, Tcl_Interp * interp, int objc,         \
                                       Tcl_Obj* const objv[]) {                              \
    static TieCommand* command = tie_module_command_state(var##_name_##word);                \
    return tie_module_command(&var, command, __DATE__ " " __TIME__, which, cd, interp, objc, \
                              objv);                                                         \
  }

// Defines module `var` named `module_name` (an identifier) with its three standard commands.
#define TIE_MODULE(var, module_name)                                                               \
  constinit TieModule var(#module_name, __FILE__);                                                 \
  static const char* const var##_name_built = #module_name "::built";                              \
  static const char* const var##_name_version = #module_name "::version";                          \
  static const char* const var##_name_cancel = #module_name "::cancel";                            \
  TIE_MODULE_STANDARD(var, built, 0)                                                               \
  TIE_MODULE_STANDARD(var, version, 1)                                                             \
  TIE_MODULE_STANDARD(var, cancel, 2)                                                              \
  static TieEntry var##_built_entry(&var, var##_cmd_built, #module_name "::built", __LINE__,       \
                                    nullptr);                                                      \
  static TieEntry var##_built_twin(&var, var##_cmd_built, "Tie::" #module_name "::built",          \
                                   __LINE__, TIE_TWIN);                                            \
  static TieEntry var##_version_entry(&var, var##_cmd_version, #module_name "::version", __LINE__, \
                                      nullptr);                                                    \
  static TieEntry var##_version_twin(&var, var##_cmd_version, "Tie::" #module_name "::version",    \
                                     __LINE__, TIE_TWIN);                                          \
  static TieEntry var##_cancel_entry(&var, var##_cmd_cancel, #module_name "::cancel", __LINE__,    \
                                     nullptr);                                                     \
  static TieEntry var##_cancel_twin(&var, var##_cmd_cancel, "Tie::" #module_name "::cancel",       \
                                    __LINE__, TIE_TWIN)
