#pragma once
// A record base: a table of records whose columns are base fields, each searched by its own
// method, with up to 64 multi-field detectors, optional abstraction levels that group records
// and the id fields by which instant update recognises records. Sessions see a base only
// through `DastBaseRecall`, whose holders share it by reference count.
//
//   const char* names[] = {"FIRST", "CITY"};
//   auto* base = new DastBase(2, names, nullptr, "out/base", "out", "utf-8", 0, 0, "v1", 0, 0);
//   base->assign("CITY", "advanced|changing|full|original", ...);   // type texts
//   base->configure_field("CITY", MagicConstructor<DastBaseMethod>::create("testedit"));
//   ... built by the base build, saved with `dump` ...
//   auto* loaded = new DastBase();
//   loaded->load("out/base.bin", AceWrap::kMap, reporter);   // "BASE6" with its field blocks
//   loaded->destroy();                                        // the last reference deletes
//
// Record ids run from 1; id 0 is reserved and counted, so an empty base has 1 record. Masks,
// patterns and id fields hold fields 0 to 63, so a base has at most 64 fields and 64 detectors.
//
// A read replaces what an earlier read made. Fields and detectors that the constructor and the
// configuration calls made stay and read their blocks (the stored counts and types must fit
// them); those a read made are dropped by the next read. A failed read leaves the base as it
// was configured: the constructor's texts and levels, the fields with their names, types and
// configured methods (emptied), no data.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/frame/dast_options.h"

class AceFile;
class AceReporter;
class DastBaseEntryStats;
class DastBaseField;
class DastBaseFieldRecall;
class DastBaseStats;
class FieldWriter;
class RecordIterator;
class DastContextMap;
class DastDetector;
class DastInstantUpdate;
class Snapshot;
class DastInfoMap;
class DastInterval;
struct DastInfoList;
class TeraAliasReader;
class TeraScanGraph;
class ContextSorter;
class DastInfoListCache;
class TeraQuery;
class TeraResult;

// Maps the ids of every listed candidate of `graph` through `map` (a level up or down), in
// place; the base and the combined view both map their results through it. 0, -1 when a
// candidate's ids cannot be mapped (that candidate keeps its ids).
using DastInfoListMapping = std::function<const DastInfoList*(const DastInfoList&, AceAttach*)>;
[[nodiscard]] int dast_map_result_ids(TeraScanGraph* graph, const DastInfoListMapping& map);

// The base as sessions and the rest of the record layer use it. The recall, counting,
// detection, level-view, deletion-set and instant-update slots are added by their modules
// behind the description slots below.
// Nothing throws but allocation; failures come back by value.
class DastBaseRecall : public DastExtensionInterface {
 public:
  DastBaseRecall() = default;
  virtual ~DastBaseRecall() = default;
  DastBaseRecall(const DastBaseRecall&) = delete;
  DastBaseRecall& operator=(const DastBaseRecall&) = delete;

  // The pattern of the level this base shows; 0 for a full base.
  virtual uint64_t get_abstraction() const = 0;
  // Mask of the interval fields.
  virtual uint64_t get_all_abstraction() const = 0;
  virtual const char* get_base_name() const = 0;
  virtual const char* get_encoding() const = 0;
  virtual int get_num_abstractions() const = 0;
  virtual int get_num_detectors() const = 0;
  virtual int get_num_fields() const = 0;
  virtual int get_num_hierarchies() const = 0;
  // Record counts hold record 0, the empty record every base reserves and no input line
  // fills: a base built from n lines counts n + 1 records, a fresh base 1. Real records are
  // 1 .. count - 1.
  // The stored number of records.
  virtual unsigned int get_num_orig_records() const = 0;
  // With instant update on, the highest record id plus 1; else the stored number.
  virtual unsigned int get_num_records() const = 0;
  // True when the encoding is exactly "utf-8".
  virtual bool is_utf() const = 0;
  // `n` equal ranges of the records: out[0] = 0, out[i] = i * records / n, out[n] = records
  // (n + 1 values). n; -1 for n below 1.
  [[nodiscard]] virtual int get_record_ranges(int n, unsigned int* out) const = 0;
  // Union of the detectors' field masks.
  virtual uint64_t get_detector_mask() const = 0;
  // Index of the first field named exactly `name`; -1 for none or null.
  [[nodiscard]] virtual int get_field_index(const char* name) const = 0;
  // The field's number of all base ids; -1 for a bad index.
  [[nodiscard]] virtual int get_field_num_unique(int field) const = 0;
  // The field's type bits; 32 for a negative index, -1 for one past the end.
  [[nodiscard]] virtual int get_field_type(int field) const = 0;
  // The pattern of level `level`; 0 for a bad level.
  virtual uint64_t get_abstraction(int level) const = 0;
  // Null for a full base.
  [[nodiscard]] virtual const DastContextMap* get_context_map() const = 0;
  // Null for a bad index.
  [[nodiscard]] virtual DastBaseFieldRecall* get_field(int field) const = 0;
  virtual long long get_to_block_id() const = 0;
  // True when an instant base extension exists.
  virtual bool has_instant_loaded() const = 0;
  virtual bool get_instant_enabled() const = 0;
  // A record set mapped up to the level this base shows, or down from it, in `arena`; null
  // for a base without level map.
  [[nodiscard]] virtual DastInfoList* abstract_context(const DastInfoList& set,
                                                       AceAttach* arena) const = 0;
  virtual DastInfoList* unabstract_context(const DastInfoList& set, AceAttach* arena) const = 0;
  // The view of the level given by the fields of `pattern`, kept and owned by the base; null
  // for 0 and for a pattern the levels and interval fields do not cover.
  [[nodiscard]] virtual DastBaseRecall* make_abstract_copy(uint64_t pattern) = 0;

  // --- recall over the fields (dast_base_recall.cpp) ------------------------------------------
  // Every view answers these; the bodies here refuse (-1, null or 0) for views that cannot.
  // Every field's string of `record` (alias display ALL) into `strings`, its length into
  // `lengths` (left unset for a null string); the number of fields.
  [[nodiscard]] virtual int get_line(uint32_t record, int* lengths, const char** strings,
                                     AceAttach* arena) const;
  // One field's string of `record` into `*out`: 0, -1 for a bad field index.
  [[nodiscard]] virtual int get_single_field(int field, uint32_t record, const char** out,
                                             AceAttach* arena) const;
  // Sorts `records` in place by `n` keys (field index, mode: 0x1 descending, 0xE the
  // abstraction sort mode; index -2 skipped), the first key that differs deciding. Stable:
  // records that tie on every key keep their order. `sorters` (may be null) gives one context
  // sorter per key. 0; -1 (nothing sorted) for n < 1, a bad index or a field that cannot sort.
  [[nodiscard]] virtual int sort_records(int n, const int* fields, const int* modes,
                                         uint32_t* records, int m, ContextSorter** sorters,
                                         AceReporter* rep) const;
  // Counts `n` fields over the context at once: a field's counts are those of the records
  // that pass every other field's selection (`queries[i]` limits, else the query of
  // `results[i]`). The candidates go to `results[i]` (count as info, text the value), in
  // ascending or descending value order; `skip_empty` leaves out values without text. 0, -1
  // for bad arguments.
  [[nodiscard]] virtual int cross_count(int n, const int* fields, const char* const* queries,
                                        TeraResult** results, DastInfoListCache* context,
                                        const bool* ascending, bool skip_empty) const;
  // Facets, de-duplication and widening of the context through one field (see dast_count.h);
  // -1 for a bad field index.
  virtual int count_context(int field, TeraResult* result, DastInfoListCache* context,
                            DastOptions::Call mode, int group, int disable_blank, int dedup_aliases,
                            int equidistant, int collapse, int enforce_groups, int remove_empty,
                            const char* text, int related_action, int related_field,
                            AceReporter* rep) const;
  [[nodiscard]] virtual int dedup_context(int field, TeraResult* result,
                                          DastInfoListCache* context) const;
  [[nodiscard]] virtual int widen_context(int field, TeraResult* result, DastInfoListCache* context,
                                          int option, AceReporter* rep) const;
  // Every candidate's records of `graph` mapped up to the level this base shows, or down from
  // it, in place (nothing without level map). 0, -1 when a candidate's ids cannot be mapped
  // (that candidate keeps its ids).
  [[nodiscard]] virtual int abstract_result(TeraScanGraph* graph) const;
  virtual int unabstract_result(TeraScanGraph* graph) const;
  // The field's query of `query`, the caller's through the handle; empty for a bad index.
  [[nodiscard]] virtual TeraQueryRef eval_field(int field, const char* query,
                                                DastOptions::Call call, int force_exact,
                                                AceReporter* rep) const;
  // The entries of the exact value `text` through `*ids`: their number, 0 for none, a bad
  // index or a null or empty text.
  [[nodiscard]] virtual int get_exact(int field, const char* text, const uint32_t** ids,
                                      AceAttach* arena, AceReporter* rep) const;
  // Bytes of the instant-update memory in use and still free; 0 without instant update.
  virtual uint64_t get_instant_memory_usage() const;
  virtual uint64_t get_instant_free_memory() const;

  // Drops one reference: deletes the object when the count was 1 or less; the new count.
  int destroy();
  // A holder takes one reference.
  void retain() { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  int ref_count() const { return ref_count_.load(std::memory_order_relaxed); }

 private:
  // Session templates holding the base are cloned and destroyed on several threads.
  std::atomic<int> ref_count_{1};
};

// Throws: save passes on what writing throws; the rest fails by value.
class DastBase : public DastBaseRecall, public virtual AceWrap {
 public:
  static constexpr int kMaxFields = 64;
  // Abstraction levels a base is made with at most; a larger count is refused (none made).
  static constexpr int kMaxLevels = 4096;
  static constexpr int kMaxDetectors = 64;
  static constexpr int kMaxIdFields = 64;
  // Detector types of `assign_detector`.
  static constexpr int kIndexDetector = 1;
  static constexpr int kRegexpDetector = 2;
  static constexpr int kGeoDetector = 3;
  // `flags`: a record that instant update adds deletes its older copy.
  static constexpr int kImplicitDelete = 0x1;
  static constexpr const char* kAssignFailure = "Field %d, %s with %s cannot be assigned!\n%s\n";

  // An empty base, as `read` wants it.
  DastBase();
  // One empty field per name (null leaves it unnamed; a name that cannot stand in a file name
  // is refused with a warning and leaves the field unnamed), every field level -1 and rank 0,
  // one empty interval list per level (a count beyond kMaxLevels is refused and makes none).
  DastBase(int num_fields, const char* const* names, const char* session, const char* filename,
           const char* access_dir, const char* encoding, int presort, int sort_level,
           const char* version, int num_levels, int num_hierarchies);
  // A description copy for level views: texts, counts, flags, configuration string; no fields,
  // detectors, levels or masks.
  explicit DastBase(const DastBase* other);
  ~DastBase() override;

  // --- configuration ------------------------------------------------------------------------
  // The type text "<featureset>|<interval>|<indexing>|<storage>" (any case) as type bits; -1
  // with the reason in `message` (may be null).
  [[nodiscard]] static int gen_storage_type(const char* text, const char** message);
  // Opens the alias files given (not empty) and continues as `assign_reader`; -1 for a file
  // that cannot be opened.
  [[nodiscard]] int assign(const char* field, const char* type, unsigned int partial_freq,
                           const char* collation, const char* global_alias_file,
                           const char* anti_alias_file, const char* gen_type, const char* gen_name,
                           const char* gen_options, const char* configure_cmd,
                           const char* generate_cmd, int level, AceReporter* rep, bool index_empty);
  // The field's type, partial frequency, collation, alias readers, alias generator and level.
  // -1 for an unknown field; -1 after kAssignFailure on `rep` for a bad type text.
  [[nodiscard]] int assign_reader(const char* field, const char* type, unsigned int partial_freq,
                                  const char* collation,
                                  std::unique_ptr<TeraAliasReader> global_alias,
                                  std::unique_ptr<TeraAliasReader> anti_alias, const char* gen_type,
                                  const char* gen_name, const char* gen_options,
                                  const char* configure_cmd, const char* generate_cmd, int level,
                                  AceReporter* rep, bool index_empty);
  // Appends a detector over `count` fields. An INDEX detector marks its fields as indexed and
  // takes their word lists in the access directory, affixes and initials flags (`prefixes`,
  // `suffixes`, `initials` may be null); other types name the fields as a pattern. -1, nothing
  // changed, beyond 64 detectors, for a name that cannot stand in a file name or is taken, an
  // unknown type, a count outside 1..64 or an INDEX field the base does not have.
  [[nodiscard]] int assign_detector(const char* name, int type, const char* extra_file, int count,
                                    const char* const* field_names, uint64_t eval_fields,
                                    const char* const* prefixes, const char* const* suffixes,
                                    bool no_field_data, const int* initials);
  // Both lists at most 64 long, secondary fields only with primary ones, every index naming a
  // field: 0. Otherwise -1 and the lists stay.
  [[nodiscard]] int set_index_fields(const int* primary, int num_primary, const int* secondary,
                                     int num_secondary);
  // The fields of level `level`: their bits form its pattern and their hierarchy ranks rise to
  // (hierarchies - level). 0 without effect for a level out of range or no names; -1 after the
  // event "Unknown Field '%s' in abstractions configuration" for an unknown name.
  [[nodiscard]] int add_abstract(int level, int count, const char* const* names);
  // Null or "" clears it.
  void set_session(const char* session);
  void set_base_name(const char* name);
  void set_filename(const char* filename);
  int set_implicit_delete(bool on);
  // Sets or clears LATE_LINK; the index, -1 for a bad one.
  [[nodiscard]] int set_latelink_field(int field, bool on);
  // LATE_LINK as 0 or 1; -1 for a bad index.
  [[nodiscard]] int get_latelink_field(int field) const;

