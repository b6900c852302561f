/*
 * Implements an approximate-match text index: strings are kept in one automaton, and records added
 * after the build go into an optional extension laid over it. The extension continues the main
 * automaton's entry numbers, so a string is addressed by one number whichever side holds it. With
 * an extension in use, a lookup runs over both automata, merges what they found and only then
 * resolves entries to records through both hit lists. Options are configured before building, and
 * the extension is made after the index is built or read, because it takes its first entry number
 * from the finished index.
 */
#include "kernel/dime/text/dime_auto_method.h"

#include <cstring>

#include "kernel/ace/ace_attach.h"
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
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_transform.h"

namespace {

DastBaseMethod* create_method() {
  return new DimeAutoMethod();
}
DastDetectorInterface* create_detector() {
  return new DimeAutoMethod();
}

// Registers the class while static objects are constructed, before any lookup by magic or name can
// need it.
DimeMethodRegistration registration(DimeAutoMethod::kMagic, DimeAutoMethod::kName, &create_method,
                                    &create_detector, &DimeAutoMethod::get_build_parser,
                                    &DimeAutoRecallOptions::get_parser);

// Null and "" both become nullopt. The string options default to "", so the rest of the code has a
// single "not given" state to test.
std::optional<std::string> given(const char* value) {
  return value && *value ? std::optional<std::string>(value) : std::nullopt;
}

// Resolves every edge result of `graph` through the main hit lists and the extension's.
int resolve_graph(TeraScanGraph* graph, const AceIdMap* hits, AceInstMultiInfo* ext_hits) {
  // Edges without a result are passed over. A failure stops at once and leaves the graph unmarked,
  // with some edges possibly resolved already, so callers drop the graph on an error.
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      if (TeraResult* r = e->get_result())
        if (r->resolve_ext(hits, ext_hits) < 0)
          return ACE_ERROR("edge->resolve_ext(infoHandle, instExt->hitList)", -1, -1);
  // Set only after the loop has gone through without a failure, so the mark covers the whole
  // graph.
  graph->state |= TeraScanGraph::kResolved;
  return 0;
}

}  // namespace

// Referencing this function from elsewhere makes the linker take this object out of a static
// library; otherwise the registration object above could be left out.
int DimeAutoMethod_init() {
  return 1;
}

// The index exists from construction on, and every later replacement installs another one, so the
// methods use index_ without a null test.
DimeAutoMethod::DimeAutoMethod() : index_(std::make_unique<TeraAuto>()) {}

// The extension is an owned raw pointer: each place that replaces or drops it has to delete it
// first.
DimeAutoMethod::~DimeAutoMethod() {
  delete extension;
}

// Built on the first call, and once even when threads race, since initialisation of a local static
// is serialised. The parser is shared by all instances and stays owned here.
AceOptionsParser* DimeAutoMethod::get_build_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_flag_option("fast", "Compiles speed optimised version of structure");
    made->add_flag_option("allow_wild", "Automaton may contain wild card characters (*?)");
    made->add_flag_option("path_compress", "Optimize automaton using path compression");
    made->add_string_option("alias", "", "File that has aliases with weights", nullptr);
    made->add_string_option("phonetics", "", "Phonetic transformation of index", nullptr);
    return made;
  }();
  return parser.get();
}

// --- Configuration ------------------------------------------------------------------------------

