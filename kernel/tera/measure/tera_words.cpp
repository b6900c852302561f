/*
 * Compares one text with many words at once by packing the words side by side into 64-bit vectors,
 * each followed by a separator bit. TeraWords converts the strings through the map, and build lays
 * them out, chaining a further list whenever the next word does not fit. A measure reads the text
 * once per list, moves all words of the list forward together at each position and finally takes
 * each word's value from its own bit range. phrase uses such values as the costs of pairing query
 * words with the words of a list.
 */
#include "kernel/tera/measure/tera_words.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_popcount.h"
#include "kernel/ace/ace_str.h"
#include "kernel/tera/bits/tera_bipartite.h"
#include "kernel/tera/bits/tera_tableau.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_token.h"

namespace {

using uchar = unsigned char;
using Opt = TeraWordOption;
constexpr uint64_t kOne = 1;

// A shift by 64 is undefined, so positions from 64 on give no bit. lay_out relies on this for a
// word of 64 positions, whose separator has no room.
uint64_t bit(int p) {
  return p < 64 ? kOne << p : 0;
}
uint64_t low_bits(int n) {
  return n >= 64 ? ~uint64_t{0} : (kOne << n) - 1;
}

// Positions of a token string: every token but 255 takes one, a group takes one.
int positions_of(const uchar* s) {
  int p = 0;
  for (; *s; ++s) {
    if (*s == TeraToken::kAnySeq) continue;
    // The skip ends on the closing token or on the last byte of an open group, so the loop's own
    // step cannot pass the terminator.
    if (*s == TeraToken::kAltOpen)
      while (s[1] && *s != TeraToken::kAltClose) ++s;
    ++p;
  }
  return p;
}

// Walks the words of a list from bit 0: each word's first bit and length.
template <class Fn>
void for_each_word(const TeraTokenWords& l, Fn fn) {
  int base = 0;
  for (int k = 0; k < l.nwords && base < 64; ++k) {
    // The next separator bounds the word. Words of 2 and 3 positions give ends 0x44 and lens 2 | 3
    // << 3 = 26: at base 0 the span is 2 and 26 & 3 = 2, at base 3 the span is 3 and (26 >> 3) & 7
    // = 3. A lone word of 64 positions has no separator and spans the whole vector.
    uint64_t above = l.ends >> base;
    int span = above ? std::countr_zero(above) : 64 - base;
    int len = static_cast<int>((l.lens >> base) & low_bits(span));
    fn(k, base, len);
    if (len > 62) break;
    base += len + 1;
  }
}

int count_in(uint64_t v, int base, int len) {
  return ace_popcount((v >> base) & low_bits(len));
}

// Reads the text one position at a time: a group is the OR of its members' vectors (unless
// read byte by byte); TRANSPOSE lets the previous token match one position higher.
class TextReader {
 public:
  TextReader(const uint64_t* masks, const uchar* text, int options, bool bytewise)
      : masks_(masks), p_(text), trans_(options & Opt::TRANSPOSE), bytewise_(bytewise) {}
  bool next(uint64_t& m) {
    if (!*p_) return false;
    uint64_t v = 0;
    if (!bytewise_ && *p_ == TeraToken::kAltOpen) {
      ++p_;
      while (*p_ && *p_ != TeraToken::kAltClose) v |= masks_[*p_++];
      // In an open group p_ stays on the terminator, so that the next call returns false.
      if (*p_) ++p_;
    } else {
      v = masks_[*p_++];
    }
    // For the word "ab" and the text "ba", b gives v = 2 and a gives v = 1; (1 << 1) & 2 adds
    // position 1, so the distance becomes 1 instead of 2. prev_ keeps the vector without this
    // addition, so one swap cannot feed the next.
    m = trans_ ? v | ((v << 1) & prev_) : v;
    prev_ = v;
    return true;
  }

