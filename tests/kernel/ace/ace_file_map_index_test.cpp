#include "kernel/ace/ace_file_map_index.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_snapshot.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

constexpr uint32_t kNone = AceFileMapIndex::kNone;

class FileMapIndex : public ::testing::Test {
 protected:
  std::string base() const { return dir.file("idx"); }
  TempDir dir;
};

TEST_F(FileMapIndex, CreatesItsItemsInOrderAndNumbersFromZero) {
  AceFileMapMem mem(base().c_str(), 1u << 12);
  AceFileMapIndex index(&mem);
  ASSERT_EQ(index.create(), 0);
  ASSERT_EQ(mem.commit(), 0);
  EXPECT_EQ(index.offsets().count(), 1u);
  EXPECT_EQ(index.append("alpha"), 0u);
  EXPECT_EQ(index.append(""), 1u);
  EXPECT_EQ(index.characters().count(), 7u);  // "alpha" and its NUL, then one NUL
  EXPECT_EQ(index.append("beta"), 2u);
  EXPECT_EQ(index.count(), 3u);

  AceFileMapMem other(base().c_str(), 1u << 12);
  const char* tags[] = {"ARRAR", "ARRAR", "ARRAR", "TREER", "IDXSH"};
  for (const char* t : tags) {
    auto* item = other.attach_item<AceFileMapIndexShare>();  // any 12-byte item
    (void)item;
    auto* at = static_cast<FileMapItem*>(other.address_of(other.current_item(), 8));
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->signature, static_cast<uint32_t>(magic_number(t))) << t;
  }
  AceFileMapMem reader_mem(base().c_str(), 1u << 12);
  AceFileMapIndex reader(&reader_mem);
  ASSERT_EQ(reader.load(), 0);
  EXPECT_EQ(reader_mem.commit(), 0);
  AceAttach arena;
  EXPECT_STREQ(reader.get_line(0, &arena), "alpha");
  EXPECT_STREQ(reader.get_line(1, &arena), "");
  EXPECT_EQ(reader.search("beta"), 2u);
}

TEST_F(FileMapIndex, SearchesAndLinesAtTheEdges) {
  AceFileMapMem mem(base().c_str(), 1u << 12);
  AceFileMapIndex index(&mem);
  ASSERT_EQ(index.create(), 0);
  EXPECT_EQ(index.search("x"), kNone);
  EXPECT_EQ(index.search_unsorted("x"), kNone);
  ASSERT_EQ(index.append("same"), 0u);
  ASSERT_EQ(index.append("other"), 1u);
  ASSERT_EQ(index.append("same"), 2u);
  struct Case {
    const char* s;
    uint32_t id;
  };
  const Case cases[] = {{nullptr, kNone}, {"never", kNone}, {"same", 0}, {"other", 1}, {"", kNone}};
  for (const auto& c : cases) {
    EXPECT_EQ(index.search(c.s), c.id) << (c.s ? c.s : "(null)");
    EXPECT_EQ(index.search_unsorted(c.s), c.id) << (c.s ? c.s : "(null)");
  }
  AceAttach arena;
  EXPECT_STREQ(index.get_line(2, &arena), "same");
  for (uint32_t id : {3u, 1000u, kNone}) {
    const char* line = index.get_line(id, &arena);
    ASSERT_NE(line, nullptr);
    EXPECT_STREQ(line, "") << id;
    char* copy = index.get_line_copy(id, &arena);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "") << id;
  }
  EXPECT_STREQ(index.get_line_copy(1, &arena), "other");
  EXPECT_STREQ(index.get_string_copy(0, &arena), "same");
}

// A string inside one block comes back as a pointer into the mapping, one across a block
// boundary as a copy; both read the same.
TEST_F(FileMapIndex, StringsAcrossBlocksAreCopied) {
  AceFileMapMem mem(base().c_str(), 1u << 14);
  AceFileMapIndex index(&mem);
  ASSERT_EQ(index.create(), 0);
  std::string filler(AceFileMapIndex::kCharBlock - 6, 'f');
  ASSERT_EQ(index.append(filler.c_str()), 0u);  // ends 5 characters before the boundary
  ASSERT_EQ(index.append("crossing"), 1u);
  ASSERT_EQ(index.append("inside"), 2u);
  AceAttach arena;
  uint32_t start = index.offsets().get(1);
  EXPECT_EQ(index.characters().get(start, 9), nullptr);
  const char* crossing = index.get_line(1, &arena);
  EXPECT_STREQ(crossing, "crossing");
  uint32_t inside_start = index.offsets().get(2);
  EXPECT_EQ(index.get_line(2, &arena), index.characters().get(inside_start, 7));
  EXPECT_STREQ(index.get_line(2, &arena), "inside");
  EXPECT_STREQ(index.get_line(0, &arena), filler.c_str());
  EXPECT_EQ(index.search("crossing"), 1u);
  EXPECT_EQ(index.search_unsorted("crossing"), 1u);
}

