/*
 * Checks the part of a base kept in a file map: a counter for record ids, a journal that leads
 * from block ids to the first record and deletion of each block, and a list of deletions with a
 * tree for finding them. Most tests create it through the fixture, which also holds the writer
 * lock, then change it and compare its answers with fixed cases or a plain model. An activated
 * snapshot sets the upper limits and set_from_limit the lower ones; make_delset and
 * get_num_records work between the two. Other tests map the same file again, here or in a child
 * process, to check loading, refused files and what one writer leaves to the next.
 */
#include "kernel/dast/instant/dast_instant_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_tracer.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/quiet_reporter.h"
#include "testing/snapshot_words.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

// Serves as the failure value of calls that return an id and also as the value of an open upper
// limit.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kFirst = 100;
using Item = DastInstantBaseExt::JournalItem;

// A base extension over a fresh memory; the test holds the writer lock as the base would.
struct Fixture {
  explicit Fixture(uint32_t first = kFirst)
      : base(dir.file("base")), mem(base.c_str(), 1u << 14), ext(&mem, first) {
    EXPECT_EQ(mem.attached(), 0u);
    EXPECT_EQ(ext.create(), 0);
    EXPECT_EQ(mem.commit(), 0);
    EXPECT_EQ(mem.lock_writer(), 0);
  }
  ~Fixture() { mem.unlock_writer(); }
  // The member order matters: the path comes from dir, mem maps that path and ext is built on mem.
  // Destruction runs the other way, so the directory goes last.
  TempDir dir;
  std::string base;
  AceFileMapMem mem;
  DastInstantBaseExt ext;
};

// The ids lie in the caller's arena and are copied into the vector. A negative count marks the
// test as failed but lets it go on with an empty result.
std::vector<uint32_t> ids_of(const DastInfoList& set, AceAttach* arena) {
  uint32_t* ids = nullptr;
  int n = set.get_single(&ids, arena);
  EXPECT_GE(n, 0);
  return n > 0 ? std::vector<uint32_t>(ids, ids + n) : std::vector<uint32_t>();
}

TEST(DastInstantBaseExt, FirstRecordIdAndItsSnapshot) {
  Fixture f;
  // Before an id is handed out the greatest one reads as 100 - 1 = 99, which makes the number of
  // records 0.
  EXPECT_EQ(f.ext.get_max_record_id(), kFirst - 1);
  EXPECT_EQ(f.ext.get_num_records(), 0u);
  EXPECT_EQ(f.ext.get_next_record_id(), kFirst);
  auto snap = take_snapshot(f.ext);
  // The snapshot holds the record limit and then the deletion limit, both exclusive: 100 is handed
  // out, so the first word is 101, and nothing is deleted, so the second is 0.
  EXPECT_EQ(snap->items[0], kFirst + 1);
  EXPECT_EQ(snap->items[1], 0u);
  // This id, 101, comes after the snapshot. While the snapshot is active the greatest id is 100
  // and one record counts; after the release both do.
  EXPECT_EQ(f.ext.get_next_record_id(), kFirst + 1);
  activate_snapshot(f.ext, snap.get());
  EXPECT_EQ(f.ext.to_record_id(), kFirst + 1);
  EXPECT_EQ(f.ext.get_max_record_id(), kFirst);
  EXPECT_EQ(f.ext.get_num_records(), 1u);
  EXPECT_EQ(f.ext.release_snapshot(), 0);
  EXPECT_EQ(f.ext.get_num_records(), 2u);
}

