/*
 * Adds streets to a base that is already loaded and lets lookups find them beside the built ones.
 * append_item() files a street's string, stem and affix under its slot, which is the entry minus
 * firstEntry, and links the stem to the entry last. A lookup runs the other way: scan_stems() puts
 * matching added stems into the caller's graph, and resolve_stem_graph() turns stem ids into
 * entries through the built and the added relation. create() or load() has to succeed first, and
 * scan_stems() finds nothing until activate_snapshot() has set active_.
 */
#include "kernel/dime/address/dime_street_method_extension.h"

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/score/tera_eval.h"

// The last argument of the three per-entry arrays is what an unset slot reads as: -1 for stem and
// affix, kNone for the string position. append_item() and get_street_string() both depend on kNone
// to tell an entry that was given from one that was not.
DimeStreetMethodExt::DimeStreetMethodExt(AceFileMapMem* mem, uint32_t first_entry,
                                         uint32_t static_stems, const TeraMap* map)
    : mapMem(mem),
      stemAuto(map, mem, 1),
      stringStore(mem, 0),
      stemStrings(mem, static_stems),
      affixByBaseId(mem, kBlock, -1),
      baseIdByStem(mem, 0),
      stemByBaseId(mem, kBlock, -1),
      stringByBaseId(mem, kBlock, kNone),
      firstEntry(first_entry) {}

DimeStreetMethodExt::~DimeStreetMethodExt() = default;

// --- shared items -------------------------------------------------------------------------------

int DimeStreetMethodExt::create() {
  if (stemAuto.ext_create() != 0) return ACE_ERROR("stemAuto.ext_create()", -1, -1);
  if (stringStore.create() != 0) return ACE_ERROR("stringStore.create()", -1, -1);
  if (stemStrings.create() != 0) return ACE_ERROR("stemStrings.create()", -1, -1);
  if (affixByBaseId.create() != 0) return ACE_ERROR("affixByBaseId.create()", -1, -1);
  if (baseIdByStem.create() != 0) return ACE_ERROR("baseIdByStem.create()", -1, -1);
  if (stemByBaseId.create() != 0) return ACE_ERROR("stemByBaseId.create()", -1, -1);
  if (stringByBaseId.create() != 0) return ACE_ERROR("stringByBaseId.create()", -1, -1);
  return 0;
}

// Opens the members in the same order in which create() makes them; a member added to one list
// belongs at the same place in the other. The first failure ends the run, so the members after it
// stay unopened.
int DimeStreetMethodExt::load() {
  if (stemAuto.ext_load() != 0) return ACE_ERROR("stemAuto.ext_load()", -1, -1);
  if (stringStore.load() != 0) return ACE_ERROR("stringStore.load()", -1, -1);
  if (stemStrings.load() != 0) return ACE_ERROR("stemStrings.load()", -1, -1);
  if (affixByBaseId.load() != 0) return ACE_ERROR("affixByBaseId.load()", -1, -1);
  if (baseIdByStem.load() != 0) return ACE_ERROR("baseIdByStem.load()", -1, -1);
  if (stemByBaseId.load() != 0) return ACE_ERROR("stemByBaseId.load()", -1, -1);
  if (stringByBaseId.load() != 0) return ACE_ERROR("stringByBaseId.load()", -1, -1);
  return 0;
}

int DimeStreetMethodExt::set_from_limit(unsigned int limit) {
  stringStore.set_from_limit(limit);
  return 0;
}

// --- appending ----------------------------------------------------------------------------------