int DimeAutoMethod::configure_build_options(const char* options, const TeraMap* map) {
  // Holds the parsed values until the new index is ready. The strings are copies, so nothing
  // refers to the shared parser once the callback has returned.
  struct Parsed {
    int32_t build_flags;
    std::optional<std::string> alias, phonetics;
  } parsed{};
  const int rc = dime_parse_options(get_build_parser(), options, AceReporter::use_default(),
                                    "parse_options(config_string)", [&parsed](AceOptionsParser* p) {
                                      // The flags are rebuilt from zero, not added to the earlier
                                      // ones: fast and path_compress given without allow_wild
                                      // yields kFast | kPathCompress, and no options at all yields
                                      // 0.
                                      parsed.build_flags =
                                          (p->get_bool_value("fast") ? kFast : 0) |
                                          (p->get_bool_value("allow_wild") ? kAllowWild : 0) |
                                          (p->get_bool_value("path_compress") ? kPathCompress : 0);
                                      parsed.alias = given(p->get_string_value("alias"));
                                      parsed.phonetics = given(p->get_string_value("phonetics"));
                                      return 0;
                                    });
  if (rc < 0) return ACE_ERROR("parse_options(config_string)", -1, -1);
  // The index is prepared before anything is taken over, so a failure changes nothing.
  auto prepared = std::make_unique<TeraAuto>();
  if (dime_init_index(prepared.get(), map, parsed.phonetics) < 0) return -1;
  // The previous index goes away here with whatever was built in it, so make or read has to follow
  // before lookups can find anything.
  index_ = std::move(prepared);
  build_flags_ = parsed.build_flags;
  alias_ = std::move(parsed.alias);
  phonetics_ = std::move(parsed.phonetics);
  return 0;
}

// Sets up the present index in place, using the phonetics the last successful configuration
// stored; call it after configure_build_options when both are needed.
int DimeAutoMethod::init(const TeraMap* map) {
  return dime_init_index(index_.get(), map, phonetics_);
}

int DimeAutoMethod::configure_recall_options(const char* options) {
  if (recall_.apply(options, AceReporter::use_default()) < 0)
    return ACE_ERROR("recallOpts.apply(options)", -1, -1);
  return 0;
}

// Copies recall settings only; index, build flags and aliases stay. The cast gives null both for a
// null argument and for another class of method, so either ends in -1.
int DimeAutoMethod::reconfigure(const DastBaseMethod* other) {
  const auto* config_method = dynamic_cast<const DimeAutoMethod*>(other);
  if (!config_method)
    return ACE_ERROR("config_method = dynamic_cast<const DimeAutoMethod*> (method)", -1, -1);
  reserved_ = config_method->reserved_;
  if (recall_.configure(&config_method->recall_) < 0)
    return ACE_ERROR("recallOpts.configure(&(config_method->recallOpts))", -1, -1);
  return 0;
}

// Only the phonetic transform can restrict parallel use; without one the answer is 1.
int DimeAutoMethod::is_parallelizable() const {
  const TeraTransform* t = index_->transform();
  return t ? t->is_parallelizable() : 1;
}

// --- Building -----------------------------------------------------------------------------------

int DimeAutoMethod::make(TeraReader* reader, int type, AceReporter* rep, const char* name) {
  if (!reader) return ACE_ERROR("reader != null", -1, -1);
  // Has to outlive the build below, which reads the aliases through the pointer from
  // aliases.get().
  DimeAliasFile aliases;
  if (aliases.open(alias_, kAliasBuffer) < 0) return -1;
  // The automaton keeps the strings (its id -> path reverse) under its own bit value 1.
  const int keep = (type & DastDetectorInterface::kKeepStrings) ? TeraAuto::REVERSE : 0;
  const int n =
      index_->make(reader, nullptr, kCapacity, build_flags_ | keep, rep, aliases.get(), name);
  // The index's own negative code is passed on, not flattened to -1. Callers can tell codes apart:
  // a VOTE strategy, for one, takes -2 as "builds no index" and other negatives as failure.
  if (n < 0) return ACE_ERROR("autoStruct.make(reader, ...)", n, n);
  return n;
}

// Empties the index but keeps the object and all its options, so it can be built again; reset also
// forgets the options.
int DimeAutoMethod::clean() {
  delete extension;
  extension = nullptr;
  instant_enabled_ = false;
  index_->clean();
  return 0;
}

// --- Lookups ------------------------------------------------------------------------------------

