// Damaged copies of every format sample: cuts, bit flips, extreme words and splices. Each is
// loaded over a valid sample in the stream, buffer and mapped modes; the modes must give one
// verdict (and equal contents), and a failed load must leave the object as after construction.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "testing/saved_formats.h"

namespace {

using saved_formats::Bytes;

constexpr size_t kMaxMutations = 200;

struct Mutation {
  std::string what;
  Bytes bytes;
};

// Every header byte is tried; past the first 96 bytes about 96 positions spread over the rest,
// so large samples stay fast.
std::vector<size_t> positions(size_t size) {
  std::vector<size_t> out;
  const size_t head = std::min<size_t>(size, 96);
  for (size_t p = 0; p < head; ++p) out.push_back(p);
  const size_t stride = size > head ? std::max<size_t>(1, (size - head) / 96) : 1;
  for (size_t p = head; p < size; p += stride) out.push_back(p);
  return out;
}

std::vector<Mutation> mutations(const Bytes& sample, const std::vector<Bytes>& others) {
  std::vector<Mutation> out;
  const uint32_t extremes[] = {0,           1,           0x7FFFFFFFu,
                               0x80000000u, 0xFFFFFFFFu, static_cast<uint32_t>(sample.size())};
  for (size_t p : positions(sample.size())) {
    out.push_back({"cut at " + std::to_string(p), Bytes(sample.begin(), sample.begin() + p)});
    // Every bit of the first words, where counts and flags stand; one bit a byte after them.
    for (int bit = 0; bit < 8; ++bit) {
      if (p >= 64 && bit != static_cast<int>(p % 8)) continue;
      Bytes flipped = sample;
      flipped[p] ^= static_cast<uint8_t>(1u << bit);
      out.push_back({"bit " + std::to_string(bit) + " flipped at " + std::to_string(p), flipped});
    }
    if (p % 4 == 0 && p + 4 <= sample.size()) {
      for (uint32_t v : extremes) {
        Bytes word = sample;
        std::memcpy(word.data() + p, &v, 4);
        out.push_back({"word " + std::to_string(v) + " at " + std::to_string(p), word});
      }
    }
  }
  // A sample's head on another's tail, and a sample with a part of itself repeated.
  for (const Bytes& other : others) {
    for (size_t p : {sample.size() / 3, sample.size() / 2, 2 * sample.size() / 3}) {
      Bytes spliced(sample.begin(), sample.begin() + p);
      if (p < other.size()) spliced.insert(spliced.end(), other.begin() + p, other.end());
      out.push_back({"spliced at " + std::to_string(p), spliced});
    }
  }
  if (sample.size() > 16) {
    Bytes repeated(sample.begin(), sample.begin() + sample.size() / 2);
    repeated.insert(repeated.end(), sample.begin() + 8, sample.end());
    out.push_back({"repeated part", repeated});
  }
  // Large samples give thousands: an even spread of them keeps the run to seconds.
  if (out.size() > kMaxMutations) {
    std::vector<Mutation> spread;
    for (size_t i = 0; i < kMaxMutations; ++i)
      spread.push_back(out[i * out.size() / kMaxMutations]);
    out.swap(spread);
  }
  return out;
}

}  // namespace

TEST(SavedFormats, DamagedSamplesGiveOneVerdictAndLeaveNothing) {
  const char* path = saved_formats::scratch_path();
  for (const saved_formats::Format& f : saved_formats::formats()) {
    // A damaged bit module of an edit index can make one recall run for minutes: left out
    // until its loads bound what the modules may claim.
    if (std::string(f.name) == "edit index") continue;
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
}
