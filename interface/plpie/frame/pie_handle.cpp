/*
 * Turns the arguments of one Python call into C values, and the C answer back into a Python object
 * or an exception. Every declaration goes through `take`, which writes a help line or hands out
 * the next raw value for a typed reader to check. The first failure leaves a Python exception
 * pending and sets `error_pos`; later declarations then read nothing and return zero, null or
 * their default. `done` must follow the last declaration, since it compares what was consumed with
 * what was given. The result conversions then apply the rules held in `answer`.
 */
#include "interface/plpie/frame/pie_handle.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "interface/plpie/frame/pie_reader.h"

namespace PieArgCount {
// While this is true, each declaration seen in help mode adds one to a kind counter and one to a
// type counter. Booleans, flags and enumerations count under `num_int`; list arguments count under
// `num_arrays` instead of `num_args`.
bool counting = false;
unsigned num_args = 0, num_opt_args = 0, num_options = 0, num_flags = 0, num_arrays = 0;
unsigned num_int = 0, num_str = 0, num_double = 0, num_object = 0;
}  // namespace PieArgCount

using namespace PieArgCount;

namespace {

const char* sep(const char* desc) {
  return desc && *desc ? "  " : "";
}
const char* text(const char* desc) {
  return desc ? desc : "";
}

}  // namespace

// A null `args` puts the handle in help mode from the start, with `nargs` 0. The tuple and
// dictionary are borrowed, so the caller must keep them alive as long as the handle.
PieHandle::PieHandle(const char* name, PyObject* args, PyObject* kwargs)
    : args(args),
      kwargs(kwargs),
      name(name),
      nargs(args ? static_cast<int>(PyTuple_Size(args)) : 0) {
  help[0] = '\0';
}

// `held` and `code` are the references owned here. Text handed out by the readers may depend on
// `held`, so it must not be used after the handle is gone.
PieHandle::~PieHandle() {
  Py_XDECREF(held);
  Py_XDECREF(code);
}

// Replaces any earlier code. If the integer cannot be made, `code` stays null and the error is
// cleared, so the coming exception is raised without a code.
void PieHandle::set_code(long long value) {
  Py_XDECREF(code);
  code = PyLong_FromLongLong(value);
  if (!code) PyErr_Clear();
}

// Must run before the first declaration, because it decides which of the two modes they work in.
// The first argument has to be exactly "?"; a longer text such as "?x" is an ordinary value.
void PieHandle::check_help_request() {
  if (nargs < 1) return;
  PyObject* first = PyTuple_GetItem(args, 0);
  if (!first || !PyUnicode_Check(first)) return;
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(first, &size);
  // A str with a lone surrogate has no UTF-8 form. It is no help request, and its encoding error
  // must not stay pending for the rest of the call.
  if (!utf8) {
    PyErr_Clear();
    return;
  }
  if (size == 1 && utf8[0] == '?') set_help_mode();
}

// The text goes through "%s" so that a percent sign in it is not read as a format.
void PieHandle::help_start(const char* doc) {
  if (help_mode() && doc) help_append("%s", doc);
}

// Valid after the last declaration, when `pos` is the number of positional arguments consumed.
// With two positional declarations and three arguments, `pos` stops at 2 and the message says at
// most 2 expected, 3 given.
int PieHandle::check_too_many_args() {
  if (pos >= nargs) return 0;
  PyErr_Format(PyExc_TypeError, "Too many arguments for %s(): at most %d expected, %d given", name,
               pos, nargs);
  error_pos = pos;
  return -1;
}

void PieHandle::missing_arg(const char* arg_name) {
  PyErr_Format(PyExc_TypeError, "None not allowed for required argument '%s'", arg_name);
  error_pos = pos;
}

// Resetting `pos` makes the help lines number from 0 again after a normal pass that failed midway.
// `nargs` keeps its old value, so code that compares it with `pos` has to test for help mode
// first.
void PieHandle::set_help_mode() {
  pos = 0;
  args = nullptr;
  kwargs = nullptr;
}

void PieHandle::help_append(const char* format, ...) {
  size_t length = std::strlen(help);
  // A newline after the text so far, while it fits; the line is cut to what remains.
  if (length >= 1 && length <= kHelpSize - 3) help[length++] = '\n';
  // A newline is added up to length 2045, which gives 2046 and passes this test. The `vsnprintf`
  // below therefore runs whenever the newline has overwritten the terminator, and writes a new
  // one.
  if (length >= kHelpSize - 1) return;
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(help + length, kHelpSize - length, format, ap);
  va_end(ap);
}

