/*
 * Holds modes and query copies in two parallel arrays indexed by field position, both allocated
 * from the object's arena.
 */
#include "kernel/dare/model/dare_multi_query.h"

#include "kernel/dast/frame/dast_options.h"

DareMultiQuery::DareMultiQuery(int n) : n_(n > 0 ? n : 0) {
  // For n = 0 one element is still allocated, while bound_check refuses every position.
  modes_ = arena_.calloc_array<int32_t>(n_ ? n_ : 1);
  queries_ = arena_.calloc_array<const char*>(n_ ? n_ : 1);
}

DareMultiQuery::DareMultiQuery(int n, const char* const* queries, const char* const* mode_names)
    : DareMultiQuery(n) {
  for (int i = 0; i < n_; ++i) {
    int mode = DastOptions::get_call_mode(mode_names ? mode_names[i] : nullptr);
    modes_[i] = mode;
    if (mode != DastOptions::EMPTY) queries_[i] = arena_.attach(queries ? queries[i] : nullptr);
  }
}

int DareMultiQuery::set_query(int i, const char* query) {
  if (!bound_check(i)) return -1;
  queries_[i] = arena_.attach(query);
  return 0;
}

int DareMultiQuery::set_mode(int i, int mode) {
  if (!bound_check(i) || mode < DastOptions::NOOP || mode >= DastOptions::kNumCalls) return -1;
  modes_[i] = mode;
  return mode;
}

// The argument type picks the overload: set_mode(0, 4) stores mode 4, set_mode(0, '4') looks the
// character up as a token.
int DareMultiQuery::set_mode(int i, char token) {
  if (!bound_check(i)) return -1;
  modes_[i] = DastOptions::get_call_from_token(token);
  return modes_[i];
}
