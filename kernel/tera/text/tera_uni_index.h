#pragma once
// Sorted set of code points with a dense slot per key, as a character map keeps the code points
// that have Unicode mappings: a block index whose read also bounds the slots by the code-point
// range and throws for a corrupt block, since its owner's read reports by exception. Saved
// inside its owner's block in the block index's own format.

#include <cstdint>

#include "kernel/ace/ace_block_index.h"

// Throws: `read` throws AceException for a corrupt block (its owner's read reports that way).
class TeraUniIndex : public BlockIndex {
 public:
  // Deep copy; the number of slots.
  int copy(const TeraUniIndex& other) { return BlockIndex::copy(other); }
  // Reads the block, keeping the arrays in place in a mapped file; throws AceException for a
  // block that is not a valid index or holds more slots than there are code points.
  int read(AceFile* file);
};
