/*
 * Stores strings by record number in two shared structures: a string index that hands out ids, and
 * an array that maps a record's offset to its id. Writing goes index first, then slot; reading
 * goes slot first, then index.
 */
#include "kernel/dime/frame/dime_record_strings.h"

#include "kernel/ace/ace_error.h"

DimeRecordStrings::DimeRecordStrings(AceFileMapMem* memory, uint32_t first_record)
    : first_(first_record), strings_(memory, 0), slots_(memory, 1024, kNone) {}

int DimeRecordStrings::create() {
  if (strings_.create() < 0) return ACE_ERROR("strings.create()", -1, -1);
  if (slots_.create() < 0) return ACE_ERROR("slots.create()", -1, -1);
  return 0;
}

int DimeRecordStrings::load() {
  if (strings_.load() < 0) return ACE_ERROR("strings.load()", -1, -1);
  if (slots_.load() < 0) return ACE_ERROR("slots.load()", -1, -1);
  return 0;
}

int DimeRecordStrings::append(uint32_t record, const char* text) {
  // kNone is refused along with records below the first, whose unsigned offset would wrap to a
  // huge slot number.
  if (record < first_ || record == kNone) return ACE_ERROR("record >= first record", -1, -1);
  if (!text) return ACE_ERROR("text != null", -1, -1);
  const uint32_t id = strings_.append_string(text);
  if (id == AceInstantIndex::kNone) return ACE_ERROR("strings.append_string(text)", -1, -1);
  // The string is published before the slot names it, so a reader never sees a slot whose
  // string is missing.
  if (slots_.set(record - first_, id) < 0) return ACE_ERROR("slots.set(record, id)", -1, -1);
  return static_cast<int>(record);
}

const char* DimeRecordStrings::get_string(uint32_t record, AceAttach* arena) {
  if (record < first_ || record == kNone) return nullptr;
  // With first_ 100, record 107 uses slot 7; a slot holding kNone has no string.
  const uint32_t id = slots_.get(record - first_);
  if (id == kNone) return nullptr;
  return strings_.get_string(id, arena);
}
