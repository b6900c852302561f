// The QUADTREE method's instant update: the shared uncompressed quad tree (cells stored once,
// ancestors up to the root), its search, the writer lock, snapshots across processes, shared
// memory that lies, and a base that took random additions answering as the base rebuilt with
// them.

#include "kernel/dime/geo/dime_quadtree_method_extension.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dime/geo/dime_quadtree_method.h"
#include "kernel/tera/result/tera_result.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/snapshot_record.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

// The `n` ids a lookup left at `*ids`. The pointer goes by its address and is read here: as a
// value beside the lookup that sets it, it may be read before the lookup runs (a call's
// arguments are evaluated in no fixed order).
template <class Id>
std::vector<uint32_t> ids_of(int n, Id* const* ids) {
  return n > 0 && *ids ? std::vector<uint32_t>(*ids, *ids + n) : std::vector<uint32_t>{};
}

// An extension over a fresh memory: 5 built leaves, records from 10 on, leaf level 3.
struct Bare {
  explicit Bare(bool reverse = true, bool writer = true) {
    mem = std::make_unique<AceFileMapMem>(dir.file("q").c_str(), 1u << 16);
    ext = std::make_unique<DimeQuadTreeInstantExt>(
        DimeQuadTreeMethodExt::Setup{mem.get(), 5, 10, reverse, 4});
    EXPECT_EQ(ext->create(), 0);
    EXPECT_EQ(mem->commit(), 0);
    if (writer) EXPECT_EQ(mem->lock_writer(), 0);
  }
  static int64_t cell(int x, int y) { return DimeCord(x, y).get_index(3); }

  TempDir dir;
  std::unique_ptr<AceFileMapMem> mem;
  std::unique_ptr<DimeQuadTreeInstantExt> ext;
};

// The candidates of one result: text -> (quality, records).
std::map<std::string, std::pair<int, std::vector<uint32_t>>> cands_of(const TeraResult& r) {
  std::map<std::string, std::pair<int, std::vector<uint32_t>>> out;
  for (const TeraCandGroup* g = r.groups; g; g = g->next)
    for (const TeraCand* c = g->cands; c; c = c->next) {
      const uint32_t* ids = nullptr;
      const int n = c->get(&ids);
      out[c->shown_string()] = {g->qual, ids_of(n, &ids)};
    }
  return out;
}

TEST(DimeQuadTreeInstantExt, NewCellsStoreTheirMissingAncestorsOnce) {
  Bare b;
  InstQuadIndex& nodes = b.ext->node_index();
  InstQuadIndex& leaves = b.ext->leaf_index();
  // The root is there from the start.
  ASSERT_EQ(nodes.stored(), 1u);
  EXPECT_EQ(nodes.find(0), 0u);
  struct Case {
    int x, y;
    uint32_t record;
    uint32_t leaves_after, nodes_after;  // cells stored once the point is in
  };
  const Case cases[] = {
      {5, 3, 10, 1, 3},  // a new leaf and its two ancestors below the root
      {4, 3, 11, 2, 3},  // a sibling: the parent is there
      {5, 3, 12, 2, 3},  // a known cell: only a record
      {0, 7, 13, 3, 5},  // another quadrant: two new ancestors again
      {1, 6, 14, 4, 5}, {5, 3, 15, 4, 5},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(b.ext->append_item(c.record, Bare::cell(c.x, c.y)), 0) << c.record;
    EXPECT_EQ(leaves.stored(), c.leaves_after) << c.record;
    EXPECT_EQ(nodes.stored(), c.nodes_after) << c.record;
    for (int64_t a = dime_cell::parent(Bare::cell(c.x, c.y)); a > 0; a = dime_cell::parent(a))
      EXPECT_NE(nodes.find(a), InstQuadIndex::kNone) << a;
  }
  // Items continue the built leaves; one item per cell holds all its records.
  AceAttach arena;
  uint32_t* ids = nullptr;
  EXPECT_EQ(b.ext->get_item_id(10), 5);
  EXPECT_EQ(b.ext->get_item_id(13), 7);
  EXPECT_EQ(ids_of(b.ext->records_of(5, &ids, &arena), &ids), (std::vector<uint32_t>{10, 12, 15}));
  EXPECT_EQ(b.ext->get_num_items(), 4);
  DimeCord p;
  ASSERT_TRUE(b.ext->point_of(14, &p));
  EXPECT_EQ(p, DimeCord(1, 6));
  EXPECT_FALSE(b.ext->point_of(9, &p));
  EXPECT_FALSE(b.ext->point_of(16, &p));
  EXPECT_FALSE(b.ext->point_at(4, &p));
  // Off the leaf level, below the first record, or without the writer lock: nothing stored.
  QuietReporter quiet;
  EXPECT_EQ(b.ext->append_item(16, DimeCord(1, 1).get_index(2)), -1);
  EXPECT_EQ(b.ext->append_item(9, Bare::cell(1, 1)), -1);
  b.mem->unlock_writer();
  EXPECT_EQ(b.ext->append_item(16, Bare::cell(1, 1)), -1);
  EXPECT_EQ(leaves.stored(), 4u);
  EXPECT_EQ(b.ext->get_item_id(16), -1);
}

