#include "kernel/ace/ace_mph.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_file.h"
#include "testing/capture_reporter.h"

namespace {

// Owns a built table.
struct Table {
  ~Table() { ace_delete(slots); }
  int* slots = nullptr;
  int n = 0;
};

const void* int_key(int index, void* user) {
  return static_cast<const uint32_t*>(user) + index;
}

std::vector<const void*> pointers_to(const std::vector<std::string>& texts) {
  std::vector<const void*> keys;
  for (const auto& t : texts) keys.push_back(t.c_str());
  return keys;
}

// The plain string hash, straight from the CRC-32 step: t := crc(t + i, c).
uint32_t reference_string(const std::string& text, int i) {
  uint32_t t = 0;
  for (unsigned char c : text) {
    const uint32_t u = t + static_cast<uint32_t>(i);
    t = crc32_update(c, u);
  }
  return t;
}

// Every slot holds -1, a value, or a home code -d - n * i that decodes to i in 1..10.
void expect_well_formed(const Table& t, int values_below) {
  for (int s = 0; s < t.n; ++s) {
    const int v = t.slots[s];
    if (v >= -1) {
      ASSERT_LT(v, values_below) << s;
      continue;
    }
    ASSERT_LE(v, -t.n) << s;
    const int64_t code = -static_cast<int64_t>(v);
    ASSERT_GE(code / t.n, 1);
    ASSERT_LE(code / t.n, 10);
  }
}

}  // namespace

TEST(AceMph, CrcTableIsTheFileChecksumTable) {
  const unsigned int* crc = crc32_table();
  EXPECT_EQ(crc[0], 0u);
  EXPECT_EQ(crc[1], 0x77073096u);
  EXPECT_EQ(crc[255], 0x2D02EF8Du);
  for (unsigned b = 0; b < 256; ++b) ASSERT_EQ(crc32_update(b, 0), crc[b]);
}

TEST(AceMph, IntFunction) {
  struct Case {
    uint32_t k;
    int i, n, expected;
  };
  const Case cases[] = {
      {27, 0, 10, 7},
      {27, 0, 0, 27},
      {0, 0, 5, 0},
      {4000000000u, 0, 7, 4000000000u % 7},
      {4000000000u, 0, 0, static_cast<int>(4000000000u)},
  };
  for (const auto& c : cases) EXPECT_EQ(mph_int_function(c.k, c.i, c.n), c.expected) << c.k;

  // Functions 1..10 are the four CRC-32 byte steps, reduced unsigned.
  const unsigned int* crc = crc32_table();
  std::mt19937 rng(3);
  for (int round = 0; round < 2000; ++round) {
    const uint32_t k = static_cast<uint32_t>(rng());
    const int i = 1 + static_cast<int>(rng() % 10);
    const int n = 1 + static_cast<int>(rng() % 100000);
    uint32_t t = static_cast<uint32_t>(i);
    t = (crc[(k ^ t) & 0xFF] ^ (t >> 8)) + i;
    t = (crc[(t ^ (k >> 8)) & 0xFF] ^ (t >> 8)) + i;
    t = (crc[(t ^ (k >> 16)) & 0xFF] ^ (t >> 8)) + i;
    t = crc[(t & 0xFF) ^ (k >> 24)] ^ (t >> 8);
    ASSERT_EQ(mph_int_function(k, i, n), static_cast<int>(t % static_cast<uint32_t>(n)));
    ASSERT_EQ(mph_int_function(k, i, 0), static_cast<int>(t));
    ASSERT_EQ(mph_int_hash(&k, i, n), mph_int_function(k, i, n));
  }
}