  // --- build side ---------------------------------------------------------------------------
  void set_num_records(unsigned int n) { desc_.num_records = n; }
  void set_sort_level(int level) { desc_.sort_level = level; }
  void set_to_block_id(long long id) { desc_.to_block_id = id; }
  // The interval list of level `level` for the build to fill; null for a bad level.
  [[nodiscard]] DastInterval* get_level(int level) const;
  // Fields of `mask` use `map` (one reference taken) as their shared interval map. -1 for a
  // mask naming no field or a field that has an info map already.
  [[nodiscard]] int set_shared_interval(uint64_t mask, DastInfoMap* map);
  DastBaseField* get_base_field(int field) const;

  // --- the build (dast_base_build.cpp) -------------------------------------------------------
  // Builds the configured base from a build data file (every line a record, no header): with
  // a sort level above 0 and an OPTIMIZED field presorted, else as `make_sorted`. `copy_file`
  // receives the presorted lines. 0, -1 on failure (nothing left that looks finished);
  // the statistics pass throws AceException for a short line or a missing sort field.
  [[nodiscard]] int make(const char* data_file, const char* sort_level, const char* copy_file,
                         const char* output, const char* cache_dir, AceReporter* rep);
  // Builds from files already in the wanted order, read one after the other.
  [[nodiscard]] int make_sorted(const char* const* files, int n, const char* output,
                                const char* cache_dir, AceReporter* rep);
  // Statistics and presort only: the data file's lines in presorted order into `output`.
  [[nodiscard]] int sort(const char* data_file, const char* sort_level, const char* output,
                         AceReporter* rep);
  // Distributes the lines over `n` part files "<stem without extension>.%03d.split" so that
  // lines of one presort key share a part.
  [[nodiscard]] int split(const char* data_file, const char* stem, int n, AceReporter* rep);
  // The statistics pass over `iter`; the base's record count, -1 on failure. `threads` above
  // 0 replaces the build worker threads setting for this pass (here and below), so that one
  // build can run with fewer threads without changing the setting other builds read.
  long long build_stats(RecordIterator* iter, DastBaseStats* stats, DastBaseEntryStats* entry,
                        const char* cache_dir, AceReporter* rep, long long count, uint64_t ignore,
                        int threads = 0);
  // Prepares every field outside `ignore` from its statistics, on worker threads where
  // allowed. 0, -1 when a field failed (every thread joined).
  [[nodiscard]] int compile_stats(DastBaseStats* stats, DastBaseEntryStats* entry, uint64_t ignore,
                                  const char* cache_dir, AceReporter* rep, int threads = 0);
  // Fields outside `ignore` whose statistics may be compiled on worker threads.
  uint64_t check_parallel_stats(uint64_t ignore, AceReporter* rep) const;
  [[nodiscard]] int write_sorted(const char* path, RecordIterator* iter, AceReporter* rep);
  // Enters every record of `iter` into the fields (in parallel with more than one build worker
  // thread). 0, -1 on failure.
  [[nodiscard]] int enter_records(DastBaseEntryStats* entry, FieldWriter* writers,
                                  RecordIterator* iter, uint64_t ignore, AceReporter* rep,
                                  int threads = 0);
  // The single-thread form: the next record id after the last one entered, -1 on failure.
  long long enter_records_single(DastBaseEntryStats* entry, FieldWriter* writers,
                                 RecordIterator* iter, uint64_t ignore, AceReporter* rep);
  // One record (split in place at TAB): 0, -1 for a wrong number of fields or a failing field.
  [[nodiscard]] int enter_record(DastBaseEntryStats* entry, uint32_t id, char* line,
                                 FieldWriter* writers, uint64_t ignore, AceReporter* rep);
  [[nodiscard]] int make_abstract_intervals(DastBaseEntryStats* entry);
  [[nodiscard]] int make_freq_alias(DastBaseEntryStats* entry, AceReporter* rep);
  [[nodiscard]] int make_fields(FieldWriter* writers, DastBaseEntryStats* entry, AceReporter* rep,
                                uint64_t ignore);
  bool has_interval_fields() const;
  // After a failed build: the fields' data and the levels' intervals go, the record count is 1;
  // the configuration stays.
  void drop_build_data();
  // Access structures of fields and detectors. A field whose method gives no primary access
  // (-2: GEOMETRIC, PREMISE) loses SCANNABLE in both, so its values are scored, not scanned;
  // `make_all_access` reports it and goes on.
  [[nodiscard]] int make_access(int field, AceReporter* rep);
  [[nodiscard]] int make_all_access(AceReporter* rep);
  int dump_access(int field, const char* path, AceReporter* rep);
  [[nodiscard]] int load_field_access(const char* field, const char* path, int mode,
                                      AceReporter* rep);
  int del_access(int field);
  [[nodiscard]] int make_detector(int index, AceReporter* rep);
  int load_detector(int index, const char* path, int mode, AceReporter* rep);
  [[nodiscard]] int load_detector_access(const char* name, const char* path, int mode,
                                         AceReporter* rep);
  int dump_detector(int index, const char* path, AceReporter* rep);
  int del_detector(int index);

