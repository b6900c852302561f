#include "kernel/ace/ace_attach.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_lent.h"
#include "testing/succeeded.h"

namespace {
// Blocks of a chain from the newest, as payload pointers (marks as headers).
std::vector<const void*> chain_of(const AceBlock* b) {
  std::vector<const void*> out;
  for (; b; b = b->link) out.push_back(b);
  return out;
}
const void* h(void* payload) {
  return AceBlock::of(payload);
}
}  // namespace

TEST(AceAttach, ReleaseBetweenBothWays) {
  struct Case {
    bool from_mark;  // release_between(M, null) when true, (null, M) otherwise
  };
  for (bool from_mark : {false, true}) {
    AceAttach arena;
    void* x1 = arena.alloc(8);
    void* x2 = arena.alloc(8);
    AceMark* m = arena.mark();
    void* y1 = arena.alloc(8);
    void* y2 = arena.alloc(8);
    ASSERT_EQ(chain_of(arena.chain), (std::vector<const void*>{h(y2), h(y1), m, h(x2), h(x1)}));
    if (from_mark) {
      arena.release_between(m, nullptr);
      EXPECT_EQ(chain_of(arena.chain), (std::vector<const void*>{h(y2), h(y1), m}));
    } else {
      arena.release_between(nullptr, m);
      EXPECT_EQ(chain_of(arena.chain), (std::vector<const void*>{h(x2), h(x1)}));
    }
  }
  AceAttach arena;
  EXPECT_TRUE(succeeded(arena.alloc(1)));
  arena.mark();
  arena.release_between(nullptr, nullptr);
  EXPECT_TRUE(arena.empty());
}

TEST(AceAttach, AttachCopies) {
  AceAttach arena;
  EXPECT_STREQ(arena.attach("abcdef", 3), "abc");
  EXPECT_STREQ(arena.attach("abcdef"), "abcdef");
  EXPECT_EQ(arena.attach(nullptr, 3), nullptr);
  const char* texts[] = {"a", "bc"};
  char** copies = arena.attach_arr(texts, 2);
  ASSERT_NE(copies, nullptr);
  EXPECT_EQ(std::memcmp(copies[0], "a\0bc\0", 5), 0);
  EXPECT_EQ(copies[1], copies[0] + 2);
  const int lengths[] = {1, 1};
  char** cut = arena.attach_arr(texts, 2, lengths);
  EXPECT_STREQ(cut[1], "b");
  EXPECT_EQ(arena.attach_arr(nullptr, 2), nullptr);
  EXPECT_EQ(arena.attach_arr(texts, -1), nullptr);
  char** none = arena.attach_arr(texts, 0);
  EXPECT_NE(none, nullptr);
  auto* zero = static_cast<unsigned char*>(arena.calloc(100));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(zero[i], 0);
}

TEST(AceAttach, AcquireMovesEveryBlock) {
  AceAttach a, b;
  void* b1 = b.alloc(4);
  void* b2 = b.alloc(4);
  void* a1 = a.alloc(4);
  a.acquire(&b);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(chain_of(a.chain), (std::vector<const void*>{h(b1), h(b2), h(a1)}));
}

TEST(AceMerge, MergeAppendsTheWholeChain) {
  AceMerge a, b;
  void* a1 = a.arena.alloc(4);
  void* b1 = b.arena.alloc(4);
  AceMark* old_b_tail = b.tail;
  a.merge(&b);
  EXPECT_EQ(a.tail, old_b_tail);
  EXPECT_EQ(a.tail->link, nullptr);
  // b holds one fresh mark, both newest and tail.
  EXPECT_EQ(chain_of(b.arena.chain), (std::vector<const void*>{b.tail}));
  auto blocks = chain_of(a.arena.chain);
  ASSERT_EQ(blocks.size(), 4u);  // a1, a's tail, b1, b's old tail
  EXPECT_EQ(blocks[0], h(a1));
  EXPECT_EQ(blocks[2], h(b1));
  void* b2 = b.arena.alloc(4);  // b is usable and can merge again
  a.merge(&b);
  EXPECT_EQ(chain_of(a.arena.chain).size(), 6u);
  (void)b2;
}

