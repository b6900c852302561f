/*
 * Builds string models and checks that they code, decode, save and read without loss. StringStats
 * counts string lengths and, for each byte, the context it follows; its make turns the counts into
 * a StringComp with one Huffman tree for lengths and one for each context that occurred. Coding
 * writes the length first and then each byte by the tree of the byte before it, with ' ' standing
 * in before the first. What was not counted has no code and is refused, except the empty string. A
 * model read from a mapped file must be gone before that file is closed.
 */
#include "kernel/tera/text/tera_string_comp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file.h"
#include "testing/capture_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

// A model of `strings` (null entries counted as such).
std::unique_ptr<StringComp> model_of(const std::vector<const char*>& strings) {
  // Strings must be counted before make is called, because the trees are built from these counts.
  // The model made is a heap object that the caller owns.
  StringStats stats(256);
  for (const char* s : strings) stats.insert(s);
  return std::unique_ptr<StringComp>(stats.make(nullptr));
}

// Strings over a skewed alphabet: 'e' far more often than 'z', lengths 0 to 40.
std::vector<std::string> skewed_strings(int n, unsigned seed) {
  // A fixed seed makes the engine repeat its numbers, so a failure can be run again with the same
  // strings.
  std::mt19937 rng(seed);
  // The letters from \xc3 on are bytes above 127 and a control character, to catch a byte used as
  // a negative index. There is no zero byte, since the strings are passed on as C strings.
  const std::string alphabet = "eeeeeeeetaaaoinshrdlcumwfgypbvkjxqz \xc3\xa9\xff\x01";
  std::geometric_distribution<int> pick(0.15);
  std::uniform_int_distribution<int> len(0, 40);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    std::string s;
    int l = len(rng);
    // The geometric draw favours low indexes, hence the repeated 'e' at the front. It has no upper
    // end, so the index is cut to the last letter.
    for (int k = 0; k < l; ++k) s += alphabet[std::min<size_t>(pick(rng), alphabet.size() - 1)];
    out.push_back(s);
  }
  return out;
}

std::vector<const char*> pointers(const std::vector<std::string>& strings) {
  // The pointers lead into the given strings, which must stay alive and unchanged while the result
  // is used.
  std::vector<const char*> p;
  for (const auto& s : strings) p.push_back(s.c_str());
  return p;
}

std::vector<unsigned char> saved(const StringComp& comp) {
  std::vector<unsigned char> bytes(1 << 20);
  AceFile out;
  out.init_write(bytes.data(), static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(comp.save(&out), 0);
  // Cut to the bytes really written, so that tests can shorten the block further and is_fully_read
  // has an exact end.
  bytes.resize(out.get_position());
  return bytes;
}

}  // namespace

TEST(StringStats, InsertReturnsAlignedRoom) {
  StringStats stats(256);
  // The room is the length plus the closing zero, rounded up to a multiple of 4: "abcde" needs 6
  // and gets 8, "abc" needs 4 and gets 4. A null takes none.
  EXPECT_EQ(stats.insert("abcde"), 8);
  EXPECT_EQ(stats.insert("abcd"), 8);
  EXPECT_EQ(stats.insert("abc"), 4);
  EXPECT_EQ(stats.insert(""), 4);
  EXPECT_EQ(stats.insert(nullptr), 0);
}

TEST(StringComp, ContextsOfAbAndAbc) {
  auto comp = model_of({"ab", "abc"});
  ASSERT_TRUE(comp);
  EXPECT_EQ(comp->numContexts, 256);
  std::vector<int> with_tree;
  for (int i = 0; i < 256; ++i)
    if (comp->tokenTree[i]) with_tree.push_back(i);
  // 'a' is coded in context ' ', 'b' in context 'a' and 'c' in context 'b'. Nothing follows 'c',
  // so it has no tree.
  EXPECT_EQ(with_tree, (std::vector<int>{' ', 'a', 'b'}));
  EXPECT_GT(comp->totalBits, 0);

  CaptureReporter r;
  EXPECT_EQ(comp->print(&r), 0);
  std::string text = r.all();
  ASSERT_EQ(text.rfind("STRING_LENGTHS\n", 0), 0u);
  size_t blank = text.find("TOKEN\t' '\n"), a = text.find("TOKEN\t'a'\n"),
         b = text.find("TOKEN\t'b'\n");
  ASSERT_NE(blank, std::string::npos);
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(blank, a);
  EXPECT_LT(a, b);
  size_t groups = 0;
  // Counts the headings, so that an extra context would show even when the three expected ones are
  // in order.
  for (size_t p = text.find("TOKEN\t"); p != std::string::npos; p = text.find("TOKEN\t", p + 1))
    ++groups;
  EXPECT_EQ(groups, 3u);
}

