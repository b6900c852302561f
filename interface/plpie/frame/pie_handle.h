#pragma once
// The per-call parser of every wrapper. One sequence of argument declarations serves three
// purposes: in a normal call each declaration reads and checks one argument; in help mode (a
// first argument "?", or the re-run after a failed check) the same declarations write the
// usage text; at import the help mode runs once per method, giving every docstring and the
// argument counts of the statistics line.
//
//   const char* trace = h.arg_str("trace", "Name of the trace flag");
//   int value = h.opt_int("value", 1, "Value to set (default 1)");
//   if (h.done()) return nullptr;                 // help, a failed check, too many arguments
//   return h.result(AceTracer::set(trace, value));
//
// An int is an int or an instance of a subclass (IntEnum and IntFlag members; an enumeration
// argument refuses the members of other enumerations), never a bool; a subclass of str is
// refused, and an int that does not fit the C parameter raises OverflowError before the kernel
// runs.

#include <Python.h>

#include <cstdint>
#include <string>

#include "interface/plpie/frame/pie_answer.h"
#include "interface/plpie/frame/pie_init.h"
#include "kernel/ace/ace_attach.h"

// Counters of the declarations, by kind and type; written while `auto_doc` runs.
namespace PieArgCount {
extern bool counting;
extern unsigned num_args, num_opt_args, num_options, num_flags, num_arrays;
extern unsigned num_int, num_str, num_double, num_object;
}  // namespace PieArgCount

class PieHandle {
 public:
  static constexpr int kHelpSize = 2048;
  static constexpr int kMessageSize = 512;

  PieHandle(const char* name, PyObject* args, PyObject* kwargs);
  ~PieHandle();
  PieHandle(const PieHandle&) = delete;
  PieHandle& operator=(const PieHandle&) = delete;