TEST(AceMarks, InsertDeleteAndMove) {
  AceMark* a = ace_alloc();
  EXPECT_EQ(a->link, nullptr);
  AceMark* c = ace_alloc(a);
  void* p = ace_alloc(16, a, 0x1AB);  // a, p, c
  EXPECT_EQ(static_cast<unsigned char*>(p)[15], 0xAB);
  EXPECT_EQ(chain_of(a), (std::vector<const void*>{a, h(p), c}));
  AceMark* d = ace_alloc(c);  // a, p, c, d
  AceMark* e = ace_alloc(d);  // a, p, c, d, e
  // Move the part after c up to d right behind a: a, d, p, c, e.
  ace_move(a, c, d);
  EXPECT_EQ(chain_of(a), (std::vector<const void*>{a, d, h(p), c, e}));
  ace_delete(a, c);  // frees d, p, c
  EXPECT_EQ(chain_of(a), (std::vector<const void*>{a, e}));
  ace_delete(nullptr, e);  // nothing
  ace_delete(a, nullptr);  // frees the rest
  EXPECT_EQ(a->link, nullptr);
  AceAttach owner;
  owner.chain = a;  // released with the arena
}

TEST(AceAttach, PlacementNew) {
  struct Pair {
    int a, b;
  };
  AceAttach arena;
  Pair* p = new (&arena) Pair{1, 2};
  EXPECT_EQ(p->b, 2);
  EXPECT_FALSE(arena.empty());
}

// A lent space serves what fits, 8-byte aligned; blocks and marks go in behind it, and every
// way of freeing frees them and leaves the space alone.
TEST(AceAttach, LentSpaceServesFirstAndIsNeverFreed) {
  AceLent lent;
  alignas(8) char space[64];
  AceAttach a;
  ace_lend(&a, &lent, space, sizeof(space));
  char* s = a.attach("abcdefghij");  // 11 bytes, rounded to 16
  EXPECT_EQ(s, space);
  void* rest = a.alloc(48);  // 16..64 fits exactly
  EXPECT_EQ(rest, space + 16);
  void* b1 = a.alloc(1);  // no room left: a block, behind the lent head
  AceMark* m = a.mark();
  void* b2 = a.alloc(8);
  EXPECT_EQ(chain_of(a.chain), (std::vector<const void*>{&lent, h(b2), m, h(b1)}));
  EXPECT_EQ(a.release_between(nullptr, m), 0);  // b2 and the mark
  EXPECT_EQ(chain_of(a.chain), (std::vector<const void*>{&lent, h(b1)}));
  AceAttach other;
  void* o = other.alloc(4);
  a.acquire(&other);
  EXPECT_TRUE(other.empty());
  EXPECT_EQ(chain_of(a.chain), (std::vector<const void*>{&lent, h(o), h(b1)}));
  a.release();
  EXPECT_TRUE(a.empty());
  EXPECT_STREQ(s, "abcdefghij");  // the space is its owner's
}

// What a lent space served cannot move with the blocks: taking from such an arena is refused
// and changes neither arena.
TEST(AceAttach, LentArenaIsNeverTakenFrom) {
  AceLent lent;
  alignas(8) char space[32];
  AceAttach lender, other;
  ace_lend(&lender, &lent, space, sizeof(space));
  void* served = lender.alloc(8);
  void* block = lender.alloc(100);
  EXPECT_EQ(served, space);
  EXPECT_TRUE(ace_is_lent(lender.chain));
  EXPECT_THROW(other.acquire(&lender), AceException);
  EXPECT_TRUE(other.empty());
  EXPECT_EQ(chain_of(lender.chain), (std::vector<const void*>{&lent, h(block)}));
}

// A frame arena serves every record of a walk from the same space: reset frees what did not
// fit and lends the space again from its start.
TEST(AceAttach, FrameArenaServesItsSpaceAgainAfterReset) {
  AceFrameArena<64> frame;
  AceAttach* a = frame.get();
  char* first = a->attach("abcdefghij");
  void* block = a->alloc(100);  // beyond the space: a block behind the lent head
  EXPECT_EQ(chain_of(a->chain).size(), 2u);
  EXPECT_NE(block, nullptr);
  for (int round = 0; round < 3; ++round) {
    frame.reset();
    ASSERT_TRUE(ace_is_lent(a->chain));
    EXPECT_EQ(chain_of(a->chain).size(), 1u);
    EXPECT_EQ(a->attach("xyz"), first);
    EXPECT_EQ(a->alloc(48), first + 8);
  }
}
