/*
 * Reads the words of one Tcl call as C++ values and turns what the C++ side returns or throws into
 * a Tcl result, errorInfo and errorCode. A command body declares its arguments one after another;
 * in normal mode a declaration consumes words from `position` on, in usage or signature mode the
 * same declaration prints its own description and returns its default. The first failure is kept
 * in `error`, `message` and `item`, and later declarations then do no more than hand back
 * defaults. The body must ask done() before it uses a value: there check() reports the failure or
 * leftover words and switches to usage mode for a second pass. Handles of nested calls form a
 * per-thread chain, which decides whose objects a call may reach, and objects read by handle stay
 * held until the destructor.
 */
#include "support/tie/tie_handle.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_string.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_option.h"
#include "support/tie/tie_registry.h"

namespace {

// The three pieces of a quoted text default: quote, value, quote; NULL unquoted.
struct Quoted {
  explicit Quoted(const char* text)
      : open(text ? "\"" : ""), value(text ? text : "NULL"), close(open) {}
  // Members are initialised in the order declared here, and `close` copies `open`, so `open` has
  // to stay in front of it.
  const char* open;
  const char* value;
  const char* close;
};

// A type name as signature elements show it: a leading "class " and all blanks removed.
void signature_type(const char* type_name, char* out, size_t size) {
  // The prefix "class " has six characters: "class AceFile *" becomes "AceFile*".
  if (std::strncmp(type_name, "class ", 6) == 0) type_name += 6;
  size_t n = 0;
  // One byte is kept back for the terminator, so a longer name is cut; `size` must be at least 1.
  for (; *type_name && n + 1 < size; ++type_name)
    if (*type_name != ' ') out[n++] = *type_name;
  out[n] = '\0';
}

// The innermost call running on this thread.
thread_local const TieHandle* innermost = nullptr;

// The kernel's reason for the call's failure, when it gave one: a refusal says it in the host's
// terms (an unknown name, a count out of range); an error line naming a source line and the
// failing expression is for errorInfo only. Null for neither.
const char* kernel_reason(bool* refusal) {
  const char* reason = ace_failure_code() != 0 ? ace_failure_message() : nullptr;
  // `refusal` is written only when a text is returned, so the caller gives it a starting value.
  if (!reason || !*reason) return nullptr;
  *refusal = !std::strstr(reason, ": ERROR in ");
  return reason;
}

// Adds the kernel's reason to errorInfo; with `to_result`, a refusal's reason is the result too
// (for an answer that has none of its own: an error code stays the result scripts test).
void add_kernel_reason(Tcl_Interp* interp, bool to_result) {
  bool refusal = false;
  const char* reason = kernel_reason(&refusal);
  if (!reason) return;
  // Tcl starts errorInfo with the result present at the first addition, so the trace is extended
  // before the result is replaced below.
  Tcl_AddErrorInfo(interp, "\n    (kernel) ");
  Tcl_AddErrorInfo(interp, reason);
  if (to_result && refusal) Tcl_SetObjResult(interp, Tcl_NewStringObj(reason, -1));
}

}  // namespace

// Throws rather than recording a failure in a handle, so it also works without one. Null entries
// are skipped, and the element number in the message counts from 0. The search does not stop early
// at an embedded NUL, because Tcl's internal form spells it C0 80 and not as a byte 0.
void tie_refuse_nul(const char* const* texts, int count) {
  for (int i = 0; i < count; ++i)
    if (texts[i] && std::strstr(texts[i], "\xC0\x80"))
      throw AceException("A NUL character cannot be part of the string in a list", "element %d", i);
}

// A handle type as a script knows it: "TeraResult" for the registry's "P10TeraResult" (the
// run-time name of a pointer to a class at namespace scope); any other form as it is.
const char* tie_shown_type(const char* type_name, char* out, size_t size) {
  // The answer is a literal, `type_name` itself or `out`, so it must not be used after either
  // buffer is gone.
  if (!type_name) return "";
  const char* p = type_name;
  if (*p != 'P') return type_name;
  ++p;
  size_t length = 0;
  while (*p >= '0' && *p <= '9') length = length * 10 + static_cast<size_t>(*p++ - '0');
  // The number has to match the rest exactly. "P7AceFile" reads 7, finds 7 characters and copies 8
  // bytes with the terminator. A second pointer level or a nested name has no digit after the
  // first P, leaves length 0 and is returned unchanged, as is a name that does not fit into `out`.
  if (length == 0 || std::strlen(p) != length || length + 1 > size) return type_name;
  std::memcpy(out, p, length + 1);
  return out;
}

// Reads through the wide type so that a value outside int is refused instead of wrapped:
// 3000000000 converts, then fails the range test. `out` is written on success only, and with a
// null `interp` the failure is silent.
int tie_get_int(Tcl_Interp* interp, Tcl_Obj* word, int* out) {
  Tcl_WideInt wide = 0;
  if (Tcl_GetWideIntFromObj(interp, word, &wide) != TCL_OK) return TCL_ERROR;
  if (wide < INT_MIN || wide > INT_MAX) {
    if (interp)
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("integer %lld outside %d..%d",
                                             static_cast<long long>(wide), INT_MIN, INT_MAX));
    return TCL_ERROR;
  }
  *out = static_cast<int>(wide);
  return TCL_OK;
}

