// The lookups of a full-text index: the document id (EXACT), single words (DETECT levels) and
// the ranked search, whose word stages turn the posting lists of matching index words into
// iterators for the document scoring.
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dime/fulltext/dime_fulltext_display.h"
#include "kernel/dime/fulltext/dime_fulltext_index.h"
#include "kernel/dime/fulltext/dime_fulltext_recall_options.h"
#include "kernel/tera/multi/tera_decompose.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_transform.h"

// One ranked search: its heap and the iterators it owns, the query object for teasers.
struct DimeFulltextSearch {
  DimeFulltextSearch() : heap(&FtIterator::key, FtIterator::kHeapCapacity) {}

  // The best index word met for a slot searched error-tolerantly: highest quality first.
  void note_match(int slot, int quality, uint32_t df) {
    // Slots beyond the table are ignored, so `recall` must size `best` before any lookup stage
    // runs.
    if (slot < 0 || slot >= static_cast<int>(best.size())) return;
    Match& m = best[static_cast<size_t>(slot)];
    // The strict comparison lets the first of several equally good words stand. A `df` of 0
    // records a skip word, which differs from the quality -1 of a slot that met nothing.
    if (quality > m.quality) m = {quality, df};
  }

  // Takes ownership. The heap holds the plain pointer, which stays valid because the vector moves
  // only the owning pointers and not the iterators. The insertion has to come before the move,
  // which empties `it`. An iterator already at its end is kept but never enters the heap.
  void push(std::unique_ptr<FtIterator> it) {
    if (it->current != FtIterator::kEnd) heap.insert(it.get());
    iterators.push_back(std::move(it));
  }

  FtIterator::Heap heap;
  std::vector<std::unique_ptr<FtIterator>> iterators;
  AceAttach arena;  // matched words
  struct Match {
    int quality = -1;  // none met
    uint32_t df = 0;
  };
  std::vector<Match> best;         // per slot
  FulltextQuery* query = nullptr;  // with a teaser, else null
  TeraResult* result = nullptr;
  int options = 0;  // recall option bits of the word lookups
  bool complete = false;
  int orig_weight = 50;
  int sequence_bonus = 0;
};

namespace {

constexpr int kCompleteEnd = 0x1000;  // the last query word completes

// 8 gives 3 and 7 gives 2; 0 would give -1, which `word_weight` avoids by adding 1.
int floor_log2(uint32_t n) {
  return dime_min_bits(n) - 1;
}

// floor(log2(documents / df + 1)).
int word_weight(uint32_t documents, uint32_t df) {
  // With 1000 documents, a word in 10 of them gets floor(log2(101)) = 6 and a word in all of them
  // gets 1. A `df` of 0 is raised to 1, so an absent word weighs as much as the rarest one, here
  // 9.
  return floor_log2(documents / std::max<uint32_t>(df, 1) + 1);
}

// The score offset of a phrase's markers: required and excluded phrases keep or remove their
// documents once satisfied.
int phrase_offset(int sign) {
  // 0x10000 is the same amount that `settle_tolerant_slots` takes from the plan's offset for each
  // required part, so a satisfied required phrase cancels its share and an unsatisfied one leaves
  // the document far down.
  return sign > 0 ? 0x10000 : sign < 0 ? -0x10000 : 0;
}

// The offset a word iterator carries: a lone required word gives back what the plan took; the
// words of a required phrase leave that to the phrase.
int word_offset(const FulltextSlot& slot) {
  return slot.sign > 0 && slot.phrase_mask == 0 ? 0x10000 : 0;
}

// A skip word is posted once, with posting 0, which is no occurrence; such a list must not become
// an iterator.
bool skip_list(const uint32_t* postings, int n) {
  return n == 1 && postings[0] == 0;
}

// A slot whose word is not an index word but was searched error-tolerantly takes the weight
// of the best index word it met, or becomes a skip slot when that is a skip word. With the
// weight of an absent word instead, every document lacking the misspelt word would lose far
// more than a document holding its match gains, and a misspelt skip word would keep a phrase
// from ever being satisfied. The skip mask and the sequence-bonus budget follow.
void settle_tolerant_slots(FulltextPlan* plan, const DimeFulltextSearch& search, int sequence_bonus,
                           uint32_t documents) {
  bool changed = false;
  for (size_t i = 0; i < plan->slots.size(); ++i) {
    FulltextSlot& slot = plan->slots[i];
    const DimeFulltextSearch::Match& m = search.best[i];
    // Left alone are words with an entry of their own, exact words, and words for which no stage
    // met a match.
    if (slot.known || slot.mode == TeraEval::EXACT || m.quality < 0) continue;
    if (m.df == 0) {
      slot.weight = 0;
      plan->skip_mask |= 1u << i;
    } else {
      slot.weight = word_weight(documents, m.df);
    }
    changed = true;
  }
  if (!changed) return;
  // The offset is rebuilt from the new mask instead of being adjusted. With a bonus of 40 and
  // three slots, one of them now a skip slot, it becomes -40 * (2 - 1) = -40, and one required
  // part lowers it to -65576.
  int non_skip = 0;
  for (size_t i = 0; i < plan->slots.size(); ++i)
    if (!(plan->skip_mask >> i & 1)) ++non_skip;
  plan->offset = sequence_bonus != 0 && non_skip >= 2 ? -sequence_bonus * (non_skip - 1) : 0;
  plan->offset -= 0x10000 * plan->required;
}

}  // namespace

