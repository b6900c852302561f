/*
 * Checks AceString, a text held as a chain of chunks, through its results and through the chain
 * itself. The helpers walk from first along next, so tests can pin the capacity and fill of each
 * chunk as well as the text. Tests append, move, reserve, consume and trim, then flatten with
 * clean or copy out with string. Space obtained by reserve or initial_block counts as text after
 * claim. A final random test runs the operations in mixed order beside a std::string and compares
 * after every step.
 */
#include "kernel/ace/ace_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testing/capture_reporter.h"
#include "testing/succeeded.h"

namespace {

// The pair a test compares for one chunk. The defaulted equality lets whole vectors of shapes be
// compared in one check.
struct ChunkShape {
  int capacity;
  int used;
  bool operator==(const ChunkShape&) const = default;
};

std::vector<ChunkShape> shape(const AceString& s) {
  std::vector<ChunkShape> out;
  for (const AceStringChunk* c = s.first; c; c = c->next) out.push_back({c->capacity, c->used});
  return out;
}

// The text as the counts say, and checks that the counts add up to `length`.
std::string text_of(const AceString& s) {
  std::string out;
  // The copy goes by the used count and not by a terminator, so zero bytes inside a chunk survive.
  for (const AceStringChunk* c = s.first; c; c = c->next) out.append(c->text, c->used);
  EXPECT_EQ(static_cast<int>(out.size()), s.length);
  return out;
}

std::string copy_out(const AceString& s) {
  AceAttach arena;
  // The returned std::string is built before the arena is destroyed, so the result does not depend
  // on it.
  return s.string(&arena);
}

}  // namespace

TEST(AceString, ChunksOfTheStandardSize) {
  AceString s;
  // A default string owns no chunk until something is added, unlike one built with a capacity,
  // which starts with an empty chunk.
  EXPECT_EQ(s.first, nullptr);
  std::string a(1999, 'a'), b(2000, 'b');
  EXPECT_EQ(s.append(a.c_str()), 1999);
  EXPECT_EQ(shape(s), (std::vector<ChunkShape>{{2000, 1999}}));
  // 2000 bytes no longer fit: a referring chunk of exactly their size.
  EXPECT_EQ(s.append(b.c_str()), 3999);
  EXPECT_EQ(shape(s), (std::vector<ChunkShape>{{2000, 1999}, {2000, 2000}}));
  EXPECT_EQ(std::string(s.clean()), a + b);
  EXPECT_EQ(text_of(s), a + b);
}

TEST(AceString, FirstCapacitySetsLaterChunks) {
  AceString s(10);
  EXPECT_EQ(shape(s), (std::vector<ChunkShape>{{10, 0}}));
  s.append("123456");
  // Four bytes are free and six are needed. Pieces are not split, so the rest of the first chunk
  // stays unused.
  s.append("abcdef");
  // The second piece goes whole into a new chunk of the first chunk's capacity.
  EXPECT_EQ(shape(s), (std::vector<ChunkShape>{{10, 6}, {10, 6}}));
  s.append("0123456789xyz");  // at least the capacity: referred to
  EXPECT_EQ(shape(s).back(), (ChunkShape{13, 13}));
  EXPECT_EQ(copy_out(s), "123456abcdef0123456789xyz");
}

TEST(AceString, AppendedCharactersAndExplicitCounts) {
  AceString s(3);
  s.append('a');
  s.append('b');
  // This chunk gets the standard 2000 bytes even though the first one has 3; a text piece would
  // follow the first chunk's capacity instead.
  s.append('c');  // at most one byte free: a new standard chunk
  EXPECT_EQ(shape(s), (std::vector<ChunkShape>{{3, 2}, {2000, 1}}));
  EXPECT_EQ(s.append("xyz", 2), 5);
  // The cast picks the text overload, since a bare null would also match the one that takes
  // another AceString. Null text adds nothing and returns the unchanged length.
  EXPECT_EQ(s.append(static_cast<const char*>(nullptr)), 5);
  const char bytes[] = {'n', '\0', 'u', 'l'};
  // With an explicit count the zero byte is ordinary text: 5 + 4 = 9.
  EXPECT_EQ(s.append(bytes, 4), 9);
  EXPECT_EQ(text_of(s), std::string("abcxyn\0ul", 9));
}

