#pragma once
// Space lent to an arena by a short-lived owner (a call frame): its small allocations are
// served from that space with no allocator call while it fits, and its release frees only the
// blocks taken besides. The lent block stays at the front of the chain (blocks and marks go in
// behind it), so no free ever reaches it.
//
//   AceLent lent;
//   alignas(8) char space[512];
//   AceAttach arena;                     // declared after the space: released before it goes
//   ace_lend(&arena, &lent, space, sizeof(space));
//
// What it served lives as long as the owner's space, which must outlive every use of the arena.
// Such an arena takes other arenas' blocks, but is never taken from (AceException): what the
// space served cannot move.

#include <cstdint>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_attach.h"

// The head of a lent space: a block header whose slab field holds the lent tag, then the room.
struct AceLent : AceBlock {
  char* next;
  char* end;
};

// Lends [space, space + size) to `arena`, which must be empty. `space` is 8-byte aligned.
void ace_lend(AceAttach* arena, AceLent* lent, char* space, int64_t size);
// Whether `block` is a lent head.
bool ace_is_lent(const AceBlock* block);

// An arena over its own `kSize` bytes, for a call frame that fetches a few strings or ids per
// record: nothing reaches the allocator while they fit, and `reset` empties it for the next.
template <int kSize>
class AceFrameArena {
 public:
  AceFrameArena() { ace_lend(&arena_, &lent_, space_, kSize); }
  AceFrameArena(const AceFrameArena&) = delete;
  AceFrameArena& operator=(const AceFrameArena&) = delete;
  AceAttach* get() { return &arena_; }
  // Frees what did not fit and lends the whole space again.
  void reset() {
    arena_.release();
    ace_lend(&arena_, &lent_, space_, kSize);
  }

 private:
  AceLent lent_;
  alignas(8) char space_[kSize];
  AceAttach arena_;  // after the space: released before it goes
};
