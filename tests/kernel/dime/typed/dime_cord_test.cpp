/*
 * Checks integer points, boxes and quadtree cell numbers, partly with fixed tables and partly by
 * recomputing results independently for pseudo-random input. A point is encoded into a cell index
 * at a chosen level, decoded back, and the index is also expanded into a box in leaf coordinates.
 * The remaining cases cover text parsing and printing, grid arithmetic, distances and saving.
 * Extreme coordinates are expected to clamp at the integer limits instead of wrapping. The
 * generators have fixed seeds, so a failing round can be repeated.
 */
#include "kernel/dime/typed/dime_cord.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"

namespace {

// Tells a reported fallback to zero from a silent one, so the tests depend on this exact wording
// of the message.
bool warned(const CaptureDefault& capture) {
  return capture.all().find("malformed co-ordinate string") != std::string::npos;
}

}  // namespace

// The index is built from base-4 digits 1 to 4, with x in the low bit and y in the high bit of
// digit minus one. Decoding 48 gives (x,y) bits (1,1), then 11 gives (0,1), then 2 gives (1,0),
// ending at 0: x = 101b = 5, y = 011b = 3. Level 0 and negative levels both give the root, 0.
TEST(DimeCellIndex, FiveThreeOnLevelThreeIsFortyEight) {
  DimeCord p(5, 3);
  EXPECT_EQ(p.get_index(3), 48);
  DimeCord back;
  EXPECT_EQ(back.set(48), 3);
  EXPECT_EQ(back.x, 5);
  EXPECT_EQ(back.y, 3);
  EXPECT_EQ(back.set(0), 0);
  EXPECT_EQ(back.x, 0);
  EXPECT_EQ(back.y, 0);
  EXPECT_EQ(p.get_index(0), 0);
  EXPECT_EQ(p.get_index(-4), 0);
}

// Over random points and every level: decoding gives the point's low bits and the level's
// digits, parents and children agree, every index stays inside its level's range and a cell's
// box is the box of its decoded cell.
TEST(DimeCellIndex, PropertiesOverRandomPointsAndLevels) {
  std::mt19937 rng(115);
  for (int round = 0; round < 3000; ++round) {
    const int level = static_cast<int>(rng() % 32);
    DimeCord p(static_cast<int32_t>(rng() & 0x7FFFFFFF), static_cast<int32_t>(rng() & 0x7FFFFFFF));
    const int64_t c = p.get_index(level);
    const uint32_t mask = level >= 32 ? ~0u : (1u << level) - 1;
    DimeCord back;
    ASSERT_EQ(back.set(c), level) << c;
    ASSERT_EQ(static_cast<uint32_t>(back.x), static_cast<uint32_t>(p.x) & mask) << level;
    ASSERT_EQ(static_cast<uint32_t>(back.y), static_cast<uint32_t>(p.y) & mask) << level;
    ASSERT_EQ(dime_cell::level_of(c), level);
    // Levels occupy consecutive ranges: level 3 runs from 21 to 84, which is where 48 falls.
    ASSERT_GE(c, dime_cell::first_of_level(level));
    ASSERT_LE(c, dime_cell::first_of_level(level + 1) - 1);
    if (level > 0) {
      // The point's cell one level up is the parent, and the last digit names the quadrant.
      DimeCord shifted(p.x >> 1, p.y >> 1);
      ASSERT_EQ(dime_cell::parent(c), shifted.get_index(level - 1));
      ASSERT_EQ((c - 1) & 1, p.x & 1);
      ASSERT_EQ(((c - 1) >> 1) & 1, p.y & 1);
    }
    // Children of level 31 cells are left out because 4 * c + 4 can exceed the 64-bit range there.
    if (level < 31) {
      for (int64_t child = 4 * c + 1; child <= 4 * c + 4; ++child) {
        ASSERT_EQ(dime_cell::parent(child), c);
        ASSERT_EQ(dime_cell::level_of(child), level + 1);
      }
    }
    // The box of the cell in a tree of a deeper leaf level.
    const int leaf_level = level + static_cast<int>(rng() % (32 - level));
    // At leaf level 30 the far edge is at most 2^30. At level 31 it could reach 2^31, one more
    // than INT32_MAX.
    if (leaf_level <= 30) {
      DimeBox box(c, leaf_level);
      // One cell covers 2^(leaf_level - level) leaf units per side: cell 48, decoded as (5,3) on
      // level 3, spans x 10 to 12 and y 6 to 8 when the leaves are on level 4.
      const int64_t side = int64_t{1} << (leaf_level - level);
      EXPECT_EQ(box.x0, int64_t{back.x} * side);
      EXPECT_EQ(box.y0, int64_t{back.y} * side);
      EXPECT_EQ(box.x1, int64_t{back.x} * side + side);
      EXPECT_EQ(box.y1, int64_t{back.y} * side + side);
    }
  }
  EXPECT_EQ(dime_cell::first_of_level(1), 1);
  EXPECT_EQ(dime_cell::first_of_level(2), 5);
  EXPECT_EQ(dime_cell::first_of_level(3), 21);
  EXPECT_EQ(dime_cell::first_of_level(4), 85);
}

