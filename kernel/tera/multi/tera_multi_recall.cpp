// The recall roads of the multi-word index and its query objects.
#include "kernel/tera/multi/tera_multi_recall.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_str.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_auto_instant.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/index/tera_edit_inst.h"
#include "kernel/tera/multi/tera_decompose.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/multi/tera_multi_eval.h"
#include "kernel/tera/multi/tera_multi_ext.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_base.h"
#include "kernel/tera/text/tera_map.h"

using Opt = MultiRecallOption;

namespace {

// `floor` less `by`, held at the lowest int: a caller may set any minimum.
int lowered(int floor, int by) {
  // The test adds to INT32_MIN instead of trying the subtraction first, since `floor - by` may
  // overflow a signed int. With `by` 15, a floor of 200 gives 185 and a floor within 15 of the
  // lowest int gives the lowest int. `by` must not be negative.
  return floor < INT32_MIN + by ? INT32_MIN : floor - by;
}

// Result flags this index sets and tests: candidates list record ids rather than numbers,
// the result belongs to a multi-word recall, and a collection may compress it.
constexpr uint32_t kRecordIds = 0x10;
constexpr uint32_t kMultiResult = 0x10000;
// Holds kMultiResult and one more bit, 0x20. single_recall compares under this mask, so it
// compresses a result only when kMultiResult is set and 0x20 is not.
constexpr uint32_t kCompressMask = 0x10020;
// The automaton's completion of the last query word.
constexpr int kAutoComplete = 0x1000;
constexpr int kMaxWords = TeraMulti::kMaxWords;

// `text` trimmed and its blank runs squeezed, in the arena.
char* trimmed(const char* text, AceAttach* arena) {
  const size_t n = std::strlen(text);
  // Trimming and squeezing only take bytes away, so the input length plus the terminator is
  // enough. The text lives as long as `arena`, so a caller that keeps it longer has to copy it.
  auto* out = static_cast<char*>(arena->alloc(static_cast<int64_t>(n) + 1));
  strtrim(out, text, 1, 1, 1, 0, ' ');
  return out;
}

// Records of a list: ascending numbers, or 0 then [from, to) pairs; the skip marker (the lone
// 0) and an empty list have none.
bool is_skip_marker(int count, const uint32_t* ids) {
  // The count is tested first, so an empty list may come with a null pointer. The marker means the
  // word is in the index but its records are not listed: generate_cands turns it into a frequent
  // candidate and exact_intervals makes the word optional.
  return count == 1 && ids[0] == 0;
}

// Calls `f` once per record in list order. The list {0, 5, 8, 12, 13} gives 5, 6, 7 and 12: the
// leading 0 announces pairs, and the end of a pair is not part of it.
template <class F>
void for_each_record(int count, const uint32_t* ids, uint32_t limit, F&& f) {
  if (count <= 0 || is_skip_marker(count, ids)) return;
  if (ids[0] == 0 && count >= 3) {
    // The bound `i + 1 < count` leaves out a last number that has no partner. `limit` is tested
    // inside the pair, so a range that reaches past the known records is cut there.
    for (int i = 1; i + 1 < count; i += 2)
      for (uint32_t n = ids[i]; n < ids[i + 1] && n < limit; ++n) f(n);
    return;
  }
  // A plain list is passed on uncut, whatever `limit` says. Code that reads a record by its number
  // therefore checks the range again, as exact_intervals and find_built_record do.
  for (int i = 0; i < count; ++i) f(ids[i]);
}

// Writes ranges out as single numbers and keeps their order, because std::set_intersection needs
// ascending input. One wide range can cost a lot of memory: {0, 1, 1000001} becomes a million
// numbers.
std::vector<uint32_t> expanded(int count, const uint32_t* ids, uint32_t limit) {
  std::vector<uint32_t> out;
  for_each_record(count, ids, limit, [&](uint32_t n) { out.push_back(n); });
  return out;
}

// Number of records a list covers.
int64_t covered_count(int count, const uint32_t* ids) {
  if (count <= 0 || is_skip_marker(count, ids)) return 0;
  if (ids[0] == 0 && count >= 3) {
    int64_t sum = 0;
    // Adds up range widths without walking them: {0, 5, 8, 12, 13} gives 3 + 1 = 4. A pair whose
    // end is not above its start counts 0, as the unsigned subtraction would otherwise wrap to a
    // huge number. No limit applies here, so the sum can exceed what for_each_record visits.
    for (int i = 1; i + 1 < count; i += 2) sum += ids[i + 1] > ids[i] ? ids[i + 1] - ids[i] : 0;
    return sum;
  }
  return count;
}

// Moves the resolved edges of `added` (words new since the build) into `graph`: the two sets
// of words never share a text, so candidates are only added.
int merge_added_edges(TeraScanGraph* added, TeraScanGraph* graph) {
  for (int i = 0; i < added->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = added->get_node(i)->edges; e; e = e->next) {
      // Edges without candidates are passed over before the lookup below, which would otherwise
      // create empty edges in `graph`.
      if (!e->result || !e->result->groups) continue;
      TeraScanGraph::Edge* into = graph->find_or_create_edge(i, e->target, e->get_query());
      if (!into) return ACE_ERROR("graph->find_or_create_edge(added edge)", -1, -1);
      // From here the result belongs to this loop and no longer to `added`. Either the target edge
      // takes it over whole, or its candidates join the edge's own result and it is deleted, also
      // when the joining failed.
      TeraResult* r = e->detach_result();
      if (!into->result) {
        into->replace_result(r);
      } else {
        const int rc = into->result->add_cands_from(r);
        delete r;
        if (rc < 0) return ACE_ERROR("into->result->add_cands_from(r)", -1, -1);
      }
    }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Query objects

SingleQuery::SingleQuery(TeraStandardQuery* inner, const TeraMulti* index)
    : inner_(inner ? static_cast<TeraQuery*>(inner)->ref() : nullptr), index_(index) {}

SingleQuery::~SingleQuery() {
  // Gives back the reference the constructor took with ref(); a null inner query took none.
  if (inner_) inner_->unref();
}

// Scores a text by its best part: each word alone, then each group of several words as one stretch
// of text. Empty text scores 0 against an inner query and 255 when there is none. A missing index
// scores 0, as the text can't be split without it.
int SingleQuery::compare(const char* text) const {
  if (!text || !*text) return inner_ ? 0 : 255;
  if (!inner_ || !index_) return 0;
  std::string copy = text;
  char* words[kMaxWords];
  int offsets[kMaxWords];
  int groups = 0;
  // Group ends repeat for runs of separators: at most one per byte of the text.
  std::vector<int> many_ends(copy.size() + 2);
  // The split gets a writable copy. The offsets count from the start of that copy and so fit
  // `text` as well, which the group pass below cuts its parts from.
  const int n =
      index_->string_split(copy.data(), words, kMaxWords, many_ends.data(), &groups, offsets);
  int best = 0;
  for (int i = 0; i < n; ++i) {
    const int q = inner_->compare(words[i]);
    // 255 is the top score, so nothing later can improve on it.
    if (q >= 255) return 255;
    best = std::max(best, q);
  }
  if (groups > 0 && groups < n) {
    int first = 0;
    for (int g = 0; g < groups && first < n; ++g) {
      // An end is the number of words up to and including its group. With four words and ends {1,
      // 1, 4}, the first group is one word and was compared above, the repeated 1 is skipped, and
      // the last group covers the second to fourth words as one part.
      const int end = std::min(many_ends[g], n);
      if (end <= first) continue;
      if (end - first > 1) {
        const size_t from = static_cast<size_t>(offsets[first]);
        // A group followed by another word runs up to that word's start, so its part also holds
        // the separators in between; the last group runs to the end of the text.
        const size_t to = end < n ? static_cast<size_t>(offsets[end]) : std::strlen(text);
        const std::string part(text + from, to - from);
        const int q = inner_->compare(part.c_str());
        if (q >= 255) return 255;
        best = std::max(best, q);
      }
      first = end;
    }
  }
  return best;
}

MultiExactQuery::MultiExactQuery(const char* text, const TeraMap* map)
    : text_(arena_.attach(text ? text : "")), map_(map) {}

// The score is 255 or 0, with nothing between. Without a map the bytes must agree. With one, every
// return of is_equal other than 1 counts as no match.
int MultiExactQuery::compare(const char* text) const {
  if (!text) return 0;
  if (!map_) return std::strcmp(text, text_) == 0 ? 255 : 0;
  return map_->is_equal(text, text_) == 1 ? 255 : 0;
}

// ---------------------------------------------------------------------------------------------
// Record lists

int TeraMulti::word_records(uint32_t word, bool fast, const uint32_t** ids,
                            AceAttach* arena) const {
  const AceIdMap* lists = fast ? fastHits.get() : singleHits.get();
  *ids = nullptr;
  // With the extension on, the built list is handed along, since records added later may hold a
  // built word. Without an arena the built list alone is read even then; find_built_record depends
  // on this.
  if (instantEnabled_ && ext_ && arena) {
    const int n = fast ? ext_->get_fast_infos(word, lists, ids, arena)
                       : ext_->get_infos(word, lists, ids, arena);
    // A failed lookup reads as an empty list here, so callers can't tell the two apart.
    return std::max(n, 0);
  }
  // Words added after the build have ids past the built lists. They give 0 and leave `*ids` null.
  if (!lists || word >= lists->numKeys) return 0;
  AceIdMap::Ids got = lists->get(word);
  *ids = got.ids;
  return got.count;
}

// On entry a candidate's info is a list of word ids; afterwards each candidate stands for one word
// and carries that word's record list. It must run once per result: a second pass would take
// record numbers for word ids. `fast` chooses lists of record ids over lists of record numbers.
int TeraMulti::generate_cands(TeraResult* result, bool fast, TeraQualSet* set, bool skip,
                              DupRemoval* dups) const {
  if (!result) return ACE_ERROR("result", -1, -1);
  result->low_first();
  AceAttach scratch;
  int scratch_q = -1;
  // Every candidate gives way to one per word it lists, at its quality.
  (void)result->move_cands_from(result, TeraMoveOrder::kListed, [&](int q, TeraCand* c) {
    // The scratch texts of a group last while the group is walked.
    if (q != scratch_q) {
      if (scratch_q >= 0) scratch.release();
      scratch_q = q;
    }
    const uint32_t* words;
    const int count = c->get(&words);
    if (count <= 0 || !words || c->is_frequent()) return kTeraMoveDrop;
    const char* text = c->string;
    // A candidate without a text of its own is judged by the text of its first word.
    if (!text || !*text) text = get_line(words[0], &scratch);
    if (!text || !*text) return kTeraMoveDrop;
    if (set) {
      bool fresh = false;
      int* best = set->enter(text, &fresh);
      const int before = *best;
      if (*best < q) *best = q;
      // `set` keeps the best quality of each text over all edges walked so far. If an earlier edge
      // entered a text at 230, the same text at 200 is dropped when `skip` is set, while one at
      // 230 stays. Without `skip` the quality is only noted.
      if (skip && q < before) return kTeraMoveDrop;
    }
    const char* bar = std::strchr(text, '|');
    // The length counts the bytes before the first bar: "house|x" gives 5. The tail from the bar
    // on is put back behind every word made from this candidate, and the length goes into `extra`,
    // cut to 16 bits below.
    const int matched = bar ? static_cast<int>(bar - text) : static_cast<int>(std::strlen(text));
    for (int i = 0; i < count; ++i) {
      const uint32_t* list;
      // The list is asked for in the result's arena, not in `scratch`, because the new candidate
      // refers to it after this walk has ended.
      const int n = word_records(words[i], fast, &list, &result->arena.arena);
      if (n <= 0) continue;
      const char* word = get_line(words[i], &scratch);
      if (!word) continue;
      if (dups) dups->register_word(word);
      std::string shown = word;
      if (bar) shown += bar;
      const char* kept = result->arena.arena.attach(shown.c_str());
      TeraCand* made = is_skip_marker(n, list) ? TeraCand::create_frequent_cand(kept)
                                               : TeraCand::create_collection_cand(kept, n, list);
      made->extra = static_cast<uint16_t>(std::min(matched, 0xFFFF));
      result->add(q, made);
    }
    return kTeraMoveDrop;
  });  // refuses only a missing result
  return 0;
}

// Turns the record numbers of the final candidates into record ids. Without an infoHandle the
// numbers stay and the call succeeds. With the extension on, both handles are needed even for
// built records, since adding a text that already exists gives the old record one more id.
int TeraMulti::resolve_result(TeraResult* result) const {
  TimerScope section("MULTI_RESOLVE");
  if (!result) return ACE_ERROR("result", -1, -1);
  if (!infoHandle) return 0;
  if (instantEnabled_ && ext_) {
    if (result->resolve_ext(infoHandle.get(), &ext_->info_handle()) < 0)
      return ACE_ERROR("result->resolve_ext(infoHandle)", -1, -1);
    return 0;
  }
  if (result->resolve(infoHandle.get(), nullptr) < 0)
    return ACE_ERROR("result->resolve(infoHandle)", -1, -1);
  return 0;
}

int TeraMulti::resolve_graph(TeraScanGraph* graph) const {
  TimerScope section("MULTI_RESOLVE");
  if (!graph) return ACE_ERROR("graph", -1, -1);
  if (!infoHandle) return 0;
  if (instantEnabled_ && ext_) {
    // The ids are asked for in the graph's own arena, so they last as long as the edges that refer
    // to them. The lambda holds bare pointers and is used only during the resolve call.
    AceAttach* arena = &graph->arena.arena;
    const AceIdMap* map = infoHandle.get();
    AceInstMultiInfo* added = &ext_->info_handle();
    if (graph->resolve([map, added, arena](uint32_t entry, const uint32_t** ids) {
          return added->get_forward(entry, map, ids, arena);
        }) < 0)
      return ACE_ERROR("graph->resolve(instant info handle)", -1, -1);
    return 0;
  }
  if (graph->resolve(infoHandle.get()) < 0) return ACE_ERROR("graph->resolve(infoHandle)", -1, -1);
  return 0;
}

int TeraMulti::dedup_non_unique(TeraResult* result) const {
  if (!result) return ACE_ERROR("result", -1, -1);
  // Runs after resolve_result in multi_recall and exact, so duplicates are judged on resolved
  // candidates. With kUniquify set nothing is done, and the compression at the end is left out
  // too.
  if (flags & kUniquify) return 0;
  result->high_first();
  if (result->deduplicate() < 0) return ACE_ERROR("result->deduplicate()", -1, -1);
  if (result->flags & kMultiResult) result->compress();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Single-word lookups into a scan graph

int TeraMulti::completion_recall(TeraScanGraph* graph, const char* last_word, bool in_extension,
                                 int sub_options, int orig_weight, AceReporter* reporter) const {
  TimerScope section("EDIT_COMPLETE");
  TeraInstEdit* added = instantEnabled_ && ext_ ? ext_->edit() : nullptr;
  // An index without an edit extension has no added words to complete, which is a normal case and
  // no error.
  if (in_extension && !added) return 0;
  if (!graph || !last_word || !edit_) return ACE_ERROR("graph && last_word && edit_", -1, -1);
  const int p = graph->get_num_nodes();
  if (p < 2) return 0;
  // The last word is the edge between the last two nodes. If the scan left no result there, the
  // completion has nothing to join and the call ends without a change.
  TeraScanGraph::Edge* edge = graph->find_or_create_edge(p - 2, p - 1, last_word);
  if (!edge) return ACE_ERROR("graph->find_or_create_edge(P - 2, P - 1)", -1, -1);
  if (!edge->result) return 0;
  TeraResult copy(last_word, *edge->result);
  if (in_extension) {
    // On this pass the graph already holds resolved word ids, so the completions must come
    // resolved as well and DONT_RESOLVE is cleared. The pass over the built words runs before
    // scan_single resolves the graph and leaves the options alone.
    if (added->recall(&copy, TeraEval::PREFIX, TeraEval::SHORT,
                      sub_options & ~TeraEval::DONT_RESOLVE, orig_weight, reporter) < 0)
      return ACE_ERROR("added->recall(&copy, PREFIX, SHORT)", -1, -1);
  } else if (edit_->recall(&copy, TeraEval::PREFIX, TeraEval::SHORT, 0, 0, sub_options, orig_weight,
                           reporter) < 0) {
    return ACE_ERROR("edit_->recall(&copy, PREFIX, SHORT)", -1, -1);
  }
  TeraResult* both[] = {edge->result, &copy};
  TeraResult merged(last_word, *edge->result);
  if (merged.merge_by_string(2, both) < 0) return ACE_ERROR("merge_by_string", -1, -1);
  // `merged` lives on the stack while the edge owns its result, so the candidates go into a heap
  // result first. The old result is one of the merge inputs and may be replaced only now.
  TeraResult* fresh = new TeraResult(last_word, *edge->result);
  (void)fresh->add_cands_from(&merged);  // refuses only a missing result
  edge->replace_result(fresh);
  return 0;
}

// Fills the graph with word ids for the parts of the split, through the automaton when there is
// one and otherwise through the edit index. Both roads scan the built words, add aliases, resolve,
// and only then bring in the added words. The record lists come later, from multi_resolve.
int TeraMulti::scan_single(TeraScanGraph* graph, TeraSplitter::Result* split, int options,
                           AceReporter* reporter, int single_min, int max_edit, int orig_weight,
                           bool ends_query) const {
  TimerScope section("SCAN_SINGLE");
  if (!graph || !split) return ACE_ERROR("graph && split", -1, -1);
  const int p = split->get_num_nodes();
  if (p < 2) return 0;
  AceAttach arena;
  // The word completed with COMPLETE; a cut split does not hold it. The automaton's completion
  // bit stays: it also sets how the walks of every word score.
  const char* last = ends_query ? split->get_lit_string(p - 2, p - 1, &arena) : nullptr;
  // lookup_nodes picks its model function by the same rule to work out how far a part can reach.
  // The two must change together, or a long query is cut too early.
  const TeraEval::Model model = (options & Opt::EXACT) ? TeraEval::MAXIMUM : TeraEval::REDUNDANT;
  int sub = Opt::sub_options(options);
  if (auto_) {
    if (options & Opt::COMPLETE) sub |= kAutoComplete;
    if (auto_->scan(graph, model, sub, max_edit, orig_weight, split) < 0)
      return ACE_ERROR("auto_->scan(graph, model, sub_options, max_edit, orig_weight, split)", -1,
                       -1);
    if (auto_->add_aliases(graph, 0) < 0) return ACE_ERROR("auto_->add_aliases(graph, 0)", -1, -1);
    if (auto_->resolve(graph) < 0) return ACE_ERROR("auto_->resolve(graph)", -1, -1);
    if (instantEnabled_ && ext_ && ext_->automaton() &&
        scan_added_auto(graph, split, model, sub, max_edit, orig_weight) < 0)
      return ACE_ERROR("scan_added_auto", -1, -1);
    return 0;
  }
  if (!edit_) return ACE_ERROR("single-word index", -1, -1);
  if (edit_->scan(graph, model, sub, split, orig_weight, reporter) < 0)
    return ACE_ERROR("edit_->scan(graph, model, sub_options, split, orig_weight)", -1, -1);
  // The completions join before the aliases and the resolving, so that they pass through both like
  // the scanned words.
  if ((options & Opt::COMPLETE) && last &&
      completion_recall(graph, last, false, sub, orig_weight, reporter) < 0)
    return ACE_ERROR("completion_recall(graph, last_word)", -1, -1);
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      if (e->result && edit_->add_aliases(e->result, 0) < 0)
        return ACE_ERROR("edit_->add_aliases(edge result, 0)", -1, -1);
  if (edit_->infoHandle && graph->resolve(edit_->infoHandle.get()) < 0)
    return ACE_ERROR("graph->resolve(edit_->infoHandle)", -1, -1);
  // Comes after the built edges are resolved, because the added edges arrive with final word ids;
  // resolving the joined graph would map those ids a second time. A null last word tells
  // scan_added to leave out the completion.
  if (instantEnabled_ && ext_ &&
      scan_added(graph, split, model, sub, single_min, orig_weight,
                 (options & Opt::COMPLETE) ? last : nullptr, reporter) < 0)
    return ACE_ERROR("scan_added", -1, -1);
  return 0;
}

int TeraMulti::scan_added(TeraScanGraph* graph, TeraSplitter::Result* split, int model,
                          int sub_options, int single_min, int orig_weight, const char* last_word,
                          AceReporter* reporter) const {
  // The words new since the build, scanned apart and resolved to their word ids, join the
  // resolved edges of the built words: the two sets of words never share a text.
  TeraScanGraph added(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, graph->query,
                      single_min, graph->num_cands, 255, -1);
  TeraInstEdit* edit = ext_->edit();
  if (edit->scan(&added, static_cast<TeraEval::Model>(model), sub_options, split, orig_weight,
                 reporter) < 0)
    return ACE_ERROR("edit->scan(added words)", -1, -1);
  if (edit->resolve_graph(&added) < 0) return ACE_ERROR("edit->resolve_graph(added)", -1, -1);
  if (merge_added_edges(&added, graph) < 0) return ACE_ERROR("merge_added_edges", -1, -1);
  // completion_recall extends the result already on the graph's last edge. It follows the merge
  // because an edge that only added words match has no result before it.
  if (last_word &&
      completion_recall(graph, last_word, true, sub_options, orig_weight, reporter) < 0)
    return ACE_ERROR("completion_recall(graph, last_word, in extension)", -1, -1);
  return 0;
}

// The threshold comes from the graph itself, which multi_recall and multi_detect build with their
// `single_min`. There is no separate completion pass as in scan_added, since the option bit set in
// scan_single makes the walk do it.
int TeraMulti::scan_added_auto(TeraScanGraph* graph, const TeraSplitter::Result* split, int model,
                               int sub_options, int max_edit, int orig_weight) const {
  // The built automaton's scan (with its completion of the last word) over the new words'
  // automaton, resolved to their word ids apart, as the built words' edges are.
  TeraScanGraph added(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, graph->query,
                      graph->min_value, graph->num_cands, 255, -1);
  TeraAutoInstant* words = ext_->automaton();
  if (words->scan(&added, model, sub_options, max_edit, orig_weight, split) < 0)
    return ACE_ERROR("words->scan(added words)", -1, -1);
  if (words->resolve(&added) < 0) return ACE_ERROR("words->resolve(added)", -1, -1);
  if (merge_added_edges(&added, graph) < 0) return ACE_ERROR("merge_added_edges", -1, -1);
  return 0;
}

// Swaps the word ids on every edge for record lists, the form TeraMultiEval combines. One quality
// set serves all edges, so the nodes' order decides which quality of a text counts as the earlier
// one.
int TeraMulti::multi_resolve(TeraScanGraph* graph, int options, bool fast, DupRemoval* dups,
                             AceReporter* reporter) const {
  if (!graph) return ACE_ERROR("graph", -1, -1);
  TeraQualSet set;
  // Edges from the node before the last one end the query: with four nodes, 0 to 3, that is node
  // 2. Only there, and only with COMPLETE, does generate_cands drop texts that an earlier edge
  // matched better.
  const int last = graph->get_num_nodes() - 2;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      if (!e->result) continue;
      e->flags |= TeraScanGraph::kEdgeAmortized;
      const bool skip = i == last && (options & Opt::COMPLETE);
      if (generate_cands(e->result, fast, &set, skip, dups) < 0)
        return ACE_ERROR("generate_cands(edge result)", -1, -1);
    }
  // A second walk, since decompose adds candidates that already carry record lists, which
  // generate_cands would misread as word ids. Only edges to the next node are tried, as wider ones
  // span several words.
  if (options & Opt::DECOMPOSE)
    for (int i = 0; i < graph->get_num_nodes(); ++i)
      for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
        if (e->result && e->target == i + 1 && decompose(e->result, fast, reporter) < 0)
          return ACE_ERROR("decompose(edge result)", -1, -1);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Compound words

int TeraMulti::decompose(TeraResult* result, bool fast, AceReporter* reporter) const {
  if (!result) return ACE_ERROR("result", -1, -1);
  // Looks up one side of a compound and leaves resolved word ids in `part`, which `merge` below
  // needs to fetch record lists. On the automaton road the duplicates go while the candidates are
  // still unresolved, so the lookups ask for DONT_RESOLVE and resolving is a step of its own.
  auto recall_part = [&](TeraResult* part, TeraDecompose::Direction d, int model) -> int {
    const TeraEval::Mode mode = d == TeraDecompose::LEFT ? TeraEval::EXTEND : TeraEval::CLOSE;
    const bool with_added = instantEnabled_ && ext_;
    // The new words' parts are found apart and join the built words' resolved ones.
    TeraResult added(part->query_string, *part);
    if (edit_) {
      if (edit_->recall(part, mode, static_cast<TeraEval::Model>(model), 0, 0, 0, 100, reporter) <
          0)
        return -1;
      if (with_added && ext_->edit()->recall(&added, mode, static_cast<TeraEval::Model>(model), 0,
                                             100, reporter) < 0)
        return -1;
    } else {
      if (!auto_) return -1;
      if (auto_->recall(part, mode, model, TeraEval::DONT_RESOLVE, 3, 0, reporter, 100) < 0)
        return -1;
      part->dedup_unresolved();
      if (auto_->resolve(part) < 0) return -1;
      if (with_added) {
        TeraAutoInstant* words = ext_->automaton();
        if (words->recall(&added, mode, model, TeraEval::DONT_RESOLVE, 3, 0, reporter, 100) < 0)
          return -1;
        added.dedup_unresolved();
        if (words->resolve(&added) < 0) return -1;
      }
    }
    return with_added ? part->add_cands_from(&added) : 0;
  };
  auto merge = [&](const TeraCand& left, const TeraCand& right, int q, TeraResult* into) -> int {
    const uint32_t* lw;
    const uint32_t* rw;
    const int ln = left.get(&lw), rn = right.get(&rw);
    // Returning 0 means that this pair yields nothing; it is not a failure. A side without a
    // usable word list can't be intersected.
    if (ln <= 0 || rn <= 0 || !lw || !rw || left.is_frequent() || right.is_frequent()) return 0;
    if ((ln == 1 && lw[0] == 0) || (rn == 1 && rw[0] == 0)) return 0;
    std::vector<std::vector<uint32_t>> right_lists(static_cast<size_t>(rn));
    // Fast lists hold record ids, which are not bounded by the number of records, so the limit is
    // lifted for them. The other lists hold record numbers and are cut at the known records.
    const uint32_t limit = fast ? 0xFFFFFFFFu : record_limit();
    AceAttach lists;
    for (int j = 0; j < rn; ++j) {
      const uint32_t* list;
      const int n = word_records(rw[j], fast, &list, &lists);
      right_lists[static_cast<size_t>(j)] = expanded(n, list, limit);
    }
    const int length = TeraDecompose::text_length(left) + TeraDecompose::text_length(right);
    for (int i = 0; i < ln; ++i) {
      const uint32_t* list;
      const int n = word_records(lw[i], fast, &list, &lists);
      const std::vector<uint32_t> lefts = expanded(n, list, limit);
      if (lefts.empty()) continue;
      for (int j = 0; j < rn; ++j) {
        // When both sides start with the same word id they are taken as the same list, and each
        // pair is joined once. With {4, 9} on both sides only 9 with 4 is tried; 4 with 9 would
        // repeat it, and a word is not joined with itself.
        if (lw[0] == rw[0] && j >= i) break;
        std::vector<uint32_t> both;
        std::set_intersection(lefts.begin(), lefts.end(),
                              right_lists[static_cast<size_t>(j)].begin(),
                              right_lists[static_cast<size_t>(j)].end(), std::back_inserter(both));
        if (both.empty()) continue;
        // All pairs of this call share the quality `q`, so once the result refuses it the rest can
        // be left out.
        if (!into->accept(q)) return 0;
        const std::string text = std::string(left.shown_string()) + "#" + right.shown_string();
        // `both` ends with this round of the loop, so the ids are copied to the arena of the
        // result that holds the candidate, four bytes each.
        auto* ids =
            static_cast<uint32_t*>(into->arena.arena.alloc(static_cast<int64_t>(both.size()) * 4));
        std::copy(both.begin(), both.end(), ids);
        TeraCand* made = TeraCand::create_collection_cand(into->arena.arena.attach(text.c_str()),
                                                          static_cast<int>(both.size()), ids);
        made->extra = static_cast<uint16_t>(std::min(length, 0xFFFF));
        into->add(q, made);
      }
    }
    return 0;
  };
  if (!TeraDecompose::decompose(result, minPartLength, minPartLength, TeraEval::MAXIMUM, map_,
                                recall_part, merge))
    return ACE_ERROR("TeraDecompose::decompose(result)", -1, -1);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The words a long query looks up

int TeraMulti::lookup_nodes(const TeraSplitter::Result& split, int options, int max_edit) const {
  constexpr int kRows = TeraMultiEval::kMaxRows;
  // The return value is the number of leading nodes to look up. The full number comes back
  // whenever a cut is not worth making or its effect can't be bounded: a query just over the row
  // limit, no model function, or parts that may span the whole query.
  const int nodes = split.get_num_nodes();
  if (nodes <= kRows + 2 || split.n <= 0) return nodes;
  // The most positions a part of several words spans when a scan finds it as one entry (one
  // word is a part of any length). An edit scan takes a part only while an entry of some length
  // can still reach 128 on it (get_max_query, the bound of its own loops); an automaton walk
  // reads at most its longest entry plus the edits.
  const TeraEval::ModelFunc f =
      TeraEval::get_model_func((options & Opt::EXACT) ? TeraEval::MAXIMUM : TeraEval::REDUNDANT, 0);
  if (!f) return nodes;
  int64_t span = 2;
  auto edit_span = [&](int64_t longest) {
    // Stops as soon as the span covers the query, since a cut is then ruled out and longer entries
    // change nothing.
    for (int64_t L = 1; L <= longest && span < split.n; ++L)
      span = std::max<int64_t>(span, TeraEval::get_max_query(f, static_cast<int>(L), 128, split.n));
  };
  auto walk_span = [&](int64_t longest) { span = std::max(span, longest + std::max(max_edit, 0)); };
  if (edit_) edit_span(edit_->max_length());
  if (auto_ && auto_->mainAuto.forward) {
    walk_span(auto_->mainAuto.forward->get_longest_path());
    if (auto_->mainAuto.back) walk_span(auto_->mainAuto.back->get_longest_path());
  }
  // Added words may be longer than every built one, so they widen the span too. Leaving them out
  // would cut edges that only an added word matches.
  if (instantEnabled_ && ext_) {
    if (TeraInstEdit* added = ext_->edit()) edit_span(added->get_max_length());
    if (TeraAutoInstant* added = ext_->automaton()) {
      if (added->forward()) walk_span(added->forward()->get_longest_path());
      if (added->backward()) walk_span(added->backward()->get_longest_path());
    }
  }
  if (span >= split.n) return nodes;
  // The first node whose word ends at position p or later: a part from position s ends by
  // after(s + span).
  auto after = [&](int64_t p) {
    // The search starts at kRows and stops at the last node, so the answer lies between the two.
    // For a part that starts at position 400 with a span of 12, it is the first node from kRows on
    // whose `prev_end` is 412 or more.
    int k = kRows;
    while (k < nodes - 1 && split.get_node(k).prev_end < p) ++k;
    return k;
  };
  // The graph's duplicate removal keeps a dictionary word on one of the overlapping edges that
  // hold it, so an evaluated edge also depends on the edges from nodes before kRows that end
  // later (by `reach`) and on the edges overlapping those, which start before `reach` and end
  // by `last`. Every edge up to `last` is then as in a scan of the whole query.
  const int reach = after(split.get_node(kRows - 1).next_start + span);
  // The lower bound kRows + 1 makes the count returned at least kRows + 2. The count can't exceed
  // `nodes` either, because queries of up to kRows + 2 nodes have already left above.
  const int last = std::max(after(split.get_node(reach - 1).next_start + span), kRows + 1);
  return last + 1;
}

// ---------------------------------------------------------------------------------------------
// The roads

int TeraMulti::recall(TeraResult* result, int options, int model, AceReporter* reporter,
                      int single_min, int max_edit, int orig_weight, const char* markers) const {
  if (!result) return ACE_ERROR("result", -1, -1);
  // With SINGLE the whole text is looked up as one dictionary word. COMPLETE wins over EXACT when
  // both are set. This road uses a fixed edit limit of 3 and ignores `max_edit`, `single_min` and
  // `markers`.
  if (options & Opt::SINGLE) {
    const int mode = (options & Opt::COMPLETE) ? TeraEval::PREFIX
                     : (options & Opt::EXACT)  ? TeraEval::EXACT
                                               : TeraEval::LEVENSHTEIN;
    return single_recall(result, options, mode, model, 3, orig_weight, reporter);
  }
  const char* query = result->query_string ? result->query_string : "";
  // The trimmed text lies in the result's arena and so stays valid for as long as the result
  // points to it.
  result->query_string = trimmed(query, &result->arena.arena);
  return multi_recall(result, options, model, reporter, single_min, max_edit, orig_weight, markers);
}

// The query is split into parts, the parts are looked up as words, the words become record lists,
// and TeraMultiEval combines the lists into records that are resolved at the end. An empty query
// or one without a part returns 0 and leaves the result without candidates.
int TeraMulti::multi_recall(TeraResult* result, int options, int model, AceReporter* reporter,
                            int single_min, int max_edit, int orig_weight,
                            const char* markers) const {
  TimerScope section("MULTI_RECALL");
  if (!result) return ACE_ERROR("result", -1, -1);
  AceReporter* rep = AceReporter::of(reporter);
  result->flags |= kMultiResult;
  // A negative minimum asks for the default, 15 below the result's own: records wanted from 200 on
  // let single words in from 185.
  if (single_min < 0) single_min = lowered(result->min_value, 15);
  const char* query = result->query_string;
  if (!query || !*query) return 0;
  rep->printf("Single word lookup\n");
  TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, query,
                      single_min, result->num_cands, 255, -1);
  TeraSplitter::Result split(query, TeraSplitter::flags_from_options(options), map_,
                             addSepText.empty() ? nullptr : addSepText.c_str(), markers);
  if (split.n < 0) return ACE_ERROR("TeraSplitter::Result(query)", split.n, -1);
  if (split.get_num_nodes() < 2) return 0;
  AceAttach arena;
  char** words = nullptr;
  const int n = split.get_words(&words, &arena);
  if (n < 0) return ACE_ERROR("split.get_words", n, -1);
  // One set of switches for the whole recall, query and evaluation alike.
  const TeraMultiSettings settings = TeraMultiSettings::read();
  auto* q = new MultiQuery(options, model, ' ', map_, &settings);
  if (q->set_words(n, words, rep) < 0) {
    // Until add_query takes the query over, it has to be released by hand. After that the failing
    // paths leave it to the result.
    q->unref();
    return ACE_ERROR("query->set_words", -1, -1);
  }
  result->add_query(q, 1);
  DupRemoval dups;
  // Words past the evaluated ones are not looked up (their weights still count in the query).
  // The cut split keeps more than kMaxRows + 1 nodes, so the evaluation still warns; the
  // query's last word lies past the cut, so nothing gets the completion of the last word.
  const int looked_up = lookupAll_ ? split.get_num_nodes() : lookup_nodes(split, options, max_edit);
  const bool cut = looked_up < split.get_num_nodes();
  if (cut && split.keep_first_nodes(looked_up) < 0)
    return ACE_ERROR("split.keep_first_nodes(looked_up)", looked_up, -1);
  if (scan_single(&graph, &split, options, rep, single_min, max_edit, orig_weight, !cut) < 0)
    return ACE_ERROR("scan_single", -1, -1);
  // Has to run before multi_resolve: the teaser reads words by their ids, and those ids give way
  // to record lists there.
  if (!(options & Opt::NO_TEASER))
    q->add_teaser(&graph, [this](uint32_t id, AceAttach* a) { return get_line(id, a); });
  // After a cut the last node kept is not the end of the query, so COMPLETE is cleared; otherwise
  // multi_resolve would treat an inner word as the one being completed.
  if (multi_resolve(&graph, cut ? options & ~Opt::COMPLETE : options, false, &dups, rep) < 0)
    return ACE_ERROR("multi_resolve", -1, -1);
  rep->printf("Combine intervals\n");
  TeraMultiEval eval(&graph, q, words, tokenLengths.get(), numRecords, get_max_line(),
                     get_string_hook(), (options & Opt::REEVALUATE) != 0, &dups, &settings);
  // The token lengths and the count passed to the constructor cover the built records only.
  // Numbers from numRecords on are reached through this limit and callback.
  if (instantEnabled_ && ext_)
    eval.set_added_records(record_limit(), [this](uint32_t n) { return record_token_length(n); });
  if (eval.evaluate(result, rep) < 0) return ACE_ERROR("eval.evaluate(result)", -1, -1);
  // With DONT_RESOLVE the candidates keep their record numbers, and duplicates stay as well.
  if (!(options & Opt::DONT_RESOLVE)) {
    rep->printf("Resolving final result\n");
    if (resolve_result(result) < 0) return ACE_ERROR("resolve_result", -1, -1);
    if (dedup_non_unique(result) < 0) return ACE_ERROR("dedup_non_unique", -1, -1);
  }
  return 0;
}

int TeraMulti::single_recall(TeraResult* result, int options, int mode, int model, int max_edit,
                             int orig_weight, AceReporter* reporter) const {
  TimerScope section("TERA_MULTI_RECALL_SINGLE");
  if (!result) return ACE_ERROR("result", -1, -1);
  AceReporter* rep = AceReporter::of(reporter);
  result->flags |= kMultiResult;
  const char* query = result->query_string;
  // A query without a token in the map can't match a word, so the result stays empty and the call
  // succeeds.
  if (!query || !map_ || map_->tok_len(query, true) <= 0) return 0;
  int sub = Opt::sub_options(options);
  if (edit_) {
    if (edit_->recall(result, static_cast<TeraEval::Mode>(mode),
                      static_cast<TeraEval::Model>(model), 0, 0, sub, orig_weight, rep) < 0)
      return ACE_ERROR("edit_->recall(result, mode, model, 0, 0, sub_options, orig_weight)", -1,
                       -1);
    rep->printf("Resolve final result\n");
    if (edit_->add_aliases(result, 0) < 0)
      return ACE_ERROR("edit_->add_aliases(result, 0)", -1, -1);
    if (edit_->resolve(result) < 0) return ACE_ERROR("edit_->resolve(result)", -1, -1);
    if (instantEnabled_ && ext_) {
      TeraResult added(result->query_string, *result);
      // The built words are resolved at this point, so the added ones must come resolved before
      // the two sets are joined; hence DONT_RESOLVE is cleared.
      if (ext_->edit()->recall(&added, static_cast<TeraEval::Mode>(mode),
                               static_cast<TeraEval::Model>(model), sub & ~TeraEval::DONT_RESOLVE,
                               orig_weight, rep) < 0)
        return ACE_ERROR("added words' recall(result, mode, model)", -1, -1);
      if (result->add_cands_from(&added) < 0) return ACE_ERROR("add_cands_from(added)", -1, -1);
    }
  } else if (auto_) {
    if (mode == TeraEval::PREFIX) sub |= kAutoComplete;
    if (auto_->recall(result, mode, model, sub, max_edit, 0, nullptr, orig_weight) < 0)
      return ACE_ERROR("auto_->recall(result, mode, model, sub_options, max_edit)", -1, -1);
    if (auto_->add_aliases(result, 5) < 0)
      return ACE_ERROR("auto_->add_aliases(result, 5)", -1, -1);
    if (auto_->resolve(result) < 0) return ACE_ERROR("auto_->resolve(result)", -1, -1);
    if (instantEnabled_ && ext_ && ext_->automaton()) {
      TeraResult added(result->query_string, *result);
      TeraAutoInstant* words = ext_->automaton();
      if (words->recall(&added, mode, model, sub, max_edit, 0, nullptr, orig_weight) < 0)
        return ACE_ERROR("words->recall(added, mode, model, sub_options, max_edit)", -1, -1);
      if (words->resolve(&added) < 0) return ACE_ERROR("words->resolve(added)", -1, -1);
      if (result->add_cands_from(&added) < 0) return ACE_ERROR("add_cands_from(added)", -1, -1);
    }
  } else {
    return ACE_ERROR("single-word index", -1, -1);
  }
  result->add_query(static_cast<TeraQuery*>(nullptr), 1);
  if (options & Opt::SINGLE_COUNT_INFO) {
    AceAttach scratch;
    for (TeraCandGroup* g = result->groups; g; g = g->next) {
      // New candidates are gathered first and added after the walk, so that the list does not
      // change under the loop. The test of flag 1 keeps a companion from getting a companion of
      // its own.
      std::vector<TeraCand*> companions;
      for (TeraCand* c = g->cands; c; c = c->next) {
        if (c->flags & 1) continue;
        const uint32_t* words;
        const int count = c->get(&words);
        int64_t records = 0;
        for (int i = 0; i < count && words; ++i) {
          const uint32_t* list;
          const int n = word_records(words[i], false, &list, &scratch);
          records += covered_count(n, list);
        }
        // A companion repeats the text and carries a count instead of a list. Words that cover 3
        // and 4 records give 7, so a record holding both counts twice, and a word with the skip
        // marker adds 0. The sum is held at 0xFFFFFFFE to fit 32 bits.
        TeraCand* companion =
            new TeraCand(static_cast<uint32_t>(std::min<int64_t>(records, 0xFFFFFFFE)),
                         result->arena.arena.attach(c->string ? c->string : ""));
        companion->flags |= 1;
        companions.push_back(companion);
      }
      for (TeraCand* c : companions) g->add_cand(c);
    }
  } else if (fastHits) {
    if (generate_cands(result, true, nullptr, false, nullptr) < 0)
      return ACE_ERROR("generate_cands(result, fast)", -1, -1);
    // Says that the lists now hold record ids. The compound step below runs only with this flag,
    // because its fast lookups deliver record ids too.
    result->flags |= kRecordIds;
  } else {
    // Without fast lists there are no record ids to show, so the word ids are taken off and the
    // candidates keep just their text and quality.
    for (TeraCand& c : result->writable_cands()) c.set_info(0, nullptr);
  }
  // Compound splits list record ids, so they come after the words became record lists.
  if ((options & Opt::DECOMPOSE) && (result->flags & kRecordIds) &&
      decompose(result, true, rep) < 0)
    return ACE_ERROR("decompose(result, fast)", -1, -1);
  if ((result->flags & kCompressMask) == kMultiResult) result->compress();
  return 0;
}

// Finds the records whose text equals the query: each word is looked up alone, the lists are
// intersected, and the survivors are decoded and compared. The caller owns the result returned and
// deletes it. A null return means failure, while no match gives a result without candidates.
TeraResult* TeraMulti::exact(const char* text, int options, AceReporter* reporter) const {
  AceAttach arena;
  const char* query = trimmed(text ? text : "", &arena);
  char* parts[kMaxWords];
  const int n = tera_decompose(query, parts, kMaxWords, separator, false, false, false, &arena);
  auto* result = new TeraResult(query, 255, 1, 0, nullptr);
  // `query` lies in the local arena, which ends with this call, while the result lives on; so the
  // result gets a text in its own arena.
  result->query_string = result->arena.arena.attach(query);
  result->add_query(new MultiExactQuery(query, map_), 0);
  std::vector<TeraResult*> words;
  auto fail = [&](const char* what) -> TeraResult* {
    for (TeraResult* w : words) delete w;
    delete result;
    return ACE_ERROR(what, -1, nullptr);
  };
  const bool no_glob = (options & Opt::NO_GLOB) != 0;
  for (int i = 0; i < n; ++i) {
    if (!map_ || map_->tok_len(parts[i], no_glob) <= 0) continue;
    auto* word = new TeraResult(parts[i], 255, 1, 0, nullptr);
    // Listed before the lookup, so that `fail` also frees the word whose lookup went wrong.
    words.push_back(word);
    // A failed lookup must not read as "no such record".
    int rc;
    if (edit_)
      rc = edit_->recall(word, TeraEval::WILDCARD, TeraEval::QUERY, 0, 0, options & Opt::NO_GLOB,
                         100, reporter);
    else if (auto_)
      rc = auto_->exact(word, options & Opt::NO_GLOB);
    else
      rc = -1;
    if (rc < 0) return fail("single-word lookup of an exact query word");
    if (instantEnabled_ && ext_) {
      TeraResult added(parts[i], *word);
      // The instant automaton resolves its own exact candidates.
      const int found = ext_->edit() ? (ext_->edit()->exact(&added, options & Opt::NO_GLOB) < 0
                                            ? -1
                                            : ext_->edit()->resolve(&added))
                                     : ext_->automaton()->exact(&added, options & Opt::NO_GLOB);
      if (found < 0) return fail("lookup of an exact query word among the added words");
      if (word->add_cands_from(&added) < 0) return fail("add_cands_from(added)");
    }
    if (generate_cands(word, false, nullptr, false, nullptr) < 0) return fail("generate_cands");
  }
  {
    TimerScope combine("TERA_COMBINE");
    // Parts without a token were not looked up: only the looked-up words are combined.
    if (exact_intervals(query, result, static_cast<int>(words.size()), words.data(), no_glob) < 0)
      return fail("exact_intervals");
  }
  for (TeraResult* w : words) delete w;
  // The pointers are dead after the loop above. Clearing the list keeps a later `fail` from
  // deleting them a second time.
  words.clear();
  if (options & Opt::DONT_RESOLVE) return result;
  if (resolve_result(result) < 0 || dedup_non_unique(result) < 0) return fail("resolve_result");
  return result;
}

int TeraMulti::exact_intervals(const char* text, TeraResult* result, int n,
                               TeraResult* const* words, bool no_glob) const {
  if (!result || !text || (n > 0 && !words)) return ACE_ERROR("result && text && words", -1, -1);
  if (!result->query) return ACE_ERROR("result->query", -1, -1);
  // Records inside the lists of every required word; a word with a skip-word or empty list
  // leads nowhere and is optional. Words that matched only at 254 mark their records 254.
  std::vector<uint32_t> inside;
  std::vector<std::vector<uint32_t>> weak;
  bool required = false;
  for (int i = 0; i < n; ++i) {
    TeraResult* word = words[i];
    // A word without a match can't be in a record, so no record can hold the whole text.
    if (!word || !word->groups) return 0;
    word->low_first();
    bool optional = false;
    std::vector<uint32_t> records;
    for (const TeraCand& c : *word) {
      const uint32_t* ids;
      const int count = c.get(&ids);
      if (count <= 0 || !ids || c.is_frequent() || is_skip_marker(count, ids)) {
        // One candidate with a skip marker or an empty list is enough to make the whole word
        // optional: its records are not fully known, and intersecting with the known part could
        // lose the right one.
        optional = true;
        continue;
      }
      for_each_record(count, ids, record_limit(), [&](uint32_t r) { records.push_back(r); });
    }
    if (optional) continue;
    // Several candidates of one word may list the same record, and their lists follow one another
    // unsorted. The intersection and the binary search below both need ascending numbers.
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
    // The copy has to be made here, before the list may be moved into `inside` just below.
    if (word->groups->qual == 254) weak.push_back(records);
    if (!required) {
      inside = std::move(records);
    } else {
      std::vector<uint32_t> both;
      std::set_intersection(inside.begin(), inside.end(), records.begin(), records.end(),
                            std::back_inserter(both));
      inside.swap(both);
    }
    required = true;
  }
  // If every word is optional, nothing has narrowed the records, and the result stays empty rather
  // than every record being decoded.
  if (!required) return 0;
  // Stored token lengths sum the words' own lengths: the query's are summed the same way, so
  // that a map giving the separator a token compares like one that does not.
  int expected = 0, alt = 0;
  // Without a map, the text "red car" gives 2 expected words and a length of 3 + 3 = 6; the
  // separator adds nothing. The length filters records before they are decoded, and the word count
  // filters them while they are read.
  for (const char* p = text; *p;) {
    while (*p == separator) ++p;
    if (!*p) break;
    ++expected;
    const char* start = p;
    while (*p && *p != separator) ++p;
    const std::string word(start, static_cast<size_t>(p - start));
    alt += map_ ? map_->alt_len(word.c_str(), no_glob) : static_cast<int>(word.size());
  }
  std::string decoded;
  AceAttach scratch;
  const uint32_t limit = record_limit();
  for (uint32_t r : inside) {
    // The cheap tests come first, so only records of the right token length are decoded. Number 0
    // is not used for a record, since a 0 in a list marks a skip word or the start of pairs.
    if (r == 0 || r >= limit || record_token_length(r) != alt) continue;
    if (r >= numRecords) {
      // Records from numRecords on come from the extension as plain text and not from the
      // compressed heap, so their words are counted here. A word starts at a byte that is no
      // separator and follows one or opens the text: " red car" has 2.
      const char* added = get_multiword(r, &scratch);
      if (!added) continue;
      decoded = added;
      int count = 0;
      for (size_t i = 0; i < decoded.size(); ++i)
        count += decoded[i] != separator && (i == 0 || decoded[i - 1] == separator);
      if (count != expected) continue;
    } else {
      const unsigned char* start;
      int64_t length;
      if (!get_comp_record(r, &start, &length)) continue;
      BitSource source;
      source.open(start, length);
      if (decode(&source, &decoded, expected) <= 0 || decoded.empty()) continue;
    }
    // Added texts are stored with a separator in front, and a decoded text may start with one too.
    // It is dropped so that the comparison and the text shown start with the first word.
    const char* shown = decoded[0] == separator ? decoded.c_str() + 1 : decoded.c_str();
    // The lists only prove that the words occur, not their order, so the full text decides here.
    if (result->query->compare(shown) <= 0) continue;
    int quality = 255;
    for (const auto& list : weak)
      if (std::binary_search(list.begin(), list.end(), r)) quality = 254;
    if (!result->accept(quality)) break;
    result->add(quality, new TeraCand(r, result->arena.arena.attach(shown)));
  }
  return 0;
}

// Looks for a built record with exactly this text. Returns its number, 0 when no record read has
// the text, or -1 when no word has a usable list. On -1 add_instant_item goes on to the slower
// exact lookup.
int64_t TeraMulti::find_built_record(const std::vector<uint32_t>& keys, const std::string& text,
                                     int words) const {
  // The two shortest lists, intersected: records are far apart in the compressed heap, lists
  // are read in order.
  struct List {
    int64_t covered;
    int n;
    const uint32_t* ids;
  };
  std::vector<List> lists;
  for (uint32_t k : keys) {
    const uint32_t* ids;
    // No arena is passed, so the built lists alone are read even with the extension on. Added
    // texts are found by another route in add_instant_item.
    const int n = word_records(k, false, &ids);
    // Skip lists and empty ones say nothing about the records.
    const int64_t covered = covered_count(n, ids);
    if (covered > 0) lists.push_back({covered, n, ids});
  }
  if (lists.empty()) return -1;
  // Sorted by records covered, not by stored numbers: {0, 1, 1000} holds three numbers but covers
  // 999 records.
  std::sort(lists.begin(), lists.end(),
            [](const List& a, const List& b) { return a.covered < b.covered; });
  std::vector<uint32_t> records = expanded(lists[0].n, lists[0].ids, numRecords);
  // With one record left, decoding it costs less than writing out a second list.
  if (lists.size() > 1 && records.size() > 1) {
    const std::vector<uint32_t> second = expanded(lists[1].n, lists[1].ids, numRecords);
    std::vector<uint32_t> both;
    std::set_intersection(records.begin(), records.end(), second.begin(), second.end(),
                          std::back_inserter(both));
    records.swap(both);
  }
  std::string decoded;
  for (uint32_t r : records) {
    const unsigned char* start;
    int64_t length;
    if (r == 0 || r >= numRecords || !get_comp_record(r, &start, &length)) continue;
    BitSource source;
    source.open(start, length);
    if (decode(&source, &decoded, words) <= 0 || decoded.empty()) continue;
    const char* shown = decoded[0] == separator ? decoded.c_str() + 1 : decoded.c_str();
    // The comparison is by bytes, without the character map, so texts that differ only in letter
    // case are different records.
    if (text == shown) return r;
  }
  return 0;
}

// Follows the steps of multi_recall, but the matches become edges of `detect` that say where in
// the text they lie. The lookup is not cut for long texts, and the graph is resolved whatever
// DONT_RESOLVE says.
int TeraMulti::multi_detect(TeraScanGraph* detect, int options, int model, AceReporter* reporter,
                            int single_min, int max_edit, int orig_weight,
                            const char* markers) const {
  TimerScope section("MULTI_DETECT");
  if (!detect) return ACE_ERROR("detect", -1, -1);
  AceReporter* rep = AceReporter::of(reporter);
  if (single_min < 0) single_min = lowered(detect->min_value, 15);
  const char* text = detect->query;
  if (!text || !*text) return 0;
  rep->printf("Single word lookup\n");
  TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, text,
                      single_min, detect->num_cands, 255, -1);
  TeraSplitter::Result split(text, TeraSplitter::flags_from_options(options), map_,
                             addSepText.empty() ? nullptr : addSepText.c_str(), markers);
  if (split.n < 0) return ACE_ERROR("TeraSplitter::Result(text)", split.n, -1);
  if (split.get_num_nodes() < 2) return 0;
  char** words = nullptr;
  // The words go into the arena of `detect` and so outlive this call, unlike in multi_recall,
  // where a local arena holds them.
  const int n = split.get_words(&words, &detect->arena.arena);
  if (n < 0) return ACE_ERROR("split.get_words", n, -1);
  const TeraMultiSettings settings = TeraMultiSettings::read();
  TeraQueryRef query = TeraQueryRef::adopt(new MultiQuery(options, model, ' ', map_, &settings));
  auto* q = static_cast<MultiQuery*>(query.get());
  if (q->set_words(n, words, rep) < 0) return ACE_ERROR("query->set_words", -1, -1);
  if (scan_single(&graph, &split, options, rep, single_min, max_edit, orig_weight) < 0)
    return ACE_ERROR("scan_single", -1, -1);
  if (!(options & Opt::NO_TEASER))
    q->add_teaser(&graph, [this](uint32_t id, AceAttach* a) { return get_line(id, a); });
  DupRemoval dups;
  if (multi_resolve(&graph, options, false, &dups, rep) < 0)
    return ACE_ERROR("multi_resolve", -1, -1);
  // Gives `detect` the nodes of this split before the evaluation adds edges between them.
  detect->init(&split, TeraScanGraph::kDefaultOrigin, 1);
  rep->printf("Combine intervals\n");
  TeraMultiEval eval(&graph, q, words, tokenLengths.get(), numRecords, get_max_line(),
                     get_string_hook(), (options & Opt::REEVALUATE) != 0, &dups, &settings);
  if (instantEnabled_ && ext_)
    eval.set_added_records(record_limit(), [this](uint32_t n) { return record_token_length(n); });
  if (eval.evaluate_detect(detect, rep) < 0) return ACE_ERROR("eval.evaluate_detect", -1, -1);
  rep->printf("Resolving detect graph\n");
  if (resolve_graph(detect) < 0) return ACE_ERROR("resolve_graph(detect)", -1, -1);
  return 0;
}

// Finds single dictionary words in a text. The edges go straight into the caller's graph, with no
// evaluation across words. Text without a token, or an index without a map, leaves the graph as it
// was.
int TeraMulti::single_detect(TeraScanGraph* graph, int options, int max_edit, int orig_weight,
                             const char* markers, AceReporter* reporter) const {
  TimerScope section("TERA_SINGLE_DETECT");
  if (!graph) return ACE_ERROR("graph", -1, -1);
  const char* text = graph->query;
  if (!text || !map_ || map_->tok_len(text, true) <= 0) return 0;
  TeraSplitter::Result split(text, TeraSplitter::flags_from_options(options), map_,
                             addSepText.empty() ? nullptr : addSepText.c_str(), markers);
  if (split.n < 0) return ACE_ERROR("TeraSplitter::Result(text)", split.n, -1);
  if (split.get_num_nodes() < 2) return 0;
  if (scan_single(graph, &split, options, reporter, -1, max_edit, orig_weight) < 0)
    return ACE_ERROR("scan_single", -1, -1);
  // Fast lists already hold record ids, so no resolving step follows as it does in multi_detect.
  if (multi_resolve(graph, options, true, nullptr, reporter) < 0)
    return ACE_ERROR("multi_resolve", -1, -1);
  return 0;
}

// Builds a query object that scores texts by the same rules as a recall, without a lookup. EXACT
// wins over PHRASE_DETECT when both are set. The caller releases the object; a null return means
// that the words could not be set.
TeraQuery* TeraMulti::eval(const char* text, const TeraMap* map, char sep, int options,
                           int model) const {
  if (!text || !*text)
    return new TeraStandardQuery("", TeraEval::EXACT, TeraEval::MAXIMUM, nullptr, 0);
  if (options & Opt::EXACT) return new MultiExactQuery(text, map);
  if (options & Opt::PHRASE_DETECT)
    return new TeraStandardQuery(text, TeraEval::COVER, model, map, 3);
  AceAttach arena;
  char* parts[kMaxWords];
  const int n = tera_decompose(text, parts, kMaxWords, sep, false, false, false, &arena);
  auto* q = new MultiQuery(options, model, sep, map);
  if (q->set_words(n, parts) < 0) {
    q->unref();
    return ACE_ERROR("query->set_words", -1, nullptr);
  }
  return q;
}

TeraQuery* TeraMulti::seval(const char* text, int options, int mode, int model) const {
  TeraQueryRef inner = TeraQueryRef::adopt(
      new TeraStandardQuery(text ? text : "", mode, model, map_, options & Opt::TRANSPOSE));
  // SingleQuery takes a reference of its own, so the inner query survives when `inner` lets go at
  // the end of this call. It also keeps a pointer to this index for splitting texts, so the index
  // must outlive the query.
  return new SingleQuery(static_cast<TeraStandardQuery*>(inner.get()), this);
}
