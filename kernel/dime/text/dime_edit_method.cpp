/*
 * Runs error-tolerant string lookups over an edit-distance index, from configuration and build to
 * search, scoring and the saved block. Build options come first, because they prepare the empty
 * index that the build fills, while recall options are consulted anew by each lookup. A lookup
 * either scans the words of the query into a graph or recalls the whole query as one result. With
 * instant update on, both paths merge the extension's candidates with those of the main index
 * before entry numbers are resolved to records.
 */
#include "kernel/dime/text/dime_edit_method.h"

#include <algorithm>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/text/dime_index_setup.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

DastBaseMethod* create_method() {
  return new DimeEditMethod();
}
DastDetectorInterface* create_detector() {
  return new DimeEditMethod();
}

// The constructor of this static object enters the method into the lists by magic and name. It
// runs only if the linker keeps this object file, which a call of DimeEditMethod_init from
// elsewhere ensures.
DimeMethodRegistration registration(DimeEditMethod::kMagic, DimeEditMethod::kName, &create_method,
                                    &create_detector, &DimeEditMethod::get_build_parser,
                                    &DimeEditRecallOptions::get_parser);

// Copies the name, because the pointer may belong to the shared parser, whose values change with
// the next parse. A value that dime_given_name does not count as a name becomes an empty optional.
std::optional<std::string> given(const char* value) {
  const char* name = dime_given_name(value);
  return name ? std::optional<std::string>(name) : std::nullopt;
}

}  // namespace

int DimeEditMethod_init() {
  return 1;
}

// An index exists from construction on, and later changes swap in a complete new one, so the
// methods use index_ without a null check.
DimeEditMethod::DimeEditMethod() : index_(std::make_unique<TeraEdit>()) {}

// The method owns the extension through a raw pointer, so each place that replaces or drops it
// must also delete it.
DimeEditMethod::~DimeEditMethod() {
  delete extension;
}

AceOptionsParser* DimeEditMethod::get_build_parser() {
  // The lambda fills the parser before the static counts as initialised, so a second thread
  // arriving meanwhile waits and gets the finished parser.
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_flag_option("allow_glob", "Allow character alternatives in data, only if filter=0");
    made->add_flag_option("compact", "Don't align entries with equal length, only if filter=0");
    made->add_flag_option("secondary", "Do not build an index and use the edit purely secondary");
    made->add_int_option("filter", kFilter, "Set logarithm of filter size, 0 is no filter");
    made->add_int_option("refine", kRefine,
                         "Controls the filter optimization effort to improve recall times.");
    made->add_string_option("alias", nullptr, "File that has global aliases with weights", nullptr);
    made->add_string_option("phonetics", nullptr,
                            "Type of phonetics used for extra comparison structure", nullptr);
    return made;
  }();
  return parser.get();
}

// --- Configuration ------------------------------------------------------------------------------

int DimeEditMethod::configure_build_options(const char* options, const TeraMap* map) {
  // Collects the values outside the members, since the parse or the preparation of the index can
  // still fail after some of them are known.
  struct Parsed {
    int32_t index_word, build_flags, filter, refine;
    std::optional<std::string> alias, phonetics;
  } parsed{};
  const int rc = dime_parse_options(get_build_parser(), options, AceReporter::use_default(),
                                    "parse_options(config_string)", [&parsed](AceOptionsParser* p) {
                                      // The flag is stored inverted: with "-secondary" the index
                                      // word is 0, without it 1. The member secondary_ is derived
                                      // from this word further down.
                                      parsed.index_word = p->get_bool_value("secondary") ? 0 : 1;
                                      parsed.build_flags =
                                          (p->get_bool_value("compact") ? kCompact : 0) |
                                          (p->get_bool_value("allow_glob") ? kAllowGlob : 0);
                                      parsed.filter = p->get_int_value("filter");
                                      parsed.refine = p->get_int_value("refine");
                                      parsed.alias = given(p->get_string_value("alias"));
                                      parsed.phonetics = given(p->get_string_value("phonetics"));
                                      return 0;
                                    });
  if (rc < 0) return ACE_ERROR("parse_options(config_string)", -1, -1);
  // The index is prepared before anything is taken over, so a failure changes nothing.
  auto prepared = std::make_unique<TeraEdit>();
  if (dime_init_index(prepared.get(), map, parsed.phonetics) < 0) return -1;
  // The former index is dropped here together with its entries, so configuring a built method
  // means calling make again.
  index_ = std::move(prepared);
  index_word_ = parsed.index_word;
  secondary_ = parsed.index_word == 0;
  build_flags_ = parsed.build_flags;
  filter_ = parsed.filter;
  refine_ = parsed.refine;
  alias_ = std::move(parsed.alias);
  phonetics_ = std::move(parsed.phonetics);
  return 0;
}

