/*
 * Checks the byte format and the failure behaviour of AceFile by writing known values, reading
 * them back and comparing values, positions and raw bytes. The fixed sample has three parts that
 * must change together: its writer, its expected 56 bytes and its reader. A table of opening
 * functions lets a test repeat the same reads over a stream, three kinds of mapping and a caller's
 * buffer. Failures that throw are compared by their condition text, the others by their result.
 * Later tests cover text lines, the version stamp, the CRC, the MD5 line given on closing, and
 * relocation of a mapping.
 */
#include "kernel/ace/ace_file.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_magic.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Gives an empty vector for a file that cannot be opened as well as for an empty one, so a
// comparison with expected bytes fails rather than crashes.
Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Passes the size along, so a NUL inside the text reaches the file; the line tests depend on that.
void write_text(const std::string& path, const std::string& text) {
  write_bytes(path, text.data(), text.size());
}

// Turns a throw into text that EXPECT_EQ can compare. A null condition becomes an empty string,
// and an action that ends normally gives "no exception", so a missing throw shows up as a
// mismatch. Exceptions of other types pass through and fail the test.
std::string condition_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const AceException& e) {
    return e.cond ? e.cond : "";
  }
  return "no exception";
}

// A small object's worth of values, written in this order by `write_sample`.
void write_sample(AceFile& f) {
  // The offsets on the right follow from alignment: each number starts at a multiple of its own
  // size. A string is a 4-byte length that counts the NUL, then text starting at a multiple of 8.
  // For "ab" the length 3 sits at 20, the text at 24 to 26, and the tag moves from 27 to 28. A
  // null string is just a length of 0, which keeps it apart from the empty one with length 1.
  f.put_bool(true);                              // 0
  f.put_int(0x01020304);                         // padded to 4
  f.put_string(nullptr);                         // 8
  f.put_string("");                              // 12, NUL at 16
  f.put_char('x');                               // 17
  f.put_small(0xBEEF);                           // 18
  f.put_string("ab");                            // 20, bytes at 24
  EXPECT_TRUE(succeeded(f.put_magic("IDMAP")));  // 28
  f.put_huge(-2LL);                              // 32
  f.write(3, "xyz", 8);                          // 40
  f.put_double(1.5);                             // 48
}

// Numbers are stored low byte first and padding bytes are zero. The rows are 8 bytes wide, so row
// n starts at offset 8n, counting from 0; the double in the last row starts at 48.
const Bytes kSampleBytes = {
    0x01, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01,  // bool, pad, int
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // null string, length 1
    0x00, 'x',  0xEF, 0xBE, 0x03, 0x00, 0x00, 0x00,  // NUL, char, small, length 3
    'a',  'b',  0x00, 0x00, 0x33, 0xAA, 0x8B, 0x40,  // "ab", pad, IDMAP
    0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // huge -2
    'x',  'y',  'z',  0x00, 0x00, 0x00, 0x00, 0x00,  // block, pad
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,  // double 1.5
};

// Reads what `write_sample` wrote. False when a stream read came up short (the stream forms of
// `read` fail by their result); reading past the end of memory throws.
bool check_sample(AceFile& f) {
  // Frees what the stream form allocated, even when a later read throws halfway through the
  // sample, as it does for the truncated files.
  std::vector<std::unique_ptr<char[]>> owned;
  // Only a stream hands out arrays that the caller must delete. In the mapped modes the pointer
  // leads into the data itself, and deleting it would corrupt the heap.
  auto keep = [&](char* p) {
    if (p && !f.is_mapped()) owned.emplace_back(p);
    return p;
  };
  EXPECT_EQ(f.get_bool(), true);
  EXPECT_EQ(f.get_int(), 0x01020304);
  EXPECT_EQ(f.get_string(), nullptr);
  char* empty = keep(f.get_string());
  EXPECT_NE(empty, nullptr);
  if (empty) {
    EXPECT_STREQ(empty, "");
  }
  EXPECT_EQ(f.get_char(), 'x');
  EXPECT_EQ(f.get_small(), 0xBEEF);
  char* ab = keep(f.get_string());
  EXPECT_NE(ab, nullptr);
  if (ab) {
    EXPECT_STREQ(ab, "ab");
  }
  EXPECT_EQ(f.get_magic("IDMAP"), 0);
  EXPECT_EQ(f.get_huge(), -2LL);
  // The block starts at 40. A stream that ends at 40, 41 or 42 bytes gives null here, which is the
  // one way this function returns false; a mapped file of that length throws instead.
  char* block = keep(f.read(3, 8));
  if (!block) return false;
  EXPECT_EQ(std::string(block, 3), "xyz");
  EXPECT_EQ(f.get_double(), 1.5);
  EXPECT_EQ(f.get_position(), 56);
  return true;
}

// Opens `path` for reading in each mode the format is read in.
struct ReadMode {
  const char* name;
  // The last argument is storage owned by the caller. Only the buffer mode fills it, and the
  // string has to stay unchanged while the file is being read, since the reads go straight to its
  // bytes.
  std::function<int(AceFile&, const std::string&, std::string&)> open;
};

