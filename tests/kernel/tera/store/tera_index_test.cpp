/*
 * Checks the string table that maps ids to texts, in its plain, blocked, compressed, aligned,
 * optimized and memory-mapped forms. Tables are built from arrays, text files, readers, trees and
 * sets, then read back through `contents` and compared with ordinary vectors. Searching needs a
 * collation, which `resort` sets on unblocked tables and which some tests assign by hand to
 * blocked ones. Further tests save and reload tables, damage the saved bytes, and check that a
 * refused operation leaves the earlier strings readable. The alignment threshold is a process-wide
 * setting shared by the tests, so those that change it go through `AlignKb`.
 */
#include "kernel/tera/store/tera_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bset.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_collation.h"
#include "testing/capture_reporter.h"
#include "testing/list_reader.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

// The pointers borrow from `strings`: they hold only while that vector lives and is not changed.
std::vector<const char*> pointers(const std::vector<std::string>& strings) {
  std::vector<const char*> p;
  for (const auto& s : strings) p.push_back(s.c_str());
  return p;
}

std::vector<std::string> contents(const TeraIndex& t) {
  std::vector<std::string> out;
  // The arena may own the text that `get_line` returns, so each line is copied into a string
  // before the arena goes away.
  AceAttach arena;
  for (uint32_t i = 0; i < t.numEntry; ++i) out.emplace_back(t.get_line(i, &arena));
  return out;
}

void write_file(const std::string& path, const std::string& bytes) {
  // Binary mode keeps "\r\n" as written. The stream is a temporary, so the file is flushed and
  // closed when the statement ends and can be opened by the next call.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Sets the alignment threshold for one test.
struct AlignKb {
  // The destructor puts the setting back to 0, not to its former value, and does so even when a
  // failed ASSERT leaves the test early.
  explicit AlignKb(int kb) { AceTracer::set("INDEX_ALIGN_THRESHOLD_KB", kb); }
  ~AlignKb() { AceTracer::set("INDEX_ALIGN_THRESHOLD_KB", 0); }
};

using tera_test::ListReader;

std::vector<std::string> random_strings(std::mt19937& rng, int n) {
  // Short lengths over six letters make repeated strings, shared prefixes and empty strings
  // likely, which are the hard cases for searching and for shared storage.
  std::uniform_int_distribution<int> len(0, 12), ch(0, 5);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    std::string s;
    for (int k = len(rng); k > 0; --k) s += static_cast<char>("abcdez"[ch(rng)]);
    out.push_back(s);
  }
  return out;
}

}  // namespace

TEST(TeraIndex, IdsBeyondTheTableGiveNothing) {
  for (int compress : {0, 1}) {
    TeraIndex t;
    const char* strings[] = {"a", "bc"};
    ASSERT_EQ(t.make(2, strings, compress, 0, nullptr), 0);
    AceAttach arena;
    const char* block[2];
    // 2 is the first id past the table; 0xFFFFFFFF is the one where `id + 1` would wrap to 0 and
    // slip through a careless bound check.
    for (uint32_t id : {2u, 3u, 0xFFFFFFFFu}) {
      EXPECT_EQ(t.get_line(id, &arena), nullptr);
      EXPECT_EQ(t.get_line_copy(id, &arena), nullptr);
      EXPECT_EQ(t.get_line_len(id), 0);
      EXPECT_EQ(t.get_heap_pos(id), 0xFFFFFFFFu);
      // -1 marks a start outside the table, unlike a short count at its end.
      EXPECT_EQ(t.get_block(id, block, 2, &arena), -1);
    }
    EXPECT_EQ(t.get_line_len(1), 2);
  }
}

// Reading ahead takes what `get_line` reads first: the slot, then the line's first byte, and
// nothing for ids beyond the table, in either form of the table.
TEST(TeraIndex, LoadLinesReadsTheSlotsThenTheFirstBytes) {
  for (int compress : {0, 1}) {
    TeraIndex t;
    const char* strings[] = {"a", "bc"};
    ASSERT_EQ(t.make(2, strings, compress, 0, nullptr), 0);
    const uint32_t beyond[] = {2, 3, 0xFFFFFFFFu};
    for (int step : {0, 1}) EXPECT_EQ(t.load_lines(beyond, 3, step), 0u) << compress;
    // The sums below are those of the plain layout, so the compressed table is only checked for
    // ids past its end.
    if (compress) continue;
    const uint32_t ids[] = {0, 1, 1, 7};
    // The result is a sum over the ids, repeats included: slot 0 once, slot 1 twice, and nothing
    // for id 7.
    EXPECT_EQ(t.load_lines(ids, 4, 0), t.get_heap_pos(0) + 2 * t.get_heap_pos(1));
    // Here 97 + 2 * 98 = 293, the first bytes of "a", "bc" and "bc".
    EXPECT_EQ(t.load_lines(ids, 4, 1), uint32_t{'a'} + 2 * uint32_t{'b'});
  }
}

