/*
 * Exercises the Huffman code from gathering counts to reading a saved table, mostly by comparing
 * it with results computed independently. Counts go through a HuffmanStat into a HuffmanTree; a
 * BitStream then writes patterns with that tree and a BitSource must give the same patterns back.
 * Total size is compared with a textbook construction, and code lengths with the Kraft sum. The
 * fixture at the end saves one deep tree, reads it back by stream and from memory, and damages
 * single fields to see the block refused. Random inputs use fixed seeds, so a failing round can be
 * repeated.
 */
#include "kernel/ace/ace_huffman.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <queue>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using Counts = std::vector<std::pair<uint32_t, long long>>;

// Returns the total coded size in bits: 0 for no pattern or a single one, -1 when a code would be
// too long. The cast to int keeps the bit pattern, so patterns from 0x80000000 up enter the
// statistics as negative keys.
int64_t make_tree(HuffmanTree* tree, const Counts& counts) {
  HuffmanStat stat;
  for (const auto& [pattern, n] : counts) stat.insert(static_cast<int>(pattern), n);
  return tree->make(&stat);
}

// The optimal coded size by the textbook construction: the sum of all merged weights.
int64_t reference_cost(const Counts& counts) {
  // The min-heap yields the two lightest weights each time. Counts 1, 1, 1 merge to 2 and then 3,
  // so the cost is 5. With fewer than two counts nothing merges and the cost is 0, which agrees
  // with make.
  std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> q;
  for (const auto& c : counts) q.push(c.second);
  int64_t cost = 0;
  while (q.size() > 1) {
    int64_t a = q.top();
    q.pop();
    int64_t b = q.top();
    q.pop();
    cost += a + b;
    q.push(a + b);
  }
  return cost;
}

// Gives the code listing as one string, so a test can compare the order and the codes together. In
// this listing a 1 bit is printed as X.
std::string written(const HuffmanTree& tree) {
  CaptureReporter out;
  tree.write(&out);
  return out.all();
}

// Counts 1, 1, 2, 3, 5, ...: every merge takes the previous sum and the next leaf, so the tree
// is a chain as deep as there are patterns less one.
Counts fibonacci(int n) {
  Counts counts;
  long long a = 1, b = 1;
  for (int i = 0; i < n; ++i) {
    counts.push_back({static_cast<uint32_t>(100 + i), a});
    long long c = a + b;
    a = b;
    b = c;
  }
  return counts;
}

// A skewed distribution over `n` patterns whose codes reach `depth` bits, so decoding passes
// through sub-tables.
Counts deep_counts(int n, std::mt19937& rng) {
  Counts counts = fibonacci(22);  // codes up to 21 bits
  std::uniform_int_distribution<uint32_t> any;
  std::uniform_int_distribution<int> weight(1, 5000);
  // The map drops duplicate draws, so the loop ends with exactly n distinct patterns, provided n
  // is at least the 22 already present. It also returns them in ascending order, which puts the
  // Fibonacci patterns 100 to 121 near the front.
  std::map<uint32_t, long long> seen;
  for (auto& c : counts) seen[c.first] = c.second;
  while (static_cast<int>(seen.size()) < n) seen[any(rng)] = weight(rng);
  return Counts(seen.begin(), seen.end());
}