TEST_F(FileMapIndex, LoadNamesTheFailingStep) {
  struct Case {
    int arrays;  // array roots created before the memory was committed
    bool tree_root, share;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {0, false, false, {"strBuffer.load()"}},
      {1, false, false, {"offsArray.load()"}},
      {2, false, false, {"treeArr.load()", "searchTree.load()"}},
      {3,
       false,
       false,
       {"sharedRoot = mapMem->attach_item<AceFileMapTreeRoot>()", "searchTree.load()"}},
      {3, true, false, {"sharedItem = mapMem->attach_item<AceFileMapIndexShare>()"}},
  };
  for (const auto& c : cases) {
    TempDir local;
    std::string b = local.file("m");
    {
      AceFileMapMem mem(b.c_str(), 1u << 12);
      const char* tags[] = {"ARRAC", "ARRAL", "ARRAE"};
      for (int i = 0; i < c.arrays; ++i) {
        auto* root = mem.create_item<FileMapArrayRoot>();
        root->signature = static_cast<uint32_t>(magic_number("ARRAR"));
        root->type = static_cast<uint32_t>(magic_number(tags[i]));
      }
      if (c.tree_root) {
        auto* t = mem.create_item<AceFileMapTreeRoot>();
        t->signature = static_cast<uint32_t>(magic_number("TREER"));
        t->root = kNone;
      }
      ASSERT_EQ(mem.commit(), 0);
    }
    CaptureDefault capture;
    AceFileMapMem mem(b.c_str(), 1u << 12);
    AceFileMapIndex index(&mem);
    EXPECT_EQ(index.load(), -1) << c.arrays;
    std::string all = capture.all();
    EXPECT_NE(all.find("ace_filemap_struct:"), std::string::npos) << all;
    size_t at = 0;
    for (const auto& line : c.lines) {
      at = all.find("ERROR in " + line, at);
      EXPECT_NE(at, std::string::npos) << c.arrays << ": " << line << "\n" << all;
    }
  }
}

// Seeded random strings with repeats against a map of first ids, in the writer and in a
// second handle.
TEST_F(FileMapIndex, MatchesAMapOfFirstIds) {
  std::mt19937 rng(118);
  AceFileMapMem mem(base().c_str(), 1u << 12);
  AceFileMapIndex index(&mem);
  ASSERT_EQ(index.create(), 0);
  ASSERT_EQ(mem.commit(), 0);
  std::vector<std::string> texts;
  std::map<std::string, uint32_t> first;
  for (uint32_t i = 0; i < 6000; ++i) {
    std::string s;
    if (!texts.empty() && rng() % 5 == 0) {
      s = texts[rng() % texts.size()];
    } else {
      size_t n = rng() % (i % 500 == 0 ? 3000 : 12);
      for (size_t k = 0; k < n; ++k) s += static_cast<char>('a' + rng() % 4);
    }
    ASSERT_EQ(index.append(s.c_str()), i);
    texts.push_back(s);
    first.emplace(s, i);
  }
  AceFileMapMem other(base().c_str(), 1u << 12);
  AceFileMapIndex reader(&other);
  ASSERT_EQ(reader.load(), 0);
  for (auto* x : {&index, &reader}) {
    ASSERT_EQ(x->count(), texts.size());
    AceAttach arena;
    for (uint32_t i = 0; i < texts.size(); ++i) ASSERT_EQ(x->get_line(i, &arena), texts[i]) << i;
    for (const auto& [s, id] : first) ASSERT_EQ(x->search(s.c_str()), id) << s;
    for (uint32_t k = 0; k < 200; ++k) {
      const std::string& s = texts[rng() % texts.size()];
      ASSERT_EQ(x->search_unsorted(s.c_str()), first[s]) << s;
    }
    EXPECT_EQ(x->search("e"), kNone);
  }
}

