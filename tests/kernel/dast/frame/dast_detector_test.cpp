/*
 * Checks how a DastDetector numbers, builds, stores and looks up the strings of several fields.
 * ThreeFields writes word lists and an optional extra file, a DetectorReader turns them into one
 * stream of (string, info) pairs, and RecordingDetector keeps what a make received so that it can
 * be compared. Extra strings take the info (item + 1) * 256 + penalty; above them each item has an
 * offset to which the ids of its words are added. BuiltDetector puts a real search method behind
 * the save and load tests, and VectorExtension supplies the infos of strings added after a build.
 */
#include "kernel/dast/frame/dast_detector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/capture_reporter.h"
#include "testing/detector_extra_fuzz.h"
#include "testing/edit_index_fixture.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"
#include "testing/test_edit_method.h"

namespace {

using Pair = std::pair<std::string, uint32_t>;

// A detector implementation that keeps what its build was given: every (string, info) of the
// reader, and whether the scratch file stood there, private, while it ran.
class RecordingDetector : public DastDetectorInterface {
 public:
  // The tag feeds both magic() and the record below, so an object made from the registry reports
  // the magic it was found by.
  static constexpr const char* kTag = "TSTRD";

  [[nodiscard]] TeraScanGraphHandle lookup(const char*, DastOptions::Call, AceReporter*) override {
    return nullptr;
  }
  // Runs through the whole reader before it answers, so `pairs` holds the complete stream even
  // when `fail` turns the result into -1.
  int make(TeraReader* reader, int, AceReporter*, const char* name) override {
    pairs.clear();
    const char* text;
    uint32_t id;
    long long position;
    for (int rc; (rc = reader->get_line(&text, &id, &position)) != 0;) {
      // A negative result marks a failed line and leaves nothing to keep; the loop goes on until
      // the reader gives 0. The returned count covers good lines alone, so a malformed extra file
      // has to be noticed by the caller.
      if (rc < 0) continue;
      pairs.emplace_back(text, id);
    }
    scratch = name ? name : "";
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link would show its own mode and not its
    // target's. The mask keeps the permission bits, such as 0600; -1 stands for no name or no such
    // file.
    scratch_mode = name && lstat(name, &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    return fail ? -1 : static_cast<int>(pairs.size());
  }
  int clean() override { return 0; }
  uint32_t magic() const override { return static_cast<uint32_t>(magic_number(kTag)); }
  const char* get_name() const override { return "TESTRECORD"; }
  // Null or a detector of another class fails the cast and leaves the setting as it was.
  int reconfigure(const DastDetectorInterface* other) override {
    const auto* same = dynamic_cast<const RecordingDetector*>(other);
    if (!same) return -1;
    setting = same->setting;
    return 0;
  }
  const TeraMap* get_map() const override { return nullptr; }
  // One int each way: read has to take exactly what save puts, or whatever follows in the file is
  // read from the wrong position.
  int read(AceFile* file) override {
    setting = file->get_int();
    return 0;
  }
  int save(AceFile* file) const override { return file->put_int(setting) < 0 ? -1 : 0; }
  int is_parallelizable() const override { return 1; }

  std::vector<Pair> pairs;
  std::string scratch;
  int scratch_mode = -1;
  int setting = 7;
  bool fail = false;
};

// The record is made during static initialisation, so the detector can be created by name or by
// magic before the first test runs.
MagicConstructor<DastDetectorInterface> recording_record(
    []() -> DastDetectorInterface* { return new RecordingDetector(); },
    static_cast<uint32_t>(magic_number(RecordingDetector::kTag)), "TESTRECORD");

void write_text(const std::string& path, const std::string& text) {
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the next statement can open it.
  std::ofstream(path, std::ios::binary) << text;
}

// A word list "%08x\t%s" of the strings with ids 1, 2, ...
std::string word_list(const std::vector<std::string>& words) {
  std::string out;
  char head[16];
  for (size_t i = 0; i < words.size(); ++i) {
    std::snprintf(head, sizeof head, "%08x\t", static_cast<unsigned>(i + 1));
    out += head + words[i] + "\n";
  }
  return out;
}

// Every line of a reader, failed lines as ("<failed>", 0).
std::vector<Pair> drain(TeraReader* reader) {
  // Each string is copied at once, since the next get_line sets `text` anew.
  std::vector<Pair> out;
  const char* text;
  uint32_t id;
  long long position;
  for (int rc; (rc = reader->get_line(&text, &id, &position)) != 0;)
    out.emplace_back(rc < 0 ? std::string("<failed>") : std::string(text), rc < 0 ? 0 : id);
  return out;
}

// Three fields A, B, C (field indexes 0, 2, 5) over word lists in a temporary directory.
struct ThreeFields {
  // The declaration order matters: `extra` and the fields' files lie in this directory, so it is
  // created first and removed after the detector is gone.
  TempDir dir;
  std::string extra = dir.file("extra.txt");
  DastDetector det;