int DimeAutoMethod::recall_word() const {
  // Composes the option word shared by the index lookups. With every recall option off, no
  // extension and no wild entries, the word is TRANSPOSE alone.
  int options = 0;
  if (recall_.no_glob) options |= TeraEval::NO_GLOB;
  // The user option is negative and the engine bit positive, hence the inversion: transpositions
  // count unless switched off.
  if (!recall_.no_transpose) options |= TeraEval::TRANSPOSE;
  if (recall_.split_unmapped) options |= TeraEval::SPLIT_AT_UNMAPPED;
  // Main candidates must keep their entry numbers while an extension is in use, because an old
  // entry may have gained records that only the extension's hit list knows.
  if (with_extension()) options |= TeraEval::DONT_RESOLVE;
  // Taken from the build flags, not the recall options: whether entries contain wild cards was
  // settled when the automaton was built.
  if (build_flags_ & kAllowWild) options |= kWildEntries;
  return options;
}

TeraScanGraphHandle DimeAutoMethod::lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) {
  // Both routes are passed as lambdas, so neither runs before dime_lookup calls it. They capture
  // the arguments by reference and must not be kept beyond this call.
  return TeraScanGraphHandle::adopt(dime_lookup(
      query, call, [&] { return scan_graph(call, query); },
      [&] { return recall_result(call, query, rep); }));
}

TeraResult* DimeAutoMethod::recall_result(DastOptions::Call call, const char* query,
                                          AceReporter* rep) {
  const DimeRecallOptions& c = recall_.common;
  const TeraEval::Mode mode = recall_.get_eval_mode(call);
  const TeraEval::Model model = recall_.get_eval_model(call);
  const int options = recall_word();
  // The extension's automaton does resolve, but only from its internal numbers to entry numbers;
  // the step to records follows after the merge.
  const int inst_options = options & ~TeraEval::DONT_RESOLVE;
  const bool ext = with_extension();
  const char* seps = recall_.add_seps.c_str();
  const char* markers = recall_.complete_markers.c_str();
  // Both results are owned here, so each error return below frees them.
  std::unique_ptr<TeraResult> result;
  std::unique_ptr<TeraResult> inst;
  if (call == DastOptions::EXACT) {
    // Exact lookups keep only perfect candidates, whatever the limits say.
    result = std::make_unique<TeraResult>(query, 255, c.num_cands, 255, nullptr);
    if (index_->exact(result.get(), options) < 0)
      return ACE_ERROR("autoStruct.exact(result, options)", -1, nullptr);
    if (ext) {
      TimerScope section("AMS_INST_EXACT");
      inst = std::make_unique<TeraResult>(query, 255, c.num_cands, 255, nullptr);
      if (extension->instant().exact(inst.get(), inst_options) < 0)
        return ACE_ERROR("instExt->instAuto.exact(inst_result, inst_options)", -1, nullptr);
    }
  } else {
    result = std::make_unique<TeraResult>(query, c.min_value, c.num_cands, c.max_dist, nullptr);
    result->flags |= TERA_RESULT_COMPRESS_MODE;
    if (ext) {
      inst = std::make_unique<TeraResult>(query, c.min_value, c.num_cands, c.max_dist, nullptr);
      inst->flags |= TERA_RESULT_COMPRESS_MODE;
    }
    // DETECT goes through recall_s, which takes the separators and completion markers; the other
    // approximate calls use recall with an evaluation mode instead.
    if (call == DastOptions::DETECT) {
      if (index_->recall_s(result.get(), model, options, recall_.max_edit, recall_.orig_weight,
                           seps, markers) < 0)
        return ACE_ERROR(
            "autoStruct.recall_s(result,eval_model,options,max_edit,orig_weight,add_seps,comp_"
            "markers)",
            -1, nullptr);
      if (ext && extension->instant().recall_s(inst.get(), model, inst_options, recall_.max_edit,
                                               recall_.orig_weight, seps, markers) < 0)
        return ACE_ERROR("instExt->instAuto.recall_s(inst_result, ...)", -1, nullptr);
    } else {
      if (index_->recall(result.get(), mode, model, options, recall_.max_edit, 0, rep,
                         recall_.orig_weight) < 0)
        return ACE_ERROR(
            "autoStruct.recall(result, eval_mode, eval_model, options, max_edit, 0, rep, "
            "orig_weight)",
            -1, nullptr);
      if (ext && extension->instant().recall(inst.get(), mode, model, inst_options,
                                             recall_.max_edit, 0, rep, recall_.orig_weight) < 0)
        return ACE_ERROR(
            "instExt->instAuto.recall(inst_result, eval_mode, eval_model, inst_options, "
            "max_edit, 0, rep, orig_weight)",
            -1, nullptr);
    }
  }
  // Set exactly when an extension is in use, which is also when the main lookup was told not to
  // resolve. Without one the main result is already resolved and is returned as it stands.
  if (inst) {
    // The extension's candidates carry entry numbers: resolved once more below, with the
    // main candidates, through both hit lists.
    inst->flags &= ~TERA_RESULT_RESOLVED;
    (void)result->add_cands_from(inst.get());  // refuses only a missing result
    if (result->resolve_ext(index_->hit_lists(), extension->hits()) < 0)
      return ACE_ERROR("result->resolve_ext(infoHandle, instExt->hitList)", -1, nullptr);
  }
  // Clears the quality of the best rejected candidate, so an exact lookup reports no near miss.
  if (call == DastOptions::EXACT) result->best_rejected = 0;
  return result.release();
}

