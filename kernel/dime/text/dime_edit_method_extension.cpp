/*
 * Forwards the work of an instant-update extension to parts laid over one file map: an edit index
 * of added strings, a hit list and, when strings are kept, a reverse list. A new record goes
 * through `add_entry`, which gets an entry number from the index, and on to `add_hit`, which links
 * number and record in both directions. Lookups go to the index alone. Snapshots cover the index
 * and then the hit list, so the functions that write and read them have to keep that sequence.
 */
#include "kernel/dime/text/dime_edit_method_extension.h"

#include <cassert>

#include "kernel/ace/ace_error.h"

namespace {

DimeEditExtension* make_extension(const DimeEditExtension::Setup& setup) {
  return new DimeEditMethodExt(setup);
}

// The lambda runs during static initialisation, so the factory is set as a side effect of giving
// this constant its value.
const bool registered = [] {
  DimeEditExtension::set_factory(&make_extension);
  return true;
}();

}  // namespace

int DimeEditMethodExtension_init() {
  return registered ? 1 : 0;
}

// `revList` stays null unless strings are kept, and the other methods test that pointer instead of
// a flag. Its fill value kNone is what lets `entry_of_record` tell an unset slot from an entry.
DimeEditMethodExt::DimeEditMethodExt(const Setup& setup)
    : mapMem(setup.mem),
      instEdit(setup.mem, setup.map, setup.first_entry, setup.phonetics),
      infoHandle(setup.mem, 0),
      revList(setup.keep_strings
                  ? std::make_unique<AceFileMapArray<uint32_t>>(setup.mem, kBlock, kNone)
                  : nullptr),
      firstEntry(setup.first_entry),
      firstRecord(setup.first_record) {}

DimeEditMethodExt::~DimeEditMethodExt() = default;

int DimeEditMethodExt::create() {
  if (instEdit.ext_create() != 0) return ACE_ERROR("instEdit.ext_create()", -1, -1);
  if (infoHandle.create() != 0) return ACE_ERROR("infoHandle.create()", -1, -1);
  if (revList && revList->create() != 0) return ACE_ERROR("revList->create()", -1, -1);
  return 0;
}

int DimeEditMethodExt::load() {
  if (instEdit.ext_load() != 0) return ACE_ERROR("instEdit.ext_load()", -1, -1);
  if (infoHandle.load() != 0) return ACE_ERROR("infoHandle.load()", -1, -1);
  if (revList && revList->load() != 0) return ACE_ERROR("revList->load()", -1, -1);
  return 0;
}

// Cuts the hit list only. The reverse list is left alone, so `entry_of_record` can still answer
// for a record below `first`.
int DimeEditMethodExt::set_from_limit(unsigned int first) {
  infoHandle.set_from_limit(first);
  return 0;
}

int DimeEditMethodExt::recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model,
                              int options, int orig_weight, AceReporter* rep) {
  return instEdit.recall(result, mode, model, options, orig_weight, rep);
}

int DimeEditMethodExt::scan(TeraScanGraph* graph, TeraEval::Model model, int options,
                            TeraSplitter::Result* split, int orig_weight, AceReporter*) {
  return instEdit.scan(graph, model, options, split, orig_weight, nullptr);
}

int64_t DimeEditMethodExt::entry_of_record(uint32_t record) {
  if (!revList) return -1;
  const uint32_t entry = revList->get(record);
  // Widening kNone directly would give 4294967295, a plausible entry, so it is turned into -1
  // here. Entry 0 is a real answer: callers must test for a negative value, not for zero.
  return entry == kNone ? -1 : static_cast<int64_t>(entry);
}

const char* DimeEditMethodExt::get_entry(uint32_t entry, AceAttach* arena) {
  // The instant index checks the number against the items the active record covers.
  return instEdit.get_entry(entry, arena);
}

int DimeEditMethodExt::add_hit(uint32_t record, uint32_t entry) {
  assert(mapMem->holds_writer_lock());
  // A pair the list already holds is not appended again, so repeating a call adds no duplicate.
  // The reverse slot is written even then, and as a record has one slot, a later entry replaces an
  // earlier one.
  if (!infoHandle.holds(entry, record) && infoHandle.append(entry, record) != 0)
    return ACE_ERROR("infoHandle.append(entry, record)", -1, -1);
  // The array's set raises the published count by compare-and-swap and never lowers it.
  if (revList && revList->set(record, entry) != 0)
    return ACE_ERROR("revList->set(record, entry)", -1, -1);
  return 0;
}

int DimeEditMethodExt::add_entry(uint32_t record, const char* text, AceReporter*) {
  if (!text) return ACE_ERROR("text != null", -1, -1);
  assert(mapMem->holds_writer_lock());
  // With 1000 main entries the first new string gets number 1000. The same text for another record
  // gets 1000 again, and `add_hit` then puts the second record on that entry.
  const unsigned entry = instEdit.append_entry(record, text);
  if (entry == TeraInstEdit::kNone) return ACE_ERROR("instEdit.append_entry(record, text)", -1, -1);
  if (add_hit(record, entry) < 0) return ACE_ERROR("add_hit(record, entry)", -1, -1);
  return 0;
}

uint32_t DimeEditMethodExt::snapshot_len() const {
  return instEdit.snapshot_len() + infoHandle.snapshot_len();
}

int DimeEditMethodExt::create_snapshot(SnapshotIter* iter) const {
  const int a = instEdit.create_snapshot(iter);
  if (a < 0) return ACE_ERROR("instEdit.create_snapshot(iter)", a, -1);
  const int b = infoHandle.create_snapshot(iter);
  if (b < 0) return ACE_ERROR("infoHandle.create_snapshot(iter)", b, -1);
  return a + b;
}

int DimeEditMethodExt::activate_snapshot(SnapshotIter* iter) {
  const int a = instEdit.activate_snapshot(iter);
  if (a < 0) return ACE_ERROR("instEdit.activate_snapshot(iter)", a, -1);
  // A failure here returns with the index already activated; `release_snapshot` lets go of both
  // parts.
  const int b = infoHandle.activate_snapshot(iter);
  if (b < 0) return ACE_ERROR("infoHandle.activate_snapshot(iter)", b, -1);
  return a + b;
}

int DimeEditMethodExt::release_snapshot() {
  // Both parts let go of their record; a failing one is reported, not hidden behind 0.
  int rc = 0;
  if (instEdit.release_snapshot() < 0) rc = ACE_ERROR("instEdit.release_snapshot()", -1, -1);
  if (infoHandle.release_snapshot() < 0) rc = ACE_ERROR("infoHandle.release_snapshot()", -1, -1);
  return rc;
}

int DimeEditMethodExt::clean_snapshot(SnapshotIter* iter) {
  const int a = instEdit.clean_snapshot(iter);
  if (a < 0) return ACE_ERROR("instEdit.clean_snapshot(iter)", a, -1);
  const int b = infoHandle.clean_snapshot(iter);
  if (b < 0) return ACE_ERROR("infoHandle.clean_snapshot(iter)", b, -1);
  return a + b;
}
