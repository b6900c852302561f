/*
 * Scores queries of several words against numbered records by sweeping over the hit lists of their
 * words. Candidates on the edges of a scan graph become iterators that raise start and end events;
 * a heap orders these events, and the sweep cuts the record numbers into half-open intervals with
 * a constant set of matching rows. Intervals are trimmed against the minimum quality and scored
 * heaviest first with MultiQuery's record function. Detection does this for spans of words, region
 * by region, and fills a second graph. Floors must be set before iterators are made, and blocks_
 * must outlive the last interval.
 */
#include "kernel/tera/multi/tera_multi_eval.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_str.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"

namespace {

constexpr int kBlockSize = 10000;
// Marks a table entry as not yet computed. A computed result that happened to equal it would
// merely be computed again.
constexpr int64_t kUnset = INT64_MIN;
constexpr int kLocalizeOptions = 0xC000;  // free text before and after the word

// A weight packs two numbers: quality times length in units of 4096, plus a signed length
// correction in the low 12 bits. Adding 2047 first keeps a negative correction from borrowing from
// the upper part. For 200 * 5 * 4096 - 3 this gives 1000.
inline int quality_sum(int64_t x) {
  return static_cast<int>((x + 2047) >> 12);
}
// Returns the length correction shifted by 2047, so 0 to 4095 stands for -2047 to 2048. A
// correction of -3 comes back as 2044. Corrections that sum to something outside that range spill
// into the quality sum.
inline int low_bits(int64_t x) {
  return static_cast<int>((x + 2047) & 0xFFF);
}

// The models whose quality never rises with the entry length at a fixed quality sum: for them
// a record that falls below the minimum rules out every longer record of the same interval.
bool falls_with_length(int model) {
  switch (model) {
    case TeraEval::QUERY:
    case TeraEval::QUERY_RAW:
    case TeraEval::SHORT:
    case TeraEval::EM_QUERY:
    case TeraEval::MEAN:
    case TeraEval::EM_ENTRY:
    case TeraEval::LONG:
    case TeraEval::ENTRY:
    case TeraEval::ENTRY_RAW:
    case TeraEval::UNION:
    case TeraEval::MAXIMUM:
    case TeraEval::MINIMUM:
    case TeraEval::PRODUCT:
    case TeraEval::GEO:
    case TeraEval::ERROR:
    case TeraEval::RAW:
    case TeraEval::REDUNDANT:
    case MultiQuery::kSpecialModel:
      return true;
    default:
      return false;
  }
}

// Heap helpers over plain arrays: std::push_heap keeps the largest on top, so the order
// functions say "lower priority".
struct IterLater {
  // The arguments are swapped on purpose: the standard heap keeps its largest element in front,
  // and here that has to be the event that comes first.
  bool operator()(const TeraMultiIterator* a, const TeraMultiIterator* b) const {
    return TeraMultiIterator::before(b, a);
  }
};
template <class T>
struct Lighter {
  bool operator()(const T* a, const T* b) const { return a->weight < b->weight; }
};

}  // namespace

// Takes the query weight q, the quality sum m and the entry length e, with q and e scaled by 255.
// The matched share m * 255 / q is multiplied by the root of the ratio of the reduced lengths.
// With q = 2550, m = 2000 and an entry of the same length the ratio is 1 and the result 200. A
// shorter entry can push the result above 255, which callers turn into 254.
int eval_fine_words_detect(int q, int m, int e) {
  if (q <= 0 || e <= 0) return 0;
  // The reduced entry length is the divisor below, so a zero has to leave here.
  const int sl = TeraEval::strong_reduction(e / 255);
  if (sl == 0) return 0;
  const double ratio = static_cast<double>(TeraEval::strong_reduction(q / 255)) / sl;
  const int64_t share = int64_t{m} * 255 / q;
  const double v = std::sqrt(ratio) * static_cast<double>(share);
  return v >= 2147483647.0 ? 2147483647 : static_cast<int>(v);
}

// --- Settings -----------------------------------------------------------------------------

TeraMultiSettings TeraMultiSettings::read() {
  ACE_TRACE(special, "SPECIAL_WORDS_EVAL");
  ACE_TRACE(correct, "WORDS_CORRECT_ENTRY_LENGTH");
  ACE_TRACE(gap, "WORDS_DETECTOR_MAX_GAP");
  ACE_TRACE(min_words, "WORDS_DETECTOR_MIN_WORDS");
  ACE_TRACE(overlap, "WORDS_DETECTOR_OVERLAP");
  ACE_TRACE(collection, "WORDS_DETECTOR_COLLECTION_ONLY");
  TeraMultiSettings s;
  s.special_words = AceTracer::load(special);
  s.correct_entry_length = AceTracer::load(correct);
  const int32_t g = AceTracer::load(gap);
  // Zero means unset and becomes 3. A negative value is kept, and since the gap counter is
  // compared with it after counting the first gap, it forbids gaps altogether.
  s.detector_max_gap = g == 0 ? 3 : g;
  const int32_t m = AceTracer::load(min_words);
  // At least one word is required, because the span loop in the detection sweep relies on a
  // positive minimum.
  s.detector_min_words = m <= 0 ? 1 : m;
  const int32_t o = AceTracer::load(overlap);
  s.detector_overlap = o <= 0 ? 3 : o;
  s.collection_only = AceTracer::load(collection);
  return s;
}

// --- MultiQuery ---------------------------------------------------------------------------

MultiQuery::MultiQuery(int options_in, int model_in, char sep, const TeraMap* map,
                       const TeraMultiSettings* settings)
    : TeraTeaser(map, nullptr, nullptr, 0),
      options(options_in),
      separator(sep),
      model(model_in),
      map_(map),
      measures_(map, (options_in & TeraEval::NO_GLOB) != 0) {
  query_func = TeraEval::get_model_func(TeraEval::QUERY, 0);
  record_func = TeraEval::fine_model_func(TeraEval::get_model_func(model_in, 0));
  // Without settings from the caller the tracer values are read here, so the choice of record
  // function is fixed at construction.
  if (settings ? settings->special_words : TeraMultiSettings::read().special_words) {
    record_func = eval_fine_words_detect;
    // The model has to change along with the function: get_minimum_weight has no closed formula
    // for this value and therefore searches with record_func itself.
    model = kSpecialModel;
  }
  if (!record_func) record_func = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
}

MultiQuery::~MultiQuery() = default;

// Replaces the query words and rebuilds the per-row data in step with them. Row i of weights and
// slots_ belongs to query word i, and total_weight is the sum of the row lengths. The count
// returned by set_query_words, not n, decides the number of rows.
int MultiQuery::set_words(int n, const char* const* words, AceReporter* reporter) {
  AceReporter* rep = AceReporter::of(reporter);
  if (n < 0) {
    rep->ev_wprintf("Negative number of query words: %d\n", n);
    return ACE_ERROR("n >= 0", -1, -1);
  }
  // A null array is read as n empty words: the range is empty and the resize fills it up.
  std::vector<const char*> list(words, words + (words ? n : 0));
  list.resize(n, "");
  const int count = set_query_words(n, list.data());
  if (count < 0) return ACE_ERROR("set_query_words", -1, -1);
  num_words = count;
  weights.assign(count, 0);
  slots_.assign(count, -1);
  // The measures are emptied before the new words are added, so that slots of an earlier call are
  // not mixed with the new ones.
  measures_.reset(map_, (options & TeraEval::NO_GLOB) != 0);
  total_weight = 0;
  for (int i = 0; i < count; ++i) {
    slots_[i] = measures_.add(get_query_word(i));
    weights[i] = measures_.length(slots_[i]);
    total_weight += weights[i];
  }
  return count;
}