  // --- deletion sets (dast_delset.cpp) ---------------------------------------------------------
  // Resolves the text set `file` by the named id fields into "<file>.bin": 0; -1 (a warning
  // event) without primary fields, -2 for an unknown primary field, -3 for an unknown secondary
  // one, -4 when the text cannot be read or the binary set cannot be written (none is left).
  [[nodiscard]] int compile_delset(const char* file, int num_primary, const char* const* primary,
                                   int num_secondary, const char* const* secondary,
                                   AceReporter* rep);
  // The binary set `file` as single ids in `arena`; null (reported) for a missing file or one
  // that is no binary set of this base.
  [[nodiscard]] DastInfoList* load_delset(const char* file, AceAttach* arena,
                                          AceReporter* rep = nullptr) const;
  // The records of one deletion line: `values` holds the primary values, then the secondary
  // ones. Their number into `*ids` (in `arena`), 0 for none, negative when a lookup fails.
  [[nodiscard]] int get_record_ids(const char* const* values, int num_primary, const int* primary,
                                   int num_secondary, const int* secondary, uint32_t** ids,
                                   AceAttach* arena, AceReporter* rep) const;
  // The field's records whose value is `value`; negative for a bad field or a failed lookup.
  [[nodiscard]] int get_records_by_id(int field, const char* value, uint32_t** ids,
                                      AceAttach* arena, AceReporter* rep) const;
  // The records one deletion line of instant update names (`values` by field position): those
  // of every primary id field's value (records added by instant update included), narrowed to
  // empty strings in the primary fields without value and to the secondary fields' values under
  // their collations. Their number into `*ids` (in `arena`), 0 for none, -1 on a failed lookup.
  [[nodiscard]] int get_del_ids(const char* const* values, uint32_t** ids, AceAttach* arena,
                                AceReporter* rep) const;

  // --- multi-table build (dast_multi_table.cpp; see dast_multi_table.h) -----------------------
  // Builds the configured base from a master file, a relation file and an optional slave file
  // into one record per relation line. Field layout: master fields 0 .. num_master - 1 (the
  // last is the master id field), relation fields from num_master - 1 (its master id column)
  // to num_master + num_relation - 2 (its slave id column, which is also the first slave field
  // at `slave_offset`), then the slave fields. The slave part runs when both `slave_id_field`
  // and `slave_file` are given and not empty. 0, or -1 (reported); every path ends with the
  // full field view.
  [[nodiscard]] int make_multi_table(const char* master_id_field, int num_master,
                                     const char* relation_file, int num_relation,
                                     const char* slave_id_field, const char* slave_file,
                                     int slave_offset, const char* master_file,
                                     const char* sort_level, const char* outfiles,
                                     const char* cache_dir, AceReporter* rep);
  // The texts of fields group_start .. group_start + group_size - 1 of the first record whose
  // field group_start + id_field has `value` and that is not among the `num_excluded` ids of
  // `excluded` (any order); "" for a field without text. Null for none, all excluded or a bad
  // field range.
  [[nodiscard]] const char** get_subentry_by_id(int id_field, const char* value, int group_start,
                                                int group_size, const uint32_t* excluded,
                                                int num_excluded, AceAttach* arena,
                                                AceReporter* rep) const;
  // One row of the group's texts per record whose `field` has `value`, less the excluded ones,
  // with the record ids, in ascending record order. The number of rows; 0 with both outputs
  // null for none; -1 for a bad field range or a failed lookup.
  [[nodiscard]] int get_affected_relations(int field, const char* value, int group_start,
                                           int group_size, const char**** rows, uint32_t** ids,
                                           const uint32_t* excluded, int num_excluded,
                                           AceAttach* arena, AceReporter* rep) const;
  // The first record matching `values` in the `n` id fields group_start + offsets[i]; 0 for
  // none, -1 for bad arguments or a failed lookup.
  long long get_unrolled_record_id(int group_start, const char* const* values, int n,
                                   const int* offsets, AceReporter* rep) const;
  struct JoinConfig;
  // While it lives, the base shows only fields [first, first + count): their fields, levels
  // and ranks, as positions from 0. The full view comes back when it ends, on every path.
  class FieldView {
   public:
    FieldView(DastBase* base, int first, int count);
    ~FieldView();
    FieldView(const FieldView&) = delete;
    FieldView& operator=(const FieldView&) = delete;

