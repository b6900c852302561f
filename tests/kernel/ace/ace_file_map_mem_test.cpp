/*
 * Exercises a memory that grows as a series of mapped files, through handles opened in one process
 * and in several. Chunk k holds first_units << k units of 4 bytes and follows chunk k - 1 in one
 * 32-bit space of unit offsets, so the tests can name exact offsets and file sizes. A creating
 * handle allocates behind a 14-unit header, links its items and commits; a later handle attaches
 * the items in the same order and commits too. State passes between handles through the chunk
 * files, so a test can close one handle, damage a file or kill a child and judge the result by
 * opening the same path again.
 */
#include "kernel/ace/ace_file_map_mem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_tracer.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

constexpr uint32_t kNone = AceFileMapMem::kNone;

// The item header in FileMapItem holds next and signature, 8 bytes in all; with the one 32-bit
// value the item takes 12 bytes, or three units.
struct CounterItem : FileMapItem {
  static constexpr const char* kTag = "AIDCN";
  uint32_t value;
};
struct TreeItem : FileMapItem {
  static constexpr const char* kTag = "TREER";
  uint32_t root;
};
// An item with payload behind it: one 8-byte word per snapshot word.
struct SnapItem : FileMapItem {
  static constexpr const char* kTag = "SNAPB";
  uint32_t words;
};
// Adding a field to one of these structs stops the build until the size kept for its tag agrees.
static_assert(sizeof(CounterItem) == file_map_item_size("AIDCN"));
static_assert(sizeof(SnapItem) == file_map_item_size("SNAPB"));

// Signatures are stored as 32-bit words, so the magic number is cut to its low 32 bits before it
// is compared with or written to an item.
uint32_t tag(const char* t) {
  return static_cast<uint32_t>(magic_number(t));
}

// The text is copied into a std::string while the arena is still alive, so the result does not
// depend on the arena's lifetime.
std::string what(const AceException& e) {
  AceAttach arena;
  const char* text = e.what(&arena);
  return text ? text : "";
}

// The exception text of constructing a memory, or "" when it opened.
std::string open_error(const std::string& base, uint32_t first_units) {
  try {
    // The handle is destroyed at the end of the try block, so nothing stays open when the caller
    // goes on to compare files.
    AceFileMapMem mem(base.c_str(), first_units);
  } catch (const AceException& e) {
    return what(e);
  }
  return "";
}

// A file that cannot be opened reads as empty, just like a zero-length one, so a comparison of
// contents needs a path known to exist.
std::string file_bytes(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
  std::fclose(f);
  return out;
}

// Overwrites four bytes in place, in host byte order, leaving the rest of the file alone. A failed
// ASSERT here returns from this helper only; the calling test is marked as failed but keeps
// running.
void pwrite_u32(const std::string& path, off_t at, uint32_t value) {
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, &value, 4, at), 4);
  ::close(fd);
}

// Each test gets its own fixture and with it an empty directory. Tests that loop over cases make a
// further TempDir per case, since a memory left by one case would be attached by the next.
class FileMapMem : public ::testing::Test {
 protected:
  // A prefix, not a file: chunk k lives at this path with "#k.pls" appended.
  std::string base() const { return dir.file("mem"); }
  std::string chunk(uint32_t k) const { return base() + "#" + std::to_string(k) + ".pls"; }
  TempDir dir;
};

TEST_F(FileMapMem, CreatorWritesHeaderAndSecondHandleAttaches) {
  {
    AceFileMapMem mem(base().c_str(), 1024);
    EXPECT_EQ(mem.attached(), 0u);
    // The header takes the first 14 units (56 bytes), so the bump pointer starts there and the
    // first allocation can return 14.
    EXPECT_EQ(mem.free_offset(), 14u);
    EXPECT_EQ(mem.current_item(), 0u);
    EXPECT_EQ(mem.header()->signature, tag("MEMAN"));
    // The version word packs log2 of the first chunk size into the top byte, the unit shift into
    // the next and the format number into the low half: 1024 units is 2^10, and units of 4 bytes
    // give a shift of 2.
    EXPECT_EQ(mem.header()->version.word, (10u << 24) | (2u << 16) | 2u);
    // 1024 units << 2 is 4096 bytes; the file has its full size as soon as the memory is created.
    EXPECT_EQ(std::filesystem::file_size(chunk(0)), 4096u);
    AceFileMapMem second(base().c_str(), 1024);
    EXPECT_EQ(second.attached(), 1u);
    EXPECT_EQ(second.first_units(), 1024u);
    EXPECT_EQ(second.first_log2(), 10u);
    EXPECT_EQ(second.unit_shift(), 2u);
    EXPECT_EQ(second.free_offset(), 14u);
    EXPECT_EQ(mem.create_item<CounterItem>()->next, 0u);
    // The commit completes the creation. A memory whose creator ended before committing is created
    // anew by the next process instead of being attached.
    EXPECT_EQ(mem.commit(), 0);
  }
  // The files outlive the handles.
  AceFileMapMem again(base().c_str(), 1024);
  EXPECT_EQ(again.attached(), 1u);
}

