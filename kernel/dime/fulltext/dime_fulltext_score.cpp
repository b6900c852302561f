// The document merge and scoring of a ranked full-text search, and the grouping of the scored
// documents into a result.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dime/fulltext/dime_fulltext_index.h"
#include "kernel/dime/fulltext/dime_fulltext_recall_options.h"
#include "kernel/tera/result/tera_result.h"

namespace {

// floor(log2(n)) for n >= 1, -1 for 0.
int floor_log2(uint32_t n) {
  return dime_min_bits(n) - 1;
}

int lowest_slot(uint32_t mask) {
  return mask ? __builtin_ctz(mask) : 0;
}

// The sums of the document under the merge.
struct DocumentSums {
  double k = 0;  // quality-weighted contributions
  double h = 0;  // total weight
  int j = 0;     // offsets and sequence bonus
  uint32_t hit_mask = 0;
  uint32_t phrase_mask = 0;
  bool has_last = false;
  uint32_t last = 0;
  std::vector<uint32_t> counted;  // positions of counted word hits

  bool counted_at(uint32_t pos) const {
    return std::find(counted.begin(), counted.end(), pos) != counted.end();
  }
};

struct Bonus {
  int percent = 0;    // FULLTEXT_BONUS_PERCENT
  int threshold = 0;  // FULLTEXT_BONUS_THRESHOLD
};

// A hit of quality m > 0 with contribution o: once per position. A required word whose
// position another slot already counted (a word repeated in the query, or one index word
// matching two query words) still gives back what its requirement took: the document holds it.
void count_hit(DocumentSums* d, const Bonus& b, int m, double o, int score_offset, bool word,
               uint32_t pos) {
  if (m <= 0) return;
  if (d->counted_at(pos)) {
    if (score_offset >= 0x10000) d->j += score_offset;
    return;
  }
  d->k += m * o;
  if (b.threshold > 0) {
    if (m >= b.threshold)
      d->k += o * static_cast<int>(b.percent / 100.0 * 255);
    else
      d->k -= o * (2 * b.threshold - 255);
  }
  d->j += score_offset;
  if (word) {
    d->h += o;
    if (b.threshold > 0) d->h += o * b.percent / 100.0;
    d->counted.push_back(pos);
  }
}

// A hit of hit value 256: a phrase marker (kind the phrase mask) or an excluded word (kind 0).
// `part` tells apart excluded phrases of one kind.
struct Marked {
  uint32_t pos, slots;
  int32_t kind, part;
  int offset, weight, tf, hit;
};

// Slot masks around a marker's slots (m != 0): those below its lowest slot, and those above
// its highest.
uint32_t slots_below(uint32_t m) {
  return (m & (~m + 1)) - 1;
}
uint32_t slots_above(uint32_t m) {
  return ~((2u << (31 - __builtin_clz(m))) - 1);
}

// Whether the markers of `phrase` (of excluded part `part`, 0 for a query phrase) stand one
// after another somewhere in the document: a chain of markers at consecutive positions, each
// one's slots going on from the slots of the marker before it, with only skip slots between
// them (skip words have no position), from a marker with only skip slots of the phrase below
// it to one with only skip slots above it. Each link is judged on the marker before it alone,
// so that a word standing elsewhere in the document cannot fill a gap; every document word
// has a position of its own, so a chain takes one marker per position and one word never
// stands for two of the phrase. `*start` is the earliest position where the phrase begins.
bool phrase_satisfied(const std::vector<Marked>& marked, int32_t phrase, int32_t part,
                      uint32_t skip_mask, uint32_t* start) {
  std::vector<std::pair<uint32_t, uint32_t>> at;  // position, slots
  for (const Marked& m : marked)
    if (m.kind == phrase && m.part == part && m.slots) at.push_back({m.pos, m.slots});
  std::sort(at.begin(), at.end());
  const uint32_t needed = static_cast<uint32_t>(phrase) & ~skip_mask;  // slots that need a word
  // begins[i]: the earliest start of a chain from the phrase's beginning to marker i, or -1.
  std::vector<int64_t> begins(at.size(), -1);
  int64_t best = -1;
  for (size_t i = 0; i < at.size(); ++i) {
    const auto [pos, slots] = at[i];
    if ((needed & slots_below(slots)) == 0) begins[i] = pos;
    for (size_t j = i; j-- > 0 && at[j].first + 1 >= pos;) {
      const uint32_t before = at[j].second;
      if (at[j].first + 1 != pos || begins[j] < 0 || (slots_below(slots) & before) != before ||
          (needed & slots_below(slots) & slots_above(before)) != 0)
        continue;
      if (begins[i] < 0 || begins[j] < begins[i]) begins[i] = begins[j];
    }
    if (begins[i] >= 0 && (needed & slots_above(slots)) == 0 && (best < 0 || begins[i] < best))
      best = begins[i];
  }
  if (best < 0) return false;
  *start = static_cast<uint32_t>(best);
  return true;
}

// Advances the iterator on top of the heap and restores the order.
void advance_top(FtIterator::Heap* heap) {
  heap->get_min()->promote();
  heap->demote_min();
}

}  // namespace