  // The detector gets just the path of the extra file; the body writes the file before a reader or
  // a make opens it. A null `extra_text` gives a detector without extra infos, which lowers the
  // first offset.
  explicit ThreeFields(const char* extra_text, const char* name = "names")
      : det(name, 3, 0, extra_text ? extra.c_str() : nullptr, false) {
    if (extra_text) write_text(extra, extra_text);
    write_text(dir.file("a.words"), word_list({"anna", "bert"}));
    write_text(dir.file("b.words"), word_list({"berlin"}));
    write_text(dir.file("c.words"), word_list({"main", "elbe", "rhein"}));
    // The last argument marks A as a field for initials. B puts "in " before its words and C puts
    // " river" after them, so "elbe" reaches the build as "elbe river".
    EXPECT_SETUP(det.assign_field(0, 0, "A", dir.file("a.words").c_str(), nullptr, nullptr, true));
    EXPECT_SETUP(det.assign_field(1, 2, "B", dir.file("b.words").c_str(), "in ", nullptr, false));
    EXPECT_SETUP(
        det.assign_field(2, 5, "C", dir.file("c.words").c_str(), nullptr, " river", false));
  }
  // The reader gets the detector's own item array, starting at item 0, and the tests look up the
  // offsets in those items after a drain. The const_cast is needed because item() gives const
  // access.
  DetectorReader reader() {
    return DetectorReader(const_cast<DastDetectorItem*>(&det.item(0)), det.num_items(),
                          det.extra_file(), AceReporter::null());
  }
};

}  // namespace

// B is item 1, so "capital" gets 2 * 256 + 20 = 532. The Z line names no field of the detector and
// is dropped without ending the reading.
TEST(DastDetectorReader, ExtraInfosAndItemOffsets) {
  CaptureDefault quiet;
  ThreeFields f("B\t20\tcapital\nZ\t3\tnot covered\nA\t0\tA|B\n");
  DetectorReader reader = f.reader();
  const std::vector<Pair> expected = {
      {"capital", 532},     {"A|B", 256},    // extra lines: (k + 1) * 256 + penalty
      {"anna", 1282},       {"bert", 1283},  // item 0 from 3 * 256 + 513 = 1281
      {"in berlin", 1285},                   // item 1 from 1284
      {"main river", 1287}, {"elbe river", 1288}, {"rhein river", 1289}};
  EXPECT_EQ(drain(&reader), expected);
  // An item's offset is one past the last info handed out: item 0 ends with "bert" at 1283, so
  // item 1 has 1284 and its word with id 1 becomes 1285.
  EXPECT_EQ(f.det.item(0).offset, 1281);
  EXPECT_EQ(f.det.item(1).offset, 1284);
  EXPECT_EQ(f.det.item(2).offset, 1286);
  EXPECT_EQ(f.det.get_num_extra_infos(), 1281);
  // The origin is a field index, not an item index: 532 / 256 - 1 = 1 is item B, whose field index
  // is 2. An info below 256 belongs to no item and gives -1.
  EXPECT_EQ(f.det.get_extra_origin(532), 2);
  EXPECT_EQ(f.det.get_extra_origin(256), 0);
  EXPECT_EQ(f.det.get_extra_origin(20), -1);
}

// With no range set aside for extra strings, item 0 has offset 2 and "anna", with id 1, becomes 3.
// The six strings are 2 + 1 + 3 words.
TEST(DastDetectorReader, WithoutExtraFileTheFirstItemStartsAtTwo) {
  ThreeFields f(nullptr);
  DetectorReader reader = f.reader();
  std::vector<Pair> got = drain(&reader);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0], Pair("anna", 3));
  EXPECT_EQ(f.det.item(0).offset, 2);
}

TEST(DastDetectorReader, RewindDeliversTheExtraStringsFirstAgain) {
  CaptureDefault quiet;
  ThreeFields f("C\t1\tsea\n");
  DetectorReader reader = f.reader();
  const std::vector<Pair> first = drain(&reader);
  ASSERT_EQ(first.front(), Pair("sea", 3 * 256 + 1));
  // This rewind comes after a full pass, at the end of the last word list; the second one below
  // comes right after a single extra line. Both must lead back to the extra file and not to the
  // first item.
  ASSERT_EQ(reader.rewind(), 0);
  const char* text;
  uint32_t id;
  long long position;
  ASSERT_EQ(reader.get_line(&text, &id, &position), 1);
  EXPECT_STREQ(text, "sea");
  ASSERT_EQ(reader.rewind(), 0);
  EXPECT_EQ(drain(&reader), first);
}

