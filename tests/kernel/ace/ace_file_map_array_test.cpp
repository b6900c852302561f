#include "kernel/ace/ace_file_map_array.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_magic.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/file_map_entry.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

constexpr uint32_t kNone = AceFileMapMem::kNone;

using Entry = FileMapTestEntry;
Entry entry_of(uint64_t i) {
  return file_map_entry_of(i);
}

uint32_t tag(const char* t) {
  return static_cast<uint32_t>(magic_number(t));
}

class FileMapArray : public ::testing::Test {
 protected:
  std::string base() const { return dir.file("arr"); }
  TempDir dir;
};

TEST_F(FileMapArray, NewArrayReadsTheFillValue) {
  AceFileMapMem mem(base().c_str(), 1024);
  AceFileMapArray<unsigned int> array(&mem, 1024, 7);
  EXPECT_EQ(array.get(0), 7u);  // not bound yet: nothing to read
  ASSERT_EQ(array.create(), 0);
  EXPECT_EQ(array.root()->signature, tag("ARRAR"));
  EXPECT_EQ(array.root()->type, tag("ARRAL"));
  EXPECT_EQ(array.count(), 0u);
  EXPECT_EQ(array.get(0), 7u);
  EXPECT_EQ(array.get_ref(0), nullptr);
  unsigned int out[4] = {};
  EXPECT_EQ(array.get(0, 4, out), 0u);
  EXPECT_EQ(array.get(0, 1), nullptr);
}

// Block size 1024: block 4 needs the level-1 offset block (40 bytes), block 12 the level-2 one
// (72 bytes); each costs its block's units on top of the data block's.
TEST_F(FileMapArray, OffsetLevelsDoubleAndAreLinkedFromTheRoot) {
  AceFileMapMem mem(base().c_str(), 1u << 16);
  AceFileMapArray<unsigned int> array(&mem, 1024, 0);
  ASSERT_EQ(array.create(), 0);
  for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(array.append(i * 3), i);
  EXPECT_EQ(array.root()->level_next, 0u);
  uint32_t before = mem.free_offset();
  ASSERT_EQ(array.append(4096 * 3), 4096u);
  uint32_t level1 = array.root()->level_next;
  ASSERT_NE(level1, 0u);
  EXPECT_EQ(mem.free_offset() - before, 40 / 4 + 1024u);
  auto* block1 = static_cast<uint32_t*>(mem.address_of(level1, 40));
  ASSERT_NE(block1, nullptr);
  EXPECT_EQ(block1[1], tag("OFBLK"));
  EXPECT_EQ(block1[0], 0u);
  for (uint32_t i = 4097; i < 12288; ++i) ASSERT_EQ(array.append(i * 3), i);
  before = mem.free_offset();
  ASSERT_EQ(array.append(12288 * 3), 12288u);
  EXPECT_EQ(mem.free_offset() - before, 72 / 4 + 1024u);
  ASSERT_NE(block1[0], 0u);
  auto* block2 = static_cast<uint32_t*>(mem.address_of(block1[0], 72));
  ASSERT_NE(block2, nullptr);
  EXPECT_EQ(block2[1], tag("OFBLK"));
  EXPECT_EQ(array.known_levels(), 3u);
  for (uint32_t i = 0; i <= 12288; ++i) ASSERT_EQ(array.get(i), i * 3) << i;
}

TEST_F(FileMapArray, SetFarAheadLeavesFillBehind) {
  AceFileMapMem mem(base().c_str(), 1u << 14);
  AceFileMapArray<int> array(&mem, 1024, -1);
  ASSERT_EQ(array.create(), 0);
  ASSERT_EQ(array.set(5000, 42), 0);
  EXPECT_EQ(array.count(), 5001u);
  EXPECT_EQ(array.get(5000), 42);
  // Blocks 0 to 3 were never allocated; block 4 holds the fill value where nothing was written.
  EXPECT_EQ(array.get(0), -1);
  EXPECT_EQ(array.get(4095), -1);
  EXPECT_EQ(array.get_ref(100), nullptr);
  EXPECT_EQ(array.get(4096), -1);
  ASSERT_NE(array.get_ref(4999), nullptr);
  EXPECT_EQ(*array.get_ref(4999), -1);
  EXPECT_EQ(array.get(5001), -1);
  // A set below the count does not lower it.
  ASSERT_EQ(array.set(10, 9), 0);
  EXPECT_EQ(array.count(), 5001u);
  EXPECT_EQ(array.get(10), 9);
  EXPECT_EQ(array.append(43), 5001u);
}

