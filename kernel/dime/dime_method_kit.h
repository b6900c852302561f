#pragma once
// Small pieces the typed methods and the strategies share: the placeholder candidate that
// stands for too many perfect candidates on one side of a range, the shown strings of empty and
// missing candidates, the first alternative of a transformed text, and the "[IU_VERBOSE]"
// lines of the instant-update extensions.

#include <cstdint>

class AceAttach;
class TeraResult;

// The text of the placeholder candidate.
inline constexpr const char* kDimePlaceholder = "...";

// Adds the placeholder (no infos) at 255 to `result`; 1 when kept, 0 when refused.
int dime_add_placeholder(TeraResult* result);

// "-BLANK-" for an empty text, "%%%UNDEF%%%" for a missing one, else the text.
const char* dime_shown_string(const char* text);

// The part of `text` before its first '|' (the whole text without one), copied into `arena`;
// null for null.
const char* dime_first_alternative(const char* text, AceAttach* arena);

// While the trace value INSTANT_UPDATE_VERBOSE is set, prints
// "[IU_VERBOSE] <step> <cls>::<member> = <value>" on the default reporter; `step` is Create,
// Activate, Release, Clean or Blend.
void dime_iu_verbose(const char* step, const char* cls, const char* member, uint64_t value);
