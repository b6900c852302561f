#pragma once
// Named flag bits of results and candidates, in one place so that every producer that needs a
// bit of its own takes a free one here instead of reusing a taken one.

#include <cstdint>

// Flags of a `TeraResult`: state bits in the low 16, settings (inherited by results built from
// another result's limits) in the high 16.
enum TeraResultFlag : uint32_t {
  TERA_RESULT_HIGH_FIRST = 0x1,  // the group list runs from the best quality down
  TERA_RESULT_RESOLVED = 0x2,    // candidates hold record ids
  TERA_RESULT_PRODUCER = 0x4,    // set by producers, carried over by merging
  TERA_RESULT_UNRELIABLE = 0x8,
  TERA_RESULT_ARTIFICIAL = 0x10,  // made-up candidates
  TERA_RESULT_HAS_COLLECTIONS = 0x20,
  TERA_RESULT_COMPRESSED = 0x40,
  TERA_RESULT_STATE_MASK = 0xFFFF,
  TERA_RESULT_COMPRESS_MODE = 0x10000,     // groups may outgrow `biggest_group`
  TERA_RESULT_APPEND_QUERY = 0x20000,      // phonetic candidates get "|" and the query appended
  TERA_RESULT_NO_ALIAS_STRINGS = 0x40000,  // edge results of a scan graph without alias strings
  TERA_RESULT_SETTINGS_MASK = 0xFFFF0000u,
};

// Flags of a `TeraCand` (16 bits).
enum TeraCandFlag : uint16_t {
  TERA_CAND_ARTIFICIAL = 0x1,  // made up by the system, not found in an index
  TERA_CAND_COLLECTION = 0x2,  // stands for the union of many candidates
  TERA_CAND_PRODUCER_4 = 0x4,  // set and read by producers, carried unchanged
  TERA_CAND_PRODUCER_8 = 0x8,
};