  bool help_mode() const { return args == nullptr; }
  void check_help_request();
  void help_start(const char* doc);
  int check_too_many_args();
  // A keyword argument that names no declaration raises TypeError; -1 then, else 0.
  int check_unknown_keywords();
  void missing_arg(const char* arg_name);
  void set_help_mode();
  void help_append(const char* format, ...) __attribute__((format(printf, 2, 3)));
  PyObject* help_to_error();
  PyObject* help_to_return();
  // The Python signature of the declarations, "(a, b, /, c=None, *, d=None)" (an optional or
  // keyword argument given None takes its default), `first` ("$self", "$type", "$module") in
  // front; `help_to_return` and `help_to_error` leave it in `last_signature`.
  std::string signature(const char* first) const;
  static inline std::string last_signature;
  // The declared answer and the qualified name of the method whose help ran last, beside
  // `last_signature`.
  static inline PieAnswer last_answer;
  static inline const char* last_name = nullptr;
  // Declares what the method answers (pie_answer.h); before the argument declarations, so that
  // help mode sees it too. A method that declares none answers a status.
  void answers(const PieAnswer& declared) { answer = declared; }
  // True when `value`, the method's answer, has the declared answer's Python type: a wrapper
  // that answers another is at fault (checked with assertions on).
  bool answer_matches(PyObject* value) const;
  // plpie.Error (plpie.FileError when the call named a file) with the message (cut at 511
  // characters) and the kernel's reason of the call; the code of `set_code` (else None) as its
  // attribute. A pending error becomes its cause.
  void add_exception(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // IndexError "<name>(): <what> <value> is out of range (0 to count - 1)", as a sequence
  // refuses an index it does not hold; null.
  PyObject* out_of_range(const char* what, long long value, long long count);
  // The call failed with `code` whatever the declared answer: plpie.Error with the code and
  // the kernel's reason of the call; null.
  PyObject* fail(long long code);
  // A refusal of the face's own, before the kernel's call that would refuse the same: `format`
  // is its reason, kept as the kernel keeps one, so the error says what to change; null.
  PyObject* refuse(long long code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // The failure value the next `add_exception` carries.
  void set_code(long long value);
  // After the declarations: true when the kernel must not be called (help mode, a failed
  // check, too many arguments). When false, pending take-overs are carried out.
  bool done();

  // Declarations: required (next positional), optional (next positional, else the keyword),
  // keyword only. `int` forms refuse values outside the C int range, `long` forms outside C long.
  long arg_long(const char* name, const char* desc);
  int arg_int(const char* name, const char* desc);
  bool arg_bool(const char* name, const char* desc);
  double arg_double(const char* name, const char* desc);
  const char* arg_str(const char* name, const char* desc);
  // Bytes as they are, NUL bytes too: a str's UTF-8 bytes or a copy of any bytes-like object's
  // (bytes, bytearray, memoryview) in the call's arena; `*size` their number.
  const char* arg_bytes(const char* name, const char* desc, int64_t* size);
  long arg_enum(PieEnumTag tag, const char* name, const char* desc);
  PyObject* arg_pyobj(const char* name, const char* desc);
  // list[str] (None items give null) and list[int] into the call's arena; `*count` the length.
  const char** arg_str_list(const char* name, const char* desc, int* count);
  int* arg_int_list(const char* name, const char* desc, int* count);
  template <class T>
  T* arg_obj(const char* name, const char* desc, bool take_over) {
    return static_cast<T*>(
        object_arg(kRequired, name, desc, PieModuleOf<T>::instancePtr, take_over));
  }

  long opt_long(const char* name, long def, const char* desc);
  int opt_int(const char* name, int def, const char* desc);
  bool opt_bool(const char* name, bool def, const char* desc);
  double opt_double(const char* name, double def, const char* desc);
  const char* opt_str(const char* name, const char* def, const char* desc);
  long opt_enum(PieEnumTag tag, const char* name, long def, const char* desc);
  template <class T>
  T* opt_obj(const char* name, const char* desc) {
    return static_cast<T*>(object_arg(kOptional, name, desc, PieModuleOf<T>::instancePtr, false));
  }

  long kw_long(const char* name, long def, const char* desc);
  int kw_int(const char* name, int def, const char* desc);
  bool kw_bool(const char* name, bool def, const char* desc);
  double kw_double(const char* name, double def, const char* desc);
  const char* kw_str(const char* name, const char* def, const char* desc);
  long kw_enum(PieEnumTag tag, const char* name, long def, const char* desc);
  PyObject* kw_pyobj(const char* name, PyObject* def, const char* desc);
  template <class T>
  T* kw_obj(const char* name, const char* desc) {
    return static_cast<T*>(object_arg(kKeyword, name, desc, PieModuleOf<T>::instancePtr, false));
  }
  // 1 << (bit mod 32) when the keyword is given, not None and true; else 0.
  int flag(const char* name, int bit, const char* desc);

  // Result conversions, raising a failure value by the declared answer's rule.
  PyObject* result(int value);
  PyObject* result(unsigned value);
  PyObject* result(long value);
  PyObject* result(long long value);
  PyObject* result(bool value);
  PyObject* result(double value);
  PyObject* result(const char* value);
  PyObject* result(char* value) { return result(static_cast<const char*>(value)); }
  PyObject* result(PyObject* value);
  PyObject* result_list(int count, const int* values);
  PyObject* result_list(int count, const char* const* values);
  // A kernel object as a new Python object of T's registered type: owned, or borrowed when
  // `result_borrowed` is set. An owned object that cannot be wrapped is destroyed.
  template <class T>
  PyObject* wrap(T* object) {
    if (!object) return no_object();
    PyTypeObject* type = pie_type_of<T>();
    if (!type) {
      if (!result_borrowed) delete object;
      return unregistered(typeid(T).name());
    }
    return wrap_raw(type, object, result_borrowed ? nullptr : &pie_typed_destructor<T>);
  }
  // A borrowed view of an element of `owner`, refused once `owner` is deleted or bumps the
  // epoch of `category`.
  template <class T>
  PyObject* wrap_view(T* object, PyObject* owner, int category) {
    bool borrowed = result_borrowed;
    result_borrowed = true;
    PyObject* view = wrap(object);
    result_borrowed = borrowed;
    if (view && view != py_symbols[0])
      pie_set_owner(reinterpret_cast<PieObject*>(view), owner, category);
    return view;
  }
  // A view that looks its kernel object up on every use (the process-wide default reporter).
  template <class T>
  PyObject* wrap_resolved(void* (*resolve)()) {
    PyTypeObject* type = pie_type_of<T>();
    if (!type) return unregistered(typeid(T).name());
    PyObject* view = wrap_raw(type, resolve(), nullptr);
    if (view) reinterpret_cast<PieObject*>(view)->resolve = resolve;
    return view;
  }

  AceAttach attach;
  PyObject* args;
  PyObject* kwargs;
  const char* name;
  int nargs;
  int pos = 0;
  bool result_borrowed = false;
  PieAnswer answer;
  bool constructor = false;  // no too-many check; surplus positional arguments are ignored
  int error_pos = -1;
  bool called = false;       // `done` let the kernel run
  PyObject* held = nullptr;  // copies of list arguments, for the call's span
  // The first file argument read (its text), for a failure's FileError.
  const char* path_arg = nullptr;
  PyObject* code = nullptr;
  // The Python object of the last object argument read (borrowed from the call's arguments).
  PyObject* last_object = nullptr;
  // Set by a constructor body: the new object holds it and answers to its liveness, as a
  // kernel object that keeps a pointer into it must (a compiled word and its map).
  PyObject* owner = nullptr;
  // Set by a constructor body: the new object's calls read this one (a session its base).
  PyObject* reads = nullptr;
  char help[kHelpSize];

 private:
  enum Kind { kRequired, kOptional, kKeyword };
  struct Taken {
    PyObject* value;  // null: use the default (or, required, the missing error is set)
    bool keyword;
    int at;
  };
  static constexpr int kMaxTakeOvers = 4;
  // The names declared so far, for the check of keyword arguments (not checked past the cap).
  static constexpr int kMaxDeclared = 48;
  const char* declared_[kMaxDeclared] = {};
  int num_declared_ = 0;

  Taken take(Kind kind, const char* name, const char* type_text, const char* def_text,
             const char* desc, unsigned* kind_counter, unsigned* type_counter);
  bool fail_type(const Taken& t, const char* type_text, const char* name);
  void note_signature(Kind kind, const char* arg, const char* bool_default);
  // A str, bytes (or, for a file argument, path) argument as the kernel's text; null with
  // the error set.
  const char* read_text(const Taken& t, const char* name);
  bool read_long(const Taken& t, const char* name, long* out);
  bool read_int(const Taken& t, const char* name, int* out);
  bool read_enum(const Taken& t, PieEnumTag tag, const char* name, long* out);
  // The optional and keyword forms of one argument type: `kind` with its count.
  long defaulted_long(Kind kind, unsigned* count, const char* name, long def, const char* desc);
  int defaulted_int(Kind kind, unsigned* count, const char* name, int def, const char* desc);
  double defaulted_double(Kind kind, unsigned* count, const char* name, double def,
                          const char* desc);
  const char* defaulted_str(Kind kind, unsigned* count, const char* name, const char* def,
                            const char* desc);
  long defaulted_enum(Kind kind, unsigned* count, PieEnumTag tag, const char* name, long def,
                      const char* desc);
  void* object_arg(Kind kind, const char* name, const char* desc, PieModule* module,
                   bool take_over);
  PyObject* no_object();
  PyObject* unregistered(const char* mangled);
  PyObject* wrap_raw(PyTypeObject* type, void* object, void (*destructor)(void*));

  std::string sig_required_, sig_optional_, sig_keyword_;
  PieObject* take_overs_[kMaxTakeOvers] = {};
  int num_take_overs_ = 0;
};
