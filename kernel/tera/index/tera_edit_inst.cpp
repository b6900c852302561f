/*
 * Answers exact, pattern and approximate lookups over strings that can be appended while others
 * read. Each distinct token string gets an item number from strIndex; base_ plus that number is
 * its instant id, under which hitList keeps the external ids, while lenIndex lists the items by
 * length. A recall converts the query, collects candidates that carry instant ids, gives them
 * strings and then resolves them to external ids. A scan does the same for the spans of a split
 * query and puts the results on graph edges. The optional phonetic sub-index stores this index's
 * instant ids as its own external ids. An active snapshot fixes the item count and longest length
 * that lookups see.
 */
#include "kernel/tera/index/tera_edit_inst.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_inst_trace.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_str.h"
#include "kernel/ace/ace_strbuild.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/bits/tera_proc.h"
#include "kernel/tera/bits/tera_tableau.h"
#include "kernel/tera/index/tera_edit_common.h"
#include "kernel/tera/index/tera_edit_reeval.h"
#include "kernel/tera/index/tera_filter.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_token.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

using namespace tera_edit;
using Word = EditReeval::Word;

// With the graph's ADD_LITERAL every candidate string becomes "entry|part".
void add_literal(const TeraScanGraph* graph, TeraResult* result, const char* part) {
  // The flag and the rewritten strings go together: without ADD_LITERAL neither is touched, so the
  // flag tells whether the candidates' strings carry the part.
  if (!(graph->flags & TeraScanGraph::ADD_LITERAL)) return;
  result->flags |= TERA_RESULT_APPEND_QUERY;
  append_literal(result, part);
}

}  // namespace

// The transform decides whether there is a phonetic sub-index. mapConfig is initialised before the
// body runs, which matters because the sub-index may be built from its address.
TeraInstEdit::TeraInstEdit(AceFileMapMem* mem, const TeraMap* map, unsigned base,
                           const TeraTransform* transform)
    : mapConfig(map),
      strIndex(mem),
      lenIndex(mem, 0),
      hitList(mem, base),
      base_(base),
      phoneCoding(transform) {
  // The sub-index is given a null transform, so it has no sub-index of its own and the nesting
  // stops at one level. With base 0 its item numbers are also its instant ids.
  if (transform) {
    const TeraMap* phone_map = transform->needs_map() ? &mapConfig : TeraMap::get_nospace_map();
    phoneEdit = std::make_unique<TeraInstEdit>(mem, phone_map, 0u, nullptr);
  }
}

TeraInstEdit::~TeraInstEdit() = default;

// Creates the parts in the same order as ext_load opens them, with the sub-index last. The first
// failure ends the call, and the parts already created are left as they are.
int TeraInstEdit::ext_create() {
  if (strIndex.create() != 0) return ACE_ERROR("strIndex.create()", -1, -1);
  if (lenIndex.create() != 0) return ACE_ERROR("lenIndex.create()", -1, -1);
  if (hitList.create() != 0) return ACE_ERROR("hitList.create()", -1, -1);
  if (phoneEdit && phoneEdit->ext_create() != 0)
    return ACE_ERROR("phoneEdit->ext_create()", -1, -1);
  return 0;
}

int TeraInstEdit::ext_load() {
  if (strIndex.load() != 0) return ACE_ERROR("strIndex.load()", -1, -1);
  if (lenIndex.load() != 0) return ACE_ERROR("lenIndex.load()", -1, -1);
  if (hitList.load() != 0) return ACE_ERROR("hitList.load()", -1, -1);
  if (phoneEdit && phoneEdit->ext_load() != 0) return ACE_ERROR("phoneEdit->ext_load()", -1, -1);
  return 0;
}

// ---- appending ----------------------------------------------------------------------------

int TeraInstEdit::complete_item(uint32_t item, const unsigned char* tokens, const char* text,
                                AceAttach* arena) {
  // Every step here may be repeated for an item that was left half done: the length entry is
  // tested before it is appended, and the sub-index leaves a code and id pair it already holds
  // alone. Both recover and append_entry depend on that.
  const int length = TeraToken::alt_len(tokens);
  if (length < 0) return ACE_ERROR("TeraToken::alt_len(tokens)", length, -1);
  if (!lenIndex.holds(static_cast<uint32_t>(length), item) &&
      lenIndex.append(static_cast<uint32_t>(length), item) != 0)
    return ACE_ERROR("lenIndex.append(length, item)", -1, -1);
  // The length entry is already in place when the codes are written. Each code is stored in the
  // sub-index with this item's instant id as its external id, which add_phonetics later reads
  // back.
  if (phoneEdit) {
    // recover has no text to hand over, so the plain string is then rebuilt from the tokens.
    const char* plain = text ? text : mapConfig.convert_reverse(tokens, arena);
    char** codes = nullptr;
    const int n = plain ? phoneCoding->code(plain, &codes, arena) : 0;
    for (int k = 0; k < n; ++k)
      if (codes[k] && phoneEdit->append_entry(base_ + item, codes[k]) == kNone)
        return ACE_ERROR("phoneEdit->append_entry(instant id, code)", -1, -1);
  }
  return 0;
}

int TeraInstEdit::recover() {
  // A string the dead writer stored whole is published first; then the newest item, the only
  // one an append can have left unfinished, gets its length entry (and codes) if it lacks it.
  if (strIndex.recover() != 0) return ACE_ERROR("strIndex.recover()", -1, -1);
  // This is the live count, not that of a snapshot, since repair concerns what is really stored.
  // An empty index returns before count - 1 can wrap around.
  const uint32_t count = strIndex.count();
  if (count == 0) return 0;
  AceAttach arena;
  const auto* tokens = reinterpret_cast<const unsigned char*>(strIndex.get_line(count - 1, &arena));
  const int length = TeraToken::alt_len(tokens);
  if (length < 0) return ACE_ERROR("TeraToken::alt_len(newest item)", length, -1);
  // The length entry is written before the codes, so an item that has it may still lack some
  // codes. append_entry completes those when the newest string is appended again.
  if (lenIndex.holds(static_cast<uint32_t>(length), count - 1)) return 0;
  return complete_item(count - 1, tokens, nullptr, &arena);
}

