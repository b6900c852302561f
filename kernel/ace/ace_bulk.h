#pragma once
// Pools for index builds. `AceBulk` keeps millions of growing id lists in one arena, each in a
// block of a size class, moving a list to the next class when it fills its block. The chunked
// byte pools `AceContainer` and `AceTypeContainer` live here too.

#include <cstdint>

class AceBulk {
 public:
  // One list: a count followed by that many ids. The block's capacity follows from the count's
  // size class and is never stored.
  struct List {
    int32_t count;

    uint32_t* ids() { return reinterpret_cast<uint32_t*>(this + 1); }
    const uint32_t* ids() const { return reinterpret_cast<const uint32_t*>(this + 1); }

    // By the first differing id among a's count of ids (unsigned); b holds at least as many.
    static int cmp(const List* a, const List* b) {
      const uint32_t* x = a->ids();
      const uint32_t* y = b->ids();
      for (int32_t i = 0; i < a->count; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
      return 0;
    }
    // Shorter lists first, lists of equal count id by id.
    static int cmp_len(const List* a, const List* b) {
      if (a->count != b->count) return a->count < b->count ? -1 : 1;
      return cmp(a, b);
    }
  };
  static_assert(sizeof(List) == 4, "ids follow the count directly");
};