TeraScanGraph* DimeAutoMethod::scan_graph(DastOptions::Call call, const char* query) {
  TimerScope section("AUTO_METHOD_DETECT");
  // A missing query gives null without an error line.
  if (!query) return nullptr;
  const DimeRecallOptions& c = recall_.common;
  const int graph_flags = index_->phone_data() ? kGraphFlagsPhonetic : kGraphFlags;
  int options = recall_word();
  // Added before inst_options is derived, so main index and extension both treat the end of the
  // text as incomplete.
  if (call == DastOptions::FS_COMPLETE) options |= kCompleteEnd;
  const int inst_options = options & ~TeraEval::DONT_RESOLVE;
  const char* seps = recall_.add_seps.c_str();
  const char* markers = recall_.complete_markers.c_str();
  auto graph = std::make_unique<TeraScanGraph>(graph_flags, nullptr, c.min_value, c.num_cands,
                                               c.max_dist, -1);
  // The graph outlives the caller's text.
  graph->query = graph->arena.arena.attach(query);
  if (index_->scan(graph.get(), TeraEval::REDUNDANT, options, recall_.max_edit, recall_.orig_weight,
                   seps, markers) < 0)
    return ACE_ERROR(
        "autoStruct.scan(graph,TeraEval::REDUNDANT,options,max_edit, orig_weight, add_seps, "
        "comp_markers)",
        -1, nullptr);
  if (with_extension()) {
    TimerScope inst_section("AUTO_METHOD_INST_DETECT");
    // Temporary graph with the same limits as the main one. It borrows the query text from the
    // main graph's arena, which outlives it because this graph is destroyed first.
    TeraScanGraph inst_graph(graph_flags, nullptr, c.min_value, c.num_cands, c.max_dist, -1);
    inst_graph.query = graph->query;
    if (extension->instant().scan(&inst_graph, TeraEval::REDUNDANT, inst_options, recall_.max_edit,
                                  recall_.orig_weight, seps, markers) < 0)
      return ACE_ERROR("instExt->instAuto.scan(inst_graph, ...)", -1, nullptr);
    // Both scans split the same text with the same map; an empty main index made no nodes.
    if (graph->get_num_nodes() == 0 && inst_graph.get_num_nodes() > 0)
      graph->init_from_other(&inst_graph);
    // Needs nodes in the main graph to hang the edges on, which is why an empty one is initialised
    // just before.
    graph->merge_edges(&inst_graph);
    // The extension's edges are resolved only as far as entry numbers, so the mark is taken back
    // before the real resolution to records.
    graph->clear_resolved();
    if (resolve_graph(graph.get(), index_->hit_lists(), extension->hits()) < 0)
      return ACE_ERROR("resolve_graph(graph)", -1, nullptr);
  }
  return graph.release();
}