TEST(AceMph, StringFunction) {
  EXPECT_EQ(mph_string_function(nullptr, 0, 10), -1);
  EXPECT_EQ(mph_string_function(nullptr, 3, 0), -1);
  EXPECT_EQ(mph_string_function("", 0, 10), 0);
  EXPECT_EQ(mph_string_function("", 5, 0), 0);
  // One byte with function 0 is the table entry of that byte.
  EXPECT_EQ(mph_string_function("\x01", 0, 0), static_cast<int>(0x77073096u));
  const std::string texts[] = {"a", "abc", "Strasse", "\xC3\xA9t\xC3\xA9", "123456789"};
  for (const auto& text : texts)
    for (int i = 0; i <= 10; ++i) {
      const uint32_t t = reference_string(text, i);
      EXPECT_EQ(mph_string_function(text.c_str(), i, 0), static_cast<int>(t)) << text << i;
      EXPECT_EQ(mph_string_function(text.c_str(), i, 1000), static_cast<int>(t % 1000u));
      EXPECT_EQ(mph_string_hash(text.c_str(), i, 1000), static_cast<int>(t % 1000u));
    }
}

TEST(AceMph, PrepareAndSpace) {
  Table t;
  t.n = mph_prepare(&t.slots, 300, 0);
  EXPECT_EQ(t.n, 400);
  for (int s = 0; s < t.n; ++s) ASSERT_EQ(t.slots[s], -1);
  EXPECT_EQ(mph_prepare(nullptr, 300, 0), 0);

  struct Case {
    int64_t m;
    int minimum, n;
  };
  const Case cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 4}, {300, 500, 500}, {10, -4, 13}};
  for (const auto& c : cases) {
    Table u;
    u.n = mph_prepare(&u.slots, c.m, c.minimum);
    EXPECT_EQ(u.n, c.n) << c.m;
  }
  CaptureDefault capture;
  int* none = nullptr;
  EXPECT_EQ(mph_prepare(&none, int64_t{1} << 40, 0), -1);
  EXPECT_EQ(none, nullptr);

  // Unsigned comparison: -1 (0xFFFFFFFF) is above every threshold but its own.
  int slots[] = {-1, 0, 5, 6, 100};
  mph_space(slots, 5, 5, 10);
  EXPECT_EQ(std::vector<int>(slots, slots + 5), (std::vector<int>{9, 0, 5, 16, 110}));
  int more[] = {-1, 7};
  mph_space(more, 2, 0xFFFFFFFFu, 3);
  EXPECT_EQ(more[0], -1);
}

TEST(AceMph, ThousandIntKeysAllRecall) {
  std::vector<uint32_t> keys(1000);
  for (uint32_t k = 0; k < 1000; ++k) keys[k] = k * 7919 + 13;
  Table t;
  t.n = mph_build(1000, int_key, keys.data(), mph_int_hash, &t.slots, 0, nullptr, 0);
  ASSERT_EQ(t.n, 1333);
  expect_well_formed(t, 1000);
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(mph_recall(&keys[k], mph_int_hash, t.slots, t.n), k);
  EXPECT_EQ(mph_insert(&keys[17], mph_int_hash, t.slots, t.n, 5000), 0);
  EXPECT_EQ(mph_recall(&keys[17], mph_int_hash, t.slots, t.n), 17) << "insert changed nothing";

  // A new key lands on an empty slot, or on a taken one.
  int inserted = 0;
  for (uint32_t k = 1u << 30; k < (1u << 30) + 200; ++k) {
    const int r = mph_insert(&k, mph_int_hash, t.slots, t.n, 7777);
    ASSERT_GE(r, 0);
    if (r == 1) {
      ++inserted;
      ASSERT_EQ(mph_recall(&k, mph_int_hash, t.slots, t.n), 7777);
    }
  }
  EXPECT_GT(inserted, 0);
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(mph_recall(&keys[k], mph_int_hash, t.slots, t.n), k);
}

TEST(AceMph, ValuesAndMinimumSize) {
  const std::vector<std::string> texts = {"north", "south", "east", "west", "up", "down"};
  auto keys = pointers_to(texts);
  const int values[] = {60, 50, 40, 30, 20, 10};
  Table t;
  t.n = mph_build(6, keys.data(), mph_string_hash, &t.slots, 50, values, 0);
  ASSERT_EQ(t.n, 50);
  for (int k = 0; k < 6; ++k)
    EXPECT_EQ(mph_recall(keys[k], mph_string_hash, t.slots, t.n), values[k]);
  int used = 0;
  for (int s = 0; s < t.n; ++s) used += t.slots[s] >= 10;
  EXPECT_EQ(used, 6) << "one slot per key, plus home codes";
}

