/*
 * Recalls candidates with a cheap held method, the filter, and scores them again with a second
 * held method, the evaluation, so that the filter decides what is found and the evaluation decides
 * how it ranks. A query goes through `lookup` to `scan`, or to `detect` for free search, and both
 * end in `evaluate_result`, which fills a new result using the mixed score of `PruneQuery`. An
 * optional transform changes only what the filter sees, so the original strings are then stored
 * here by record. Building, saving, instant updates and snapshots pass through the filter first
 * and then through those strings.
 */
#include "kernel/dime/strategy/dime_prune_strategy.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_strbuild.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dime/frame/dime_detect_mode.h"
#include "kernel/dime/frame/dime_held_method.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/dime/frame/dime_record_strings.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/store/tera_word_list.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

DastBaseMethod* create_method() {
  return new DimePruneStrategy();
}

// Registers the factory and the options parser during static initialization, before any method of
// this kind can be asked for by its tag or name.
DimeMethodRegistration registration(DimePruneStrategy::kMagic, DimePruneStrategy::kName,
                                    &create_method, nullptr, nullptr,
                                    &DimePruneRecallOptions::get_parser);

void message(const char* text) {
  time_analysis_message(text, 0, 0, kTimeMessage, 1, 0);
}

// A copy of the candidate's ids in `arena`, so that a new candidate does not point into a
// result that may go first.
const uint32_t* copy_ids(const uint32_t* ids, int n, AceAttach* arena) {
  // Without ids nothing is allocated, and the null goes with a count of 0.
  if (n <= 0 || !ids) return nullptr;
  uint32_t* out = arena->alloc_array<uint32_t>(n);
  std::memcpy(out, ids, static_cast<size_t>(n) * sizeof(uint32_t));
  return out;
}

}  // namespace

// Does no work of its own. A reference to it makes the linker take this object file from a static
// library, and the registration above with it.
int DimePruneStrategy_init() {
  return 1;
}

// --- PruneQuery ---------------------------------------------------------------------------------

PruneQuery::PruneQuery(TeraQuery* filter, TeraQuery* evaluation, const TeraTransform* transform,
                       int weight)
    : filter_(TeraQueryRef::share(filter)),
      evaluation_(TeraQueryRef::share(evaluation)),
      transform_(transform),
      weight_(weight) {}

// Mixes both scores by weight in percent. With weight 60, an evaluation of 200 and a filter score
// of 150 the result is (60 * 200 + 40 * 150) / 100 = 180. From weight 100 up the filter is not
// asked and counts as 0, so weight 120 turns 200 into 240. At 0 or below the evaluation is not
// asked.
int PruneQuery::compare(const char* candidate) const {
  ACE_TRACE(filter_only, "PRUNE_USE_FILTER_ONLY");
  // The trace switch overrides the weight: the filter is then asked even at weight 100, and its
  // score is returned unmixed.
  const bool only = AceTracer::load(filter_only) != 0;
  // The weight is not range-checked (above 100 scales the evaluation up): 64-bit sums, the
  // result held in an int.
  const int64_t w = weight_;
  int64_t f = 0;
  if (w < 100 || only) {
    AceAttach arena;
    // The filter's query was made from transformed text, so the candidate has to go through the
    // same transform to be comparable. The evaluation below gets it unchanged.
    f = filter_->compare(dime_transformed(transform_, candidate, &arena));
    if (only) return static_cast<int>(f);
  }
  int64_t mixed;
  if (w <= 0)
    mixed = (100 - w) * f / 100;
  else
    mixed = (w * evaluation_->compare(candidate) + (100 - w) * f) / 100;
  return static_cast<int>(std::clamp<int64_t>(mixed, INT32_MIN, INT32_MAX));
}

// Display follows the filter's query alone, and without one the candidate is shown as it is.
const char* PruneQuery::display(const char* candidate, AceAttach* arena) const {
  return filter_ ? filter_->display(candidate, arena) : candidate;
}

// --- Construction -------------------------------------------------------------------------------

DimePruneStrategy::DimePruneStrategy() = default;