   private:
    DastBase* base_;
    int first_;
    std::vector<std::unique_ptr<DastBaseField>> all_;
    std::vector<int> levels_, ranks_;
  };
  // The multi-table steps (`threads`: build worker threads for the part, 0 for the setting).
  // `slave_ids` (may be null) receives every relation record's slave id, by record id.
  [[nodiscard]] int add_relation_table(const JoinConfig& join, DastInterval* intervals,
                                       const char* copy_path, const char* cache_dir, int threads,
                                       std::vector<std::string>* slave_ids, AceReporter* rep);
  [[nodiscard]] int expand_intervals(DastInfoMap* map, AceReporter* rep);
  // The parts of `make_multi_table` in order, under their views.
  [[nodiscard]] int join_tables(const JoinConfig& join, const char* slave_file,
                                const char* master_file, const char* sort_level,
                                const char* outfiles, const char* cache_dir, AceReporter* rep);
  [[nodiscard]] int make_slave(const JoinConfig& join, const char* copy_path, const char* outfiles,
                               const char* cache_dir, RecordIterator* iter, long long records,
                               int threads, AceReporter* rep);

  // --- detection (dast_multi_detect.cpp) -------------------------------------------------------
  // Every detector over the requested fields, their per-field graphs merged; null without
  // detectors or when a detector fails. `initials` (may be null) gets the fields that received
  // initial candidates.
  [[nodiscard]] virtual TeraScanGraph* detector_detect(const char* query, uint64_t fields,
                                                       DastOptions::Call call, uint64_t* initials,
                                                       AceReporter* rep) const;
  // One detector's graph with per-field edges; null when its lookup fails.
  [[nodiscard]] TeraScanGraph* detector_resolve(int detector, const char* query, uint64_t fields,
                                                DastOptions::Call call, uint64_t* initials,
                                                AceReporter* rep) const;
  // The field's own detection; null for a field a detector covers.
  virtual TeraScanGraph* field_detect(int field, const char* query, DastOptions::Call call,
                                      AceReporter* rep) const;
  // The field's single-word detection; null unless it is scannable with data loaded.
  [[nodiscard]] virtual TeraScanGraph* single_detect(int field, const char* query,
                                                     DastOptions::Call call,
                                                     AceReporter* rep) const;

  // --- methods and detectors ----------------------------------------------------------------
  // Hands `method` to the field; its index, or -1 for an unknown field or a refused method
  // (the method stays the caller's then).
  [[nodiscard]] int configure_field(const char* field, DastBaseMethod* method);
  [[nodiscard]] int access(int field, DastBaseMethod* method);
  // The implementation (owned) of detector `index`; -1 for a bad index or no implementation
  // (which stays the caller's).
  [[nodiscard]] int configure_detector(int index, DastDetectorInterface* impl);
  [[nodiscard]] int reconfigure_field(int field, const DastBaseMethod* method);
  [[nodiscard]] int reconfigure_detector(int index, const DastDetector* detector);
  // Every field's method and every detector take the settings of `other`'s; the results ORed,
  // every step run even after a failure.
  [[nodiscard]] int reconfigure(const DastBase* other);
  DastBaseMethod* get_method(int field) const;
  [[nodiscard]] DastDetector* get_detector(int index) const;
  // -1 for none or null.
  [[nodiscard]] int get_detector_index(const char* name) const;
  const char* get_field_name(int field) const;
  // The field's string of `base_id` (instant ids included), as the field shows it; null for a
  // bad index or an id without string.
  [[nodiscard]] const char* get_field_string(int field, uint32_t base_id, AceAttach* arena) const;
  // The field's word-list file in the access directory when the field has an index, else "";
  // null for a bad index.
  [[nodiscard]] const char* get_field_tera_name(int field, AceAttach* arena) const;
  // "<access dir>/<detector name>.det.bin" ("<name>.det.bin" without access directory); null
  // for a bad index.
  [[nodiscard]] const char* get_detector_bin_name(int index, AceAttach* arena) const;
  // The detector's field mask; 0 for a bad index.
  uint64_t get_detector_mask(int index) const;
  int compare_collation(int field, const char* a, const char* b) const;
  // "FILENAMES", "RECORDS" and every field's lines.
  void print(AceReporter* rep) const;
  // "9-<fields>-<name>-<type>-...-<session>-<encoding>-<presort>-<sort level>-", computed
  // after a read or on demand; in `arena`.
  const char* config_string(AceAttach* arena) const;
  const char* config_digest() const { return digest_.c_str(); }
  const char* kept_config_string() const { return config_.c_str(); }

  // --- description --------------------------------------------------------------------------
  const char* get_filename() const { return desc_.filename.c_str(); }
  const char* get_access_dir() const { return desc_.access_dir.c_str(); }
  // Null when empty.
  [[nodiscard]] const char* get_session() const;
  const char* get_version() const { return desc_.version.c_str(); }
  int get_presort() const { return desc_.presort; }
  int get_sort_level() const { return desc_.sort_level; }
  int get_flags() const { return desc_.flags; }
  bool is_mapped() const { return mapped_ != 0; }
  int get_field_level(int field) const;
  int get_field_rank(int field) const;
  uint64_t get_shared_interval_mask() const { return desc_.shared_mask; }
  const DastInfoMap* get_shared_interval() const { return shared_map_; }
  int get_num_primary() const { return static_cast<int>(desc_.primary.size()); }
  int get_num_secondary() const { return static_cast<int>(desc_.secondary.size()); }
  const int* get_primary() const { return desc_.primary.data(); }
  const int* get_secondary() const { return desc_.secondary.data(); }