TEST(AceString, ReferredTextsWithAndWithoutCopy) {
  std::string big(2500, 'q');
  AceString s;
  s.append("x");
  // The last argument 1 makes the chunk point at the caller's bytes, so these must live, and stay
  // unchanged, as long as the text is needed.
  s.append(big.c_str(), 2500, 1);
  EXPECT_EQ(s.last->text, big.c_str());  // no copy
  s.append(big.c_str(), 2500, 0);
  EXPECT_NE(s.last->text, big.c_str());
  big[0] = 'Z';  // only the no-copy piece follows the caller's text
  EXPECT_EQ(copy_out(s), "xZ" + std::string(2499, 'q') + std::string(2500, 'q'));
}

TEST(AceString, PrintFormatsAndCuts) {
  AceString s;
  EXPECT_EQ(s.print("%d-%s", 12, "ab"), 5);
  // The result counts what this call added, not the total length that append returns: here 0 while
  // the length stays 5.
  EXPECT_EQ(s.print("%s", ""), 0);
  EXPECT_EQ(s.length, 5);
  std::string huge(12000, 'h');
  AceString cut;
  // One call yields at most 9999 characters. A longer text is cut with its last three replaced by
  // dots: 9996 letters and "...".
  EXPECT_EQ(cut.print("%s", huge.c_str()), 9999);
  std::string text = cut.clean();
  EXPECT_EQ(text.size(), 9999u);
  EXPECT_EQ(text.substr(9990), "hhhhhh...");
  EXPECT_EQ(text.find_first_not_of('h'), 9996u);
}

TEST(AceString, MovingChains) {
  struct Case {
    const char* mine;  // null: never appended to
    const char* other;
    const char* appended;
    const char* prepended;
  };
  const Case cases[] = {{"ab", "cd", "abcd", "cdab"},
                        {nullptr, "cd", "cd", "cd"},
                        {"ab", nullptr, "ab", "ab"},
                        {nullptr, nullptr, "", ""}};
  for (const auto& c : cases) {
    for (int prepend = 0; prepend < 2; ++prepend) {
      AceString mine, other;
      if (c.mine) mine.append(c.mine);
      if (c.other) other.append(c.other);
      // Both calls hand over the chunks and leave the source empty, and both return the new total
      // length of the receiver.
      int len = prepend ? mine.prepend(&other) : mine.append(&other);
      const char* expected = prepend ? c.prepended : c.appended;
      EXPECT_EQ(len, static_cast<int>(std::strlen(expected)));
      EXPECT_EQ(copy_out(mine), expected);
      EXPECT_EQ(other.length, 0);
      EXPECT_EQ(other.first, nullptr);
      // Both stay usable; the moved chunks live in `mine` now.
      other.append("new");
      mine.append("!");
      EXPECT_EQ(copy_out(other), "new");
      EXPECT_EQ(copy_out(mine), std::string(expected) + "!");
    }
  }
  AceString s;
  EXPECT_EQ(s.append(static_cast<AceString*>(nullptr)), -1);
  EXPECT_EQ(s.prepend(static_cast<AceString*>(nullptr)), -1);
}

TEST(AceString, MovedChunksOutliveTheirSource) {
  AceString mine;
  {
    AceString other;
    // The temporary dies at the end of this statement, so the 5000 bytes must have been copied
    // although they are too long for a standard chunk.
    other.append(std::string(5000, 'o').c_str());
    other.append("tail");
    // The source is destroyed at the end of this block. Its chunks must by then belong to the
    // receiver alone, or the read below would touch freed memory.
    mine.prepend(&other);
  }
  mine.append("end");
  EXPECT_EQ(copy_out(mine), std::string(5000, 'o') + "tailend");
}