// The order matters: the expected mode numbers in the read-back test are listed in parallel, and
// the truncation test picks out "prep" and "buffer" by name. A new entry needs a mode number there
// too.
const ReadMode kReadModes[] = {
    {"prep",
     [](AceFile& f, const std::string& p, std::string&) { return f.prep(p.c_str(), nullptr); }},
    {"map", [](AceFile& f, const std::string& p,
               std::string&) { return f.map(p.c_str(), nullptr, nullptr, 0, nullptr, nullptr); }},
    {"map+lock",
     [](AceFile& f, const std::string& p, std::string&) {
       return f.map(p.c_str(), nullptr, nullptr, -1, nullptr, nullptr);
     }},
    {"map+touch",
     [](AceFile& f, const std::string& p, std::string&) {
       // A positive argument is a step in bytes: the mapping reads one byte at each step. With the
       // page size as step, one byte of each page is touched.
       return f.map(p.c_str(), nullptr, nullptr, static_cast<int>(sysconf(_SC_PAGESIZE)), nullptr,
                    nullptr);
     }},
    {"buffer",
     [](AceFile& f, const std::string& p, std::string& keep) {
       Bytes bytes = read_bytes(p);
       keep.assign(bytes.begin(), bytes.end());
       return f.init_read(keep.data(), static_cast<int64_t>(keep.size()));
     }},
};

}  // namespace

TEST(AceFile, SampleHasTheExactByteLayoutInEveryWritingMode) {
  TempDir dir;
  std::string path = dir.file("sample.bin");
  {
    // The inner block makes the destructor close the file before its bytes are read back; until
    // then written values may still sit in the stream's buffer.
    AceFile f;
    ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
    EXPECT_EQ(f.get_mode(), 10u);
    write_sample(f);
    EXPECT_EQ(f.get_position(), 56);
  }
  EXPECT_EQ(read_bytes(path), kSampleBytes);

  // A buffer that starts dirty gets the same bytes, padding zeroed.
  Bytes buffer(kSampleBytes.size(), 0xAA);
  // The buffer has exactly the 56 bytes needed, so a single byte of extra padding would throw.
  AceFile b;
  ASSERT_EQ(b.init_write(buffer.data(), static_cast<int64_t>(buffer.size())), 0);
  EXPECT_EQ(b.get_mode(), 6u);
  write_sample(b);
  EXPECT_EQ(buffer, kSampleBytes);

  // Measuring stores nothing but ends at the same position.
  AceFile m;
  // A scan has no destination, so the final position is its only result. It has to apply the same
  // padding as real writing, or a size measured this way would not fit the data.
  ASSERT_EQ(m.scan(nullptr), 0);
  EXPECT_EQ(m.get_mode(), 0u);
  write_sample(m);
  EXPECT_EQ(m.get_position(), static_cast<int64_t>(kSampleBytes.size()));
}

TEST(AceFile, SampleReadsBackInEveryReadingMode) {
  TempDir dir;
  std::string path = dir.file("sample.bin");
  write_bytes(path, kSampleBytes.data(), kSampleBytes.size());
  // One number for each entry of the reading table, in its order. Locking adds 32 to the mode of a
  // plain mapping, touching adds nothing, and reading from a buffer adds 4.
  const unsigned int expected_modes[] = {9, 17, 49, 17, 21};
  int i = 0;
  for (const auto& mode : kReadModes) {
    SCOPED_TRACE(mode.name);
    AceFile f;
    std::string keep;
    ASSERT_EQ(mode.open(f, path, keep), 0);
    EXPECT_EQ(f.get_mode(), expected_modes[i++]);
    EXPECT_EQ(f.get_size(), 56);
    EXPECT_TRUE(check_sample(f));
    if (f.is_mapped()) {
      EXPECT_TRUE(f.is_fully_read());
    }
  }
}

