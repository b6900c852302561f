#pragma once
// Option bits of the word measures: how a prepared word is laid against a text (free prefixes
// and suffixes on either side, swaps of neighbours) and what a marking measure hands back.
// The faces publish the names, values and help texts of kTable.
//
// The matching modes of the query layer name combinations of the four free ends (kModes):
// CLOSE, EXTEND and COVER free the word's ends, SUFFIX, PREFIX and FACTOR the text's. The
// recall bits of the word indexes are TeraEval::RecallOption, not these.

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

    // Mode-named combinations.
    CLOSE = INSERT_PREFIX,
    EXTEND = INSERT_SUFFIX,
    COVER = INSERT_PREFIX | INSERT_SUFFIX,
    SUFFIX = DELETE_PREFIX,
    PREFIX = DELETE_SUFFIX,
    FACTOR = DELETE_PREFIX | DELETE_SUFFIX,
  };

  struct Entry {
    const char* name;
    int value;
    const char* help;
  };
  // Every option in ascending order of value; kNumOptions entries.
  static constexpr int kNumOptions = 14;
  static const Entry kTable[kNumOptions];
  // The mode-named combinations in ascending order of value; kNumModes entries.
  static constexpr int kNumModes = 6;
  static const Entry kModes[kNumModes];
};
