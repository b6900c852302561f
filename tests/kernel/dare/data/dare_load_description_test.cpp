// The load description: entries as a table, the search order of the file, the file list.

#include "kernel/dare/data/dare_load_description.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/temp_dir.h"

namespace {

using List = std::vector<std::string>;

// Each row parses into a fresh object, so nothing carries over. The return value counts accepted
// lines, not values: two ses lines give 2 however many files they name, and an unknown key gives
// -1.
TEST(DareLdbFile, EntriesAsATable) {
  struct Case {
    const char* text;
    int rc;
    const char* main_pld;  // null: absent
    List ses;
  };
  // A repeated key replaces its earlier list, so the second row ends with c.ses alone. An empty
  // value after the TAB is stored as "", which differs from an absent key's null.
  const Case cases[] = {
      {"ses\ta.ses\tb.ses\n", 1, nullptr, {"a.ses", "b.ses"}},
      {"ses\ta.ses\tb.ses\nses\tc.ses\n", 2, nullptr, {"c.ses"}},
      {"main_pld\tone.pld\ttwo.pld\n", 1, "one.pld", {}},
      {"main_pld\n", 0, nullptr, {}},                    // no TAB: skipped
      {"# main_pld\tx\n\nmain_pld\tm\n", 1, "m", {}},    // comment, empty line
      {"main_pld\tm\r\nses\ts\r\n", 2, "m", {"s"}},      // CRLF lines
      {"main_pld\tm\nbogus\tx\nses\ts\n", -1, "m", {}},  // unknown key: what came first stays
      {"MAIN_PLD\tm\n", -1, nullptr, {}},                // keys are case-sensitive
      {"main_pld\t\n", 1, "", {}},
  };
  for (const Case& c : cases) {
    DareLdbFile ldb;
    EXPECT_EQ(ldb.read_from_text(c.text, "x.ldb"), c.rc) << c.text;
    // The "<null>" fallback turns a missing value into a readable mismatch, since a null char
    // pointer must not be compared with a std::string.
    if (c.main_pld)
      EXPECT_EQ(ldb.get_main_pld() ? ldb.get_main_pld() : "<null>", std::string(c.main_pld));
    else
      EXPECT_EQ(ldb.get_main_pld(), nullptr) << c.text;
    EXPECT_EQ(ldb.get_ses(), c.ses) << c.text;
  }
}

TEST(DareLdbFile, EveryKeyAndTheFileList) {
  DareLdbFile ldb;
  // Twelve lines, one per key, carry fifteen values. The # in m#3.pls stands inside a value and
  // does not start a comment.
  const char* text =
      "main_pld\tm.pld\nmain_cfg\tc.pld\nmain_plfs\ta.det.bin\tb.tera.bin\nmain_pls\tm#3.pls\n"
      "insert_pld\ti.pld\ninsert_pls\ti.pls\ndelete_bin\td.bin\nses\ts1\ts2\nsss\tx.tcl\ty.jar\n"
      "ebd\te.edit\nmanaged\tr.rules\nsss_dependencies\tdep\n";
  ASSERT_EQ(ldb.read_from_text(text, "d.ldb"), 12);
  const List want = {"d.ldb", "m.pld",  "c.pld",   "a.det.bin", "b.tera.bin", "m#3.pls",
                     "i.pld", "i.pls",  "d.bin",   "s1",        "s2",         "x.tcl",
                     "y.jar", "e.edit", "r.rules", "dep"};
  // The name passed to the read leads the list, giving 1 + 15 = 16 entries.
  EXPECT_EQ(ldb.get_file_list(), want);
  // Addresses are compared here: a second call must hand out the same list object, with nothing
  // appended.
  EXPECT_EQ(&ldb.get_file_list(), &ldb.get_file_list());
  EXPECT_EQ(ldb.get_num_sss(), 2);
  EXPECT_EQ(std::string(ldb.get_sss(1)), "y.jar");
  // Indices start at 0, so with two values 2 is the first one past the end; both sides out of
  // range give null.
  EXPECT_EQ(ldb.get_sss(2), nullptr);
  EXPECT_EQ(ldb.get_sss(-1), nullptr);
  EXPECT_EQ(ldb.get_sss_dependencies(), List{"dep"});

  DareLdbFile small;
  ASSERT_EQ(small.read_from_text("main_pld\tm.pld\nses\ta\tb\n", "s.ldb"), 2);
  EXPECT_EQ(small.get_file_list(), (List{"s.ldb", "m.pld", "a", "b"}));
  EXPECT_EQ(small.assign_var(nullptr, 0), 0);
}

// The run directory wins over the build directory, although it is the later argument.
TEST(DareLdbFile, SearchOrderAndOneReadOnly) {
  TempDir run, build;
  const std::string name = "data.ldb";
  struct Case {
    bool in_run, in_build;
    const char* want;  // main_pld found
  };
  const Case cases[] = {{true, true, "run"}, {false, true, "build"}, {true, false, "run"}};
  for (const Case& c : cases) {
    // Both directories outlive the rows, so without this the second row would still find the first
    // row's run file. Removing an absent file fails harmlessly.
    std::remove((run.file(name)).c_str());
    std::remove((build.file(name)).c_str());
    // The content names its directory, so main_pld shows which file was read.
    if (c.in_run) built_base::write_file(run.file(name), "main_pld\trun\n");
    if (c.in_build) built_base::write_file(build.file(name), "main_pld\tbuild\n");
    DareLdbFile ldb;
    ASSERT_EQ(ldb.read_from_file(name.c_str(), build.path().string().c_str(),
                                 run.path().string().c_str()),
              1);
    EXPECT_EQ(std::string(ldb.get_main_pld()), c.want);
    // The files are still there; the -1 comes from the object having been read already.
    EXPECT_EQ(ldb.read_from_file(name.c_str(), build.path().string().c_str(),
                                 run.path().string().c_str()),
              -1);
  }
  // The name as given, last.
  const std::string direct = run.file("direct.ldb");
  built_base::write_file(direct, "main_pld\tdirect\n");
  DareLdbFile ldb;
  // Null directories leave only the given name, which get_path then returns unchanged.
  ASSERT_EQ(ldb.read_from_file(direct.c_str(), nullptr, nullptr), 1);
  EXPECT_EQ(std::string(ldb.get_path()), direct);

  CaptureReporter rep;
  DareLdbFile missing;
  EXPECT_EQ(missing.read_from_file("none.ldb", build.path().string().c_str(),
                                   run.path().string().c_str(), &rep),
            -1);
  // The message quotes the name as given, without either directory.
  EXPECT_NE(rep.all().find("Cannot open ldb file 'none.ldb'. File does not exist"),
            std::string::npos);
}

}  // namespace
