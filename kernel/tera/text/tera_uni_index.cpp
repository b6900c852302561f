#include "kernel/tera/text/tera_uni_index.h"

#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"

namespace {

// Slots beyond every code point: a larger count in a file is corrupt.
constexpr uint32_t kMaxPositions = 0x200000;

}  // namespace

int TeraUniIndex::read(AceFile* file) {
  if (BlockIndex::read(file) < 0)
    throw AceException("Corrupt block index", "keys or offsets inconsistent");
  if (positions > kMaxPositions || key_count > kMaxPositions) {
    uint32_t slots = positions, keys = key_count;
    clean();
    throw AceException("Corrupt block index", "keys %u, slots %u", keys, slots);
  }
  return 0;
}