 private:
  const uint64_t* masks_;
  const uchar* p_;
  bool trans_;
  bool bytewise_;
  uint64_t prev_ = 0;
};

// The step of `edit_op_words` as the callable the measures run over a text's positions.
struct EditStep {
  uint64_t vp, vn, w, c;
  uint64_t ph = 0, mh = 0;  // the shifted horizontal deltas of the last step
  void operator()(uint64_t m) { edit_op_words(&vp, &vn, m, w, c, &ph, &mh); }
};

int text_positions(const uchar* text, bool bytewise) {
  return bytewise ? static_cast<int>(std::strlen(reinterpret_cast<const char*>(text)))
                  : TeraToken::alt_len(text);
}

// Smallest distance between a prefix of the word and the text: the last column's minimum.
int best_prefix_distance(uint64_t vp, uint64_t vn, int base, int len, int top) {
  int run = top, best = top;
  // Starts at the empty prefix, whose distance is top, and adds the rises and falls down the
  // column. The word "abc" and the text "ab" give 2, 1, 0, 1, so the best is 0.
  for (int i = 0; i < len; ++i) {
    run += static_cast<int>((vp >> (base + i)) & 1) - static_cast<int>((vn >> (base + i)) & 1);
    best = std::min(best, run);
  }
  return best;
}

// Values of the edit measures per word: an empty word gives `zero` with a model and n
// without; the result is the largest quality with a model, the smallest distance without.
template <class Fn>
int edit_values(const TeraTokenWords& l, TeraEval::ModelFunc f, int zero, int n, int* values,
                int stride, Fn value_of) {
  int best = f ? 0 : INT_MAX;
  for_each_word(l, [&](int k, int base, int len) {
    int value = len == 0 ? (f ? zero : n) : value_of(base, len);
    if (values) values[k * stride] = value;
    best = f ? std::max(best, value) : std::min(best, value);
  });
  return best;
}

}  // namespace

// Moves the edit distance table of all words on by one text position. vp and vn mark the word
// positions where the column rises or falls by 1 against the position before. w must have the
// separator bits cleared. c has a bit at each word's start when skipped leading text costs 1 per
// position, and is 0 when it is free. ph and mh return the changes along the text, shifted up one
// bit so that a word's last row lands on its separator.
void edit_op_words(uint64_t* vp, uint64_t* vn, uint64_t m, uint64_t w, uint64_t c, uint64_t* ph,
                   uint64_t* mh) {
  m &= w;
  const uint64_t xv = m | *vn;
  // The addition carries a match up through a run of vp bits. The separator is clear in both
  // operands, so it absorbs the carry before the next word.
  const uint64_t xh = ((((m & *vp) + *vp) ^ *vp) | m) & w;
  // Without the mask a bit on a separator would be shifted into the next word's first position and
  // falsify its top row.
  const uint64_t h_up = (*vn | ~(xh | *vp)) & w;
  const uint64_t h_down = *vp & xh & w;
  *ph = (h_up << 1) | c;
  *mh = h_down << 1;
  *vp = (*mh | ~(xv | *ph)) & w;
  *vn = *ph & xv & w;
}

TeraTokenWords::~TeraTokenWords() {
  // Unlinked one by one: freeing a long chain must not recurse once per list.
  std::unique_ptr<TeraTokenWords> rest = std::move(next);
  while (rest) rest = std::move(rest->next);
}

int TeraTokenWords::build(int n, const uchar* const* strings) {
  // One list after another in a loop: a long input makes a long chain, never a deep stack.
  TeraTokenWords* list = this;
  // lay_out returns the first string that did not fit. An empty list takes a word of any length,
  // so each call makes progress and the loop ends.
  int k = list->lay_out(0, n, strings);
  while (k < n) {
    list->next = std::make_unique<TeraTokenWords>();
    list = list->next.get();
    k = list->lay_out(k, n, strings);
  }
  return n;
}