// Uses the phonetics name already stored in the method, so assign_phonetics has to be called
// before this for a new name to count.
int DimeEditMethod::init(const TeraMap* map) {
  return dime_init_index(index_.get(), map, phonetics_);
}

// Stores the name only. The file is opened by the next make, and an index that is already built
// does not change.
void DimeEditMethod::assign_alias_file(const char* name) {
  alias_ = given(name);
}

void DimeEditMethod::assign_phonetics(const char* name) {
  phonetics_ = given(name);
}

int DimeEditMethod::configure_recall_options(const char* options) {
  if (recall_.apply(options, AceReporter::use_default()) < 0)
    return ACE_ERROR("recallOpts.apply(options)", -1, -1);
  return 0;
}

// Takes over nothing but the recall options; the index, the build options and the extension stay.
// The cast gives null both for a null argument and for another class, so one test covers the two.
int DimeEditMethod::reconfigure(const DastBaseMethod* other) {
  const auto* config_method = dynamic_cast<const DimeEditMethod*>(other);
  if (!config_method)
    return ACE_ERROR("config_method = dynamic_cast<const DimeEditMethod*> (method)", -1, -1);
  if (recall_.configure(&config_method->recall_) < 0)
    return ACE_ERROR("recallOpts.configure(&(config_method->recallOpts))", -1, -1);
  return 0;
}

// --- Building -----------------------------------------------------------------------------------

int DimeEditMethod::make(TeraReader* reader, int type, AceReporter* rep, const char* name) {
  if (!reader) return ACE_ERROR("reader != null", -1, -1);
  // Keeps the bit at its own position instead of reducing it to 0 or 1, because it is combined
  // with the build flags when the index is made.
  const int keep = type & DastDetectorInterface::kKeepStrings;
  // A secondary method only scores strings (eval); it has no index to keep them in.
  if (secondary_) return keep ? kCannotKeepStrings : 0;
  // Without a map (configured with none) every character folds into token 0: the index would
  // build and then find nothing.
  if (index_->mapConfig.num_tokens <= 1)
    return ACE_ERROR("a character map with tokens (configure_build_options with a map)", -1, -1);
  // Declared in the scope of the whole function so that the aliases are still available while the
  // index is built from them.
  DimeAliasFile aliases;
  if (aliases.open(alias_, kAliasBuffer) < 0) return -1;
  const int n =
      index_->make(reader, nullptr, filter_, refine_, build_flags_ | keep, 0, rep, aliases.get());
  // A negative count is passed on unchanged, so the caller sees the index's own failure code.
  if (n < 0) return ACE_ERROR("editStruct.make(reader, ...)", n, n);
  return n;
}

int DimeEditMethod::makes_on_any_thread() const {
  const TeraTransform* phonetics = index_->phoneCoding.get();
  // The conditional binds more weakly than the or: the result is 1 without a phonetic transform or
  // with a parallelizable one, and 0 otherwise.
  return !phonetics || phonetics->is_parallelizable() ? 1 : 0;
}

int DimeEditMethod::clean() {
  index_->clean();
  return 0;
}

// --- Lookups ------------------------------------------------------------------------------------

int DimeEditMethod::recall_word(DastOptions::Call call) const {
  int options = 0;
  if (recall_.no_glob) options |= TeraEval::NO_GLOB;
  if (recall_.do_transpose(call)) options |= TeraEval::TRANSPOSE;
  // While instant update is on, candidates keep their entry numbers, so that those of both indexes
  // can be merged first and resolved together afterwards.
  if (instant_enabled_) options |= TeraEval::DONT_RESOLVE;
  return options;
}

