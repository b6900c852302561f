/*
 * Tests the bit modules, their five codebooks and the per-query cache of their rows by comparing
 * them with small models written here. Words travel as 32-bit halves: a coder built on trees made
 * from a weight table turns them into a stream plus escaped halves, a header goes in front, and a
 * module reads that back before its decoded words are compared. The cache tests build random
 * modules and queries and work out the expected rows by a plain OR of the tokens' words. The bound
 * on decoded words is process-wide, so the test that moves it sets it back.
 */
#include "kernel/tera/bits/tera_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_huffman.h"
#include "kernel/tera/bits/tera_tableau.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using Word = TeraModule::Word;
using Bytes = std::vector<uint8_t>;

// --- A coder of our own, built from the codebook table ----------------------------------------

struct BookWeights {
  const char* name;
  // Weight of a half with no, one, two or three set bits, and of the escape. A zero in `three`
  // means the book has no codes for three-bit halves at all, not merely long ones.
  long long zero, one, two, three, escape;
};
// The index is the type number stored in a module's header, so the order must match the library's
// numbering; the names are compared with comp_desc().
const BookWeights kWeights[] = {{"STANDARD_SPARSE", 4000, 20, 1, 0, 300},
                                {"STANDARD_DENSE", 20000, 180, 10, 1, 15000},
                                {"FILTER_SPARSE", 3300, 50, 1, 0, 500},
                                {"FILTER_MEDIUM", 24000, 330, 15, 1, 75000},
                                {"FILTER_DENSE", 8000, 200, 10, 1, 19000}};

// Builds the tree of one type on first use and returns the same tree afterwards. The slots are
// filled without a lock, so calls have to come from one thread; the threaded test below asks the
// library for its trees instead.
HuffmanTree& own_tree(int type) {
  static std::unique_ptr<HuffmanTree> trees[5];
  if (!trees[type]) {
    const BookWeights& b = kWeights[type];
    HuffmanStat stat;
    stat.insert(0, b.zero);
    // Every word of one, two and three set bits; the statistics do not depend on the order.
    for (int e = 0; e < 32; ++e) {
      // Keeping f below e and l below f visits each pair and triple of bits once: 32 singles,
      // 32*31/2 = 496 pairs and 32*31*30/6 = 4960 triples. A pattern inserted twice would shift
      // the weights and with them the code lengths.
      stat.insert(static_cast<int>(1u << e), b.one);
      for (int f = 0; f < e; ++f) {
        stat.insert(static_cast<int>((1u << e) | (1u << f)), b.two);
        if (b.three)
          for (int l = 0; l < f; ++l)
            stat.insert(static_cast<int>((1u << e) | (1u << f) | (1u << l)), b.three);
      }
    }
    // As an int, -1 has all 32 bits set; that pattern is the escape, so a half of all ones has no
    // code of its own.
    stat.insert(-1, b.escape);
    trees[type] = std::make_unique<HuffmanTree>();
    EXPECT_SETUP(trees[type]->make(&stat));
  }
  return *trees[type];
}

// The stored form of a module, written field by field.
Bytes stored(int32_t stream_len, int32_t raw_count, int32_t density, int32_t type,
             const Bytes& stream, const std::vector<uint32_t>& raw) {
  // The 64 spare bytes cover the four-int header and the gaps that bring each part to a multiple
  // of 8; the buffer is cut to the written length at the end.
  Bytes out(64 + stream.size() + raw.size() * 4);
  AceFile file;
  file.init_write(out.data(), static_cast<int64_t>(out.size()));
  file.put_int(stream_len);
  file.put_int(raw_count);
  file.put_int(density);
  file.put_int(type);
  if (!stream.empty()) file.write(static_cast<int64_t>(stream.size()), stream.data(), 8);
  if (!raw.empty()) file.write(static_cast<int64_t>(raw.size()) * 4, raw.data(), 8);
  out.resize(static_cast<size_t>(file.get_position()));
  return out;
}

// The words coded with codebook `type` by our own coder: stream and escaped words.
Bytes code_words(const std::vector<uint32_t>& words, int type, std::vector<uint32_t>* escapes) {
  HuffmanTree& tree = own_tree(type);
  Bytes stream(words.size() * 8 + 16, 0);
  BitStream bits;
  bits.current = bits.start = stream.data();
  for (uint32_t w : words) {
    // Two kinds of half go out as an escape: the escape pattern itself, which would otherwise be
    // read as a marker, and a half without a code, for example 15 with its four bits. The decoder
    // takes the next raw half at each marker, so `escapes` must keep the order of occurrence.
    if (w == TeraModule::kEscape || tree.length(w) < 0) {
      EXPECT_SETUP(bits.put(&tree, TeraModule::kEscape));
      escapes->push_back(w);
    } else {
      EXPECT_SETUP(bits.put(&tree, w));
    }
  }
  stream.resize(static_cast<size_t>(bits.end()));
  return stream;
}

Bytes coded_module(const std::vector<uint32_t>& words, int type) {
  std::vector<uint32_t> escapes;
  Bytes stream = code_words(words, type, &escapes);
  // The raw area of a coded module holds the escaped halves, so its count is the number of
  // escapes. Density is written as 0, which is why comparisons with the library's own output skip
  // that field.
  return stored(static_cast<int32_t>(stream.size()), static_cast<int32_t>(escapes.size()), 0, type,
                stream, escapes);
}

// Saves twice: the first pass goes to a file that only counts, and its final position gives the
// size of the buffer that the second pass fills.
Bytes saved(const TeraModule& m) {
  AceFile measure;
  measure.scan(nullptr);
  EXPECT_SETUP(m.save(&measure));
  Bytes out(static_cast<size_t>(measure.get_position()));
  AceFile file;
  file.init_write(out.data(), static_cast<int64_t>(out.size()) + 1);
  EXPECT_SETUP(m.save(&file));
  return out;
}

// Reads the stored bytes through a stream, so the module owns what it read.
int read_bytes(TeraModule* m, const Bytes& bytes, const std::string& path) {
  // Opening with "wb" empties the file first, so a shorter block written to the same path leaves
  // no tail of the previous one. A result of -2 means the file could not be opened, which keeps it
  // apart from the module's own -1. The AceFile ends with this call, so nothing in the module may
  // depend on it.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  AceFile file;
  if (file.prep(path.c_str(), nullptr) < 0) return -2;
  return m->read(&file);
}

std::vector<uint32_t> random_halves(std::mt19937_64& rng, int n, int kind) {
  std::vector<uint32_t> out(n);
  for (uint32_t& w : out) {
    switch (kind) {
      case 0:  // sparse: mostly zero, a few bits
        // Three halves in four start as zero; one in ten then gets a further bit, which may fall
        // on a bit already set.
        w = rng() % 4 ? 0 : 1u << (rng() % 32);
        if (rng() % 10 == 0) w |= 1u << (rng() % 32);
        break;
      case 1:  // up to three bits
        w = 0;
        for (int b = static_cast<int>(rng() % 4); b > 0; --b) w |= 1u << (rng() % 32);
        break;
      case 2:  // anything, all ones included
        w = rng() % 5 == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
        break;
      default:
        // The AND of two random values leaves each bit set one time in four, about 8 bits a half,
        // so nearly all of these halves need an escape.
        w = static_cast<uint32_t>(rng() & rng());
    }
  }
  return out;
}