TEST_F(FileMapMem, ChunkNamesAndModes) {
  AceFileMapMem mem(base().c_str(), 16);
  AceAttach arena;
  EXPECT_EQ(std::string(mem.chunk_name(3, &arena)), base() + "#3.pls");
  EXPECT_EQ(std::string(mem.chunk_name(0, &arena)), base() + "#0.pls");
  // expand_chunk returns the number of mapped chunks: asking for chunk 2 maps 0, 1 and 2, so 3.
  EXPECT_EQ(mem.expand_chunk(2), 3u);
  EXPECT_EQ(mem.expand_chunk(1), 3u);  // below the mapped count: nothing
  EXPECT_EQ(mem.expand_chunk(0), 4u);  // exactly one more
  for (uint32_t k = 0; k < 4; ++k) {
    struct stat st;
    ASSERT_EQ(::stat(chunk(k).c_str(), &st), 0) << k;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << k;
    // Each chunk doubles the one before it: chunk 3 has 16 << 3 = 128 units, or 512 bytes.
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), (16ull << k) * 4) << k;
  }
  // Chunks past the 32-bit offset range (27 is the last one for 16 units) are never mapped.
  EXPECT_EQ(mem.chunk_of(kNone - 15), -1);
  // Chunk k starts at 16 * (2^k - 1), so offset + 16 lies between 16 << k and 16 << (k + 1). Here
  // the sum is 2^32 - 1, whose top bit is 31, and 31 less the 4 of log2(16) gives 27. One offset
  // further the sum is 2^32 and no longer fits 32 bits.
  EXPECT_EQ(mem.chunk_of(kNone - 16), 27);
}

TEST_F(FileMapMem, ItemsAreAttachedInCreationOrder) {
  {
    AceFileMapMem mem(base().c_str(), 64);
    ASSERT_EQ(mem.attached(), 0u);
    auto* a = mem.create_item<CounterItem>();
    ASSERT_NE(a, nullptr);
    a->signature = tag("AIDCN");
    a->value = 11;
    // The argument counts payload bytes beyond the struct; the payload starts right behind it, at
    // s + 1.
    auto* s = mem.create_item<SnapItem>(3 * 8);
    ASSERT_NE(s, nullptr);
    s->signature = tag("SNAPB");
    s->words = 3;
    auto* payload = reinterpret_cast<uint64_t*>(s + 1);
    for (int i = 0; i < 3; ++i) payload[i] = 1000 + i;
    auto* t = mem.create_item<TreeItem>();
    ASSERT_NE(t, nullptr);
    t->signature = tag("TREER");
    t->root = kNone;
    EXPECT_EQ(mem.commit(), 0);
  }
  CaptureDefault capture;
  AceFileMapMem mem(base().c_str(), 64);
  ASSERT_EQ(mem.attached(), 1u);
  auto* a = mem.attach_item<CounterItem>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->value, 11u);
  // The reader passes the same payload size as the creator did, so the request covers the payload
  // as well as the struct.
  auto* s = mem.attach_item<SnapItem>(3 * 8);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->words, 3u);
  EXPECT_EQ(reinterpret_cast<uint64_t*>(s + 1)[2], 1002u);
  // On an attached handle commit checks that the whole chain was visited. It returns -1 here
  // without a report line and leaves the position alone, so the tree item can still be attached
  // next.
  EXPECT_EQ(mem.commit(), -1);  // one item still ahead
  auto* t = mem.attach_item<TreeItem>();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->root, kNone);
  EXPECT_TRUE(capture.lines.empty()) << capture.all();
  EXPECT_EQ(mem.commit(), 0);

  // Attaching past the end returns null with a warning and must not move the position, or the
  // handle would lose its place on the last item.
  uint32_t last = mem.current_item();
  EXPECT_EQ(mem.attach_item<CounterItem>(), nullptr);
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_EQ(capture.lines[0].text,
            "Trying to attach an item behind the last item in shared memory.\n");
  EXPECT_EQ(capture.lines[0].event, "wPELL_0000");
  EXPECT_EQ(mem.current_item(), last);
}

TEST_F(FileMapMem, TagMismatchWarnsAndMoves) {
  {
    AceFileMapMem mem(base().c_str(), 64);
    auto* t = mem.create_item<TreeItem>();
    t->signature = tag("TREER");
    mem.create_item<CounterItem>()->signature = tag("AIDCN");
    EXPECT_TRUE(succeeded(mem.commit()));
  }
  CaptureDefault capture;
  AceFileMapMem mem(base().c_str(), 64);
  // The first item carries the TREER signature while AIDCN is asked for, so the caller gets null
  // rather than a struct read with the wrong layout.
  EXPECT_EQ(mem.attach_item<CounterItem>(), nullptr);
  EXPECT_EQ(capture.all(), "Unexpected shared memory item signature.\n");
  // The position moved onto the mismatched item, so the next one follows it.
  EXPECT_NE(mem.attach_item<CounterItem>(), nullptr);
  EXPECT_EQ(mem.commit(), 0);
}

TEST_F(FileMapMem, CommitWithoutItemsLinksTheHeaderToItself) {
  {
    AceFileMapMem mem(base().c_str(), 64);
    mem.header()->next = 77;  // left over from an earlier life
    EXPECT_EQ(mem.commit(), 0);
    // With no item created the current item is the header at offset 0, so commit stores 0 and
    // replaces the stale 77. A header that links to itself marks an empty chain; the 77 would have
    // led a reader into unrelated data.
    EXPECT_EQ(mem.header()->next, 0u);
  }
  CaptureDefault capture;
  AceFileMapMem mem(base().c_str(), 64);
  EXPECT_EQ(mem.commit(), 0);
  EXPECT_EQ(mem.attach_item<CounterItem>(), nullptr);
  EXPECT_EQ(capture.all(), "Trying to attach an item behind the last item in shared memory.\n");
}

TEST_F(FileMapMem, UncommittedChainEndsAtAnUnlinkedItem) {
  AceFileMapMem creator(base().c_str(), 64);
  creator.create_item<CounterItem>()->signature = tag("AIDCN");
  CaptureDefault capture;
  // This handle lives in the creator's process and attaches although nothing was committed, so it
  // sees a chain still under construction.
  AceFileMapMem reader(base().c_str(), 64);
  EXPECT_NE(reader.attach_item<CounterItem>(), nullptr);
  EXPECT_EQ(reader.attach_item<CounterItem>(), nullptr);
  // The warning is the same as at a proper end of the chain; the -1 is what tells a reader that
  // the last item was never linked by a commit.
  EXPECT_EQ(reader.commit(), -1);
  EXPECT_EQ(capture.all(), "Trying to attach an item behind the last item in shared memory.\n");
}

