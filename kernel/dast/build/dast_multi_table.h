#pragma once
// The multi-table build: a master table, a relation table (one line per relation: master id,
// relation columns, slave id) and an optional slave table joined into one base whose records
// are the relation lines, numbered in master record order. `DastBase::make_multi_table` builds
// the master part like a data file, then the relation part, widens the master fields through
// an interval map from master records to relation records, and fills the slave fields from the
// slave line of every record:
//
//   // fields: NAME MID | ROLE SID | CITY CODE   (MID: master id, SID: slave id at 3)
//   base->make_multi_table("MID", 2, "rel.txt", 3, "SID", "slave.txt", 3, "master.txt",
//                          "NONE", "out/base", nullptr, reporter);
//
// Every table is TAB-separated, one column per field of its part; a line with another column
// count fails the build with its line number. The trace switches
// "MULTI_TABLE_SINGLE_THREAD_RELATION" and "MULTI_TABLE_SINGLE_THREAD_SLAVE" run those parts
// with one build thread (passed down, the process-wide setting stays), and
// "MULTI_TABLE_DEBUG_TABLES" (also spelt "MUTLI_TABLE_DEBUG_TABLES") writes the ordered input
// of each part to "tables.master.debug.txt", "tables.relation.debug.txt" and
// "tables.slave.debug.txt" in the current directory, owner-only, never through a link.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file.h"
#include "kernel/dast/build/dast_base_build.h"
#include "kernel/dast/field/dast_base.h"

class AceReporter;

struct DastBase::JoinConfig {
  std::string output;  // outfiles, else the base's file name
  std::string relation_file, slave_file;
  std::string master_id_name, slave_id_name;
  int num_master = 0;        // master fields, the master id field last
  int master_id_field = -1;  // positions in the full base
  int slave_id_field = -1;
  int master_id_column = 0;  // in the relation file
  int slave_id_column = 0;   // num_relation - 1
  int slave_key_column = 0;  // in the slave file
  int relation_columns = 0;
  int slave_offset = -1;     // first slave field
  int threads_relation = 0;  // 0: the build worker threads setting
  int threads_slave = 0;
  bool debug_tables = false;
};

// The relation lines of one master id, by offset into the relation file held in memory, in
// file order until `reorder_records` sorts them by a column. Buckets are found by a hash of
// the master id (one lookup per relation line).
// Nothing throws but allocation; failures come back by value.
struct SortBucket {
  std::vector<int64_t> offsets;
  SortBucket* next = nullptr;  // linked order
  bool linked = false;

  // Stable sort of the lines by the text of `column` (byte order). 0, -1 for a line that
  // cannot be read at its offset.
  [[nodiscard]] int reorder_records(AceFile* file, int column);

  // The lines of the linked buckets in order.
  class Iterator : public RecordIterator {
   public:
    Iterator(AceFile* file, SortBucket* first, long long records)
        : file_(file), first_(first), records_(records) {
      rewind();
    }
    [[nodiscard]] char* get_next(AceAttach* arena) override;
    int rewind() override;
    int estimate_records() override { return static_cast<int>(records_); }

   private:
    AceFile* file_;
    SortBucket* first_;
    SortBucket* bucket_ = nullptr;
    size_t index_ = 0;
    long long records_;
  };
};

// The relation file held in memory (or mapped) with its buckets in master order.
// Nothing throws but allocation; failures come back by value.
class RelationTable {
 public:
  // Reads and groups the relation lines and links the buckets in the order of the master
  // records (`base` shows the relation fields; `master_ids` holds the master id of master
  // record k at k - 1). With `sort_column` above 0 the lines of every master are sorted by it.
  // 0, or -1 (reported): a missing or short relation file, a line with another column count,
  // a master id without relation line, a master id given twice.
  [[nodiscard]] int load(const DastBase::JoinConfig& join,
                         const std::vector<std::string>& master_ids, int sort_column,
                         AceReporter* rep);
  RecordIterator* iterator() { return iterator_.get(); }
  // Relation records + 1.
  long long num_records() const { return records_ + 1; }
  // The number of relation records of every master record, in master order.
  const std::vector<long long>& counts() const { return counts_; }

 private:
  AceAttach held_;
  AceFile file_;
  std::deque<SortBucket> buckets_;
  std::unique_ptr<SortBucket::Iterator> iterator_;
  std::vector<long long> counts_;
  long long records_ = 0;
};

// The slave file held in memory (or mapped) and the offset of every record's slave line.
// Nothing throws but allocation; failures come back by value.
class SlaveTableCollector {
 public:
  // Record ids 1 .. size - 1 in order, each giving its slave line.
  class SlaveTableIterator : public RecordIterator {
   public:
    SlaveTableIterator(AceFile* file, const std::vector<int64_t>* offsets, AceReporter* rep)
        : file_(file), offsets_(offsets), rep_(rep) {}
    // Null after the last record, and after a warning for a record without slave line.
    [[nodiscard]] char* get_next(AceAttach* arena) override;
    int rewind() override {
      id_ = 0;
      return 1;
    }
    int estimate_records() override { return static_cast<int>(offsets_->size()); }

   private:
    AceFile* file_;
    const std::vector<int64_t>* offsets_;
    AceReporter* rep_;
    size_t id_ = 0;
  };

  // Reads the slave file (`columns` per line, the slave id in column 0) and gives record r the
  // line of slave id `slave_ids[r]` (records from 1). 0, or -1 (reported).
  [[nodiscard]] int load(const DastBase::JoinConfig& join,
                         const std::vector<std::string>& slave_ids, int columns, AceReporter* rep);
  RecordIterator* iterator() { return iterator_.get(); }

 private:
  AceAttach held_;
  AceFile file_;
  std::vector<int64_t> offsets_;
  std::unique_ptr<SlaveTableIterator> iterator_;
};

// Holds `path` in memory in `arena`, else maps it (the build's messages): 0, or -1 after
// "ERROR: File %s could not be mapped. Probably it's too large or empty\n==>Check your sort
// settings!\n".
[[nodiscard]] int load_or_map_source(AceFile* file, const char* path, AceAttach* arena,
                                     AceReporter* rep);