// Decoding by digits, the last digit giving bit 0: the plain reading of the index.
TEST(DimeCellIndex, DecodingMatchesDigitByDigit) {
  std::mt19937_64 rng(48);
  for (int round = 0; round < 20000; ++round) {
    // A shift of 1 to 63 clears the sign bit and varies the magnitude, so shallow levels are drawn
    // as well as deep ones.
    int64_t index = static_cast<int64_t>(rng() >> (1 + rng() % 63));
    if (round < 4)
      index = std::vector<int64_t>{0, 48, dime_cell::first_of_level(32), INT64_MAX}[round];
    uint64_t x = 0, y = 0;
    int digits = 0;
    for (int64_t c = index; c > 0; c = (c - 1) >> 2, ++digits) {
      x |= static_cast<uint64_t>((c - 1) & 1) << digits;
      y |= static_cast<uint64_t>(((c - 1) >> 1) & 1) << digits;
    }
    DimeCord p;
    ASSERT_EQ(p.set(index), digits) << index;
    // Compared as unsigned because an index on level 32 has 32 digits, and the last one read lands
    // in the sign bit.
    ASSERT_EQ(static_cast<uint32_t>(p.x), x) << index;
    ASSERT_EQ(static_cast<uint32_t>(p.y), y) << index;
    ASSERT_EQ(dime_cell::level_of(index), digits) << index;
  }
}

// Negative indexes name no cell: decoding and the parent end at once instead of circling the
// fixed point -1 of the shift.
TEST(DimeCellIndex, NegativeIndexesEnd) {
  DimeCord p(7, 7);
  EXPECT_EQ(p.set(-1), 0);
  EXPECT_EQ(p.set(INT64_MIN), 0);
  EXPECT_EQ(dime_cell::parent(-1), 0);
  EXPECT_EQ(dime_cell::level_of(-5), 0);
  // All low 31 bits set is the last cell of level 31. Levels above 31 are treated as 31.
  EXPECT_EQ(DimeCord(-1, -1).get_index(31), dime_cell::first_of_level(32) - 1);
  EXPECT_EQ(DimeCord(1, 1).get_index(40), DimeCord(1, 1).get_index(31));
}

// Failure is all or nothing: "12,7x" does not keep the 12, and one number out of range zeroes
// both. Empty text, null and a base of zero or less also give 0,0 but without a warning.
TEST(DimeCord, ParsesTwoIntegers) {
  struct Case {
    const char* text;
    int base;
    int32_t x, y;
    bool warns;
  };
  const Case cases[] = {
      {"12,-7", 10, 12, -7, false},
      {"+3,-4", 10, 3, -4, false},
      {"-2147483648,2147483647", 10, INT32_MIN, INT32_MAX, false},
      {"ff,10", 16, 255, 16, false},
      {"12", 10, 0, 0, true},
      {"12,7x", 10, 0, 0, true},
      {"12,", 10, 0, 0, true},
      {",5", 10, 0, 0, true},
      {"1;2", 10, 0, 0, true},
      {"2147483648,0", 10, 0, 0, true},
      {"0,-99999999999999999999", 10, 0, 0, true},
      {"", 10, 0, 0, false},
      {nullptr, 10, 0, 0, false},
      {"5,6", 0, 0, 0, false},
      {"5,6", -3, 0, 0, false},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps an earlier warning from counting for a later one.
    CaptureDefault capture;
    DimeCord p(c.text, c.base);
    EXPECT_EQ(p.x, c.x) << (c.text ? c.text : "null");
    EXPECT_EQ(p.y, c.y) << (c.text ? c.text : "null");
    EXPECT_EQ(warned(capture), c.warns) << (c.text ? c.text : "null") << capture.all();
  }
}