TEST_F(FileMapMem, BrokenLinksAreNotFollowed) {
  // Three links that must be rejected: the value a failed allocation returns, an offset inside the
  // 14-unit header and so behind the item, and one beyond everything allocated.
  struct Case {
    uint32_t link;
    const char* why;
  };
  const Case cases[] = {
      {kNone, "failed allocation"}, {3, "points backwards"}, {100000, "past the bump pointer"}};
  for (const auto& c : cases) {
    TempDir local;
    std::string b = local.file("m");
    {
      AceFileMapMem mem(b.c_str(), 64);
      mem.create_item<CounterItem>()->signature = tag("AIDCN");
      mem.create_item<CounterItem>()->signature = tag("AIDCN");
      EXPECT_TRUE(succeeded(mem.commit()));
      // Offset 0 is the header, whose next gives the first item; 8 bytes cover the next and
      // signature fields needed here.
      auto* first = static_cast<FileMapItem*>(mem.address_of(mem.header()->next, 8));
      ASSERT_EQ(first->next, mem.current_item());
      // Written through the mapping after the commit, so the handle opened below finds the bad
      // link in the file.
      first->next = c.link;
    }
    CaptureDefault capture;
    AceFileMapMem mem(b.c_str(), 64);
    EXPECT_NE(mem.attach_item<CounterItem>(), nullptr) << c.why;
    EXPECT_EQ(mem.attach_item<CounterItem>(), nullptr) << c.why;
    // A bad link is reported as an error, unlike the plain warning for running past the last item.
    EXPECT_NE(capture.all().find("ERROR in"), std::string::npos) << c.why << capture.all();
    EXPECT_EQ(mem.commit(), -1) << c.why;
  }
}

TEST_F(FileMapMem, BlocksNeverSpanChunks) {
  // The chunks start at 0, 16, 48, 112 and 240; the offsets expected below follow from these
  // starts.
  AceFileMapMem mem(base().c_str(), 16);  // chunks of 16, 32, 64, 128 ... units
  // Two units are left in chunk 0: one fits, a 3-unit block moves on to chunk 1.
  EXPECT_EQ(mem.alloc_bytes(4, 4), 14u);
  // Unit 15 is given up: three units from 15 would end at 18, past the end of chunk 0 at 16.
  EXPECT_EQ(mem.alloc_bytes(12, 4), 16u);
  EXPECT_EQ(mem.free_offset(), 19u);
  // 8-byte alignment rounds to an even unit.
  EXPECT_EQ(mem.alloc_bytes(8, 8), 20u);
  // 100 units fit neither chunk 1 (to 48) nor chunk 2 (to 112): chunk 3 starts at 112.
  EXPECT_EQ(mem.alloc_bytes(400, 4), 112u);
  // 112 + 100 = 212. Units 22 to 111 stay unused, because the bump pointer moves forward only.
  EXPECT_EQ(mem.free_offset(), 212u);
  // A block that ends exactly at its chunk's end stays there.
  EXPECT_EQ(mem.alloc_bytes((240 - 212) * 4, 1), 212u);
  // Chunk 3 holds 128 units from 112, so its end is 240; the 28 units from 212 fill it exactly.
  // The comparison with the chunk end must therefore allow equality.
  EXPECT_EQ(mem.free_offset(), 240u);
  EXPECT_EQ(mem.alloc_bytes(1, 1), 240u);  // first unit of chunk 4
}

TEST_F(FileMapMem, OffsetsAtChunkEdgesResolveInTheirOwnChunk) {
  AceFileMapMem mem(base().c_str(), 16);
  mem.alloc_bytes(4 * 2, 4);   // 14, 15: the end of chunk 0
  mem.alloc_bytes(4 * 32, 4);  // 16..47: chunk 1 whole
  mem.alloc_bytes(4 * 64, 4);  // 48..111: chunk 2 whole
  struct Case {
    uint32_t offset;
    uint64_t bytes;
    int chunk;  // -1: refused
  };
  // A range is refused when it crosses a chunk end, as chunks are separate mappings with no
  // promise of adjacent addresses. 47 with 5 bytes needs a second unit, 48, which is in chunk 2.
  // 112 is the bump pointer itself, so nothing is allocated there yet.
  const Case cases[] = {{15, 4, 0},   {15, 8, -1}, {16, 4, 1},  {47, 4, 1},   {47, 5, -1},
                        {16, 128, 1}, {48, 4, 2},  {111, 4, 2}, {112, 4, -1}, {kNone, 4, -1}};
  for (const auto& c : cases) {
    char* p = static_cast<char*>(mem.address_of(c.offset, c.bytes));
    if (c.chunk < 0) {
      EXPECT_EQ(p, nullptr) << c.offset << "+" << c.bytes;
      continue;
    }
    ASSERT_NE(p, nullptr) << c.offset;
    EXPECT_EQ(mem.chunk_of(c.offset), c.chunk);
    // The address counts from the chunk's own mapping.
    char* start =
        static_cast<char*>(mem.address_of(static_cast<uint32_t>(mem.chunk_start(c.chunk)), 4));
    // For offset 111 in chunk 2, which starts at 48, the distance is (111 - 48) * 4 = 252 bytes.
    EXPECT_EQ(p - start, static_cast<long>((c.offset - mem.chunk_start(c.chunk)) * 4)) << c.offset;
  }
  // The refused offset 112 would be the start of chunk 3; a lookup beyond the bump pointer must
  // not create or map that chunk.
  EXPECT_EQ(mem.chunk_count(), 3u);
}

