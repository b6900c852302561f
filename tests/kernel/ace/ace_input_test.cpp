/*
 * Exercises line readers over files, streams, in-place text, string arrays and a callback,
 * checking text, line numbers, byte positions, warnings and exceptions. Inputs are written to a
 * temporary directory or held in strings, then drained through a shared loop that relies on a
 * negative length marking the end. Warnings are caught by a capture object that lives for the
 * scope under test, so it has to be constructed before the reader it observes. Small buffer sizes
 * force refills in the middle of lines and line ends. Two randomized tests use fixed seeds, and
 * one of them compares the reader with a simple splitter defined here.
 */
#include "kernel/ace/ace_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "testing/capture_reporter.h"
#include "testing/temp_dir.h"

namespace {

// Binary mode and the explicit size keep CR, LF and NUL bytes exactly as given. The stream is
// flushed and closed when the function returns, so a reader opened afterwards sees the whole
// content.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Line {
  std::string text;
  long long number;
  bool operator==(const Line&) const = default;
};

// Drains the reader from its current position. The text is copied before the next read, so the
// result does not depend on the reader's pointer staying valid, and it is built from the returned
// length so that embedded NUL bytes survive. An empty line has length 0 and is kept; a negative
// length ends the loop.
std::vector<Line> all_lines(AceReader* reader) {
  std::vector<Line> out;
  const char* text = nullptr;
  long long number = -1;
  long long n;
  while ((n = reader->read_line(&text, &number)) >= 0)
    out.push_back({std::string(text, n), number});
  return out;
}

std::vector<std::string> texts(const std::vector<Line>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

// Counts captured reports that contain the part, adding one per report however often the part
// occurs in it.
int count_lines_with(const CaptureReporter& r, const std::string& part) {
  int n = 0;
  for (const auto& l : r.lines) n += l.text.find(part) != std::string::npos;
  return n;
}

using Strings = std::vector<std::string>;

// The same bytes through a file (with a tiny buffer, so refills cut lines and line ends) and
// through a text read in place give the same lines.
TEST(AceInput, LineEndsMergedAndUnmerged) {
  struct Case {
    std::string bytes;
    int merge;
    Strings expected;
    int eol_warnings;
  };
  // A lone CR ends a line in both modes but warns just without merging: "a\rb" gives one warning
  // with merge 0 and none with merge 1. A CR as the last byte of the input, as in "x\r", does not
  // warn.
  const Case cases[] = {
      {"a\n\n\r\nb", 1, {"a", "b"}, 0},
      {"a\n\n\r\nb", 0, {"a", "", "", "b"}, 0},
      {"a\rb", 0, {"a", "b"}, 1},
      {"a\rb", 1, {"a", "b"}, 0},
      {"a\r\nb\r\n", 0, {"a", "b"}, 0},
      {"last line", 0, {"last line"}, 0},
      {"", 0, {}, 0},
      {"", 1, {}, 0},
      {"\n\nx\n", 1, {"x"}, 0},
      {"\n\nx\n", 0, {"", "", "x"}, 0},
      {"x\r", 0, {"x"}, 0},
  };
  TempDir dir;
  for (const auto& c : cases) {
    for (int buffer : {2, 3, 100}) {
      // Constructed anew for each buffer size, so the warning count below starts from zero.
      CaptureDefault capture;
      std::string path = dir.file("in.txt");
      write_file(path, c.bytes);
      AceInput input(path.c_str(), buffer, c.merge);
      auto lines = all_lines(&input);
      EXPECT_EQ(texts(lines), c.expected) << c.bytes << " buffer " << buffer;
      for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].number, (long long)i);
      EXPECT_EQ(count_lines_with(capture, "Incorrect EOL in line"), c.eol_warnings) << c.bytes;
      // Starts non-null to show that a read at the end resets the pointer, and that repeating such
      // a read still returns -1.
      const char* text = "x";
      EXPECT_EQ(input.read_line(&text, nullptr), -1);
      EXPECT_EQ(text, nullptr);
    }
    CaptureDefault capture;
    // The reader works on the caller's bytes in place, so it gets a copy and the table entry stays
    // intact for the comparison and the messages.
    std::string copy = c.bytes;
    AceInput text_input(copy.data(), c.merge);
    EXPECT_EQ(texts(all_lines(&text_input)), c.expected) << c.bytes;
    EXPECT_EQ(count_lines_with(capture, "Incorrect EOL in line"), c.eol_warnings);
  }
}