// Expects the declarations to have run in help mode already, since the signature and the usage
// text are built from what they noted.
PyObject* PieHandle::help_to_error() {
  last_signature = signature(nullptr);
  last_answer = answer;
  last_name = name;
  if (!help[0]) std::snprintf(help, kHelpSize, "No Arguments");
  // The check that failed raised its own message: it stays.
  if (!PyErr_Occurred()) PyErr_Format(PyExc_TypeError, "Usage: %s\n%s", name, help);
  return nullptr;
}

namespace {

// Holds the reserved words. Soft keywords such as `match` are left out because Python accepts them
// as parameter names.
bool is_python_keyword(const char* name) {
  static constexpr const char* kKeywords[] = {
      "False", "None",     "True",  "and",    "as",   "assert", "async",  "await",    "break",
      "class", "continue", "def",   "del",    "elif", "else",   "except", "finally",  "for",
      "from",  "global",   "if",    "import", "in",   "is",     "lambda", "nonlocal", "not",
      "or",    "pass",     "raise", "return", "try",  "while",  "with",   "yield"};
  for (const char* k : kKeywords)
    if (std::strcmp(k, name) == 0) return true;
  return false;
}

}  // namespace

// Appends one parameter to the list of its kind; `signature` joins the three lists later, so the
// kinds stay grouped whatever the order of declaration.
void PieHandle::note_signature(Kind kind, const char* arg, const char* bool_default) {
  std::string& to = kind == kRequired   ? sig_required_
                    : kind == kOptional ? sig_optional_
                                        : sig_keyword_;
  if (!to.empty()) to += ", ";
  to += arg;
  // A reserved word cannot stand as a parameter name in a signature: "from" becomes "from_".
  if (is_python_keyword(arg)) to += "_";
  if (kind == kRequired) return;
  // The two boolean literals are shown as they are; other defaults appear as None, which the
  // reader of optional and keyword arguments takes as a request for the default.
  bool literal = bool_default && (std::strcmp(bool_default, "True") == 0 ||
                                  std::strcmp(bool_default, "False") == 0);
  to += "=";
  to += literal ? bool_default : "None";
}

std::string PieHandle::signature(const char* first) const {
  std::string sig = "(";
  auto add = [&sig](const std::string& part) {
    if (part.empty()) return;
    // A size above 1 means that something already follows the opening parenthesis and needs a
    // comma.
    if (sig.size() > 1) sig += ", ";
    sig += part;
  };
  if (first) add(first);
  add(sig_required_);
  // Required arguments are not looked up by keyword, so the slash marks them positional-only. With
  // `first` "$self" and no declarations the result is "($self, /)"; with keyword arguments alone
  // it is "(*, d=None)".
  if (!sig_required_.empty() || first) add("/");
  add(sig_optional_);
  if (!sig_keyword_.empty()) add("*, " + sig_keyword_);
  return sig + ")";
}

PyObject* PieHandle::help_to_return() {
  last_signature = signature(nullptr);
  last_answer = answer;
  last_name = name;
  if (help[0]) return PyUnicode_FromFormat("%s\n%s", name, help);
  return PyUnicode_FromFormat("%s - No Arguments", name);
}

void PieHandle::add_exception(const char* format, ...) {
  char message[kMessageSize];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  // `path_arg` decides the exception class, so a file argument has to be read before the failure
  // for the file error to be chosen.
  pie_raise(path_arg ? pie_errors.file : nullptr, message, code, path_arg);
  // The code belongs to one exception. Without this, a second failure in the same call would carry
  // the first one's code.
  Py_CLEAR(code);
}

PyObject* PieHandle::fail(long long value) {
  set_code(value);
  add_exception("Function returned error code %lld", value);
  return nullptr;
}

PyObject* PieHandle::refuse(long long value, const char* format, ...) {
  char reason[kMessageSize];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(reason, sizeof reason, format, ap);
  va_end(ap);
  // The reason is noted before `fail` raises, because the exception picks it up. It is already
  // formatted, so it is passed through "%s" to keep its percent signs.
  ace_note_failure(static_cast<int>(value), "%s", reason);
  return fail(value);
}