TEST(StringComp, MakeReportsProgressAndRefusesNullArray) {
  StringComp comp;
  HuffmanStat lengths;
  EXPECT_EQ(comp.make(&lengths, 256, nullptr, nullptr), -1);

  StringStats stats(256);
  stats.insert("x");
  CaptureReporter r;
  std::unique_ptr<StringComp> made(stats.make(&r));
  ASSERT_TRUE(made);
  EXPECT_NE(r.all().find("Making Huffman Trees"), std::string::npos);
}

TEST(StringComp, EmptyStringAlwaysCodes) {
  // Only length 3 is counted here, so the code for length 0 does not come from the counted
  // strings.
  auto comp = model_of({"abc", "abd"});
  char out[16] = {};
  int n = comp->code("", 0, out);
  ASSERT_GE(n, 0);
  char buffer[8] = {'x', 'x'};
  // Starts at a value that no decode reports, which shows that the count was really written.
  int used = -1;
  // With a buffer given, the text goes there and the same pointer comes back, so no arena is
  // needed.
  char* s = comp->decode(out, buffer, nullptr, &used);
  ASSERT_EQ(s, buffer);
  EXPECT_STREQ(s, "");
  EXPECT_EQ(used, n);
  // A negative length codes as the empty string.
  EXPECT_EQ(comp->code("abc", -5, out), n);
}

TEST(StringComp, UncodableStringsAreRefused) {
  auto comp = model_of({"abc", "abd"});
  char out[64];
  {
    CaptureDefault d;
    EXPECT_EQ(comp->code("ab", 2, out), -1);  // no length 2 was counted
    EXPECT_NE(d.all().find("Failed to insert string in stream: string='ab', len=2"),
              std::string::npos);
  }
  {
    CaptureDefault d;
    BitStream stream;
    // The stream gets its memory from the caller: both pointers must be set to the buffer before
    // the first bits are put.
    stream.current = stream.start = reinterpret_cast<unsigned char*>(out);
    EXPECT_EQ(comp->code("abcd", 4, &stream), -1);
    EXPECT_NE(d.all().find("Error in length tree with abcd, 4\n"), std::string::npos);
  }
  {
    CaptureDefault d;
    // A byte never seen in its context has no code; coding it would lose it.
    EXPECT_EQ(comp->code("abz", 3, out), -1);
    const char* block[] = {"abc", "ab"};
    // The first entry can be coded, but one entry without a code fails the whole block.
    EXPECT_EQ(comp->code(2, block, out), -1);
    EXPECT_NE(d.all().find("stream.put(lengthTree, len)"), std::string::npos);
    const char* with_null[] = {"abc", nullptr};
    EXPECT_EQ(comp->code(2, with_null, out), -1);  // no null entry was counted
    // A null entry is coded as length -1 in the length tree, so it needs to have been counted like
    // a real length.
    EXPECT_NE(d.all().find("stream.put(lengthTree, (Bit)-1)"), std::string::npos);
  }
}