TeraQueryRef DimeAutoMethod::eval(DastOptions::Call call, const char* query, AceReporter*) {
  // Built separately from recall_word: splitting, wild entries and deferred resolution do not
  // reach the query, which scores given texts and visits no index.
  int options = 0;
  if (recall_.no_glob) options |= TeraEval::NO_GLOB;
  if (!recall_.no_transpose) options |= TeraEval::TRANSPOSE;
  const TeraEval::Model model = recall_.get_eval_model(call);
  if (dime_is_free_search(call))
    return tera_make_query<TeraScanQuery>(index_->get_map(), model, query, options);
  return tera_make_query<TeraStandardQuery>(query, recall_.get_eval_mode(call), model,
                                            index_->get_map(), options);
}

// --- Items --------------------------------------------------------------------------------------

const char* DimeAutoMethod::show(uint32_t id, AceAttach* arena) const {
  // Records from first_record on came through add_instant_item, yet their text may sit in the main
  // automaton. With first_entry 1000, a record stored under entry 42 is read from the index, one
  // under entry 1003 from the extension.
  if (instant_enabled_ && extension && id >= extension->first_record()) {
    const int64_t entry = extension->get_item(id);
    if (entry < 0) return nullptr;
    if (entry < extension->first_entry()) return index_->get_entry(static_cast<int>(entry), arena);
    return extension->get_item_string(static_cast<uint32_t>(entry), arena);
  }
  return index_->get_string(id, arena);
}

int DimeAutoMethod::get_num_items() {
  const TeraAutoData* forward = index_->forward_data();
  int n = forward ? forward->get_num_paths() : 0;
  if (instant_enabled_ && extension) {
    const int more = extension->get_num_items();
    // A negative count from the extension is ignored: 1000 paths and -1 give 1000, 1000 and 25
    // give 1025.
    if (more > 0) n += more;
  }
  return n;
}

int DimeAutoMethod::can_sort() const {
  // The enabling switch is tested, not the pointer, so sorting is refused even before an extension
  // has been made.
  return index_->can_sort() && !instant_enabled_ ? 1 : 0;
}

int DimeAutoMethod::get_items(uint32_t id, uint32_t** items, AceAttach* arena) {
  // Wide enough for any unsigned 32-bit key next to a negative failure. A main key is first
  // narrowed to signed, so 0xFFFFFFFF becomes -1 and is reported as no key.
  int64_t key;
  if (instant_enabled_ && extension && id >= extension->first_record())
    key = extension->sort_key(id);
  else
    key = static_cast<int32_t>(index_->get_sort_key(id));
  if (key < 0) {
    *items = nullptr;
    return -1;
  }
  *items = arena->alloc_array<uint32_t>(1);
  (*items)[0] = static_cast<uint32_t>(key);
  // The number of items: each record has a single one, its sort key, which get_item turns back
  // into text.
  return 1;
}

const char* DimeAutoMethod::get_item(uint32_t item, AceAttach* arena) {
  // Item 0 stands for the empty string and is answered without asking either automaton.
  if (item == 0) return arena->attach("");
  const TeraAutoData* forward = index_->forward_data();
  const uint32_t paths = forward ? static_cast<uint32_t>(forward->get_num_paths()) : 0;
  // Same boundary as in instant_extend: with 1000 paths, item 999 is read from the index and item
  // 1000 from the extension.
  if (instant_enabled_ && extension && item >= paths)
    return extension->get_item_string(item, arena);
  return index_->get_entry(static_cast<int>(item), arena);
}

// --- Instant update -----------------------------------------------------------------------------

int DimeAutoMethod::instant_extend(AceFileMapMem* mem, unsigned int first_record,
                                   unsigned int type) {
  if (!mem) return ACE_ERROR("mem != null", -1, -1);
  const TeraAutoData* forward = index_->forward_data();
  // Becomes the first entry number of the extension, so the index must be complete by now; more
  // paths added later would collide with extension entries.
  const uint32_t paths = forward ? static_cast<uint32_t>(forward->get_num_paths()) : 0;
  // The extension gets a backward automaton only when the main index has both the backward data
  // and its reverse map.
  const bool backward = index_->back_data() && index_->reverse_map();
  auto* made = new DimeAutoMethodExt(mem, paths, first_record,
                                     (type & DastDetectorInterface::kKeepStrings) != 0,
                                     index_->get_map(), backward, index_->transform());
  // The old extension is deleted only after the new one was constructed, so it survives if
  // construction throws.
  delete extension;
  extension = made;
  return 0;
}