TEST_F(FileMapArray, EarlyReaderFollowsLaterLevels) {
  AceFileMapMem writer_mem(base().c_str(), 1u << 14);
  AceFileMapArray<unsigned int> writer(&writer_mem, 1024, 0);
  ASSERT_EQ(writer.create(), 0);
  ASSERT_EQ(writer_mem.commit(), 0);
  for (uint32_t i = 0; i < 100; ++i) EXPECT_TRUE(succeeded(writer.append(i)));

  AceFileMapMem reader_mem(base().c_str(), 1u << 14);
  ASSERT_EQ(reader_mem.attached(), 1u);
  AceFileMapArray<unsigned int> reader(&reader_mem, 1024, 0);
  ASSERT_EQ(reader.load(), 0);
  ASSERT_EQ(reader_mem.commit(), 0);
  EXPECT_EQ(reader.get(99), 99u);
  EXPECT_EQ(reader.known_levels(), 1u);

  for (uint32_t i = 100; i < 20000; ++i) EXPECT_TRUE(succeeded(writer.append(i)));
  EXPECT_EQ(reader.get(4096), 4096u);
  EXPECT_EQ(reader.get(19999), 19999u);
  EXPECT_EQ(reader.known_levels(), 3u);
  EXPECT_GT(reader_mem.chunk_count(), 1u);
}

TEST_F(FileMapArray, LoadChecksRootAndElementType) {
  {
    AceFileMapMem mem(base().c_str(), 1024);
    AceFileMapArray<unsigned int> array(&mem, 64, 0);
    ASSERT_EQ(array.create(), 0);
    EXPECT_TRUE(succeeded(array.append(5)));
    EXPECT_TRUE(succeeded(mem.commit()));
  }
  CaptureDefault capture;
  {
    AceFileMapMem mem(base().c_str(), 1024);
    AceFileMapArray<int> wrong(&mem, 64, 0);
    EXPECT_EQ(wrong.load(), -1);
    EXPECT_EQ(capture.all(), "Unexpected shared memory array type signature.\n");
    EXPECT_EQ(wrong.get(0), 0);
    EXPECT_EQ(wrong.append(1), kNone);  // never bound: refused
  }
  capture.clear();
  AceFileMapMem mem(base().c_str(), 1024);
  AceFileMapArray<unsigned int> first(&mem, 64, 0);
  ASSERT_EQ(first.load(), 0);
  EXPECT_EQ(first.get(0), 5u);
  AceFileMapArray<unsigned int> second(&mem, 64, 0);
  EXPECT_EQ(second.load(), -1);
  EXPECT_EQ(capture.all(),
            "Trying to attach an item behind the last item in shared memory.\n"
            "Not able to attach shared memory array root.\n");
}

TEST_F(FileMapArray, RangeGetStaysInOneBlockBulkGetCrosses) {
  AceFileMapMem mem(base().c_str(), 1024);
  AceFileMapArray<char> chars(&mem, 16, '\0');
  ASSERT_EQ(chars.create(), 0);
  const std::string text = "the quick brown fox jumps over";
  for (char c : text) EXPECT_TRUE(succeeded(chars.append(c)));
  const char* inside = chars.get(4, 5);
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(std::string(inside, 5), "quick");
  EXPECT_EQ(chars.get(10, 9), nullptr);  // "brown fox" crosses index 16
  char out[32] = {};
  EXPECT_EQ(chars.get(10, 9, out), 9u);
  EXPECT_EQ(std::string(out, 9), "brown fox");
  // Never past the published count.
  EXPECT_NE(chars.get(26, 4), nullptr);
  EXPECT_EQ(chars.get(27, 4), nullptr);
  EXPECT_EQ(chars.get(26, 10, out), 4u);
  EXPECT_EQ(std::string(out, 4), "over");
}

