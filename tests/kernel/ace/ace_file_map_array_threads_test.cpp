// One array object read from many threads at once while its blocks are still unknown to it:
// each thread may be the first to resolve a block or learn a level.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "testing/file_map_entry.h"
#include "testing/temp_dir.h"

namespace {

using Entry = FileMapTestEntry;
Entry entry_of(uint64_t i) {
  return file_map_entry_of(i);
}

TEST(AceFileMapArrayThreads, ReadersOfOneObjectResolveBlocksAtOnce) {
  TempDir dir;
  const std::string base = dir.file("arr");
  AceFileMapMem writer_mem(base.c_str(), 1u << 20);
  AceFileMapArray<Entry> writer(&writer_mem, 16, Entry{});
  ASSERT_EQ(writer.create(), 0);
  ASSERT_EQ(writer_mem.commit(), 0);
  // Attached while the array is empty: every block and level past the first is news to it.
  AceFileMapMem reader_mem(base.c_str(), 1u << 20);
  AceFileMapArray<Entry> reader(&reader_mem, 16, Entry{});
  ASSERT_EQ(reader.load(), 0);
  ASSERT_EQ(reader_mem.commit(), 0);
  constexpr uint32_t kCount = 20000;
  for (uint32_t i = 0; i < kCount; ++i) ASSERT_NE(writer.append(entry_of(i)), AceFileMapMem::kNone);

  constexpr int kThreads = 8;
  int faults[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread walks from another place, alternately by value and by reference.
      for (uint32_t k = 0; k < kCount; ++k) {
        const uint32_t i = (k * 7919u + static_cast<uint32_t>(t) * (kCount / kThreads)) % kCount;
        if (t % 2) {
          const Entry* e = reader.get_ref(i);
          faults[t] += !e || !(*e == entry_of(i));
        } else {
          faults[t] += !(reader.get(i) == entry_of(i));
        }
      }
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], 0) << "thread " << t;
  EXPECT_GT(reader.known_levels(), 5u);
}

}  // namespace
