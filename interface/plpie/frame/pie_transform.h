#pragma once
// A string transform of the kernel's family done by a Python callable. Its descriptor names the
// callable and fixed string arguments: "fn" calls fn(input), "mod.fn x y" calls
// fn("x", "y", input). Entered into the transform factory at import (priority 1: after the
// built-in kinds, before the Tcl one), so every kernel component that makes transforms by name
// can use Python functions; saved as "PIEX" and its descriptor.
//
//   def up(s): return s.upper()                  # in __main__ or the calling frame
//   t = tera.TeraTransform.factory("up")         # PieTransform::make("up", "utf-8")
//   t.code("abc")                                # "ABC"
//
// Descriptors are trusted configuration: a name given by the program (a live `make`) is looked
// up as written, importing the module part of a dotted name. A descriptor read from a file is
// code named by data, so `read` imports nothing: it takes the callable that this process already
// made a transform of under that name, or, when the process trusts scripts
// (`DastAliasGenerator::set_trusted_scripts`), looks the name up as `make` does; otherwise the
// transform stays unresolved, a warning names it, and `code` and `eval` fail.
//
// Threads: Python runs only on a thread inside a wrapper (`PieCallScope`), which holds the
// interpreter lock. Called on any other thread, `code` and `eval` fail with an error line and
// `make` declines the name; no Python error is ever set there. Failures on the wrapper thread
// leave a Python error pending, which fails the wrapper that started the kernel operation.

#include <Python.h>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/text/tera_transform.h"

class PieTransform : public TeraTransform {
 public:
  static constexpr const char* kUtf8 = "utf-8";

  // The empty transform that `read` fills (no descriptor, unresolved).
  PieTransform() = default;
  // Drops the callable (taking the interpreter lock off the wrapper thread, and only while the
  // interpreter lives).
  ~PieTransform() override;
  PieTransform(const PieTransform&) = delete;
  PieTransform& operator=(const PieTransform&) = delete;

  // The callable's result as text in `arena` (str() of a result that is no str); null for a
  // null input, and with a RuntimeError pending when the call fails.
  char* code(const char* text, AceAttach* arena) const override;
  // The callable's int result 0..255; 0 for a null input; -1 with a ValueError pending.
  int eval(const char* text) const override;
  // The descriptor, resolved as the header says; 0, or -1 for data that is no descriptor.
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  int magic() const override;  // "PIEX"
  // A new resolved transform for a descriptor that names a Python callable; null when it names
  // none (no Python error: the factory asks the next kind). A non-utf-8 encoding for a name that
  // does resolve: ValueError "Unsupported encoding ...". A null name: the empty transform.
  [[nodiscard]] TeraTransform* make(const char* name, const char* encoding) override;
  std::string names() const override;
  // Same descriptor and arguments, holding the same callable.
  TeraTransform* copy() const override;
  int needs_map() const override { return 1; }
  int is_parallelizable() const override { return 0; }

  const char* descriptor() const { return descriptor_; }
  const char* callable_name() const { return name_; }
  int extra_count() const { return num_extras_; }
  bool resolved() const { return callable_ != nullptr; }

 private:
  // Keeps the descriptor and splits it at white space; false without a token.
  bool parse(const char* descriptor);
  // The call with the extra arguments and `text`: a new reference, or null with the
  // "Transforming" RuntimeError pending.
  PyObject* call(const char* text) const;

  AceAttach arena_;  // owns the strings below
  char* descriptor_ = nullptr;
  char* name_ = nullptr;
  PyObject* callable_ = nullptr;
  char** extras_ = nullptr;
  int num_extras_ = 0;
};

// The factory's prototype (empty), entered by `pie_transform_alive`.
extern PieTransform PieTransform_proto_type;
// Enters the prototype into the transform factory with priority 1; once per process.
void pie_transform_alive();