// Joins halves in pairs, low half first: {1, 0x80000000} becomes 0x8000000000000001. The number of
// halves must be even, as a last odd one would be dropped.
std::vector<Word> as_words(const std::vector<uint32_t>& halves) {
  std::vector<Word> out(halves.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = halves[2 * i] | static_cast<Word>(halves[2 * i + 1]) << 32;
  return out;
}

// A module holding `words` (coded with `type`, or plain for -1), read back from its stored form
// through a stream so that it owns its arrays.
std::unique_ptr<TeraModule> module_of(const std::vector<Word>& words, int type, TempDir* dir) {
  std::vector<uint32_t> halves;
  for (Word w : words) {
    halves.push_back(static_cast<uint32_t>(w));
    halves.push_back(static_cast<uint32_t>(w >> 32));
  }
  auto m = std::make_unique<TeraModule>();
  // The plain case fills the module directly and leaves `dir` unused. With no words it returns a
  // module that was never initialised, which is the state the empty cases need.
  if (type < 0) {
    if (words.empty()) return m;
    m->init(static_cast<int>(words.size()));
    std::copy(words.begin(), words.end(), m->words());
    return m;
  }
  EXPECT_EQ(read_bytes(m.get(), coded_module(halves, type), dir->file("coded")), 0);
  return m;
}

TEST(TeraModule, CodebooksFollowTheWeightTable) {
  for (int t = 0; t < TeraModule::kNumTypes; ++t) {
    SCOPED_TRACE(kWeights[t].name);
    const HuffmanTree* tree = TeraModule::comp_tree(t);
    ASSERT_NE(tree, nullptr);
    HuffmanTree& own = own_tree(t);
    EXPECT_EQ(tree->num_codes, own.num_codes);
    // The 2 stands for the zero half and the escape. A book without triples has 2 + 32 + 496 = 530
    // codes, one with them 5490.
    EXPECT_EQ(tree->num_codes, 2 + 32 + 496 + (kWeights[t].three ? 4960 : 0));
    TeraModule m;
    m.type = t;
    EXPECT_STREQ(m.comp_desc(), kWeights[t].name);
    // Every code the same: the decoder reads what our coder writes (checked below), and the
    // lengths agree pattern by pattern.
    HuffmanTree& lib = const_cast<HuffmanTree&>(*tree);
    // The list takes bits from both ends of the half, pairs, triples and the escape. 15 has four
    // bits and so no code in any book, and both trees must report that in the same way.
    for (uint32_t w : {0u, 1u, 0x80000000u, 3u, 0xC0000000u, 7u, 0x80000003u, 0xFFFFFFFFu, 15u})
      EXPECT_EQ(lib.length(w), own.length(w)) << std::hex << w;
  }
  EXPECT_EQ(TeraModule::comp_tree(5), nullptr);
  EXPECT_EQ(TeraModule::comp_tree(-1), nullptr);
  EXPECT_STREQ(TeraModule().comp_desc(), "NO TYPE YET");
  EXPECT_EQ(TeraModule::build_comp_trees(), 1);
}

TEST(TeraModule, CodebooksAreBuiltOnceWhicheverThreadComesFirst) {
  // Modules made on several threads at once all see the same built trees.
  std::vector<std::thread> threads;
  // Each thread writes its own slot and the slots are read after the joins, so no lock is needed.
  // With 8 threads over 5 types, types 0 to 2 are asked for twice.
  std::vector<const HuffmanTree*> seen(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&seen, i] {
      TeraModule m;
      seen[i] = TeraModule::comp_tree(i % 5);
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    ASSERT_EQ(seen[i], TeraModule::comp_tree(i % 5));
    EXPECT_GT(seen[i]->num_codes, 0);
  }
}

TEST(TeraModule, CodedColumnsDecodeToTheirWords) {
  std::mt19937_64 rng(21);
  TempDir dir;
  for (int type = 0; type < TeraModule::kNumTypes; ++type)
    for (int kind = 0; kind < 4; ++kind)
      for (int n : {2, 10, 64, 500}) {
        SCOPED_TRACE(testing::Message() << "type " << type << " kind " << kind << " n " << n);
        std::vector<uint32_t> halves = random_halves(rng, n, kind);
        std::vector<Word> words = as_words(halves);
        auto m = module_of(words, type, &dir);
        ASSERT_TRUE(m->coded());
        // Three extra elements filled with 7 show whether decoding writes past the count it was
        // asked for.
        std::vector<unsigned> out(n + 3, 7);
        EXPECT_EQ(m->decompress(out.data(), n), n);
        EXPECT_TRUE(std::equal(halves.begin(), halves.end(), out.begin()));
        EXPECT_EQ(out[n], 7u);
        AceAttach arena;
        // For n = 10 this reads 5 words from 0, 4 from 1 and 3 from 2. For n = 2 the start at 1
        // leaves a count of 0, and a coded module must still give a pointer that is not null.
        for (int first : {0, 1, n / 4}) {
          int count = n / 2 - first;
          const Word* got = m->get(count, first, &arena);
          ASSERT_NE(got, nullptr);
          for (int i = 0; i < count; ++i) ASSERT_EQ(got[i], words[first + i]) << i;
        }
      }
}

TEST(TeraModule, DecodingStopsAtTheEndOfItsStreamAndEscapes) {
  std::mt19937_64 rng(22);
  TempDir dir;
  std::vector<uint32_t> halves = random_halves(rng, 200, 2);
  for (int type = 0; type < TeraModule::kNumTypes; ++type) {
    std::vector<uint32_t> escapes;
    Bytes stream = code_words(halves, type, &escapes);
    ASSERT_GT(escapes.size(), 2u);
    // How much of the front of the stream and of the escapes is kept; the header is written with
    // the shortened counts, so the stored block itself is well formed and is read without error.
    struct Cut {
      size_t stream_bytes, escapes;
    };
    for (Cut cut : {Cut{stream.size() / 2, escapes.size()}, Cut{stream.size(), escapes.size() / 2},
                    Cut{1, escapes.size()}, Cut{stream.size(), 0}}) {
      Bytes part(stream.begin(), stream.begin() + static_cast<long>(cut.stream_bytes));
      std::vector<uint32_t> esc(escapes.begin(), escapes.begin() + static_cast<long>(cut.escapes));
      TeraModule m;
      ASSERT_EQ(read_bytes(&m,
                           stored(static_cast<int32_t>(part.size()),
                                  static_cast<int32_t>(esc.size()), 0, type, part, esc),
                           dir.file("cut")),
                0);
      std::vector<unsigned> out(200);
      int got = m.decompress(out.data(), 200);
      EXPECT_LT(got, 200);
      // What was decoded before the stop must be a correct prefix, since callers treat the
      // returned count as the number of good halves, and the rest must read as zero.
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + got, halves.begin()));
      EXPECT_TRUE(std::all_of(out.begin() + got, out.end(), [](unsigned w) { return w == 0; }));
      // Asked for more than it holds, a module reads as zero words past its end.
      AceAttach arena;
      const Word* words = m.get(100, 0, &arena);
      ASSERT_NE(words, nullptr);
      EXPECT_EQ(words[99], 0u);
    }
  }
}