// The mode decides which of the two closures supplies the answer. The returned handle takes over
// the graph, so the caller has nothing to release.
TeraScanGraphHandle DimeEditMethod::lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) {
  return TeraScanGraphHandle::adopt(dime_lookup(
      query, call, [&] { return detect(call, query); }, [&] { return scan(call, query, rep); }));
}

// The caller owns the returned result. Null covers both a lookup with nothing to search and a
// failed recall; only the failure writes an error line.
TeraResult* DimeEditMethod::scan(DastOptions::Call call, const char* query, AceReporter* rep) {
  if (!query || call == DastOptions::EMPTY || index_->num_entries() == 0) return nullptr;
  const DimeEditRecallOptions::Settings s = recall_.settings(call);
  const int options = recall_word(call);
  auto result = std::make_unique<TeraResult>(query, s.min_value, s.num_cands, s.max_dist, nullptr);
  result->flags |= TERA_RESULT_COMPRESS_MODE;
  if (index_->recall(result.get(), s.mode, s.model, 0, 0, options, recall_.orig_weight, rep) < 0)
    return ACE_ERROR(
        "editStruct.recall(result, eval_type, eval_model, 0, 0, options, orig_weight, rep)", -1,
        nullptr);
  if (instant_enabled_ && extension) {
    // Both results work with the same query object, so an extra reference is taken for the second
    // one. The recall may have left no query, hence the null test.
    TeraQuery* shared = result->query ? result->query->ref() : nullptr;
    TeraResult inst_result(query, *result);
    inst_result.set_flags(*result);
    inst_result.flags |= TERA_RESULT_COMPRESS_MODE;
    if (shared) inst_result.add_query(shared, 1);
    if (extension->recall(&inst_result, s.mode, s.model, options, recall_.orig_weight, rep) < 0)
      return ACE_ERROR(
          "instExt->recall(&inst_result, eval_type, eval_model, options, orig_weight, rep)", -1,
          nullptr);
    (void)result->add_cands_from(&inst_result);  // refuses only a missing result
    // Must follow the merge: up to here both sides hold entry numbers from one continuous range,
    // and the extension's hit list is needed beside the main id map to turn them into records.
    if (result->resolve_ext(index_->infoHandle.get(), extension->hits()) < 0)
      return ACE_ERROR("result->resolve_ext(infoHandle, instExt->hits())", -1, nullptr);
  }
  return result.release();
}

int64_t DimeEditMethod::unhit_cost() const {
  return index_ ? index_->num_entries() : 0;
}

// Finds the best quality below `kept` that an entry can have, by repeating the recall with `floor`
// as the minimum; -1 means that no statement is possible. With kept 180, floor 100, a best
// rejected quality of 120 and groups at 200 and 150, the search starts at 120, passes over 200,
// rises to 150 and returns 150.
int DimeEditMethod::unhit_quality(const char* query, DastOptions::Call call, int kept, int floor,
                                  AceReporter* rep) {
  if (!query || !*query || call != DastOptions::APPROX || index_->num_entries() == 0) return -1;
  if (index_->phoneCoding || alias_ || instant_enabled_) return -1;
  const DimeEditRecallOptions::Settings s = recall_.settings(call);
  // At least one quality must lie between the two limits, and a floor of 1 or more keeps floor - 1
  // from going negative.
  if (floor < 1 || floor >= kept) return -1;
  // No cut below the best: every entry from `floor` on is either listed or counted refused.
  TeraResult wide(query, floor, s.num_cands, 255, nullptr);
  wide.flags |= TERA_RESULT_COMPRESS_MODE;
  if (index_->recall(&wide, s.mode, s.model, 0, 0, recall_word(call), recall_.orig_weight, rep) < 0)
    return -1;
  // Starts at floor - 1 because an entry the wider recall did not report lies below the floor.
  // With no candidates and none rejected from the floor on, a floor of 100 gives 99.
  int best = std::max(wide.best_rejected, floor - 1);
  for (const TeraCandGroup& g : wide.group_list())
    if (g.qual < kept) best = std::max(best, static_cast<int>(g.qual));
  // The rejected quality may reach `kept` or more, while the answer concerns only entries below
  // it, so it is capped at kept - 1.
  return std::min(best, kept - 1);
}