// Returns the instant id, or kNone on failure. With base_ 1000, the third distinct string becomes
// item 2 and returns 1002; the same string with another external id returns 1002 again and only
// hitList grows. The flag behind added turns true only when a new pair was stored, so it stays
// false on failure and for a repeated pair.
unsigned TeraInstEdit::append_entry(unsigned id, const char* text, bool* added) {
  if (added) *added = false;
  if (!text) return ACE_ERROR("text", -1, kNone);
  AceAttach arena;
  const unsigned char* tokens = mapConfig.convert(text, true, &arena);
  if (!tokens) return ACE_ERROR("mapConfig.convert(text, NO_GLOB)", -1, kNone);
  // Repair has to come before the search: a string that a writer stored but did not publish would
  // otherwise not be found, and the new item would no longer leave the unfinished one as the
  // newest.
  if (recover() != 0) return ACE_ERROR("recover()", -1, kNone);
  const char* key = reinterpret_cast<const char*>(tokens);
  uint32_t item = strIndex.search(key);
  if (item == kNone) {
    // The instant id must stay below kNone, which stands for failure.
    if (strIndex.count() >= kNone - base_) return ACE_ERROR("base + item < 0xFFFFFFFF", -1, kNone);
    item = strIndex.append(key);
    if (item == kNone) return ACE_ERROR("strIndex.append(tokens)", -1, kNone);
    if (complete_item(item, tokens, text, &arena) != 0)
      return ACE_ERROR("complete_item(item)", -1, kNone);
  } else if (phoneEdit && item + 1 == strIndex.count()) {
    // The newest item again: a writer that died may have stopped inside its codes.
    if (complete_item(item, tokens, text, &arena) != 0)
      return ACE_ERROR("complete_item(item)", -1, kNone);
  }
  // Ids are a set: a pair held already (a writer repeating what it cannot know survived) is
  // left as it is.
  if (hitList.holds(base_ + item, id)) return base_ + item;
  // The external id goes in last. Until then shows() is false for a new item, so lookups pass over
  // it while its length entry and codes are being written.
  if (hitList.append(base_ + item, id) != 0)
    return ACE_ERROR("hitList.append(instant id, id)", -1, kNone);
  if (added) *added = true;
  return base_ + item;
}

// ---- accessors ------------------------------------------------------------------------------

uint32_t TeraInstEdit::live_max_length() {
  // The keys of lenIndex are lengths counted from 0, so the longest is one less than the number of
  // keys: 8 keys mean lengths 0 to 7. An empty index and a failed count, kNone, both give 0.
  const uint32_t keys = lenIndex.get_num_items(true);
  return keys == 0 || keys == kNone ? 0 : keys - 1;
}

uint32_t TeraInstEdit::get_num_items() {
  // kNone in snapItems_ means that no snapshot is active, and the live count is used. Otherwise
  // the number stays fixed, and items appended later fail the range checks of the accessors and
  // lookups.
  return snapItems_ != kNone ? snapItems_ : strIndex.count();
}

uint32_t TeraInstEdit::get_max_length() {
  // Follows the same rule as the item count, so that both numbers a lookup works with come from
  // the same state.
  return snapMaxLength_ != kNone ? snapMaxLength_ : live_max_length();
}

const unsigned char* TeraInstEdit::tokens_of(uint32_t item, AceAttach* arena) {
  // An item outside the visible range gives null, so a number taken from a list that is still
  // growing is not followed.
  if (item >= get_num_items()) return nullptr;
  return reinterpret_cast<const unsigned char*>(strIndex.get_line(item, arena));
}

const char* TeraInstEdit::get_entry(unsigned instant_id, AceAttach* arena) {
  // The lower bound is tested before the subtraction, because the ids are unsigned and an id below
  // base_ would wrap to a huge item number.
  if (instant_id < base_) return nullptr;
  const unsigned char* tokens = tokens_of(instant_id - base_, arena);
  return tokens ? mapConfig.convert_reverse(tokens, arena) : nullptr;
}

unsigned TeraInstEdit::get_external_id(unsigned instant_id) {
  // The id must lie in base_ up to base_ plus the visible count. With base_ 1000 and 5 items, 1004
  // is accepted and 1005 gives kNone.
  if (instant_id < base_ || instant_id - base_ >= get_num_items()) return kNone;
  return hitList.get_first(instant_id);
}

// The caller passes the count in, so that all the lengths of one lookup are cut at the same bound
// even if a writer adds items meanwhile. A failed read gives a negative n and thus an empty list.
std::vector<uint32_t> TeraInstEdit::items_of_length(uint32_t L, uint32_t count) {
  std::vector<uint32_t> out;
  AceAttach arena;
  uint32_t* values = nullptr;
  const int n = lenIndex.get_forward(L, &values, &arena);
  out.reserve(n > 0 ? static_cast<size_t>(n) : 0);
  // Another process writes these lists: an item beyond the count is not one of ours (yet).
  for (int k = 0; k < n; ++k)
    if (values[k] < count && shows(values[k])) out.push_back(values[k]);
  return out;
}

bool TeraInstEdit::shows(uint32_t item) {
  // An item without an external id has nothing to resolve to and is treated as absent. This also
  // hides a new item until append_entry has finished with it.
  return hitList.has_value(base_ + item);
}

int TeraInstEdit::lookup_ids(uint32_t instant_id, const uint32_t** ids, AceAttach* arena) {
  *ids = nullptr;
  // An id outside the visible range returns -1 with the list pointer already set to null. A valid
  // item returns the number of its external ids.
  if (instant_id < base_ || instant_id - base_ >= get_num_items()) return -1;
  uint32_t* values = nullptr;
  const int n = hitList.get_forward(instant_id, &values, arena);
  *ids = values;
  return n < 0 ? -1 : n;
}

int TeraInstEdit::resolve(TeraResult* result) {
  if (!result) return ACE_ERROR("result", -1, -1);
  // A result that is already resolved is left alone, so resolving twice does no harm. Its
  // candidates no longer carry instant ids, and looking them up again would mix the two kinds of
  // id.
  if (result->flags & TERA_RESULT_RESOLVED) return 0;
  // The id lists are read into the result's own arena, because they have to last as long as the
  // result does.
  AceAttach* arena = &result->arena.arena;
  if (result->resolve([this, arena](uint32_t entry,
                                    const uint32_t** ids) { return lookup_ids(entry, ids, arena); },
                      nullptr) < 0)
    return ACE_ERROR("result->resolve(hitList)", -1, -1);
  return 0;
}