// The decoder read one code at a time through the bit reader: the reference of every cut.
int reference_decode(const Bytes& stream, const std::vector<uint32_t>& escapes, int type, int n,
                     std::vector<uint32_t>* out) {
  // Decodes up to n halves and returns how many were complete. It stops at the first code that
  // needs bits past the stream's end or at an escape with no raw half left; from that index on
  // `out` keeps the zeros set by assign().
  const HuffmanTree* tree = TeraModule::comp_tree(type);
  BitSource source;
  source.open(stream.data(), static_cast<int64_t>(stream.size()));
  const int64_t limit = static_cast<int64_t>(stream.size()) * 8;
  size_t used = 0;
  out->assign(static_cast<size_t>(n), 0);
  int i = 0;
  for (; i < n; ++i) {
    uint32_t w = source.get(tree);
    // Bits used are the bytes taken, those past the end included, times 8, less the bits still
    // waiting in the reader. For a stream of 3 bytes the limit is 24: 4 bytes taken with 8 bits
    // waiting is 24 and the half counts, while 6 waiting is 26, so its code ran over the end and
    // is dropped.
    const int64_t taken = (source.current - source.start) + source.beyond;
    if (taken * 8 - source.count > limit) break;
    if (w == TeraModule::kEscape) {
      if (used >= escapes.size()) break;
      w = escapes[used++];
    }
    (*out)[static_cast<size_t>(i)] = w;
  }
  return i;
}

TEST(TeraModule, TableDecodingMatchesTheCodeByCodeReaderAtEveryCut) {
  std::mt19937_64 rng(23);
  TempDir dir;
  for (int type = 0; type < TeraModule::kNumTypes; ++type)
    for (int kind = 0; kind < 4; ++kind) {
      // Long zero runs, single bits and escapes, so that steps end at every bit of a byte.
      std::vector<uint32_t> halves = random_halves(rng, 160, kind);
      // For 160 halves, i takes 0, 50 and 100, so three runs of 20 zeros are laid over the random
      // content.
      for (size_t i = 0; i + 20 < halves.size(); i += 50)
        std::fill(halves.begin() + static_cast<long>(i), halves.begin() + static_cast<long>(i + 20),
                  0u);
      std::vector<uint32_t> escapes;
      const Bytes stream = code_words(halves, type, &escapes);
      // Cutting after every byte puts the stream's end at many different places inside codes, and
      // with half the escapes kept either supply may run out first.
      for (size_t bytes = 1; bytes <= stream.size(); ++bytes)
        for (size_t kept : {escapes.size(), escapes.size() / 2}) {
          SCOPED_TRACE(testing::Message() << "type " << type << " kind " << kind << " bytes "
                                          << bytes << " escapes " << kept);
          const Bytes part(stream.begin(), stream.begin() + static_cast<long>(bytes));
          const std::vector<uint32_t> esc(escapes.begin(),
                                          escapes.begin() + static_cast<long>(kept));
          TeraModule m;
          ASSERT_EQ(read_bytes(&m,
                               stored(static_cast<int32_t>(part.size()),
                                      static_cast<int32_t>(esc.size()), 0, type, part, esc),
                               dir.file("cut")),
                    0);
          // 7 stops well before the end of a long stream, 160 is the coded length and 400 asks for
          // more than was coded. In the last case spare bits of the final byte can still decode to
          // something, and the module has to agree with the reference about them.
          for (int n : {7, 160, 400}) {
            std::vector<uint32_t> want;
            const int expect = reference_decode(part, esc, type, n, &want);
            // Filled with 9 so that a tail which decompress() left unwritten differs from the
            // reference's zeros.
            std::vector<unsigned> got(static_cast<size_t>(n), 9);
            ASSERT_EQ(m.decompress(got.data(), n), expect) << n;
            ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << n;
          }
        }
    }
}

TEST(TeraModule, PlainModulesGiveTheirWordsInPlace) {
  TeraModule m;
  EXPECT_EQ(m.get(4, 0, nullptr), nullptr);  // no words yet
  // Six words are twelve halves, and raw_count counts halves. Type -1 marks a module for which no
  // codebook has been chosen.
  m.init(6);
  EXPECT_EQ(m.raw_count, 12);
  EXPECT_EQ(m.type, -1);
  m.words()[3] = 0x8000000000000001ull;
  AceAttach arena;
  const Word* at = m.get(2, 3, &arena);
  EXPECT_EQ(at, m.words() + 3);  // into the module, no copy
  EXPECT_EQ(at[0], 0x8000000000000001ull);
  // Past the end: a padded copy.
  const Word* past = m.get(5, 3, &arena);
  // Five words from index 3 of a six-word module are three real words and two zeros, so this
  // request cannot point into the module as the one above does.
  ASSERT_NE(past, nullptr);
  EXPECT_EQ(past[0], 0x8000000000000001ull);
  EXPECT_EQ(past[4], 0u);
  unsigned halves[14];
  // Asked for 14 halves, a module of 12 reports 12. Word 3 lands in halves 6 and 7, low half
  // first.
  EXPECT_EQ(m.decompress(halves, 14), 12);
  EXPECT_EQ(halves[6], 1u);
  EXPECT_EQ(halves[7], 0x80000000u);
  m.init(100);  // has words: unchanged
  EXPECT_EQ(m.raw_count, 12);
  EXPECT_EQ(m.clear_empty(), 1);

  // Words that were initialised but never set are all zero, and clear_empty() then releases them
  // and returns 0; with a bit set, as in `m` above, it keeps the module and returns 1.
  TeraModule never;
  never.init(8);
  EXPECT_EQ(never.clear_empty(), 0);
  EXPECT_EQ(never.raw_count, 0);
  EXPECT_FALSE(never.has_words());
  EXPECT_EQ(TeraModule().clear_empty(), 0);
}