// Scores one row against a record text and returns its gain over a floor already counted,
// multiplied by the row length. With length 5, quality 204 and floor 100 the gain is 520. The
// result is negative when the word scores below the floor, which takes the surplus out of the
// caller's sum again.
int MultiQuery::match_single(int row, const char* text, int floor_q, int length) const {
  if (row < 0 || row >= num_words || !text) return 0;
  TeraWordResult r;
  int matched = 0;
  // A failed localization leaves matched at 0, and the row is still scored, so that the floor is
  // subtracted for it as well.
  const TeraWord* word = measures_.get(slots_[row]);
  if (word && word->localize(text, (options & 0x1F) | kLocalizeOptions, &r) == 0)
    matched = r.raw_value;
  const int d = query_func(weights[row], matched, length);
  return weights[row] * (d - floor_q);
}

// Scores one text directly, without graph or hit lists. An empty text gives 255 against an empty
// query and 0 otherwise; a failed token count gives -1.
int MultiQuery::compare(const char* text) const {
  if (!text || !*text) return num_words == 0 ? 255 : 0;
  const size_t n = strlen(text);
  // Two extra bytes hold the leading separator and the terminating zero.
  std::string copy(n + 2, '\0');
  copy[0] = separator;
  strtrim(&copy[1], text, 1, 1, 1, 0, separator);
  const int tokens = map_->tok_len(copy.c_str(), options & TeraEval::NO_GLOB);
  if (tokens < 0) return -1;
  if (tokens == 0) return 0;
  // The floor passed here is 0, so the row results add up to the plain quality sum that
  // record_func expects. Query weight and length are scaled by 255 to match it.
  if (total_weight > 0) {
    int64_t sum = 0;
    for (int i = 0; i < num_words; ++i)
      if (weights[i] > 0) sum += match_single(i, copy.c_str(), 0, tokens);
    const int v = record_func(total_weight * 255, static_cast<int>(sum), tokens * 255);
    return v >= 256 ? 254 : v;
  }
  // Reached only when the total weight is not positive. There is no sum to scale then, so the
  // answer is just 1 or 0, and a row with positive weight must match with the full 255.
  for (int i = 0; i < num_words; ++i) {
    if (weights[i] <= 0) continue;
    const TeraWord* word = measures_.get(slots_[i]);
    if (!word || word->leven(copy.c_str(), query_func, 0xC001) != 255) return 0;
  }
  return 1;
}

const char* MultiQuery::display(const char* text, AceAttach* arena) const {
  // Without a registered match the caller gets its own pointer back, not a copy, so the result may
  // live only as long as the text passed in.
  if (text && *text && num_query_words() > 0 && num_matches() > 0)
    return generate(text, arena, false, false, -1);
  return text;
}

// Walks the candidates of each edge that has a result and registers them as matches under the
// quality of their group. Returns the number added.
int MultiQuery::add_teaser(const TeraScanGraph* graph, const TeraEntryString& word_text) {
  int added = 0;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      if (!e->result) continue;
      for (const TeraCandGroup* g = e->result->groups; g; g = g->next)
        for (const TeraCand* c = g->cands; c; c = c->next)
          added += add_matches_teaser(e->result->query_string, g->qual, c, word_text);
    }
  return added;
}

// Registers the words behind one candidate for highlighting. A candidate string may have the form
// "colour|color": the part after the bar is added as a direct match, and what stands before it is
// then added as an alias.
int MultiQuery::add_matches_teaser(const char* query_word, int quality, const TeraCand* cand,
                                   const TeraEntryString& word_text) {
  if (!query_word || !cand) return 0;
  AceAttach scratch;
  const char* norm = map_ ? map_->normalize(query_word, false, &scratch) : query_word;
  // The lookup uses the normalized word. A word that is not part of this query adds nothing.
  const int id = find_query_word(norm, true);
  if (id < 0) return 0;
  const char* text = cand->string ? cand->string : "";
  const char* bar = strchr(text, '|');
  bool alias = false;
  int added = 0;
  // A bar with nothing behind it does not count as an alias, so "car|" registers just "car" as a
  // direct match.
  if (bar && bar[1]) {
    added += add_match(bar + 1, id, quality, false);
    alias = true;
  }
  const uint32_t* ids;
  const int count = cand->get(&ids);
  // Without an id list the text before the bar stands for the word itself; with one, the ids are
  // translated through word_text and ids without a text are skipped.
  if (count == 0 || !ids) {
    std::string before(text, bar ? static_cast<size_t>(bar - text) : strlen(text));
    return added + add_match(before.c_str(), id, quality, alias);
  }
  for (int i = 0; i < count; ++i)
    if (const char* w = word_text(ids[i], &scratch)) added += add_match(w, id, quality, alias);
  return added;
}

// --- DupRemoval ---------------------------------------------------------------------------

int DupRemoval::register_word(const char* text) {
  // The first registration stores 0, the second assigns the next number from 1 upwards, and later
  // ones change nothing. Only words registered at least twice therefore get a slot.
  auto [it, fresh] = ids_.emplace(text ? text : "", -1);
  if (it->second < 0)
    it->second = 0;
  else if (it->second == 0)
    it->second = ++count_;
  return it->second;
}

// Returns the shared claim slot of a word, or null when the word is unknown or was registered
// once. Iterators of the same word get the same pointer and compete for it during the sweep.
uint64_t* DupRemoval::get_dedup_id_ptr(const char* text, int length) {
  // Growing the array may move it and clears it, which would break pointers handed out before.
  // Registration of the words has to be finished before the first call.
  if (slots_.size() < static_cast<size_t>(count_) + 1) slots_.assign(count_ + 1, 0);
  auto it = ids_.find(std::string(text, length));
  if (it == ids_.end() || it->second <= 0) return nullptr;
  return &slots_[it->second];
}

// --- Iterators ----------------------------------------------------------------------------

bool TeraMultiIterator::before(const TeraMultiIterator* a, const TeraMultiIterator* b) {
  // Defines the order of the sweep events. Smaller record numbers come first, which keeps the
  // sweep moving forward.
  if (a->next_id != b->next_id) return a->next_id < b->next_id;
  // At the same record number ends come before starts, so that a slot claimed for the previous
  // record is free again before anyone tries to claim it for the next.
  if (a->at_end != b->at_end) return a->at_end > b->at_end;
  // Among starts the better and heavier candidate goes first and so gets the first chance at a
  // shared slot. The row settles remaining ties.
  if (a->quality != b->quality) return a->quality > b->quality;
  if (a->weight != b->weight) return a->weight > b->weight;
  return a->row < b->row;
}

// Per row the ascending weights of the iterators active in the current record; a row
// contributes its largest one.
struct TeraMultiEval::Collector {
  explicit Collector(int rows) : lists(rows), floor_weight(rows, 0), query_weight(rows, 0) {
    for (auto& l : lists) l.reserve(32);
  }
  std::vector<std::vector<int32_t>> lists;
  std::vector<int64_t> floor_weight;  // detection: floor part of a floor row
  std::vector<int32_t> query_weight;  // detection: w * 255
  uint64_t floor_mask = 0;
  uint32_t from = 0;
  int64_t weight = 0;
  uint64_t mask = 0;