// Seeded random sequences of values: every reading mode gives the same values, and the
// position after each value is the one the writer had.
TEST(AceFile, RandomValuesRoundTripAtTheSamePositions) {
  TempDir dir;
  std::string path = dir.file("random.bin");
  // The fixed seed makes a failing sequence come back on the next run. Adding a draw anywhere
  // changes all the values after it.
  std::mt19937_64 rng(11);
  for (int round = 0; round < 20; ++round) {
    struct Item {
      int kind;
      uint64_t value;
      std::string text;
      int64_t end;
    };
    // Between 1 and 60 items. Each one keeps its kind, value and end position, so reading needs no
    // second run of the generator.
    std::vector<Item> items(1 + rng() % 60);
    {
      AceFile f;
      ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
      for (auto& item : items) {
        // The modulus, the writing switch and the reading switch must cover the same kinds. A kind
        // missing from the reading switch would consume nothing and fail the position check.
        item.kind = static_cast<int>(rng() % 8);
        item.value = rng();
        switch (item.kind) {
          case 0:
            f.put_bool(item.value & 1);
            break;
          case 1:
            f.put_char(static_cast<char>(item.value));
            break;
          case 2:
            f.put_small(static_cast<uint16_t>(item.value));
            break;
          case 3:
            f.put_int(static_cast<unsigned int>(item.value));
            break;
          case 4:
            f.put_huge(static_cast<long long>(item.value));
            break;
          case 5:
            f.put_double(static_cast<double>(item.value % 1000) / 8);
            // Dividing a whole number below 1000 by 8 is exact in binary, for example 999 / 8 =
            // 124.875, so the reader can compare with plain equality.
            break;
          case 6:
            // Lengths run from 0 to 19, so empty strings occur and the text ends at varying
            // distances from the next aligned offset.
            item.text = std::string(item.value % 20, static_cast<char>('a' + item.value % 26));
            f.put_string(item.text.c_str());
            break;
          case 7:
            item.text = std::string(item.value % 13, 'q');
            f.write(static_cast<int64_t>(item.text.size()), item.text.data(), 8);
            break;
        }
        item.end = f.get_position();
      }
    }
    for (const auto& mode : kReadModes) {
      SCOPED_TRACE(mode.name);
      AceFile f;
      std::string keep;
      ASSERT_EQ(mode.open(f, path, keep), 0);
      // Passed to the string and block reads so that the test has nothing to delete itself,
      // whichever mode is open. A fresh one is made for each mode.
      AceAttach arena;
      for (const auto& item : items) {
        switch (item.kind) {
          case 0:
            ASSERT_EQ(f.get_bool(), bool(item.value & 1));
            break;
          case 1:
            ASSERT_EQ(f.get_char(), static_cast<char>(item.value));
            break;
          case 2:
            ASSERT_EQ(f.get_small(), static_cast<uint16_t>(item.value));
            break;
          case 3:
            ASSERT_EQ(f.get_large(), static_cast<unsigned int>(item.value));
            break;
          case 4:
            ASSERT_EQ(f.get_huge(), static_cast<long long>(item.value));
            break;
          case 5:
            ASSERT_EQ(f.get_double(), static_cast<double>(item.value % 1000) / 8);
            break;
          case 6:
            ASSERT_STREQ(f.get_string(&arena), item.text.c_str());
            break;
          case 7: {
            // The result must be non-null even for a block of length 0, since null is how a failed
            // stream read shows.
            char* bytes = f.read(static_cast<int64_t>(item.text.size()), &arena, 8);
            ASSERT_NE(bytes, nullptr);
            ASSERT_EQ(std::string(bytes, item.text.size()), item.text);
            break;
          }
        }
        // Checked after each value, so an alignment error is caught at the item that caused it and
        // not at some later value that happens to look wrong.
        ASSERT_EQ(f.get_position(), item.end);
      }
    }
  }
}

TEST(AceFile, MemoryReadsPointIntoTheDataAndArraysStayAligned) {
  TempDir dir;
  std::string path = dir.file("array.bin");
  const uint64_t values[] = {1, 2, 3};
  {
    AceFile f;
    ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
    // One byte puts the position at 1, so the array has to move to offset 8. A mapping begins on a
    // page boundary, so offset 8 is also an address divisible by 8, and the values can be used in
    // place as uint64_t.
    f.put_char('c');
    f.write(sizeof values, values, 8);
  }
  AceFile f;
  ASSERT_EQ(f.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(f.get_char(), 'c');
  char* at = f.read(sizeof values, 8);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % 8, 0u);
  EXPECT_EQ(reinterpret_cast<const uint64_t*>(at)[2], 3u);
  EXPECT_TRUE(f.is_mapped());
}

TEST(AceFile, WrongMagicGivesTheTagBackInEveryMode) {
  TempDir dir;
  std::string path = dir.file("tags.bin");
  {
    AceFile f;
    ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
    f.put_char(1);
    EXPECT_TRUE(succeeded(f.put_magic("ATRIE")));
    EXPECT_TRUE(succeeded(f.put_magic("EDITC")));
  }
  for (const auto& mode : kReadModes) {
    SCOPED_TRACE(mode.name);
    AceFile f;
    std::string keep;
    ASSERT_EQ(mode.open(f, path, keep), 0);
    f.get_char();
    // The position is 1 and the tag was padded to 4. Previewing looks past the padding to the tag,
    // yet leaves the position at 1.
    EXPECT_EQ(f.preview_int(), magic_number("ATRIE"));
    EXPECT_EQ(f.get_position(), 1);
    // A mismatch skips the padding but not the tag: the position goes from 1 to 4, so the next
    // call can try the same four bytes against other names.
    EXPECT_EQ(f.get_magic("IDMAP"), -1);
    EXPECT_EQ(f.get_position(), 4);
    // The result is the index of the matching argument, counted from 0. A null name is passed over
    // but still takes up an index, so "ATRIE" in third place gives 2.
    EXPECT_EQ(f.get_magic(nullptr, "TIDX", "ATRIE"), 2);
    // An invalid tag never matches, not even the value -1.
    EXPECT_EQ(f.get_magic("p", nullptr, "EDITC"), 2);
    EXPECT_TRUE(f.is_fully_read());
  }
}

