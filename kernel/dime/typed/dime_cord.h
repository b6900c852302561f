#pragma once
// Integer points and boxes in a plane, the cell index of a quadtree and the quality of a
// distance: the value types that the colour tree and the geometric and grid methods share.
//
// A point is written "x,y" (two decimal integers, for example 12,-7); a box is one point or up
// to 32 points separated by ';', meaning their bounding box. Grid coordinates are raw
// coordinates minus an origin, divided per axis by a grid unit (`normalize`); `scale` goes back.
//
// Cell index (int64, bijective base 4): the root cell is 0, the child of cell p in quadrant
// d = xbit + 2 * ybit is 4 * p + d + 1, so every digit is 1..4 and a cell on level k has k
// digits, the first from bit k - 1 of x and y, the last from bit 0. The parent of c > 0 is
// (c - 1) >> 2. Level k spans [(4^k - 1) / 3, (4^(k + 1) - 1) / 3 - 1], so a deeper cell always
// has a larger index. Level 31 is the deepest an int64 holds in full.
//
//   DimeCord p("5,3", 10);
//   int64_t cell = p.get_index(3);                 // 48
//   int q = DimeCord::dist2cred(d2, sigma, 0);     // 255 at distance 0, 127 at the half distance
//
// Arithmetic that could leave int32 (differences, products with a unit, squares) runs in 64 bits
// and saturates, so extreme values from queries or data give extreme answers, never overflow.

#include <cstdint>

class AceAttach;
class AceFile;

// Throws: save passes on what writing throws, read what a cut block throws; the rest fails by
// value.
class DimeCord {
 public:
  // Bytes a printed point needs: two INT32_MIN values, the comma and the NUL.
  static constexpr int kPrintSize = 24;
  // The deepest level a cell index holds.
  static constexpr int kMaxLevel = 31;

  DimeCord() = default;
  DimeCord(int32_t x_value, int32_t y_value) : x(x_value), y(y_value) {}
  // Two integers in `number_base` separated by one ','. Null or empty text, or a base outside
  // 2..36, gives (0,0) silently; anything else that is not exactly two int32 numbers gives
  // (0,0) and a warning on the default reporter.
  DimeCord(const char* text, int number_base);

  // (x, y) from the digits of `index`, the last digit giving bit 0; the number of digits.
  // Index 0 (and a negative index, which names no cell) gives (0,0) and 0.
  int set(int64_t index);
  // The cell index of the point on `level` (bits level - 1 .. 0 of x and y); 0 for a level of
  // 0 or less. Levels above kMaxLevel are taken as kMaxLevel.
  int64_t get_index(int level) const;
  // Significant bits of the larger coordinate: the level a tree needs to hold the point. A
  // negative coordinate counts as 0.
  [[nodiscard]] int min_level() const;
  // x = (x - zero.x) / unit.x truncated toward zero, y likewise; 0 on an axis whose unit is 0.
  void normalize(const DimeCord& zero, const DimeCord& unit);
  // Moves the point toward zero onto a multiple of the unit (0 on an axis whose unit is 0).
  void round(const DimeCord& unit);
  // x = x * unit.x + zero.x, y likewise: the raw point of a grid point.
  void scale(const DimeCord& zero, const DimeCord& unit);
  void shift(const DimeCord& offset) { shift(offset.x, offset.y); }
  void shift(int32_t dx, int32_t dy);
  // "x,y" in a kPrintSize block of the arena.
  char* print(AceAttach* arena) const;
  // "x,y" into `buffer` of at least kPrintSize bytes; the length.
  int print_to(char* buffer) const;

  static int64_t dist_sqrd(const DimeCord& a, const DimeCord& b);
  // Quality 0..255 of a squared distance: 255 at distance 0 or inside the hit circle, else
  // 255 * exp(-d2 / sigma) cut to an integer and kept below 255. A sigma of h^2 / ln 2 scores a
  // point at distance h (beyond the hit circle) 127; a sigma of 0 scores every positive
  // distance 0.
  static int dist2cred(double squared_distance, double sigma, int hit_circle);
  // The sigma of a half distance.
  static double half_dist_sigma(double half_dist) { return half_dist * half_dist / 0.69314718; }

  // x then y as two int32 values.
  int save(AceFile* file) const;
  int read(AceFile* file);

  bool operator==(const DimeCord&) const = default;

  int32_t x = 0;
  int32_t y = 0;
};

// Closed axis-parallel box: a point on the border lies inside, boxes that touch are 0 apart.
class DimeBox {
 public:
  DimeBox() = default;
  DimeBox(int32_t x_lo, int32_t y_lo, int32_t x_hi, int32_t y_hi)
      : x0(x_lo), y0(y_lo), x1(x_hi), y1(y_hi) {}
  // The box spanned by two corners given in any order.
  DimeBox(const DimeCord& a, const DimeCord& b);
  // The bounding box of one point, or of up to 32 points separated by ';' (the 32nd part ends
  // at the next ';', the rest is ignored). An empty part is the point (0,0); a malformed one is
  // warned about and read as (0,0).
  explicit DimeBox(const char* text);
  // The closed box of a cell in a tree whose points lie on `leaf_level`: [x * 2^s, (x + 1) * 2^s]
  // on each axis with s = leaf_level - digits (corners past int32 saturate).
  DimeBox(int64_t index, int leaf_level);

  void normalize(const DimeCord& zero, const DimeCord& unit);
  // Widens the box to at least one grid unit per axis; 1 when an axis changed, else 0.
  int boxify();
  // dx^2 + dy^2 of the gaps between the boxes on each axis (0 where they overlap or touch).
  int64_t sep_sqrd(const DimeBox& other) const;

  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;
};

// Cell index helpers shared by the tree and its callers.
namespace dime_cell {
// Parent of a cell; 0 for the root and for a negative index.
[[nodiscard]] inline int64_t parent(int64_t index) {
  return index > 0 ? (index - 1) >> 2 : 0;
}
// First index of `level` (0 .. kMaxLevel + 1): (4^level - 1) / 3.
inline int64_t first_of_level(int level) {
  if (level <= 0) return 0;
  if (level > 31) return 4 * first_of_level(31) + 1;  // level 32; 4^32 itself leaves 64 bits
  return static_cast<int64_t>(((uint64_t{1} << (2 * level)) - 1) / 3);
}
// Number of digits of a cell index; 0 for the root and for a negative index.
[[nodiscard]] int level_of(int64_t index);
// The cell's corner coordinates on its own level and its digit count.
int decode(int64_t index, int64_t* x, int64_t* y);
// Squared separation (saturating) of the 64-bit gaps dx and dy.
int64_t sqrd(int64_t dx, int64_t dy);
// The gap between the closed intervals [lo0, hi0] and [lo1, hi1]; 0 where they meet.
inline int64_t gap(int64_t lo0, int64_t hi0, int64_t lo1, int64_t hi1) {
  return lo1 > hi0 ? lo1 - hi0 : lo0 > hi1 ? lo0 - hi1 : 0;
}
}  // namespace dime_cell