int TeraInstEdit::add_strings(TeraResult* result) {
  if (!result) return ACE_ERROR("result", -1, -1);
  // Only unresolved candidates still hold an instant id in num, so strings must be added before
  // resolve. A candidate that already has a string keeps it.
  for (TeraCand& c : result->writable_cands())
    if (c.is_unresolved() && !c.string)
      c.string = get_entry(static_cast<unsigned>(c.num), &result->arena.arena);
  return 0;
}

// ---- lookups --------------------------------------------------------------------------------

int TeraInstEdit::recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model,
                         int options, int orig_weight, AceReporter* rep) {
  TimerScope section("INST_EDIT_RECALL");
  // A missing result is an error, but a missing query, an empty one or an index without items
  // simply gives no candidates and returns 0.
  if (!result) return ACE_ERROR("result", -1, -1);
  const char* query = result->query_string;
  if (!query) return 0;
  AceAttach arena;
  const unsigned char* tokenstr =
      mapConfig.convert(query, (options & TeraEval::NO_GLOB) != 0, &arena);
  const int query_len = tokenstr ? TeraToken::alt_len(tokenstr) : -1;
  if (query_len < 0) return ACE_ERROR("query_len", query_len, -1);
  if (query_len == 0 || get_num_items() == 0) return 0;
  // For these two modes the query itself decides: a token from kAnyOne upwards makes it a pattern,
  // and without one the direct string search is enough. The other modes are kept as the caller
  // gave them.
  if (mode == TeraEval::EXACT || mode == TeraEval::WILDCARD)
    mode = has_glob(tokenstr) ? TeraEval::WILDCARD : TeraEval::EXACT;
  // The query object is made once the mode is final and before any lookup, because wildcard scores
  // every item with it.
  result->add_query(
      tera_make_query<TeraStandardQuery>(query, mode, model, &mapConfig, options & 0x1f), 0);

  if (mode == TeraEval::WILDCARD) return wildcard(result, tokenstr, options);
  if (mode == TeraEval::EXACT) {
    exact(result, options);
    return 0;
  }
  if (query_len == 1) {
    // One position: every item in reach is scored by the query object itself.
    if (mode == TeraEval::PREFIX || mode == TeraEval::FRONT)
      result->cut(tera_edit::kInstPrefixFloor);
    // The wildcard loop starts at length 1 for an ordinary token and goes up to the longest item.
    // A query that is a lone kAnySeq has no ordinary position and adds no candidates.
    return wildcard(result, tokenstr, options);
  }
  if (full_eval(result, mode, model, options, orig_weight, rep) < 0)
    return ACE_ERROR("full_eval(result, ...)", -1, -1);
  // full_eval leaves its candidates with instant ids, while wildcard and exact have their own
  // resolve step. A caller that passes DONT_RESOLVE takes this over itself, as add_phonetics does
  // for the sub-index.
  if (!(options & TeraEval::DONT_RESOLVE) && resolve(result) < 0)
    return ACE_ERROR("resolve(result)", -1, -1);
  return 0;
}

int TeraInstEdit::exact(TeraResult* result, int options) {
  if (!result) return ACE_ERROR("result", -1, -1);
  AceAttach arena;
  // A query that is missing or does not convert finds nothing here; it is not reported as an
  // error.
  const unsigned char* tokens =
      result->query_string ? mapConfig.convert(result->query_string, true, &arena) : nullptr;
  if (tokens) {
    const uint32_t item = strIndex.search(reinterpret_cast<const char*>(tokens));
    // Items appended after the active record are not there for its readers.
    if (item != kNone && item < get_num_items() && shows(item) && result->accept(255)) {
      // The match gets the full score of 255. Its string goes into the result's arena because the
      // local one is gone when this method returns.
      TeraCand* cand = TeraCand::create_entry_cand(static_cast<int>(base_ + item));
      cand->string = get_entry(base_ + item, &result->arena.arena);
      result->add(255, cand);
    }
  }
  if (!(options & TeraEval::DONT_RESOLVE) && resolve(result) < 0)
    return ACE_ERROR("resolve(result)", -1, -1);
  return 0;
}

int TeraInstEdit::wildcard(TeraResult* result, const unsigned char* tokenstr, int options) {
  if (!result || !tokenstr) return ACE_ERROR("result && tokenstr", -1, -1);
  const int q = TeraToken::alt_len(tokenstr);
  if (q < 0) return ACE_ERROR("TeraToken::alt_len(tokenstr)", q, -1);
  // A kAnySeq token may stand for no position at all, so the shortest item that can match has q -
  // a positions: a pattern of 5 positions with 2 kAnySeq starts at length 3. A pattern made of
  // nothing else adds no candidates.
  int a = 0;
  for (const unsigned char* p = tokenstr; *p; ++p) a += *p == TeraToken::kAnySeq;
  if (q == a) return 0;
  // Scoring is done by the result's query object, so the caller must have set it, as recall does.
  if (!result->query) return ACE_ERROR("tera_query", -1, -1);
  const uint32_t count = get_num_items();
  const uint32_t longest = get_max_length();
  AceAttach scratch;
  for (uint32_t L = static_cast<uint32_t>(q - a); L <= longest; ++L) {
    for (uint32_t item : items_of_length(L, count)) {
      // Tokens and text live in scratch, which is emptied after every item to keep memory flat
      // over a long list. The candidate's string is therefore attached to the result's arena
      // before that.
      const unsigned char* tokens = tokens_of(item, &scratch);
      const char* shown = tokens ? mapConfig.convert_reverse(tokens, &scratch) : nullptr;
      if (shown) {
        // A negative score drops the item outright, and a score from 0 up must still be accepted
        // by the result's own limits.
        const int score = result->query->compare(shown);
        if (score >= 0 && result->accept(score)) {
          TeraCand* cand = TeraCand::create_entry_cand(static_cast<int>(base_ + item));
          cand->string = result->arena.arena.attach(shown);
          result->add(score, cand);
        }
      }
      scratch.release();
    }
  }
  if (!(options & TeraEval::DONT_RESOLVE) && resolve(result) < 0)
    return ACE_ERROR("resolve(result)", -1, -1);
  return 0;
}