TEST(AceInput, LoneCrWarningNamesTheLine) {
  CaptureDefault capture;
  std::string text = "a\rb";
  AceInput input(text.data(), 0);
  all_lines(&input);
  // Has to be an ASSERT, because the next lines index the first captured entry.
  ASSERT_EQ(capture.lines.size(), 1u);
  EXPECT_EQ(capture.lines[0].text, "Incorrect EOL in line 0: Read \\r but not \\n");
  EXPECT_EQ(capture.lines[0].event, AceReporter::kWarningEvent);
}

TEST(AceInput, LongLineGrowsTheBufferByDoubling) {
  TempDir dir;
  std::string path = dir.file("long.txt");
  std::string big(50000, 'q');
  big[12345] = 'z';
  write_file(path, "head\n" + big + "\ntail\n");
  AceInput input(path.c_str(), 10000, 0);
  EXPECT_EQ(texts(all_lines(&input)), (Strings{"head", big, "tail"}));
  // 10000 doubles to 20000, 40000 and then 80000, the first size that holds the 50000-byte line.
  EXPECT_EQ(input.get_buffer_size(), 80000);
}

// A bound on the line: a longer line throws before the buffer grows past it, lines up to it
// read; a file that never ends a line stops there.
TEST(AceInput, LineBoundStopsTheBuffer) {
  TempDir dir;
  std::string path = dir.file("long.txt");
  write_file(path, std::string(30000, 'a') + "\n" + std::string(30001, 'b') + "\nc\n");
  AceInput input(path.c_str(), 1000, 0);
  input.set_max_line(30000);
  const char* line = nullptr;
  long long nr = 0;
  // Exactly at the bound, so the line is still accepted; the second one is a single byte longer
  // and must throw.
  EXPECT_EQ(input.read_line(&line, &nr), 30000);
  try {
    (void)input.read_line(&line, &nr);
    ADD_FAILURE() << "a line past the bound was read";
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "Line too long");
  }
  // Two bytes beyond the bound are allowed. Plain doubling from 1000 would go from 16000 to 32000,
  // so the last growth step has to be capped.
  EXPECT_LE(input.get_buffer_size(), 30002);
  CaptureDefault quiet;  // its NUL bytes are warned about
  // This input has neither a line end nor an end of file, so the bound alone stops the read.
  AceInput zeros("/dev/zero", 64, 0);
  zeros.set_max_line(100000);
  EXPECT_THROW((void)zeros.read_line(&line, &nr), AceException);
  EXPECT_LE(zeros.get_buffer_size(), 100002);
}

TEST(AceInput, NulBytesWarnAHundredTimesThenOnce) {
  TempDir dir;
  std::string path = dir.file("nul.txt");
  write_file(path, "ab" + std::string(150, '\0') + "cd\nnext\n");
  CaptureDefault capture;
  // With 64 bytes of buffer the 154-byte line spans several refills, and the warning count has to
  // carry on across them.
  AceInput input(path.c_str(), 64, 0);
  auto lines = all_lines(&input);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text.size(), 154u);  // NUL bytes of a file are bytes of the line
  EXPECT_EQ(lines[1].text, "next");
  std::string warning = "Null character in file '" + path + "', line 0!";
  EXPECT_EQ(count_lines_with(capture, warning), 100);
  EXPECT_EQ(count_lines_with(capture, "Null character in file! Skipping further warnings."), 1);
  // The 150 NUL bytes produce 100 individual warnings plus the closing notice, and nothing else is
  // reported.
  EXPECT_EQ(capture.lines.size(), 101u);
}

