#pragma once
// The declarative form of the thin Tcl commands: one row per command names it, lists its
// declarations in their fixed order (arguments with kinds and defaults, options, the help text),
// says what kind of answer it gives, whether the error switch turns a negative or missing answer
// into a Tcl error, and holds the kernel call. One command procedure runs every row through the
// anatomy of tie_command.h, so usage lines and signature elements come out in declaration order
// and every exit stops the command's timer.
//
//   const TieRow kRows[] = {
//       {.name = "TeraResult::num_cands",
//        .args = {tie_obj<TeraResult>("obj"), tie_help("Returns the number of all candidates.")},
//        .answer = TieAnswer::kInt,
//        .call = [](TieCall& c) -> TieReply { return c.obj<TeraResult>("obj")->get_num_cands(); }},
//   };
//   TIE_ROWS(tie_result_module, kRows);
//
// The call reads its values by the names they are declared with (`c.obj<T>("obj")`,
// `c.i("-min")`, `c.s("filename")`; `c.flags` is the or of the given flags), so a declaration can
// move or be added without touching the call. A string that takes one of a fixed set of names
// (a mode, a model) is declared with its set (`tie_choice`), a list of such names with the set
// of its elements (`tie_choice_list`): the frame refuses any other name, listing the names
// allowed, before a check or the call sees it. A handle declared with
// `TieHandle::kTakenOver` is erased after the call: the object now belongs to another. A row's
// `check` judges the parsed values before the call (`tie_refuse` names a bad one as an argument
// error, with the usage). Commands with logic of their own stay hand-written with TIE_DEFINE and
// may share the converters.

#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/tie/tie_command.h"
#include "support/tie/tie_types.h"

enum class TieArgKind : uint8_t {
  kInt,     // int
  kWide,    // long long
  kDouble,  // double
  kString,  // const char* (null default: none)
  kHandle,  // a registered object of `type_name`
  kFlag,    // option without value: its bit value 1 << bit into `TieCall::flags`
  kHelp,    // the "-help" option with its text
  kEval,    // take the option words standing here (options read before an optional argument)
  kObj,     // the word as a Tcl object (lists), in `TieValue::object`
  kBytes,   // the word's bytes (Tcl's byte-array form), in `text` with their number in `number`
};

// A fixed set of names a string takes: `find` numbers a name (negative for one outside the set),
// `names` lists the set as the refusal shows it ("No such <what> (the names allowed are ...)").
struct TieChoices {
  const char* what;
  int (*find)(const char* name);
  std::string (*names)();
};

// The scoring modes and models of the kernel, by their names.
extern const TieChoices kTieModes;
extern const TieChoices kTieModels;
// The search modes of a session field: every call (kTieCalls) or every call and "noop".
extern const TieChoices kTieCalls;
extern const TieChoices kTieCallModes;
// The rescale shapes (any case; none is IDENTITY).
extern const TieChoices kTieShapes;

// One declaration. `presence` is TieHandle::kRequired, kOptional or kOptionValue (an option).
struct TieArg {
  TieArgKind kind;
  const char* name;
  int presence = TieHandle::kRequired;
  long long number = 0;        // default of a number; bit of a flag
  double real = 0;             // default of a double
  const char* text = nullptr;  // default of a string; text of the help option
  const char* type_name = nullptr;
  unsigned rules = 0;  // TieHandle::HandleRule of a handle
  // The values an integer takes (within its C type's); others are refused with the range.
  long long low = INT64_MIN;
  long long high = INT64_MAX;
  // The names a string may take, or each element of a list (kObj); null: any.
  const TieChoices* choices = nullptr;
};

constexpr TieArg tie_int(const char* name) {
  return {TieArgKind::kInt, name};
}
constexpr TieArg tie_int(const char* name, int presence, long long def) {
  return {TieArgKind::kInt, name, presence, def};
}
// An integer of [low, high]: a count or size the kernel would otherwise take unbounded.
constexpr TieArg tie_int_in(const char* name, long long low, long long high,
                            int presence = TieHandle::kRequired, long long def = 0) {
  TieArg a{TieArgKind::kInt, name, presence, def};
  a.low = low;
  a.high = high;
  return a;
}
constexpr TieArg tie_wide(const char* name) {
  return {TieArgKind::kWide, name};
}
constexpr TieArg tie_wide_in(const char* name, long long low, long long high) {
  TieArg a{TieArgKind::kWide, name};
  a.low = low;
  a.high = high;
  return a;
}
// A 32-bit info (record id): its unsigned or its signed spelling, read by `TieCall::i` as the
// same 32 bits.
constexpr TieArg tie_info(const char* name) {
  return tie_wide_in(name, INT32_MIN, UINT32_MAX);
}
constexpr TieArg tie_bytes(const char* name) {
  return {TieArgKind::kBytes, name};
}
constexpr TieArg tie_string(const char* name) {
  return {TieArgKind::kString, name};
}
constexpr TieArg tie_string(const char* name, int presence, const char* def) {
  return {TieArgKind::kString, name, presence, 0, 0, def};
}
// A string that must be one of the names of `set` (the default too, when there is one).
constexpr TieArg tie_choice(const char* name, const TieChoices& set,
                            int presence = TieHandle::kRequired, const char* def = nullptr) {
  TieArg a{TieArgKind::kString, name, presence, 0, 0, def};
  a.choices = &set;
  return a;
}
template <class T>
constexpr TieArg tie_obj(const char* name, int presence = TieHandle::kRequired,
                         unsigned rules = 0) {
  return {TieArgKind::kHandle, name, presence, 0, 0, nullptr, tie_type_name<T*>(), rules};
}
constexpr TieArg tie_flag(const char* name, int bit) {
  return {TieArgKind::kFlag, name, TieHandle::kOptionValue, bit};
}
constexpr TieArg tie_help(const char* text) {
  return {TieArgKind::kHelp, "-help", TieHandle::kOptionValue, 0, 0, text};
}
constexpr TieArg tie_tcl(const char* name, int presence = TieHandle::kRequired) {
  return {TieArgKind::kObj, name, presence};
}
// A Tcl list whose every element must be one of the names of `set`. A word that is no list is
// left to the call, which judges its length anyway.
constexpr TieArg tie_choice_list(const char* name, const TieChoices& set,
                                 int presence = TieHandle::kRequired) {
  TieArg a{TieArgKind::kObj, name, presence};
  a.choices = &set;
  return a;
}
constexpr TieArg tie_eval() {
  return {TieArgKind::kEval, ""};
}