TEST(DimeQuadTreeInstantExt, FindsVisiblePointsWithTheirRecordsBestFirst) {
  Bare b;
  TeraResult none("0,0", 0, 1000, 255, nullptr);
  EXPECT_EQ(b.ext->find(&none, DimeBox("0,0"), DimeCord::half_dist_sigma(2), 0, {}, {1, 1}), 0);
  EXPECT_EQ(none.get_num_cands(), 0);
  const std::unique_ptr<Snapshot> empty = record_of(*b.ext);
  ASSERT_EQ(b.ext->append_item(10, Bare::cell(1, 1)), 0);
  ASSERT_EQ(b.ext->append_item(11, Bare::cell(6, 6)), 0);
  ASSERT_EQ(b.ext->append_item(12, Bare::cell(1, 1)), 0);
  // Under a snapshot taken before: no visible leaf, nothing found.
  ASSERT_EQ(activate(b.ext.get(), empty.get()), 4);
  EXPECT_EQ(b.ext->get_num_items(), 0);
  TeraResult hidden("1,1", 0, 1000, 255, nullptr);
  EXPECT_EQ(b.ext->find(&hidden, DimeBox("1,1"), DimeCord::half_dist_sigma(2), 0, {}, {1, 1}), 0);
  EXPECT_EQ(hidden.get_num_cands(), 0);
  EXPECT_EQ(b.ext->get_item_id(10), -1);
  ASSERT_EQ(b.ext->release_snapshot(), 0);
  // Raw coordinates: the zero and the unit of the method.
  const DimeCord zero{100, 200}, unit{10, 10};
  TeraResult all("110,210", 0, 1000, 255, nullptr);
  ASSERT_EQ(b.ext->find(&all, DimeBox("110,210"), DimeCord::half_dist_sigma(2), 0, zero, unit), 0);
  auto got = cands_of(all);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got["110,210"], std::make_pair(255, std::vector<uint32_t>{10, 12}));
  // 4 cells apart on both axes: sep 16 + 16 from the unit box's corner at (2,2).
  const int far = DimeCord::dist2cred(32, DimeCord::half_dist_sigma(2), 0);
  EXPECT_EQ(got["160,260"], std::make_pair(far, std::vector<uint32_t>{11}));
  // A threshold above the far point's quality stops the walk before it.
  TeraResult near("110,210", far + 1, 1000, 255, nullptr);
  ASSERT_EQ(b.ext->find(&near, DimeBox("110,210"), DimeCord::half_dist_sigma(2), 0, zero, unit), 0);
  EXPECT_EQ(cands_of(near).size(), 1u);
  QuietReporter quiet;
  EXPECT_EQ(b.ext->find(nullptr, DimeBox("0,0"), 1.0, 0, zero, unit), -1);
}