int DimeAutoMethod::add_instant_item(unsigned int id, const char* text, AceReporter*) {
  if (!extension) return ACE_ERROR("instExt != null", -1, -1);
  if (!text) return ACE_ERROR("text != null", -1, -1);
  // Only the main automaton is asked: a string an earlier record added becomes a new entry.
  const int path = index_->get_internal_id(text);
  // A known string needs just a hit under its existing path and is not stored again; 0 or less
  // counts as not found.
  if (path > 0) {
    if (extension->add_hit(id, static_cast<uint32_t>(path)) < 0)
      return ACE_ERROR("instExt->add_hit(id, entry)", -1, -1);
    return static_cast<int>(id);
  }
  // The string goes in first because the hit needs the entry number it is given.
  const uint32_t entry = extension->append_item(text);
  if (entry == DimeAutoMethodExt::kNone)
    return ACE_ERROR("entry = instExt->append_item(text)", -1, -1);
  if (extension->add_hit(id, entry) < 0) return ACE_ERROR("instExt->add_hit(id, entry)", -1, -1);
  return static_cast<int>(id);
}

// --- File block ---------------------------------------------------------------------------------

int DimeAutoMethod::save(AceFile* file) const {
  // The order of the writes is the file format and has to match read_block step by step. Records
  // held by the extension are not written.
  file->put_int(reserved_);
  file->mem_point("Main Automaton Structure");
  if (index_->save(file) < 0) return ACE_ERROR("rc = autoStruct.save(file)", -1, -1);
  file->put_int(build_flags_);
  // Null is written when there is no alias file, which read_block turns back into nullopt.
  file->put_string(alias_ ? alias_->c_str() : nullptr);
  if (recall_.save(file) < 0) return ACE_ERROR("rc = recallOpts.save(file)", -1, -1);
  return 0;
}

// Back to the newly constructed state, options included. The index is replaced rather than set to
// null, since other methods dereference it unchecked.
void DimeAutoMethod::reset() {
  delete extension;
  extension = nullptr;
  instant_enabled_ = false;
  index_ = std::make_unique<TeraAuto>();
  reserved_ = 0;
  build_flags_ = 0;
  alias_.reset();
  phonetics_.reset();
  recall_ = DimeAutoRecallOptions();
}

int DimeAutoMethod::read(AceFile* file) {
  int rc;
  try {
    // File errors thrown while reading are turned into -1 here; exceptions of other types pass
    // through.
    rc = read_block(file);
  } catch (const AceException&) {
    rc = ACE_ERROR("MAUTO block within the file", -1, -1);
  }
  if (rc == 0) return 0;
  // A failed read does not bring back the earlier content: the method ends up empty, with default
  // options.
  reset();
  return -1;
}

int DimeAutoMethod::read_block(AceFile* file) {
  // Everything is read into fresh parts and taken over only when the whole block was read.
  const int32_t reserved = file->get_int();
  auto index = std::make_unique<TeraAuto>();
  if (index->read(file) < 0) return ACE_ERROR("autoStruct.read(file)", -1, -1);
  const int32_t build_flags = file->get_int();
  std::optional<std::string> alias;
  {
    // The arena lives just for this block, so the name is copied into a string before it goes.
    AceAttach arena;
    if (const char* name = file->get_string(&arena)) alias = std::string(name);
  }
  // Configuration can set only these three bits, so any other bit shows that the block does not
  // match this format.
  if (build_flags & ~(kFast | kAllowWild | kPathCompress))
    return ACE_ERROR("build flags within fast | allow_wild | path_compress", build_flags, -1);
  DimeAutoRecallOptions recall;
  if (recall.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
  // No error return follows, so the takeover starts here. The old extension has to go with the old
  // index, because its entry numbers continue that index's paths.
  delete extension;
  extension = nullptr;
  instant_enabled_ = false;
  index_ = std::move(index);
  reserved_ = reserved;
  build_flags_ = build_flags;
  alias_ = std::move(alias);
  phonetics_.reset();
  recall_ = recall;
  return 0;
}