// Random appends and sets on arrays of several element types and small blocks, checked against
// vectors, first in the writing mapping and then in a second one that loads them in order.
TEST_F(FileMapArray, MatchesVectorsAcrossChunksAndBlocks) {
  std::mt19937 rng(117);
  std::vector<unsigned int> ints;
  std::vector<double> doubles;
  std::vector<char> chars;
  std::vector<Entry> entries;
  const uint32_t int_block = 8, double_block = 32, char_block = 64, entry_block = 4;
  auto check = [&](AceFileMapArray<unsigned int>& ai, AceFileMapArray<double>& ad,
                   AceFileMapArray<char>& ac, AceFileMapArray<Entry>& ae) {
    ASSERT_EQ(ai.count(), ints.size());
    ASSERT_EQ(ad.count(), doubles.size());
    ASSERT_EQ(ac.count(), chars.size());
    ASSERT_EQ(ae.count(), entries.size());
    for (uint32_t i = 0; i < ints.size(); ++i) ASSERT_EQ(ai.get(i), ints[i]) << i;
    for (uint32_t i = 0; i < doubles.size(); ++i) ASSERT_EQ(ad.get(i), doubles[i]) << i;
    for (uint32_t i = 0; i < entries.size(); ++i) {
      const Entry* e = ae.get_ref(i);
      ASSERT_NE(e, nullptr) << i;
      ASSERT_EQ(*e, entries[i]) << i;
    }
    EXPECT_EQ(ai.get(static_cast<uint32_t>(ints.size())), 0xFFFFFFFFu);
    EXPECT_EQ(ae.get_ref(static_cast<uint32_t>(entries.size())), nullptr);
    for (int round = 0; round < 200; ++round) {
      uint32_t start = static_cast<uint32_t>(rng() % (chars.size() + 10));
      uint32_t n = static_cast<uint32_t>(rng() % 150);
      std::vector<char> out(n + 1, '#');
      uint32_t got = ac.get(start, n, out.data());
      uint32_t expected = start >= chars.size() ? 0 : std::min<uint32_t>(n, chars.size() - start);
      ASSERT_EQ(got, expected) << start << "+" << n;
      ASSERT_TRUE(std::equal(out.begin(), out.begin() + got, chars.begin() + start));
      const char* run = ac.get(start, n);
      bool one_block =
          n > 0 && start + n <= chars.size() && start / char_block == (start + n - 1) / char_block;
      ASSERT_EQ(run != nullptr, one_block) << start << "+" << n;
      if (run) {
        ASSERT_TRUE(std::equal(run, run + n, chars.begin() + start));
      }
    }
  };
  {
    AceFileMapMem mem(base().c_str(), 64);
    AceFileMapArray<unsigned int> ai(&mem, int_block, 0xFFFFFFFFu);
    AceFileMapArray<double> ad(&mem, double_block, -0.5);
    AceFileMapArray<char> ac(&mem, char_block, '.');
    AceFileMapArray<Entry> ae(&mem, entry_block, Entry{});
    ASSERT_EQ(ai.create(), 0);
    ASSERT_EQ(ad.create(), 0);
    ASSERT_EQ(ac.create(), 0);
    ASSERT_EQ(ae.create(), 0);
    ASSERT_EQ(mem.commit(), 0);
    for (int step = 0; step < 6000; ++step) {
      uint32_t r = rng() % 100;
      if (r < 40) {
        unsigned int v = rng();
        ASSERT_EQ(ai.append(v), ints.size());
        ints.push_back(v);
      } else if (r < 45) {
        // A set anywhere up to a few blocks past the end.
        uint32_t i = static_cast<uint32_t>(rng() % (ints.size() + 3 * int_block + 1));
        unsigned int v = rng();
        ASSERT_EQ(ai.set(i, v), 0);
        if (i >= ints.size()) ints.resize(i + 1, 0xFFFFFFFFu);
        ints[i] = v;
      } else if (r < 65) {
        double v = static_cast<double>(rng()) / 7.0;
        ASSERT_EQ(ad.append(v), doubles.size());
        doubles.push_back(v);
      } else if (r < 90) {
        char c = static_cast<char>('a' + rng() % 26);
        ASSERT_EQ(ac.append(c), chars.size());
        chars.push_back(c);
      } else {
        Entry e = entry_of(rng());
        ASSERT_EQ(ae.append(&e), entries.size());
        entries.push_back(e);
      }
    }
    check(ai, ad, ac, ae);
    EXPECT_GT(mem.chunk_count(), 4u);
  }
  AceFileMapMem mem(base().c_str(), 64);
  ASSERT_EQ(mem.attached(), 1u);
  AceFileMapArray<unsigned int> ai(&mem, int_block, 0xFFFFFFFFu);
  AceFileMapArray<double> ad(&mem, double_block, -0.5);
  AceFileMapArray<char> ac(&mem, char_block, '.');
  AceFileMapArray<Entry> ae(&mem, entry_block, Entry{});
  ASSERT_EQ(ai.load(), 0);
  ASSERT_EQ(ad.load(), 0);
  ASSERT_EQ(ac.load(), 0);
  ASSERT_EQ(ae.load(), 0);
  ASSERT_EQ(mem.commit(), 0);
  check(ai, ad, ac, ae);
}

