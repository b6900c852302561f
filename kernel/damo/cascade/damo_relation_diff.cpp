/*
 * Applies the lines of a relation difference and expands a deletion line with "*" in an id
 * position into one deletion per matching relation. Ordinary lines are indexed by master and slave
 * value as they pass, so a later wildcard can find the keys this run has brought in; it then looks
 * up the matching records of the main base. The order matters: this run's keys are deleted first,
 * and the base lookup skips what is already gone. Keys, indexes and copied records live in arenas
 * because they are used long after the line that produced them. The debug output runs alongside,
 * and its failures never stop the deletions.
 */
#include "kernel/damo/cascade/damo_relation_diff.h"

#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dast/field/dast_base.h"

namespace {

bool is_wildcard(const char* field) {
  return field[0] == '*' && field[1] == '\0';
}

std::string join(char** values, int count) {
  std::string line;
  for (int i = 0; i < count; ++i) {
    if (i) line += '\t';
    line += values[i];
  }
  return line;
}

}  // namespace

void KeySet::add_key(DifKey* key, AceAttach* arena) {
  for (int i = 0; i < count; ++i)
    if (DifKey::cmp(items[i], key) == 0) return;
  if (count == capacity) {
    // The capacity goes 0, 64, 128 and so on. The outgrown array stays in the arena until the
    // arena itself goes, so nothing is freed here.
    int32_t grown = capacity ? capacity * 2 : kInitialCapacity;
    DifKey** bigger = arena->alloc_array<DifKey*>(grown);
    if (count) std::memcpy(bigger, items, sizeof(DifKey*) * static_cast<size_t>(count));
    items = bigger;
    capacity = grown;
  }
  items[count++] = key;
}

void KeySet::remove_key(const DifKey* key) {
  for (int i = 0; i < count; ++i) {
    if (DifKey::cmp(items[i], key) != 0) continue;
    // One match is enough because add_key admits no equal keys. The ranges overlap, hence memmove:
    // removing index 0 of 3 shifts 2 pointers down.
    std::memmove(items + i, items + i + 1, sizeof(DifKey*) * static_cast<size_t>(count - i - 1));
    --count;
    return;
  }
}

WildcardDeletions::WildcardDeletions(int32_t master_index, int32_t slave_index)
    : master_index(master_index),
      slave_index(slave_index),
      by_master_(nullptr),
      by_slave_(nullptr) {}

// The sets and their arrays live in the arena; the maps free their own nodes and key copies.
WildcardDeletions::~WildcardDeletions() = default;

KeySet* WildcardDeletions::set_of(StrAvlTree<KeySet*>* map, const char* value) {
  // A reference into the map, so that the assignment below stores the new set under `value`; a
  // null pointer marks a value seen for the first time.
  KeySet*& set = (*map)[value];
  if (!set) {
    set = static_cast<KeySet*>(attach_.alloc(sizeof(KeySet)));
    *set = KeySet();
  }
  return set;
}

void WildcardDeletions::add_entry(char** fields, DifKey* key) {
  set_of(&by_master_, fields[master_index])->add_key(key, &attach_);
  if (slave_index >= 0) set_of(&by_slave_, fields[slave_index])->add_key(key, &attach_);
}

// Unlike add_entry this looks up without creating a set, so deleting a relation whose value has no
// set changes nothing.
void WildcardDeletions::delete_entry(char** fields, const DifKey* key) {
  if (KeySet* set = by_master_.get(fields[master_index])) set->remove_key(key);
  if (slave_index < 0) return;
  if (KeySet* set = by_slave_.get(fields[slave_index])) set->remove_key(key);
}

int WildcardDeletions::take(StrAvlTree<KeySet*>* map, const char* value, DifKey*** out) {
  *out = nullptr;
  KeySet* set = nullptr;
  // Only the map entry goes; the set and its array stay in attach_, so `*out` remains readable. A
  // relation added later under the same value starts a new set and cannot write into the array
  // handed out.
  if (map->erase(value, &set) < 0 || !set) return 0;
  *out = set->items;
  return set->count;
}

int WildcardDeletions::get_keys(char** fields, DifKey*** out) {
  // The master value takes precedence when it is named. With "*" at both positions no set is
  // chosen and 0 is returned, so such a line does not select everything.
  if (!is_wildcard(fields[master_index])) return get_master_keys(fields[master_index], out);
  if (slave_index >= 0 && !is_wildcard(fields[slave_index]))
    return get_slave_keys(fields[slave_index], out);
  *out = nullptr;
  return 0;
}

int WildcardDeletions::get_master_keys(const char* value, DifKey*** out) {
  return take(&by_master_, value, out);
}

int WildcardDeletions::get_slave_keys(const char* value, DifKey*** out) {
  if (slave_index < 0) {
    *out = nullptr;
    return 0;
  }
  return take(&by_slave_, value, out);
}