// Takes over both methods. A transform brings storage with it whatever `storage` says, because the
// filter then holds only transformed strings, while the evaluation scores the original ones.
DimePruneStrategy::DimePruneStrategy(DastBaseMethod* filter, DastBaseMethod* evaluation,
                                     int storage, const char* filter_transform)
    : filterMethod(filter), evaluationMethod(evaluation) {
  if (!filter) throw AceException("No filter method given!");
  if (!evaluation) throw AceException("No evaluation method given!");
  if (filter_transform && *filter_transform) {
    // An unknown name is refused: a transform bit without a transform could not be saved.
    filterTransform = dime_named_transform(filter_transform);
    flags_ = kTransformBit | kStorageBit;
  } else if (storage) {
    flags_ = kStorageBit;
  }
  // The index starts empty. Its presence is what tells `make` to store the strings.
  if (flags_ & kStorageBit) origStrings = std::make_unique<TeraIndex>();
}

DimePruneStrategy::~DimePruneStrategy() = default;
DimePruneStrategy& DimePruneStrategy::operator=(DimePruneStrategy&& other) = default;

void DimePruneStrategy::detach() {
  // Given up, not deleted: the new owner holds them.
  (void)filterMethod.release();
  (void)evaluationMethod.release();
}

// Derives the flags from the members, so a bit is set exactly when there is something to save for
// it.
int32_t DimePruneStrategy::held_flags() const {
  return (filterTransform ? kTransformBit : 0) | (origStrings ? kStorageBit : 0);
}

// Drops what is held but leaves the flags and the options alone. Until new methods are set, recall
// and saving fail with an error line.
int DimePruneStrategy::clean() {
  filterMethod.reset();
  evaluationMethod.reset();
  origStrings.reset();
  filterTransform.reset();
  instExt.reset();
  return 0;
}

// Goes further than `clean` and brings back the default options and flags, which is the state a
// failed `read` leaves behind.
void DimePruneStrategy::reset() {
  clean();
  flags_ = 0;
  recallOpts = DimePruneRecallOptions();
  instant_enabled_ = false;
}

// --- Configuration ------------------------------------------------------------------------------

int DimePruneStrategy::configure_recall_options(const char* options) {
  if (recallOpts.apply(options, AceReporter::use_default()) < 0)
    return ACE_ERROR("recallOpts.apply(options)", -1, -1);
  return 0;
}

// Refuses any build options, without an error line.
int DimePruneStrategy::configure_build_options(const char*, const TeraMap*) {
  return -1;
}

// A method of another kind is no error and changes nothing. Otherwise both strategies need both
// held methods, which are reconfigured before the options are copied. A failure stops the sequence
// and does not undo the steps already taken.
int DimePruneStrategy::reconfigure(const DastBaseMethod* other) {
  if (!other || other->magic() != magic()) return 0;
  const auto* src = dynamic_cast<const DimePruneStrategy*>(other);
  if (!src) return ACE_ERROR("src = dynamic_cast<const DimePruneStrategy*> (method)", -1, -1);
  if (!filterMethod || !src->filterMethod || filterMethod->reconfigure(src->filterMethod.get()) < 0)
    return ACE_ERROR("filterMethod->reconfigure(src->filterMethod)", -1, -1);
  if (!evaluationMethod || !src->evaluationMethod ||
      evaluationMethod->reconfigure(src->evaluationMethod.get()) < 0)
    return ACE_ERROR("evaluationMethod->reconfigure(src->evaluationMethod)", -1, -1);
  if (recallOpts.configure(&src->recallOpts) < 0)
    return ACE_ERROR("recallOpts.configure(&src->recallOpts)", -1, -1);
  // The other's flags would name a transform or strings this strategy does not hold; the
  // flags follow what is held, so that `save` writes every block they announce.
  flags_ = held_flags();
  return 0;
}

// A detection level takes the process-wide options of its number instead of this strategy's own.
// The copy keeps one call on one set of values.
DimePruneRecallOptions DimePruneStrategy::options_of(DastOptions::Call call) const {
  const int level = DetectModeResource<DimePruneRecallOptions>::level_of(call);
  return level >= 0 ? DetectModeResource<DimePruneRecallOptions>::get_detect_opts(level)
                    : recallOpts;
}

// Three modes reach the held methods unchanged, and any other is replaced by the configured
// sub-mode. With the default setting, FS_COMPLETE is asked as APPROX.
DastOptions::Call DimePruneStrategy::sub_mode_of(DastOptions::Call call,
                                                 const DimePruneRecallOptions& o) {
  if (call == DastOptions::EXACT || call == DastOptions::COMPLETE || call == DastOptions::DETECT)
    return call;
  return static_cast<DastOptions::Call>(o.sub_mode);
}