TEST(DimeQuadTreeInstantExt, ReverseMapOnlyWhenAsked) {
  for (bool reverse : {true, false}) {
    Bare b(reverse);
    ASSERT_EQ(b.ext->append_item(12, Bare::cell(2, 2)), 0);
    EXPECT_EQ(b.ext->get_item_id(12), reverse ? 5 : -1) << reverse;
    AceAttach arena;
    uint32_t* items = nullptr;
    EXPECT_EQ(b.ext->get_items(12, &items, &arena), reverse ? 1 : 0);
    if (reverse) EXPECT_EQ(items[0], 5u);
  }
}

// A writer that activated an old snapshot still sees the cells it stored since: the cell is
// stored once and its records share one item.
TEST(DimeQuadTreeInstantExt, WriterUnderAnOldSnapshotStoresACellOnce) {
  Bare b;
  const std::unique_ptr<Snapshot> before = record_of(*b.ext);
  ASSERT_EQ(b.ext->append_item(10, Bare::cell(3, 4)), 0);
  ASSERT_EQ(activate(b.ext.get(), before.get()), 4);
  ASSERT_EQ(b.ext->append_item(11, Bare::cell(3, 4)), 0);
  ASSERT_EQ(b.ext->append_item(12, Bare::cell(3, 5)), 0);
  EXPECT_EQ(b.ext->leaf_index().stored(), 2u);
  EXPECT_EQ(b.ext->node_index().stored(), 3u);
  ASSERT_EQ(b.ext->release_snapshot(), 0);
  AceAttach arena;
  uint32_t* ids = nullptr;
  EXPECT_EQ(ids_of(b.ext->records_of(5, &ids, &arena), &ids), (std::vector<uint32_t>{10, 11}));
}

TEST(DimeQuadTreeInstantExt, VerboseLinesOfBothIndexes) {
  Bare b;
  ASSERT_EQ(b.ext->append_item(10, Bare::cell(3, 4)), 0);
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  CaptureDefault capture;
  const std::unique_ptr<Snapshot> s = record_of(*b.ext);
  activate(b.ext.get(), s.get());
  EXPECT_SETUP(b.ext->release_snapshot());
  SnapshotIter it(s.get());
  EXPECT_EQ(b.ext->clean_snapshot(&it), 4);
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  std::string quad;
  for (const auto& l : capture.lines)
    if (l.text.find("InstQuadIndex") != std::string::npos) quad += l.text;
  // The leaf index (1 cell), then the inner index (root and two ancestors).
  EXPECT_EQ(quad,
            "[IU_VERBOSE] Create InstQuadIndex::numItems = 1\n"
            "[IU_VERBOSE] Create InstQuadIndex::numItems = 3\n"
            "[IU_VERBOSE] Activate InstQuadIndex::numItems = 1\n"
            "[IU_VERBOSE] Activate InstQuadIndex::numItems = 3\n"
            "[IU_VERBOSE] Release InstQuadIndex::numItems = 4294967295\n"
            "[IU_VERBOSE] Release InstQuadIndex::numItems = 4294967295\n"
            "[IU_VERBOSE] Clean InstQuadIndex::numItems = 1\n"
            "[IU_VERBOSE] Clean InstQuadIndex::numItems = 3\n");
}