TEST(TeraIndex, UpdateFillsGapsWithEmptyStringsAndGrowsTheHeap) {
  TeraIndex t;
  // Writing id 7 into an empty table makes eight entries, with ids 0 to 6 reading "".
  ASSERT_EQ(t.update(7, "x", 0), 0);
  EXPECT_EQ(t.numEntry, 8u);
  EXPECT_EQ(contents(t), (std::vector<std::string>{"", "", "", "", "", "", "", "x"}));

  struct Case {
    long long heap;
    long long grown;
  };
  // The smaller heap gains 10000 bytes, the larger one a quarter of its size, 25000.
  for (Case c : {Case{8000, 18000}, Case{100000, 125000}}) {
    TeraIndex g(4, c.heap);
    // One byte less than the heap leaves room for the terminator, so the first string fills the
    // heap exactly and the two bytes of "y" force it to grow.
    std::string fill(static_cast<size_t>(c.heap - 1), 'f');
    ASSERT_EQ(g.update(0, fill.c_str(), 0), 0);
    EXPECT_EQ(g.bufferSize, c.heap);
    ASSERT_EQ(g.update(1, "y", 0), 0);
    EXPECT_EQ(g.bufferSize, c.grown);
    // The first string must survive the move to the larger heap.
    EXPECT_EQ(std::string(g.get_line(0, nullptr)), fill);
    EXPECT_STREQ(g.get_line(1, nullptr), "y");
  }
}

// Bytes of this process in memory.
int64_t resident_bytes() {
  // The first field of `statm` is the total size and the second the resident part, both counted in
  // pages.
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return int64_t{resident} * sysconf(_SC_PAGESIZE);
}

// A build follows the alignment threshold it started with: the switch set halfway through the
// reader's second pass (the one that fills the heap) changes nothing of it.
TEST(TeraIndex, BuildKeepsTheAlignmentItStartedWith) {
  class FlippingReader : public TeraReader {
   public:
    int get_line(const char** string, uint32_t* id, long long* position) override {
      if (at_ >= kLines) return 0;
      if (++delivered_ == kLines + kLines / 2) AceTracer::set("INDEX_ALIGN_THRESHOLD_KB", 1);
      // Kept in a member so that the pointer handed out stays valid after the return, until the
      // next line is made.
      text_ = "line number " + std::to_string(1000000 + at_);
      *string = text_.c_str();
      *id = static_cast<uint32_t>(at_);
      *position = static_cast<long long>(at_++);
      return 1;
    }
    int rewind() override {
      at_ = 0;
      return 0;
    }

   private:
    const int kLines = 400;  // about 8 KB of heap, far above the 1 KB set halfway
    int at_ = 0;
    int delivered_ = 0;
    std::string text_;
  };
  // Starts the build with the threshold at 0, and at the end of the test clears the 1 that the
  // reader sets.
  AlignKb unset(0);
  FlippingReader reader;
  TeraIndex t;
  ASSERT_EQ(t.reader_make(&reader), 400);
  // The heap passes 1 KB, so a build that read the setting again in its second pass would come out
  // aligned.
  EXPECT_EQ(t.intAligned, 0);
  AceAttach arena;
  EXPECT_STREQ(t.get_line(0, &arena), "line number 1000000");
  EXPECT_STREQ(t.get_line(399, &arena), "line number 1000399");
}

// Ids are free 32-bit numbers: a word list may jump far ahead. The skipped ids read "" and
// cost their slots only, which stay untouched zeros when the heap starts with "".
TEST(TeraIndex, UpdateFarAheadReadsEmptyForEverySkippedId) {
  // The last string lies below the largest id, so it has to land in a slot that was skipped
  // earlier.
  ListReader jump({{"first", 0}, {"far", 5000000}, {"near", 4999999}});
  TeraIndex list;
  // The return value counts the strings delivered; the number of entries is the largest id plus
  // one.
  ASSERT_EQ(list.reader_make(&jump), 3);
  ASSERT_EQ(list.numEntry, 5000001u);
  AceAttach arena;
  for (uint32_t id : {1u, 2u, 2500000u, 4999998u})
    EXPECT_STREQ(list.get_line(id, &arena), "") << id;
  EXPECT_STREQ(list.get_line(0, &arena), "first");
  EXPECT_STREQ(list.get_line(4999999, &arena), "near");
  EXPECT_STREQ(list.get_line(5000000, &arena), "far");

  // 2^31 skipped ids: 8 GiB of slots that must not be written.
  if (sysconf(_SC_PHYS_PAGES) / 1024 * sysconf(_SC_PAGESIZE) < (int64_t{12} << 20))
    GTEST_SKIP() << "fewer than 12 GiB of memory: the system may refuse 8 GiB of address space";
  const uint32_t far = 1u << 31;
  // Taken before the table exists, so the difference at the end is what the two updates brought
  // into memory.
  const int64_t before = resident_bytes();
  TeraIndex huge;
  ASSERT_EQ(huge.update(far, "far", 0), 0);
  // This id is below the top one, so it only fills a gap and leaves `numEntry` unchanged.
  ASSERT_EQ(huge.update(far - 1, "near", 0), 0);
  EXPECT_EQ(huge.numEntry, far + 1);
  for (uint32_t id : {0u, 1u, 123456789u, far - 2})
    EXPECT_STREQ(huge.get_line(id, &arena), "") << id;
  EXPECT_STREQ(huge.get_line(far - 1, &arena), "near");
  EXPECT_STREQ(huge.get_line(far, &arena), "far");
  // Writing zeros into the skipped slots would make about 8 GiB resident; untouched pages stay far
  // under 256 MiB.
  EXPECT_LT(resident_bytes() - before, int64_t{256} << 20);
}