TEST(AceFile, MissingBytesThrowInsteadOfGivingMadeUpValues) {
  TempDir dir;
  std::string path = dir.file("short.bin");
  const unsigned char six[] = {1, 2, 3, 4, 5, 6};
  write_bytes(path, six, sizeof six);
  for (const auto& mode : kReadModes) {
    SCOPED_TRACE(mode.name);
    AceFile f;
    std::string keep;
    ASSERT_EQ(mode.open(f, path, keep), 0);
    EXPECT_EQ(f.get_int(), 0x04030201);
    // Two bytes are left: an int does not fit.
    EXPECT_EQ(condition_of([&] { f.get_int(); }),
              "Cannot read expected number of bytes from file.");
  }
  // The stream forms that can fail by their result do so.
  AceFile f;
  // Each short read starts from a new opening, so that no call depends on where the failed one
  // before it left the position. The same object can be opened again without closing it first.
  ASSERT_EQ(f.prep(path.c_str(), nullptr), 0);
  char out[16];
  EXPECT_EQ(f.copy(8, out, 1), -1);
  ASSERT_EQ(f.prep(path.c_str(), nullptr), 0);
  EXPECT_EQ(f.read(7, 1), nullptr);
  AceAttach arena;
  ASSERT_EQ(f.prep(path.c_str(), nullptr), 0);
  EXPECT_EQ(f.read(7, &arena, 1), nullptr);
  ASSERT_EQ(f.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(condition_of([&] { (void)f.read(7, 1); }),
            "Cannot read expected number of bytes from file.");
}

TEST(AceFile, DamagedStringsAreRefused) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // The length word is at 0 and the text at 8. The first case claims 2147483647 bytes in a file of
  // 10. The second has all 3 bytes it claims, but the last is 'c' and not NUL. The third claims 4
  // and holds 1.
  const Case cases[] = {
      // A length far beyond the file: no allocation of that size, no read past the end.
      {"huge length", {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 'a', 0}},
      {"no NUL", {3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'}},
      {"cut short", {4, 0, 0, 0, 0, 0, 0, 0, 'a'}},
  };
  for (const auto& c : cases) {
    std::string path = dir.file("string.bin");
    write_bytes(path, c.bytes.data(), c.bytes.size());
    for (const auto& mode : kReadModes) {
      SCOPED_TRACE(std::string(c.name) + " " + mode.name);
      AceFile f;
      std::string keep;
      ASSERT_EQ(mode.open(f, path, keep), 0);
      AceAttach arena;
      EXPECT_EQ(condition_of([&] { (void)f.get_string(&arena); }),
                "Cannot read expected number of bytes from file.");
      // Opened again because the first attempt has already moved into the damaged string; the form
      // without an arena must meet the same bytes from the start.
      ASSERT_EQ(mode.open(f, path, keep), 0);
      EXPECT_EQ(condition_of([&] { (void)f.get_string(); }),
                "Cannot read expected number of bytes from file.");
    }
  }
}

// Every prefix of a valid file reads back as far as it goes and then throws: never a crash,
// never a value that was not written.
TEST(AceFile, TruncatedFilesFailCleanlyAtEveryLength) {
  TempDir dir;
  std::string path = dir.file("cut.bin");
  // Stops one byte short of the full sample, so no length here may read back completely.
  for (size_t length = 0; length < kSampleBytes.size(); ++length) {
    write_bytes(path, kSampleBytes.data(), length);
    for (const auto& mode : kReadModes) {
      SCOPED_TRACE(std::string(mode.name) + " at " + std::to_string(length));
      AceFile f;
      std::string keep;
      if (length == 0 && std::string(mode.name) == "buffer") continue;  // length 0 means up to NUL
      ASSERT_EQ(mode.open(f, path, keep), 0);
      bool complete = true;
      try {
        complete = check_sample(f);
        // Only the stream form of `read` fails by its result.
        EXPECT_EQ(std::string(mode.name), "prep");
      } catch (const AceException& e) {
        // The values before the cut were still compared inside check_sample, so arriving here does
        // not hide a wrong value that was read earlier.
        complete = false;
        EXPECT_STREQ(e.cond, "Cannot read expected number of bytes from file.");
      }
      EXPECT_FALSE(complete);
    }
  }
}

TEST(AceFile, BufferWritingNeverPassesTheBufferEnd) {
  struct Case {
    int64_t room;
    std::function<void(AceFile&)> write;
    const char* cond;
  };
  // The room decides which step fails. With 5 bytes, the char takes one and the huge needs 7 bytes
  // of padding where 4 are left, so the padding throws. With 9 bytes, the string's length and
  // padding fill 8, and its 4 bytes of text do not fit in the last one.
  const Case cases[] = {
      {3, [](AceFile& f) { f.put_int(1); }, "Error writing buffer into file!"},
      {5, [](AceFile& f) { f.put_char(1), f.put_huge(1); }, "Error writing padding into file!"},
      {9, [](AceFile& f) { f.put_string("abc"); }, "Error writing buffer into file!"},
      {8, [](AceFile& f) { f.write(9, "123456789", 1); }, "Error writing buffer into file!"},
  };
  for (const auto& c : cases) {
    // The vector is longer than the room told to the file, so a write past the end lands in bytes
    // that still belong to the test and shows as a value other than 0xAA.
    Bytes guarded(64, 0xAA);
    AceFile f;
    f.init_write(guarded.data(), c.room);
    EXPECT_EQ(condition_of([&] { c.write(f); }), c.cond) << c.room;
    for (size_t i = static_cast<size_t>(c.room); i < guarded.size(); ++i)
      ASSERT_EQ(guarded[i], 0xAA) << "byte " << i << " written past the buffer";
  }
}

TEST(AceFile, WritingIntoAReadingOpeningThrows) {
  TempDir dir;
  std::string path = dir.file("ro.bin");
  write_bytes(path, kSampleBytes.data(), kSampleBytes.size());
  AceFile f;
  ASSERT_EQ(f.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(condition_of([&] { f.put_int(1); }), "Error writing buffer into file!");
  EXPECT_EQ(read_bytes(path), kSampleBytes);
}

TEST(AceFile, MemoryLinesKeepEmptyLines) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // From memory, CR LF counts as one line end and a CR alone also ends a line, while a NUL is
  // dropped. An LF at the very end does not open another, empty line. The case with the NUL gives
  // its length of 5, since a plain literal would be cut at "x".
  const Case cases[] = {
      {"a\r\nb", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\rb\n", {"a", "b"}},
      {"\n\n", {"", ""}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {std::string("x\0y\nz", 5), {"xy", "z"}},
      {"last", {"last"}},
  };
  for (const auto& c : cases) {
    AceFile f;
    ASSERT_EQ(f.init_read(c.text.data(), static_cast<int64_t>(c.text.size())), 0);
    AceAttach arena;
    std::vector<std::string> got;
    char* line = nullptr;
    int64_t n;
    while ((n = f.get_line(&line, &arena)) >= 0) {
      // The returned count excludes the line end and the dropped bytes. Zero is a valid empty
      // line, so the loop may stop only on a negative result.
      ASSERT_EQ(n, static_cast<int64_t>(std::strlen(line)));
      got.emplace_back(line);
    }
    EXPECT_EQ(got, c.lines) << c.text;
  }
}

TEST(AceFile, LinesDropNulAndCrAtEveryPlaceOfAWord) {
  // A NUL (memory and stream) or a CR (stream: from memory it ends the line) at each of the
  // first 20 places of a 24-byte line: the line is the other 23 bytes.
  TempDir dir;
  std::string path = dir.file("marks.txt");
  const std::string plain = "abcdefghijklmnopqrstuvwx";
  for (char mark : {'\0', '\r'}) {
    for (size_t at = 0; at < 20; ++at) {
      std::string text = plain;
      text[at] = mark;
      std::string expected = plain;
      expected.erase(at, 1);
      // The second line has no mark; it shows that dropping a byte from the first neither shifts
      // nor shortens what follows.
      text += "\n" + plain + "\n";
      write_text(path, text);
      AceFile memory;
      AceFile stream;
      ASSERT_EQ(memory.init_read(text.data(), static_cast<int64_t>(text.size())), 0);
      ASSERT_EQ(stream.prep(path.c_str(), nullptr), 0);
      for (AceFile* f : {&memory, &stream}) {
        if (mark == '\r' && f == &memory) continue;
        AceAttach arena;
        char* line = nullptr;
        ASSERT_EQ(f->get_line(&line, &arena), 23) << at;
        EXPECT_EQ(std::string(line), expected) << at;
        ASSERT_EQ(f->get_line(&line, &arena), 24) << at;
        EXPECT_EQ(std::string(line), plain) << at;
        EXPECT_LT(f->get_line(&line, &arena), 0);
      }
    }
  }
}

TEST(AceFile, StreamLinesOfAnyLength) {
  TempDir dir;
  std::string path = dir.file("lines.txt");
  std::string longest(70000, 'L');
  std::string full(AceFile::kLinePiece - 1, 'F');  // exactly one full piece, then the end
  std::string with_cr = std::string(AceFile::kLinePiece + 10, 'C');
  with_cr[100] = '\r';
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A CR is dropped when its line's LF is found in the piece. In the last case the text after the
  // CR is not lost: it comes back as the next line, starting at index 101.
  const Case cases[] = {
      {"a\r\n\nb\n", {"a", "", "b"}},
      {longest + "\nnext", {longest, "next"}},
      {full, {full}},
      // A full piece without LF ends at its first CR.
      {with_cr, {with_cr.substr(0, 100), with_cr.substr(101)}},
  };
  for (const auto& c : cases) {
    write_text(path, c.text);
    AceFile f;
    ASSERT_EQ(f.prep(path.c_str(), nullptr), 0);
    AceAttach arena;
    std::vector<std::string> got;
    char* line = nullptr;
    while (f.get_line(&line, &arena) >= 0) got.emplace_back(line);
    EXPECT_EQ(got, c.lines);
    // Line ends and dropped CRs count towards the position, so at the end it equals the file's
    // size and not the sum of the line lengths.
    EXPECT_EQ(f.get_position(), static_cast<int64_t>(c.text.size()));
  }
  // A given offset reads the line there, in both kinds of opening.
  write_text(path, "one\ntwo\n");
  AceFile f;
  AceAttach arena;
  char* line = nullptr;
  ASSERT_EQ(f.prep(path.c_str(), nullptr), 0);
  // "one" and its LF take offsets 0 to 3, so offset 4 is the start of "two".
  EXPECT_EQ(f.get_line(&line, &arena, 4), 3);
  EXPECT_STREQ(line, "two");
  ASSERT_EQ(f.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(f.get_line(&line, &arena, 4), 3);
  EXPECT_STREQ(line, "two");
}

TEST(AceFile, PutLineWritesTextAndLineFeed) {
  TempDir dir;
  std::string path = dir.file("out.txt");
  AceFile f;
  EXPECT_EQ(f.put_line("no stream"), -1);
  ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
  EXPECT_TRUE(succeeded(f.put_line("first")));
  EXPECT_TRUE(succeeded(f.put_line("")));
  f.put_char('z');
  f.close();
  // A line is stored without length, NUL or padding: the empty line is a single LF, and the char
  // follows directly at offset 7.
  Bytes expected = {'f', 'i', 'r', 's', 't', '\n', '\n', 'z'};
  EXPECT_EQ(read_bytes(path), expected);
}

TEST(AceFile, VersionStampReasons) {
  struct Case {
    unsigned int value;
    int reason;
  };
  // The first value is the accepted stamp and the second is the same four bytes in reverse order.
  // Changing only the second byte from the top gives 3, changing only the third gives 2. The
  // remaining values fix the choice between 1 and 4 for stamps that differ in other ways.
  const Case cases[] = {{0xFF08005A, 0}, {0x5A0008FF, 4}, {0xFF09005A, 3}, {0xFF08015A, 2},
                        {0x12345678, 1}, {0xFE08005A, 4}, {0x0000FFFF, 4}, {0xFFFF00FF, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(AceFile::get_version_magic_reason(c.value), c.reason) << std::hex << c.value;
  EXPECT_EQ(AceFile::get_version_magic(), 0xFF08005Au);
}

TEST(AceFile, Crc32CheckValue) {
  // The update function does only the step for one byte. Starting from all ones and inverting at
  // the end are left to the caller, and the standard CRC-32 check value comes out only with both.
  unsigned int r = 0xFFFFFFFF;
  for (const char* p = "123456789"; *p; ++p) r = crc32_update(static_cast<unsigned char>(*p), r);
  EXPECT_EQ(~r, 0xCBF43926u);
}

TEST(AceFile, TouchingMapComputesTheCrcOfTheTouchedBytes) {
  TempDir dir;
  std::string path = dir.file("touch.bin");
  write_text(path, "abcdefghij");
  struct Case {
    int step;
    const char* touched;
  };
  // With step 3, offsets 0, 3, 6 and 9 are read, giving "adgj". A step beyond the end still reads
  // the first byte.
  const Case cases[] = {{1, "abcdefghij"}, {3, "adgj"}, {100, "a"}};
  for (const auto& c : cases) {
    // Unlike the standard CRC, this sum starts from 0 and is not inverted at the end.
    unsigned int expected = 0;
    for (const char* p = c.touched; *p; ++p)
      expected = crc32_update(static_cast<unsigned char>(*p), expected);
    // Starts at a value other than 0 so that the check on the empty file proves the result was
    // stored, not just left alone.
    unsigned int crc = 1;
    AceFile f;
    ASSERT_EQ(f.map(path.c_str(), nullptr, nullptr, c.step, &crc, nullptr), 0);
    EXPECT_EQ(crc, expected) << c.step;
  }
  std::string empty = dir.file("empty.bin");
  write_text(empty, "");
  unsigned int crc = 1;
  AceFile f;
  ASSERT_EQ(f.map(empty.c_str(), nullptr, nullptr, 4096, &crc, nullptr), 0);
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(f.get_size(), 0);
  EXPECT_EQ(condition_of([&] { f.get_char(); }), "Cannot read expected number of bytes from file.");
}

TEST(AceFile, ClosingABuiltFileReportsItsMd5) {
  TempDir dir;
  struct Case {
    std::string text;
    const char* md5;
  };
  // MD5 adds one marker byte and an 8-byte length to the data. With 55 bytes that fills a 64-byte
  // block exactly; with 56 it spills into a second one. The 80-digit text crosses a block while
  // data is still being written, and the empty text writes nothing yet must still get its line.
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    std::string path = dir.file("digest.bin");
    CaptureReporter reporter;
    AceFile f;
    ASSERT_EQ(f.build(path.c_str(), &reporter), 0);
    // Written in uneven pieces to cross the 64-byte blocks anywhere.
    for (size_t at = 0; at < c.text.size(); at += 7)
      f.write(static_cast<int64_t>(std::min<size_t>(7, c.text.size() - at)), c.text.data() + at, 1);
    f.close();
    ASSERT_EQ(reporter.lines.size(), 1u);
    EXPECT_EQ(reporter.lines[0].text, "MD5 hash of file '" + path + "': " + c.md5);
  }
}

TEST(AceFile, Md5CoversPaddingAndLinesAndMatchesMd5sum) {
  TempDir dir;
  std::string path = dir.file("md5sum.bin");
  CaptureReporter reporter;
  {
    AceFile f;
    ASSERT_EQ(f.build(path.c_str(), &reporter), 0);
    std::mt19937 rng(3);
    for (int i = 0; i < 500; ++i) {
      f.put_char(static_cast<char>(rng()));
      // After the char, the huge usually needs 7 bytes of padding, which must enter the digest as
      // well. After "a line" and its LF, 7 bytes in all, the next char completes 8 and no padding
      // is needed.
      f.put_huge(static_cast<long long>(rng()));
      if (i % 50 == 0) EXPECT_TRUE(succeeded(f.put_line("a line")));
    }
  }
  std::string command = "md5sum '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // One byte more than the 32 hex digits, zeroed, so the text read from the pipe is terminated.
  char sum[33] = {};
  ASSERT_EQ(fread(sum, 1, 32, pipe), 32u);
  pclose(pipe);
  ASSERT_EQ(reporter.lines.size(), 1u);
  EXPECT_EQ(reporter.lines[0].text, "MD5 hash of file '" + path + "': " + sum);
}

// The digest is kept only for a reporter that hears of it: the bytes are the same either way,
// and a reporter given after the build gets no line for a digest never kept.
TEST(AceFile, OnlyAHeardFileKeepsItsDigest) {
  TempDir dir;
  // The generator is created anew with the same seed in each call, so all the cases write
  // identical bytes.
  auto write = [](AceFile* f) {
    std::mt19937 rng(5);
    for (int i = 0; i < 300; ++i) {
      f->put_char(static_cast<char>(rng()));
      f->put_huge(static_cast<long long>(rng()));
      if (i % 40 == 0) EXPECT_TRUE(succeeded(f->put_line("a line")));
    }
    std::string block(100000, 'x');
    f->write(static_cast<int64_t>(block.size()), block.data(), 8);
  };
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  struct Case {
    const char* name;
    bool capture;      // built with a capturing reporter
    bool null_object;  // built with the null reporter object
    bool later;        // a capturing reporter set after the build
    size_t lines;
  };
  const Case cases[] = {{"heard", true, false, false, 1},
                        {"none", false, false, false, 0},
                        {"null", false, true, false, 0},
                        {"set later", false, false, true, 0}};
  std::string first;
  for (const auto& c : cases) {
    const std::string path = dir.file(std::string(c.name) + ".bin");
    CaptureReporter reporter;
    {
      AceFile f;
      AceReporter* given = c.capture ? &reporter : c.null_object ? AceReporter::null() : nullptr;
      ASSERT_EQ(f.build(path.c_str(), given), 0) << c.name;
      // Comes after the build on purpose: whether a digest is kept is settled by the reporter
      // given to build.
      if (c.later) f.set_reporter(&reporter);
      write(&f);
      f.close();
    }
    EXPECT_EQ(reporter.lines.size(), c.lines) << c.name;
    const std::string written = bytes(path);
    // The first case, the one with a digest, becomes the reference for the others, so it has to
    // stay first in the table.
    if (first.empty()) first = written;
    EXPECT_EQ(written, first) << c.name;
  }
}

TEST(AceFile, FailedCloseThrowsButTheDestructorOnlyReports) {
  // On Linux this device can be opened for writing, but writes to it fail for lack of space. The
  // small int stays in the stream's buffer, so the error appears only on closing.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  {
    AceFile f;
    ASSERT_EQ(f.build("/dev/full", nullptr), 0);
    f.put_int(1);
    EXPECT_EQ(condition_of([&] { f.close(); }),
              "Error closing the file descriptor. The file may be corrupt!");
    // The failed close has still let go of the file, so closing again has nothing to do and the
    // destructor does not report the error a second time.
    EXPECT_EQ(f.get_mode(), 0u);
    EXPECT_EQ(f.close(), 0);
  }
  CaptureDefault capture;
  {
    AceFile f;
    ASSERT_EQ(f.build("/dev/full", nullptr), 0);
    f.put_int(1);
  }
  // An exception leaving a destructor would end the program, so the error has to arrive as a line;
  // with no reporter given, it goes to the default one.
  EXPECT_NE(capture.all().find("Error closing the file descriptor"), std::string::npos);
}

TEST(AceFile, OpeningFailuresReportAndReturnTheirCodes) {
  CaptureDefault capture;
  AceFile f;
  EXPECT_EQ(f.build("/nonexistent-dir/x", nullptr), -1);
  EXPECT_EQ(f.prep("/nonexistent-dir/x", nullptr), -2);
  EXPECT_EQ(f.map("/nonexistent-dir/x", nullptr, nullptr, 0, nullptr, nullptr), -2);
  EXPECT_EQ(f.init_read(nullptr, 4), -1);
  EXPECT_EQ(f.get_mode(), 0u);
  // Four openings fail but only three lines appear, so a return code does not imply a reported
  // line.
  EXPECT_EQ(capture.lines.size(), 3u);
  EXPECT_NE(
      capture.all().find("ERROR in streamObj = AceFile::open(filename,\"wb\"), error code -1"),
      std::string::npos);
}

TEST(AceFile, ClosingAReadBufferLeavesItUntouched) {
  std::string text = "keep this text";
  std::string before = text;
  {
    AceFile f;
    // A length of 0 asks for the size to be found from the NUL, here 14 bytes.
    ASSERT_EQ(f.init_read(text.data(), 0), 0);  // up to the NUL
    EXPECT_EQ(f.get_size(), static_cast<int64_t>(text.size()));
    f.get_char();
    f.close();
  }
  EXPECT_EQ(text, before);
}

TEST(AceFile, NegativeCountsDoNothing) {
  Bytes buffer(16, 0xAA);
  AceFile f;
  f.init_write(buffer.data(), 16);
  f.put_char(1);
  // The count is checked before aligning: the position stays at 1, and byte 1 keeps its 0xAA where
  // padding towards offset 8 would have put a zero.
  EXPECT_EQ(f.write(-1, "x", 8), 0);
  EXPECT_EQ(f.get_position(), 1);
  EXPECT_EQ(buffer[1], 0xAA);
  AceFile r;
  EXPECT_TRUE(succeeded(r.init_read(buffer.data(), 16)));
  EXPECT_EQ(r.read(-1, 8), nullptr);
  EXPECT_EQ(r.copy(-1, buffer.data(), 8), -1);
  EXPECT_EQ(r.get_position(), 0);
}

TEST(AceFile, RewindAndStreamSize) {
  TempDir dir;
  std::string path = dir.file("rewind.bin");
  write_bytes(path, kSampleBytes.data(), kSampleBytes.size());
  AceFile f;
  ASSERT_EQ(f.prep(path.c_str(), nullptr), 0);
  EXPECT_EQ(f.get_size(), 56);
  EXPECT_TRUE(check_sample(f));
  EXPECT_EQ(f.rewind(), 0);
  EXPECT_EQ(f.get_position(), 0);
  // The second pass gives the same result only if rewinding resets the counted position along with
  // the stream, because the padding to skip is worked out from that position.
  EXPECT_TRUE(check_sample(f));
}

TEST(AceFile, RelocateMapsTheFileAgainAtTheGivenAddress) {
  TempDir dir;
  std::string path = dir.file("relocate.bin");
  {
    AceFile f;
    ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
    write_sample(f);
  }
  AceFile f;
  ASSERT_EQ(f.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr), 0);
  // A free, page-aligned place of the right size: reserved here, taken over by the new mapping.
  const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Reserving the page without access finds an address that nothing else uses. Until the file is
  // mapped over it, a read there would crash, so the successful reads below show that the mapping
  // was replaced.
  void* place = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(place, MAP_FAILED);
  ASSERT_EQ(f.relocate(place), place);
  ASSERT_EQ(f.rewind(), 0);
  EXPECT_TRUE(f.get_bool());
  EXPECT_EQ(f.get_int(), 0x01020304);
  // The bool and the int end at 8, so this is the address of offset 8. It must lie within the new
  // page, which shows that reads no longer go to the old mapping.
  char* at = f.read(4, 4);  // the null string's length word
  EXPECT_GE(at, static_cast<char*>(place));
  EXPECT_LT(at, static_cast<char*>(place) + size);
  EXPECT_EQ(std::memcmp(at, "\0\0\0\0", 4), 0);
  // Only a mapped file can be mapped again.
  AceFile streamed;
  ASSERT_EQ(streamed.prep(path.c_str(), nullptr), 0);
  EXPECT_EQ(streamed.relocate(place), nullptr);
  std::vector<char> bytes(64);
  AceFile buffered;
  ASSERT_EQ(buffered.init_read(bytes.data(), 64), 0);
  EXPECT_EQ(buffered.relocate(place), nullptr);
}