// The last argument 0 asks for no exact match, so a later compatible Tcl is accepted too. A null
// answer means that the stubs are not usable.
const char* tie_init_stubs(Tcl_Interp* interp) {
  if (!interp) return nullptr;
  return Tcl_InitStubs(interp, "8.6", 0);
}

TieHandle::TieHandle(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const char* name,
                     TieOptionTable* options, ClientData client_data)
    : interp(interp), objv(objv), objc(objc), name(name), options(options) {
  // What the call enters belongs to its interpreter.
  outer_owner_ = tie_swap_current_owner(interp);
  // The previous innermost call becomes the outer one; reaches() walks this chain, and the
  // destructor restores it.
  outer_ = innermost;
  innermost = this;
  // The kernel keeps the first failure since it was cleared: an outermost call starts afresh,
  // an inner one (a script the kernel runs) leaves the outer call's cause alone.
  if (!outer_) ace_clear_failure();
  // A command's option table is static (see TIE_DEFINE) and outlives the call, so values of an
  // earlier call must be reset before any word is read.
  if (options) options->reset_all();
  if (client_data == TIE_TWIN) {
    mode = kSignature;
    if (objc > 1 && std::strcmp(Tcl_GetString(objv[1]), "??") == 0) mode = kUsage;
  }
}

// Gives back one hold for each hold() of this call, the overflow entries included; those lie in
// the pool, which as a member still exists while this body runs. Handles must end in the reverse
// order of their making, as locals do, or the owner put back here would be the wrong one.
TieHandle::~TieHandle() {
  for (int i = 0; i < held_count_; ++i)
    tie_unhold(i < kHeldInline ? held_[i] : held_more_[i - kHeldInline]);
  tie_swap_current_owner(outer_owner_);
  if (innermost == this) innermost = outer_;
}

// True when this call or one further out on the same thread runs in the interpreter `owner`. A
// script run in a second interpreter by a command of the first may thus use the first one's
// objects, while an interpreter outside the chain stays foreign.
bool TieHandle::reaches(const void* owner) const {
  for (const TieHandle* h = this; h; h = h->outer_)
    if (h->interp == owner) return true;
  return false;
}

// The first kHeldInline objects sit in the handle itself, later ones in a pool array. An object
// named twice is entered twice, to match the two releases in the destructor.
void TieHandle::hold(const void* object) {
  if (held_count_ >= kHeldInline) {
    const int extra = held_count_ - kHeldInline;
    if (extra >= held_capacity_ - kHeldInline) {
      // With K for kHeldInline, the overflow area grows from 0 to K, then 3K, then 7K entries.
      // Earlier arrays are left to the pool.
      const int more = 2 * (held_capacity_ - kHeldInline) + kHeldInline;
      auto** grown = pool.alloc_array<const void*>(more);
      for (int i = 0; i < extra; ++i) grown[i] = held_more_[i];
      held_more_ = grown;
      held_capacity_ = kHeldInline + more;
    }
    held_more_[extra] = object;
  } else {
    held_[held_count_] = object;
  }
  // The count rises after the slot is filled, so an allocation that throws above leaves no entry
  // without an object.
  ++held_count_;
  tie_hold(object);
}

// Adds to the result instead of replacing it, which lets the descriptions collect behind the error
// text of check(). A line longer than the buffer is cut.
void TieHandle::append(const char* format, ...) {
  char line[kLineBuffer];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) line[0] = '\0';
  Tcl_AppendResult(interp, line, static_cast<char*>(nullptr));
}

// Replaces a failure recorded before, so callers test `error` first unless they mean to override
// it. It formats before anything else, which allows arguments that point into Tcl's current
// result.
void TieHandle::fail(const char* item_name, const char* format, ...) {
  char text[kLineBuffer];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) text[0] = '\0';
  // `message` is read later, in check(), when this stack buffer is gone, so the text goes to the
  // pool. `item` is kept as a bare pointer and has to live as long as the call.
  message = pool.attach(text);
  item = item_name ? item_name : "";
  error = 1;
}

// Changes to usage mode in the middle of a call. Stepping `position` back gives the next described
// argument the number of the word before it.
int TieHandle::temp() {
  if (position >= 1) --position;
  mode = kUsage;
  append("Template type %s call as %s has the following arguments:\n", name,
         Tcl_GetString(objv[0]));
  return 0;
}

// Collects the "should be" line of check(), so it works in normal mode only. `format` takes
// exactly one string.
void TieHandle::should(const char* format, const char* word) {
  if (mode != kNormal || should_length_ >= static_cast<int>(sizeof should_) - 1) return;
  // snprintf returns the length it wanted, not what it wrote. The clamp below therefore stops at
  // the last byte, and a full buffer takes nothing more.
  int n = std::snprintf(should_ + should_length_, sizeof should_ - should_length_, format, word);
  if (n > 0) should_length_ = std::min<int>(should_length_ + n, sizeof should_ - 1);
}