TEST(DastInstantBaseExt, JournalKeepsOneAscendingItemPerBlock) {
  Fixture f;
  // The result is the position of the block's item. A second diff of block 5 returns 0 again and
  // leaves the item's first record id at 100, as the lookups below show.
  EXPECT_EQ(f.ext.update_journal(5, 100, 0), 0);
  EXPECT_EQ(f.ext.update_journal(5, 101, 0), 0);  // a second diff of the block
  EXPECT_EQ(f.ext.update_journal(9, 102, 1), 1);
  EXPECT_EQ(f.ext.get_journal_size(), 2u);
  CaptureDefault capture;
  // A smaller block id would break every binary search over the journal.
  EXPECT_EQ(f.ext.update_journal(7, 103, 1), -1);
  EXPECT_NE(capture.all().find("journal block 7 (record 103) after block 9 (record 102)"),
            std::string::npos)
      << capture.all();
  // Block 11 alone would be in order, but the last item starts at record 102, so 101 is refused
  // and the journal keeps its two items.
  EXPECT_EQ(f.ext.update_journal(11, 101, 1), -1);  // a record id going back
  EXPECT_EQ(f.ext.get_journal_size(), 2u);
  EXPECT_EQ(f.ext.update_journal(int64_t{1} << 40, 103, 1), 2);

  struct Case {
    int64_t block;
    bool found;
    int64_t block_id;
    uint32_t from;
  };
  // A lookup finds the first item whose block id is not below the one asked for: block 6 leads to
  // block 9 and its record 102. Past the last item there is nothing to find, and the from-record
  // id is kNone.
  const Case cases[] = {{-(int64_t{1} << 40), true, 5, 100},
                        {0, true, 5, kNone},  // block 0 has no from-record id
                        {5, true, 5, 100},
                        {6, true, 9, 102},
                        {9, true, 9, 102},
                        {10, true, int64_t{1} << 40, 103},
                        // Low 32 bits 0: found only by a full 64-bit comparison.
                        {(int64_t{1} << 40) + 1, false, 0, kNone}};
  for (const auto& c : cases) {
    Item item{};
    EXPECT_EQ(f.ext.get_journal_item(c.block, &item), c.found) << c.block;
    if (c.found) EXPECT_EQ(item.blockId, c.block_id) << c.block;
    EXPECT_EQ(f.ext.get_from_record_id(c.block), c.from) << c.block;
  }
  // The reverse lookup takes the last item that starts at or before the record: 101 belongs to
  // block 5, which starts at 100, because block 9 starts at 102. Records before 100 have no block.
  const std::pair<uint32_t, int64_t> blocks[] = {{0, DastInstantBaseExt::kNoBlock},
                                                 {99, DastInstantBaseExt::kNoBlock},
                                                 {100, 5},
                                                 {101, 5},
                                                 {102, 9},
                                                 {500, int64_t{1} << 40}};
  for (const auto& [record, block] : blocks) EXPECT_EQ(f.ext.get_block_id(record), block) << record;
}

TEST(DastInstantBaseExt, WritersNeedTheLock) {
  Fixture f;
  f.mem.unlock_writer();
  CaptureDefault capture;
  EXPECT_EQ(f.ext.update_journal(1, 100, 0), -1);
  EXPECT_EQ(f.ext.append_deletion(5), kNone);
  EXPECT_NE(capture.all().find("holds_writer_lock"), std::string::npos) << capture.all();
  EXPECT_EQ(f.ext.get_journal_size(), 0u);
  EXPECT_EQ(f.ext.get_next_delete_id(), 0u);
  // Record ids are handed out by compare-and-swap: safe without the lock.
  EXPECT_EQ(f.ext.get_next_record_id(), kFirst);
  // Taken again because the fixture's destructor unlocks.
  EXPECT_EQ(f.mem.lock_writer(), 0);
}

TEST(DastInstantBaseExt, FromLimitsAndHiddenRecords) {
  Fixture f;
  AceAttach arena;
  for (int i = 0; i < 4; ++i) EXPECT_SETUP(f.ext.get_next_record_id());  // 100..103
  // Both items carry deletion position 0, so the two deletions below count from either block. One
  // deletes id 7, which lies below the first instant record id, the other the instant record 101.
  ASSERT_EQ(f.ext.update_journal(3, 100, 0), 0);
  ASSERT_EQ(f.ext.update_journal(4, 102, 0), 1);
  ASSERT_EQ(f.ext.append_deletion(7), 0u);
  ASSERT_EQ(f.ext.append_deletion(101), 1u);
  auto snap = take_snapshot(f.ext);
  activate_snapshot(f.ext, snap.get());
  struct Case {
    int64_t block;
    uint32_t from_record, from_delete;
    std::vector<uint32_t> hidden;
    uint32_t records;
  };
  // From block 4 the records 100 and 101 are hidden because they lie before the limit, and 7 and
  // 101 because they are deleted; 101 appears once. The record count ignores deletions: from block
  // 0 it is 4 although 101 is deleted, from block 4 it is 104 - 102 = 2.
  const Case cases[] = {{0, 100, 0, {7, 101}, 4},
                        {3, 100, 0, {7, 101}, 4},
                        {4, 102, 0, {7, 100, 101}, 2},
                        // Beyond the journal: every instant record hidden, no deletion counts.
                        {5, 104, 2, {100, 101, 102, 103}, 0}};
  for (const auto& c : cases) {
    // Each call replaces the limits of the previous case, and it has to come first, since the
    // three checks after it depend on those limits.
    EXPECT_EQ(f.ext.set_from_limit(c.block), c.from_record) << c.block;
    EXPECT_EQ(f.ext.from_delete_id(), c.from_delete) << c.block;
    EXPECT_EQ(ids_of(f.ext.make_delset(&arena), &arena), c.hidden) << c.block;
    EXPECT_EQ(f.ext.get_num_records(), c.records) << c.block;
  }
}

