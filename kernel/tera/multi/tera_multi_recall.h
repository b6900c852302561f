#pragma once
// The query side of the multi-word index: every road by which a caller asks `TeraMulti` for
// records. The query words are looked up in the single-word index (a scan graph over the split
// query), the matched dictionary words become record lists, and the records are either scored
// as whole records (`recall`, `multi_detect`) or the lists are handed back (`single_recall`,
// `single_detect`). `exact` finds the records whose text equals the query under the map.
//
//   TeraResult result("jon smith", 150, 100, 255, nullptr);
//   index.recall(&result, 0, TeraEval::MAXIMUM, reporter, -1, 2, 100, nullptr);
//
// Record numbers are resolved to the caller's record ids through the info handle unless
// DONT_RESOLVE is given. A failing lookup is never taken for "no record": every road reports it
// and fails (-1, or null for `exact`).
//
// The query objects rescore record texts: `SingleQuery` the best word (or group of words joined
// by extra separators) of a text, `MultiExactQuery` the whole text against the query.

#include <cstdint>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/score/tera_eval.h"

class TeraMap;
class TeraMulti;
class TeraStandardQuery;

// Recall options of the multi-word index; the low bits are those of the single-word lookups.
struct MultiRecallOption {
  static constexpr int NO_GLOB = 0x1;
  static constexpr int TRANSPOSE = 0x2;
  static constexpr int DONT_RESOLVE = 0x8;
  static constexpr int SPLIT_AT_UNMAPPED = 0x10;
  static constexpr int SINGLE_COUNT_INFO = 0x4000;
  static constexpr int SINGLE = 0x8000;
  static constexpr int EXACT = 0x10000;
  static constexpr int COMPLETE = 0x20000;
  static constexpr int REEVALUATE = 0x40000;
  static constexpr int PHRASE_DETECT = 0x80000;
  static constexpr int FULL_REEVAL = 0x100000;
  static constexpr int NO_TEASER = 0x200000;
  static constexpr int DECOMPOSE = 0x400000;
  // What every single-word lookup gets: NO_GLOB, TRANSPOSE and SPLIT_AT_UNMAPPED kept, NO_ALIAS
  // and DONT_RESOLVE added (aliases and resolution are the recall's own steps).
  static constexpr int sub_options(int options) { return (options & 0x13) | 0xC; }
};

// The best inner comparison over the words of a record text, and over every group of words
// that extra separators join, compared as one substring.
// Nothing throws but allocation.
class SingleQuery : public TeraQuery {
 public:
  // Takes a reference on `inner` (may be null); the index must outlive the query.
  SingleQuery(TeraStandardQuery* inner, const TeraMulti* index);
  ~SingleQuery() override;
  using TeraQuery::compare;
  int compare(const char* text) const override;

 private:
  TeraQuery* inner_;
  const TeraMulti* index_;
};

// 255 for a text equal to the query under the map, else 0.
// Nothing throws but allocation.
class MultiExactQuery : public TeraQuery {
 public:
  MultiExactQuery(const char* text, const TeraMap* map);
  using TeraQuery::compare;
  int compare(const char* text) const override;

 private:
  AceAttach arena_;
  const char* text_;
  const TeraMap* map_;
  int flag_ = 0;
};