// Built from a file, an id that would need more than 1 GiB of slots is damage or hostile:
// refused before anything is allocated, the table left empty; one below the bound is built.
TEST(TeraIndex, ReaderIdsBeyondTheSlotBoundAreRefusedBeforeAllocating) {
  // `kMaxIds` itself is the first id refused. The near-maximum values would wrap if a slot count
  // were computed in 32 bits with some headroom.
  for (uint32_t id : {TeraIndex::kMaxIds, 0x3FFFFFF0u, 0xFFFFFFF0u}) {
    ListReader list({{"first", 0}, {"far", id}});
    TeraIndex t;
    CaptureDefault out;
    EXPECT_EQ(t.reader_make(&list), -1) << id;
    EXPECT_NE(out.all().find("largest id < TeraIndex::kMaxIds"), std::string::npos);
    EXPECT_EQ(t.numEntry, 0u);
    // `maxEntry` is checked as well, because slots could have been reserved without any entry
    // being counted.
    EXPECT_EQ(t.maxEntry, 0u);
  }
  // The largest id allowed is `kMaxIds - 1`, which makes exactly `kMaxIds` entries.
  ListReader below({{"first", 0}, {"far", TeraIndex::kMaxIds - 1}});
  TeraIndex t;
  ASSERT_EQ(t.reader_make(&below), 2);
  EXPECT_EQ(t.numEntry, TeraIndex::kMaxIds);
  AceAttach arena;
  EXPECT_STREQ(t.get_line(TeraIndex::kMaxIds - 1, &arena), "far");
}

TEST(TeraIndex, UpdateIsRefusedOnCompressedBlockedOrMappedTables) {
  TempDir dir;
  const char* strings[] = {"a", "b", "c"};
  TeraIndex compressed, blocked;
  ASSERT_EQ(compressed.make(3, strings, 1, 0, nullptr), 0);
  ASSERT_EQ(blocked.make(3, strings, 0, 1, nullptr), 0);
  TeraIndex plain;
  ASSERT_EQ(plain.make(3, strings, 0, 0, nullptr), 0);
  ASSERT_EQ(plain.dump(dir.file("t.idx").c_str(), nullptr), 0);
  TeraIndex mapped;
  ASSERT_EQ(mapped.load(dir.file("t.idx").c_str(), AceWrap::kMap, nullptr), 0);
  // The refusal comes with -1 and must leave the strings as they were, in each of the three forms.
  for (TeraIndex* t : {&compressed, &blocked, &mapped}) {
    EXPECT_EQ(t->update(0, "z", 0), -1);
    EXPECT_EQ(contents(*t), (std::vector<std::string>{"a", "b", "c"}));
  }
  // On a mapped table `optimize` reports 0 bytes saved rather than an error.
  EXPECT_EQ(mapped.optimize(nullptr), 0);
}

TEST(TeraIndex, SearchModes) {
  // Ids 0..9 hold b, d, f, ...; "k" lies between ids 4 (j) and 5 (l).
  std::vector<std::string> s;
  // Every second letter from 'b' to 't' makes ten strings, so the letters between them and at both
  // ends can be searched as missing texts.
  for (char c = 'b'; c <= 't'; c += 2) s.push_back(std::string(1, c));
  for (int shift : {0, 1, 2}) {
    for (int compress : {0, 1}) {
      TeraIndex t;
      auto p = pointers(s);
      ASSERT_EQ(t.make(static_cast<int>(p.size()), p.data(), compress, shift, nullptr), 0);
      // Before `resort` the table has no collation, and a search is refused even though the
      // strings happen to be in order.
      EXPECT_EQ(t.search("k", 1, 0), -1) << "unsorted";
      // Only a table with one string per block can be sorted; blocks of two or four give -1.
      ASSERT_EQ(t.resort("ascii"), shift == 0 ? 0 : -1);
      if (shift != 0) continue;
      struct Case {
        const char* text;
        int mode;
        int id;
      };
      // Mode 1 gives the first id not below the text, -1 the last id not above it, and 0 an exact
      // match only. "k" gives 5, 4 and -1. Note "u" in mode 1: the answer 10 is one past the last
      // id, so it must be checked before it is used to read a string.
      const Case cases[] = {{"k", 1, 5},  {"k", -1, 4},  {"k", 0, -1}, {"j", 0, 4},
                            {"a", 1, 0},  {"a", -1, -1}, {"a", 0, -1}, {"u", 1, 10},
                            {"u", -1, 9}, {"b", 0, 0},   {"t", 0, 9}};
      for (const auto& c : cases)
        EXPECT_EQ(t.search(c.text, c.mode, 0), c.id) << c.text << " " << c.mode;
      EXPECT_EQ(t.search(nullptr, 1, 0), -1);
    }
  }
  TeraIndex empty;
  EXPECT_SETUP(empty.resort("ascii"));
  // On an empty table mode 1 gives -1 too, not the one-past-the-end id 0.
  EXPECT_EQ(empty.search("a", 1, 0), -1);
}

