#pragma once
// The per-call handle of every Tcl command. Built on the stack at the start of the call, it
// reads the call's words as the command body declares its arguments and options, one by one in
// the order of the command's syntax. The same declarations serve three modes:
//   normal     each declaration converts the next word; `check` then judges the call;
//   usage      each declaration appends one readable line to the interpreter result;
//   signature  each declaration appends one brace-enclosed element (a Tcl list).
// A "Tie::" twin of a command (client data TIE_TWIN) starts in signature mode, or in usage mode
// when its only argument is "??". A failed `check` switches to usage mode, and the body runs
// once more to append its usage lines after the error text (see tie_command.h for the loop).
//
// The result operations turn the kernel's answer into the Tcl result: negative codes, the
// unsigned all-ones value and missing results become Tcl errors with an errorCode list
// {TIE command ...}, whose result is the reason the kernel kept for the call's failure
// (ace_failure_reason) when it kept one; object handles go through the registry
// (tie_registry.h).
//
// Options (tie_option.h) live in a per-command static table, and their targets are statics of
// the command: every handle resets them to their defaults. A nested call of the same command
// (a script argument calling it again) therefore resets the options of the outer call; a
// command that evaluates scripts must copy its option values before doing so.

#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>

#include "kernel/ace/ace_attach.h"

class AceException;
class TieOption;
class TieOptionTable;

// Client data of a "Tie::" twin.
#define TIE_TWIN (reinterpret_cast<ClientData>(static_cast<intptr_t>(-1)))

// Nothing throws but allocation; the conversions record their errors in the handle, `exception`
// turns a kernel exception into the Tcl result.
class TieHandle {
 public:
  enum Mode { kNormal = 0, kUsage = 1, kSignature = 2 };
  enum Kind { kRequired = 0, kOptional = 1, kOptionValue = 2 };

  static constexpr int kLineBuffer = 1024;
  static constexpr int kCheckBuffer = 2048;
  static constexpr int kResultBuffer = 1000;
  static constexpr int kPrintBuffer = 10240;
  static constexpr int kMaxSugar = 100;

  // Resets every option of `options` (may be null) to its default, then picks the mode from
  // `client_data` and the words.
  TieHandle(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const char* name,
            TieOptionTable* options, ClientData client_data);
  // Lets go of the objects the call held (tie_registry.h, `tie_hold`) and gives the registry
  // its previous owner back.
  ~TieHandle();
  TieHandle(const TieHandle&) = delete;
  TieHandle& operator=(const TieHandle&) = delete;

  // For a template command called under its own name: switches to usage mode after the
  // header "Template type <name> call as <word 0> has the following arguments:".
  int temp();

  // Positional arguments (kind 0 required, 1 optional) and option values (kind 2). Each
  // returns the converted word, or `def` when it is missing or, for numbers that are not
  // required, when the word does not convert (the word then stays for the next declaration).
  // Integers are read as wide integers (Tcl's "expected integer but got ..." for other words)
  // and refused outside the range of their C type, or of [low, high] with `ranged`.
  int arg(const char* name, int kind, int def);
  long long ranged(const char* name, int kind, long long def, long long low, long long high);
  long long arg(const char* name, int kind, long long def);
  long arg(const char* name, int kind, long def);
  double arg(const char* name, int kind, double def);
  char* arg(const char* name, int kind, char* def);
  const char* arg(const char* name, int kind, const char* def);
  // The word's bytes (Tcl's byte-array form: a character above 255 keeps its low byte), their
  // number in `bytes`; null bytes are data. The array ends with a byte 0 beyond `bytes`.
  unsigned char* arg(const char* name, int kind, unsigned char* def);
  Tcl_Obj* arg(const char* name, int kind, Tcl_Obj* def);
  // A Tcl list as a null-terminated array of element texts in the pool; null for an empty list
  // or a word that is not a list (the word is consumed either way).
  const char** arg(const char* name, int kind, const char** def);

  // What a handle declaration accepts beyond a handle registered under exactly its type name.
  enum HandleRule : unsigned {
    kExactType = 0,
    kDerivedType = 1,  // also a class entered as derived from it (tie_declare_base)
    kOwnedOnly = 2,    // and only a handle the script owns: destructors refuse borrowed parts
    kTakenOver = 4,    // the call hands the object to another owner: its handle goes after it
    // The object's deletion waits by itself for the calls that work on it: a destructor may
    // take it while one runs (else an object in use is refused, tie_registry.h `tie_in_use`).
    kWaitsForCalls = 8,
  };

  // An object handle: accepted only when registered under `type_name` (and as `rules` say). A
  // word that is not an integer, the handle 0, a wrong type or a refused borrowed handle is an
  // error for every kind.
  void* _arg(const char* name, const char* type_name, int kind, void* def, unsigned rules = 0);
  template <class T>
  T* handle_arg(const char* name, int kind, T* def = nullptr, unsigned rules = 0);