TEST(AceString, ReserveAndClaim) {
  AceString s;
  EXPECT_EQ(s.reserve(0), nullptr);
  int room = -1;
  EXPECT_EQ(s.get_buffer(&room), nullptr);
  // Without a chunk there is nothing to claim from.
  EXPECT_EQ(s.claim(1), -1);
  char* at = s.reserve(8);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(s.get_buffer(&room), at);
  EXPECT_EQ(room, 8);
  std::memcpy(at, "abcdefgh", 8);
  // A claim beyond the free space is refused whole and leaves the length as it was.
  EXPECT_EQ(s.claim(9), -1);  // more than was free
  EXPECT_EQ(s.length, 0);
  EXPECT_EQ(s.claim(5), 5);
  // A single chunk keeps its capacity through clean: 8 - 5 = 3 bytes are still free behind the
  // text.
  EXPECT_STREQ(s.clean(), "abcde");  // unclaimed bytes do not show
  EXPECT_EQ(s.get_buffer(&room), s.last->text + 5);
  EXPECT_EQ(room, 3);
  // The last chunk has room for 2 but not for 3: a new chunk of exactly 3.
  char* const behind = s.reserve(2);
  EXPECT_EQ(behind, s.last->text + 5);
  char* fresh = s.reserve(3);
  EXPECT_EQ(fresh, s.last->text);
  std::memcpy(fresh, "xyz", 3);
  EXPECT_EQ(s.claim(3), 8);
  EXPECT_EQ(copy_out(s), "abcdexyz");
}

TEST(AceString, ConsumeFromTheFront) {
  AceString s(4);
  s.append("abc");
  s.append("def");
  s.append("ghi");
  // Asking for more than the text holds fails without removing anything.
  EXPECT_EQ(s.consume(100), -1);
  EXPECT_EQ(copy_out(s), "abcdefghi");
  EXPECT_EQ(s.consume(0), 9);
  // Three bytes go with the first chunk and one comes off the second. Consuming moves the start of
  // a chunk forward, so its capacity shrinks with it, from 4 to 3.
  EXPECT_EQ(s.consume(4), 5);  // more than the first chunk holds: it is unlinked
  EXPECT_EQ(shape(s), (std::vector<ChunkShape>{{3, 2}, {4, 3}}));
  EXPECT_EQ(copy_out(s), "efghi");
  EXPECT_EQ(s.consume(5), 0);
  EXPECT_EQ(copy_out(s), "");
  s.append("jk");
  EXPECT_EQ(copy_out(s), "jk");
  AceString empty;
  // Without a chunk even a count of 0 is refused; a string that has text accepts it.
  EXPECT_EQ(empty.consume(0), -1);
}

TEST(AceString, TrimFromTheEnd) {
  AceString s(4);
  s.append("abc");
  s.append("def");
  s.append("ghi");
  EXPECT_EQ(s.trim(10), -1);
  EXPECT_EQ(s.trim(2), 7);
  EXPECT_EQ(copy_out(s), "abcdefg");
  // One byte goes from "g", three from "def" and one from "abc". Trimming lowers the used count
  // and leaves the capacity at 4, unlike consuming.
  EXPECT_EQ(s.trim(5), 2);  // cuts into the first chunk, which becomes the last
  EXPECT_EQ(shape(s), (std::vector<ChunkShape>{{4, 2}}));
  // A single trimmed chunk flattens without the dropped bytes.
  EXPECT_STREQ(s.clean(), "ab");
  s.append("Z");
  EXPECT_EQ(copy_out(s), "abZ");

  // The caller's text behind a no-copy chunk is never written.
  std::string big(2100, 'r');
  AceString t;
  t.append("x");
  t.append(big.c_str(), 2100, 1);
  // Taking off the "x" leaves the no-copy chunk as the only one, so trim and clean now meet bytes
  // that belong to big. The cut at 2000 falls inside its 2100 letters.
  EXPECT_TRUE(succeeded(t.consume(1)));
  EXPECT_EQ(t.trim(100), 2000);
  EXPECT_EQ(big, std::string(2100, 'r'));
  EXPECT_EQ(std::string(t.clean()), std::string(2000, 'r'));
  AceString empty;
  EXPECT_EQ(empty.trim(0), -1);
}

TEST(AceString, CleanReplacesTheChain) {
  AceString empty;
  EXPECT_STREQ(empty.clean(), "");
  EXPECT_EQ(shape(empty), (std::vector<ChunkShape>{{2000, 0}}));

  AceString small(5);
  small.append("abcd");
  small.append("efgh");
  EXPECT_STREQ(small.clean(), "abcdefgh");
  // The flattened text moves into one standard chunk; the capacity of 5 given at the start no
  // longer applies.
  EXPECT_EQ(shape(small), (std::vector<ChunkShape>{{2000, 8}}));

  AceString large;
  large.append(std::string(1500, 'l').c_str());
  large.append(std::string(1500, 'm').c_str());
  std::string flat = large.clean();
  EXPECT_EQ(flat, std::string(1500, 'l') + std::string(1500, 'm'));
  // 2000 bytes or more: kept by reference behind an empty standard chunk.
  EXPECT_EQ(shape(large), (std::vector<ChunkShape>{{2000, 0}, {3000, 3000}}));
  EXPECT_EQ(std::string(large.clean()), flat);
}