TEST(TeraIndex, IntervalSearchFindsTheFirstOfEqualStrings) {
  struct Case {
    std::vector<std::string> strings;
    int expected;
  };
  // With two strings per block, the first list splits as (a b)(b b)(c). The first "b" ends a block
  // whose leading string is smaller, so a search that looks only at the starts of blocks would
  // answer 2 instead of 1.
  const Case cases[] = {{{"a", "b", "b", "b", "c"}, 1},
                        {{"a", "b", "b", "c"}, 1},
                        {{"a", "a", "b", "b", "b", "b", "b", "c"}, 2}};
  for (const auto& c : cases) {
    for (int compress : {0, 1}) {
      TeraIndex t;
      // The pointer array is a temporary that lives until `make` returns, which is enough here
      // because the table is read only through its own storage afterwards.
      ASSERT_EQ(
          t.make(static_cast<int>(c.strings.size()), pointers(c.strings).data(), 0, 0, nullptr), 0);
      ASSERT_EQ(t.resort("ascii"), 0);
      ASSERT_EQ(t.compress(1), 0);
      if (!compress) {
        TeraIndex plain;
        ASSERT_EQ(plain.make(static_cast<int>(c.strings.size()), pointers(c.strings).data(), 0, 1,
                             nullptr),
                  0);
        // `resort` refuses a blocked table, so the collation is set by hand. This is valid only
        // because the strings are already in ascii order.
        plain.collation = TeraCollation::factory("ascii");
        EXPECT_EQ(plain.search_interval("b", 1, 0), c.expected);
      }
      EXPECT_EQ(t.blockSize, 2u);
      EXPECT_EQ(t.search_interval("b", 1, 0), c.expected);
    }
  }
}

TEST(TeraIndex, ResortKeepsOrRefuses) {
  const char* strings[] = {"c", "a", "b"};
  TeraIndex t;
  ASSERT_EQ(t.make(3, strings, 0, 0, nullptr), 0);
  ASSERT_EQ(t.resort("ascii"), 0);
  EXPECT_EQ(contents(t), (std::vector<std::string>{"a", "b", "c"}));
  // Sorting again by the same collation succeeds and changes nothing.
  ASSERT_EQ(t.resort("ascii"), 0);
  EXPECT_EQ(t.resort("no_such_kind"), -1);
  // An unknown kind is refused before anything is touched: the earlier collation and order both
  // remain.
  EXPECT_STREQ(t.get_collation()->get_name(), "ascii");
  EXPECT_EQ(contents(t), (std::vector<std::string>{"a", "b", "c"}));
  // `order[i]` is the new place of the string with old id i. From a, b, c: "a" goes to 2, "b" to 0
  // and "c" to 1, giving b, c, a.
  const uint32_t order[] = {2, 0, 1};
  ASSERT_EQ(t.reorder(order), 0);
  EXPECT_EQ(contents(t), (std::vector<std::string>{"b", "c", "a"}));
  // The new order no longer follows the collation, so the table must drop it; a search would
  // otherwise trust a false order.
  EXPECT_EQ(t.get_collation(), nullptr);
}

TEST(TeraIndex, FileBuildsGiveOneStringPerLine) {
  TempDir dir;
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string long_line(5000, 'q');
  // "\r\n" counts as one line end and a lone "\r" as another, while the newline at the very end
  // adds no empty line. An empty line in the middle does become an entry.
  const Case cases[] = {{"a\r\nb\rc\n", {"a", "b", "c"}},
                        {"a\n\nb", {"a", "", "b"}},
                        {"", {}},
                        {long_line + "\nz\n", {long_line, "z"}}};
  for (const auto& c : cases) {
    write_file(dir.file("in.txt"), c.bytes);
    for (int compress : {0, 1}) {
      for (int kb : {0, 1}) {
        AlignKb align(kb);
        TeraIndex t;
        CaptureReporter r;
        ASSERT_EQ(t.make(dir.file("in.txt").c_str(), compress, &r), 0);
        EXPECT_EQ(contents(t), c.lines) << compress << " " << kb;
      }
    }
  }
  TeraIndex t;
  CaptureReporter r;
  // A file that does not exist gives -2, distinct from the -1 of other refusals in these tests.
  EXPECT_EQ(t.make(dir.file("missing.txt").c_str(), 0, &r), -2);
  EXPECT_NE(r.all().find("but file does not exist"), std::string::npos);
}

