/*
 * Compares a stored text with others by turning both into token strings through one map and
 * passing these to the token-level measures of word. The constructors convert and keep the stored
 * side; the methods convert their argument for the call, into a LocalText when just a number is
 * wanted and into an arena when the result must live on. The static cmp and mcmp build short-lived
 * TeraWord objects and go through the same methods. The map is held by pointer, so it must outlive
 * the object.
 */
#include "kernel/tera/measure/tera_word.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_timer.h"
#include "kernel/tera/text/tera_base.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"
#include "kernel/tera/text/tera_token.h"

namespace {

using uchar = unsigned char;
using Opt = TeraWordOption;

bool no_glob_of(int options) {
  return (options & Opt::NO_GLOB) != 0;
}

// A text converted for one measure. Ordinary words fit the stack buffer, so the hot measures
// allocate nothing; a longer text is converted again into a heap arena of its own.
class LocalText {
 public:
  LocalText(const TeraMap* map, const char* text, bool no_glob) {
    if (!text) return;
    // A count of 255 may mean a full buffer rather than the end of the text, so the stack copy is
    // used up to 254 tokens. tokens() may point into this object, so it is valid only while the
    // LocalText lives; it is null for a null text.
    int n = map->convert(text, stack_, kStack, no_glob);
    tokens_ = n < kStack - 1 ? stack_ : map->convert(text, no_glob, &heap_);
  }
  const uchar* tokens() const { return tokens_; }

 private:
  static constexpr int kStack = 256;
  uchar stack_[kStack];
  AceAttach heap_;
  const uchar* tokens_ = nullptr;
};

// Positions and words of a scan text: a group counts once, 253 ends a word, 255 takes no
// position. -1 for an empty or open group, which the scan must not read.
int scan_bounds(const uchar* tokens, std::vector<int>& bounds) {
  // Two tokens, a separator, a group and one more token give the bounds 2 and 4 and the result 4.
  // A trailing separator repeats the last bound; an empty text gives 0 and no bounds.
  int positions = 0;
  bool any = false;
  for (const uchar* p = tokens; *p; ++p) {
    any = true;
    if (*p == TeraToken::kWordSep) {
      bounds.push_back(positions);
    } else if (*p == TeraToken::kAnySeq) {
    } else if (*p == TeraToken::kAltOpen) {
      const uchar* q = p + 1;
      while (*q && *q != TeraToken::kAltClose) ++q;
      if (!*q || q == p + 1) return -1;
      p = q;
      ++positions;
    } else if (*p == TeraToken::kAltClose) {
      return -1;
    } else {
      ++positions;
    }
  }
  if (any) bounds.push_back(positions);
  return positions;
}

char* empty_string(AceAttach* arena) {
  return arena ? arena->attach("") : nullptr;
}

}  // namespace

TeraWord::TeraWord(const char* text, const TeraMap* map_, bool no_glob) : map(map_) {
  try {
    tokens = map->convert(text, no_glob, &attach);
    word.build(tokens);
  } catch (...) {
    // The destructor of TeraWord does not run when its constructor throws, so the converted tokens
    // are released before the exception goes on.
    attach.release();
    throw;
  }
}

// Joins the values into one token string with a separator between neighbours. A null conversion
// becomes an empty part that keeps its separator, so later parts stay in place; null values give
// an empty string.
TeraWord::TeraWord(int n, const char* const* values, const TeraMap* map_, bool no_glob)
    : map(map_) {
  try {
    AceAttach scratch;
    std::vector<const uchar*> parts;
    int64_t bytes = 1;
    for (int i = 0; i < n && values; ++i) {
      const uchar* t = map->convert(values[i], no_glob, &scratch);
      if (!t) t = reinterpret_cast<const uchar*>("");
      parts.push_back(t);
      // One byte more per part leaves room for separators and the terminator: parts of 3 and 2
      // tokens give 1 + 4 + 3 = 8 bytes, of which 7 are used.
      bytes += static_cast<int64_t>(std::strlen(reinterpret_cast<const char*>(t))) + 1;
    }
    tokens = static_cast<uchar*>(attach.alloc(bytes));
    uchar* p = tokens;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) *p++ = TeraToken::kWordSep;
      size_t len = std::strlen(reinterpret_cast<const char*>(parts[i]));
      std::memcpy(p, parts[i], len);
      p += len;
    }
    *p = 0;
    word.build(tokens);
  } catch (...) {
    attach.release();
    throw;
  }
}

// Two pairs are refused: INSERT_PREFIX with DELETE_SUFFIX, and INSERT_SUFFIX with DELETE_PREFIX.
// DELETE_PREFIX with DELETE_SUFFIX, as mcmp sets them, passes.
int TeraWord::validate_options(int options) {
  const int a = Opt::INSERT_PREFIX | Opt::DELETE_SUFFIX;
  const int b = Opt::INSERT_SUFFIX | Opt::DELETE_PREFIX;
  return (options & a) == a || (options & b) == b ? -1 : 0;
}

