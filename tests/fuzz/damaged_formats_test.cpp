// Damaged copies of every format sample: cuts, bit flips, extreme words, splices and random
// damage. Each is loaded over a valid sample in the stream, buffer and mapped modes; the modes
// must give one verdict (and equal contents), and a failed load must leave the object as after
// construction. The damaged files of tests/fuzz/damaged, found by such runs, are loaded as they
// stand, each with the verdict it must get.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_info_map.h"
#include "testing/quiet_reporter.h"
#include "testing/saved_formats.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define PL_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define PL_HAS_LSAN 1
#endif
#endif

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

// Random damage as a mutation run makes it: number `n` gives the same bytes on every run, so a
// fault it finds is named by the sample and the number.
Mutation random_damage(const Bytes& sample, const std::vector<Bytes>& others, uint32_t n) {
  std::mt19937 rng(n * 2654435761u + static_cast<uint32_t>(sample.size()));
  auto below = [&](size_t limit) { return limit ? static_cast<size_t>(rng() % limit) : 0; };
  Bytes bytes = sample;
  const std::string at = std::to_string(n) + ": ";
  switch (sample.empty() ? 4 : rng() % 6) {
    case 0: {
      const size_t count = 1 + below(8);
      for (size_t i = 0; i < count; ++i) bytes[below(bytes.size())] = static_cast<uint8_t>(rng());
      return {at + std::to_string(count) + " random bytes", bytes};
    }
    case 1: {
      const size_t p = below(bytes.size());
      bytes[p] ^= static_cast<uint8_t>(1u << below(8));
      return {at + "a bit flipped at " + std::to_string(p), bytes};
    }
    case 2: {
      if (bytes.size() < 4) break;
      const size_t p = below(bytes.size() / 4) * 4;
      const uint32_t extremes[] = {0,           1,           0x7FFFFFFFu,
                                   0x80000000u, 0xFFFFFFFFu, static_cast<uint32_t>(rng())};
      std::memcpy(bytes.data() + p, &extremes[below(6)], 4);
      return {at + "a word set at " + std::to_string(p), bytes};
    }
    case 3: {
      const size_t from = below(bytes.size()), to = below(bytes.size());
      const size_t len = std::min({1 + below(64), bytes.size() - from, bytes.size() - to});
      std::memmove(bytes.data() + to, sample.data() + from, len);
      return {at + std::to_string(len) + " bytes copied from " + std::to_string(from) + " to " +
                  std::to_string(to),
              bytes};
    }
    case 4: {
      const Bytes& other = others[below(others.size())];
      if (other.empty()) break;
      const size_t from = below(other.size()), to = below(bytes.size() + 1);
      const size_t len = std::min(1 + below(256), other.size() - from);
      bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(to), other.begin() + from,
                   other.begin() + from + len);
      return {
          at + std::to_string(len) + " bytes of another sample spliced in at " + std::to_string(to),
          bytes};
    }
    default:
      break;
  }
  const size_t p = below(bytes.size());
  bytes.resize(p);
  return {at + "cut at " + std::to_string(p), bytes};
}

// Random mutations per row: a few in every run, 10,000 or more in a mutation run by hand
// (PL_DAMAGED_MUTATIONS=10000 build/test/tests/fuzz_tests --gtest_filter='SavedFormats/*').
size_t random_mutations_per_row() {
  const char* given = std::getenv("PL_DAMAGED_MUTATIONS");
  return given ? std::strtoul(given, nullptr, 10) : 60;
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
    const saved_formats::Outcome out = saved_formats::format_of(static_cast<uint8_t>(d.key))
                                           ->load(bytes.data(), bytes.size(), path);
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
  const size_t per_sample = (random_mutations_per_row() + samples.size() - 1) / samples.size();
  size_t made = 0, loaded = 0, faults = 0;
  for (const saved_formats::Sample& s : samples) {
    int refused = 0;
    auto run = [&](const Mutation& m) {
      ASSERT_TRUE(saved_formats::write_file(path, m.bytes.data(), m.bytes.size()));
      saved_formats::Outcome out = f.load(m.bytes.data(), m.bytes.size(), path);
      EXPECT_EQ(out.fault, "") << f.name << " " << s.name << ", " << m.what;
      if (!out.loaded[saved_formats::kStream]) ++refused;
      ++made;
      loaded += out.loaded[saved_formats::kStream];
      faults += !out.fault.empty();
    };
    for (const Mutation& m : mutations(s.bytes, all)) run(m);
    // Made one at a time: a run by hand makes thousands of copies of a sample.
    for (uint32_t n = 0; n < per_sample; ++n) run(random_damage(s.bytes, all, n));
    // Cutting the block at its first bytes must be refused at least.
    EXPECT_GT(refused, 0) << f.name << " " << s.name;
  }
  RecordProperty("mutations", std::to_string(made));
  RecordProperty("loaded", std::to_string(loaded));
  if (std::getenv("PL_DAMAGED_MUTATIONS"))
    std::printf("%c %s: %zu mutations, %zu loaded, %zu refused, %zu faults\n", f.key, f.name, made,
                loaded, made - loaded, faults);
}

