#pragma once
// Texts carved from shared blocks of an arena.

#include <cstdint>

#include "kernel/ace/ace_attach.h"

// Room for many short texts (the answers of one lookup) carved from shared blocks of an arena: a
// few blocks instead of one per text. A carver is short-lived (one walk or one pass over a
// result): while it is in use, the arena it carves from must not be released or merged away.
class AceTextBlocks {
 public:
  // `size` bytes in `arena`; a text of more than an eighth of a block gets a block of its own.
  // Null when the arena has no room.
  [[nodiscard]] char* room(AceAttach* arena, int64_t size);

 private:
  static constexpr int64_t kBlock = 8192;
  AceAttach* arena_ = nullptr;
  char* at_ = nullptr;
  int64_t left_ = 0;
};
