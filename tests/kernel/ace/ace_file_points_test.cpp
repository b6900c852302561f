// Size accounting of persisted objects (the chain of points that measuring with a title
// records) and the progress lines of reading and dumping.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/ace/ace_bits.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/ace/ace_wrap.h"
#include "testing/capture_reporter.h"
#include "testing/persisted_sample.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

// A section as the reader saw it: where it began and where it ended.
struct Span {
  std::string label;
  int64_t start;
  int64_t end;
  bool operator==(const Span&) const = default;
};

// A nested object: a box of values with a name, saved in place by its owner.
struct Box {
  std::string name;
  bool flag = false;
  std::vector<uint32_t> values;

  void save(AceFile* file) const {
    file->mem_open(name.c_str(), 1);
    EXPECT_TRUE(succeeded(file->put_magic("BOX")));
    file->put_bool(flag);  // leaves the position unaligned
    file->put_int(static_cast<int>(values.size()));
    file->mem_point("Box values");
    file->write(static_cast<int64_t>(values.size()) * 4, values.data(), 8);
    file->put_string(name.c_str());
    file->mem_close();
  }
  // Reads the same blocks and tells where its section began and ended.
  int read(AceFile* file, std::vector<Span>* seen) {
    int64_t start = file->mem_open("box");
    if (file->get_magic("BOX") != 0) return -1;
    flag = file->get_bool();
    int count = file->get_int();
    if (count < 0) return -1;
    file->mem_point("Box values");
    values.resize(static_cast<size_t>(count));
    if (file->copy(int64_t{count} * 4, values.data(), 8) != int64_t{count} * 4) return -1;
    char* text = file->get_string();
    name = text ? text : "";
    if (!file->is_mapped()) delete[] text;
    seen->push_back({name, start, file->mem_close()});
    return 0;
  }
};

// "SHELF": a count, that many boxes, a bit array (the kernel's own nested object) and one
// unaligned byte at the end.
class Shelf : public AceWrap {
 public:
  int save(AceFile* file) const override {
    file->mem_open("Shelf");
    EXPECT_TRUE(succeeded(file->put_magic("SHELF")));
    file->mem_info("Number of boxes: %d", static_cast<int>(boxes.size()));
    file->put_int(static_cast<int>(boxes.size()));
    for (const Box& box : boxes) box.save(file);
    bits.save(file);
    file->mem_message("Tail");
    file->put_char('x');
    file->mem_close();
    return 0;
  }
  int read(AceFile* file) override {
    seen.clear();
    int64_t start = file->mem_open("Shelf");
    if (file->get_magic("SHELF") != 0) return -1;
    int count = file->get_int();
    if (count < 0 || count > 1000) return -1;
    boxes.assign(static_cast<size_t>(count), Box());
    for (Box& box : boxes)
      if (box.read(file, &seen) < 0) return -1;
    int64_t bits_start = file->get_position();
    if (bits.read(file) < 0) return -1;
    seen.push_back({"Variable Bit Array", bits_start, file->get_position()});
    file->mem_message("Tail");
    if (file->get_char() != 'x') return -1;
    seen.push_back({"Shelf", start, file->mem_close()});
    return 0;
  }

  std::vector<Box> boxes;
  AceBits bits;
  std::vector<Span> seen;  // filled by `read`, innermost sections first
};

Shelf* make_shelf() {
  auto* shelf = new Shelf();
  shelf->boxes = {{"first box", true, {1, 2, 3}},
                  {"empty", false, {}},
                  {"third, a longer box", true, {4, 5, 6, 7, 8, 9, 10}}};
  EXPECT_TRUE(succeeded(shelf->bits.prepare(5, 100)));
  for (int i = 0; i < 100; ++i)
    EXPECT_TRUE(succeeded(shelf->bits.set(i, static_cast<uint64_t>(i % 32))));
  return shelf;
}

struct Point {
  int kind;
  std::string label;
  int64_t value;
  bool operator==(const Point&) const = default;
};

std::vector<Point> points_of(const AceMemPoint* first) {
  std::vector<Point> out;
  for (const AceMemPoint* p = first; p; p = p->link(0))
    out.push_back({p->kind, p->label ? p->label : "(null)", p->value});
  return out;
}

