/*
 * Takes in post codes at run time, in shared memory, and finds them again. An append normalizes
 * the text, then stores the code and each of its leading-zero aliases under an auto id of its own,
 * linked with the record in both directions. Recall and scan go the other way: the automaton
 * yields auto ids, resolve_auto_to_base trades them for record ids, and only then do the hits join
 * the caller's result or graph. Appends need create or load first and the writer lock held; recall
 * and scan add nothing until activate_snapshot has switched them on.
 */
#include "kernel/dime/address/dime_postcode_extension.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"

namespace {

constexpr uint32_t kBlock = 1024;
constexpr int kScanAliasPenalty = 5;
// Ids that writers which died may have taken without storing a kind.
constexpr uint32_t kMaxDeadIds = 64;

DimePostCodeExt* make_extension(const DimePostCodeExt::Setup& setup) {
  return new DimePostCodeInstantExt(setup);
}

// Sets the method's factory when the library is loaded.
const bool registered = [] {
  DimePostCodeExt::set_factory(&make_extension);
  return true;
}();

}  // namespace

// A call from another object file also makes a static linker keep this one, and with it the
// registration above.
int DimePostCodeExtension_init() {
  return registered ? 1 : 0;
}

// sharedAutoId gets its value in create or load; insert_postcode refuses to run before that.
DimePostCodeInstantExt::DimePostCodeInstantExt(const Setup& setup)
    : mapMem(setup.mem),
      instAuto(setup.map, setup.mem, setup.bidirect ? TeraAutoInstant::kBidirect : 0),
      autoToBase(setup.mem, 0),
      baseToAuto(setup.mem, setup.first_base_id),
      aliasIndicator(setup.mem, kBlock, kUnset),
      map(setup.map),
      entryCount(setup.entry_count),
      firstBaseId(setup.first_base_id) {}

DimePostCodeInstantExt::~DimePostCodeInstantExt() = default;

// --- shared items -------------------------------------------------------------------------------

int DimePostCodeInstantExt::create() {
  // load goes through the same parts, so a part added here needs its counterpart there.
  if (instAuto.ext_create() != 0) return ACE_ERROR("instAuto.ext_create()", -1, -1);
  if (autoToBase.create() != 0) return ACE_ERROR("autoToBase.create()", -1, -1);
  if (baseToAuto.create() != 0) return ACE_ERROR("baseToAuto.create()", -1, -1);
  if (aliasIndicator.create() != 0) return ACE_ERROR("aliasIndicator.create()", -1, -1);
  auto* count = mapMem->create_item<AutoIdCountShare>();
  if (!count) return ACE_ERROR("mapMem->create_item<AutoIdCountShare>()", -1, -1);
  // 0 means that no id was given out, so the first one is 1 and index 0 of the kind array stays
  // unused.
  count->lastAutoId = 0;
  // The release store comes after the counter is set: a process that reads the signature with
  // acquire also sees the counter at its start value.
  std::atomic_ref<uint32_t>(count->signature)
      .store(static_cast<uint32_t>(magic_number(AutoIdCountShare::kTag)),
             std::memory_order_release);
  sharedAutoId = count;
  return 0;
}

int DimePostCodeInstantExt::load() {
  // Cleared first, so that after a failed load appends are refused instead of counting in a block
  // attached earlier.
  sharedAutoId = nullptr;
  if (instAuto.ext_load() != 0) return ACE_ERROR("instAuto.ext_load()", -1, -1);
  if (autoToBase.load() != 0) return ACE_ERROR("autoToBase.load()", -1, -1);
  if (baseToAuto.load() != 0) return ACE_ERROR("baseToAuto.load()", -1, -1);
  if (aliasIndicator.load() != 0) return ACE_ERROR("aliasIndicator.load()", -1, -1);
  AutoIdCountShare* count = mapMem->attach_item<AutoIdCountShare>();
  if (!count) return ACE_ERROR("sharedAutoId = mapMem->attach_item<AutoIdCountShare>()", -1, -1);
  sharedAutoId = count;
  return 0;
}

int DimePostCodeInstantExt::set_from_limit(unsigned int first) {
  autoToBase.set_from_limit(first);
  instAuto.set_from_limit(0);
  return 0;
}

// Gives 0 before create or load, which makes get_item_string find nothing.
uint32_t DimePostCodeInstantExt::last_auto_id() const {
  return sharedAutoId
             ? std::atomic_ref<uint32_t>(sharedAutoId->lastAutoId).load(std::memory_order_acquire)
             : 0;
}

