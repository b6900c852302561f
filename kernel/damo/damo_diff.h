#pragma once
// Applies difference files to TAB-separated data files. A difference line carries a whole
// record; records are matched by a key made of chosen fields. A line inserts, replaces, adds
// to or deletes the records of its key. Only the difference lines are held in memory (two
// B-trees ordered field by field); the data files stream through once.
//
//   DamoDiff diff(ids, num_keys, num_fields, /*purge=*/0, /*implicit_delete=*/1);
//   diff.add_file("part0.txt", "part0.new");
//   diff.set_del_file("deleted.txt");
//   diff.add_diff("changes.txt", reporter);
//   diff.update(reporter);  // the object is used up afterwards
//
// Outputs are written under a temporary name next to their path and take their own name only
// when `update` has finished, so a failed run leaves no output that looks complete.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_btree.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_reporter.h"

// The key values of one record, in the order of the key field indexes.
struct DifKey {
  char** values = nullptr;
  int32_t count = 0;

  // The values joined by TAB, in `arena`.
  char* print(AceAttach* arena) const;
  // Null orders first; else the values pairwise by bytes, the first difference deciding.
  [[nodiscard]] static int cmp(const DifKey* a, const DifKey* b);
};

// One difference line handed to `process_diff`.
struct DiffStructure {
  char** fields = nullptr;  // the line split at TAB
  int32_t num_fields = 0;   // entries of `fields`
  int32_t is_delete = 0;
  const char* line = nullptr;  // the whole line as read
  DifKey* key = nullptr;       // set by process_diff
};

// The texts collected for one key, in order.
struct StrList {
  std::vector<const char*> texts;
  char* to_string(AceAttach* arena) const;
};

// Throws AceException: the constructor for bad key fields, add_file, add_diff and update for files
// that cannot be opened, read whole or written; the rest fails by value.
class DamoDiff {
 public:
  static constexpr int kMaxFiles = 32;

  // `id_list` holds `count` key field indexes (0-based, in key order), each below
  // `num_fields`; throws AceException "Invalid key field index" otherwise.
  DamoDiff(const int32_t* id_list, int32_t count, int32_t num_fields, int32_t purge,
           int32_t implicit_delete);
  virtual ~DamoDiff();
  DamoDiff(const DamoDiff&) = delete;
  DamoDiff& operator=(const DamoDiff&) = delete;

  // Adds a data file and the output its kept lines go to; 0.
  int add_file(const char* data_in, const char* data_out);
  // 0, or 1 when one is set already (nothing changes).
  int set_del_file(const char* path);
  int set_explicit_del_file(const char* path);
  // Reads a difference file and applies each line; 0. Throws when it cannot be read whole.
  int add_diff(const char* path, AceReporter* reporter);
  // Writes the outputs and deletion files; 0.
  int update(AceReporter* reporter);

  // 1 when a line split into `count` fields is a deletion.
  int is_delete(char** fields, int count) const;
  DifKey* create_key(char** fields, int count, AceAttach* arena) const;
  virtual void process_diff(DiffStructure* diff, AceReporter* reporter);
  void process_single_diff(DiffStructure* diff);
  // The texts collected so far for the line's key, concatenated (null for an unknown key).
  [[nodiscard]] char* get_line(DiffStructure* diff);

  // Helpers of the merge.
  void next() { current_file = (current_file + 1) % (num_files > 0 ? num_files : 1); }
  long long read_line(const char** text, long long* read_number);
  long long get_sizek();
  // Writes `length` bytes of `text` (strlen when negative) and LF; -1 when the write fails.
  [[nodiscard]] int print_line(const char* text, long long length = -1);
  int fprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int d_fprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int ed_fprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  int32_t num_files = 0;
  int32_t current_file = 0;
  long long read_count = 0;
  int32_t num_fields = 0;
  std::vector<int32_t> key_ids;
  int32_t implicit_delete = 0;
  int32_t purge = 0;

 private:
  struct Output {
    FILE* stream = nullptr;
    std::string path;  // the name it takes at the end
    std::string temp;  // the name it is written under
  };
  int open_output(Output* out, const char* path, const char* cond);
  int set_deletion(Output* out, const char* path, const char* cond);
  // Every output slot (data outputs, then the two deletion files) into `all`; the count.
  int outputs(Output** all);
  void close_outputs();
  long long add_inserts();
  long long add_remaining();
  // The key values of a split line, pointing into `fields`, into `values` (one per key field).
  void key_fields(char** fields, int count, char** values) const;
  // Splits `text` in place at TAB into at most `max` fields; the count.
  static int split(char* text, char** fields, int max);
  // Key lookup comparison over the trees.
  BTree<DifKey*, StrList*>::Compare compare_;

  AceAttach attach_;
  std::unique_ptr<AceFileInput> data_in_[kMaxFiles];
  Output data_out_[kMaxFiles];
  Output del_file_;
  Output explicit_del_file_;
  // Exact membership of the key fields, one entry per field.
  std::vector<char> is_key_;
  BTree<DifKey*, StrList*> diff_tree_;
  BTree<DifKey*, char*> result_tree_;
  AceAttach key_attach_;
};
