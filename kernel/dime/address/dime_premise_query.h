#pragma once
// House numbers ("premises") and the query that scores stored premises against one of them.
//
// A premise is a number with an optional extension letter ('12a'), an extension range
// ('12 a-c', '12c*e'), a number range with a parity ('10-20' parity of 10, '10!20' even,
// '10%21' odd, '10*20' both), and whatever is left (the remainder: '12bis' has the remainder
// "BIS"). Blanks and dots vanish and letters are upper-cased before the part after the number
// is read. Texts never fail to parse: what fits no rule ends up in the remainder.
//
//   DimePremiseQuery q("13", &opts);
//   q.compare("10-20");   // 225: inside the range, but 13 is odd and the range even
//
// The quality is 255 minus a penalty: the number comparison (ranges, parities, boundaries)
// first, the extensions and remainders second, each case at one of the options' penalties; 255
// means no match. With `use_lcs` an imperfect entry also gets the MEAN quality of the longest
// common byte subsequence of query and entry, and keeps the larger. Scoring an entry allocates
// nothing for entries and queries of ordinary length (stack buffers; the heap only past them).

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dime/address/dime_premise_recall_options.h"
#include "kernel/tera/result/tera_query.h"

// One parsed premise. `remainder` points into the buffer the parse was given.
struct DimePremise {
  int32_t number = 0;     // 0 when there is none
  int32_t range_end = 0;  // 0 for a single number
  int32_t parity = 0;     // bit set: 1 odd, 2 even, 3 both, 0 unknown
  int32_t extension = 0;  // 'A'..'Z', 0 for none
  int32_t extension_end = 0;
  const char* remainder = nullptr;
  bool range = false;  // a range sign was read

  // Parses `text` (not null); `buffer` needs strlen(text) + 1 bytes and holds the cleaned rest.
  static void parse(const char* text, char* buffer, DimePremise* out);
};

// Nothing throws but allocation; failures come back by value.
class DimePremiseQuery : public TeraQuery {
 public:
  // Entries of at most this many bytes are parsed in a stack buffer.
  static constexpr int kStackEntry = 256;

  // A query of `text` (null counts as "") scored with a copy of `opts`.
  DimePremiseQuery(const char* text, const DimePremiseRecallOptions& opts);

  // 0 for a null entry; else 255 minus the penalty, or the LCS quality when that is larger.
  int compare(const char* entry) const override;
  using TeraQuery::compare;
  // The query's own text in place of an entry holding a range sign, when the query has none
  // and the entry matches (quality above 0 and at least display_minqual); else the entry.
  const char* display(const char* entry, AceAttach* arena) const override;

  // The penalty of a parsed entry (255 or more: no match).
  int64_t penalty(const DimePremise& entry) const;
  // The length of the longest common byte subsequence of the query text and `entry`; -1 when
  // the query keeps no LCS table.
  [[nodiscard]] int lcs_length(const char* entry, int length) const;

  const DimePremise& premise() const { return parsed_; }
  const char* text() const { return text_; }
  const DimePremiseRecallOptions& options() const { return opts_; }

 private:
  int64_t secondary(const DimePremise& entry) const;
  int64_t remainders(const DimePremise& entry) const;

  AceAttach arena_;
  const char* text_ = nullptr;
  DimePremise parsed_;
  DimePremiseRecallOptions opts_;
  // 256 masks of `lcs_words_` words each: bit i of byte b's mask is set when the query has b at
  // position i. Empty without use_lcs.
  std::vector<uint64_t> lcs_masks_;
  int lcs_words_ = 0;
  int32_t length_ = 0;
};