  int32_t largest(int row) const { return lists[row].empty() ? 0 : lists[row].back(); }
  // Adds or removes one weight in a row and adjusts the total by the change of the row's largest
  // weight. With 400 active, adding 700 raises the total by 300 and removing it lowers the total
  // by 300 again. Several matches for one row thus never add up.
  void update(int row, int32_t w, bool add) {
    std::vector<int32_t>& l = lists[row];
    const int32_t before = largest(row);
    if (add) {
      l.insert(std::upper_bound(l.begin(), l.end(), w), w);
    } else {
      auto at = std::lower_bound(l.begin(), l.end(), w);
      // Only one equal weight is removed, since two iterators of a row may carry the same value
      // and one of them may still be active.
      if (at != l.end() && *at == w) l.erase(at);
    }
    const int32_t after = largest(row);
    weight += int64_t{after} - before;
    if (!l.empty() && after != 0)
      mask |= uint64_t{1} << row;
    else
      mask &= ~(uint64_t{1} << row);
  }
};

// --- TeraMultiEval ------------------------------------------------------------------------

TeraMultiEval::TeraMultiEval(TeraScanGraph* graph, MultiQuery* query, const char* const* words,
                             const uint16_t* token_lengths, uint32_t num_records, int max_line,
                             MultiRecordText record_text, bool reevaluate, DupRemoval* dups,
                             const TeraMultiSettings* settings)
    : settings_(settings ? *settings : TeraMultiSettings::read()),
      graph_(graph),
      query_(query),
      words_(words),
      token_lengths_(token_lengths),
      reevaluate_(reevaluate),
      dups_(dups),
      record_text_(std::move(record_text)),
      num_records_(num_records),
      stored_records_(num_records),
      max_line_(max_line),
      counted_(query->num_words, false) {}

TeraMultiEval::~TeraMultiEval() = default;

// Finds the span of rows between the lowest set bit and the highest one not above last_row, and
// returns its weight scaled by 255. Mask 0b0110 with last_row 3 gives first 1 and end 3. Rows
// inside the span count even if their bit is clear. An empty mask or span gives 0.
int TeraMultiEval::get_query_weight(uint64_t mask, int last_row, int offset, int* first,
                                    int* end) const {
  *first = 0;
  *end = 0;
  if (!mask) return 0;
  *first = __builtin_ctzll(mask);
  for (int r = std::min(last_row, kMaxRows - 1); r >= 0; --r)
    if (mask >> r & 1) {
      *end = r + 1;
      break;
    }
  if (*end <= *first) return 0;
  int sum = 0;
  for (int r = *first; r < *end; ++r) sum += get_part_weight(offset, r);
  return 255 * sum;
}

// Computes the floor quality of each row of the region that starts at offset and returns the
// number of candidates, where 0 lets the caller stop early. It has to run before the iterators are
// made, because their weights count only the quality above the floor.
int TeraMultiEval::initialize(int offset) {
  TimerScope timer("INITIALZE_MULTI_EVAL");
  std::fill(std::begin(floors_), std::end(floors_), 0);
  const int positions = graph_->get_num_nodes();
  const int c = positions - 1 - offset;
  const int d = std::min(c, kMaxRows);
  int64_t count = 0, sum = 0, longest = 0;
  for (int e = 0; e < std::max(d, 1); ++e) {
    const TeraScanGraph::Node* node = graph_->get_node(offset + e);
    if (!node) continue;
    for (const TeraScanGraph::Edge* edge = node->edges; edge; edge = edge->next) {
      const TeraResult* res = edge->result;
      if (!res || !res->groups) continue;
      const int end = edge->target - offset;
      // Edges that leave the region are ignored, so their candidates give no floor and are not
      // counted.
      if (end > d || end <= e) continue;
      // Rows are marked by their position in the whole query, so a word in the overlap of two
      // regions or under several edges enters covered_weight_ once.
      for (int r = offset + e; r < offset + end; ++r)
        if (r < static_cast<int>(counted_.size()) && !counted_[r]) {
          counted_[r] = true;
          covered_weight_ += query_->get_length(r);
        }
      // When records are scored again, a row without a hit may still match a little below the best
      // rejected quality. A rejected 150 gives a floor of 130.
      if (reevaluate_)
        for (int r = e; r < end; ++r) floors_[r] = std::max(floors_[r], res->best_rejected - 20);
      for (const TeraCandGroup* g = res->groups; g; g = g->next)
        for (const TeraCand* cand = g->cands; cand; cand = cand->next) {
          if (cand->is_frequent()) {
            time_analysis_print(0, kTimeMessage, "Found frequent word '%s' with quality %d",
                                cand->shown_string(), g->qual);
            // A frequent word gets no iterators later on. Its quality is granted to the rows it
            // covers as a floor instead, without looking at the record.
            for (int r = e; r < end; ++r) floors_[r] = std::max<int32_t>(floors_[r], g->qual);
          }
          const uint32_t* ids;
          const int64_t n = std::max(cand->get(&ids), 0);
          ++count;
          sum += n;
          longest = std::max(longest, n);
        }
    }
  }
  time_analysis_print(0, kTimeMessage, "Found %lld candidates with a total length of %lld",
                      static_cast<long long>(count), static_cast<long long>(sum));
  time_analysis_print(0, kTimeMessage, "Average hit list length is %lld",
                      static_cast<long long>(count ? sum / count : 0));
  time_analysis_print(0, kTimeMessage, "Longest hit list has %lld entries",
                      static_cast<long long>(longest));
  return static_cast<int>(std::min<int64_t>(count, 0x7FFFFFFF));
}

// Puts the first event of a hit list on the heap. Returns 1, 0 when the list names no record, or
// an error value. The ids have to ascend, since the sweep cannot go back.
int TeraMultiEval::add_iterator(std::vector<TeraMultiIterator*>* heap, int quality,
                                const TeraCand* cand, int row, int weight, uint64_t mask,
                                uint64_t* slot) {
  const uint32_t* ids;
  const int n = cand->get(&ids);
  // No record behind an empty list or a lone range marker (a skip word).
  if (n <= 0 || !ids || (ids[0] == 0 && n < 3)) return 0;
  // The memory belongs to blocks_, so the iterator becomes invalid when blocks_ is reset.
  auto* it = static_cast<TeraMultiIterator*>(blocks_->get(sizeof(TeraMultiIterator)));
  if (!it) return ACE_ERROR("iterator block", -1, -1);
  *it = TeraMultiIterator{};
  it->entries = ids;
  it->size = n;
  it->row = row;
  it->mask = mask;
  it->weight = weight;
  it->quality = quality;
  it->slot = slot;
  // A leading 0 marks a list of ranges, stored as pairs of first record and exclusive end. {0, 5,
  // 8} covers records 5, 6 and 7.
  it->range = ids[0] == 0 ? 1 : 0;
  if (it->range) {
    it->index = 1;
    it->next_id = ids[1];
  } else {
    it->index = 0;
    it->next_id = ids[0];
  }
  heap->push_back(it);
  std::push_heap(heap->begin(), heap->end(), IterLater());
  return 1;
}