// Needs the full list of declared names, so it has to wait until the last declaration has run.
int PieHandle::check_unknown_keywords() {
  // Beyond 48 declarations the table is incomplete and a valid keyword could look unknown, so the
  // check is skipped; exactly 48 are still checked.
  if (!kwargs || num_declared_ > kMaxDeclared) return 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t at = 0;
  while (PyDict_Next(kwargs, &at, &key, &value)) {
    // A key that is not a str, or has no UTF-8 form, cannot be compared with the declared names
    // and is passed over with its error cleared.
    const char* given = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, nullptr) : nullptr;
    if (!given) {
      PyErr_Clear();
      continue;
    }
    bool known = false;
    for (int i = 0; i < num_declared_ && !known; ++i) known = std::strcmp(declared_[i], given) == 0;
    if (known) continue;
    // As Python's own functions say it: a misspelt option must not run as if left out.
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", name, key);
    error_pos = pos;
    return -1;
  }
  return 0;
}

// The empty case has its own message because the range would otherwise read "0 to -1". With a
// count of 3, index 5 is reported as out of range (0 to 2).
PyObject* PieHandle::out_of_range(const char* what, long long value, long long count) {
  if (count <= 0)
    PyErr_Format(PyExc_IndexError, "%s(): %s %lld is out of range: there are none", name, what,
                 value);
  else
    PyErr_Format(PyExc_IndexError, "%s(): %s %lld is out of range (0 to %lld)", name, what, value,
                 count - 1);
  return nullptr;
}

// Help mode is tested first: a "?" given to a method without parameters leaves `pos` 0 and `nargs`
// 1, which would count as too many arguments.
bool PieHandle::done() {
  if (help_mode()) return true;
  if (error_pos < 0 && !constructor) check_too_many_args();
  // Runs only if no check has failed so far, so the first exception is not replaced by another.
  if (error_pos < 0) check_unknown_keywords();
  if (error_pos >= 0) return true;
  // Only now that the kernel will run does the receiver become the one owner: a later failed
  // check must not leave a taken object owned by nobody.
  for (int i = 0; i < num_take_overs_; ++i) pie_give_away(take_overs_[i]);
  called = true;
  return false;
}

// The common step of all declarations. In help mode it notes the declaration and returns no value.
// In a normal call the value comes from the tuple while `pos` is below `nargs`, then, for optional
// and keyword kinds, from `kwargs`. The value is borrowed, and its type is left to the caller to
// check.
PieHandle::Taken PieHandle::take(Kind kind, const char* arg, const char* type_text,
                                 const char* def_text, const char* desc, unsigned* kind_counter,
                                 unsigned* type_counter) {
  Taken t{nullptr, kind == kKeyword, pos};
  if (help_mode()) {
    if (counting) {
      ++*kind_counter;
      ++*type_counter;
    }
    // The default text is passed on for booleans alone, so a str whose default happens to be
    // "True" is not shown as a literal.
    note_signature(kind, arg, std::strcmp(type_text, "bool") == 0 ? def_text : nullptr);
    // `pos` numbers the lines here: a required "trace" gives "0. trace (str)", and an optional
    // "value" after it "1. value (int, default: 1)". Keyword lines are indented and take no
    // number.
    if (kind == kRequired)
      help_append("%d. %s (%s)%s%s", pos++, arg, type_text, sep(desc), text(desc));
    else if (kind == kOptional)
      help_append("%d. %s (%s, default: %s)%s%s", pos++, arg, type_text, def_text, sep(desc),
                  text(desc));
    else
      help_append("   %s= (%s, default: %s)%s%s", arg, type_text, def_text, sep(desc), text(desc));
    return t;
  }
  if (num_declared_ < kMaxDeclared) declared_[num_declared_] = arg;
  // Counts past the cap too, which is how `check_unknown_keywords` learns that names were dropped.
  ++num_declared_;
  // An earlier check failed. Reading on could raise a second exception over the first, so the
  // declaration just passes its place.
  if (error_pos >= 0) {
    if (kind != kKeyword) ++pos;
    return t;
  }
  if (kind != kKeyword && pos < nargs) {
    t.value = PyTuple_GetItem(args, pos);
    t.at = pos++;
    // None in an optional place means the default. For a required argument None stays a value,
    // which the typed readers refuse and `arg_pyobj` hands on.
    if (kind == kOptional && t.value == Py_None) t.value = nullptr;
    return t;
  }
  // The arguments ran out. `kwargs` is not consulted for a required argument, even if it holds the
  // name.
  if (kind == kRequired) {
    missing_arg(arg);
    return t;
  }
  t.keyword = true;
  if (!kwargs) return t;
  t.value = PyDict_GetItemString(kwargs, arg);
  if (t.value == Py_None) t.value = nullptr;
  return t;
}

