/*
 * Exercises a detector that finds place names, also misspelt ones, and literal coordinate pairs in
 * a query. The tests write a small locations file, build the detector with make, look up queries
 * and compare the candidates flattened to sorted text lines. Saved sections are read back from a
 * buffer and from a mapped file, and damaged ones must be refused without changing the detector. A
 * detector has to be made or successfully read before it is asked to look anything up.
 */
#include "kernel/dime/geo/dime_geo_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

std::string write_file(const TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.file(name);
  // Binary mode keeps the bytes as given; the helper also writes a saved detector section, which
  // newline translation could corrupt.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return path;
}

// "span -> candidate text (infos)" of every candidate, sorted.
std::vector<std::string> found(const TeraScanGraph& g) {
  std::vector<std::string> out;
  for (int i = 0; i < g.get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = g.get_node(i)->edges; e; e = e->next) {
      // An edge may carry no result, and such an edge adds no line.
      if (!e->get_result()) continue;
      for (const TeraCandGroup* grp = e->get_result()->groups; grp; grp = grp->next)
        for (const TeraCand* c = grp->cands; c; c = c->next) {
          const uint32_t* ids = nullptr;
          // get returns the number of ids and points ids at them; they are joined by blanks, so a
          // single id 0 prints as "(0)".
          const int n = c->get(&ids);
          std::string line = c->string ? c->string : "<null>";
          line += " (";
          for (int k = 0; k < n; ++k) line += (k ? " " : "") + std::to_string(ids[k]);
          out.push_back(line + ")");
        }
    }
  // Sorting makes two graphs comparable whatever order their edges, groups and candidates come in.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> detect(DastDetectorInterface& det, const char* query) {
  TeraScanGraphHandle g = det.lookup(query, DastOptions::FS_DETECT, nullptr);
  EXPECT_NE(g.get(), nullptr) << query;
  // EXPECT_NE does not end the function, so a null graph has to give an empty list here instead of
  // being dereferenced.
  return g ? found(*g) : std::vector<std::string>{};
}

bool has_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  // rfind with start position 0 can match only at the beginning, so this tests a prefix and not a
  // substring.
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

class DimeGeoDetectorTest : public ::testing::Test {
 protected:
  TempDir dir;
  NullReporter quiet;
};

TEST_F(DimeGeoDetectorTest, PlacesGiveOneTranslationPerNameAndCoordinate) {
  const std::string path =
      write_file(dir, "locations.txt", "Northfield|North Field\t10,20|+30,+40\nOldham\t-5,+7\n");
  DimeGeoDetector det(nullptr, path.c_str());
  ASSERT_EQ(det.make(nullptr, 0, &quiet, nullptr), 0);
  // The first line gives 2 names times 2 coordinates, the second 1 times 1: 4 + 1 = 5.
  ASSERT_EQ(det.num_translations(), 5);
  AceAttach arena;
  // Ids start at 1 and entry 0 is an empty line. Names vary slowest: id 2 is Northfield with its
  // second coordinate, id 3 is North Field with its first.
  const char* names[] = {"", "Northfield", "Northfield", "North Field", "North Field", "Oldham"};
  const char* coords[] = {"", "10,20", "+30,+40", "10,20", "+30,+40", "-5,+7"};
  for (uint32_t id = 0; id < 6; ++id) {
    EXPECT_STREQ(det.sources().get_line(id, &arena), names[id]) << id;
    EXPECT_STREQ(det.coordinates().get_line(id, &arena), coords[id]) << id;
  }
  // A misspelt place: both coordinates of the name, normalised, with the matched text.
  const std::vector<std::string> lines = detect(det, "deliver to North Feild please");
  // The stored "+30,+40" comes out without its plus signs, followed by the name from the file and
  // the text as typed in the query.
  EXPECT_TRUE(has_prefix(lines, "30,40|North Field|North Feild (0)"))
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(has_prefix(lines, "10,20|North Field|North Feild (0)"))
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(has_prefix(detect(det, "Oldham"), "-5,7|Oldham|Oldham (0)"));
  // Id 2 selects Northfield with +30,+40, and the second argument becomes the matched text. Ids
  // outside 1 to 5, such as 0 and 99 below, give back the first argument unchanged.
  EXPECT_STREQ(det.resolve_translation("fallback", "q", 2, &arena), "30,40|Northfield|q");
  EXPECT_STREQ(det.resolve_translation("fallback", "q", 0, &arena), "fallback");
  EXPECT_STREQ(det.resolve_translation("fallback", "q", 99, &arena), "fallback");
}