int DimeStreetMethodExt::append_stem(const char* stem) {
  if (!stem) return ACE_ERROR("stem != nullptr", -1, -1);
  if (!holds_writer_lock()) return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  // The string store hands out the id and the automaton files the text under that same id, so the
  // string has to go first. There is no search for an equal stem here: a caller that wants one id
  // per text asks get_stem_id() beforehand, as add_stem_alias() does for the alias.
  const uint32_t id = stemStrings.append_string(stem);
  // Stem ids are ints wherever the method hands them on.
  if (id == kNone || id > 0x7FFFFFFEu) return ACE_ERROR("stemStrings.append_string(stem)", -1, -1);
  if (stemAuto.append_entry(id, stem) < 0)
    return ACE_ERROR("stemAuto.append_entry(id, stem)", -1, -1);
  return static_cast<int>(id);
}

int DimeStreetMethodExt::add_stem_alias(const char* stem, const char* alias, int penalty) {
  if (!stem || !alias) return ACE_ERROR("stem && alias", -1, -1);
  // Equal texts are settled before the lock is looked at, so this case succeeds even for a caller
  // that does not hold it.
  if (std::string_view(stem) == alias) return 0;
  if (!holds_writer_lock()) return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  if (get_stem_id(alias) < 0 && append_stem(alias) < 0)
    return ACE_ERROR("append_stem(alias)", -1, -1);
  // A stem read again by a later street keeps one pair per alias.
  const int from = get_stem_id(stem), to = get_stem_id(alias);
  // Only the alias was appended above, so the stem may still be unknown and its id -1. The search
  // for an existing pair is then skipped and the pair is inserted by text.
  if (from >= 0 && to >= 0) {
    AceAttach arena;
    const TeraAliasList known = get_stem_aliases(static_cast<uint32_t>(from), &arena);
    // One direction is enough to look at, because the two directions are inserted together below.
    for (int k = 0; k < known.count; ++k)
      if (known.entry(k) == static_cast<uint32_t>(to)) return 0;
  }
  stemAuto.insert_alias_pair(stem, alias, penalty);
  stemAuto.insert_alias_pair(alias, stem, penalty);
  return 0;
}

int DimeStreetMethodExt::append_item(StreetItem* item, uint32_t entry) {
  if (!item || !item->string) return ACE_ERROR("item && item->string", -1, -1);
  if (!holds_writer_lock()) return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  // Both values are unsigned, so an entry below firstEntry would wrap to a huge slot in the
  // subtraction below. With firstEntry 1000, entry 1003 gets slot 3, while 999 is turned away
  // here.
  if (entry < firstEntry) return ACE_ERROR("entry >= first instant entry", -1, -1);
  const uint32_t slot = entry - firstEntry;
  // Each entry holds its own string once: a second one would put two streets on one entry.
  if (stringByBaseId.get(slot) != kNone) return ACE_ERROR("entry not given before", -1, -1);
  const uint32_t pos = stringStore.append_string(item->string);
  if (pos == kNone) return ACE_ERROR("stringStore.append_string(string)", -1, -1);
  // The new id is written back into the caller's item. A street without stem text keeps -1 and is
  // not an error; one whose stem is already known should come with its id, or the same text is
  // appended again under a second id.
  if (item->stem_id < 0 && item->stem) {
    item->stem_id = append_stem(item->stem);
    if (item->stem_id < 0) return ACE_ERROR("append_stem(item->stem)", -1, -1);
  }
  if (affixByBaseId.set(slot, item->affix_id) != 0)
    return ACE_ERROR("affixByBaseId.set(slot, affix_id)", -1, -1);
  // The per-entry values before the relation that lets readers reach the entry.
  if (stemByBaseId.set(slot, item->stem_id) != 0)
    return ACE_ERROR("stemByBaseId.set(slot, stem_id)", -1, -1);
  // The string position doubles as the mark that the entry was given. It is written after affix
  // and stem, so when one of those writes fails the slot still reads kNone and the entry can be
  // offered again.
  if (stringByBaseId.set(slot, pos) != 0) return ACE_ERROR("stringByBaseId.set(slot, pos)", -1, -1);
  // A street without a stem gets no link, so a stem lookup cannot lead to it, though its string
  // can still be read by entry.
  if (item->stem_id >= 0 && baseIdByStem.append(static_cast<uint32_t>(item->stem_id), entry) != 0)
    return ACE_ERROR("baseIdByStem.append(stem_id, entry)", -1, -1);
  return 0;
}