TEST(TeraModule, TypeChoiceTakesTheCheapestCodebookAndTheLowerOnATie) {
  std::mt19937_64 rng(23);
  TempDir dir;
  for (int round = 0; round < 40; ++round) {
    int kind = round % 4;
    std::vector<uint32_t> halves = random_halves(rng, 2 * (1 + static_cast<int>(rng() % 50)), kind);
    if (round == 0) std::fill(halves.begin(), halves.end(), 0u);
    auto m = module_of(as_words(halves), -1, &dir);
    int n = static_cast<int>(halves.size());
    long long best = -1;
    int want = -1;
    for (int t = 0; t < 5; ++t) {
      HuffmanTree& tree = own_tree(t);
      long long cost = 0;
      for (uint32_t w : halves) {
        // The tree does have a length for the all-ones half, but that code is the escape, so the
        // half is charged as one. An escape costs its code plus 32 raw bits.
        int len = w == 0xFFFFFFFFu ? -1 : tree.length(w);
        cost += len >= 0 ? len : tree.length(0xFFFFFFFFu) + 32;
      }
      // The strict comparison keeps the earlier book when two cost the same.
      if (best < 0 || cost < best) best = cost, want = t;
    }
    long long bits = 0;
    for (uint32_t w : halves) bits += std::popcount(w);
    ASSERT_EQ(m->comp_type(n), 0);
    EXPECT_EQ(m->type, want) << round;
    // Density is the number of set bits per half in units of 1/32, rounded down: 3 bits in 10
    // halves give 96 / 10 = 9.
    EXPECT_EQ(m->density, bits * 32 / n);
  }
  // All zero words: word 0 costs the same in two books, and the lower wins.
  int shortest = 99, first = -1, ties = 0;
  for (int t = 0; t < 5; ++t) {
    int len = own_tree(t).length(0);
    if (len < shortest) shortest = len, first = t, ties = 0;
    if (len == shortest) ++ties;
  }
  TeraModule zero;
  zero.init(4);
  zero.comp_type(8);
  EXPECT_EQ(zero.type, first);
  EXPECT_EQ(zero.density, 0);
  TeraModule empty;
  // With no halves every book costs 0, so the tie rule gives type 0.
  empty.comp_type(0);
  EXPECT_EQ(empty.type, 0);
  // A coded module keeps its type.
  auto coded = module_of({1, 2}, 3, &dir);
  coded->comp_type(4);
  EXPECT_EQ(coded->type, 3);
}

// The module's own coder writes what ours writes for the type it chooses, keeps a module plain
// (type and density untouched) when coding saves nothing, and `uncode` gives the words back.
TEST(TeraModule, CodingWritesTheChosenBookAndOnlyWhenItIsSmaller) {
  std::mt19937_64 rng(25);
  TempDir dir;
  for (int round = 0; round < 24; ++round) {
    const int kind = round % 4;
    const int n = 2 * (1 + static_cast<int>(rng() % 300));
    std::vector<uint32_t> halves = random_halves(rng, n, kind);
    if (round == 0) std::fill(halves.begin(), halves.end(), 0u);
    const std::vector<Word> words = as_words(halves);
    SCOPED_TRACE(testing::Message() << "round " << round << " kind " << kind << " n " << n);
    auto m = module_of(words, -1, &dir);
    // A second plain copy tells which type and density coding should pick while `m` itself stays
    // untouched until code() is called.
    TeraModule chooser;
    chooser.init(n / 2);
    std::copy(words.begin(), words.end(), chooser.words());
    chooser.comp_type(n);
    const Bytes coded = coded_module(halves, chooser.type);
    // Each part of the stored form starts on 8 bytes.
    std::vector<uint32_t> escapes;
    const size_t stream = code_words(halves, chooser.type, &escapes).size();
    // The header is the same size either way and is left out. For 10 halves, 40 bytes plain, a
    // stream of 13 bytes and 3 escapes take 16 + 16 = 32, so it is coded; with 5 escapes they take
    // 16 + 24 = 40, which is no gain, and it stays plain.
    const bool smaller = (stream + 7) / 8 * 8 + (4 * escapes.size() + 7) / 8 * 8 < 4u * n;
    const Bytes plain = saved(*m);
    ASSERT_EQ(m->code(), smaller ? 1 : 0);
    EXPECT_EQ(m->coded(), smaller);
    if (smaller) {
      EXPECT_EQ(m->type, chooser.type);
      EXPECT_EQ(m->density, chooser.density);
      // Ours stores density 0; the rest is the same bytes.
      Bytes got = saved(*m);
      ASSERT_EQ(got.size(), coded.size());
      // The density is the third header int, bytes 8 to 11, so the comparison goes up to 8 and
      // resumes at 12.
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + 8, coded.begin()));
      EXPECT_TRUE(std::equal(got.begin() + 12, got.end(), coded.begin() + 12));
      EXPECT_EQ(m->code(), 0);  // already coded
    } else {
      EXPECT_EQ(saved(*m), plain);
    }
    std::vector<unsigned> out(n);
    EXPECT_EQ(m->decompress(out.data(), n), n);
    EXPECT_TRUE(std::equal(halves.begin(), halves.end(), out.begin()));
    // Back to plain, one word longer: the extra word is zero.
    ASSERT_EQ(m->uncode(n / 2 + 1), 0);
    ASSERT_FALSE(m->coded());
    // uncode() gives a coded module the length asked for, but one that stayed plain keeps its n /
    // 2 words.
    ASSERT_EQ(m->num_words(), smaller ? n / 2 + 1 : n / 2);
    EXPECT_TRUE(std::equal(words.begin(), words.end(), m->words()));
    if (smaller) EXPECT_EQ(m->words()[n / 2], 0u);
  }
  TeraModule empty;
  EXPECT_EQ(empty.code(), 0);
  EXPECT_FALSE(empty.has_words());
}

// Loads the stored bytes in the three ways a file is read.
enum class Load { kStream, kBuffer, kMapped };

// Keeps a module together with the bytes it may point into. Returning this by value is fine for
// such pointers: a moved vector keeps its storage, and the file and module stay at their own heap
// addresses.
struct Loaded {
  std::unique_ptr<TeraModule> module = std::make_unique<TeraModule>();
  std::unique_ptr<AceFile> file = std::make_unique<AceFile>();  // kept for a mapping
  Bytes buffer;
  int rc = -1;
};

Loaded load(const Bytes& bytes, Load how, const std::string& path) {
  Loaded out;
  // Something else first: a read replaces it.
  out.module->init(3);
  out.module->words()[0] = 99;
  if (how == Load::kBuffer) {
    out.buffer = bytes;
    // Reads from the copy held in the result, not from `bytes`, because a plain module uses a
    // buffer in place and has to find it there after this call returns.
    EXPECT_SETUP(out.file->init_read(out.buffer.data(), static_cast<int64_t>(out.buffer.size())));
  } else {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (how == Load::kStream)
      EXPECT_SETUP(out.file->prep(path.c_str(), nullptr));
    else
      EXPECT_SETUP(out.file->map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr));
  }
  out.rc = out.module->read(out.file.get());
  return out;
}