// The sections of a chain, innermost first (in the order they close).
std::vector<Span> sections_of(const std::vector<Point>& points) {
  std::vector<Span> out, open;
  for (const Point& p : points) {
    if (p.kind == 1) open.push_back({p.label, p.value, -1});
    if (p.kind == -1) {
      EXPECT_FALSE(open.empty()) << "a close without an open at " << p.value;
      if (open.empty()) continue;
      open.back().end = p.value;
      out.push_back(open.back());
      open.pop_back();
    }
  }
  EXPECT_TRUE(open.empty()) << "sections left open";
  return out;
}

int64_t file_length(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  std::fseek(f, 0, SEEK_END);
  long n = std::ftell(f);
  std::fclose(f);
  return n;
}

bool starts_with(const std::string& text, const std::string& head) {
  return text.rfind(head, 0) == 0;
}

}  // namespace

TEST(AceFilePoints, ChainOfANestedObjectMatchesWhatReadingConsumes) {
  std::unique_ptr<Shelf> shelf(make_shelf());
  AceMemPoint* first = shelf->memory_usage("Shelf object");
  ASSERT_NE(first, nullptr);
  std::vector<Point> points = points_of(first);
  AceMemPoint::remove(first);

  // Every label and kind in writing order, from the title to the end mark.
  const std::vector<std::pair<int, std::string>> expected = {{0, "Shelf object"},
                                                             {1, "Shelf"},
                                                             {2, "Number of boxes: 3"},
                                                             {1, "first box"},
                                                             {0, "Box values"},
                                                             {-1, "---END---"},
                                                             {1, "empty"},
                                                             {0, "Box values"},
                                                             {-1, "---END---"},
                                                             {1, "third, a longer box"},
                                                             {0, "Box values"},
                                                             {-1, "---END---"},
                                                             {1, "Variable Bit Array"},
                                                             {2, "Number of bits: 5"},
                                                             {2, "Number of indices: 100"},
                                                             {2, "Array size: 8"},
                                                             {-1, "---END---"},
                                                             {2, "Tail"},
                                                             {-1, "---END---"},
                                                             {0, "END_OF_OBJECT"}};
  ASSERT_EQ(points.size(), expected.size());
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].kind, expected[i].first) << i;
    EXPECT_EQ(points[i].label, expected[i].second) << i;
    if (i) {
      EXPECT_GE(points[i].value, points[i - 1].value) << "positions never go back, " << i;
    }
  }
  EXPECT_EQ(points.front().value, 0);
  EXPECT_EQ(points[1].value, 4);  // the first section starts after the stamp
  EXPECT_EQ(points.back().value, shelf->size());

  // Reading the dumped file, in the stream and in the mapped mode, consumes exactly the bytes
  // that each section was measured to take.
  std::vector<Span> measured = sections_of(points);
  TempDir dir;
  std::string path = dir.file("shelf.obj");
  ASSERT_EQ(shelf->dump(path.c_str(), nullptr), 0);
  EXPECT_EQ(file_length(path), points.back().value);
  for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
    SCOPED_TRACE(mode);
    Shelf loaded;
    ASSERT_EQ(loaded.load(path.c_str(), mode, nullptr), 0);
    EXPECT_EQ(loaded.seen, measured);
    EXPECT_EQ(loaded.boxes[2].values, shelf->boxes[2].values);
  }
  // From a buffer too.
  std::vector<char> buffer(static_cast<size_t>(shelf->size()));
  ASSERT_EQ(shelf->collect(buffer.data(), static_cast<int64_t>(buffer.size())),
            static_cast<int64_t>(buffer.size()));
  Shelf from_buffer;
  ASSERT_EQ(from_buffer.read_with_magic(buffer.data(), static_cast<int64_t>(buffer.size())), 0);
  EXPECT_EQ(from_buffer.seen, measured);
}

