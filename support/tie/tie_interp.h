#pragma once
// The library's own Tcl interpreters. `tie_create_interp` opens libtcl8.6.so at run time and
// creates a bare interpreter; it also starts the kernel's stub table on it, so it is the way in
// for every host that is not Tcl itself (the C++, Python and Java faces, the script engines):
//
//   Tcl_Interp* interp = tie_create_interp();       // throws AceException when Tcl is missing
//   TieInterp::eval(interp, "set x 1");
//
// `TieInterp` wraps an initialised interpreter with the `Tie` module alive; every failed
// evaluation throws an `AceException` with a fixed condition and the message
// "Error String: '<result>', Error Info: '<::errorInfo>'". Interpreters are used only by the
// thread that created them.

#include <tcl.h>

class AceAttach;

// Nothing throws but allocation.
class TieString {
 public:
  // A new string object of `text`, one reference held.
  explicit TieString(const char* text);
  ~TieString();
  TieString(const TieString&) = delete;
  TieString& operator=(const TieString&) = delete;

  Tcl_Obj* obj;
};

// Throws AceException where each call says (a failed source or evaluation, a missing variable); a
// null interpreter fails by value.
class TieInterp {
 public:
  // Creates, preserves and initialises an interpreter (through `tie_create_interp` when the
  // kernel's stub table is not started yet) and makes the `Tie` module alive in it. The
  // interpreter is never deleted by the wrapper, except when `Tcl_Init` fails: then it is
  // deleted and "Error initialising scripting\n" thrown.
  explicit TieInterp(const char* program_path = nullptr);
  ~TieInterp() = default;
  TieInterp(const TieInterp&) = delete;
  TieInterp& operator=(const TieInterp&) = delete;

  [[noreturn]] void throw_result(const char* condition) const;
  [[noreturn]] static void throw_result(Tcl_Interp* interp, const char* condition);

  // -1 for a null interpreter; 0, or throws "Error sourcing tcl file\n".
  [[nodiscard]] static int source(Tcl_Interp* interp, const char* file, const char* directory);
  // Global evaluation; 0, or throws "Error evaluating command\n". -1 for a null interpreter.
  [[nodiscard]] int eval(const TieString& script) { return eval(interp, script); }
  int eval(const char* script) { return eval(interp, script); }
  [[nodiscard]] static int eval(Tcl_Interp* interp, const TieString& script);
  [[nodiscard]] static int eval(Tcl_Interp* interp, const char* script);
  int set_val(const char* name, const char* value);
  int set_val(const TieString& name, const char* value);
  // The variable's value copied into `arena`; throws when the variable does not exist.
  char* get_val(const char* name, AceAttach* arena);
  char* get_val(const TieString& name, AceAttach* arena);
  // Registers `object` under `type_name` and sets the variable to its handle.
  int set_obj(const char* name, const char* type_name, const void* object);

  Tcl_Interp* interp;

  static bool exe_found;
};

// Keeps an interpreter and a list object alive while a command collects values into the list.
// Nothing throws but allocation.
class AppendArg {
 public:
  explicit AppendArg(Tcl_Interp* interp);
  ~AppendArg();
  AppendArg(const AppendArg&) = delete;
  AppendArg& operator=(const AppendArg&) = delete;

  Tcl_Interp* interp;
  Tcl_Obj* list;
};

// A new bare interpreter of the run-time loaded libtcl8.6.so, with the kernel's stub table
// started on it. Throws AceException "Couldn't load TCL 8.6 implementation" when the library
// or one of its entry points is missing, or the interpreter offers no Tcl 8.6 stubs.
Tcl_Interp* tie_create_interp();
// The same from the library `library` (a name for dlopen), which is opened for this call only.
Tcl_Interp* tie_create_interp_from(const char* library);
