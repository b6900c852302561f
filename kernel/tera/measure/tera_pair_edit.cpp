/*
 * Computes a full edit-distance table between two strings, position by position, and traces one
 * cheapest path back through it to write the edit string. Both strings are first cut into
 * positions, then a match matrix feeds the table and the trace alike, so the two agree on what is
 * equal. The free-side and swap options change only the table's first row, the column where the
 * trace begins and the extra swap step. Working memory comes from a local arena; the edit string
 * is copied out of it for the caller.
 */
#include "kernel/tera/measure/tera_pair_edit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/tera/text/tera_base.h"

namespace {

using uchar = unsigned char;

// One position: its members (one byte, or a group's contents) and whether it is "?".
struct Position {
  const uchar* begin;
  const uchar* end;
  bool any;
};

Position position_of(const char* text, const int* offsets, int i, bool literal) {
  const uchar* p = reinterpret_cast<const uchar*>(text) + offsets[i];
  const uchar* q = reinterpret_cast<const uchar*>(text) + offsets[i + 1];
  if (literal) return {p, q, false};
  // A "?" inside a group stays a plain member; only a bare "?" sets `any`.
  if (*p == '[') return {p + 1, q - 1, false};
  return {p, q, *p == '?'};
}

// Class 0 equals nothing, not even the same byte: with classes['-'] = 0, "-" against "-" fails.
// Groups are compared member by member, so "[ab]" matches "[bc]" through b.
bool positions_match(const Position& a, const Position& b, const uchar* classes) {
  if (a.any || b.any) return true;
  for (const uchar* x = a.begin; x < a.end; ++x) {
    for (const uchar* y = b.begin; y < b.end; ++y) {
      if (classes ? (classes[*x] != 0 && classes[*x] == classes[*y]) : *x == *y) return true;
    }
  }
  return false;
}

// Positions of a string: bracket groups count once, or every byte with `literal`.
int positions_of(const char* text, bool literal, int* offsets) {
  if (!literal) return tera_real_len(text, offsets);
  if (!text) return -1;
  const int n = static_cast<int>(strlen(text));
  // There are n + 1 offsets, so the last position also finds its end at offsets[i + 1].
  if (offsets)
    for (int i = 0; i <= n; ++i) offsets[i] = i;
  return n;
}

}  // namespace

int tera_edit(const char* first, const char* second, const uchar* classes, int options, char** edit,
              int* start, int* end) {
  const bool literal = options & kPairEditLiteral;
  const int q = positions_of(first, literal, nullptr);
  const int e = positions_of(second, literal, nullptr);
  if (q < 0 || e < 0) return -1;
  const bool left = options & kPairEditLeft;
  const bool right = options & kPairEditRight;
  const bool trans = options & kPairEditTranspose;

  AceAttach arena;
  int* first_offsets = arena.alloc_array<int>(q + 1);
  int* second_offsets = arena.alloc_array<int>(e + 1);
  positions_of(first, literal, first_offsets);
  positions_of(second, literal, second_offsets);

  const int64_t width = e + 1;
  int* d = arena.alloc_array<int>((q + 1) * width);
  uchar* match = arena.alloc_array<uchar>(std::max<int64_t>(1, int64_t{q} * e));
  auto at = [&](int i, int j) -> int& { return d[i * width + j]; };
  // Whether first-string position i and second-string position j (both from 1) match.
  auto matches = [&](int i, int j) { return match[int64_t{i - 1} * e + (j - 1)] != 0; };

  for (int i = 1; i <= q; ++i) {
    Position a = position_of(first, first_offsets, i - 1, literal);
    for (int j = 1; j <= e; ++j)
      match[int64_t{i - 1} * e + (j - 1)] =
          positions_match(a, position_of(second, second_offsets, j - 1, literal), classes);
  }

  for (int i = 0; i <= q; ++i) at(i, 0) = i;
  // With a free beginning, skipping j positions of the second string costs nothing; otherwise each
  // costs 1.
  for (int j = 0; j <= e; ++j) at(0, j) = left ? 0 : j;
  // A mismatching pair is a substitution of cost 1: the result, the longer length minus the
  // cost, then never drops below 0 and cannot be mistaken for the failure value.
  for (int i = 1; i <= q; ++i) {
    for (int j = 1; j <= e; ++j) {
      int best = std::min(at(i - 1, j), at(i, j - 1)) + 1;
      best = std::min(best, at(i - 1, j - 1) + (matches(i, j) ? 0 : 1));
      // "ab" against "ba" costs 1 through this step, 2 without it.
      if (trans && i > 1 && j > 1 && matches(i - 1, j) && matches(i, j - 1))
        best = std::min(best, at(i - 2, j - 2) + 1);
      at(i, j) = best;
    }
  }

  int stop = e;
  int cost = at(q, e);
  if (right) {
    // Only costs below q count: q is what matching nothing costs.
    stop = 0;
    cost = q;
    for (int j = 1; j <= e; ++j) {
      // The strict comparison keeps the leftmost of equally good ends; stop stays 0 when no column
      // beats q.
      if (at(q, j) < cost) {
        cost = at(q, j);
        stop = j;
      }
    }
  }
  if (start) *start = 0;
  if (end) *end = stop;

  // No step writes more symbols than the positions it consumes, so q + stop symbols fit. The trace
  // runs backwards and fills the buffer from its end.
  char* buffer = arena.alloc_array<char>(int64_t{q} + stop + 1);
  char* out = buffer + q + stop;
  *out = 0;
  int i = q;
  int j = stop;
  // The order of the tests settles ties: a gap is taken before a match. "aa" against "a" gives
  // "=+", the second a being the one without partner.
  while (i > 0) {
    const int here = at(i, j);
    if (here == at(i - 1, j) + 1) {
      *--out = '+';
      --i;
    } else if (j > 0 && here == at(i, j - 1) + 1) {
      *--out = 'x';
      --j;
    } else if (j > 0 && matches(i, j) && here == at(i - 1, j - 1)) {
      *--out = '=';
      --i;
      --j;
    } else if (trans && i > 1 && j > 1 && matches(i - 1, j) && matches(i, j - 1) &&
               here == at(i - 2, j - 2) + 1) {
      *--out = '<';
      *--out = '>';
      i -= 2;
      j -= 2;
    } else if (j > 0 && !matches(i, j) && here == at(i - 1, j - 1) + 1) {
      *--out = 'o';
      --i;
      --j;
    } else {
      return -1;
    }
  }
  // The first string is used up here. Positions left in the second are charged as "x", unless its
  // beginning is free, when j is simply where the alignment starts.
  if (!left) {
    for (; j > 0; --j) {
      if (at(0, j) != at(0, j - 1) + 1) return -1;
      *--out = 'x';
    }
  }
  if (start) *start = j;
  if (edit) {
    const size_t length = buffer + q + stop - out;
    char* copy = static_cast<char*>(ace_alloc(length + 1));
    memcpy(copy, out, length + 1);
    *edit = copy;
  }
  // "abc" against "xabcy" gives 3 - 0 = 3 with both sides free (start 1, end 4), and 5 - 2 = 3
  // with neither.
  return ((left || right || e < q) ? q : e) - cost;
}