TEST(TeraModule, StoredModulesRoundTripInEveryReadMode) {
  std::mt19937_64 rng(24);
  TempDir dir;
  std::vector<std::vector<Word>> contents = {{}, {0}, {1, 2, 3}};
  for (int i = 0; i < 3; ++i) contents.push_back(as_words(random_halves(rng, 2 * 40, i)));
  for (const auto& words : contents)
    for (int type : {-1, 0, 2, 4}) {
      if (type >= 0 && words.empty()) continue;
      auto m = module_of(words, type, &dir);
      // Choosing a type here fills in type and density but leaves the words plain. A plain block
      // whose header names a codebook is therefore part of the round trip, and the stream length,
      // not the type, decides how it is read.
      if (type < 0 && !words.empty()) m->comp_type(2 * static_cast<int>(words.size()));
      Bytes bytes = saved(*m);
      for (Load how : {Load::kStream, Load::kBuffer, Load::kMapped}) {
        SCOPED_TRACE(testing::Message() << words.size() << " words, type " << type << ", mode "
                                        << static_cast<int>(how));
        Loaded got = load(bytes, how, dir.file("module"));
        ASSERT_EQ(got.rc, 0);
        EXPECT_EQ(saved(*got.module), bytes);
        EXPECT_EQ(got.module->type, m->type);
        EXPECT_EQ(got.module->density, m->density);
        AceAttach arena;
        int n = static_cast<int>(words.size());
        const Word* v = got.module->get(n, 0, &arena);
        if (n == 0) {
          EXPECT_EQ(v, nullptr);
          continue;
        }
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(std::equal(words.begin(), words.end(), v));
        // A mapped or buffered plain module is used in place.
        if (type < 0) {
          EXPECT_EQ(got.module->plain.borrowed(), how != Load::kStream);
        }
      }
    }
}

TEST(TeraModule, CorruptBlocksAreRefusedAndLeaveTheModuleEmpty) {
  QuietReporter quiet;
  const std::vector<uint32_t> raw = {1, 2, 3, 4};
  std::vector<uint32_t> escapes;
  // Type 1 has codes for 0 and 1; the all-ones half and 0x12345678, with 13 set bits, become
  // escapes, so e is 2.
  const std::vector<uint32_t> halves = {0, 1, 0xFFFFFFFFu, 0x12345678u};
  Bytes stream = code_words(halves, 1, &escapes);
  const int32_t s = static_cast<int32_t>(stream.size());
  const int32_t e = static_cast<int32_t>(escapes.size());
  struct Case {
    const char* what;
    Bytes bytes;
    int rc;
  };
  Bytes plain = stored(0, 4, 0, -1, {}, raw);
  Bytes coded = stored(s, e, 0, 1, stream, escapes);
  // The refused blocks each break one rule of the stored form. The huge count is even, so it
  // passes the half-word rule, but 0x7FFFFFFE * 4 is 0x1FFFFFFF8: kept in 32 bits that would be
  // -8, so the size has to be worked out in a wider type to be refused.
  Case cases[] = {
      {"intact plain", plain, 0},
      {"intact coded", coded, 0},
      {"negative stream length", stored(-8, 4, 0, -1, {}, raw), -1},
      {"negative raw count", stored(0, -2, 0, -1, {}, raw), -1},
      {"type beyond the codebooks", stored(s, e, 0, 5, stream, escapes), -1},
      {"type below -1", stored(0, 4, 0, -2, {}, raw), -1},
      {"coded without a type", stored(s, e, 0, -1, stream, escapes), -1},
      {"plain with half a word", stored(0, 3, 0, -1, {}, {1, 2, 3}), -1},
      {"raw count beyond the data", stored(0, 6, 0, -1, {}, raw), -1},
      {"stream beyond the data", stored(s + 64, e, 0, 1, stream, escapes), -1},
      {"escapes beyond the data", stored(s, e + 9, 0, 1, stream, escapes), -1},
      {"huge raw count", stored(0, 0x7FFFFFFE, 0, -1, {}, raw), -1},
      {"cut header", Bytes(plain.begin(), plain.begin() + 10), -1},
      {"cut raw words", Bytes(plain.begin(), plain.end() - 4), -1},
      {"nothing", Bytes{}, -1},
  };
  TempDir dir;
  for (const Case& c : cases)
    for (Load how : {Load::kStream, Load::kBuffer, Load::kMapped}) {
      if (c.bytes.empty() && how != Load::kStream) continue;
      SCOPED_TRACE(testing::Message() << c.what << ", mode " << static_cast<int>(how));
      Loaded got = load(c.bytes, how, dir.file("bad"));
      EXPECT_EQ(got.rc, c.rc);
      if (c.rc < 0) {
        EXPECT_FALSE(got.module->has_words());
        // load() gave the module three words before reading. Saving it like a new module shows
        // that both those words and any header fields taken from the bad block are gone.
        EXPECT_EQ(saved(*got.module), saved(TeraModule()));
      }
    }
}

// --- Module cache --------------------------------------------------------------------------

// Modules for tokens 1..8 over `words` words: token 5 never set, token 6 coded.
struct ModuleSet {
  // Modules are indexed by token byte, hence 256 of them; `content` holds the same words in plain
  // form as the model for the expected rows.
  explicit ModuleSet(std::mt19937_64& rng, int words) : modules(256) {
    for (int c = 1; c <= 8; ++c) {
      content[c].resize(words);
      // The content was sized before this, so token 5 has a row of zeros that expected() can read
      // although its module has no words.
      if (c == 5) continue;
      for (Word& w : content[c]) w = rng() & rng();
      if (c == 6) continue;
      modules[c].init(words);
      std::copy(content[c].begin(), content[c].end(), modules[c].words());
    }
    // Token 6 as a coded module.
    std::vector<uint32_t> halves;
    for (Word w : content[6]) {
      halves.push_back(static_cast<uint32_t>(w));
      halves.push_back(static_cast<uint32_t>(w >> 32));
    }
    Bytes bytes = coded_module(halves, 3);
    // The bytes go into the member before they are read, because the module keeps pointing into
    // them; the local vector would be gone when the constructor returns.
    buffer = bytes;
    AceFile file;
    EXPECT_SETUP(file.init_read(buffer.data(), static_cast<int64_t>(buffer.size())));
    EXPECT_EQ(modules[6].read(&file), 0);
  }
  std::vector<TeraModule> modules;
  std::vector<Word> content[9];
  Bytes buffer;  // the coded module's stream lies here
};

// The expected vector of one position: OR of the tokens' words, ones for 250, zero otherwise.
std::vector<Word> expected(const ModuleSet& set, const std::vector<int>& tokens, int offset,
                           int len) {
  std::vector<Word> out(len, 0);
  for (int c : tokens)
    for (int w = 0; w < len; ++w) {
      // Once 250 has set the words to ones, ORing further members changes nothing, so the order
      // inside a set does not matter. 253, 254 and 255 add nothing and leave zeros.
      if (c == 250)
        out[w] = ~Word{0};
      else if (c >= 1 && c <= 8)
        out[w] |= set.content[c][offset + w];
    }
  return out;
}

// A query and its positions' tokens.
struct Query {
  std::vector<unsigned char> bytes;
  std::vector<std::vector<int>> positions;
};

