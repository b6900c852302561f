/*
 * Answers postal code queries in two stages: the automaton, plus the instant extension when one is
 * switched on, collects candidates, and reevaluate then scores them again with the query that eval
 * makes for the call. lookup sends free-search calls through detect, which re-scores every edge of
 * a graph, and the other calls through scan, which re-scores one result. The automaton, the recall
 * options and the raw extension pointer are the shared state; the extension is built from the
 * automaton's entry count and map, so it is dropped whenever the automaton is rebuilt, cleaned or
 * reset. Record ids and item numbers are split by range between the automaton and the extension.
 */
#include "kernel/dime/address/dime_postcode_method.h"

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/store/tera_reader.h"

namespace {

DastBaseMethod* create_method() {
  return new DimePostCodeMethod();
}

// Constructed during static initialisation, so the method is registered without any call from
// other code, provided this object file is linked in.
DimeMethodRegistration registration(DimePostCodeMethod::kMagic, DimePostCodeMethod::kName,
                                    &create_method, nullptr, nullptr,
                                    &DimePostCodeRecallOptions::get_parser);

// The function-local static is usable from the first call on, so a static initialiser in another
// file can set the factory whatever the order in which the files are initialised.
DimePostCodeExt::Factory& ext_factory() {
  static DimePostCodeExt::Factory factory = nullptr;
  return factory;
}

// The alias definitions of a build: (code, alias) pairs, each alias leading back to its code.
class PostCodeAliasReader : public TeraAliasReader {
 public:
  // Takes the pairs over by move. read_entry hands out pointers into them, so the vector must not
  // change afterwards.
  explicit PostCodeAliasReader(std::vector<std::pair<std::string, std::string>> pairs)
      : pairs_(std::move(pairs)) {}
  // Gives 1 with the next pair or 0 at the end. The two texts point into pairs_ and stay valid as
  // long as the reader lives, also across later calls and a rewind. Only quality and position may
  // be null.
  int read_entry(const char** source, const char** target, int* quality,
                 int64_t* position) override {
    if (next_ >= pairs_.size()) return 0;
    *source = pairs_[next_].first.c_str();
    *target = pairs_[next_].second.c_str();
    if (quality) *quality = 0;
    if (position) *position = static_cast<int64_t>(next_);
    ++next_;
    return 1;
  }
  int rewind() override {
    next_ = 0;
    return 0;
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  size_t next_ = 0;
};

}  // namespace

// Does no work itself. A reference to it makes the linker take this object file out of a static
// library, and the registration object comes along with it.
int DimePostCodeMethod_init() {
  return 1;
}

// A plain store: the last caller wins, and null makes instant_extend fail again.
void DimePostCodeExt::set_factory(Factory factory) {
  ext_factory() = factory;
}
DimePostCodeExt::Factory DimePostCodeExt::factory() {
  return ext_factory();
}

// The automaton object exists from construction on, and reset replaces it instead of leaving null,
// so the other methods use autoStruct without a check.
DimePostCodeMethod::DimePostCodeMethod() : autoStruct(std::make_unique<TeraAuto>()) {}

// The extension is owned through a raw pointer. It goes here, in the destructor's body, while
// autoStruct, whose map pointer it was given, is still alive.
DimePostCodeMethod::~DimePostCodeMethod() {
  delete extension;
}

// For 00123, k = 0 gives 0123, k = 1 gives 123, and the 1 at k = 2 stops the loop. For 000 the
// results are 00 and 0: the look-ahead to code[k + 1] stops before the last character. A code
// without a leading zero, a single 0 and null give no alias.
std::vector<std::string> DimePostCodeMethod::aliases_of(const char* code) {
  std::vector<std::string> out;
  if (!code) return out;
  // An empty alias would make every empty query find the code.
  for (size_t k = 0; code[k] == '0' && code[k + 1] != '\0'; ++k) out.emplace_back(code + k + 1);
  return out;
}

// --- Configuration ------------------------------------------------------------------------------

int DimePostCodeMethod::configure_build_options(const char* options, const TeraMap* map) {
  if (options && *options) {
    AceReporter::use_default()->ev_wprintf("Unknown build option(s) '%s' for postcode method",
                                           options);
    return ACE_ERROR("parse_options(config_string)", -1, -1);
  }
  // Reached for null and empty options alike, since the automaton needs its map before a build.
  if (autoStruct->init(map, nullptr) < 0) return ACE_ERROR("autoStruct.init(map, nullptr)", -1, -1);
  return 0;
}

int DimePostCodeMethod::configure_recall_options(const char* options) {
  if (recallOpts.apply(options) < 0) return ACE_ERROR("recallOpts.apply(options)", -1, -1);
  return 0;
}

// Takes over settings only; this method keeps its own automaton and extension. The cast also gives
// null for a null argument, so that fails in the same way as a method of another type.
int DimePostCodeMethod::reconfigure(const DastBaseMethod* other) {
  const auto* config_method = dynamic_cast<const DimePostCodeMethod*>(other);
  if (!config_method)
    return ACE_ERROR("config_method = dynamic_cast<const DimePostCodeMethod*> (method)", -1, -1);
  if (recallOpts.configure(&config_method->recallOpts) < 0)
    return ACE_ERROR("recallOpts.configure(&(config_method->recallOpts))", -1, -1);
  // Copied last, so a failed options copy leaves the stored value as it was.
  stored_ = config_method->stored_;
  return 0;
}

// --- Building -----------------------------------------------------------------------------------

int DimePostCodeMethod::make(TeraReader* reader, int type, AceReporter* rep, const char* name) {
  if (!reader) return ACE_ERROR("reader != null", -1, -1);
  // Many records can share one code, so the set keeps each (code, alias) pair once. Different
  // codes may still share an alias: 00123 and 0123 both contribute the alias 123, as two separate
  // pairs.
  std::set<std::pair<std::string, std::string>> pairs;
  const char* text;
  uint32_t info;
  long long position;
  int rc;
  while ((rc = reader->get_line(&text, &info, &position)) != 0) {
    if (rc < 0) continue;  // a failed line was reported by the reader and holds nothing
    for (std::string& alias : aliases_of(text)) pairs.emplace(text, std::move(alias));
  }
  // The alias pass used up the reader, and the automaton build below reads the same lines again
  // from the start.
  if (reader->rewind() < 0) return ACE_ERROR("reader->rewind()", -1, -1);
  PostCodeAliasReader alias_reader({pairs.begin(), pairs.end()});
  // Entry strings by record need the reverse hit lists.
  const int options = (type & IN_INDEX_STORAGE) ? TeraAuto::REVERSE : 0;
  // The extension was set up with the old automaton's entry count and map, which the build makes
  // stale. It is dropped before the build, so it is gone even when the build fails.
  delete extension;
  extension = nullptr;
  instant_enabled_ = false;
  rc = autoStruct->make(reader, nullptr, 99, options, rep, &alias_reader, name);
  if (rc < 0)
    return ACE_ERROR(
        "rc = autoStruct.make(reader, nullptr, 99, type, rep, &alias_reader, filename)", rc, -1);
  return rc;
}

// Empties the automaton but keeps the object, the recall options and the stored value; reset goes
// further and restores those too.
int DimePostCodeMethod::clean() {
  delete extension;
  extension = nullptr;
  instant_enabled_ = false;
  autoStruct->clean();
  return 0;
}

// --- Lookups ------------------------------------------------------------------------------------

int DimePostCodeMethod::recall_options_word() const {
  int options = 0;
  if (recallOpts.no_glob) options |= TeraEval::NO_GLOB;
  // The setting is a negative and the bit a positive: transpositions count unless they are
  // switched off.
  if (!recallOpts.no_transpose) options |= TeraEval::TRANSPOSE;
  return options;
}

// Gives 0 when there is nothing to merge, so callers need no test of their own. Both conditions
// matter: instant_extend sets only the pointer, and the extension stays out of lookups until the
// flag is on as well.
int DimePostCodeMethod::merge_instant(TeraResult* result, const DimePostCodeExt::Recall& recall) {
  if (!instant_enabled_ || !extension) return 0;
  TimerScope section("POSTCODE_INST_RESOLVE");
  if (extension->recall(result, recall) < 0)
    return ACE_ERROR("instant_resolve(result, &inst_result)", -1, -1);
  return 0;
}

// An exact call gets a standard query, in which wildcards work unless no_glob is set, and a null
// text counts as empty. Every other call gets the position-weighted query, told whether the text
// is still being completed.
TeraQueryRef DimePostCodeMethod::eval(DastOptions::Call call, const char* query, AceReporter* rep) {
  if (call == DastOptions::EXACT)
    return tera_make_query<TeraStandardQuery>(
        query ? query : "", recallOpts.no_glob ? TeraEval::EXACT : TeraEval::WILDCARD,
        TeraEval::MAXIMUM, autoStruct->get_map(), recallOpts.no_glob ? TeraEval::NO_GLOB : 0);
  return tera_make_query<PostCodeQuery>(query, autoStruct->get_map(), recallOpts,
                                        call == DastOptions::COMPLETE, rep);
}

// The query must not be null, since its length is taken at once; lookup has turned null away
// before.
TeraResult* DimePostCodeMethod::exact(const char* query) {
  TimerScope section("POSTCODE_EXACT");
  const DimeRecallOptions& common = recallOpts.primaryOptions;
  const size_t len = std::strlen(query);
  // Only a star at the very end selects the prefix search. The length includes the star, so 1*
  // (length 2) is refused and 12* (length 3) searches for the prefix 12.
  if (!recallOpts.no_glob && len > 0 && query[len - 1] == '*') {
    if (len < 3)
      return ACE_ERROR("prefix query of at least two characters", static_cast<int>(len), nullptr);
    const std::string prefix(query, len - 1);
    auto result = std::make_unique<TeraResult>(prefix.c_str(), 255, common.num_cands, 0, nullptr);
    if (autoStruct->interval(result.get(), 0, true) < 0)
      return ACE_ERROR("autoStruct.interval(result, 0, 1)", -1, nullptr);
    return result.release();
  }
  auto result = std::make_unique<TeraResult>(query, 255, common.num_cands, 255, nullptr);
  const int options = recallOpts.no_glob ? TeraEval::NO_GLOB : 0;
  if (autoStruct->exact(result.get(), options) < 0)
    return ACE_ERROR("autoStruct.exact(result, no_glob ? TeraEval::NO_GLOB : 0)", -1, nullptr);
  if (merge_instant(result.get(), {DimePostCodeExt::Recall::EXACT, TeraEval::EXACT,
                                   TeraEval::MAXIMUM, options, 0, 0, false}) < 0)
    return nullptr;
  result->best_rejected = 0;
  return result.release();
}

// Here the first stage already runs with the configured limits, unlike the approximate recall in
// scan, which collects with wider ones.
TeraResult* DimePostCodeMethod::scan_recall(const char* query) {
  TimerScope section("POSTCODE_SCAN_RECALL");
  const DimeRecallOptions& common = recallOpts.primaryOptions;
  auto result = std::make_unique<TeraResult>(query, common.min_value, common.num_cands,
                                             common.max_dist, nullptr);
  result->flags |= TERA_RESULT_COMPRESS_MODE;
  const int options = recall_options_word();
  if (autoStruct->recall_s(result.get(), TeraEval::MAXIMUM, options, recallOpts.auto_max_edit, 100,
                           nullptr, nullptr) < 0)
    return ACE_ERROR("autoStruct.recall_s(result, model, options, max_edit, 100, nullptr, nullptr)",
                     -1, nullptr);
  // The merge makes the same test itself; it is repeated here so that the timer section is entered
  // only when an extension is searched.
  if (instant_enabled_ && extension) {
    TimerScope inst("POSTCODE_INST_DETECT");
    if (merge_instant(result.get(),
                      {DimePostCodeExt::Recall::SCAN, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM,
                       options, recallOpts.auto_max_edit, 0, false}) < 0)
      return nullptr;
  }
  return result.release();
}

// The first stage depends on the call, while the second, reevaluate, is common to all. The
// unique_ptr frees the first-stage result on each way out, and the caller owns what is returned.
TeraResult* DimePostCodeMethod::scan(DastOptions::Call call, const char* query, AceReporter* rep) {
  std::unique_ptr<TeraResult> found;
  if (call == DastOptions::DETECT) {
    found.reset(scan_recall(query));
    if (!found) return ACE_ERROR("result = scan_recall(query)", -1, nullptr);
  } else if (call == DastOptions::EXACT) {
    found.reset(exact(query));
    if (!found) return ACE_ERROR("result = exact(query)", -1, nullptr);
  } else {
    int mode = recallOpts.eval_mode, model = TeraEval::MAXIMUM;
    int cands = recallOpts.primaryOptions.num_cands;
    int max_edit = recallOpts.auto_max_edit, restrict_len = recallOpts.restricted_length;
    bool complete = false;
    // Completion overrides the configured values. The length of 3 always leads to the restricted
    // recall below, which takes neither mode nor model, so those two reach only the extension.
    if (call == DastOptions::COMPLETE) {
      mode = TeraEval::PREFIX;
      model = TeraEval::SHORT;
      restrict_len = 3;
      max_edit = 2;
      complete = true;
    } else {
      // Only mode, model and candidates of a detect level (another call keeps them); its other
      // settings stay.
      (void)adjust_edit_detect_options(call, &mode, &model, nullptr, nullptr, &cands, nullptr,
                                       nullptr);
    }
    const int options = recall_options_word();
    // 128 and 255 stand where scan_recall passes min_value and max_dist. The configured limits
    // come in with reevaluate, so they bear on the postcode score and not on the automaton's.
    found = std::make_unique<TeraResult>(query, 128, cands, 255, nullptr);
    found->flags |= TERA_RESULT_COMPRESS_MODE;
    DimePostCodeExt::Recall how{DimePostCodeExt::Recall::RESTRICTED,
                                mode,
                                model,
                                options,
                                max_edit,
                                restrict_len,
                                complete};
    // A positive length picks the restricted recall, anything else the general one. The
    // description for the extension is prepared as restricted, and only its kind changes in the
    // other branch, so the added codes are searched with the same settings as the built ones.
    if (restrict_len > 0) {
      if (autoStruct->recall_r(found.get(), options, max_edit, restrict_len, complete, 0) < 0)
        return ACE_ERROR("autoStruct.recall_r(result, options, max_edit, restrict_len, complete,0)",
                         -1, nullptr);
    } else {
      how.kind = DimePostCodeExt::Recall::APPROX;
      if (autoStruct->recall(found.get(), mode, model, options, max_edit, 0, rep, 50) < 0)
        return ACE_ERROR("autoStruct.recall(result, algo, model, options, max_edit, 0, rep)", -1,
                         nullptr);
    }
    // Must come before the re-scoring, so that built and added codes are ranked on one scale.
    if (merge_instant(found.get(), how) < 0) return nullptr;
  }
  // Scored against the query as given: a prefix query keeps its '*' for the wildcard.
  TeraResult* final_res = reevaluate(found.get(), call, rep, query);
  if (!final_res) return ACE_ERROR("final_res = reevaluate(result,mode,rep)", -1, nullptr);
  return final_res;
}

// Empties the given result without deleting it; the caller still owns the shell. A null result
// gives null without an error line.
TeraResult* DimePostCodeMethod::reevaluate(TeraResult* result, DastOptions::Call call,
                                           AceReporter* rep, const char* query) {
  if (!result) return nullptr;
  // detect passes no query, so each edge is scored against the text of its own result and not
  // against the whole input.
  if (!query) query = result->query_string ? result->query_string : "";
  const DimeRecallOptions& common = recallOpts.primaryOptions;
  auto out = std::make_unique<TeraResult>(query, common.min_value, common.num_cands,
                                          common.max_dist, nullptr);
  // Built on the text held by the new result, which also takes the query over at the end, so the
  // two live equally long.
  TeraQueryRef scoring = eval(call, out->query_string, rep);
  AceAttach scratch;
  // Every candidate with record ids, scored anew; the old result's arena, which holds their
  // strings and id arrays, moves along.
  (void)out->move_cands_from(result, TeraMoveOrder::kListed, [&](int, TeraCand* c) {
    // Scoring is spent only on candidates that lead to a record; one without ids could not be
    // shown to the user as a hit.
    if (!c->infos || c->num == 0) return kTeraMoveDrop;
    // A candidate found by an alias can read 01234|1234. The first alternative is the full code,
    // so the query is compared with 01234 even though 1234 was matched.
    return scoring->compare(dime_first_alternative(c->shown_string(), &scratch));
  });  // refuses only a missing result
  out->flags |= result->flags & TERA_RESULT_RESOLVED;
  // Has to follow the scoring loop, because release leaves scoring empty.
  out->add_query(scoring.release(), 1);
  return out.release();
}

// Works with two graphs: the first collects edges with wide limits, the second carries the
// configured limits and receives the re-scored edges. No nodes is not a failure and gives an empty
// graph.
TeraScanGraph* DimePostCodeMethod::detect(DastOptions::Call call, const char* query) {
  TimerScope section("POSTCODE_METHOD_DETECT");
  const DimeRecallOptions& common = recallOpts.primaryOptions;
  constexpr int kFlags = TeraScanGraph::ALLOW_COLLECTION | TeraScanGraph::ADD_LITERAL;
  TeraScanGraph scanned(kFlags, query, 128, common.num_cands, 255, -1);
  int options = recall_options_word();
  if (call == DastOptions::FS_COMPLETE) options |= kRecallCompleteEnd;
  if (autoStruct->scan(&scanned, TeraEval::REDUNDANT, options, recallOpts.auto_max_edit, 50,
                       static_cast<const char*>(nullptr), nullptr) < 0)
    return ACE_ERROR(
        "autoStruct.scan(&auto_graph, eval_model, options, recallOpts.get_auto_max_edit())", -1,
        nullptr);
  // The extension adds its edges to the same working graph, so they pass through the re-scoring
  // below like the automaton's.
  if (instant_enabled_ && extension &&
      extension->scan(&scanned, TeraEval::REDUNDANT, options, recallOpts.auto_max_edit) < 0)
    return ACE_ERROR("instExt->scan(&inst_graph, eval_model, options, max_edit)", -1, nullptr);
  auto graph = std::make_unique<TeraScanGraph>(kFlags, query, common.min_value, common.num_cands,
                                               common.max_dist, -1);
  const int nodes = scanned.get_num_nodes();
  if (nodes > 0) {
    // The nodes must exist before positions are set and edges added. The last node is then placed
    // at the end of the query, whatever position the scan gave it.
    graph->init(nodes);
    // Every node was just made.
    for (int i = 0; i < nodes; ++i) (void)graph->set_char_pos(i, scanned.get_node(i)->char_pos);
    (void)graph->set_char_pos(nodes - 1, static_cast<int>(std::strlen(query)));
  }
  graph->flags |= TeraScanGraph::CHAR_POSITIONS;
  for (int i = 0; i < nodes; ++i)
    for (TeraScanGraph::Edge* e = scanned.get_node(i)->edges; e; e = e->next) {
      // Edges without candidates are left behind and freed with the working graph.
      if (!e->result || !e->result->groups) continue;
      // Detaching takes the result away from its edge, so it is freed once, here, after its
      // candidates have moved on.
      std::unique_ptr<TeraResult> taken(e->detach_result());
      TeraResult* scored = reevaluate(taken.get(), call, nullptr);
      if (!scored) return ACE_ERROR("reevaluate(result, mode, nullptr)", -1, nullptr);
      // Edges with the same target and origin become one. Merging leaves the re-scored result with
      // this loop, which deletes it before looking at the outcome; a new edge takes ownership
      // instead.
      if (TeraScanGraph::Edge* same = graph->get_node(i)->find(e->target, e->origin_id)) {
        const int merged = same->merge_results(scored);
        delete scored;
        if (merged < 0) return ACE_ERROR("same->merge_results(scored)", -1, nullptr);
      } else {
        graph->get_node(i)->add(
            new TeraScanGraph::Edge(e->target, scored, e->origin_id, e->flags, e->mark));
      }
    }
  // The working graph dies on return, and results moved to the new graph may still point to
  // strings in its arena, so the arena moves along.
  graph->arena.merge(&scanned.arena);
  return graph.release();
}

// A null query gives null without a report, unlike a failed search. Other calls yield a single
// result, which is wrapped in a graph so that callers get the same type either way.
TeraScanGraphHandle DimePostCodeMethod::lookup(const char* query, DastOptions::Call call,
                                               AceReporter* rep) {
  if (!query) return nullptr;
  if (dime_is_free_search(call)) {
    TeraScanGraph* graph = detect(call, query);
    if (!graph) dime_report_failure("graph = detect(mode, query)");
    return TeraScanGraphHandle::adopt(graph);
  }
  TeraResult* result = scan(call, query, rep);
  if (!result) {
    dime_report_failure("result = scan(mode, query, rep)");
    return nullptr;
  }
  return TeraScanGraphHandle::adopt(dime_result_graph(result, query));
}

// --- Accessors ----------------------------------------------------------------------------------

const char* DimePostCodeMethod::show(uint32_t id, AceAttach* arena) const {
  if (instant_enabled_ && extension && id >= extension->first_base_id())
    return extension->show(id, arena);
  return autoStruct->get_string(id, arena);
}

int DimePostCodeMethod::get_items(uint32_t id, uint32_t** items, AceAttach* arena) {
  // Negative means no key. A record the extension has no key for falls through to the automaton.
  int64_t key = -1;
  if (instant_enabled_ && extension && id >= extension->first_base_id())
    key = extension->sort_key(id);
  if (key < 0) {
    // The automaton marks a missing key with 0xFFFFFFFF. Widened as it stands it would be
    // 4294967295, a valid-looking key, so it becomes -1 first.
    const uint32_t k = autoStruct->get_sort_key(id);
    key = k == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(k);
  }
  if (key < 0) {
    *items = nullptr;
    return -1;
  }
  return dime_one_item(static_cast<uint32_t>(key), items, arena);
}

int DimePostCodeMethod::get_num_items() {
  // There is no forward data before a build or load, which counts as 0 entries.
  const TeraAutoData* data = autoStruct->forward_data();
  int n = data ? data->get_num_paths() : 0;
  if (instant_enabled_ && extension) n += extension->get_num_items();
  return n;
}

int DimePostCodeMethod::can_sort() const {
  // The conditional applies to the whole conjunction: 1 needs a sortable automaton and instant
  // update switched off.
  return autoStruct->can_sort() && !instant_enabled_ ? 1 : 0;
}

const char* DimePostCodeMethod::get_item(uint32_t item, AceAttach* arena) {
  // Item 0 is the empty text even when there is no automaton.
  if (item == 0) return arena->attach("");
  const TeraAutoData* data = autoStruct->forward_data();
  const uint32_t entries = data ? static_cast<uint32_t>(data->get_num_paths()) : 0;
  // Item numbers of the extension follow the automaton's: with 100 entries, 99 is the last built
  // one and 100 the first that goes to the extension. Without an active extension, numbers from
  // 100 on give null.
  if (instant_enabled_ && extension && item >= entries)
    return extension->get_item_string(item, arena);
  if (item >= entries) return nullptr;
  return autoStruct->get_entry(static_cast<int>(item), arena);
}

// --- Instant update -----------------------------------------------------------------------------

int DimePostCodeMethod::instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                       unsigned int) {
  const DimePostCodeExt::Factory factory = DimePostCodeExt::factory();
  if (!factory) return ACE_ERROR("DimePostCodeExt::factory()", -1, -1);
  const TeraAutoData* data = autoStruct->forward_data();
  // The entry count and map are taken as they are now, so the automaton must be built or loaded
  // before this call.
  const DimePostCodeExt::Setup setup{mem, data ? static_cast<uint32_t>(data->get_num_paths()) : 0u,
                                     first_base_id, autoStruct->get_map(),
                                     autoStruct->back_data() != nullptr};
  DimePostCodeExt* made = factory(setup);
  if (!made) return ACE_ERROR("instExt = factory(setup)", -1, -1);
  // The old extension goes only after the new one exists, so a failed factory call leaves it in
  // place. Neither create nor load is called here.
  delete extension;
  extension = made;
  return 0;
}