// What a writer that died inside an append left behind: a string whose end offset was stored
// is completed by the next append; characters without their offset are written over.
TEST_F(FileMapIndex, NextAppendCompletesOrSkipsADeadWritersString) {
  struct Case {
    const char* name;
    bool offset_stored;
    bool tree_linked;
  };
  const Case cases[] = {{"characters only", false, false},
                        {"offset stored", true, false},
                        {"offset stored and in the tree", true, true}};
  for (const auto& c : cases) {
    TempDir local;
    std::string b = local.file("m");
    AceFileMapMem mem(b.c_str(), 1u << 12);
    AceFileMapIndex index(&mem);
    ASSERT_EQ(index.create(), 0);
    ASSERT_EQ(index.append("one"), 0u);
    // The dead writer's steps for "dead" as id 1, without the count.
    uint32_t start = index.offsets().get(1);
    ASSERT_EQ(index.characters().set(start, "dead", 5), 0);
    if (c.offset_stored) {
      ASSERT_EQ(index.offsets().set(2, start + 5), 0);
    }
    if (c.tree_linked) EXPECT_TRUE(succeeded(index.tree().insert("dead", 1u)));
    EXPECT_EQ(index.count(), 1u) << c.name;
    EXPECT_EQ(index.search("dead"), kNone) << c.name;

    uint32_t id = index.append("two");
    AceAttach arena;
    if (c.offset_stored) {
      EXPECT_EQ(id, 2u) << c.name;
      EXPECT_EQ(index.search("dead"), 1u) << c.name;
      EXPECT_STREQ(index.get_line(1, &arena), "dead") << c.name;
    } else {
      EXPECT_EQ(id, 1u) << c.name;
      EXPECT_EQ(index.search("dead"), kNone) << c.name;
    }
    EXPECT_STREQ(index.get_line(id, &arena), "two") << c.name;
    EXPECT_EQ(index.search("two"), id) << c.name;
    EXPECT_EQ(index.search("one"), 0u) << c.name;
  }
}

// The end of the last published string is where the next one starts; damaged to lie beyond
// the characters, it is refused instead of followed (a write far out, a count of billions).
TEST_F(FileMapIndex, AppendRefusesAnEndBeyondTheCharacters) {
  AceFileMapMem mem(base().c_str(), 1u << 12);
  AceFileMapIndex index(&mem);
  ASSERT_EQ(index.create(), 0);
  ASSERT_EQ(index.append("one"), 0u);
  uint32_t characters = index.characters().count();
  for (uint32_t end : {characters + 1, characters + 100000, 0xFFFF0000u}) {
    ASSERT_EQ(index.offsets().set(1, end), 0);
    CaptureDefault capture;
    EXPECT_EQ(index.append("two"), kNone) << end;
    EXPECT_NE(capture.all().find("ERROR in start <= strBuffer.count()"), std::string::npos)
        << capture.all();
    EXPECT_EQ(index.characters().count(), characters) << end;
    EXPECT_EQ(index.count(), 1u) << end;
  }
  // The end repaired, appends go on where they belong.
  ASSERT_EQ(index.offsets().set(1, characters), 0);
  EXPECT_EQ(index.append("two"), 1u);
  AceAttach arena;
  EXPECT_STREQ(index.get_line(1, &arena), "two");
}

// A string whose search-tree entry cannot be made is not published: a reader would see an id
// that search never finds.
TEST_F(FileMapIndex, AppendPublishesNothingWhenTheTreeInsertFails) {
  AceFileMapMem mem(base().c_str(), 1u << 12);
  AceFileMapIndex index(&mem);
  ASSERT_EQ(index.create(), 0);
  ASSERT_EQ(index.append("m"), 0u);
  ASSERT_EQ(index.append("c"), 1u);
  // The root's right link points at no node: inserting a greater key meets the damage.
  AceFileMapTreeNode* root = index.tree().node(index.tree().root());
  ASSERT_NE(root, nullptr);
  root->right = 999999;
  {
    CaptureDefault capture;
    EXPECT_EQ(index.append("x"), kNone);
    EXPECT_NE(capture.all().find("searchTree.insert"), std::string::npos) << capture.all();
  }
  EXPECT_EQ(index.count(), 2u);
  EXPECT_EQ(index.search("x"), kNone);
  AceAttach arena;
  EXPECT_STREQ(index.get_line(2, &arena), "");
  // While the tree cannot take the pending string, every append refuses.
  {
    CaptureDefault capture;
    EXPECT_EQ(index.append("a"), kNone);
  }
  EXPECT_EQ(index.count(), 2u);
  // Mended, the pending string is completed first, then the new one follows.
  root->right = kNone;
  EXPECT_EQ(index.append("a"), 3u);
  EXPECT_EQ(index.count(), 4u);
  EXPECT_EQ(index.search("x"), 2u);
  EXPECT_EQ(index.search("a"), 3u);
  EXPECT_STREQ(index.get_line(2, &arena), "x");
}

