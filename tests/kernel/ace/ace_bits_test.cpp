/*
 * Tests arrays of fixed-width values packed into 64-bit words, together with bit flags and helpers
 * that pack and transpose 32-bit words. Small cases pin the layout at word boundaries, and seeded
 * random runs compare the packed forms with plain vectors. An array gets its width and size first,
 * is filled with set and read with get or search; save and read then carry it through an AceFile,
 * either streamed or mapped. Refused input is expected to return -1, in several tests with an
 * error line that CaptureDefault collects.
 */
#include "kernel/ace/ace_bits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_bset.h"
#include "kernel/ace/ace_file.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

TEST(AceBits, PrepareWidensAlmostWholeWidths) {
  struct Case {
    int width;
    int64_t n;
    int kept;
    int64_t words;
  };
  // In these cases a width of at least seven eighths of 8, 16, 32 or 64 is raised to it: 14, 28
  // and 56 widen, 13 and 33 stay. Width 0 becomes 1 once there are values. The word count is the
  // kept width times n, rounded up to whole words: 7 x 10 is kept as 80 bits, so 2 words.
  const Case cases[] = {{0, 0, 0, 0},   {0, 5, 1, 1},    {1, 64, 1, 1},  {1, 65, 1, 2},
                        {7, 10, 8, 2},  {13, 10, 13, 3}, {14, 4, 16, 1}, {15, 4, 16, 1},
                        {17, 3, 17, 1}, {28, 2, 32, 1},  {31, 3, 32, 2}, {33, 2, 33, 2},
                        {56, 1, 64, 1}, {63, 2, 64, 2},  {64, 3, 64, 3}};
  for (const auto& c : cases) {
    AceBits bits(c.width, c.n);
    EXPECT_EQ(bits.width, c.kept) << c.width;
    EXPECT_EQ(bits.words, c.words) << c.width << " x " << c.n;
    // Width 64 needs its own case, because shifting a 64-bit value by 64 is undefined.
    EXPECT_EQ(bits.mask, c.kept == 64 ? ~uint64_t{0} : (uint64_t{1} << c.kept) - 1);
  }
  // Ten values of 13 bits take 130 bits: value 9 ends in the third word.
  AceBits thirteen(13, 10);
  EXPECT_EQ(thirteen.words, 3);
  // Value 9 covers bits 117 to 129: eleven in the second word and two in the third. Both of those
  // top bits are set in 0x1ABC, so losing the last part would show.
  EXPECT_TRUE(succeeded(thirteen.set(9, 0x1ABC)));
  EXPECT_EQ(thirteen.get(9), 0x1ABCu);
  CaptureDefault capture;
  AceBits bad;
  EXPECT_EQ(bad.prepare(65, 1), -1);
  EXPECT_EQ(bad.prepare(3, -1), -1);
  // The refused calls must leave the array as it was, still without a width.
  EXPECT_EQ(bad.width, 0);
  EXPECT_FALSE(capture.lines.empty());
}

TEST(AceBits, ValueAcrossAWordBoundaryLeavesNeighbours) {
  AceBits bits(13, 10);
  // The alternating pattern in the neighbours reveals stray bits whether they are wrongly set or
  // wrongly cleared.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(succeeded(bits.set(i, 0x0AAA)));
  EXPECT_TRUE(succeeded(bits.set(4, 8191)));  // bits 52..64: twelve in word 0, one in word 1
  EXPECT_EQ(bits.get(4), 8191u);
  // Bit 64, the top bit of value 4, is the lowest bit of the second word.
  EXPECT_EQ(bits.data[1] & 1, 1u);
  EXPECT_EQ(bits.get(3), 0x0AAAu);
  EXPECT_EQ(bits.get(5), 0x0AAAu);
  // Writing 0 over all ones shows that set clears the old bits in both words before storing.
  EXPECT_TRUE(succeeded(bits.set(4, 0)));
  EXPECT_EQ(bits.get(4), 0u);
  EXPECT_EQ(bits.get(5), 0x0AAAu);

  AceBits empty;
  // Without prepared storage set refuses, while get quietly gives 0.
  EXPECT_EQ(empty.set(0, 1), -1);
  EXPECT_EQ(empty.get(0), 0u);
}

