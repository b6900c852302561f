/*
 * Checks Python arguments and turns them into C numbers, strings and arrays, and serves lists to
 * index builds one record at a time. Conversions report failure by false or null, in most cases
 * with a Python exception pending, so callers test the result before using any output. Strings are
 * borrowed views: PieListReader first puts a copy of the list into the shared held list, then
 * converts item by item through pie_text or the integer checks. The readers return 1 for a record
 * and 0 for the end, and an interrupt or a bad alias entry also ends with 0, so the pending error
 * tells the cases apart.
 */
#include "interface/plpie/frame/pie_reader.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "interface/plpie/frame/pie_init.h"

bool pie_read_long(PyObject* value, long* out) {
  int overflow = 0;
  long v = PyLong_AsLongAndOverflow(value, &overflow);
  if (overflow) {
    // Before the kernel runs: a value cut to -1 would reach it as a real argument.
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C long");
    return false;
  }
  // -1 is also a legal value, so only a pending exception marks it as a failure.
  if (v == -1 && PyErr_Occurred()) return false;
  *out = v;
  return true;
}

bool pie_fits_int(long value) {
  if (value > INT_MAX) {
    PyErr_SetString(PyExc_OverflowError, "signed integer is greater than maximum");
    return false;
  }
  if (value < INT_MIN) {
    PyErr_SetString(PyExc_OverflowError, "signed integer is less than minimum");
    return false;
  }
  return true;
}

bool pie_read_double(PyObject* value, double* out) {
  // Only an exact float passes here; an instance of a float subclass goes on to the int test and
  // is turned away without an error.
  if (PyFloat_CheckExact(value)) {
    *out = PyFloat_AsDouble(value);
    return true;
  }
  if (!pie_is_int(value)) return false;
  double v = PyLong_AsDouble(value);
  if (v == -1.0 && PyErr_Occurred()) return false;
  *out = v;
  return true;
}

// Signed and unsigned readings share one range, -2147483648 to 4294967295: -1 and 4294967295 both
// pass, 4294967296 is refused.
bool pie_fits_info(long value) {
  if (value >= INT32_MIN && value <= static_cast<long>(UINT32_MAX)) return true;
  PyErr_Format(PyExc_OverflowError, "Info %ld does not fit 32 bits", value);
  return false;
}

bool pie_no_none(const char* const* items, int n, const char* arg) {
  for (int i = 0; i < n; ++i)
    if (!items[i]) {
      PyErr_Format(PyExc_ValueError, "None at index %d of argument '%s'", i, arg);
      return false;
    }
  return true;
}

void pie_repr_text(PyObject* value, char* buffer, int size) {
  const char* text = "<NULL>";
  PyObject* repr = value ? PyObject_Repr(value) : nullptr;
  const char* utf8 = repr ? PyUnicode_AsUTF8AndSize(repr, nullptr) : nullptr;
  if (utf8) text = utf8;
  // A repr that raises, or has no UTF-8 form, leaves the "<NULL>" text and no exception.
  if (value && !utf8) PyErr_Clear();
  // strncpy writes no terminator when the text fills the space, hence the explicit one; `size`
  // must be at least 1. With size 8, a ten-byte repr keeps seven bytes.
  std::strncpy(buffer, text, size - 1);
  buffer[size - 1] = '\0';
  // The UTF-8 view belongs to `repr`, so this release has to follow the copy.
  Py_XDECREF(repr);
}

namespace {

// The append takes its own reference, so the caller still owns `value` and must release it, on
// failure as well.
bool hold(PyObject** held, PyObject* value) {
  if (!*held && !(*held = PyList_New(0))) return false;
  return PyList_Append(*held, value) == 0;
}

void name_argument(char* buffer, int size, const char* arg, int index) {
  if (index >= 0)
    std::snprintf(buffer, size, "index %d of argument '%s'", index, arg);
  else
    std::snprintf(buffer, size, "argument '%s'", arg);
}

}  // namespace

// `text` must not be null. A stray byte 0xE9, for example, becomes U+DCE9.
PyObject* pie_str(const char* text) {
  return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "surrogateescape");
}

// Judges by spelling alone: "outfile" and "output_dir" match, a bare "dir" does not, and a null
// name counts as empty and gives false.
bool pie_is_path_arg(const char* arg) {
  std::string_view name(arg ? arg : "");
  return name == "path" || name.starts_with("file") || name.ends_with("file") ||
         name.ends_with("files") || name.ends_with("filename") || name.ends_with("filenames") ||
         name.ends_with("_dir");
}