TEST(DastInstantBaseExt, EmptyDelsetFromBlockZero) {
  Fixture f;
  AceAttach arena;
  EXPECT_SETUP(f.ext.get_next_record_id());
  auto snap = take_snapshot(f.ext);
  activate_snapshot(f.ext, snap.get());
  EXPECT_EQ(f.ext.set_from_limit(0), kFirst);
  DastInfoList hidden = f.ext.make_delset(&arena);
  // A list that hides nothing must be empty and not unrestricted; the two states are different and
  // are checked apart.
  EXPECT_FALSE(hidden.is_unrestricted());
  EXPECT_TRUE(hidden.is_empty());
}

// Without a snapshot the published deletion count bounds the set, never the open limit.
TEST(DastInstantBaseExt, OpenStateUsesThePublishedCounts) {
  Fixture f;
  AceAttach arena;
  EXPECT_SETUP(f.ext.get_next_record_id());
  EXPECT_SETUP(f.ext.get_next_record_id());
  EXPECT_SETUP(f.ext.append_deletion(3));
  EXPECT_SETUP(f.ext.append_deletion(100));
  EXPECT_EQ(f.ext.to_delete_id(), kNone);
  EXPECT_EQ(ids_of(f.ext.make_delset(&arena), &arena), (std::vector<uint32_t>{3, 100}));
  EXPECT_EQ(f.ext.get_num_records(), 2u);
  // With an empty journal, block 99 lies beyond it and both lower limits move to the current ends,
  // record 102 and deletion 2. The deletion of 3 therefore no longer counts, while 100 and 101 are
  // hidden as records before the limit.
  EXPECT_EQ(f.ext.set_from_limit(99), kFirst + 2);  // no journal: all hidden
  EXPECT_EQ(ids_of(f.ext.make_delset(&arena), &arena), (std::vector<uint32_t>{100, 101}));
}

