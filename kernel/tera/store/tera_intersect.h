#pragma once
// Intersections and unions of sorted 32-bit id lists in three forms, written into the caller's
// arena. Record sets of fields, hit lists and the word lists of the multi-word index are
// combined with these; nothing is kept between calls.
//
//   uint32_t* ids;
//   int n = TeraIntersect::cut_single_single(&ids, na, a, 0, nb, b, 0, &arena);
//
// List forms (every list carries a base added to each stored value, in 32-bit unsigned
// arithmetic; the lists must be ascending once the base is added, so a "negative" base that
// wraps small stored values down is fine):
// - single list: n ids, strictly ascending;
// - range list: n words forming n / 2 half-open ranges [from, to), ascending and not
//   overlapping (they may touch);
// - reference list: n indexes into a table; r stands for [table[r], table[r + 1]) and the base
//   applies to the table values;
// - marked range list: a range list behind one marker word 0 (counted in n), so that it can be
//   told from a single list, whose first id is never 0 there.
//
// Every call returns the number of words written (the marker included) and sets `*out` to
// them; an empty result is count 0 with a null pointer. Malformed input (negative count, null
// words with a nonzero count, an odd range-list count, a marked list without its marker, a
// result that would not fit an int) reports through ace_error and returns -1 with a null
// pointer. An intersection with a single list is a single list, any other a range list; the
// same holds for unions (ranges are expanded into ids when a single list is involved).

#include <cstdint>

class AceAttach;

// Nothing throws but allocation; malformed lists fail by value.
class TeraIntersect {
 public:
  // Lists of k <= m ids. The rule: lists of comparable length (the longer at most 8 times the
  // shorter, m / 8 <= k) are merged in one pass, branch-free once k reaches 20, since the
  // linear pass beats the searches there; so is a longer list of fewer than 20 ids. Otherwise
  // the shorter list is split at its median, O(k log(m / k)).
  [[nodiscard]] static int cut_single_single(uint32_t** out, int n, const uint32_t* a,
                                             uint32_t abase, int m, const uint32_t* b,
                                             uint32_t bbase, AceAttach* arena);
  // `marked`: the range list is in marked form (the result, a single list, has no marker).
  [[nodiscard]] static int cut_single_fromto(uint32_t** out, int n, const uint32_t* a,
                                             uint32_t abase, int m, const uint32_t* b,
                                             uint32_t bbase, AceAttach* arena, bool marked = false);
  [[nodiscard]] static int cut_single_reference(uint32_t** out, int n, const uint32_t* a,
                                                uint32_t abase, int m, const uint32_t* refs,
                                                const uint32_t* table, uint32_t bbase,
                                                AceAttach* arena);
  // `marked`: both inputs and a non-empty result are in marked form.
  [[nodiscard]] static int cut_fromto_fromto(uint32_t** out, int n, const uint32_t* a,
                                             uint32_t abase, int m, const uint32_t* b,
                                             uint32_t bbase, AceAttach* arena, bool marked = false);
  // `marked`: the range list and a non-empty result are in marked form.
  [[nodiscard]] static int cut_fromto_reference(uint32_t** out, int n, const uint32_t* a,
                                                uint32_t abase, int m, const uint32_t* refs,
                                                const uint32_t* table, uint32_t bbase,
                                                AceAttach* arena, bool marked = false);
  [[nodiscard]] static int cut_reference_reference(uint32_t** out, int n, const uint32_t* arefs,
                                                   const uint32_t* atable, uint32_t abase, int m,
                                                   const uint32_t* brefs, const uint32_t* btable,
                                                   uint32_t bbase, AceAttach* arena);

  // Unions write an id present in both lists once; range results are maximal (ranges that
  // overlap or touch become one).
  [[nodiscard]] static int uni_single_single(uint32_t** out, int n, const uint32_t* a,
                                             uint32_t abase, int m, const uint32_t* b,
                                             uint32_t bbase, AceAttach* arena);
  [[nodiscard]] static int uni_single_fromto(uint32_t** out, int n, const uint32_t* a,
                                             uint32_t abase, int m, const uint32_t* b,
                                             uint32_t bbase, AceAttach* arena);
  [[nodiscard]] static int uni_single_reference(uint32_t** out, int n, const uint32_t* a,
                                                uint32_t abase, int m, const uint32_t* refs,
                                                const uint32_t* table, uint32_t bbase,
                                                AceAttach* arena);
  [[nodiscard]] static int uni_fromto_fromto(uint32_t** out, int n, const uint32_t* a,
                                             uint32_t abase, int m, const uint32_t* b,
                                             uint32_t bbase, AceAttach* arena);
  [[nodiscard]] static int uni_fromto_reference(uint32_t** out, int n, const uint32_t* a,
                                                uint32_t abase, int m, const uint32_t* refs,
                                                const uint32_t* table, uint32_t bbase,
                                                AceAttach* arena);
  [[nodiscard]] static int uni_reference_reference(uint32_t** out, int n, const uint32_t* arefs,
                                                   const uint32_t* atable, uint32_t abase, int m,
                                                   const uint32_t* brefs, const uint32_t* btable,
                                                   uint32_t bbase, AceAttach* arena);

  // The range list [base + table[r], base + table[r + 1]) of every reference in order; 2 n.
  [[nodiscard]] static int convert_reference_fromto(uint32_t** out, int n, const uint32_t* refs,
                                                    const uint32_t* table, uint32_t base,
                                                    AceAttach* arena);
  // 1 when the single lists share an id, else 0 (-1 for malformed input); stops at the first
  // common id and allocates nothing.
  [[nodiscard]] static int has_intersection_single_single(int n, const uint32_t* a, uint32_t abase,
                                                          int m, const uint32_t* b, uint32_t bbase);
};
