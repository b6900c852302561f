/*
 * Compiles a glob pattern into bit masks over its positions and runs entries through them, one
 * mask step per entry position. The constructor first counts positions to size the masks, then
 * fills them, and marks the glob valid only at the end. Matching changes none of the compiled
 * masks; it keeps its reached states in local words and adds its cost to a counter per thread.
 */
#include "kernel/tera/text/tera_token_glob.h"

#include "kernel/tera/text/tera_token.h"

namespace {

thread_local int64_t g_steps = 0;

// The tokens a position holds: the members of a group, or the one code.
void members(const unsigned char* at, const unsigned char* next, const unsigned char** from,
             const unsigned char** to) {
  // `next` lies behind the 252, so both brackets are left out. An empty group gives an empty
  // range.
  const bool group = *at == TeraToken::kAltOpen;
  *from = group ? at + 1 : at;
  *to = group ? next - 1 : next;
}

}  // namespace

TeraTokenGlob::TeraTokenGlob(const unsigned char* pattern) {
  if (!pattern) return;
  int n = 0;
  for (const unsigned char* p = pattern; *p;) {
    const unsigned char* next = TeraToken::next_pos(p);
    if (!next) return;
    if (*p != TeraToken::kAnySeq) ++n;
    p = next;
  }
  positions_ = n;
  // One bit more than there are positions: 63 positions fit one word, while 64 need a second for
  // the all-matched bit.
  words_ = n / 64 + 1;
  masks_.assign(static_cast<size_t>(256) * static_cast<size_t>(words_), 0);
  any_one_.assign(static_cast<size_t>(words_), 0);
  any_run_.assign(static_cast<size_t>(words_), 0);
  int at = 0;
  for (const unsigned char* p = pattern; *p;) {
    const unsigned char* next = TeraToken::next_pos(p);
    const size_t w = static_cast<size_t>(at / 64);
    const uint64_t bit = uint64_t{1} << (at % 64);
    if (*p == TeraToken::kAnySeq) {
      // `at` does not advance, so the run marks the position that follows it. A trailing 255 marks
      // the all-matched bit, which then survives further entry positions.
      any_run_[w] |= bit;
    } else {
      const unsigned char *from, *to;
      members(p, next, &from, &to);
      for (const unsigned char* t = from; t < to; ++t) {
        if (*t == TeraToken::kAnyOne)
          any_one_[w] |= bit;
        else
          masks_[static_cast<size_t>(*t) * static_cast<size_t>(words_) + w] |= bit;
      }
      ++at;
    }
    p = next;
  }
  valid_ = true;
}

int TeraTokenGlob::match(const unsigned char* entry) const {
  if (!valid_ || !entry) return 0;
  const size_t words = static_cast<size_t>(words_);
  // Most patterns fit a few words: no allocation per entry for them.
  uint64_t small[2][kSmallWords];
  std::vector<uint64_t> large;
  uint64_t* d = small[0];
  uint64_t* m = small[1];
  if (words > kSmallWords) {
    large.assign(2 * words, 0);
    d = large.data();
    m = d + words;
  }
  for (size_t w = 0; w < words; ++w) d[w] = 0;
  d[0] = 1;
  for (const unsigned char* e = entry; *e;) {
    const unsigned char* next = TeraToken::next_pos(e);
    if (!next) return 0;
    const unsigned char *from, *to;
    members(e, next, &from, &to);
    for (size_t w = 0; w < words; ++w) m[w] = any_one_[w];
    for (const unsigned char* t = from; t < to; ++t) {
      const uint64_t* mask = &masks_[static_cast<size_t>(*t) * words];
      for (size_t w = 0; w < words; ++w) m[w] |= mask[w];
    }
    // The shift of the step carries from each word into the next.
    uint64_t carry = 0, alive = 0;
    for (size_t w = 0; w < words; ++w) {
      const uint64_t out = (d[w] & m[w]) >> 63;
      // The carry out is taken before d[w] is overwritten, since a match at bit 63 must reach bit
      // 0 of the next word. For pattern A 255 B and entry A X B, `d` goes 1, 2, 2, 6; bit 2 is
      // set, so it matches.
      d[w] = tera_glob_step(d[w], any_run_[w], m[w]) | carry;
      carry = out;
      alive |= d[w];
    }
    g_steps += words_;
    // Each step derives its bits from `d` alone, so an empty state can never recover.
    if (!alive) return 0;
    e = next;
  }
  return (d[positions_ / 64] >> (positions_ % 64)) & 1 ? 1 : 0;
}

int64_t TeraTokenGlob::steps() {
  return g_steps;
}
