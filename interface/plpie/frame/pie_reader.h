#pragma once
// Reading Python values into kernel form: ints (int subclasses too, never bools) within the C
// parameter's range, numbers, lists of str or int copied into a call's arena, and the readers
// that feed Python lists to index builds. A list's items stay referenced by a copy of the list
// for the rest of the call, so the UTF-8 views handed to the kernel cannot be freed under it by
// code that changes the list.

#include <Python.h>

#include <atomic>
#include <cstdint>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/store/tera_reader.h"

// What the face takes as an int: an int or an instance of a subclass (an IntEnum or IntFlag
// member), never a bool.
inline bool pie_is_int(PyObject* value) {
  return PyLong_Check(value) && !PyBool_Check(value);
}
// An int (pie_is_int) as C long; OverflowError (pending, false) outside the range.
bool pie_read_long(PyObject* value, long* out);
// OverflowError (pending, false) when `value` does not fit a C int.
bool pie_fits_int(long value);
// A float or an int (pie_is_int) as double; false without an error for another type, with the
// interpreter's error for an int too large for a double.
bool pie_read_double(PyObject* value, double* out);
// An id argument as the kernel's unsigned 32-bit id: a negative C int wraps (-1 is the last
// id), a value beyond 32 bits is the id 0xFFFFFFFF, which names nothing.
inline uint32_t pie_as_id(long value) {
  return value >= INT32_MIN && value <= static_cast<long>(UINT32_MAX) ? static_cast<uint32_t>(value)
                                                                      : UINT32_MAX;
}
// An info argument within 32 bits (signed or unsigned); OverflowError (pending, false) beyond.
bool pie_fits_info(long value);
// Refuses a None item of a list argument (ValueError pending, false) before the kernel reads
// it as a string.
bool pie_no_none(const char* const* items, int n, const char* arg);
// The repr of `value` ("<NULL>" for null) into `buffer`, cut to fit.
void pie_repr_text(PyObject* value, char* buffer, int size);

// A text argument as the kernel's bytes: a str as UTF-8 (lone surrogates, as the
// surrogateescape error handler makes them from undecodable bytes, turn back into those bytes),
// bytes as they are; with `path_like` an os.PathLike too. An embedded NUL raises ValueError
// (the kernel would cut the text there). Copies made on the way stay in `*held` (a list made on
// first use) for the call's span. Null with the error pending; TypeError for another type,
// naming `arg` (and `index` of a list item when not negative).
const char* pie_text(PyObject* value, const char* arg, PyObject** held, bool path_like = false,
                     int index = -1);
// The kernel's text as str: UTF-8, each byte that is not decoded as the lone surrogate of the
// surrogateescape error handler, so that text read from Latin-1 input comes back whole and
// `pie_text` (or `.encode("utf-8", "surrogateescape")`) gives the kernel's bytes again.
PyObject* pie_str(const char* text);
// True for the names of arguments that name files or folders.
bool pie_is_path_arg(const char* arg);

class PieListReader {
 public:
  // `held` collects the copies that keep the items alive (a list made on first use).
  PieListReader(PyObject* value, AceAttach* arena, PyObject** held)
      : value_(value), arena_(arena), held_(held) {}
  // The texts of `pie_text` (null for None items), or null with the error pending.
  const char** strings(const char* arg);
  int* ints(const char* arg);
  int size() const { return size_; }

 private:
  PyObject* items(const char* arg, const char* type_text);

  PyObject* value_;
  AceAttach* arena_;
  PyObject** held_;
  int size_ = 0;
};

// A list[str] argument as the line reader of an index build. The strings are the UTF-8 views
// that `PieHandle::arg_str_list` made: the handle's copy of the list holds every item for the
// whole call, so a Python transform that changes the list during the build frees none of them.
// A None item is a null line. Ids count from 1 (the `from_list` builds) or, for the string
// table's `list_make`, from 0; the number is always the position.
class PieTeraReader : public TeraReader {
 public:
  enum Ids { kFromOne = 1, kFromZero = 0 };

  PieTeraReader(const char* const* strings, int count, Ids ids = kFromOne)
      : strings_(strings), count_(count), first_id_(ids) {}

  [[nodiscard]] int get_line(const char** string, uint32_t* id, long long* position) override;
  [[nodiscard]] int rewind() override;
  long long get_estimate() override { return count_; }

 private:
  const char* const* strings_;
  int count_;
  int position_ = 0;
  int first_id_;
};

// Ctrl-C during a build that runs without the interpreter lock: `poll`, asked every few
// hundred records, takes the lock back for a moment at most every 50 ms on the wrapper's thread
// and runs the pending signal handlers; once one raised (KeyboardInterrupt, left pending) it
// answers true, on the build's worker threads too.
class PieInterruptCheck {
 public:
  bool poll();
  bool interrupted() const { return interrupted_.load(std::memory_order_relaxed); }

 private:
  long long last_check_ns_ = 0;  // the wrapper's thread only
  std::atomic<bool> interrupted_{false};
};

// The line reader of a build from a file, made interruptible: on an interrupt the input ends
// there with the error pending, and the wrapper discards the partial build.
class PieInterruptibleReader : public TeraReader {
 public:
  explicit PieInterruptibleReader(TeraReader* reader) : reader_(reader) {}
  [[nodiscard]] int get_line(const char** string, uint32_t* id, long long* position) override;
  [[nodiscard]] int rewind() override { return interrupted() ? -1 : reader_->rewind(); }
  long long get_estimate() override { return reader_->get_estimate(); }
  bool interrupted() const { return check_.interrupted(); }

 private:
  TeraReader* reader_;
  unsigned count_ = 0;
  PieInterruptCheck check_;
};

// The reporter of a record base's build, made interruptible the same way: it passes every line
// to `target` (the caller's reporter, or none) and asks the build to stop on an interrupt.
class PieInterruptibleReporter : public AceReporter {
 public:
  explicit PieInterruptibleReporter(AceReporter* target) : target_(AceReporter::of(target)) {
    add_time_stamps = target_->add_time_stamps;
  }
  int report_func(const char* text) override { return target_->report_func(text); }
  int event_func(const char* text, const char* event_code) override {
    return target_->event_func(text, event_code);
  }
  bool stop_requested() override { return check_.poll(); }
  bool interrupted() const { return check_.interrupted(); }

 private:
  AceReporter* target_;
  PieInterruptCheck check_;
};

// A list of Python alias objects, each with the attributes "to" (str), "alias" (str) and, where
// the build reads penalties, "penalty" (int), as the alias reader of an index build; entries in
// list order, numbered by position. An item without a fitting attribute ends the input with
// the attribute's error pending, which fails the build's wrapper. The attribute values of the
// current item are held until the next `read_entry` (a property may return a fresh str each
// time), so the views handed out stay valid that long. Used on the wrapper's thread only.
class PieAliasReader : public TeraAliasReader {
 public:
  // Holds `list` (a list, else no entries).
  explicit PieAliasReader(PyObject* list);
  ~PieAliasReader() override;
  PieAliasReader(const PieAliasReader&) = delete;
  PieAliasReader& operator=(const PieAliasReader&) = delete;

  // `to` receives "to", `alias` "alias".
  [[nodiscard]] int read_entry(const char** to, const char** alias, int* penalty,
                               int64_t* position) override;
  [[nodiscard]] int rewind() override;

 private:
  void drop_current();

  PyObject* list_ = nullptr;
  Py_ssize_t length_ = 0;
  Py_ssize_t position_ = 0;
  PyObject* to_ = nullptr;
  PyObject* alias_ = nullptr;
};