int TeraInstEdit::full_eval(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model,
                            int options, int orig_weight, AceReporter* rep) {
  if (!result) return ACE_ERROR("result", -1, -1);
  TeraEval::ModelFunc model_func = TeraEval::get_model_func(model, 0);
  if (!model_func) return ACE_ERROR("(void *)model_func", model, -1);
  // This kernel is chosen only to refuse an unsupported mode before any work is done; eval_lengths
  // selects it again for its own use.
  TeraTableau::Kernel kernel = nullptr;
  if (TeraTableau::select_edit_tableau(mode, options, &kernel) < 0) {
    AceReporter::of(rep)->printf("This recall mode is not supported by the instant edit index!\n");
    return ACE_ERROR("TeraTableau::select_edit_tableau(mode, options)", mode, -1);
  }
  AceAttach arena;
  const char* query = result->query_string;
  const unsigned char* tokenstr =
      query ? mapConfig.convert(query, (options & TeraEval::NO_GLOB) != 0, &arena) : nullptr;
  const int query_len = tokenstr ? TeraToken::alt_len(tokenstr) : -1;
  if (query_len < 0) return ACE_ERROR("query_len", query_len, -1);
  if (query_len == 0) return 0;
  // The lengths are chosen with a threshold of at least 128: a min_value of 100 is raised to 128,
  // while 200 stays 200.
  const int threshold = std::max(result->min_value, 128);
  const uint32_t count = get_num_items();
  // Lengths above 65536 are not searched, which also bounds the vectors indexed by length below.
  const int longest = static_cast<int>(std::min<uint32_t>(get_max_length(), 1u << 16));

  // The lengths that a complete match can bring to the threshold.
  int len_max = 0;
  // The best case for length L is that min(query_len, L) positions match. A query of 4 positions
  // is thus tested against length 10 with 4 matches, and the longest length that still passes
  // becomes the upper end. Where a match can pass the lengths this bound says nothing, so the
  // longest length is taken at once.
  for (int L = longest; L >= 1; --L)
    if (TeraEval::match_can_pass_lengths(mode) ||
        model_func(query_len, std::min(query_len, L), L) >= threshold) {
      len_max = L;
      break;
    }
  if (len_max >= 1) {
    // If no shorter length passes, the range shrinks to len_max alone, so it is never empty.
    int len_min = len_max;
    for (int d = 1; d < len_max; ++d)
      if (TeraEval::match_can_pass_lengths(mode) || model_func(query_len, d, d) >= threshold) {
        len_min = d;
        break;
      }
    std::vector<std::vector<uint32_t>> items(static_cast<size_t>(len_max) + 1);
    for (int L = len_min; L <= len_max; ++L) items[L] = items_of_length(L, count);
    if (!values_exceed_length(mode)) {
      if (eval_lengths(result, tokenstr, query_len, mode, model_func, options, len_min, len_max,
                       items) < 0)
        return ACE_ERROR("eval_lengths(result, ...)", -1, -1);
    } else {
      // These modes get one call for each length, with both ends of the range equal, so that every
      // position in the call belongs to the same length. Empty lengths are skipped.
      for (int L = len_max; L >= len_min; --L)
        if (!items[L].empty() &&
            eval_lengths(result, tokenstr, query_len, mode, model_func, options, L, L, items) < 0)
          return ACE_ERROR("eval_lengths(result, L, L)", L, -1);
    }
    add_strings(result);
  }
  // This stands outside the length test because codes have lengths of their own: phonetic matches
  // can exist even when no length of the plain strings passes. A weight of 100 or more turns them
  // off.
  if (orig_weight <= 99 && phoneEdit &&
      add_phonetics(result, mode, model, options, orig_weight, TeraPhoneticBlend::read(), rep) < 0)
    return ACE_ERROR("add_phonetics(result, ...)", -1, -1);
  return 0;
}

int TeraInstEdit::eval_lengths(TeraResult* result, const unsigned char* tokenstr, int query_len,
                               int mode, TeraEval::ModelFunc model_func, int options, int len_lo,
                               int len_hi, const std::vector<std::vector<uint32_t>>& items) {
  TeraTableau::Kernel kernel = nullptr;
  if (TeraTableau::select_edit_tableau(static_cast<TeraEval::Mode>(mode), options, &kernel) < 0)
    return ACE_ERROR("TeraTableau::select_edit_tableau(mode, options)", mode, -1);
  // Positions in the compacted order: the items of each length from a multiple of 64.
  std::vector<int> len_sum(static_cast<size_t>(len_hi) + 1, 0);
  // Each length is rounded up to whole groups of 64, so that no group mixes two lengths. With 70
  // items of length 3 and 10 of length 4, len_sum[3] is 128 and len_sum[4] is 192. The sum is kept
  // in 64 bits and checked before it is narrowed to int.
  int64_t lanes = 0;
  for (int L = len_lo; L <= len_hi; ++L) {
    lanes += (static_cast<int64_t>(items[L].size()) + 63) / 64 * 64;
    if (lanes > 0x7FFFFFC0) return ACE_ERROR("lanes <= INT_MAX", -1, -1);
    len_sum[L] = static_cast<int>(lanes);
  }
  if (lanes == 0) return 0;
  EditReeval reeval(kernel, len_hi, tokenstr, query_len, 0);
  if (!reeval.ok()) return ACE_ERROR("reeval.ok()", -1, -1);
  std::vector<const Word*> rows(static_cast<size_t>(reeval.num_query_rows()));
  // The counters are sized by the longer of query and item, and BISEQ doubles that: a longest of
  // 40 needs 6 bits in other modes, but 80 needs 7 bits in BISEQ.
  TeraProc proc(mode_counter_bits(mode, std::max(query_len, len_hi)), static_cast<int>(lanes));
  proc.set(-1);
  AceAttach scratch;
  const unsigned char* strings[EditReeval::kLanes];
  int column = 0;
  for (int L = len_lo; L <= len_hi; ++L) {
    const std::vector<uint32_t>& list = items[L];
    // The column runs on across lengths and also advances after a partly filled group, so its
    // first position is 64 times the column. This must agree with len_sum, or the candidates would
    // be mapped to wrong items.
    for (size_t from = 0; from < list.size(); from += EditReeval::kLanes, ++column) {
      const int n = static_cast<int>(std::min<size_t>(EditReeval::kLanes, list.size() - from));
      for (int k = 0; k < n; ++k) strings[k] = tokens_of(list[from + k], &scratch);
      if (reeval.clean(L) < 0 || reeval.add_token_block(strings, n) < 0)
        return ACE_ERROR("reeval.add_token_block(strings, n)", L, -1);
      reeval.finish_section();
      if (n == EditReeval::kLanes) {
        if (reeval.process(0, L, query_len, &proc, column) < 0)
          return ACE_ERROR("reeval.process(0, L, query_len, proc, column)", column, -1);
      } else {
        // The lanes behind the last item hold no entry; a query position that takes any
        // token would still score them, so their planes are cleared before counting.
        for (int i = 0; i < reeval.num_query_rows(); ++i) rows[i] = reeval.query_row(i);
        const int w = reeval.kernel(0, L, query_len, rows.data(), reeval.work(0), reeval.work(1),
                                    reeval.work(2), reeval.work(3));
        // n lies below kLanes here, so the shift is defined. With 3 items left the mask is binary
        // 111 and keeps the lowest three lanes.
        const Word mask = (Word{1} << n) - 1;
        // The sign tells how the planes are to be read: -5 means five planes whose value is
        // work(0) minus work(1), and 5 means five planes in work(0) alone.
        const int planes = w < 0 ? -w : w;
        for (int b = 0; b < planes; ++b) {
          reeval.work(0)[b] &= mask;
          reeval.work(1)[b] &= mask;
        }
        const int rc = w < 0 ? proc.diff_array(column, planes, reeval.work(0), reeval.work(1), 0)
                             : proc.add_array(column, planes, reeval.work(0));
        if (rc < 0) return ACE_ERROR("proc.add_array(column, planes, ...)", column, -1);
      }
      // The tokens have been turned into rows and counted by now, so the strings of this group can
      // go before the next is read.
      scratch.release();
    }
  }
  proc.reduce(static_cast<int>(lanes));
  assert(!proc.overflowed());
  // Candidates of earlier calls keep their instant ids; only the new ones are mapped.
  std::vector<const TeraCand*> before;
  // Earlier candidates are remembered by address and sorted for the binary search below. Their
  // numbers cannot tell them apart, because an instant id and a compacted position may be equal.
  for (const TeraCand& c : *result) before.push_back(&c);
  std::sort(before.begin(), before.end());
  if (proc.get_cands(0, len_hi, len_sum.data(), query_len, model_func, mode == TeraEval::BISEQ,
                     result, 0) < 0)
    return ACE_ERROR("proc.get_cands(0, len_max, len_sum, ...)", -1, -1);
  for (TeraCand& c : result->writable_cands()) {
    if (!c.is_unresolved() || c.num < 0 ||
        std::binary_search(before.begin(), before.end(), static_cast<const TeraCand*>(&c)))
      continue;
    const int p = c.num;
    int L = len_lo;
    while (L < len_hi && p >= len_sum[L]) ++L;
    // Turns a position back into an item. With the ends 128 for length 3 and 192 for length 4,
    // position 130 falls in length 4, whose part starts at 128, and names its third item, k = 2. A
    // position behind the last item of its length gets -2 instead of an id.
    const int start = L > len_lo ? len_sum[L - 1] : 0;
    const size_t k = static_cast<size_t>(p - start);
    c.num = k < items[L].size() ? static_cast<int32_t>(base_ + items[L][k]) : -2;
  }
  return 0;
}

