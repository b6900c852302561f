#pragma once
// A string transform done by a Tcl command prefix in the method interpreter (tie_context.h).
// Its name (descriptor) is a Tcl list, the command prefix; `code` evaluates the prefix with the
// input as one more word and takes the interpreter's result as the transformed text:
//
//   proc upper {text} { string toupper $text }
//   TeraTransform* t = TeraTransform::factory("upper");  // no built-in kind takes the name
//   t->code("abc", &arena);                              // "ABC"
//
// The prototype stands last in the transform factory (priority 0): a name that no other kind
// takes becomes a Tcl transform while a method interpreter exists and knows its command. A stored
// one is "TIEX" and its descriptor; a descriptor read from a file names code to run, so it is run
// only while the process trusts scripts (DastAliasGenerator::set_trusted_scripts); otherwise the
// transform stays uninitialised and every evaluation fails.
//
// Not parallelisable: every evaluation runs on the method interpreter's thread (AceException
// kTieWrongThread elsewhere) and holds `tie_lock`. Its Tcl words belong to that thread too, so
// a transform is made and destroyed there.

#include <string>
#include <vector>

#include "kernel/tera/text/tera_transform.h"

// Only pointers here, so that users of transforms need no Tcl headers.
struct Tcl_Interp;
struct Tcl_Obj;

// Throws what `init` throws (no method interpreter, wrong thread, a bad descriptor) from `code`,
// `eval` and the factory; `make` catches it and fails by value.
class TieTransform : public TeraTransform {
 public:
  // Conditions of the failures of `code` (text form, list form) and `eval`.
  static constexpr const char* kCodeError = "Error in tie transformation code. ";
  static constexpr const char* kListError = "Error in tie transformation code";
  static constexpr const char* kEvalError = "Error in tie evaluation code. ";
  static constexpr const char* kNoInterp = "Tcl interpreter not initialized.";

  // Without descriptor (null): the empty transform that `read` fills. Not initialised.
  explicit TieTransform(const char* descriptor = nullptr);
  // Drops the words' references.
  ~TieTransform() override;

  // The interpreter's string result for the prefix and `text`; null for a null text.
  char* code(const char* text, AceAttach* arena) const override;
  // The result read as a Tcl list, each element copied into `arena`; 0 and a null array for a
  // null text.
  int code(const char* text, char*** results, AceAttach* arena) const override;
  // The integer result of the prefix's first word and `text` (0 for a result that is no
  // integer, and for a null text).
  int eval(const char* text) const override;
  // The descriptor, then `init` while scripts are trusted (else a warning naming it); 0.
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  int magic() const override;  // "TIEX"
  // A new initialised transform for `name`; null when `init` fails (printed on the default
  // reporter: a descriptor that is no list or has no word), without a method interpreter, and
  // when the first word names no command of the method interpreter (a misspelt name: the
  // factory refuses it then). A null name gives the empty transform.
  [[nodiscard]] TeraTransform* make(const char* name, const char* encoding) override;
  std::string names() const override;
  // The same descriptor, initialised when this one is (an uninitialised one stays so).
  TeraTransform* copy() const override;
  int needs_map() const override { return 1; }
  int is_parallelizable() const override { return 0; }

  // Splits the descriptor into the command words. Nothing without descriptor; throws
  // AceException kNoInterp without method interpreter, kTieWrongThread off its thread, and
  // kCodeError for a descriptor that is no Tcl list or has no word. 0.
  int init();

  bool has_descriptor() const { return has_descriptor_; }
  const char* descriptor() const { return has_descriptor_ ? descriptor_.c_str() : nullptr; }
  // Number of command words; 0 while not initialised.
  int word_count() const { return words_.empty() ? 0 : static_cast<int>(words_.size()) - 1; }

 private:
  // The method interpreter for an evaluation of `text`, or the failure with `condition`.
  [[nodiscard]] Tcl_Interp* ready(const char* condition, const char* text) const;
  void drop_words();

  std::string descriptor_;
  bool has_descriptor_ = false;
  // The command words, each referenced, and a last slot that holds the input during an
  // evaluation (empty while not initialised).
  mutable std::vector<Tcl_Obj*> words_;
};

// The registered prototype (no descriptor).
extern TieTransform TieTransform_proto_type;

// A new initialised transform of `descriptor`; what `init` throws passes on.
TieTransform* get_tie_transform(const char* descriptor);