// Adds words that sound like `word` to an existing result: the word becomes a code, the code is
// looked up in the phonetic index, and the hits are merged with `orig_weight`. Without a phonetic
// index or a code, `words` stays as it is and 0 is returned.
int DimeFulltext::merge_phonetic(TeraResult* words, const char* word, int mode, int model,
                                 int options, int orig_weight) const {
  if (!phon_transform_ || !phon_index_.forward_data()) return 0;
  AceAttach scratch;
  char* code = phon_transform_->code(word, &scratch);
  if (!code || !*code) return 0;
  // Of several codes parted by '|' only the first is looked up.
  if (char* bar = std::strchr(code, '|')) *bar = '\0';
  TeraResult phonetic(code, *words);
  if (phon_index_.recall(&phonetic, mode, model, options & ~TeraEval::DONT_RESOLVE, 0, 0, nullptr,
                         50) < 0)
    return ACE_ERROR("phonIndex.recall(&phonetic, mode, model, options, 0, 0, nullptr, 50)", -1,
                     -1);
  const TeraAuto* single = &single_index_;
  // Translates an entry number into the text of the index word, using the memory of the arena that
  // the caller passes in.
  auto entry = [single](uint32_t path, AceAttach* arena) -> const char* {
    return single->get_entry(static_cast<int>(path), arena);
  };
  if (words->add_phonetic(&phonetic, orig_weight, entry) < 0)
    return ACE_ERROR("result->add_phonetic(&phonetic, orig_weight, string_hook)", -1, -1);
  return 0;
}

// Turns matched index words into candidates that each carry a sorted list of document numbers. The
// lists of one word may lie in several subindexes, so each posting is decoded with the bits of its
// own subindex. The words must still be unresolved, since their entry number is the key to the
// postings.
int DimeFulltext::add_word_documents(TeraResult* result, TeraResult* words) const {
  const AceIdMap* word_keys = single_index_.hit_lists();
  words->high_first();
  std::vector<uint32_t> documents;
  for (const TeraCandGroup& g : words->group_list())
    for (const TeraCand& c : g) {
      if (!c.is_unresolved() || c.num <= 0 || !word_keys) continue;
      AceIdMap::Ids keys = word_keys->get(static_cast<uint32_t>(c.num));
      documents.clear();
      for (int k = 0; k < keys.count; ++k) {
        const uint32_t* postings;
        int s;
        int n = sub_resolve(keys.ids[k], &postings, &s);
        const FulltextBits& b = bits_[static_cast<size_t>(s)];
        for (int p = 0; p < n; ++p) {
          if (postings[p] == 0) continue;
          uint32_t d = b.document(postings[p]);
          // Several positions in one document follow each other in the list, so this cheap test
          // drops most repeats before sorting. Postings for documents 7, 7, 3, 7 leave 7, 3, 7
          // here and 3, 7 after the sort and `unique`.
          if (documents.empty() || documents.back() != d) documents.push_back(d);
        }
      }
      // A skip word has only the posting 0 and so yields no candidate.
      if (documents.empty()) continue;
      std::sort(documents.begin(), documents.end());
      documents.erase(std::unique(documents.begin(), documents.end()), documents.end());
      // Numbers and text go into the arena of `result`, because `documents` is reused for the next
      // word and `words` ends before the result does.
      uint32_t* ids =
          result->arena.arena.alloc_array<uint32_t>(static_cast<int64_t>(documents.size()));
      std::copy(documents.begin(), documents.end(), ids);
      const char* text = single_index_.get_entry(c.num, &result->arena.arena);
      result->add(g.qual,
                  TeraCand::create_collection_cand(text, static_cast<int>(documents.size()), ids));
    }
  return 0;
}