// In each case a good line stands before the bad one and another after it. "fine" gets 256 + 1 =
// 257, the bad line gives one failed result, and then neither "never" nor the word lists arrive.
TEST(DastDetectorReader, MalformedExtraLinesEndTheReading) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"A\t20",
       "Invalid format for detector extra file. Expected format "
       "'<fieldname><tab><penalty><tab><entry>' but found string 'A\t20'\n"},
      {"A\t20\tx\ty", "Invalid format for detector extra file."},
      {"A only", "Invalid format for detector extra file."},
      // The penalty is the info's low byte: all of it must be a number 0..255.
      {"A\t256\tx", "Invalid penalty"},
      {"A\t-1\tx", "Invalid penalty"},
      {"A\t20x\tx", "Invalid penalty"},
      {"A\t\tx", "Invalid penalty"},
      {"A\t0020\tx", "Invalid penalty"},
      {"A\t1999999999999999999999\tx", "Invalid penalty"},  // no overflow on the way
  };
  for (const Case& c : cases) {
    CaptureDefault capture;
    // The joined string is a temporary that lives until the end of the statement. That is long
    // enough, because the constructor writes it to the file.
    ThreeFields f((std::string("A\t1\tfine\n") + c.line + "\nB\t2\tnever\n").c_str());
    DetectorReader reader = f.reader();
    const std::vector<Pair> expected = {{"fine", 257}, {"<failed>", 0}};
    EXPECT_EQ(drain(&reader), expected) << c.line;
    EXPECT_TRUE(reader.failed());
    // Messages are looked for as substrings, so a case may give just a part of the text.
    EXPECT_NE(capture.all().find(c.message), std::string::npos) << capture.all();
  }
}

// The build reader against a plain concatenation: matching extra lines, then every item's word
// list with its affixes, the infos following the offsets rule.
TEST(DastDetectorReader, MatchesPlainConcatenation) {
  CaptureDefault quiet;
  // The seed is fixed, so a failing round comes up again on the next run.
  std::mt19937 rng(69);
  const char* names[] = {"F0", "F1", "F2", "F3", "F4"};
  for (int round = 0; round < 40; ++round) {
    TempDir dir;
    const int n = 1 + static_cast<int>(rng() % 5);
    const bool with_extra = rng() % 2;
    std::vector<Pair> expected;
    std::string extra_text;
    if (with_extra) {
      for (int l = static_cast<int>(rng() % 6); l > 0; --l) {
        const int k = static_cast<int>(rng() % 6);  // 5 names no item of a small detector
        const int penalty = static_cast<int>(rng() % 256);
        const std::string entry = "e" + std::to_string(rng() % 1000) + (rng() % 2 ? "|x" : "");
        extra_text += std::string(k < 5 ? names[k] : "NONE") + "\t" + std::to_string(penalty) +
                      "\t" + entry + "\n";
        // A name counts only if it belongs to an item of this detector: with n = 2, a line for F3
        // is skipped just like one for "NONE".
        if (k < n) expected.emplace_back(entry, (k + 1) * 256 + penalty);
      }
    }
    const std::string extra = dir.file("extra");
    // Written even when it isn't used; the detector then gets a null path and has to number from
    // 2.
    write_text(extra, extra_text);
    DastDetector det("rand", n, 0, with_extra ? extra.c_str() : nullptr, false);
    // The last info in use before item 0. It is 1 without an extra file, else n * 256 + 512, which
    // for n = 3 is 1280 and puts item 0 at 1281.
    uint32_t last = with_extra ? n * 256 + 512 : 1;
    for (int i = 0; i < n; ++i) {
      std::vector<std::string> words;
      for (int w = static_cast<int>(rng() % 4); w > 0; --w)
        words.push_back("w" + std::to_string(rng() % 100));
      const bool has_file = rng() % 5 != 0;
      const std::string prefix = rng() % 2 ? "p" + std::to_string(i) + " " : "";
      const std::string suffix = rng() % 2 ? " s" : "";
      const std::string file = dir.file("f" + std::to_string(i));
      write_text(file, word_list(words));
      // The file, prefix and suffix strings end with this iteration while the reader runs after
      // the loop, so the test relies on assign_field keeping copies.
      EXPECT_SETUP(det.assign_field(i, i, names[i], has_file ? file.c_str() : nullptr,
                                    prefix.empty() ? nullptr : prefix.c_str(),
                                    suffix.empty() ? nullptr : suffix.c_str(), false));
      // An item uses up its offset even without a file or words. Without an extra file, items with
      // two words, no file and one word get the offsets 2, 5 and 6, and their words the infos 3, 4
      // and 7.
      const uint32_t offset = last + 1;
      last = offset;
      if (!has_file) continue;
      for (size_t w = 0; w < words.size(); ++w) {
        expected.emplace_back(prefix + words[w] + suffix, offset + w + 1);
        last = offset + w + 1;
      }
    }
    DetectorReader reader(const_cast<DastDetectorItem*>(&det.item(0)), n, det.extra_file(),
                          nullptr);
    ASSERT_EQ(drain(&reader), expected) << "round " << round;
  }
}

