// Damaged copies of every format sample: cuts, bit flips, extreme words and splices. Each is
// loaded over a valid sample in the stream, buffer and mapped modes; the modes must give one
// verdict (and equal contents), and a failed load must leave the object as after construction.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "testing/saved_formats.h"

namespace {

using saved_formats::Bytes;

// The first bytes hold the counts, flags and lengths that a loader must check: each is cut
// at, flipped and overwritten. Past them about this many positions spread evenly.
constexpr size_t kHead = 32;
constexpr size_t kSpread = 40;

struct Mutation {
  std::string what;
  Bytes bytes;
};

void damage_at(const Bytes& sample, size_t p, bool head, std::vector<Mutation>* out) {
  const uint32_t extremes[] = {0,           1,           0x7FFFFFFFu,
                               0x80000000u, 0xFFFFFFFFu, static_cast<uint32_t>(sample.size())};
  out->push_back({"cut at " + std::to_string(p), Bytes(sample.begin(), sample.begin() + p)});
  // Every bit of a word's low byte in the head (small counts and flag sets stand there), one
  // bit of every other byte.
  for (int bit = 0; bit < 8; ++bit) {
    if (!(head && p % 4 == 0) && bit != static_cast<int>(p % 8)) continue;
    Bytes flipped = sample;
    flipped[p] ^= static_cast<uint8_t>(1u << bit);
    out->push_back({"bit " + std::to_string(bit) + " flipped at " + std::to_string(p), flipped});
  }
  if (p % 4 == 0 && p + 4 <= sample.size()) {
    for (uint32_t v : extremes) {
      Bytes word = sample;
      std::memcpy(word.data() + p, &v, 4);
      out->push_back({"word " + std::to_string(v) + " at " + std::to_string(p), word});
    }
  }
}

std::vector<Mutation> mutations(const Bytes& sample, const std::vector<Bytes>& others) {
  std::vector<Mutation> out;
  for (size_t p = 0; p < std::min(sample.size(), kHead); ++p) damage_at(sample, p, true, &out);
  std::vector<Mutation> rest;
  const size_t tail = sample.size() > kHead ? sample.size() - kHead : 0;
  const size_t stride = std::max<size_t>(1, tail / kSpread);
  for (size_t p = kHead; p < sample.size(); p += stride) damage_at(sample, p, false, &rest);
  // A sample's head on another's tail, and a sample with a part of itself repeated.
  for (const Bytes& other : others) {
    for (size_t p : {sample.size() / 3, sample.size() / 2, 2 * sample.size() / 3}) {
      Bytes spliced(sample.begin(), sample.begin() + p);
      if (p < other.size()) spliced.insert(spliced.end(), other.begin() + p, other.end());
      rest.push_back({"spliced at " + std::to_string(p), spliced});
    }
  }
  if (sample.size() > 16) {
    Bytes repeated(sample.begin(), sample.begin() + sample.size() / 2);
    repeated.insert(repeated.end(), sample.begin() + 8, sample.end());
    rest.push_back({"repeated part", repeated});
  }
  for (Mutation& m : rest) out.push_back(std::move(m));
  return out;
}

}  // namespace

// Damaged samples that once loaded and then misbehaved (a heap overflow at the first recall,
// work over every id up to a claimed largest one): each is refused in every mode.
TEST(KnownDamagedSamples, AreRefusedInEveryMode) {
  const char* path = saved_formats::scratch_path();
  for (const saved_formats::Damaged& d : saved_formats::damaged_samples()) {
    const Bytes bytes = saved_formats::damaged_bytes(d);
    ASSERT_FALSE(bytes.empty()) << d.key << "-" << d.name << " no longer matches its sample";
    ASSERT_TRUE(saved_formats::write_file(path, bytes.data(), bytes.size()));
    const saved_formats::Outcome out =
        saved_formats::format_of(static_cast<uint8_t>(d.key))->load(bytes.data(), bytes.size(),
                                                                     path);
    EXPECT_EQ(out.fault, "") << d.name;
    for (int mode = 0; mode < saved_formats::kModes; ++mode)
      EXPECT_FALSE(out.loaded[mode]) << d.key << "-" << d.name << " mode " << mode;
  }
}

// One case per format, so the shards of the test program share them out.
class DamagedSamples : public testing::TestWithParam<size_t> {};

TEST_P(DamagedSamples, GiveOneVerdictAndLeaveNothing) {
  const char* path = saved_formats::scratch_path();
  const saved_formats::Format& f = saved_formats::formats()[GetParam()];
  const std::vector<saved_formats::Sample> samples = f.samples();
  std::vector<Bytes> all;
  for (const auto& s : samples) all.push_back(s.bytes);
  for (const saved_formats::Sample& s : samples) {
    int refused = 0;
    for (const Mutation& m : mutations(s.bytes, all)) {
      ASSERT_TRUE(saved_formats::write_file(path, m.bytes.data(), m.bytes.size()));
      saved_formats::Outcome out = f.load(m.bytes.data(), m.bytes.size(), path);
      EXPECT_EQ(out.fault, "") << f.name << " " << s.name << ", " << m.what;
      if (!out.loaded[saved_formats::kStream]) ++refused;
    }
    // Cutting the block at its first bytes must be refused at least.
    EXPECT_GT(refused, 0) << f.name << " " << s.name;
  }
}

INSTANTIATE_TEST_SUITE_P(SavedFormats, DamagedSamples,
                         testing::Range<size_t>(0, saved_formats::formats().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           std::string name;
                           for (char c : std::string(saved_formats::formats()[info.param].name))
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });
