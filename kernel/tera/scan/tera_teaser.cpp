/*
 * Shortens a text to a marked excerpt around the places where known match texts occur. Query words
 * and match texts are collected first: each match text is converted to tokens by the map and
 * stored in a trie with its word id, quality and alias flag. `generate` then finds the trie's
 * entries in a text, merges overlapping ranges and either marks up the whole text or builds a cut
 * version with "..." between the pieces. The cutting steps share `marker_len_`, `context_` and
 * `gap_limit_`, all set in `init`, and depend on matches sorted by start.
 */
#include "kernel/tera/scan/tera_teaser.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/measure/tera_word.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/score/tera_eval.h"

namespace {

// Candidate strings may be null or empty; both are replaced by the named constants, so the caller
// can search the result for '|' without a check.
const char* shown(const char* s) {
  if (!s) return kTeraUndefString;
  return *s ? s : kTeraBlankString;
}

// UTF-8 continuation bytes have the form 10xxxxxx, so a cut in front of one would split a
// character.
bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

}  // namespace

// The table is built on the first call and shared by all teasers. Every byte but the ASCII letters
// and digits is a separator, which includes all bytes from 0x80 on and so every byte of a
// multi-byte UTF-8 character.
const unsigned char* TeraTeaser::sep_map() {
  static const auto table = [] {
    struct T {
      unsigned char flags[256];
    } t{};
    for (int c = 0; c < 256; ++c) {
      const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      t.flags[c] = alnum ? 0 : 1;
    }
    return t;
  }();
  return table.flags;
}

TeraTeaser::TeraTeaser(const TeraMap* map, const char* start_marker, const char* end_marker,
                       int max_length)
    : measures_(map, false), trie_(map) {
  init(map, start_marker, end_marker, max_length);
}

// Takes over the map, markers and length limit, but neither query words nor match texts. A null
// `other` gives a teaser without a map, with the default markers and the largest limit.
TeraTeaser::TeraTeaser(const TeraTeaser* other)
    : measures_(other ? other->map_ : nullptr, false), trie_(other ? other->map_ : nullptr) {
  if (other)
    init(other->map_, other->start_marker_, other->end_marker_, other->max_length_);
  else
    init(nullptr, nullptr, nullptr, 0);
}

TeraTeaser::~TeraTeaser() = default;

void TeraTeaser::init(const TeraMap* map, const char* start_marker, const char* end_marker,
                      int max_length) {
  map_ = map;
  start_marker_ = attach(start_marker ? start_marker : "<b>");
  end_marker_ = attach(end_marker ? end_marker : "</b>");
  // Zero, negative and too large limits all become `kMaxLength`, so the context computed below is
  // never negative.
  max_length_ = max_length < 1 || max_length > kMaxLength ? kMaxLength : max_length;
  // Both markers together, as each run of matches pays for the pair: 3 + 4 = 7 bytes for the
  // defaults.
  marker_len_ = static_cast<int>(strlen(start_marker_) + strlen(end_marker_));
  // A short limit leaves a quarter of itself as context; from 60 on the context is 15.
  context_ = max_length_ < 60 ? max_length_ / 4 : 15;
  // Two contexts plus the three dots: with context 15 this is 33. A gap of 32 bytes is shorter
  // whole than cut, since 15 + 3 + 15 already takes 33.
  gap_limit_ = 2 * context_ + 3;
}

// --- Query words -------------------------------------------------------------------------------

int TeraTeaser::add_query_word(const char* word) {
  if (!word) return -1;
  const size_t before = words_.size();
  try {
    words_.push_back(attach(word));
    word_slots_.push_back(measures_.add(words_.back()));
    const int index = static_cast<int>(words_.size()) - 1;
    // The index keeps the first and the last position of a repeated word: adding "a", "b", "a"
    // leaves (0, 2) for "a". Its keys are views into the strings of `words_`, so those must
    // outlive the entries. This is the last step that allocates, so a failure leaves no index
    // entry to take back.
    auto [it, fresh] =
        word_index_.emplace(std::string_view(words_.back()), std::pair(index, index));
    if (!fresh) it->second.second = index;
  } catch (const std::bad_alloc&) {
    // The lists stay in step: what this word added is taken back.
    words_.resize(before);
    word_slots_.resize(before);
    return ACE_ERROR("resize(queryWords, queryWords, queryWordsSpace, old_space)", -1, -1);
  }
  return static_cast<int>(words_.size()) - 1;
}