// Returns false so that a reader can raise and leave in one statement.
bool PieHandle::fail_type(const Taken& t, const char* type_text, const char* arg) {
  if (t.keyword)
    PyErr_Format(PyExc_TypeError, "Expected %s for keyword argument '%s'", type_text, arg);
  else
    PyErr_Format(PyExc_TypeError, "Expected %s for argument '%s' at position %d", type_text, arg,
                 t.at);
  // For a keyword argument this is the place reached in the tuple, not its own position; what
  // `done` relies on is that it is not negative.
  error_pos = t.at;
  return false;
}

bool PieHandle::read_long(const Taken& t, const char* arg, long* out) {
  if (!pie_is_int(t.value)) return fail_type(t, "int", arg);
  if (!pie_read_long(t.value, out)) {
    error_pos = t.at;
    return false;
  }
  return true;
}

// Reads through `long` first. Where `long` has 64 bits, 3000000000 passes that step and is refused
// by the narrower test.
bool PieHandle::read_int(const Taken& t, const char* arg, int* out) {
  long value = 0;
  if (!read_long(t, arg, &value)) return false;
  if (!pie_fits_int(value)) {
    error_pos = t.at;
    return false;
  }
  *out = static_cast<int>(value);
  return true;
}

bool PieHandle::read_enum(const Taken& t, PieEnumTag tag, const char* arg, long* out) {
  // A member of its enumeration, or an int that is no member of another one.
  const bool member = tag && tag->cls && PyObject_IsInstance(t.value, tag->cls) == 1;
  // A plain int is accepted without checking that the enumeration has a member of that value; the
  // kernel may receive such a number.
  bool accepted = member || (pie_is_int(t.value) && !pie_is_enum_member(t.value));
  if (!accepted) {
    char given[256];
    pie_type_name(t.value, given, sizeof given);
    const char* expected = tag ? tag->name : "enum";
    if (t.keyword)
      PyErr_Format(PyExc_TypeError, "Expected %s for keyword argument '%s', got %s", expected, arg,
                   given);
    else
      PyErr_Format(PyExc_TypeError, "Expected %s for argument '%s' at position %d, got %s",
                   expected, arg, t.at, given);
    error_pos = t.at;
    return false;
  }
  if (!pie_read_long(t.value, out)) {
    error_pos = t.at;
    return false;
  }
  return true;
}

// ---- required

long PieHandle::arg_long(const char* arg, const char* desc) {
  // A zero from a required reader can be a real value or the sign of help mode or a failure. The
  // caller cannot tell them apart until it asks `done`.
  Taken t = take(kRequired, arg, "int", nullptr, desc, &num_args, &num_int);
  long value = 0;
  if (t.value && !read_long(t, arg, &value)) return 0;
  return value;
}

int PieHandle::arg_int(const char* arg, const char* desc) {
  Taken t = take(kRequired, arg, "int", nullptr, desc, &num_args, &num_int);
  int value = 0;
  if (t.value && !read_int(t, arg, &value)) return 0;
  return value;
}

bool PieHandle::arg_bool(const char* arg, const char* desc) {
  Taken t = take(kRequired, arg, "bool", nullptr, desc, &num_args, &num_int);
  if (!t.value) return false;
  // Any int passes, so 5 reads as true; `opt_bool` is stricter for positional values.
  if (!PyLong_Check(t.value)) return fail_type(t, "bool", arg);  // an int or a bool
  return PyObject_IsTrue(t.value) == 1;
}

double PieHandle::arg_double(const char* arg, const char* desc) {
  Taken t = take(kRequired, arg, "double", nullptr, desc, &num_args, &num_double);
  double value = 0;
  if (t.value && !pie_read_double(t.value, &value)) {
    // The reader may have raised an error of its own, which is more exact; the general type
    // message is used when none is pending.
    if (!PyErr_Occurred()) fail_type(t, "number", arg);
    error_pos = t.at;
    return 0;
  }
  return value;
}

const char* PieHandle::arg_str(const char* arg, const char* desc) {
  Taken t = take(kRequired, arg, "str", nullptr, desc, &num_args, &num_str);
  if (!t.value) return nullptr;
  return read_text(t, arg);
}

const char* PieHandle::read_text(const Taken& t, const char* arg) {
  // Whether an argument names a file is decided from its declared name, so renaming a declaration
  // can change which types it accepts and which exception a failure raises.
  bool path = pie_is_path_arg(arg);
  if (!PyUnicode_CheckExact(t.value) && !PyBytes_CheckExact(t.value) &&
      !(path && PyObject_HasAttrString(t.value, "__fspath__"))) {
    fail_type(t, path ? "str, bytes or path" : "str or bytes", arg);
    return nullptr;
  }
  const char* text = pie_text(t.value, arg, &held, path);
  if (!text) {
    error_pos = t.at;
    return nullptr;
  }
  // The first file argument wins, so in a call with two files the error is tied to the one
  // declared first.
  if (path && !path_arg) path_arg = text;
  return text;
}