  // Declares option `name`: option processing in normal mode, its help line otherwise.
  int opt(const char* name, TieOption* option);
  // Takes the option words standing at the current position (normal mode only).
  int eval();
  // Ends option processing: later words are never taken for options.
  int stop();
  // A fixed keyword that must stand at the current position.
  int sugar(const char* keyword);
  // Splits `list` into a null-terminated array of element texts in the pool (normal mode,
  // without error); the element count, 0 with a null array for an empty or malformed list.
  int strings_from_list(Tcl_Obj* list, const char*** out);
  // Records an error found by the command body.
  int error_cond(const char* item, const char* message);
  // Ends argument parsing: 0 for a well-formed call; otherwise sets the error text, switches
  // to usage mode and returns -1.
  int check();
  // printf into the interpreter result; a text of 10240 characters or more is cut to 10236
  // and "...", and 10240 is returned. Otherwise the length appended.
  int print(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // True when the command must not perform: a usage or signature text was requested, or the
  // call failed `check` (the body is then run again in usage mode). Returns `error` otherwise
  // unused. Every command body calls it after its declarations.
  bool done();

  // Results: each sets the interpreter result and returns the command's return code.
  int result(Tcl_Obj* value);
  int result(const char* value);
  int result(char* value) { return result(static_cast<const char*>(value)); }
  int result(const unsigned char* value);
  int result(unsigned char* value) { return result(static_cast<const unsigned char*>(value)); }
  int result(int value);
  int result(unsigned int value);
  int result(long long value);
  int result(long value) { return result(static_cast<long long>(value)); }
  int result(double value);
  // Registers `object` under `type_name` and returns its handle.
  int _result(const char* type_name, const void* object);
  template <class T>
  int handle_result(T* object);
  // The same for a part that stays `parent`'s: registered as borrowed from it.
  int _borrowed_result(const char* type_name, const void* object, const void* parent);

  // Exception translation; each sets the error result and returns 0 (the command returns 1).
  int exception(const AceException& e);
  int std_exception(const std::exception* e);
  int ba_exception(const std::bad_alloc* e);

  AceAttach pool;
  Tcl_Interp* interp;
  Tcl_Obj* const* objv;
  int objc;
  int mode = kNormal;
  int error = 0;
  int result_check = 1;
  int position = 1;
  const char* name;
  TieOptionTable* options;
  const char* message = "Unknown Error";
  const char* item = "";
  bool again = false;  // set by a failed `check`: run the body once more
  // Set by "-help": a usage request, which a call that then fails answers with the errorCode
  // TIE USAGE <command> (a method asked without its object).
  bool help_requested = false;
  int bytes = 0;  // the length of the last byte-array argument read
  // The class of a recorded error, the second element of the errorCode {TIE ARGS|HANDLE cmd}.
  const char* error_class = "ARGS";

 private:
  // Usage lines by kind (required, optional, option value), signature elements (required,
  // optional or option value) and the missing-word message of one declared type.
  struct Forms {
    const char* usage[3];
    const char* signature[2];
    const char* missing;
  };
  // The usage line or signature element of a declaration; `def` fills the default's places.
  template <class... D>
  void describe(const char* arg_name, int kind, const Forms& forms, D... def);
  template <class T, class Convert>
  T number(const char* arg_name, int kind, T def, const Forms& forms, Convert convert);
  const char* text_arg(const char* arg_name, int kind, const char* def, const Forms& forms);

  // Appends the formatted line (cut at 1023 characters) to the interpreter result.
  void append(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Records an error message (formatted, copied into the pool) about `item_name`.
  void fail(const char* item_name, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Common start of a normal-mode read: true when a word is there to convert; else records
  // the missing-word error for kind 0.
  bool word_ready(const char* arg_name, int kind, const char* missing);
  // After a converted word: consume it and take following options.
  void consumed(int kind);
  // The errorInfo message and empty result of a missing result (the kernel's reason of the call
  // as the result when it kept one).
  int missing_result(const char* format, const char* code, const char* type_name = nullptr);
  // The number-valued error result with errorCode {TIE command value}; the result is the
  // kernel's reason of the call instead when it kept one.
  int code_error(Tcl_Obj* value, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void frame_info();
  // The "should be" form of the call, collected from the declarations in normal mode.
  void should(const char* format, const char* word);
  char should_[512] = {0};
  int should_length_ = 0;
  bool options_shown_ = false;
  bool missing_ = false;  // the recorded error is a missing word
  // The objects of the handle arguments, held for the call; more than fit are held in the pool.
  static constexpr int kHeldInline = 8;
  const void* held_[kHeldInline] = {};
  const void** held_more_ = nullptr;
  int held_count_ = 0;
  int held_capacity_ = kHeldInline;
  void hold(const void* object);
  const void* outer_owner_ = nullptr;  // the registry's owner before this call
  const TieHandle* outer_ = nullptr;   // the call this one runs inside, on this thread
  // True when `owner` (an interpreter) runs this call or one it runs inside: an object of an
  // interpreter is known there and in the scripts its commands evaluate elsewhere (a script
  // engine's interpreter), not in an unrelated interpreter.
  bool reaches(const void* owner) const;
};

#include "support/tie/tie_types.h"

template <class T>
T* TieHandle::handle_arg(const char* arg_name, int kind, T* def, unsigned rules) {
  return static_cast<T*>(_arg(arg_name, tie_type_name<T*>(), kind,
                              const_cast<void*>(static_cast<const void*>(def)), rules));
}

template <class T>
int TieHandle::handle_result(T* object) {
  return _result(tie_type_name<T*>(), object);
}

// Tcl_GetIntFromObj without its wrap: the word read as a wide integer and refused (TCL_ERROR,
// with a message when `interp` is given) outside the range of int.
int tie_get_int(Tcl_Interp* interp, Tcl_Obj* word, int* out);
// A handle type as a script knows it ("TeraResult" for the registry's "P10TeraResult") in `out`,
// or the name itself for any other form; "" for null.
const char* tie_shown_type(const char* type_name, char* out, size_t size);
// Throws AceException when a text of the list holds a NUL (Tcl keeps it as C0 80; the kernel's
// texts end at a NUL, so it would reach the kernel as other bytes): the command fails. The list
// reads of the frame and of command bodies call it.
void tie_refuse_nul(const char* const* texts, int count);

// Starts Tcl's stub table for the kernel library; every entry point that hands the kernel an
// interpreter calls it before any other framework function. Null when the interpreter does not
// provide Tcl 8.6.
const char* tie_init_stubs(Tcl_Interp* interp);
