#pragma once
// Applies the differences of a master or slave table and collects, for every record it
// deletes, a wildcard deletion line for the relation table: the deleted id at the relation's
// master position (first field) or slave position (last field), "*" at the other relation id
// positions. The relation run reads these lines back with `add_diff`.
//
//   DamoDimensionDiff master(ids, 1, num_master_fields, 0, 1);
//   master.init("master", num_relation_fields, relation_ids, 2);
//   master.add_file(...); master.add_diff(...); master.update(reporter);
//   master.add_cascading_deletions("master.cascade");  // newest deletion first

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file.h"
#include "kernel/damo/damo_diff.h"

// Throws as DamoDiff does; add_cascading_deletions fails by value and leaves no partial file.
class DamoDimensionDiff : public DamoDiff {
 public:
  // One deleted dimension record: `num_relation_fields` values, missing ones empty.
  struct DeletionEntry {
    char** values = nullptr;
    DeletionEntry* next = nullptr;
  };

  // As DamoDiff; the key field is the first of `id_list`. Throws AceException when `id_list`
  // is empty (there is no key to cascade).
  DamoDimensionDiff(const int32_t* id_list, int32_t count, int32_t num_fields, int32_t purge,
                    int32_t implicit_delete);
  ~DamoDimensionDiff() override;

  // Sets the relation layout: `count` id positions, each below `num_relation_fields`.
  // `table_name` "slave" in any case puts the deleted id last. 0; -1 (reported) for a layout
  // whose positions fall outside the relation record, leaving the object as it was.
  [[nodiscard]] int init(const char* table_name, int32_t num_relation_fields,
                         const int32_t* id_list, int32_t count);
  void process_diff(DiffStructure* diff, AceReporter* reporter) override;

  // Records the deletion of the record split into `fields` (with "<del>" first or not).
  void cascade_deletion(char** fields, int32_t count);
  // Record a deletion entry for `id` at the position `is_slave` says.
  void cascade_master_deletions(const char* id);
  void cascade_slave_deletions(const char* id);

  // Writes one line per recorded entry, newest first, to `path` (under a temporary name until
  // whole) and forgets them; the number written, 0 without entries (no file is made), -1
  // (reported) when the file cannot be written whole: the entries stay for a retry.
  [[nodiscard]] int add_cascading_deletions(const char* path);
  // Writes one cascading line built from `fields` (`num_relation_fields` values, relation id
  // positions only) to `file`; 1.
  [[nodiscard]] int write_cascading_deletion(char** fields, AceFile* file);

  int32_t key_index = 0;
  int32_t is_slave = 0;
  int32_t num_relation_fields = -1;
  std::vector<int32_t> relation_ids;

 private:
  void record_entry(const char* id);
  // The line of `values` with only the relation id positions filled.
  std::string cascading_line(char** values) const;

  AceAttach cascade_attach_;
  DeletionEntry* deletions_ = nullptr;  // newest first
  int32_t num_deletions_ = 0;
};