// The gate in front of each read of a word: true only when no failure is recorded and a word is
// left. An absent optional argument gives false without an error, and the caller returns its
// default; an absent required argument or option value is an error.
bool TieHandle::word_ready(const char* arg_name, int kind, const char* missing) {
  if (kind == kRequired)
    should(" %s", arg_name);
  else if (kind == kOptional)
    should(" ?%s?", arg_name);
  // Tested after the should() calls, so that arguments declared behind a failure still appear in
  // the "should be" line.
  if (error) return false;
  if (position < objc) return true;
  if (kind == kRequired) {
    message = missing;
    item = arg_name;
    error = 1;
    missing_ = true;
  } else if (kind == kOptionValue) {
    message = "Missing value of option";
    item = arg_name;
    error = 1;
    missing_ = true;
  }
  return false;
}

// Options may stand after any argument, since those that follow the word just read are evaluated
// here before the next declaration looks at `position`.
void TieHandle::consumed(int kind) {
  ++position;
  // An option value is read inside the option loop, which goes on by itself; a nested loop
  // here would let an earlier repetition of the option overwrite a later one.
  if (kind != kOptionValue) eval();
}

// Prints one declaration in usage or signature form. The values in `def` go straight into the
// format, so their number and types must fit it: one for numbers, three for quoted texts. A format
// for a required argument ignores them. An example is "Argument  1 :  string filename" against
// "{String filename} ".
template <class... D>
void TieHandle::describe(const char* arg_name, int kind, const Forms& forms, D... def) {
  if (mode == kUsage) {
    // `kind` is the index into the usage texts, so their order follows the values of the kinds. An
    // option's value has no argument number, and `position` does not move for it.
    if (kind == kOptionValue)
      append(forms.usage[kind], arg_name, def...);
    else
      append(forms.usage[kind], position, arg_name, def...);
  } else {
    if (kind == kRequired)
      append(forms.signature[0], arg_name);
    else
      append(forms.signature[1], arg_name, def...);
  }
  if (kind != kOptionValue) ++position;
}

// The common path of the numeric arguments. `convert` returns false for a word it rejects;
// `position` then stays on that word. With an optional integer declared before a string, the word
// "abc" leaves the integer at its default and is read as the string.
template <class T, class Convert>
T TieHandle::number(const char* arg_name, int kind, T def, const Forms& forms, Convert convert) {
  if (mode != kNormal) {
    describe(arg_name, kind, forms, def);
    return def;
  }
  if (!word_ready(arg_name, kind, forms.missing)) return def;
  T value;
  if (convert(objv[position], &value)) {
    consumed(kind);
    return value;
  }
  // Tcl's conversion message names the word; it and its error code must not outlive the
  // failed conversion. An optional argument that does not convert leaves its word to the next
  // declaration; a required one or an option's value is an error.
  if (kind != kOptional && !error) {
    // `said` points into the interpreter's result, so fail() must format it before the reset
    // below. For "abc" the report reads: expected integer but got "abc" for number.
    const char* said = Tcl_GetStringResult(interp);
    if (said && *said)
      fail(arg_name, "%s for", said);
    else
      fail(arg_name, "expected a number but got \"%s\" for", Tcl_GetString(objv[position]));
  }
  Tcl_ResetResult(interp);
  return def;
}

// An integer argument with inclusive limits. The conversion notes whether it failed on the range
// or on the form of the word, because number() treats both alike, and for an optional argument
// would quietly pass over either.
long long TieHandle::ranged(const char* arg_name, int kind, long long def, long long low,
                            long long high) {
  static const Forms forms{
      {"Argument %2d :  integer %s\n", "Optional %2d :  integer %s, default=%lld\n",
       "Option      :  integer %s, default=%lld\n"},
      {"{Integer %s} ", "{Integer %s %lld} "},
      "Missing int for"};
  // Taken before the read, since number() may itself record a failure for this word; that one is
  // meant to be replaced by the range message, an earlier one is not.
  const bool was_error = error != 0;
  bool outside = false;
  Tcl_WideInt seen = 0;
  long long value = number(arg_name, kind, def, forms, [&](Tcl_Obj* word, long long* out) {
    if (Tcl_GetWideIntFromObj(interp, word, &seen) != TCL_OK) return false;
    if (seen < low || seen > high) {
      outside = true;
      return false;
    }
    *out = static_cast<long long>(seen);
    return true;
  });
  // For an int argument the word 3000000000 gives "integer 3000000000 outside
  // -2147483648..2147483647 for" and the argument's name.
  if (outside && !was_error) {
    // Out of range is an error for every kind: the word is an integer, meant for this place.
    fail(arg_name, "integer %lld outside %lld..%lld for", static_cast<long long>(seen), low, high);
    return def;
  }
  return value;
}

