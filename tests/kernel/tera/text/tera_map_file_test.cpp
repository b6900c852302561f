// A character map saved inside an owner's file and read back by stream, mapping and buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"

using tera_test::letters_map;
using tera_test::pack;
using tera_test::tokens_of;
using tera_test::utf8_map;

namespace {

constexpr int kOwnerHead = 0x1234567;
constexpr int kOwnerTail = 0x7654321;

// Writes the map between two values of an owner, as the structures that keep a map do.
void save_owned(const TeraMap& map, const std::string& path) {
  AceFile f;
  ASSERT_EQ(f.build(path.c_str(), nullptr), 0);
  f.put_int(kOwnerHead);
  EXPECT_EQ(map.save(&f), 0);
  f.put_int(kOwnerTail);
  f.close();
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

const char* kSamples[] = {
    "Stra\xC3\x9F"
    "e",
    "[ab]c?d*",
    "\xC3\xBC"
    "ber \xF0\xA0\x80\x80",
    "a\xE4\xB8\x80z",
    "x\xC3(y",
    ""};

void expect_same(const TeraMap& a, const TeraMap& b) {
  EXPECT_EQ(a.num_tokens, b.num_tokens);
  EXPECT_EQ(memcmp(a.token_map, b.token_map, sizeof a.token_map), 0);
  EXPECT_EQ(memcmp(a.token_list, b.token_list, sizeof a.token_list), 0);
  ASSERT_EQ(a.uni_index.size(), b.uni_index.size());
  EXPECT_EQ(a.uni_index.key_count, b.uni_index.key_count);
  EXPECT_EQ(a.uni_index.offset_count, b.uni_index.offset_count);
  for (int slot = 0; slot < a.uni_index.size(); ++slot) {
    EXPECT_EQ(a.uni_tokens[slot], b.uni_tokens[slot]);
    EXPECT_EQ(a.uni_index.get_orig(slot), b.uni_index.get_orig(slot));
  }
  AceAttach arena;
  CaptureDefault quiet;
  for (const char* text : kSamples)
    for (bool no_glob : {false, true})
      EXPECT_EQ(tokens_of(a.convert(text, no_glob, &arena)),
                tokens_of(b.convert(text, no_glob, &arena)))
          << text;
}

// A failed read leaves the map as a new empty map: nothing of the file, in particular no
// pointer into it, is kept.
void expect_new_empty(const TeraMap& map, const std::string& what) {
  const TeraMap fresh;
  EXPECT_EQ(map.num_tokens, fresh.num_tokens) << what;
  EXPECT_EQ(memcmp(map.token_map, fresh.token_map, sizeof map.token_map), 0) << what;
  EXPECT_EQ(memcmp(map.token_list, fresh.token_list, sizeof map.token_list), 0) << what;
  EXPECT_EQ(map.uni_tokens, nullptr) << what;
  EXPECT_EQ(map.uni_index.size(), 0) << what;
  EXPECT_EQ(map.uni_index.block_keys, nullptr) << what;
  EXPECT_EQ(map.map_unicode(0xE9), 0u) << what;
}

struct Opening {
  const char* name;
  std::function<int(AceFile&, const std::string&, std::string&)> open;
  bool mapped;
};

const Opening kOpenings[] = {
    {"stream",
     [](AceFile& f, const std::string& p, std::string&) { return f.prep(p.c_str(), nullptr); },
     false},
    {"mapped",
     [](AceFile& f, const std::string& p, std::string&) {
       return f.map(p.c_str(), nullptr, nullptr, 0, nullptr, nullptr);
     },
     true},
    {"buffer",
     [](AceFile& f, const std::string& p, std::string& keep) {
       keep = slurp(p);
       return f.init_read(keep.data(), static_cast<int64_t>(keep.size()));
     },
     true},
};

// A map whose Unicode index has every form: a run (0xC0..0xC5), a gap and single far keys.
std::unique_ptr<TeraMap> wide_map() {
  auto map = utf8_map();
  std::vector<uint32_t> codes, values;
  for (uint32_t c = 0xC0; c <= 0xC5; ++c) {
    codes.push_back(c);
    values.push_back(pack({1}));
  }
  for (uint32_t c : {0xDFu, 0xE9u, 0xFCu, 0x4E00u, 0x20000u}) codes.push_back(c);
  for (uint32_t v : {pack({19, 19}), pack({5}), pack({21}), 0u, pack({27})}) values.push_back(v);
  EXPECT_SETUP(map->set_uni_mappings(static_cast<int>(codes.size()), codes.data(), values.data()));
  return map;
}

}  // namespace

TEST(TeraMapFile, RoundTripsByEveryOpening) {
  TempDir dir;
  std::unique_ptr<TeraMap> maps[] = {letters_map(), utf8_map(), wide_map()};
  for (auto& original : maps) {
    std::string path = dir.file("map.bin");
    save_owned(*original, path);
    for (const auto& opening : kOpenings) {
      SCOPED_TRACE(opening.name);
      AceFile f;
      std::string keep;
      ASSERT_EQ(opening.open(f, path, keep), 0);
      ASSERT_EQ(f.get_int(), kOwnerHead);
      TeraMap back;
      ASSERT_EQ(back.read(&f), 0);
      EXPECT_EQ(f.get_int(), kOwnerTail);  // the block is consumed exactly
      EXPECT_EQ(back.uni_mapped(), opening.mapped && original->has_uni_mappings());
      expect_same(*original, back);
      // A copy of a mapped map owns its memory and outlives the file.
      TeraMap copy(&back);
      f.close();
      keep.assign(keep.size(), '\0');
      expect_same(*original, copy);
    }
  }
}

TEST(TeraMapFile, MapWithoutUnicodeMappingsWritesNoUniTokens) {
  TempDir dir;
  std::string path = dir.file("map.bin");
  save_owned(*letters_map(), path);
  // Head 4 + count 4, the two tables 2 x 1024 from offset 8, the index counters 16, tail 4.
  EXPECT_EQ(slurp(path).size(), 8u + 2048u + 16u + 4u);
}

TEST(TeraMapFile, CorruptBlocksAreRefused) {
  TempDir dir;
  std::string path = dir.file("map.bin");
  save_owned(*wide_map(), path);
  const std::string good = slurp(path);
  // Offsets inside the file: count at 4, token_map at 8, index counters at 2056.
  auto put32 = [](std::string* s, size_t at, uint32_t v) { memcpy(&(*s)[at], &v, 4); };
  struct Case {
    const char* what;
    std::function<void(std::string*)> spoil;
  };
  const Case cases[] = {
      {"too many tokens", [&](std::string* s) { put32(s, 4, 300); }},
      {"token beyond the count", [&](std::string* s) { put32(s, 8 + 4 * 'a', 200); }},
      {"terminator mapped", [&](std::string* s) { put32(s, 8, 1); }},
      {"index shape", [&](std::string* s) { put32(s, 2056 + 4, 7); }},
      {"huge slot count", [&](std::string* s) { put32(s, 2056 + 8, 0x7FFFFFFF); }},
      {"cut short", [&](std::string* s) { s->resize(2060); }},
      {"index keys cut short", [&](std::string* s) { s->resize(2076); }},
      {"Unicode tokens cut short", [&](std::string* s) { s->resize(s->size() - 8); }},
  };
  for (const auto& c : cases) {
    std::string bytes = good;
    c.spoil(&bytes);
    spit(path, bytes);
    for (const auto& opening : kOpenings) {
      AceFile f;
      std::string keep;
      ASSERT_EQ(opening.open(f, path, keep), 0);
      f.get_int();
      TeraMap back;
      EXPECT_THROW((void)back.read(&f), AceException) << c.what << " / " << opening.name;
      expect_new_empty(back, std::string(c.what) + " / " + opening.name);
    }
  }
}

// Every cut of a stamped map file fails by value through each loading entry, and the map is
// left new and empty; after a mapped load that failed, its mapping is gone, so a kept pointer
// into it would crash the lookup below.
TEST(TeraMapFile, EveryCutFileFailsByValueAndLeavesANewMap) {
  TempDir dir;
  std::string path = dir.file("map.pl");
  ASSERT_EQ(wide_map()->dump(path.c_str(), nullptr), 0);
  const std::string good = slurp(path);
  CaptureDefault quiet;
  for (size_t length = 4; length < good.size(); length += 4) {
    spit(path, good.substr(0, length));
    for (int mode : {AceWrap::kRead, AceWrap::kMap, AceWrap::kMapTouch}) {
      TeraMap back;
      int rc = 0;
      EXPECT_NO_THROW(rc = back.load(path.c_str(), mode, nullptr)) << length << " / " << mode;
      EXPECT_LT(rc, 0) << length << " / " << mode;
      EXPECT_EQ(back.kept_file(), nullptr);
      expect_new_empty(back, std::to_string(length) + " / mode " + std::to_string(mode));
    }
    TeraMap from_buffer;
    int rc = 0;
    EXPECT_NO_THROW(rc = from_buffer.read_with_magic(good.data(), static_cast<int64_t>(length)));
    EXPECT_LT(rc, 0) << length;
    expect_new_empty(from_buffer, std::to_string(length) + " / buffer");
  }
}

// As a persisted object of its own: stamped file, loaded by reading and by mapping.
TEST(TeraMapFile, DumpAndLoadAsAPersistedObject) {
  TempDir dir;
  std::string path = dir.file("map.pl");
  auto original = wide_map();
  ASSERT_EQ(original->dump(path.c_str(), nullptr), 0);
  for (int mode : {AceWrap::kRead, AceWrap::kMap, AceWrap::kMapTouch}) {
    TeraMap back;
    ASSERT_EQ(back.load(path.c_str(), mode, nullptr), 0) << mode;
    EXPECT_EQ(back.uni_mapped(), mode != AceWrap::kRead);
    expect_same(*original, back);
  }
}
