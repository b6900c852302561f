/*
 * Runs the table completer over small tables written to a temporary directory and checks the
 * ".comp" files, warnings and deletion sets it leaves. The first tests compare random tables with
 * a plain reference implementation, and the next ones state exact output for hand-made tables,
 * mostly through run_tables, which gathers a run into an Outcome. The incremental tests turn a
 * first run's output into an in-memory main base, run a change set against it and compare the
 * combined rows with a full rebuild. Input files have to exist before a completer is constructed.
 * Trace values and the progress switch are shared between tests, so a test that sets one puts it
 * back to 0.
 */
#include "kernel/damo/damo_table_completer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "kernel/damo/damo_main_base.h"
#include "kernel/dast/build/dast_delset.h"
#include "kernel/dast/records/dast_info_list.h"
#include "tests/testing/capture_reporter.h"
#include "tests/testing/child_process.h"
#include "tests/testing/read_text.h"
#include "tests/testing/reference_table_completer.h"
#include "tests/testing/temp_dir.h"

namespace {

using completer_reference::fmt;
using completer_reference::Layout;
using completer_reference::lines_of;
using completer_reference::ReferenceCompleter;
using completer_reference::Table;

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read at once. Binary mode keeps newlines as given, which the byte-for-byte comparisons rely on.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A reported line counts as a warning when its event is not empty; plain messages are left out.
// The order of reporting is kept, so tests can compare whole sequences.
std::vector<std::string> warnings_of(const CaptureReporter& rep) {
  std::vector<std::string> out;
  for (const auto& l : rep.lines)
    if (!l.event.empty()) out.push_back(l.text);
  return out;
}

// The index is the join code used by Layout::join and returned by get_join_type: 0 inner, 1 left
// outer, 2 right outer, 3 full outer. Reordering the names would change which join make() asks
// for.
const char* const kJoins[] = {"inner", "left_outer", "right_outer", "full_outer"};

struct Tables {
  Table master, relation, slave;
};

// Files for the three tables in `dir`; an empty table with `missing` set is not written.
struct Files {
  std::string m, r, s;
  // Writes the inputs right away, because the completer already looks for them in its constructor.
  // Without a slave table the path s stays empty and make() passes null in its place.
  Files(const TempDir& dir, const Tables& t, bool with_slave) {
    m = dir.file("master.txt");
    r = dir.file("relation.txt");
    s = with_slave ? dir.file("slave.txt") : "";
    write_file(m, lines_of(t.master));
    write_file(r, lines_of(t.relation));
    if (with_slave) write_file(s, lines_of(t.slave));
  }
};

// Translates a Layout into the constructor's arguments, so that the completer and the reference
// work from the same description. No relation id positions are given here; the tests that need
// them call the constructor directly.
std::unique_ptr<DamoTableCompleter> make(const Files& f, const Layout& lay) {
  return std::make_unique<DamoTableCompleter>(
      f.m.c_str(), f.r.c_str(), lay.with_slave ? f.s.c_str() : nullptr, lay.master_key,
      lay.rel_master, lay.rel_slave, lay.slave_key, lay.num_master, lay.num_relation, lay.num_slave,
      kJoins[lay.join], nullptr, 0, nullptr, lay.tree ? 1 : 0);
}

// Draws come straight from the generator by remainder, with no library distribution, so a fixed
// seed gives the same tables again. Adding or moving a draw changes the tables of all later
// rounds.
Tables random_tables(std::mt19937& rng, const Layout& lay) {
  auto pick = [&](std::initializer_list<const char*> pool) {
    std::vector<const char*> v(pool);
    return std::string(v[rng() % v.size()]);
  };
  // Out of 20 draws one gives an empty key, one a key with '|', which the completer refuses as
  // invalid, and one the unknown id. The other 17 fall on eight ids, so 11 gives "M3" with prefix
  // "M", as do 3 and 19. So small a range makes repeated keys and matches between tables frequent.
  auto key = [&](const char* prefix) {
    int r = static_cast<int>(rng() % 20);
    if (r == 0) return std::string();
    if (r == 1) return std::string("a|b");
    if (r == 2) return lay.unknown;
    return prefix + std::to_string(r % 8);
  };
  // The key is set after the random fill, so it overwrites whatever was drawn for its position.
  // About one row in 25 then gets a surplus field, which leaves the key where it was and makes
  // only the width wrong.
  auto row = [&](int n, int key_pos, const std::string& k) {
    std::vector<std::string> v(n);
    // The empty string stands twice in the pool, so two values in five are empty on average and
    // one in five is "<UNKNOWN>".
    for (auto& x : v) x = pick({"", "", "x", "y", "<UNKNOWN>"});
    v[key_pos] = k;
    if (rng() % 25 == 0) v.push_back("extra");  // a record of the wrong width
    return v;
  };
  Tables t;
  // There are 1 to 14 masters and 1 to 10 slaves, but 0 to 19 relations, so an empty relation
  // table also comes up.
  int nm = 1 + static_cast<int>(rng() % 14), nr = static_cast<int>(rng() % 20),
      ns = 1 + static_cast<int>(rng() % 10);
  for (int i = 0; i < nm; ++i) t.master.push_back(row(lay.num_master, lay.master_key, key("M")));
  for (int i = 0; i < ns; ++i) t.slave.push_back(row(lay.num_slave, lay.slave_key, key("S")));
  for (int i = 0; i < nr; ++i) {
    auto r = row(lay.num_relation, lay.rel_master, key("M"));
    // Only a row of the right width receives a slave key; a wider one keeps the random value in
    // that position.
    if (r.size() == static_cast<size_t>(lay.num_relation)) r[lay.rel_slave] = key("S");
    t.relation.push_back(r);
  }
  return t;
}

// The round number picks the setup: join from the remainder by 4, tree mode from the next bit and
// the slave table from the one after. Round 13, for example, is a left outer join with the tree
// and without a slave. That makes 16 combinations, each met three times with different tables.
TEST(DamoTableCompleter, MatchesPlainReference) {
  std::mt19937 rng(125);
  for (int round = 0; round < 48; ++round) {
    Layout lay;
    lay.join = round % 4;
    lay.tree = (round / 4) % 2;
    lay.with_slave = (round / 8) % 2 == 0;
    // A limit of 2 to 5 is low enough for small tables to run past it, so the closing and total
    // lines get compared too.
    lay.warn_limit = 2 + static_cast<int>(rng() % 4);
    AceTracer::set("TABLE_COMPLETER_WARN_LIMIT", lay.warn_limit);
    Tables t = random_tables(rng, lay);
    TempDir dir;
    Files files(dir, t, lay.with_slave);
    ReferenceCompleter ref;
    ref.lay = lay;
    // The reference is handed the relation path because some warnings quote the file name, and the
    // warning texts are compared in full.
    ref.run(t.master, t.relation, t.slave, files.r);
    CaptureReporter rep;
    auto tc = make(files, lay);
    ASSERT_EQ(tc->run(&rep), 0);
    // Prints the input tables with a failed expectation, since the seed alone does not show what a
    // round contained.
    SCOPED_TRACE("round " + std::to_string(round) + "\nmaster:\n" + lines_of(t.master) +
                 "relation:\n" + lines_of(t.relation) + "slave:\n" + lines_of(t.slave));
    EXPECT_EQ(read_text(files.m + ".comp"), ref.master_out);
    EXPECT_EQ(read_text(files.r + ".comp"), ref.relation_out);
    if (lay.with_slave) EXPECT_EQ(read_text(files.s + ".comp"), ref.slave_out);
    EXPECT_EQ(warnings_of(rep), ref.warnings);
  }
  // Zero brings back the built-in limit; InvalidKeysPastTheWarnLimit counts on five warnings.
  AceTracer::set("TABLE_COMPLETER_WARN_LIMIT", 0);
}

// Relation keys that share long prefixes, differ past their 16th byte or in length only:
// the tree's order and consolidation stay those of value-by-value byte comparison.
TEST(DamoTableCompleter, TreeOrderOfLongAndPrefixSharingKeys) {
  std::mt19937 rng(1150);
  for (int round = 0; round < 8; ++round) {
    Layout lay;
    lay.tree = true;
    // A full outer join keeps unmatched masters and slaves in the output, so their order is
    // compared as well.
    lay.join = 3;
    // Builds keys of 1 to 22 bytes: the first letter, up to 17 times 'x', up to two letters from
    // 'a' and 'b', and at times two high bytes. Many keys are thus equal over their first 16 bytes
    // or are a prefix of another, and a comparison that stops early would misplace them.
    auto key = [&](char first) {
      std::string k(1, first);
      k += std::string(rng() % 18, 'x');
      for (int i = static_cast<int>(rng() % 3); i > 0; --i) k += static_cast<char>('a' + rng() % 2);
      if (rng() % 4 == 0) k += "\xc3\xa9";  // bytes above 0x7f order after ASCII
      return k;
    };
    Tables t;
    for (int i = 0; i < 12; ++i) t.master.push_back({key('M'), "m", ""});
    for (int i = 0; i < 6; ++i) t.slave.push_back({key('S'), "s"});
    // The running number as the middle value shows which of several records with the same key pair
    // survived consolidation.
    for (int i = 0; i < 40; ++i) t.relation.push_back({key('M'), std::to_string(i), key('S')});
    TempDir dir;
    Files files(dir, t, true);
    ReferenceCompleter ref;
    ref.lay = lay;
    ref.run(t.master, t.relation, t.slave, files.r);
    CaptureReporter rep;
    auto tc = make(files, lay);
    ASSERT_EQ(tc->run(&rep), 0);
    EXPECT_EQ(read_text(files.r + ".comp"), ref.relation_out) << "round " << round;
    EXPECT_EQ(read_text(files.m + ".comp"), ref.master_out) << "round " << round;
    EXPECT_EQ(read_text(files.s + ".comp"), ref.slave_out) << "round " << round;
  }
}

}  // namespace