int TeraTokenWords::lay_out(int from, int n, const uchar* const* strings) {
  std::memset(masks, 0, sizeof masks);
  ends = lens = 0;
  nwords = 0;
  next.reset();
  int base = 0;
  int k = from;
  for (; k < n; ++k) {
    // A null string becomes an empty word, so that later words keep their numbers.
    const uchar* s = strings && strings[k] ? strings[k] : reinterpret_cast<const uchar*>("");
    int len = positions_of(s);
    // The separator at base + len must lie at bit 63 or below: two words of 31 positions fill a
    // list exactly, with separators at bits 31 and 63.
    if (nwords == 0 && len >= 64) {
      len = 64;  // a lone first word keeps its first 64 positions
    } else if (base + len > 63) {
      break;  // the next list starts with this word
    }
    int p = base;
    // The bound on p cuts an overlong word; it also drops a 255 behind the last position, which
    // has no following position to mark.
    for (; *s && p < base + len; ++s) {
      if (*s == TeraToken::kAnySeq) {
        masks[TeraToken::kAnySeq] |= bit(p);
        continue;
      }
      // All members share one position, as in positions_of, whose count this loop must match. In
      // an open group s stays on the last member, so the loop's step reaches the terminator and
      // does not pass it.
      if (*s == TeraToken::kAltOpen) {
        while (s[1] && s[1] != TeraToken::kAltClose) masks[*++s] |= bit(p);
        if (s[1]) ++s;
      } else {
        masks[*s] |= bit(p);
      }
      ++p;
    }
    // The length is stored in the word's own bits, where it always fits because len is less than 2
    // to the power of len.
    lens |= static_cast<uint64_t>(len) << base;
    ends |= bit(base + len);
    ++nwords;
    base += len + 1;
    if (len >= 64) {
      ++k;  // a lone long word fills its list
      break;
    }
  }
  // Written last, over whatever the words put there: this token in a text matches every position.
  // It sets the separators too, which each measure keeps out of its values.
  masks[TeraToken::kAnyOne] = ~uint64_t{0};
  return k;
}

int TeraTokenWords::count(const uchar* text, ModelFunc f, int options, int* values,
                          int stride) const {
  if (!text || nwords <= 0) return -1;
  // Each word gets a cursor bit on its first position, and a hit is a cursor meeting a match.
  // "meier" against "meyer" hits positions 0, 1, 3 and 4, a count of 4.
  uint64_t cursor = 1 | (ends << 1), hits = 0, m = 0;
  int e = 0;
  TextReader reader(masks, text, options, false);
  // Reading stops after 64 positions at the latest, so e can be smaller than the text's length.
  while (cursor && e < 64 && reader.next(m)) {
    hits |= cursor & m;
    // A cursor that reaches its separator is removed, or it would run on into the next word.
    cursor = (cursor << 1) & ~ends;
    ++e;
  }
  int best = 0;
  for_each_word(*this, [&](int k, int base, int len) {
    int c = count_in(hits, base, len);
    int v = f ? (len && c ? f(len, c, e) : 0) : c;
    if (values) values[k * stride] = v;
    best = std::max(best, v);
  });
  return best;
}

int TeraTokenWords::lcs(const uchar* text, ModelFunc f, int, int* values, int stride) const {
  return lcs_of(text, f, values, stride, 0);
}

int TeraTokenWords::lcs_of(const uchar* text, ModelFunc f, int* values, int stride,
                           int zero) const {
  if (!text || nwords <= 0) return -1;
  uint64_t v = ends;
  int tokens = 0;
  // Reads byte by byte, so the brackets and members of a group each count as a token.
  for (const uchar* p = text; *p; ++p, ++tokens) {
    uint64_t m = masks[*p];
    if (!m) continue;
    // Each set bit below a separator stands for one more matched position. For "ab", ends is 100:
    // a turns v into 101 and b into 111, which leaves two bits once ends is removed. The separator
    // lends the borrow of the subtraction, so no word disturbs the next, and must be set again
    // after each step.
    v = ((v - (m & ~v)) & (m | v)) | ends;
  }
  v ^= ends;
  int best = 0;
  for_each_word(*this, [&](int k, int base, int len) {
    int l = count_in(v, base, len);
    int value = f ? (l ? f(tokens, l, len) : zero) : l;
    if (values) values[k * stride] = value;
    best = std::max(best, value);
  });
  return best;
}

int TeraTokenWords::leven(const uchar* text, ModelFunc f, int options, int* values,
                          int stride) const {
  return leven_of(text, f, options, values, stride, 0);
}

