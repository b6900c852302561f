#pragma once
// The one table of the recall options word: every bit that a word-index recall, walk or scan
// reads from its `options` argument. The names stay with the classes that read them
// (TeraEval::TRANSPOSE, TeraAutoRecallBasic::ANY_END, TeraAutoRecall::SKIP_BLANKS, ...), each
// defined from this table, so a new bit is added here first and the assertion below refuses a
// value that another bit already holds. The splitter's flags are a word of their own; they take
// NO_GLOB and SPLIT_AT_UNMAPPED over with the same values and meanings (see TeraSplitter).

enum TeraRecallOptionBit : int {
  kRecallNoGlob = 0x1,                 // TeraEval::NO_GLOB
  kRecallTranspose = 0x2,              // TeraEval::TRANSPOSE
  kRecallNoAlias = 0x4,                // TeraEval::NO_ALIAS
  kRecallDontResolve = 0x8,            // TeraEval::DONT_RESOLVE
  kRecallSplitAtUnmapped = 0x10,       // TeraEval::SPLIT_AT_UNMAPPED
  kRecallUseSegment = 0x20,            // TeraEval::USE_SEGMENT
  kRecallNoLeadingInsert = 0x40,       // TeraAutoRecallBasic::NO_LEADING_INSERT
  kRecallSecondPass = 0x80,            // TeraAutoRecallBasic::SECOND_PASS
  kRecallAnyEnd = 0x100,               // TeraAutoRecallBasic::ANY_END
  kRecallAnyStart = 0x200,             // TeraAutoRecallBasic::ANY_START
  kRecallKeepGraphDuplicates = 0x400,  // TeraAutoRecall::KEEP_GRAPH_DUPLICATES
  kRecallEntryWildcards = 0x800,       // TeraAutoRecallBasic::ENTRY_WILDCARDS
  kRecallCompleteEnd = 0x1000,         // TeraAutoRecallBasic::COMPLETE_END
  kRecallSkipBlanks = 0x2000,          // TeraAutoRecall::SKIP_BLANKS
  kRecallKeepDuplicates = 0x4000,      // TeraAutoRecall::KEEP_DUPLICATES
  kRecallFirstWordOnly = 0x8000,       // TeraAutoRecall::FIRST_WORD_ONLY
  kRecallTwoWayOneEdit = 0x10000,      // TeraAutoRecall::TWO_WAY_ONE_EDIT
  kRecallEveryPositionWord = 0x20000,  // TeraAutoRecall::EVERY_POSITION_WORD
};

inline constexpr int kTeraRecallOptionBits[] = {
    kRecallNoGlob,          kRecallTranspose,           kRecallNoAlias,
    kRecallDontResolve,     kRecallSplitAtUnmapped,     kRecallUseSegment,
    kRecallNoLeadingInsert, kRecallSecondPass,          kRecallAnyEnd,
    kRecallAnyStart,        kRecallKeepGraphDuplicates, kRecallEntryWildcards,
    kRecallCompleteEnd,     kRecallSkipBlanks,          kRecallKeepDuplicates,
    kRecallFirstWordOnly,   kRecallTwoWayOneEdit,       kRecallEveryPositionWord,
};

// True when every value is one bit and no two share it.
template <int N>
constexpr bool tera_single_disjoint_bits(const int (&bits)[N]) {
  int seen = 0;
  for (int b : bits) {
    if (b <= 0 || (b & (b - 1)) != 0 || (seen & b) != 0) return false;
    seen |= b;
  }
  return true;
}

static_assert(tera_single_disjoint_bits(kTeraRecallOptionBits), "two recall options share a bit");
