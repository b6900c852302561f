// The seeds of the fuzz targets: every format has samples, each loads in every mode without a
// broken promise; every sample memory attaches and reads whole; the committed corpora hold them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "kernel/tera/text/tera_token_glob.h"
#include "testing/alias_cache_fuzz.h"
#include "testing/assess_rules_fuzz.h"
#include "testing/detector_extra_fuzz.h"
#include "testing/file_map_sample.h"
#include "testing/query_fuzz.h"
#include "testing/saved_formats.h"
#include "testing/session_template_fuzz.h"
#include "testing/temp_dir.h"

namespace {

// The committed seeds of the format fuzz target.
std::filesystem::path corpus_dir(const char* target = "ace_wrap_fuzz") {
  return std::filesystem::path(PL_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / target;
}

saved_formats::Bytes slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return saved_formats::Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(SavedFormats, KeysPickTheirFormat) {
  std::set<char> keys;
  for (const saved_formats::Format& f : saved_formats::formats()) {
    EXPECT_TRUE(keys.insert(f.key).second) << "key used twice: " << f.key;
    EXPECT_EQ(saved_formats::format_of(static_cast<uint8_t>(f.key)), &f) << f.name;
    EXPECT_FALSE(f.samples().empty()) << f.name;
  }
  EXPECT_EQ(saved_formats::format_of(0), nullptr);
}

// A sample that does not load in every mode would seed the fuzzer with a refused file, and a
// broken promise here would make every fuzz run fail at its first input.
TEST(SavedFormats, EverySampleLoadsInEveryMode) {
  const char* path = saved_formats::scratch_path();
  for (const saved_formats::Format& f : saved_formats::formats()) {
    for (const saved_formats::Sample& s : f.samples()) {
      ASSERT_TRUE(saved_formats::write_file(path, s.bytes.data(), s.bytes.size()));
      saved_formats::Outcome out = f.load(s.bytes.data(), s.bytes.size(), path);
      EXPECT_EQ(out.fault, "") << f.name << " " << s.name;
      for (int mode = 0; mode < saved_formats::kModes; ++mode)
        EXPECT_TRUE(out.loaded[mode]) << f.name << " " << s.name << " mode " << mode;
    }
  }
}

// The committed seeds are what the writer makes today; after a change of a sample run
// `scripts/dev.sh corpus`.
TEST(SavedFormats, CommittedCorpusHoldsEverySample) {
  for (const saved_formats::Format& f : saved_formats::formats()) {
    for (const saved_formats::Sample& s : f.samples()) {
      std::filesystem::path file = corpus_dir() / (std::string(1, f.key) + "-" + s.name);
      saved_formats::Bytes expected = s.bytes;
      expected.insert(expected.begin(), static_cast<uint8_t>(f.key));
      EXPECT_EQ(slurp(file), expected) << file << " is stale: run scripts/dev.sh corpus";
    }
  }
}

TEST(SavedFormats, CommittedCorpusHoldsEveryDamagedSample) {
  for (const saved_formats::Damaged& d : saved_formats::damaged_samples()) {
    saved_formats::Bytes expected = saved_formats::damaged_bytes(d);
    ASSERT_FALSE(expected.empty()) << d.key << "-" << d.name << " no longer matches its sample";
    std::filesystem::path file = corpus_dir() / (std::string(1, d.key) + "-" + d.name);
    expected.insert(expected.begin(), static_cast<uint8_t>(d.key));
    EXPECT_EQ(slurp(file), expected) << file << " is stale: run scripts/dev.sh corpus";
  }
}

// The damaged files found by mutation runs seed the format fuzzer too, behind their row's key.
TEST(SavedFormats, CommittedCorpusHoldsEveryDamagedFile) {
  const std::filesystem::path damaged =
      std::filesystem::path(PL_SOURCE_DIR) / "tests" / "fuzz" / "damaged";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(damaged)) {
    if (entry.path().extension() != ".bin") continue;
    const std::string name = entry.path().stem().string();
    EXPECT_NE(saved_formats::format_of(static_cast<uint8_t>(name[0])), nullptr) << name;
    saved_formats::Bytes expected = slurp(entry.path());
    expected.insert(expected.begin(), static_cast<uint8_t>(name[0]));
    EXPECT_EQ(slurp(corpus_dir() / name), expected) << name << ": run scripts/dev.sh corpus";
    ++files;
  }
  EXPECT_GT(files, 0);
}

// A sample memory that does not attach would seed the memory fuzzer with a refusal; reading it
// whole touches every structure.
TEST(SampleMemories, AttachAndReadWhole) {
  std::vector<file_map_sample::Sample> samples = file_map_sample::samples();
  ASSERT_FALSE(samples.empty());
  for (const file_map_sample::Sample& s : samples) {
    TempDir dir;
    std::string base = dir.file("m");
    ASSERT_GT(file_map_sample::unpack(s.bytes.data(), s.bytes.size(), base), 0u) << s.name;
    EXPECT_EQ(file_map_sample::pack(base), s.bytes) << s.name << ": unpacking is not exact";
    file_map_sample::Outcome out = file_map_sample::read_all(base);
    EXPECT_TRUE(out.attached) << s.name;
    EXPECT_EQ(out.fault, "") << s.name;
    if (s.name != "empty") {
      EXPECT_GT(out.values, 0u) << s.name;
    }
  }
}

// Packed records that leave a chunk out, put a directory in its place or cut it short are
// refused, never read as data.
TEST(SampleMemories, DamagedChunksAreRefused) {
  file_map_sample::Bytes spread;
  for (const file_map_sample::Sample& s : file_map_sample::samples())
    if (s.name == "spread") spread = s.bytes;
  ASSERT_FALSE(spread.empty());
  // The offset of the size word of the second chunk record.
  uint32_t first = spread[4] | spread[5] << 8 | spread[6] << 16 | uint32_t(spread[7]) << 24;
  size_t second = 8 + first;
  ASSERT_LT(second + 8, spread.size());
  for (uint32_t size : {file_map_sample::kMissing, file_map_sample::kDirectory, 4u}) {
    file_map_sample::Bytes damaged = spread;
    for (int i = 0; i < 4; ++i) damaged[second + i] = static_cast<uint8_t>(size >> (8 * i));
    TempDir dir;
    std::string base = dir.file("m");
    file_map_sample::unpack(damaged.data(), damaged.size(), base);
    file_map_sample::Outcome out = file_map_sample::read_all(base);
    EXPECT_FALSE(out.attached) << size;
    EXPECT_EQ(out.fault, "") << size;
  }
}

TEST(SampleMemories, CommittedCorpusHoldsEverySample) {
  for (const file_map_sample::Sample& s : file_map_sample::samples()) {
    std::filesystem::path file = corpus_dir("ace_file_map_fuzz") / s.name;
    EXPECT_EQ(slurp(file), s.bytes) << file << " is stale: run scripts/dev.sh corpus";
  }
}

// The seeds of the query target run as the fuzzer runs them; their patterns reach the
// whole-index pattern lookups of the compact and filtered edit indexes.
TEST(QueryFuzzSeeds, RunAndReachThePatternLookups) {
  const std::filesystem::path dir = corpus_dir("tera_query_fuzz");
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  const int64_t before = TeraTokenGlob::steps();
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    saved_formats::Bytes bytes = slurp(entry.path());
    EXPECT_GT(query_fuzz::run(bytes.data(), bytes.size()), 0) << entry.path();
    ++seeds;
  }
  EXPECT_GE(seeds, 5);
  EXPECT_GT(TeraTokenGlob::steps(), before);
}