// The seeded mix of appends and sets for the smallest block, the usual one and a block size
// that is no power of two (it acts as 512), checked in the writer and in a second handle.
TEST_F(FileMapArray, AppendAndSetMatchAVectorForEveryBlockSize) {
  struct Case {
    uint32_t block;
    uint32_t acts_as;
  };
  const Case cases[] = {{1, 1}, {1000, 512}, {1024, 1024}};
  for (const auto& c : cases) {
    TempDir local;
    std::string b = local.file("m");
    std::mt19937 rng(c.block);
    std::vector<unsigned int> expected;
    AceFileMapMem mem(b.c_str(), 1024);
    AceFileMapArray<unsigned int> writer(&mem, c.block, 0xFFFFFFFFu);
    ASSERT_EQ(writer.create(), 0);
    ASSERT_EQ(mem.commit(), 0);
    EXPECT_EQ(writer.block_size(), c.acts_as);
    for (int step = 0; step < 20000; ++step) {
      unsigned int v = rng();
      if (rng() % 10 < 8) {
        ASSERT_EQ(writer.append(v), expected.size()) << c.block;
        expected.push_back(v);
      } else {
        auto i = static_cast<uint32_t>(rng() % (expected.size() + 3 * c.acts_as + 2));
        ASSERT_EQ(writer.set(i, v), 0) << c.block;
        if (i >= expected.size()) expected.resize(i + 1, 0xFFFFFFFFu);
        expected[i] = v;
      }
    }
    AceFileMapMem other(b.c_str(), 1024);
    AceFileMapArray<unsigned int> reader(&other, c.block, 0xFFFFFFFFu);
    ASSERT_EQ(reader.load(), 0);
    for (auto* a : {&writer, &reader}) {
      ASSERT_EQ(a->count(), expected.size()) << c.block;
      for (uint32_t i = 0; i < expected.size(); ++i) ASSERT_EQ(a->get(i), expected[i]) << i;
      EXPECT_EQ(a->get(static_cast<uint32_t>(expected.size())), 0xFFFFFFFFu);
      std::vector<unsigned int> out(expected.size());
      ASSERT_EQ(a->get(0, static_cast<uint32_t>(out.size()), out.data()), out.size());
      EXPECT_EQ(out, expected) << c.block;
    }
  }
}