int TeraInstEdit::add_phonetics(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model,
                                int options, int orig_weight, const TeraPhoneticBlend& blend,
                                AceReporter* rep) {
  TimerScope section("ADD_INST_PHONETICS");
  if (!result->query_string) return 0;
  char* code = phoneCoding->code(result->query_string, &result->arena.arena);
  // A query without a phonetic code has nothing to add, so the result stays as it was and the call
  // succeeds.
  if (!code) return 0;
  strcut(code, '|');
  TeraResult phonetic(code, result->min_value, result->num_cands, result->max_dist, nullptr);
  // The sub-index must not resolve by itself: its external ids are instant ids of this index and
  // first have to pass the filter below. It has no sub-index of its own, so this recall does not
  // recurse further.
  if (phoneEdit->recall(&phonetic, mode, model, options | TeraEval::DONT_RESOLVE, orig_weight,
                        rep) < 0)
    return ACE_ERROR("phoneEdit->recall(&phonetic, ...)", -1, -1);
  // The sub-index's ids are this index's instant ids: only those this reader sees count.
  const uint32_t count = get_num_items();
  AceAttach* arena = &phonetic.arena.arena;
  TeraInstEdit* sub = phoneEdit.get();
  const uint32_t base = base_;
  if (phonetic.resolve(
          [this, sub, arena, count, base](uint32_t entry, const uint32_t** ids) {
            // The sub-index finds the ids for a code, and only those that are in this reader's
            // range and have an external id are kept. With base 1000 and a count of 5, the list
            // 1002, 1007 is reduced to 1002. The kept ids go into a new array in the phonetic
            // result's arena.
            const int n = sub->lookup_ids(entry, ids, arena);
            if (n <= 0) return n;
            auto* kept = arena->alloc_array<uint32_t>(n);
            int m = 0;
            for (int k = 0; k < n; ++k)
              if ((*ids)[k] >= base && (*ids)[k] - base < count && shows((*ids)[k] - base))
                kept[m++] = (*ids)[k];
            *ids = kept;
            return m;
          },
          nullptr) < 0)
    return ACE_ERROR("phonetic.resolve(phoneEdit hitList)", -1, -1);
  // The filter can leave a candidate with an empty list, and such a candidate must be gone before
  // the two results are blended.
  phonetic.remove_no_info_cands();
  if (result->add_phonetic(
          &phonetic, orig_weight, [this](uint32_t id, AceAttach* a) { return get_entry(id, a); },
          &blend) < 0)
    return ACE_ERROR("result->add_phonetic(&phonetic, ...)", -1, -1);
  // The mixed query is built from both query objects, the plain and the phonetic one, and is left
  // out when either is missing.
  if (result->query && phonetic.query)
    result->add_query(tera_make_query<TeraMixQuery>(result->query, phonetic.query, orig_weight,
                                                    phoneCoding, blend),
                      1);
  return 0;
}

// ---- scan ---------------------------------------------------------------------------------

int TeraInstEdit::scan_sep(TeraScanGraph* graph, TeraEval::Model model, int options,
                           const char* separators, int orig_weight, AceReporter* rep) {
  if (!graph || !graph->query) return ACE_ERROR("graph && graph->query", -1, -1);
  TeraSplitter::Result split(graph->query, TeraSplitter::flags_from_options(options), &mapConfig,
                             separators, nullptr);
  if (split.n < 0) return ACE_ERROR("TeraSplitter::Result(graph->query)", -1, -1);
  // A split with a single node has no pair of nodes to put an edge between, so the graph is left
  // untouched.
  if (split.get_num_nodes() == 1) return 0;
  return scan(graph, model, options, &split, orig_weight, rep);
}