// Cells, tree links and positions come from memory any process may have damaged: a reader
// that attaches it searches only what equals a computed child, ends every walk, and a cycle in
// a shared tree ends its own lookups with an error line.
TEST(DimeQuadTreeInstantExt, DamagedMemoryEndsTheSearch) {
  Bare b;
  for (int i = 0; i < 6; ++i) ASSERT_EQ(b.ext->append_item(10 + i, Bare::cell(i, i)), 0);
  InstQuadIndex& leaves = b.ext->leaf_index();
  // Two leaves become cells no child can be: a negative one and one past the grid.
  *leaves.storage().get_ref(0) = -5;
  *leaves.storage().get_ref(1) = int64_t{1} << 40;
  // The leaf tree's nodes all lead back to its root: a cycle.
  AceFileMapTreeRoot* root = nullptr;
  FileMapArrayRoot* nodes = nullptr;
  for (uint32_t at = 0;;) {
    auto* item = static_cast<FileMapItem*>(b.mem->address_of(at, sizeof(FileMapItem), 4));
    ASSERT_NE(item, nullptr);
    if (!root && item->signature == static_cast<uint32_t>(magic_number("TREER")))
      root = static_cast<AceFileMapTreeRoot*>(b.mem->address_of(at, sizeof(AceFileMapTreeRoot), 4));
    if (!nodes && item->signature == static_cast<uint32_t>(magic_number("ARRAR"))) {
      auto* a = static_cast<FileMapArrayRoot*>(b.mem->address_of(at, sizeof(FileMapArrayRoot), 4));
      if (a->type == static_cast<uint32_t>(magic_number("ARRAE"))) nodes = a;
    }
    if (root && nodes) break;
    ASSERT_NE(item->next, at);
    at = item->next;
  }
  auto* node = static_cast<AceFileMapTreeNode*>(
      b.mem->address_of(nodes->entries[0], sizeof(AceFileMapTreeNode) * nodes->count, 4));
  ASSERT_NE(node, nullptr);
  for (uint32_t i = 0; i < nodes->count; ++i) node[i].left = node[i].right = root->root;
  // Another handle, as another process attaches the memory.
  AceFileMapMem other(b.dir.file("q").c_str(), 1u << 16);
  DimeQuadTreeInstantExt reader(DimeQuadTreeMethodExt::Setup{&other, 5, 10, true, 4});
  ASSERT_EQ(reader.load(), 0);
  ASSERT_EQ(other.commit(), 0);
  QuietReporter quiet;
  TeraResult result("0,0", 0, 1000, 255, nullptr);
  EXPECT_EQ(reader.find(&result, DimeBox("0,0;7,7"), DimeCord::half_dist_sigma(40), 0, {}, {1, 1}),
            0);
  // The four intact leaves, each with its record.
  auto got = cands_of(result);
  EXPECT_EQ(got.size(), 4u);
  for (int i = 2; i < 6; ++i)
    EXPECT_EQ(got[std::to_string(i) + "," + std::to_string(i)].second,
              std::vector<uint32_t>{static_cast<uint32_t>(10 + i)})
        << i;
  EXPECT_EQ(reader.leaf_index().find(Bare::cell(3, 3)), 3u);
  // The writer's insert meets the cycle and refuses with an error line instead of looping; a
  // known cell still takes its record.
  EXPECT_EQ(b.ext->append_item(20, Bare::cell(7, 0)), -1);
  EXPECT_EQ(b.ext->append_item(21, Bare::cell(3, 3)), 0);
}

// --- through the method -------------------------------------------------------------------------

// A QUADTREE method over the points of records 1..4 (unit 100, cells 0..2 x 0..1), extended over
// a fresh memory with records from 5 on.
struct Extended {
  explicit Extended(bool writer = true, int type = SCANNABLE | IN_INDEX_STORAGE) {
    built = method_test::build("quadtree", "", "-min_value 0 -num_cands 100000",
                               method_test::numbered({"0,0", "250,100", "100,0", "250,100"}),
                               type & IN_INDEX_STORAGE);
    method = dynamic_cast<DimeQuadTreeMethod*>(built.method.get());
    mem = std::make_unique<AceFileMapMem>(dir.file("q").c_str(), 1u << 16);
    EXPECT_EQ(method->instant_extend(mem.get(), 5, type), 0);
    method->instant_ext_create();
    EXPECT_EQ(mem->commit(), 0);
    if (writer) EXPECT_EQ(mem->lock_writer(), 0);
    EXPECT_EQ(method->set_instant_enabled(true), 0);
    ext = dynamic_cast<DimeQuadTreeInstantExt*>(method->extension);
  }
  TempDir dir;
  method_test::Built built;
  DimeQuadTreeMethod* method = nullptr;
  std::unique_ptr<AceFileMapMem> mem;
  DimeQuadTreeInstantExt* ext = nullptr;
};