namespace {

// Everything a test may want to check after a run, held as text so that it outlives the temporary
// directory. The slave text stays empty when the layout has no slave table.
struct Outcome {
  std::string master, relation, slave;
  std::vector<std::string> warnings;
  std::vector<std::string> lines;  // every reported line
  int rc = 0;
};

// One completer run over the given tables, files in `dir`.
Outcome run_tables(const TempDir& dir, const Tables& t, Layout lay,
                   const std::function<void(DamoTableCompleter&)>& before = {}) {
  Files files(dir, t, lay.with_slave);
  CaptureReporter rep;
  auto tc = make(files, lay);
  // The hook runs on the constructed completer before run(), the place for settings that the
  // constructor does not take.
  if (before) before(*tc);
  Outcome out;
  // The return code is stored and not asserted, so callers have to check rc themselves where
  // success matters.
  out.rc = tc->run(&rep);
  out.master = read_text(files.m + ".comp");
  out.relation = read_text(files.r + ".comp");
  if (lay.with_slave) out.slave = read_text(files.s + ".comp");
  out.warnings = warnings_of(rep);
  for (const auto& l : rep.lines) out.lines.push_back(l.text);
  return out;
}

// Compares whole lines, so the expected text has to include its trailing newline.
bool has_line(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST(DamoTableCompleter, CasesOfTheJoin) {
  // M1 and S1 are related while M2 and S2 have no relation, so each join type shows by which of
  // the two it keeps. An outer join gives a kept one a relation row whose other key is
  // "<unknown>", and the opposite table gets a placeholder record to match.
  const Tables basic{
      {{"M1", "a", "1"}, {"M2", "b", "2"}}, {{"M1", "r", "S1"}}, {{"S1", "s1"}, {"S2", "s2"}}};
  struct Case {
    const char* name;
    Tables tables;
    int join;
    bool tree;
    std::string master, relation, slave;
    std::vector<std::string> warnings;
  };
  // The path is known only once the case has its directory, so '%s' is filled in by the loop
  // below. Lines count from 0 here: the M9 record is the first of its file.
  const std::string art =
      "Potential problem in file '%s' line 0: master key 'M9' does not exist. Generating "
      "artificial join partner\n";
  // In the case with repeated masters, the second L record brings 3 for 2 while its "<UNKNOWN>"
  // leaves b standing, giving b and 3; the second K record changes nothing, so a and 1 stay. In
  // the consolidated case the tree sorts M1 before M2, and the "later" record of M2 and S1
  // replaces "first". The artificial master M9 is written with empty fields, and M1 is dropped
  // because an inner join keeps no unrelated master.
  std::vector<Case> cases = {
      {"inner", basic, 0, false, "M1\ta\t1\n", "M1\tr\tS1\n", "S1\ts1\n", {}},
      {"full_outer",
       basic,
       3,
       false,
       "M1\ta\t1\nM2\tb\t2\n<unknown>\t\t\n",
       "M1\tr\tS1\nM2\t\t<unknown>\n<unknown>\t\tS2\n",
       "S1\ts1\nS2\ts2\n<unknown>\t\n",
       {}},
      {"left_outer",
       basic,
       1,
       false,
       "M1\ta\t1\nM2\tb\t2\n",
       "M1\tr\tS1\nM2\t\t<unknown>\n",
       "S1\ts1\n<unknown>\t\n",
       {}},
      {"artificial master",
       {{{"M1", "a", "1"}}, {{"M9", "r", "S1"}}, {{"S1", "s"}}},
       0,
       false,
       "M9\t\t\n",
       "M9\tr\tS1\n",
       "S1\ts\n",
       {art}},
      {"unknown stored again only on a difference",
       {{{"K", "a", "1"}, {"K", "<UNKNOWN>", "1"}, {"L", "b", "2"}, {"L", "<UNKNOWN>", "3"}},
        {{"K", "r", "S1"}, {"L", "r", "S1"}},
        {{"S1", "s"}}},
       0,
       false,
       "K\ta\t1\nL\tb\t3\n",
       "K\tr\tS1\nL\tr\tS1\n",
       "S1\ts\n",
       {}},
      {"placeholder relation skipped silently",
       {{{"M1", "a", "1"}}, {{"<unknown>", "r", "S1"}, {"M1", "r", "<unknown>"}}, {{"S1", "s"}}},
       0,
       false,
       "",
       "",
       "",
       {}},
      {"consolidated in key order",
       {{{"M1", "a", "1"}, {"M2", "b", "2"}},
        {{"M2", "first", "S1"}, {"M1", "x", "S1"}, {"M2", "later", "S1"}},
        {{"S1", "s"}}},
       0,
       true,
       "M1\ta\t1\nM2\tb\t2\n",
       "M1\tx\tS1\nM2\tlater\tS1\n",
       "S1\ts\n",
       {}},
  };
  for (auto& c : cases) {
    TempDir dir;
    Layout lay;
    lay.join = c.join;
    lay.tree = c.tree;
    Outcome got = run_tables(dir, c.tables, lay);
    for (auto& w : c.warnings) w = fmt(w.c_str(), dir.file("relation.txt").c_str());
    EXPECT_EQ(got.rc, 0) << c.name;
    EXPECT_EQ(got.master, c.master) << c.name;
    EXPECT_EQ(got.relation, c.relation) << c.name;
    EXPECT_EQ(got.slave, c.slave) << c.name;
    EXPECT_EQ(got.warnings, c.warnings) << c.name;
  }
}

TEST(DamoTableCompleter, InvalidKeysPastTheWarnLimit) {
  Tables t{{}, {{"M1", "r", "S1"}}, {{"S1", "s"}}};
  // A '|' makes a key invalid. The good record M1 comes after the eight bad ones, so its presence
  // in the output shows that reading goes on after the limit has silenced the warnings.
  for (int i = 0; i < 8; ++i) t.master.push_back({"k|" + std::to_string(i), "", ""});
  t.master.push_back({"M1", "a", "1"});
  TempDir dir;
  Outcome got = run_tables(dir, t, Layout{});
  std::vector<std::string> expected;
  // Five lines are reported, numbered 0 to 4, before the closing line. The total that follows
  // counts all eight skipped lines, the silent ones included.
  for (int i = 0; i < 5; ++i)
    expected.push_back(fmt("Skipping line %d. Key string 'k|%d' is not valid\n", i, i));
  expected.push_back("No further warnings will be printed for this table\n");
  expected.push_back("A total of 8 lines have been skipped for this table\n");
  EXPECT_EQ(got.warnings, expected);
  EXPECT_EQ(got.master, "M1\ta\t1\n");
}

// The short record sits between two good ones in both the master and the relation table. Both
// relation modes are run, streamed and by tree, as each has to skip the bad line and still reach
// the M3 record behind it.
TEST(DamoTableCompleter, WrongWidthMidTableIsSkippedAndReadingGoesOn) {
  Tables t{{{"M1", "a", "1"}, {"M2", "b"}, {"M3", "c", "3"}},
           {{"M1", "r", "S1"}, {"M3", "r"}, {"M3", "r", "S1"}},
           {{"S1", "s"}}};
  for (bool tree : {false, true}) {
    TempDir dir;
    Layout lay;
    lay.tree = tree;
    Outcome got = run_tables(dir, t, lay);
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.master, "M1\ta\t1\nM3\tc\t3\n") << tree;
    EXPECT_EQ(got.relation, "M1\tr\tS1\nM3\tr\tS1\n") << tree;
    EXPECT_TRUE(has_line(got.warnings, "Skipping line 1. Found 2 fields but expected 3\n"));
    EXPECT_TRUE(has_line(got.warnings, "A total of 1 line have been skipped for this table\n"));
    EXPECT_TRUE(
        has_line(got.warnings, "Skipping relation line 1. Found 2 fields but expected 3\n"));
  }
}

TEST(DamoTableCompleter, TraceSwitches) {
  // Without a known record, "<UNKNOWN>" is kept as text unless forced to the empty record.
  Tables t{{{"M1", "<UNKNOWN>", "1"}}, {{"M1", "r", "S1"}}, {{"S1", "s"}}};
  // The same table is read with the switch off and on; only the middle field of M1 may differ.
  for (int force : {0, 1}) {
    AceTracer::set("TC_FORCE_UNKNOWN_REPLACEMENT", force);
    TempDir dir;
    Outcome got = run_tables(dir, t, Layout{});
    EXPECT_EQ(got.master, force ? "M1\t\t1\n" : "M1\t<UNKNOWN>\t1\n");
  }
  // Cleared before the warn limit is tried, so that the second half depends on one switch only.
  AceTracer::set("TC_FORCE_UNKNOWN_REPLACEMENT", 0);
  AceTracer::set("TABLE_COMPLETER_WARN_LIMIT", 2);
  TempDir dir;
  Outcome got =
      run_tables(dir, {{{"a|", "", ""}, {"b|", "", ""}, {"c|", "", ""}}, {}, {}}, Layout{});
  AceTracer::set("TABLE_COMPLETER_WARN_LIMIT", 0);
  EXPECT_TRUE(has_line(got.lines, "Warning limit for table completer is 2 warnings per error\n"));
  // Four warnings come from three bad keys: one each for the first two, the closing line at index
  // 2 and the total. The line announcing the limit is a plain message and is not among them.
  EXPECT_EQ(got.warnings.size(), 4u);
  EXPECT_EQ(got.warnings[2], "No further warnings will be printed for this table\n");
}

TEST(DamoTableCompleter, ConstructionAndJoinTypes) {
  TempDir dir;
  write_file(dir.file("m"), "M1\ta\n");
  write_file(dir.file("r"), "M1\tr\n");
  // An empty slave name means no slave table, just as null does. The slave positions 7 are then
  // ignored: the relation's slave index reads -1, and the run below succeeds although the tables
  // have two fields.
  DamoTableCompleter tc(dir.file("m").c_str(), dir.file("r").c_str(), "", 0, 0, 7, 7, 2, 2, 2,
                        "LEFT_OUTER", nullptr, 0, "", 0);
  EXPECT_EQ(tc.get_slave_relation_idx(), -1);
  // With no relation ids given and no slave table, the relation's master key position is the only
  // id.
  EXPECT_EQ(tc.get_relation_ids(), std::vector<int32_t>{0});
  EXPECT_EQ(tc.get_join_type(), 1);
  // Join names are matched without regard to case. An unknown name given to the setter returns -1
  // and leaves the previous type in force.
  EXPECT_EQ(tc.set_join_type("outer"), -1);
  EXPECT_EQ(tc.get_join_type(), 1);
  EXPECT_EQ(tc.set_join_type("Full_Outer"), 0);
  EXPECT_EQ(tc.get_join_type(), 3);
  EXPECT_TRUE(tc.get_slave_comp().empty());
  CaptureReporter rep;
  ASSERT_EQ(tc.run(&rep), 0);
  EXPECT_EQ(read_text(dir.file("r.comp")), "M1\tr\n");
  EXPECT_EQ(read_text(dir.file("m.comp")), "M1\ta\n");
  // Without a main base there are no record ids to delete, so the dump fails before any file is
  // created.
  EXPECT_EQ(tc.dump_delset(dir.file("d").c_str(), &rep), -1);
  EXPECT_TRUE(has_line(warnings_of(rep), "Cannot dump deletion set: No main base specified\n"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("d")));

  const std::string other = dir.file("other");
  struct JoinCase {
    const char* text;
    int expected;
  };
  // Unlike the setter, the constructor cannot return an error: null and an unknown name both end
  // up as inner, code 0.
  for (const JoinCase& c : {JoinCase{nullptr, 0}, {"inner", 0}, {"RIGHT_outer", 2}, {"x", 0}}) {
    DamoTableCompleter j(nullptr, nullptr, nullptr, 0, 0, 1, 0, 2, 2, 2, c.text, nullptr, 0,
                         nullptr, 0);
    EXPECT_EQ(j.get_join_type(), c.expected) << (c.text ? c.text : "null");
  }
}

TEST(DamoTableCompleter, MissingInputs) {
  TempDir dir;
  // Has to exist before the completer: the constructor takes no reporter, so its warnings about
  // missing files go to the default one that is captured here.
  CaptureDefault warned;
  DamoTableCompleter tc(dir.file("m").c_str(), dir.file("r").c_str(), dir.file("s").c_str(), 0, 0,
                        1, 0, 2, 2, 2, "inner", nullptr, 0, nullptr, 0);
  std::vector<std::string> expected = {
      "Master input file '" + dir.file("m") + "' does not exist\n",
      "Relation input file '" + dir.file("r") + "' does not exist\n",
      "Slave input file '" + dir.file("s") + "' does not exist\n"};
  EXPECT_EQ(warnings_of(warned), expected);
  CaptureReporter rep;
  // All three missing files were named at construction, so the run adds a single summary warning
  // and stops before writing output.
  EXPECT_EQ(tc.run(&rep), -1);
  EXPECT_EQ(warnings_of(rep),
            std::vector<std::string>{
                "Cannot execute table completer run: One or more input files are missing.\n"});
  EXPECT_FALSE(std::filesystem::exists(dir.file("r.comp")));
}

TEST(DamoTableCompleter, KeyPositionsOutsideTheirTablesAreRefused) {
  TempDir dir;
  write_file(dir.file("m"), "M1\ta\n");
  write_file(dir.file("r"), "M1\tr\tS1\n");
  write_file(dir.file("s"), "S1\ts\n");
  // Each failing case moves one position out of range and leaves the others valid, so the warning
  // has to name exactly that one.
  struct Case {
    int master_key, rel_master, rel_slave, slave_key;
    std::vector<int32_t> relation_ids;
    const char* warning;  // null: the run succeeds
  };
  // Both ends of the range are tried: -1 lies below it, and 2 in a table of two fields is the
  // first position past the last valid one. In the list of relation ids the 0 is fine and the 7 is
  // refused, so checking only the first id would not pass.
  const Case cases[] = {
      {0, 0, 2, 0, {}, nullptr},
      {-1, 0, 2, 0, {}, "The master key position -1 is outside the 2 fields of its table."},
      {2, 0, 2, 0, {}, "The master key position 2 is outside the 2 fields of its table."},
      {0,
       3,
       2,
       0,
       {},
       "The relation's master key position 3 is outside the 3 fields of its table."},
      {0,
       0,
       -2,
       0,
       {},
       "The relation's slave key position -2 is outside the 3 fields of its table."},
      {0, 0, 2, 5, {}, "The slave key position 5 is outside the 2 fields of its table."},
      {0, 0, 2, 0, {0, 7}, "The relation id position 7 is outside the 3 fields of its table."},
  };
  for (const Case& c : cases) {
    DamoTableCompleter tc(dir.file("m").c_str(), dir.file("r").c_str(), dir.file("s").c_str(),
                          c.master_key, c.rel_master, c.rel_slave, c.slave_key, 2, 3, 2,
                          "full_outer", c.relation_ids.empty() ? nullptr : c.relation_ids.data(),
                          static_cast<int>(c.relation_ids.size()), nullptr, 0);
    CaptureReporter rep;
    // The first case succeeds and leaves "r.comp" behind; without the removal the next case would
    // find that file and fail its check for absence.
    std::filesystem::remove(dir.file("r.comp"));
    if (!c.warning) {
      EXPECT_EQ(tc.run(&rep), 0);
      EXPECT_TRUE(std::filesystem::exists(dir.file("r.comp")));
      continue;
    }
    EXPECT_EQ(tc.run(&rep), -1) << c.warning;
    EXPECT_EQ(warnings_of(rep),
              std::vector<std::string>{std::string("Cannot execute table completer run: ") +
                                       c.warning + "\n"});
    EXPECT_FALSE(std::filesystem::exists(dir.file("r.comp"))) << c.warning;
  }
}

TEST(DamoTableCompleter, ProgressSectionsInOrder) {
  TempDir dir;
  // The switch is static and would add progress lines to the output of later tests, so it is
  // turned off straight after the run.
  AceReporter::set_progress(1);
  Outcome got = run_tables(dir, {{{"M1", "a", "1"}}, {{"M1", "r", "S1"}}, {{"S1", "s"}}}, Layout{});
  AceReporter::set_progress(0);
  // Section lines are those that start with "PROGRESS", a tab and a dash; the section's name is
  // the text after the last tab. Masters and slaves are read before the relations that refer to
  // them, and the two tree traversals come last.
  std::vector<std::string> sections;
  for (const auto& l : got.lines)
    if (l.rfind("PROGRESS\t-", 0) == 0) sections.push_back(l.substr(l.rfind('\t') + 1));
  EXPECT_EQ(sections,
            (std::vector<std::string>{"Reading master table", "Reading slave table",
                                      "Processing relation table", "Traversing master tree",
                                      "Traversing slave tree"}));
}

TEST(TableEntry, CompactFormsAtTheEdgesOfTheRule) {
  DamoEntryPool pool;
  AceAttach arena;
  // n is the number of fields, empty the number of those without text, and sparse says whether the
  // entry should carry a map in place of one slot per field.
  struct Case {
    int n, empty;
    bool sparse;
  };
  // Neighbouring cases pin the switch: with 32 fields, two empty ones keep the dense form and
  // three make it sparse. For 300 fields the number of values left matters as well: 50 empty leave
  // 250 and allow the map, while 44 leave 256, one more than it can address.
  const Case cases[] = {{4, 1, false}, {4, 2, true},    {32, 2, false},   {32, 3, true},
                        {24, 2, true}, {300, 50, true}, {300, 44, false}, {300, 2, false},
                        {1, 0, false}, {0, 0, false}};
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    std::vector<std::string> v(c.n);
    for (int i = 0; i < c.n; ++i) v[i] = "v" + std::to_string(i);
    std::vector<int> order(c.n);
    for (int i = 0; i < c.n; ++i) order[i] = i;
    // Shuffling the indices and clearing the first few gives exactly the wanted number of empty
    // fields, at distinct random places.
    std::shuffle(order.begin(), order.end(), rng);
    for (int i = 0; i < c.empty; ++i) v[order[i]].clear();
    // The pointers are taken after the clearing and v is not changed afterwards, so they stay
    // valid while the entry is built.
    std::vector<const char*> p;
    for (auto& s : v) p.push_back(s.c_str());
    TableEntry* e = TableEntry::make_line("src", 9, p.data(), c.n, &pool);
    EXPECT_EQ(e->map != nullptr, c.sparse) << c.n << " " << c.empty;
    std::string joined;
    for (int i = 0; i < c.n; ++i) joined += (i ? "|" : "") + v[i];
    // Both forms have to read alike: empty fields still take their place between separators, and
    // value() gives back an empty string for them.
    EXPECT_EQ(e->join_entries(c.n, '|', &arena), joined) << c.n << " " << c.empty;
    for (int i = 0; i < c.n; ++i) ASSERT_EQ(e->value(i), v[i]);
  }
  // More than 255 non-empty values cannot be addressed by the byte map: dense.
  std::vector<std::string> wide(300, "x");
  wide[0] = wide[1] = "";
  std::vector<const char*> p;
  for (auto& s : wide) p.push_back(s.c_str());
  TableEntry* e = TableEntry::make_line("src", 1, p.data(), 300, &pool);
  EXPECT_EQ(e->map, nullptr);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(e->value(i), wide[i]);
  // Joining takes the count it is given, not the entry's width: the first three of 300 fields are
  // two empty ones and an x.
  EXPECT_EQ(std::string(e->join_entries(3, ',', &arena)), ",,x");
}