// A caller sizes its array by what it asks for, whatever block size the table was saved with:
// every start and count, plain and compressed, writes exactly the strings asked for.
TEST(TeraIndex, GetBlockWritesNoMoreThanAskedFor) {
  std::vector<std::string> strings;
  for (int i = 0; i < 70; ++i) strings.push_back("s" + std::to_string(i));
  for (int compress : {0, 1}) {
    // Covers each block size the table allows, from one string up to 1 << `kMaxShift`.
    for (int shift = 0; shift <= TeraIndex::kMaxShift; ++shift) {
      TeraIndex t;
      ASSERT_EQ(t.make(70, pointers(strings).data(), compress, shift, nullptr), 0);
      ASSERT_EQ(t.blockSize, 1u << shift);
      AceAttach arena;
      for (uint32_t start = 0; start < 70; ++start) {
        // The counts include odd ones, so that requests begin and end in the middle of a block as
        // well as on its edge.
        for (int n : {1, 2, 3, 7, 8, 31, 33}) {
          // Exactly n slots on the heap, so a pointer past them is a fault.
          std::vector<const char*> out(static_cast<size_t>(n));
          const int m = t.get_block(start, out.data(), n, &arena);
          // Near the end the count is cut to what is left: start 65 with n = 7 gives 5.
          ASSERT_EQ(m, std::min(n, 70 - static_cast<int>(start)))
              << "shift " << shift << " start " << start << " n " << n;
          for (int k = 0; k < m; ++k)
            ASSERT_EQ(out[k], strings[start + k]) << "shift " << shift << " compress " << compress;
        }
        // Drops the text gathered for this start, so memory does not pile up over the loops;
        // pointers from earlier calls are void from here on.
        arena.release();
      }
    }
  }
}

TEST(TeraIndex, CompressOptimizeAndTreeBuild) {
  std::vector<std::string> nine = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8"};
  TeraIndex t;
  ASSERT_EQ(t.make(9, pointers(nine).data(), 0, 0, nullptr), 0);
  ASSERT_EQ(t.compress(2), 0);
  // Blocks of 1 << 2 = 4 strings hold nine as 4 + 4 + 1.
  EXPECT_EQ(t.num_blocks(), 3u);
  EXPECT_EQ(contents(t), nine);
  AceAttach arena;
  const char* block[12];
  // Four strings are asked for, but id 8 is the last, so one comes back.
  ASSERT_EQ(t.get_block(8, block, 4, &arena), 1);
  EXPECT_STREQ(block[0], "s8");
  // Compressing a compressed table reports success but does nothing: the block size stays 4
  // instead of becoming 2.
  EXPECT_EQ(t.compress(1), 0);
  EXPECT_EQ(t.blockSize, 4u);
  EXPECT_EQ(t.update(0, "x", 0), -1);
  TeraIndex empty;
  EXPECT_EQ(empty.compress(2), 0);
  EXPECT_EQ(empty.numEntry, 0u);

  TeraIndex o;
  const char* xyx[] = {"x", "y", "x"};
  ASSERT_EQ(o.make(3, xyx, 0, 0, nullptr), 0);
  CaptureReporter r;
  // The second "x" and its terminator are the two bytes saved; ids 0 and 2 then share one heap
  // position, so the heap no longer holds one text per id.
  EXPECT_EQ(o.optimize(&r), 2);
  EXPECT_EQ(o.heapMode, 1u);
  EXPECT_EQ(o.get_heap_pos(0), o.get_heap_pos(2));
  EXPECT_EQ(contents(o), (std::vector<std::string>{"x", "y", "x"}));
  EXPECT_NE(r.all().find("Saved 2 bytes in TeraIndex"), std::string::npos);

  AceBigTree<long long> tree;
  *tree.insert("b") = 0;
  *tree.insert("a") = 0;
  TeraIndex fromTree;
  // The entries come in key order, not in order of insertion, so the table is sorted from the
  // start and can be searched without `resort`.
  ASSERT_EQ(fromTree.tree_make(&tree, 1), 2);
  EXPECT_EQ(contents(fromTree), (std::vector<std::string>{"a", "b"}));
  EXPECT_STREQ(fromTree.get_collation()->get_name(), "ascii");
  EXPECT_EQ(fromTree.heapMode, 1u);
  EXPECT_EQ(fromTree.search("b", 0, 0), 1);

  ListReader reader({{"five", 5}, {"two", 2}});
  TeraIndex fromReader;
  // Two strings delivered, but six entries: ids 0, 1, 3 and 4 are gaps that read "".
  ASSERT_EQ(fromReader.reader_make(&reader), 2);
  EXPECT_EQ(contents(fromReader), (std::vector<std::string>{"", "", "two", "", "", "five"}));
}

