#pragma once
// Makes a master table, a relation table and an optional slave table (TAB-separated, fixed
// field counts) consistent for the multi-table base build, writing "<input>.comp" beside each
// input: relations whose partner is missing get an artificial one, unused masters and slaves are
// dropped or kept by the join type (kept ones get a relation to the placeholder partner whose
// key is the unknown id), several records of one key merge, "<UNKNOWN>" taking the known value.
//
//   DamoTableCompleter tc("m.txt", "r.txt", "s.txt", 0, 0, 2, 0, 3, 3, 2, "full_outer",
//                         nullptr, 0, nullptr, 0);
//   tc.set_main_base(main);                          // optional: incremental against a base
//   tc.delete_entries("m.del", "r.del", nullptr, rep);
//   tc.run(rep);
//   tc.dump_delset("base.delset", rep);             // the base records to replace
//
// Every output takes its name only when it is complete: it is written under "<name>.partial"
// and renamed at the end; a failed write leaves no output and makes the call return -1.
// Records with another field count than their table's are skipped with the table's limited
// warnings, and reading goes on.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_avl.h"
#include "kernel/ace/ace_bigtree.h"
#include "kernel/ace/ace_btree.h"
#include "kernel/ace/ace_bulk.h"

class AceReporter;
class DamoInput;
class DamoMainBase;

// Bump allocator of the completer's records: the system's chunked pool, from chunks of 100,000
// bytes; a block larger than the pool's current chunk comes from an arena of its own.
class DamoEntryPool {
 public:
  static constexpr int64_t kChunk = 100000;
  DamoEntryPool() : chunks_(kChunk) {}
  void* alloc(size_t size);

 private:
  AceContainer chunks_;
  AceAttach large_;
};

// One stored record. Sparse form (`map` set): values[0] is "", and field i is values[map[i]];
// dense form: values[i].
struct TableEntry {
  const char* source = nullptr;  // not owned; outlives the entry
  int64_t line = 0;
  const char** values = nullptr;
  uint8_t* map = nullptr;
  int32_t count = 0;  // fields
  bool used = false;

  // Compact copy of n values (null ones empty): sparse when at least 2 are empty, the empty
  // ones number at least n/8 - 1 and the non-empty ones fit the one-byte map (at most 255).
  [[nodiscard]] static TableEntry* make_line(const char* source, int64_t line,
                                             const char* const* values, int n, DamoEntryPool* pool);
  const char* value(int i) const { return map ? values[map[i]] : values[i]; }
  // The first n field values joined by `separator`, in `arena`.
  char* join_entries(int n, char separator, AceAttach* arena) const;
};

// The values of a relation record at the relation id positions (texts of the record's entry, a
// missing one null). Order: a null key first; fewer values first; then value by value with
// strcmp, a missing value before a present one.
struct RelationKey {
  int32_t count = 0;
  bool missing = false;  // a value is null: compared value by value only
  const char** values = nullptr;
  // The first 16 bytes of the values joined by NUL bytes, big-endian, zero-padded. As no value
  // holds a NUL, where they differ they order as the values do (without a missing value), so
  // most comparisons end here without reaching the texts.
  uint64_t head[2] = {0, 0};
  static int cmp(const RelationKey* a, const RelationKey* b);
};

class DamoTableCompleter {
 public:
  static constexpr const char* kUnknownValue = "<UNKNOWN>";
  static constexpr const char* kDefaultUnknownId = "<unknown>";

  // Paths may be null or name missing files (then a warning and the table is skipped). Without
  // a slave path the slave positions are ignored and `slaveRelationIdx` is -1. `relation_ids`
  // null: the master position, and the slave position with a slave table.
  DamoTableCompleter(const char* master_input, const char* relation_input, const char* slave_input,
                     int master_master_idx, int master_relation_idx, int slave_relation_idx,
                     int slave_slave_idx, int num_master, int num_relation, int num_slave,
                     const char* join_type, const int* relation_ids, int num_relation_ids,
                     const char* unknown_id, int consolidate_relation);
  ~DamoTableCompleter();
  DamoTableCompleter(const DamoTableCompleter&) = delete;
  DamoTableCompleter& operator=(const DamoTableCompleter&) = delete;

  // 0, or -1 for a text other than "inner", "left_outer", "right_outer", "full_outer" (any
  // case); the join type then stays.
  [[nodiscard]] int set_join_type(const char* text);
  // Takes a reference of `base` (null clears), releasing one held before.
  void set_main_base(DamoMainBase* base);

  // Writes the ".comp" files. 0; -1 when no input exists or an output cannot be written whole.
  [[nodiscard]] int run(AceReporter* rep);
  // Applies deletion files (any may be null) against the main base, before `run`. 0; -1 when a
  // file exists but cannot be read whole.
  [[nodiscard]] int delete_entries(const char* master_del_file, const char* relation_del_file,
                                   const char* slave_del_file, AceReporter* rep);
  // Writes the base ids to replace as a binary deletion set; their number, or -1.
  [[nodiscard]] int dump_delset(const char* filename, AceReporter* rep);

  // Master and slave records by key, in byte order. The tree's own first entry, the empty key,
  // holds no record until one is stored under it.
  using DimensionTree = AceBigTree<TableEntry*>;
  // Base record ids.
  using IdSet = AvlIntSet;