// When the offsets run out, a write reports and stores nothing; what was published stays, and
// readers see the fill value where the block is missing.
TEST_F(FileMapArray, ExhaustedMemoryFailsWritesWithoutLosingData) {
  CaptureDefault capture;
  AceFileMapMem mem(base().c_str(), 16);
  AceFileMapArray<unsigned int> data(&mem, 4, 9);
  AceFileMapArray<unsigned int> levels(&mem, 4, 9);
  ASSERT_EQ(data.create(), 0);
  ASSERT_EQ(levels.create(), 0);
  for (uint32_t i = 0; i < 6; ++i) EXPECT_TRUE(succeeded(data.append(i)));
  for (uint32_t i = 0; i < 16; ++i) EXPECT_TRUE(succeeded(levels.append(i)));  // level 0 full
  // Take every remaining offset (chunk 27 is only reserved, not mapped).
  ASSERT_NE(mem.alloc_bytes(((1ull << 31) - 1) * 4, 4), kNone);
  ASSERT_EQ(mem.alloc_bytes(4, 4), kNone);

  EXPECT_EQ(data.append(6), 6u);  // block 1 has room
  EXPECT_EQ(data.append(7), 7u);
  EXPECT_EQ(data.append(8), kNone);  // block 2 cannot be had
  EXPECT_EQ(data.count(), 8u);
  EXPECT_EQ(data.root()->entries[2], kNone);
  EXPECT_EQ(data.append(8), kNone);  // the failure is final
  EXPECT_EQ(data.set(9, 1), -1);
  EXPECT_EQ(data.get(8), 9u);

  EXPECT_EQ(levels.append(16), kNone);  // the level-1 offset block cannot be had
  EXPECT_EQ(levels.root()->level_next, kNone);
  EXPECT_EQ(levels.set(40, 1), -1);
  EXPECT_EQ(levels.count(), 16u);
  for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(levels.get(i), i);

  AceFileMapArray<unsigned int> late(&mem, 4, 9);
  EXPECT_EQ(late.create(), -1);
  EXPECT_NE(capture.all().find("ERROR in block_for_write(i >> block_shift)"), std::string::npos);
  EXPECT_NE(capture.all().find("ERROR in create_item<FileMapArrayRoot>()"), std::string::npos);

  // A reader sees every published element and the fill value at the failed block.
  AceFileMapMem other(base().c_str(), 16);
  AceFileMapArray<unsigned int> reader(&other, 4, 9);
  ASSERT_EQ(reader.load(), 0);
  for (uint32_t i = 0; i < 8; ++i) ASSERT_EQ(reader.get(i), i);
  EXPECT_EQ(reader.get_ref(8), nullptr);
}

// Offsets in shared data are never trusted: an entry or link pointing outside the memory reads
// as a missing block.
TEST_F(FileMapArray, CorruptEntriesReadAsMissingBlocks) {
  AceFileMapMem mem(base().c_str(), 1024);
  AceFileMapArray<unsigned int> writer(&mem, 4, 3);
  ASSERT_EQ(writer.create(), 0);
  for (uint32_t i = 0; i < 40; ++i) EXPECT_TRUE(succeeded(writer.append(i)));
  EXPECT_TRUE(succeeded(mem.commit()));
  writer.root()->entries[1] = 0x7FFFFFF0;  // past the bump pointer
  auto* level1 = static_cast<uint32_t*>(mem.address_of(writer.root()->level_next, 40));
  ASSERT_NE(level1, nullptr);
  level1[0] = 5;  // a level-2 link into the header: no "OFBLK" there

  AceFileMapMem other(base().c_str(), 1024);
  AceFileMapArray<unsigned int> reader(&other, 4, 3);
  ASSERT_EQ(reader.load(), 0);
  EXPECT_EQ(reader.get(0), 0u);
  EXPECT_EQ(reader.get(5), 3u);
  EXPECT_EQ(reader.get_ref(5), nullptr);
  EXPECT_EQ(reader.get(39), 39u);
  EXPECT_EQ(reader.get(40), 3u);
  EXPECT_EQ(reader.known_levels(), 2u);
  std::vector<unsigned int> out(100000);
  EXPECT_EQ(reader.get(0, 100000, out.data()), 40u);
  EXPECT_EQ(out[5], 3u);
  EXPECT_EQ(out[39], 39u);
}