TEST(DimeQuadTreeInstantExt, MethodAddsShowsAndFinds) {
  Extended x;
  ASSERT_NE(x.ext, nullptr);
  EXPECT_EQ(x.ext->leaf_count(), 3u);
  EXPECT_EQ(x.ext->leaf_level(), 2);
  EXPECT_EQ(x.method->add_instant_item(5, "199,100", nullptr), 5);
  EXPECT_EQ(x.method->add_instant_item(6, "0,0", nullptr), 6);
  {
    CaptureReporter rep;
    EXPECT_EQ(x.method->add_instant_item(7, "300,50", &rep), -1);
    EXPECT_EQ(rep.all(), "Coordinate (3,0) lies outside of grid: min=(0,0), max=(2,1)\n");
  }
  EXPECT_EQ(x.ext->leaf_index().stored(), 2u);
  EXPECT_EQ(x.ext->get_item_id(7), -1);
  AceAttach arena;
  EXPECT_STREQ(x.method->show(5, &arena), "100,100");
  EXPECT_EQ(x.method->show(7, &arena), nullptr);
  EXPECT_EQ(x.method->get_num_items(), 5);
  EXPECT_STREQ(x.method->get_item(3, &arena), "100,100");
  EXPECT_STREQ(x.method->get_item(4, &arena), "0,0");
  EXPECT_EQ(x.method->get_item(5, &arena), nullptr);
  uint32_t* items = nullptr;
  ASSERT_EQ(x.method->get_items(6, &items, &arena), 1);
  EXPECT_EQ(items[0], 4u);
  // Built and added records of one point come back together.
  method_test::Found f = method_test::lookup(*x.method, "0,0", DastOptions::EXACT);
  std::set<uint32_t> at_origin;
  for (const auto& [text, cand] : f)
    if (text == "0,0") at_origin.insert(cand.ids.begin(), cand.ids.end());
  EXPECT_EQ(at_origin, (std::set<uint32_t>{1, 6}));
}

TEST(DimeQuadTreeInstantExt, FailedLoadLeavesTheMethodWithoutExtension) {
  TempDir dir;
  auto built = method_test::build("quadtree", "", nullptr, method_test::numbered({"0,0", "100,0"}));
  DastBaseMethod* m = built.method.get();
  // A memory whose chain holds another structure's items.
  {
    AceFileMapMem mem(dir.file("other").c_str(), 1u << 16);
    AceFileMapArray<int32_t> other(&mem, 16, 0);
    ASSERT_EQ(other.create(), 0);
    ASSERT_EQ(mem.commit(), 0);
  }
  AceFileMapMem mem(dir.file("other").c_str(), 1u << 16);
  ASSERT_EQ(mem.attached(), 1u);
  ASSERT_EQ(m->instant_extend(&mem, 3, SCANNABLE), 0);
  QuietReporter quiet;
  EXPECT_EQ(m->instant_ext_load(), -1);
  EXPECT_EQ(dynamic_cast<DimeQuadTreeMethod*>(m)->extension, nullptr);
  EXPECT_EQ(m->set_instant_enabled(true), -1);
  EXPECT_EQ(m->add_instant_item(3, "0,0", nullptr), -1);
}

// --- processes ----------------------------------------------------------------------------------