// The extra-file fuzz body over random lines of the shapes that matter.
TEST(DastDetectorReader, ExtraFileSweepMatchesThePlainParser) {
  std::mt19937 rng(532);
  const char* pieces[] = {"A", "B", "C", "\t", "0", "20", "255", "256", "x", "|", " ", "\n", "\r"};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    // The modulus has to match the length of `pieces`. Up to 29 pieces are joined, so tabs and
    // line ends fall in arbitrary places and the text can be empty.
    for (int i = static_cast<int>(rng() % 30); i > 0; --i) text += pieces[rng() % 13];
    detector_extra_fuzz::run(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
}

TEST(DastDetectorMake, ScratchFileIsPrivateAndRemovedOnEveryPath) {
  CaptureDefault quiet;
  ThreeFields f("A\t5\tfive\n");
  // The detector holds the implementation from configure on; the raw pointer is kept to look at
  // what it recorded and to switch `fail`.
  auto* impl = new RecordingDetector();
  f.det.configure(impl);
  const std::string prefix = f.dir.file("base");
  // The detector's name stands between the prefix and the ending, so detectors of different names
  // don't share a scratch file under one prefix.
  const std::string scratch = prefix + ".names.det.tmp";
  EXPECT_EQ(f.det.temp_file_name(prefix.c_str()), scratch);
  // Seven is the one extra line plus the six words.
  EXPECT_EQ(f.det.make(prefix.c_str(), nullptr), 7);
  EXPECT_EQ(impl->scratch, scratch);
  // The mode was recorded while the make ran, when the owner alone could read or write the file;
  // the next check sees the file gone afterwards.
  EXPECT_EQ(impl->scratch_mode, 0600);
  EXPECT_FALSE(std::filesystem::exists(scratch));

  // The implementation still reads the whole stream and fails at its end, so the scratch file is
  // there by then and the failure path has to remove it.
  impl->fail = true;
  EXPECT_EQ(f.det.make(prefix.c_str(), nullptr), -1);
  EXPECT_FALSE(std::filesystem::exists(scratch));
  impl->fail = false;

  // A file or a link someone put in its place is neither used nor removed.
  write_text(scratch, "theirs");
  // Emptied so that an empty list afterwards shows the implementation was not run: a run would
  // have left seven pairs.
  impl->pairs.clear();
  EXPECT_EQ(f.det.make(prefix.c_str(), nullptr), -1);
  EXPECT_TRUE(impl->pairs.empty());
  EXPECT_TRUE(std::filesystem::exists(scratch));
  std::filesystem::remove(scratch);
  // The target of the link does not exist. Had the make followed the link and created the file,
  // "target" would show up in the directory.
  std::filesystem::create_symlink(f.dir.file("target"), scratch);
  EXPECT_EQ(f.det.make(prefix.c_str(), nullptr), -1);
  EXPECT_FALSE(std::filesystem::exists(f.dir.file("target")));
  std::filesystem::remove(scratch);

  // Without a prefix there is no scratch file.
  EXPECT_EQ(f.det.make(nullptr, nullptr), 7);
  // The implementation was given a null name, which it records as an empty string.
  EXPECT_EQ(impl->scratch, "");
}

TEST(DastDetectorMake, RefusesUnsafeNamesABadExtraFileAndNoImplementation) {
  CaptureDefault quiet;
  // The name becomes part of the scratch path, where a '/' would lead into another directory. An
  // empty name is refused too, and so is ".." even in the middle, as in "x..y".
  for (const char* name : {"", "a/b", "..", "x..y"}) {
    ThreeFields f(nullptr, name);
    f.det.configure(new RecordingDetector());
    EXPECT_EQ(f.det.make(f.dir.file("base").c_str(), nullptr), -1) << name;
  }
  ThreeFields bad("A\t1\tok\nA\t999\tbad\n");
  bad.det.configure(new RecordingDetector());
  // RecordingDetector skips failed lines and returns a count, so this -1 can't be its answer: the
  // make has to take the reader's failure into account as well.
  EXPECT_EQ(bad.det.make(bad.dir.file("base").c_str(), nullptr), -1);
  EXPECT_FALSE(std::filesystem::exists(bad.dir.file("base.names.det.tmp")));
  ThreeFields none(nullptr);
  EXPECT_EQ(none.det.make(nullptr, nullptr), -1);
  // Only the extra file with `no_field_data`.
  TempDir dir;
  write_text(dir.file("x"), "A\t1\tonly\n");
  // With this flag the word list is not needed: its path names no file, yet the make succeeds.
  DastDetector extra_only("x", 1, 0, dir.file("x").c_str(), true);
  EXPECT_SETUP(
      extra_only.assign_field(0, 0, "A", dir.file("missing").c_str(), nullptr, nullptr, false));
  auto* impl = new RecordingDetector();
  extra_only.configure(impl);
  EXPECT_EQ(extra_only.make(nullptr, nullptr), 0);  // no items: the extra line names none
}

namespace {

// A detector of TestEditMethod over three fields, built.
struct BuiltDetector : ThreeFields {
  // The base writes the lists and assigns the fields first, so the method is built over a complete
  // detector. The null prefix means a build without a scratch file.
  BuiltDetector() : ThreeFields("B\t20\tcapital\nA\t0\tA|B\n") {
    det.configure_method(new TestEditMethod());
    EXPECT_GE(det.make(nullptr, AceReporter::null()), 0);
  }
};

// Infos and qualities the detector finds for a few queries.
std::vector<std::map<int64_t, int>> answers(DastDetector& det) {
  std::vector<std::map<int64_t, int>> out;
  for (const char* query : {"anna", "in berlin", "capital", "rhein river", "xyz"}) {
    TeraScanGraphHandle graph = det.lookup(query, DastOptions::APPROX, nullptr);
    // A query without a match still adds an empty map, so position i belongs to query i: 0 is
    // "anna" and 2 is "capital".
    if (!graph || !graph->get_first_result()) {
      out.emplace_back();
      continue;
    }
    out.push_back(edit_test::found(*graph->get_first_result()).quality);
  }
  return out;
}

void expect_same_items(const DastDetector& a, const DastDetector& b) {
  // The loop below indexes both detectors by the count of `a`, so unequal counts must end the
  // helper here. The assertion leaves this function only; the calling test goes on.
  ASSERT_EQ(a.num_items(), b.num_items());
  EXPECT_STREQ(a.name(), b.name());
  EXPECT_STREQ(a.extra_file(), b.extra_file());
  EXPECT_EQ(a.fields(), b.fields());
  EXPECT_EQ(a.options(), b.options());
  EXPECT_EQ(a.state(), b.state());
  for (int i = 0; i < a.num_items(); ++i) {
    EXPECT_EQ(a.item(i).field_index, b.item(i).field_index);
    EXPECT_EQ(a.item(i).item_flags, b.item(i).item_flags);
    EXPECT_EQ(a.item(i).offset, b.item(i).offset);
    EXPECT_STREQ(a.item(i).field_name, b.item(i).field_name);
    EXPECT_STREQ(a.item(i).file, b.item(i).file);
    // Two null strings compare equal, but null and "" do not, so an unset prefix or suffix has to
    // be loaded in the form in which it was held.
    EXPECT_STREQ(a.item(i).prefix, b.item(i).prefix);
    EXPECT_STREQ(a.item(i).suffix, b.item(i).suffix);
  }
}

// A failed read may not leave a half-filled detector behind, so items, name, masks and
// implementation are all checked.
void expect_empty(const DastDetector& det) {
  EXPECT_EQ(det.num_items(), 0);
  EXPECT_EQ(det.name(), nullptr);
  EXPECT_EQ(det.state(), 0u);
  EXPECT_EQ(det.impl(), nullptr);
  EXPECT_EQ(det.fields(), 0u);
}

}  // namespace

TEST(DastDetectorBlock, RoundTripStreamAndMapped) {
  CaptureDefault quiet;
  BuiltDetector built;
  const auto expected = answers(built.det);
  ASSERT_EQ(expected[0].count(1282), 1u);  // "anna": item 0's id 1 plus 1281
  ASSERT_EQ(expected[2].count(532), 1u);   // "capital": the extra line of item 1
  const std::string path = built.dir.file("det.bin");
  ASSERT_GE(built.det.dump(path.c_str(), nullptr), 0);
  for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
    // Starts without a name or an implementation, so the implementation compared below was made by
    // the load itself, from the magic in the file.
    DastDetector loaded;
    ASSERT_GE(loaded.load(path.c_str(), mode, nullptr), 0) << mode;
    expect_same_items(built.det, loaded);
    ASSERT_NE(loaded.impl(), nullptr);
    EXPECT_EQ(loaded.impl()->magic(), built.det.impl()->magic());
    EXPECT_EQ(answers(loaded), expected) << mode;
  }
}