// --- Recall -------------------------------------------------------------------------------------

TeraScanGraphHandle DimePruneStrategy::lookup(const char* query, DastOptions::Call call,
                                              AceReporter* rep) {
  if (!query) return nullptr;
  // `detect` returns an owned raw graph or null, and the handle adopts it either way. The other
  // modes give one result for the whole query, which is wrapped in a graph below so that callers
  // see one form.
  if (dime_is_free_search(call)) return TeraScanGraphHandle::adopt(detect(query, call, rep));
  TeraResult* result = scan(query, call, rep);
  if (!result) return ACE_ERROR("res = scan(query, mode, rep)", -1, nullptr);
  return TeraScanGraphHandle::adopt(dime_result_graph(result, query));
}

// Asks the filter with the transformed query, then scores its candidates against the query as
// typed. The caller owns the returned result.
TeraResult* DimePruneStrategy::scan(const char* query, DastOptions::Call call, AceReporter* rep) {
  if (!filterMethod || !evaluationMethod) return ACE_ERROR("held methods", -1, nullptr);
  TimerScope section("PRUNE_RECALL");
  message("Recall on filter method");
  const DimePruneRecallOptions opts = options_of(call);
  const DastOptions::Call sub = sub_mode_of(call, opts);
  // Holds the transformed query, so it has to outlive the filter's lookup.
  AceAttach scratch;
  const char* q = dime_transformed(filterTransform.get(), query, &scratch);
  TeraScanGraphHandle graph = filterMethod->lookup(q, sub, rep);
  if (!graph) return ACE_ERROR("graph = filterMethod->lookup(q, sub_mode, rep)", -1, nullptr);
  // Outside free search the filter's candidates are taken from the first edge of node 0. The graph
  // still owns that result, so it must stay alive until `evaluate_result` has read the candidates
  // and merged the arena.
  TeraResult* filter_result = graph->get_num_nodes() > 0 && graph->get_node(0)->edges
                                  ? graph->get_node(0)->edges->get_result()
                                  : nullptr;
  // A filter graph without a result gives null here without an error line of its own.
  if (!filter_result) return nullptr;
  TeraResult* final_result = evaluate_result(query, call, opts, filter_result, false, rep);
  if (!final_result)
    return ACE_ERROR("final_result = evaluate_result(query, mode, opts, filter_result, false, rep)",
                     -1, nullptr);
  return final_result;
}

// Records from the first instant one on come from the extension while instant update is on, and
// all others from the built index. If the extension starts at record 1000, then 999 is looked up
// in the index and 1000 in the extension. Null when neither holds the record.
const char* DimePruneStrategy::original(uint32_t id, AceAttach* arena) const {
  if (instant_enabled_ && instExt && id >= instExt->first_record()) {
    const char* s = instExt->get_string(id, arena);
    return s ? arena->attach(s) : nullptr;
  }
  return origStrings ? origStrings->get_line_copy(id, arena) : nullptr;
}

