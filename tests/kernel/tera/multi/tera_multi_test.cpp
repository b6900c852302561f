/*
 * Builds word indexes from small sets of records and checks them against a plain model computed in
 * the test itself. Records go from Lines through file_of into a text file, build_file feeds that
 * file to TeraMulti, and check_against decodes the result and compares texts, ids and hit lists
 * with what the lines imply. The reader tests replace the file with a ReaderWordsReader and a
 * scratch file, and the block tests save an index, reload it and also damage its bytes. Record 0
 * is a placeholder throughout: real records start at 1, so num_records() is one more than the
 * number of stored texts.
 */
#include "kernel/tera/multi/tera_multi.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/capture_reporter.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"
#include "testing/vector_reader.h"

namespace {

using Lines = std::vector<edit_test::Line>;

// Settings{} asks for an index with info ids, without extra separators and with no skip
// percentage. Tests that use |= keep these default options, while those that assign options
// replace them, kMultiple included.
struct Settings {
  // check_against reads info_handle() to tell which line a record came from, so a build that is
  // passed to it needs kMakeInfo.
  int options = TeraMulti::kMakeInfo | TeraMulti::kMultiple;
  int sort_percent = 50;
  int skip_percent = 0;
  const char* add_sep = nullptr;
  int add_len = 0;
  bool use_auto = false;
};

// Writes one line per record as hexadecimal id, tab, text, the form FileWordsReader::parse splits
// again; id 31 becomes "1f". The longest id takes eight digits, so the prefix with its tab and
// terminator fits in head.
std::string file_of(const Lines& lines) {
  std::string text;
  char head[16];
  for (const auto& l : lines) {
    std::snprintf(head, sizeof head, "%x\t", l.id);
    text += head + l.text + "\n";
  }
  return text;
}

// The temporary stream is closed at the end of the statement, so the file is complete when the
// function returns. Binary mode keeps newlines as single bytes, and an existing file is replaced.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Gives an empty string both for an empty file and for one that can't be opened, so comparing two
// results proves nothing unless one is also known to have content.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs init and make on one set of lines and hands back the result of make, which the callers
// expect to be 0. The input is written to records.txt in dir, so a second build in the same folder
// overwrites the first one's input.
int build_file(TeraMulti* multi, const TempDir& dir, const Lines& lines, const Settings& s,
               AceReporter* rep = nullptr) {
  auto map = tera_test::letters_map();
  multi->init(map.get(), ' ', nullptr, s.use_auto);
  std::string path = dir.file("records.txt");
  write_text(path, file_of(lines));
  CaptureReporter capture;
  int rc =
      multi->make(path.c_str(), nullptr, ' ', 0, 0, s.options, s.add_sep, s.add_len, s.sort_percent,
                  s.skip_percent, nullptr, nullptr, nullptr, rep ? rep : &capture);
  // The messages are only at hand when the caller passed no reporter; otherwise they went to rep
  // and capture is empty.
  if (rc < 0) ADD_FAILURE() << capture.all();
  return rc;
}

// The words of a record text as the build keys them: repeats get the unmapped byte appended.
std::vector<std::string> keys_of(const std::string& text, char alt) {
  std::vector<std::string> keys;
  std::istringstream in(text);
  std::string w;
  int n = 0;
  // The inner loop appends alt until the key is new, so "a a a" gives a, a+alt and a+alt+alt.
  // Words beyond kMaxWords get no key, the same cut that trimmed makes.
  while (in >> w && n++ < TeraMulti::kMaxWords) {
    while (std::find(keys.begin(), keys.end(), w) != keys.end()) w += alt;
    keys.push_back(w);
  }
  return keys;
}

// Gives the form get_multiword is expected to return: one space before each word, the first
// included, whatever the spacing of the input. "x  y" becomes " x y", and a text without words
// becomes "".
std::string trimmed(const std::string& text) {
  std::istringstream in(text);
  std::string w, out;
  int n = 0;
  while (in >> w && n++ < TeraMulti::kMaxWords) out += " " + w;
  return out;
}

// Record numbers of a hit list, range form expanded.
std::vector<uint32_t> expand(const AceIdMap::Ids& ids, uint32_t records) {
  std::vector<uint32_t> out;
  if (ids.count == 0) return out;
  // A leading 0 marks the range form, which works because 0 is no real record number. Pairs
  // follow, with the end excluded: {0, 2, 5, 8, 9} means 2, 3, 4, 8. A list of just {0} has no
  // pair and expands to nothing, which is how skip words look.
  if (ids.ids[0] == 0) {
    for (int i = 1; i + 1 < ids.count; i += 2)
      for (uint32_t n = ids.ids[i]; n < std::min(ids.ids[i + 1], records); ++n) out.push_back(n);
  } else {
    // The plain form is the record numbers themselves and is copied as it stands.
    out.assign(ids.ids, ids.ids + ids.count);
  }
  return out;
}

// Every record decodes to its text, every word's hit list holds exactly its records, the info
// handle gives each record's ids back. Under UNIQUIFY the texts merge by their raw bytes
// (MULTIPLE) or by their token strings, and a record keeps its first text.
void check_against(const TeraMulti& multi, const Lines& lines, int options) {
  // Of options only kUniquify and kMultiple matter here, as they decide how lines are grouped; the
  // other flags must not change the result. The ASSERT macros leave just this function, so a
  // calling test goes on after a failure.
  const bool uniquify = options & TeraMulti::kUniquify;
  struct Group {
    std::string text;
    std::vector<uint32_t> ids;
  };
  std::map<std::string, Group> groups;
  std::map<uint32_t, std::string> key_of_id;
  AceAttach arena;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Without kUniquify the line's index is the key, so equal texts stay separate records.
    std::string key = std::to_string(i);
    if (uniquify) {
      key = lines[i].text;
      if (!(options & TeraMulti::kMultiple)) {
        // Without kMultiple two texts fall together when the map turns them into the same tokens,
        // even if their raw bytes differ, for example in spacing. A null result is treated as an
        // empty key.
        const unsigned char* t = multi.map()->convert(lines[i].text.c_str(), false, &arena);
        key = t ? reinterpret_cast<const char*>(t) : "";
      }
    }
    Group& g = groups[key];
    // Only the first line of a group sets the text; later ones just add their ids.
    if (g.ids.empty()) g.text = trimmed(lines[i].text);
    g.ids.push_back(lines[i].id);
    key_of_id[lines[i].id] = key;
  }
  std::map<std::string, std::set<uint32_t>> word_records;
  const char alt = const_cast<TeraMulti&>(multi).unmapped_char();
  // The extra one is record 0. Together with the check on seen below, this shows that groups and
  // records match one to one.
  ASSERT_EQ(multi.num_records(), groups.size() + 1);
  std::set<std::string> seen;
  for (uint32_t n = 1; n < multi.num_records(); ++n) {
    const char* text = multi.get_multiword(n, &arena);
    ASSERT_NE(text, nullptr) << n;
    AceIdMap::Ids ids = multi.info_handle()->get(n);
    ASSERT_GT(ids.count, 0) << n;
    ASSERT_TRUE(key_of_id.count(ids.ids[0])) << n;
    // Record numbers follow the sort of the build, not the order of the lines, so the group is
    // found through the record's first id. This needs ids that are unique among the lines.
    const std::string& key = key_of_id[ids.ids[0]];
    EXPECT_TRUE(seen.insert(key).second) << "record " << n << " twice";
    Group want = groups[key];
    // want is a copy, so sorting it leaves the model unchanged. The info handle is expected to
    // list ids in ascending order.
    std::sort(want.ids.begin(), want.ids.end());
    EXPECT_EQ(text, want.text) << n;
    EXPECT_EQ(std::vector<uint32_t>(ids.ids, ids.ids + ids.count), want.ids) << n;
    // The keys come from the decoded text, which was just compared with the model, and are
    // collected per word for the hit list check below.
    for (const auto& k : keys_of(text, alt)) word_records[k].insert(n);
  }
  for (const auto& [word, records] : word_records) {
    int id = -1;
    // Finds the word's number by comparing each spelling; -1 survives if the vocabulary lacks it.
    // The scan starts at 1, as word 0 is not looked at.
    for (uint32_t w = 1; w < static_cast<uint32_t>(multi.num_words()); ++w)
      if (word == multi.get_line(w, &arena)) id = static_cast<int>(w);
    ASSERT_GE(id, 0) << word;
    auto hits = expand(multi.hit_lists()->get(static_cast<uint32_t>(id)), multi.num_records());
    // The set yields ascending record numbers, so the hit list has to be ascending as well. A word
    // treated as skip word would fail here, because its list expands to nothing.
    EXPECT_EQ(std::vector<uint32_t>(records.begin(), records.end()), hits) << word;
  }
}