// Works by narrowing: a path object becomes str or bytes, a str becomes UTF-8 or falls back to
// bytes, and both end at the same NUL check. For a plain str or bytes nothing is added to `held`,
// so the caller must keep `value` alive while the view is in use.
const char* pie_text(PyObject* value, const char* arg, PyObject** held, bool path_like, int index) {
  char where[160];
  PyObject* path = nullptr;
  if (path_like && !PyUnicode_CheckExact(value) && !PyBytes_CheckExact(value) &&
      PyObject_HasAttrString(value, "__fspath__")) {
    path = PyOS_FSPath(value);
    if (!path || !hold(held, path)) return Py_XDECREF(path), nullptr;
    Py_DECREF(path);  // the held list keeps it
    value = path;
  }
  const char* text = nullptr;
  Py_ssize_t size = 0;
  if (PyUnicode_CheckExact(value)) {
    text = PyUnicode_AsUTF8AndSize(value, &size);
    if (!text) {
      // Lone surrogates: the bytes they stand for.
      PyErr_Clear();
      // U+DCE9 turns back into the byte 0xE9; a surrogate outside U+DC80 to U+DCFF cannot be
      // encoded and fails the call.
      PyObject* bytes = PyUnicode_AsEncodedString(value, "utf-8", "surrogateescape");
      if (!bytes || !hold(held, bytes)) return Py_XDECREF(bytes), nullptr;
      Py_DECREF(bytes);
      // Sends the encoded copy through the bytes branch below, which sets both `text` and `size`.
      value = bytes;
    }
  }
  if (!text && PyBytes_CheckExact(value)) {
    char* bytes = nullptr;
    if (PyBytes_AsStringAndSize(value, &bytes, &size) < 0) return nullptr;
    text = bytes;
  }
  if (!text) {
    name_argument(where, sizeof where, arg, index);
    PyErr_Format(PyExc_TypeError, "Expected str or bytes%s at %s", path_like ? " or a path" : "",
                 where);
    return nullptr;
  }
  // "a\0b" has size 3 but strlen 1, and the mismatch reveals the NUL.
  if (std::strlen(text) != static_cast<size_t>(size)) {
    name_argument(where, sizeof where, arg, index);
    PyErr_Format(PyExc_ValueError, "Embedded NUL character in %s", where);
    return nullptr;
  }
  return text;
}

// The returned list is borrowed from `*held_`; callers must not release it.
PyObject* PieListReader::items(const char* arg, const char* type_text) {
  if (!PyList_Check(value_)) {
    PyErr_Format(PyExc_TypeError, "Expected %s for argument '%s'", type_text, arg);
    return nullptr;
  }
  if (!*held_ && !(*held_ = PyList_New(0))) return nullptr;
  PyObject* copy = PyList_GetSlice(value_, 0, PyList_Size(value_));
  if (!copy) return nullptr;
  int rc = PyList_Append(*held_, copy);
  Py_DECREF(copy);  // the held list keeps it
  return rc < 0 ? nullptr : copy;
}

const char** PieListReader::strings(const char* arg) {
  PyObject* list = items(arg, "list[str]");
  if (!list) return nullptr;
  int n = static_cast<int>(PyList_Size(list));
  // An empty list still asks for one slot, because a null return means failure here.
  auto* out = arena_->alloc_array<const char*>(n > 0 ? n : 1);
  for (int i = 0; i < n; ++i) {
    PyObject* item = PyList_GetItem(list, i);
    if (item == Py_None) {
      out[i] = nullptr;
      continue;
    }
    // Null from pie_text is an error and ends the loop, unlike the null stored for None above.
    out[i] = pie_text(item, arg, held_, pie_is_path_arg(arg), i);
    if (!out[i]) return nullptr;
  }
  size_ = n;
  return out;
}

int* PieListReader::ints(const char* arg) {
  PyObject* list = items(arg, "list[int]");
  if (!list) return nullptr;
  int n = static_cast<int>(PyList_Size(list));
  int* out = arena_->alloc_array<int>(n > 0 ? n : 1);
  for (int i = 0; i < n; ++i) {
    PyObject* item = PyList_GetItem(list, i);
    long value = 0;
    if (!pie_is_int(item)) {
      PyErr_Format(PyExc_TypeError, "Expected int at index %d of argument '%s'", i, arg);
      return nullptr;
    }
    // Two limits apply in turn, C long and then C int: where long has 64 bits, 3000000000 passes
    // the first and fails the second.
    if (!pie_read_long(item, &value) || !pie_fits_int(value)) return nullptr;
    out[i] = static_cast<int>(value);
  }
  size_ = n;
  return out;
}

// ---- readers of index builds