int DimeFulltext::evaluate(FtIterator::Heap* heap, TeraResult* result, int slots, int offset,
                           int initial_weight, int phrase_weight, uint32_t skip_mask, int spread,
                           const int* slot_weights, const DimeFulltextRecallOptions* options,
                           std::vector<FtSums>* sums) const {
  TimerScope timer("FULLTEXT_EVALUATE");
  ACE_TRACE(bonus_percent, "FULLTEXT_BONUS_PERCENT");
  ACE_TRACE(bonus_threshold, "FULLTEXT_BONUS_THRESHOLD");
  Bonus bonus{AceTracer::load(bonus_percent), AceTracer::load(bonus_threshold)};
  const DimeFulltextRecallOptions defaults;
  const DimeFulltextRecallOptions& o = options ? *options : defaults;
  std::vector<FtHit> hits;
  double high[256], low[256];
  std::fill(high, high + 256, -1.0);
  std::fill(low, low + 256, -1.0);
  DocumentSums d;
  std::vector<Marked> marked;
  std::vector<std::pair<int32_t, int32_t>> phrases_done;  // kind, part
  while (heap->count > 0 && heap->get_min()->current != FtIterator::kEnd) {
    const uint32_t document = heap->get_min()->current;
    d.k = 0;
    d.h = initial_weight;
    d.j = offset;
    d.hit_mask = d.phrase_mask = 0;
    d.has_last = false;
    d.counted.clear();
    double length_factor = 1;
    if (o.norm_tf && average_length_ > 0) {
      length_factor = static_cast<double>(length_of(document)) / average_length_;
      if (length_factor == 0) length_factor = 1;
    }
    auto word_hit = [&](uint32_t pos, uint32_t slot_mask, int weight, int tf, int q,
                        int score_offset) {
      if (d.hit_mask & slot_mask) return;
      const int r = weight ? weight : slot_weights[lowest_slot(slot_mask)];
      const int z = std::max(1, floor_log2(static_cast<uint32_t>(tf)));
      if (o.sequence_bonus && d.has_last) {
        int distance = static_cast<int>(pos) - static_cast<int>(d.last);
        if (distance == 0) distance = 1;
        if (distance > 0 && distance <= o.max_prox)
          d.j += static_cast<int>(static_cast<double>(o.sequence_bonus) / o.max_prox *
                                  (o.max_prox + 1 - distance));
      }
      double contribution = z * 3.0 / (z + 2 * length_factor) * r;
      if (q > 0) {
        contribution -= o.position_factor / 100.0 * lowest_slot(slot_mask) * contribution;
        contribution -= o.first_word_factor / 100.0 * contribution * floor_log2(pos);
        // Far enough in the query or the document the penalties would turn the hit into a
        // loss; it then counts for nothing instead.
        contribution = std::max(0.0, contribution);
      }
      count_hit(&d, bonus, q, contribution, score_offset, true, pos);
      d.hit_mask |= slot_mask;
      d.last = pos;
      d.has_last = true;
    };
    // Phrase markers and excluded words (hit value 256) lead a document's hits: all of them
    // are taken first, so a phrase is judged on every marker it has in the document.
    marked.clear();
    while (heap->count > 0 && heap->get_min()->current == document &&
           heap->get_min()->hit_value >= 256) {
      FtIterator* it = heap->get_min();
      marked.push_back({it->position(), it->slot_mask, it->kind, it->part, it->score_offset,
                        it->weight, it->term_frequency, it->get_hit_val()});
      advance_top(heap);
    }
    phrases_done.clear();
    // A document that only the words of excluded parts reached holds nothing of the query:
    // an exclusion removes documents, it never brings one in.
    bool reached = false;
    for (const Marked& m : marked) {
      if (m.part == 0) reached = true;
      if (m.kind == 0) {
        word_hit(m.pos, m.slots, m.weight, m.tf, m.hit, m.offset);
        continue;
      }
      const std::pair<int32_t, int32_t> phrase{m.kind, m.part};
      if (std::find(phrases_done.begin(), phrases_done.end(), phrase) != phrases_done.end())
        continue;
      phrases_done.push_back(phrase);
      uint32_t start;
      if (phrase_satisfied(marked, m.kind, m.part, skip_mask, &start)) {
        count_hit(&d, bonus, 255, phrase_weight, m.offset, false, start);
        d.phrase_mask |= static_cast<uint32_t>(m.kind);
      }
    }
    while (heap->count > 0 && heap->get_min()->current == document) {
      FtIterator* it = heap->get_min();
      reached = true;
      if (it->kind == 0)
        word_hit(it->position(), it->slot_mask, it->weight, it->term_frequency, it->get_hit_val(),
                 it->score_offset);
      advance_top(heap);
    }
    for (int s = 0; s < slots && s < 32; ++s) {
      if (d.hit_mask & (1u << s)) continue;
      double w = slot_weights[s];
      if (o.position_factor)
        w = std::max(0.0, w - w * static_cast<int>(o.position_factor / 100.0 * s));
      double add = w * 3 / (2 * length_factor + 1);
      d.h += add;
      if (bonus.threshold > 0) d.h += add * bonus.percent / 100.0;
    }
    if (sums) sums->push_back({document, d.k, d.h, d.j});
    if (reached && d.h > 0 && d.k / d.h + d.j >= result->min_value) {
      const int quality = std::min(255, static_cast<int>(d.k / d.h + d.j + 0.5));
      if (result->accept(quality)) {
        hits.push_back({document, quality, d.h});
        if (high[quality] < 0 || d.h > high[quality]) high[quality] = d.h;
        if (low[quality] < 0 || d.h < low[quality]) low[quality] = d.h;
      }
    }
  }
  heap->count = 0;
  return finalize(result, hits, high, low, spread);
}