int TeraInstEdit::scan(TeraScanGraph* graph, TeraEval::Model model, int options,
                       TeraSplitter::Result* split, int orig_weight, AceReporter* rep) {
  TimerScope section("INST_EDIT_SCAN");
  if (!graph || !split) return ACE_ERROR("graph && split", -1, -1);
  // The graph gets its nodes before any of the early returns, so a scan that finds nothing still
  // leaves the nodes of the split in place.
  graph->init(split, TeraScanGraph::kDefaultOrigin, 0);
  if (split->n <= 0) return 0;
  // A query of one position is only looked up exactly; spans and approximate matching start at two
  // positions.
  if (split->n == 1) {
    if (scan_single(graph, options) < 0) return ACE_ERROR("scan_single(graph, options)", -1, -1);
    return 0;
  }
  TeraEval::ModelFunc model_func = TeraEval::get_model_func(model, 0);
  if (!model_func) return ACE_ERROR("(void *)model_func", model, -1);
  if (split->get_num_nodes() < 2 || get_num_items() == 0) return 0;
  if (full_scan(graph, split, model_func, options) < 0)
    return ACE_ERROR("full_scan(graph, split, model_func, options)", -1, -1);
  if (orig_weight <= 99 && phoneEdit) {
    TimerScope phonetics("ADD_INST_PHONETICS");
    // One limit for every edge of the scan.
    const TeraPhoneticBlend blend = TeraPhoneticBlend::read();
    // Each edge is extended with the matches for the code of its own span, which its result holds
    // as the query string. This has to happen while the candidates still carry instant ids, thus
    // before resolve_graph.
    for (int i = 0; i < graph->get_num_nodes(); ++i)
      for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
        TeraResult* r = e->get_result();
        if (r && r->query_string &&
            add_phonetics(r, TeraEval::LEVENSHTEIN, model, options, orig_weight, blend, rep) < 0)
          return ACE_ERROR("add_phonetics(edge result, ...)", -1, -1);
      }
  }
  // Duplicates are removed while the candidates are unresolved, so the step must stay ahead of the
  // resolving below.
  graph->dedup_unresolved(false);
  if (!(options & TeraEval::DONT_RESOLVE) && resolve_graph(graph) < 0)
    return ACE_ERROR("resolve_graph(graph)", -1, -1);
  return 0;
}

int TeraInstEdit::scan_single(TeraScanGraph* graph, int options) {
  if (!graph || !graph->query) return ACE_ERROR("graph && graph->query", -1, -1);
  // Two nodes are enough: a single edge from 0 to 1 covers the query from its first to its last
  // byte.
  graph->init(2);
  // Both nodes were just made.
  (void)graph->set_char_pos(0, 0);
  (void)graph->set_char_pos(1, static_cast<int>(std::strlen(graph->query)));
  graph->flags |= TeraScanGraph::CHAR_POSITIONS;
  if (graph->flags & TeraScanGraph::ORIGINAL_EDGES)
    graph->create_edge(0, 1, graph->query, TeraScanGraph::kDefaultOrigin, 0, 0);
  // The limits of 255 and distance 0 admit complete matches only. The result is owned here until
  // put_edge takes it over, which is why the failing path below deletes it.
  auto* result = new TeraResult(graph->query, 255, graph->num_cands, 0, nullptr);
  edge_flags(graph, result);
  if (exact(result, options) < 0) {
    delete result;
    return ACE_ERROR("exact(result, options)", -1, -1);
  }
  result->best_rejected = 0;
  add_literal(graph, result, graph->query);
  if (put_edge(graph, 0, 1, result) < 0) return ACE_ERROR("put_edge(graph, 0, 1, result)", -1, -1);
  // exact has already resolved the only result it filled unless DONT_RESOLVE was given, so the
  // graph's state is set under the same condition.
  if (!(options & TeraEval::DONT_RESOLVE)) graph->state |= TeraScanGraph::kResolved;
  return 0;
}

int TeraInstEdit::pre_scan(const TeraSplitter::Result* split, TeraEval::ModelFunc model_func,
                           int options, int min_value, int len_min, int len_max,
                           const std::vector<std::vector<uint32_t>>& items,
                           std::vector<std::vector<uint64_t>>* marks) {
  // Marks, for every end node, the items that some span ending there may match, so that full_scan
  // rebuilds and counts only those. Entry k of marks belongs to end node k + 1, and its words
  // follow the items by ascending length in groups of 64. full_scan walks the groups in the same
  // order, so both must lay them out alike.
  TimerScope section("pre_scan");
  const int T = split->n;
  const int P = split->get_num_nodes();
  const TeraTableau::Kernel kernel =
      (options & TeraEval::TRANSPOSE) ? &TeraTableau::edit_scan_trans : &TeraTableau::edit_scan;
  EditReeval reeval(kernel, len_max, split->token_string, T, 0);
  if (!reeval.ok()) return ACE_ERROR("EditReeval(edit_scan, len_max, tokStr, T, 0)", -1, -1);
  std::vector<Word> fcp(static_cast<size_t>(T), 0), fcm(static_cast<size_t>(T), 0);
  TeraFilter::fill_scan_start_cost(split, fcp.data(), fcm.data());
  // A length with 70 items takes two groups and one with 10 items takes one, so no word of marks
  // covers two lengths.
  size_t sections = 0;
  for (int L = len_min; L <= len_max; ++L) sections += (items[L].size() + 63) / 64;
  marks->assign(static_cast<size_t>(P - 1), std::vector<Word>(sections, 0));
  std::vector<Word*> heads(static_cast<size_t>(P - 1));
  for (int k = 0; k + 1 < P; ++k) heads[k] = (*marks)[k].data();
  TeraProc proc(counter_bits(std::max(T, len_max)));
  AceAttach scratch;
  const unsigned char* strings[EditReeval::kLanes];
  int index = 0;
  for (int L = len_min; L <= len_max; ++L) {
    const std::vector<uint32_t>& list = items[L];
    for (size_t from = 0; from < list.size(); from += EditReeval::kLanes, ++index) {
      const int n = static_cast<int>(std::min<size_t>(EditReeval::kLanes, list.size() - from));
      for (int k = 0; k < n; ++k) strings[k] = tokens_of(list[from + k], &scratch);
      if (reeval.clean(L) < 0 || reeval.add_token_block(strings, n) < 0)
        return ACE_ERROR("reeval.add_token_block(strings, n)", L, -1);
      reeval.finish_section();
      if (reeval.process_mark_scan(split, model_func, min_value, 0, L, &proc, index, heads.data(),
                                   fcp.data(), fcm.data()) < 0)
        return ACE_ERROR("reeval.process_mark_scan(split, ...)", index, -1);
      // Lanes behind the last item are no items.
      if (n < EditReeval::kLanes)
        for (int k = 0; k + 1 < P; ++k) heads[k][index] &= (Word{1} << n) - 1;
      scratch.release();
    }
  }
  assert(!proc.overflowed());
  return 0;
}

