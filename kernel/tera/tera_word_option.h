#pragma once
// Option bits of the word measures: how a prepared word is laid against a text (free prefixes
// and suffixes on either side, swaps of neighbours) and what a marking measure hands back.
// The faces publish the names, values and help texts of this table.

class TeraWordOption {
 public:
  enum WordOption : int {
    NO_GLOB = 0x1,
    TRANSPOSE = 0x2,
    MATCH_LAST = 0x20,
    LONGEST = 0x40,
    SHORTTAB = 0x80,
    TABLEAU = 0x100,
    INCL_UNMAP = 0x200,
    EDIT_SEQ = 0x400,
    DECOMPOSE = 0x800,
    INSERT_PREFIX = 0x1000,
    INSERT_SUFFIX = 0x2000,
    DELETE_PREFIX = 0x4000,
    DELETE_SUFFIX = 0x8000,
    APPEND_MATCH = 0x10000,
  };

  struct Entry {
    const char* name;
    int value;
    const char* help;
  };
  // Every option in ascending order of value; kNumOptions entries.
  static constexpr int kNumOptions = 14;
  static const Entry kTable[kNumOptions];
};