DamoRelationDiff::DamoRelationDiff(const int32_t* id_list, int32_t count, int32_t num_fields,
                                   int32_t purge, int32_t implicit_delete)
    : DamoDiff(id_list, count, num_fields, purge, implicit_delete), relation_ids(key_ids) {}

DamoRelationDiff::~DamoRelationDiff() {
  close_debug_file();
  if (main_base) main_base->destroy();
}

int DamoRelationDiff::init(DastBase* base, int32_t master_join_idx, int32_t slave_join_idx,
                           int32_t num_master, int32_t num_relation) {
  // The base's relation group and the cascade lines are read as records of this table.
  if (num_relation != num_fields || num_master < 1)
    return ace_error(__FILE__, __LINE__, "num_relation == num_fields", -1, -1);
  // Converts join positions into positions inside the relation record, where the last master field
  // overlaps the first relation field. With num_master 3 and num_relation 2, master_join_idx 2
  // gives 0 and slave_join_idx 0 gives 1; slave_join_idx 1 would give 2 and is rejected.
  int32_t master = master_join_idx - num_master + 1;
  int32_t slave = slave_join_idx >= 0 ? slave_join_idx + num_relation - 1 : -1;
  if (master < 0 || master >= num_relation || slave >= num_relation)
    return ace_error(__FILE__, __LINE__, "0 <= master_index < num_relation", -1, -1);
  // Retained before the old base is given up, so passing the base already held does not drop its
  // last reference in between.
  if (base) base->retain();
  if (main_base) main_base->destroy();
  main_base = base;
  master_index = master;
  slave_index = slave;
  this->num_master = num_master;
  this->num_relation = num_relation;
  wildcards = std::make_unique<WildcardDeletions>(master_index, slave_index);
  return 0;
}

// With num_fields 2, the line "<del>", "7", "*" has three fields and yields a pointer to "7"; a
// two-field line is returned unshifted.
char** DamoRelationDiff::record_fields(const DiffStructure* diff) const {
  // Only a line one field longer than a record carries the marker before its fields.
  int shift = diff->num_fields == num_fields + 1 && std::strcmp(diff->fields[0], "<del>") == 0;
  return diff->fields + shift;
}

int DamoRelationDiff::is_wildcard_diff(const DiffStructure* diff) const {
  if (!diff->is_delete || !wildcards) return 0;
  char** fields = record_fields(diff);
  for (int32_t r : relation_ids)
    if (is_wildcard(fields[r])) return 1;
  return 0;
}

void DamoRelationDiff::update_entry(DiffStructure* diff, DifKey* key) {
  if (!wildcards) return;
  char** fields = record_fields(diff);
  if (diff->is_delete)
    wildcards->delete_entry(fields, key);
  else
    wildcards->add_entry(fields, key);
}

void DamoRelationDiff::process_diff(DiffStructure* diff, AceReporter* reporter) {
  if (!is_wildcard_diff(diff)) {
    // The key comes from cascade_attach_ because the wildcard index keeps the pointer after this
    // line has been processed.
    DifKey* key = create_key(diff->fields, diff->num_fields, &cascade_attach_);
    update_entry(diff, key);
    diff->key = key;
    process_single_diff(diff);
    return;
  }
  DifKey** keys = nullptr;
  // A key taken out under its master value is still listed under its slave value, so a later slave
  // wildcard can hand it in again. Its collected text is empty by then, and no second debug line
  // is written.
  int n = wildcards->get_keys(record_fields(diff), &keys);
  for (int i = 0; i < n; ++i) {
    diff->key = keys[i];
    process_incremental_cascade(diff, reporter);
  }
  cascade_master_deletions(diff, reporter);
  cascade_slave_deletions(diff, reporter);
  // Runs after both lookups have finished. `affected` is keyed by base record id, so a relation
  // holds one entry there, and it is cleared to keep these records out of the next wildcard line.
  for (auto& [id, values] : affected) cascade_deletion(values);
  affected.clear();
  // The wildcard line itself is not a relation: it is neither stored nor written.
}

void DamoRelationDiff::process_incremental_cascade(DiffStructure* diff, AceReporter* reporter) {
  create_debug_writer_if_necessary(reporter);
  if (debug_file_) {
    // The text has to be fetched before process_single_diff, since a deleted key has an empty
    // text.
    char* texts = get_line(diff);
    if (texts && texts[0]) write_debug_line(texts, reporter);
  }
  process_single_diff(diff);
}

void DamoRelationDiff::cascade_master_deletions(DiffStructure* diff, AceReporter* reporter) {
  lookup_base(master_index, diff, reporter);
}

void DamoRelationDiff::cascade_slave_deletions(DiffStructure* diff, AceReporter* reporter) {
  if (slave_index >= 0) lookup_base(slave_index, diff, reporter);
}

bool DamoRelationDiff::deleted_in_run(char** values) {
  AceAttach scratch;
  DiffStructure probe;
  // Probes the collected state by key alone. A null text means the run does not know the key and
  // an empty one that it was deleted; only the empty one counts as true. The key is needed just
  // for this call, so it goes into a scratch arena.
  probe.key = create_key(values, num_relation, &scratch);
  char* texts = get_line(&probe);
  return texts && !texts[0];
}