TEST(HuffmanTree, DegenerateTrees) {
  HuffmanTree none;
  EXPECT_EQ(make_tree(&none, {}), 0);
  EXPECT_EQ(none.table_size, 1);
  EXPECT_EQ(none.num_codes, 0);
  EXPECT_EQ(none.length(5), -1);
  // The 0xFF bytes make a stray read or a consumed bit visible: a tree without codes must still
  // decode to 0 and use up nothing.
  unsigned char buffer[8] = {0xFF, 0xFF};
  BitStream out{0, 0, buffer, buffer};
  // An unknown pattern gives -1 and adds no bits, so closing the segment yields zero bytes.
  EXPECT_EQ(out.put(&none, 5), -1);
  EXPECT_EQ(out.end(), 0);
  BitSource in;
  in.open(buffer, 2);
  EXPECT_EQ(in.get(&none), 0u);
  EXPECT_EQ(in.count, 8);  // one byte buffered, no bit consumed
  EXPECT_EQ(in.end(), 0);

  HuffmanTree one;
  // A lone pattern gets a code of no bits. Length 0 therefore means present at no cost, while -1
  // means absent; callers must not treat the two alike.
  EXPECT_EQ(make_tree(&one, {{77, 40}}), 0);
  EXPECT_EQ(one.length(77), 0);
  EXPECT_EQ(one.length(78), -1);
  BitStream out1{0, 0, buffer, buffer};
  EXPECT_EQ(out1.put(&one, 77), 0);
  EXPECT_EQ(out1.end(), 0);
  BitSource in1;
  in1.open(buffer, 0);  // nothing to read, and nothing is read
  EXPECT_EQ(in1.get(&one), 77u);
  EXPECT_EQ(in1.get(&one), 77u);
  EXPECT_EQ(in1.end(), 0);
}

TEST(HuffmanTree, TwoPatterns) {
  HuffmanTree tree;
  EXPECT_EQ(make_tree(&tree, {{0x20, 2}, {0x10, 1}}), 3);
  // Starts at a value that is no valid result here, so the check for code 0 proves that search
  // stored it.
  unsigned int code = 9;
  EXPECT_EQ(tree.search(0x10, &code), 1);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(tree.search(0x20, &code), 1);
  EXPECT_EQ(code, 1u);
  // Both codes are one bit long, so the bit total and the sum of the counts, 2 + 1, are equal
  // here.
  EXPECT_EQ(tree.coded, 3);
  EXPECT_EQ(written(tree),
            "  1. PATTERN 00000010 <=> HUFFMAN 0\n"
            "  2. PATTERN 00000020 <=> HUFFMAN X\n");
}

// Equal counts leave the choice to the heap's tie rules and the leaves' signed key order;
// the rebuild puts inner nodes left of leaves and the earliest leaves deepest.
TEST(HuffmanTree, TiesFollowSignedKeyOrder) {
  HuffmanTree tree;
  EXPECT_EQ(make_tree(&tree, {{1, 1}, {2, 1}, {0x80000000u, 1}}), 5);
  EXPECT_EQ(written(tree),
            "  1. PATTERN 80000000 <=> HUFFMAN 00\n"
            "  2. PATTERN 00000001 <=> HUFFMAN X\n"
            "  3. PATTERN 00000002 <=> HUFFMAN 0X\n");
  // The listing above runs in signed order, with 80000000 first as the most negative key. The
  // arrays that prepare fills are in unsigned order, so the same pattern moves to the end.
  ASSERT_EQ(tree.prepare(), 0);
  const uint32_t expected[] = {1, 2, 0x80000000u};  // unsigned order in the encode arrays
  for (int k = 0; k < 3; ++k) EXPECT_EQ(tree.sorted[k], expected[k]);
  EXPECT_EQ(tree.length(0x80000000u), 2);
}

TEST(HuffmanTree, RefusesCodesLongerThan31Bits) {
  struct Case {
    int patterns;
    bool fits;
  };
  // A chain of n patterns has its deepest code at n - 1 bits: 32 patterns need 31 bits and just
  // fit, 33 need 32 and are refused.
  for (const Case c : {Case{32, true}, Case{33, false}}) {
    HuffmanTree tree;
    int64_t bits = make_tree(&tree, fibonacci(c.patterns));
    if (c.fits) {
      EXPECT_GT(bits, 0) << c.patterns;
      // Pattern 100 is the first one fibonacci makes, with count 1, so it sits at the bottom of
      // the chain.
      EXPECT_EQ(tree.length(100), 31);
    } else {
      EXPECT_EQ(bits, -1) << c.patterns;
      // A refused make leaves the tree without tables, and lookups answer as they do for an
      // unknown pattern.
      EXPECT_EQ(tree.lengths, nullptr);
      EXPECT_EQ(tree.length(100), -1);
    }
  }
}