// Dereferences sharedAutoId unchecked, so the caller must have tested it, as insert_postcode does.
// Returns kNone on failure. An id taken here is not given back if a later step of the append
// fails; it stays as a gap.
uint32_t DimePostCodeInstantExt::next_auto_id() {
  std::atomic_ref<uint32_t> last(sharedAutoId->lastAutoId);
  uint32_t seen = last.load(std::memory_order_acquire);
  uint32_t id;
  do {
    // The counter lies in shared memory. Every id below the kind array's count has its kind
    // stored; only writers that died between taking an id and storing its kind leave the
    // counter ahead, by one id each. A counter further ahead is damage, and taking it would
    // size the shared arrays by it; one behind would hand out an id in use.
    const uint32_t kinds = aliasIndicator.count();
    // With 10 kinds stored, a counter of 74 still passes and gives id 75, while 75 is refused.
    if (seen > kinds + kMaxDeadIds) return ACE_ERROR("lastAutoId <= published kinds", -1, kNone);
    // Ids stay below 2^31: the automaton hands external ids back as int.
    if (seen >= 0x7FFFFFFEu) return ACE_ERROR("lastAutoId + 1 < 0x7FFFFFFF", -1, kNone);
    // With 10 kinds stored, a counter of 9 gives 10, a counter of 12 gives 13, and one that fell
    // back to 4 gives 10 again rather than the used id 5. When the exchange fails it reloads
    // `seen`, so both checks run again on the new value.
    id = std::max(seen + 1, kinds);
  } while (!last.compare_exchange_weak(seen, id, std::memory_order_acq_rel));
  return id;
}

uint8_t DimePostCodeInstantExt::kind_of(uint32_t auto_id) {
  // Past the published count the fill value: an id whose kind is not stored is a code.
  return aliasIndicator.get(auto_id);
}

// --- appending ----------------------------------------------------------------------------------

int DimePostCodeInstantExt::link(uint32_t auto_id, uint32_t record) {
  // A pair held already is a repeat of an append whose writer died: it changes nothing.
  if (!autoToBase.holds(auto_id, record) && autoToBase.append(auto_id, record) != 0)
    return ACE_ERROR("autoToBase.append(auto_id, base_id)", -1, -1);
  // Tested apart from the first direction: if a writer died between the two appends, the repeat
  // adds just the missing half.
  if (!baseToAuto.holds(record, auto_id) && baseToAuto.append(record, auto_id) != 0)
    return ACE_ERROR("baseToAuto.append(base_id, auto_id)", -1, -1);
  return 0;
}

// Finds or makes the auto id for this text and kind, then links it with the record. The lock has
// to span the whole call, because two writers that both searched before either appended would give
// one text two ids of the same kind.
int DimePostCodeInstantExt::insert_postcode(uint32_t record, const char* text, uint8_t kind) {
  if (!text) return ACE_ERROR("postcode_str != nullptr", -1, -1);
  if (!mapMem->holds_writer_lock()) return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  if (!sharedAutoId) return ACE_ERROR("sharedAutoId != nullptr", -1, -1);
  if (kind > kMaxKind) return ACE_ERROR("kind <= kMaxKind", kind, -1);
  AceAttach arena;
  uint32_t* ids = nullptr;
  const int n = instAuto.get_infos_in_open_snapshot(text, &ids, &arena);
  uint32_t reuse = kNone;
  int same = 0;
  for (int i = 0; i < n && ids; ++i)
    if (kind_of(ids[i]) == kind) {
      // The same text may sit under several ids as long as their kinds differ, for instance as a
      // code of its own and as the alias of a code with a leading zero. Hence the kind is compared
      // too, and the loop goes on after a match to count duplicates.
      if (reuse == kNone) reuse = ids[i];
      ++same;
    }
  // Under the writer lock one text gets one id per kind; two mean damage, and joining either
  // would hide the record from the other's readers.
  if (same > 1) {
    AceReporter::use_default()->ev_wprintf("%s", kAmbiguous);
    return -1;
  }
  if (reuse != kNone)
    return link(reuse, record) < 0 ? ACE_ERROR("link(auto_id, base_id)", -1, -1) : 0;
  // Reached only when no id has this text and kind.
  const uint32_t id = next_auto_id();
  if (id == kNone) return ACE_ERROR("orig_auto_id = next_auto_id()", -1, -1);
  // The kind first: any entry a reader meets has it.
  if (aliasIndicator.set(id, kind) != 0)
    return ACE_ERROR("aliasIndicator.set(orig_auto_id, kind)", -1, -1);
  if (instAuto.append_entry(id, text) < 0)
    return ACE_ERROR("instAuto.append_entry(orig_auto_id, postcode_str)", -1, -1);
  // Linking comes last. An entry that is left without links stays out of results, since
  // resolve_auto_to_base drops ids that have no records.
  if (link(id, record) < 0) return ACE_ERROR("link(orig_auto_id, base_id)", -1, -1);
  return 0;
}