// Random strings over a skewed alphabet, one at a time, as blocks and as a running stream.
class StringCompRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    strings = skewed_strings(600, 77);
    StringStats stats(256);
    for (const auto& s : strings) stats.insert(s.c_str());
    // Gives the null entry a code; without it the blocks below, which each hold a null, would be
    // refused.
    stats.insert(nullptr);
    comp.reset(stats.make(nullptr));
    ASSERT_TRUE(comp);
  }
  // Takes the model as a parameter so that the built, the read and the mapped model all pass
  // through the same checks.
  void expect_round_trips(StringComp* c) {
    std::vector<char> out(512);
    for (const auto& s : strings) {
      int n = c->code(s.c_str(), static_cast<int>(s.size()), out.data());
      ASSERT_GE(n, 0) << s;
      EXPECT_EQ(c->length(out.data()), static_cast<int>(s.size()));
      int used = -1;
      // Without a buffer the text is placed in the fixture's arena, which outlives the loop.
      char* d = c->decode(out.data(), nullptr, &arena, &used);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(std::string(d), s);
      EXPECT_EQ(used, n);
    }
    // Blocks of 7 with a null entry in each.
    std::vector<const char*> p = pointers(strings);
    std::vector<char> block(4096);
    for (size_t at = 0; at + 6 <= p.size(); at += 6) {
      std::vector<const char*> in(p.begin() + at, p.begin() + at + 6);
      // Moves the null through the block from one round to the next: at 0 it goes to place 0, at 6
      // to place 5 (6 is cut to 5), at 12 to 5, at 18 to 4. It does not reach the last place.
      in.insert(in.begin() + (at % 7 > 5 ? 5 : at % 7), nullptr);
      int n = c->code(static_cast<int>(in.size()), in.data(), block.data());
      ASSERT_GE(n, 0);
      // Filled with a non-null value, so that a null found afterwards must have been written by
      // decode.
      std::vector<char*> back(in.size(), reinterpret_cast<char*>(1));
      // Decoding reports the bytes it used, which must equal what coding returned or a following
      // block would be read from the wrong place.
      EXPECT_EQ(c->decode(block.data(), static_cast<int>(in.size()), back.data(), &arena), n);
      for (size_t k = 0; k < in.size(); ++k) {
        if (!in[k]) {
          EXPECT_EQ(back[k], nullptr);
        } else {
          ASSERT_NE(back[k], nullptr);
          EXPECT_STREQ(back[k], in[k]);
        }
      }
    }
    // One running stream: decode every other string and skip the rest.
    std::vector<char> all(64 * 1024);
    BitStream stream;
    stream.current = stream.start = reinterpret_cast<unsigned char*>(all.data());
    for (const auto& s : strings)
      ASSERT_EQ(c->code(s.c_str(), static_cast<int>(s.size()), &stream), 0);
    // The byte count that ends the writing also bounds the source opened on it.
    int total = stream.end();
    BitSource source;
    source.open(all.data(), total);
    for (size_t k = 0; k < strings.size(); ++k) {
      // Skipping has to pass over exactly the bits of one string; one bit too many or too few
      // would spoil the string decoded next.
      if (k % 2) {
        EXPECT_EQ(c->skip(&source), static_cast<int>(strings[k].size()));
      } else {
        char* d = nullptr;
        EXPECT_EQ(c->decode(&source, &d, &arena), static_cast<int>(strings[k].size()));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::string(d), strings[k]);
      }
    }
  }
  std::vector<std::string> strings;
  std::unique_ptr<StringComp> comp;
  AceAttach arena;
};

TEST_F(StringCompRoundTrip, InMemory) {
  expect_round_trips(comp.get());
}

TEST_F(StringCompRoundTrip, TotalBitsSizesTheHeap) {
  // The heap of all strings coded as one unit fits ceil(totalBits / 8) plus one spare byte.
  std::vector<const char*> p = pointers(strings);
  // SetUp counted one null besides the strings, so the block holds exactly what totalBits was
  // summed over.
  p.push_back(nullptr);
  std::vector<char> out(64 * 1024);
  int n = comp->code(static_cast<int>(p.size()), p.data(), out.data());
  ASSERT_GT(n, 0);
  // For example, 100 bits give (100 + 7) / 8 = 13 bytes, and the spare byte raises the bound to
  // 14.
  EXPECT_LE(n, (comp->totalBits + 7) / 8 + 1);
}