// Scores the filter's candidates and collects those within the limits in a new result, which the
// caller owns; the filter's result is not deleted here. What is scored depends on what is held:
// each record's original string with a transform, the best string of a candidate's records with
// storage alone, or else the candidate's own string. With `join` the shown string of the first two
// also carries the query part.
TeraResult* DimePruneStrategy::evaluate_result(const char* query, DastOptions::Call call,
                                               const DimePruneRecallOptions& opts,
                                               TeraResult* filter_result, bool join,
                                               AceReporter* rep) {
  if (!filter_result) return ACE_ERROR("filter_result", -1, nullptr);
  TimerScope section("PRUNE_EVALUATE_RESULT");
  const DimeRecallOptions& lim = opts.primaryOptions;
  auto result =
      std::make_unique<TeraResult>(query, lim.min_value, lim.num_cands, lim.max_dist, nullptr);
  // Strings and ids of the filter's candidates stay valid as long as the new result.
  result->arena.merge(&filter_result->arena);
  // The result keeps the mixed query, and the loops below score through it.
  result->add_query(eval(call, query, rep), 1);
  const TeraQuery* scorer = result->query;
  if (filter_result->flags & 0x10) result->flags |= 0x10;
  message("Evaluation of candidates");
  // The filter's best candidates come first, so they are the ones that fill the result when
  // `num_cands` cuts it short.
  filter_result->high_first();
  AceAttach* arena = &result->arena.arena;
  // `best` starts at the minimum, so the distance limit does not bite before a higher score has
  // been entered.
  int evaluations = 0, added = 0, best = lim.min_value;
  // A score must reach the minimum, find room and lie close enough to the best so far. With a best
  // of 230 and a `max_dist` of 40, 190 passes and 189 does not. Candidates entered before the best
  // rose are not checked again here.
  auto admit = [&](int q) {
    // In 64 bits: limits read from a file may be anything.
    return q >= lim.min_value && added < lim.num_cands &&
           int64_t{best} - q <= int64_t{lim.max_dist} && result->accept(q);
  };
  auto enter = [&](int q, TeraCand* cand) {
    // Only a candidate the result really took may raise the best score or use up a place.
    if (result->add(q, cand) > 0) {
      if (q > best) best = q;
      ++added;
    }
  };
  // In free search the shown string is the record's string and the query part joined by '|'. A
  // missing string counts as empty there, and stays null otherwise.
  auto shown = [&](const char* orig) {
    return join ? strjoin(orig ? orig : "", query, '|', arena) : orig;
  };
  for (const TeraCandGroup& g : filter_result->group_list()) {
    for (const TeraCand& c : g) {
      const uint32_t* ids = nullptr;
      const int n = c.get(&ids);
      // A count without an id array is treated as no records, so the loops below never index a
      // null pointer.
      const int count = ids ? n : 0;
      if (filterTransform && origStrings) {
        // Transform path: each record alone, a repeat of the one just before scored once.
        for (int i = 0; i < count; ++i) {
          // Only neighbours are compared, so ids 7, 7, 9, 7 are scored as 7, 9, 7.
          if (i > 0 && ids[i] == ids[i - 1]) continue;
          const char* orig = original(ids[i], arena);
          const int q = scorer->compare(orig);
          ++evaluations;
          if (admit(q)) enter(q, new TeraCand(ids[i], shown(orig)));
        }
      } else if (origStrings) {
        // Storage path: the candidate at the best score of its records' strings.
        int kept_q = -1;
        const char* kept = nullptr;
        for (int i = 0; i < count; ++i) {
          const char* orig = original(ids[i], arena);
          const int q = scorer->compare(orig);
          ++evaluations;
          if (q > kept_q) {
            kept_q = q;
            kept = orig;
          }
          // A score of 255 or more ends the search early, which saves the evaluations of the
          // remaining records.
          if (q > 254) break;
        }
        // A candidate without records scores 0 and has no string to show, so it gets in only when
        // the minimum allows 0.
        if (count == 0) kept_q = 0;
        if (kept_q >= lim.min_value && admit(kept_q)) {
          // A single id is stored in the candidate itself, while several are copied into the new
          // result's arena.
          TeraCand* cand = count == 1 ? new TeraCand(ids[0], nullptr)
                                      : new TeraCand(count, copy_ids(ids, count, arena), nullptr);
          cand->string = count ? shown(kept) : nullptr;
          enter(kept_q, cand);
        }
      } else {
        // Plain path: the candidate's own string, before a '|' that is not its first character.
        const char* own = dime_shown_string(c.string);
        const char* bar = std::strchr(own, '|');
        const char* scored = bar && bar != own ? arena->attach(own, bar - own) : own;
        const int q = scorer->compare(scored);
        ++evaluations;
        if (q >= lim.min_value && admit(q)) enter(q, new TeraCand(c));
      }
    }
  }
  time_analysis_print(0, kTimeMessage, "Evaluations: %i", evaluations);
  time_analysis_print(0, kTimeMessage, "Filtered candidates: %i", result->get_num_cands());
  return result.release();
}

