#pragma once
// Reading Python values into kernel form: exact ints within the C parameter's range, numbers,
// and lists of str or int copied into a call's arena. A list's items stay referenced by a copy
// of the list for the rest of the call, so the UTF-8 views handed to the kernel cannot be freed
// under it by code that changes the list.

#include <Python.h>

#include "kernel/ace/ace_attach.h"

// An exact int as C long; OverflowError (pending, false) outside the range.
bool pie_read_long(PyObject* value, long* out);
// OverflowError (pending, false) when `value` does not fit a C int.
bool pie_fits_int(long value);
// A float or an exact int as double; false without an error for another type, with the
// interpreter's error for an int too large for a double.
bool pie_read_double(PyObject* value, double* out);
// The repr of `value` ("<NULL>" for null) into `buffer`, cut to fit.
void pie_repr_text(PyObject* value, char* buffer, int size);

class PieListReader {
 public:
  // `held` collects the copies that keep the items alive (a list made on first use).
  PieListReader(PyObject* value, AceAttach* arena, PyObject** held)
      : value_(value), arena_(arena), held_(held) {}
  // The UTF-8 views (null for None items), or null with TypeError pending.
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