int TeraInstEdit::full_scan(TeraScanGraph* graph, TeraSplitter::Result* split,
                            TeraEval::ModelFunc model_func, int options) {
  // Works in two passes: pre_scan marks possible items for each end node, then every end node gets
  // its marked items packed together and counted against all the start nodes before it. Each pair
  // of start and end node with candidates becomes one edge.
  if (!graph || !split || !model_func) return ACE_ERROR("graph && split && model_func", -1, -1);
  const int T = split->n;
  const int P = split->get_num_nodes();
  const unsigned char* tokens = split->token_string;
  if (T < 1 || P < 2 || !tokens) return ACE_ERROR("split with positions and nodes", P, -1);
  // An edge from j to w covers the positions from start(j) up to stop(w). The two are separate
  // because a node may end one part before the next begins.
  auto start = [&](int k) { return split->get_node(k).next_start; };
  auto stop = [&](int k) { return split->get_node(k).prev_end; };
  // Finds the shortest span between neighbouring nodes; it serves below to decide how short an
  // item may be.
  int b = T;
  for (int k = 0; k + 1 < P; ++k) b = std::min(b, stop(k + 1) - start(k));
  const int threshold = std::max(graph->min_value, 128);
  const int longest_length = static_cast<int>(std::min<uint32_t>(get_max_length(), 1u << 16));
  // If the query is at least as long as the longest item, all lengths stay in reach at the upper
  // end. Otherwise the longest length is sought whose best case against the whole query meets the
  // threshold.
  int len_max = longest_length;
  if (T < longest_length) {
    len_max = 0;
    for (int L = longest_length; L >= 1 && len_max == 0; --L)
      if (model_func(T, std::min(T, L), L) >= threshold) len_max = L;
  }
  if (len_max < 1) return 0;
  int len_min = 1;
  if (len_max >= 2)
    while (len_min < len_max && model_func(b, std::min(b, len_min), len_min) < threshold) ++len_min;

  const uint32_t count = get_num_items();
  std::vector<std::vector<uint32_t>> items(static_cast<size_t>(len_max) + 1);
  // These sums count groups of 64, not single positions as len_sum in eval_lengths does: lengths
  // with 70 and 10 items give 2 and 3.
  std::vector<int> length_sum(static_cast<size_t>(len_max) + 1, 0);
  int sections = 0;
  for (int L = len_min; L <= len_max; ++L) {
    items[L] = items_of_length(L, count);
    sections += static_cast<int>((items[L].size() + 63) / 64);
    length_sum[L] = sections;
  }
  if (sections == 0) return 0;
  std::vector<std::vector<Word>> marks;
  if (pre_scan(split, model_func, options, threshold, len_min, len_max, items, &marks) < 0)
    return ACE_ERROR("pre_scan(split, ...)", -1, -1);

  TimerScope reevaluation("INST_EDIT_REEVAL");
  const TeraTableau::Kernel kernel = (options & TeraEval::TRANSPOSE)
                                         ? &TeraTableau::edit_distance_trans
                                         : &TeraTableau::edit_distance;
  EditReeval reeval(kernel, len_max, tokens, T, 1);
  if (!reeval.ok()) return ACE_ERROR("EditReeval(edit_distance, len_max, tokStr, T, 1)", -1, -1);
  const int bits = counter_bits(std::max(T, len_max));
  std::vector<std::unique_ptr<TeraProc>> counters;
  std::vector<TeraProc*> procs;
  // There is one counter for each possible start node. They are reused for every end node, and
  // only those before the end node are reset and filled.
  for (int k = 0; k + 1 < P; ++k) {
    counters.push_back(std::make_unique<TeraProc>(bits, 64 * sections));
    procs.push_back(counters.back().get());
  }
  std::vector<int> len_sum_mapped(static_cast<size_t>(len_max) + 1, 0);
  // Compacted position -> item; kNone for the lanes of a partly filled section.
  std::vector<uint32_t> position(static_cast<size_t>(sections) * 64 + 64, kNone);
  AceAttach scratch;
  // Marked items are packed anew for each end node, so the position table is cleared in every
  // round; an entry left from the round before would name a wrong item.
  for (int w = 1; w < P; ++w) {
    const int C = stop(w);
    for (int j = 0; j < w; ++j) procs[j]->reset(0);
    std::fill(position.begin(), position.end(), kNone);
    int m = 0;
    for (int L = len_min; L <= len_max; ++L) {
      // Limits how many query positions need counting for items of this length: at least 2, and no
      // more than lie before the end node.
      const int longest =
          std::max(2, std::min(C, TeraEval::get_max_query(model_func, L, threshold, C)));
      int failed = reeval.clean(L) < 0 ? 1 : 0;
      // Counts the collected group for all start nodes and then clears the rows for the next one.
      // It does nothing when no item is waiting, so calling it at the end of a length is harmless.
      auto finish = [&]() {
        if (reeval.total <= 0) return;
        reeval.finish_section();
        if (reeval.process_scan(split, procs.data(), m, w, L, longest) < 0) failed = 1;
        ++m;
        if (reeval.clean(L) < 0) failed = 1;
        scratch.release();
      };
      const int first = L > len_min ? length_sum[L - 1] : 0;
      for (int s = first; s < length_sum[L] && !failed; ++s)
        for (Word set = marks[w - 1][s]; set && !failed; set &= set - 1) {
          // The word's place and the bit give the index within the length: bit 5 of the second
          // word is 64 + 5 = 69. Bits are visited in ascending order, so the first index past the
          // list ends the word.
          const size_t k = static_cast<size_t>(s - first) * 64 + __builtin_ctzll(set);
          if (k >= items[L].size()) break;
          const unsigned char* one = tokens_of(items[L][k], &scratch);
          // The item has to be noted before the block is added, because reeval.total is its lane
          // only until then.
          position[static_cast<size_t>(m) * 64 + reeval.total] = items[L][k];
          if (reeval.add_token_block(&one, 1) < 0)
            return ACE_ERROR("reeval.add_token_block", L, -1);
          if (reeval.total == EditReeval::kLanes) finish();
        }
      // Closes a partly filled group, so that the next length begins at a multiple of 64 as
      // len_sum_mapped requires.
      finish();
      if (failed) return ACE_ERROR("reeval.process_scan(split, procs, ...)", w, -1);
      len_sum_mapped[L] = 64 * m;
    }
    for (int j = 0; j < w; ++j) {
      auto result = std::make_unique<TeraResult>(nullptr, graph->min_value, graph->num_cands,
                                                 graph->max_dist, nullptr);
      edge_flags(graph, result.get());
      procs[j]->reduce(std::max(len_sum_mapped[len_max], 64));
      assert(!procs[j]->overflowed());
      // The query length given to the scoring is that of the span, C - start(j), not of the whole
      // query.
      if (m > 0 && procs[j]->get_cands(0, len_max, len_sum_mapped.data(), C - start(j), model_func,
                                       0, result.get(), 0) < 0)
        return ACE_ERROR("procs[j]->get_cands(0, len_max, ...)", j, -1);
      if (!result->groups) continue;
      // Lanes that hold no item cannot be candidates; any that slipped through are left out.
      bool stray = false;
      for (TeraCand& c : result->writable_cands()) {
        const size_t p = static_cast<size_t>(c.num);
        const uint32_t item = c.is_unresolved() && p < position.size() ? position[p] : kNone;
        if (item == kNone)
          stray = true;
        else
          c.num = static_cast<int32_t>(base_ + item);
      }
      if (stray) {
        auto kept = std::make_unique<TeraResult>(nullptr, graph->min_value, graph->num_cands,
                                                 graph->max_dist, nullptr);
        edge_flags(graph, kept.get());
        for (const TeraCandGroup& g : result->group_list())
          for (const TeraCand& c : g)
            if (c.is_unresolved() && static_cast<uint32_t>(c.num) >= base_ &&
                static_cast<uint32_t>(c.num) - base_ < count)
              kept->add(g.qual, TeraCand::create_entry_cand(c.num));
        result = std::move(kept);
        if (!result->groups) continue;
      }
      // The text of the span is kept as the result's query string; scan needs it later to find the
      // phonetic code for this edge.
      result->query_string = split->get_lit_string(j, w, &result->arena.arena);
      if (add_strings(result.get()) < 0) return ACE_ERROR("add_strings(result)", -1, -1);
      add_literal(graph, result.get(), result->query_string);
      // Ownership passes to put_edge whether it succeeds or not, so nothing may touch the result
      // afterwards.
      if (put_edge(graph, j, w, result.release()) < 0)
        return ACE_ERROR("put_edge(graph, j, w, result)", -1, -1);
    }
  }
  return 0;
}