// Makes the iterators for a candidate whose matched text differs in length from the query word.
// The difference goes into the low bits of the weights, so that effective_length can later correct
// the record length by it.
int TeraMultiEval::add_alias_iterator(std::vector<TeraMultiIterator*>* heap, int quality,
                                      const TeraCand* cand, int first_row, int end_row,
                                      int offset) {
  const char* text = cand->string ? cand->string : "";
  const char* bar = strchr(text, '|');
  const int b = bar ? static_cast<int>(bar - text) : static_cast<int>(strlen(text));
  int64_t total = 0;
  for (int r = first_row; r < end_row; ++r) total += query_->get_length(offset + r);
  int64_t diff;
  // Either the length stored with the candidate or the two sides of the bar give the difference.
  // "tv|television" yields 10 - 2 = 8, and the entry is then treated as 8 longer.
  if (settings_.correct_entry_length)
    diff = total - cand->extra;
  else
    diff = (bar ? static_cast<int64_t>(strlen(bar + 1)) : 0) - b;
  // Shares of the length difference per row, the remainder to the heaviest row.
  int32_t share[kMaxRows] = {};
  // The difference must be counted once for the candidate, not once per row. A difference of 7
  // over lengths 3 and 5 gives 2 and 4.
  if (end_row - first_row > 1 && diff != 0) {
    int64_t given = 0;
    int heaviest = first_row;
    for (int r = first_row; r < end_row; ++r) {
      const int w = query_->get_length(offset + r);
      share[r] = total ? static_cast<int32_t>(diff * w / total) : 0;
      given += share[r];
      if (w > query_->get_length(offset + heaviest)) heaviest = r;
    }
    // Truncation left 1 over in that example; the longer row takes it and ends at 5, so the shares
    // add up to 7 again.
    share[heaviest] += static_cast<int32_t>(diff - given);
  } else {
    share[first_row] = static_cast<int32_t>(diff);
  }
  // The key is the text before the bar only, so aliases of one matched word share a slot.
  uint64_t* slot = dups_ ? dups_->get_dedup_id_ptr(text, b) : nullptr;
  uint64_t all = 0;
  for (int r = first_row; r < end_row; ++r) all |= uint64_t{1} << r;
  int made = 0;
  for (int r = first_row; r < end_row; ++r) {
    // A row whose floor already reaches this quality gains nothing from the candidate.
    if (floors_[r] >= quality) continue;
    const int64_t w =
        int64_t{quality - floors_[r]} * query_->get_length(offset + r) * 4096 + share[r];
    // The collector keeps row weights in 32 bits, so a value that does not fit is refused instead
    // of being cut off.
    if (w > INT32_MAX || w < INT32_MIN) return ACE_ERROR("row weight fits 32 bits", -1, -1);
    const uint64_t mask = (uint64_t{1} << r) | (slot ? all : 0);
    const int rc = add_iterator(heap, quality, cand, r, static_cast<int32_t>(w), mask, slot);
    if (rc < 0) return -1;
    made += rc;
  }
  return made;
}

// Makes one iterator per candidate and covered row of an edge. The edge must carry a result, which
// create_iterators checks. Returns the number made or -1.
int TeraMultiEval::create_edge_iterators(std::vector<TeraMultiIterator*>* heap,
                                         const TeraScanGraph::Edge* edge, int first_row,
                                         int end_row, int offset) {
  const bool correct = settings_.correct_entry_length != 0;
  int made = 0;
  for (const TeraCandGroup* g = edge->result->groups; g; g = g->next)
    for (const TeraCand* cand = g->cands; cand; cand = cand->next) {
      // Frequent words are already part of the floors; an iterator would count them twice.
      if (cand->num == 0 || cand->is_frequent()) continue;
      const char* text = cand->string ? cand->string : "";
      // With length correction switched on, candidates without a bar take the alias path too,
      // because their stored length may differ from that of the query rows.
      if (correct || strchr(text, '|')) {
        const int rc = add_alias_iterator(heap, g->qual, cand, first_row, end_row, offset);
        if (rc < 0) return -1;
        made += rc;
        continue;
      }
      uint64_t* slot =
          dups_ ? dups_->get_dedup_id_ptr(text, static_cast<int>(strlen(text))) : nullptr;
      // With a slot all rows of the candidate share one mask: the matched word counts for
      // every row it covers, but for no other candidate in the same record.
      uint64_t all = 0;
      for (int r = first_row; r < end_row; ++r) all |= uint64_t{1} << r;
      for (int r = first_row; r < end_row; ++r) {
        if (floors_[r] >= g->qual) continue;
        const int64_t w = int64_t{g->qual - floors_[r]} * query_->get_length(offset + r) * 4096;
        // At quality 255 and floor 0 a row of length 2056 still fits, while 2057 is refused.
        if (w > INT32_MAX) return ACE_ERROR("row weight fits 32 bits", -1, -1);
        const int rc = add_iterator(heap, g->qual, cand, r, static_cast<int32_t>(w),
                                    (uint64_t{1} << r) | (slot ? all : 0), slot);
        if (rc < 0) return -1;
        made += rc;
      }
    }
  return made;
}

int TeraMultiEval::create_iterators(std::vector<TeraMultiIterator*>* heap, int rows, int offset) {
  TimerScope timer("CREATE_MULTI_ITERATORS");
  int total = 0;
  for (int i = 0; i < rows; ++i) {
    const TeraScanGraph::Node* node = graph_->get_node(offset + i);
    if (!node) continue;
    for (const TeraScanGraph::Edge* edge = node->edges; edge; edge = edge->next) {
      // Rows are bits of a 64-bit mask and indexes into arrays of kMaxRows, so an edge reaching
      // past that limit cannot be represented. Edges that do not lead forward are dropped as well.
      if (!edge->result || edge->target - offset > kMaxRows || edge->target <= offset + i) continue;
      const int made = create_edge_iterators(heap, edge, i, edge->target - offset, offset);
      if (made < 0) return -1;
      time_analysis_print(0, kTimeMessage, "Queried edge from %d to %d and created %d iterators",
                          offset + i, edge->target, made);
      total += made;
    }
  }
  time_analysis_print(0, kTimeMessage, "Created %d Iterators", total);
  num_iterators = total;
  return total;
}

// Moves the front iterator to its next event and puts it back. The argument must be the heap's
// front element, since pop_heap removes exactly that one.
void TeraMultiEval::step(std::vector<TeraMultiIterator*>* heap, TeraMultiIterator* it) {
  std::pop_heap(heap->begin(), heap->end(), IterLater());
  heap->pop_back();
  if (!it->at_end) {
    it->at_end = 1;
    // A range without a slot is passed in one step from its first record to its exclusive end.
    // With a slot the end event follows after one record, because the claim has to be decided anew
    // for each record.
    if (it->range && !it->slot && it->index + 1 < it->size)
      it->next_id = it->entries[it->index + 1];
    else
      it->next_id = it->next_id + 1;
  } else {
    it->at_end = 0;
    // With a slot a range restarts at the record where the last step ended. {0, 5, 8} gives 5-6,
    // 6-7 and 7-8; at 8 the range is used up and the next pair follows.
    bool stay = it->range && it->slot && it->index + 1 < it->size &&
                it->next_id < it->entries[it->index + 1];
    if (!stay) {
      it->index += it->range ? 2 : 1;
      if (it->range)
        it->next_id =
            it->index + 1 < it->size ? it->entries[it->index] : TeraMultiIterator::kExhausted;
      else
        it->next_id = it->index < it->size ? it->entries[it->index] : TeraMultiIterator::kExhausted;
    }
  }
  // An end event is kept even if its number equals the exhausted mark; without it the weight would
  // never be taken out of the collector.
  if (it->next_id != TeraMultiIterator::kExhausted || it->at_end) {
    heap->push_back(it);
    std::push_heap(heap->begin(), heap->end(), IterLater());
  }
}