// Replaces the result on each edge by one scored against that edge's own query string. Edges
// without a result are left alone, and a graph without nodes is a success. After a failure the
// edges already visited keep their new results.
int DimePruneStrategy::evaluate_graph(TeraScanGraph* graph, DastOptions::Call call,
                                      AceReporter* rep) {
  if (!graph) return ACE_ERROR("graph", -1, -1);
  const int nodes = graph->get_num_nodes();
  if (nodes == 0) return 0;
  const DimePruneRecallOptions opts = options_of(call);
  for (int i = 0; i < nodes; ++i)
    for (TeraScanGraph::Edge* edge = graph->get_node(i)->edges; edge; edge = edge->next) {
      TeraResult* result = edge->get_result();
      if (!result) continue;
      // Only a part that reaches the end of the query can be an unfinished word, so only that one
      // is scored as a completion. With 4 nodes in FS_COMPLETE, edge 1 to 3 uses COMPLETE and edge
      // 1 to 2 uses APPROX. The limits still come from the original call's options, while `eval`
      // chooses the weight by this mode.
      const DastOptions::Call eval_mode =
          call == DastOptions::FS_COMPLETE && edge->target == nodes - 1 ? DastOptions::COMPLETE
                                                                        : DastOptions::APPROX;
      // The new result is finished before the old one is replaced, because it is read from the old
      // candidates and query string.
      TeraResult* final_result =
          evaluate_result(result->query_string, eval_mode, opts, result, true, rep);
      if (!final_result)
        return ACE_ERROR(
            "final_result = evaluate_result(result->get_string(), eval_mode, opts, result, "
            "true, rep)",
            -1, -1);
      if (edge->replace_result(final_result) < 0)
        return ACE_ERROR("edge->replace_result(final_result)", -1, -1);
    }
  return 0;
}

// Builds the scorer for one query: the filter's part gets the transformed text, the evaluation's
// part the text as typed, both in the same sub-mode.
TeraQueryRef DimePruneStrategy::eval(DastOptions::Call call, const char* query, AceReporter* rep) {
  const DimePruneRecallOptions opts = options_of(call);
  const DastOptions::Call sub = sub_mode_of(call, opts);
  AceAttach scratch;
  const char* q = dime_transformed(filterTransform.get(), query, &scratch);
  TeraQueryRef f = filterMethod ? filterMethod->eval(sub, q, rep) : nullptr;
  TeraQueryRef e = evaluationMethod ? evaluationMethod->eval(sub, query, rep) : nullptr;
  // A held method that gives no query is replaced by a `TeraFalseQuery`, so `PruneQuery::compare`
  // can call both without a null check.
  if (!f) f = TeraQueryRef::adopt(new TeraFalseQuery());
  if (!e) e = TeraQueryRef::adopt(new TeraFalseQuery());
  // The new query shares both parts, so the local references may go. The transform is only
  // borrowed, so the query must not be used after this strategy has dropped it.
  return tera_make_query<PruneQuery>(f.get(), e.get(), filterTransform.get(), opts.weight);
}

// --- Accessors ----------------------------------------------------------------------------------

const char* DimePruneStrategy::show(uint32_t id, AceAttach* arena) const {
  // With stored strings the original is shown, since the filter may know only the transformed
  // form.
  if (origStrings) return original(id, arena);
  return filterMethod ? filterMethod->show(id, arena) : nullptr;
}

int DimePruneStrategy::get_items(uint32_t id, uint32_t** items, AceAttach* arena) {
  return filterMethod ? filterMethod->get_items(id, items, arena) : -1;
}

int DimePruneStrategy::get_num_items() {
  return filterMethod ? filterMethod->get_num_items() : -1;
}

int DimePruneStrategy::can_sort() const {
  return filterMethod ? filterMethod->can_sort() : 0;
}

const char* DimePruneStrategy::get_item(uint32_t item, AceAttach* arena) {
  return filterMethod ? filterMethod->get_item(item, arena) : nullptr;
}

const TeraMap* DimePruneStrategy::get_map() const {
  return filterMethod.first_map();
}

// When everything held can run in parallel the answer is the evaluation method's own value, not
// merely 1. A transform that cannot is enough for 0.
int DimePruneStrategy::is_parallelizable() const {
  if (filterTransform && !filterTransform->is_parallelizable()) return 0;
  if (!filterMethod || !evaluationMethod) return 0;
  const int e = evaluationMethod->is_parallelizable();
  return filterMethod->is_parallelizable() && e ? e : 0;
}

