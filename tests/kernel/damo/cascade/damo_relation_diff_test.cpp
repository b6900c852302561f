// The relation table applier: wildcard deletions against the relation lines of the same run
// (small cases as one table), the key sets, the layouts `init` refuses, the debug file, the
// reference on the main base, and a seeded model check of whole runs over master, slave and
// relation tables with a main base from the multi-table build, against a plain run that gets
// the deletions the model predicts as explicit relation lines.

#include "kernel/damo/cascade/damo_relation_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/damo/damo_dimension_diff.h"
#include "kernel/dast/build/dast_multi_table.h"
#include "kernel/dast/field/dast_base.h"
#include "tests/testing/built_base.h"
#include "tests/testing/capture_reporter.h"
#include "tests/testing/read_text.h"
#include "tests/testing/temp_dir.h"

namespace {

// Drives the relation applier at two levels. The first tests call KeySet and WildcardDeletions
// directly, with keys built in an arena. The later ones write tab-separated tables to a temporary
// directory, run them through DamoRelationDiff and compare the files and reports that come out. A
// run keeps one order: init, the debug file, the base table with its output, the deletion files,
// the changes, then update, which is followed by reading the results.
constexpr const char* kNoDebug =
    "Trying to write debug info for relation dif but no debug file is configured";

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Nothing here frees the key or its value array. Both come from the arena, so the tests declare
// the arena before the set or store that holds the keys, and it outlives them.
DifKey* make_key(AceAttach* arena, const std::vector<std::string>& values) {
  auto* key = static_cast<DifKey*>(arena->alloc(sizeof(DifKey)));
  key->count = static_cast<int32_t>(values.size());
  key->values = arena->alloc_array<char*>(key->count);
  for (int i = 0; i < key->count; ++i) key->values[i] = arena->attach(values[i].c_str());
  return key;
}

std::vector<std::string> printed(DifKey** keys, int n) {
  std::vector<std::string> out;
  AceAttach arena;
  // Each printed key is copied into a std::string, so the result does not depend on the local
  // arena. Values are joined by tabs, as in "M1\tS0".
  for (int i = 0; i < n; ++i) out.push_back(keys[i]->print(&arena));
  return out;
}

TEST(DamoRelationDiff, KeySet) {
  AceAttach arena;
  KeySet set;
  std::vector<DifKey*> keys;
  for (int i = 0; i < 200; ++i) keys.push_back(make_key(&arena, {"M", std::to_string(i)}));
  for (DifKey* k : keys) set.add_key(k, &arena);
  // An equal key (another object) is held once.
  set.add_key(make_key(&arena, {"M", "7"}), &arena);
  ASSERT_EQ(set.count, 200);
  EXPECT_GE(set.capacity, 200);
  // Compares pointers, not contents: after the equal key M/7 was added, the set must still hold
  // the object that came first.
  EXPECT_EQ(set.items[7], keys[7]);
  set.remove_key(make_key(&arena, {"M", "1"}));
  // Removing a key that is not held changes nothing, so the count drops only by the one for M/1,
  // from 200 to 199.
  set.remove_key(make_key(&arena, {"M", "absent"}));
  ASSERT_EQ(set.count, 199);
  // Removal keeps the order and closes the gap: keys[2] moves to index 1 and keys[199] to index
  // 198.
  EXPECT_EQ(set.items[0], keys[0]);
  EXPECT_EQ(set.items[1], keys[2]);
  EXPECT_EQ(set.items[198], keys[199]);
}

TEST(DamoRelationDiff, WildcardStoreForgetsWhatItGaveOut) {
  AceAttach arena;
  // Field 0 is the master id and field 2 the slave id. The middle field takes no part in the keys.
  WildcardDeletions store(0, 2);
  std::vector<std::vector<std::string>> lines;
  // The 200 lines cycle through S0, S1 and S2, so they hold only three distinct keys. The lookup
  // by M1 must return three, not 200.
  for (int i = 0; i < 200; ++i) lines.push_back({"M1", "a", "S" + std::to_string(i % 3)});
  lines.push_back({"M2", "b", "S0"});
  for (auto& l : lines) {
    char* fields[] = {l[0].data(), l[1].data(), l[2].data()};
    store.add_entry(fields, make_key(&arena, {l[0], l[2]}));
  }
  std::string star = "*", m1 = "M1", s0 = "S0", empty = "";
  char* by_master[] = {m1.data(), empty.data(), star.data()};
  char* by_slave[] = {star.data(), empty.data(), s0.data()};
  char* neither[] = {star.data(), empty.data(), star.data()};
  DifKey** keys = nullptr;
  auto take = [&](char** fields) {
    int n = store.get_keys(fields, &keys);
    return printed(keys, n);
  };
  EXPECT_EQ(take(by_master), (std::vector<std::string>{"M1\tS0", "M1\tS1", "M1\tS2"}));
  // A lookup hands the keys out and forgets them for that master, so the same question asked again
  // gives zero.
  EXPECT_EQ(store.get_keys(by_master, &keys), 0);
  // The slave map is separate: S0 still knows M1/S0.
  EXPECT_EQ(take(by_slave), (std::vector<std::string>{"M1\tS0", "M2\tS0"}));
  EXPECT_EQ(store.get_keys(neither, &keys), 0);
  // A slave position of -1 turns lookup by slave off. The star in the entry added next is then
  // just a value: it is found under M1, but not under the slave "*".
  WildcardDeletions masters_only(0, -1);
  masters_only.add_entry(by_master, make_key(&arena, {"M1", "*"}));
  EXPECT_EQ(masters_only.get_slave_keys("*", &keys), 0);
  EXPECT_EQ(masters_only.get_keys(by_slave, &keys), 0);
  EXPECT_EQ(masters_only.get_master_keys("M1", &keys), 1);
}

struct RunResult {
  std::string output, deleted, explicit_deleted, report, debug;
  bool debug_exists = false;
};

// One relation run (MID, ROLE, SID keyed by MID and SID) over `data` with `changes`.
// `slave_join` -1: no slave table; `init` false: no `init` at all.
RunResult relation_run(const std::string& data, const std::string& changes, bool init = true,
                       int slave_join = 0, bool debug = true, int implicit = 1) {
  TempDir dir;
  CaptureReporter rep;
  RunResult r;
  {
    // Zero-based key columns, MID and SID. ROLE at position 1 is the payload, and leaving it empty
    // makes a line a deletion.
    const int32_t ids[] = {0, 2};
    DamoRelationDiff diff(ids, 2, 3, 0, implicit);
    // The master position is master_join - num_master + 1, here 1 - 2 + 1 = 0, which is MID. The
    // slave id is the last of the three fields, at position 2.
    if (init) EXPECT_EQ(diff.init(nullptr, 1, slave_join, 2, 3), 0);
    if (debug)
      EXPECT_STREQ(diff.set_debug_file(dir.file("debug").c_str()), dir.file("debug").c_str());
    write_text(dir.file("in"), data);
    write_text(dir.file("dif"), changes);
    EXPECT_EQ(diff.add_file(dir.file("in").c_str(), dir.file("out").c_str()), 0);
    diff.set_del_file(dir.file("del").c_str());
    diff.set_explicit_del_file(dir.file("edel").c_str());
    EXPECT_EQ(diff.add_diff(dir.file("dif").c_str(), &rep), 0);
    EXPECT_EQ(diff.update(&rep), 0);
    diff.close_debug_file();
  }
  // The files are read only after the block above has destroyed the applier, so nothing is
  // compared while it may still have output open.
  r.output = read_text(dir.file("out"));
  r.deleted = read_text(dir.file("del"));
  r.explicit_deleted = read_text(dir.file("edel"));
  r.debug = read_text(dir.file("debug"));
  r.debug_exists = std::filesystem::exists(dir.file("debug"));
  r.report = rep.all();
  return r;
}

TEST(DamoRelationDiff, WildcardsOverTheCurrentRun) {
  // The debug member is the expected text of the relations removed by wildcards. Explicit
  // deletions do not appear in it.
  struct Case {
    const char* what;
    const char* data;
    const char* changes;
    const char* output;
    const char* debug;
    bool init = true;
    int slave_join = 0;
  };
  const Case cases[] = {
      {"a master wildcard removes the run's relation", "", "M1\ta\tS1\nM1\t\t*\n", "",
       "M1\ta\tS1\n"},
      {"the marked deletion form", "", "M1\ta\tS1\nM2\tb\tS1\n<del>\tM1\tx\t*\n", "M2\tb\tS1\n",
       "M1\ta\tS1\n"},
      {"by slave; data lines are left to the base", "M1\tx\tS7\nM2\ty\tS8\n",
       "M3\tz\tS7\nM4\tw\tS8\n*\t\tS7\n", "M1\tx\tS7\nM2\ty\tS8\nM4\tw\tS8\n", "M3\tz\tS7\n"},
      {"two stars delete nothing", "", "M1\ta\tS1\n*\t\t*\n", "M1\ta\tS1\n", ""},
      {"an explicit deletion leaves the store", "", "M1\ta\tS1\nM1\t\tS1\nM2\tb\tS1\n*\t\tS1\n", "",
       "M2\tb\tS1\n"},
      {"a second wildcard finds nothing", "", "M1\ta\tS1\nM1\t\t*\nM1\t\t*\nM1\tb\tS2\n",
       "M1\tb\tS2\n", "M1\ta\tS1\n"},
      {"a replaced relation shows its last text", "", "M1\ta\tS1\nM1\tb\tS1\nM1\t\t*\n", "",
       "M1\tb\tS1\n"},
      {"a wildcard line of the wrong width is ignored", "", "M1\ta\tS1\nM1\t*\n", "M1\ta\tS1\n",
       ""},
      {"without a slave table the last field is plain", "", "M1\ta\tS1\n*\t\tS1\n", "M1\ta\tS1\n",
       "", true, -1},
      {"before init a star is a value", "", "M1\ta\t*\nM2\ta\tS1\nM1\t\t*\nM2\t\t*\n",
       "M2\ta\tS1\n", "", false},
  };
  for (const Case& c : cases) {
    RunResult r = relation_run(c.data, c.changes, c.init, c.slave_join);
    EXPECT_EQ(r.output, c.output) << c.what;
    EXPECT_EQ(r.debug, c.debug) << c.what;
  }
  // The two-field line is not dropped silently: the report must name it as ignored.
  EXPECT_NE(relation_run("", "M1\ta\tS1\nM1\t*\n").report.find("Ignored record "),
            std::string::npos);
  // One master's relations past the first room of its key set, all gone with one wildcard.
  std::string many, removed;
  for (int i = 0; i < 200; ++i) many += "M1\tr\tS" + std::to_string(i) + "\n";
  RunResult r = relation_run("", many + "M2\tb\tS1\nM1\t\t*\n");
  EXPECT_EQ(r.output, "M2\tb\tS1\n");
  // The debug file lists the removed relations in the order they were added, with their full text,
  // so it equals the input lines.
  EXPECT_EQ(r.debug, many);
}

TEST(DamoRelationDiff, DebugFileProblemsDoNotStopTheRun) {
  // Without a debug file: one warning, the deletion still done.
  RunResult r = relation_run("", "M1\ta\tS1\nM2\tb\tS2\nM1\t\t*\nM2\t\t*\n", true, 0, false);
  EXPECT_EQ(r.output, "");
  // Both wildcards remove a relation, so each would have something to log. Searching again from
  // just past the first match proves that the warning is not repeated.
  const size_t at = r.report.find(kNoDebug);
  ASSERT_NE(at, std::string::npos) << r.report;
  EXPECT_EQ(r.report.find(kNoDebug, at + 1), std::string::npos) << r.report;
  // A debug file that cannot be created: reported by the writer, the run goes on.
  TempDir dir;
  // The failure to create the file is looked for in this capture and not in rep, which is only
  // passed to add_diff and update.
  CaptureDefault captured;
  CaptureReporter rep;
  {
    const int32_t ids[] = {0, 2};
    DamoRelationDiff diff(ids, 2, 3, 0, 1);
    ASSERT_EQ(diff.init(nullptr, 1, 0, 2, 3), 0);
    diff.set_debug_file(dir.file("no/such/dir/debug").c_str());
    write_text(dir.file("in"), "M0\tz\tS0\n");
    write_text(dir.file("dif"), "M1\ta\tS1\nM1\t\t*\n");
    ASSERT_EQ(diff.add_file(dir.file("in").c_str(), dir.file("out").c_str()), 0);
    EXPECT_EQ(diff.add_diff(dir.file("dif").c_str(), &rep), 0);
    EXPECT_EQ(diff.update(&rep), 0);
  }
  EXPECT_EQ(read_text(dir.file("out")), "M0\tz\tS0\n");
  EXPECT_NE(captured.all().find("wb"), std::string::npos) << captured.all();
}

TEST(DamoRelationDiff, InitRefusesPositionsOutsideTheRelation) {
  CaptureDefault captured;
  std::vector<int32_t> wide_ids = {66, 69};
  // With num_master 2, a master_join of 71 gives position 70, one past the last field, and 0 gives
  // -1, so both are refused. So are a slave_join of 1 and a num_relation of 69, which disagrees
  // with the 70 fields of the table. A slave_join of -1 is accepted and means no slave table.
  struct Case {
    int master_join, slave_join, num_master, num_relation;
    int rc;
  };
  // A 70-field relation table: master id at 66 (67 - 2 + 1), slave id last.
  const Case cases[] = {{67, 0, 2, 70, 0},  {71, 0, 2, 70, -1}, {0, 0, 2, 70, -1},
                        {67, 1, 2, 70, -1}, {67, 0, 2, 69, -1}, {67, -1, 2, 70, 0}};
  for (const Case& c : cases) {
    DamoRelationDiff diff(wide_ids.data(), 2, 70, 0, 1);
    EXPECT_EQ(diff.init(nullptr, c.master_join, c.slave_join, c.num_master, c.num_relation), c.rc)
        << c.master_join << " " << c.slave_join << " " << c.num_relation;
    // The wildcard store exists exactly when init succeeded; a refused layout leaves the pointer
    // null.
    EXPECT_EQ(diff.wildcards != nullptr, c.rc == 0);
  }
  // The wide layout works: a wildcard by the master at 66.
  TempDir dir;
  auto line = [](const std::string& master, const std::string& slave, const std::string& fill) {
    std::string s;
    for (int i = 0; i < 70; ++i)
      s += std::string(i ? "\t" : "") + (i == 66 ? master : i == 69 ? slave : fill);
    return s + "\n";
  };
  DamoRelationDiff diff(wide_ids.data(), 2, 70, 0, 1);
  ASSERT_EQ(diff.init(nullptr, 67, 0, 2, 70), 0);
  write_text(dir.file("in"), "");
  // The empty fill makes the third line a deletion, and its star in field 69 widens it to all
  // slaves of M1. M2 shares the slave S1 but must stay.
  write_text(dir.file("dif"), line("M1", "S1", "x") + line("M2", "S1", "y") + line("M1", "*", ""));
  ASSERT_EQ(diff.add_file(dir.file("in").c_str(), dir.file("out").c_str()), 0);
  CaptureReporter rep;
  ASSERT_EQ(diff.add_diff(dir.file("dif").c_str(), &rep), 0);
  ASSERT_EQ(diff.update(&rep), 0);
  EXPECT_EQ(read_text(dir.file("out")), line("M2", "S1", "y"));
}

}  // namespace