int DimeFulltext::finalize(TeraResult* result, const std::vector<FtHit>& hits, const double* high,
                           const double* low, int spread) const {
  TimerScope timer("FINALIZING_RESULT");
  std::vector<std::vector<uint32_t>> groups(256);
  for (const FtHit& hit : hits) {
    int q = std::clamp(hit.quality, 0, 255);
    // One total weight for the whole quality leaves nothing to spread (and no divisor).
    if (hit.weight < high[q] && low[q] != high[q])
      q -= static_cast<int>(std::floor((hit.weight - high[q]) * spread / (low[q] - high[q])));
    groups[static_cast<size_t>(std::clamp(q, 0, 255))].push_back(hit.document);
  }
  {
    TimerScope filling("FILLING_RESULT");
    result->flags |= 0x10;
    for (int q = 255; q >= 0 && result->accept(q); --q) {
      std::vector<uint32_t>& docs = groups[static_cast<size_t>(q)];
      if (docs.empty()) continue;
      char text[8];
      std::snprintf(text, sizeof text, "%d", q);
      uint32_t* ids = result->arena.arena.alloc_array<uint32_t>(static_cast<int64_t>(docs.size()));
      std::copy(docs.begin(), docs.end(), ids);
      result->add(q, TeraCand::create_collection_cand(result->arena.arena.attach(text),
                                                      static_cast<int>(docs.size()), ids));
    }
  }
  return resolve(result);
}

int DimeFulltext::resolve(TeraResult* result) const {
  const AceIdMap* records = id_index_.hit_lists();
  std::vector<uint32_t> ids;
  for (TeraCand& c : result->writable_cands()) {
    const uint32_t* documents;
    int n = c.get(&documents);
    ids.clear();
    for (int i = 0; i < n && records; ++i) {
      AceIdMap::Ids r = records->get(documents[i]);
      ids.insert(ids.end(), r.ids, r.ids + std::max(r.count, 0));
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Never a null array: a candidate without ids would read as unresolved.
    uint32_t* copy = result->arena.arena.alloc_array<uint32_t>(
        std::max<int64_t>(1, static_cast<int64_t>(ids.size())));
    std::copy(ids.begin(), ids.end(), copy);
    c.set_info(static_cast<int>(ids.size()), copy);
    if (!c.string)
      c.string = kTeraUndefString;
    else if (!*c.string)
      c.string = kTeraBlankString;
  }
  return 0;
}