const char* PieHandle::arg_bytes(const char* arg, const char* desc, int64_t* size) {
  *size = 0;
  Taken t = take(kRequired, arg, "str or bytes-like", nullptr, desc, &num_args, &num_str);
  if (!t.value) return nullptr;
  // No copy is made: the bytes belong to the str object, which the argument tuple keeps alive
  // during the call.
  if (PyUnicode_Check(t.value)) {
    Py_ssize_t n = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(t.value, &n);
    if (!utf8) {
      error_pos = t.at;
      return nullptr;
    }
    *size = n;
    return utf8;
  }
  if (!PyObject_CheckBuffer(t.value)) {
    fail_type(t, "str or bytes-like", arg);
    return nullptr;
  }
  Py_buffer view;
  if (PyObject_GetBuffer(t.value, &view, PyBUF_SIMPLE) < 0) {
    error_pos = t.at;
    return nullptr;
  }
  // The kernel counts bytes in an int: a longer buffer is refused before it is copied.
  if (view.len > INT32_MAX / 2) {
    PyBuffer_Release(&view);
    PyErr_SetString(PyExc_ValueError, "Text too long");
    error_pos = t.at;
    return nullptr;
  }
  // The copy has to be made before the buffer is released, since the exporter may change or free
  // its memory afterwards. An empty buffer may have a null address, so an empty literal is given
  // instead.
  char* copy = attach.attach(view.len > 0 ? static_cast<const char*>(view.buf) : "",
                             static_cast<int64_t>(view.len));
  *size = view.len;
  PyBuffer_Release(&view);
  return copy;
}

long PieHandle::arg_enum(PieEnumTag tag, const char* arg, const char* desc) {
  Taken t = take(kRequired, arg, tag ? tag->name : "enum", nullptr, desc, &num_args, &num_int);
  long value = 0;
  if (t.value && !read_enum(t, tag, arg, &value)) return 0;
  return value;
}

// A borrowed reference with no type check; None reaches the caller as it is.
PyObject* PieHandle::arg_pyobj(const char* arg, const char* desc) {
  Taken t = take(kRequired, arg, "Python object", nullptr, desc, &num_args, &num_object);
  return t.value;
}

const char** PieHandle::arg_str_list(const char* arg, const char* desc, int* count) {
  *count = 0;
  Taken t = take(kRequired, arg, "list[str]", nullptr, desc, &num_arrays, &num_str);
  if (!t.value) return nullptr;
  // The reader works with the call's arena and `held`, so the array lives no longer than the
  // handle. `*count` is set on success alone, and a null array leaves it 0.
  PieListReader list(t.value, &attach, &held);
  const char** items = list.strings(arg);
  if (!items) {
    error_pos = t.at;
    return nullptr;
  }
  *count = list.size();
  return items;
}

int* PieHandle::arg_int_list(const char* arg, const char* desc, int* count) {
  *count = 0;
  Taken t = take(kRequired, arg, "list[int]", nullptr, desc, &num_arrays, &num_int);
  if (!t.value) return nullptr;
  PieListReader list(t.value, &attach, &held);
  int* items = list.ints(arg);
  if (!items) {
    error_pos = t.at;
    return nullptr;
  }
  *count = list.size();
  return items;
}

// ---- optional and keyword

#define PIE_DEFAULT_TEXT(format, value) \
  char def_text[64] = "";               \
  if (help_mode()) std::snprintf(def_text, sizeof def_text, format, value)

// Serves the optional and keyword forms; the kind decides where `take` looks and the count which
// counter grows. After a failed check the default is returned, so a plausible value is no proof of
// success before `done`.
long PieHandle::defaulted_long(Kind kind, unsigned* count, const char* arg, long def,
                               const char* desc) {
  // The text is built in help mode alone, as nothing else reads it. The buffer holds 63
  // characters, so a longer str default is cut in the help.
  PIE_DEFAULT_TEXT("%ld", def);
  Taken t = take(kind, arg, "int", def_text, desc, count, &num_int);
  long value = def;
  if (t.value && !read_long(t, arg, &value)) return def;
  return value;
}

int PieHandle::defaulted_int(Kind kind, unsigned* count, const char* arg, int def,
                             const char* desc) {
  PIE_DEFAULT_TEXT("%d", def);
  Taken t = take(kind, arg, "int", def_text, desc, count, &num_int);
  int value = def;
  if (t.value && !read_int(t, arg, &value)) return def;
  return value;
}

