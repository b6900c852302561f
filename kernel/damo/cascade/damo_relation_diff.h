#pragma once
// Applies the differences of a relation table and understands wildcard deletion lines: a
// deletion line with "*" at a relation id position deletes every relation of the master (or
// slave) named at the other position. The relations come from two places: the relation lines
// read earlier in this run (kept in `WildcardDeletions`, by master and by slave value) and the
// main base built from the completed tables, whose records hold the relation's fields from base
// field num_master - 1 on (see DamoJoinLayout).
//
//   DamoRelationDiff relation(ids, 2, num_relation, 0, 1);
//   relation.init(main_base, num_master - 1, 0, num_master, num_relation);
//   relation.set_debug_file("removed.txt");   // one line per relation a wildcard removed
//   relation.add_file(...);
//   relation.add_diff("relation.dif", reporter);
//   relation.add_diff("master.cascade", reporter);
//   relation.add_diff("slave.cascade", reporter);
//   relation.update(reporter);
//   relation.close_debug_file();
//
// A field is a wildcard when it is exactly "*". Before `init` it is an ordinary value.
// A base relation this run has already deleted (explicitly or by an earlier wildcard) is not
// removed or listed again. A lookup the base cannot answer throws AceException: going on would
// leave relations of a deleted record behind.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_avl.h"
#include "kernel/ace/ace_file.h"
#include "kernel/damo/damo_diff.h"
#include "kernel/damo/damo_join_layout.h"

class DastBase;

// A set of keys without duplicates (equal by DifKey::cmp), in the order they came; its array
// lives in the owner's arena, 64 keys at first, doubled when full.
struct KeySet {
  static constexpr int32_t kInitialCapacity = 64;
  DifKey** items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;

  // Appends `key` unless an equal one is present.
  void add_key(DifKey* key, AceAttach* arena);
  // Removes the equal key, closing the gap; keeps the order of the others.
  void remove_key(const DifKey* key);
};

// The relation keys of the current run by master value and by slave value. The keys belong
// to the difference applier; the sets are taken out when a wildcard uses them.
class WildcardDeletions {
 public:
  // `slave_index` -1: there is no slave table.
  WildcardDeletions(int32_t master_index, int32_t slave_index);
  ~WildcardDeletions();
  WildcardDeletions(const WildcardDeletions&) = delete;
  WildcardDeletions& operator=(const WildcardDeletions&) = delete;

  void add_entry(char** fields, DifKey* key);
  void delete_entry(char** fields, const DifKey* key);
  // The keys of the master (else the slave) value named in `fields` that is not "*"; the set
  // is taken out of its map, the keys stay valid in the applier. The count, 0 for none.
  int get_keys(char** fields, DifKey*** out);
  int get_master_keys(const char* value, DifKey*** out);
  int get_slave_keys(const char* value, DifKey*** out);

  int32_t master_index;
  int32_t slave_index;

 private:
  static int take(StrAvlTree<KeySet*>* map, const char* value, DifKey*** out);
  KeySet* set_of(StrAvlTree<KeySet*>* map, const char* value);

  AceAttach attach_;
  StrAvlTree<KeySet*> by_master_;
  StrAvlTree<KeySet*> by_slave_;
};

class DamoRelationDiff : public DamoDiff {
 public:
  DamoRelationDiff(const int32_t* id_list, int32_t count, int32_t num_fields, int32_t purge,
                   int32_t implicit_delete);
  // Gives back the reference `init` took on the main base.
  ~DamoRelationDiff() override;

  // `master_join_idx`: the master id's field in a master record; `slave_join_idx`: the slave
  // id's field in a slave record, -1 without a slave table. `main_base` may be null (a first
  // run has none); a reference is held until destruction. 0; -1 (reported) when `num_relation`
  // is not this table's field count or a position falls outside the relation record, leaving
  // the object as it was.
  [[nodiscard]] int init(DastBase* main_base, int32_t master_join_idx, int32_t slave_join_idx,
                         int32_t num_master, int32_t num_relation);
  void process_diff(DiffStructure* diff, AceReporter* reporter) override;

  // The copied path; the file is created (truncated) at the first debug write.
  const char* set_debug_file(const char* path);
  void close_debug_file();

  // 1 for a deletion line with "*" at a relation id position, once `init` has run.
  int is_wildcard_diff(const DiffStructure* diff) const;
  // The store update of a non-wildcard line with key `key`.
  void update_entry(DiffStructure* diff, DifKey* key);
  // Applies a deletion of the relation record split into `fields` (num_relation values); 1.
  int cascade_deletion(char** fields);
  void create_debug_writer_if_necessary(AceReporter* reporter);
  // Writes each of the `count` records (num_relation values) as one TAB-joined line.
  void write_debug_info(int count, char*** records, AceReporter* reporter);
  // Step for one current-run key set into `diff->key`: its collected texts to the debug file,
  // then the deletion.
  void process_incremental_cascade(DiffStructure* diff, AceReporter* reporter);
  // The base relations of the master (slave) named in the wildcard line into `affected`.
  void cascade_master_deletions(DiffStructure* diff, AceReporter* reporter);
  void cascade_slave_deletions(DiffStructure* diff, AceReporter* reporter);

  std::vector<int32_t> relation_ids;
  int32_t master_index = -1;
  int32_t slave_index = -1;
  int32_t num_master = -1;
  int32_t num_relation = -1;
  DastBase* main_base = nullptr;
  std::unique_ptr<WildcardDeletions> wildcards;
  // Base relations of one wildcard line by base record id.
  std::map<long long, char**> affected;

 private:
  // The fields of a line without its "<del>" marker.
  char** record_fields(const DiffStructure* diff) const;
  void lookup_base(int32_t position, DiffStructure* diff, AceReporter* reporter);
  // True when this run has already deleted the relation `values`.
  bool deleted_in_run(char** values);
  void write_debug_line(const std::string& line, AceReporter* reporter);

  AceAttach cascade_attach_;
  std::string debug_file_name_;
  bool has_debug_name_ = false;
  std::unique_ptr<AceFile> debug_file_;
  bool debug_failed_ = false;  // creation failed once: not tried again
  bool warned_no_debug_ = false;
};