// The seeds of the alias cache target run as the fuzzer runs them, and together they reach both
// a cache read to its end and one cut short by a malformed line.
TEST(AliasCacheFuzzSeeds, RunAgainstThePlainParser) {
  const std::filesystem::path dir = corpus_dir("dast_alias_cache_fuzz");
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    saved_formats::Bytes bytes = slurp(entry.path());
    EXPECT_GT(alias_cache_fuzz::run(bytes.data(), bytes.size()), 0) << entry.path();
    ++seeds;
  }
  EXPECT_GE(seeds, 5);
}

// The seeds of the rule file target run as the fuzzer runs them; some of them read rules.
TEST(AssessRulesFuzzSeeds, RunWithoutBrokenPromises) {
  const std::filesystem::path dir = corpus_dir("dare_assess_rules_fuzz");
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  int seeds = 0, read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    saved_formats::Bytes bytes = slurp(entry.path());
    read += assess_rules_fuzz::run(bytes.data(), bytes.size()) > 0;
    ++seeds;
  }
  EXPECT_GE(seeds, 5);
  EXPECT_GE(read, 4);
}

// The seeds of the session template target run as the fuzzer runs them; some of them parse.
TEST(SessionTemplateFuzzSeeds, RunWithoutBrokenPromises) {
  const std::filesystem::path dir = corpus_dir("dare_session_config_fuzz");
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  int seeds = 0, parsed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    saved_formats::Bytes bytes = slurp(entry.path());
    parsed += session_template_fuzz::run(bytes.data(), bytes.size());
    ++seeds;
  }
  EXPECT_GE(seeds, 5);
  EXPECT_GE(parsed, 3);
}

// The seeds of the detector extra-file target run as the fuzzer runs them; together they reach a
// file read to its end and files cut short by each kind of malformed line.
TEST(DetectorExtraFuzzSeeds, RunAgainstThePlainParser) {
  const std::filesystem::path dir = corpus_dir("dast_detector_extra_fuzz");
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    saved_formats::Bytes bytes = slurp(entry.path());
    EXPECT_GT(detector_extra_fuzz::run(bytes.data(), bytes.size()), 0) << entry.path();
    ++seeds;
  }
  EXPECT_GE(seeds, 5);
}