TEST(DastDetectorBlock, FailedReadsLeaveTheDetectorEmpty) {
  CaptureDefault quiet;
  BuiltDetector built;
  const std::string path = built.dir.file("det.bin");
  ASSERT_GE(built.det.dump(path.c_str(), nullptr), 0);
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Byte positions in the file (stamp at 0, tag at 4, state at 8, name length at 12, name from
  // 16 "names\0" padded to 24, masks at 24 and 32, options at 40, count at 44, items at 48).
  auto patched = [&](size_t at, uint32_t value) {
    // Each patch works on a copy of the good file, so a case differs from it in one place.
    std::string out = bytes;
    std::memcpy(&out[at], &value, 4);
    return out;
  };
  auto with_impl_magic = [&](uint32_t magic) {
    std::string out = bytes;
    const uint32_t own = built.det.impl()->magic();
    // The search starts at 48, behind the head, so that equal bytes in the stamp, the masks or the
    // count are not taken for the implementation's magic.
    size_t at = out.find(std::string(reinterpret_cast<const char*>(&own), 4), 48);
    EXPECT_NE(at, std::string::npos);
    std::memcpy(&out[at], &magic, 4);
    return out;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  // An item record starts with the field index and has its offset at byte 8; the next record
  // begins 12 bytes on. So 48 + 12 + 8 is item 1's offset, 1284, and the value 5 puts it below
  // item 0's 1281. The 1000 set for item 0 falls into the extra infos of item 2, 768 to 1023.
  // Field index 64 has no bit in a 64-bit mask.
  const Case cases[] = {
      {"unregistered implementation",
       with_impl_magic(static_cast<uint32_t>(magic_number("NOIMP")))},
      {"65 items", patched(44, 65)},
      {"negative count", patched(44, 0xFFFFFFFFu)},
      {"field index 64", patched(48, 64)},
      {"descending offsets", patched(48 + 12 + 8, 5)},
      {"first offset inside the extra infos", patched(48 + 8, 1000)},
      {"name with '/'",
       [&] {
         // Byte 17 is the second letter of "names", so the name becomes "n/mes"; the next case
         // makes it "n..es".
         std::string o = bytes;
         o[17] = '/';
         return o;
       }()},
      {"name with \"..\"",
       [&] {
         std::string o = bytes;
         o[17] = o[18] = '.';
         return o;
       }()},
      {"cut short", bytes.substr(0, bytes.size() - 9)},
  };
  for (const Case& c : cases) {
    write_text(path, c.bytes);
    for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
      DastDetector loaded;
      EXPECT_LT(loaded.load(path.c_str(), mode, nullptr), 0) << c.what;
      expect_empty(loaded);
    }
  }
  // A read over a filled detector that fails leaves it empty too.
  write_text(path, cases[0].bytes);
  AceFile file;
  ASSERT_GE(file.prep(path.c_str(), nullptr), 0);
  file.get_int();  // the stamp
  // read begins behind the stamp, which was taken off by hand. The detector still holds its old
  // items and method at this point, so the check below also shows that a failure drops them.
  EXPECT_EQ(built.det.read(&file), -1);
  expect_empty(built.det);
}

TEST(DastDetectorConfigure, ReconfigureKeepsItsOwnImplementationOfAnotherKind) {
  DastDetector mine("a", 1, 0, nullptr, false), theirs("b", 1, 0, nullptr, true);
  auto* own = new TestEditMethod();
  mine.configure_method(own);
  // A null source has a result of its own, apart from the -1 for an implementation of another
  // kind.
  EXPECT_EQ(mine.reconfigure(nullptr), -2);
  theirs.configure_pattern(new RecordingDetector());
  CaptureDefault quiet;
  // The -1 speaks for the implementation alone. The options are replaced and not merged: the
  // kMethodIndex that came with configure_method is gone afterwards.
  EXPECT_EQ(mine.reconfigure(&theirs), -1);
  EXPECT_EQ(mine.impl(), own);
  EXPECT_EQ(mine.options(), DastDetector::kNoFieldData);  // the options are taken over

  DastDetector same("c", 1, 0, nullptr, false);
  auto* other = new TestEditMethod();
  ASSERT_EQ(other->configure_recall_options("-min 180"), 0);
  same.configure_method(other);
  EXPECT_EQ(mine.reconfigure(&same), 0);
  // The settings move into the object `mine` already has, so `own` is still the implementation in
  // use.
  EXPECT_EQ(own->min_quality(), 180);
  EXPECT_EQ(mine.options(), DastDetector::kMethodIndex);

  // The first call finds an implementation to drop and gives 1, the second finds none and gives 0.
  // `own` is not used after this.
  EXPECT_EQ(mine.delete_internal(), 1);
  EXPECT_EQ(mine.delete_internal(), 0);
  EXPECT_EQ(mine.state() & DastDetector::kConfigured, 0u);
}

TEST(DastDetectorConfigure, ItemsAndFieldsFitTheBaseMasks) {
  CaptureDefault quiet;
  // A count above 64 leaves a detector without items, so even item 0 can't be assigned.
  DastDetector wide("w", 65, 0, nullptr, false);
  EXPECT_EQ(wide.num_items(), 0);
  EXPECT_EQ(wide.assign_field(0, 0, "A", nullptr, nullptr, nullptr, false), -1);
  DastDetector det("d", 2, 0, nullptr, false);
  // The first call breaks the field range, 0 to 63, and the second the item range, 0 to 1. Neither
  // may leave a bit in fields(), which the last check would show.
  EXPECT_EQ(det.assign_field(0, 64, "A", nullptr, nullptr, nullptr, false), -1);
  EXPECT_EQ(det.assign_field(2, 1, "A", nullptr, nullptr, nullptr, false), -1);
  EXPECT_EQ(det.assign_field(1, 63, "A", nullptr, nullptr, nullptr, false), 0);
  EXPECT_EQ(det.fields(), uint64_t{1} << 63);
}

TEST(DastDetectorInstant, EnablingNeedsAnExtension) {
  DastDetector det("a", 1, 0, nullptr, false);
  det.configure(new RecordingDetector());
  // Switching off needs no extension. Switching on without one fails with a message and leaves the
  // detector disabled.
  EXPECT_EQ(det.set_instant_enabled(false), 0);
  CaptureDefault capture;
  EXPECT_EQ(det.set_instant_enabled(true), -1);
  EXPECT_EQ(capture.all(), "Detector has no instant extension.\n");
  EXPECT_FALSE(det.instant_enabled());
  EXPECT_EQ(det.add_instant_item("A", 3, "new", nullptr), -1);
}

TEST(DastDetectorInfix, CutsThePrefixAndSuffixOfTheQuery) {
  const auto map = tera_test::letters_map();
  struct Case {
    const char* query;
    const char* prefix;
    const char* suffix;
    const char* expected;  // null: no infix
  };
  // The comparison goes through the letter map: "IN " fits "in ", and the '-' of "Main-River" fits
  // the blank of " river". The infix keeps the query's own spelling. In "in Rhein river" the
  // affixes have no blanks, and those left around "Rhein" are dropped.
  const Case cases[] = {
      {"in Berlin", "IN ", nullptr, "Berlin"},
      {"Main-River", nullptr, " river", "Main"},
      {"in Rhein river", "in", "river", "Rhein"},
      {"ab", "a", "b", ""},
      {"ab", "abc", nullptr, nullptr},     // the prefix is longer than the query
      {"abc", "ab", "bc", nullptr},        // prefix and suffix overlap
      {"abc", nullptr, nullptr, nullptr},  // nothing to cut
      {"abc", "", "", nullptr},
      {"xyz", "", "z", "xy"},
  };
  for (const Case& c : cases) {
    AceAttach arena;
    const char* got =
        DastDetector::extract_query_infix(c.query, c.prefix, c.suffix, map.get(), &arena);
    // An empty infix and no infix are different answers: "ab" without "a" and "b" leaves "", while
    // null means that the affixes did not fit or that there was nothing to cut.
    if (!c.expected)
      EXPECT_EQ(got, nullptr) << c.query;
    else
      EXPECT_STREQ(got, c.expected) << c.query << " / " << (c.prefix ? c.prefix : "-");
  }
  AceAttach arena;
  // A missing query, map or arena gives null; in the last two calls the prefix itself would fit.
  EXPECT_EQ(DastDetector::extract_query_infix(nullptr, "a", nullptr, map.get(), &arena), nullptr);
  EXPECT_EQ(DastDetector::extract_query_infix("ab", "a", nullptr, nullptr, &arena), nullptr);
  EXPECT_EQ(DastDetector::extract_query_infix("ab", "a", nullptr, map.get(), nullptr), nullptr);
}

namespace {

// An instant extension in plain memory.
class VectorExtension : public DastDetectorExtension {
 public:
  // Infos from `first` on belong to added strings, so it has to lie above the infos of the build.
  explicit VectorExtension(uint32_t first) : first_(first) {}
  uint32_t snapshot_len() const override { return 0; }
  int create_snapshot(SnapshotIter*) const override { return 0; }
  int activate_snapshot(SnapshotIter*) override { return 0; }
  int release_snapshot() override { return 0; }
  int clean_snapshot(SnapshotIter*) override { return 0; }
  int create() override { return 0; }
  int load() override { return 0; }
  uint32_t first_id() const override { return first_; }
  // The info is first_ plus the position in `hits`: with first_ = 500 the first two strings get
  // 500 and 501. The entry keeps the base id and the item for the way back.
  uint32_t add_hit(uint32_t base_id, int item) override {
    hits.emplace_back(base_id, item);
    return first_ + static_cast<uint32_t>(hits.size() - 1);
  }
  // The binary search needs ascending ids. With first_ = 500, the list 3, 500, 501 gives 1 and the
  // list 3, 4 gives -1; an empty list gives 0.
  int get_first_instant_info_pos(const uint32_t* ids, int count) const override {
    if (count == 0) return 0;
    int pos = static_cast<int>(std::lower_bound(ids, ids + count, first_) - ids);
    return pos == count ? -1 : pos;
  }
  // Gives the base ids of the added strings that belong to `item`, in the order of `ids`. The
  // array has a slot even for an empty list. An id is compared with first_ before the subtraction,
  // which would wrap round for a smaller one, and ids past the last hit are skipped.
  int get_inst_info_list(uint32_t** out, const uint32_t* ids, int count, int item,
                         AceAttach* arena) const override {
    *out = arena->alloc_array<uint32_t>(count + 1);
    int n = 0;
    for (int i = 0; i < count; ++i)
      if (ids[i] >= first_ && ids[i] - first_ < hits.size() && hits[ids[i] - first_].second == item)
        (*out)[n++] = hits[ids[i] - first_].first;
    return n;
  }
  // There is no range check here or in get_item: the info must be one that add_hit has given out.
  uint32_t get_base_id(uint32_t info) const override { return hits[info - first_].first; }
  int get_item(uint32_t info) const override { return hits[info - first_].second; }

  std::vector<std::pair<uint32_t, int>> hits;

 private:
  uint32_t first_;
};

}  // namespace

// get_info_list, get_end_position and info_to_field against a walk over every info.
TEST(DastDetectorInfos, MatchBruteForceOnRandomLists) {
  std::mt19937 rng(1281);
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(rng() % 5);
    DastDetector det("r", n, 0, nullptr, false);
    std::vector<uint32_t> offsets;
    // The offsets start at 2 or above and rise by 1 to 40, so they are strictly ascending, and
    // after the loop `at` lies above the last one.
    uint32_t at = 2 + rng() % 600;
    for (int i = 0; i < n; ++i) {
      offsets.push_back(at);
      at += 1 + rng() % 40;
    }
    std::vector<const char*> names(n, "F");
    std::vector<int> fields(n);
    for (int i = 0; i < n; ++i) fields[i] = i;
    EXPECT_SETUP(det.assign_pattern(names.data(), fields.data(), n));
    // No make runs here, so the offsets are put into the items by hand. Casting const away is
    // allowed because the detector itself is not const.
    for (int i = 0; i < n; ++i) const_cast<DastDetectorItem&>(det.item(i)).offset = offsets[i];
    const bool instant = rng() % 2;
    VectorExtension* ext = nullptr;
    if (instant) {
      // The first added info lies 0 to 9 above `at` and so above each offset. Eight hits end at
      // first_id() + 7, which is why `top` stops there and get_item stays within `hits`.
      ext = new VectorExtension(at + rng() % 10);
      for (int h = 0; h < 8; ++h) ext->add_hit(100 + h, static_cast<int>(rng() % n));
      det.set_instant_extension(ext);
      ASSERT_EQ(det.set_instant_enabled(true), 0);
    }
    std::vector<uint32_t> infos;
    const uint32_t top = instant ? ext->first_id() + 8 : at + 20;
    for (int k = static_cast<int>(rng() % 30); k > 0; --k) infos.push_back(rng() % top);
    // The position search works on an ascending list, so the infos are sorted and doubles removed.
    std::sort(infos.begin(), infos.end());
    infos.erase(std::unique(infos.begin(), infos.end()), infos.end());
    const int count = static_cast<int>(infos.size());

    // The infos of an item end where the next item begins, and those of the last item where the
    // added strings begin. Without an extension the end is 2^32, which does not fit into 32 bits,
    // hence the 64-bit result.
    auto end_of = [&](int i) -> uint64_t {
      if (i + 1 < n) return offsets[i + 1];
      return instant ? ext->first_id() : uint64_t{1} << 32;
    };
    for (int i = 0; i < n; ++i) {
      std::vector<uint32_t> want;
      int end_pos = 0;
      for (int p = 0; p < count; ++p) {
        // With offsets 10 and 20, info 13 belongs to item 0 and comes out as the word id 3.
        if (infos[p] >= offsets[i] && infos[p] < end_of(i)) want.push_back(infos[p] - offsets[i]);
        // Counted from the front of the list, so the infos of earlier items are included: this is
        // where item i's infos stop, not how many it has.
        if (infos[p] < end_of(i)) end_pos = p + 1;
      }
      // Added strings follow the built ones and come out as their base ids, 100 to 107 here, not
      // as differences to an offset.
      if (instant)
        for (uint32_t info : infos)
          if (info >= ext->first_id() && ext->get_item(info) == i)
            want.push_back(ext->get_base_id(info));
      AceAttach arena;
      uint32_t* ids = nullptr;
      const int got = det.get_info_list(&ids, i, count, infos.data(), &arena);
      ASSERT_EQ(std::vector<uint32_t>(ids, ids + got), want) << "round " << round << " item " << i;
      ASSERT_EQ(det.get_end_position(infos.data(), count, i), count ? end_pos : 0);
    }
    for (uint32_t info : infos) {
      // An info below the first offset fits no item; the last item is the expected answer then.
      int want = n - 1;
      if (instant && info >= ext->first_id()) {
        want = ext->get_item(info);
      } else {
        for (int i = 0; i < n; ++i)
          if (info >= offsets[i] && info < end_of(i)) want = i;
      }
      ASSERT_EQ(det.info_to_field(info), want) << info;
    }
  }
}