// A main base held in memory: each record is the full base row.
class MemoryBase : public DamoMainBase {
 public:
  // The counter belongs to the test and follows construction and destruction, which shows when the
  // last reference to a base was released. It has to outlive the object.
  explicit MemoryBase(int* live) : live_(live) { ++*live_; }
  ~MemoryBase() override { --*live_; }
  // Records are numbered from 1 here: 0 means "none" to the relation lookups.
  std::vector<std::vector<std::string>> records;

  // key_pos is counted from first, which is where the wanted table's fields begin in the base row.
  // For the row x, A, r, S, s, a first of 3, a count of 2 and a key_pos of 0 compare S and return
  // S and s. The first record that matches and is not excluded wins; without one, out is left as
  // it was.
  bool subentry_by_id(int key_pos, const char* key, int first, int count,
                      const std::vector<uint32_t>& excluded, std::vector<std::string>* out,
                      AceReporter*) override {
    for (size_t r = 0; r < records.size(); ++r) {
      if (records[r][first + key_pos] != key || is_in(excluded, id(r))) continue;
      out->assign(records[r].begin() + first, records[r].begin() + first + count);
      return true;
    }
    return false;
  }
  // Here field is a position in the whole base row, not relative to first. rows and ids are filled
  // in step, so the record behind rows[i] has the id ids[i].
  int affected_relations(int field, const char* value, int first, int count,
                         const std::vector<uint32_t>& excluded,
                         std::vector<std::vector<std::string>>* rows, std::vector<uint32_t>* ids,
                         AceReporter*) override {
    rows->clear();
    ids->clear();
    for (size_t r = 0; r < records.size(); ++r) {
      if (records[r][field] != value || is_in(excluded, id(r))) continue;
      rows->emplace_back(records[r].begin() + first, records[r].begin() + first + count);
      ids->push_back(id(r));
    }
    return static_cast<int>(rows->size());
  }
  // Takes no exclusion list, so records already marked as deleted are found as well.
  int records_by_id(int field, const char* value, std::vector<uint32_t>* ids,
                    AceReporter*) override {
    ids->clear();
    for (size_t r = 0; r < records.size(); ++r)
      if (records[r][field] == value) ids->push_back(id(r));
    return static_cast<int>(ids->size());
  }
  // Finds the first record whose fields at first plus each offset equal the given values, and
  // returns its id, or 0 for no match. The inner loop stops at the first difference. Where several
  // records match, the lowest id is returned.
  long long unrolled_record_id(int first, const char* const* values, int n, const int* offsets,
                               AceReporter*) override {
    for (size_t r = 0; r < records.size(); ++r) {
      bool all = true;
      for (int i = 0; i < n && all; ++i) all = records[r][first + offsets[i]] == values[i];
      if (all) return id(r);
    }
    return 0;
  }