// Corrects the record length by the difference packed into the weight. Length 12 with k = 2044
// gives 9. If the correction eats up the whole length, half of its absolute value is used: length
// 8 with a correction of -10 gives 5.
int TeraMultiEval::effective_length(uint32_t n, int k) const {
  const int e = get_multiword_length(n) + k - 2047;
  return e > 0 ? e : (2047 - k) / 2;
}

// Returns the most that scoring the rows without a hit can add, taking 255 as the best quality of
// each. Adding it keeps the trimming from dropping records that the second look could still lift
// over the minimum.
int64_t TeraMultiEval::reeval_gain(uint64_t mask, int rows) const {
  if (!reevaluate_) return 0;
  int64_t gain = 0;
  for (int r = 0; r < rows; ++r) {
    if (mask >> r & 1) continue;
    const int w = query_->get_length(r);
    if (w > 0) gain += int64_t{w} * std::max(0, 255 - floors_[r]);
  }
  return gain;
}

// Caches the smallest sufficient quality sum per entry length, as neighbouring records often have
// the same length. Lengths beyond the table are computed directly. The table depends on
// table_query_weight_ and min_quality_, which must be set before it is cleared.
int64_t TeraMultiEval::min_weight_of(int length) {
  if (length < 0) length = 0;
  if (static_cast<size_t>(length) >= min_weights_.size())
    return get_minimum_weight(table_query_weight_, int64_t{length} * 255, min_quality_);
  int64_t& v = min_weights_[length];
  if (v == kUnset) v = get_minimum_weight(table_query_weight_, int64_t{length} * 255, min_quality_);
  return v;
}

// Shortens an interval from both ends to the records that can still reach the minimum and returns
// false if none is left. Records in the middle are not tested, so each one still has to be scored.
bool TeraMultiEval::accept_interval(uint32_t* from, uint32_t* to, int64_t weight, uint64_t mask) {
  const int64_t q = quality_sum(weight) + reeval_gain(mask, rows_);
  const int k = low_bits(weight);
  uint32_t f = *from;
  while (f < *to && min_weight_of(effective_length(f, k)) > q) ++f;
  if (f >= *to) {
    *from = *to;
    return false;
  }
  // Record f has passed already, so the backward loop may stop at f + 1 and the interval stays
  // non-empty.
  uint32_t t = *to;
  while (t > f + 1 && min_weight_of(effective_length(t - 1, k)) > q) --t;
  *from = f;
  *to = t;
  return true;
}

// Calls the record function with the query weight given, the sum clamped to 32 bits and the length
// scaled by 255.
int TeraMultiEval::record_quality(int64_t query_weight, int64_t quality_sum_in, int length) const {
  const int64_t qs = std::clamp<int64_t>(quality_sum_in, INT32_MIN, INT32_MAX);
  const int v =
      query_->record_func(static_cast<int>(query_weight), static_cast<int>(qs),
                          static_cast<int>(std::min<int64_t>(int64_t{length} * 255, INT32_MAX)));
  // A value above the scale becomes 254, so that it is not mistaken for the exact 255.
  return v >= 256 ? 254 : v;
}

// Sweeps over the iterator events and turns each stretch with an unchanged set of matches into an
// interval. It empties the iterator heap and leaves the intervals as a heap with the heaviest in
// front.
int TeraMultiEval::collect_intervals(std::vector<TeraMultiInterval*>* intervals,
                                     std::vector<TeraMultiIterator*>* heap, int min_quality,
                                     int rows) {
  TimerScope timer("MULTI_COLLECT_INTERVALS");
  min_quality_ = min_quality;
  // The scoring's own query length: the table must bound what the scoring accepts.
  table_query_weight_ = int64_t{query_->total_weight} * 255;
  // A correction can lengthen a record by up to 2048, hence the extra room behind the longest
  // line.
  min_weights_.assign(static_cast<size_t>(std::max(max_line_, 0)) + 1 + 2048, kUnset);
  Collector col(rows);
  int64_t base = 0;
  // Floors count for each row from the start, and iterators add only what exceeds them. With floor
  // 100, quality 220 and length 5 the base holds 500 and the iterator adds 600, together 1100 =
  // 220 * 5.
  for (int r = 0; r < rows; ++r) base += int64_t{floors_[r]} * query_->get_length(r) * 4096;
  col.weight = base;
  col.from = heap->empty() ? 0 : heap->front()->next_id;
  uint32_t prev = col.from;
  const uint32_t count = num_records_;
  while (!heap->empty()) {
    TeraMultiIterator* it = heap->front();
    uint32_t id = it->next_id;
    if (!it->at_end && id >= count) {
      // No record at or beyond the count: this iterator is done.
      std::pop_heap(heap->begin(), heap->end(), IterLater());
      heap->pop_back();
      continue;
    }
    // An end beyond the last record is cut to the count rather than dropped, because its weight
    // must still be removed and its interval closed.
    if (it->at_end && id > count) id = count;
    ++num_events;
    // The open interval is closed before the event changes the collector, so it gets the weight
    // valid up to here. A hit on record 7 starts at 7, and its end event at 8 closes [7, 8).
    // Events with the same number are applied together.
    if (id != prev) {
      if (col.mask) {
        uint32_t f = col.from, t = id;
        if (accept_interval(&f, &t, col.weight, col.mask)) {
          auto* iv = static_cast<TeraMultiInterval*>(blocks_->get(sizeof(TeraMultiInterval)));
          if (!iv) return ACE_ERROR("interval block", -1, -1);
          *iv = {f, t, col.weight, col.mask};
          intervals->push_back(iv);
          std::push_heap(intervals->begin(), intervals->end(), Lighter<TeraMultiInterval>());
          ++num_intervals;
          num_interval_records += t - f;
        }
      }
      col.from = id;
      prev = id;
    }
    const bool start = !it->at_end;
    if (!it->slot) {
      col.update(it->row, it->weight, start);
    } else if (start) {
      // A shared word counts only if its slot is free or held under the same mask, and only if it
      // improves the row. Further rows of the same candidate pass through the equal mask.
      if ((*it->slot == 0 || *it->slot == it->mask) && col.largest(it->row) < it->weight) {
        *it->slot = it->mask;
        // Remembers that this iterator really added its weight. An iterator that was turned away
        // must not remove anything at its end.
        it->holds_slot = 1;
        col.update(it->row, it->weight, true);
      }
    } else if (it->holds_slot) {
      // Iterators with a slot end one record after they start, and ends precede starts, so
      // clearing the slot here leaves it free for the next record.
      col.update(it->row, it->weight, false);
      it->holds_slot = 0;
      *it->slot = 0;
    }
    step(heap, it);
  }
  time_analysis_print(0, kTimeMessage, "Evaluated %lld interval candidates",
                      static_cast<long long>(num_events));
  time_analysis_print(0, kTimeMessage, "Found %lld hit intervals which contain %lld records",
                      static_cast<long long>(num_intervals),
                      static_cast<long long>(num_interval_records));
  return 0;
}

