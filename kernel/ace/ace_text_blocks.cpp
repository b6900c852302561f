#include "kernel/ace/ace_text_blocks.h"

char* AceTextBlocks::room(AceAttach* arena, int64_t size) {
  if (arena != arena_ || size > left_) {
    if (size > kBlock / 8) return static_cast<char*>(arena->alloc(size));
    // A block the arena refuses leaves the carver as it was, so no later text lands at null.
    char* block = static_cast<char*>(arena->alloc(kBlock));
    if (!block) return nullptr;
    arena_ = arena;
    at_ = block;
    left_ = kBlock;
  }
  char* p = at_;
  at_ += size;
  left_ -= size;
  return p;
}