TEST(AceFilePoints, MemoryUsageAddsUpToTheSize) {
  // Objects of several shapes: the stamp and the top-level sections make up the whole size.
  for (int boxes : {0, 1, 5, 40}) {
    SCOPED_TRACE(boxes);
    std::unique_ptr<Shelf> shelf(make_shelf());
    shelf->boxes.resize(static_cast<size_t>(boxes));
    for (int i = 0; i < boxes; ++i)
      shelf->boxes[static_cast<size_t>(i)] = {std::string(static_cast<size_t>(i), 'n'), i % 2 == 1,
                                              std::vector<uint32_t>(static_cast<size_t>(i * 3), 7)};
    AceMemPoint* first = shelf->memory_usage("t");
    ASSERT_NE(first, nullptr);
    std::vector<Point> points = points_of(first);
    AceMemPoint::remove(first);
    std::vector<Span> sections = sections_of(points);
    int64_t top = 0, inner = 0;
    for (const Span& s : sections) (s.label == "Shelf" ? top : inner) += s.end - s.start;
    EXPECT_EQ(4 + top, points.back().value);
    EXPECT_EQ(points.back().value, shelf->size());
    EXPECT_LT(inner, top);
  }

  // The sample class writes a section too; its chain ends at its size.
  SamplePersisted sample;
  sample.set({1, 2, 3}, "name", 1.5);
  AceMemPoint* first = sample.memory_usage("sample");
  ASSERT_NE(first, nullptr);
  std::vector<Point> points = points_of(first);
  AceMemPoint::remove(first);
  EXPECT_EQ(points, (std::vector<Point>{{0, "sample", 0},
                                        {1, "Sample", 4},
                                        {-1, "---END---", sample.size()},
                                        {0, "END_OF_OBJECT", sample.size()}}));
}

TEST(AceFilePoints, MemoryUsageFailsWithAnErrorLine) {
  CaptureDefault capture;
  SamplePersisted sample;
  sample.set({1}, "n", 0);
  EXPECT_EQ(sample.memory_usage(nullptr), nullptr);
  EXPECT_NE(capture.all().find("ERROR in title"), std::string::npos) << capture.all();
  capture.clear();
  sample.fail_save = true;
  EXPECT_EQ(sample.memory_usage("t"), nullptr);  // the part chain is released (leak check)
  EXPECT_NE(capture.all().find("ERROR in save_with_magic(&file), error code -3"), std::string::npos)
      << capture.all();
  sample.fail_save = false;
  sample.throw_save = true;
  EXPECT_THROW((void)sample.memory_usage("t"), AceException);
}

TEST(AceFilePoints, PointsOfEachCall) {
  AceFile file;
  ASSERT_EQ(file.scan("title"), 0);
  file.put_char(1);
  std::string label = "copied label";
  std::string referred = "referred label";
  EXPECT_EQ(file.mem_open(label.c_str(), 1), 1);
  EXPECT_EQ(file.mem_point(referred.c_str(), 0), 1);
  file.put_huge(5LL);
  EXPECT_EQ(file.mem_message("note"), 16);
  EXPECT_EQ(file.mem_force(3, "forced", 1), 16);
  std::string long_text(20000, 'a');
  EXPECT_EQ(file.mem_info("%s!", long_text.c_str()), 16);
  EXPECT_EQ(file.mem_info("%d of %s", 7, "eight"), 16);
  EXPECT_EQ(file.mem_close(), 16);
  label.assign(label.size(), '#');  // a copied label is the point's own

  AceMemPoint* first = file.get_points();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(file.get_points(), nullptr);  // handed out once
  std::vector<Point> points = points_of(first);
  ASSERT_EQ(points.size(), 8u);
  EXPECT_EQ(points[0], (Point{0, "title", 0}));
  EXPECT_EQ(points[1], (Point{1, "copied label", 1}));
  EXPECT_EQ(points[2], (Point{0, "referred label", 1}));
  EXPECT_EQ(points[3], (Point{2, "note", 16}));
  EXPECT_EQ(points[4], (Point{2, "forced", 3}));
  EXPECT_EQ(points[5].kind, 2);
  EXPECT_EQ(points[5].label, std::string(9999, 'a'));  // cut to the note buffer
  EXPECT_EQ(points[6], (Point{2, "7 of eight", 16}));
  EXPECT_EQ(points[7], (Point{-1, "---END---", 16}));
  const AceMemPoint* second = first->link(0)->link(0);
  EXPECT_EQ(second->label, referred.c_str());  // not copied: the caller's text itself
  EXPECT_TRUE(first->link(0)->label_owned);
  EXPECT_FALSE(second->label_owned);
  AceMemPoint::remove(first);
}