// Random journals and deletions against a plain model of the same rules.
TEST(DastInstantBaseExt, RandomJournalsMatchAPlainModel) {
  // The seeds are fixed, so a failing run can be repeated.
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    Fixture f;
    std::mt19937 rng(seed);
    std::vector<Item> journal;
    std::vector<uint32_t> deleted;
    std::set<uint32_t> deleted_set;
    uint32_t last = kFirst - 1;
    // Starts between -50 and 49, so the ascending block ids can pass through 0, which has a rule
    // of its own.
    int64_t block = static_cast<int64_t>(rng() % 100) - 50;
    QuietReporter quiet;
    for (int step = 0; step < 300; ++step) {
      uint32_t op = rng() % 10;
      // Of ten draws, five add a diff to the journal, four try a deletion and one tries a journal
      // entry that goes back and must be refused.
      if (op < 5) {
        block += rng() % 3;  // 0: another diff of the same block
        uint32_t record = f.ext.get_next_record_id();
        // The model's last id moves on inside the assertion, which evaluates its arguments once.
        ASSERT_EQ(record, ++last);
        uint32_t del = f.ext.get_next_delete_id();
        int64_t got = f.ext.update_journal(block, record, del);
        // The model adds an item only for a new block, so an item keeps the record and deletion
        // ids of the block's first diff.
        if (journal.empty() || journal.back().blockId != block)
          journal.push_back({block, record, del});
        ASSERT_EQ(got, static_cast<int64_t>(journal.size()) - 1);
      } else if (op < 9) {
        // Draws from 1 to the last id handed out, so ids below 100 are deleted as well as instant
        // ones. An id already deleted is skipped, which keeps the list free of duplicates and
        // makes the next position equal to its size.
        uint32_t id = 1 + rng() % last;
        if (f.ext.has_deletion(id) != deleted_set.count(id)) FAIL() << id;
        if (deleted_set.count(id)) continue;
        ASSERT_EQ(f.ext.append_deletion(id), deleted.size());
        deleted.push_back(id);
        deleted_set.insert(id);
      } else if (!journal.empty()) {
        // The block id is 1 to 4 below the last one. The model isn't touched, so a refused call
        // that changed the journal would show up in the size check below.
        ASSERT_EQ(f.ext.update_journal(journal.back().blockId - 1 - rng() % 4, last, 0), -1);
      }
    }
    ASSERT_EQ(f.ext.get_journal_size(), journal.size());
    auto lower = [&](int64_t b) {
      return std::lower_bound(journal.begin(), journal.end(), b,
                              [](const Item& i, int64_t v) { return i.blockId < v; });
    };
    // Runs from 3 below the first block to 3 above the last, so both ends of the search are
    // covered as well as the gaps between items.
    for (int64_t b = journal.front().blockId - 3; b <= block + 3; ++b) {
      auto it = lower(b);
      Item item{};
      ASSERT_EQ(f.ext.get_journal_item(b, &item), it != journal.end()) << b;
      if (it != journal.end()) EXPECT_EQ(item.blockId, it->blockId);
      // Block 0 has no from-record id even where the item lookup finds something for it.
      uint32_t from = b == 0 || it == journal.end() ? kNone : it->nextRecordId;
      EXPECT_EQ(f.ext.get_from_record_id(b), from) << b;
    }
    for (uint32_t r = 0; r <= last + 2; ++r) {
      // Finds the first item that starts after the record; the one before it owns the record. If
      // there is none before it, the record has no block.
      auto it = std::upper_bound(journal.begin(), journal.end(), r,
                                 [](uint32_t v, const Item& i) { return v < i.nextRecordId; });
      int64_t expected = it == journal.begin() ? DastInstantBaseExt::kNoBlock : (it - 1)->blockId;
      ASSERT_EQ(f.ext.get_block_id(r), expected) << r;
      ASSERT_EQ(f.ext.has_deletion(r), deleted_set.count(r) == 1) << r;
    }
    // Hidden records under a snapshot, for from-limits at every block.
    auto snap = take_snapshot(f.ext);
    activate_snapshot(f.ext, snap.get());
    for (int64_t b = journal.front().blockId - 2; b <= block + 2; ++b) {
      uint32_t from_record, from_delete;
      auto it = lower(b);
      // Block 0 sets the limits at the start, so no record is hidden by position and all deletions
      // count. A block beyond the journal sets them at the end, which hides all instant records
      // and leaves no deletion to count.
      if (b == 0) {
        from_record = kFirst;
        from_delete = 0;
      } else if (it != journal.end()) {
        from_record = it->nextRecordId;
        from_delete = it->nextDeleteId;
      } else {
        from_record = last + 1;
        from_delete = static_cast<uint32_t>(deleted.size());
      }
      ASSERT_EQ(f.ext.set_from_limit(b), from_record);
      // A set, because a record can be both deleted and before the limit; it also gives the
      // ascending order in which make_delset returns its ids.
      std::set<uint32_t> hidden(deleted.begin() + from_delete, deleted.end());
      for (uint32_t r = kFirst; r < from_record; ++r) hidden.insert(r);
      AceAttach arena;
      EXPECT_EQ(ids_of(f.ext.make_delset(&arena), &arena),
                std::vector<uint32_t>(hidden.begin(), hidden.end()))
          << "seed " << seed << " block " << b;
      // Counts from the lower limit up to the snapshot's limit, last + 1, with deleted records
      // included.
      EXPECT_EQ(f.ext.get_num_records(), last + 1 - std::max(from_record, kFirst));
    }
  }
}