 private:
  static uint32_t id(size_t r) { return static_cast<uint32_t>(r + 1); }
  // A binary search, so the excluded ids have to arrive in ascending order.
  static bool is_in(const std::vector<uint32_t>& set, uint32_t v) {
    return std::binary_search(set.begin(), set.end(), v);
  }
  int* live_;
};

// Splits lines at tabs and keeps empty fields, so "M2", two tabs and "<unknown>" become three
// fields with an empty one in the middle. Lines are expected to end in a newline, as the next line
// starts one past it. An empty text gives an empty table.
Table parse(const std::string& text) {
  Table t;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    std::vector<std::string> row;
    size_t s = 0;
    for (;;) {
      size_t tab = line.find('\t', s);
      row.push_back(line.substr(s, tab == std::string::npos ? tab : tab - s));
      if (tab == std::string::npos) break;
      s = tab + 1;
    }
    t.push_back(row);
    start = end + 1;
  }
  return t;
}

// The base rows of completed tables: master fields, then the relation's from its second, then
// the slave's from its second (the shared fields hold the keys).
Table join_comp(const Outcome& run, const Layout& lay) {
  // Indexed by key, so a key that occurs twice would keep its last record.
  std::map<std::string, std::vector<std::string>> masters, slaves;
  for (auto& m : parse(run.master)) masters[m[lay.master_key]] = m;
  for (auto& s : parse(run.slave)) slaves[s[lay.slave_key]] = s;
  Table rows;
  for (auto& r : parse(run.relation)) {
    // at() throws if a relation names a master that is not in the completed table. The completer
    // is expected to write a partner for each relation, placeholders included, and a missing one
    // fails the test here. The slave lookup below works the same way.
    std::vector<std::string> row = masters.at(r[lay.rel_master]);
    // Dropping the first field fits layouts in which the relation starts with its master key and
    // the slave with its own key. Master a, b, M1 with relation M1, v, S1 and slave S1, s gives a,
    // b, M1, v, S1, s.
    row.insert(row.end(), r.begin() + 1, r.end());
    const auto& s = slaves.at(r[lay.rel_slave]);
    row.insert(row.end(), s.begin() + 1, s.end());
    rows.push_back(row);
  }
  return rows;
}

