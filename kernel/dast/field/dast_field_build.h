#pragma once
// The state a base build keeps per field while it fills the field (`DastBaseEntryStats`), the
// word-list writer of a field (`FieldWriter`) and a scope guard for the build's time-analysis
// sections. The field's own steps (`compile_stats`, `enter`, `terminate`, ...) are members of
// `DastBaseField` (dast_field_build.cpp); the driver owns one `DastBaseEntryStats` per build.
//
//   DastBaseEntryStats entry(num_fields);
//   field->compile_stats(entry.field(f), stats.field(f), records, stem, cache_dir, rep);
//   for (id = 1 ..) field->enter(entry.field(f), value, id, &writers[f], false);
//   field->terminate(entry.field(f), records, &writers[f], rep);

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_avl.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_str_ids.h"

class AceBSInterface;
class AceReporter;
class AliasSet;
class DastAliasGenerator;
class DastInterval;
class DastStringStorage;

// Nothing throws but allocation; failures come back by value.
class DastBaseEntryStats {
 public:
  struct Field {
    Field();
    ~Field();
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    AceBulk pool;                             // every id list below; empty lists are null
    std::vector<AceBulk::List*> base_lists;   // per base id: its entries ({0}: frequent)
    std::vector<AceBulk::List*> entry_lists;  // per entry: its base ids
    bool has_base_lists = false;
    bool has_entry_lists = false;
    // Basic field: the extra strings of the records and the entry each belongs to.
    AceAttach alias_arena;
    std::vector<const char*> alias_strings;
    std::vector<uint32_t> alias_owners;
    // By base id: (alias base id, value) pairs, flat.
    std::map<uint32_t, std::vector<uint32_t>> alias_pairs;
    // By the storage id of a generated alias string: (alias number, penalty) pairs.
    AVLMap<AceBulk::List*> artificial_pairs{nullptr};
    // By base id: the alias numbers generated for its string.
    std::vector<AceBulk::List*> artificial_lists;
    std::unique_ptr<DastInterval> interval;
    std::unique_ptr<DastAliasGenerator> generator;
    std::unique_ptr<AliasSet> aliases;
    // Strings more frequent than the partial frequency, until they are made frequent.
    std::unique_ptr<AceBSInterface> partials;
    // The string table was made for the build only (no ORIGINAL storage).
    bool build_storage = false;
    // Base ids of the table's strings by their bytes, for entering: a search of the sorted
    // table per value and record would cost more than the rest of the entry. The strings
    // live in the table (or, for a compressed one, in `id_arena`).
    AceStrIds ids;
    AceAttach id_arena;
    // Position in the base's list of contributing levels; -1 for none.
    int contrib = -1;
  };

  explicit DastBaseEntryStats(int num_fields);
  ~DastBaseEntryStats();

  int num_fields() const { return static_cast<int>(fields_.size()); }
  // Null once the field's state was released.
  Field* field(int i) { return fields_[static_cast<size_t>(i)].get(); }
  void release(int i) { fields_[static_cast<size_t>(i)].reset(); }
  // Appends `list` to the contributing levels: its position, -1 for null.
  [[nodiscard]] int add_contrib_abstr(DastInterval* list);
  const std::vector<DastInterval*>& contributing() const { return contrib_; }

 private:
  std::vector<std::unique_ptr<Field>> fields_;
  std::vector<DastInterval*> contrib_;  // not owned
};

// One field's word list during a build: "%08x\t%s\n" lines, written only when the type asks
// for a word list (HAS_INDEX). Also remembers the last string an interval field entered.
// Nothing throws but allocation; failures come back by value.
class FieldWriter {
 public:
  FieldWriter() = default;
  // Closes; a list that was not closed properly (a failed build) is removed.
  ~FieldWriter();
  FieldWriter(const FieldWriter&) = delete;
  FieldWriter& operator=(const FieldWriter&) = delete;

  // Opens `path` for writing when `type` has HAS_INDEX and a path is given: 0, -1 when the file
  // cannot be created.
  [[nodiscard]] int init(uint32_t type, const char* path);
  // 0 when `s` equals the last string, else keeps a copy and 1.
  int update_string(const char* s);
  // One line for a non-empty `s` when a file is open; 1 when a file is open, -1 on a write
  // failure.
  [[nodiscard]] int write(const char* s, uint32_t id);
  // 1 when a file was open and nothing had been written into it, else 0; -1 when the file
  // could not be written completely (it is removed then).
  [[nodiscard]] int close();
  // Closes and removes the file (a failed build).
  void discard();
  bool is_open() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }
  long long lines() const { return lines_; }

 private:
  uint32_t type_ = 0;
  FILE* file_ = nullptr;
  std::string path_;
  std::string last_ = "|";
  long long lines_ = 0;
  bool failed_ = false;
};

// Closes the time-analysis section its owner opened, on every exit.
class BuildScope {
 public:
  explicit BuildScope(const char* label);
  ~BuildScope();
  BuildScope(const BuildScope&) = delete;
  BuildScope& operator=(const BuildScope&) = delete;
};