int DimeFulltext::recall_id_string(TeraResult* result) const {
  const char* query = result->query_string;
  // The reserved query "<SOURCE>" is not looked up as an id, but it still gets the query object
  // below.
  if (query && std::strcmp(query, "<SOURCE>") != 0) {
    int count = 0;
    const uint32_t* ids = nullptr;
    int path = id_index_.get_infos(query, &count, &ids);
    if (path > 0 && count > 0) {
      const char* text = result->arena.arena.attach(query);
      result->add(255, TeraCand::create_collection_cand(text, count, ids));
    }
  }
  // The query object depends on the stored texts and `exact_result_`, not on a hit: 0 asks for the
  // plain text, 2 for none, and other values for a short teaser.
  if ((flags_ & kPlainTexts) && exact_result_ != 2)
    result->add_query(
        new FulltextQuery(this, exact_result_ == 0 ? FulltextQuery::PLAIN : FulltextQuery::TEASER,
                          nullptr, nullptr, FulltextQuery::kShortTeaser),
        1);
  return 0;
}

// Works in two steps: `words` collects matching index words, then `add_word_documents` turns them
// into document lists in `result`. An empty query or index skips both steps and still returns a
// resolved result without an error.
int DimeFulltext::recall_single(TeraResult* result, DastOptions::Call call,
                                const DimeFulltextRecallOptions* options) const {
  TimerScope timer("FULLTEXT_RECALL_DETECT");
  const DimeFulltextRecallOptions defaults;
  if (!options) options = &defaults;
  const char* query = result->query_string;
  if (query && *query && single_index_.forward_data()) {
    const int mode = options->get_eval_algorithm(call), model = options->get_eval_model(call);
    const int transpose = options->get_transpose(call) ? TeraEval::TRANSPOSE : 0;
    TeraResult words(query, *result);
    // `DONT_RESOLVE` leaves the entry numbers in the candidates, which `add_word_documents` needs.
    // Three edits are allowed if the index has backward data, otherwise two.
    if (single_index_.recall(&words, mode, model, TeraEval::DONT_RESOLVE | transpose,
                             single_index_.back_data() ? 3 : 2, 0, nullptr, 50) < 0)
      return ACE_ERROR("singleIndex.recall(&words, mode, model, options, max_edit, 0, nullptr, 50)",
                       -1, -1);
    // Has to run before the documents are collected, or words found by sound would contribute
    // none.
    if (merge_phonetic(&words, query, mode, model, transpose, options->orig_weight) < 0)
      return ACE_ERROR("merge_phonetic(&words, query)", -1, -1);
    if (add_word_documents(result, &words) < 0) return ACE_ERROR("add_word_documents", -1, -1);
  }
  if (flags_ & kPlainTexts)
    result->add_query(new FulltextQuery(nullptr, FulltextQuery::TEASER, nullptr, nullptr, 0), 1);
  resolve(result);
  result->flags |= 0x10;
  return 0;
}

// The scanning counterpart of `recall_single`: it uses `recall_s`, merges no phonetic matches, and
// also reports each matched word to the query object so that it can be marked.
int DimeFulltext::scan_single(TeraResult* result, DastOptions::Call call,
                              const DimeFulltextRecallOptions* options) const {
  TimerScope timer("FULLTEXT_SCAN_DETECT");
  const DimeFulltextRecallOptions defaults;
  if (!options) options = &defaults;
  const char* query = result->query_string;
  FulltextQuery* shown = nullptr;
  if (flags_ & kPlainTexts) {
    shown = new FulltextQuery(this, FulltextQuery::MARKED, options->prefix.c_str(),
                              options->postfix.c_str(), options->teaser_length);
    if (query) shown->add_query_word(query);
  } else {
    shown = new FulltextQuery(nullptr, FulltextQuery::ID, nullptr, nullptr, 0);
  }
  // From here `held` owns the object, so the error returns below free it; `shown` is just a
  // shorter way to reach it.
  TeraQueryRef held = TeraQueryRef::adopt(shown);
  if (query && *query && single_index_.forward_data()) {
    const int model = options->get_eval_model(call);
    const int transpose = options->get_transpose(call) ? TeraEval::TRANSPOSE : 0;
    TeraResult words(query, *result);
    if (single_index_.recall_s(&words, model, TeraEval::DONT_RESOLVE | transpose,
                               single_index_.back_data() ? 3 : 2, 100, nullptr, nullptr) < 0)
      return ACE_ERROR("singleIndex.recall_s(&words, model, options, max_edit, 100)", -1, -1);
    for (const TeraCandGroup& g : words.group_list())
      for (const TeraCand& c : g)
        if (c.is_unresolved() && c.num > 0) {
          AceAttach scratch;
          shown->add_matched_word(single_index_.get_entry(c.num, &scratch), 0, g.qual, false);
        }
    if (add_word_documents(result, &words) < 0) return ACE_ERROR("add_word_documents", -1, -1);
  }
  // `release` hands the reference over to the result, so `held` no longer drops it at the end.
  result->add_query(held.release(), 1);
  resolve(result);
  result->flags |= 0x10;
  return 0;
}