TEST(AceMph, Duplicates) {
  // Both copies of "twin" share their group (function 0 agrees).
  const std::vector<std::string> texts = {"alpha", "twin", "beta", "twin", "gamma", "delta"};
  auto keys = pointers_to(texts);
  {
    CaptureDefault capture;
    Table t;
    t.n = mph_build(6, keys.data(), mph_string_hash, &t.slots, 0, nullptr, 0);
    EXPECT_EQ(t.n, -1);
    EXPECT_EQ(t.slots, nullptr) << "no incomplete table is handed out";
    EXPECT_NE(capture.all().find("ERROR in place_collsions("), std::string::npos) << capture.all();
  }
  Table t;
  t.n = mph_build(6, keys.data(), mph_string_hash, &t.slots, 0, nullptr, 1);
  ASSERT_EQ(t.n, 8);
  for (int k : {0, 2, 4, 5}) EXPECT_EQ(mph_recall(keys[k], mph_string_hash, t.slots, t.n), k);
  EXPECT_EQ(mph_recall(keys[1], mph_string_hash, t.slots, t.n), 1) << "the first copy is kept";
  int values = 0;
  for (int s = 0; s < t.n; ++s) values += t.slots[s] >= 0;
  // Five keys in slots, and "twin" with its copy was a group of two: its home holds a code.
  EXPECT_EQ(values, 5);

  // Many copies in one build: each group keeps one.
  std::vector<uint32_t> ints;
  for (uint32_t k = 0; k < 300; ++k) ints.push_back(k % 100);
  Table u;
  u.n = mph_build(300, int_key, ints.data(), mph_int_hash, &u.slots, 0, nullptr, 1);
  ASSERT_EQ(u.n, 400);
  for (int k = 0; k < 100; ++k) EXPECT_EQ(mph_recall(&ints[k], mph_int_hash, u.slots, u.n), k);
}

TEST(AceMph, BadArguments) {
  CaptureDefault capture;
  std::vector<uint32_t> keys = {1, 2, 3};
  Table t;
  EXPECT_EQ(mph_build(3, int_key, keys.data(), mph_int_hash, nullptr, 0, nullptr, 0), -1);
  EXPECT_EQ(mph_build(-1, int_key, keys.data(), mph_int_hash, &t.slots, 0, nullptr, 0), -1);
  EXPECT_EQ(mph_build(3, int_key, keys.data(), nullptr, &t.slots, 0, nullptr, 0), -1);
  EXPECT_EQ(
      mph_build(3, static_cast<const void* const*>(nullptr), mph_int_hash, &t.slots, 0, nullptr, 0),
      -1);
  // A negative value would read as an empty slot or a home code.
  const int values[] = {0, -5, 2};
  EXPECT_EQ(mph_build(3, int_key, keys.data(), mph_int_hash, &t.slots, 0, values, 0), -1);
  EXPECT_EQ(t.slots, nullptr);
  EXPECT_NE(capture.all().find("values[k] >= 0"), std::string::npos);

  // No keys: an empty table.
  Table empty;
  EXPECT_EQ(mph_build(0, int_key, keys.data(), mph_int_hash, &empty.slots, 0, nullptr, 0), 0);
  EXPECT_EQ(mph_recall(&keys[0], mph_int_hash, empty.slots, 0), -1);
  EXPECT_EQ(mph_insert(&keys[0], mph_int_hash, t.slots, 5, -3), -1);

  // Null texts are left out of the build and recall -1.
  const char* texts[] = {"x", nullptr, "y"};
  Table s;
  s.n = mph_build(3, reinterpret_cast<const void* const*>(texts), mph_string_hash, &s.slots, 0,
                  nullptr, 0);
  ASSERT_EQ(s.n, 4);
  EXPECT_EQ(mph_recall(texts[0], mph_string_hash, s.slots, s.n), 0);
  EXPECT_EQ(mph_recall(texts[2], mph_string_hash, s.slots, s.n), 2);
  EXPECT_EQ(mph_recall(nullptr, mph_string_hash, s.slots, s.n), -1);
}