TEST(TeraIndex, EveryLayoutRoundTripsAndAnswersAsAVector) {
  TempDir dir;
  std::mt19937 rng(11);
  // Rounds 24 and 25: an optimized table (shared strings stored once), unaligned and aligned.
  for (int round = 0; round < 26; ++round) {
    bool optimized = round >= 24;
    // Rounds 0 to 5 are plain with shifts 0 to 5, and 6 to 11 compressed with the same shifts.
    // Rounds 12 to 23 repeat both groups with alignment; round 20, for example, is compressed with
    // shift 2.
    int shift = optimized ? 0 : round % 6;
    bool compress = !optimized && (round / 6) % 2 == 1;
    bool aligned = optimized ? round == 25 : round >= 12;
    AlignKb align(aligned ? 1 : 0);
    std::vector<std::string> strings = random_strings(rng, 1 + static_cast<int>(rng() % 700));
    std::sort(strings.begin(), strings.end());
    TeraIndex t;
    auto p = pointers(strings);
    ASSERT_EQ(t.make(static_cast<int>(p.size()), p.data(), 0, 0, nullptr), 0);
    if (optimized) {
      // Every string twice: the second copy is what the optimized table saves.
      std::vector<std::string> twice;
      // The copies go in side by side, so the doubled list is still sorted and works as the
      // reference for searches.
      for (const std::string& x : strings) twice.insert(twice.end(), {x, x});
      strings = twice;
      // `strings` was replaced, so the pointers taken before are stale and must be made anew.
      p = pointers(strings);
      ASSERT_EQ(t.make(static_cast<int>(p.size()), p.data(), 0, 0, nullptr), 0);
      EXPECT_GT(t.optimize(nullptr), 0) << round;
    }
    ASSERT_EQ(t.resort("ascii"), 0);
    if (compress) {
      ASSERT_EQ(t.compress(shift), 0);
    } else if (shift) {
      // Blocked plain tables are built again from the strings, since `compress` would give the
      // other form. Their collation is then assigned below, because `resort` refuses blocks.
      ASSERT_EQ(t.make(static_cast<int>(p.size()), p.data(), 0, shift, nullptr), 0);
    }
    if (!compress && shift) t.collation = TeraCollation::factory("ascii");
    // Above the 1 KB threshold every layout is four-byte aligned.
    if (aligned && strings.size() > 400) {
      // Rounds with few strings may stay under the threshold, so they are left out of this check.
      EXPECT_EQ(t.intAligned, 1) << round;
    }
    std::string path = dir.file("r" + std::to_string(round) + ".idx");
    ASSERT_EQ(t.dump(path.c_str(), nullptr), 0);
    for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
      TeraIndex loaded;
      ASSERT_EQ(loaded.load(path.c_str(), mode, nullptr), 0) << round;
      EXPECT_EQ(loaded.blockSize, t.blockSize);
      EXPECT_EQ(loaded.intAligned, t.intAligned);
      EXPECT_EQ(loaded.heapMode, t.heapMode);
      ASSERT_EQ(contents(loaded), strings) << round << " mode " << mode;
      AceAttach arena;
      std::vector<const char*> block(strings.size() + 32);
      // Each start is a multiple of the block size, three blocks at a time; starts inside a block
      // are covered by the test of `get_block` above.
      for (uint32_t start = 0; start < strings.size(); start += loaded.blockSize * 3) {
        int m =
            loaded.get_block(start, block.data(), static_cast<int>(loaded.blockSize * 3), &arena);
        ASSERT_GT(m, 0);
        for (int k = 0; k < m; ++k) ASSERT_EQ(block[k], strings[start + k]);
      }
      for (int probe = 0; probe < 50; ++probe) {
        std::string text = random_strings(rng, 1)[0];
        auto lower = std::lower_bound(strings.begin(), strings.end(), text);
        int after = static_cast<int>(lower - strings.begin());
        int got = loaded.search(text.c_str(), 1, 0);
        if (lower != strings.end() && *lower == text) {
          // With equal strings an ordinary search may stop at any of them, so the text is compared
          // and not the id.
          ASSERT_EQ(strings[got], text);
        } else {
          // For a missing text, mode 1 gives the place where it would go and mode -1 the id before
          // it, which is -1 when the text sorts before everything.
          ASSERT_EQ(got, after) << text;
          ASSERT_EQ(loaded.search(text.c_str(), -1, 0), after - 1) << text;
          ASSERT_EQ(loaded.search(text.c_str(), 0, 0), -1);
        }
        int first = loaded.search_interval(text.c_str(), 1, 0);
        // `search_interval` is stricter than `search`: among equal strings it must give the first,
        // just as `lower_bound` does.
        ASSERT_EQ(first, after) << text;
      }
    }
  }
}