// Looks up one slot on its own and pushes an iterator for each posting list of each matching word.
// `recall` uses it for exact, prefix and suffix slots; the error-tolerant ones are left to
// `recall_scan`.
int DimeFulltext::recall_complete(DimeFulltextSearch* search, const FulltextPlan& plan,
                                  int slot_index) const {
  const FulltextSlot& slot = plan.slots[static_cast<size_t>(slot_index)];
  const AceIdMap* word_keys = single_index_.hit_lists();
  if (!word_keys) return 0;
  int model = TeraEval::REDUNDANT;
  if (slot.mode == TeraEval::EXACT)
    model = TeraEval::MAXIMUM;
  else if (slot.mode == TeraEval::PREFIX || slot.mode == TeraEval::SUFFIX)
    model = TeraEval::SHORT;
  int options = TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE | search->options;
  if (search->complete) options |= kCompleteEnd;
  TeraResult words(slot.word.c_str(), *search->result);
  if (single_index_.recall(&words, slot.mode, model, options, 3, 0, nullptr, 50) < 0)
    return ACE_ERROR("singleIndex.recall(&words, mode, model, options, 3, 0, nullptr, 50)", -1, -1);
  if (merge_phonetic(&words, slot.word.c_str(), slot.mode, model, options & ~TeraEval::DONT_RESOLVE,
                     search->orig_weight) < 0)
    return ACE_ERROR("merge_phonetic(&words, word)", -1, -1);
  // The lookup ran with `NO_ALIAS`; aliases join here, after the phonetic matches have been
  // merged.
  if (single_index_.alias_map() && single_index_.add_aliases(&words, 0) < 0)
    return ACE_ERROR("single_index_.add_aliases(&words, 0)", -1, -1);
  const auto n = static_cast<uint32_t>(num_documents());
  const uint32_t bit = 1u << slot_index;
  std::set<int> seen;
  for (const TeraCandGroup& g : words.group_list())
    for (const TeraCand& c : g) {
      // A word can be met more than once among the direct, phonetic and alias matches. The first
      // one counts, as a second set of iterators would score the same postings twice.
      if (!c.is_unresolved() || c.num <= 0 || !seen.insert(c.num).second) continue;
      uint32_t df = document_frequency(c.num);
      // Comes before the test for 0, so that a match with a skip word is recorded for
      // `settle_tolerant_slots`.
      search->note_match(slot_index, g.qual, df);
      if (df == 0) continue;
      const char* word = single_index_.get_entry(c.num, &search->arena);
      if (search->query) search->query->add_matched_word(word, slot_index, g.qual, false);
      AceIdMap::Ids keys = word_keys->get(static_cast<uint32_t>(c.num));
      for (int k = 0; k < keys.count; ++k) {
        const uint32_t* postings;
        int s;
        int count = sub_resolve(keys.ids[k], &postings, &s);
        if (count <= 0 || skip_list(postings, count)) continue;
        const FulltextBits* b = &bits_[static_cast<size_t>(s)];
        // A word inside a phrase gets two iterators over the same postings: the marker carries the
        // phrase's slot mask and its sign, the other one the quality and weight for the score.
        if (slot.phrase_mask) {
          auto marker = std::make_unique<FtIterator>(b, postings, count);
          marker->hit_value = 256;
          marker->kind = static_cast<int32_t>(slot.phrase_mask);
          marker->slot_mask = bit;
          marker->score_offset = phrase_offset(slot.sign);
          marker->word = word;
          search->push(std::move(marker));
        }
        auto it = std::make_unique<FtIterator>(b, postings, count);
        it->hit_value = g.qual;
        it->slot_mask = bit;
        it->score_offset = word_offset(slot);
        it->weight = word_weight(n, df);
        it->word = word;
        search->push(std::move(it));
      }
    }
  return 0;
}

