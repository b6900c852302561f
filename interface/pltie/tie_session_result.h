#pragma once
// The session results of the Tcl face: a result that a session command hands out is the
// script's, and its parts (candidates, suggestions, status entries) are lent by it: their
// handles are borrowed from the result's and go with it, so that no part handle outlives the
// arrays it points into. `~DastResult` and `DastResult::list` end a result. The commands of the
// module `tie_session_result` are in tie_session_result.cpp.
//
// The list form of a result: {alternatives header suggestions}, where an alternative is
// {field rep quality status hits}, the header {context_size statuses focus can_undo can_redo
// category rule reason total} with one {name query status records display code quality weight}
// per field, and a suggestion {id quality info strings qualities infos}. Unset strings are
// empty strings; no value is left out.

#include <tcl.h>

#include "support/tie/tie_types.h"

class DastResult;

// The three part kinds are structs in the kernel: named here as TIE_TYPE_NAME names classes.
#define TIE_STRUCT_NAME(cls, length)                                                  \
  struct cls;                                                                         \
  static_assert(tie_detail::name_has_length(#cls, length), "wrong length for " #cls); \
  template <>                                                                         \
  struct TieTypeName<cls*> {                                                          \
    static constexpr const char* value = "P" #length #cls;                            \
  };                                                                                  \
  template <>                                                                         \
  struct TieTypeName<const cls*> {                                                    \
    static constexpr const char* value = "PK" #length #cls;                           \
  }
TIE_STRUCT_NAME(DastCandidate, 13);
TIE_STRUCT_NAME(DastSuggestion, 14);
TIE_STRUCT_NAME(DastStatus, 10);
#undef TIE_STRUCT_NAME
// The teaser builder, a handle of this module that a session also fills.
TIE_TYPE_NAME(TeraTeaser, 10);

class TieModule;
// The module `tie_session_result`; its command files enter their rows in it.
extern TieModule tie_session_result_module;

// The list form of `result` (a new object); the result is not changed.
Tcl_Obj* dast_result_list(const DastResult* result);

// The context status of a candidate as the list form shows it: 2 (undetermined) stays 2, 4
// (within the context) gives 3, every other status 1.
int dast_list_status(int status);
// The one-character display of a query mode: " " for none (-1), "-" for EMPTY, every numbered
// detect mode and any other value.
const char* dast_mode_display(int mode);
// The mode code character of DastOptions::modeCode as a string; " " outside its modes.
const char* dast_mode_code(int mode);
// The string of field `field` of the suggestion's record: "" for an unset string and for a field
// outside the record, never null.
const char* get_field_rep_check(const DastSuggestion* sugg, int field);