TEST(AceFilePoints, NoChainWithoutATitleOrOutsideMeasuring) {
  TempDir dir;
  std::string path = dir.file("plain.bin");
  {
    AceFile file;
    ASSERT_EQ(file.scan(nullptr), 0);
    file.put_int(1);
    EXPECT_EQ(file.mem_open("s"), 4);
    EXPECT_EQ(file.mem_info("n %d", 1), 0);  // does nothing without a chain
    EXPECT_EQ(file.mem_close(), 4);
    EXPECT_EQ(file.get_points(), nullptr);
  }
  {
    AceFile file;
    ASSERT_EQ(file.build(path.c_str(), nullptr), 0);
    file.put_huge(1LL);
    EXPECT_EQ(file.mem_open("s"), 8);
    EXPECT_EQ(file.mem_force(2, "f"), 8);
    EXPECT_EQ(file.mem_close(), 8);
    EXPECT_EQ(file.get_points(), nullptr);
    file.close();
  }
  for (int mapped : {0, 1}) {
    AceFile file;
    ASSERT_EQ(mapped ? file.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr)
                     : file.prep(path.c_str(), nullptr),
              0);
    file.get_huge();
    EXPECT_EQ(file.mem_point("p"), 8);
    EXPECT_EQ(file.get_points(), nullptr);
  }
  // A chain nobody claims is released by the next opening and by the destructor (leak check),
  // and does not carry over into the next measuring.
  AceFile file;
  file.scan("old");
  file.mem_open("unclaimed");
  file.scan("new");
  file.mem_point("only");
  AceMemPoint* first = file.get_points();
  std::vector<Point> points = points_of(first);
  AceMemPoint::remove(first);
  EXPECT_EQ(points, (std::vector<Point>{{0, "new", 0}, {0, "only", 0}}));
  file.scan("kept through close");
  file.mem_open("section");
  file.close();  // closing keeps the chain
  first = file.get_points();
  EXPECT_EQ(points_of(first).size(), 2u);
  AceMemPoint::remove(first);
  file.scan("left for the destructor");
  file.mem_info("%s", "note");
}

namespace {

// "TICKS": `rounds` rounds of 16 values, each value followed by a point; when writing to or
// reading from a file it pauses after each round, so throttled progress has time to pass.
class Ticker : public AceWrap {
 public:
  int save(AceFile* file) const override {
    EXPECT_TRUE(succeeded(file->put_magic("TICKS")));
    file->put_int(rounds);
    for (int r = 0; r < rounds; ++r) {
      for (int i = 0; i < 16; ++i) {
        file->put_int(r * 16 + i);
        file->mem_point("tick");
      }
      if (file->get_mode() != 0) pause();
    }
    return 0;
  }
  int read(AceFile* file) override {
    if (file->get_magic("TICKS") != 0) return -1;
    rounds = file->get_int();
    for (int r = 0; r < rounds; ++r) {
      for (int i = 0; i < 16; ++i) {
        if (file->get_int() != r * 16 + i) return -1;
        file->mem_point("tick");
      }
      pause();
    }
    return 0;
  }
  static void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }
  int rounds = 20;
};

// Progress on, throttled lines at most every 2 ms, for the life of a test.
struct FastProgress {
  FastProgress() {
    AceReporter::set_progress(1);
    AceTracer::set("TIMER_PROGRESS", 2);
  }
  ~FastProgress() {
    AceTracer::set("TIMER_PROGRESS", 0);
    AceReporter::set_progress(1);
  }
};

// The positions of the throttled lines; every line must be one, with an empty text.
std::vector<int64_t> throttled_positions(const std::vector<CaptureReporter::Line>& lines) {
  std::vector<int64_t> out;
  for (const auto& line : lines) {
    long long n = -1;
    char tail = 0;
    EXPECT_TRUE(starts_with(line.text, "PROGRESS\t=\t")) << line.text;
    EXPECT_EQ(std::sscanf(line.text.c_str(), "PROGRESS\t=\t%lld\t%c", &n, &tail), 1) << line.text;
    EXPECT_EQ(line.text.back(), '\t') << line.text;
    out.push_back(n);
  }
  return out;
}

}  // namespace