TEST(TeraIndex, DamagedBlocksAreRefused) {
  const char* strings[] = {"alpha", "beta", "gamma"};
  for (int compress : {0, 1}) {
    TeraIndex t;
    ASSERT_EQ(t.make(3, strings, compress, 0, nullptr), 0);
    std::vector<char> bytes(static_cast<size_t>(t.size()) + 8);
    // The buffer has a few spare bytes, so the length that `collect` returns, not the buffer size,
    // is the length of the block.
    int64_t size = t.collect(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_GT(size, 0);
    bytes.resize(static_cast<size_t>(size));
    {
      TeraIndex intact;
      ASSERT_EQ(intact.read_with_magic(bytes.data(), size), 0);
      EXPECT_EQ(contents(intact), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    }
    // Header words after the stamp: magic, heap mode, n, block size, heap length.
    struct Damage {
      size_t offset;
      int64_t value;
      int width;
    };
    // Among these, a count of -1 or 1000000 cannot match the data, 3 is no power of two and so no
    // valid block size, and 1 << 40 is a heap length far past the buffer.
    const Damage damages[] = {{4, 0x12345678, 4}, {8, 7, 4},          {12, -1, 4}, {12, 1000000, 4},
                              {16, 3, 4},         {24, 1LL << 40, 8}, {32, 5, 4}};
    for (const auto& d : damages) {
      std::vector<char> broken = bytes;
      // Copies the low bytes of the 64-bit value, which relies on a little-endian machine when the
      // width is 4.
      std::memcpy(broken.data() + d.offset, &d.value, static_cast<size_t>(d.width));
      TeraIndex loaded;
      EXPECT_LT(loaded.read_with_magic(broken.data(), size), 0) << d.offset << " " << compress;
      EXPECT_EQ(loaded.numEntry, 0u);
    }
    // Every single flipped bit: refused, or every string read inside the data, none longer
    // than the longest the load found in the heap, and that short (a flipped length code once
    // decoded 32 MiB from a few bytes).
    for (size_t at = 0; at < bytes.size(); ++at)
      for (int bit = 0; bit < 8; ++bit) {
        std::vector<char> broken = bytes;
        broken[at] ^= static_cast<char>(1 << bit);
        TeraIndex loaded;
        // Refusal is one of the two accepted outcomes; the checks below apply only when the
        // damaged block was loaded.
        if (loaded.read_with_magic(broken.data(), size) < 0) continue;
        AceAttach arena;
        // A flipped bit in the count may leave a large table, so the reading stops at 1000 ids to
        // bound the running time.
        for (uint32_t id = 0; id < loaded.numEntry && id < 1000; ++id) {
          const char* s = loaded.get_line(id, &arena);
          ASSERT_NE(s, nullptr);
          // A plain table has no `compHandle`, so a fixed limit of 1024 stands in for the longest
          // string.
          const int longest = loaded.compHandle ? loaded.compHandle->longest : 1 << 10;
          EXPECT_LE(longest, 1 << 10) << at << " " << bit;
          EXPECT_LE(std::strlen(s), static_cast<size_t>(longest)) << at << " " << bit;
          EXPECT_LE(loaded.get_line_len(id), longest) << at << " " << bit << " " << compress;
        }
      }
  }
}

// A load replaces the table; one that fails, whatever it meets, leaves it as it was (the file
// is read on a fresh table first).
TEST(TeraIndex, FailedLoadsLeaveTheTableAsItWas) {
  const char* strings[] = {"alpha", "beta", "gamma"};
  TeraIndex source;
  ASSERT_EQ(source.make(3, strings, 0, 0, nullptr), 0);
  std::vector<char> whole(static_cast<size_t>(source.size()));
  ASSERT_EQ(source.collect(whole.data(), static_cast<int64_t>(whole.size())),
            static_cast<int64_t>(whole.size()));
  std::vector<char> other = whole;
  std::memcpy(other.data() + 4, "BLK?", 4);  // another block behind the stamp
  const std::vector<char> inputs[] = {
      std::vector<char>(whole.begin(), whole.begin() + 4),         // the stamp alone
      other, std::vector<char>(whole.begin(), whole.begin() + 2),  // not even the stamp
      std::vector<char>(whole.begin(), whole.end() - 3),           // the heap cut short
  };
  TempDir dir;
  for (size_t i = 0; i < std::size(inputs); ++i) {
    const std::string path = dir.file("t" + std::to_string(i));
    write_file(path, std::string(inputs[i].begin(), inputs[i].end()));
    // Mode -1 is the test's own mark for reading from memory; the other two read the same bytes
    // through a file.
    for (int mode : {-1, AceWrap::kRead, AceWrap::kMap}) {
      TeraIndex t;
      // The table is filled anew for each case, so a failure that spoils it cannot hide or cause
      // another.
      ASSERT_EQ(t.read_with_magic(whole.data(), static_cast<int64_t>(whole.size())), 0);
      int rc = mode < 0
                   ? t.read_with_magic(inputs[i].data(), static_cast<int64_t>(inputs[i].size()))
                   : t.load(path.c_str(), mode, nullptr);
      EXPECT_LT(rc, 0) << i << " " << mode;
      EXPECT_EQ(t.numEntry, 3u) << i << " " << mode;
      ASSERT_NE(t.get_line(0, nullptr), nullptr) << i << " " << mode;
      EXPECT_STREQ(t.get_line(2, nullptr), "gamma") << i << " " << mode;
    }
  }
}

// A block of another kind (its magic in place of "TIDX") does not load, and the table keeps its
// old strings.
TEST(TeraIndex, FailedLoadKeepsTheTable) {
  CaptureDefault capture;
  const char* strings[] = {"alpha", "beta"};
  TeraIndex saved;
  ASSERT_EQ(saved.make(2, strings, 0, 0, nullptr), 0);
  std::vector<char> bytes(static_cast<size_t>(saved.size()) + 8);
  int64_t size = saved.collect(bytes.data(), static_cast<int64_t>(bytes.size()));
  ASSERT_GT(size, 8);
  // The four bytes of the stamp stay intact and only the magic behind them changes, so the load
  // has to fail on the kind of block.
  std::memcpy(bytes.data() + 4, "XIDT", 4);
  TeraIndex filled;
  ASSERT_EQ(filled.make(2, strings, 0, 0, nullptr), 0);
  EXPECT_LT(filled.read_with_magic(bytes.data(), size), 0);
  EXPECT_EQ(filled.numEntry, 2u);
  EXPECT_STREQ(filled.get_line(1, nullptr), "beta");
}

TEST(TeraIndex, PrintShowsTheTable) {
  const char* strings[] = {"a", "b"};
  TeraIndex t;
  ASSERT_EQ(t.make(2, strings, 0, 0, nullptr), 0);
  CaptureReporter r;
  t.print(&r);
  // The buffer size counts terminators: "a" and "b" take 4 of the 5 bytes.
  EXPECT_EQ(r.all(),
            "NUM_STRINGS\t 2\nNUM_BLOCS\t 2\nBUF_SIZE\t 5\nINT_ALIGNED\t 0\nHEAP_MODE\t 0\n"
            "SORT_MODE\t no collation\n");
}

TEST(TeraIndex, BoundedSetBuildAndFactory) {
  TempDir dir;
  AceBoundedSet set(dir.file("set").c_str(), 0);
  // "apple" is entered twice and must come out once; the keys are given unsorted and must come out
  // in order.
  for (const char* k : {"pear", "apple", "fig", "apple"}) ASSERT_EQ(set.update(k, 1), 0);
  TeraIndex t;
  int n = t.set_make(&set);
  // The set's empty key comes first.
  std::vector<std::string> got = contents(t);
  // Compared before the empty strings are removed, because the returned count includes the set's
  // empty key.
  ASSERT_EQ(n, static_cast<int>(got.size()));
  got.erase(std::remove(got.begin(), got.end(), std::string()), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"apple", "fig", "pear"}));
  EXPECT_EQ(t.heapMode, 1u);
  EXPECT_GE(t.search("fig", 0, 0), 0);

  // A saved table comes back through the read factories by its tag alone.
  ASSERT_EQ(t.dump(dir.file("t.idx").c_str(), nullptr), 0);
  std::unique_ptr<AceWrap> any(AceWrap::factory(dir.file("t.idx").c_str(), nullptr));
  auto* back = dynamic_cast<TeraIndex*>(any.get());
  // The factory returns the base class, so the cast proves that the tag led to the right type.
  ASSERT_TRUE(back);
  EXPECT_EQ(contents(*back), contents(t));
  // The collation travels with the saved table; without it the reloaded table could not be
  // searched.
  EXPECT_STREQ(back->get_collation()->get_name(), "ascii");
}