// A set is written as 251, its members, 252 and counts as one position: {251, 3, 5, 252, 7, 0} has
// two. prepare() is given the number of positions, not of bytes, so `positions` is kept beside the
// bytes.
Query random_query(std::mt19937_64& rng, bool specials) {
  Query q;
  int n = 1 + static_cast<int>(rng() % 7);
  for (int i = 0; i < n; ++i) {
    int kind = static_cast<int>(rng() % 10);
    if (kind < 2) {
      int k = 1 + static_cast<int>(rng() % 3);
      q.bytes.push_back(251);
      std::vector<int> alts;
      for (int j = 0; j < k; ++j) {
        int c = rng() % 6 == 0 && specials ? 250 : 1 + static_cast<int>(rng() % 8);
        q.bytes.push_back(static_cast<unsigned char>(c));
        alts.push_back(c);
      }
      q.bytes.push_back(252);
      q.positions.push_back(alts);
    } else if (kind == 2 && specials) {
      int c = std::array<int, 4>{250, 253, 254, 255}[rng() % 4];
      q.bytes.push_back(static_cast<unsigned char>(c));
      q.positions.push_back({c});
    } else {
      int c = 1 + static_cast<int>(rng() % 8);
      q.bytes.push_back(static_cast<unsigned char>(c));
      q.positions.push_back({c});
    }
  }
  q.bytes.push_back(0);
  return q;
}

TEST(TeraModuleCache, PreparedRowsAreTheModulesOfEveryPosition) {
  std::mt19937_64 rng(31);
  const int words = 40;
  ModuleSet set(rng, words);
  for (int round = 0; round < 200; ++round) {
    Query q = random_query(rng, true);
    TeraModuleCache cache;
    // moduleLen is the length of each row in words and has to be set before the first prepare().
    // Offsets go up to 19, so with 12 words the rows stay inside the 40 words of the modules.
    cache.moduleLen = 12;
    int offset = static_cast<int>(rng() % 20);
    int n = static_cast<int>(q.positions.size());
    const Word** rows = cache.prepare(set.modules.data(), q.bytes.data(), n, offset);
    ASSERT_NE(rows, nullptr);
    for (int i = 0; i < n; ++i) {
      std::vector<Word> got(rows[i], rows[i] + 12);
      ASSERT_EQ(got, expected(set, q.positions[i], offset, 12)) << round << " position " << i;
    }
    // Each module decoded once: the second query of the same cache reuses the vectors.
    const Word** again = cache.prepare(set.modules.data(), q.bytes.data(), n, offset);
    for (int i = 0; i < n; ++i) {
      // Rows of single tokens must come back at the same address. Sets are left out of this check,
      // and their content was compared above.
      if (q.positions[i].size() == 1) {
        EXPECT_EQ(again[i], rows[i]);
      }
    }
  }
}

TEST(TeraModuleCache, SharedVectorsForWildcardsEmptyModulesAndSets) {
  std::mt19937_64 rng(32);
  ModuleSet set(rng, 16);
  TeraModuleCache cache;
  cache.moduleLen = 8;
  const unsigned char any[] = {250, 250, 250, 0};
  const Word** rows = cache.prepare(set.modules.data(), any, 3, 2);
  ASSERT_NE(rows, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i], cache.ones);
  // Token 5 has no words; a set of only such modules is the zero vector.
  const unsigned char empty[] = {5, 251, 5, 5, 252, 253, 0};
  rows = cache.prepare(set.modules.data(), empty, 3, 2);
  ASSERT_NE(rows, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i], cache.zero);
  // A set with one usable alternative is that alternative's vector itself.
  const unsigned char one[] = {251, 5, 3, 252, 3, 0};
  rows = cache.prepare(set.modules.data(), one, 2, 2);
  // Position 0 reduces to token 3 since 5 has no words, and a plain module is used in place, so
  // both rows point at its word 2, the requested offset.
  EXPECT_EQ(rows[0], rows[1]);
  EXPECT_EQ(rows[1], set.modules[3].words() + 2);
  // Malformed queries.
  QuietReporter quiet;
  // One set is never closed and the other has no members; either makes the whole query fail with
  // null rather than give a partial table.
  const unsigned char open[] = {1, 251, 2, 0};
  const unsigned char none[] = {1, 251, 252, 0};
  EXPECT_EQ(cache.prepare(set.modules.data(), open, 2, 0), nullptr);
  EXPECT_EQ(cache.prepare(set.modules.data(), none, 2, 0), nullptr);
}

TEST(TeraModuleCache, HalfRowsPairMatchAndSimilarityVectors) {
  std::mt19937_64 rng(33);
  ModuleSet set(rng, 30);
  ModuleSet sim(rng, 30);
  // Only tokens 2 and 6 have similarity modules.
  for (int c = 1; c <= 8; ++c)
    if (c != 2 && c != 6) sim.modules[c].clean();
  // Model of the similarity rows: a token with a similarity module uses it, other tokens fall back
  // to their ordinary module, and 250 makes the row all ones whatever else is in the set.
  auto similar = [&](const std::vector<int>& tokens, int offset) {
    std::vector<Word> out(10, 0);
    for (int c : tokens) {
      if (c == 250) return std::vector<Word>(10, ~Word{0});
      if (c < 1 || c > 8 || c == 5) continue;
      const auto& from = c == 2 || c == 6 ? sim.content[c] : set.content[c];
      for (int w = 0; w < 10; ++w) out[w] |= from[offset + w];
    }
    return out;
  };
  for (int round = 0; round < 150; ++round) {
    Query q = random_query(rng, true);
    TeraModuleCache cache;
    cache.moduleLen = 10;
    int offset = static_cast<int>(rng() % 20);
    int n = static_cast<int>(q.positions.size());
    const Word** half = nullptr;
    const Word** rows = cache.prepare_half(set.modules.data(), q.bytes.data(), n, offset,
                                           sim.modules.data(), &half);
    ASSERT_NE(rows, nullptr);
    ASSERT_NE(half, nullptr);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(std::vector<Word>(rows[i], rows[i] + 10),
                expected(set, q.positions[i], offset, 10));
      ASSERT_EQ(std::vector<Word>(half[i], half[i] + 10), similar(q.positions[i], offset))
          << round << " position " << i;
    }
  }
  // Without similarity modules it is `prepare`.
  TeraModuleCache cache;
  cache.moduleLen = 4;
  const unsigned char q[] = {1, 2, 0};
  const Word** half = nullptr;
  const Word** rows = cache.prepare_half(set.modules.data(), q, 2, 0, nullptr, &half);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(half, nullptr);
}