TEST(AceFileProgress, ReadingAFileGivesItsSizeAsScale) {
  TempDir dir;
  std::string path = dir.file("data.bin");
  {
    AceFile out;
    ASSERT_EQ(out.build(path.c_str(), nullptr), 0);
    for (int i = 0; i < 300; ++i) out.put_int(i);
    out.close();
  }
  CaptureReporter reporter;
  AceFile in;
  ASSERT_EQ(in.prep(path.c_str(), &reporter), 0);
  ASSERT_EQ(reporter.lines.size(), 1u);
  EXPECT_EQ(reporter.lines[0].text, "PROGRESS\t~\t1200\tRead file");
  in.close();

  AceReporter::set_progress(0);
  reporter.clear();
  ASSERT_EQ(in.prep(path.c_str(), &reporter), 0);
  EXPECT_TRUE(reporter.lines.empty());
  AceReporter::set_progress(1);

  CaptureDefault capture;
  ASSERT_EQ(in.prep(path.c_str(), nullptr), 0);
  ASSERT_EQ(in.prep(path.c_str(), AceReporter::null()), 0);
  EXPECT_TRUE(capture.lines.empty());
}

TEST(AceFileProgress, DumpReportsScaleThenPositionsThenTheDigest) {
  FastProgress fast;
  TempDir dir;
  std::string path = dir.file("ticks.obj");
  Ticker ticker;
  CaptureReporter reporter;
  ASSERT_EQ(ticker.dump(path.c_str(), &reporter), 0);
  int64_t size = ticker.size();
  ASSERT_EQ(file_length(path), size);
  ASSERT_GE(reporter.lines.size(), 3u);
  EXPECT_EQ(reporter.lines.front().text, "PROGRESS\t~\t" + std::to_string(size) + "\t");
  EXPECT_TRUE(starts_with(reporter.lines.back().text, "MD5 hash of file '" + path + "': "))
      << reporter.lines.back().text;
  // In between only throttled positions, rising within the scale; nothing after the digest.
  std::vector<CaptureReporter::Line> middle(reporter.lines.begin() + 1, reporter.lines.end() - 1);
  std::vector<int64_t> at = throttled_positions(middle);
  ASSERT_FALSE(at.empty());
  for (size_t i = 0; i < at.size(); ++i) {
    EXPECT_GT(at[i], 0);
    EXPECT_LE(at[i], size);
    if (i) {
      EXPECT_GT(at[i], at[i - 1]);
    }
  }
  for (const auto& line : reporter.lines) EXPECT_TRUE(line.event.empty()) << line.text;

  // Loading by mapping reports the reader's points on the load's reporter; reading through the
  // stream loads without one.
  reporter.clear();
  {
    Ticker loaded;
    ASSERT_EQ(loaded.load(path.c_str(), AceWrap::kMap, &reporter), 0);
  }
  std::vector<int64_t> read_at = throttled_positions(reporter.lines);
  ASSERT_FALSE(read_at.empty());
  for (int64_t p : read_at) EXPECT_LE(p, size);
  reporter.clear();
  {
    Ticker loaded;
    ASSERT_EQ(loaded.load(path.c_str(), AceWrap::kRead, &reporter), 0);
  }
  EXPECT_TRUE(reporter.lines.empty());

  // With progress off only the digest remains.
  AceReporter::set_progress(0);
  reporter.clear();
  ASSERT_EQ(ticker.dump(path.c_str(), &reporter), 0);
  ASSERT_EQ(reporter.lines.size(), 1u);
  EXPECT_TRUE(starts_with(reporter.lines[0].text, "MD5 hash of file '"));
}

TEST(AceFileProgress, NoOutputWithoutAReporter) {
  FastProgress fast;
  TempDir dir;
  std::string path = dir.file("quiet.obj");
  CaptureDefault capture;
  Ticker ticker;
  ticker.rounds = 8;
  for (AceReporter* quiet : {static_cast<AceReporter*>(nullptr), AceReporter::null()}) {
    ASSERT_EQ(ticker.dump(path.c_str(), quiet), 0);
    for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
      Ticker loaded;
      ASSERT_EQ(loaded.load(path.c_str(), mode, quiet), 0);
    }
    AceFile file;
    ASSERT_EQ(file.prep(path.c_str(), quiet), 0);
    for (int i = 0; i < 64; ++i) file.mem_point("p");
    AceMemPoint::remove(ticker.memory_usage("quiet"));
  }
  EXPECT_TRUE(capture.lines.empty()) << capture.all();
}