// The answer kinds. While the error switch is on, negative integers, null strings and null
// objects become Tcl errors with their error codes (tie_handle.h).
enum class TieAnswer : uint8_t {
  kInt,       // `TieReply::number` as int
  kWide,      // `TieReply::number` as 64-bit integer
  kString,    // `TieReply::text`
  kHandle,    // `TieReply::object` registered as the script's under `answer_type`
  kBorrowed,  // `TieReply::object` registered as borrowed from `TieReply::parent`
  kList,      // `TieReply::list`, a new Tcl object (a null one fails as a missing object)
  kEmpty,     // the empty result
  kUnsigned,  // `TieReply::number` as unsigned 32 bits (all bits set is an error)
  kShared,    // `TieReply::object`, one of the process (every interpreter's, freed by none)
};

// What a row's call gives back; the answer kind says which field counts.
struct TieReply {
  TieReply(long long n) : number(n) {}  // NOLINT: integer answers
  TieReply(int n) : number(n) {}        // NOLINT
  TieReply(const char* t) : text(t) {}  // NOLINT: string answers
  TieReply(const void* o, const void* p = nullptr) : object(o), parent(p) {}
  TieReply(Tcl_Obj* l) : list(l) {}  // NOLINT: list answers
  static TieReply none() { return TieReply(0); }

  long long number = 0;
  const char* text = nullptr;
  const void* object = nullptr;
  const void* parent = nullptr;
  Tcl_Obj* list = nullptr;
};

// The name a call reads a value by: a literal, so that a stray number cannot pass for one.
struct TieName {
  template <size_t N>
  consteval TieName(const char (&name)[N]) : text(name) {}  // NOLINT: literals read as names
  const char* text;
};

// The parsed values of one call, by declaration index, and its handle (for the call's arena).
struct TieValue {
  long long number = 0;
  double real = 0;
  const char* text = nullptr;
  void* object = nullptr;
  int flag = 0;
  int word = 0;  // the index of the word it was read from; 0 for a default
};

struct TieCall {
  TieHandle& h;
  const std::vector<TieValue>& v;
  const std::vector<TieArg>& args;
  int flags = 0;

  // The declaration index of `name`. A name the row does not declare is a fault of the command:
  // it throws, and the command fails with that name rather than reading another value.
  int at(TieName name) const;
  // The value declared as `name`.
  const TieValue& value(TieName name) const { return v[at(name)]; }

  template <class T>
  T* obj(TieName name) const {
    return static_cast<T*>(value(name).object);
  }
  int i(TieName name) const { return static_cast<int>(value(name).number); }
  long long wide(TieName name) const { return value(name).number; }
  double d(TieName name) const { return value(name).real; }
  const char* s(TieName name) const { return value(name).text; }
  Tcl_Obj* tcl(TieName name) const { return static_cast<Tcl_Obj*>(value(name).object); }
};

struct TieRow {
  const char* name;
  std::vector<TieArg> args;
  TieAnswer answer = TieAnswer::kInt;
  TieReply (*call)(TieCall& c) = nullptr;
  const char* answer_type = nullptr;  // handle answers
  // The error switch (also called the check-results flag): off where -1, an empty string or no
  // object is an ordinary answer.
  bool error_switch = true;
  const char* timer = nullptr;  // null: the naming rule of tie_timer_name
  // Judges the parsed values before the call; refuses with `tie_refuse`.
  void (*check)(TieCall& c) = nullptr;
};

// The row of a handle type's ident command: the handle itself, refused for any other type.
template <class T>
TieRow tie_ident_row(const char* name) {
  return {.name = name,
          .args = {tie_obj<T>("ident")},
          .answer = TieAnswer::kHandle,
          .call = [](TieCall& c) -> TieReply { return c.obj<T>("ident"); },
          .answer_type = tie_type_name<T*>()};
}

// In a row's check: the value declared as `name` is an argument error, "<message> <item>" (the
// usage follows). 0.
int tie_refuse(TieCall& c, TieName name, const char* message, const char* item);

// The length of a Tcl list of integers; -1 for a value that is no list or holds an element that
// is no integer (a row's check refuses it, so that no element reaches the kernel as 0).
int tie_int_list_length(Tcl_Obj* list);

// The integers of a list that `tie_int_list_length` accepted, as an array in the call's pool
// (null for an empty list or no value); their number.
int tie_int_list(TieCall& c, Tcl_Obj* list, int** out);

// Enters every row of `rows` (`count` of them, kept by pointer) in `module` with its "Tie::"
// twin; `line` is the source line of the table. Rows are static: entries are never removed.
int tie_enter_rows(TieModule* module, const TieRow* rows, int count, int line);

#define TIE_ROWS(module, rows)                                     \
  [[maybe_unused]] static const int TIE_CAT(tie_rows_, __LINE__) = \
      tie_enter_rows(&module, rows, static_cast<int>(sizeof(rows) / sizeof((rows)[0])), __LINE__)
