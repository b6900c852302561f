/*
 * Checks the process memory figures and the conversion to local time, the latter into a caller's
 * record or into one placed in an arena. The time test changes TZ for the whole process and puts
 * it back at the end.
 */
#include "kernel/ace/ace_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"

TEST(AceMemory, FiguresFromTheStatusFile) {
  EXPECT_EQ(ace_mem_info(nullptr, nullptr, nullptr), 0);
  int64_t size = -1, resident = -1, shared = -1;
  ASSERT_EQ(ace_mem_info(&size, &resident, &shared), 0);
  EXPECT_GT(size, 0);
  EXPECT_GT(resident, 0);
  EXPECT_GE(shared, 0);
  EXPECT_LE(resident, size);
  EXPECT_EQ(size % 4096, 0);  // whole pages

  // Touching 64 MB more shows in the resident size.
  std::vector<char> big(64 << 20, 1);
  int64_t grown = 0;
  ASSERT_EQ(ace_mem_info(nullptr, &grown, nullptr), 0);
  // Asking for only half of the 64 MB leaves room for pages given back in the meantime.
  EXPECT_GT(grown, resident + (32 << 20));
  EXPECT_EQ(big[12345], 1);

  EXPECT_EQ(ace_max_working_set(), -1);
}

TEST(AceMemory, LocalTimeFollowsTheEnvironment) {
  const char* saved = std::getenv("TZ");
  // The text is copied because setenv may invalidate the pointer that getenv returned.
  std::string old = saved ? saved : "";
  setenv("TZ", "UTC", 1);
  struct tm record;
  // One day and 3661 seconds after the epoch is 2 January 1970, 01:01:01 UTC; tm_year counts from
  // 1900.
  ASSERT_EQ(ace_localtime(86400 + 3661, &record), &record);
  EXPECT_EQ(record.tm_year, 70);
  EXPECT_EQ(record.tm_mday, 2);
  EXPECT_EQ(record.tm_hour, 1);
  EXPECT_EQ(record.tm_min, 1);
  EXPECT_EQ(record.tm_sec, 1);

  // A time-zone change in the environment is taken up at the next call.
  setenv("TZ", "XYZ-3", 1);
  AceAttach arena;
  struct tm* in_arena = ace_localtime(86400 + 3661, &arena);
  ASSERT_NE(in_arena, nullptr);
  // In a POSIX zone text the sign is reversed: "XYZ-3" lies three hours east of UTC, so hour 1
  // becomes 4.
  EXPECT_EQ(in_arena->tm_hour, 4);
  int blocks = 0;
  for (AceBlock* b = arena.chain; b; b = b->link) ++blocks;
  EXPECT_EQ(blocks, 1);  // exactly one record in the arena

  if (saved)
    setenv("TZ", old.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}