TEST(HuffmanStat, InsertCountsAndIgnoresNonPositive) {
  HuffmanStat stat;
  // Counts of zero or less must not even create an entry, so the number of distinct patterns stays
  // 0 as well.
  stat.insert(5, 0);
  stat.insert(5, -3);
  EXPECT_EQ(stat.stat(), 0);
  EXPECT_EQ(stat.total, 0);
  stat.insert(5, 2);
  stat.insert(5, 3);
  stat.insert(-1, 4);
  stat.insert(5, 1);
  // Two distinct keys remain: 5 with 2 + 3 + 1 = 6 and -1 with 4, for a total of 10.
  EXPECT_EQ(stat.stat(), 2);
  EXPECT_EQ(stat.total, 10);
  DynHeap<HuffmanItem*> heap(&cmp_items);
  // Collect moves the items out of the statistics into the heap. From then on the caller owns
  // them, hence the deletes at the end.
  EXPECT_EQ(stat.collect(&heap), 10);
  EXPECT_EQ(stat.stat(), 0);
  EXPECT_EQ(stat.total, 10);  // kept by collect
  ASSERT_EQ(heap.count, 2u);
  while (heap.count) delete heap.fetch_min();
}

// Against the textbook cost, on random statistics: the code is optimal, complete (Kraft sum
// 1) and every length agrees with the bits counted.
TEST(HuffmanTree, OptimalOnRandomStatistics) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    // At least two patterns, so that each code has one bit or more. Odd rounds draw counts from 1
    // to 10 to force many ties, even rounds from 1 to 100000.
    int n = 2 + static_cast<int>(rng() % 300);
    std::map<uint32_t, long long> m;
    while (static_cast<int>(m.size()) < n) m[rng() % 5000] = 1 + rng() % (round % 2 ? 10 : 100000);
    Counts counts(m.begin(), m.end());
    HuffmanTree tree;
    int64_t bits = make_tree(&tree, counts);
    ASSERT_EQ(bits, reference_cost(counts)) << round;
    ASSERT_EQ(tree.total_bits, bits);
    double kraft = 0;
    int64_t sum = 0;
    for (const auto& [pattern, count] : counts) {
      int len = tree.length(pattern);
      ASSERT_GE(len, 1);
      // Each term is a power of two no smaller than 2^-31, so the sum in a double is exact and a
      // complete code gives precisely 1.
      kraft += std::ldexp(1.0, -len);
      sum += count * len;
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0) << round;
    EXPECT_EQ(sum, bits) << round;
  }
}

// Writes `patterns` in one segment (reversed on request) and decodes them from a buffer of
// exactly the written size, bounded by its end.
void round_trip(HuffmanTree* tree, const std::vector<uint32_t>& patterns, bool reversed) {
  // Codes have at most 31 bits, so four bytes per pattern are enough, with eight to spare.
  std::vector<unsigned char> buffer(patterns.size() * 4 + 8);
  BitStream out{0, 0, buffer.data(), buffer.data()};
  // The ASSERT macros return only from this helper; the calling test goes on after a failure here.
  for (uint32_t p : patterns) ASSERT_EQ(out.put(tree, p), tree->length(p));
  // Either call closes the segment and returns its size in bytes; rev also leaves the bytes in
  // reverse order, which is why the reader must be opened with the same flag.
  int n = reversed ? out.rev() : out.end();
  std::vector<unsigned char> exact(buffer.begin(), buffer.begin() + n);
  BitSource in;
  in.open(exact.data(), n, reversed);
  for (size_t k = 0; k < patterns.size(); ++k)
    ASSERT_EQ(in.get(tree), patterns[k]) << k << (reversed ? " reversed" : "");
  // All written bytes must count as consumed, including a last one that is only partly filled.
  EXPECT_EQ(in.end(), n);
  if (!reversed && !patterns.empty()) {
    EXPECT_EQ(tree->first(reinterpret_cast<char*>(exact.data())), patterns[0]);
  }
}