// A child sees added points only once it activates a snapshot that covers them.
TEST(DimeQuadTreeInstantExt, ForkedReaderSeesWhatItsSnapshotCovers) {
  Extended x;
  ASSERT_EQ(x.method->add_instant_item(5, "200,0", nullptr), 5);
  const std::unique_ptr<Snapshot> first = record_of(*x.method);
  ASSERT_EQ(x.method->add_instant_item(6, "0,100", nullptr), 6);
  const std::unique_ptr<Snapshot> second = record_of(*x.method);
  const std::string path = x.dir.file("q");
  ChildProcess child([&](ChildProcess&) {
    QuietReporter quiet;
    auto built = method_test::build("quadtree", "", "-min_value 0 -num_cands 1000",
                                    method_test::numbered({"0,0", "250,100", "100,0", "250,100"}),
                                    IN_INDEX_STORAGE);
    AceFileMapMem mem(path.c_str(), 1u << 16);
    if (!mem.attached()) return 1;
    DastBaseMethod* m = built.method.get();
    if (m->instant_extend(&mem, 5, SCANNABLE | IN_INDEX_STORAGE) != 0 ||
        m->instant_ext_load() != 0 || mem.commit() != 0 || m->set_instant_enabled(true) != 0)
      return 2;
    auto found = [&](const char* point, uint32_t record) {
      for (const auto& [text, cand] : method_test::lookup(*m, point, DastOptions::EXACT))
        if (text == point && std::count(cand.ids.begin(), cand.ids.end(), record)) return true;
      return false;
    };
    if (activate(m, first.get()) < 0) return 3;
    if (!found("200,0", 5) || found("0,100", 6)) return 4;
    if (m->release_snapshot() != 0 || activate(m, second.get()) < 0) return 5;
    if (!found("200,0", 5) || !found("0,100", 6)) return 6;
    return 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(), 0);
}

// Two processes adding the same new cell at once: the writer lock puts them one after the
// other, and the cell is stored once with both records. Without the lock a process is refused.
TEST(DimeQuadTreeInstantExt, TwoProcessesAddingOneCellStoreItOnce) {
  Extended x(/*writer=*/false);
  const std::string path = x.dir.file("q");
  auto writer = [&path](uint32_t record, bool lock) {
    return [&path, record, lock](ChildProcess& self) {
      QuietReporter quiet;
      auto built = method_test::build("quadtree", "", nullptr,
                                      method_test::numbered({"0,0", "250,100", "100,0", "250,100"}),
                                      IN_INDEX_STORAGE);
      AceFileMapMem mem(path.c_str(), 1u << 16);
      DastBaseMethod* m = built.method.get();
      if (m->instant_extend(&mem, 5, SCANNABLE | IN_INDEX_STORAGE) != 0 ||
          m->instant_ext_load() != 0 || mem.commit() != 0)
        return 1;
      self.signal_parent();
      if (!self.wait_for_parent()) return 2;
      if (!lock) return m->add_instant_item(record, "200,100", nullptr) == -1 ? 0 : 3;
      if (mem.lock_writer() != 0) return 4;
      const int rc = m->add_instant_item(record, "200,100", nullptr);
      mem.unlock_writer();
      return rc == static_cast<int>(record) ? 0 : 5;
    };
  };
  ChildProcess a(writer(5, true)), b(writer(6, true)), c(writer(7, false));
  for (ChildProcess* p : {&a, &b, &c}) ASSERT_TRUE(p->wait_for_child());
  for (ChildProcess* p : {&a, &b, &c}) p->signal_child();
  for (ChildProcess* p : {&a, &b, &c}) EXPECT_EQ(p->wait(), 0);
  EXPECT_EQ(x.ext->leaf_index().stored(), 1u);
  EXPECT_EQ(x.ext->node_index().stored(), 2u);
  AceAttach arena;
  uint32_t* ids = nullptr;
  std::vector<uint32_t> records = ids_of(x.ext->records_of(3, &ids, &arena), &ids);
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (std::vector<uint32_t>{5, 6}));
}