TEST(DastInstantBaseExt, VerboseLines) {
  Fixture f;
  EXPECT_SETUP(f.ext.get_next_record_id());
  Snapshot words(2);
  CaptureDefault capture;
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  Snapshot* snap = &words;
  SnapshotIter create(snap);
  EXPECT_EQ(f.ext.create_snapshot(&create), 2);
  activate_snapshot(f.ext, snap);
  f.ext.set_from_limit(0);
  f.ext.release_snapshot();
  SnapshotIter it(snap);
  EXPECT_EQ(f.ext.clean_snapshot(&it), 2);
  // Set back after the last traced call, since the setting is made through a static function and
  // doesn't end with this test's objects.
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  // One id is handed out, so the record limit is 101 on create and activate. After release and
  // clean both limits print as 4294967295, the open value.
  std::string expected;
  for (const char* op : {"Create", "Activate"})
    expected += std::string("[IU_VERBOSE] ") + op + " DastInstantBaseExt::toRecordId = 101\n" +
                "[IU_VERBOSE] " + op + " DastInstantBaseExt::toDeleteId = 0\n";
  expected +=
      "[IU_VERBOSE] Blend DastInstantBaseExt::fromRecordId = 100 (no block id)\n"
      "[IU_VERBOSE] Blend DastInstantBaseExt::fromDeleteId = 0 (no block id)\n";
  for (const char* op : {"Release", "Clean"})
    expected += std::string("[IU_VERBOSE] ") + op +
                " DastInstantBaseExt::toRecordId = 4294967295\n" + "[IU_VERBOSE] " + op +
                " DastInstantBaseExt::toDeleteId = 4294967295\n";
  EXPECT_EQ(capture.all(), expected);
}

// A map whose chain does not hold the items in the creator's order, or whose first item is not
// "BCNTR", is refused with the map's message, and the object stays as after construction.
TEST(DastInstantBaseExt, LoadRefusesForeignChains) {
  TempDir dir;
  struct Case {
    const char* name;
    bool swap;  // the journal's array created before the control item; else only the control
    const char* message;
  };
  const Case cases[] = {{"other order", true, "Unexpected shared memory item signature.\n"},
                        {"cut short", false, "Trying to attach an item behind the last item"}};
  for (const auto& c : cases) {
    std::string base = dir.file(c.name);
    {
      AceFileMapMem mem(base.c_str(), 1u << 14);
      if (c.swap) {
        // With this array first in the chain, loading meets it where the control item should be,
        // although the extension's own items follow it.
        AceFileMapArray<Item> journal(&mem, 256, Item{});
        ASSERT_EQ(journal.create(), 0);
        DastInstantBaseExt ext(&mem, kFirst);
        ASSERT_EQ(ext.create(), 0);
      } else {
        auto* control = mem.create_item<DastInstantBaseExt::Control>();
        ASSERT_NE(control, nullptr);
        // The signature is set by hand so that the control item is accepted and loading goes on to
        // the journal, which isn't in the chain.
        control->signature = static_cast<uint32_t>(magic_number("BCNTR"));
      }
      ASSERT_EQ(mem.commit(), 0);
    }
    AceFileMapMem mem(base.c_str(), 1u << 14);
    ASSERT_EQ(mem.attached(), 1u) << c.name;
    DastInstantBaseExt ext(&mem, kFirst);
    CaptureDefault capture;
    EXPECT_EQ(ext.load(), -1) << c.name;
    EXPECT_NE(capture.all().find(c.message), std::string::npos) << c.name << capture.all();
    // After the refused load the object can still be asked: ids come back as kNone, the journal is
    // empty and no deletion is found.
    EXPECT_EQ(ext.get_next_record_id(), kNone) << c.name;
    EXPECT_EQ(ext.get_journal_size(), 0u);
    EXPECT_FALSE(ext.has_deletion(1));
    EXPECT_EQ(ext.last_record_id(), kNone);
  }
}

TEST(DastInstantBaseExt, DamagedTagIsRefused) {
  TempDir dir;
  std::string base = dir.file("damaged");
  {
    AceFileMapMem mem(base.c_str(), 1u << 14);
    DastInstantBaseExt ext(&mem, kFirst);
    ASSERT_EQ(ext.create(), 0);
    ASSERT_EQ(mem.commit(), 0);
    // The journal's root names another element type.
    auto* root = static_cast<FileMapArrayRoot*>(mem.address_of(mem.header()->next));
    ASSERT_NE(root, nullptr);
    // The first item of the chain is the control item, whatever the pointer's type says. Its next
    // offset leads to the journal's root.
    auto* control = reinterpret_cast<FileMapItem*>(root);
    root = static_cast<FileMapArrayRoot*>(mem.address_of(control->next, sizeof(FileMapArrayRoot)));
    ASSERT_NE(root, nullptr);
    // Flipping one bit is sure to give a type other than the stored one, while the rest of the
    // chain stays as created.
    root->type ^= 1;
  }
  AceFileMapMem mem(base.c_str(), 1u << 14);
  DastInstantBaseExt ext(&mem, kFirst);
  CaptureDefault capture;
  EXPECT_EQ(ext.load(), -1);
  EXPECT_NE(capture.all().find("Unexpected shared memory array type signature.\n"),
            std::string::npos)
      << capture.all();
  EXPECT_EQ(ext.get_next_record_id(), kNone);
}