TEST_F(StringCompRoundTrip, SaveReadAndMapGiveTheSameAnswers) {
  TempDir dir;
  std::string path = dir.file("comp.bin");
  {
    AceFile out;
    ASSERT_EQ(out.build(path.c_str(), nullptr), 0);
    ASSERT_EQ(comp->save(&out), 0);
    // The file is closed before it is opened again for reading.
    out.close();
  }
  {
    AceFile in;
    ASSERT_EQ(in.prep(path.c_str(), nullptr), 0);
    // Declared after the file, so it is destroyed before it.
    StringComp copy;
    ASSERT_EQ(copy.read(&in), 0);
    EXPECT_EQ(copy.numContexts, comp->numContexts);
    EXPECT_EQ(copy.totalBits, comp->totalBits);
    expect_round_trips(&copy);
    // The same bytes as the original.
    std::vector<char> a(512), b(512);
    for (const auto& s : strings) {
      // Equal lengths and equal bytes show that the trees read back assign the same codes, so
      // either model can decode what the other wrote.
      int n = comp->code(s.c_str(), static_cast<int>(s.size()), a.data());
      ASSERT_EQ(copy.code(s.c_str(), static_cast<int>(s.size()), b.data()), n);
      EXPECT_EQ(std::memcmp(a.data(), b.data(), n), 0);
    }
  }
  {
    AceFile in;
    ASSERT_EQ(in.map(path.c_str(), nullptr, nullptr, 0, nullptr, nullptr), 0);
    {
      // The inner block ends the model before the close, since its trees can point into the mapped
      // data.
      StringComp copy;
      ASSERT_EQ(copy.read(&in), 0);
      expect_round_trips(&copy);
    }
    EXPECT_EQ(in.close(), 0);
  }
}

TEST_F(StringCompRoundTrip, RandomStringsAreNeverEmptyAndRepeatable) {
  // The draws come from std::rand, so setting the same seed again must repeat the strings.
  std::srand(5);
  std::vector<std::string> first;
  for (int i = 0; i < 200; ++i) {
    char* s = comp->random(&arena);
    ASSERT_NE(s, nullptr);
    EXPECT_GT(std::strlen(s), 0u);
    first.push_back(s);
  }
  std::srand(5);
  // Room enough for the longest counted string, 40 bytes, and its closing zero.
  char buffer[64];
  for (int i = 0; i < 200; ++i) {
    // The form that fills a buffer must use up as many draws as the arena form, or the two series
    // would drift apart.
    int n = comp->random(buffer);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buffer)));
    EXPECT_EQ(first[i], buffer);
  }
}

TEST(StringComp, ModelOfEmptyStringsOnly) {
  auto comp = model_of({"", "", nullptr});
  char out[8];
  int n = comp->code("", 0, out);
  ASSERT_GE(n, 0);
  AceAttach arena;
  int used = -1;
  char* s = comp->decode(out, nullptr, &arena, &used);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "");
  EXPECT_EQ(used, n);
  char buffer[4];
  EXPECT_EQ(comp->random(buffer), 0);  // no length to draw: returns instead of looping
  EXPECT_STREQ(buffer, "");
}

