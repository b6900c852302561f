/*
 * Tests how an index is built, saved, loaded and reported, down to single bits. Slots come in
 * sections of 64, ordered by entry length, and each token has a module, a row of 64-bit words with
 * one word per position in each section; lengthSum and sectionStart say where things lie. The
 * tests build small indexes whose layout can be worked out by hand, or save one, damage chosen
 * bytes and load it again. A load must either restore the index or return -1 and leave the target
 * as it was.
 */
#include "kernel/tera/index/tera_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_huffman.h"
#include "kernel/tera/text/tera_token.h"
#include "testing/capture_reporter.h"
#include "testing/edit_index_fixture.h"
#include "testing/quiet_reporter.h"
#include "testing/temp_dir.h"
#include "testing/tera_maps.h"

namespace {

using edit_test::build;
using edit_test::Line;
using edit_test::numbered;

// Without an infoHandle the count stays 0 and the pointer null, which gives an empty vector.
std::vector<uint32_t> ids_of(const TeraEdit& index, uint32_t slot) {
  const uint32_t* ids = nullptr;
  int n = index.infoHandle ? index.infoHandle->get_array(slot, &ids) : 0;
  return std::vector<uint32_t>(ids, ids + n);
}

// The slot holding `text`, -1 when none does.
int slot_of(const TeraEdit& index, const std::string& text) {
  AceAttach arena;
  for (uint32_t s = 0; s < index.numEntry; ++s) {
    const char* e = index.get_entry(s, &arena);
    // Slots that only fill up a block have no entry and yield null, so the pointer is tested
    // before the text.
    if (e && text == e) return static_cast<int>(s);
  }
  return -1;
}

// Tells whether `token` stands at `position` of the entry in `slot`. Slot 70 at position 2 is bit
// 6 of word sectionStart[1] + 2. The position must be below the width of the section, since a
// larger one reads a word of the next section. A token without words occurs in no entry.
bool bit(const TeraEdit& index, int token, int slot, int position) {
  const TeraModule& m = index.bitModule[token];
  if (!m.has_words()) return false;
  AceAttach arena;
  const TeraModule::Word* w =
      m.get(1, static_cast<int>(index.sectionStart[slot / 64]) + position, &arena);
  return w && ((w[0] >> (slot % 64)) & 1);
}

TEST(TeraEdit, SlotsAndSectionsFollowTheLengths) {
  auto map = tera_test::letters_map();
  struct Case {
    const char* name;
    std::vector<std::string> words;
    int options, max;
    // Counts slots, not lines: the slots for length 0 and the unused rest of each block are
    // included.
    uint32_t entries;
    // max_length is one more than the longest length allowed for, and module_length is the sum of
    // the section widths.
    int max_length, sections, module_length;
  };
  std::vector<std::string> sixty_five;
  // The first two letters count i in base 26, so all 65 strings differ and none share a slot.
  for (int i = 0; i < 65; ++i)
    sixty_five.push_back({static_cast<char>('a' + i % 26), static_cast<char>('a' + i / 26), 'x'});
  // In the aligned layout each length in use starts a new block of 64 slots. 65 strings of length
  // 3 need two blocks, which with the block for length 0 gives 192 slots. The compact layout has
  // one slot for length 0 and packs the rest behind it, so the same strings take 66 slots in two
  // sections, each 3 words wide.
  const Case cases[] = {
      {"empty aligned", {}, 0, 0, 64, 1, 1, 0},
      {"empty compact", {}, TeraEdit::kCompact, 0, 1, 1, 1, 0},
      // Length 3 needs two sections of three words each behind the length-0 section.
      {"65 of length 3", sixty_five, 0, 0, 64 + 128, 4, 3, 1 + 3 + 3},
      {"65 of length 3 compact", sixty_five, TeraEdit::kCompact, 0, 66, 4, 2, 3 + 3},
      {"max drops longer lines", {"abcdef", "abc"}, 0, 5, 128, 6, 2, 1 + 3},
      {"compact tail takes the longest length",
       {"a", "ab", "abcd"},
       TeraEdit::kCompact,
       0,
       4,
       5,
       1,
       4},
  };
  for (const Case& c : cases) {
    auto index = build(numbered(c.words), map.get(), c.options, c.max);
    EXPECT_EQ(index->numEntry, c.entries) << c.name;
    EXPECT_EQ(index->maxLength, c.max_length) << c.name;
    EXPECT_EQ(index->numSections, c.sections) << c.name;
    EXPECT_EQ(index->moduleLength, c.module_length) << c.name;
    EXPECT_EQ(index->aligned, c.options & TeraEdit::kCompact ? 0u : 1u) << c.name;
    // lengthSum[n] is the number of slots for lengths up to n, so its last element must equal the
    // total. The same rule makes lengthSum[n] the first slot of length n + 1.
    EXPECT_EQ(static_cast<uint32_t>(index->lengthSum[index->maxLength - 1]), index->numEntry)
        << c.name;
  }
}

TEST(TeraEdit, EntriesCarryTheirIdsAndBits) {
  auto map = tera_test::letters_map();
  auto index = build({{"cab", 7}, {"ab", 3}, {"CAB", 9}, {"", 4}}, map.get());
  // One slot for the string under both spellings, its ids in order; empty lines are no entry.
  const int cab = slot_of(*index, "cab");
  ASSERT_GE(cab, 0);
  EXPECT_EQ(ids_of(*index, cab), (std::vector<uint32_t>{7, 9}));
  EXPECT_EQ(ids_of(*index, slot_of(*index, "ab")), (std::vector<uint32_t>{3}));
  // The letters map to 1 for a, 2 for b, 3 for c and so on, which makes "cab" the tokens 3, 1, 2
  // at positions 0, 1 and 2.
  EXPECT_TRUE(bit(*index, 3, cab, 0));
  EXPECT_TRUE(bit(*index, 1, cab, 1));
  EXPECT_TRUE(bit(*index, 2, cab, 2));
  EXPECT_FALSE(bit(*index, 1, cab, 0));
  // The first slot past the end gives null instead of a read beyond the arrays.
  EXPECT_EQ(index->get_entry(index->numEntry, nullptr), nullptr);
  EXPECT_EQ(index->get_string(7, nullptr), nullptr);  // no reverse index

  auto reverse = build({{"cab", 7}, {"ab", 3}}, map.get(), TeraEdit::kReverse);
  AceAttach arena;
  ASSERT_NE(reverse->get_string(7, &arena), nullptr);
  EXPECT_STREQ(reverse->get_string(7, &arena), "cab");
  // An id that no line carried has no string, even with the reverse index present.
  EXPECT_EQ(reverse->get_string(8, &arena), nullptr);
}

TEST(TeraEdit, AlternativesSetEveryTokenOfTheirPosition) {
  auto map = tera_test::letters_map();
  auto index = build({{"a[bc]d", 1}}, map.get(), TeraEdit::kAllowAlt);
  // The set in brackets takes up one position, so the entry has length 3 and maxLength is 4.
  EXPECT_EQ(index->maxLength, 4);
  const int slot = index->lengthSum[2];  // first slot of length 3
  EXPECT_TRUE(bit(*index, 2, slot, 1));
  EXPECT_TRUE(bit(*index, 3, slot, 1));
  EXPECT_TRUE(bit(*index, 4, slot, 2));
  // The d after the set is at position 2, and the b of the set must not spill over into it.
  EXPECT_FALSE(bit(*index, 2, slot, 2));
  // Without allow_alt the brackets are no special characters of this map: no tokens.
  auto plain = build({{"a[bc]d", 1}}, map.get());
  // Read without the option, the line is the four tokens a, b, c, d, hence 4 + 1.
  EXPECT_EQ(plain->maxLength, 5);
}

TEST(TeraEdit, RefusesWhatItCannotBuild) {
  QuietReporter quiet;
  auto map = tera_test::letters_map();
  TeraEdit index;
  edit_test::VectorReader reader(numbered({"abc"}));
  EXPECT_EQ(index.make(nullptr, map.get(), 0, 0, 0, 0, nullptr, nullptr), -1);
  // A filter block holds at most 64 slots: larger filters are refused before reading.
  EXPECT_EQ(index.make(&reader, map.get(), 7, 0, 0, 0, nullptr, nullptr), -1);
  // allow_alt switches the filter off.
  EXPECT_EQ(index.make(&reader, map.get(), 3, 0, TeraEdit::kAllowAlt, 0, nullptr, nullptr), 128);
  // An unclosed set is a corrupted line, reported and skipped.
  CaptureDefault capture;
  edit_test::VectorReader broken({{"a[bc", 5}, {"ab", 6}});
  EXPECT_EQ(index.make(&broken, map.get(), 0, 0, TeraEdit::kAllowAlt, 0, &capture, nullptr), 128);
  EXPECT_NE(capture.all().find("Line 0 corrupted, skipping 'a[bc'"), std::string::npos);
}

// Saved bytes of an index, and the index read back from them in a mode.
std::vector<uint8_t> saved(const TeraEdit& index) {
  // The extra byte keeps the buffer from being empty when size() is 0. The vector is then cut to
  // the count that collect returns.
  std::vector<uint8_t> bytes(static_cast<size_t>(index.size()) + 1);
  int64_t n = index.collect(bytes.data(), static_cast<int64_t>(bytes.size()));
  EXPECT_GT(n, 0);
  // A negative count would turn into a huge size_t, so a failure gives an empty vector here, next
  // to the failed EXPECT.
  bytes.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
  return bytes;
}

// An entry set into an index whose modules are coded lands in the plain words the module is
// decoded into, as it would in the plain index.
TEST(TeraEdit, EnteringIntoCodedModulesSetsTheSameBits) {
  auto map = tera_test::letters_map();
  std::vector<std::string> words;
  // Repeats 161 different strings of lengths 2 to 8, as 7 and 23 have no common factor. 23 of them
  // have length 2, which leaves 41 of the 64 slots for that length empty.
  for (int i = 0; i < 300; ++i)
    words.push_back(std::string(1 + i % 7, static_cast<char>('a' + i % 23)) + "q");
  auto plain = build(numbered(words), map.get(), TeraEdit::kPlainModules);
  auto coded = build(numbered(words), map.get(), TeraEdit::kPlainModules);
  // Requires that at least one module was coded, since otherwise the test would compare two plain
  // indexes.
  ASSERT_GT(coded->code_modules(), 0);
  // Into the empty slots after the last entry of length 2.
  const int slot = coded->lengthSum[2] - 1;
  ASSERT_EQ(coded->get_entry(static_cast<unsigned>(slot), nullptr), nullptr);
  // An entry is a string of tokens ended by 0: here 3 for c and 17 for q.
  const unsigned char entry[] = {3, 17, 0};
  ASSERT_EQ(plain->enter(entry, slot), 0);
  ASSERT_EQ(coded->enter(entry, slot), 0);
  EXPECT_TRUE(bit(*coded, 3, slot, 0));
  EXPECT_TRUE(bit(*coded, 17, slot, 1));
  AceAttach arena;
  // All columns are compared, not just 3 and 17, to show that the entry changed no other module.
  for (int t = 0; t < coded->numCols; ++t) {
    const TeraModule& a = plain->bitModule[t];
    const TeraModule& b = coded->bitModule[t];
    ASSERT_EQ(a.has_words(), b.has_words()) << t;
    if (!a.has_words()) continue;
    const TeraModule::Word* x = a.get(plain->moduleLength, 0, &arena);
    const TeraModule::Word* y = b.get(coded->moduleLength, 0, &arena);
    ASSERT_TRUE(x && y);
    EXPECT_TRUE(std::equal(x, x + plain->moduleLength, y)) << t;
  }
}

TEST(TeraEdit, SecondBuildDropsTheContentOfTheFirst) {
  auto map = tera_test::letters_map();
  TeraEdit index;
  edit_test::VectorReader first(numbered({"abc", "abd"}));
  // Both strings have length 3 and share one block, so with the block for length 0 there are 128
  // slots, as in the second build.
  ASSERT_EQ(index.make(&first, map.get(), 0, 0, 0, 0, nullptr, nullptr), 128);
  ASSERT_TRUE(index.flags & TeraEdit::kStrings);
  edit_test::VectorReader second(numbered({"xyz"}));
  ASSERT_EQ(index.make(&second, map.get(), 0, 0, TeraEdit::kNoStrings, 0, nullptr, nullptr), 128);
  // No string table now, so the flag must go or the saved block would claim one.
  EXPECT_FALSE(index.flags & TeraEdit::kStrings);
  TeraEdit back;
  std::vector<uint8_t> bytes = saved(index);
  ASSERT_EQ(back.read_with_magic(bytes.data(), static_cast<int64_t>(bytes.size())), 128);
  EXPECT_EQ(back.stringHandle, nullptr);
  // Slot 64 is the first of length 3. With no string table the answer has to come from the
  // modules, where bits left over from the first build would make "abc" match or spoil "xyz".
  EXPECT_EQ(back.is_equiv("xyz", 64), 1);
  EXPECT_EQ(back.is_equiv("abc", 64), 0);
  // "xy" is a prefix of the entry, and a shorter string must not count as equal.
  EXPECT_EQ(back.is_equiv("xy", 64), 0);
}

TEST(TeraEdit, EmptyIndexSavesAsItsCount) {
  TeraEdit empty;
  std::vector<uint8_t> bytes = saved(empty);
  // The stamp, the tag and a zero.
  EXPECT_EQ(bytes.size(), 12u);
  TeraEdit back;
  EXPECT_EQ(back.read_with_magic(bytes.data(), static_cast<int64_t>(bytes.size())), 0);
  EXPECT_EQ(back.numCols, 0);
}

// Prepared over a map (and a phonetic transform) but never built, as a method that only scores
// strings keeps it: the map and the transform come back, and lookups find nothing.
TEST(TeraEdit, PreparedIndexReadsBackItsMapAndTransform) {
  const std::unique_ptr<TeraMap> map = tera_test::letters_map();
  const std::unique_ptr<TeraTransform> soundex(TeraTransform::factory("SOUNDEX"));
  ASSERT_TRUE(soundex);
  // The casts give both elements one type, which the braced list needs. The first pass runs
  // without a transform.
  for (const TeraTransform* transform : {static_cast<const TeraTransform*>(nullptr),
                                         static_cast<const TeraTransform*>(soundex.get())}) {
    TeraEdit prepared(map.get(), transform);
    std::vector<uint8_t> bytes = saved(prepared);
    TeraEdit back;
    // Zero is a success here, namely the count of slots in an index that has no entries; a refusal
    // would be -1.
    ASSERT_EQ(back.read_with_magic(bytes.data(), static_cast<int64_t>(bytes.size())), 0);
    EXPECT_EQ(back.numCols, map->num_tokens);
    EXPECT_EQ(back.mapConfig.token_map['q'], map->token_map['q']);
    EXPECT_EQ(back.phoneCoding != nullptr, transform != nullptr);
    EXPECT_EQ(back.num_entries(), 0);
    TeraResult result("abc", 0, 10, 255, nullptr);
    EXPECT_EQ(back.recall(&result, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, nullptr), 0);
    EXPECT_EQ(result.get_num_cands(), 0);
    // Saving the loaded index must give the same bytes again, which also covers fields not checked
    // one by one above.
    EXPECT_EQ(saved(back), bytes);
  }
}

// A loaded block is outside input: each damage must be refused with -1 and leave the index as
// after construction, in every load mode.
TEST(TeraEdit, RefusesDamagedBlocks) {
  QuietReporter quiet;
  auto map = tera_test::letters_map();
  // Lengths 1, 3 and 6 occur, so with length 0 there are 4 blocks and 256 slots. lengthSum is 64,
  // 128, 128, 192, 192, 192, 256 and sectionStart is 0, 1, 2, 5, 11. The damages below are chosen
  // against these numbers.
  auto index = build(numbered({"abc", "abd", "b", "bcdefg", "c"}), map.get());
  const std::vector<uint8_t> good = saved(*index);
  // Offsets of the arrays in the saved bytes, found by their contents.
  auto find = [&](const void* data, size_t n) {
    auto it = std::search(good.begin(), good.end(), static_cast<const uint8_t*>(data),
                          static_cast<const uint8_t*>(data) + n);
    EXPECT_NE(it, good.end());
    return static_cast<size_t>(it - good.begin());
  };
  const size_t sums = find(index->lengthSum.get(), 4 * static_cast<size_t>(index->maxLength));
  const size_t starts =
      find(index->sectionStart.get(), 4 * static_cast<size_t>(index->numSections + 1));
  const size_t sorted = find(index->sortedEntries.get(), 4 * static_cast<size_t>(index->numEntry));
  // The offsets in a byte vector need not be aligned for an int, hence memcpy instead of a cast.
  auto put = [](std::vector<uint8_t>& b, size_t at, int32_t v) { std::memcpy(&b[at], &v, 4); };
  struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
  };
  // Each damage breaks one named rule. lengthSum[1] = 10 falls below the 64 before it, while 100
  // still rises but is no multiple of 64. sectionStart[3] = 3 leaves the section from word 2 a
  // width of 1 for entries of length 3. sectionStart[1] = 40 makes the first section far wider
  // than the longest length, 6. The "intact" case shows that the unchanged bytes do load.
  const Damage damages[] = {
      {"intact", [](std::vector<uint8_t>&) {}},
      {"another tag", [&](auto& b) { put(b, 4, 0x12345678); }},
      {"lengthSum decreasing", [&](auto& b) { put(b, sums + 4, 10); }},
      {"lengthSum short of numEntry",
       [&](auto& b) { put(b, sums + 4 * (index->maxLength - 1), 200); }},
      {"lengthSum off a section boundary", [&](auto& b) { put(b, sums + 4, 100); }},
      {"sectionStart not from 0", [&](auto& b) { put(b, starts, 1); }},
      {"section too narrow for its length", [&](auto& b) { put(b, starts + 12, 3); }},
      {"section wider than the longest length", [&](auto& b) { put(b, starts + 4, 40); }},
      {"sorted array out of range", [&](auto& b) { put(b, sorted, 100000); }},
      {"sorted array repeats a slot", [&](auto& b) { std::memcpy(&b[sorted], &b[sorted + 4], 4); }},
      {"cut short", [&](auto& b) { b.resize(b.size() - 9); }},
  };
  TempDir dir;
  const std::string path = dir.file("edit.bin");
  for (const Damage& d : damages) {
    std::vector<uint8_t> bytes = good;
    d.apply(bytes);
    {
      // The temporary stream is closed at the end of the statement, so the file is complete before
      // it is loaded. Opening it truncates the file, so nothing of a longer earlier case remains
      // behind a shorter one.
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    }
    const bool intact = std::string(d.name) == "intact";
    for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
      // Holding an index already: a failed load leaves it whole, as it was.
      auto loaded_ptr = build(numbered({"xyz"}), map.get());
      TeraEdit& loaded = *loaded_ptr;
      const std::vector<uint8_t> before = saved(loaded);
      int rc = loaded.load(path.c_str(), mode, nullptr);
      EXPECT_EQ(rc, intact ? 256 : -1) << d.name << " mode " << mode;
      if (!intact) {
        EXPECT_EQ(saved(loaded), before) << d.name << " mode " << mode;
      }
    }
    TeraEdit buffered;
    // The same bytes from memory, without a file, must be judged in the same way.
    EXPECT_EQ(buffered.read_with_magic(bytes.data(), static_cast<int64_t>(bytes.size())) >= 0,
              intact)
        << d.name;
    // The factory chooses the class by name and returns null when the load fails, so the type can
    // be checked for the intact file only.
    std::unique_ptr<AceWrap> made(AceWrap::factory(path.c_str(), "P8TeraEdit"));
    EXPECT_EQ(made != nullptr, intact) << d.name;
    if (made) {
      EXPECT_NE(dynamic_cast<TeraEdit*>(made.get()), nullptr);
    }
  }
}