// Random blocks, each filled with its own pattern in one mapping and checked in a second one:
// any address or overlap mistake shows as a wrong byte.
TEST_F(FileMapMem, RandomBlocksReadBackInASecondMapping) {
  // The fixed seed makes every run use the same blocks, so a failure can be repeated.
  std::mt19937 rng(116);
  struct Block {
    uint32_t offset;
    uint32_t bytes;
  };
  std::vector<Block> blocks;
  {
    AceFileMapMem mem(base().c_str(), 16);
    uint32_t previous_end = 14;
    for (int i = 0; i < 400; ++i) {
      // Every fiftieth block may reach 900 bytes, or 225 units, which forces skips over whole
      // small chunks; the others have at most 60 bytes.
      uint32_t bytes = 1 + rng() % (i % 50 == 0 ? 900 : 60);
      uint8_t align = static_cast<uint8_t>(1u << (rng() % 4));
      uint32_t offset = mem.alloc_bytes(bytes, align);
      ASSERT_NE(offset, kNone);
      ASSERT_GE(offset, previous_end);
      // Sizes round up to whole units: 1 to 4 bytes take one unit, 5 bytes take two.
      uint32_t units = (bytes + 3) / 4;
      previous_end = offset + units;
      int k = mem.chunk_of(offset);
      ASSERT_EQ(k, mem.chunk_of(offset + units - 1)) << "spans chunks at " << offset;
      if (offset != mem.chunk_start(k)) {
        // Alignments of 1, 2 and 4 bytes are met by any unit, so the divisor is 1; only 8 asks for
        // an even offset.
        ASSERT_EQ(offset % ((align + 3) / 4), 0u);
      }
      auto* p = static_cast<unsigned char*>(mem.address_of(offset, bytes));
      ASSERT_NE(p, nullptr);
      // The pattern depends on both block and position, so a block read at the wrong place differs
      // from what is expected there.
      for (uint32_t j = 0; j < bytes; ++j) p[j] = static_cast<unsigned char>(i * 7 + j);
      blocks.push_back({offset, bytes});
    }
    EXPECT_TRUE(succeeded(mem.commit()));
    // Seven chunks means the data went past offset 16 * 63 = 1008, where chunk 6 starts.
    EXPECT_GE(mem.chunk_count(), 7u);
  }
  AceFileMapMem mem(base().c_str(), 16);
  ASSERT_EQ(mem.attached(), 1u);
  for (size_t i = 0; i < blocks.size(); ++i) {
    auto* p = static_cast<unsigned char*>(mem.address_of(blocks[i].offset, blocks[i].bytes));
    ASSERT_NE(p, nullptr);
    for (uint32_t j = 0; j < blocks[i].bytes; ++j)
      ASSERT_EQ(p[j], static_cast<unsigned char>(i * 7 + j)) << "block " << i << " byte " << j;
  }
}

TEST_F(FileMapMem, AllocationFailsAtTheOffsetLimit) {
  CaptureDefault capture;
  AceFileMapMem mem(base().c_str(), 16);
  auto* item = mem.create_item<CounterItem>();
  ASSERT_NE(item, nullptr);
  uint32_t item_offset = mem.current_item();
  // More units than the last chunk (27, 2^31 units) holds: nothing is taken.
  EXPECT_EQ(mem.alloc_bytes(4ull << 31, 4), kNone);
  // Adding 3 to round this size up to units would wrap around in 64 bits and look like a tiny
  // block, so the limit check has to withstand the largest value.
  EXPECT_EQ(mem.alloc_bytes(~0ull, 4), kNone);
  // Both refusals leave the bump pointer right behind the item, whose 12 bytes are three units.
  EXPECT_EQ(mem.free_offset(), item_offset + 3);
  // Chunk 27 whole but one unit: ends where end + first_units is 2^32 - 1 (not mapped here).
  EXPECT_EQ(mem.alloc_bytes(((1ull << 31) - 1) * 4, 4), (1u << 31) - 16);
  // 2^31 - 16 + 2^31 - 1 = 2^32 - 17, which is kNone - 16 with kNone being 2^32 - 1.
  EXPECT_EQ(mem.free_offset(), kNone - 16);
  // One more unit would make end + first_units reach 2^32.
  EXPECT_EQ(mem.alloc_bytes(4, 4), kNone);
  EXPECT_EQ(mem.create_item<CounterItem>(), nullptr);
  // A failed creation leaves kNone as the current item. That is what the later create_item and
  // commit calls meet, so a chain with a gap is never reported as complete.
  EXPECT_EQ(mem.current_item(), kNone);
  EXPECT_NE(capture.all().find("ERROR in alloc_bytes(size, 4)"), std::string::npos);
  // The failed item is not linked, and the handle refuses to go on.
  EXPECT_EQ(item->next, 0u);
  EXPECT_EQ(mem.create_item<CounterItem>(), nullptr);
  EXPECT_EQ(mem.commit(), -1);
}

TEST_F(FileMapMem, ResetStartsAFreshMemoryWithZeroedItems) {
  {
    AceFileMapMem mem(base().c_str(), 64);
    auto* a = mem.create_item<CounterItem>();
    a->signature = tag("AIDCN");
    a->value = 0xDEADBEEF;
    EXPECT_TRUE(succeeded(mem.commit()));
    // The reset comes after a successful commit, so without it the next handle would attach to the
    // old item.
    mem.reset();
    EXPECT_EQ(mem.header()->signature, tag(""));
  }
  AceFileMapMem mem(base().c_str(), 64);
  EXPECT_EQ(mem.attached(), 0u);
  EXPECT_EQ(mem.free_offset(), 14u);
  auto* a = mem.create_item<CounterItem>(8);
  ASSERT_NE(a, nullptr);
  // The new item lands on the bytes that held 0xDEADBEEF, so the zero fields below show that
  // creation clears the item rather than relying on a fresh file.
  EXPECT_EQ(mem.current_item(), 14u);  // the old item's place
  EXPECT_EQ(a->next, 0u);
  EXPECT_EQ(a->signature, 0u);
  EXPECT_EQ(a->value, 0u);
}