TEST(BitStreams, TenThousandPatternsForwardsAndReversed) {
  std::mt19937 rng(3);
  Counts counts = deep_counts(3000, rng);
  HuffmanTree tree;
  ASSERT_GT(make_tree(&tree, counts), 0);
  ASSERT_GT(tree.table_size, 1 << tree.root_bits);  // sub-tables in use
  std::vector<uint32_t> patterns;
  for (int k = 0; k < 10000; ++k) {
    // Half from a few patterns, half uniformly over all codes, the deep ones included.
    size_t i = k % 2 ? rng() % counts.size() : rng() % 40;
    patterns.push_back(counts[i].first);
  }
  round_trip(&tree, patterns, false);
  round_trip(&tree, patterns, true);
}

TEST(BitStreams, RawGroupsOfEveryWidth) {
  std::mt19937 rng(5);
  std::vector<std::pair<uint32_t, int>> groups;
  for (int k = 0; k < 10000; ++k) {
    int n = 1 + static_cast<int>(rng() % 32);
    // A shift of a 32-bit value by 32 is undefined, so the full width takes the random value
    // unmasked.
    uint32_t v = n == 32 ? rng() : rng() & ((1u << n) - 1);
    groups.push_back({v, n});
  }
  std::vector<unsigned char> buffer(groups.size() * 4 + 4);
  BitStream out{0, 0, buffer.data(), buffer.data()};
  for (const auto& [v, n] : groups) out.put(v, n);
  std::vector<unsigned char> forward(buffer);
  // Closing the segment flushes the last partial byte, so it must come before the bytes are copied
  // out.
  int len = out.end();
  forward.assign(buffer.begin(), buffer.begin() + len);
  // Reversed by hand instead of with rev, so the backward reader is tested apart from the writer's
  // own reversal.
  std::vector<unsigned char> reversed(forward.rbegin(), forward.rend());
  for (bool back : {false, true}) {
    BitSource in;
    in.open(back ? reversed.data() : forward.data(), len, back);
    for (size_t k = 0; k < groups.size(); ++k)
      ASSERT_EQ(in.get(groups[k].second), groups[k].first) << k << " back " << back;
    EXPECT_EQ(in.end(), len);
  }
}

TEST(BitStreams, WriterByteCounts) {
  unsigned char buffer[16] = {};
  BitStream out{0, 0, buffer, buffer};
  out.put(0x5, 3);
  out.put(0xDEADBEEF, 32);  // 35 bits: four bytes out, the value's top 3 bits pending
  EXPECT_EQ(out.current - buffer, 4);
  EXPECT_EQ(out.count, 3);
  // The top three bits of 0xDEADBEEF are 110, so 6 stays pending.
  EXPECT_EQ(out.bits, 0xDEADBEEFu >> 29);
  // Bits fill each byte from the low end: 5 takes the lower three, and the low five bits of 0xEF
  // go above it, giving 0x7D.
  EXPECT_EQ(buffer[0], static_cast<unsigned char>((0xEF << 3) | 0x5));

  unsigned char seg[4] = {};
  BitStream nine{0, 0, seg, seg};
  nine.put(0x1AB, 9);
  EXPECT_EQ(nine.end(), 2);
  EXPECT_EQ(seg[0], 0xAB);
  EXPECT_EQ(seg[1], 0x01);
  // Closing moves the start past the finished segment, so a following one would begin right behind
  // it.
  EXPECT_EQ(nine.start, seg + 2);
  BitStream again{0, 0, seg, seg};
  again.put(0x1AB, 9);
  EXPECT_EQ(again.rev(), 2);
  EXPECT_EQ(seg[0], 0x01);
  EXPECT_EQ(seg[1], 0xAB);
}

TEST(BitStreams, Get32AfterOddWidths) {
  const unsigned char bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  // Loading the bytes as one integer puts the first byte lowest on a little-endian host, matching
  // the order in which the reader takes bits.
  uint64_t all;
  std::memcpy(&all, bytes, 8);
  // After these reads the buffer holds fewer than 32 bits, so the 32-bit read loads bytes
  // whose upper bits do not fit in the buffer at first.
  const std::vector<int> cases[] = {{1}, {3}, {3, 5}, {7, 7, 1}, {13}, {5, 9, 11}, {31}};
  for (const auto& widths : cases) {
    BitSource in;
    in.open(bytes, 8);
    int taken = 0;
    for (int w : widths) {
      EXPECT_EQ(in.get(w), static_cast<uint32_t>(all >> taken) & ((1u << w) - 1));
      taken += w;
    }
    EXPECT_EQ(in.get(32), static_cast<uint32_t>(all >> taken)) << taken;
  }
}