TEST(TeraModuleCache, SegmentControlLists) {
  std::mt19937_64 rng(34);
  ModuleSet set(rng, 8);
  // A positive number is a run of that many positions, at most max_seg; -1 is a gap, 255; -2
  // covers the position before a 254 and the two after it; 0 ends the list. {1, 2, 254, 3, 4}
  // gives 1 for token 1, then -2 for tokens 2, 3 and 4.
  struct Case {
    std::vector<unsigned char> query;
    int max_seg;
    std::vector<int> control;  // empty: refused
    // The positive numbers plus three for each -2: {1, -2, 0} has 1 + 3 = 4 rows, while gaps have
    // none.
    int vectors;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 6}, 4, {4, 1, 0}, 5},
      {{1, 255, 2}, 4, {1, -1, 1, 0}, 2},
      {{1, 2, 3, 4, 6, 7, 8, 1, 2}, 4, {4, 4, 1, 0}, 9},
      {{255, 1, 2, 255}, 4, {-1, 2, -1, 0}, 2},
      {{1, 2, 254, 3, 4}, 4, {1, -2, 0}, 4},
      {{1, 254, 2, 3, 4}, 4, {-2, 1, 0}, 4},
      {{250, 251, 1, 2, 252, 253}, 2, {2, 1, 0}, 3},
      {{254, 1, 2}, 4, {}, 0},          // 254 without a position before it
      {{1, 254, 2}, 4, {}, 0},          // ends inside the pair
      {{1, 254, 255, 2, 3}, 4, {}, 0},  // a gap inside the pair
      {{1, 251, 2}, 4, {}, 0},          // open set
  };
  QuietReporter quiet;
  for (const Case& c : cases) {
    std::vector<unsigned char> q = c.query;
    q.push_back(0);
    TeraModuleCache cache;
    cache.moduleLen = 4;
    // Filled with 99 so that a missing closing 0 is seen; the comparison below includes that 0.
    std::vector<int> control(2 * q.size() + 2, 99);
    const TeraModuleCache::Word** rows =
        cache.segments(set.modules.data(), q.data(), 1, control.data(), c.max_seg);
    std::string name = testing::PrintToString(c.query);
    if (c.control.empty()) {
      EXPECT_EQ(rows, nullptr) << name;
      continue;
    }
    ASSERT_NE(rows, nullptr) << name;
    EXPECT_EQ(std::vector<int>(control.begin(), control.begin() + c.control.size()), c.control)
        << name;
    // The compared positions' vectors, in order.
    std::vector<std::vector<int>> positions;
    for (size_t i = 0; i < c.query.size(); ++i) {
      int b = c.query[i];
      if (b == 254 || b == 255) continue;
      if (b != 251) {
        positions.push_back({b});
        continue;
      }
      // The loop below leaves i on the closing 252, and the outer loop's increment then steps past
      // it. It relies on the set being closed; the open one was refused earlier.
      std::vector<int> alts;
      while (c.query[++i] != 252) alts.push_back(c.query[i]);
      positions.push_back(alts);
    }
    ASSERT_EQ(static_cast<int>(positions.size()), c.vectors) << name;
    for (int i = 0; i < c.vectors; ++i)
      EXPECT_EQ(std::vector<TeraModule::Word>(rows[i], rows[i] + 4),
                expected(set, positions[i], 1, 4))
          << name << " " << i;
  }
}

// Whole-entry match of a pattern: 255 any run, 250 any token, a set any of its members.
bool glob(const std::vector<int>& entry, size_t e, const std::vector<std::vector<int>>& pat,
          size_t p) {
  if (p == pat.size()) return e == entry.size();
  // A gap may take no tokens or all that remain, so k runs up to and including the end. This has
  // to come before the check for a used-up entry, or a gap at the end of a pattern could not match
  // nothing.
  if (pat[p].size() == 1 && pat[p][0] == 255) {
    for (size_t k = e; k <= entry.size(); ++k)
      if (glob(entry, k, pat, p + 1)) return true;
    return false;
  }
  if (e == entry.size()) return false;
  bool ok =
      std::any_of(pat[p].begin(), pat[p].end(), [&](int c) { return c == 250 || c == entry[e]; });
  return ok && glob(entry, e + 1, pat, p + 1);
}

TEST(TeraModuleCache, WildcardChainsMatchLikeAPlainPatternMatch) {
  std::mt19937_64 rng(35);
  // Entries of lengths 1..6 over tokens 1..3, sorted by length, 64 to a section; sections of
  // one length hold one word per position. A leading section of length 2 lies before the range.
  struct Section {
    int start, len;
    std::vector<std::vector<int>> entries;
  };
  std::vector<Section> sections;
  int words = 0;
  for (int len : {2, 1, 2, 3, 3, 4, 5, 6}) {
    // A section takes one word per position, starting at the running total, and its entries are
    // bits of those words: bit j of word start + i in module t is set when entry j has token t at
    // position i. That is why a section has at most 64 entries.
    Section s{words, len, {}};
    int count = 1 + static_cast<int>(rng() % 64);
    for (int i = 0; i < count; ++i) {
      std::vector<int> e(len);
      for (int& t : e) t = 1 + static_cast<int>(rng() % 3);
      s.entries.push_back(e);
    }
    sections.push_back(s);
    words += len;
  }
  std::vector<TeraModule> modules(256);
  for (int c = 1; c <= 3; ++c) modules[c].init(words);
  for (const Section& s : sections)
    for (size_t j = 0; j < s.entries.size(); ++j)
      for (int i = 0; i < s.len; ++i) modules[s.entries[j][i]].words()[s.start + i] |= Word{1} << j;
  const int first = sections[1].start;
  const int range = words - first;
  // Marks with ones the first word of each section in the range and the word just past it, hence
  // range + 1 words. The lengths add up to 26 and the range starts at 2, so the marks lie at 0, 1,
  // 3, 6, 9, 13, 18 and 24.
  std::vector<Word> position(range + 1, 0);
  for (size_t k = 1; k < sections.size(); ++k) position[sections[k].start - first] = ~Word{0};
  position[range] = ~Word{0};
  std::vector<Word> help(64);
  int matched = 0, refused = 0;
  for (int round = 0; round < 400; ++round) {
    // A pattern of 1..5 positions and up to two gaps, at least one fixed position.
    std::vector<std::vector<int>> pat;
    std::vector<unsigned char> q;
    int n = 1 + static_cast<int>(rng() % 5);
    bool fixed = false;
    for (int i = 0; i < n; ++i) {
      int kind = static_cast<int>(rng() % 8);
      // Two gaps in a row are not made: when the last position is already a gap, this case falls
      // through to a single token.
      if (kind == 0 && (pat.empty() || pat.back()[0] != 255)) {
        pat.push_back({255});
        q.push_back(255);
      } else if (kind == 1) {
        pat.push_back({250});
        q.push_back(250);
        fixed = true;
      } else if (kind == 2) {
        pat.push_back({1, 3});
        q.insert(q.end(), {251, 1, 3, 252});
        fixed = true;
      } else {
        int c = 1 + static_cast<int>(rng() % 3);
        pat.push_back({c});
        q.push_back(static_cast<unsigned char>(c));
        fixed = true;
      }
    }
    // A pattern made of a gap alone is skipped. 250 counts as fixed because it takes exactly one
    // token.
    if (!fixed) continue;
    q.push_back(0);
    TeraModuleCache cache;
    cache.moduleLen = range;
    // Start values that would give wrong matches if wildcard() left its outputs unset.
    int nmod = -1, shift = -9;
    const Word** chains =
        cache.wildcard(modules.data(), position.data(), q.data(), first, &nmod, &shift);
    ASSERT_NE(chains, nullptr);
    std::string name = testing::PrintToString(q);
    for (size_t k = 1; k < sections.size(); ++k) {
      const Section& s = sections[k];
      // Checks 64 entries at once: bit j of the mask is the answer for entry j. The column is
      // relative to the range, as in `position`, and the section length is reduced by the shift
      // wildcard() returned. The scratch words are passed by their end, not their start.
      Word mask = TeraTableau::edit_wildcard(s.start - first, s.len - shift, nmod, chains,
                                             help.data() + help.size());
      for (size_t j = 0; j < 64; ++j) {
        bool want = j < s.entries.size() && glob(s.entries[j], 0, pat, 0);
        bool got = (mask >> j) & 1;
        if (j >= s.entries.size()) continue;  // lanes without an entry
        ASSERT_EQ(got, want) << name << " section " << k << " entry " << j;
        ++(want ? matched : refused);
      }
    }
  }
  // Both outcomes are common, so the comparison says something.
  EXPECT_GT(matched, 1000);
  EXPECT_GT(refused, 1000);
  QuietReporter quiet;
  int nmod, shift;
  const unsigned char bad[] = {1, 251, 0};
  TeraModuleCache cache;
  cache.moduleLen = range;
  EXPECT_EQ(cache.wildcard(modules.data(), position.data(), bad, first, &nmod, &shift), nullptr);
}

}  // namespace