// --- recall -------------------------------------------------------------------------------------

int DimeStreetMethodExt::scan_stems(TeraScanGraph* graph, const TeraSplitter::Result* split,
                                    int max_edits, bool detect, bool complete) {
  if (!graph) return ACE_ERROR("graph != nullptr", -1, -1);
  // The instant automaton is searched under an active snapshot only.
  if (!active_ || !split) return 0;
  TimerScope section("SCAN_INSTANT_STEMS");
  // The instant hits are collected in a graph of their own, so that adding aliases and resolving
  // through stemAuto touch only results of this automaton and not edges the caller already has.
  TeraScanGraph inst(graph, false);
  time_analysis_print(0, kTimeMessage, "Scanning on graph for stems with %d number of nodes",
                      split->get_num_nodes());
  // The options of the built stem automaton's scans, so that both score a stem alike.
  const int options = (complete ? 0x1000 : 0) | (detect ? 0 : 0x40c);
  if (stemAuto.scan(&inst, TeraEval::REDUNDANT, options, max_edits, 100, split) < 0)
    return ACE_ERROR(
        "stemAuto.scan(&inst_graph, TeraEval::REDUNDANT, options, max_edit, 100, split_res)", -1,
        -1);
  // Recall also accepts the aliases of a stem it hit; detection leaves them out. They are added
  // before resolve() so that they are resolved together with the direct hits.
  if (!detect)
    for (int i = 0; i < inst.get_num_nodes(); ++i)
      for (TeraScanGraph::Edge* e = inst.get_node(i)->edges; e; e = e->next)
        if (e->get_result() && stemAuto.add_aliases(e->get_result(), 0) < 0)
          return ACE_ERROR("stemAuto.add_aliases(result, 0)", -1, -1);
  if (stemAuto.resolve(&inst) < 0) return ACE_ERROR("stemAuto.resolve(&inst_graph)", -1, -1);
  inst.remove_empty_edges();
  graph->merge_edges(&inst);
  return 0;
}

int DimeStreetMethodExt::resolve_stem_graph(TeraScanGraph* graph, const AceIdMap* built) {
  if (!graph) return ACE_ERROR("graph != nullptr", -1, -1);
  // The loop below passes over results marked as resolved. A mark left by an automaton's own
  // resolve() would therefore keep its stem ids from being turned into entries, so the marks are
  // cleared first.
  if (graph->clear_resolved() < 0) return ACE_ERROR("graph->clear_resolved()", -1, -1);
  // Failures are counted rather than returned at once: the remaining edges are still resolved and
  // the graph gets its state flag, and only then does the caller see -1.
  int failed = 0;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      TeraResult* r = e->get_result();
      if (r && !(r->flags & TERA_RESULT_RESOLVED) && r->resolve_ext(built, &baseIdByStem) < 0)
        ++failed;
    }
  graph->state |= TeraScanGraph::kResolved;
  return failed ? ACE_ERROR("graph->resolve_ext(main_info, &baseIdByStem)", -1, -1) : 0;
}

// --- accessors ----------------------------------------------------------------------------------

int DimeStreetMethodExt::slot_value(AceFileMapArray<int>& array, uint32_t slot) {
  return array.get(slot);
}

const char* DimeStreetMethodExt::get_stem_string(int stem_id, AceAttach* arena) {
  if (stem_id < 0) return nullptr;
  return stemStrings.get_string(static_cast<uint32_t>(stem_id), arena);
}

const char* DimeStreetMethodExt::get_street_string(uint32_t entry, AceAttach* arena) {
  if (entry < firstEntry) return nullptr;
  const uint32_t slot = entry - firstEntry;
  const uint32_t pos = stringByBaseId.get(slot);
  // Two kinds of unset slot are told apart by the array's count. With a count of 4, an unset slot
  // 2 is a gap and reads as an empty string, while slot 4 lies past the end and gives null.
  if (pos == kNone) return slot < stringByBaseId.count() ? "" : nullptr;
  return stringStore.get_string(pos, arena);
}