// Stores the code and then its aliases, without undoing anything on failure: entries made before
// the error stay. Calling it again with the same arguments is the way to complete them, as link
// passes over pairs already held.
int DimePostCodeInstantExt::append_item(uint32_t record, const char* text) {
  if (!text) return ACE_ERROR("text != nullptr", -1, -1);
  if (!mapMem->holds_writer_lock()) return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  AceAttach arena;
  // Without a character map the text is stored as given. The arena owns the normalized string, so
  // it must outlive the inserts below.
  const char* postcode = map ? map->normalize(text, true, &arena) : text;
  if (!postcode) return ACE_ERROR("postcode = map->normalize(text, true, &arena)", -1, -1);
  const std::vector<std::string> aliases = DimePostCodeMethod::aliases_of(postcode);
  // Every alias a build makes, or none: a record must be found as a built one is.
  if (aliases.size() > kMaxKind) return ACE_ERROR("leading zeros <= kMaxKind", -1, -1);
  // The code goes in before its aliases; show and sort_key take a record's first auto id and so
  // get the code.
  if (insert_postcode(record, postcode, kPostcode) < 0)
    return ACE_ERROR("insert_postcode(base_id, postcode, 0)", -1, -1);
  // The kind is k + 1, and cand_text later puts back that many zeros. This ties the meaning of a
  // stored kind to the order of aliases_of: the first alias must lack one zero, the second two.
  for (size_t k = 0; k < aliases.size(); ++k)
    if (insert_postcode(record, aliases[k].c_str(), static_cast<uint8_t>(k + 1)) < 0)
      return ACE_ERROR("insert_postcode(base_id, leading_zero_alias, kind)", -1, -1);
  return 0;
}

// --- recall -------------------------------------------------------------------------------------

int DimePostCodeInstantExt::merge(TeraResult* result, TeraResult* inst) {
  if (!result) return ACE_ERROR("result != nullptr", -1, -1);
  if (!inst) return 0;
  // The best first, so that the result's limits keep the best.
  inst->high_first();
  // Listed order keeps the sort made just above. The candidates leave `inst`, which the caller
  // still owns.
  return result->move_cands_from(inst, TeraMoveOrder::kListed);
}

const char* DimePostCodeInstantExt::cand_text(const TeraCand& cand, uint32_t auto_id,
                                              AceAttach* arena) {
  // For an alias the kind doubles as the number of leading zeros to restore. The string returned
  // belongs to the arena, not to the candidate.
  const uint8_t kind = kind_of(auto_id);
  if (kind == kPostcode || kind == kUnset) return arena->attach(cand.shown_string());
  const char* alias = cand.string ? cand.string : instAuto.get_string(auto_id, arena);
  if (!alias) alias = "";
  // The code the alias stands for first, so that re-evaluation scores the code.
  std::string text(kind, '0');
  // Only the part before the bar is the code. Kind 1 with alias "1234|X" gives "01234|1234|X";
  // without a bar, "1234" gives "01234|1234".
  const char* bar = std::strchr(alias, '|');
  text.append(alias, bar ? static_cast<size_t>(bar - alias) : std::strlen(alias));
  text += '|';
  text += alias;
  return arena->attach(text.c_str());
}

// Builds a new result, owned by the caller, in which record ids replace auto ids. The input is not
// freed, but its groups are reordered. Null in gives null out; an input without usable ids gives
// an empty result that is still marked as resolved.
TeraResult* DimePostCodeInstantExt::resolve_auto_to_base(TeraResult* result, int alias_penalty) {
  if (!result) return nullptr;
  auto out = std::make_unique<TeraResult>(result->query_string, *result);
  // Record lists and texts go into the new result's own arena, so they live as long as the
  // candidates that point to them.
  AceAttach* arena = &out->arena.arena;
  result->high_first();
  for (const TeraCandGroup& g : result->group_list()) {
    const int q = g.qual;
    // Stopping here relies on high_first above; in another order, better groups could follow the
    // refused one and be lost.
    if (!out->accept(q)) break;
    for (const TeraCand& c : g) {
      const uint32_t* autos = nullptr;
      // An unresolved candidate is passed over, as if it had no ids.
      const int n = c.is_unresolved() ? 0 : c.get(&autos);
      for (int k = 0; k < n && autos; ++k) {
        uint32_t* bases = nullptr;
        const int m = autoToBase.get_forward(autos[k], &bases, arena);
        // An id without visible records gives no candidate, and an alias no empty one.
        if (m <= 0 || !bases) continue;
        // Looked up for each id, because ids within one candidate can differ in kind and so in
        // text and quality. Each id therefore gets a candidate of its own.
        const uint8_t kind = kind_of(autos[k]);
        const bool alias = kind != kPostcode && kind != kUnset;
        // With a penalty of 5, an alias matched at 98 is listed at 93, and one at 3 stops at 0
        // instead of going negative.
        out->add(alias ? std::max(0, q - alias_penalty) : q,
                 new TeraCand(m, bases, cand_text(c, autos[k], arena)));
      }
    }
  }
  out->flags |= TERA_RESULT_RESOLVED;
  return out.release();
}