TEST_F(FileMapMem, VerboseTraceNamesMappingsAndTheLastItem) {
  CaptureDefault capture;
  // Tracing is switched on before the memory is constructed because the mapping line is written
  // during construction.
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  {
    AceFileMapMem mem(base().c_str(), 64);
    EXPECT_TRUE(succeeded(mem.create_item<CounterItem>()));
    EXPECT_TRUE(succeeded(mem.commit()));
  }
  // The trace level is global, so it is put back to 0 for the tests that follow in the same
  // process.
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  std::string all = capture.all();
  EXPECT_NE(all.find("[IU_VERBOSE] Instant file mapped shared memory (" + chunk(0) +
                     ") virtual start address "),
            std::string::npos)
      << all;
  EXPECT_NE(all.find(" with 64 units\n"), std::string::npos) << all;
  EXPECT_NE(all.find("[IU_VERBOSE] Last instant structure at 14\n"), std::string::npos) << all;
}

TEST_F(FileMapMem, RefusesBadFirstSizes) {
  // A first chunk must be a power of two and large enough for the header: 8 units is a power of
  // two but less than the 14 the header needs, while 100 and 1000 are no powers of two. 16 is
  // accepted by other tests.
  for (uint32_t units : {0u, 8u, 100u, 1000u}) {
    EXPECT_NE(open_error(base(), units).find("Invalid first chunk size"), std::string::npos)
        << units;
  }
  // The size is checked before any file is made, so a refused call leaves no chunk 0 behind.
  EXPECT_FALSE(std::filesystem::exists(chunk(0)));
}

// A chunk 0 that another layout initialised is refused before anything sizes or maps it, and
// its file stays as it was.
TEST_F(FileMapMem, RefusesForeignHeaders) {
  struct Case {
    const char* name;
    off_t at;  // byte to overwrite, or -1
    uint32_t value;
    off_t truncate_to;  // -1: keep the length
    uint32_t open_units;
    const char* message;
  };
  // The memory is created with 256 = 2^8 units, hence 8 in the top byte. Each case changes one
  // field and keeps the others valid, so the message names that field.
  const uint32_t version = (8u << 24) | (2u << 16);
  // Bytes 8 and 12 are the version word and the bump pointer. The expected length comes from the
  // header, not the caller: 2^8 units of 4 bytes are 1024 even when opened with 64. A bump pointer
  // of 0xFFFFFF00 plus 256 units is 2^32, just over the limit. Cut to 8 bytes, the file has no
  // version word left and the format counts as 0.
  const Case cases[] = {
      {"format", 8, version | 3, -1, 256, "format number 3, expected 2"},
      {"unit shift", 8, (8u << 24) | (3u << 16) | 2, -1, 256, "unit shift 3, expected 2"},
      {"first chunk too small", 8, (3u << 24) | (2u << 16) | 2, -1, 256,
       "first chunk of 2^3 units"},
      {"first chunk too large", 8, (32u << 24) | (2u << 16) | 2, -1, 256,
       "first chunk of 2^32 units"},
      // A size no shift can form is refused before it is formed.
      {"first chunk beyond any shift", 8, (255u << 24) | (2u << 16) | 2, -1, 256,
       "first chunk of 2^255 units"},
      {"truncated", -1, 0, 600, 256, "truncated to 600 of 1024 bytes"},
      {"truncated, opened with another size", -1, 0, 600, 64, "truncated to 600 of 1024 bytes"},
      {"bump pointer inside the header", 12, 3, -1, 256, "free offset 3 out of range"},
      {"bump pointer at the offset limit", 12, 0xFFFFFF00u, -1, 256,
       "free offset 4294967040 out of range"},
      {"header cut after the signature", -1, 0, 8, 256, "format number 0, expected 2"},
  };
  for (const auto& c : cases) {
    TempDir local;
    std::string b = local.file("m");
    std::string path = b + "#0.pls";
    {
      AceFileMapMem mem(b.c_str(), 256);
      mem.create_item<CounterItem>()->value = 5;
      EXPECT_TRUE(succeeded(mem.commit()));
    }
    if (c.at >= 0) pwrite_u32(path, c.at, c.value);
    if (c.truncate_to >= 0) {
      ASSERT_EQ(::truncate(path.c_str(), c.truncate_to), 0);
    }
    // Taken after the damage and before the open, so the comparison shows what the refused open
    // itself did to the file.
    std::string before = file_bytes(path);
    std::string error = open_error(b, c.open_units);
    EXPECT_EQ(error, std::string("Incompatible shared memory header!: Name: '") + path +
                         "' / Error: " + c.message)
        << c.name;
    EXPECT_EQ(file_bytes(path), before) << c.name;
  }
}

TEST_F(FileMapMem, RefusesLinksAndMissingDirectories) {
  std::string target = dir.file("elsewhere");
  // The link dangles on purpose: an open that followed it would create the target, which the
  // exists check below would notice.
  ASSERT_EQ(::symlink(target.c_str(), chunk(0).c_str()), 0);
  std::string error = open_error(base(), 64);
  EXPECT_EQ(
      error.rfind("Couldn't open file handle for shared memory!: Name: '" + chunk(0) + "'", 0), 0u)
      << error;
  EXPECT_FALSE(std::filesystem::exists(target));

  std::string missing = dir.file("no/such/dir/mem");
  EXPECT_EQ(open_error(missing, 64), "Couldn't open file handle for shared memory!: Name: '" +
                                         missing + "#0.pls' / Error: No such file or directory");
}