int TeraTokenWords::leven_of(const uchar* text, ModelFunc f, int options, int* values, int stride,
                             int zero) const {
  // factor_of sends calls without DELETE_SUFFIX back here; both test the same bit, so a call
  // changes over at most once.
  if (options & Opt::DELETE_SUFFIX) return factor_of(text, f, options, values, stride, zero);
  if (!text || nwords <= 0) return -1;
  bool bytewise = options & Opt::NO_GLOB;
  bool del_prefix = options & Opt::DELETE_PREFIX, ins_prefix = options & Opt::INSERT_PREFIX;
  uint64_t w = ~ends;
  // A free word prefix starts with a flat column (vp 0) instead of one rising by 1 per position; a
  // free text prefix keeps the top row flat by leaving c at 0.
  EditStep step{ins_prefix ? 0 : w, 0, w, del_prefix ? 0 : ((1 | (ends << 1)) & w)};
  uint64_t m = 0;
  TextReader reader(masks, text, options, bytewise);
  int n = 0;
  while (reader.next(m)) {
    step(m);
    ++n;
  }
  return edit_values(*this, f, zero, n, values, stride, [&](int base, int len) {
    int dist, match;
    if (options & Opt::INSERT_SUFFIX) {
      dist = best_prefix_distance(step.vp, step.vn, base, len, n);
      match = n - dist;
    } else {
      // a is the fall from the top of the last column, which is n, or 0 with a free text prefix,
      // to its bottom, the distance. "meier" against "meir" has n = 4 and a = 3: the distance is 1
      // and the match 3 + 5 - 4 = 4.
      int a = count_in(step.vn, base, len) - count_in(step.vp, base, len);
      if (!del_prefix) {
        dist = n - a;
        match = a + (ins_prefix ? 0 : std::max(len, n) - n);
      } else {
        dist = -a;
        match = a + (ins_prefix && n < len ? n : len);
      }
    }
    return f ? f(len, match, n) : dist;
  });
}

int TeraTokenWords::factor(const uchar* text, ModelFunc f, int options, int* values,
                           int stride) const {
  return factor_of(text, f, options, values, stride, 0);
}

int TeraTokenWords::factor_of(const uchar* text, ModelFunc f, int options, int* values, int stride,
                              int zero) const {
  if (!(options & Opt::DELETE_SUFFIX)) return leven_of(text, f, options, values, stride, zero);
  if (!text || nwords <= 0) return -1;
  // A lone word on all 64 bits has no separator: its last-row changes are lost.
  if (ends == 0) return -1;
  bool bytewise = options & Opt::NO_GLOB;
  // Sizes the vectors before reading and also bounds the loop; a negative count from alt_len fails
  // the measure.
  int n = text_positions(text, bytewise);
  if (n < 0) return -1;
  std::vector<uint64_t> up(static_cast<size_t>(n) + 1), down(static_cast<size_t>(n) + 1);
  uint64_t w = ~ends;
  EditStep step{w, 0, w, (options & Opt::DELETE_PREFIX) ? 0 : ((1 | (ends << 1)) & w)};
  uint64_t m = 0;
  TextReader reader(masks, text, options, bytewise);
  int i = 0;
  while (i < n && reader.next(m)) {
    step(m);
    // The separators hold the change of each word's last row, that is, of its distance to a match
    // ending at this text position.
    up[static_cast<size_t>(i)] = step.ph & ends;
    down[static_cast<size_t>(i)] = step.mh & ends;
    ++i;
  }
  n = i;
  TeraTableau::cleanse_for_max(n, up.data(), down.data());
  bool ins_suffix = options & Opt::INSERT_SUFFIX;
  return edit_values(*this, f, zero, n, values, stride, [&](int base, int len) {
    uint64_t s = bit(base + len);
    // The last row starts at len, the cost of dropping the whole word, and each fall left after
    // the cleansing lowers it by 1. With len 5 and h 4 the distance is 1.
    int h = 0;
    for (int j = 0; j < n; ++j) h += (down[static_cast<size_t>(j)] & s) != 0;
    if (!ins_suffix) return f ? f(len, h, n) : len - h;
    int p = n - best_prefix_distance(step.vp, step.vn, base, len, n);
    // Puts both alternatives on one scale, the smaller of len and n minus the distance: l for a
    // free text suffix, mm for a free word suffix. With len 3 and n 5, h = 2 gives l = 2 and p = 3
    // gives mm = 1, so the model gets 2.
    int l = len < n ? h : h + n - len;
    int mm = p + (len < n ? len - n : 0);
    return f ? f(len, std::max(l, mm), n) : (l < mm ? n - mm : len - l);
  });
}