TEST(HuffmanTree, RandomPatternsFollowCodeLengths) {
  HuffmanTree tree;
  make_tree(&tree, {{1, 4}, {2, 2}, {3, 1}, {4, 1}});
  std::srand(9);
  std::map<unsigned, int> seen;
  // Never opened on a buffer: rnd takes random bits in place of input.
  BitSource source;
  for (int k = 0; k < 8000; ++k) ++seen[source.rnd(&tree)];
  ASSERT_EQ(seen.size(), 4u);
  // The code lengths are 1, 2, 3 and 3, so the chances are 1/2, 1/4, 1/8 and 1/8 of 8000 draws.
  // The margins are more than six standard deviations wide.
  EXPECT_NEAR(seen[1], 4000, 300);
  EXPECT_NEAR(seen[2], 2000, 250);
  EXPECT_NEAR(seen[3], 1000, 200);
}

TEST(HuffmanTree, ActionAndPrint) {
  std::mt19937 rng(8);
  HuffmanTree tree;
  make_tree(&tree, deep_counts(400, rng));
  // The callback is a lambda without captures, so its state travels through the user pointer.
  // Mismatches are counted there and checked once after the walk.
  struct Seen {
    HuffmanTree* tree;
    int calls = 0;
    int wrong = 0;
  } seen{&tree};
  tree.action(
      [](unsigned pattern, unsigned code, int len, void* user) {
        auto* s = static_cast<Seen*>(user);
        unsigned expected = 0;
        ++s->calls;
        if (s->tree->search(pattern, &expected) != len || expected != code) ++s->wrong;
        return 0;
      },
      &seen);
  EXPECT_EQ(seen.calls, 400);
  EXPECT_EQ(seen.wrong, 0);

  HuffmanTree two;
  make_tree(&two, {{1, 3}, {2, 1}});
  CaptureReporter out;
  two.print(&out);
  ASSERT_EQ(out.lines.size(), 2u);
  // Counts 3 and 1 make 4 insertions at one bit each, hence 4 bits and an average of 1.00. A root
  // table one bit wide has the 2 entries shown as the size.
  EXPECT_EQ(out.lines[0].text,
            "CODES: INS=         4\tAVG=  1.00\tBITS=          4\tMBytes=  0.00\n");
  EXPECT_EQ(out.lines[1].text, "TREE: SIZE=         2\tCODES=      2\tMBytes=  0.00 MBytes\n");
}

// ---------------------------------------------------------------------------------------------
// The "THUFF" block.

class ThuffBlock : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(21);
    counts = deep_counts(1500, rng);
    ASSERT_GT(make_tree(&tree, counts), 0);
    path = dir.file("tree.bin");
    AceFile out;
    ASSERT_EQ(out.build(path.c_str(), nullptr), 0);
    EXPECT_EQ(tree.save(&out), 0);
    // Closed here so that the tests can open the finished file again by its path.
    out.close();
  }

  void expect_same(HuffmanTree& copy) {
    EXPECT_EQ(copy.root_bits, tree.root_bits);
    EXPECT_EQ(copy.mask, tree.mask);
    EXPECT_EQ(copy.table_size, tree.table_size);
    EXPECT_EQ(copy.num_codes, tree.num_codes);
    EXPECT_EQ(copy.coded, tree.coded);
    EXPECT_EQ(copy.total_bits, tree.total_bits);
    EXPECT_EQ(std::memcmp(copy.lengths, tree.lengths, tree.table_size), 0);
    EXPECT_EQ(std::memcmp(copy.values, tree.values, 4 * tree.table_size), 0);
    std::vector<uint32_t> patterns;
    // The stride 7919 is a prime that does not divide 1500, so the first 1500 steps visit each
    // pattern once and 2000 cover the whole code.
    for (int k = 0; k < 2000; ++k) patterns.push_back(counts[(k * 7919) % counts.size()].first);
    round_trip(&copy, patterns, false);
  }

  // The block as bytes, for corrupting.
  std::vector<unsigned char> block() {
    // Room for the 32-byte header, up to 8 bytes of padding, and one length byte plus a four-byte
    // value per table entry, with some spare. The vector is cut to the written size afterwards.
    std::vector<unsigned char> bytes(32 + 8 + tree.table_size * 5 + 16);
    AceFile out;
    out.init_write(bytes.data(), static_cast<int64_t>(bytes.size()));
    EXPECT_TRUE(succeeded(tree.save(&out)));
    bytes.resize(out.get_position());
    return bytes;
  }

  TempDir dir;
  std::string path;
  Counts counts;
  HuffmanTree tree;
};

