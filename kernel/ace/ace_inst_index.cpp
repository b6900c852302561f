/*
 * Turns positions in a shared string index into ids that start at `idOffset`, and back, hiding
 * what lies beyond the active snapshot. Lookups by id go through `visible`, lookups by text
 * through `get_id`, and both measure against `get_size`. A snapshot is one word, the string count,
 * which activation stores in `toBaseId`.
 */
#include "kernel/ace/ace_inst_index.h"

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"

namespace {

int32_t verbose() {
  ACE_TRACE(verbose, "INSTANT_UPDATE_VERBOSE");
  return AceTracer::load(verbose);
}

void trace(const char* operation, uint32_t value) {
  if (verbose())
    AceReporter::use_default()->printf("[IU_VERBOSE] %s AceInstantIndex::toBaseId = %u\n",
                                       operation, value);
}

}  // namespace

AceInstantIndex::AceInstantIndex(AceFileMapMem* memory, uint32_t id_offset)
    : index(memory), idOffset(id_offset) {}

// With an offset of 1000, the string at position 3 gets id 1003.
uint32_t AceInstantIndex::append_string(const char* s) {
  uint32_t position = index.append(s);
  if (position == kNone) return ACE_ERROR("index.append(s)", -1, kNone);
  return position + idOffset;
}

uint32_t AceInstantIndex::get_size() const {
  uint32_t n = index.count();
  // Without a snapshot `toBaseId` is kNone, the largest uint32_t, so the published count wins.
  // With a snapshot of 5 and 8 published strings the result is 5.
  return toBaseId < n ? toBaseId : n;
}

uint32_t AceInstantIndex::visible(uint32_t id) const {
  if (id < idOffset || id == kNone) return kNone;
  uint32_t position = id - idOffset;
  return position < get_size() ? position : kNone;
}

const char* AceInstantIndex::get_string(uint32_t id, AceAttach* arena) {
  uint32_t position = visible(id);
  return position == kNone ? nullptr : index.get_line(position, arena);
}

char* AceInstantIndex::get_string_copy(uint32_t id, AceAttach* arena) {
  uint32_t position = visible(id);
  return position == kNone ? nullptr : index.get_line_copy(position, arena);
}

uint32_t AceInstantIndex::get_id(const char* s) {
  if (!s) return kNone;
  // The tree keeps the first position of a string; a later equal string is never visible
  // before it.
  uint32_t position = index.search(s);
  // A string appended after the snapshot is found by the search but rejected here, as its position
  // is not below the size.
  return position != kNone && position < get_size() ? position + idOffset : kNone;
}

void AceInstantIndex::print() {
  AceReporter* r = AceReporter::use_default();
  uint32_t n = get_size();
  r->printf("AceInstantIndex\n");
  r->printf("number of strings %d\n", static_cast<int>(n));
  AceAttach arena;
  for (uint32_t position = 0; position < n; ++position)
    r->printf("string %u +offset %u %s\n", position, position + idOffset,
              index.get_line(position, &arena));
}

int AceInstantIndex::create_snapshot(SnapshotIter* iter) const {
  // Takes the published count, not `get_size`, so an active snapshot does not limit a new one.
  uint32_t n = index.count();
  iter->append(n);
  trace("Create", n);
  return 1;
}

int AceInstantIndex::activate_snapshot(SnapshotIter* iter) {
  if (!iter) return 0;
  toBaseId = iter->fetch();
  trace("Activate", toBaseId);
  return 1;
}

int AceInstantIndex::release_snapshot() {
  toBaseId = kNone;
  trace("Release", toBaseId);
  return 0;
}

int AceInstantIndex::clean_snapshot(SnapshotIter* iter) {
  // Consumes the word that `create_snapshot` wrote and leaves `toBaseId` as it is.
  iter->fetch();
  trace("Clean", toBaseId);
  return 1;
}