TEST(TeraEdit, RefusesAModuleShorterThanItsRow) {
  QuietReporter quiet;
  auto map = tera_test::letters_map();
  auto index = build(numbered({"abc", "b"}), map.get(), TeraEdit::kPlainModules);
  // "abc" and "b" give a row of 1 + 1 + 3 = 5 words. The module for b is replaced by one of 2
  // words, which a reader trusting the row length would overrun.
  index->bitModule[2].clean();
  index->bitModule[2].init(2);
  index->bitModule[2].words()[0] = 1;
  std::vector<uint8_t> bytes = saved(*index);
  TeraEdit loaded;
  EXPECT_EQ(loaded.read_with_magic(bytes.data(), static_cast<int64_t>(bytes.size())), -1);
}

// A coded module is outside input too: it must decode its whole row, escape no more halves
// than the row has, and the sections may not claim more words than their entries' lengths.
TEST(TeraEdit, RefusesModulesAndSectionsThatClaimMoreThanTheRow) {
  QuietReporter quiet;
  auto map = tera_test::letters_map();
  std::vector<std::string> words;
  // The two letters before the x count i, so all 150 strings differ. There are 30 of each length
  // from 4 to 8, and each contains an x, which gives that token a well-filled module.
  for (int i = 0; i < 150; ++i)
    words.push_back(std::string(1 + i % 5, static_cast<char>('a' + i % 7)) +
                    static_cast<char>('a' + i / 26) + static_cast<char>('a' + i % 26) + "x");
  // With the slot for length 0 there are 151 slots in 3 sections. Their longest entries have 6, 8
  // and 8 tokens, so a row has 22 words or 44 halves.
  auto index = build(numbered(words), map.get(), TeraEdit::kCompact | TeraEdit::kPlainModules);
  ASSERT_GT(index->numSections, 2);
  const int token = map->token_map[static_cast<unsigned char>('x')];
  ASSERT_TRUE(index->bitModule[token].has_words());
  const int halves = 2 * index->moduleLength;
  std::vector<uint32_t> raw(static_cast<size_t>(halves));
  std::memcpy(raw.data(), index->bitModule[token].words(), raw.size() * 4);
  // Module `token` as a coded one: `codes` escape codes of codebook 0, `escapes` halves behind
  // them (the row's own, then zeros), the stream cut to `stream_bytes` when that is > 0.
  auto coded = [&](int codes, int escapes, int stream_bytes) {
    auto copy = build(numbered(words), map.get(), TeraEdit::kCompact | TeraEdit::kPlainModules);
    TeraModule& m = copy->bitModule[token];
    std::vector<unsigned char> stream(static_cast<size_t>(codes) * 4 + 16, 0);
    BitStream bits;
    bits.current = bits.start = stream.data();
    auto* tree = const_cast<HuffmanTree*>(TeraModule::comp_tree(0));
    // An escape code means that the next half is taken from the escaped array. 44 such codes with
    // the row's own 44 halves therefore rebuild the module exactly.
    for (int i = 0; i < codes; ++i) EXPECT_GT(bits.put(tree, TeraModule::kEscape), 0);
    int length = bits.end();
    if (stream_bytes > 0) length = std::min(length, stream_bytes);
    m.clean();
    m.stream.assign(stream.data(), length);
    m.stream_len = length;
    m.escaped.allocate(escapes, true);
    // The row has only `halves` values to copy. With one escape more, the last value stays at the
    // zero it was allocated with.
    std::memcpy(m.escaped.get(), raw.data(), 4 * static_cast<size_t>(std::min(escapes, halves)));
    m.raw_count = escapes;
    // The type must name the codebook whose tree wrote the stream above.
    m.type = 0;
    return saved(*copy);
  };
  std::vector<uint8_t> widened = saved(*index);
  {
    // The second section one word wider, and every later section start with it.
    auto copy = build(numbered(words), map.get(), TeraEdit::kCompact);
    auto find = [&](const std::vector<uint8_t>& in, const void* data, size_t n) {
      auto it = std::search(in.begin(), in.end(), static_cast<const uint8_t*>(data),
                            static_cast<const uint8_t*>(data) + n);
      EXPECT_NE(it, in.end());
      return static_cast<size_t>(it - in.begin());
    };
    const size_t starts =
        find(widened, copy->sectionStart.get(), 4 * static_cast<size_t>(copy->numSections + 1));
    // The starts 0, 6, 14, 22 become 0, 6, 15, 23. The second section then claims 9 words though
    // its longest entry has 8 tokens.
    for (int s = 2; s <= copy->numSections; ++s) {
      uint32_t v = copy->sectionStart[s] + 1;
      std::memcpy(&widened[starts + 4 * static_cast<size_t>(s)], &v, 4);
    }
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool loads;
  };
  const Case cases[] = {
      {"every half escaped", coded(halves, halves, 0), true},
      {"a stream that ends before the row", coded(halves, halves, 1), false},
      {"codes for half the row", coded(halves / 2, halves, 0), false},
      {"more escaped halves than the row has", coded(halves, halves + 1, 0), false},
      {"a section wider than its last entry", widened, false},
  };
  // What a newly constructed index saves. A refused load must leave nothing else behind.
  const std::vector<uint8_t> empty = saved(TeraEdit());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TeraEdit loaded;
    const int rc = loaded.read_with_magic(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    EXPECT_EQ(rc, c.loads ? static_cast<int>(index->numEntry) : -1);
    if (!c.loads) {
      EXPECT_EQ(saved(loaded), empty);
      continue;
    }
    // Coded or plain, the same bits.
    ASSERT_TRUE(loaded.bitModule[token].coded());
    for (uint32_t slot = 0; slot < index->numEntry; ++slot)
      for (int position = 0; position < 6; ++position)
        ASSERT_EQ(bit(loaded, token, static_cast<int>(slot), position),
                  bit(*index, token, static_cast<int>(slot), position));
  }
}