// The limits passed on make the narrowing cast exact.
int TieHandle::arg(const char* arg_name, int kind, int def) {
  return static_cast<int>(ranged(arg_name, kind, def, INT_MIN, INT_MAX));
}

long long TieHandle::arg(const char* arg_name, int kind, long long def) {
  static const Forms forms{{"Argument %2d :  huge %s\n", "Optional %2d :  huge %s, default=%lld\n",
                            "Option      :  huge %s, default=%lld\n"},
                           {"{Huge %s} ", "{Huge %s %lld} "},
                           "Missing huge for"};
  return number(arg_name, kind, def, forms, [this](Tcl_Obj* word, long long* value) {
    Tcl_WideInt wide;
    if (Tcl_GetWideIntFromObj(interp, word, &wide) != TCL_OK) return false;
    *value = static_cast<long long>(wide);
    return true;
  });
}

long TieHandle::arg(const char* arg_name, int kind, long def) {
  return static_cast<long>(arg(arg_name, kind, static_cast<long long>(def)));
}

// The usage text rounds the default to two decimals, so 0.001 shows as 0.00; the value returned is
// the exact one.
double TieHandle::arg(const char* arg_name, int kind, double def) {
  static const Forms forms{
      {"Argument %2d :  double %s\n", "Optional %2d :  double %s, default=%5.2f\n",
       "Option      :  double %s, default=%5.2f\n"},
      {"{Double %s} ", "{Double %s %5.2f } "},
      "Missing double for"};
  return number(arg_name, kind, def, forms, [this](Tcl_Obj* word, double* value) {
    return Tcl_GetDoubleFromObj(interp, word, value) == TCL_OK;
  });
}

// Serves the string argument, and the byte argument when it has no word to read. The text is good
// for this call only; a command that keeps it has to copy it.
const char* TieHandle::text_arg(const char* arg_name, int kind, const char* def,
                                const Forms& forms) {
  if (mode != kNormal) {
    Quoted q(def);
    describe(arg_name, kind, forms, q.open, q.value, q.close);
    return def;
  }
  if (!word_ready(arg_name, kind, forms.missing)) return def;
  const char* value = Tcl_GetStringFromObj(objv[position], nullptr);
  if (!value) {
    message = "Strange Error";
    item = arg_name;
    error = 1;
    return def;
  }
  // Tcl keeps a NUL as the bytes C0 80; the kernel's texts end at a NUL, so one in a word
  // would reach it as other bytes (a file name with them), as no other face lets it.
  if (std::strstr(value, "\xC0\x80")) {
    message = "A NUL character cannot be part of the string";
    item = arg_name;
    error = 1;
    return def;
  }
  consumed(kind);
  return tie_kernel_text(value, &pool);
}

const char* TieHandle::arg(const char* arg_name, int kind, const char* def) {
  static const Forms forms{
      {"Argument %2d :  string %s\n", "Optional %2d :  string %s, default=%s%s%s\n",
       "Option      :  string %s, default=%s%s%s\n"},
      {"{String %s} ", "{String %s %s%s%s} "},
      "Missing string for"};
  return text_arg(arg_name, kind, def, forms);
}

char* TieHandle::arg(const char* arg_name, int kind, char* def) {
  // Tcl's string of a word; commands treat it as their own text for the call.
  return const_cast<char*>(arg(arg_name, kind, static_cast<const char*>(def)));
}

// Hands back the data and, in `bytes`, its length, which the next byte argument overwrites. Zero
// bytes inside the data are kept, unlike in the string forms.
unsigned char* TieHandle::arg(const char* arg_name, int kind, unsigned char* def) {
  static const Forms forms{
      {"Argument %2d :  Bytes* %s\n", "Optional %2d :  Bytes* %s, default=%s%s%s\n",
       "Option      :  Bytes* %s, default=%s%s%s\n"},
      {"{Bytes* %s} ", "{Bytes* %s %s%s%s} "},
      "Missing byte string for"};
  bytes = 0;
  if (mode != kNormal || position >= objc || error) {
    const char* value = text_arg(arg_name, kind, reinterpret_cast<const char*>(def), forms);
    // A default carries no length, so it must end with a byte 0 to be measured.
    if (def && value == reinterpret_cast<const char*>(def))
      bytes = static_cast<int>(std::strlen(value));
    return reinterpret_cast<unsigned char*>(const_cast<char*>(value));
  }
  // Known to succeed after the test above; it is called for its entry in the "should be" line.
  word_ready(arg_name, kind, forms.missing);
  int n = 0;
  // Tcl's array belongs to the word and is lost when the word changes its internal form, which is
  // a further reason to copy it before other words are read.
  unsigned char* data = Tcl_GetByteArrayFromObj(objv[position], &n);
  // A copy with a byte 0 after it, for callers that also read it as a C string.
  auto* copy = pool.alloc_array<unsigned char>(static_cast<size_t>(n) + 1);
  if (n > 0) std::memcpy(copy, data, static_cast<size_t>(n));
  copy[n] = 0;
  bytes = n;
  consumed(kind);
  return copy;
}