char* DimeStreetMethodExt::get_street_string_copy(uint32_t entry, AceAttach* arena) {
  const char* s = get_street_string(entry, arena);
  return s ? arena->attach(s) : nullptr;
}

int DimeStreetMethodExt::get_stem_id(uint32_t entry) {
  return entry < firstEntry ? -1 : slot_value(stemByBaseId, entry - firstEntry);
}

int DimeStreetMethodExt::get_affix_id(uint32_t entry) {
  return entry < firstEntry ? -1 : slot_value(affixByBaseId, entry - firstEntry);
}

int DimeStreetMethodExt::get_stem_id(const char* stem) {
  if (!stem) return -1;
  AceAttach arena;
  uint32_t* ids = nullptr;
  // The lookup does not depend on active_, which lets add_stem_alias() find a stem appended a
  // moment earlier. The id list lives in the local arena, so only the first id leaves the method.
  const int n = stemAuto.get_infos_in_open_snapshot(stem, &ids, &arena);
  return n > 0 && ids ? static_cast<int>(ids[0]) : -1;
}

int DimeStreetMethodExt::entries_of(uint32_t stem_id, uint32_t** ids, AceAttach* arena) {
  return baseIdByStem.get_forward(stem_id, ids, arena);
}

TeraAliasList DimeStreetMethodExt::get_stem_aliases(uint32_t stem_id, AceAttach* arena) {
  return stemAuto.get_alias_list(stem_id, arena);
}

// --- snapshots ----------------------------------------------------------------------------------

uint32_t DimeStreetMethodExt::snapshot_len() const {
  // These four members have to be the same four that the create, activate and clean methods visit,
  // or the length would not cover the words those use.
  return stemAuto.snapshot_len() + stringStore.snapshot_len() + stemStrings.snapshot_len() +
         baseIdByStem.snapshot_len();
}

int DimeStreetMethodExt::create_snapshot(SnapshotIter* iter) const {
  return stemAuto.create_snapshot(iter) + stringStore.create_snapshot(iter) +
         stemStrings.create_snapshot(iter) + baseIdByStem.create_snapshot(iter);
}

int DimeStreetMethodExt::activate_snapshot(SnapshotIter* iter) {
  const int n = stemAuto.activate_snapshot(iter) + stringStore.activate_snapshot(iter) +
                stemStrings.activate_snapshot(iter) + baseIdByStem.activate_snapshot(iter);
  // A null iterator leaves the extension inactive, and so does an automaton in any mode but 4;
  // scan_stems() then returns 0 without searching.
  active_ = iter != nullptr && stemAuto.mode() == 4;
  return n;
}

int DimeStreetMethodExt::release_snapshot() {
  // Cleared before the first release, so that scan_stems() stays off even when one of the releases
  // below fails.
  active_ = false;
  if (stemAuto.release_snapshot() < 0) return ACE_ERROR("stemAuto.release_snapshot()", -1, -1);
  if (stringStore.release_snapshot() < 0)
    return ACE_ERROR("stringStore.release_snapshot()", -1, -1);
  if (stemStrings.release_snapshot() < 0)
    return ACE_ERROR("stemStrings.release_snapshot()", -1, -1);
  if (baseIdByStem.release_snapshot() < 0)
    return ACE_ERROR("baseIdByStem.release_snapshot()", -1, -1);
  return 0;
}

int DimeStreetMethodExt::clean_snapshot(SnapshotIter* iter) {
  return stemAuto.clean_snapshot(iter) + stringStore.clean_snapshot(iter) +
         stemStrings.clean_snapshot(iter) + baseIdByStem.clean_snapshot(iter);
}