int TeraInstEdit::resolve_graph(TeraScanGraph* graph) {
  if (!graph) return ACE_ERROR("graph", -1, -1);
  int failed = 0;
  // A failing edge does not stop the others; the failures are counted and reported together as -1
  // at the end.
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      if (e->result && resolve(e->result) < 0) ++failed;
  graph->state |= TeraScanGraph::kResolved;
  return failed ? ACE_ERROR("resolve(edge result)", failed, -1) : 0;
}

// ---- snapshots ------------------------------------------------------------------------------

void TeraInstEdit::trace(const char* operation, uint32_t items, uint32_t length) const {
  if (!ace_instant_verbose()) return;
  AceReporter* r = AceReporter::use_default();
  r->printf("[IU_VERBOSE] %s TeraInstEdit::numItems = %u\n", operation, items);
  r->printf("[IU_VERBOSE] %s TeraInstEdit::maxLength = %u\n", operation, length);
}

// Two numbers of this index's own plus those of its parts. The sum has to change along with what
// create_snapshot appends.
uint32_t TeraInstEdit::snapshot_len() const {
  return 2 + lenIndex.snapshot_len() + hitList.snapshot_len() +
         (phoneEdit ? phoneEdit->snapshot_len() : 0);
}

int TeraInstEdit::create_snapshot(SnapshotIter* iter) const {
  auto* self = const_cast<TeraInstEdit*>(this);
  // Live values are recorded, even if a snapshot is active in this object. The item count is read
  // before the lists, so a list may already hold newer items, and items_of_length later drops
  // those by the count.
  const uint32_t items = self->strIndex.count();
  const uint32_t length = self->live_max_length();
  // The two own numbers come first and the sub-index's last. activate_snapshot and clean_snapshot
  // fetch them from the same places, so a change here has to be made in all three.
  iter->append(items);
  iter->append(length);
  int n = 2 + lenIndex.create_snapshot(iter) + hitList.create_snapshot(iter);
  if (phoneEdit) n += phoneEdit->create_snapshot(iter);
  trace("Create", items, length);
  return n;
}

int TeraInstEdit::activate_snapshot(SnapshotIter* iter) {
  if (!iter) return 0;
  // From here on lookups see the recorded count and length. strIndex takes no part in the
  // snapshot, since bounding its item numbers by the count is enough. Without an iterator nothing
  // changes.
  snapItems_ = iter->fetch();
  snapMaxLength_ = iter->fetch();
  int n = 2 + lenIndex.activate_snapshot(iter) + hitList.activate_snapshot(iter);
  if (phoneEdit) n += phoneEdit->activate_snapshot(iter);
  trace("Activate", snapItems_, snapMaxLength_);
  return n;
}

int TeraInstEdit::clean_snapshot(SnapshotIter* iter) {
  if (!iter) return 0;
  // Fetching moves the iterator past this index's own two numbers to those of the parts; otherwise
  // the values serve only the trace. The active snapshot is not changed.
  const uint32_t items = iter->fetch();
  const uint32_t length = iter->fetch();
  int n = 2 + lenIndex.clean_snapshot(iter) + hitList.clean_snapshot(iter);
  if (phoneEdit) n += phoneEdit->clean_snapshot(iter);
  trace("Clean", items, length);
  return n;
}

int TeraInstEdit::release_snapshot() {
  // kNone in both fields switches the accessors back to live values, and the parts and the
  // sub-index are released along with them.
  snapItems_ = kNone;
  snapMaxLength_ = kNone;
  lenIndex.release_snapshot();
  hitList.release_snapshot();
  if (phoneEdit) phoneEdit->release_snapshot();
  trace("Release", snapItems_, snapMaxLength_);
  return 0;
}