TEST(AceBits, SignedValues) {
  struct Case {
    int width;
    uint64_t stored;
    int64_t expected;
  };
  // The top bit of the width is the sign. In 13 bits 0x1000 is 4096, and 4096 - 8192 = -4096,
  // while 0x0FFF has the top bit clear and stays 4095.
  const Case cases[] = {{13, 0x1FFF, -1},       {13, 0x0FFF, 4095},
                        {13, 0x1000, -4096},    {1, 1, -1},
                        {8, 0x80, -128},        {16, 0x7FFF, 32767},
                        {64, ~uint64_t{0}, -1}, {40, 0x8000000000, -(int64_t{1} << 39)}};
  for (const auto& c : cases) {
    AceBits bits(c.width, 3);
    EXPECT_TRUE(succeeded(bits.set(1, c.stored)));
    EXPECT_EQ(bits.get_signed(1), c.expected) << c.width;
    // Value 0 was not written, so this also shows that a new array starts at zero.
    EXPECT_EQ(bits.get_signed(0), 0);
  }
}

TEST(AceBits, SearchModes) {
  AceBits bits(3, 3);
  EXPECT_TRUE(succeeded(bits.set(0, 1)));
  EXPECT_TRUE(succeeded(bits.set(1, 3)));
  EXPECT_TRUE(succeeded(bits.set(2, 5)));
  struct Case {
    uint64_t v;
    int mode;
    int64_t expected;
  };
  // Over the rising values 1, 3, 5, mode 1 gives the first index not below v, or 3 if there is
  // none; mode -1 gives the last index not above v, or -1; mode 0 wants an exact match, or gives
  // -1. For 4 these are 2, 1 and -1.
  const Case cases[] = {{4, 1, 2}, {4, -1, 1},  {4, 0, -1}, {3, 1, 1},  {3, -1, 1}, {3, 0, 1},
                        {0, 1, 0}, {0, -1, -1}, {6, 1, 3},  {6, -1, 2}, {1, 0, 0},  {5, 0, 2}};
  for (const auto& c : cases)
    EXPECT_EQ(bits.search(c.v, c.mode), c.expected) << c.v << " mode " << c.mode;
  AceBits empty;
  // An empty array gives -1 even in mode 1, where a filled one would give an index from 0 to n.
  EXPECT_EQ(empty.search(0, 1), -1);
}

TEST(AceBits, NumBits) {
  struct Case {
    uint64_t v;
    int bits;
  };
  // The result is the position of the highest set bit counted from 1: 255 fits in 8 bits, 256
  // needs 9, and 0 needs none.
  const Case cases[] = {
      {0, 0}, {1, 1}, {2, 2}, {255, 8}, {256, 9}, {uint64_t{1} << 63, 64}, {~uint64_t{0}, 64}};
  for (const auto& c : cases) EXPECT_EQ(AceBits::num_bits(c.v), c.bits) << c.v;
}

// Every width against a plain vector, with values at the full width (the top bit set often)
// written in random order and overwritten.
TEST(AceBits, RandomWritesAgreeWithAVector) {
  std::mt19937_64 rng(2109);
  for (int width = 1; width <= 64; ++width) {
    int64_t n = 1 + static_cast<int64_t>(rng() % 300);
    AceBits bits(width, n);
    std::vector<uint64_t> reference(static_cast<size_t>(n), 0);
    // Three writes per value on average, so many are overwritten; those not hit must still read 0
    // like the reference.
    for (int step = 0; step < 3 * n; ++step) {
      int64_t i = static_cast<int64_t>(rng() % static_cast<uint64_t>(n));
      // The mask belongs to the kept width, so an array asked for 14 bits is filled with 16-bit
      // values.
      uint64_t v = rng() & bits.mask;
      if (rng() % 4 == 0) v = bits.mask;
      EXPECT_TRUE(succeeded(bits.set(i, v)));
      reference[static_cast<size_t>(i)] = v;
    }
    for (int64_t i = 0; i < n; ++i)
      ASSERT_EQ(bits.get(i), reference[static_cast<size_t>(i)]) << width << " @" << i;
    bits.set_all();
    for (int64_t i = 0; i < n; ++i) ASSERT_EQ(bits.get(i), bits.mask);
    bits.clear_all();
    for (int64_t i = 0; i < n; ++i) ASSERT_EQ(bits.get(i), 0u);
  }
}