TEST(AceInput, MissingFileThrows) {
  try {
    AceInput input("/nonexistent/dir/file.txt", 100, 1);
    FAIL() << "no exception";
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "File not found");
    EXPECT_STREQ(e.dyn_cond, "/nonexistent/dir/file.txt");
  }
}

TEST(AceInput, InitReopensAndTakesStreams) {
  TempDir dir;
  write_file(dir.file("a"), "one\ntwo\n");
  write_file(dir.file("b"), "three\n");
  AceInput input;
  // A reader that has not been given an input reports the end at once, and null output pointers
  // are accepted.
  EXPECT_EQ(input.read_line(static_cast<const char**>(nullptr), nullptr), -1);
  EXPECT_EQ(input.init(dir.file("a").c_str(), 100, 1), 0);
  EXPECT_EQ(texts(all_lines(&input)), (Strings{"one", "two"}));
  EXPECT_EQ(input.init(dir.file("b").c_str(), 100, 1), 0);
  EXPECT_STREQ(input.get_path(), dir.file("b").c_str());
  EXPECT_EQ(texts(all_lines(&input)), (Strings{"three"}));
  // The failed init leaves the object usable: the same reader is initialized again below.
  EXPECT_THROW(input.init(dir.file("missing").c_str(), 100, 1), AceException);
  // A stream handed in is read instead of the path and closed by the reader.
  FILE* stream = std::fopen(dir.file("a").c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(input.init("name only", 100, 1, stream), 0);
  EXPECT_EQ(texts(all_lines(&input)), (Strings{"one", "two"}));
  EXPECT_EQ(input.rewind(), 0);
  EXPECT_EQ(texts(all_lines(&input)), (Strings{"one", "two"}));
}

// Every line of a file comes back exactly once over the parts, whatever the line ends and
// wherever the cuts fall.
TEST(AceInput, PartitionCoversEveryLineOnce) {
  TempDir dir;
  std::mt19937 rng(11);
  for (int round = 0; round < 12; ++round) {
    std::string bytes;
    Strings expected;
    int lines = round == 0 ? 1000 : 1 + rng() % 300;
    const char* ends[] = {"\n", "\r\n", "\r"};
    int merge = round % 2;
    for (int i = 0; i < lines; ++i) {
      // The prefix makes each line non-empty and distinct. Merging therefore drops nothing, one
      // expected list serves both modes, and a lost or repeated line shows up in the comparison.
      std::string line = "line" + std::to_string(i) + std::string(rng() % 40, 'x');
      bytes += line;
      // Lone CR is chosen in merged rounds only; unmerged rounds mix LF and CR LF, and round 0
      // uses LF throughout.
      bytes += round == 0 ? "\n" : ends[merge ? rng() % 3 : rng() % 2];
      expected.push_back(line);
    }
    std::string path = dir.file("p.txt");
    write_file(path, bytes);
    for (int n : {1, 2, 4, 7, 64}) {
      Strings got;
      for (int k = 0; k < n; ++k) {
        AceInput input(path.c_str(), 64 + round, merge);
        // Positions the reader at the start of part k and returns the position where that part
        // ends. Each part uses its own reader, as separate workers would.
        long long end = input.partition(k, n);
        long long start = input.get_pos();
        // A part begins at the start of the file or directly after a line-end byte, so it does not
        // open in the middle of a line.
        EXPECT_TRUE(start == 0 || bytes[start - 1] == '\n' || bytes[start - 1] == '\r');
        // Line numbers restart at 0 in each part; they are not numbers within the whole file.
        EXPECT_EQ(input.get_line_number(), 0);
        const char* text;
        long long len;
        // A line belongs to the part in which it starts. The position is checked before the read,
        // so a line that starts before the end is read whole.
        while (input.get_pos() < end && (len = input.read_line(&text, nullptr)) >= 0)
          got.push_back(std::string(text, len));
      }
      EXPECT_EQ(got, expected) << "round " << round << " parts " << n;
    }
  }
}

TEST(AceInput, PartitionOfATinyFile) {
  TempDir dir;
  std::string path = dir.file("t.txt");
  write_file(path, "ab\n");
  Strings got;
  for (int k = 0; k < 5; ++k) {
    AceInput input(path.c_str(), 16, 1);
    long long end = input.partition(k, 5);
    // With 3 bytes over 5 parts, the first four end at 0 and read nothing, and the last ends at 3
    // and takes the only line.
    EXPECT_EQ(end, k == 4 ? 3 : 0);
    const char* text;
    long long len;
    while (input.get_pos() < end && (len = input.read_line(&text, nullptr)) >= 0)
      got.push_back(std::string(text, len));
  }
  EXPECT_EQ(got, (Strings{"ab"}));
  CaptureDefault capture;
  std::string t = "x\n";
  AceInput text_input(t.data(), 1);
  // Partitioning is refused with -1 for a text in memory.
  EXPECT_EQ(text_input.partition(0, 2), -1);
}

TEST(AceInput, RewindRepeatsTheLines) {
  for (int merge : {0, 1}) {
    std::string text = "a\r\nb\rc\n\nd";
    // Kept because reading alters the text in place, and rewinding has to undo that.
    std::string original = text;
    CaptureDefault capture;
    AceInput input(text.data(), merge);
    auto first = all_lines(&input);
    EXPECT_EQ(input.rewind(), 0);
    EXPECT_EQ(text, original);  // the line ends are restored exactly
    // Compares line numbers as well as texts, so rewinding must also reset the numbering.
    EXPECT_EQ(all_lines(&input), first);
  }
  TempDir dir;
  std::string path = dir.file("r.txt");
  write_file(path, "x\ny\n");
  AceInput input(path.c_str(), 3, 1);
  auto first = all_lines(&input);
  EXPECT_EQ(input.rewind(), 0);
  EXPECT_EQ(input.get_pos(), 0);
  EXPECT_EQ(all_lines(&input), first);
}

TEST(AceInput, BytesPositionsAndSkips) {
  TempDir dir;
  std::string path = dir.file("s.txt");
  std::string bytes = "  # comment\n\t\nvalue\r\nrest";
  write_file(path, bytes);
  AceInput input(path.c_str(), 4, 0);
  EXPECT_EQ(input.get_size(), (long long)bytes.size());
  // The size in k rounds up: 25 bytes count as 1, not 0.
  EXPECT_EQ(input.get_sizek(), 1);
  EXPECT_EQ(input.skip(), 0);
  // Skipping passes the two blanks, the comment with its LF, and the line holding just a tab. That
  // is 14 bytes, and consuming 'v' makes the position 15, which is why unget is needed to read it
  // again.
  EXPECT_EQ(input.get_pos(), 15);  // 'v' consumed
  EXPECT_EQ(input.unget(), 0);
  char c = 0;
  EXPECT_EQ(input.get_char(&c), 0);
  EXPECT_EQ(c, 'v');
  const char* text;
  // Byte and line reads share one cursor, so the line read returns what is left after 'v', without
  // the CR LF.
  EXPECT_EQ(input.read_line(&text, nullptr), 4);
  EXPECT_STREQ(text, "alue");
  // Goes back further than the 4-byte buffer reaches. The line read that follows returns the
  // comment as ordinary text, since only skip passes over comments.
  EXPECT_EQ(input.jump_to_pos(2), 0);
  EXPECT_EQ(input.get_pos(), 2);
  EXPECT_EQ(input.read_line(&text, nullptr), 9);
  EXPECT_STREQ(text, "# comment");
  EXPECT_EQ(input.jump_to_pos(22), 0);
  EXPECT_EQ(input.read_line(&text, nullptr), 3);
  EXPECT_STREQ(text, "est");
  EXPECT_EQ(input.get_char(&c), -1);
}

TEST(AceInput, SkipOneEolPutsBackAndWarns) {
  CaptureDefault capture;
  std::string text = "\rx";
  AceInput input(text.data(), 0);
  char c;
  ASSERT_EQ(input.get_char(&c), 0);
  // The CR is already consumed. The next byte is 'x' rather than LF, so it is put back for the
  // following get_char and a warning is reported.
  EXPECT_EQ(input.skip_one_eol(), 0);
  EXPECT_EQ(count_lines_with(capture, "Incorrect EOL"), 1);
  ASSERT_EQ(input.get_char(&c), 0);
  EXPECT_EQ(c, 'x');
  std::string t2 = "\n\r\n\r\ny";
  AceInput all(t2.data(), 0);
  ASSERT_EQ(all.get_char(&c), 0);
  EXPECT_EQ(all.skip_all_eol(), 0);
  ASSERT_EQ(all.get_char(&c), 0);
  EXPECT_EQ(c, 'y');
}

TEST(AceArrayReader, SkipsNullEntriesAndTerminatesCopies) {
  const char* entries[] = {"x", nullptr, "yyyyyy"};
  AceArrayReader reader(entries, 3);
  // The number is the index in the array, so the null entry is skipped yet still counted and the
  // second line gets number 2.
  EXPECT_EQ(all_lines(&reader), (std::vector<Line>{{"x", 0}, {"yyyyyy", 2}}));
  EXPECT_EQ(reader.rewind(), 0);
  char buffer[4];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(reader.copy_line(buffer, 4), 1);
  EXPECT_STREQ(buffer, "x");
  // Four bytes hold three characters and the terminator. This reader returns the copied length, 3,
  // not the entry's length of 6.
  EXPECT_EQ(reader.copy_line(buffer, 4), 3);
  EXPECT_STREQ(buffer, "yyy");
  EXPECT_EQ(reader.copy_line(buffer, 4), -1);
}

TEST(AceCustomReader, CountsLinesAndTerminatesCopies) {
  struct Source {
    int left = 2;
  } source;
  auto fn = [](const char** text, void* user) -> long long {
    auto* s = static_cast<Source*>(user);
    // Yields two lines and then -1, which the reader passes on as its end.
    if (s->left-- <= 0) return -1;
    *text = "abcdefgh";
    return 8;
  };
  AceCustomReader reader(fn, &source);
  char buffer[5];
  // Unlike the array reader, this returns the full length from the callback, 8, although only four
  // characters fit. A caller must not take the result as the number of bytes in the buffer.
  EXPECT_EQ(reader.copy_line(buffer, 5), 8);
  EXPECT_STREQ(buffer, "abcd");
  long long number = -1;
  const char* text;
  EXPECT_EQ(reader.read_line(&text, &number), 8);
  // The line taken by copy_line was number 0, so both ways of reading advance the same counter.
  EXPECT_EQ(number, 1);
  EXPECT_EQ(reader.read_line(&text, &number), -1);
  // A callback source cannot be restarted, and a null callback behaves like an empty source.
  EXPECT_EQ(reader.rewind(), -1);
  AceCustomReader none(nullptr, nullptr);
  EXPECT_EQ(none.read_line(&text, nullptr), -1);
}

}  // namespace

