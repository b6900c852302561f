#pragma once
// Fixed knowledge about Unicode characters, built in as constant tables: case partners, base
// letters, spacing forms, blanks, currency letters (pair maps), decompositions and script
// romanisations (expansion maps), with the lookups that read them. No state, no start-up work.

#include <cstdint>

#include "kernel/tera/text/tera_unimap_rows.h"

// Pair map: rows {key, value} in ascending order of key, ended by {0, 0} (except
// tera_combined_to_spaced_map, used with its row count).
extern const int32_t tera_upper_to_lower_map[][2];
extern const int32_t tera_lower_to_upper_map[][2];
extern const int32_t tera_deaccentuate_map[][2];
extern const int32_t tera_combined_to_spaced_map[][2];
extern const int32_t tera_spaces_map[][2];
extern const int32_t tera_whitespace_map[][2];
extern const int32_t tera_currency_map[][2];

constexpr int kTeraCombinedToSpacedRows = 31;
constexpr int kTeraSpacesRows = 4;
constexpr int kTeraWhitespaceRows = 53;
constexpr int kTeraCurrencyRows = 11;

// Expansion map: rows {code, first, second}, ended by {0, 0, 0}: code expands to first (itself
// expanded when it is the code of a row) followed by second (0: nothing). Rows with a negative
// code are auxiliary: they only serve as the first part of a longer expansion, stand before
// the row that uses them and break the ascending order of the other rows.
extern const int32_t tera_expand_accent_map[][3];
extern const int32_t tera_expand_compatibility_map[][3];
extern const int32_t tera_translit_cyrillic_to_latin[][3];
extern const int32_t tera_translit_greek_to_latin[][3];
extern const int32_t tera_translit_arabic_to_latin[][3];
extern const int32_t tera_translit_hebrew_to_latin[][3];

// Most code points one expansion gives.
constexpr int kTeraMaxExpansion = 5;

// Value of the row whose key is `code` among the first `rows` rows; 0 when there is none.
int32_t tera_uni_map_search(int32_t code, const int32_t (*map)[2], int rows);
// Case partner, or the code point itself when it has none.
int32_t tera_uni_to_upper(int32_t code);
int32_t tera_uni_to_lower(int32_t code);
// Base letter, or the code point itself when it has none.
int32_t tera_uni_deaccentuate(int32_t code);

// Index of the first row whose code is `code` (linear scan); -1 when there is none.
[[nodiscard]] int tera_expand_search(const int32_t (*map)[3], int32_t code);
// Writes the expansion of row `row` to `out` (room for kTeraMaxExpansion); the number of code
// points, 0 for row -1 (out[0] set to 0) or the end row, -1 for an expansion that refers to
// itself or is longer than kTeraMaxExpansion. `rows` is the number of rows before the end row
// (auxiliary rows included), or -1 to find it when needed.
[[nodiscard]] int tera_expand_map(const int32_t (*map)[3], int row, int32_t* out, int rows);