// Scores each record of the intervals, starting with the heaviest interval, and adds the accepted
// ones to the result. The interval heap is empty afterwards.
int TeraMultiEval::evaluate_intervals(TeraResult* result,
                                      std::vector<TeraMultiInterval*>* intervals, int rows) {
  TimerScope timer("MULTI_EVAL_INTERVALS");
  const int model = query_->model;
  const int64_t qw = int64_t{query_->total_weight} * 255;
  int64_t added = 0;
  int last_s = -1;
  AceAttach scratch;
  while (!intervals->empty()) {
    std::pop_heap(intervals->begin(), intervals->end(), Lighter<TeraMultiInterval>());
    TeraMultiInterval* iv = intervals->back();
    intervals->pop_back();
    const int s = quality_sum(iv->weight);
    const int k = low_bits(iv->weight);
    if (s != last_s) {
      time_analysis_print(0, kTimeMessage, "After %lld records now evaluating quality %d",
                          static_cast<long long>(num_visited), s);
      last_s = s;
    }
    for (uint32_t n = iv->from; n < iv->to; ++n) {
      ++num_visited;
      const char* text = record_text_(n, &scratch);
      if (!text) continue;
      const int length = get_multiword_length(n);
      const int e = effective_length(n, k);
      int64_t t = s;
      // Rows with a hit are already in the sum with their full quality. The others hold only their
      // floor, which match_single replaces by the real score through its difference to that floor.
      if (reevaluate_)
        for (int j = 0; j < rows; ++j) {
          if (iv->mask >> j & 1) continue;
          const int w = query_->get_length(j);
          t += w > 0 ? query_->match_single(j, text, floors_[j], length) : -int64_t{w} * floors_[j];
        }
      int v = record_quality(qw, t, e);
      // For these models 255 is reserved for records whose corrected length equals the query
      // length; otherwise the value is lowered to 254.
      if (v == 255 && e != query_->total_weight && model >= TeraEval::UNION &&
          model <= TeraEval::REDUNDANT)
        v = 254;
      if (result->accept(v)) {
        // The text lives in scratch, which is released after each record, so the candidate needs a
        // copy in the result's arena. The first character of a non-empty text is left out.
        const char* copy = result->arena.arena.attach(*text ? text + 1 : text);
        result->add(v, new TeraCand(n, copy));
        ++added;
      }
      scratch.release();
    }
  }
  time_analysis_print(0, kTimeMessage, "Evaluation took %lld iterations and added %lld candidates",
                      static_cast<long long>(num_visited), static_cast<long long>(added));
  return 0;
}

// Runs the stages for a whole query: floors, iterators, intervals, scoring. A query without usable
// candidates returns 0 and leaves the result as it was.
int TeraMultiEval::evaluate(TeraResult* result, AceReporter* reporter) {
  AceReporter* rep = AceReporter::of(reporter);
  const int positions = graph_->get_num_nodes();
  // A graph with n nodes has n - 1 word rows between them; the clamp below turns the -1 of an
  // empty graph into 0.
  int rows = positions - 1;
  if (positions >= kMaxRows + 2) {
    rep->ev_wprintf(
        "Query is too long for words method. Cutting off at %d words. Use detectors "
        "to handle longer queries.",
        kMaxRows);
    rows = kMaxRows;
  }
  rows = std::clamp(rows, 0, kMaxRows);
  rows_ = rows;
  num_events = num_intervals = num_interval_records = num_visited = 0;
  if (initialize(0) == 0) return 0;
  // One container serves iterators and intervals alike. It is created before the first iterator
  // and released only after the last interval has been scored.
  blocks_ = std::make_unique<AceContainer>(int64_t{kBlockSize} * sizeof(TeraMultiIterator));
  std::vector<TeraMultiIterator*> heap;
  heap.reserve(2 * static_cast<size_t>(std::max(rows, 1)));
  if (create_iterators(&heap, rows, 0) < 0) return ACE_ERROR("create_iterators", -1, -1);
  if (heap.empty()) return 0;
  time_analysis_print(0, kTimeMessage, "Overall number of Iterators: %d", num_iterators);
  std::vector<TeraMultiInterval*> intervals;
  intervals.reserve(1000);
  if (collect_intervals(&intervals, &heap, result->min_value, rows) < 0)
    return ACE_ERROR("collect_intervals", -1, -1);
  if (evaluate_intervals(result, &intervals, rows) < 0)
    return ACE_ERROR("evaluate_intervals", -1, -1);
  blocks_.reset();
  return 0;
}

// --- Minimum weights ----------------------------------------------------------------------

int64_t TeraMultiEval::get_minimum_weight(int model, TeraEval::ModelFunc f, int64_t q, int64_t l,
                                          int m) {
  // Every quality sum reaches a minimum of 0.
  if (m <= 0) return 0;
  // Gives a quality sum below which the minimum m cannot be reached, with q and l scaled by 255.
  // For QUERY, q = 2550 and m = 200 give 2000. Division rounds down, so a bound may let a record
  // through that the later scoring rejects.
  switch (model) {
    case TeraEval::QUERY:
      return q * m / 255;
    case TeraEval::EM_QUERY:
      return (l + 7 * q) * m / 2040;
    case TeraEval::MEAN:
      // 510 t / (Q + L) >= m.
      return (q + l) * m / 510;
    case TeraEval::EM_ENTRY:
      return (q + 7 * l) * m / 2040;
    case TeraEval::ENTRY:
      return l * m / 255;
    case TeraEval::UNION:
      // 255 t / (Q + L - t) >= m.
      return (l + q) * m / (m + 255);
    case TeraEval::MAXIMUM:
      return std::max(q, l) * m / 255;
    case TeraEval::MINIMUM:
      return std::min(q, l) * m / 255;
    case TeraEval::PRODUCT:
      return static_cast<int64_t>(std::sqrt(static_cast<double>(m) * q * l / 255.0));
    case TeraEval::GEO:
      return static_cast<int64_t>(std::sqrt(static_cast<double>(l) * q) / 255.0);
    case TeraEval::ERROR:
      return q * m / 255 + (l <= q ? l - q : 0);
    // With a longer side of 2550 and m = 250 the bound is 2550 - 1275 - 254 = 1021: 1529 / 255
    // truncates to 5 and gives 250, while a sum of 1020 gives 249.
    case TeraEval::RAW:
      // 255 - (max - t) / 255 >= m, the division truncating.
      return std::max<int64_t>(std::max(q, l) - int64_t{255 - m} * 255 - 254, 0);
    default: {
      // SHORT and LONG too: their quality rises with the quality sum, so the search is exact,
      // where stepping by the length reduction overshot the minimum.
      if (!f) return 0;
      // The search needs a function that does not fall as the quality sum grows. Arguments are
      // capped to the 32 bits it takes.
      auto call = [&](int64_t e) {
        return f(static_cast<int>(std::min<int64_t>(q, INT32_MAX)),
                 static_cast<int>(std::min<int64_t>(e, INT32_MAX)),
                 static_cast<int>(std::min<int64_t>(l, INT32_MAX)));
      };
      // The query weight q is the largest sum considered, so if even that fails, no sum helps at
      // this length.
      if (call(q) < m) return kUnreachable;
      // A record with no quality sum at all may already be good enough (the raw models).
      if (call(0) >= m) return 0;
      if (call(1) >= m) return 1;
      int64_t lo = 1, hi = q;  // f(lo) < m <= f(hi)
      // Halves the range while keeping the condition noted above. If 5 is the first sufficient sum
      // and q is 8, the range goes from 1-8 to 4-8, 4-6 and 4-5, and 5 is returned.
      while (hi - lo > 1) {
        const int64_t mid = (lo + hi) / 2;
        if (call(mid) >= m)
          hi = mid;
        else
          lo = mid;
      }
      return hi;
    }
  }
}