TEST(DastDetectorInstant, NewStringsGoThroughTheExtensionToTheImplementation) {
  DastDetector det("a", 2, 0, nullptr, false);
  EXPECT_SETUP(det.assign_field(0, 1, "A", nullptr, nullptr, nullptr, true));
  EXPECT_SETUP(det.assign_field(1, 4, "B", nullptr, nullptr, nullptr, false));
  det.configure(new RecordingDetector());
  auto* ext = new VectorExtension(500);
  det.set_instant_extension(ext);
  ASSERT_EQ(det.set_instant_enabled(true), 0);
  // The extension hands out 500 and then 501 and stores the base id with the item: (33, 1) for B
  // and (34, 0) for A. C is no field of this detector and gives -1.
  EXPECT_EQ(det.add_instant_item("B", 33, "new", nullptr), 500);
  EXPECT_EQ(det.add_instant_item("A", 34, "newer", nullptr), 501);
  EXPECT_EQ(det.add_instant_item("C", 35, "none", nullptr), -1);
  EXPECT_EQ(det.get_base_id(1, 500), 33u);
  // The answer is the item index 0, although A's field index is 1.
  EXPECT_EQ(det.info_to_field(501), 0);
  EXPECT_EQ(det.get_initials_fields(), uint64_t{1} << 1);
  uint64_t fields = 0;
  EXPECT_EQ(det.needs_initial_cands(nullptr, ~uint64_t{0}, &fields), 0u);
  TeraScanGraph* graph = reinterpret_cast<TeraScanGraph*>(&fields);  // only tested for null
  // Only item 0 is marked for initials, and its field is bit 1. A mask of bit 4 alone therefore
  // asks for nothing, the full mask gives one field, and the null graph above gave 0 even with the
  // full mask.
  EXPECT_EQ(det.needs_initial_cands(graph, uint64_t{1} << 4, &fields), 0u);
  EXPECT_EQ(det.needs_initial_cands(graph, ~uint64_t{0}, &fields), 1u);
  EXPECT_EQ(fields, uint64_t{1} << 1);
}