  // --- DastBaseRecall -----------------------------------------------------------------------
  uint64_t get_abstraction() const override { return 0; }
  uint64_t get_all_abstraction() const override;
  const char* get_base_name() const override { return desc_.base_name.c_str(); }
  const char* get_encoding() const override { return desc_.encoding.c_str(); }
  int get_num_abstractions() const override { return static_cast<int>(levels_.size()); }
  int get_num_detectors() const override { return static_cast<int>(detectors_.size()); }
  int get_num_fields() const override { return static_cast<int>(fields_.size()); }
  int get_num_hierarchies() const override { return desc_.num_hierarchies; }
  unsigned int get_num_orig_records() const override { return desc_.num_records; }
  unsigned int get_num_records() const override;
  bool is_utf() const override { return desc_.encoding == "utf-8"; }
  [[nodiscard]] int get_record_ranges(int n, unsigned int* out) const override;
  uint64_t get_detector_mask() const override { return detector_mask_; }
  [[nodiscard]] int get_field_index(const char* name) const override;
  // get_field_index for a name a caller gave: an unknown one is refused with the fields' names.
  [[nodiscard]] int field_index_or_refuse(const char* name) const;
  [[nodiscard]] int get_field_num_unique(int field) const override;
  [[nodiscard]] int get_field_type(int field) const override;
  uint64_t get_abstraction(int level) const override;
  [[nodiscard]] const DastContextMap* get_context_map() const override { return nullptr; }
  [[nodiscard]] DastBaseFieldRecall* get_field(int field) const override;
  long long get_to_block_id() const override { return desc_.to_block_id; }
  bool has_instant_loaded() const override;
  bool get_instant_enabled() const override;

  [[nodiscard]] DastInfoList* abstract_context(const DastInfoList& set,
                                               AceAttach* arena) const override;
  DastInfoList* unabstract_context(const DastInfoList& set, AceAttach* arena) const override;
  [[nodiscard]] DastBaseRecall* make_abstract_copy(uint64_t pattern) override;
  // The groups of the fields of `mask` as a new list: a copy sharing the boundaries of the level
  // or interval field of exactly that mask (valid while the base keeps its levels and fields),
  // else the union of the levels and interval fields inside the mask; null when they leave a
  // bit of the mask uncovered.
  [[nodiscard]] DastInterval* get_abstr_interval(uint64_t mask) const;

  // Recall over the fields (dast_base_recall.cpp); see DastBaseRecall.
  [[nodiscard]] int get_line(uint32_t record, int* lengths, const char** strings,
                             AceAttach* arena) const override;
  [[nodiscard]] int get_single_field(int field, uint32_t record, const char** out,
                                     AceAttach* arena) const override;
  [[nodiscard]] int sort_records(int n, const int* fields, const int* modes, uint32_t* records,
                                 int m, ContextSorter** sorters, AceReporter* rep) const override;
  [[nodiscard]] int cross_count(int n, const int* fields, const char* const* queries,
                                TeraResult** results, DastInfoListCache* context,
                                const bool* ascending, bool skip_empty) const override;
  int count_context(int field, TeraResult* result, DastInfoListCache* context,
                    DastOptions::Call mode, int group, int disable_blank, int dedup_aliases,
                    int equidistant, int collapse, int enforce_groups, int remove_empty,
                    const char* text, int related_action, int related_field,
                    AceReporter* rep) const override;
  [[nodiscard]] int dedup_context(int field, TeraResult* result,
                                  DastInfoListCache* context) const override;
  [[nodiscard]] int widen_context(int field, TeraResult* result, DastInfoListCache* context,
                                  int option, AceReporter* rep) const override;
  [[nodiscard]] int abstract_result(TeraScanGraph* graph) const override;
  int unabstract_result(TeraScanGraph* graph) const override;
  [[nodiscard]] TeraQueryRef eval_field(int field, const char* query, DastOptions::Call call,
                                        int force_exact, AceReporter* rep) const override;
  [[nodiscard]] int get_exact(int field, const char* text, const uint32_t** ids, AceAttach* arena,
                              AceReporter* rep) const override;
  uint64_t get_instant_memory_usage() const override;
  uint64_t get_instant_free_memory() const override;