// An empty or malformed part still counts as the point 0,0, and only the malformed one warns.
// Hence "1,1;;5,2" has its lower corner at 0,0 and not at 1,1.
TEST(DimeBox, BoundingBoxOfPointTexts) {
  struct Case {
    const char* text;
    DimeBox box;
    bool warns;
  };
  std::string many;
  for (int i = 1; i <= 32; ++i) many += std::to_string(i) + "," + std::to_string(i) + ";";
  many += "1000,1000";  // a 33rd part: ignored
  std::string long_part = "1,1;" + std::string(80, '7') + ",2";
  // The table keeps pointers into many and long_part, so both strings must be complete before this
  // and stay unchanged through the loop.
  const Case cases[] = {
      {"1,1;;5,2", {0, 0, 5, 2}, false},
      {"0,0;10,5;3,12", {0, 0, 10, 12}, false},
      {"3,4", {3, 4, 3, 4}, false},
      {"-3,4;-9,-1", {-9, -1, -3, 4}, false},
      {"4,4;x;6,6", {0, 0, 6, 6}, true},
      {many.c_str(), {1, 1, 32, 32}, false},
      {long_part.c_str(), {0, 0, 1, 1}, true},
      {"", {0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    CaptureDefault capture;
    DimeBox b(c.text);
    EXPECT_EQ(b.x0, c.box.x0) << c.text;
    EXPECT_EQ(b.y0, c.box.y0) << c.text;
    EXPECT_EQ(b.x1, c.box.x1) << c.text;
    EXPECT_EQ(b.y1, c.box.y1) << c.text;
    EXPECT_EQ(warned(capture), c.warns) << c.text;
  }
  DimeBox corners(DimeCord(5, -1), DimeCord(-2, 7));
  EXPECT_EQ(corners.x0, -2);
  EXPECT_EQ(corners.y0, -1);
  EXPECT_EQ(corners.x1, 5);
  EXPECT_EQ(corners.y1, 7);
}

// Two INT32_MIN values need 24 bytes; a shorter block would cut the text (or overrun).
TEST(DimeCord, PrintsExtremesWhole) {
  AceAttach arena;
  EXPECT_STREQ(DimeCord(INT32_MIN, INT32_MIN).print(&arena), "-2147483648,-2147483648");
  EXPECT_STREQ(DimeCord(12, -7).print(&arena), "12,-7");
  char buffer[DimeCord::kPrintSize];
  // 11 characters, a comma and 10 characters make 22; the terminating null is not counted.
  EXPECT_EQ(DimeCord(INT32_MIN, INT32_MAX).print_to(buffer), 22);
}

// Normalizing subtracts zero and divides by unit, and scaling reverses it up to the lost
// remainder: 250 becomes 2, then 200. A unit of 0 yields 0 on that axis.
TEST(DimeCord, GridArithmetic) {
  struct Case {
    DimeCord p, zero, unit;
    DimeCord normalized;
  };
  const Case cases[] = {
      {{250, 100}, {0, 0}, {100, 100}, {2, 1}},
      {{-5, 7}, {0, 0}, {2, 2}, {-2, 3}},  // toward zero
      {{-5, 7}, {1, 1}, {0, 3}, {0, 2}},   // a unit of 0
      {{INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MIN}, {1, 1}, {INT32_MIN, INT32_MAX}},
  };
  for (const Case& c : cases) {
    DimeCord p = c.p;
    p.normalize(c.zero, c.unit);
    EXPECT_EQ(p.x, c.normalized.x) << c.p.x;
    EXPECT_EQ(p.y, c.normalized.y) << c.p.y;
  }
  DimeCord p(250, 100);
  p.normalize({0, 0}, {100, 100});
  p.scale({0, 0}, {100, 100});
  EXPECT_EQ(p.x, 200);
  EXPECT_EQ(p.y, 100);
  DimeCord r(-17, 17);
  r.round({5, 0});
  EXPECT_EQ(r.x, -15);
  EXPECT_EQ(r.y, 0);
  DimeCord big(INT32_MAX, INT32_MIN);
  big.scale({INT32_MAX, INT32_MIN}, {3, 3});
  EXPECT_EQ(big.x, INT32_MAX);
  EXPECT_EQ(big.y, INT32_MIN);
  big.shift(1, -1);
  EXPECT_EQ(big.x, INT32_MAX);
  EXPECT_EQ(big.y, INT32_MIN);

  struct Level {
    DimeCord p;
    int level;
  };
  const Level levels[] = {{{0, 0}, 0},          {{1, 0}, 1},   {{5, 3}, 3}, {{3, 8}, 4},
                          {{INT32_MAX, 0}, 31}, {{-1, -7}, 0}, {{-1, 6}, 3}};
  // The level is the bit count of the larger coordinate, with negatives counting as 0: (3,8) needs
  // 4 bits, (-1,6) needs 3.
  for (const Level& l : levels) EXPECT_EQ(l.p.min_level(), l.level) << l.p.x << "," << l.p.y;

  EXPECT_EQ(DimeCord::dist_sqrd({0, 0}, {3, -4}), 25);
  // The true sum, 2 * (2^32 - 1)^2, is about 3.7e19 and exceeds 64 signed bits, so the result
  // saturates.
  EXPECT_EQ(DimeCord::dist_sqrd({INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}), INT64_MAX);
}

TEST(DimeBox, SeparationAndBoxify) {
  struct Case {
    DimeBox a, b;
    int64_t sep;
  };
  const Case cases[] = {
      {{0, 0, 2, 2}, {2, 2, 5, 5}, 0},   // touching corners
      {{0, 0, 2, 2}, {1, 1, 1, 1}, 0},   // inside
      {{0, 0, 2, 2}, {5, 6, 9, 9}, 25},  // gaps 3 and 4
      {{5, 6, 9, 9}, {0, 0, 2, 2}, 25},
      {{0, 0, 1, 1}, {0, 10, 1, 11}, 81},
      {{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
       {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
       INT64_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a.sep_sqrd(c.b), c.sep) << c.a.x0 << " " << c.b.x0;

  DimeBox flat(3, 3, 3, 9);
  // Only a side of zero length grows, by one, and the return value says whether anything changed.
  // A side already at INT32_MAX cannot grow and stays flat.
  EXPECT_EQ(flat.boxify(), 1);
  EXPECT_EQ(flat.x1, 4);
  EXPECT_EQ(flat.y1, 9);
  EXPECT_EQ(flat.boxify(), 0);
  DimeBox edge(INT32_MAX, 0, INT32_MAX, 0);
  edge.boxify();
  EXPECT_EQ(edge.x1, INT32_MAX);
  EXPECT_EQ(edge.y1, 1);
}

// Quality 255 is reserved for points within the hit radius; beyond it the value falls with the
// distance past the circle and stops at 254. With a radius of 3, distance 35 lies 32 units
// outside, hence 127. NaN in either input gives 0.
TEST(DimeCord, DistanceQuality) {
  const double h32 = DimeCord::half_dist_sigma(32);
  struct Case {
    double d2, sigma;
    int hit;
    int q;
  };
  const Case cases[] = {
      {1024, h32, 0, 127},                           // the half distance
      {0, h32, 0, 255},       {1e-12, h32, 0, 254},  // the exponential rounds to 1: still not 255
      {9, h32, 3, 255},                              // on the hit circle
      {12.25, h32, 3, 254},                          // half a unit beyond it
      {35 * 35, h32, 3, 127},                        // the half distance beyond the circle
      {0, 0, 0, 255},                                // sigma 0
      {1, 0, 0, 0},           {1, 0, 2, 255},       {1e30, h32, 0, 0},
      {NAN, h32, 0, 0},       {4, NAN, 0, 0},       {4, -1, 0, 254},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DimeCord::dist2cred(c.d2, c.sigma, c.hit), c.q) << c.d2 << " " << c.sigma;

  std::mt19937 rng(32);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 20000; ++i) {
    const int hit = static_cast<int>(rng() % 5);
    // The distance passes the radius by 1e-12 up to 1e4, small enough to test rounding yet still
    // distinct from the radius in a double.
    const double d = hit + std::pow(10.0, -12 + 16 * unit(rng));
    const double sigma = DimeCord::half_dist_sigma(std::pow(10.0, 4 * unit(rng)));
    ASSERT_LT(DimeCord::dist2cred(d * d, sigma, hit), 255) << d << " " << sigma << " " << hit;
  }
}

TEST(DimeCord, SaveAndReadBack) {
  char buffer[64] = {};
  AceFile out;
  out.init_write(buffer, sizeof buffer);
  DimeCord(INT32_MIN, 42).save(&out);
  AceFile in;
  // The reader gets just the bytes written, so a read longer than the save would run past its end.
  EXPECT_SETUP(in.init_read(buffer, out.get_position()));
  DimeCord back;
  back.read(&in);
  EXPECT_EQ(back.x, INT32_MIN);
  EXPECT_EQ(back.y, 42);
}
