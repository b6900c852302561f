/*
 * Splits a premise text into number, range, parity, letter extension and remainder, and scores an
 * entry by how far its parts differ from the query's. The constructor parses the query once and,
 * with use_lcs, builds bit masks of its bytes. Each compare parses the entry, takes the cost from
 * penalty, which calls secondary and remainders for what follows the number, and may raise the
 * result with a longest-common-subsequence score. The display method builds on compare to choose
 * which text to show.
 */
#include "kernel/dime/address/dime_premise_query.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kernel/ace/ace_popcount.h"
#include "kernel/ace/ace_strbuild.h"
#include "kernel/tera/score/tera_eval.h"

namespace {

// ASCII only, whatever the locale: the bytes of a letter such as 'ä' are neither raised to upper
// case nor taken as an extension, so '12ä' keeps them as remainder.
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int32_t clamp32(long long v) {
  return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// Decimal digits at `*p` (no sign, no blanks), saturating; `*p` moves past them.
long long read_digits(const char** p) {
  long long v = 0;
  while (is_digit(**p)) {
    // Once v reaches INT32_MAX further digits are skipped but still consumed. The result can
    // exceed 32 bits, so the caller clamps it.
    if (v < INT32_MAX) v = v * 10 + (**p - '0');
    ++*p;
  }
  return v;
}

// Parity is a bit set: 1 odd, 2 even, 3 both. An even 2 agrees with 3 but not with 1, and 0 agrees
// with nothing.
bool parities_agree(int32_t a, int32_t b) {
  return (a & b) != 0;
}

}  // namespace

// The buffer needs room for the whole text plus its terminator, and must outlive out, because
// remainder points into it.
void DimePremise::parse(const char* text, char* buffer, DimePremise* out) {
  *out = DimePremise();
  char* end = nullptr;
  // strtoll skips leading blanks and accepts a sign, so '-5' becomes number -5; only numbers from
  // 1 up get a parity.
  const long long n = std::strtoll(text, &end, 10);
  const char* after = text;
  if (end != text) {
    out->number = clamp32(n);
    after = end;
    if (out->number >= 1) out->parity = (out->number & 1) ? 1 : 2;
  }
  // The cleaned rest: no blanks, no dots, upper case.
  char* w = buffer;
  for (const char* r = after; *r; ++r) {
    const char c = *r;
    if (c == ' ' || c == '\t' || c == '.') continue;
    *w++ = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  *w = '\0';
  const char* rest = buffer;
  const char c = *rest;
  // '10!20' gives number 10, range_end 20 and even parity. With '-' the parity of the first number
  // stays, so '10-20' is even as well.
  if (c == '!' || c == '%' || c == '*' || c == '-') {
    if (c == '!') out->parity = 2;
    if (c == '%') out->parity = 1;
    if (c == '*') out->parity = 3;
    out->range = true;
    const char* p = rest + 1;
    const long long range_end = read_digits(&p);
    // Without an end of at least 1, rest stays on the marker: '10-' is flagged as a range, has no
    // range_end and keeps '-' as remainder.
    if (range_end >= 1) {
      out->range_end = clamp32(range_end);
      rest = p;
    }
  } else if (is_upper(c)) {
    out->extension = c;
    if (rest[1] == '\0') return;
    if ((rest[1] == '-' || rest[1] == '*') && is_upper(rest[2])) {
      out->extension_end = rest[2];
      rest += 3;
    } else {
      // Several letters are not an extension: '12AB' leaves extension 0 and remainder 'AB',
      // whereas '12 a-c' gives A and C.
      out->extension = 0;
    }
  }
  if (*rest) out->remainder = rest;
}

DimePremiseQuery::DimePremiseQuery(const char* text, const DimePremiseRecallOptions& opts)
    : opts_(opts) {
  if (!text) text = "";
  const size_t len = std::strlen(text);
  text_ = arena_.attach(text, static_cast<int64_t>(len));
  length_ = static_cast<int32_t>(std::min<size_t>(len, INT32_MAX));
  if (opts_.use_lcs) {
    // One 64-bit word per 64 query bytes, rounded up: 64 bytes need one word, 65 need two. It is
    // at least 1 even for an empty query, since 0 tells the other methods that the masks are off.
    lcs_words_ = std::max(1, static_cast<int>((len + 63) / 64));
    lcs_masks_.assign(static_cast<size_t>(256) * static_cast<size_t>(lcs_words_), 0);
    for (size_t i = 0; i < len; ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      // The masks form 256 rows of lcs_words_ words; bit i in the row of byte b says that the
      // query has b at position i.
      lcs_masks_[static_cast<size_t>(b) * static_cast<size_t>(lcs_words_) + i / 64] |= uint64_t{1}
                                                                                       << (i % 64);
    }
  }
  // Taken from arena_ rather than the stack because parsed_.remainder points into it for the life
  // of the query.
  char* rest = arena_.alloc_array<char>(static_cast<int64_t>(len) + 1);
  DimePremise::parse(text_, rest, &parsed_);
}

int64_t DimePremiseQuery::remainders(const DimePremise& e) const {
  const DimePremise& q = parsed_;
  if (!q.remainder && !e.remainder) return 0;
  if (!q.remainder || !e.remainder) return opts_.missing_extension;
  switch (strdiff1(q.remainder, e.remainder)) {
    case 0:
      return 0;
    case 1:
      return opts_.incorrect_extension / 2;
    default:
      return opts_.incorrect_extension;
  }
}

int64_t DimePremiseQuery::secondary(const DimePremise& e) const {
  const DimePremise& q = parsed_;
  const int64_t missing = opts_.missing_extension;
  const int64_t incorrect = opts_.incorrect_extension;
  const int64_t boundary = opts_.boundary_fault;
  if (q.extension == 0) {
    if (e.extension != 0) return q.remainder ? incorrect : missing;
    return remainders(e);
  }
  if (q.extension_end == 0) {
    if (e.extension_end == 0) {
      if (e.extension == q.extension) return remainders(e) / 2;
      if (e.extension == 0) return q.remainder ? incorrect : missing;
      return incorrect;
    }
    // Direction matters: query '12B' costs nothing against entry '12A-C', but query '12A-C'
    // against entry '12B' costs the boundary fault.
    return q.extension >= e.extension && q.extension <= e.extension_end ? 0 : incorrect;
  }
  if (e.extension_end == 0)
    return e.extension >= q.extension && e.extension <= q.extension_end ? boundary : incorrect;
  if (q.extension > e.extension_end || q.extension_end < e.extension) return incorrect;
  if (e.extension <= q.extension && q.extension_end <= e.extension_end) return 0;
  // What is left is an overlap without containment, such as query A-C against entry B-D, or a
  // query range wider than the entry's.
  return boundary;
}

int64_t DimePremiseQuery::penalty(const DimePremise& e) const {
  const DimePremise& q = parsed_;
  constexpr int64_t kNoMatch = 255;
  // With no number on either side the rest is all there is to compare, so its cost counts double.
  if (q.number == 0) return e.number != 0 ? kNoMatch : 2 * secondary(e);
  const int64_t parity = opts_.parity_fault;
  const int64_t boundary = opts_.boundary_fault;
  if (q.range_end == 0) {
    if (e.range_end == 0) return e.number == q.number ? secondary(e) : kNoMatch;
    if (q.number < e.number || q.number > e.range_end) return kNoMatch;
    const int64_t ext =
        opts_.extension_penalty && (q.extension != 0 || q.remainder) ? opts_.missing_extension : 0;
    // Query '13' lies within '10-20', but 13 is odd and that range is even, so the parity fault is
    // charged.
    return parities_agree(q.parity, e.parity) ? ext : parity + ext;
  }
  if (e.range_end == 0)
    return e.number >= q.number && e.number <= q.range_end ? boundary : kNoMatch;
  if (q.number > e.range_end || q.range_end < e.number) return kNoMatch;
  const bool agree = parities_agree(q.parity, e.parity);
  // Only a query range lying wholly inside the entry's avoids the boundary fault: '12-14' does
  // against '10-20', '18-24' does not.
  if (e.number <= q.number && q.range_end <= e.range_end) return agree ? 0 : parity;
  return agree ? boundary : boundary + parity;
}

int DimePremiseQuery::lcs_length(const char* entry, int length) const {
  if (lcs_words_ == 0) return -1;
  const auto* bytes = reinterpret_cast<const unsigned char*>(entry);
  if (lcs_words_ == 1) {
    uint64_t v = 0;
    for (int i = 0; i < length; ++i) {
      const uint64_t m = lcs_masks_[bytes[i]];
      // Each set bit of v stands for one more byte of common subsequence. For query '12' and entry
      // '12', v goes 0, 1, 3 and the count is 2; for entry '21' it goes 0, 2, 1 and the count is
      // 1. A zero mask would leave v as it is.
      if (m) v = (v - (m & ~v)) & (m | v);
    }
    return ace_popcount(v);
  }
  // Several words: one number of lcs_words_ * 64 bits, the subtraction borrowing upward.
  constexpr int kStackWords = 16;
  uint64_t stack[kStackWords] = {};
  std::unique_ptr<uint64_t[]> heap;
  uint64_t* v = stack;
  if (lcs_words_ > kStackWords) {
    heap = std::make_unique<uint64_t[]>(static_cast<size_t>(lcs_words_));
    v = heap.get();
  }
  const size_t words = static_cast<size_t>(lcs_words_);
  for (int i = 0; i < length; ++i) {
    const uint64_t* m = &lcs_masks_[bytes[i] * words];
    uint64_t borrow = 0;
    for (size_t w = 0; w < words; ++w) {
      const uint64_t x = m[w] & ~v[w];
      const uint64_t d = v[w] - x;
      // The borrow must be worked out before v[w] is overwritten. The second test catches d = 0
      // with a borrow coming in from the word below.
      const uint64_t out = (v[w] < x) | (d < borrow);
      v[w] = (d - borrow) & (m[w] | v[w]);
      borrow = out;
    }
  }
  int total = 0;
  for (size_t w = 0; w < words; ++w) total += ace_popcount(v[w]);
  return total;
}

int DimePremiseQuery::compare(const char* entry) const {
  if (!entry) return 0;
  const size_t len = std::strlen(entry);
  char stack[kStackEntry + 1];
  std::unique_ptr<char[]> heap;
  char* buffer = stack;
  if (len > static_cast<size_t>(kStackEntry)) {
    heap = std::make_unique<char[]>(len + 1);
    buffer = heap.get();
  }
  DimePremise e;
  DimePremise::parse(entry, buffer, &e);
  const int64_t p = penalty(e);
  int64_t quality = 255 - p;
  // At a penalty of 0 or less the quality is already at the top. Otherwise the LCS score can only
  // raise it, never lower it.
  if (lcs_words_ > 0 && p >= 1) {
    const int entry_len = static_cast<int>(std::min<size_t>(len, INT32_MAX));
    static const TeraEval::ModelFunc mean = TeraEval::get_model_func(TeraEval::MEAN, 0);
    const int m = lcs_length(entry, entry_len);
    quality = std::max<int64_t>(quality, mean(length_, m, entry_len));
  }
  // Penalties are outside input: negative ones must not lift a quality past 255.
  return static_cast<int>(std::clamp<int64_t>(quality, 0, 255));
}

const char* DimePremiseQuery::display(const char* entry, AceAttach* arena) const {
  if (!entry || parsed_.range) return entry;
  // A query without a range may replace an entry that has a marker: for query '13' and entry
  // '10-20' the caller sees '13' if the quality suffices.
  if (!std::strpbrk(entry, "!%*-")) return entry;
  const int quality = compare(entry);
  // The test against 0 keeps a display_minqual of 0 or less from replacing entries that do not
  // match at all. The copy belongs to the caller's arena.
  if (quality > 0 && quality >= opts_.display_minqual) return arena->attach(text_);
  return entry;
}
