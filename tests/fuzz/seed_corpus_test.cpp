// The seeds of the format fuzz target: every format has samples, each loads in every mode
// without a broken promise, and the committed corpus holds them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "testing/saved_formats.h"

namespace {

// The committed seeds of the format fuzz target.
std::filesystem::path corpus_dir() {
  return std::filesystem::path(PL_SOURCE_DIR) / "tests" / "fuzz" / "corpus" / "ace_wrap_fuzz";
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