namespace {

// A compression that cannot be made leaves the table as it was: whole, answering, saveable.
TEST(TeraIndex, FailedCompressionKeepsTheTable) {
  std::vector<std::string> strings = {"alpha", "beta", "beta", "gamma"};
  TeraIndex t;
  auto p = pointers(strings);
  ASSERT_EQ(t.make(static_cast<int>(p.size()), p.data(), 0, 0, nullptr), 0);
  ASSERT_EQ(t.resort("ascii"), 0);
  {
    CaptureDefault capture;
    // One past the largest shift and one below the smallest: both must be refused before the table
    // is changed.
    EXPECT_EQ(t.compress(TeraIndex::kMaxShift + 1), -1);
    EXPECT_EQ(t.compress(-1), -1);
  }
  EXPECT_EQ(contents(t), strings);
  // The sort order is still in force too, so the search answers as it did before the refused
  // calls.
  EXPECT_EQ(t.search("beta", 0, 0), 1);
  TempDir dir;
  const std::string path = dir.file("kept.idx");
  ASSERT_EQ(t.dump(path.c_str(), nullptr), 0);
  TeraIndex loaded;
  ASSERT_EQ(loaded.load(path.c_str(), AceWrap::kRead, nullptr), 0);
  EXPECT_EQ(contents(loaded), strings);
  // And the table still compresses when asked properly.
  EXPECT_EQ(t.compress(2), 0);
  EXPECT_EQ(contents(t), strings);
}

}  // namespace