// The word itself is returned without a new reference. The caller's argument vector keeps it alive
// during the call, and a command that stores it must take its own reference.
Tcl_Obj* TieHandle::arg(const char* arg_name, int kind, Tcl_Obj* def) {
  static const Forms forms{{"Argument %2d :  Tcl Object %s\n", "Optional %2d :  Tcl Object %s\n",
                            "Option      :  Tcl Object %s\n"},
                           {"{Obj %s} ", "{Obj %s %s} "},
                           "Missing Tcl Object for"};
  if (mode != kNormal) {
    describe(arg_name, kind, forms, def ? Tcl_GetString(def) : "NULL");
    return def;
  }
  if (!word_ready(arg_name, kind, forms.missing)) return def;
  Tcl_Obj* value = objv[position];
  consumed(kind);
  return value;
}

// The array ends with a null pointer and comes from the pool. The value is null, not an empty
// array, for an empty list.
const char** TieHandle::arg(const char* arg_name, int kind, const char** def) {
  static const Forms forms{{"Argument %2d :  String Array %s\n",
                            "Optional %2d :  String Array %s\n", "Option      :  StringArray %s\n"},
                           {"{StringArray %s} ", "{StringArray %s %s} "},
                           "Missing Tcl Object for"};
  if (mode != kNormal) {
    describe(arg_name, kind, forms, "NULL");
    return def;
  }
  if (!word_ready(arg_name, kind, forms.missing)) return def;
  const char** value = nullptr;
  strings_from_list(objv[position], &value);
  consumed(kind);
  return value;
}

// Turns a handle word into the object behind it. The checks run from form to permission: an
// integer, not 0, registered under a suitable type, owned within the call chain, not borrowed, not
// in use. A failure at any of them leaves the word unread and returns `def` with `error` set, even
// for an optional argument.
void* TieHandle::_arg(const char* arg_name, const char* type_name, int kind, void* def,
                      unsigned rules) {
  if (!type_name) type_name = "";
  char plain[kLineBuffer];
  const char* shown = tie_shown_type(type_name, plain, sizeof plain);
  if (mode != kNormal) {
    if (mode == kUsage) {
      if (kind == kRequired)
        append("Argument %2d :  %s %s\n", position, shown, arg_name);
      else if (kind == kOptional)
        append("Optional %2d :  %s %s, with%s default structure\n", position, shown, arg_name,
               def ? "" : "out");
      else
        append("Option      :  %s %s, with%s default structure\n", shown, arg_name,
               def ? "" : "out");
    } else {
      // The signature keeps the registry's name: tools read it back.
      char signed_type[kLineBuffer];
      signature_type(type_name, signed_type, sizeof signed_type);
      if (kind == kRequired)
        append("{%s %s} ", signed_type, arg_name);
      else
        append("{%s %s default} ", signed_type, arg_name);
    }
    if (kind != kOptionValue) ++position;
    return def;
  }
  if (!word_ready(arg_name, kind, "Missing Object for")) return def;
  Tcl_WideInt value;
  if (Tcl_GetWideIntFromObj(interp, objv[position], &value) != TCL_OK) {
    Tcl_ResetResult(interp);
    fail(arg_name, "Unknown parameter '%s'. Expected pointer of type '%s'",
         Tcl_GetString(objv[position]), shown);
    error_class = "HANDLE";
    return def;
  }
  // 0 is what _result() gives a script for a null object when results are not checked, so it gets
  // a message of its own.
  if (value == 0) {
    fail(arg_name, "Pointer of type '%s' is nullptr.", shown);
    error_class = "HANDLE";
    return def;
  }
  int64_t handle = static_cast<int64_t>(value);
  void* object = (rules & kDerivedType) ? tie_lookup_derived(handle, type_name)
                                        : tie_lookup(handle, type_name);
  // Another interpreter's object is unknown here.
  const void* owner = object ? tie_owner(handle) : nullptr;
  // An object without a recorded owner is not foreign.
  const bool foreign = owner && !reaches(owner);
  if (foreign) object = nullptr;
  if (!object) {
    // A live handle of another type is reported with both type names. For a foreign one the
    // registry is not asked, so the message is the same as for a deleted object.
    const char* registered = foreign ? nullptr : tie_type(handle);
    char plain_registered[kLineBuffer];
    if (registered)
      fail(arg_name, "Invalid type: '%s' instead of '%s' for",
           tie_shown_type(registered, plain_registered, sizeof plain_registered), shown);
    else
      fail(arg_name, "No object behind the handle (deleted or never made): expected '%s' for",
           shown);
    error_class = "HANDLE";
    return def;
  }
  // Only calls that free the object ask for kOwnedOnly, as tie_delete_body does; a borrowed object
  // goes with its parent.
  if ((rules & kOwnedOnly) && tie_borrowed(handle) == 1) {
    char plain_owned[kLineBuffer];
    fail(arg_name, "Borrowed object of type '%s' belongs to another object and stays alive:",
         tie_shown_type(tie_type(handle), plain_owned, sizeof plain_owned));
    error_class = "HANDLE";
    return def;
  }
  // A command below on the stack works on it (or on a part of it): freeing or handing it on
  // now would pull it from under that command.
  bool mine = false;
  // This call's own holds count as use as well. Without this search, an object already read by an
  // earlier argument of the same call would be refused because of the call itself.
  for (int i = 0; i < held_count_ && !mine; ++i)
    mine = (i < kHeldInline ? held_[i] : held_more_[i - kHeldInline]) == object;
  if ((rules & (kOwnedOnly | kTakenOver)) && !(rules & kWaitsForCalls) && !mine &&
      tie_in_use(handle)) {
    char plain_used[kLineBuffer];
    fail(arg_name, "Object of type '%s' is in use by a running command and stays alive:",
         tie_shown_type(tie_type(handle), plain_used, sizeof plain_used));
    error_class = "HANDLE";
    return def;
  }
  // Held only after all checks, so a refused object gets no hold.
  hold(object);
  consumed(kind);
  return object;
}