TEST(DamoTableCompleter, MainBaseReferenceIsHeldAndReleased) {
  int live = 0;
  auto* first = new MemoryBase(&live);
  auto* second = new MemoryBase(&live);
  {
    // No tables are needed to hold a base, so the test is about reference counting alone.
    DamoTableCompleter tc(nullptr, nullptr, nullptr, 0, 0, 1, 0, 2, 2, 2, nullptr, nullptr, 0,
                          nullptr, 0);
    tc.set_main_base(first);
    // The test gives up its own reference. The object stays alive because set_main_base took one,
    // so both bases still count.
    first->release();
    EXPECT_EQ(live, 2);
    tc.set_main_base(second);  // the first one's last reference goes
    EXPECT_EQ(live, 1);
    second->release();
    EXPECT_EQ(live, 1);
  }
  // The completer's destructor drops the last reference to the second base.
  EXPECT_EQ(live, 0);
}

// The joined records of an incremental run against `base` (built from run 1's ".comp" files)
// with the change set and deletion files, less those of the deletion set it dumps, beside those
// of one full run over the updated tables. Rows holding the unknown id are left out of both.
struct IncrementalPair {
  // Multisets, because the two ways produce rows in different orders while a row that occurs twice
  // still has to occur twice in both.
  std::multiset<std::vector<std::string>> incremental, rebuilt;
};