namespace {

// Plain splitting: without merging LF, CR LF and CR each end a line; with it, every run of
// line-end bytes ends one and empty lines are dropped. NUL bytes are ordinary bytes.
Strings reference_lines(const std::string& bytes, int merge) {
  Strings out;
  std::string line;
  size_t i = 0;
  while (i < bytes.size()) {
    char c = bytes[i++];
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    if (merge) {
      while (i < bytes.size() && (bytes[i] == '\r' || bytes[i] == '\n')) ++i;
      if (!line.empty()) out.push_back(line);
    } else {
      // The LF of a CR LF pair is consumed here; otherwise it would end a second, empty line.
      if (c == '\r' && i < bytes.size() && bytes[i] == '\n') ++i;
      out.push_back(line);
    }
    line.clear();
  }
  // Keeps a last line without a line end. After a final line end the line is empty, so no extra
  // entry is added.
  if (!line.empty()) out.push_back(line);
  return out;
}

TEST(AceInput, MatchesPlainSplitting) {
  TempDir dir;
  std::string path = dir.file("random.txt");
  std::mt19937 rng(23);
  const char alphabet[] = {'a', 'b', '\r', '\n', '\0', 'c', 'd', 'e', 'f', 'g'};
  for (int round = 0; round < 200; ++round) {
    std::string bytes(rng() % 400, 'x');
    // Ranges from 2 to 10 and limits the choice to the front of the alphabet: 2 gives no line
    // ends, 3 adds CR, 4 adds LF, 5 adds NUL. Values of 4 or 5 make line ends dense, while 10 uses
    // the whole array.
    int spread = 2 + rng() % 9;
    for (auto& c : bytes) c = alphabet[rng() % spread];
    write_file(path, bytes);
    int merge = round % 2;
    CaptureDefault quiet;
    AceInput input(path.c_str(), 2 + rng() % 40, merge);
    ASSERT_EQ(texts(all_lines(&input)), reference_lines(bytes, merge)) << "round " << round;
  }
}

}  // namespace