// Options declared after an argument may not have been known when that argument was consumed, so
// the words at `position` are tried again here. The options share one "?-option ...?" in the
// "should be" line, and "-help" alone does not add it.
int TieHandle::opt(const char* option_name, TieOption* option) {
  if (mode == kNormal) {
    if (!options_shown_ && std::strcmp(option_name, "-help") != 0) {
      options_shown_ = true;
      should(" %s", "?-option ...?");
    }
    return eval();
  }
  if (option) option->help(option_name, this);
  return 0;
}

// Takes options from `position` on until a word is none. A word such as "-5" passes the dash test,
// is looked up, and stays for the next argument when the table does not know it.
int TieHandle::eval() {
  if (mode != kNormal || !options || options->count == 0) return 0;
  while (position < objc) {
    const char* word = Tcl_GetString(objv[position]);
    if (options->dashed && word[0] != '-') break;
    TieOption* option = options->find_option(word);
    if (!option) break;
    // Moved past the option's name first, because the option reads its value through arg() at
    // `position`.
    ++position;
    if (option->eval(word, this) < 0) break;
  }
  return 0;
}

// Options before this point are still taken. Dropping the table then makes later eval() calls do
// nothing, so a following word that looks like an option is read as an argument.
int TieHandle::stop() {
  if (mode == kNormal) {
    eval();
    options = nullptr;
  } else if (mode == kUsage) {
    append("No Options after this point\n");
  }
  return 0;
}

// Demands a fixed word at this place, which counts as a position like an argument. It returns -1
// when it records a failure itself and 0 otherwise, also when an earlier failure made it skip the
// word. `keyword` may become `item`, so it must outlive the call.
int TieHandle::sugar(const char* keyword) {
  if (std::strlen(keyword) > static_cast<size_t>(kMaxSugar)) {
    message = "unreasonable long sugar string";
    item = keyword;
    error = 1;
    return -1;
  }
  if (mode != kNormal) {
    if (mode == kSignature)
      append("%s ", keyword);
    else
      append("Sugar       :  %s\n", keyword);
    ++position;
    return 0;
  }
  should(" %s", keyword);
  if (error) return 0;
  if (position < objc && std::strcmp(Tcl_GetString(objv[position]), keyword) == 0) {
    consumed(kRequired);
    return 0;
  }
  message = position < objc ? "Wrong Sugar" : "Missing Sugar";
  missing_ = position >= objc;
  item = keyword;
  error = 1;
  return -1;
}

// Returns the number of elements and sets `out` to a null-terminated array, or returns 0 with a
// null `out` for a null or empty list. The list "a b c" gives 3 and four slots. Outside normal
// mode or after a failure, `out` is not touched.
int TieHandle::strings_from_list(Tcl_Obj* list, const char*** out) {
  if (mode != kNormal || error) return 0;
  *out = nullptr;
  if (!list) return 0;
  int n = 0;
  Tcl_Obj** elements = nullptr;
  if (Tcl_ListObjGetElements(interp, list, &n, &elements) != TCL_OK) {
    // Tcl's message about the malformed list must not stay behind as the result, since the call
    // goes on.
    Tcl_ResetResult(interp);
    return 0;
  }
  if (n == 0) return 0;
  auto** texts = pool.alloc_array<const char*>(n + 1);
  for (int i = 0; i < n; ++i) texts[i] = tie_kernel_text(Tcl_GetString(elements[i]), &pool);
  tie_refuse_nul(texts, n);
  texts[n] = nullptr;
  *out = texts;
  return n;
}

// For failures a command finds by itself before done(). Neither text is copied, so both must last
// until check() has formatted them.
int TieHandle::error_cond(const char* item_name, const char* text) {
  message = text ? text : "Unknown Error";
  item = item_name ? item_name : "";
  error = 1;
  return 0;
}