int64_t TeraMultiEval::get_minimum_weight(int64_t query_weight, int64_t length,
                                          int min_quality) const {
  return get_minimum_weight(query_->model, query_->record_func, query_weight, length, min_quality);
}

// --- Detection ----------------------------------------------------------------------------

const char* TeraMultiEval::span_words(TeraScanGraph* detect, int offset, int s, int o) const {
  // Joins the words of rows s to o - 1, relative to offset, with spaces. The caller's own spelling
  // is preferred, and the query word is used where there is none. The result lives in the arena of
  // the detection graph.
  std::string text;
  for (int r = offset + s; r < offset + o && r < query_->num_words; ++r) {
    if (!text.empty()) text += ' ';
    text += words_ && words_[r] ? words_[r] : query_->get_query_word(r);
  }
  return detect->arena.arena.attach(text.c_str());
}

// Sweeps like collect_intervals, but creates an interval for each allowed span of words instead of
// one for the whole query. Rows are counted from offset.
int TeraMultiEval::collect_intervals_detect(std::vector<TeraMultiIntervalDetect*>* intervals,
                                            std::vector<TeraMultiIterator*>* heap, int min_quality,
                                            int rows, int offset) {
  TimerScope timer("MULTI_COLLECT_INTERVALS_DETECT");
  Collector col(rows);
  for (int r = 0; r < rows; ++r) {
    col.query_weight[r] = query_->get_length(offset + r) * 255;
    // Floors are kept apart from the running weight here, because a span may include only the
    // floors of its own rows.
    if (!reevaluate_ && floors_[r] > 0) {
      col.floor_mask |= uint64_t{1} << r;
      col.floor_weight[r] = int64_t{floors_[r]} * query_->get_length(offset + r) * 4096;
    }
  }
  const int max_gap = settings_.detector_max_gap;
  const int min_words = settings_.detector_min_words;
  const int64_t count = num_records_;
  col.from = heap->empty() ? 0 : heap->front()->next_id;
  uint32_t prev = col.from;

  auto add_interval = [&](uint32_t end) -> int {
    // Rows known only through their floor do not make a span on their own; at least one real hit
    // must be active.
    if (!col.mask) return 0;
    const uint64_t present = col.mask | col.floor_mask;
    int64_t value[kMaxRows];
    int last = -1;
    for (int r = 0; r < rows; ++r) {
      value[r] = col.largest(r) + ((col.floor_mask >> r & 1) ? col.floor_weight[r] : 0);
      if (present >> r & 1) last = r;
    }
    if (last + 1 - min_words < 0) return 0;
    // Spans start and end at a present row. With rows 0, 1 and 3 present, a minimum of two words
    // and gaps allowed, the spans are 0-1, 0-3 and 1-3.
    for (int s = 0; s <= last + 1 - min_words; ++s) {
      if (!(present >> s & 1)) continue;
      int64_t sum = 0, qs = 0;
      int found = 0, gaps = 0;
      for (int t = s; t <= last; ++t) {
        const bool here = present >> t & 1;
        if (!here && ++gaps > max_gap) break;
        // Stops once even a hit in each remaining row could not reach the minimum number of words.
        if ((last + 1 - t) + found < min_words) break;
        // A row in a gap still adds to the query weight, so a span is rated lower for the words it
        // lacks.
        qs += col.query_weight[t];
        if (!here) continue;
        sum += value[t];
        ++found;
        if (found < min_words) continue;
        uint32_t f = col.from, to = end;
        // When rows are scored again later, the sum is not final and the interval stays untrimmed.
        if (!reevaluate_) {
          // The evaluation's own test, so that trimming drops nothing it would keep.
          const int q = quality_sum(sum), k = low_bits(sum);
          while (f < to && record_quality(qs, q, effective_length(f, k)) < min_quality) ++f;
          while (to > f + 1 && record_quality(qs, q, effective_length(to - 1, k)) < min_quality)
            --to;
          if (f >= to) continue;
        }
        // The span is packed into one number, the exclusive end in the low 16 bits and the start
        // above them. Start 1 and end 4 give 65540.
        auto* iv =
            static_cast<TeraMultiIntervalDetect*>(blocks_->get(sizeof(TeraMultiIntervalDetect)));
        if (!iv) return ACE_ERROR("interval block", -1, -1);
        *iv = {f, to, sum, col.mask, (t + 1) | (s << 16), static_cast<int32_t>(qs)};
        intervals->push_back(iv);
        std::push_heap(intervals->begin(), intervals->end(), Lighter<TeraMultiIntervalDetect>());
        ++num_intervals;
        num_interval_records += to - f;
      }
    }
    return 0;
  };

  while (!heap->empty()) {
    TeraMultiIterator* it = heap->front();
    int64_t id = it->next_id;
    if (!it->at_end && id >= count) {
      std::pop_heap(heap->begin(), heap->end(), IterLater());
      heap->pop_back();
      continue;
    }
    if (it->at_end && id > count) id = count;
    ++num_events;
    if (id != prev) {
      if (add_interval(static_cast<uint32_t>(id)) < 0) return -1;
      col.from = static_cast<uint32_t>(id);
      prev = static_cast<uint32_t>(id);
    }
    // Slots are not consulted in detection: each start adds its weight and each end removes it.
    col.update(it->row, it->weight, !it->at_end);
    step(heap, it);
  }
  time_analysis_print(0, kTimeMessage, "Evaluated %lld interval candidates",
                      static_cast<long long>(num_events));
  time_analysis_print(0, kTimeMessage, "Found %lld hit intervals which contain %lld records",
                      static_cast<long long>(num_intervals),
                      static_cast<long long>(num_interval_records));
  return 0;
}

