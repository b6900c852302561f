/*
 * Records a row for each deleted dimension record, to be written out as deletions for a relation
 * table. add_diff reaches process_diff through the virtual call; a deletion passes its id through
 * cascade_deletion to record_entry, which builds the row in the layout given to init, and
 * add_cascading_deletions writes the rows. init has to come before add_diff, as deletions met
 * without a layout leave no row.
 */
#include "kernel/damo/damo_dimension_diff.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"

namespace {

// Called inside the base initializer, so the check runs before key_index reads id_list[0]. It is
// stricter than DamoDiff, which accepts a count of 0.
const int32_t* checked_ids(const int32_t* id_list, int32_t count) {
  // Without a key field there is no id to put into the relation's lines.
  if (count < 1 || !id_list)
    throw AceException("Invalid key field index", "A dimension table needs a key field");
  return id_list;
}

}  // namespace

DamoDimensionDiff::DamoDimensionDiff(const int32_t* id_list, int32_t count, int32_t num_fields,
                                     int32_t purge, int32_t implicit_delete)
    : DamoDiff(checked_ids(id_list, count), count, num_fields, purge, implicit_delete),
      key_index(id_list[0]) {}

DamoDimensionDiff::~DamoDimensionDiff() = default;

// All arguments are checked before a member changes, so a refused call keeps the earlier layout.
// The layout has to stay the same while rows are pending: their arrays are sized by
// num_relation_fields when recorded, and cascading_line walks them with the current value.
int DamoDimensionDiff::init(const char* table_name, int32_t num_relation_fields,
                            const int32_t* id_list, int32_t count) {
  if (num_relation_fields < 1 || count < 0 || (count > 0 && !id_list))
    return ace_error(__FILE__, __LINE__, "num_relation_fields >= 1", -1, -1);
  for (int i = 0; i < count; ++i)
    if (id_list[i] < 0 || id_list[i] >= num_relation_fields)
      return ace_error(__FILE__, __LINE__, "id_list[i] < num_relation_fields", -1, -1);
  relation_ids.assign(id_list, id_list + count);
  this->num_relation_fields = num_relation_fields;
  is_slave = table_name && strcasecmp(table_name, "SLAVE") == 0 ? 1 : 0;
  return 0;
}

void DamoDimensionDiff::process_diff(DiffStructure* diff, AceReporter* reporter) {
  // Each deletion line adds a row, even for a repeated key, and a later insert of that key does
  // not take it back.
  if (diff->is_delete) cascade_deletion(diff->fields, diff->num_fields);
  DamoDiff::process_diff(diff, reporter);
}

void DamoDimensionDiff::cascade_deletion(char** fields, int32_t count) {
  // Before `init` there is no relation layout to write into.
  if (num_relation_fields < 1) return;
  int shift = count > 0 && std::strcmp(fields[0], "<del>") == 0 ? 1 : 0;
  // Only the first key field gives the id. With key_index 0, a marked line is read at field 1.
  int at = key_index + shift;
  record_entry(at < count ? fields[at] : "");
}

// The column is chosen by is_slave, not by which of the two cascade methods is called.
void DamoDimensionDiff::cascade_master_deletions(const char* id) {
  record_entry(id);
}

void DamoDimensionDiff::cascade_slave_deletions(const char* id) {
  record_entry(id);
}

void DamoDimensionDiff::record_entry(const char* id) {
  if (num_relation_fields < 1) return;
  auto* entry = static_cast<DeletionEntry*>(cascade_attach_.alloc(sizeof(DeletionEntry)));
  entry->values = cascade_attach_.alloc_array<char*>(num_relation_fields);
  char* empty = cascade_attach_.attach("");
  char* star = cascade_attach_.attach("*");
  for (int i = 0; i < num_relation_fields; ++i) entry->values[i] = empty;
  for (int32_t r : relation_ids) entry->values[r] = star;
  // Set after the stars, so the id replaces one in its column. With 4 fields and relation_ids {0,
  // 3}, id 7 gives 7, empty, empty, * or, when is_slave is set, *, empty, empty, 7.
  entry->values[is_slave ? num_relation_fields - 1 : 0] = cascade_attach_.attach(id ? id : "");
  entry->next = deletions_;
  // Prepending makes the file list the newest deletion first.
  deletions_ = entry;
  ++num_deletions_;
}

// Columns outside relation_ids are written empty whatever they hold, so the id appears only if its
// column is one of them.
std::string DamoDimensionDiff::cascading_line(char** values) const {
  std::vector<char> is_id(static_cast<size_t>(num_relation_fields), 0);
  for (int32_t r : relation_ids) is_id[static_cast<size_t>(r)] = 1;
  std::string line;
  for (int i = 0; i < num_relation_fields; ++i) {
    if (i) line += '\t';
    if (is_id[static_cast<size_t>(i)] && values[i]) line += values[i];
  }
  return line;
}

int DamoDimensionDiff::write_cascading_deletion(char** fields, AceFile* file) {
  if (file->put_line(cascading_line(fields).c_str()) < 0)
    return ACE_ERROR("file->put_line(cascading_line(fields))", -1, -1);
  return 1;
}

int DamoDimensionDiff::add_cascading_deletions(const char* path) {
  // Without rows no file is made, and one already at path stays.
  if (!deletions_) return 0;
  if (!path) return ace_error(__FILE__, __LINE__, "path != nullptr", -1, -1);
  // Written under a temporary name: a relation run must never read a cut cascade as whole.
  const std::string temp = std::string(path) + ".partial";
  AceFile file;
  if (file.build(temp.c_str(), nullptr) < 0)
    return ace_error(__FILE__, __LINE__, "file.build(temp, nullptr)", -1, -1);
  try {
    for (DeletionEntry* e = deletions_; e; e = e->next)
      if (write_cascading_deletion(e->values, &file) < 0)
        throw AceException("write_cascading_deletion(values, &file)");
    // Closed inside the try, so an exception from closing also discards the temporary file.
    file.close();
  } catch (const AceException&) {
    try {
      file.close();
    } catch (const AceException&) {
    }
    std::remove(temp.c_str());
    return ace_error(__FILE__, __LINE__, "write_cascading_deletion(values, &file)", -1, -1);
  }
  if (std::rename(temp.c_str(), path) != 0) {
    std::remove(temp.c_str());
    return ace_error(__FILE__, __LINE__, "rename(temp, path)", -1, -1);
  }
  // Rows are dropped only after the rename, so after a failure they remain for another call. They
  // live in cascade_attach_, so the list is emptied before that is released.
  int n = num_deletions_;
  deletions_ = nullptr;
  num_deletions_ = 0;
  cascade_attach_.release();
  return n;
}
