#include "kernel/ace/ace_text_blocks.h"

char* AceTextBlocks::room(AceAttach* arena, int64_t size) {
  if (arena != arena_ || size > left_) {
    if (size > kBlock / 8) return static_cast<char*>(arena->alloc(size));
    arena_ = arena;
    at_ = static_cast<char*>(arena->alloc(kBlock));
    left_ = kBlock;
  }
  char* p = at_;
  at_ += size;
  left_ -= size;
  return p;
}