TEST_F(DimeGeoDetectorTest, CoordinatePairsAreFoundWhateverTheFileHolds) {
  const std::string places = write_file(dir, "places.txt", "Hometown\t48,11\n");
  const std::string empty = write_file(dir, "empty.txt", "");
  const std::string missing = dir.file("no such file");
  // A file with a place, an empty one, a path that does not exist and no path at all: make
  // succeeds for each of them.
  for (const char* file : {places.c_str(), empty.c_str(), missing.c_str(), (const char*)nullptr}) {
    DimeGeoDetector det(nullptr, file);
    ASSERT_EQ(det.make(nullptr, 0, &quiet, nullptr), 0);
    const std::vector<std::string> lines = detect(det, "near 12,-4 and +3,+5");
    EXPECT_TRUE(has_prefix(lines, "12,-4|12,-4 (0)")) << ::testing::PrintToString(lines);
    // A pair typed in the query keeps its plus signs, unlike the coordinate of a place, which is
    // normalised.
    EXPECT_TRUE(has_prefix(lines, "+3,+5|+3,+5 (0)")) << ::testing::PrintToString(lines);
    // The exact count is checked just where no places were loaded, since a place list could add
    // candidates of its own.
    if (file != places.c_str()) {
      EXPECT_EQ(det.num_translations(), 0);
      EXPECT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    }
  }
}

TEST_F(DimeGeoDetectorTest, MalformedLinesAreSkippedWithAWarning) {
  // The third line begins with an empty name, which yields no translation, and neither does the
  // blank line at the end.
  const std::string path = write_file(
      dir, "bad.txt", "No Tab Here 1,2\nGood\t1,2|nocomma|3,4\tignored|5,6\n|Also\t7,8\n\n");
  DimeGeoDetector det(nullptr, path.c_str());
  CaptureDefault rep;
  ASSERT_EQ(det.make(nullptr, 0, &rep, nullptr), 0);
  EXPECT_NE(rep.all().find("line 1 without TAB skipped: 'No Tab Here 1,2'"), std::string::npos)
      << rep.all();
  EXPECT_NE(rep.all().find("'nocomma' without ',' skipped in location line 2"), std::string::npos)
      << rep.all();
  // Good with 1,2 and 3,4 (the text after the second TAB is not read), Also with 7,8.
  ASSERT_EQ(det.num_translations(), 3);
  AceAttach arena;
  // Skipped entries leave no gap in the ids: 3,4 follows 1,2 directly although nocomma stood
  // between them.
  EXPECT_STREQ(det.coordinates().get_line(2, &arena), "3,4");
  EXPECT_STREQ(det.sources().get_line(3, &arena), "Also");
}

TEST_F(DimeGeoDetectorTest, RegisteredOnlyAsADetector) {
  std::unique_ptr<DastDetectorInterface> det(
      MagicConstructor<DastDetectorInterface>::create("geometric"));
  // The same name is registered under two base classes. The detector and the method are told apart
  // by the class asked for and by their magic numbers, so the detector's magic produces no method.
  ASSERT_NE(det, nullptr);
  EXPECT_NE(dynamic_cast<DimeGeoDetector*>(det.get()), nullptr);
  EXPECT_EQ(det->magic(), static_cast<uint32_t>(magic_number("GEODE")));
  EXPECT_EQ(det->is_parallelizable(), 0);
  EXPECT_EQ(MagicConstructor<DastBaseMethod>::produce(magic_number("GEODE")), nullptr);
  // The method of that name is the evaluation-only one.
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("geometric"));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->magic(), static_cast<uint32_t>(magic_number("GEO2")));
  EXPECT_EQ(DimeGeoDetector_init(), 1);
  DimeGeoDetector other;
  CaptureDefault rep;
  // reconfigure refuses an object of another kind with -1 and accepts another detector of its own
  // type.
  EXPECT_EQ(other.reconfigure(m.get()), -1);
  EXPECT_EQ(other.reconfigure(det.get()), 0);
}

// Saves twice: a first pass that measures the size, then one into a buffer of that size plus 8
// bytes of slack, trimmed to what was written. The magic goes in front because the reader takes it
// off to choose the class before calling read.
std::vector<uint8_t> saved(const DimeGeoDetector& det) {
  AceFile measure;
  measure.scan(nullptr);
  measure.put_int(det.magic());
  EXPECT_SETUP(det.save(&measure));
  std::vector<uint8_t> out(static_cast<size_t>(measure.get_position()) + 8);
  AceFile file;
  file.init_write(out.data(), static_cast<int64_t>(out.size()));
  file.put_int(det.magic());
  EXPECT_EQ(det.save(&file), 0);
  out.resize(static_cast<size_t>(file.get_position()));
  return out;
}