double PieHandle::defaulted_double(Kind kind, unsigned* count, const char* arg, double def,
                                   const char* desc) {
  PIE_DEFAULT_TEXT("%g", def);
  Taken t = take(kind, arg, "double", def_text, desc, count, &num_double);
  double value = def;
  if (t.value && !pie_read_double(t.value, &value)) {
    if (!PyErr_Occurred()) fail_type(t, "number", arg);
    error_pos = t.at;
    return def;
  }
  return value;
}

const char* PieHandle::defaulted_str(Kind kind, unsigned* count, const char* arg, const char* def,
                                     const char* desc) {
  PIE_DEFAULT_TEXT("%s", def ? def : "None");
  Taken t = take(kind, arg, "str", def_text, desc, count, &num_str);
  // A null `def` comes back as null and shows as "None" in the help, which lets a caller tell an
  // omitted text from an empty one.
  if (!t.value) return def;
  const char* text = read_text(t, arg);
  return text ? text : def;
}

long PieHandle::defaulted_enum(Kind kind, unsigned* count, PieEnumTag tag, const char* arg,
                               long def, const char* desc) {
  PIE_DEFAULT_TEXT("%ld", def);
  Taken t = take(kind, arg, tag ? tag->name : "enum", def_text, desc, count, &num_int);
  long value = def;
  if (t.value && !read_enum(t, tag, arg, &value)) return def;
  return value;
}

long PieHandle::opt_long(const char* arg, long def, const char* desc) {
  return defaulted_long(kOptional, &num_opt_args, arg, def, desc);
}

int PieHandle::opt_int(const char* arg, int def, const char* desc) {
  return defaulted_int(kOptional, &num_opt_args, arg, def, desc);
}

bool PieHandle::opt_bool(const char* arg, bool def, const char* desc) {
  PIE_DEFAULT_TEXT("%d", def ? 1 : 0);
  Taken t = take(kOptional, arg, "bool", def_text, desc, &num_opt_args, &num_int);
  if (!t.value) return def;
  // Positionally only a bool: a stray 1 in the place of a flag is more often a shifted argument.
  bool accepted = PyBool_Check(t.value) || (t.keyword && pie_is_int(t.value));
  if (!accepted) return fail_type(t, "bool", arg), def;
  return PyObject_IsTrue(t.value) == 1;
}

double PieHandle::opt_double(const char* arg, double def, const char* desc) {
  return defaulted_double(kOptional, &num_opt_args, arg, def, desc);
}

const char* PieHandle::opt_str(const char* arg, const char* def, const char* desc) {
  return defaulted_str(kOptional, &num_opt_args, arg, def, desc);
}

long PieHandle::opt_enum(PieEnumTag tag, const char* arg, long def, const char* desc) {
  return defaulted_enum(kOptional, &num_opt_args, tag, arg, def, desc);
}

long PieHandle::kw_long(const char* arg, long def, const char* desc) {
  return defaulted_long(kKeyword, &num_options, arg, def, desc);
}

int PieHandle::kw_int(const char* arg, int def, const char* desc) {
  return defaulted_int(kKeyword, &num_options, arg, def, desc);
}

bool PieHandle::kw_bool(const char* arg, bool def, const char* desc) {
  // Written as a word so that the signature shows "=True" or "=False". `opt_bool` writes 1 or 0,
  // which the signature shows as "=None".
  PIE_DEFAULT_TEXT("%s", def ? "True" : "False");
  Taken t = take(kKeyword, arg, "bool", def_text, desc, &num_options, &num_int);
  if (!t.value) return def;
  if (!PyLong_Check(t.value)) return fail_type(t, "bool", arg), def;  // an int or a bool
  return PyObject_IsTrue(t.value) == 1;
}

double PieHandle::kw_double(const char* arg, double def, const char* desc) {
  return defaulted_double(kKeyword, &num_options, arg, def, desc);
}

const char* PieHandle::kw_str(const char* arg, const char* def, const char* desc) {
  return defaulted_str(kKeyword, &num_options, arg, def, desc);
}

long PieHandle::kw_enum(PieEnumTag tag, const char* arg, long def, const char* desc) {
  return defaulted_enum(kKeyword, &num_options, tag, arg, def, desc);
}