int TeraWord::leven(const char* text, ModelFunc f, int options) const {
  LocalText t(map, text, no_glob_of(options));
  if (validate_options(options) < 0) return -1;
  return word.leven(t.tokens(), f, options);
}

// Unlike leven, the generated methods do not check the option pairs. call expands inside the body,
// so it can name t, f and options; lcs, biseq and app_count take nothing from options but NO_GLOB.
#define TERA_WORD_MEASURE(name, call)                                    \
  int TeraWord::name(const char* text, ModelFunc f, int options) const { \
    LocalText t(map, text, no_glob_of(options));                         \
    return word.call;                                                    \
  }
TERA_WORD_MEASURE(half_lev, half_lev(t.tokens(), f, options))
TERA_WORD_MEASURE(subset, subset(t.tokens(), f, options))
TERA_WORD_MEASURE(superset, superset(t.tokens(), f, options))
TERA_WORD_MEASURE(subword, subword(t.tokens(), f, options))
TERA_WORD_MEASURE(count, count(t.tokens(), f, options))
TERA_WORD_MEASURE(bigrams, bigrams(t.tokens(), f, options))
TERA_WORD_MEASURE(lcs, lcs(t.tokens(), f))
TERA_WORD_MEASURE(biseq, biseq(t.tokens(), f))
TERA_WORD_MEASURE(app_count, app_count(t.tokens(), f))
#undef TERA_WORD_MEASURE

int TeraWord::match(const char* text, int options) const {
  LocalText t(map, text, no_glob_of(options));
  return word.match(t.tokens());
}

int TeraWord::wildcard(const char* text, int options) const {
  LocalText t(map, text, no_glob_of(options));
  return word.wildcard(t.tokens());
}

// The lengths pick the direction: a word of 5 positions against a text of 8 goes to superset,
// while 8 against 5, or equal lengths, goes to subset.
int TeraWord::blockedit(const char* text, ModelFunc f, int options) const {
  LocalText t(map, text, no_glob_of(options));
  if (!t.tokens()) return -1;
  if (length() < TeraToken::alt_len(t.tokens())) return word.superset(t.tokens(), f, options);
  return word.subset(t.tokens(), f, options);
}

int TeraWord::scan(const char* text, ModelFunc f, int options) const {
  LocalText t(map, text, no_glob_of(options));
  if (!t.tokens()) return -1;
  std::vector<int> bounds;
  int n = scan_bounds(t.tokens(), bounds);
  if (n < 0) return -1;
  int start = 0, end = 0;
  return word.scan(t.tokens(), f, options, n, bounds.data(), start, end);
}

// Scans for a stretch, cuts the token copy down to it and localizes the word in that piece alone.
// The copy must be writable, because the terminator is put into it, so a LocalText would not do.
const char* TeraWord::scan_mark(const char* text, int options, AceAttach* arena) const {
  if (!arena) return nullptr;
  if (!text) return empty_string(arena);
  uchar* copy = map->convert(text, no_glob_of(options), arena);
  std::vector<int> bounds;
  int n = scan_bounds(copy, bounds);
  if (n < 0) return empty_string(arena);
  int start = 0, end = 0;
  if (word.scan(copy, nullptr, options, n, bounds.data(), start, end) < 0)
    return empty_string(arena);
  uchar* from = get_pos(copy, start);
  // The stretch starts at its first position, not at the separator in front of it.
  while (from && (*from == TeraToken::kWordSep || *from == TeraToken::kAnySeq)) ++from;
  uchar* to = from ? get_pos(from, end - start) : nullptr;
  if (!to) return empty_string(arena);
  *to = 0;
  TeraWordResult local;
  if (word.localize(from, options | Opt::EDIT_SEQ, &local) < 0 || !local.edit_seq)
    return empty_string(arena);
  // edit_seq belongs to local.attach, which ends with local, so the arena has to take it over
  // before the return.
  arena->acquire(&local.attach);
  return local.edit_seq;
}

int TeraWord::sequence(const char* text, ModelFunc f, int options, char** display,
                       AceAttach* arena) const {
  LocalText t(map, text, no_glob_of(options));
  if (!t.tokens()) return -1;
  if (TeraToken::alt_len(t.tokens()) <= 0 || length() <= 0) {
    if (display) *display = empty_string(arena);
    return 0;
  }
  int value = word.sequence(t.tokens(), f, options, display, arena);
  if ((options & Opt::TABLEAU) && display && *display) {
    // The slots of the display name the text's characters, not its tokens.
    const uchar* next = t.tokens();
    char* p = *display;
    char utf[8];
    while (*p && *next) {
      if (*p != '_') {
        ++p;
        continue;
      }
      // A slot is four bytes wide and takes the UTF-8 form of the next token. A one-byte letter
      // overwrites the first byte and leaves the other three, yet p moves on by four, so written
      // bytes are not read as a new slot. The minimum with strlen keeps the copy inside the string
      // when fewer than four bytes remain.
      size_t slot = std::min<size_t>(4, std::strlen(p));
      int len = map->token2utf(*next++, utf);
      std::memcpy(p, utf, std::min<size_t>(static_cast<size_t>(std::max(len, 0)), slot));
      p += slot;
    }
  }
  return value;
}