// Unlike `is_parallelizable`, the answer here is just 1 or 0.
int DimePruneStrategy::makes_on_any_thread() const {
  if (filterTransform && !filterTransform->is_parallelizable()) return 0;
  if (!evaluationMethod) return 0;
  return filterMethod.makes_on_any_thread() && evaluationMethod->makes_on_any_thread() ? 1 : 0;
}

// --- Build --------------------------------------------------------------------------------------

int DimePruneStrategy::make(TeraReader* reader, int type, AceReporter* rep, const char* name) {
  // Only the filter method is built here. Without stored strings it reads the given word list
  // directly. With them the list is first read once to store each original string, and with a
  // transform a second list of transformed strings is written for the filter to build from.
  if (!filterMethod) return ACE_ERROR("filterMethod", -1, -1);
  rep = AceReporter::of(rep);
  rep->pscale(100, "Prune Strategy");
  rep->psect(30, "Storing and transforming strings");
  AceAttach arena;
  const char* build_file = name;
  if (origStrings) {
    if (!reader) return ACE_ERROR("reader != null", -1, -1);
    rep->pscale(-10000, "Storing strings");
    // The strings are gathered apart and replace the held index only after the whole list has been
    // read, so a failed pass leaves the earlier ones in place.
    auto strings = std::make_unique<TeraIndex>();
    std::FILE* filter_fd = nullptr;
    if (filterTransform) {
      // Beside the word list, never elsewhere; a file that cannot be made fails the build, so
      // no list of an earlier build is taken for this one.
      build_file = dime_sibling_path(name, "trans.tera", &arena);
      if (!build_file) return ACE_ERROR("filter_file = strext(filename, \"trans.tera\")", -1, -1);
      filter_fd = std::fopen(build_file, "wb");
      if (!filter_fd) return ACE_ERROR("filter_fd = fopen(filter_file, \"wb\")", errno, -1);
    }
    int rc = 0;
    try {
      const char* string = nullptr;
      uint32_t info = 0;
      long long line_num = 0;
      for (;;) {
        const int got = reader->get_line(&string, &info, &line_num);
        // 0 ends the list, while a negative value only skips that line.
        if (got == 0) break;
        if (got < 0) continue;
        // Checked before the update because the id chooses the string slot, and an id past the
        // limit stops the build.
        if (info >= TeraIndex::kMaxIds) {
          AceReporter::use_default()->printf(
              "Error reading tera file, line %lld: id %x needs more than %u string slots\n",
              line_num, info, TeraIndex::kMaxIds);
          rc = ACE_ERROR("info < TeraIndex::kMaxIds", static_cast<int>(info), -1);
          break;
        }
        if (strings->update(info, string ? string : "", -1) < 0) {
          rc = ACE_ERROR("origStrings->update(info, string)", -1, -1);
          break;
        }
        if (filter_fd) {
          AceAttach scratch;
          const char* filter_str = dime_transformed(filterTransform.get(), string, &scratch);
          // A string that transforms to nothing is left out of the filter's list, though its
          // original stays stored under its record.
          if (filter_str && *filter_str) tera_simple_print(filter_fd, info, filter_str);
        }
        rep->ppset(line_num, "Storing strings");
      }
    } catch (const AceException&) {
      // An exception becomes an error code, so that the file is still closed and removed below.
      rc = ACE_ERROR("tera_simple_print(filter_fd, info, filter_str)", -1, -1);
    }
    // Buffered output may fail only when it is flushed, so closing is checked too. An earlier
    // error keeps precedence.
    if (filter_fd && std::fclose(filter_fd) != 0 && rc == 0)
      rc = ACE_ERROR("fclose(filter_fd)", errno, -1);
    if (rc < 0) {
      // An incomplete list must not be left for a later build to read.
      if (filter_fd) std::remove(build_file);
      return -1;
    }
    origStrings = std::move(strings);
  }
  rep->pstop("Storing and transforming strings");
  rep->psect(100, "Building filter method");
  // This is the transformed list when there is a transform, otherwise the word list as given.
  const int made = filterMethod->make(build_file, type, rep);
  rep->pstop("Building filter method");
  return made;
}

// --- File block ---------------------------------------------------------------------------------