void DamoRelationDiff::lookup_base(int32_t position, DiffStructure* diff, AceReporter* reporter) {
  const char* value = record_fields(diff)[position];
  if (!main_base || is_wildcard(value)) return;
  const DamoJoinLayout layout{num_master, num_relation};
  // Ids collected by the master lookup are passed to the slave lookup, so the base does not return
  // them a second time.
  std::vector<uint32_t> excluded;
  for (const auto& entry : affected) excluded.push_back(static_cast<uint32_t>(entry.first));
  const char*** rows = nullptr;
  uint32_t* ids = nullptr;
  AceAttach arena;
  // `position` counts within the relation record, while the base wants its own field number: with
  // num_master 3 the relation starts at base field 2, so position 1 becomes field 3.
  int n = main_base->get_affected_relations(
      layout.relation_field(position), value, layout.relation_start(), num_relation, &rows, &ids,
      excluded.data(), static_cast<int>(excluded.size()), &arena, reporter);
  // A lookup that failed would leave relations of a deleted record behind.
  if (n < 0)
    throw AceException("Cannot look up affected relations in the main base", "Value: '%s'", value);
  std::vector<char**> found;
  for (int i = 0; i < n; ++i) {
    // The rows are tied to the local arena, which ends with this call, whereas `affected` is read
    // later by process_diff; hence the copies in cascade_attach_.
    char** values = cascade_attach_.alloc_array<char*>(num_relation);
    for (int f = 0; f < num_relation; ++f) values[f] = cascade_attach_.attach(rows[i][f]);
    // A relation this run has deleted already is not removed again.
    if (deleted_in_run(values)) continue;
    affected[ids[i]] = values;
    found.push_back(values);
  }
  if (!found.empty()) write_debug_info(static_cast<int>(found.size()), found.data(), reporter);
}

// Builds a deletion as if it had been read from a file and hands it straight to
// process_single_diff, bypassing wildcard detection and the wildcard index.
int DamoRelationDiff::cascade_deletion(char** fields) {
  DiffStructure diff;
  diff.fields = fields;
  diff.num_fields = num_relation;
  diff.is_delete = 1;
  diff.line = "";
  diff.key = create_key(fields, num_relation, &cascade_attach_);
  process_single_diff(&diff);
  return 1;
}

const char* DamoRelationDiff::set_debug_file(const char* path) {
  close_debug_file();
  has_debug_name_ = path != nullptr;
  debug_file_name_ = path ? path : "";
  // Both flags belong to the previous path; clearing them lets a new path be tried after an
  // earlier one failed.
  debug_failed_ = false;
  warned_no_debug_ = false;
  return has_debug_name_ ? debug_file_name_.c_str() : nullptr;
}

void DamoRelationDiff::close_debug_file() {
  if (!debug_file_) return;
  // The destructor calls this too, so an exception from closing must not escape; the file object
  // is released either way.
  try {
    debug_file_->close();
  } catch (const AceException&) {
    ace_error(__FILE__, __LINE__, "debug_file->close()", -1, -1);
  }
  debug_file_.reset();
}

void DamoRelationDiff::create_debug_writer_if_necessary(AceReporter* reporter) {
  if (debug_file_ || debug_failed_) return;
  if (!has_debug_name_) {
    // Once per run: every wildcard line would repeat it.
    if (!warned_no_debug_)
      AceReporter::of(reporter)->ev_wprintf(
          "Trying to write debug info for relation dif but no debug file is configured\n");
    warned_no_debug_ = true;
    return;
  }
  // Held locally until build succeeds, so a non-null debug_file_ means a file that was created.
  auto file = std::make_unique<AceFile>();
  if (file->build(debug_file_name_.c_str(), nullptr) < 0) {
    debug_failed_ = true;
    return;
  }
  debug_file_ = std::move(file);
}

void DamoRelationDiff::write_debug_line(const std::string& line, AceReporter*) {
  try {
    (void)debug_file_->put_line(line.c_str());
  } catch (const AceException&) {
    // The debug output is a by-product: losing it must not stop the run.
    ace_error(__FILE__, __LINE__, "debug_file->put_line(line)", -1, -1);
    // Dropping the file makes later writes stop at their null check, and debug_failed_ prevents a
    // re-creation that would truncate the lines already written.
    debug_file_.reset();
    debug_failed_ = true;
  }
}

void DamoRelationDiff::write_debug_info(int count, char*** records, AceReporter* reporter) {
  create_debug_writer_if_necessary(reporter);
  if (!debug_file_) return;
  // debug_file_ is tested on each turn because write_debug_line resets it when a write fails.
  for (int i = 0; i < count && debug_file_; ++i)
    write_debug_line(join(records[i], num_relation), reporter);
}