// Returns void because the fatal assertions inside need it; callers wrap the call to notice a
// failure. It also uses up the caller's reference to base, so base must not be touched after the
// call.
void incremental_and_rebuilt(const Outcome& run1, MemoryBase* base, const Tables& changes,
                             const Tables& full, const std::string& master_del,
                             const std::string& relation_del, const Layout& lay,
                             IncrementalPair* out) {
  TempDir dir2;
  write_file(dir2.file("master.del"), master_del);
  write_file(dir2.file("relation.del"), relation_del);
  CaptureReporter rep;
  Files files(dir2, changes, true);
  auto tc = make(files, lay);
  tc->set_main_base(base);
  base->release();
  // Deletions go in first, so that the run already leaves the deleted records out when it looks
  // for partners. The set is dumped last and then covers the records that the run replaced as
  // well.
  ASSERT_EQ(tc->delete_entries(dir2.file("master.del").c_str(), dir2.file("relation.del").c_str(),
                               nullptr, &rep),
            0);
  ASSERT_EQ(tc->run(&rep), 0);
  ASSERT_GE(tc->dump_delset(dir2.file("delset").c_str(), &rep), 0);
  Outcome run2;
  run2.master = read_text(files.m + ".comp");
  run2.relation = read_text(files.r + ".comp");
  run2.slave = read_text(files.s + ".comp");

  std::string bytes = read_text(dir2.file("delset"));
  AceAttach arena;
  DastInfoList deleted;
  std::string why;
  ASSERT_EQ(dast_parse_delset(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                              1u << 20, &arena, &deleted, &why),
            0)
      << why;
  const uint32_t* ids = nullptr;
  int n = deleted.get_single(&ids, &arena);
  // With nothing deleted the count is not positive and the range is empty, so ids is not read.
  std::set<uint32_t> hidden(ids, ids + (n > 0 ? n : 0));

  // Checks both keys of a joined row. The slave key's place follows from the overlap of the
  // tables: with three master and three relation fields it is 3 + 3 - 2 = 4, the fifth field.
  auto real = [&](const std::vector<std::string>& row) {
    return row[lay.master_key] != lay.unknown &&
           row[lay.num_master + lay.num_relation - 2] != lay.unknown;
  };
  // Joined in the same way and order as the base's own records, so row r has the record id r + 1
  // that the deletion set uses.
  Table base_rows = join_comp(run1, lay);
  for (size_t r = 0; r < base_rows.size(); ++r)
    if (!hidden.count(static_cast<uint32_t>(r + 1)) && real(base_rows[r]))
      out->incremental.insert(base_rows[r]);
  for (auto& row : join_comp(run2, lay))
    if (real(row)) out->incremental.insert(row);
  TempDir dir3;
  Outcome again = run_tables(dir3, full, lay);
  for (auto& row : join_comp(again, lay))
    if (real(row)) out->rebuilt.insert(row);
}

// Run 1 builds a base; run 2 brings changed and new masters, new relations and deletions. The
// base less the deletion set plus run 2's tables joins to what one full run over the updated
// tables joins to.
TEST(DamoTableCompleter, IncrementalEqualsRebuilt) {
  std::mt19937 rng(17);
  Layout lay;
  // With the master key last in its table and the slave key last in the relation, neighbouring
  // tables share their key column in the joined row: the master covers fields 0 to 2, the relation
  // 2 to 4 and the slave 4 to 5.
  lay.master_key = lay.num_master - 1;
  lay.rel_slave = lay.num_relation - 1;
  // Full outer: the base then holds every master and slave, so that a new relation finds its
  // partner there. Its placeholder rows of a master or slave that gains its first relation are
  // not replaced (no relation id of theirs is read again), so rows holding the unknown id are
  // left out of the comparison.
  lay.join = 3;
  for (int round = 0; round < 16; ++round) {
    auto value = [&] { return std::string(1, static_cast<char>('a' + rng() % 3)); };
    std::map<std::string, std::vector<std::string>> masters, slaves;
    std::set<std::pair<std::string, std::string>> relations;
    for (int i = 0; i < 8; ++i)
      masters["M" + std::to_string(i)] = {value(), value(), "M" + std::to_string(i)};
    for (int i = 0; i < 5; ++i)
      slaves["S" + std::to_string(i)] = {"S" + std::to_string(i), value()};
    // Only M0 to M7 and S0 to S4 exist, but M8, M9 and S5 can be drawn too, so some relations need
    // artificial partners. The set keeps each pair unique.
    for (int i = 0; i < 14; ++i)
      relations.insert({"M" + std::to_string(rng() % 10), "S" + std::to_string(rng() % 6)});
    // Relation values are drawn inside, so a second call would give other values. The updated
    // tables below therefore start from a copy of t1.
    auto tables = [&](const std::map<std::string, std::vector<std::string>>& m,
                      const std::set<std::pair<std::string, std::string>>& r,
                      const std::map<std::string, std::vector<std::string>>& s) {
      Tables t;
      for (auto& [k, v] : m) t.master.push_back(v);
      for (auto& [a, b] : r) t.relation.push_back({a, value(), b});
      for (auto& [k, v] : s) t.slave.push_back(v);
      return t;
    };
    Tables t1 = tables(masters, relations, slaves);
    TempDir dir1;
    Outcome run1 = run_tables(dir1, t1, lay);
    ASSERT_EQ(run1.rc, 0);
    int live = 0;
    auto* base = new MemoryBase(&live);
    base->records = join_comp(run1, lay);

    // The change set, and the updated tables (relation values stay those of run 1).
    Tables full = t1, changes;
    std::string master_del, relation_del;
    std::map<std::string, std::vector<std::string>> masters2 = masters;
    // Iterates over the original map while masters2 is edited, so erasing does not disturb the
    // loop. On average one master in six is deleted and one in six changed. Relations of a deleted
    // master stay and get an artificial partner.
    for (auto& [k, v] : masters) {
      int what = static_cast<int>(rng() % 6);
      if (what == 0) {
        masters2.erase(k);
        master_del += k + "\n";
      } else if (what == 1) {
        // Values of run 1 are single letters, so the added '!' ensures that a changed record
        // differs from its old one.
        masters2[k] = {value() + "!", v[1], k};
        changes.master.push_back(masters2[k]);
      }
    }
    masters2["N1"] = {"n", "n", "N1"};
    changes.master.push_back(masters2["N1"]);
    std::vector<std::vector<std::string>> relations2;
    for (auto& r : t1.relation) {
      if (rng() % 7 == 0) {
        // A deletion line holds the master key and the slave key, without the relation's own
        // value.
        relation_del += r[0] + "\t" + r[2] + "\n";
        continue;
      }
      relations2.push_back(r);
    }
    for (int i = 0; i < 3; ++i) {
      // The first new relation belongs to the new master N1; the others may point at old, deleted
      // or never defined masters.
      std::vector<std::string> r{i == 0 ? "N1" : "M" + std::to_string(rng() % 10), "new",
                                 "S" + std::to_string(rng() % 6)};
      bool taken = false;
      // Pairs from run 1 are refused even if they were just deleted, as are pairs added a moment
      // ago. Repeated pairs have a test of their own below.
      for (auto& old : t1.relation) taken |= old[0] == r[0] && old[2] == r[2];
      for (auto& old : changes.relation) taken |= old[0] == r[0] && old[2] == r[2];
      if (taken) continue;
      relations2.push_back(r);
      changes.relation.push_back(r);
    }
    // Built from the edited map, so it holds the change set's result in key order. The slaves stay
    // those of run 1, and the change set's slave table is empty, so partners have to come from the
    // base.
    full.master.clear();
    for (auto& [k, v] : masters2) full.master.push_back(v);
    full.relation = relations2;

    IncrementalPair got;
    ASSERT_NO_FATAL_FAILURE(
        incremental_and_rebuilt(run1, base, changes, full, master_del, relation_del, lay, &got));
    EXPECT_EQ(got.incremental, got.rebuilt)
        << "round " << round << "\nbase:\n"
        << lines_of(join_comp(run1, lay)) << "changes:\n"
        << lines_of(changes.master) << lines_of(changes.relation) << "master del:\n"
        << master_del << "relation del:\n"
        << relation_del;
  }
}