// Matches all query words in one pass over a graph, so an index entry made of several words can
// cover several slots. Edges found by sound and by alias are added to the same graph before its
// edges become iterators.
int DimeFulltext::recall_scan(DimeFulltextSearch* search, const FulltextPlan& plan) const {
  const AceIdMap* word_keys = single_index_.hit_lists();
  const int slots = static_cast<int>(plan.slots.size());
  if (!word_keys || slots == 0) return 0;
  // One bit per exact slot. It ends the scan early when all slots are exact and later drops edges
  // that touch an exact word.
  uint32_t exact_mask = 0;
  for (int i = 0; i < slots; ++i)
    if (plan.slots[static_cast<size_t>(i)].mode == TeraEval::EXACT) exact_mask |= 1u << i;
  // Exact words are found by their own lookup; the scan only adds edges over the others.
  if (exact_mask == (slots >= 32 ? ~0u : (1u << slots) - 1)) return 0;
  // "red" and "kite" give "red kite" with starts 0 and 4; the starts later lead from a character
  // offset back to a slot.
  std::string joined;
  std::vector<int> starts;
  for (const FulltextSlot& slot : plan.slots) {
    if (!joined.empty()) joined += ' ';
    starts.push_back(static_cast<int>(joined.size()));
    joined += slot.word;
  }
  const TeraResult& limits = *search->result;
  TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, joined.c_str(),
                      limits.min_value, limits.num_cands, limits.max_dist, -1);
  int options = TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE | search->options;
  if (search->complete) options |= kCompleteEnd;
  const int max_edit = single_index_.back_data() ? 3 : 2;
  if (single_index_.scan(&graph, TeraEval::REDUNDANT, options, max_edit, 50, nullptr, nullptr) < 0)
    return ACE_ERROR("singleIndex.scan(&graph, REDUNDANT, options, max_edit, 50)", -1, -1);
  if (phon_transform_ && phon_index_.forward_data()) {
    // The codes stand word for word beside the words; a word without code leaves them out.
    std::string codes;
    bool complete_codes = true;
    for (const FulltextSlot& slot : plan.slots) {
      AceAttach scratch;
      char* code = phon_transform_->code(slot.word.c_str(), &scratch);
      if (code) {
        if (char* bar = std::strchr(code, '|')) *bar = '\0';
      }
      // A blank inside a code would add a word to the joined codes and shift all that follow, so
      // such a code gives up the phonetic scan for the whole query. The null test comes first
      // because `strchr` needs a string.
      if (!code || !*code || std::strchr(code, ' ')) complete_codes = false;
      if (!complete_codes) break;
      if (!codes.empty()) codes += ' ';
      codes += code;
    }
    if (complete_codes) {
      TeraScanGraph phone(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS,
                          codes.c_str(), limits.min_value, limits.num_cands, limits.max_dist, -1);
      if (phon_index_.scan(&phone, TeraEval::REDUNDANT, options & ~TeraEval::DONT_RESOLVE, max_edit,
                           50, nullptr, nullptr) < 0)
        return ACE_ERROR("phonIndex.scan(&phone, REDUNDANT, options, max_edit, 50)", -1, -1);
      // The two graphs are merged only if their nodes agree in number, as a node must mean the
      // same word boundary in both.
      if (phone.get_num_nodes() == graph.get_num_nodes() && graph.get_num_nodes() > 1) {
        const TeraAuto* single = &single_index_;
        auto entry = [single](uint32_t path, AceAttach* arena) -> const char* {
          return single->get_entry(static_cast<int>(path), arena);
        };
        if (graph.add_phonetic(&phone, entry, search->orig_weight, limits.min_value,
                               TeraEval::get_model_func(TeraEval::REDUNDANT, 0), &map_) < 0)
          return ACE_ERROR("graph.add_phonetic(&phone, hook, orig_weight, min, REDUNDANT)", -1, -1);
      }
    }
  }
  if (single_index_.alias_map() && single_index_.add_aliases(&graph, 0) < 0)
    return ACE_ERROR("single_index_.add_aliases(&graph, 0)", -1, -1);
  // Node -> slot boundary: the slots starting before the node's offset.
  const int nodes = graph.get_num_nodes();
  std::vector<int> node_slot(static_cast<size_t>(std::max(nodes, 0)));
  for (int i = 0; i < nodes; ++i) {
    // One node per word boundary is the plain case, in which the node number already is the slot
    // boundary.
    if (nodes == slots + 1) {
      node_slot[static_cast<size_t>(i)] = i;
      continue;
    }
    // Otherwise the offset decides. With starts 0, 4 and 9, offset 4 gives boundary 1, and offset
    // 6, inside the second word, gives 2; an offset at or behind the end of the text gives the
    // number of slots.
    int pos = graph.get_node(i)->char_pos;
    node_slot[static_cast<size_t>(i)] =
        pos >= static_cast<int>(joined.size())
            ? slots
            : static_cast<int>(std::lower_bound(starts.begin(), starts.end(), pos) -
                               starts.begin());
  }
  const auto n = static_cast<uint32_t>(num_documents());
  for (int m = 0; m + 1 < nodes; ++m)
    for (TeraScanGraph::Edge* e = graph.get_node(m)->edges; e; e = e->next) {
      if (!e->result || e->target <= m || e->target >= nodes) continue;
      const int first = node_slot[static_cast<size_t>(m)];
      const int end = node_slot[static_cast<size_t>(e->target)];
      // Both ends of an edge can map to the same boundary when it lies inside one word; it then
      // covers no slot.
      if (end <= first || first >= slots) continue;
      const int span = end - first;
      uint32_t edge_mask = 0;
      // An edge from boundary 1 to boundary 3 covers slots 1 and 2 and has the mask 6.
      for (int i = first; i < end && i < 32; ++i) edge_mask |= 1u << i;
      if (edge_mask & exact_mask) continue;
      const FulltextSlot& lead = plan.slots[static_cast<size_t>(first)];
      // A lone required word gets its 0x10000 back. Otherwise a match over several slots is
      // credited with the bonus for each gap it closes, as its words stand in sequence by nature:
      // with a bonus of 40 and a span of 3 that is 80.
      const int offset = word_offset(lead) ? word_offset(lead)
                         : span > 1        ? search->sequence_bonus * (span - 1)
                                           : 0;
      const bool all_skip = span > 1 && (edge_mask & plan.skip_mask) == edge_mask;
      // Kept per edge, so the same word may still count on another edge over other slots.
      std::set<int> seen;
      for (const TeraCandGroup& g : e->result->group_list())
        for (const TeraCand& c : g) {
          if (!c.is_unresolved() || c.num <= 0 || !seen.insert(c.num).second) continue;
          uint32_t df = document_frequency(c.num);
          if (df == 0) {
            // Only a match of a single slot says something about that slot's weight; a longer
            // entry is not noted.
            if (span == 1) search->note_match(first, g.qual, 0);
            continue;
          }
          // Blends the word's own frequency with that of its sound. With a `df` of 10, a phonetic
          // frequency of 40 and `orig_weight` 50, the result is (4000 + 500) / 150 = 30. It stays
          // at 1 or more because 0 stands for a skip word.
          if (phon_freq_) {
            double mixed = (static_cast<double>(phonetic_frequency(c.num)) * 100 +
                            static_cast<double>(search->orig_weight) * df) /
                           (search->orig_weight + 100);
            df = std::max<uint32_t>(1, static_cast<uint32_t>(mixed + 0.5));
          }
          // Follows the blending, so the slot weight and the iterator weight come from the same
          // frequency.
          if (span == 1) search->note_match(first, g.qual, df);
          const int weight = word_weight(n, df);
          const char* word = single_index_.get_entry(c.num, &search->arena);
          AceIdMap::Ids keys = word_keys->get(static_cast<uint32_t>(c.num));
          for (int k = 0; k < keys.count; ++k) {
            const uint32_t* postings;
            int s;
            int count = sub_resolve(keys.ids[k], &postings, &s);
            if (count <= 0 || skip_list(postings, count)) continue;
            const FulltextBits* b = &bits_[static_cast<size_t>(s)];
            // One marker stands for the whole edge, with the mask of all its slots and its span,
            // so a single entry can fill several places of the phrase.
            if (lead.phrase_mask) {
              auto marker = std::make_unique<FtIterator>(b, postings, count);
              marker->hit_value = 256;
              marker->kind = static_cast<int32_t>(lead.phrase_mask);
              marker->slot_mask = edge_mask;
              marker->span = span;
              marker->score_offset = phrase_offset(lead.sign);
              marker->word = word;
              search->push(std::move(marker));
            }
            // Each covered slot gets its own iterator over the same postings, so an entry of two
            // words scores for both query words.
            for (int i = first; i < end && i < 32; ++i) {
              auto it = std::make_unique<FtIterator>(b, postings, count);
              it->hit_value = g.qual;
              it->slot_mask = 1u << i;
              it->span = span;
              it->score_offset = offset;
              it->weight = weight;
              it->word = word;
              search->push(std::move(it));
            }
          }
          // A match made up of skip words alone is not marked in the text.
          if (search->query && !all_skip)
            search->query->add_matched_word(word, first, g.qual, false);
        }
    }
  return 0;
}