Lines random_lines(std::mt19937* rng, int count, int vocabulary, int max_words) {
  Lines lines;
  std::uniform_int_distribution<int> nwords(1, max_words), pick(0, vocabulary - 1);
  for (int i = 0; i < count; ++i) {
    std::string text;
    int n = nwords(*rng);
    for (int j = 0; j < n; ++j) {
      // The first letter depends on w modulo 26 and the last on w / 26, so different w below 676
      // give different words. For w = 28 the letters are o and p, then b as the last one: "opb".
      int w = pick(*rng);
      std::string word;
      for (int k = 0; k <= w % 3; ++k) word += static_cast<char>('a' + (w * 7 + k) % 26);
      word += static_cast<char>('a' + w / 26 % 26);
      // About a quarter of the gaps are two spaces wide, so texts with the same words can differ
      // in raw bytes. That separates the two ways of merging under kUniquify.
      text += ((*rng)() % 4 == 0 ? "  " : " ") + word;
    }
    // Ids run 1, 4, 7 and so on, so an id can't be mistaken for a line index or a record number
    // throughout.
    lines.push_back({text, static_cast<uint32_t>(i * 3 + 1)});
  }
  return lines;
}

TEST(TeraMultiBuild, OracleOnRandomRecords) {
  TempDir dir;
  // One generator with a fixed seed serves all cases in turn, so runs repeat exactly, but adding
  // or moving a case changes the records of those after it.
  std::mt19937 rng(79);
  struct Case {
    int count, vocabulary, max_words, options, sort_percent;
    bool use_auto = false;
  } cases[] = {
      {100, 20, 5, TeraMulti::kReverseInfo, 70, true},
      {60, 8, 6, TeraMulti::kUniquify, 40, true},
      {40, 5, 4, 0, 50},
      {200, 30, 6, TeraMulti::kOptimizeHits, 80},
      {150, 12, 8, TeraMulti::kUniquify, 60},
      {150, 12, 8, TeraMulti::kUniquify | TeraMulti::kMultiple | TeraMulti::kReverseInfo, 0},
      {20, 400, 256, TeraMulti::kFastSingle, 90},
      {300, 3, 3, TeraMulti::kUniquify | TeraMulti::kOptimizeHits, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Lines lines = random_lines(&rng, c.count, c.vocabulary, c.max_words);
    // Repeats the first 20 texts so that merging surely happens. Their ids 2000 to 2019 stay clear
    // of the generated ones, the highest of which is 299 * 3 + 1 = 898 in the case with 300 lines.
    if (c.options & TeraMulti::kUniquify)
      for (int i = 0; i < 20; ++i) lines.push_back({lines[i].text, 2000u + i});
    Settings s;
    // This replaces the default options, so kMultiple is on only in the case that names it, and
    // the other kUniquify cases merge by token strings.
    s.options = c.options | TeraMulti::kMakeInfo;
    s.sort_percent = c.sort_percent;
    s.use_auto = c.use_auto;
    TeraMulti multi;
    ASSERT_EQ(build_file(&multi, dir, lines, s), 0);
    check_against(multi, lines, c.options);
  }
}

TEST(TeraMultiBuild, UniquifyMergesIds) {
  TempDir dir;
  TeraMulti multi;
  Settings s;
  s.options |= TeraMulti::kUniquify;
  ASSERT_EQ(
      build_file(&multi, dir, {{"main street", 1}, {"main street", 2}, {"main street", 3}}, s), 0);
  // Three equal lines leave one stored text, plus record 0.
  ASSERT_EQ(multi.num_records(), 2u);
  AceIdMap::Ids ids = multi.info_handle()->get(1);
  EXPECT_EQ(std::vector<uint32_t>(ids.ids, ids.ids + ids.count), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(TeraMultiBuild, RepeatedWordGoesToItsAlternative) {
  TempDir dir;
  TeraMulti multi;
  ASSERT_EQ(build_file(&multi, dir, {{"a b a", 7}}, Settings{}), 0);
  AceAttach arena;
  // The byte that tells the second "a" apart exists only in the vocabulary; decoding returns the
  // word as it was written.
  EXPECT_STREQ(multi.get_multiword(1, &arena), " a b a");
  std::map<std::string, std::vector<uint32_t>> lists;
  for (uint32_t w = 1; w < static_cast<uint32_t>(multi.num_words()); ++w)
    lists[multi.get_line(w, &arena)] = expand(multi.hit_lists()->get(w), multi.num_records());
  std::string alt = std::string("a") + multi.unmapped_char();
  // The map's first free byte; '|' only for a map that has none.
  EXPECT_EQ(multi.unmapped_char(), static_cast<char>(multi.map()->get_unmapped()));
  EXPECT_EQ(lists["a"], std::vector<uint32_t>{1});
  EXPECT_EQ(lists["b"], std::vector<uint32_t>{1});
  EXPECT_EQ(lists[alt], std::vector<uint32_t>{1});
  // One stored record: one pointer, to record 0; record 1 follows it.
  EXPECT_EQ(multi.numPointers, 1);
}

TEST(TeraMultiBuild, FileLinesCarryHexIds) {
  char a[] = "1f\tsome text", b[] = "no tab here", c[] = "zz\tx";
  // Starts at a value that no line yields, so the zeros below show that parse sets the id even
  // when the line has none. A prefix that is not hexadecimal, such as "zz", stays part of the
  // text.
  uint32_t id = 99;
  EXPECT_STREQ(FileWordsReader::parse(a, &id), "some text");
  EXPECT_EQ(id, 31u);
  EXPECT_STREQ(FileWordsReader::parse(b, &id), "no tab here");
  EXPECT_EQ(id, 0u);
  EXPECT_STREQ(FileWordsReader::parse(c, &id), "zz\tx");
  EXPECT_EQ(id, 0u);
}

TEST(TeraMultiBuild, EscapeAndRawIdWidth) {
  TempDir dir;
  // "four" in 4 records is escaped, "five" in 5 has its own code.
  Lines lines;
  for (int i = 0; i < 5; ++i)
    lines.push_back({i < 4 ? "five four" : "five", static_cast<uint32_t>(i + 1)});
  TeraMulti multi;
  ASSERT_EQ(build_file(&multi, dir, lines, Settings{}), 0);
  unsigned int code;
  AceAttach arena;
  for (uint32_t w = 1; w < static_cast<uint32_t>(multi.num_words()); ++w) {
    std::string word = multi.get_line(w, &arena);
    // A negative length marks a word without a code of its own, which is stored as an escape
    // followed by its raw word number.
    int length = const_cast<HuffmanTree&>(multi.word_codes()).search(w, &code);
    if (word == "four") EXPECT_LT(length, 0);
    if (word == "five") EXPECT_GE(length, 0);
  }
  // A handful of words would need far fewer bits, so 10 acts as the lower bound of the width.
  EXPECT_EQ(multi.rawIdWidth, 10);
  // 1,500 distinct words need 11 bits.
  Lines many;
  for (int i = 0; i < 1500; ++i) {
    std::string w;
    // Spells i in base 26 with the lowest digit first, so 27 gives "xbb" and 0 gives just "x". The
    // last digit is not zero, which keeps the 1,500 words distinct.
    for (int k = i; k; k /= 26) w += static_cast<char>('a' + k % 26);
    many.push_back({"x" + w, static_cast<uint32_t>(i + 1)});
  }
  TeraMulti wide;
  ASSERT_EQ(build_file(&wide, dir, many, Settings{}), 0);
  // 10 bits reach 1,024 numbers and 11 bits reach 2,048, so 1,500 words need the wider form.
  EXPECT_EQ(wide.rawIdWidth, 11);
  check_against(wide, many, 0);
}

TEST(TeraMultiBuild, LongRecordGetsThreeByteHeader) {
  TempDir dir;
  // 256 distinct escaped words of 10 raw bits each plus codes: well over 255 bytes.
  std::string text;
  for (int i = 0; i < 256; ++i)
    text += std::string(" w") + static_cast<char>('a' + i % 26) + static_cast<char>('a' + i / 26);
  TeraMulti multi;
  // The raw numbers alone take 256 * 10 bits = 320 bytes. The second record stays short, so both
  // header forms occur in one index.
  ASSERT_EQ(build_file(&multi, dir, {{text, 1}, {"short", 2}}, Settings{}), 0);
  check_against(multi, {{text, 1}, {"short", 2}}, 0);
  const unsigned char* start[2];
  int64_t length[2];
  for (uint32_t n : {1u, 2u}) ASSERT_TRUE(multi.get_comp_record(n, &start[n - 1], &length[n - 1]));
  // The sort decides which record comes first, so the two are told apart by length.
  const unsigned char* longer = length[0] > length[1] ? start[0] : start[1];
  const int64_t bytes = std::max(length[0], length[1]);
  // A one-byte header holds the length plus one for itself, so 254 is the longest body it can
  // describe.
  ASSERT_GE(bytes, 255);
  // The 0 announces the long form. It can't be a short header, since that counts itself and is at
  // least 1.
  EXPECT_EQ(longer[-3], 0);
  // The two bytes after the marker hold the length with the high byte first, the three header
  // bytes included. A body of 320 bytes would store 323, that is 1 and 67.
  EXPECT_EQ((longer[-2] << 8) | longer[-1], bytes + 3);
  const unsigned char* shorter = length[0] > length[1] ? start[1] : start[0];
  EXPECT_EQ(shorter[-1], std::min(length[0], length[1]) + 1);
}

TEST(TeraMultiBuild, ExtraSeparatorsNeedSevenBitWithUtf8) {
  TeraMulti multi;
  auto map = tera_test::letters_map();
  // One lead byte in the token map is enough to make is_utf8() true, which the ASSERT below
  // confirms before the separators are tried.
  map->token_map[0xC3] = TeraMap::kUnicodeLead;
  multi.init(map.get(), ' ', nullptr, false);
  ASSERT_TRUE(multi.map()->is_utf8());
  multi.compile_add_sep("-_", 2);
  try {
    multi.compile_add_sep("-\xC3\xA9", 2);
    // Reached only if nothing was thrown. FAIL records the failure and returns from the test.
    FAIL();
  } catch (const AceException& e) {
    EXPECT_STREQ(e.cond, "Can only use 7-bit ascii as additional separators in utf-8 projects\n");
    // 195 is 0xC3, the first byte above 7 bits. The quoted rest of the text starts at that byte,
    // after the accepted "-".
    EXPECT_STREQ(e.dyn_cond, "code 195 is not allowed: '...\xC3\xA9'\n");
  }
}

TEST(TeraMultiBuild, SkipPercentOutsideRangeWritesNoExport) {
  TempDir dir;
  auto map = tera_test::letters_map();
  Lines lines;
  for (int i = 0; i < 10; ++i) lines.push_back({"common word", static_cast<uint32_t>(i + 1)});
  write_text(dir.file("in.txt"), file_of(lines));
  // 0 and 100 are the two limits that switch the percentage off, although both words occur in 10
  // of 10 records.
  for (int skip : {0, 100}) {
    TeraMulti multi(map.get(), ' ', nullptr, false);
    std::string out = dir.file("skip" + std::to_string(skip));
    ASSERT_EQ(multi.make(dir.file("in.txt").c_str(), nullptr, ' ', 0, 0, TeraMulti::kMakeInfo,
                         nullptr, 0, 50, skip, nullptr, nullptr, out.c_str(), AceReporter::null()),
              0);
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  TeraMulti multi(map.get(), ' ', nullptr, false);
  std::string out = dir.file("skip50");
  CaptureReporter rep;
  ASSERT_EQ(multi.make(dir.file("in.txt").c_str(), nullptr, ' ', 0, 0, TeraMulti::kMakeInfo,
                       nullptr, 0, 50, 50, nullptr, nullptr, out.c_str(), &rep),
            0);
  EXPECT_EQ(read_text(out), "common\nword\n");
  EXPECT_NE(rep.all().find("Frequent word 'common' (10 times,100.00%) treated as skip word\n"),
            std::string::npos);
  // A skip word leads to no record.
  for (uint32_t w = 1; w < static_cast<uint32_t>(multi.num_words()); ++w) {
    AceIdMap::Ids ids = multi.hit_lists()->get(w);
    // Compares the raw list, not the expanded one: the single 0 is a range form without ranges.
    EXPECT_EQ(std::vector<uint32_t>(ids.ids, ids.ids + ids.count), std::vector<uint32_t>{0});
  }
}

TEST(TeraMultiBuild, ExtraSeparatorPartsAreKeys) {
  TempDir dir;
  TeraMulti multi;
  Settings s;
  s.add_sep = "-";
  s.add_len = 2;
  ASSERT_EQ(build_file(&multi, dir, {{"main-street x", 1}, {"street", 2}, {"a-b", 3}}, s), 0);
  AceAttach arena;
  std::map<std::string, std::vector<uint32_t>> lists;
  for (uint32_t w = 1; w < static_cast<uint32_t>(multi.num_words()); ++w)
    lists[multi.get_line(w, &arena)] = expand(multi.hit_lists()->get(w), multi.num_records());
  // Record numbers follow the sort: find them by id.
  auto record_of = [&](uint32_t id) {
    // Searches by first id, which is enough here because no texts are merged. The 0 returned for
    // an unknown id can't be taken for a real record.
    for (uint32_t n = 1; n < multi.num_records(); ++n)
      if (multi.info_handle()->get(n).ids[0] == id) return n;
    return 0u;
  };
  std::vector<uint32_t> street = {record_of(1), record_of(2)};
  // Hit lists are ascending, but which of the two records has the lower number depends on the
  // sort.
  std::sort(street.begin(), street.end());
  EXPECT_EQ(lists["street"], street);
  EXPECT_EQ(lists["main"], std::vector<uint32_t>{record_of(1)});
  // Parts shorter than the minimum are no keys.
  EXPECT_EQ(lists.count("a"), 0u);
  // Stored with the index and back after a load.
  std::vector<char> buffer(1 << 20);
  int64_t n = multi.collect(buffer.data(), static_cast<int64_t>(buffer.size()));
  ASSERT_GT(n, 0);
  TeraMulti loaded;
  ASSERT_GE(loaded.read_with_magic(buffer.data(), n), 0);
  EXPECT_EQ(loaded.minPartLength, 2);
  EXPECT_EQ(loaded.addSepText, "-");
  // The table is indexed by byte value, so the cast keeps characters above 127 from becoming
  // negative indexes.
  EXPECT_EQ(loaded.addSepTable[static_cast<unsigned char>('-')], 1);
  // A minimum of 0 stores none.
  TeraMulti none;
  // The separator text is still "-"; only the minimum length changes, and that alone turns the
  // feature off.
  s.add_len = 0;
  ASSERT_EQ(build_file(&none, dir, {{"main-street", 1}}, s), 0);
  n = none.collect(buffer.data(), static_cast<int64_t>(buffer.size()));
  TeraMulti reread;
  ASSERT_GE(reread.read_with_magic(buffer.data(), n), 0);
  EXPECT_EQ(reread.minPartLength, 0);
  EXPECT_EQ(reread.addSepTable[static_cast<unsigned char>('-')], 0);
}

TEST(TeraMultiBuild, FrequencyReportListsAtMostTen) {
  TempDir dir;
  // One count above the limit of ten and one below it. The heading says 10 in both cases, even
  // when just three words follow.
  for (int distinct : {11, 3}) {
    Lines lines;
    for (int i = 0; i < distinct; ++i)
      lines.push_back(
          {std::string("w") + static_cast<char>('a' + i), static_cast<uint32_t>(i + 1)});
    CaptureReporter rep;
    TeraMulti multi;
    ASSERT_EQ(build_file(&multi, dir, lines, Settings{}, &rep), 0);
    std::string all = rep.all();
    int listed = 0;
    for (size_t at = 0; (at = all.find(") Word '", at)) != std::string::npos; ++at) ++listed;
    EXPECT_EQ(listed, std::min(distinct, 10));
    EXPECT_NE(all.find("The 10 most frequent words are:\n"), std::string::npos);
  }
}

TEST(TeraMultiBuild, UnmappableInputIsReadAsStream) {
  TempDir dir;
  // An empty file cannot be mapped: the build says so, reads it as a stream and goes on.
  CaptureReporter rep;
  TeraMulti multi;
  // No lines give a file of zero bytes, and a mapping of length zero is refused by the system.
  ASSERT_EQ(build_file(&multi, dir, {}, Settings{}, &rep), 0);
  EXPECT_NE(rep.all().find("Mapping of file failed, try to open it as stream (may fail or take "
                           "very long)\n"),
            std::string::npos);
  // Only record 0 exists. It decodes to an empty text, while the first number past the end gives
  // null.
  EXPECT_EQ(multi.num_records(), 1u);
  AceAttach arena;
  EXPECT_STREQ(multi.get_multiword(0, &arena), "");
  EXPECT_EQ(multi.get_multiword(1, &arena), nullptr);
}

TEST(TeraMultiBuild, SkipFileWordsLeadToNoRecord) {
  TempDir dir;
  auto map = tera_test::letters_map();
  write_text(dir.file("in.txt"), "1\tmain street\n2\thigh Street\n3\tmain\n");
  // The skip word is spelled unlike either record, and the blank line after it must do no harm.
  write_text(dir.file("skip.txt"), "STREET\n\n");
  TeraMulti multi(map.get(), ' ', nullptr, false);
  CaptureReporter rep;
  ASSERT_EQ(multi.make(dir.file("in.txt").c_str(), nullptr, ' ', 0, 0, TeraMulti::kMakeInfo,
                       nullptr, 0, 50, 0, nullptr, dir.file("skip.txt").c_str(), nullptr, &rep),
            0);
  AceAttach arena;
  int checked = 0;
  for (uint32_t w = 1; w < static_cast<uint32_t>(multi.num_words()); ++w) {
    std::string word = multi.get_line(w, &arena);
    AceIdMap::Ids ids = multi.hit_lists()->get(w);
    std::vector<uint32_t> got(ids.ids, ids.ids + ids.count);
    // "STREET" occurs in no record, yet it is in the vocabulary because the skip file puts it
    // there. The other two spellings are skipped because they match it through the map.
    if (word == "street" || word == "Street" || word == "STREET") {
      EXPECT_EQ(got, std::vector<uint32_t>{0}) << word;
      ++checked;
    }
    if (word == "main") EXPECT_EQ(expand(ids, multi.num_records()).size(), 2u);
  }
  // Without this count the test would also pass if none of the three spellings were in the
  // vocabulary.
  EXPECT_EQ(checked, 3);
}

TEST(TeraMultiBuild, FailedBuildLeavesNothing) {
  TempDir dir;
  auto map = tera_test::letters_map();
  write_text(dir.file("in.txt"), "1\ta b\n");
  TeraMulti multi;
  // A good index is built first, so the checks below show that a failed build clears the old
  // contents instead of keeping them.
  ASSERT_EQ(build_file(&multi, dir, {{"x y", 1}}, Settings{}), 0);
  QuietReporter quiet;
  EXPECT_EQ(
      multi.make(dir.file("in.txt").c_str(), nullptr, ' ', 0, 0, TeraMulti::kMakeInfo, nullptr, 0,
                 50, 0, nullptr, dir.file("missing").c_str(), nullptr, AceReporter::null()),
      -1);
  EXPECT_EQ(multi.num_records(), 0u);
  EXPECT_EQ(multi.info_handle(), nullptr);
  EXPECT_EQ(multi.compLength, 0);
}

// ---------------------------------------------------------------------------------------------
// Readers

TEST(TeraMultiReaders, ReaderAndFileBuildTheSameIndex) {
  TempDir dir;
  std::mt19937 rng(7);
  Lines lines = random_lines(&rng, 120, 15, 6);
  Settings s;
  s.options |= TeraMulti::kUniquify | TeraMulti::kOptimizeHits;
  TeraMulti from_file;
  ASSERT_EQ(build_file(&from_file, dir, lines, s), 0);
  auto map = tera_test::letters_map();
  TeraMulti from_reader(map.get(), ' ', nullptr, false);
  std::string chunk = dir.file("build.chunk");
  {
    edit_test::VectorReader source(lines);
    // The inner block ends the reader's life before the test goes on: the scratch file has to
    // exist while the reader does and be gone after its destructor.
    ReaderWordsReader reader(&source, chunk.c_str());
    ASSERT_EQ(
        from_reader.make_reader(&reader, nullptr, ' ', 0, 0, s.options, nullptr, 0, s.sort_percent,
                                0, nullptr, nullptr, nullptr, AceReporter::null()),
        0);
    struct stat st;
    // lstat looks at the name itself rather than at a link's target. Only the owner may read or
    // write the scratch file.
    ASSERT_EQ(lstat(chunk.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(std::filesystem::exists(chunk));
  EXPECT_SETUP(from_file.write(dir.file("a.txt").c_str(), 1));
  EXPECT_SETUP(from_reader.write(dir.file("b.txt").c_str(), 1));
  EXPECT_EQ(read_text(dir.file("a.txt")), read_text(dir.file("b.txt")));
  // Two files that could not be read would also compare equal, so one of them must have content.
  EXPECT_FALSE(read_text(dir.file("a.txt")).empty());
  ASSERT_EQ(from_file.dump(dir.file("a.multi").c_str(), nullptr), 0);
  ASSERT_EQ(from_reader.dump(dir.file("b.multi").c_str(), nullptr), 0);
  // Beyond the readable export, the saved blocks must match byte for byte, so the input path may
  // leave no trace in the index.
  EXPECT_EQ(read_text(dir.file("a.multi")), read_text(dir.file("b.multi")));
}

TEST(TeraMultiReaders, PlantedScratchFileFailsTheBuild) {
  TempDir dir;
  auto map = tera_test::letters_map();
  Lines lines = {{"a b", 1}, {"c", 2}};
  std::string target = dir.file("victim");
  write_text(target, "keep");
  std::string link = dir.file("link.chunk");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::string plain = dir.file("plain.chunk");
  write_text(plain, "there");
  // Whatever already stands at the scratch path, a link or a plain file, the build has to give up
  // with -1 and neither write through it, replace it nor delete it.
  for (const std::string& path : {link, plain}) {
    TeraMulti multi(map.get(), ' ', nullptr, false);
    edit_test::VectorReader source(lines);
    {
      ReaderWordsReader reader(&source, path.c_str());
      QuietReporter quiet;
      EXPECT_EQ(multi.make_reader(&reader, nullptr, ' ', 0, 0, TeraMulti::kMakeInfo, nullptr, 0, 50,
                                  0, nullptr, nullptr, nullptr, AceReporter::null()),
                -1);
    }
    EXPECT_EQ(multi.num_records(), 0u);
    // Checked after the reader is destroyed, since its destructor removes scratch files.
    // symlink_status doesn't follow the link, so this asks about the entry itself.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path)));
  }
  EXPECT_EQ(read_text(target), "keep");
  EXPECT_EQ(read_text(plain), "there");
}

// A failed build keeps no pointer to the map it was given: the caller may free it at once.
TEST(TeraMultiReaders, FailedBuildLetsGoOfTheCallersMap) {
  auto own = tera_test::letters_map();
  for (bool use_auto : {false, true}) {
    TeraMulti multi(own.get(), ' ', nullptr, use_auto);
    const TeraMap* before = multi.map();
    // Declared after multi, so it is destroyed first, and multi's own destructor runs when this
    // map is already gone.
    auto given = tera_test::letters_map();
    QuietReporter quiet;
    FileWordsReader missing("/nonexistent/folder/records.txt");
    EXPECT_EQ(multi.make_reader(&missing, given.get(), ' ', 0, 0, TeraMulti::kMakeInfo, nullptr, 0,
                                50, 0, nullptr, nullptr, nullptr, AceReporter::null()),
              -1);
    // A failed build must go back to the map from construction, both with use_auto and without it.
    EXPECT_EQ(multi.map(), before) << use_auto;
    EXPECT_NE(multi.map(), given.get());
  }
}

// ---------------------------------------------------------------------------------------------
// The block

TEST(TeraMultiBlock, RoundTripInEveryMode) {
  TempDir dir;
  std::mt19937 rng(11);
  Lines lines = random_lines(&rng, 80, 10, 5);
  Settings s;
  s.options |= TeraMulti::kReverseInfo | TeraMulti::kFastSingle | TeraMulti::kOptimizeHits;
  s.skip_percent = 60;
  TeraMulti built;
  ASSERT_EQ(build_file(&built, dir, lines, s), 0);
  std::string path = dir.file("index.multi");
  ASSERT_EQ(built.dump(path.c_str(), nullptr), 0);
  // Serves as the reference for the second dump and as the source for mode -1, which loads from
  // memory. It is declared outside the loop and so outlives each loaded index.
  std::string bytes = read_text(path);
  for (int mode : {AceWrap::kRead, AceWrap::kMap, AceWrap::kMapTouch, -1}) {
    SCOPED_TRACE(mode);
    TeraMulti loaded;
    if (mode < 0)
      ASSERT_GE(loaded.read_with_magic(bytes.data(), static_cast<int64_t>(bytes.size())), 0);
    else
      ASSERT_GE(loaded.load(path.c_str(), mode, nullptr), 0);
    EXPECT_EQ(loaded.is_mapped(),
              mode == AceWrap::kMap || mode == AceWrap::kMapTouch ? 1 : loaded.is_mapped());
    check_against(loaded, lines, s.options);
    AceAttach arena;
    // Starts at 0 to include the placeholder record, which check_against leaves out.
    for (uint32_t n = 0; n < built.num_records(); ++n) {
      EXPECT_STREQ(loaded.get_multiword(n, &arena), built.get_multiword(n, &arena));
      EXPECT_EQ(loaded.token_lengths()[n], built.token_lengths()[n]);
    }
    for (const auto& l : lines) {
      // These two calls take a line's id instead of a record number, so they exercise the way back
      // from id to record.
      EXPECT_EQ(loaded.get_token_length(l.id), built.get_token_length(l.id));
      EXPECT_STREQ(loaded.show(l.id, &arena), built.show(l.id, &arena));
    }
    EXPECT_EQ(loaded.has_reverse_info(), 1);
    for (uint32_t w = 0; w < static_cast<uint32_t>(built.num_words()); ++w) {
      AceIdMap::Ids a = loaded.fast_hits()->get(w), b = built.fast_hits()->get(w);
      EXPECT_EQ(std::vector<uint32_t>(a.ids, a.ids + a.count),
                std::vector<uint32_t>(b.ids, b.ids + b.count));
    }
    std::string again = dir.file("again.multi");
    ASSERT_EQ(loaded.dump(again.c_str(), nullptr), 0);
    // Saving a loaded index must reproduce the file exactly, which also covers fields that no
    // getter here reads.
    EXPECT_EQ(read_text(again), bytes);
    loaded.clean();  // a mapped area is not freed (ASan would see it)
  }
}

TEST(TeraMultiBlock, DamagedBlocksAreRefused) {
  TempDir dir;
  TeraMulti built;
  ASSERT_EQ(build_file(&built, dir, {{"main street", 1}, {"high street", 2}, {"main road", 3}},
                       Settings{}),
            0);
  std::string path = dir.file("index.multi");
  ASSERT_EQ(built.dump(path.c_str(), nullptr), 0);
  std::string bytes = read_text(path);
  // Field offsets after the stamp (4) and magic (4): separator 8, flags 12, min part 16,
  // words 20, records 24, max words 28, max line 32, raw width 36, comp length 40, pointers 48.
  struct Damage {
    const char* what;
    size_t at;
    int64_t value;
    int width;
  } damages[] = {
      {"records", 24, 1000, 4},
      {"pointers", 48, 7, 4},
      {"raw width", 36, 40, 4},
      {"raw width low", 36, 3, 4},
      {"comp length", 40, 1LL << 40, 8},
      {"negative min part", 16, -1, 4},
      {"words", 20, 99, 4},
  };
  const std::string empty_saved = [] {
    // What an index that was never filled saves. A refused load must leave an object that saves
    // the same bytes, so nothing from the bad block may remain.
    TeraMulti fresh;
    std::vector<char> buffer(1 << 16);
    int64_t n = fresh.collect(buffer.data(), static_cast<int64_t>(buffer.size()));
    return std::string(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
  }();
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::string bad = bytes;
    // Copies the low bytes of value, which relies on a little-endian machine. With width 4, -1
    // becomes four 0xFF bytes; 1LL << 40 needs all eight.
    std::memcpy(&bad[d.at], &d.value, static_cast<size_t>(d.width));
    TeraMulti loaded;
    QuietReporter quiet;
    EXPECT_LT(loaded.read_with_magic(bad.data(), static_cast<int64_t>(bad.size())), 0);
    EXPECT_EQ(loaded.num_records(), 0u);
    EXPECT_EQ(loaded.edit(), nullptr);
    std::vector<char> buffer(1 << 16);
    int64_t n = loaded.collect(buffer.data(), static_cast<int64_t>(buffer.size()));
    EXPECT_EQ(std::string(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0), empty_saved);
  }
  // Cut short: refused too.
  TeraMulti cut;
  QuietReporter quiet;
  EXPECT_LT(cut.read_with_magic(bytes.data(), static_cast<int64_t>(bytes.size() / 2)), 0);
  // Another tag: the factory gives null.
  std::unique_ptr<AceWrap> made(AceWrap::factory(path.c_str(), typeid(TeraMulti*).name()));
  EXPECT_NE(made, nullptr);
  std::string other = bytes;
  // Offset 4 is the first byte of the magic. The unchanged file was accepted just above, so the
  // null below comes from this byte alone.
  other[4] = 'X';
  write_text(dir.file("other"), other);
  EXPECT_EQ(AceWrap::factory(dir.file("other").c_str(), typeid(TeraMulti*).name()), nullptr);
}

TEST(TeraMultiBlock, DecodingStaysInsideTheArea) {
  TempDir dir;
  TeraMulti built;
  ASSERT_EQ(build_file(&built, dir, {{"a b c", 1}, {"d e", 2}}, Settings{}), 0);
  std::string path = dir.file("index.multi");
  ASSERT_EQ(built.dump(path.c_str(), nullptr), 0);
  std::string bytes = read_text(path);
  // Every byte of the block changed in turn: a load either fails or decodes without reading
  // outside the record area (ASan watches).
  for (size_t at = 8; at < bytes.size(); ++at) {
    std::string bad = bytes;
    // XOR with a nonzero value changes the byte whatever it was, so no round tests the intact
    // block.
    bad[at] = static_cast<char>(bad[at] ^ 0xA5);
    TeraMulti loaded;
    QuietReporter quiet;
    if (loaded.read_with_magic(bad.data(), static_cast<int64_t>(bad.size())) < 0) continue;
    AceAttach arena;
    // Goes one past the last record on purpose. The texts themselves don't matter, as damaged data
    // may decode to anything or to null.
    for (uint32_t n = 0; n <= loaded.num_records(); ++n) (void)loaded.get_multiword(n, &arena);
  }
}

}  // namespace