int TeraWord::localize(const char* text, int options, TeraWordResult* result) const {
  if (!result) return -1;
  // Converted into the result's own arena, so the tokens live as long as the result.
  const uchar* tokens = map->convert(text, no_glob_of(options), &result->attach);
  if (validate_options(options) < 0) return -1;
  // A failure of the token level is reported as such, never as a localisation.
  if (word.localize(tokens, options, result) < 0) return -1;
  // Has to follow word.localize, which fills delete_prefix and delete_suffix, the positions at
  // which the original text is cut in three.
  if (options & Opt::DECOMPOSE) {
    map->cut(text, result->delete_prefix, result->delete_suffix, &result->attach,
             &result->input_prefix, &result->input_match, &result->input_suffix,
             (options & Opt::INCL_UNMAP) != 0);
  }
  return 0;
}

const char* TeraWord::leven_mark(const char* text, int options, AceAttach* arena) const {
  if (!arena) return nullptr;
  if (validate_options(options) < 0) return empty_string(arena);
  TeraWordResult local;
  // Converted into local rather than arena, so a failed call adds no tokens to the caller's arena.
  const uchar* tokens = map->convert(text, no_glob_of(options), &local.attach);
  if (word.localize(tokens, options | Opt::EDIT_SEQ, &local) < 0 || !local.edit_seq)
    return empty_string(arena);
  arena->acquire(&local.attach);
  return local.edit_seq;
}

const char* TeraWord::count_mark(const char* text, int options, AceAttach* arena) const {
  if (!arena) return nullptr;
  return word.count_mark(map->convert(text, no_glob_of(options), arena), options, arena);
}

const char* TeraWord::lcs_mark(const char* text, int options, AceAttach* arena) const {
  if (!arena) return nullptr;
  return word.lcs_mark(map->convert(text, no_glob_of(options), arena), arena);
}

const char* TeraWord::subset_mark(const char* text, int options, AceAttach* arena) const {
  if (!arena) return nullptr;
  return word.subset_mark(map->convert(text, no_glob_of(options), arena), options, arena);
}

const char* TeraWord::subword_mark(const char* text, int options, AceAttach* arena) const {
  if (!arena) return nullptr;
  if (!text) return empty_string(arena);
  const uchar* tokens = map->convert(text, no_glob_of(options), arena);
  int start = 0, end = 0;
  const char* marks = nullptr;
  if (word.wordMatch(tokens, &start, &end, options, &marks, arena) < 0 || !marks)
    return empty_string(arena);
  return marks;
}

// An empty side gives 0 with start and end at 0; when a check here returns -1, both are left as
// they were.
int TeraWord::wordMatch(const char* text, int* start, int* end, int options, const char** edit,
                        AceAttach* arena) const {
  if (!start || !end) return -1;
  const uchar* tokens = map->convert(text, no_glob_of(options), arena);
  if (!tokens) return -1;
  if (TeraToken::alt_len(tokens) <= 0 || length() <= 0) {
    *start = *end = 0;
    if (edit) *edit = empty_string(arena);
    return 0;
  }
  return word.wordMatch(tokens, start, end, options, edit, arena);
}

int TeraWord::cut(const char* text, int start, int end, int options, AceAttach* arena,
                  char** prefix, char** match, char** suffix) const {
  return map->cut(text, start, end, arena, prefix, match, suffix, (options & Opt::INCL_UNMAP) != 0);
}

unsigned char* TeraWord::get_pos(unsigned char* tokens, int n) {
  return TeraMap::get_pos(tokens, n);
}

// A text with groups goes to the word side, and groups in both give -1. Without groups the texts
// are swapped only if a has more than 32 positions and b is shorter: 40 against 10 swaps, 30
// against 10 and 40 against 50 do not.
int TeraWord::cmp(const char* a, const char* b, const TeraMap* map, int model, int options) {
  if (!a || !b || !*a || !*b || !map) return 0;
  bool ng = no_glob_of(options);
  int alt_a = map->alt_len(a, ng), alt_b = map->alt_len(b, ng);
  bool groups_a = alt_a != map->tok_len(a, ng), groups_b = alt_b != map->tok_len(b, ng);
  if (groups_a && groups_b) return -1;
  bool swap = (groups_b && !groups_a) || (!groups_a && !groups_b && alt_a > 32 && alt_b < alt_a);
  if (swap) {
    std::swap(a, b);
    // The model changes along with the texts, or it would be computed with their roles reversed.
    model = TeraEval::get_swap_model(model);
  }
  TeraWord w(a, map, ng);
  return w.leven(b, TeraEval::get_model_func(model, 0), options);
}