// Scores the records of each span and adds them to the edge of the detection graph that covers the
// same words. In collection mode records are gathered first and stored as one candidate per
// quality and span.
int TeraMultiEval::evaluate_intervals_detect(TeraScanGraph* detect,
                                             std::vector<TeraMultiIntervalDetect*>* intervals,
                                             int offset, int min_end, int min_quality) {
  TimerScope timer("MULTI_EVAL_DETECT");
  const bool collect = settings_.collection_only != 0;
  // The shortcut by length needs one fixed quality sum for the interval. Scoring rows again gives
  // each record its own sum, so it is off in that case.
  const bool limit_by_length = !reevaluate_ && falls_with_length(query_->model);
  std::map<CollKey, std::vector<uint32_t>> collected;
  int64_t last_weight = INT64_MIN;
  AceAttach scratch;
  while (!intervals->empty()) {
    std::pop_heap(intervals->begin(), intervals->end(), Lighter<TeraMultiIntervalDetect>());
    TeraMultiIntervalDetect* iv = intervals->back();
    intervals->pop_back();
    if (iv->weight != last_weight) {
      time_analysis_print(0, kTimeMessage, "After %lld records now evaluating quality %d",
                          static_cast<long long>(num_visited), static_cast<int>(iv->weight >> 12));
      last_weight = iv->weight;
    }
    const int o = iv->rows & 0xFFFF;
    const int s = iv->rows >> 16;
    // Spans that end before min_end lie completely in the overlap and were handled with the
    // previous region.
    if (o < min_end) continue;
    if (offset + o >= detect->num_nodes)
      return ACE_ERROR("span inside the detection graph", -1, -1);
    const int q = quality_sum(iv->weight);
    const int k = low_bits(iv->weight);
    int limit = INT32_MAX;
    const char* words_text = nullptr;
    for (uint32_t n = iv->from; n < iv->to; ++n) {
      ++num_visited;
      const int e = effective_length(n, k);
      // A shorter record of this interval has already failed, so this one is skipped without being
      // scored.
      if (e > limit) continue;
      const char* text = nullptr;
      int64_t t = q;
      if (reevaluate_) {
        text = record_text_(n, &scratch);
        if (!text) continue;
        // Only missing rows inside the span are scored, with floor 0, since no floor was added for
        // them in this mode.
        for (int r = s; r < o; ++r) {
          if (iv->mask >> r & 1) continue;
          if (query_->get_length(offset + r) > 0)
            t += query_->match_single(offset + r, text, 0, get_multiword_length(n));
        }
      }
      const int64_t qs = std::clamp<int64_t>(t, INT32_MIN, INT32_MAX);
      const int raw = query_->record_func(iv->query_weight, static_cast<int>(qs), e * 255);
      const int h = raw >= 256 ? 254 : raw;
      if (h < min_quality) {
        if (limit_by_length && raw < min_quality && e < limit) limit = e - 1;
        scratch.release();
        continue;
      }
      if (collect) {
        collected[{h, s, o}].push_back(n);
        scratch.release();
        continue;
      }
      // The text is fetched only once a record has qualified, unless scoring already needed it.
      if (!text) text = record_text_(n, &scratch);
      if (!text) continue;
      if (!words_text) words_text = span_words(detect, offset, s, o);
      std::string cand_text(*text ? text + 1 : text);
      cand_text += '|';
      cand_text += words_text;
      // Candidates of one span share an edge, so an existing one is looked up before a new one is
      // created.
      TeraScanGraph::Edge* edge =
          detect->get_edge(offset + s, offset + o, static_cast<int>(0x80000000u), 1, 0);
      if (!edge)
        edge = detect->create_edge(offset + s, offset + o, words_text,
                                   static_cast<int>(0x80000000u), 1, 0);
      if (!edge) return ACE_ERROR("create_edge", -1, -1);
      edge->add_cand(h, new TeraCand(n, detect->arena.arena.attach(cand_text.c_str())));
      scratch.release();
    }
  }
  time_analysis_print(0, kTimeMessage, "%lld iterations", static_cast<long long>(num_visited));
  if (collect) {
    TimerScope cands("CREATE_COLLECTION_CANDS");
    // The ids of a collection follow the order in which the intervals were scored, not the record
    // number. A record occurs at most once per span, as the intervals of a span do not overlap.
    for (auto& [key, records] : collected) {
      const char* words_text = span_words(detect, offset, key.start, key.end);
      char head[64];
      std::snprintf(head, sizeof head, "<COLLECTION num=%i />|", static_cast<int>(records.size()));
      std::string text = std::string(head) + words_text;
      // The candidate refers to ids, so they are copied from the local vector to the arena of the
      // detection graph.
      auto* ids = detect->arena.arena.alloc_array<uint32_t>(static_cast<int64_t>(records.size()));
      std::copy(records.begin(), records.end(), ids);
      TeraScanGraph::Edge* edge = detect->get_edge(offset + key.start, offset + key.end,
                                                   static_cast<int>(0x80000000u), 1, 0);
      if (!edge)
        edge = detect->create_edge(offset + key.start, offset + key.end, words_text,
                                   static_cast<int>(0x80000000u), 1, 0);
      if (!edge) return ACE_ERROR("create_edge", -1, -1);
      edge->add_cand(key.quality,
                     TeraCand::create_collection_cand(detect->arena.arena.attach(text.c_str()),
                                                      static_cast<int>(records.size()), ids));
    }
  }
  return 0;
}

// Runs the stages for one region of the query, with its own floors and container. The counters are
// not reset here, so they add up over the regions.
int TeraMultiEval::evaluate_region(TeraScanGraph* detect, int rows, int offset, int min_end,
                                   AceReporter* reporter) {
  (void)reporter;
  rows_ = rows;
  if (initialize(offset) == 0) return 0;
  blocks_ = std::make_unique<AceContainer>(int64_t{kBlockSize} * sizeof(TeraMultiIntervalDetect));
  std::vector<TeraMultiIterator*> heap;
  heap.reserve(2 * static_cast<size_t>(std::max(rows, 1)));
  if (create_iterators(&heap, rows, offset) < 0) return ACE_ERROR("create_iterators", -1, -1);
  if (heap.empty()) return 0;
  std::vector<TeraMultiIntervalDetect*> intervals;
  intervals.reserve(1000);
  const int min_quality = detect->min_value;
  if (collect_intervals_detect(&intervals, &heap, min_quality, rows, offset) < 0)
    return ACE_ERROR("collect_intervals_detect", -1, -1);
  if (evaluate_intervals_detect(detect, &intervals, offset, min_end, min_quality) < 0)
    return ACE_ERROR("evaluate_intervals_detect", -1, -1);
  blocks_.reset();
  return 0;
}

// Splits a query of any length into overlapping regions of at most kMaxRows words and fills the
// detection graph region by region. The first failing region ends the run with an error.
int TeraMultiEval::evaluate_detect(TeraScanGraph* detect, AceReporter* reporter) {
  TimerScope timer("TERA_MULTI_EVAL");
  AceReporter* rep = AceReporter::of(reporter);
  const int c = graph_->get_num_nodes() - 1;
  // The limit keeps the step to the next region at 1 or more, so the loop moves forward.
  const int overlap = std::min(settings_.detector_overlap, kMaxRows - 1);
  num_events = num_intervals = num_interval_records = num_visited = 0;
  for (int offset = 0;; offset += kMaxRows - overlap) {
    const int rows = std::min(c - offset, kMaxRows);
    // With an overlap of 3, rows 0 to 2 of a later region repeat the end of the one before. A span
    // ending at 3 is known already, while one ending at 4 or later contains a new word, hence
    // overlap + 1.
    if (evaluate_region(detect, rows, offset, offset == 0 ? 0 : overlap + 1, rep) < 0) {
      rep->ev_wprintf("Detection of the region at word %d failed\n", offset);
      return ACE_ERROR("evaluate_region", -1, -1);
    }
    if (offset + kMaxRows >= c) break;
  }
  return 0;
}
