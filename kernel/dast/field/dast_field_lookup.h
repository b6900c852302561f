#pragma once
// Range limits over a field's sorted values, as `DastBaseField::get_limits` parses them from a
// query such as "anna-bert|-BLANK-|m-": one item per "|", each split at its unescaped "-"
// into a lower and an upper string ("\" escapes a "-"), then resolved to the half-open range
// of base ids [from_id, to_id) whose strings lie between them. An empty or missing bound is
// open; "-BLANK-" and "<PL_EMPTY>" stand for the empty value (base id 0).

#include <cstdint>

class AceAttach;
class DastBaseField;
class DastBaseMethod;
class TeraResult;

struct LimitStruct {
  const char* item = nullptr;  // the item as given
  const char* from = nullptr;  // lower string; null or empty: open
  const char* to = nullptr;    // upper string; null or empty: open
  uint32_t from_id = 0;
  uint32_t to_id = 0;  // exclusive
};

// The items of one or more `get_limits` calls; the array lives in `arena`.
struct LimitsContainer {
  AceAttach* arena = nullptr;
  int count = 0;
  int capacity = 0;
  LimitStruct* items = nullptr;
};

// Narrows the item to the base ids [1, n) whose display strings (the method's `show`, ascending
// in byte order) lie between its bounds: `from_id` the first not below `from`, `to_id` the
// first that sorts after `to`, a string beginning with `to` counting as below it. 0, or -1
// after an error line for a base id without display string.
[[nodiscard]] int limit_interval(LimitStruct* item, uint32_t n, const DastBaseMethod* method);

// Turns the entry ids of every candidate of `result` into record ids through the field's info
// map; the texts stay, an empty one shown as "-BLANK-" and a missing one as "%%%UNDEF%%%".
// 0, or -1 after an error line for a candidate whose entries the map cannot take.
[[nodiscard]] int unroll_result(const DastBaseField* field, TeraResult* result);