  // --- instant update (dast_instant_update.cpp; see dast_instant_update.h) ------------------
  // Opens or creates the file map of `path` (chunk files "<path>#<k>.pls") and enables instant
  // update; 0 or a negative value. A base that has a map only enables it again.
  [[nodiscard]] int load_instant_extension(const char* path, bool deletions_only, AceReporter* rep);
  // Null until the extension was loaded.
  [[nodiscard]] DastInstantUpdate* instant() const { return instant_.get(); }
  bool is_instant_active() const { return instant_ != nullptr; }
  int apply_instant_diff(const char* const* strings, long long block, AceReporter* rep);
  int apply_instant_diff_snapshotted(const char* const* strings, long long block, AceReporter* rep);
  int create_and_publish_snapshot();
  Snapshot* get_instant_snapshot();
  Snapshot* incr_instant_snapshot_ref_count(Snapshot* snapshot);
  void decr_instant_snapshot_ref_count(Snapshot* snapshot);
  int activate_instant_snapshot(bool enabled, Snapshot* snapshot, long long block);
  int apply_instant_range(Snapshot* snapshot, long long block);
  int set_open_snapshot_environment();
  DastInfoList make_instant_delset(AceAttach* arena);
  long long transfer_instant_records(DastBase* other, long long block, AceReporter* rep);
  bool is_instant_valid();
  bool is_instant_new() const;
  void clear_instant_new();

  // The field's info map; null for a bad index.
  [[nodiscard]] virtual DastInfoMap* get_info_map(int field) const;
  [[nodiscard]] int save(AceFile* file) const override;
  // The block "BASE6"; 0, or -1 with the base as configured (see above).
  [[nodiscard]] int read(AceFile* file) override;
  // Sessions, templates and combined bases that hold the base point into its fields' data,
  // id maps, access structures and methods from one call to the next. Every call that replaces
  // those (a read or build, an access structure or detector made, loaded or deleted, a field's
  // type, method or level) is refused while anything but its caller holds the base: its failure
  // value, the reason kept through ace_refuse, nothing changed. True when `call` is refused.
  [[nodiscard]] bool replace_refused(const char* call) const override;
  // Releases what reads made: the fields' and detectors' data, levels, shared map, cached
  // level views; the record count back to 1.
  void clean();

 protected:
  // For level views: their own fields, which borrow the parts of the base's fields and must go
  // before the base's destructor cleans what it holds.
  void adopt_field(std::unique_ptr<DastBaseField> field);
  void drop_fields();

 private:
  // The values of the base's own part of the block, kept apart so that a failed read can put
  // back those of the configuration.
  struct Description {
    std::string base_name, filename, access_dir, session, encoding, version;
    int flags = kImplicitDelete;
    int presort = 0;
    int sort_level = 0;
    unsigned int num_records = 1;
    int num_hierarchies = 0;
    std::vector<uint64_t> patterns;  // one per level
    std::vector<int> field_levels;   // one per field
    std::vector<int> field_ranks;
    std::vector<int> primary, secondary;
    uint64_t shared_mask = 0;
    long long to_block_id = 0;
  };
  // What a failed read gives back to a field the configuration made.
  struct FieldSetting {
    std::string name;
    uint32_t type = 0;
    unsigned int partial_freq = 0;
    std::string collation;
  };

  [[nodiscard]] int read_block(AceFile* file);
  // The build of `make_sorted` and the presorted `make` after their statistics.
  [[nodiscard]] int finish_build(DastBaseEntryStats* entry, RecordIterator* iter, AceReporter* rep);
  [[nodiscard]] int read_levels(AceFile* file, int num_fields);
  [[nodiscard]] int read_id_fields(AceFile* file, std::vector<int>* ids, int num_fields);
  [[nodiscard]] int save_levels(AceFile* file) const;
  // Back to the configuration after a failed read.
  void restore_configuration();
  // Drops the fields and detectors an earlier read made.
  void drop_read_parts();
  void release_shared_map();
  void compute_config();
  bool valid_field(int field) const { return field >= 0 && field < get_num_fields(); }

  std::string config_;
  std::string digest_;
  Description desc_;
  Description configured_;
  std::vector<FieldSetting> field_settings_;
  // Set once a read has replaced the configured description.
  bool read_made_ = false;
  uint8_t mapped_ = 0;
  std::vector<std::unique_ptr<DastBaseField>> fields_;
  int own_fields_ = 0;  // fields the constructor made, in front
  std::vector<std::unique_ptr<DastDetector>> detectors_;
  int own_detectors_ = 0;         // detectors `assign_detector` made, in front
  uint64_t index_detectors_ = 0;  // bit j: detector j is an INDEX detector
  uint64_t detector_mask_ = 0;
  DastInfoMap* shared_map_ = nullptr;  // one reference held
  std::vector<std::unique_ptr<DastInterval>> levels_;
  // Level views by pattern, one reference held each.
  std::map<uint64_t, DastBaseRecall*> abstract_copies_;
  // Last, so that it goes before the fields whose extensions it drops.
  std::unique_ptr<DastInstantUpdate> instant_;
};
