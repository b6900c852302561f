#pragma once
// The named single-byte character sets: for each, a character table (byte to code point, -1
// where the byte stands for no character) and a type table (byte to the class flags below),
// looked up by exact, case-sensitive name. The tables are constant data.

#include <cstdint>

#include "kernel/tera/text/tera_charset_tables.h"

// Class flags of a type table, from the Unicode general category of the byte's code point.
enum TeraCharType : unsigned char {
  kTeraTypeLetter = 0x01,    // Lu, Lo
  kTeraTypeModifier = 0x02,  // Lm, Mn, Sk
  kTeraTypeNumber = 0x04,    // Nd, No
  kTeraTypePunct = 0x08,     // Pc, Pd, Ps, Pe, Pi, Pf, Po
  kTeraTypeSymbol = 0x10,    // Sm, Sc, So
  kTeraTypeSpace = 0x20,     // Zs
  kTeraTypeControl = 0x40,   // Cc, Cf
  kTeraTypeLower = 0x80,     // Ll
};

constexpr int kTeraCharsets = 68;

// The names in ascending byte order, then null; the tables in the same order, then null.
extern const char* const tera_charsets[kTeraCharsets + 1];
extern const int32_t* const tera_uni_maps[kTeraCharsets + 1];
extern const unsigned char* const tera_uni_types[kTeraCharsets + 1];

// Character table of the set `name`; null for a null or unknown name ("utf-8" is no
// single-byte set).
[[nodiscard]] const int32_t* tera_get_charset_map(const char* name);
// Type table of the set `name`; null for a null or unknown name.
[[nodiscard]] const unsigned char* tera_get_type_map(const char* name);
// tera_charsets.
const char* const* tera_all_charsets();