// An index ordered otherwise: search and the tree use the derived comparison.
class CaseBlindIndex : public AceFileMapIndex {
 public:
  using AceFileMapIndex::AceFileMapIndex;
  int cmp(const char* s, uint32_t id) override {
    AceAttach local;
    return strcasecmp(s, get_string(id, &local));
  }
};

TEST_F(FileMapIndex, DerivedComparisonOrdersTheSearch) {
  AceFileMapMem mem(base().c_str(), 1u << 12);
  CaseBlindIndex index(&mem);
  ASSERT_EQ(index.create(), 0);
  ASSERT_EQ(index.append("Berlin"), 0u);
  ASSERT_EQ(index.append("athens"), 1u);
  ASSERT_EQ(index.append("BERLIN"), 2u);
  EXPECT_EQ(index.search("berlin"), 0u);
  EXPECT_EQ(index.search("ATHENS"), 1u);
  EXPECT_EQ(index.search_unsorted("BERLIN"), 2u);  // byte for byte
}

}  // namespace

namespace {

constexpr uint32_t kRecords = 1000000;
constexpr uint32_t kPerString = 100;  // one string per this many records
constexpr uint32_t kBatch = 1000;     // records between publications

uint32_t record(uint32_t i) {
  return i * 2654435761u ^ 0x5A5A5A5Au;
}
std::string text(uint32_t id) {
  return "s" + std::to_string(id * 7919u) + std::string(id % 23, 'x');
}

// The shared structures of one process, and the two limits its snapshot words carry.
struct Shared : AceSnapshotInterface {
  explicit Shared(AceFileMapMem* mem) : mem(mem), records(mem, 1024, kNone), index(mem) {}
  int create() { return records.create() || index.create() || share.create(mem, this); }
  int load() { return records.load() || index.load() || share.load(mem, this); }

  uint32_t snapshot_len() const override { return 2; }
  int create_snapshot(SnapshotIter* it) const override {
    it->append(const_cast<Shared*>(this)->records.count());
    it->append(const_cast<Shared*>(this)->index.count());
    return 2;
  }
  int activate_snapshot(SnapshotIter*) override { return 2; }
  int release_snapshot() override { return 0; }
  int clean_snapshot(SnapshotIter*) override { return 2; }

  AceFileMapMem* mem;
  AceFileMapArray<unsigned int> records;
  AceFileMapIndex index;
  AceSnapshotShare share;
};

// A writer: takes the lock and continues from what is published.
// A writer that reaches record `wait_at` waits there to be killed, so a parent kept off the
// processor cannot find it finished.
int write_all(const std::string& b, ChildProcess& self, uint32_t wait_at = kRecords) {
  AceFileMapMem mem(b.c_str(), 1u << 16);
  Shared s(&mem);
  if (mem.attached() != 1 || s.load() != 0 || mem.commit() != 0) return 2;
  if (mem.lock_writer() != 0 || s.index.recover() != 0) return 3;
  self.signal_parent();
  for (uint32_t i = s.records.count(); i < kRecords; ++i) {
    while (i >= wait_at) sched_yield();
    // A record appended but not yet in a published snapshot may be skipped by a kill: it is
    // written again with the same value.
    if (s.records.append(record(i)) != i) return 4;
    // Record i's string follows it; a dead writer may have published it already, or died
    // between the two.
    for (uint32_t id = s.index.count(); id <= i / kPerString; ++id)
      if (s.index.append(text(id).c_str()) != id) return 5;
    if (i % kBatch == kBatch - 1 || i + 1 == kRecords) s.share.publish();
  }
  return 0;
}

// A reader: every record and string below the published limits matches its generator, and
// the limits never go back.
int read_all(const std::string& b, ChildProcess& self) {
  AceFileMapMem mem(b.c_str(), 1u << 16);
  Shared s(&mem);
  if (mem.attached() != 1 || s.load() != 0 || mem.commit() != 0) return 2;
  self.signal_parent();
  std::mt19937 rng(static_cast<uint32_t>(getpid()));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);  // hang guard
  uint32_t seen_records = 0, seen_strings = 0;
  AceAttach arena;
  while (seen_records < kRecords) {
    if (std::chrono::steady_clock::now() > deadline) return 3;
    Snapshot* snap = s.share.copy();
    if (!snap) return 4;
    uint32_t nr = snap->items[0], ns = snap->items[1];
    s.share.discard(snap);
    if (nr < seen_records || ns < seen_strings) return 5;
    if (nr > kRecords || ns > (nr + kPerString - 1) / kPerString + 1) return 6;
    for (uint32_t i = seen_records; i < nr; ++i)
      if (s.records.get(i) != record(i)) return 7;
    for (int k = 0; k < 64 && nr > 0; ++k) {
      uint32_t i = rng() % nr;
      if (s.records.get(i) != record(i)) return 8;
    }
    for (uint32_t id = seen_strings; id < ns; ++id) {
      if (s.index.get_line(id, &arena) != text(id)) return 9;
      if (s.index.search(text(id).c_str()) != id) return 10;
    }
    if (ns > 0) {
      uint32_t id = rng() % ns;
      if (s.index.search(text(id).c_str()) != id) return 11;
    }
    seen_records = nr;
    seen_strings = ns;
  }
  return 0;
}