int DimePostCodeInstantExt::resolve_auto_to_base(TeraScanGraph* graph) {
  if (!graph) return ACE_ERROR("graph != nullptr", -1, -1);
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      if (!e->result) continue;
      // Detaching gives the old result a single owner, which frees it at the end of each turn; the
      // edge then takes over the new one. Edges handled before an error keep their resolved
      // results.
      std::unique_ptr<TeraResult> old(e->detach_result());
      TeraResult* resolved = resolve_auto_to_base(old.get());
      if (!resolved) return ACE_ERROR("resolve_auto_to_base(edge->result)", -1, -1);
      e->result = resolved;
    }
  graph->state |= TeraScanGraph::kResolved;
  return 0;
}

int DimePostCodeInstantExt::recall(TeraResult* result, const Recall& how) {
  if (!result) return ACE_ERROR("result != nullptr", -1, -1);
  // Readers see what the active snapshot covers; without one, nothing.
  if (!active_) return 0;
  // Hits are gathered apart from the caller's result, because they carry auto ids, which must not
  // mix with the record ids there.
  TeraResult inst(result->query_string, *result);
  int rc = 0;
  switch (how.kind) {
    case Recall::EXACT:
      if (instAuto.exact(&inst, how.options) < 0)
        rc = ACE_ERROR("instExt->instAuto.exact(&inst_result, no_glob ? TeraEval::NO_GLOB : 0)", -1,
                       -1);
      break;
    case Recall::RESTRICTED:
      if (instAuto.recall_r(&inst, how.options, how.max_edit, how.restrict_len, how.complete, 0) <
          0)
        rc = ACE_ERROR(
            "instExt->instAuto.recall_r(&inst_result, options, max_edit, restrict_len, complete,0)",
            -1, -1);
      break;
    case Recall::APPROX:
      if (instAuto.recall(&inst, how.mode, how.model, how.options, how.max_edit, 0, nullptr, 100) <
          0)
        rc = ACE_ERROR(
            "instExt->instAuto.recall(&inst_result, algo, model, options, max_edit, 0, rep)", -1,
            -1);
      break;
    case Recall::SCAN:
      if (instAuto.recall_s(&inst, how.model, how.options, how.max_edit, 100, nullptr, nullptr) < 0)
        rc = ACE_ERROR(
            "instExt->instAuto.recall_s(&inst_result, model, options, max_edit, 100, nullptr, "
            "nullptr)",
            -1, -1);
      break;
  }
  // Leaving here drops whatever the failed recall had gathered; nothing has been merged into
  // `result` yet.
  if (rc < 0) return -1;
  // A scanning recall lowers a built automaton's aliases by 5.
  std::unique_ptr<TeraResult> resolved(
      resolve_auto_to_base(&inst, how.kind == Recall::SCAN ? kScanAliasPenalty : 0));
  if (!resolved) return ACE_ERROR("resolve_auto_to_base(&inst_result)", -1, -1);
  // The value merge returns on success is dropped: callers of recall see just 0 or -1.
  return merge(result, resolved.get()) < 0
             ? ACE_ERROR("instant_resolve(result, &inst_result)", -1, -1)
             : 0;
}

int DimePostCodeInstantExt::scan(TeraScanGraph* graph, int model, int options, int max_edit) {
  if (!graph) return ACE_ERROR("graph != nullptr", -1, -1);
  if (!active_) return 0;
  // New edges first carry auto ids, so they are built in a graph of their own and reach the
  // caller's at merge_edges, once they are resolved.
  TeraScanGraph inst(graph, false);
  if (instAuto.scan(&inst, model, options, max_edit, 50, static_cast<const char*>(nullptr),
                    nullptr) < 0)
    return ACE_ERROR("instExt->instAuto.scan(&inst_graph, eval_model, options, max_edit)", -1, -1);
  if (resolve_auto_to_base(&inst) < 0)
    return ACE_ERROR("resolve_auto_to_base(&inst_graph)", -1, -1);
  graph->merge_edges(&inst);
  return 0;
}