// A count that the array's offset levels cannot address was never published by a writer: the
// load refuses it instead of reading fill values up to it.
TEST_F(FileMapArray, LoadRefusesACountBeyondTheBlocks) {
  struct Case {
    uint32_t count;
    int load;
  };
  // Block size 4: levels 0 and 1 address 12 blocks, 48 elements.
  const Case cases[] = {{48, 0}, {49, -1}, {100000, -1}, {0xFFFFFFFFu, -1}};
  for (const auto& c : cases) {
    TempDir local;
    std::string b = local.file("m");
    {
      AceFileMapMem mem(b.c_str(), 1024);
      AceFileMapArray<unsigned int> writer(&mem, 4, 3);
      ASSERT_EQ(writer.create(), 0);
      for (uint32_t i = 0; i < 40; ++i) EXPECT_TRUE(succeeded(writer.append(i)));
      ASSERT_EQ(mem.commit(), 0);
      writer.root()->count = c.count;
    }
    CaptureDefault capture;
    AceFileMapMem mem(b.c_str(), 1024);
    AceFileMapArray<unsigned int> reader(&mem, 4, 3);
    EXPECT_EQ(reader.load(), c.load) << c.count;
    EXPECT_EQ(reader.count(), c.load == 0 ? c.count : 0u) << c.count;
  }
}

// A data-block offset that is not aligned for the element type is never followed.
TEST_F(FileMapArray, MisalignedBlockOffsetsAreNotFollowed) {
  AceFileMapMem mem(base().c_str(), 1024);
  AceFileMapArray<double> writer(&mem, 16, 0.5);
  ASSERT_EQ(writer.create(), 0);
  for (uint32_t i = 0; i < 40; ++i) EXPECT_TRUE(succeeded(writer.append(i * 1.0)));
  ASSERT_EQ(mem.commit(), 0);
  ASSERT_EQ(writer.root()->entries[1] % 2, 0u);
  writer.root()->entries[1] += 1;  // 4-byte aligned, not 8

  CaptureDefault capture;
  AceFileMapMem other(base().c_str(), 1024);
  AceFileMapArray<double> reader(&other, 16, 0.5);
  ASSERT_EQ(reader.load(), 0);
  EXPECT_EQ(reader.get(3), 3.0);
  EXPECT_EQ(reader.get_ref(17), nullptr);
  EXPECT_EQ(reader.get(17), 0.5);
  EXPECT_EQ(reader.get(33), 33.0);
  EXPECT_NE(capture.all().find("ERROR in address_of(entry"), std::string::npos) << capture.all();
}

// A reader in another process reads while the writer appends: every element below the count it
// sees is complete and in order.
TEST_F(FileMapArray, ReaderInAnotherProcessSeesAConsistentPrefix) {
  constexpr uint32_t kElements = 1000000;
  AceFileMapMem mem(base().c_str(), 1u << 16);
  AceFileMapArray<Entry> writer(&mem, 1024, Entry{});
  ASSERT_EQ(writer.create(), 0);
  ASSERT_EQ(mem.commit(), 0);
  const std::string b = base();
  ChildProcess child([&](ChildProcess&) {
    int rc = 0;
    AceFileMapMem child_mem(b.c_str(), 1u << 16);
    AceFileMapArray<Entry> reader(&child_mem, 1024, Entry{});
    if (child_mem.attached() != 1 || reader.load() != 0 || child_mem.commit() != 0) return 2;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);  // hang guard
    uint32_t seen = 0, passes = 0;
    Entry chunk[64];
    while (seen < kElements && rc == 0) {
      if (std::chrono::steady_clock::now() > deadline) return 3;
      uint32_t count = reader.count();
      for (uint32_t i = seen; i < count && rc == 0; ++i)
        if (!(reader.get(i) == entry_of(i))) rc = 4;
      // The same prefix through the bulk copy, from a random earlier place.
      if (count > 64 && rc == 0) {
        uint32_t start = (passes * 7919u) % (count - 64);
        if (reader.get(start, 64, chunk) != 64) rc = 5;
        for (uint32_t k = 0; k < 64 && rc == 0; ++k)
          if (!(chunk[k] == entry_of(start + k))) rc = 6;
      }
      seen = count;
      ++passes;
    }
    return rc;
  });
  ASSERT_TRUE(child.started());
  for (uint32_t i = 0; i < kElements; ++i) {
    Entry e = entry_of(i);
    ASSERT_EQ(writer.append(&e), i);
    if (i % 65536 == 0) sched_yield();
  }
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
