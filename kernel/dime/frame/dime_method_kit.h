#pragma once
// Small pieces the typed methods and the strategies share: the placeholder candidate that
// stands for too many perfect candidates on one side of a range, the shown strings of empty and
// missing candidates, the first alternative of a transformed text, and the "[IU_VERBOSE]"
// lines of the instant-update extensions.

#include <cstdint>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"

class AceAttach;
class AceFile;
class AceIdMap;
class TeraResult;

// The text of the placeholder candidate.
inline constexpr const char* kDimePlaceholder = "...";

// Adds the placeholder (no infos) at 255 to `result`; 1 when kept, 0 when refused.
int dime_add_placeholder(TeraResult* result);

// "-BLANK-" for an empty text, "%%%UNDEF%%%" for a missing one, else the text.
const char* dime_shown_string(const char* text);

// The part of `text` before its first '|' (the whole text without one), copied into `arena`;
// null for null.
[[nodiscard]] const char* dime_first_alternative(const char* text, AceAttach* arena);

// While the trace value INSTANT_UPDATE_VERBOSE is set, prints
// "[IU_VERBOSE] <step> <cls>::<member> = <value>" on the default reporter; `step` is Create,
// Activate, Release, Clean or Blend.
void dime_iu_verbose(const char* step, const char* cls, const char* member, uint64_t value);

// The hit lists of a method block: the map, or an empty one for a method without. 0 or -1
// after an error line.
[[nodiscard]] int dime_save_hits(AceFile* file, const AceIdMap* hits);

// Reads a method block: `reset` first, then `read_block`; a thrown end of data counts as a
// failure (an error line naming `block`), and after a failure `reset` again, so the method is
// as after construction. 0 or -1.
template <class Reset, class ReadBlock>
[[nodiscard]] int dime_read_or_reset(const char* block, Reset&& reset, ReadBlock&& read_block);

// The one item `position` of a record as a one-element array in `arena`; 1.
int dime_one_item(uint32_t position, uint32_t** items, AceAttach* arena);

template <class Reset, class ReadBlock>
[[nodiscard]] int dime_read_or_reset(const char* block, Reset&& reset, ReadBlock&& read_block) {
  reset();
  int rc;
  try {
    rc = read_block();
  } catch (const AceException&) {
    rc = ACE_ERROR(block, -1, -1);
  }
  if (rc < 0) reset();
  return rc < 0 ? -1 : 0;
}