TEST(AceBits, SearchAgreesWithLowerBound) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 200; ++round) {
    int width = 1 + static_cast<int>(rng() % 20);
    std::vector<uint64_t> values;
    uint64_t v = rng() % 3;
    for (int i = static_cast<int>(rng() % 40); i > 0; --i) {
      v += 1 + rng() % 4;
      // Stops before a value that no longer fits the width. Steps of 1 to 4 keep the values
      // distinct and rising, as search needs.
      if (v >> width) break;
      values.push_back(v);
    }
    // lower_bound would give 0 for an empty array where search gives -1, so that case is left out
    // here.
    if (values.empty()) continue;
    AceBits bits(width, static_cast<int64_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
      EXPECT_TRUE(succeeded(bits.set(static_cast<int64_t>(i), values[i])));
    // The probes also run past the largest stored value, where mode 1 must give the size.
    for (uint64_t probe = 0; probe < v + 3; ++probe) {
      auto it = std::lower_bound(values.begin(), values.end(), probe);
      int64_t first = it - values.begin();
      bool found = it != values.end() && *it == probe;
      ASSERT_EQ(bits.search(probe, 1), first);
      // Without a match, the last smaller value sits just before the lower bound; a probe below
      // every value gives 0 - 1 = -1.
      ASSERT_EQ(bits.search(probe, -1), found ? first : first - 1);
      ASSERT_EQ(bits.search(probe, 0), found ? first : -1);
    }
  }
}

namespace {

// A set that estimates no entries.
class EmptySet : public AceBSInterface {
 public:
  int update(const char*, unsigned long long) override { return 0; }
  // Writes through the pointer without a check, so the caller must pass a real one.
  long long estimate_heap(long long* memory) override { return *memory = 0; }
  long long estimated_size() override { return 0; }
  long long exact_size() override { return 0; }
  // There is nothing to read, so a caller that goes on after the zero estimate gets no reader.
  AceSetReader* create_reader() override { return nullptr; }
  int flush() override { return 0; }
  long long get_current_memory() override { return 0; }
  long long get_dumped_mem() override { return 0; }
};

}  // namespace

TEST(AceBits, SetMakeFromABoundedSet) {
  TempDir dir;
  AceBoundedSet set(dir.file("numbers").c_str(), 0);
  for (const char* key : {"12", "x7", "5"}) ASSERT_EQ(set.update(key, 1), 0);
  AceBits bits;
  ASSERT_EQ(bits.set_make(&set, 0), 0);
  // The keys come out as numbers in rising order: "x7" does not start with a digit and counts as
  // 0, followed by 5 and 12. The largest, 12, needs 4 bits, which sets the width.
  ASSERT_EQ(bits.count, 3);
  EXPECT_EQ(bits.width, 4);
  EXPECT_EQ(bits.get(0), 0u);
  EXPECT_EQ(bits.get(1), 5u);
  EXPECT_EQ(bits.get(2), 12u);

  CaptureDefault capture;
  EmptySet none;
  EXPECT_EQ(bits.set_make(&none, 0), -1);
  EXPECT_EQ(bits.set_make(nullptr, 0), -1);
}

namespace {

enum class Open { kStream, kMap };

int open_for_reading(AceFile* file, const std::string& path, Open how) {
  return how == Open::kStream ? file->prep(path.c_str(), nullptr)
                              : file->map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr);
}

}  // namespace