  // The steps of `run`.
  int32_t read_dimension_table(DimensionTree* tree, IdSet* delset, DamoInput* input, int key_pos,
                               int base_offset, AceReporter* rep, int num_fields);
  int32_t read_relation_table(AceReporter* rep);
  int process_relation(TableEntry* entry, const char* master_key, const char* slave_key,
                       FILE* relation_out, int* warn_counter, AceReporter* rep);
  void add_affected_relations(const char* source, int64_t line, int key_pos, int base_offset,
                              const char* key, AceReporter* rep);
  int check_relation_keys(const char* const* values, AceReporter* rep, bool warn);
  // The phases of `run`, in their order.
  int check_run(AceReporter* rep);
  void read_dimension_tables(AceReporter* rep);
  void process_relations_by_tree(FILE* rel, int* counter, AceReporter* rep);
  void process_relations_on_the_fly(FILE* rel, int* counter, AceReporter* rep);
  bool traverse_master(FILE* rel, FILE* master_out, AceReporter* rep);
  void traverse_slave(FILE* rel, FILE* master_out, FILE* slave_out, bool lonely_master,
                      AceReporter* rep);
  bool write_tree(DimensionTree& tree, FILE* rel, FILE* out, int num_fields, int join_bit,
                  std::vector<const char*>* templ, int key_pos, AceReporter* rep);

  int32_t get_slave_relation_idx() const { return slaveRelationIdx; }
  const std::vector<int32_t>& get_relation_ids() const { return relationIds; }
  int32_t get_join_type() const { return joinType; }
  int32_t get_warn_limit() const { return warnLimit; }
  const std::string& get_master_comp() const { return masterComp; }
  const std::string& get_relation_comp() const { return relationComp; }
  const std::string& get_slave_comp() const { return slaveComp; }

 private:
  struct Side;
  const char* intern(const char* text);
  bool is_placeholder(const char* const* values) const;
  // The relation key of a stored relation entry, in the pool.
  RelationKey* key_of(const TableEntry* entry);
  // Enters a relation entry under its key; an entry of an equal key entered earlier is replaced.
  // Entries wait in `pendingRelations` until `flush_relations` puts them into the tree in key
  // order (stable, so the later of equal keys stays): every insert then lands at the end of a
  // leaf instead of moving half of one.
  void enter_relation(TableEntry* entry);
  void flush_relations();
  // Stores `entry` under `key`, replacing the record held for it.
  void store_entry(DimensionTree* tree, const char* key, TableEntry* entry);
  [[nodiscard]] int delete_from_dimension_table(std::map<std::string, int64_t>* keys, IdSet* delset,
                                                int key_pos, int base_offset, const char* path,
                                                AceReporter* rep);
  [[nodiscard]] int delete_from_relation_table(const char* path, AceReporter* rep);
  // Re-enters the base's dimension record of `key` and writes its other relations again.
  void deletion_helper(const Side& side, const char* path, const std::string& key, int64_t line,
                       AceReporter* rep);
  // One limited warning of a table: the reports while *counter < warnLimit, else the notice.
  bool limited(int counter) const { return counter < warnLimit; }
  void limit_notice(int counter, AceReporter* rep) const;
  [[nodiscard]] TableEntry* find_partner(DimensionTree* tree, IdSet* delset, const char* key,
                                         int key_pos, int base_offset, int num_fields,
                                         TableEntry* relation);
  // The ids of `set` ascending, as the base lookups take them: copied again only after the set
  // grew (the id sets are never shrunk), not once per lookup.
  const std::vector<uint32_t>& sorted_ids(IdSet& set);

  AceAttach attach;
  DamoEntryPool entryPool;
  std::deque<std::string> names;  // interned source names
  DamoInput* masterInput = nullptr;
  DamoInput* relationInput = nullptr;
  DamoInput* slaveInput = nullptr;
  bool masterRead = false, relationRead = false, slaveRead = false;  // read to the end, closed
  DimensionTree masterTree;
  BTree<RelationKey*, TableEntry*>::Compare relationOrder{RelationKey::cmp};
  BTree<RelationKey*, TableEntry*> relationTree{&relationOrder, nullptr};
  int64_t numRelationEntries = 0;  // keys in `relationTree` beside its null first key
  struct PendingRelation {
    uint64_t head[2];  // the key's
    RelationKey* key;
    TableEntry* entry;
  };
  std::vector<PendingRelation> pendingRelations;
  bool pendingMissing = false;  // a pending key has a missing value
  DimensionTree slaveTree;
  int64_t numMasters = 0, numSlaves = 0;  // records held by the dimension trees
  int32_t masterMasterIdx = 0;
  int32_t masterRelationIdx = 0;
  int32_t slaveRelationIdx = -1;
  int32_t slaveSlaveIdx = 0;
  std::vector<int32_t> relationIds;
  int32_t numRelationIds = 0;
  int32_t numMaster = 0, numRelation = 0, numSlave = 0;
  std::string masterComp, relationComp, slaveComp;
  int32_t joinType = 0;
  std::string unknownId = kDefaultUnknownId;
  DamoMainBase* mainBase = nullptr;
  IdSet masterDelSet, slaveDelSet, relationDelSet, affectedSet;
  std::map<const IdSet*, std::vector<uint32_t>> sortedIdCache;
  int32_t consolidateRelation = 0;
  int32_t warnLimit = 5;
};