TeraScanGraph* DimeEditMethod::detect(DastOptions::Call call, const char* query) {
  TimerScope section("EDIT_METHOD_DETECT");
  if (!query) return nullptr;
  // Only the limits are used from these settings. The scans below run with the fixed model
  // REDUNDANT, whatever model the call would choose.
  const DimeEditRecallOptions::Settings s = recall_.settings(call);
  const int graph_flags = index_->phoneCoding ? kGraphFlagsPhonetic : kGraphFlags;
  auto graph = std::make_unique<TeraScanGraph>(graph_flags, nullptr, s.min_value, s.num_cands,
                                               s.max_dist, -1);
  // The graph outlives the caller's text.
  graph->query = graph->arena.arena.attach(query);
  const int options = recall_word(call);
  TeraSplitter::Result split(query, TeraSplitter::flags_from_options(options), &index_->mapConfig,
                             nullptr, nullptr);
  if (split.n < 0) return ACE_ERROR("TeraSplitter::Result(query)", split.n, nullptr);
  // Too little text to scan is not a failure: the caller gets a graph without scan results,
  // whereas null stands for a null query or an error.
  if (split.n < 2) return graph.release();
  if (index_->scan(graph.get(), TeraEval::REDUNDANT, options, &split, recall_.orig_weight,
                   nullptr) < 0)
    return ACE_ERROR("editStruct.scan(graph, TeraEval::REDUNDANT, options, &split, orig_weight)",
                     -1, nullptr);
  if (instant_enabled_ && extension) {
    TimerScope inst_section("EDIT_METHOD_INST_DETECT");
    // The second graph is set up from the first and scanned with the same split, so the word
    // boundaries agree when the edges are merged.
    TeraScanGraph inst_graph(graph.get(), true);
    if (extension->scan(&inst_graph, TeraEval::REDUNDANT, options, &split, recall_.orig_weight,
                        nullptr) < 0)
      return ACE_ERROR(
          "instExt->scan(&inst_graph, TeraEval::REDUNDANT, options, &split, orig_weight)", -1,
          nullptr);
    graph->merge_edges(&inst_graph);
    // The order matters here. The merged edges carry unresolved entry numbers, so the resolved
    // mark is cleared, each edge result is resolved through both id maps, and the mark is set
    // again at the end. Edges without a result are skipped.
    graph->clear_resolved();
    for (int i = 0; i < graph->get_num_nodes(); ++i)
      for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
        if (TeraResult* r = e->get_result())
          if (r->resolve_ext(index_->infoHandle.get(), extension->hits()) < 0)
            return ACE_ERROR("edge->resolve_ext(infoHandle, instExt->hits())", -1, nullptr);
    // Reached only when no edge failed; an earlier failure returns null and frees the partly
    // resolved graph.
    graph->state |= TeraScanGraph::kResolved;
  }
  return graph.release();
}

TeraQueryRef DimeEditMethod::eval(DastOptions::Call call, const char* query, AceReporter* rep) {
  const int base = recall_.no_glob ? TeraEval::NO_GLOB : 0;
  // A star selects a wildcard query only with allow_wildcards on and no_glob off. If the index
  // returns no query for it, control falls through and the text is prepared under the mode and
  // model of the call.
  if (recall_.allow_wildcards && !recall_.no_glob && query && std::strchr(query, '*')) {
    if (TeraQuery* q =
            index_->get_query(query, TeraEval::WILDCARD, TeraEval::QUERY, 0, recall_.orig_weight))
      return TeraQueryRef::adopt(q);
  }
  const DimeEditRecallOptions::Settings s = recall_.settings(call);
  // Wildcard queries are scored without transpositions.
  const int options = base | (!recall_.allow_wildcards && s.transpose ? TeraEval::TRANSPOSE : 0);
  return TeraQueryRef::adopt(
      index_->get_query(query, s.mode, s.model, options, recall_.orig_weight));
}