// Saved arrays and flags come back with the same values read through a stream and mapped;
// the mapped data stays in the file and is not freed by clean.
TEST(AceBits, SaveReadAndMapRoundTrip) {
  TempDir dir;
  std::string path = dir.file("bits.bin");
  std::mt19937_64 rng(11);
  const int widths[] = {0, 1, 5, 8, 13, 16, 32, 41, 64};
  std::vector<std::vector<uint64_t>> expected;
  {
    AceFile f;
    ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
    // A single byte puts the first block at offset 1, so reading must cope with words that are not
    // aligned in the file.
    f.put_char('x');  // the blocks need not start aligned
    for (int w : widths) {
      // Width 0 is saved with no values, because any values would raise it to width 1.
      int64_t n = w == 0 ? 0 : 1 + static_cast<int64_t>(rng() % 100);
      AceBits bits(w, n);
      std::vector<uint64_t> values;
      for (int64_t i = 0; i < n; ++i) {
        values.push_back(rng() & bits.mask);
        EXPECT_TRUE(succeeded(bits.set(i, values.back())));
      }
      expected.push_back(values);
      ASSERT_EQ(bits.save(&f), 0);
    }
    AceFlags flags;
    EXPECT_TRUE(succeeded(flags.init(130)));
    flags.set(0);
    flags.set(129);
    ASSERT_EQ(flags.save(&f), 0);
    ASSERT_EQ(f.close(), 0);
  }
  for (Open how : {Open::kStream, Open::kMap}) {
    // Declared before the arrays that read from it, so it is destroyed after them; mapped arrays
    // point into its data.
    AceFile f;
    ASSERT_EQ(open_for_reading(&f, path, how), 0);
    f.get_char();
    for (size_t k = 0; k < std::size(widths); ++k) {
      AceBits bits;
      ASSERT_EQ(bits.read(&f), static_cast<int64_t>(expected[k].size()));
      // A block without words has nothing to point at, so it does not count as mapped.
      EXPECT_EQ(bits.mapped(), how == Open::kMap && bits.words > 0);
      for (size_t i = 0; i < expected[k].size(); ++i)
        ASSERT_EQ(bits.get(static_cast<int64_t>(i)), expected[k][i]) << widths[k];
    }
    AceFlags flags;
    ASSERT_EQ(flags.read(&f), 130);
    EXPECT_TRUE(flags.test(0));
    EXPECT_TRUE(flags.test(129));
    // Bit 128 shares the third word with bit 129, so a shifted or smeared bit would show here.
    EXPECT_FALSE(flags.test(128));
    // Reading must consume exactly what was saved; a wrong block size would leave bytes over or
    // run short.
    EXPECT_TRUE(f.is_fully_read());
  }
}

// A width-64 array read back has the all-ones mask, as a prepared one has.
TEST(AceBits, Width64ReadBackHasTheFullMask) {
  TempDir dir;
  std::string path = dir.file("w64.bin");
  {
    AceFile f;
    ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
    AceBits bits(64, 4);
    bits.save(&f);
    ASSERT_EQ(f.close(), 0);
  }
  AceFile f;
  ASSERT_EQ(f.prep(path.c_str(), nullptr), 0);
  AceBits bits;
  ASSERT_EQ(bits.read(&f), 4);
  EXPECT_EQ(bits.mask, ~uint64_t{0});
  // Reading by stream gave the array words of its own, so they can be written. A wrong mask would
  // show here, where every bit is set.
  bits.set_all();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bits.get(i), bits.mask);
}