TEST_F(DimeGeoDetectorTest, SectionRoundTripsFromBufferAndMapping) {
  const std::string path =
      write_file(dir, "locations.txt", "Northfield|North Field\t10,20|+30,+40\nOldham\t-5,+7\n");
  DimeGeoDetector built(nullptr, path.c_str());
  ASSERT_EQ(built.make(nullptr, 0, &quiet, nullptr), 0);
  std::vector<uint8_t> bytes = saved(built);
  const std::string file_path =
      write_file(dir, "detector.bin", std::string(bytes.begin(), bytes.end()));
  const char* queries[] = {"to North Feild 12,-4", "Oldham", "Northfeld", "nothing"};
  for (bool mapped : {false, true}) {
    // Declared before the detector read from it, so the detector is destroyed first, while the
    // buffer or mapping is still open.
    AceFile file;
    if (mapped)
      ASSERT_GE(file.map(file_path.c_str(), nullptr, nullptr, 0, nullptr, nullptr), 0);
    else
      EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
    std::unique_ptr<DastDetectorInterface> back(
        MagicConstructor<DastDetectorInterface>::produce(file.get_large()));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->read(&file), 0) << mapped;
    // read has to consume exactly what save wrote; leftover bytes would mean that the two disagree
    // on the layout.
    EXPECT_TRUE(file.is_fully_read());
    auto* geo = dynamic_cast<DimeGeoDetector*>(back.get());
    EXPECT_STREQ(geo->locations_file(), path.c_str());
    EXPECT_EQ(geo->num_translations(), 5);
    // The unmatched query is compared too, so a detector that finds too much after loading is
    // noticed as well.
    for (const char* q : queries) EXPECT_EQ(detect(*back, q), detect(built, q)) << q << mapped;
  }
}

TEST_F(DimeGeoDetectorTest, DamagedSectionLeavesTheDetectorAsConstructed) {
  const std::string path = write_file(dir, "locations.txt", "Northfield\t10,20\nOldham\t-5,+7\n");
  DimeGeoDetector built(nullptr, path.c_str());
  ASSERT_EQ(built.make(nullptr, 0, &quiet, nullptr), 0);
  const std::vector<uint8_t> intact = saved(built);
  // Patch points: the limits just after the magic and options, and the expression text.
  const std::string pattern = DimeGeoDetector::kPattern;
  // The position of the expression is searched for, because the section also holds the locations
  // path, whose length changes with the temporary directory.
  const auto pattern_at = std::search(intact.begin(), intact.end(), pattern.begin(), pattern.end());
  ASSERT_NE(pattern_at, intact.end());
  // One way to spoil a section: bytes overwrites the data from offset at, then cut bytes are
  // dropped from the end.
  struct Damage {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;
    size_t cut;
  };
  // The intact row is the control: it shows that the unpatched bytes load, so the other failures
  // come from the damage. The bytes 00 01 00 00 read as little-endian 256, one above the limit.
  // The '*' replaces a single character, so the expression keeps its length and just its text
  // differs.
  const Damage damages[] = {
      {"intact", 0, {}, 0},
      {"minimum above 255", 8, {0x00, 0x01, 0, 0}, 0},
      {"no candidates", 16, {0, 0, 0, 0}, 0},
      {"another expression", static_cast<size_t>(pattern_at - intact.begin()) + 1, {'*'}, 0},
      {"short", 0, {}, 5},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> bytes = intact;
    std::copy(d.bytes.begin(), d.bytes.end(), bytes.begin() + static_cast<long>(d.at));
    bytes.resize(bytes.size() - d.cut);
    AceFile file;
    EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
    // Takes the magic off first, since read expects to start behind it.
    file.get_large();
    DimeGeoDetector det(nullptr, "constructed.txt");
    CaptureDefault rep;
    if (std::string(d.what) == "intact") {
      EXPECT_EQ(det.read(&file), 0);
      EXPECT_EQ(det.num_translations(), 2);
      continue;
    }
    EXPECT_EQ(det.read(&file), -1) << d.what;
    // Path, translation count and minimum must all still be those of construction, so a failed
    // read may not leave values it had already taken from the section.
    EXPECT_STREQ(det.locations_file(), "constructed.txt") << d.what;
    EXPECT_EQ(det.num_translations(), 0) << d.what;
    EXPECT_EQ(det.min_value(), DimeGeoDetector::kMinValue) << d.what;
    // Still a working detector of coordinate pairs once made.
    ASSERT_EQ(det.make(nullptr, 0, &quiet, nullptr), 0);
    EXPECT_TRUE(has_prefix(detect(det, "at 1,2"), "1,2|1,2"));
  }
}

}  // namespace