const char* DimeEditMethod::show(uint32_t id, AceAttach* arena) const {
  return dime_edit_show(*index_, extension, instant_enabled_, id, arena);
}

// --- Instant update -----------------------------------------------------------------------------

int DimeEditMethod::instant_extend(AceFileMapMem* mem, unsigned int first_record,
                                   unsigned int type) {
  // Replaces the extension this method owns, or keeps the old one on failure. It does not switch
  // instant update on: instant_enabled_ stays as it is.
  return dime_edit_extend(*index_, mem, first_record, type, &extension);
}

int DimeEditMethod::add_instant_item(unsigned int id, const char* text, AceReporter* rep) {
  return dime_edit_add_item(*index_, extension, id, text, recall_.orig_weight, rep);
}

// --- File block ---------------------------------------------------------------------------------

int DimeEditMethod::save(AceFile* file) const {
  // The order of the writes is the file format, and read_block takes the parts back in the same
  // order. A field added on one side alone would shift everything behind it.
  file->mem_point("Main Structure");
  if (index_->save(file) < 0) return ACE_ERROR("rc = editStruct.save(file)", -1, -1);
  file->put_int(index_word_);
  file->put_int(build_flags_);
  file->put_int(filter_);
  file->put_int(refine_);
  file->put_string(alias_ ? alias_->c_str() : nullptr);
  if (recall_.save(file) < 0) return ACE_ERROR("recallOpts.save(file)", -1, -1);
  return 0;
}

void DimeEditMethod::reset() {
  // The pointer has to be cleared after the delete, because the method lives on and its destructor
  // deletes the extension again.
  delete extension;
  extension = nullptr;
  instant_enabled_ = false;
  index_ = std::make_unique<TeraEdit>();
  index_word_ = 0;
  secondary_ = false;
  recall_ = DimeEditRecallOptions();
  filter_ = kFilter;
  build_flags_ = 0;
  refine_ = kRefine;
  alias_.reset();
  phonetics_.reset();
}

// A failed read also clears what the method held before, so an older index cannot go on answering
// in place of the one that did not load.
int DimeEditMethod::read(AceFile* file) {
  if (read_block(file) == 0) return 0;
  reset();
  return -1;
}

int DimeEditMethod::read_block(AceFile* file) {
  // Everything is read into fresh parts and taken over only when the whole block was read.
  auto index = std::make_unique<TeraEdit>();
  if (index->read_checked(file) < 0) return ACE_ERROR("rc = editStruct.read(file)", -1, -1);
  int32_t index_word, build_flags, filter, refine;
  std::optional<std::string> alias;
  // The getters report a short file by throwing, while this method reports by value, so the
  // exception is turned into -1 here. The members have not been touched at this point.
  try {
    index_word = file->get_int();
    build_flags = file->get_int();
    filter = file->get_int();
    refine = file->get_int();
    AceAttach arena;
    // The name lives in the arena, which ends with this block, so it is copied into a string of
    // its own.
    if (const char* name = file->get_string(&arena)) alias = std::string(name);
  } catch (const AceException&) {
    return ACE_ERROR("MEDIT block within the file", -1, -1);
  }
  if (index_word != 0 && index_word != 1) return ACE_ERROR("index word 0 or 1", index_word, -1);
  // Masking out the two known flags leaves whatever this code does not understand, and a nonzero
  // rest refuses the block. The keep-strings bit is not among the saved flags, since make adds it
  // for the build without storing it.
  if (build_flags & ~(kCompact | kAllowGlob))
    return ACE_ERROR("build flags within compact | allow_glob", build_flags, -1);
  DimeEditRecallOptions recall;
  if (recall.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
  // The whole block has been read and checked by now, so the new parts replace the old ones
  // together.
  index_ = std::move(index);
  index_word_ = index_word;
  build_flags_ = build_flags;
  filter_ = filter;
  refine_ = refine;
  alias_ = std::move(alias);
  // The block holds no phonetics name, and one left from an earlier configuration would not
  // describe the transform that came with the index just read.
  phonetics_.reset();
  recall_ = recall;
  return 0;
}