// --- accessors ----------------------------------------------------------------------------------

int DimePostCodeInstantExt::bases_of(uint32_t auto_id, uint32_t** ids, AceAttach* arena) {
  // One auto id can lead to many records, since insert_postcode reuses the id when text and kind
  // are equal.
  return autoToBase.get_forward(auto_id, ids, arena);
}

// The opposite direction: a record has the id of its code and one more for each leading-zero
// alias.
int DimePostCodeInstantExt::autos_of(uint32_t record, uint32_t** ids, AceAttach* arena) {
  return baseToAuto.get_forward(record, ids, arena);
}

const char* DimePostCodeInstantExt::get_item_string(uint32_t item, AceAttach* arena) {
  if (item < entryCount) return nullptr;
  // Item numbers go on from entryCount, while ids start at 1: with an entryCount of 1000, item
  // 1000 is id 1 and item 1004 is id 5. In 32 bits, item 4294967295 with an entryCount of 0 would
  // wrap to id 0 and pass the check below.
  const uint64_t id = static_cast<uint64_t>(item) - entryCount + 1;
  if (id > last_auto_id()) return nullptr;
  return instAuto.get_string(static_cast<uint32_t>(id), arena);
}

const char* DimePostCodeInstantExt::show(uint32_t record, AceAttach* arena) {
  const uint32_t id = baseToAuto.get_first(record);
  return id == AceInstMultiInfo::kNone ? nullptr : instAuto.get_string(id, arena);
}

// A record without an auto id gets -1.
int64_t DimePostCodeInstantExt::sort_key(uint32_t record) {
  const uint32_t id = baseToAuto.get_first(record);
  return id == AceInstMultiInfo::kNone ? -1 : instAuto.get_sort_key(id);
}

int DimePostCodeInstantExt::get_num_items() {
  // The counter comes from shared memory: no more ids than kinds were stored for.
  const uint32_t kinds = aliasIndicator.count();
  uint32_t n = last_auto_id();
  if (kinds == 0) return 0;
  // One less than the count, as index 0 is no id: with 6 kinds stored and a counter of 8, the
  // answer is 5. Aliases have ids too, so this is not a number of records.
  if (n > kinds - 1) n = kinds - 1;
  return static_cast<int>(n);
}

// --- snapshots ----------------------------------------------------------------------------------

uint32_t DimePostCodeInstantExt::snapshot_len() const {
  // The kinds and the id counter have no share in a snapshot; they are read live, and the three
  // parts summed here decide which entries a reader meets.
  return instAuto.snapshot_len() + autoToBase.snapshot_len() + baseToAuto.snapshot_len();
}

int DimePostCodeInstantExt::create_snapshot(SnapshotIter* iter) const {
  return instAuto.create_snapshot(iter) + autoToBase.create_snapshot(iter) +
         baseToAuto.create_snapshot(iter);
}

int DimePostCodeInstantExt::activate_snapshot(SnapshotIter* iter) {
  const int n = instAuto.activate_snapshot(iter) + autoToBase.activate_snapshot(iter) +
                baseToAuto.activate_snapshot(iter);
  // A null `iter` always leaves recall and scan switched off, whatever mode the automaton is in.
  active_ = iter != nullptr && instAuto.mode() == 4;
  return n;
}

int DimePostCodeInstantExt::release_snapshot() {
  // Cleared before the parts are released, so recall and scan stay off even if one of the releases
  // fails and the rest are not reached.
  active_ = false;
  if (instAuto.release_snapshot() < 0) return ACE_ERROR("instAuto.release_snapshot()", -1, -1);
  if (autoToBase.release_snapshot() < 0) return ACE_ERROR("autoToBase.release_snapshot()", -1, -1);
  if (baseToAuto.release_snapshot() < 0) return ACE_ERROR("baseToAuto.release_snapshot()", -1, -1);
  return 0;
}

// Leaves active_ as it is, unlike release_snapshot.
int DimePostCodeInstantExt::clean_snapshot(SnapshotIter* iter) {
  return instAuto.clean_snapshot(iter) + autoToBase.clean_snapshot(iter) +
         baseToAuto.clean_snapshot(iter);
}