// Relation records repeating a master and slave pair: with a main base the completer works on
// the relation tree, where the last record of a relation key stays, so the combined view equals
// a consolidated rebuild when run 1 was consolidated too. (Streamed on the fly, every repeated
// record is written, as the relation difference keeps every data line of an untouched key.)
TEST(DamoTableCompleter, RepeatedRelationKeysIncrementalEqualsConsolidatedRebuild) {
  std::mt19937 rng(1125);
  Layout lay;
  lay.master_key = lay.num_master - 1;
  lay.rel_slave = lay.num_relation - 1;
  lay.join = 3;
  // Run 1, the change run and the rebuild all consolidate, so each keeps one record per key pair.
  lay.tree = true;
  int repeated = 0;
  for (int round = 0; round < 16; ++round) {
    auto value = [&] { return std::string(1, static_cast<char>('a' + rng() % 3)); };
    auto pair = [&] {
      return std::vector<std::string>{"M" + std::to_string(rng() % 10), value(),
                                      "S" + std::to_string(rng() % 6)};
    };
    Tables t1;
    for (int i = 0; i < 8; ++i) t1.master.push_back({value(), value(), "M" + std::to_string(i)});
    for (int i = 0; i < 5; ++i) t1.slave.push_back({"S" + std::to_string(i), value()});
    std::set<std::pair<std::string, std::string>> seen;
    for (int i = 0; i < 20; ++i) {
      t1.relation.push_back(pair());
      // insert() reports false for a pair seen before, so this counts the repetitions over all
      // rounds.
      repeated += !seen.insert({t1.relation.back()[0], t1.relation.back()[2]}).second;
    }
    TempDir dir1;
    Outcome run1 = run_tables(dir1, t1, lay);
    ASSERT_EQ(run1.rc, 0);
    int live = 0;
    auto* base = new MemoryBase(&live);
    base->records = join_comp(run1, lay);

    // The change set, and the tables as the differences update them: a deleted or replaced
    // relation key loses every data line, a new line goes after the kept ones.
    Tables full = t1, changes;
    std::string master_del, relation_del;
    // Changed masters are put back at their old place and deleted ones left out, which keeps the
    // order of run 1.
    full.master.clear();
    for (auto& m : t1.master) {
      int what = static_cast<int>(rng() % 6);
      if (what == 0) {
        master_del += m[2] + "\n";
        continue;
      }
      if (what == 1) {
        changes.master.push_back({value() + "!", m[1], m[2]});
        full.master.push_back(changes.master.back());
        continue;
      }
      full.master.push_back(m);
    }
    // Key pairs whose run 1 lines are dropped from the updated table, whether deleted or replaced
    // by a new record.
    std::set<std::pair<std::string, std::string>> gone;
    for (int i = 0; i < 3; ++i) {
      const auto& r = t1.relation[rng() % t1.relation.size()];
      // The same pair can be drawn twice, as one line or as two lines with equal keys; only the
      // first draw writes a deletion line.
      if (gone.insert({r[0], r[2]}).second) relation_del += r[0] + "\t" + r[2] + "\n";
    }
    for (int i = 0; i < 3; ++i) {
      // A new relation may repeat a pair from run 1 or one just deleted. Its old lines then go,
      // and the new line is appended below, so among several new ones the last stays.
      changes.relation.push_back(pair());
      gone.insert({changes.relation.back()[0], changes.relation.back()[2]});
    }
    full.relation.clear();
    for (auto& r : t1.relation)
      if (!gone.count({r[0], r[2]})) full.relation.push_back(r);
    for (auto& r : changes.relation) full.relation.push_back(r);

    IncrementalPair got;
    ASSERT_NO_FATAL_FAILURE(
        incremental_and_rebuilt(run1, base, changes, full, master_del, relation_del, lay, &got));
    EXPECT_EQ(got.incremental, got.rebuilt)
        << "round " << round << "\nrun 1 relations:\n"
        << lines_of(t1.relation) << "changes:\n"
        << lines_of(changes.master) << lines_of(changes.relation) << "master del:\n"
        << master_del << "relation del:\n"
        << relation_del;
  }
  // Guards against a test that passes without trying anything: 320 draws have to contain more than
  // one repetition per round on average.
  EXPECT_GT(repeated, 16);  // the rounds did repeat relation keys
}