// Pairs the n query strings with the words of this list one to one, over a matrix of model costs
// from 0 to 255 with the smaller side as rows. mates[i] receives the word paired with query i, or
// -1 if it has none; values[i] is 255 minus the cost of that pair.
int TeraTokenWords::phrase(int n, const uchar* const* query, int model, int flag, int options,
                           int* mates, int* values) const {
  int a = nwords;
  if (n <= 0 || a <= 0 || !query) return 0;
  // With fewer queries than words the mates are written without a further check, so they are
  // required.
  if (n < a && !mates) return -1;
  ModelFunc fn = TeraEval::get_model_func(model, 1);
  if (!fn) return -1;
  AceAttach at;
  int rows = std::min(a, n), cols = std::max(a, n);
  int** matrix = at.alloc_array<int*>(rows);
  if (!matrix) return ACE_ERROR("at.malloc(matrix,MIN(numWords,nwords))", -1, -1);
  // One block for all cells lets a measure fill a row or a column just by its stride.
  matrix[0] = at.alloc_array<int>(int64_t{n} * a);
  if (!matrix[0]) return ACE_ERROR("at.malloc(matrix[0],nwords*numWords)", -1, -1);
  for (int r = 1; r < rows; ++r) matrix[r] = matrix[0] + int64_t{r} * cols;
  // A cell with nothing to compare is the worst cost, never a free one.
  auto fill = [&](const uchar* text, int* out, int stride) {
    // Only the sign of the result matters here: the costs go straight into the matrix, and a null
    // query string gives -1 and ends the phrase.
    int rc =
        flag ? lcs_of(text, fn, out, stride, 255) : leven_of(text, fn, options, out, stride, 255);
    return rc;
  };
  if (n < a) {
    for (int i = 0; i < n; ++i)
      if (fill(query[i], matrix[i], 1) < 0) return -1;
  } else {
    // The words are the rows here and cols equals n, so query j fills column j: with n = 5 the
    // cost of word 2 goes to cell 2 * 5 + j.
    for (int j = 0; j < n; ++j)
      if (fill(query[j], matrix[0] + j, n) < 0) return -1;
  }
  int* row_mates = at.alloc_array<int>(rows);
  if (!row_mates) return ACE_ERROR("at.malloc(mates)", -1, -1);
  int total = tera_bipartite_match(rows, cols, matrix, row_mates);
  if (n < a) {
    for (int i = 0; i < n; ++i) {
      mates[i] = row_mates[i];
      if (values) values[i] = 255 - matrix[i][row_mates[i]];
    }
  } else {
    // More queries than words leave some unpaired, so the defaults are set before the pairs
    // overwrite them.
    if (mates) std::fill(mates, mates + n, -1);
    if (values) std::fill(values, values + n, 0);
    if (mates)
      for (int k = 0; k < a; ++k) {
        int j = row_mates[k];
        mates[j] = k;
        if (values) values[j] = 255 - matrix[k][j];
      }
  }
  return fn(255 * n, total, 255 * a);
}

TeraWords::TeraWords(int n, const char* const* strings, const TeraMap* map_, bool no_glob)
    : map(map_) {
  std::vector<const uchar*> tokens;
  // Converted strings go in one for one, so word k of the layout is strings[k]; a null array gives
  // no words.
  for (int i = 0; i < n && strings; ++i)
    tokens.push_back(map->convert(strings[i], no_glob, &attach));
  words.build(static_cast<int>(tokens.size()), tokens.data());
}