// Splits the query at blanks and localizes each part in the text by itself. Plain parts raise
// cover, which holds one score per text position, parts marked with a minus add to negative, and f
// turns the balance into the result.
int TeraWord::mcmp(const char* query, const char* text, const TeraMap* map, int model,
                   int options) {
  if (!query || !text || !map) return 0;
  ModelFunc f = TeraEval::get_model_func(model, 0);
  ModelFunc g = TeraEval::get_model_func(TeraEval::ENTRY, 0);
  if (!f || !g) return -1;
  AceAttach at;
  char* parts[256];
  int count = tera_decompose(query, parts, 256, ' ', true, false, true, &at);
  // Parts start with a blank, so the text gets one too; without it the first word would lack the
  // blank that such a part looks for.
  std::string prefixed = " ";
  prefixed += text;
  bool ng = no_glob_of(options);
  int len = map->alt_len(prefixed.c_str(), ng);
  if (len < 0) return -1;
  int* cover = at.calloc_array<int>(std::max(len, 1));
  if (!cover) return ACE_ERROR("at.calloc(cover, comp_len)", -1, -1);
  int64_t negative = 0;
  int64_t query_len = 0;
  for (int i = 0; i < count; ++i) {
    char* part = parts[i];
    if (!part || !part[0]) continue;
    bool minus = part[1] == '-';
    // The sign goes; the part keeps its one leading blank.
    if (part[1] == '-' || part[1] == '+') {
      part[1] = ' ';
      ++part;
    }
    // The part " -*foo" has become " *foo" by now; the star drops itself and the blank, leaving
    // "foo", which is no longer tied to the start of a word.
    const char* w_text = part[1] == '*' ? part + 2 : part;
    TeraWord w(w_text, map, ng);
    int n = w.length();
    // Added before the match is tried, so a part that is not found still lengthens the query
    // passed to f.
    if (!minus) query_len += n;
    TeraWordResult r;
    if (w.localize(prefixed.c_str(), options | Opt::DELETE_PREFIX | Opt::DELETE_SUFFIX, &r) < 0 ||
        r.raw_value == 0)
      continue;
    int from = std::max(r.delete_prefix, 0), to = std::min(r.delete_suffix, len);
    int h = g(n, r.raw_value, r.delete_suffix - r.delete_prefix);
    if (minus) {
      negative += int64_t{h} * (r.delete_suffix - r.delete_prefix);
    } else {
      // Overlapping parts do not add up: where scores of 200 and 120 meet, the position keeps 200.
      // A minus part instead takes off its score times its span, so 100 over 3 positions costs
      // 300.
      for (int k = from; k < to; ++k) cover[k] = std::max(cover[k], h);
    }
  }
  int64_t sum = -negative;
  for (int k = 0; k < len; ++k) sum += cover[k];
  if (sum <= 0) return 0;
  // The lengths are scaled by 255 to match sum, which adds up one score per position: 4 positions
  // at 255 make 1020 = 255 * 4.
  return f(static_cast<int>(255 * query_len), static_cast<int>(sum), 255 * len);
}

int TeraWord::measure_speed() {
  constexpr int kRounds = 150, kDropped = 25;
  TeraMapConfig config("utf-8");
  std::unique_ptr<TeraMap> map(config.compile());
  const ModelFunc f = TeraEval::get_model_func(TeraEval::REDUNDANT, 0);
  AceTimer timer(0, "unknown");
  std::vector<double> seconds;
  seconds.reserve(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    timer.start();
    auto w = std::make_unique<TeraWord>("khrqlkhlwrkrwgajjlkfdjhgsklafhk", map.get(), false);
    w->leven("kjerhklahdfklshalsadhfkjsklfkak", f, Opt::TRANSPOSE);
    timer.stop();
    // The timer's correction for its own cost can take a very short round below zero.
    seconds.push_back(std::max(0.0, timer.get_sec()));
    timer.reset();
    // Destroyed after the timer has stopped, so freeing the word is not timed.
    w.reset();
  }
  std::sort(seconds.begin(), seconds.end());
  double sum = 0;
  for (int i = kDropped; i < kRounds - kDropped; ++i) sum += seconds[i];
  // A clock too coarse for the rounds would leave nothing to divide by: count one tic.
  const double tic = 1.0 / static_cast<double>(AceTimer::get_tics_per_second(0));
  return static_cast<int>(0.618 / std::max(sum, tic));
}