// The process keeps decoded modules within its bound, drops a module's words when the module
// goes or changes, and a holder keeps what it was given.
TEST(TeraModuleCache, DecodedModulesAreSharedWithinTheBound) {
  const int64_t limit = TeraModule::decoded_limit();
  // A bound of 0 drops the kept words, so whatever earlier tests decoded does not count in the
  // totals below.
  TeraModule::set_decoded_limit(0);
  TeraModule::set_decoded_limit(limit);
  std::mt19937_64 rng(33);
  const int words = 300;
  std::vector<TeraModule> modules(8);
  std::vector<std::vector<Word>> content(8);
  for (int c = 1; c < 8; ++c) {
    content[c].resize(words);
    // Two words in three are zero and the others have one bit, so coding is sure to save space,
    // which the assertion on code() needs.
    for (Word& w : content[c]) w = rng() % 3 ? 0 : Word{1} << (rng() % 64);
    modules[c].init(words);
    std::copy(content[c].begin(), content[c].end(), modules[c].words());
    ASSERT_EQ(modules[c].code(), 1) << c;
  }
  const unsigned char query[] = {1, 2, 3, 4, 5, 6, 7, 0};
  const int64_t one = words * static_cast<int64_t>(sizeof(Word));
  // Rows from every offset, the last ones reaching past the modules' end, at three bounds.
  for (int64_t bound : {int64_t{0}, 3 * one, 64 * one}) {
    TeraModule::set_decoded_limit(bound);
    // With rows of 40 words, offset 250 still ends inside the 300 words, while 299 has one real
    // word followed by 39 zeros.
    for (int offset : {0, 17, 250, 299}) {
      SCOPED_TRACE(testing::Message() << "bound " << bound << " offset " << offset);
      TeraModuleCache cache;
      cache.moduleLen = 40;
      const Word** rows = cache.prepare(modules.data(), query, 7, offset);
      ASSERT_NE(rows, nullptr);
      for (int c = 1; c < 8; ++c)
        for (int w = 0; w < 40; ++w)
          ASSERT_EQ(rows[c - 1][w], offset + w < words ? content[c][offset + w] : 0)
              << c << " " << w;
      EXPECT_LE(TeraModule::decoded_in_use(), bound);
    }
  }
  // A holder keeps its words through an eviction; the cache lets them go.
  std::shared_ptr<const std::vector<Word>> held = modules[1].decoded();
  ASSERT_NE(held, nullptr);
  TeraModule::set_decoded_limit(0);
  EXPECT_EQ(TeraModule::decoded_in_use(), 0);
  EXPECT_EQ(modules[1].decoded(), nullptr);
  EXPECT_EQ((*held)[5], content[1][5]);
  // A module cleaned, made plain again or destroyed takes its words out of the cache.
  TeraModule::set_decoded_limit(64 * one);
  // Decoded to the stream's end: a few zero halves from its last byte's spare bits may follow.
  int64_t size[8] = {};
  for (int c = 1; c < 8; ++c) {
    auto d = modules[c].decoded();
    ASSERT_NE(d, nullptr);
    // The total is counted in bytes of the decoded vectors, which can be longer than the 300
    // words, so each real size is recorded for the sums below.
    size[c] = static_cast<int64_t>(d->size() * sizeof(Word));
    EXPECT_GE(size[c], one);
  }
  auto sum = [&](std::initializer_list<int> cs) {
    int64_t n = 0;
    for (int c : cs) n += size[c];
    return n;
  };
  EXPECT_EQ(TeraModule::decoded_in_use(), sum({1, 2, 3, 4, 5, 6, 7}));
  modules[1].clean();
  EXPECT_EQ(modules[1].decoded(), nullptr);
  ASSERT_EQ(modules[2].uncode(words), 0);
  EXPECT_EQ(modules[2].decoded(), nullptr);
  EXPECT_EQ(std::vector<Word>(modules[2].words(), modules[2].words() + words), content[2]);
  // Destroys module 7. With 1 cleaned and 2 made plain, modules 3 to 6 remain in the total.
  modules.pop_back();
  EXPECT_EQ(TeraModule::decoded_in_use(), sum({3, 4, 5, 6}));
  // Moved, a module keeps its entry; the moved-from one drops nothing.
  TeraModule moved(std::move(modules[3]));
  modules[3].clean();
  EXPECT_EQ(TeraModule::decoded_in_use(), sum({3, 4, 5, 6}));
  ASSERT_NE(moved.decoded(), nullptr);
  EXPECT_EQ((*moved.decoded())[7], content[3][7]);
  // Moved onto, a module lets its own words go and takes the other's.
  modules[4] = std::move(moved);
  EXPECT_EQ(TeraModule::decoded_in_use(), sum({3, 5, 6}));
  EXPECT_EQ((*modules[4].decoded())[7], content[3][7]);
  // A stream set by hand is decoded on every call, never kept.
  TeraModule hand;
  hand.stream.assign(modules[4].stream.get(), modules[4].stream_len);
  hand.stream_len = modules[4].stream_len;
  hand.type = modules[4].type;
  EXPECT_EQ(hand.decoded(), nullptr);
  // The bound is shared by the whole process, so later tests would run under the small one if it
  // were not put back.
  TeraModule::set_decoded_limit(limit);
}