// Pushes iterators that pull documents down for one excluded part, a word or a phrase. A word that
// is not in the index, or is a skip word, adds none.
int DimeFulltext::recall_minus(DimeFulltextSearch* search, const FulltextExcluded& excluded) const {
  const AceIdMap* word_keys = single_index_.hit_lists();
  if (!word_keys) return 0;
  // Excluded words are looked up exactly: only a document that holds them is removed.
  std::vector<std::string> words;
  for (size_t i = 0; i < excluded.text.size();) {
    while (i < excluded.text.size() && excluded.text[i] == ' ') ++i;
    size_t from = i;
    while (i < excluded.text.size() && excluded.text[i] != ' ') ++i;
    if (i == from) continue;
    // The exact marker reads as in the included words; the lookup is exact in any case.
    std::string word = excluded.text.substr(from, i - from), bare = word;
    // `choose_mode` works on the copy `bare`. Its shortened form is taken over only for the exact
    // marker; otherwise the word is looked up as it was written.
    if (DimeFulltextQuery::choose_mode(&bare, single_index_.back_data() != nullptr) ==
        TeraEval::EXACT)
      word = bare;
    words.push_back(std::move(word));
  }
  // The bound by `excluded.words` keeps the bit number of the slot mask below 32.
  for (int i = 0; i < static_cast<int>(words.size()) && i < excluded.words; ++i) {
    int path = single_index_.get_internal_id(words[static_cast<size_t>(i)].c_str());
    if (path <= 0 || document_frequency(path) == 0) continue;
    AceIdMap::Ids keys = word_keys->get(static_cast<uint32_t>(path));
    for (int k = 0; k < keys.count; ++k) {
      const uint32_t* postings;
      int s;
      int count = sub_resolve(keys.ids[k], &postings, &s);
      if (count <= 0 || skip_list(postings, count)) continue;
      auto it = std::make_unique<FtIterator>(&bits_[static_cast<size_t>(s)], postings, count);
      it->hit_value = 256;
      // The negative offset removes the document while the weight of 0 leaves the rest of the
      // score alone.
      it->score_offset = -0x10000;
      it->weight = 0;
      it->span = excluded.words;
      it->kind = static_cast<int32_t>(excluded.kind);
      it->part = excluded.part;
      // Excluded words take the top bits, away from the query slots that count up from bit 0: with
      // two words they are bits 30 and 31.
      it->slot_mask = 1u << (32 - excluded.words + i);
      search->push(std::move(it));
    }
  }
  return 0;
}