// --- a base that took additions answers as the base rebuilt with them --------------------------

using Row = std::vector<std::string>;

std::string tsv_of(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& r : rows) out += r[0] + "\t" + r[1] + "\n";
  return out;
}

std::string random_point(std::mt19937& rng) {
  // A coarse lattice, so that additions meet built points, cells and each other.
  return std::to_string(-500 + static_cast<int>(rng() % 40) * 25) + "," +
         std::to_string(static_cast<int>(rng() % 30) * 35);
}

TEST(DimeQuadTreeInstantExt, InstantAdditionsAnswerAsTheRebuiltBase) {
  QuietReporter quiet;
  std::vector<built_base::FieldSpec> fields(2);
  fields[0].name = "ID";
  fields[1].name = "POS";
  fields[1].method = "QUADTREE";
  // A grid given in full, so that the rebuilt base lays the same cells over the points.
  fields[1].build_options =
      "-xunit 25 -yunit 35 -min_xcoord -500 -min_ycoord -1 -max_xcoord 500 -max_ycoord 1050";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::mt19937 rng(151 + round);
    std::vector<Row> rows;
    for (int i = 0; i < 40; ++i) rows.push_back({"id" + std::to_string(i), random_point(rng)});
    built_base::Built built = built_base::build(tsv_of(rows), fields);
    ASSERT_EQ(built.rc, 0);
    DastBase* base = built.loaded.get();
    const int primary[] = {0};
    EXPECT_SETUP(base->set_index_fields(primary, 1, nullptr, 0));
    ASSERT_EQ(base->load_instant_extension((built.dir + "/shared").c_str(), false, nullptr), 0);
    for (int i = 0; i < 60; ++i) {
      // Repeats of built and added points, new cells, and records without a point.
      Row row{"new" + std::to_string(i), i % 9 == 4   ? ""
                                         : i % 3 == 0 ? rows[rng() % rows.size()][1]
                                                      : random_point(rng)};
      const char* strings[] = {row[0].c_str(), row[1].c_str()};
      ASSERT_EQ(base->apply_instant_diff_snapshotted(strings, 1, nullptr), 0) << row[1];
      rows.push_back(row);
    }
    built_base::Built rebuilt = built_base::build(tsv_of(rows), fields);
    ASSERT_EQ(rebuilt.rc, 0);
    DastBase* ref = rebuilt.loaded.get();
    Snapshot* snapshot = base->get_instant_snapshot();
    ASSERT_GE(base->activate_instant_snapshot(true, snapshot, 0), 0);
    int added_found = 0;
    for (const char* recall :
         {"-num_cands 100000 -min_value 100",
          "-num_cands 100000 -min_value 10 -half_approx 3 -hitcircle_approx 1"}) {
      ASSERT_EQ(base->get_base_field(1)->method()->configure_recall_options(recall), 0);
      ASSERT_EQ(ref->get_base_field(1)->method()->configure_recall_options(recall), 0);
      for (int q = 0; q < 25; ++q) {
        // A point, or a box of two points (stored or not).
        std::string query = q % 2 ? rows[rng() % rows.size()][1] : random_point(rng);
        if (query.empty()) query = "0,0";
        if (q % 5 == 0) query += ";" + random_point(rng);
        for (DastOptions::Call call : {DastOptions::APPROX, DastOptions::EXACT,
                                       DastOptions::COMPLETE, DastOptions::DETECT}) {
          const std::map<std::string, int> found = built_base::hits_by_id(base, query, call, true);
          EXPECT_EQ(found, built_base::hits_by_id(ref, query, call, false))
              << recall << " " << DastOptions::get_call_string(call) << " " << query;
          for (const auto& [id, quality] : found) added_found += id.rfind("new", 0) == 0;
        }
      }
    }
    EXPECT_GT(added_found, 0);
    base->decr_instant_snapshot_ref_count(snapshot);
  }
}

}  // namespace