int TeraTeaser::find_query_word(const char* word, bool last) const {
  if (!word) return -1;
  const auto it = word_index_.find(std::string_view(word));
  if (it == word_index_.end()) return -1;
  return last ? it->second.second : it->second.first;
}

int TeraTeaser::set_query_words(int n, const char** words) {
  words_.clear();
  word_slots_.clear();
  word_index_.clear();
  measures_.reset(map_, false);
  for (int i = 0; i < n && words; ++i) {
    // A null entry is added as an empty word rather than skipped, so the words after it keep the
    // positions they have in the caller's array.
    const char* w = words[i] ? words[i] : "";
    add_query_word(map_ ? map_->normalize(w, false, this) : w);
  }
  return n;
}

// Looks the word up in its normalized form and adds it when unknown, so spellings that normalize
// alike share one id. Of a repeated word the first position is returned.
int TeraTeaser::get_query_word_id(const char* word) {
  if (!word) return -1;
  AceAttach scratch;
  const char* norm = map_ ? map_->normalize(word, false, &scratch) : word;
  if (!norm) return -1;
  const int known = find_query_word(norm, false);
  return known >= 0 ? known : add_query_word(norm);
}

const char* TeraTeaser::get_query_word(int index) const {
  return index >= 0 && index < num_query_words() ? words_[index] : "";
}

int TeraTeaser::get_quality(const char* text, int word_id) const {
  if (word_id < 0 || word_id >= num_query_words() || !text) return 0;
  // A word id is a position in `words_`; the measures have their own numbering, which
  // `word_slots_` translates.
  const TeraWord* word = measures_.get(word_slots_[static_cast<size_t>(word_id)]);
  if (!word) return 0;
  const int q = word->leven(text, TeraEval::get_model_func(TeraEval::QUERY, 0),
                            TeraWordOption::NO_GLOB | TeraWordOption::TRANSPOSE);
  return std::max(q, 0);
}

// --- Match texts -------------------------------------------------------------------------------

int TeraTeaser::add_match(const char* text, int word_id, int quality, bool alias) {
  if (!text || !map_) return 0;
  // A negative quality means none was given and passes this filter; only known low qualities are
  // turned away.
  if (quality >= 0 && quality < kMinQuality) return 0;
  AceAttach scratch;
  const unsigned char* tokens = map_->convert(text, true, &scratch);
  if (!tokens || !*tokens) return 0;
  bool fresh = false;
  // The token string is the key, so texts that convert to the same tokens share one entry and
  // compete for it by quality.
  MatchValue* value = trie_.get(tokens, &fresh);
  if (fresh) {
    value->set(word_id, alias, quality);
    return 1;
  }
  // An alias text without a quality counts as a perfect one.
  const int q = quality == -1 && alias ? 255 : quality;
  // Only a strictly better quality replaces the entry, word id included; on a tie the earlier word
  // keeps it. An alias without quality arrives here as 255 and so replaces an entry of 200.
  if (value->quality < q) value->set(word_id, alias, q);
  return 0;
}

int TeraTeaser::add_query_matches(int n, const char** texts, const char* word, int quality) {
  if (!word || !*word) return 0;
  TimerScope timer("Teaser add matches");
  const int id = get_query_word_id(word);
  int added = 0;
  for (int i = 0; i < n && texts; ++i) added += add_match(texts[i], id, quality, false);
  return added;
}

int TeraTeaser::add_result_matches(const TeraResult* result, bool with_alias, int quality_bound) {
  if (!result) return 0;
  TimerScope timer("Teaser add matches");
  const int id = get_query_word_id(result->query_string ? result->query_string : "");
  int added = 0;
  // Groups below the bound are skipped rather than ending the loop, so the list need not be sorted
  // by quality.
  for (const TeraCandGroup* g = result->groups; g; g = g->next) {
    // The groups at or above the bound: the best matches are the ones to show.
    if (g->qual < quality_bound) continue;
    for (const TeraCand* c = g->cands; c; c = c->next) {
      const char* s = shown(c->string);
      // A candidate may read "alias|text". From "bill|william", "william" is added as an ordinary
      // match and "bill", if aliases are wanted, as an alias one; without a bar the whole string
      // is the match.
      const char* bar = strchr(s, '|');
      added += add_match(bar ? bar + 1 : s, id, g->qual, false);
      if (bar && with_alias) {
        const std::string alias(s, bar);
        added += add_match(alias.c_str(), id, g->qual, true);
      }
    }
  }
  return added;
}

