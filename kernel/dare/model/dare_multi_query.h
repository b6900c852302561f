#pragma once
// The input of one multi-field session command: for each session field of the template, in the
// template's field order, a query string and a call mode. A face builds one per command and
// hands it to the session, which reads it position by position and never keeps it. Every query
// is a copy in the object's own arena, so the caller's buffers may change afterwards.
//
//   const char* queries[] = {"berlin", "main st", nullptr};
//   const char* modes[] = {"APPROX", "-", "exact"};
//   DareMultiQuery q(3, queries, modes);   // modes 4, 0 (its query dropped), 2
//
// Out-of-range positions never fail hard: setters return -1 and change nothing, getters give
// -1 (mode) or no query.

#include <cstdint>

#include "kernel/ace/ace_attach.h"

// Nothing throws but allocation; failures come back by value.
class DareMultiQuery {
 public:
  // `n` fields (none for a negative n), every query absent and every mode 0 (empty).
  explicit DareMultiQuery(int n);
  // Mode i is DastOptions::get_call_mode of mode_names[i] (-1, noop, for an unknown or missing
  // name). Any mode but 0 keeps a copy of queries[i]; mode 0 (empty) keeps no query. Either
  // array may be null: all names missing or all queries absent.
  DareMultiQuery(int n, const char* const* queries, const char* const* mode_names);
  DareMultiQuery(const DareMultiQuery&) = delete;
  DareMultiQuery& operator=(const DareMultiQuery&) = delete;

  // Copies `query` (absent for null); 0, or -1 for a position out of range.
  [[nodiscard]] int set_query(int i, const char* query);
  // Stores a call mode (-1 to 17) and returns it; -1 and nothing stored for a position out of
  // range or a value that is no call mode.
  [[nodiscard]] int set_mode(int i, int mode);
  // Stores the mode of a one-character form of "-#!>?<0123456789+*" (-1 for any other
  // character) and returns it; -1 and nothing stored for a position out of range.
  [[nodiscard]] int set_mode(int i, char token);

  const char* get_query(int i) const { return bound_check(i) ? queries_[i] : nullptr; }
  int get_mode(int i) const { return bound_check(i) ? modes_[i] : -1; }
  int bound_check(int i) const { return i >= 0 && i < n_ ? 1 : 0; }
  int size() const { return n_; }

 private:
  AceAttach arena_;  // the copied queries and both arrays
  int32_t* modes_ = nullptr;
  const char** queries_ = nullptr;
  int n_ = 0;
};