// Returns a borrowed reference: either the caller's value or `def` itself.
PyObject* PieHandle::kw_pyobj(const char* arg, PyObject* def, const char* desc) {
  char def_text[64] = "";
  if (help_mode()) pie_repr_text(def, def_text, sizeof def_text);
  Taken t = take(kKeyword, arg, "Python object", def_text, desc, &num_options, &num_object);
  return t.value ? t.value : def;
}

int PieHandle::flag(const char* arg, int bit, const char* desc) {
  Taken t = take(kKeyword, arg, "bool", "False", desc, &num_flags, &num_int);
  if (!t.value) return 0;
  // Any object is judged by its truth value, so a non-empty str sets the flag, even "0". An object
  // whose truth test raises counts as not given.
  int truth = PyObject_IsTrue(t.value);
  if (truth < 0) PyErr_Clear();  // a flag never fails
  // Bit 3 gives 8 and bit 33 wraps to 2. The shift is done unsigned because bit 31 reaches the
  // sign bit of an int.
  return truth == 1 ? static_cast<int>(1u << (bit & 31)) : 0;
}

void* PieHandle::object_arg(Kind kind, const char* arg, const char* desc, PieModule* module,
                            bool take_over) {
  // A class without a registered module still gets a help line under the name "object"; in a
  // normal call a value given for it fails the type test below.
  const char* type_text = module && module->type_name ? module->type_name : "object";
  Taken t = take(kind, arg, type_text, "None", desc,
                 kind == kRequired   ? &num_args
                 : kind == kOptional ? &num_opt_args
                                     : &num_options,
                 &num_object);
  if (!t.value) return nullptr;
  // Exactly the registered type: an object of any other type, of this framework or not, is
  // never read as this class.
  if (!module || !module->type || Py_TYPE(t.value) != module->type) {
    char given[256];
    pie_type_name(t.value, given, sizeof given);
    if (t.keyword)
      PyErr_Format(PyExc_TypeError, "Expected %s for keyword argument '%s', got %s", type_text, arg,
                   given);
    else
      PyErr_Format(PyExc_TypeError, "Expected %s for argument '%s' at position %d, got %s",
                   type_text, arg, t.at, given);
    error_pos = t.at;
    return nullptr;
  }
  // The cast relies on the exact type test above: memory of another type need not have this
  // layout.
  auto* wrapper = reinterpret_cast<PieObject*>(t.value);
  void* object = pie_object_of(wrapper);
  if (!object) {
    PyErr_Format(PyExc_ValueError, "Invalid %s object", type_text);
    error_pos = t.at;
    return nullptr;
  }
  last_object = t.value;
  // `take_over` has effect for required arguments only; optional and keyword objects stay with
  // their owner.
  if (!take_over || kind != kRequired) return object;
  // A take-over makes the receiver the only owner: a borrowed object has another owner
  // already, and one object given twice would get two.
  bool twice = false;
  for (int i = 0; i < num_take_overs_; ++i) twice = twice || take_overs_[i] == wrapper;
  // A null destructor marks a borrowed object, and a set `resolve` one that is looked up on each
  // use; neither can be handed over. The last test keeps the table within its four places, so a
  // fifth take-over is refused.
  if (!wrapper->destructor || wrapper->resolve || twice || num_take_overs_ == kMaxTakeOvers) {
    PyErr_Format(PyExc_TypeError, "Expected an owned %s for argument '%s' at position %d",
                 type_text, arg, t.at);
    error_pos = t.at;
    return nullptr;
  }
  // Only noted here. Ownership moves in `done`, once all arguments have passed.
  take_overs_[num_take_overs_++] = wrapper;
  return object;
}

// ---- results

PyObject* PieHandle::result(int value) {
  // Without `negative_fails` a negative number is an ordinary answer and is returned as an int.
  if (value < 0 && answer.negative_fails)
    return set_code(value), add_exception("Function returned error code %d", value), nullptr;
  return PyLong_FromLong(value);
}

PyObject* PieHandle::result(unsigned value) {
  // The unsigned form of -1 is the failure value. The exception's code is 4294967295, not -1,
  // because the value is widened without a sign.
  if (value == 0xFFFFFFFFu && answer.negative_fails)
    return set_code(value), add_exception("Function returned error code LARGE_MAX"), nullptr;
  return PyLong_FromUnsignedLong(value);
}

PyObject* PieHandle::result(long value) {
  return result(static_cast<long long>(value));
}

PyObject* PieHandle::result(long long value) {
  if (value < 0 && answer.negative_fails)
    return set_code(value), add_exception("Function returned error code %lld", value), nullptr;
  return PyLong_FromLongLong(value);
}

PyObject* PieHandle::result(bool value) {
  return PyBool_FromLong(value ? 1 : 0);
}