TEST(AceString, CopyingOut) {
  AceString s(4);
  s.append("abc");
  s.append("defg");
  char buffer[8];
  EXPECT_EQ(s.string(buffer, 1), 0);
  EXPECT_STREQ(buffer, "");
  // The size includes the terminator, so 5 allows four characters, here taken across the border of
  // two chunks.
  EXPECT_EQ(s.string(buffer, 5), 4);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(s.string(buffer, 8), 7);
  EXPECT_STREQ(buffer, "abcdefg");
  AceString empty;
  EXPECT_EQ(empty.string(buffer, 8), 0);
  EXPECT_STREQ(buffer, "");
}

TEST(AceString, InitialBlock) {
  AceString s;
  char* block = s.initial_block();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(shape(s), (std::vector<ChunkShape>{{2000, 0}}));
  std::memcpy(block, "hey", 3);
  // Bytes written into the block become text at this point; before it the length is still 0.
  EXPECT_EQ(s.claim(3), 3);
  EXPECT_EQ(s.initial_block(), nullptr);  // no longer empty
  EXPECT_EQ(copy_out(s), "hey");
}

TEST(AceString, MatchesReferenceUnderRandomOperations) {
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    AceString s(static_cast<int>(rng() % 40));
    std::string ref;
    std::vector<std::string> kept;  // texts appended without copy must outlive the string
    // No-copy chunks point into these strings. Short strings keep their letters inside the object,
    // so a reallocation would move them; 64 places are enough for the 60 steps of a round.
    kept.reserve(64);
    for (int step = 0; step < 60; ++step) {
      int op = static_cast<int>(rng() % 8);
      std::string piece(rng() % 70, static_cast<char>('a' + rng() % 26));
      int n = static_cast<int>(rng() % 80);
      switch (op) {
        case 0:
          s.append(piece.c_str(), static_cast<int>(piece.size()));
          ref += piece;
          break;
        case 1:
          kept.push_back(piece);
          s.append(kept.back().c_str(), static_cast<int>(piece.size()), 1);
          ref += piece;
          break;
        case 2:
          s.append(static_cast<char>('0' + step % 10));
          ref += static_cast<char>('0' + step % 10);
          break;
        case 3:
          if (s.consume(n) >= 0)
            ref.erase(0, static_cast<size_t>(n));
          else
            ASSERT_GT(n, static_cast<int>(ref.size()));
          break;
        case 4:
          // A string without a chunk refuses any trim, even of 0, so a failure is accepted either
          // for that reason or because n exceeds the text.
          if (s.trim(n) >= 0)
            ref.resize(ref.size() - static_cast<size_t>(n));
          else
            ASSERT_TRUE(!s.first || n > static_cast<int>(ref.size()));
          break;
        case 5: {
          AceString other;
          other.append(piece.c_str(), static_cast<int>(piece.size()));
          if (rng() % 2) {
            s.append(&other);
            ref += piece;
          } else {
            s.prepend(&other);
            ref = piece + ref;
          }
          break;
        }
        case 6: {
          int room = 0;
          // A reserve of 0 returns null, so it is skipped and the step does nothing.
          char* at = n ? s.reserve(n) : nullptr;
          if (at) {
            ASSERT_EQ(s.get_buffer(&room), at);
            // The last chunk may have more room than was asked for; the write stays within what
            // was reserved.
            int w = room < n ? room : n;
            std::memset(at, 'R', static_cast<size_t>(w));
            ASSERT_EQ(s.claim(w), static_cast<int>(ref.size()) + w);
            ref.append(static_cast<size_t>(w), 'R');
          }
          break;
        }
        default:
          ASSERT_EQ(std::string(s.clean()), ref);
      }
      // Checked after every step, so a failure names the operation that caused it. The helper also
      // compares the chunk counts with the length.
      ASSERT_EQ(text_of(s), ref) << "round " << round << " step " << step << " op " << op;
    }
    ASSERT_EQ(std::string(s.clean()), ref);
  }
}