// A writer that died between listing a deletion and entering it into the tree: the next writer
// enters it before its own, so the deletion is found again.
TEST(DastInstantBaseExt, NextWriterCompletesADeadWritersDeletion) {
  Fixture f;
  ASSERT_EQ(f.ext.append_deletion(3), 0u);
  {
    // The dead writer's handles: the chain up to the deletion list, appended to directly.
    AceFileMapMem mem(f.base.c_str(), 1u << 14);
    // Items are attached in the order in which they were created: control item, journal, deletion
    // list. The tree is left out, so the append below reaches the list alone.
    ASSERT_NE(mem.attach_item<DastInstantBaseExt::Control>(), nullptr);
    AceFileMapArray<Item> journal(&mem, 256, Item{});
    AceFileMapArray<unsigned int> deletions(&mem, 1024, kNone);
    ASSERT_EQ(journal.load(), 0);
    ASSERT_EQ(deletions.load(), 0);
    ASSERT_EQ(deletions.append(77u), 1u);
  }
  EXPECT_FALSE(f.ext.has_deletion(77));
  // The position is 2, because 77 keeps position 1 in the list although it wasn't yet in the tree.
  EXPECT_EQ(f.ext.append_deletion(5), 2u);
  for (uint32_t id : {3u, 77u, 5u}) EXPECT_TRUE(f.ext.has_deletion(id)) << id;
  AceAttach arena;
  // The result is sorted by id, while the list itself holds 3, 77, 5.
  EXPECT_EQ(ids_of(f.ext.make_delset(&arena), &arena), (std::vector<uint32_t>{3, 5, 77}));
}

// Created in the parent, attached in a child: the same answers, and each side sees the other's
// deletions at once, before any snapshot is published.
TEST(DastInstantBaseExt, SecondProcessSharesIdsJournalAndDeletions) {
  Fixture f;
  for (int i = 0; i < 3; ++i) EXPECT_SETUP(f.ext.get_next_record_id());
  ASSERT_EQ(f.ext.update_journal(2, 100, 0), 0);
  ASSERT_EQ(f.ext.append_deletion(42), 0u);
  f.mem.unlock_writer();
  const std::string base = f.base;
  ChildProcess child([&](ChildProcess& self) {
    AceFileMapMem mem(base.c_str(), 1u << 14);
    DastInstantBaseExt ext(&mem, kFirst);
    if (mem.attached() != 1 || ext.load() != 0 || mem.commit() != 0) return 1;
    if (ext.get_journal_size() != 1 || ext.get_from_record_id(2) != 100) return 2;
    if (!ext.has_deletion(42) || ext.has_deletion(43)) return 3;
    // The parent took 100 to 102, so the shared counter continues with 103. The lock isn't needed
    // for this, unlike for the deletion on the next line.
    if (ext.get_next_record_id() != 103) return 4;
    if (mem.lock_writer() != 0 || ext.append_deletion(7) != 1) return 5;
    mem.unlock_writer();
    // Signals only after deletion 7 is made and the lock is free, then waits until the parent has
    // added 55. Without this exchange either side could look before the other has written.
    self.signal_parent();
    if (!self.wait_for_parent()) return 6;
    // The parent's deletion, unpublished.
    return ext.has_deletion(55) ? 0 : 7;
  });
  ASSERT_TRUE(child.wait_for_child());
  EXPECT_TRUE(f.ext.has_deletion(7));
  EXPECT_EQ(f.ext.get_next_record_id(), 104u);
  ASSERT_EQ(f.mem.lock_writer(), 0);
  // Position 2, after 42 from this process and 7 from the child.
  EXPECT_EQ(f.ext.append_deletion(55), 2u);
  child.signal_child();
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