INSTANTIATE_TEST_SUITE_P(SavedFormats, DamagedSamples,
                         testing::Range<size_t>(0, saved_formats::formats().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           std::string name;
                           for (char c : std::string(saved_formats::formats()[info.param].name))
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

// ---------------------------------------------------------------------------------------------
// The damaged files: "<row key>-<sample>-<mutation>-<what went wrong>.bin" (see the README there).

namespace {

enum class Verdict {
  kRefused,   // refused in every mode
  kAnswered,  // loaded in every mode and used without a broken promise
  kEither,    // refused, or loaded and used, alike in every mode
};

saved_formats::Bytes damaged_file(const std::string& name) {
  std::ifstream in(
      std::filesystem::path(PL_SOURCE_DIR) / "tests" / "fuzz" / "damaged" / (name + ".bin"),
      std::ios::binary);
  return saved_formats::Bytes(std::istreambuf_iterator<char>(in), {});
}

// Loads the damaged file in the three modes through its row; the row's lookups run on what
// loaded. No broken promise, the verdict wanted, and nothing leaked by the load or the lookups.
void expect_verdict(const std::string& name, Verdict verdict) {
  const saved_formats::Bytes bytes = damaged_file(name);
  ASSERT_FALSE(bytes.empty()) << name << " is missing";
  const saved_formats::Format* f = saved_formats::format_of(static_cast<uint8_t>(name[0]));
  ASSERT_NE(f, nullptr) << name;
  const char* path = saved_formats::scratch_path();
  ASSERT_TRUE(saved_formats::write_file(path, bytes.data(), bytes.size()));
  const saved_formats::Outcome out = f->load(bytes.data(), bytes.size(), path);
  EXPECT_EQ(out.fault, "") << name;
  for (int mode = 0; mode < saved_formats::kModes; ++mode) {
    if (verdict == Verdict::kRefused) EXPECT_FALSE(out.loaded[mode]) << name << " mode " << mode;
    if (verdict == Verdict::kAnswered) EXPECT_TRUE(out.loaded[mode]) << name << " mode " << mode;
  }
#ifdef PL_HAS_LSAN
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << name << " leaks (report above)";
#endif
}

}  // namespace

TEST(DamagedFiles, AreRefusedOrAnsweredSoundly) {
  struct Case {
    const char* name;
    Verdict verdict;
  };
  const Case cases[] = {
      // Lookups whose malformed query throws out of the scan drop nothing they made.
      {"1-positions-526-leak", Verdict::kAnswered},
      {"x-suffix-744-leak", Verdict::kAnswered},
      // The stream load fails after the expression's block was read.
      {"z-unbuilt-521-fault", Verdict::kRefused},
      // The last bound claims 2^22 records: the lookup built on first use stays within the block.
      {"L-single_lazy-517-hang", Verdict::kAnswered},
  };
  for (const Case& c : cases) expect_verdict(c.name, c.verdict);
}

// The level map's lookup lists no more records than its 48-byte block backs.
TEST(DamagedFiles, LevelMapLookupIsBoundedByTheBlock) {
  const saved_formats::Bytes bytes = damaged_file("L-single_lazy-517-hang");
  ASSERT_FALSE(bytes.empty());
  QuietReporter quiet;
  AceFile file;
  ASSERT_GE(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())), 0);
  DastInfoMap* map = DastInfoMap::read_map(&file);
  ASSERT_NE(map, nullptr);
  const AceIdMap* lookup = map->get_entries();
  EXPECT_LE(lookup ? lookup->numKeys : 0u, 1u << 16);
  EXPECT_EQ(map->up(1u << 21), 3u);
  map->release();
}

// A filter whose block size is not its string table's reads past the table's blocks.
TEST(DamagedFiles, EditIndexFilterOfAnotherBlockSizeIsRefused) {
  expect_verdict("e-built-464-crash", Verdict::kRefused);
}

// Record bases whose field data is damaged past the structure checks: a field's lookup may
// answer an error, and the row goes on (no crash, hang or leak); the intact samples answer
// every field's lookup.
TEST(DamagedFiles, RecordBaseLookupsFailSoundlyOnDamagedFields) {
  const saved_formats::Format* f = saved_formats::format_of(static_cast<uint8_t>('b'));
  ASSERT_NE(f, nullptr);
  QuietReporter quiet;
  for (const saved_formats::Sample& s : f->samples()) {
    DastBase base;
    ASSERT_GE(base.read_with_magic(s.bytes.data(), static_cast<int64_t>(s.bytes.size())), 0)
        << s.name;
    for (int i = 0; i < base.get_num_fields(); ++i) {
      const DastBaseFieldRecall* field = base.get_field(i);
      if (!field) continue;
      AceAttach arena;
      uint32_t* records = nullptr;
      EXPECT_GE(field->get_records_by_string("Stra\xC3\x9F"
                                             "e",
                                             &records, &arena, AceReporter::null()),
                0)
          << s.name << " field " << i;
    }
  }
  for (const char* name : {"b-full-764-crash", "b-one_field-1983-crash", "b-one_field-2977-crash"})
    expect_verdict(name, Verdict::kEither);
}

// A claimed largest id far above the ids held costs no walk up to it.
TEST(DamagedFiles, ClaimedLargestIdCostsNoWalkToIt) {
  expect_verdict("c-built-264-hang", Verdict::kEither);
  expect_verdict("1-positions-280-hang", Verdict::kEither);
}