TEST(StringComp, EmptyModelSavesAndReads) {
  // A model that was never made has no contexts and must still write a complete block, which
  // reading uses up to its last byte.
  StringComp empty;
  auto bytes = saved(empty);
  AceFile in;
  EXPECT_SETUP(in.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
  StringComp copy;
  EXPECT_EQ(copy.read(&in), 0);
  EXPECT_EQ(copy.numContexts, 0);
  EXPECT_TRUE(in.is_fully_read());
}

// Corrupted "COMP" blocks: each is refused with -1 and an error line, and the model stays
// safe to clean.
TEST(StringComp, CorruptedBlocksAreRefused) {
  auto comp = model_of({"ab", "abc", "ba", "cab"});
  const auto good = saved(*comp);
  // Offsets: magic 0, contexts 4, total bits 8, then the length tree's "THUFF" block.
  auto put32 = [](std::vector<unsigned char>& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
  };
  // The first per-context flag: behind the length tree.
  size_t first_flag = 0;
  {
    // The length tree's size depends on the model, so the same header and tree are written to a
    // scratch file and the end position is taken. The values written do not matter for this, only
    // their sizes.
    AceFile probe;
    std::vector<unsigned char> tmp(1 << 16);
    probe.init_write(tmp.data(), static_cast<int64_t>(tmp.size()));
    EXPECT_SETUP(probe.put_magic("COMP"));
    probe.put_int(256);
    probe.put_huge(0LL);
    EXPECT_SETUP(comp->lengthTree->save(&probe));
    first_flag = static_cast<size_t>(probe.get_position());
  }
  // The flag of context ' ' and the start of its tree.
  size_t blank_flag = first_flag + 4 * ' ';
  struct Case {
    const char* name;
    // Changes a copy of the valid block in place; the line beside it is the text that the error
    // report must contain.
    std::function<void(std::vector<unsigned char>&)> spoil;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"other magic", [&](auto& b) { std::memcpy(b.data(), "TIDX", 4); },
       "file->get_magic(\"COMP\")"},
      {"negative contexts", [&](auto& b) { put32(b, 4, 0xFFFFFFFFu); }, "valid_header"},
      {"too many contexts", [&](auto& b) { put32(b, 4, 100000); }, "valid_header"},
      {"length tree magic", [&](auto& b) { b[16] ^= 0x55; }, "lengthTree->read(file)"},
      {"length tree root bits", [&](auto& b) { put32(b, 20, 30); }, "lengthTree->read(file)"},
      {"flag neither 0 nor 1", [&](auto& b) { put32(b, blank_flag, 7); },
       "tokenTree[i]->read(file)"},
      {"flag set without tree", [&](auto& b) { put32(b, first_flag, 1); },
       "tokenTree[i]->read(file)"},
      {"truncated in the contexts", [&](auto& b) { b.resize(blank_flag + 10); }, "file->get_int()"},
      {"truncated in the header", [&](auto& b) { b.resize(10); }, "file->get_int()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that damage does not add up.
    auto bytes = good;
    c.spoil(bytes);
    CaptureDefault d;
    AceFile in;
    EXPECT_SETUP(in.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
    StringComp copy;
    EXPECT_EQ(copy.read(&in), -1);
    EXPECT_NE(d.all().find(c.line), std::string::npos) << d.all();
    // Nothing read before the fault stays: its trees would point into the released data.
    EXPECT_EQ(copy.lengthTree, nullptr);
    EXPECT_EQ(copy.tokenTree, nullptr);
    EXPECT_EQ(copy.numContexts, 0);
    EXPECT_EQ(copy.clean(), 0);
  }
}

TEST(StringComp, WrongMagicReadsNothingMore) {
  auto comp = model_of({"ab"});
  auto bytes = saved(*comp);
  std::memcpy(bytes.data(), "TRANS", 4);
  CaptureDefault d;
  AceFile in;
  EXPECT_SETUP(in.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
  StringComp copy;
  EXPECT_EQ(copy.read(&in), -1);
  // A magic number that does not fit is not used up, so the position is still at the start of the
  // block.
  EXPECT_EQ(in.get_position(), 0);
}

// A token tree whose patterns are not bytes would index past the contexts when decoding.
TEST(StringComp, TokenTreeWithNonBytePatternsIsRefused) {
  HuffmanStat lengths;
  lengths.insert(1, 3);
  HuffmanStat bad;
  // 300 lies outside the byte range 0 to 255, while 7 is a valid byte, so one bad pattern must be
  // enough for a refusal.
  bad.insert(300, 2);
  bad.insert(7, 1);
  HuffmanTree length_tree, token_tree;
  ASSERT_GE(length_tree.make(&lengths), 0);
  ASSERT_GE(token_tree.make(&bad), 0);
  std::vector<unsigned char> bytes(1 << 16);
  AceFile out;
  out.init_write(bytes.data(), static_cast<int64_t>(bytes.size()));
  // The block is put together by hand because a model counted from strings holds only bytes as
  // patterns.
  EXPECT_SETUP(out.put_magic("COMP"));
  out.put_int(256);
  out.put_huge(0LL);
  EXPECT_SETUP(length_tree.save(&out));
  for (int i = 0; i < 256; ++i) {
    // Only the context of the first byte gets a tree, and that tree stands directly behind its
    // flag.
    out.put_int(i == ' ' ? 1 : 0);
    if (i == ' ') EXPECT_SETUP(token_tree.save(&out));
  }
  bytes.resize(out.get_position());
  CaptureDefault d;
  AceFile in;
  EXPECT_SETUP(in.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
  StringComp copy;
  EXPECT_EQ(copy.read(&in), -1);
  EXPECT_NE(d.all().find("tokenTree[i]->read(file)"), std::string::npos);
}