int DimePruneStrategy::save(AceFile* file) const {
  if (!filterMethod || !evaluationMethod) return ACE_ERROR("held methods", -1, -1);
  // Every bit announces a block: one without what it names would make the block unreadable.
  if ((flags_ & kStorageBit) && !origStrings) return ACE_ERROR("origStrings", -1, -1);
  if ((flags_ & kTransformBit) && !filterTransform) return ACE_ERROR("filterTransform", -1, -1);
  // The order is flags, options, filter method, evaluation method, then strings and transform
  // where their bits are set. `read_block` takes them in the same order, so a change has to be
  // made in both.
  file->put_int(flags_);
  if (recallOpts.save(file) < 0) return ACE_ERROR("recallOpts.save(file)", -1, -1);
  file->mem_open("Internal Filter Method");
  if (dime_save_held(file, filterMethod.get(), "filterMethod->save(file)") < 0) return -1;
  file->mem_open("Evaluation Method");
  if (dime_save_held(file, evaluationMethod.get(), "evaluationMethod->save(file)") < 0) return -1;
  file->mem_close();
  file->mem_close();
  if (flags_ & kStorageBit) {
    file->mem_point("Original Strings");
    if (origStrings->save(file) < 0) return ACE_ERROR("origStrings->save(file)", -1, -1);
  }
  if (flags_ & kTransformBit) {
    file->mem_point("Transformation");
    if (filterTransform->magic_save(file) < 0)
      return ACE_ERROR("filterTransform->magic_save(file)", -1, -1);
  }
  return 0;
}

// A failed read leaves an empty strategy with default options, not the one held before.
int DimePruneStrategy::read(AceFile* file) {
  return dime_read_or_reset(
      "PRUNE block within the file", [this] { reset(); },
      [this, file] { return read_block(file); });
}

// Reads everything into locals and assigns the members only after the last part has succeeded, so
// no mixture of old and new parts can arise.
int DimePruneStrategy::read_block(AceFile* file) {
  const int32_t flags = file->get_int();
  // An unknown bit could announce a block that this code does not know how to read past.
  if (flags & ~(kTransformBit | kStorageBit))
    return ACE_ERROR("PRUNE flags within transform | storage", flags, -1);
  // A transform needs the original strings for scoring, and the constructor sets the two bits
  // together.
  if ((flags & kTransformBit) && !(flags & kStorageBit))
    return ACE_ERROR("PRUNE transform bit with storage bit", flags, -1);
  DimePruneRecallOptions opts;
  if (opts.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
  std::unique_ptr<DastBaseMethod> filter =
      dime_read_held(file, "filterMethod = MagicConstructor<DastBaseMethod>::produce(filter_magic)",
                     "filterMethod->read(file)");
  if (!filter) return -1;
  std::unique_ptr<DastBaseMethod> evaluation = dime_read_held(
      file, "evaluationMethod = MagicConstructor<DastBaseMethod>::produce(evaluation_magic)",
      "evaluationMethod->read(file)");
  if (!evaluation) return -1;
  std::unique_ptr<TeraIndex> strings;
  if (flags & kStorageBit) {
    strings = std::make_unique<TeraIndex>();
    if (strings->read_checked(file) < 0) return ACE_ERROR("origStrings->read(file)", -1, -1);
  }
  std::unique_ptr<TeraTransform> transform;
  if (flags & kTransformBit) {
    transform.reset(TeraTransform::magic_read(file));
    if (!transform) return ACE_ERROR("filterTransform = TeraTransform::magic_read(file)", -1, -1);
  }
  flags_ = flags;
  recallOpts = opts;
  filterMethod = std::move(filter);
  evaluationMethod = std::move(evaluation);
  origStrings = std::move(strings);
  filterTransform = std::move(transform);
  return 0;
}

// --- Instant update -----------------------------------------------------------------------------

int DimePruneStrategy::instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                      unsigned int type) {
  if (!filterMethod || filterMethod.instant_extend(mem, first_base_id, type) < 0)
    return ACE_ERROR("filterMethod->instant_extend(mem, first_base_id, options)", -1, -1);
  // Only stored strings need an extension of their own. Without one, `add_instant_item` leaves the
  // whole addition to the filter.
  if (origStrings) instExt = std::make_unique<DimeRecordStrings>(mem, first_base_id);
  return 0;
}

// Makes the filter's shared parts first and the record strings second. `instant_ext_load` attaches
// them in the same order.
int DimePruneStrategy::create_instant_parts() {
  filterMethod.instant_ext_create();
  if (instExt && instExt->create() < 0) return ACE_ERROR("instExt->create()", -1, -1);
  return 0;
}

