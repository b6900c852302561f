#include "kernel/damo/damo_extract_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_timer.h"
#include "testing/read_text.h"
#include "testing/temp_dir.h"

TEST(DamoOutputFile, TakesItsNameOnlyWhenCommitted) {
  TempDir dir;
  std::string path = dir.file("out.txt");
  std::ofstream(path) << "older run\n";
  {
    DamoOutputFile out;
    ASSERT_TRUE(out.open(path.c_str(), 64));
    EXPECT_EQ(out.written_path(), path + ".partial");
    // The older file cannot pass for this run's result.
    EXPECT_FALSE(std::filesystem::exists(path));
    std::string text(1000, 'x');
    out.write(text.data(), text.size());
    out.put('\n');
    out.commit();
    EXPECT_EQ(out.written_path(), path);
  }
  EXPECT_EQ(read_text(path), std::string(1000, 'x') + "\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
  {
    // Not committed: the text stays in the partial file only.
    DamoOutputFile out;
    ASSERT_TRUE(out.open(path.c_str()));
    out.write("half", 4);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(read_text(path + ".partial"), "half");
}

// A run that fails before writing anything leaves no empty partial file that could be taken
// for a result; one that wrote something keeps it readable.
TEST(DamoOutputFile, FailuresLeaveNoEmptyPartialFile) {
  TempDir dir;
  const std::string path = dir.file("out.txt");
  {
    DamoOutputFile out;
    ASSERT_TRUE(out.open(path.c_str()));
    out.close();
  }
  EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
  {
    DamoOutputFile out;
    ASSERT_TRUE(out.open(path.c_str()));
  }
  EXPECT_FALSE(std::filesystem::exists(path + ".partial"));
  for (const std::string written : {"", "some"}) {
    DamoOutputFile out;
    ASSERT_TRUE(out.open(path.c_str()));
    out.write(written.data(), written.size());
    // The final name taken meanwhile: the rename fails.
    std::filesystem::create_directory(path);
    EXPECT_THROW(out.commit(), AceException);
    EXPECT_EQ(std::filesystem::exists(path + ".partial"), !written.empty()) << written;
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".partial");
  }
}

TEST(DamoOutputFile, OpenFailuresLeaveTheOldFile) {
  TempDir dir;
  DamoOutputFile out;
  EXPECT_FALSE(out.open(nullptr));
  EXPECT_FALSE(out.open(""));
  EXPECT_FALSE(out.open(dir.path().string().c_str()));
  EXPECT_FALSE(out.open(dir.file("no/dir/out.txt").c_str()));
  EXPECT_FALSE(out.is_open());
  std::filesystem::create_directory(dir.file("d"));
  std::filesystem::create_directory(dir.file("d/out.txt.partial"));
  std::ofstream(dir.file("d/out.txt")) << "kept\n";
  EXPECT_FALSE(out.open(dir.file("d/out.txt").c_str()));
  EXPECT_EQ(read_text(dir.file("d/out.txt")), "kept\n");
}

TEST(DamoOutputFile, DevicesAreWrittenDirectly) {
  DamoOutputFile null_out;
  ASSERT_TRUE(null_out.open("/dev/null"));
  EXPECT_EQ(null_out.written_path(), "/dev/null");
  null_out.write("abc", 3);
  EXPECT_NO_THROW(null_out.commit());
  EXPECT_TRUE(std::filesystem::exists("/dev/null"));

  // A write that never reaches the device is a failure, not a finished file.
  DamoOutputFile full;
  ASSERT_TRUE(full.open("/dev/full", 16));
  std::string text(100, 'y');
  full.write(text.data(), text.size());
  try {
    full.commit();
    ADD_FAILURE() << "no exception";
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "Cannot write output file.");
    EXPECT_STREQ(e.dyn_cond, "Filename: /dev/full");
  }
}

TEST(DamoThrottle, EveryNthCallLooksAtTheTimer) {
  DamoThrottle never("DAMO_TEST_THROTTLE_NEVER");
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(never.due(0));

  DamoThrottle site("DAMO_TEST_THROTTLE");
  EXPECT_FALSE(site.due(3));
  EXPECT_FALSE(site.due(3));
  // The third call starts the timer on its first look: not due yet.
  EXPECT_FALSE(site.due(3));
  AceTimer* timer = AceTimer::get("DAMO_TEST_THROTTLE");
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->state, 2);
  timer->total += 1000000;  // a second has passed
  EXPECT_FALSE(site.due(3));
  EXPECT_FALSE(site.due(3));
  EXPECT_TRUE(site.due(3));
  // Restarted: the time has gone.
  EXPECT_LT(timer->get_sec(), 1.0);
  EXPECT_EQ(timer->state, 2);
}
