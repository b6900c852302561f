// The owned-or-borrowed array of loaded blocks: read in every opening, never freeing what it
// borrowed (the sanitizer catches a free of mapped or buffer memory) and never allocating for
// data the file does not hold.
#include "kernel/ace/ace_owned_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "testing/read_text.h"
#include "testing/temp_dir.h"

namespace {

// A byte, then `values` as an array at offset 8: the layout every block array has.
std::string write_block(const std::string& path, const std::vector<uint32_t>& values) {
  AceFile f;
  EXPECT_EQ(f.build(path.c_str(), nullptr), 0);
  f.put_char('x');
  f.write(static_cast<int64_t>(values.size()) * 4, values.data(), 8);
  f.close();
  return read_text(path);
}

enum class Open { kStream, kMap, kBuffer };

// Opens `path` as `how` says, past the leading byte: at the block's array.
void open_at_array(AceFile* f, Open how, const std::string& path, std::string* keep) {
  int rc = -1;
  switch (how) {
    case Open::kStream:
      rc = f->prep(path.c_str(), nullptr);
      break;
    case Open::kMap:
      rc = f->map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr);
      break;
    case Open::kBuffer:
      *keep = read_text(path);
      rc = f->init_read(keep->data(), static_cast<int64_t>(keep->size()));
      break;
  }
  ASSERT_EQ(rc, 0);
  f->get_char();
}

}  // namespace

TEST(AceOwnedArray, ReadBorrowsFromMemoryAndCopiesFromStreams) {
  TempDir dir;
  std::string path = dir.file("block.bin");
  const std::vector<uint32_t> values = {7, 1, 0xFFFFFFFFu, 42, 5};
  write_block(path, values);
  for (Open how : {Open::kStream, Open::kMap, Open::kBuffer}) {
    AceFile f;
    std::string keep;
    open_at_array(&f, how, path, &keep);
    AceOwnedArray<uint32_t> a;
    ASSERT_EQ(a.read(&f, static_cast<int64_t>(values.size())), 0);
    EXPECT_EQ(a.borrowed(), how != Open::kStream);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(a[i], values[i]);
    // A move keeps the kind of ownership; the source ends empty.
    AceOwnedArray<uint32_t> moved(std::move(a));
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(moved.borrowed(), how != Open::kStream);
    EXPECT_EQ(moved[3], 42u);
  }
}

TEST(AceOwnedArray, ShortDataFailsBeforeAllocatingAndLeavesTheArrayEmpty) {
  TempDir dir;
  std::string path = dir.file("block.bin");
  write_block(path, {1, 2, 3});
  struct Case {
    const char* what;
    int64_t n;
  };
  // A count that no file holds must not reach the allocator.
  const Case cases[] = {{"one more", 4}, {"huge", int64_t{1} << 40}, {"overflow", INT64_MAX}};
  for (const auto& c : cases) {
    for (Open how : {Open::kStream, Open::kMap, Open::kBuffer}) {
      AceFile f;
      std::string keep;
      open_at_array(&f, how, path, &keep);
      AceOwnedArray<uint32_t> a;
      a.allocate(2);  // earlier contents go as well
      EXPECT_EQ(a.read(&f, c.n), -1) << c.what;
      EXPECT_EQ(a.get(), nullptr) << c.what;
      EXPECT_EQ(a.read(&f, -1), -1) << c.what;
      EXPECT_EQ(a.read(&f, 0), 0) << c.what;
      EXPECT_EQ(a.get(), nullptr) << c.what;
    }
  }
}

TEST(AceOwnedArray, OwnershipFollowsTheLastAssignment) {
  uint32_t outside[3] = {4, 5, 6};
  AceOwnedArray<uint32_t> a;
  a.assign(outside, 3);
  EXPECT_FALSE(a.borrowed());
  EXPECT_NE(a.get(), outside);
  EXPECT_EQ(a[2], 6u);
  a.borrow(outside);  // frees the copy; the borrowed array is never freed
  EXPECT_TRUE(a.borrowed());
  AceOwnedArray<uint32_t> b;
  b.allocate(4, true);
  EXPECT_EQ(b[3], 0u);
  a.swap(b);
  EXPECT_FALSE(a.borrowed());
  EXPECT_TRUE(b.borrowed());
  b = std::move(a);
  EXPECT_FALSE(b.borrowed());
  EXPECT_EQ(b[0], 0u);
  EXPECT_EQ(outside[0], 4u);
}