// Finds documents in which a query word written as one stands as two index words, such as
// "redkite" for "red" and "kite". `decompose` tries the splits, `recall_part` looks up each half,
// and `merge_pair` pushes an iterator for each usable pair of posting lists.
int DimeFulltext::recall_decomposed(DimeFulltextSearch* search, const FulltextPlan& plan,
                                    int slot_index) const {
  const FulltextSlot& slot = plan.slots[static_cast<size_t>(slot_index)];
  const AceIdMap* word_keys = single_index_.hit_lists();
  if (!word_keys) return 0;
  const int options = TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE | search->options;
  auto recall_part = [&](TeraResult* part, TeraDecompose::Direction direction, int model) {
    // The two halves are open at opposite ends, so the left one uses `EXTEND` and the other
    // `CLOSE`.
    int mode = direction == TeraDecompose::LEFT ? TeraEval::EXTEND : TeraEval::CLOSE;
    if (single_index_.recall(part, mode, model, options, 1, 1000, nullptr, 50) < 0) return -1;
    // The pair measure reads the texts; the entry stays in `num`.
    for (TeraCand& c : part->writable_cands())
      if (c.is_unresolved() && c.num > 0 && !c.string)
        c.string = single_index_.get_entry(c.num, &part->arena.arena);
    return 0;
  };
  auto merge_pair = [&](const TeraCand& left, const TeraCand& right, int quality, TeraResult*) {
    if (!left.is_unresolved() || !right.is_unresolved() || left.num <= 0 || right.num <= 0)
      return 0;
    // A pair with a skip word is dropped, since that half has no positions to compare.
    if (document_frequency(left.num) == 0 || document_frequency(right.num) == 0) return 0;
    AceIdMap::Ids lk = word_keys->get(static_cast<uint32_t>(left.num));
    AceIdMap::Ids rk = word_keys->get(static_cast<uint32_t>(right.num));
    for (int a = 0; a < lk.count; ++a)
      for (int b = 0; b < rk.count; ++b) {
        const uint32_t *lp, *rp;
        int ls, rs;
        int ln = sub_resolve(lk.ids[a], &lp, &ls), rn = sub_resolve(rk.ids[b], &rp, &rs);
        // A document lies in one subindex, so lists from different subindexes share none, and
        // their postings are not comparable as numbers.
        if (ls != rs || ln <= 0 || rn <= 0 || skip_list(lp, ln) || skip_list(rp, rn)) continue;
        // The lists must overlap: each one's last posting + 1 reaches the other's first.
        if (lp[ln - 1] + 1 < rp[0] || rp[rn - 1] + 1 < lp[0]) continue;
        auto it = std::make_unique<DecFtIterator>(&bits_[static_cast<size_t>(ls)], lp, ln, rp, rn);
        // The deduction ranks a pair a little below a single word of the same quality.
        it->hit_value = quality - 5;
        it->slot_mask = 1u << slot_index;
        it->score_offset = word_offset(slot);
        // A pair has no document frequency of its own, so the plan's phrase weight takes the place
        // of `word_weight`.
        it->weight = plan.phrase_weight;
        search->push(std::move(it));
      }
    return 0;
  };
  TeraResult pairs(slot.word.c_str(), *search->result);
  if (!TeraDecompose::decompose(&pairs, 3, 3, TeraEval::REDUNDANT, &map_, recall_part, merge_pair))
    return ACE_ERROR("TeraDecompose::decompose(word, 3, 3, REDUNDANT, map)", -1, -1);
  return 0;
}