// The call gives nothing back; a part that cannot be made reports it.
void DimePruneStrategy::instant_ext_create() {
  (void)create_instant_parts();
}

int DimePruneStrategy::instant_ext_load() {
  if (!filterMethod || filterMethod.instant_ext_load() < 0)
    return ACE_ERROR("filterMethod->instant_ext_load()", -1, -1);
  if (instExt && instExt->load() < 0) return ACE_ERROR("instExt->load()", -1, -1);
  return 0;
}

int DimePruneStrategy::set_instant_enabled(bool on) {
  if (!filterMethod || filterMethod.set_instant_enabled(on) < 0)
    return ACE_ERROR("filterMethod->set_instant_enabled(inst_ext_enabled)", -1, -1);
  // Set only after the filter has agreed, so `original` does not turn to the instant strings while
  // the filter still refuses them.
  instant_enabled_ = on;
  return 0;
}

int DimePruneStrategy::set_from_limit(unsigned int first) {
  return filterMethod ? filterMethod->set_from_limit(first) : 0;
}

bool DimePruneStrategy::is_extendable() const {
  return filterMethod && filterMethod.is_extendable();
}

// Without an extension the filter gets the text as given and its return value is passed on. With
// one, the filter gets the transformed text, the original is stored for scoring and display, and
// the record id is returned. A filter failure ends the call before any string is stored.
int DimePruneStrategy::add_instant_item(unsigned int id, const char* text, AceReporter* rep) {
  if (!filterMethod) return ACE_ERROR("filterMethod", -1, -1);
  if (!instExt) return filterMethod->add_instant_item(id, text, rep);
  AceAttach scratch;
  const char* filter_text = dime_transformed(filterTransform.get(), text, &scratch);
  if (filterMethod->add_instant_item(id, filter_text, rep) < 0)
    return ACE_ERROR("filterMethod->add_instant_item(id, text, rep)", -1, -1);
  // Kept by record, so that additions out of order or with gaps show their own strings.
  if (instExt->append(id, text ? text : "") < 0)
    return ACE_ERROR("instExt->append_string(text)", -1, -1);
  return static_cast<int>(id);
}

// The filter's words come first and the strings' words follow. If the filter takes 4, the strings
// begin at the fifth. The methods that pass on an iterator advance it in this order, so they have
// to keep to it.
uint32_t DimePruneStrategy::snapshot_len() const {
  return filterMethod.snapshot_len() + (instExt ? instExt->snapshot_len() : 0);
}

int DimePruneStrategy::create_snapshot(SnapshotIter* iter) const {
  if (filterMethod.create_snapshot(iter) < 0)
    return ACE_ERROR("filterMethod->create_snapshot(iter)", -1, -1);
  if (instExt && instExt->create_snapshot(iter) < 0)
    return ACE_ERROR("instExt->create_snapshot(iter)", -1, -1);
  return 0;
}

// Each part takes its own words from the shared iterator, so the filter must have consumed its
// share before the strings read theirs.
int DimePruneStrategy::activate_snapshot(SnapshotIter* iter) {
  if (filterMethod.activate_snapshot(iter) < 0)
    return ACE_ERROR("filterMethod->activate_snapshot(iter)", -1, -1);
  if (instExt && instExt->activate_snapshot(iter) < 0)
    return ACE_ERROR("instExt->activate_snapshot(iter)", -1, -1);
  return 0;
}

int DimePruneStrategy::release_snapshot() {
  if (filterMethod.release_snapshot() < 0)
    return ACE_ERROR("filterMethod->release_snapshot()", -1, -1);
  if (instExt && instExt->release_snapshot() < 0)
    return ACE_ERROR("instExt->release_snapshot()", -1, -1);
  return 0;
}

// Walks the same words in the same order as `create_snapshot`, and stops at the first part that
// fails.
int DimePruneStrategy::clean_snapshot(SnapshotIter* iter) {
  if (filterMethod.clean_snapshot(iter) < 0)
    return ACE_ERROR("filterMethod->clean_snapshot(iter)", -1, -1);
  if (instExt && instExt->clean_snapshot(iter) < 0)
    return ACE_ERROR("instExt->clean_snapshot(iter)", -1, -1);
  return 0;
}