TEST(DamoTableCompleter, DeletionSetFileIsTheBinarySet) {
  int live = 0;
  auto* base = new MemoryBase(&live);
  // Ids 3 and 7: masters A (records 3 and 7) deleted.
  base->records.assign(8, {"x", "B", "r", "S", "s"});
  // Indices 2 and 6 are the records with ids 3 and 7, as ids start at 1.
  base->records[2][1] = base->records[6][1] = "A";
  TempDir dir;
  // The blank line after the key adds nothing to the set, as the count of 2 below shows.
  write_file(dir.file("m.del"), "A\n\n");
  DamoTableCompleter tc(nullptr, nullptr, nullptr, 1, 0, 2, 0, 2, 3, 2, nullptr, nullptr, 0,
                        nullptr, 0);
  tc.set_main_base(base);
  base->release();
  CaptureReporter rep;
  ASSERT_EQ(tc.delete_entries(dir.file("m.del").c_str(), nullptr, nullptr, &rep), 0);
  ASSERT_EQ(tc.dump_delset(dir.file("set").c_str(), &rep), 2);
  // The length is given because the literal contains zero bytes; without it the string would end
  // at the first of them.
  const std::string expected("\x02\0\0\0\0\0\0\0\x03\0\0\0\x07\0\0\0", 16);
  EXPECT_EQ(read_text(dir.file("set")), expected);
  auto same = dast_delset_bytes({3, 7});
  EXPECT_EQ(std::string(same.begin(), same.end()), expected);
  EXPECT_EQ(rep.lines.back().text, "Dumping a deletion set with 2 records\n");
  // A finished dump leaves only the file under its final name.
  EXPECT_FALSE(std::filesystem::exists(dir.file("set.partial")));
}

TEST(DamoTableCompleter, RelationDeletionLineOfTheWrongWidth) {
  int live = 0;
  auto* base = new MemoryBase(&live);
  base->records = {{"x", "M1", "r", "S1", "s"}};
  TempDir dir;
  // Of the three lines only the last has the two fields that a relation with a slave needs: the
  // first has one and the second three.
  write_file(dir.file("r.del"), "M1\n M1\tS1\tzz\nM1\tS1\n");
  // The slave name makes the completer expect a slave key as well. No such file exists, which does
  // not matter here because deleting does not read the input tables.
  DamoTableCompleter tc(nullptr, nullptr, dir.file("none").c_str(), 1, 0, 2, 0, 2, 3, 2, nullptr,
                        nullptr, 0, nullptr, 0);
  tc.set_main_base(base);
  base->release();
  CaptureReporter rep;
  ASSERT_EQ(tc.delete_entries(nullptr, dir.file("r.del").c_str(), nullptr, &rep), 0);
  auto w = warnings_of(rep);
  ASSERT_EQ(w.size(), 2u);
  // Lines of a deletion file are numbered from 1, unlike those of the tables, which start at 0.
  EXPECT_EQ(w[0], "Error in line 1 of deletion file '" + dir.file("r.del") +
                      "'. Expected 2 fields but line contains 1. Skipping line.\n");
  EXPECT_EQ(w[1], "Error in line 2 of deletion file '" + dir.file("r.del") +
                      "'. Expected 2 fields but line contains 3. Skipping line.\n");
  // Skipped lines are not counted as processed, so one line and one affected record remain.
  EXPECT_EQ(rep.lines.back().text, "Processed 1 lines in deletion file '" + dir.file("r.del") +
                                       "' which affected 1 records\n");
  EXPECT_EQ(tc.dump_delset(dir.file("set").c_str(), &rep), 1);
}

TEST(DamoTableCompleter, FailedWritesLeaveNoWholeOutput) {
  TempDir dir;
  Tables t{{}, {}, {{"S1", "s"}}};
  // The master table comes to about 97,000 bytes and the relation to 20,890, both over the child's
  // limit of 20,000. The slave's output would fit, yet it must be missing too: a failed run leaves
  // none of the three.
  for (int i = 0; i < 2000; ++i) {
    t.master.push_back({"M" + std::to_string(i), std::string(40, 'v'), "1"});
    t.relation.push_back({"M" + std::to_string(i), "r", "S1"});
  }
  Files files(dir, t, true);
  ChildProcess child([&](ChildProcess&) {
    // By default the signal for exceeding the file size limit ends the process. Ignored, it lets
    // the write fail with an error that the completer can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // Set in a child process, since a lowered hard limit cannot normally be raised again and would
    // hamper the tests that follow. The inputs were written before, outside the limit.
    rlimit limit{20000, 20000};
    setrlimit(RLIMIT_FSIZE, &limit);
    Layout lay;
    auto tc = make(files, lay);
    CaptureReporter rep;
    return tc->run(&rep) == -1 ? 0 : 1;
  });
  EXPECT_EQ(child.wait(), 0);
  for (const auto& p : {files.m, files.r, files.s}) {
    EXPECT_FALSE(std::filesystem::exists(p + ".comp")) << p;
    EXPECT_FALSE(std::filesystem::exists(p + ".comp.partial")) << p;
  }
}

TEST(DamoTableCompleter, DeletionFilesAndDeletionSetFailures) {
  TempDir dir;
  // A directory under the given name exists but cannot be read as a file, which tells a failed
  // read from a missing file.
  std::filesystem::create_directory(dir.file("unreadable"));
  write_file(dir.file("m.del"), "A\n");
  int live = 0;
  auto* base = new MemoryBase(&live);
  base->records.assign(3, {"x", "A", "r", "S", "s"});
  DamoTableCompleter tc(nullptr, nullptr, nullptr, 1, 0, 2, 0, 2, 3, 2, nullptr, nullptr, 0,
                        nullptr, 0);
  tc.set_main_base(base);
  base->release();
  CaptureReporter rep;
  // A missing file is no deletion; one that exists but cannot be read whole fails the call.
  EXPECT_EQ(tc.delete_entries(dir.file("missing").c_str(), nullptr, nullptr, &rep), 0);
  EXPECT_EQ(tc.delete_entries(dir.file("unreadable").c_str(), nullptr, nullptr, &rep), -1);
  // The failed call before does not spoil the completer: deletions can still be added, and all
  // three records of master A are taken up.
  ASSERT_EQ(tc.delete_entries(dir.file("m.del").c_str(), nullptr, nullptr, &rep), 0);
  const std::string set = dir.file("set");
  ChildProcess child([&](ChildProcess&) {
    std::signal(SIGXFSZ, SIG_IGN);
    // Twelve bytes are fewer than the 20 that a set of three records takes, so the write breaks
    // off partway.
    rlimit limit{12, 12};
    setrlimit(RLIMIT_FSIZE, &limit);
    CaptureReporter quiet;
    return tc.dump_delset(set.c_str(), &quiet) == -1 ? 0 : 1;
  });
  EXPECT_EQ(child.wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(set));
  EXPECT_FALSE(std::filesystem::exists(set + ".partial"));
  // The parent's completer still holds its set after the child's failure, and the same path can
  // now be written. At four bytes a record, three records take 20 bytes where two took 16.
  EXPECT_EQ(tc.dump_delset(set.c_str(), &rep), 3);
  EXPECT_EQ(read_text(set).size(), 20u);
}

}  // namespace