PyObject* PieHandle::result(double value) {
  // No code is set, as `code` holds integers; the number appears in the message, -1.0 as "-1.0".
  // NaN is not below zero and is returned as a float.
  if (value < 0 && answer.negative_fails)
    return add_exception("Function returned error code %.1f", value), nullptr;
  return PyFloat_FromDouble(value);
}

PyObject* PieHandle::result(const char* value) {
  if (!value) {
    if (!answer.none_allowed) return add_exception("Function returned no string"), nullptr;
    return Py_NewRef(py_symbols[0]);
  }
  return pie_str(value);
}

PyObject* PieHandle::result(PyObject* value) {
  // The reference is passed on without adding one, whereas the shared object returned below needs
  // a new reference because the caller will release it.
  if (value) return value;
  if (!answer.none_allowed) return add_exception("Function returned no object"), nullptr;
  return Py_NewRef(py_symbols[0]);
}

PyObject* PieHandle::result_list(int count, const int* values) {
  // A null array is no list even when the count is 0; a count of 0 with an array gives an empty
  // list.
  if (count < 0 || !values) {
    if (!answer.none_allowed) return add_exception("Function returned no list"), nullptr;
    return Py_NewRef(py_symbols[0]);
  }
  PyObject* list = PyList_New(count);
  if (!list) return nullptr;
  for (int i = 0; i < count; ++i) {
    PyObject* item = PyLong_FromLong(values[i]);
    if (!item) return Py_DECREF(list), nullptr;
    // The list takes over the reference to the item, so it is not released here. When an item
    // fails, releasing the list frees those already stored.
    PyList_SetItem(list, i, item);
  }
  return list;
}

PyObject* PieHandle::result_list(int count, const char* const* values) {
  if (count < 0 || !values) {
    if (!answer.none_allowed) return add_exception("Function returned no list"), nullptr;
    return Py_NewRef(py_symbols[0]);
  }
  PyObject* list = PyList_New(count);
  if (!list) return nullptr;
  for (int i = 0; i < count; ++i) {
    // A null entry keeps its place as `py_symbols[0]`, so the list has `count` items and the
    // indexes match the kernel's.
    PyObject* item = values[i] ? pie_str(values[i]) : Py_NewRef(py_symbols[0]);
    if (!item) return Py_DECREF(list), nullptr;
    PyList_SetItem(list, i, item);
  }
  return list;
}

PyObject* PieHandle::no_object() {
  if (!answer.none_allowed) return add_exception("Function returned no object"), nullptr;
  return Py_NewRef(py_symbols[0]);
}

PyObject* PieHandle::unregistered(const char* mangled) {
  add_exception("No PIE_MODULE registered for type '%s'", mangled);
  return nullptr;
}

// A null `destructor` makes the new object a borrowed one, which `object_arg` later refuses to
// hand over.
PyObject* PieHandle::wrap_raw(PyTypeObject* type, void* object, void (*destructor)(void*)) {
  PyObject* made = PyType_GenericAlloc(type, 0);
  if (!made) {
    // The caller has given up an owned object by now, so it is destroyed here or it would leak. A
    // borrowed one is left alone.
    if (destructor) destructor(object);
    return nullptr;
  }
  auto* wrapper = reinterpret_cast<PieObject*>(made);
  wrapper->object = object;
  wrapper->destructor = destructor;
  return made;
}

bool PieHandle::answer_matches(PyObject* value) const {
  using Kind = PieAnswer::Kind;
  // Handled before the switch because `py_symbols[0]` can stand in for an answer of any kind when
  // `none_allowed` is set.
  if (value == py_symbols[0]) return answer.none_allowed || answer.kind == Kind::kAny;
  switch (answer.kind) {
    case Kind::kInt:
      // True and False pass as well, since bool is a subclass of int.
      return PyLong_Check(value);
    case Kind::kReal:
      return PyFloat_Check(value);
    case Kind::kBool:
      return PyBool_Check(value);
    case Kind::kText:
      return PyUnicode_Check(value);
    case Kind::kBytes:
      return PyBytes_Check(value);
    case Kind::kObject: {
      // The module is reached through a pointer to a pointer, so it is read at the time of the
      // check; while none is registered, no object matches.
      PieModule* module = answer.module ? *answer.module : nullptr;
      return module && module->type && Py_TYPE(value) == module->type;
    }
    case Kind::kList:
      return PyList_Check(value);
    case Kind::kNone:
      return false;
    case Kind::kAny:
      return true;
  }
  return false;
}