TEST_F(ThuffBlock, RoundTripRead) {
  AceFile in;
  ASSERT_EQ(in.prep(path.c_str(), nullptr), 0);
  HuffmanTree copy;
  ASSERT_EQ(copy.read(&in), 0);
  EXPECT_EQ(copy.mapped(), 0);
  expect_same(copy);
}

TEST_F(ThuffBlock, RoundTripMapped) {
  AceFile in;
  ASSERT_EQ(in.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr), 0);
  {
    // The inner scope destroys the copy before the file is closed, because its tables point into
    // the mapping.
    HuffmanTree copy;
    ASSERT_EQ(copy.read(&in), 0);
    EXPECT_EQ(copy.mapped(), 1);
    expect_same(copy);
  }  // the tables stay with the mapping: freeing them here would be caught by the sanitizer
  EXPECT_EQ(in.close(), 0);
}

TEST_F(ThuffBlock, EmptyTreeRoundTrip) {
  HuffmanTree never_made;
  std::vector<unsigned char> bytes(64);
  AceFile out;
  out.init_write(bytes.data(), 64);
  EXPECT_TRUE(succeeded(never_made.save(&out)));
  AceFile in;
  EXPECT_TRUE(succeeded(in.init_read(bytes.data(), out.get_position())));
  HuffmanTree copy;
  ASSERT_EQ(copy.read(&in), 0);
  // A tree that was never made keeps size 0 through the round trip, unlike one made from no
  // counts, which has one entry. Both decode to 0.
  EXPECT_EQ(copy.table_size, 0);
  unsigned char data[1] = {0xFF};
  BitSource source;
  source.open(data, 1);
  EXPECT_EQ(source.get(&copy), 0u);
  EXPECT_EQ(copy.length(1), -1);
}