TEST(TeraEdit, WritesItsWordList) {
  auto map = tera_test::letters_map();
  auto index = build({{"cab", 7}, {"ab", 3}, {"CAB", 9}}, map.get());
  TempDir dir;
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const int ab = slot_of(*index, "ab"), cab = slot_of(*index, "cab");
  char by_slot[128];
  // Mode 2 prints slots in hex. "ab" is in the first slot of length 2, which is 64 or 00000040,
  // and "cab" in the first of length 3, 128 or 00000080.
  std::snprintf(by_slot, sizeof by_slot, "%08x\tab\n%08x\tcab\n", ab, cab);
  struct Case {
    int mode, lines;
    // Mode 0 writes one line per id, so "cab" appears twice, for 7 and 9. Mode 1 writes one line
    // per entry, numbered from 1.
    std::string text;
  } cases[] = {{0, 3, "00000003\tab\n00000007\tcab\n00000009\tcab\n"},
               {1, 2, "00000001\tab\n00000002\tcab\n"},
               {2, 2, by_slot}};
  for (const Case& c : cases) {
    const std::string path = dir.file("list" + std::to_string(c.mode));
    EXPECT_EQ(index->write(path.c_str(), c.mode), c.lines) << c.mode;
    EXPECT_EQ(read(path), c.text) << c.mode;
  }
  QuietReporter quiet;
  // A file that cannot be opened gives -1, distinct from 0, which means that no lines were
  // written.
  EXPECT_EQ(index->write(dir.file("missing/dir/list").c_str(), 0), -1);
  // The index was built without a phonetic transform, so there is nothing to list, and that is no
  // error.
  EXPECT_EQ(index->write_phonetic(dir.file("phone").c_str(), 0), 0);
}

TEST(TeraEdit, ReportsItsLayout) {
  auto map = tera_test::letters_map();
  auto index = build(numbered({"abc", "abd", "b"}), map.get());
  CaptureReporter rep;
  EXPECT_EQ(index->print(&rep), 0);
  EXPECT_NE(rep.all().find("LENGTH 1\t64\n"), std::string::npos) << rep.all();
  EXPECT_NE(rep.all().find("LENGTH 3\t64\n"), std::string::npos);
  // One word each for lengths 0 and 1 and three for length 3.
  EXPECT_NE(rep.all().find("MODULE_LENGTH\t5\n"), std::string::npos);
  // Emptied so that the checks on stats cannot be met by text that print left behind.
  rep.clear();
  EXPECT_EQ(index->stats(&rep), 0);
  EXPECT_NE(rep.all().find("Token statistics(sorted by frequency)\n"), std::string::npos);
  EXPECT_NE(rep.all().find("Original size:  "), std::string::npos);
}

}  // namespace