// Two keys get two slots; when they share a group, the group's home slot leaves room for one
// key only, so the build fails. A larger minimum size gives the room.
TEST(AceMph, TinyTablesMayNeedAMinimum) {
  std::vector<uint32_t> keys = {4, 6};  // both even: one group under k mod 2
  {
    CaptureDefault capture;
    Table t;
    t.n = mph_build(2, int_key, keys.data(), mph_int_hash, &t.slots, 0, nullptr, 0);
    EXPECT_EQ(t.n, -1);
    EXPECT_NE(capture.all().find("place_collsions("), std::string::npos);
  }
  Table t;
  t.n = mph_build(2, int_key, keys.data(), mph_int_hash, &t.slots, 8, nullptr, 0);
  ASSERT_EQ(t.n, 8);
  EXPECT_EQ(mph_recall(&keys[0], mph_int_hash, t.slots, t.n), 0);
  EXPECT_EQ(mph_recall(&keys[1], mph_int_hash, t.slots, t.n), 1);
}

// Home codes go down to -(n - 1) - 10 n: sizes beyond the largest that fits 32 bits are refused
// before anything is allocated.
TEST(AceMph, TableSizeBoundOfTheHomeCodes) {
  EXPECT_GE(-static_cast<int64_t>(kMphMaxSize - 1) - int64_t{kMphMaxSize} * 10, INT_MIN);
  EXPECT_LT(-static_cast<int64_t>(kMphMaxSize) - int64_t{kMphMaxSize + 1} * 10, INT_MIN);
  CaptureDefault capture;
  std::vector<uint32_t> keys = {1, 2, 3};
  Table t;
  EXPECT_EQ(mph_build(3, int_key, keys.data(), mph_int_hash, &t.slots, kMphMaxSize + 1, nullptr, 0),
            -1);
  EXPECT_EQ(t.slots, nullptr);
  EXPECT_NE(capture.all().find("-(n - 1) - n * 10"), std::string::npos) << capture.all();
}

// Seeded random keys of several sizes, strings and integers: every key recalls its own value,
// the table has max(minimum, floor(4m/3)) slots, and every home code decodes.
TEST(AceMph, EveryKeyRecallsItsValue) {
  std::mt19937 rng(90210);
  const int sizes[] = {1, 3, 7, 50, 333, 2000, 20000};
  for (int m : sizes) {
    // Distinct integers, spread over the whole 32-bit range.
    std::set<uint32_t> seen;
    std::vector<uint32_t> ints;
    while (static_cast<int>(ints.size()) < m) {
      const uint32_t k = static_cast<uint32_t>(rng());
      if (seen.insert(k).second) ints.push_back(k);
    }
    std::vector<int> values(static_cast<size_t>(m));
    for (auto& v : values) v = static_cast<int>(rng() & 0x7FFFFFFF);
    const int minimum = (m % 2) ? 0 : m * 2;
    Table t;
    t.n = mph_build(m, int_key, ints.data(), mph_int_hash, &t.slots, minimum, values.data(), 0);
    ASSERT_EQ(t.n, std::max(minimum, 4 * m / 3)) << m;
    for (int k = 0; k < m; ++k)
      ASSERT_EQ(mph_recall(&ints[k], mph_int_hash, t.slots, t.n), values[k]) << m << " " << k;

    // Distinct random texts of 0..12 bytes, any byte but NUL.
    std::set<std::string> texts_seen;
    std::vector<std::string> texts;
    while (static_cast<int>(texts.size()) < m) {
      std::string s(rng() % 13, ' ');
      for (auto& c : s) c = static_cast<char>(1 + rng() % 255);
      if (texts_seen.insert(s).second) texts.push_back(s);
    }
    auto keys = pointers_to(texts);
    Table u;
    u.n = mph_build(m, keys.data(), mph_string_hash, &u.slots, 0, nullptr, 0);
    ASSERT_EQ(u.n, 4 * m / 3 > 0 ? 4 * m / 3 : 0) << m;
    expect_well_formed(u, m);
    for (int k = 0; k < m; ++k)
      ASSERT_EQ(mph_recall(keys[k], mph_string_hash, u.slots, u.n), k) << m << " " << texts[k];
  }
}