TeraWords::TeraWords(const char* string, char sep, const TeraMap* map_, bool no_glob) : map(map_) {
  uchar* tokens = map->convert(string, no_glob, &attach);
  if (!tokens) {
    words.build(0, nullptr);
    return;
  }
  // The cut is made on tokens, so every character the map turns into the separator's token splits
  // as well. The cast to unsigned char keeps a byte above 127 from becoming a negative code.
  uint32_t split =
      sep == 0 ? TeraToken::kWordSep : map->get_uni_mapping(static_cast<unsigned char>(sep)) & 0xFF;
  // A separator the map drops cannot occur among the tokens, so the whole string stays one word.
  if (split == 0) {
    const uchar* one[] = {tokens};
    words.build(1, one);
    return;
  }
  char* fields[256];
  int count = strsplit(reinterpret_cast<char*>(tokens), static_cast<char>(split), fields, 256);
  words.build(count, reinterpret_cast<const uchar* const*>(fields));
}

namespace {

// Runs a measure on every chained list, each writing behind the lists before it.
template <class Fn>
int over_lists(const TeraTokenWords& first, int* values, int stride, bool smallest, Fn fn) {
  // offset counts the words of the lists already done: after a list of 3 words, the next one's
  // first value goes to values[3 * stride].
  int best = smallest ? INT_MAX : 0, offset = 0;
  for (const TeraTokenWords* l = &first; l && l->nwords > 0; l = l->next.get()) {
    int v = fn(*l, values ? values + int64_t{offset} * stride : nullptr);
    // One failing list fails the whole measure; values written by earlier lists stay as they are.
    if (v < 0) return -1;
    best = smallest ? std::min(best, v) : std::max(best, v);
    offset += l->nwords;
  }
  return best;
}

}  // namespace

namespace {

// The text converted with no-glob on, then the measure on every chained list.
template <class Fn>
int measure_text(const TeraWords& p, const char* text, int* values, int stride, bool smallest,
                 Fn fn) {
  if (!text || p.words.nwords <= 0) return -1;
  AceAttach local;
  // Converted once for all lists; the tokens live in local, so nothing may keep them after the
  // return.
  const uchar* t = p.map->convert(text, true, &local);
  return over_lists(p.words, values, stride, smallest,
                    [&](const TeraTokenWords& l, int* v) { return fn(l, t, v); });
}

}  // namespace

int TeraWords::leven(const char* text, ModelFunc f, int options, int* values, int stride) const {
  // The token level does not check the combinations itself. Without a model the values are
  // distances, so the smallest over all lists is returned.
  if (TeraWord::validate_options(options) < 0) return -1;
  return measure_text(*this, text, values, stride, f == nullptr,
                      [&](const TeraTokenWords& l, const uchar* t, int* v) {
                        return l.leven(t, f, options, v, stride);
                      });
}

int TeraWords::lcs(const char* text, ModelFunc f, int options, int* values, int stride) const {
  return measure_text(*this, text, values, stride, false,
                      [&](const TeraTokenWords& l, const uchar* t, int* v) {
                        return l.lcs(t, f, options, v, stride);
                      });
}

int TeraWords::count(const char* text, ModelFunc f, int options, int* values, int stride) const {
  return measure_text(*this, text, values, stride, false,
                      [&](const TeraTokenWords& l, const uchar* t, int* v) {
                        return l.count(t, f, options, v, stride);
                      });
}

int TeraWords::phrase(int n, const char* const* query, int model, int flag, int options, int* mates,
                      int* values) const {
  if (n <= 0 || !query) return 0;
  AceAttach local;
  std::vector<const uchar*> tokens;
  for (int i = 0; i < n; ++i) {
    // A null conversion becomes an empty string, since a null would make the whole phrase return
    // -1.
    const uchar* t = map->convert(query[i], true, &local);
    tokens.push_back(t ? t : reinterpret_cast<const uchar*>(""));
  }
  return words.phrase(n, tokens.data(), model, flag, options, mates, values);
}