int PieTeraReader::get_line(const char** string, uint32_t* id, long long* position) {
  if (position_ >= count_) return 0;
  *string = strings_[position_];
  *id = static_cast<uint32_t>(position_ + first_id_);
  if (position) *position = position_;
  // With kFromOne, two strings come out as ids 1 and 2 at positions 0 and 1; the third call
  // returns 0.
  ++position_;
  return 1;
}

bool PieInterruptCheck::poll() {
  if (interrupted()) return true;
  // Only the wrapper's thread runs Python (with the lock let go or held); a worker thread
  // sees what it found.
  if (!PieCallScope::released && !PieCallScope::on_wrapper_thread()) return false;
  long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  // 50'000'000 ns is 50 ms; calls arriving sooner skip the cost of taking the lock.
  if (now - last_check_ns_ < 50'000'000) return false;
  last_check_ns_ = now;
  // PyErr_CheckSignals needs the interpreter lock, so this object must come before it.
  PieRelocked relocked;
  if (PyErr_CheckSignals() < 0) interrupted_.store(true, std::memory_order_relaxed);
  return interrupted();
}

int PieInterruptibleReader::get_line(const char** string, uint32_t* id, long long* position) {
  if (interrupted()) return 0;
  // Polls on calls 256, 512 and so on; the unsigned counter may wrap without upsetting the rhythm,
  // and a rewind does not reset it.
  if ((++count_ & 255) == 0 && check_.poll()) return 0;
  return reader_->get_line(string, id, position);
}

int PieTeraReader::rewind() {
  position_ = 0;
  return 0;
}

PieAliasReader::PieAliasReader(PyObject* list) {
  if (list && PyList_Check(list)) {
    list_ = Py_NewRef(list);
    // Fixed here and kept across rewinds, so items appended later are not read.
    length_ = PyList_Size(list);
  }
}

PieAliasReader::~PieAliasReader() {
  drop_current();
  Py_XDECREF(list_);
}

void PieAliasReader::drop_current() {
  Py_CLEAR(to_);
  Py_CLEAR(alias_);
}

namespace {

// The attribute `name` of `item` as an exact str (a new reference) with its UTF-8 view, or
// null with an error pending.
PyObject* str_attribute(PyObject* item, const char* name, const char** utf8) {
  PyObject* value = PyObject_GetAttrString(item, name);
  if (!value) return nullptr;
  if (!PyUnicode_CheckExact(value)) {
    PyErr_Format(PyExc_TypeError, "Expected str for the alias attribute '%s'", name);
    Py_DECREF(value);
    return nullptr;
  }
  *utf8 = PyUnicode_AsUTF8AndSize(value, nullptr);
  // Text with lone surrogates has no UTF-8 view and fails here, whereas pie_text accepts it.
  if (!*utf8) Py_CLEAR(value);
  return value;
}

}  // namespace

int PieAliasReader::read_entry(const char** to, const char** alias, int* penalty,
                               int64_t* position) {
  drop_current();
  // The list may have shrunk under a Python transform since the length was taken.
  if (!list_ || position_ >= length_ || position_ >= PyList_Size(list_)) return 0;
  if (PyErr_Occurred()) return 0;
  // The list's reference is only borrowed, and a property getter run below could remove the item
  // from the list.
  PyObject* item = Py_NewRef(PyList_GetItem(list_, position_));
  const char* to_text = nullptr;
  const char* alias_text = nullptr;
  to_ = str_attribute(item, "to", &to_text);
  if (to_) alias_ = str_attribute(item, "alias", &alias_text);
  long value = 0;
  bool ok = to_ && alias_;
  // Entries need no "penalty" attribute when the caller passes null for it.
  if (ok && penalty) {
    PyObject* p = PyObject_GetAttrString(item, "penalty");
    ok = p && pie_is_int(p) && pie_read_long(p, &value) && pie_fits_int(value);
    // Covers only the wrong type; a missing attribute or an out-of-range value already has its own
    // error pending.
    if (p && !pie_is_int(p))
      PyErr_SetString(PyExc_TypeError, "Expected int for the alias attribute 'penalty'");
    Py_XDECREF(p);
  }
  Py_DECREF(item);
  if (!ok) {
    // A failed entry leaves the outputs untouched and the position where it was.
    drop_current();
    return 0;
  }
  if (to) *to = to_text;
  if (alias) *alias = alias_text;
  if (penalty) *penalty = static_cast<int>(value);
  if (position) *position = position_;
  ++position_;
  return 1;
}

int PieAliasReader::rewind() {
  drop_current();
  position_ = 0;
  return 0;
}