int TeraTeaser::add_graph_matches(const TeraScanGraph* graph, bool with_alias, int quality_bound) {
  if (!graph || graph->get_num_nodes() < 2) return 0;
  // Edges are read from every node but the last, and those without a result are passed over.
  // Success is 0, not the number of texts added.
  for (int i = 0; i + 1 < graph->get_num_nodes(); ++i) {
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      const TeraResult* result = e->get_result();
      if (result && add_result_matches(result, with_alias, quality_bound) < 0)
        return ACE_ERROR("add_result_matches(result, with_alias != 0, min_val)", -1, -1);
    }
  }
  return 0;
}

// --- Finding and building ----------------------------------------------------------------------

std::vector<TeraTeaser::Match> TeraTeaser::find_matches(const char* text, bool no_start_separators,
                                                        bool no_end_separators) const {
  AceAttach scratch;
  const unsigned char* seps = sep_map();
  int count = 0;
  Trie::Match* list = trie_.localize(text, &scratch, no_start_separators ? nullptr : seps,
                                     no_end_separators ? nullptr : seps, &count);
  std::vector<Match> out;
  out.reserve(count);
  // The values are copied out of the trie, so later steps may change a match's quality without
  // touching the stored entry. The reversal puts the matches in text order, which `merge_matches`
  // needs because it compares each one only with the last merged range.
  for (Trie::Match* m = list; m; m = m->next) out.push_back({*m->value, m->start, m->end});
  std::reverse(out.begin(), out.end());
  return out;
}

// Ranges are half-open and touching ones merge too: [0,5) with quality 200 and [5,9) with 255
// become [0,9) with 255. The merged range carries the word of the later match and the best
// quality.
void TeraTeaser::merge_matches(std::vector<Match>* matches) {
  std::vector<Match> merged;
  for (const Match& m : *matches) {
    if (!merged.empty() && m.start <= merged.back().end) {
      Match& cur = merged.back();
      cur.end = std::max(cur.end, m.end);
      cur.value.word = m.value.word;
      cur.value.quality = std::max(cur.value.quality, m.value.quality);
    } else {
      merged.push_back(m);
    }
  }
  *matches = std::move(merged);
}