// Corrupt headers are refused with -1 and an error line, never used.
TEST(AceBits, CorruptBlocksAreRefused) {
  TempDir dir;
  std::string path = dir.file("bad.bin");
  struct Case {
    int width;
    long long n, words;
    int data_words;  // actually present
  };
  // In order: width below 0, width above 64, one word too few and one too many for 130 bits, a
  // negative count, a correct header with 3 of its 8 words present, and a size whose byte count of
  // 2^63 overflows a signed 64-bit integer.
  const Case cases[] = {{-1, 0, 0, 0},
                        {65, 1, 2, 2},
                        {13, 10, 2, 2},
                        {13, 10, 4, 4},
                        {8, -1, 0, 0},
                        {8, 64, 8, 3},
                        {64, 1LL << 60, 1LL << 60, 1}};
  for (const auto& c : cases) {
    {
      AceFile f;
      ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
      // The block layout is the width, the number of values, the number of words, then the words
      // themselves.
      f.put_int(c.width);
      f.put_huge(c.n);
      f.put_huge(c.words);
      std::vector<uint64_t> data(static_cast<size_t>(c.data_words), 0);
      if (c.data_words) f.write(c.data_words * 8, data.data(), 8);
      ASSERT_EQ(f.close(), 0);
    }
    for (Open how : {Open::kStream, Open::kMap}) {
      CaptureDefault capture;
      AceFile f;
      ASSERT_EQ(open_for_reading(&f, path, how), 0);
      AceBits bits;
      EXPECT_EQ(bits.read(&f), -1) << c.width << " " << c.n << " " << c.words;
      // A refused array must not keep a pointer to storage, neither allocated nor mapped.
      EXPECT_EQ(bits.data, nullptr);
      EXPECT_FALSE(capture.lines.empty());
    }
  }
  {
    AceFile f;
    ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
    // A flags block has no width: its header is the number of bits and the number of words.
    f.put_huge(130LL);
    f.put_huge(2LL);  // 130 bits need 3 words
    ASSERT_EQ(f.close(), 0);
  }
  CaptureDefault capture;
  AceFile f;
  ASSERT_EQ(f.prep(path.c_str(), nullptr), 0);
  AceFlags flags;
  EXPECT_EQ(flags.read(&f), -1);
}

TEST(AceBits, PackedWordsAgreeWithAVector) {
  std::mt19937 rng(32);
  for (int width = 1; width <= 32; ++width) {
    int n = 1 + static_cast<int>(rng() % 200);
    // The bits are rounded up to whole 32-bit words, and one spare word follows the last value.
    std::vector<uint32_t> words(static_cast<size_t>((n * width + 31) / 32) + 1, 0);
    std::vector<uint32_t> reference;
    // Shifting a 32-bit one by 32 is undefined, so the full width gets its mask directly.
    uint32_t m = width == 32 ? ~0u : (1u << width) - 1;
    for (int i = 0; i < n; ++i) {
      reference.push_back(rng() & m);
      bit_mset(words.data(), width, i, reference.back());
    }
    for (int i = 0; i < n; ++i) ASSERT_EQ(bit_mget(words.data(), width, i), reference[i]) << width;
  }
}

TEST(AceBits, TransposeSwapsRowsAndColumns) {
  std::mt19937 rng(4);
  for (int t = 0; t <= 4; ++t) {
    // The block sizes are 2, 4, 8, 16 and 32. The m words are rows of 32 bits, so they hold 32 / m
    // square blocks side by side, each transposed on its own.
    int m = 2 << t;
    std::vector<uint32_t> words(static_cast<size_t>(m));
    for (auto& w : words) w = rng();
    std::vector<uint32_t> start = words;
    bit_transpose(t, words.data());
    // Within each m x m block: bit c of row r moves to bit r of row c (block-local).
    for (int r = 0; r < m; ++r)
      for (int c = 0; c < 32; ++c) {
        // base is the first column of the block that holds column c. With m = 4, bit 6 of row 1
        // has base 4 and must move to bit 5 of row 2.
        int base = c / m * m;
        int moved = (words[c % m] >> (base + r)) & 1;
        ASSERT_EQ(moved, static_cast<int>((start[r] >> c) & 1)) << t << " " << r << "," << c;
      }
    // Transposing twice must restore the start, which also shows that no bit was lost.
    bit_transpose(t, words.data());
    EXPECT_EQ(words, start) << t;
  }
}