TEST_F(ThuffBlock, CorruptBlocksAreRefused) {
  const std::vector<unsigned char> good = block();
  const size_t lengths_at = 32;
  // The values start at the next multiple of 8 after the lengths: with 513 entries, 545 is rounded
  // up to 552. The size check below confirms this layout before the damage relies on it.
  const size_t values_at = (lengths_at + tree.table_size + 7) / 8 * 8;
  ASSERT_EQ(good.size(), values_at + 4 * tree.table_size);
  // The first link of the root table.
  size_t link = 0;
  while (!(good[lengths_at + link] & HuffmanTree::kLink)) ++link;
  // Overwrites one 32-bit field in the host's byte order. In the header, offset 4 holds the root
  // bits, 8 the mask, 12 the table size and 16 the code count.
  auto put32 = [](std::vector<unsigned char>& b, size_t at, uint32_t v) {
    std::memcpy(&b[at], &v, 4);
  };
  struct Case {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> damage;
  };
  // Each case breaks one rule of the block. A link to the last entry starts inside the table, but
  // its sub-table runs past the end; a link of 0xFFFFFFFF plus the sub-table size wraps to a small
  // number in 32 bits, so a plain end comparison would accept it.
  const Case cases[] = {
      {"magic", [&](auto& b) { b[0] ^= 2; }},
      {"root bits above 8",
       [&](auto& b) {
         put32(b, 4, 9);
         // The mask is changed to 2^9 - 1 as well, so that the two fields agree and only the width
         // itself can be refused.
         put32(b, 8, 511);
       }},
      {"mask", [&](auto& b) { put32(b, 8, 0x7F); }},
      {"table smaller than the root table", [&](auto& b) { put32(b, 12, 100); }},
      {"negative code count", [&](auto& b) { put32(b, 16, 0xFFFFFFFF); }},
      {"link past the table",
       [&](auto& b) { put32(b, values_at + 4 * link, tree.table_size - 1); }},
      {"link into the root table", [&](auto& b) { put32(b, values_at + 4 * link, 0); }},
      {"link whose sub-table end wraps around",
       [&](auto& b) { put32(b, values_at + 4 * link, 0xFFFFFFFF); }},
      {"sub-table wider than 8", [&](auto& b) { b[lengths_at + link] = HuffmanTree::kLink | 9; }},
      {"sub-table of no bits", [&](auto& b) { b[lengths_at + link] = HuffmanTree::kLink; }},
      {"leaf longer than its table",
       [&](auto& b) {
         size_t leaf = 0;
         while (good[lengths_at + leaf] & HuffmanTree::kLink) ++leaf;
         // No table is indexed by more than 8 bits, so a leaf of 9 can never fit.
         b[lengths_at + leaf] = 9;
       }},
      {"two links to one sub-table",
       [&](auto& b) {
         size_t other = link + 1;
         while (!(good[lengths_at + other] & HuffmanTree::kLink)) ++other;
         // Width and offset are both copied, so the second link is valid taken alone; only the
         // sharing breaks the rule.
         b[lengths_at + other] = good[lengths_at + link];
         std::memcpy(&b[values_at + 4 * other], &good[values_at + 4 * link], 4);
       }},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bytes = good;
    c.damage(bytes);
    // Must exist before the read, since it collects the error text that the read reports.
    CaptureDefault errors;
    AceFile in;
    EXPECT_TRUE(succeeded(in.init_read(bytes.data(), static_cast<int64_t>(bytes.size()))));
    HuffmanTree copy;
    EXPECT_EQ(copy.read(&in), -1) << c.what;
    EXPECT_EQ(copy.lengths, nullptr) << c.what;
    EXPECT_NE(errors.all().find("ERROR in"), std::string::npos) << c.what;
    // Read by stream the tables are arrays of their own, so the sanitizer sees a stray read.
    const std::string damaged = dir.file("damaged.bin");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading below.
    std::ofstream(damaged, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    AceFile stream;
    ASSERT_EQ(stream.prep(damaged.c_str(), nullptr), 0);
    HuffmanTree streamed;
    EXPECT_EQ(streamed.read(&stream), -1) << c.what << " (stream)";
  }
  // A code count that the tables do not hold reads, but cannot encode.
  std::vector<unsigned char> bytes = good;
  put32(bytes, 16, tree.num_codes + 1);
  AceFile in;
  EXPECT_TRUE(succeeded(in.init_read(bytes.data(), static_cast<int64_t>(bytes.size()))));
  HuffmanTree copy;
  ASSERT_EQ(copy.read(&in), 0);
  EXPECT_EQ(copy.prepare(), -1);
  // Without encode arrays even a pattern that is in the tree has length -1.
  EXPECT_EQ(copy.length(counts[0].first), -1);
}

TEST_F(ThuffBlock, WrongMagicIsReportedWithItsExpression) {
  std::vector<unsigned char> bytes = block();
  bytes[1] ^= 1;
  CaptureDefault errors;
  AceFile in;
  EXPECT_TRUE(succeeded(in.init_read(bytes.data(), static_cast<int64_t>(bytes.size()))));
  HuffmanTree copy;
  EXPECT_EQ(copy.read(&in), -1);
  // The message quotes the failing call as written in the source, so rewording that call in read
  // breaks this check.
  EXPECT_NE(errors.all().find("ERROR in file->get_magic(\"THUFF\")"), std::string::npos);
}

}  // namespace