// Used for the start of a context, while `char_start_back` serves its end. Both move inwards, so a
// partial character is dropped and the piece only gets shorter, never longer than the room checked
// for it.
int TeraTeaser::char_start_forward(const char* text, int at, int end) const {
  if (map_ && map_->is_utf8())
    while (at < end && is_continuation(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

int TeraTeaser::char_start_back(const char* text, int at, int floor) const {
  if (map_ && map_->is_utf8())
    while (at > floor && is_continuation(static_cast<unsigned char>(text[at]))) --at;
  return at;
}

// Each match costs its length, the markers and its gap to the one before (to the text start
// for the first), the gaps capped; the tail costs the rest when below `tail_below`, else
// `tail_cap`. `*fitting`: the leading matches whose running cost stays below `limit`.
int TeraTeaser::estimate(const std::vector<Match>& matches, int text_length, int first_cap,
                         int later_cap, int tail_below, int tail_cap, int limit,
                         int* fitting) const {
  // Example with context 15 and 7 marker bytes: one match at [500,505) in a text of 1000 costs 5 +
  // 7 + 18 for itself and 18 for the tail, 48 in all. The sum is kept in 64 bits and capped on
  // return so that many matches cannot overflow an int.
  long long cost = 0;
  int fit = 0;
  int prev_end = 0;
  for (size_t i = 0; i < matches.size(); ++i) {
    const Match& m = matches[i];
    const int gap = i == 0 ? std::min(m.start, first_cap) : std::min(m.start - prev_end, later_cap);
    cost += (m.end - m.start) + marker_len_ + gap;
    // Counts only an unbroken run from the first match on. The tail is not yet in the cost here,
    // so the count says how many matches fit, not whether the text after them does.
    if (cost < limit && fit == static_cast<int>(i)) fit = static_cast<int>(i) + 1;
    prev_end = m.end;
  }
  const int rest = text_length - prev_end;
  cost += rest < tail_below ? rest : tail_cap;
  if (fitting) *fitting = fit;
  return static_cast<int>(std::min<long long>(cost, 1 << 30));
}

int TeraTeaser::count_len(const std::vector<Match>& matches, int text_length, int context,
                          int max_length, int* fitting) const {
  return estimate(matches, text_length, context + 3, 2 * context + 3, context, context + 3,
                  max_length, fitting);
}

const char* TeraTeaser::build_marked(const char* text, const std::vector<Match>& matches,
                                     AceAttach* arena) const {
  std::string out;
  int at = 0;
  for (size_t i = 0; i < matches.size();) {
    const int start = matches[i].start;
    int end = matches[i].end;
    // A run of overlapping or touching matches gets one pair of markers.
    for (++i; i < matches.size() && matches[i].start <= end; ++i)
      end = std::max(end, matches[i].end);
    out.append(text + at, start - at);
    out += start_marker_;
    out.append(text + start, end - start);
    out += end_marker_;
    at = end;
  }
  out += text + at;
  return arena->attach(out.c_str(), static_cast<int64_t>(out.size()));
}

// 1. A word shown once already gives way first, unless perfect. 2./3. The estimate fitted
// under the limit: the words given way dropped (the first match stays), then the matches past
// those that fit. Returns the estimate of what is left.
int TeraTeaser::fit_matches(std::vector<Match>* matches, int text_length, int length) const {
  const int M = length;
  const int C = context_;
  const int L = text_length;
  uint64_t seen = 0;
  for (Match& m : *matches) {
    // One bit per word id modulo 64, so ids 1 and 65 share a bit. Quality 0 is only a mark here;
    // the match is dropped below, and only if the estimate exceeds the limit.
    const uint64_t bit = uint64_t{1} << (static_cast<unsigned>(m.value.word) % 64);
    if ((seen & bit) && m.value.quality != 255) m.value.quality = 0;
    seen |= bit;
  }
  int fitting = 0;
  int cost = count_len(*matches, L, C, M, &fitting);
  if (cost > M && matches->size() > 1) {
    std::vector<Match> kept{matches->front()};
    for (size_t i = 1; i < matches->size(); ++i)
      if ((*matches)[i].value.quality != 0) kept.push_back((*matches)[i]);
    *matches = std::move(kept);
    cost = count_len(*matches, L, C, M, &fitting);
    if (cost > M) {
      // `fitting` must come from the recount of the kept list, not from the first estimate. At
      // least one match stays, even if it alone is over the limit.
      matches->resize(std::max(fitting, 1));
      cost = count_len(*matches, L, C, M, &fitting);
    }
  }
  return cost;
}

// 4. Spare room widens the context.
int TeraTeaser::widened_context(const std::vector<Match>& matches, int text_length, int cost,
                                int length) const {
  const int M = length;
  // Below 6 spare bytes there is nothing worth sharing out, and the normal context stays.
  if (M - cost < 6) return context_;
  int x = context_;
  // The cost stops growing once every gap is shown whole: stop there too.
  for (; x <= text_length + 8; ++x) {
    int unused = 0;
    // These are the caps `count_len` would use for a context of x + 2, so each round prices one
    // byte more than the x + 1 returned. With the match at [500,505) of 1000 bytes, 7 marker bytes
    // and a limit of 120, the estimate is 22 + 2x; the loop stops at x = 47 and the context
    // becomes 48.
    const int grown = estimate(matches, text_length, x + 5, 2 * x + 7, x + 2, x + 5, M, &unused);
    if (M - grown < 6) break;
  }
  return x + 1;
}

// 5. The text before match `m` (from the text's start for the first, else from the end of the
// previous match at `prev_end`), cut to `c` bytes of context either side of a long gap; every
// step checks the room left under `length` first. False when the room ends here.
bool TeraTeaser::write_before(const char* text, const Match& m, bool first, int prev_end, int c,
                              int length, std::string* out) const {
  auto room = [&](long long n) { return static_cast<long long>(out->size()) + n <= length; };
  if (first) {
    // Up to c + 3 bytes the dots and a context would take as much space as the text itself, so it
    // is copied whole. Without room the lead is left out but the result is still true: the match
    // itself may yet fit.
    if (m.start <= c + 3) {
      if (room(m.start)) out->append(text, m.start);
    } else {
      const int from = char_start_forward(text, m.start - c, m.start);
      if (room(3 + m.start - from)) {
        *out += "...";
        out->append(text + from, m.start - from);
      }
    }
    return true;
  }
  const int gap = m.start - prev_end;
  if (gap < gap_limit_) {
    if (room(gap)) {
      out->append(text + prev_end, gap);
      return true;
    }
    *out += "...";
    return false;
  }
  // From here on a false result means "..." has already been written, so the caller must stop
  // without adding its own.
  if (!room(c + 3)) {
    *out += "...";
    return false;
  }
  const int to = char_start_back(text, std::min(prev_end + c, m.start), prev_end);
  out->append(text + prev_end, to - prev_end);
  *out += "...";
  if (!room(c)) return false;
  const int from = char_start_forward(text, m.start - c, m.start);
  out->append(text + from, m.start - from);
  return true;
}

// 6. The rest of the text after the last match, whole when there is room, else cut with
// "...".
void TeraTeaser::write_rest(const char* text, int text_length, int prev_end, int c, int length,
                            std::string* out) const {
  const int rest = text_length - prev_end;
  const long long left = length - static_cast<long long>(out->size());
  if (static_cast<long long>(out->size()) + rest <= length) {
    out->append(text + prev_end, rest);
  } else if (left < c) {
    *out += "...";
  } else {
    // Three bytes are held back for the dots. In the example above 63 bytes are written, 57 are
    // left, 54 go to text and the total is 120.
    const int n = static_cast<int>(std::max<long long>(left - 3, 0));
    const int to = char_start_back(text, prev_end + n, prev_end);
    out->append(text + prev_end, to - prev_end);
    *out += "...";
  }
}

const char* TeraTeaser::build_merged(const char* text, std::vector<Match> matches, AceAttach* arena,
                                     int length) const {
  const int M = length;
  const int L = static_cast<int>(strlen(text));
  const int cost = fit_matches(&matches, L, M);
  const int c = widened_context(matches, L, cost, M);
  std::string out;
  out.reserve(static_cast<size_t>(M) + 10);
  const int K = marker_len_;
  int prev_end = 0;
  bool ended = false;
  for (size_t i = 0; i < matches.size() && !ended; ++i) {
    const Match& m = matches[i];
    if (!write_before(text, m, i == 0, prev_end, c, M, &out)) {
      ended = true;
      break;
    }
    // Tests both markers and the match together before writing any of them, so an opening marker
    // never stands without its closing one.
    if (static_cast<long long>(out.size()) + (K + (m.end - m.start)) > M) {
      out += "...";
      ended = true;
      break;
    }
    out += start_marker_;
    out.append(text + m.start, m.end - m.start);
    out += end_marker_;
    prev_end = m.end;
  }
  // Once the output was ended early it already closes with "...", and the text after `prev_end`
  // must not follow it.
  if (!ended) write_rest(text, L, prev_end, c, M, &out);
  return arena->attach(out.c_str(), static_cast<int64_t>(out.size()));
}

const char* TeraTeaser::clip(const char* text, AceAttach* arena, int length) const {
  if (!text || !arena) return nullptr;
  const int len = static_cast<int>(strlen(text));
  if (len < length) return arena->attach(text, len);
  int cut = std::max(length, 0);
  // The byte at `cut` is the first one dropped; if it continues a character, the cut moves back to
  // that character's start and drops it whole.
  cut = char_start_back(text, cut, 0);
  std::string out(text, cut);
  out += "...";
  return arena->attach(out.c_str(), static_cast<int64_t>(out.size()));
}

const char* TeraTeaser::generate(const char* text, AceAttach* arena, bool no_start_separators,
                                 bool no_end_separators, int length) const {
  if (!text || !arena) return nullptr;
  // -1 asks for the teaser's own limit, which is also the upper bound; 0 and other negative
  // lengths count as 1.
  const int limit = length == -1 || length > max_length_ ? max_length_ : std::max(length, 1);
  const int len = static_cast<int>(strlen(text));
  if (len == 0) return arena->attach(text, 0);
  if (!start_marker_ || !*start_marker_)
    return len <= limit ? arena->attach(text, len) : clip(text, arena, limit);
  // This asks whether any match text was ever stored, not whether one occurs in this text. With an
  // empty trie the query words' own measures look for the places to show; with a filled one, a
  // text without hits is returned unmarked, clipped if too long.
  if (num_matches() == 0) {
    std::vector<const TeraWord*> words;
    words.reserve(word_slots_.size());
    for (const int slot : word_slots_) words.push_back(measures_.get(slot));
    const char* t = TeraWord::generate_teaser(text, static_cast<int>(words.size()), words.data(),
                                              map_, start_marker_, end_marker_, limit, 10, arena);
    return t ? t : clip(text, arena, limit);
  }
  std::vector<Match> matches = find_matches(text, no_start_separators, no_end_separators);
  if (matches.empty()) return len <= limit ? arena->attach(text, len) : clip(text, arena, limit);
  // Merging has to come before the length test, which charges one marker pair per remaining run:
  // 100 bytes with two runs and 7 marker bytes need 114.
  merge_matches(&matches);
  // The whole text with its markers must fit, not the text alone: the output stays within
  // the limit for any number of runs.
  if (len + static_cast<long long>(matches.size()) * marker_len_ <= limit)
    return build_marked(text, matches, arena);
  return build_merged(text, std::move(matches), arena, limit);
}