// Settles the argument phase: 0 when each word was used, -1 with a report as the result. A missing
// word gives the "wrong # args" form, such as "AceFile::put_int obj number" in quotes; a bad word
// gives its position instead.
int TieHandle::check() {
  char text[kCheckBuffer];
  if (!error) eval();  // options at the end; a bad value among them is an error too
  if (error) {
    if (position == objc && missing_)
      std::snprintf(text, sizeof text, "wrong # args: should be \"%s%s\"\n%s %s\nUsage:\n",
                    Tcl_GetString(objv[0]), should_, message, item);
    else
      std::snprintf(text, sizeof text, "Error in %d. Argument of %s\n%s %s\nUsage:\n", position,
                    name, message, item);
  } else {
    // Words left over are an error too: with 5 words and `position` at 3, two are too many.
    if (position >= objc) return 0;
    error = 1;
    std::snprintf(text, sizeof text,
                  "wrong # args: should be \"%s%s\" (%d words too many)\nUsage:\n",
                  Tcl_GetString(objv[0]), should_, objc - position);
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
  Tcl_SetErrorCode(interp, "TIE", error_class, name, static_cast<char*>(nullptr));
  // The next pass through the declarations numbers from 1 and appends its lines below "Usage:".
  // The report must therefore already be the result.
  mode = kUsage;
  position = 1;
  return -1;
}

// Ends the declarations; a body returns `error` when this is true. In the describing modes that
// keeps it from working on defaults, which for objects are often null. `again` marks that the body
// has to run once more for the usage lines.
bool TieHandle::done() {
  if (mode != kNormal) return true;
  if (check() < 0) {
    again = true;
    return true;
  }
  return false;
}

// Unlike append(), it marks cut output and returns a length, which is kPrintBuffer when the text
// was cut or could not be formatted. The four bytes copied are three dots and the terminator.
int TieHandle::print(const char* format, ...) {
  char text[kPrintBuffer];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0 || n >= kPrintBuffer) {
    // A failed format leaves nothing trustworthy in the buffer: only the cut mark is shown.
    std::memcpy(n < 0 ? text : text + kPrintBuffer - 4, "...", 4);
    n = kPrintBuffer;
  }
  Tcl_AppendResult(interp, text, static_cast<char*>(nullptr));
  return n;
}

namespace {
// The reason the kernel kept for the call's failure, null when it gave none: a refused call's
// Tcl result, so that the host reads why and not only that.
Tcl_Obj* kernel_reason() {
  const char* reason = ace_failure_reason();
  return *reason ? Tcl_NewStringObj(reason, -1) : nullptr;
}
}  // namespace

// Reports a result that is absent. `format` takes the command's name, and the type's name only
// when one is given. The formatted text goes to errorInfo; the result is the kernel's reason or
// stays empty.
int TieHandle::missing_result(const char* format, const char* code, const char* type_name) {
  char plain[kLineBuffer];
  if (type_name) type_name = tie_shown_type(type_name, plain, sizeof plain);
  char text[kResultBuffer];
  if (type_name)
    std::snprintf(text, sizeof text, format, name, type_name);
  else
    std::snprintf(text, sizeof text, format, name);
  // The old result is cleared first, because the first addition to errorInfo starts with whatever
  // is the result.
  Tcl_ResetResult(interp);
  if (Tcl_Obj* reason = kernel_reason()) Tcl_SetObjResult(interp, reason);
  Tcl_AddErrorInfo(interp, text);
  add_kernel_reason(interp, true);
  if (type_name)
    Tcl_SetErrorCode(interp, "TIE", name, type_name, code, static_cast<char*>(nullptr));
  else
    Tcl_SetErrorCode(interp, "TIE", name, code, static_cast<char*>(nullptr));
  return TCL_ERROR;
}

// Reports a value that stands for an error. The result is the kernel's reason or else the value
// itself; errorCode carries the value in both cases, for example {TIE AceFile::put_int -1}.
int TieHandle::code_error(Tcl_Obj* value, const char* format, ...) {
  char text[kResultBuffer];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Tcl_Obj* reason = kernel_reason();
  Tcl_SetObjResult(interp, reason ? reason : value);
  Tcl_AddErrorInfo(interp, text);
  // False leaves the result alone, which may be the only holder of `value` until the list below
  // takes its own reference.
  add_kernel_reason(interp, false);
  Tcl_Obj* code[3] = {Tcl_NewStringObj("TIE", -1), Tcl_NewStringObj(name, -1), value};
  Tcl_SetObjErrorCode(interp, Tcl_NewListObj(3, code));
  return TCL_ERROR;
}

// A null object is an error here whatever `result_check` says.
int TieHandle::result(Tcl_Obj* value) {
  if (!value)
    return missing_result(": Error in tied function '%s', no object returned\n", "NO_OBJECT");
  Tcl_SetObjResult(interp, value);
  return TCL_OK;
}