TEST_F(FileMapMem, RefusesAnotherUsersFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  { AceFileMapMem mem(base().c_str(), 64); }
  ASSERT_EQ(::chown(chunk(0).c_str(), 65534, 65534), 0);
  EXPECT_EQ(open_error(base(), 64), "Couldn't open file handle for shared memory!: Name: '" +
                                        chunk(0) + "' / Error: File is owned by another user");
  // A later chunk of another user is refused when it is first mapped.
  ASSERT_EQ(::chown(chunk(0).c_str(), 0, 0), 0);
  AceFileMapMem mem(base().c_str(), 64);
  // Chunk 1 is planted under another owner before the memory needs it. The open handle has mapped
  // only chunk 0, so the ownership check is met at expansion time.
  int fd = ::open(chunk(1).c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
  ::close(fd);
  EXPECT_THROW(mem.expand_chunk(1), AceException);
  // The chunk count stays as it was after the throw, so the failed chunk is not counted as mapped.
  EXPECT_EQ(mem.chunk_count(), 1u);
}

// A child process creates the memory and writes blocks across several chunks; the parent then
// attaches in its own mapping and reads the same items and data in the same order.
TEST_F(FileMapMem, ChildCreatesParentAttaches) {
  const std::string b = base();
  // The lambda's return value becomes the child's exit status: 0 for success, 1 if it found an
  // existing memory, 2 if the commit failed.
  ChildProcess child([&](ChildProcess&) {
    int rc = 1;
    {
      AceFileMapMem mem(b.c_str(), 16);
      if (mem.attached() == 0) {
        uint32_t offsets[20];
        for (uint32_t i = 0; i < 20; ++i) {
          // Sizes run 1, 4, 7 up to 58 units, 590 in all, which carries the data past the start of
          // chunk 5 at 496.
          offsets[i] = mem.alloc_bytes(4 * (i * 3 + 1), 4);
          auto* p = static_cast<uint32_t*>(mem.address_of(offsets[i], 4 * (i * 3 + 1)));
          for (uint32_t j = 0; j <= i * 3; ++j) p[j] = i * 1000 + j;
        }
        for (uint32_t i = 0; i < 20; ++i) {
          auto* item = mem.create_item<CounterItem>();
          item->signature = tag("AIDCN");
          // Items carry unit offsets and not pointers, since each process maps the chunks at
          // addresses of its own.
          item->value = offsets[i];
        }
        rc = mem.commit() == 0 ? 0 : 2;
      }
    }
    return rc;
  });
  ASSERT_EQ(child.wait(), 0);

  AceFileMapMem mem(b.c_str(), 16);
  ASSERT_EQ(mem.attached(), 1u);
  for (uint32_t i = 0; i < 20; ++i) {
    auto* item = mem.attach_item<CounterItem>();
    ASSERT_NE(item, nullptr) << i;
    auto* p = static_cast<uint32_t*>(mem.address_of(item->value, 4 * (i * 3 + 1)));
    ASSERT_NE(p, nullptr) << i;
    for (uint32_t j = 0; j <= i * 3; ++j) ASSERT_EQ(p[j], i * 1000 + j) << i << " " << j;
  }
  EXPECT_EQ(mem.commit(), 0);
  EXPECT_GT(mem.chunk_count(), 2u);
}

}  // namespace

namespace {

// A committed memory with one item and data in chunks 0 to 2; the unit offset of a 16-byte
// block in chunk 2.
uint32_t committed_over_three_chunks(const std::string& b) {
  AceFileMapMem mem(b.c_str(), 16);
  auto* item = mem.create_item<CounterItem>();
  item->signature = tag("AIDCN");
  mem.alloc_bytes(40, 4);  // chunk 1
  // The item moves on to 16, as three units do not fit behind the header, and the 40-byte block
  // ends at 29. Thirty more units would end at 59, past chunk 1's end at 48, so this block starts
  // at 48 in chunk 2.
  uint32_t far = mem.alloc_bytes(120, 4);
  EXPECT_EQ(mem.chunk_of(far), 2);
  item->value = far;
  EXPECT_EQ(mem.commit(), 0);
  return far;
}

TEST_F(FileMapMem, AdoptsTheFirstChunkSizeOfAValidHeader) {
  {
    AceFileMapMem mem(base().c_str(), 256);
    mem.create_item<CounterItem>()->signature = tag("AIDCN");
    ASSERT_EQ(mem.commit(), 0);
  }
  // Sizes below and above the real one are tried. The header's value must win, because every chunk
  // start is computed from it; with 16 instead of 256, stored offsets would resolve to the wrong
  // chunks.
  for (uint32_t units : {16u, 128u, 512u, 1u << 20}) {
    AceFileMapMem mem(base().c_str(), units);
    EXPECT_EQ(mem.attached(), 1u) << units;
    EXPECT_EQ(mem.first_units(), 256u) << units;
    EXPECT_EQ(mem.first_log2(), 8u) << units;
    EXPECT_NE(mem.attach_item<CounterItem>(), nullptr) << units;
    EXPECT_EQ(mem.commit(), 0) << units;
    EXPECT_EQ(std::filesystem::file_size(chunk(0)), 1024u) << units;
  }
}

// A chunk below the bump pointer holds allocated data: missing, short or not a plain file, it
// is refused when the memory is opened, and nothing is created or grown in its place.
TEST_F(FileMapMem, DamagedLaterChunksAreRefusedOnAttach) {
  struct Case {
    const char* name;
    // The damage functions are lambdas without captures, which convert to this plain function
    // pointer.
    void (*damage)(const std::string& path);
    const char* message;
  };
  const Case cases[] = {
      {"deleted", [](const std::string& p) { ::unlink(p.c_str()); },
       "Couldn't open file handle for shared memory!"},
      {"cut in half", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 64), 0); },
       "Couldn't create or open the shared memory!"},
      {"emptied", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 0), 0); },
       "Couldn't create or open the shared memory!"},
      {"a directory",
       [](const std::string& p) {
         ::unlink(p.c_str());
         ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
       },
       "Couldn't open file handle for shared memory!"},
      {"a symbolic link",
       [](const std::string& p) {
         // The link leads to the intact chunk file, so a refusal can only come from the link
         // itself.
         std::string moved = p + ".moved";
         ASSERT_EQ(::rename(p.c_str(), moved.c_str()), 0);
         ASSERT_EQ(::symlink(moved.c_str(), p.c_str()), 0);
       },
       "Couldn't open file handle for shared memory!"},
  };
  for (const auto& c : cases) {
    TempDir local;
    std::string b = local.file("m");
    committed_over_three_chunks(b);
    std::string path = b + "#1.pls";
    c.damage(path);
    struct stat before;
    // lstat examines the link rather than its target, so replacing or following it would show up
    // in the comparison afterwards.
    bool existed = ::lstat(path.c_str(), &before) == 0;
    std::string error = open_error(b, 16);
    EXPECT_EQ(error.rfind(std::string(c.message) + ": Name: '" + path + "'", 0), 0u)
        << c.name << ": " << error;
    struct stat after;
    ASSERT_EQ(::lstat(path.c_str(), &after) == 0, existed) << c.name;
    if (existed) {
      EXPECT_EQ(after.st_size, before.st_size) << c.name;
      EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    }
  }
}