int DimePostCodeMethod::add_instant_item(unsigned int id, const char* text, AceReporter*) {
  // Only the pointer is tested, not the enabled flag, so codes can be added while lookups still
  // pass the extension by. Success gives the id back, not 0.
  if (!extension) return ACE_ERROR("instExt != null", -1, -1);
  if (extension->append_item(id, text) < 0)
    return ACE_ERROR("instExt->append_item(id, text)", -1, -1);
  return static_cast<int>(id);
}

// --- File block ---------------------------------------------------------------------------------

int DimePostCodeMethod::save(AceFile* file) const {
  // The order of writing must match read_block. Codes held by the extension are not part of the
  // block.
  file->put_int(stored_);
  file->mem_open("Main Automaton Structure");
  const int rc = autoStruct->save(file);
  file->mem_close();
  if (rc < 0) return ACE_ERROR("autoStruct.save(file)", rc, -1);
  file->put_int(1);
  if (recallOpts.save(file) < 0) return ACE_ERROR("recallOpts.save(file)", -1, -1);
  return rc;
}

// clean runs first, so the extension is gone before the automaton whose map it was given is
// replaced.
void DimePostCodeMethod::reset() {
  clean();
  autoStruct = std::make_unique<TeraAuto>();
  stored_ = 0;
  recallOpts = DimePostCodeRecallOptions();
}

int DimePostCodeMethod::read(AceFile* file) {
  // The helper's own return value tells only success or failure; the automaton's value comes out
  // through this captured variable.
  int rc = -1;
  const int ok = dime_read_or_reset(
      "PCODE block within the file", [this] { reset(); },
      [this, file, &rc] { return rc = read_block(file); });
  return ok < 0 ? -1 : rc;
}

int DimePostCodeMethod::read_block(AceFile* file) {
  const int32_t stored = file->get_int();
  const int rc = autoStruct->read(file);
  if (rc < 0) return ACE_ERROR("rc = autoStruct.read(file)", rc, -1);
  if (file->get_int() != 1) return -1;
  // Options are read into a local and stored with the int only when the whole block was good. The
  // automaton is read in place, which is why a failure needs the reset in read.
  DimePostCodeRecallOptions opts;
  if (opts.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
  stored_ = stored;
  recallOpts = opts;
  return rc;
}