// Tcl copies the characters, so the caller may free the text afterwards, as AceFile::get_string
// does. Without `result_check` a null text becomes an empty result.
int TieHandle::result(const char* value) {
  if (!value) {
    if (result_check)
      return missing_result(": Error in tied function '%s', no string returned\n", "NO_STRING");
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(value, -1));
  return TCL_OK;
}

int TieHandle::result(const unsigned char* value) {
  if (!value) {
    if (result_check)
      return missing_result(": Error in tied function '%s', no byte returned\n", "NO_BYTES");
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(reinterpret_cast<const char*>(value), -1));
  return TCL_OK;
}

// With `result_check` set, a negative value is an error code and makes the command fail; zero and
// positive values pass.
int TieHandle::result(int value) {
  if (value < 0 && result_check)
    return code_error(Tcl_NewIntObj(value), ": Error in tied function '%s', code %d returned\n",
                      name, value);
  Tcl_SetObjResult(interp, Tcl_NewIntObj(value));
  return TCL_OK;
}

// Here the error mark is the largest 32-bit value, 4294967295, since an unsigned type has no
// negative one.
int TieHandle::result(unsigned int value) {
  Tcl_Obj* number = Tcl_NewLongObj(static_cast<long>(value));
  if (value == 0xFFFFFFFFu && result_check)
    return code_error(number, ": Error in tied function '%s', invalid LARGE_MAX returned\n", name);
  Tcl_SetObjResult(interp, number);
  return TCL_OK;
}

int TieHandle::result(long long value) {
  if (value < 0 && result_check)
    return code_error(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value)),
                      ": Error in tied function '%s', code %lld returned\n", name, value);
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value)));
  return TCL_OK;
}

// No double is set aside as an error mark, so negative values pass even with `result_check`.
int TieHandle::result(double value) {
  Tcl_SetObjResult(interp, Tcl_NewDoubleObj(value));
  return TCL_OK;
}

// Enters the object into the registry and returns its handle as an integer, the form that _arg()
// reads back.
int TieHandle::_result(const char* type_name, const void* object) {
  if (!object) {
    if (result_check)
      return missing_result("Error in tied function '%s', no object of type %s returned\n",
                            "NO_OBJECT", type_name ? type_name : "");
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(0));
    return TCL_OK;
  }
  int64_t handle = 0;
  tie_declare(type_name, object, &handle);
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(handle)));
  return TCL_OK;
}

// For a part that belongs to `parent`. A refused declaration is an error only if tie_borrowed()
// gives a negative answer as well; otherwise the script gets the handle the object already has.
int TieHandle::_borrowed_result(const char* type_name, const void* object, const void* parent) {
  if (!object) return _result(type_name, object);
  if (tie_declare_borrowed(type_name, object, parent) < 0 && tie_borrowed(object) < 0)
    return missing_result("Error in tied function '%s', no owner for object of type %s\n",
                          "NO_OWNER", type_name ? type_name : "");
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(tie_handle_of(object))));
  return TCL_OK;
}

// Adds the command to errorInfo in the form of Tcl's own trace lines.
void TieHandle::frame_info() {
  Tcl_AddErrorInfo(interp, "\n    invoked from within\n\"");
  Tcl_AddErrorInfo(interp, name);
  Tcl_AddErrorInfo(interp, "\"\n    (TIE_FRAME C++Function)");
}

// Fills in the result and errorCode only; the 0 returned does not tell the caller of a failure.
// The condition `e.cond` becomes the last element of errorCode, so scripts can test it without
// parsing the message.
int TieHandle::exception(const AceException& e) {
  frame_info();
  AceString printed;
  e.print(&printed);
  char* what = printed.string(&pool);
  char text[kCheckBuffer];
  std::snprintf(text, sizeof text, "Internal Exception in tied function '%s', %s\n", name,
                what ? what : "");
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
  Tcl_SetErrorCode(interp, "TIE", name, e.cond, static_cast<char*>(nullptr));
  return 0;
}

namespace {
int standard_error(Tcl_Interp* interp, const char* name, const char* kind,
                   const std::exception* e) {
  // Three cases are kept apart: no exception object shows "System error", one without a text shows
  // "No condition", any other shows its own text.
  const char* what = e ? e->what() : nullptr;
  const char* shown = e ? (what ? what : "No condition") : "System error";
  char text[TieHandle::kCheckBuffer];
  std::snprintf(text, sizeof text, "%s Exception in tied function '%s', %s\n", kind, name, shown);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
  // A null `what` ends the argument list early, and errorCode then holds just TIE and the
  // command's name.
  Tcl_SetErrorCode(interp, "TIE", name, e ? what : "System error", static_cast<char*>(nullptr));
  return 0;
}
}  // namespace

int TieHandle::std_exception(const std::exception* e) {
  frame_info();
  return standard_error(interp, name, "Standard", e);
}

// Differs from std_exception() in the kind named in the message.
int TieHandle::ba_exception(const std::bad_alloc* e) {
  frame_info();
  return standard_error(interp, name, "Bad Alloc", e);
}