// Runs the ranked search: plan the query, let the lookup stages fill the heap with iterators,
// settle the slot weights, then score with `evaluate`. All stages share `search`, which owns the
// iterators and must live until `evaluate` returns.
int DimeFulltext::recall(TeraResult* result, DastOptions::Call call,
                         const DimeFulltextRecallOptions* options,
                         std::vector<FtSums>* sums) const {
  TimerScope timer("FULLTEXT_RECALL");
  const DimeFulltextRecallOptions defaults;
  if (!options) options = &defaults;
  DimeFulltextSearch search;
  search.result = result;
  // One entry per possible slot bit. `settle_tolerant_slots` reads an entry for each slot without
  // a range test, so the size has to be set before the stages run.
  search.best.resize(32);
  search.options = options->get_transpose(call) ? TeraEval::TRANSPOSE : 0;
  search.complete = options->complete_last || call == DastOptions::COMPLETE;
  search.orig_weight = options->orig_weight;
  search.sequence_bonus = options->sequence_bonus;
  const bool texts = (flags_ & kPlainTexts) != 0;
  TeraQueryRef shown = TeraQueryRef::adopt(
      texts ? new FulltextQuery(this, FulltextQuery::MARKED, options->prefix.c_str(),
                                options->postfix.c_str(), options->teaser_length)
            : new FulltextQuery(nullptr, FulltextQuery::ID, nullptr, nullptr, 0));
  // Left null without stored texts, which turns off the word marking in all stages.
  if (texts) search.query = static_cast<FulltextQuery*>(shown.get());
  FulltextPlan plan =
      plan_query(result->query_string, search.complete, options->sequence_bonus, nullptr);
  const int slots = static_cast<int>(plan.slots.size());
  // A query of excluded parts alone goes on; one with neither words nor exclusions ends here with
  // an empty result and its query object, not with an error.
  if ((slots == 0 && plan.excluded.empty()) || !single_index_.forward_data()) {
    result->add_query(shown.release(), 0);
    return 0;
  }
  if (search.query)
    for (const FulltextSlot& slot : plan.slots) search.query->add_query_word(slot.word.c_str());
  for (int i = 0; i < slots; ++i) {
    const FulltextSlot& slot = plan.slots[static_cast<size_t>(i)];
    const bool lone = slot.phrase_mask == 0;
    // Only a word outside a phrase and longer than 4 bytes is split, as shorter halves would match
    // too much.
    if (lone && options->do_decompose && slot.word.size() > 4 &&
        recall_decomposed(&search, plan, i) < 0)
      return ACE_ERROR("recall_decomposed(word)", -1, -1);
    // True only for the first slot of a phrase, so the phrase is reported once. With the mask 6,
    // slot 1 sees no lower bit, while slot 2 sees bit 1 and is passed over.
    if (search.query && !lone && (slot.phrase_mask & ((1u << i) - 1)) == 0) {
      std::string part;
      for (int j = i; j < slots && (slot.phrase_mask >> j & 1); ++j)
        part += (j > i ? " " : "") + plan.slots[static_cast<size_t>(j)].word;
      search.query->add_matched_word(part.c_str(), i, 255, false);
    }
    // Prefix and suffix slots also take part in `recall_scan`, which leaves out exact slots alone.
    if (slot.mode == TeraEval::EXACT || slot.mode == TeraEval::PREFIX ||
        slot.mode == TeraEval::SUFFIX) {
      if (recall_complete(&search, plan, i) < 0) return ACE_ERROR("recall_complete(word)", -1, -1);
    }
  }
  for (const FulltextExcluded& excluded : plan.excluded)
    if (recall_minus(&search, excluded) < 0) return ACE_ERROR("recall_minus(part)", -1, -1);
  if (recall_scan(&search, plan) < 0) return ACE_ERROR("recall_scan(words)", -1, -1);
  // Needs the matches noted by all stages above, and has to precede the copy of the weights below,
  // or `evaluate` would score misspelt words with the weight of an absent word.
  settle_tolerant_slots(&plan, search, options->sequence_bonus,
                        static_cast<uint32_t>(num_documents()));
  int weights[32] = {};
  for (int i = 0; i < slots; ++i) weights[i] = plan.slots[static_cast<size_t>(i)].weight;
  if (evaluate(&search.heap, result, slots, plan.offset, plan.initial_weight, plan.phrase_weight,
               plan.skip_mask, 5, weights, options, sums) < 0)
    return ACE_ERROR("evaluate(heap, result, ...)", -1, -1);
  result->add_query(shown.release(), 0);
  return 0;
}