TEST(AceInput, ErrorShowsThePositionAndTheCurrentLine) {
  using testing::internal::CaptureStderr;
  using testing::internal::GetCapturedStderr;
  TempDir dir;
  const std::string path = dir.file("in.txt");
  std::string digits;
  for (int i = 0; i < 300; ++i) digits += char('0' + i % 10);
  struct Case {
    std::string second_line;
    int read;              // bytes of the second line read before the error
    std::string expected;  // what follows the position line
  };
  const Case cases[] = {
      {"abcdefgh", 3, "abcdefgh\n"},                              // from the line start
      {digits.substr(0, 150), 79, digits.substr(0, 150) + "\n"},  // column 79: still from the start
      {digits.substr(0, 150), 100, digits.substr(60, 90) + "\n"},  // 40 bytes before the cursor
      {digits, 0, digits.substr(0, 200) + "\n"},                   // at most 200 bytes
  };
  for (const auto& c : cases) {
    write_file(path, "first\n" + c.second_line + "\nthird\n");
    AceInput in(path.c_str(), 1024, 0);
    const char* text;
    ASSERT_EQ(in.read_line(&text, nullptr), 5);
    char byte;
    for (int i = 0; i < c.read; ++i) ASSERT_EQ(in.get_char(&byte), 0);
    CaptureStderr();
    EXPECT_EQ(in.error(), 0);
    // The line number is 1 because one line was read, and the column equals the bytes taken since.
    // The excerpt runs past the cursor to the line end: at column 100 it starts at 60 and covers
    // the 90 bytes up to 150.
    EXPECT_EQ(GetCapturedStderr(), path + ":1:" + std::to_string(c.read) + ":\n" + c.expected)
        << c.read;
    EXPECT_EQ(in.get_error_count(), 1);
  }
  // Without a path, and with an empty one.
  char text[] = "one\ntwo\n";
  AceInput untitled(text, 0);
  CaptureStderr();
  untitled.error();
  untitled.error();
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the excerpt open.
  EXPECT_EQ(GetCapturedStderr().rfind("%%%UNDEF%%%:0:0:\n", 0), 0u);
  EXPECT_EQ(untitled.get_error_count(), 2);
  // The path still names the file from the last case. The empty name is used for the message,
  // while the bytes come from the stream.
  AceInput blank("", 1024, 0, std::fopen(path.c_str(), "rb"));
  CaptureStderr();
  blank.error();
  EXPECT_EQ(GetCapturedStderr().rfind("-BLANK-:0:0:\n", 0), 0u);
}
