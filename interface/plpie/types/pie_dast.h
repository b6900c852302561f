#pragma once
// The enumerations that the record-base and session types of the submodule `dast` share, and
// the one step that adds every `dast` type and enumeration to the submodule at import.

#include <Python.h>

#include "interface/plpie/frame/pie_init.h"

// The call mode of a field lookup, the kernel's `DastOptions::Call` (NOOP -1 to FS_COMPLETE 17).
extern PieEnum CallMode_enum;

// The one character `DastStatus.get_mode` shows for a stored mode byte (NOOP is stored as 255):
// the byte plus one (so 255 wraps to 0) indexes " -#!>?<", ten "-" for DETECT0 to DETECT9, "+*";
// any later byte shows "-".
inline char pie_mode_char(int mode) {
  static constexpr char kChars[] = " -#!>?<----------+*";
  unsigned at = (static_cast<unsigned>(mode) + 1) & 0xFFu;
  return at < sizeof kChars - 1 ? kChars[at] : '-';
}

// The types of `dast` (each source file's `pie_init_<Type>`), then its enumerations; false with
// a Python error pending.
bool pie_fill_dast(PyObject* dast);
