// The master and slave table applier: the cascading deletion lines it collects, where the
// deleted id goes, the layouts `init` refuses, and a cascade file that cannot be written.

#include "kernel/damo/damo_dimension_diff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "tests/testing/capture_reporter.h"
#include "tests/testing/read_text.h"
#include "tests/testing/temp_dir.h"

namespace {

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A (NAME, ID) table keyed by ID, with the differences `diff` applied to `data`.
struct DimensionRun {
  TempDir dir;
  CaptureReporter rep;
  std::unique_ptr<DamoDimensionDiff> diff;

  DimensionRun(const char* table, int num_relation, std::vector<int32_t> relation_ids,
               const std::string& data, const std::string& changes) {
    const int32_t ids[] = {1};
    diff = std::make_unique<DamoDimensionDiff>(ids, 1, 2, 0, 1);
    EXPECT_EQ(diff->init(table, num_relation, relation_ids.data(),
                         static_cast<int32_t>(relation_ids.size())),
              0);
    write_text(dir.file("in"), data);
    write_text(dir.file("dif"), changes);
    EXPECT_EQ(diff->add_file(dir.file("in").c_str(), dir.file("out").c_str()), 0);
    EXPECT_EQ(diff->add_diff(dir.file("dif").c_str(), &rep), 0);
    EXPECT_EQ(diff->update(&rep), 0);
  }
};

TEST(DamoDimensionDiff, CascadingLines) {
  struct Case {
    const char* table;
    int num_relation;
    std::vector<int32_t> relation_ids;
    const char* changes;
    int written;
    const char* cascade;
  };
  const Case cases[] = {
      // Both deletion forms; the newest deletion comes first.
      {"master", 3, {0, 2}, "<del>\tx\tM1\nn\tM3\n\tM2\n", 2, "M2\t\t*\nM1\t\t*\n"},
      {"SlAvE", 3, {0, 2}, "\tS1\n", 1, "*\t\tS1\n"},
      {"slave", 4, {0, 1, 3}, "\tS1\n", 1, "*\t*\t\tS1\n"},
      // The id goes only to a relation id position.
      {"master", 3, {1, 2}, "\tM1\n", 1, "\t*\t*\n"},
      {"master", 3, {0, 2}, "n\tM1\n", 0, ""},
  };
  for (const Case& c : cases) {
    DimensionRun run(c.table, c.num_relation, c.relation_ids, "a\tM1\nb\tM2\n", c.changes);
    const std::string path = run.dir.file("cascade");
    EXPECT_EQ(run.diff->add_cascading_deletions(path.c_str()), c.written) << c.changes;
    EXPECT_EQ(read_text(path), c.cascade) << c.changes;
    EXPECT_EQ(std::filesystem::exists(path), c.written > 0) << c.changes;
    // The entries are used up: a second call writes nothing.
    std::filesystem::remove(path);
    EXPECT_EQ(run.diff->add_cascading_deletions(path.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST(DamoDimensionDiff, DirectEntriesAndWideRelations) {
  const int32_t ids[] = {0};
  DamoDimensionDiff diff(ids, 1, 2, 0, 1);
  // Before `init` there is no relation layout: nothing is collected.
  diff.cascade_master_deletions("early");
  TempDir dir;
  EXPECT_EQ(diff.add_cascading_deletions(dir.file("none").c_str()), 0);
  // A relation table wider than 64 fields with an id far out.
  const int32_t wide[] = {0, 66};
  ASSERT_EQ(diff.init("master", 70, wide, 2), 0);
  diff.cascade_master_deletions("M1");
  char* fields[] = {const_cast<char*>("<del>"), const_cast<char*>("x"), const_cast<char*>("M2")};
  diff.cascade_deletion(fields, 3);  // key index 0 counted after "<del>": x
  ASSERT_EQ(diff.add_cascading_deletions(dir.file("wide").c_str()), 2);
  auto line = [](const char* id) {
    std::string s = id;
    for (int i = 1; i < 70; ++i) s += i == 66 ? "\t*" : "\t";
    return s + "\n";
  };
  EXPECT_EQ(read_text(dir.file("wide")), line("x") + line("M1"));
}

TEST(DamoDimensionDiff, RefusesLayoutsOutsideTheRelation) {
  const int32_t ids[] = {0};
  CaptureDefault captured;
  struct Case {
    int num_relation;
    std::vector<int32_t> relation_ids;
  };
  const Case bad[] = {{70, {0, 70}}, {70, {-1}}, {0, {}}, {3, {3}}};
  for (const Case& c : bad) {
    DamoDimensionDiff diff(ids, 1, 2, 0, 1);
    EXPECT_EQ(diff.init("master", c.num_relation, c.relation_ids.data(),
                        static_cast<int32_t>(c.relation_ids.size())),
              -1)
        << c.num_relation;
    EXPECT_EQ(diff.num_relation_fields, -1);
    diff.cascade_master_deletions("M1");
    TempDir dir;
    EXPECT_EQ(diff.add_cascading_deletions(dir.file("c").c_str()), 0);
  }
  EXPECT_FALSE(captured.all().empty());
  // Without a key field there is nothing to cascade.
  EXPECT_THROW(DamoDimensionDiff(ids, 0, 2, 0, 1), AceException);
  EXPECT_THROW(DamoDimensionDiff(nullptr, 1, 2, 0, 1), AceException);
}

TEST(DamoDimensionDiff, UnwritableCascadeKeepsTheEntries) {
  const int32_t ids[] = {0};
  const int32_t relation_ids[] = {0, 2};
  DamoDimensionDiff diff(ids, 1, 2, 0, 1);
  ASSERT_EQ(diff.init("master", 3, relation_ids, 2), 0);
  diff.cascade_master_deletions("M1");
  diff.cascade_master_deletions("M2");
  TempDir dir;
  const std::string missing = dir.file("no/such/dir/cascade");
  {
    CaptureDefault captured;
    EXPECT_EQ(diff.add_cascading_deletions(missing.c_str()), -1);
    EXPECT_NE(captured.all().find("damo_dimension_diff"), std::string::npos) << captured.all();
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_FALSE(std::filesystem::exists(missing + ".partial"));
  // A directory in the way of the final name: written whole, then not renamed.
  std::filesystem::create_directory(dir.file("taken"));
  std::filesystem::create_directory(dir.file("taken/x"));
  {
    CaptureDefault captured;
    EXPECT_EQ(diff.add_cascading_deletions(dir.file("taken").c_str()), -1);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("taken.partial")));
  EXPECT_EQ(diff.add_cascading_deletions(dir.file("retry").c_str()), 2);
  EXPECT_EQ(read_text(dir.file("retry")), "M2\t\t*\nM1\t\t*\n");
}

}  // namespace