// Damage that happens after a process attached is met by the first access into the chunk: an
// error line and no address, never zeros read as data and never an exception.
TEST_F(FileMapMem, DamagedChunkMetLaterIsReportedByTheAccess) {
  struct Case {
    const char* name;
    void (*damage)(const std::string& path);
  };
  const Case cases[] = {
      {"deleted", [](const std::string& p) { ::unlink(p.c_str()); }},
      {"cut in half", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 128), 0); }},
      {"a directory",
       [](const std::string& p) {
         ::unlink(p.c_str());
         ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
       }},
      {"a symbolic link",
       [](const std::string& p) {
         std::string moved = p + ".moved";
         ASSERT_EQ(::rename(p.c_str(), moved.c_str()), 0);
         ASSERT_EQ(::symlink(moved.c_str(), p.c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    TempDir local;
    std::string b = local.file("m");
    uint32_t far = committed_over_three_chunks(b);
    AceFileMapMem mem(b.c_str(), 16);
    ASSERT_EQ(mem.attached(), 1u) << c.name;
    // The order matters: the handle attaches first, while chunk 2 is whole and still unmapped, and
    // the damage follows. The other way round the open would be refused.
    ASSERT_LT(mem.chunk_count(), 3u) << c.name;  // chunk 2 not mapped yet
    std::string path = b + "#2.pls";
    struct stat before;
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    c.damage(path);
    CaptureDefault capture;
    void* p = nullptr;
    // address_of turns the failed mapping into a null result and a report line, whereas a direct
    // expand_chunk call throws.
    EXPECT_NO_THROW(p = mem.address_of(far, 120)) << c.name;
    EXPECT_EQ(p, nullptr) << c.name;
    EXPECT_NE(capture.all().find("ERROR in expand_chunk(k)"), std::string::npos)
        << c.name << capture.all();
    struct stat after;
    // Only a regular file can have been grown back. The cut chunk must stay at half its 256 bytes,
    // and a deleted one recreated at full size would fail here too.
    if (::lstat(path.c_str(), &after) == 0 && S_ISREG(after.st_mode)) {
      EXPECT_LT(after.st_size, before.st_size) << c.name << ": grown back";
    }
  }
}

TEST_F(FileMapMem, AddressesAreAlignedForTheirType) {
  AceFileMapMem mem(base().c_str(), 64);
  // Alignment 8 gives an even unit offset; the next unit is 4 bytes further and so suits 4-byte
  // types only. When no alignment is passed, the odd offset is accepted.
  uint32_t even = mem.alloc_bytes(64, 8);
  ASSERT_EQ(even % 2, 0u);
  EXPECT_NE(mem.address_of(even, 16, 8), nullptr);
  EXPECT_EQ(mem.address_of(even + 1, 8, 8), nullptr);
  EXPECT_NE(mem.address_of(even + 1, 8, 4), nullptr);
  EXPECT_NE(mem.address_of(even + 1, 8), nullptr);
}

// A refused chunk 0 is left exactly as it was: nothing grows, maps or writes it first.
TEST_F(FileMapMem, RefusedFirstChunkStaysAsItWas) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  uint32_t sign = tag("MEMAN");
  // The signature sits at byte 4, behind the zero next field, and the file ends before the version
  // word.
  std::string just_signature(8, '\0');
  std::memcpy(&just_signature[4], &sign, 4);
  // The explicit length of 4 keeps the zero byte, at which a plain C string would end.
  std::string bad_version = just_signature + std::string("\x02\x00\x05\x08", 4);
  const Case cases[] = {
      {"8 bytes with the signature", just_signature},
      {"unit shift 5", bad_version},
  };
  for (const auto& c : cases) {
    TempDir local;
    std::string b = local.file("m");
    FILE* f = std::fopen((b + "#0.pls").c_str(), "wb");
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    std::fclose(f);
    // Opened with 4096 units, chunk 0 would need 16384 bytes, so any growth ahead of the header
    // check would change the file.
    EXPECT_EQ(open_error(b, 4096).rfind("Incompatible shared memory header!", 0), 0u) << c.name;
    EXPECT_EQ(file_bytes(b + "#0.pls"), c.bytes) << c.name;
  }
}

TEST_F(FileMapMem, FirstChunkOfZerosIsInitialisedAFifoOrDirectoryRefused) {
  {
    FILE* f = std::fopen(chunk(0).c_str(), "wb");
    // A file of the full 4096 bytes but without a signature counts as not yet initialised, so the
    // handle becomes its creator instead of refusing it.
    std::string zeros(4096, '\0');
    std::fwrite(zeros.data(), 1, zeros.size(), f);
    std::fclose(f);
    AceFileMapMem mem(base().c_str(), 1024);
    EXPECT_EQ(mem.attached(), 0u);
    EXPECT_EQ(mem.free_offset(), 14u);
    EXPECT_EQ(mem.header()->signature, tag("MEMAN"));
  }
  TempDir local;
  std::string fifo = local.file("f");
  // Opening a FIFO can block until another process opens its other end, so this case also depends
  // on the refusal coming without a wait.
  ASSERT_EQ(::mkfifo((fifo + "#0.pls").c_str(), 0600), 0);
  EXPECT_EQ(open_error(fifo, 64), "Couldn't open file handle for shared memory!: Name: '" + fifo +
                                      "#0.pls' / Error: Not a regular file");
  std::string directory = local.file("d");
  ASSERT_EQ(::mkdir((directory + "#0.pls").c_str(), 0700), 0);
  EXPECT_EQ(open_error(directory, 64).rfind("Couldn't open file handle for shared memory!", 0), 0u);
}

// A creator that dies before it commits leaves a memory that the next process creates anew.
TEST_F(FileMapMem, CreationOfADeadCreatorIsRestarted) {
  struct Case {
    const char* name;
    int items;  // created before the death
  };
  const Case cases[] = {{"after the header", 0}, {"after one item", 1}, {"before commit", 3}};
  for (const auto& c : cases) {
    TempDir local;
    std::string b = local.file("m");
    ChildProcess creator([&](ChildProcess&) {
      AceFileMapMem mem(b.c_str(), 64);
      if (mem.attached() != 0) return 2;
      for (int i = 0; i < c.items; ++i) mem.create_item<CounterItem>()->signature = tag("AIDCN");
      ::_exit(0);  // dies without commit or destructors
      return 0;
    });
    ASSERT_EQ(creator.wait(), 0) << c.name;
    AceFileMapMem mem(b.c_str(), 64);
    EXPECT_EQ(mem.attached(), 0u) << c.name;
    // The items of the dead creator are dropped: the bump pointer is back behind the header, so
    // the new chain starts at the same offset.
    EXPECT_EQ(mem.free_offset(), 14u) << c.name;
    auto* item = mem.create_item<CounterItem>();
    ASSERT_NE(item, nullptr) << c.name;
    item->signature = tag("AIDCN");
    EXPECT_EQ(mem.commit(), 0) << c.name;
    AceFileMapMem reader(b.c_str(), 64);
    EXPECT_EQ(reader.attached(), 1u) << c.name;
    EXPECT_NE(reader.attach_item<CounterItem>(), nullptr) << c.name;
    EXPECT_EQ(reader.commit(), 0) << c.name;
  }
}

// Probes from a descriptor of its own. flock locks belong to the open file description, so a lock
// held by a handle in this same process conflicts as well. A lock gained by the probe goes away
// with the close. The path must exist, as any failure of flock reads as locked.
bool chunk0_locked(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return locked;
}

// The creator holds the lock from construction to commit, so no process attaches a half-made
// chain; the writer lock passes to the next process when its holder is killed.
TEST_F(FileMapMem, WriterLockSpansCreationAndDiesWithItsHolder) {
  const std::string b = base();
  ChildProcess creator([&](ChildProcess& self) {
    AceFileMapMem mem(b.c_str(), 64);
    mem.create_item<CounterItem>()->signature = tag("AIDCN");
    // The signals fix the order: the parent probes once before the commit and once after it.
    self.signal_parent();
    if (!self.wait_for_parent()) return 2;
    int rc = mem.commit();
    self.signal_parent();
    // The child stays alive while the parent probes again, so the lock is seen to be released by
    // the commit and not by the end of the process.
    self.wait_for_parent();
    return rc;
  });
  ASSERT_TRUE(creator.wait_for_child());
  EXPECT_TRUE(chunk0_locked(chunk(0)));
  creator.signal_child();
  ASSERT_TRUE(creator.wait_for_child());
  EXPECT_FALSE(chunk0_locked(chunk(0)));
  creator.signal_child();
  ASSERT_EQ(creator.wait(), 0);

  AceFileMapMem mem(b.c_str(), 64);
  ASSERT_EQ(mem.attached(), 1u);
  // Attaching leaves the writer lock free; a writer has to take it explicitly.
  EXPECT_FALSE(mem.holds_writer_lock());
  ChildProcess writer([&](ChildProcess& self) {
    AceFileMapMem child_mem(b.c_str(), 64);
    if (child_mem.lock_writer() != 0) return 2;
    self.signal_parent();
    // Holds the lock until the parent kills the process, so no destructor or unlock call runs.
    for (;;) self.wait_for_parent();
  });
  ASSERT_TRUE(writer.wait_for_child());
  // 1 means that another holder has the lock, 0 that it was taken.
  EXPECT_EQ(mem.try_lock_writer(), 1);
  EXPECT_EQ(writer.kill(), 128 + SIGKILL);
  // The kernel closes a killed process's descriptors and drops its flock with them, so no stale
  // lock needs clearing.
  EXPECT_EQ(mem.try_lock_writer(), 0);
  EXPECT_TRUE(mem.holds_writer_lock());
  {
    ChildProcess other([&](ChildProcess&) {
      AceFileMapMem child_mem(b.c_str(), 64);
      // The child can still open the memory while the parent holds the lock; only its own attempt
      // to take the lock reports 1.
      return child_mem.try_lock_writer();
    });
    EXPECT_EQ(other.wait(), 1);
  }
  mem.unlock_writer();
  {
    // The guard takes the lock on construction and gives it up at the end of its scope, which the
    // two probes show from outside the handle.
    AceFileMapWriterLock hold(&mem);
    EXPECT_EQ(hold.status(), 0);
    EXPECT_TRUE(chunk0_locked(chunk(0)));
  }
  EXPECT_FALSE(chunk0_locked(chunk(0)));
}

}  // namespace