// Writers are killed at random moments while three readers check everything published; each
// new writer takes the lock and continues. No reader sees a torn or wrong value, and nothing
// published before a kill is lost.
TEST_F(FileMapIndex, KilledWritersNeverTearWhatReadersSee) {
  const std::string b = base();
  AceFileMapMem mem(b.c_str(), 1u << 16);
  Shared s(&mem);
  ASSERT_EQ(s.create(), 0);
  ASSERT_EQ(mem.commit(), 0);
  std::vector<std::unique_ptr<ChildProcess>> readers;
  for (int r = 0; r < 3; ++r) {
    readers.push_back(
        std::make_unique<ChildProcess>([&](ChildProcess& self) { return read_all(b, self); }));
    ASSERT_TRUE(readers.back()->wait_for_child());
  }
  std::mt19937 rng(20);
  constexpr uint32_t kKills = 10;
  uint32_t kills = 0;
  while (kills < kKills) {
    // Each writer stops at a share of what is left, so however far it runs before the kill
    // (a parent kept off the processor finds it waiting there), every kill still finds
    // records to write: with k kills to go (this one too) the remainder shrinks by at most a
    // factor k / (k + 1), so it never falls below kRecords / 11. The share (at least
    // kRecords / 11) is wider than the random distance below, so the kill mostly comes at a
    // random point of the writing.
    const uint32_t count = s.records.count();
    const uint32_t wait_at = count + (kRecords - count) / (kKills - kills + 1);
    ChildProcess writer([&](ChildProcess& self) { return write_all(b, self, wait_at); });
    ASSERT_TRUE(writer.wait_for_child());
    Snapshot* before = s.share.copy();
    uint32_t published = before->items[0], strings = before->items[1];
    s.share.discard(before);
    // Kill once the writer has gone a random distance past what was published, or once it
    // waits at its stop: a writer that ran ahead before this snapshot may have published up
    // to there already.
    const uint32_t target =
        std::min<uint32_t>(wait_at, published + 1 + static_cast<uint32_t>(rng() % 40000));
    while (s.records.count() < target && !writer.finished()) sched_yield();
    if (writer.finished()) {
      ADD_FAILURE() << "writer ended with " << writer.wait() << " at " << s.records.count();
      break;
    }
    ASSERT_EQ(writer.kill(), 128 + SIGKILL);
    ++kills;
    Snapshot* after = s.share.copy();
    EXPECT_GE(after->items[0], published);
    EXPECT_GE(after->items[1], strings);
    s.share.discard(after);
  }
  EXPECT_EQ(kills, kKills);
  ChildProcess last([&](ChildProcess& self) { return write_all(b, self); });
  EXPECT_EQ(last.wait(), 0);
  for (auto& r : readers) EXPECT_EQ(r->wait(), 0);
  ASSERT_EQ(s.records.count(), kRecords);
  for (uint32_t i = 0; i < kRecords; ++i) ASSERT_EQ(s.records.get(i), record(i)) << i;
  ASSERT_EQ(s.index.count(), kRecords / kPerString);
  AceAttach arena;
  for (uint32_t id = 0; id < kRecords / kPerString; ++id)
    ASSERT_EQ(s.index.get_line(id, &arena), text(id)) << id;
}

}  // namespace
