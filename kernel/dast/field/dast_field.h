#pragma once
// A base field: one column of a record base. It owns the field's matching method, which indexes
// the field's distinct strings (base ids), and the maps that lead from base ids to the field's
// entries and from entries to records, with the field's alias maps, its string storage and its
// info map. Saved inside the base file as the block "BFLD1"; the method's index is kept apart
// in the field's access file, written by `dump_method` and loaded by `load_method`.
//
// Three id spaces meet here: record ids (from 1), entry ids (the record id itself, or, for an
// interval field, the number of a run of records with the same string) and base ids (the
// method's ids of the distinct strings and alias strings; 0 is the empty string).
//
//   DastBaseField field;
//   field.set_name("city");
//   field.reconfigure(MagicConstructor<DastBaseMethod>::create("testedit"));
//   ... built by the base build, or field.read(file) ...
//   field.load_method("dir/city.tera", AceWrap::kMap, reporter);
//
// Parts shared with a level view (the copy constructor) are held by shared pointers, so a copy
// and its original may be destroyed in any order. Read-only use of a loaded field may run on
// several threads; configuration, build and `load_method` run on one.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dast/alias/dast_alias_gen.h"
#include "kernel/dast/field/dast_build_stats.h"
#include "kernel/dast/field/dast_field_build.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dast/records/dast_quality_cache.h"

class AceAttach;
class AceBits;
class AceFile;
class AceFlags;
class AceIdMap;
class AceReporter;
class DastDetector;
class DastFlexCache;
class DastInfoMap;
class DastInstantFieldExt;
struct AceInstantSortCursor;
class DastQualityCache;
class TeraQuery;
class DastStringStorage;
class TeraAliasReader;
// Sort keys.
class AceCompareFunction;
class ContextSorter;
class CountIterator;
class DastContextMap;
struct AbstractionsMapping;
struct DastSortKey;
class TeraCand;
class TeraResult;
class TeraScanGraph;
// Field lookups.
class DastInfoIterator;
class DastInfoListCache;
class HitList;
class TeraQualSet;
struct DastInfoList;
struct LimitStruct;
struct LimitsContainer;

// The type bits of a field (its type word), set when the base assigns the field's settings and
// during the build.
enum DastFieldFlags : uint32_t {
  OPTIMIZED = 0x1,           // with INTERVAL; the build presorts by these fields
  NUMERIC = 0x2,             // numeric string storage
  SCANNABLE = 0x4,           // FULL or PARTIAL indexing: the field can be scanned
  IN_INDEX_STORAGE = 0x8,    // strings are kept in the method's index
  PARTIAL = 0x10,            // partial indexing (advanced fields only)
  NOT_AT_ALL = 0x20,         // no string storage
  ADVANCED = 0x40,           // distinct strings are base ids, reached through entry-to-base
  BASIC = 0x80,              // entries are base ids, aliases follow them
  ORIGINAL = 0x100,          // original string storage (a string table)
  INTERVAL = 0x200,          // runs of equal strings form entries
  EMPTY_INDEXED = 0x400,     // the empty string is indexed
  HAS_INDEX = 0x10000,       // the field has a method index and writes a word list
  MULTI_BASE_IDS = 0x20000,  // an entry may have several base ids
  LATE_LINK = 0x40000,
  HAS_DATA = 0x200000,          // a non-empty string was entered
  FOREIGN_INFO_MAP = 0x400000,  // the info map is shared and not saved with the field
};

// The field as sessions, detectors and the base's views use it.
// Nothing throws but allocation; failures come back by value.
class DastBaseFieldRecall : public DastExtensionInterface {
 public:
  virtual unsigned int get_num_entry_ids() const = 0;
  virtual unsigned int get_num_base_ids() const = 0;
  virtual unsigned int get_all_base_ids() const = 0;
  virtual const TeraMap* get_method_map() const = 0;
  virtual const char* get_method_name() const = 0;
  virtual bool is_alias_cand(uint32_t base_id) const = 0;
  virtual const char* get_name() const = 0;
  virtual uint32_t get_type() const = 0;
  virtual bool has_array_reeval() const = 0;
  virtual bool has_intervals() const = 0;
  virtual bool has_data_loaded() const = 0;
  virtual bool is_basic() const = 0;
  virtual bool has_in_index_storage() const = 0;
  virtual bool is_numeric() const = 0;
  virtual int get_cand_record_offset() const = 0;
  virtual int is_parallelizable() const = 0;
  [[nodiscard]] virtual TeraCand* get_empty_candidate(AceAttach* arena) const = 0;
  [[nodiscard]] virtual int scan_empty_string(int quality, TeraResult* result,
                                              const char* text) const = 0;
  virtual bool has_global_aliases() const = 0;
  virtual int get_global_aliases(uint32_t base_id, const uint32_t** pairs) const = 0;
  [[nodiscard]] virtual TeraCand* get_initial_candidate(const char* text, const char* query,
                                                        AceAttach* arena) const = 0;
  [[nodiscard]] virtual int64_t get_base_id(const char* text, AceReporter* rep) const = 0;
  virtual int compare_collation(const char* a, const char* b, int flag) const = 0;
  [[nodiscard]] virtual int get_records_by_string(const char* text, uint32_t** records,
                                                  AceAttach* arena, AceReporter* rep) const = 0;

  // Recall, lookups, limits, record and hit lists, sorting: what the session layer asks of a
  // field, answered by a base's own field (`DastBaseField`, described there) and by the
  // combined view of a main base and its increment (`DastMultiBaseField`) in its id spaces.
  [[nodiscard]] virtual TeraScanGraph* full_scan_resolve(DastOptions::Call call, const char* query,
                                                         DastQualityCache* cache, int force_exact,
                                                         int empty_quality,
                                                         AceReporter* rep) const = 0;
  // The best quality a record can have for `query` that the scan's hits leave out, the scan's
  // lowest listed quality being `kept`, from the method's wider recall down to `floor`; -1
  // when the field cannot tell (see DastBaseMethod::unhit_quality).
  [[nodiscard]] virtual int unhit_quality(DastOptions::Call call, const char* query, int kept,
                                          int floor, AceReporter* rep) const {
    (void)call, (void)query, (void)kept, (void)floor, (void)rep;
    return -1;
  }
  // The method's DastBaseMethod::unhit_cost.
  virtual int64_t unhit_cost() const { return 0; }
  [[nodiscard]] virtual int fs_resolve(TeraResult** result, DastFlexCache* flex, int start, int end,
                                       int skip_primary) const = 0;
  [[nodiscard]] virtual TeraScanGraph* detect(const char* query, DastOptions::Call call,
                                              AceReporter* rep) const = 0;
  // A new query of the field's method, the caller's through the handle; empty on failure.
  [[nodiscard]] virtual TeraQueryRef eval(const char* query, DastOptions::Call call,
                                          int force_exact, AceReporter* rep) const = 0;
  virtual TeraQuery* create_amortized_query(DastOptions::Call call,
                                            const TeraScanGraph* graph) const = 0;
  [[nodiscard]] virtual const char* get_string_by_baseid(uint32_t base_id,
                                                         AceAttach* arena) const = 0;
  [[nodiscard]] virtual const char* get_string_by_recordid(uint32_t record, uint32_t* from,
                                                           uint32_t* to, AceAttach* arena,
                                                           int display) const = 0;
  virtual int get_base_ids(uint32_t record, const uint32_t** ids, AceAttach* arena,
                           uint32_t* buffer, int capacity, uint32_t* from, uint32_t* to,
                           bool skip_artificial) const = 0;
  // Reads what `get_base_ids` of each of `n` records reads first, all in one pass, for a walk
  // that knows its next records: their misses overlap, where each look-up alone waits for the
  // one before. A word of what was read (0 where nothing is read, by default).
  virtual uint32_t load_base_ids(const uint32_t* records, int n) const {
    (void)records;
    (void)n;
    return 0;
  }
  // The entry's own base ids of `record` where the field reads them in place (best after
  // `load_base_ids` of the record); 0 where they cannot be read so (by default).
  virtual int peek_base_ids(uint32_t record, const uint32_t** ids) const {
    (void)record;
    *ids = nullptr;
    return 0;
  }
  // Reads the strings of `n` base ids in the steps of `TeraIndex::load_lines`; a word of what
  // was read (0 where nothing is read, by default).
  virtual uint32_t load_strings(const uint32_t* ids, int n, int step) const {
    (void)ids;
    (void)n;
    (void)step;
    return 0;
  }
  // A record as the field's own base lists it (rows, `get_line`): a level view's record is a
  // group, read through the level's map; any other base's is the record itself. Searches and
  // counts walk base records and read them through the two above.
  virtual int get_view_base_ids(uint32_t record, const uint32_t** ids, AceAttach* arena,
                                uint32_t* buffer, int capacity, bool skip_artificial) const {
    return get_base_ids(record, ids, arena, buffer, capacity, nullptr, nullptr, skip_artificial);
  }
  virtual const char* get_view_string(uint32_t record, AceAttach* arena, int display) const {
    return get_string_by_recordid(record, nullptr, nullptr, arena, display);
  }
  virtual uint32_t get_entry_id_by_rec_id(uint32_t record) const = 0;
  virtual bool is_empty_string(uint32_t record) const = 0;
  [[nodiscard]] virtual int64_t get_total_count(const char* query, AceReporter* rep) const = 0;
  virtual bool can_sort() const = 0;
  virtual bool can_count() const = 0;
  [[nodiscard]] virtual int get_cands(DastInfoListCache* context, int n, TeraResult* result,
                                      bool keep_empty, char separator) const = 0;
  [[nodiscard]] virtual int64_t get_num_entries(DastInfoListCache* context) const = 0;
  virtual int get_limits(LimitsContainer* container, const char* query, AceAttach* arena) const = 0;
  [[nodiscard]] virtual int64_t get_limit_item(const char* text, int direction, int flag) const = 0;
  [[nodiscard]] virtual int get_initial_ranges(const char* text, uint32_t** from, uint32_t** to,
                                               AceAttach* arena) const = 0;
  [[nodiscard]] virtual TeraCand* limit_cand(DastInfoListCache* context, const LimitStruct* item,
                                             AceAttach* arena) const = 0;
  [[nodiscard]] virtual DastInfoList* get_info_list(const TeraCand* cand,
                                                    AceAttach* arena) const = 0;
  virtual DastInfoIterator* create_info_iterator(const TeraCand* cand, AceAttach* arena) const = 0;
  [[nodiscard]] virtual HitList* create_hitlist(int* count, const TeraCand* cand, int quality,
                                                int weight, uint64_t mask, int slot, int order_key,
                                                int order_key2, int point_mode = 0,
                                                bool force_events = false) const = 0;
  // Two records in the field's order: -1, 0 or 1.
  virtual int compare_lexicographic(uint32_t a, uint32_t b) const = 0;
  [[nodiscard]] virtual AceCompareFunction* get_compare_function(const uint32_t* records, int count,
                                                                 AceAttach* arena, int mode,
                                                                 ContextSorter* sorter,
                                                                 const DastContextMap* context_map,
                                                                 AceReporter* rep) const = 0;
};

// Throws AceException: `make_method` and `widen`; save passes on what writing throws; the rest
// fails by value.
class DastBaseField : public DastBaseFieldRecall {
 public:
  // Presence mask of the field block: which sections follow.
  enum Present : int {
    kMethod = 0x1,
    kAliasMap = 0x2,
    kAliasMask = 0x4,
    kAliasArray = 0x8,
    kBaseToEntry = 0x10,
    kEntryToBase = 0x20,
    kStorage = 0x40,
    kInfoMap = 0x80,
    kReverseAliasMap = 0x100,
    kCounts = 0x400,  // always written; blocks without it do not know their base-id counts
    kArtificialAliases = 0x800,
    kAliasGenConfig = 0x1000,
  };
  static constexpr int kKnownSections = 0x1DFF;
  // The first word of an access file.
  static constexpr unsigned int kAccessStamp = 0xFF08005Au;
  static constexpr unsigned int kUnknownCount = 0xFFFFFFFFu;

  DastBaseField();
  // Shares every part of `other` (level views): maps, storage, method and access file; the alias
  // generator configuration is copied and the info map gains one reference.
  explicit DastBaseField(const DastBaseField* other);
  ~DastBaseField() override;
  DastBaseField(const DastBaseField&) = delete;
  DastBaseField& operator=(const DastBaseField&) = delete;

  // Names the field once: -1 when it has a name, or for a name that cannot stand in a file
  // name (null, empty, holding "/" or "..", reported).
  [[nodiscard]] int set_name(const char* name);
  // A new collation name, kept for advanced fields only.
  void set_collation(const char* name);
  void set_global_alias(std::unique_ptr<TeraAliasReader> reader);
  void set_anti_alias(std::unique_ptr<TeraAliasReader> reader);
  // The generator configuration of the field's type assignment; "scripting" clears the native
  // flag.
  void set_alias_gen(const char* type, const char* name, const char* options,
                     const char* configure_cmd, const char* generate_cmd);
  // The generator of the configuration, or null. A scripted configuration that came with a read
  // block runs only while the process trusts scripts (a warning names the field otherwise).
  [[nodiscard]] std::unique_ptr<DastAliasGenerator> make_alias_generator(AceReporter* rep) const;
  // With a value above 0 and PARTIAL set the threshold is kept; otherwise 0 and PARTIAL cleared.
  void set_partial_freq(unsigned int value);
  // Takes `method` when the field has none (0); else the two must have the same magic (-1, the
  // field's method kept) and the field's is reconfigured from it. Null gives -2. The method
  // given is the caller's unless the field took it.
  [[nodiscard]] int reconfigure(DastBaseMethod* method);
  // 1 when there was a method, else 0.
  int delete_method();
  // "FIELD", "TYPE" and "ALIASES" lines.
  void print(AceReporter* rep) const;

  // Build side: the base build fills these.
  void set_type(uint32_t type) { type_ = type; }
  void set_num_entry_ids(unsigned int n) { num_entry_ids_ = n; }
  void set_num_base_ids(unsigned int real, unsigned int all) {
    num_base_ids_ = real;
    num_all_base_ids_ = all;
  }
  void set_base_to_entry(std::shared_ptr<AceIdMap> map) { base_to_entry_ = std::move(map); }
  void set_entry_to_base(std::shared_ptr<AceIdMap> map) { entry_to_base_ = std::move(map); }
  void set_alias_map(std::shared_ptr<AceIdMap> map) { alias_map_ = std::move(map); }
  void set_reverse_alias_map(std::shared_ptr<AceIdMap> map) { reverse_alias_ = std::move(map); }
  void set_artificial_aliases(std::shared_ptr<AceIdMap> map) { artificial_ = std::move(map); }
  void set_alias_mask(std::shared_ptr<AceFlags> mask) { alias_mask_ = std::move(mask); }
  void set_alias_array(std::shared_ptr<AceBits> array) { alias_array_ = std::move(array); }
  void set_string_storage(std::shared_ptr<DastStringStorage> storage) {
    storage_ = std::move(storage);
  }

  // The info map becomes the chain of the old one and `map` (0); without one the field takes
  // `map`, one more reference, and marks it foreign (1).
  [[nodiscard]] int expand_intervals(DastInfoMap* map);
  // Only for a field without info map (else -1): takes `map` with one more reference; 0.
  [[nodiscard]] int add_foreign_interval(DastInfoMap* map);

  // --- Build (dast_field_build.cpp): the steps the base build calls, in this order ---------
  using EntryState = DastBaseEntryStats::Field;
  // Prepares the field from its statistics: string storage, lists, aliases, partials,
  // interval list. `work_prefix` names the partials spill files, `cache_dir` the alias cache.
  // 0, or -1 (reported).
  [[nodiscard]] int compile_stats(EntryState* state, DastBaseStats::Field* stats,
                                  unsigned int num_records, const char* work_prefix,
                                  const char* cache_dir, AceReporter* rep);
  // The generated aliases of every string of `values` (with its frequency) into the state's
  // alias set; their strings join `values`. The number of distinct aliases, -1 on failure.
  [[nodiscard]] int generate_aliases(EntryState* state, StrAvlTree<int64_t>* values,
                                     AceReporter* rep);
  // The global and anti-alias files and the generated aliases as alias pairs. 0 or -1.
  [[nodiscard]] int finish_aliases(EntryState* state);
  // One alias pair: 0; -1 when the string or the alias is not stored or both are the same.
  [[nodiscard]] int add_alias(EntryState* state, const char* string, const char* alias, int value);
  // Enters one record's value (`text` is split in place at "|"): 1, 0 when an interval
  // field's value did not change, -1 on failure (reported).
  [[nodiscard]] int enter(EntryState* state, char* text, uint32_t id, FieldWriter* writer,
                          bool force);
  // Advanced fields: the string's base id becomes frequent when its list is still empty or
  // when forced. 0; -1 for a string without base id (reported) or another field.
  [[nodiscard]] int make_frequent_entry(EntryState* state, const char* text, bool force,
                                        AceReporter* rep);
  // Builds the field's maps and counts from the state. 0 or -1 (reported).
  [[nodiscard]] int terminate(EntryState* state, unsigned int num_records, FieldWriter* writer,
                              AceReporter* rep);
  // True when this field is terminated before `other` (basic first; among advanced fields the
  // much larger record map, else more stored strings).
  bool terminate_order(const EntryState* mine, const DastBaseField* other,
                       const EntryState* theirs) const;
  // Advanced indexed fields: every stored non-empty string with its id into the word list.
  // The number written, -1 on a write failure.
  [[nodiscard]] int dump_tera_file(FieldWriter* writer) const;
  // The single steps of `compile_stats` and `finish_aliases`.
  int prepare_interval(EntryState* state);
  [[nodiscard]] int prepare_partials(EntryState* state, AceBSInterface* strings,
                                     const char* work_prefix);
  [[nodiscard]] int disable_partials(EntryState* state);
  int prepare_advanced_features(EntryState* state, unsigned int num_records);
  [[nodiscard]] int global_alias_worker(EntryState* state, TeraAliasReader* reader, bool anti);
  // Whether `finish_aliases` has work: an alias file or generated aliases.
  bool has_alias_files() const { return global_alias_ || anti_alias_; }
  TeraAliasReader* global_alias_reader() const { return global_alias_.get(); }

  // Access files.
  // dir + "/" + name + ".tera" in `arena`; null for a null directory.
  [[nodiscard]] const char* get_tera_name(const char* dir, AceAttach* arena) const;
  // Builds the method from the word list "<dir>/<name>.tera". -1 without method; a method that
  // cannot keep strings under IN_INDEX_STORAGE throws AceException.
  [[nodiscard]] int make_method(const char* dir, int flags, AceReporter* rep);
  // Writes the access file: the stamp, then the method's block. The save's result, -1 when the
  // file cannot be written (no partial file is left).
  [[nodiscard]] int dump_method(const char* path, AceReporter* rep) const;
  // Loads the access file in AceWrap's load modes. -1 without method; the opening's code; -5 to
  // -8 for a wrong stamp; the method's failure; -1 for a mapped file not read to its end. On
  // failure the method is left empty.
  [[nodiscard]] int load_method(const char* path, int mode, AceReporter* rep);

  // The field block "BFLD1". `read` replaces what the field held; a failed read (-1) leaves it
  // as after construction, a method given by `reconfigure` before the read kept but empty.
  [[nodiscard]] int save(AceFile* file) const;
  [[nodiscard]] int read(AceFile* file);
  // The size report infos of the block, into a file that collects size sections.
  void print_information(AceFile* file) const;
  // Frees the loaded parts; the method stays, emptied.
  void clean();

  // The ids of the best groups at quality 255 over every edge result of `graph`, ascending and
  // not deduplicated, in `arena`; their number (0 for a null graph).
  [[nodiscard]] static int get_exact_hit_summary(const TeraScanGraph* graph, uint32_t** ids,
                                                 AceAttach* arena);
  // Adds the empty-value candidate to every edge result of `graph` that accepts `quality`.
  [[nodiscard]] int scan_empty_string(int quality, TeraScanGraph* graph) const;

  // DastBaseFieldRecall.
  // With instant update on, the counts run on to the extension's ends.
  unsigned int get_num_entry_ids() const override;
  unsigned int get_num_base_ids() const override { return num_base_ids_; }
  unsigned int get_all_base_ids() const override;
  const TeraMap* get_method_map() const override;
  const char* get_method_name() const override;
  bool is_alias_cand(uint32_t base_id) const override;
  const char* get_name() const override { return name_.c_str(); }
  uint32_t get_type() const override { return type_; }
  bool has_array_reeval() const override;
  bool has_intervals() const override;
  bool has_data_loaded() const override;
  bool is_basic() const override { return (type_ & BASIC) != 0; }
  bool has_in_index_storage() const override { return (type_ & IN_INDEX_STORAGE) != 0; }
  bool is_numeric() const override;
  int get_cand_record_offset() const override { return 0; }
  int is_parallelizable() const override;
  // Basic fields and an advanced field whose base id 0 has the lone entry 0: the frequent
  // candidate "-BLANK-"; otherwise a candidate over the entries of base id 0 (null for none).
  [[nodiscard]] TeraCand* get_empty_candidate(AceAttach* arena) const override;
  // Base id 0 at `quality`: text "-BLANK-|" + `text` when the result appends its query, else "".
  [[nodiscard]] int scan_empty_string(int quality, TeraResult* result,
                                      const char* text) const override;
  bool has_global_aliases() const override;
  // The (base id, value) pairs of an advanced field's reverse alias map; their number of words.
  int get_global_aliases(uint32_t base_id, const uint32_t** pairs) const override;
  // The text's base id with "text|query" as its text; null for base id 0 or none.
  [[nodiscard]] TeraCand* get_initial_candidate(const char* text, const char* query,
                                                AceAttach* arena) const override;
  // 0 for "" on an advanced field, the storage's or the method's exact id, or -1.
  [[nodiscard]] int64_t get_base_id(const char* text, AceReporter* rep) const override;
  // The same among the built strings only: -1 when none holds the text, -2 when the lookup
  // failed.
  [[nodiscard]] int64_t get_built_base_id(const char* text, AceReporter* rep) const;
  int compare_collation(const char* a, const char* b, int flag) const override;
  // The records holding `text`, ascending, in `arena`: their number, -1 when the field cannot
  // be asked.
  [[nodiscard]] int get_records_by_string(const char* text, uint32_t** records, AceAttach* arena,
                                          AceReporter* rep) const override;

  // --- Instant update (dast_field_instant.cpp) -------------------------------------------
  // Creates the extension over `map` (the first instant record id given, entries and base ids
  // from the field's counts) and lets the method extend itself. 0.
  [[nodiscard]] int instant_extend(AceFileMapMem* map, unsigned int first_record,
                                   unsigned int) override;
  void instant_ext_create() override;
  [[nodiscard]] int instant_ext_load() override;
  // On without extension: "Field %s has no instant extension.\n" and -1.
  [[nodiscard]] int set_instant_enabled(bool on) override;
  int set_from_limit(unsigned int record) override;
  uint32_t snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  [[nodiscard]] int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;
  // The extension's append; -1 without extension (reported).
  [[nodiscard]] int append_entry(uint32_t record, const char* text, AceReporter* rep);
  // The detector is fed the field's new strings.
  void notice_instant_detector(DastDetector* detector);
  DastInstantFieldExt* instant_ext() const { return instant_ext_.get(); }
  // Instant update on and an extension present: lookups answer instant ids.
  bool instant_active() const { return instant_enabled_ && instant_ext_; }
  // Instant base ids of a basic field's result replaced by their instant entries, in place.
  void instant_basic_to_entries(TeraResult* result) const;
  // The records of ascending entries, built ones through the info map and instant ones through
  // the extension's ranges; null (reported) for a map that is no field's intervals.
  [[nodiscard]] DastInfoList* instant_info_list(const uint32_t* entries, int n,
                                                AceAttach* arena) const;
  // Drops the extension (its shared data stays).
  void drop_instant_extension();
  // Adds the visible instant strings to the edge results of a method graph (`call` for the
  // field's query when a result has none).
  int instant_scan(TeraScanGraph* graph, DastOptions::Call call, AceReporter* rep) const;
  // The instant entries of base id `base_id` (built or instant), ascending, appended to `out`.
  void instant_entries(uint32_t base_id, std::vector<uint32_t>* out) const;
  // The visible instant base id of `text` (its first, for a basic field); -1 when none or
  // while instant update is off.
  [[nodiscard]] int64_t instant_base_id(const char* text) const;
  // The string of an instant base id (null when not visible).
  [[nodiscard]] const char* instant_string(uint32_t base_id, AceAttach* arena) const;
  // The records of the value `text`, built and instant, ascending; -1 when the field cannot
  // be asked.
  [[nodiscard]] int get_records_by_string_ext(const char* text, std::vector<uint32_t>* records,
                                              AceReporter* rep) const;
  // The cross-count candidates of `counts` (one count per base id, `n` of them) under instant
  // update with the extension's string index: every id with a positive count, in the field's
  // sort order (built ids ascending, each instant id after the built ids up to its main
  // position, as the sorted walk gives them; counted instant ids the walk does not reach come
  // last) or its reverse, a candidate with the count as its one info and the id's string as
  // its text at 255; with `skip_empty` ids without a string or with an empty one are left
  // out. The number added; 0 while instant update is off or without the string index.
  int get_cross_count_candidates_ext(const int* counts, int n, TeraResult* result, bool ascending,
                                     bool skip_empty) const;

  // --- Recall: scanning the method's index and resolving its candidates to entries ---------
  // Scans `query` and resolves the graph; qualities of the base ids go to `cache` when given.
  // With EXACT the best rejected quality is reset; `force_exact` keeps exact hits only.
  [[nodiscard]] TeraScanGraph* full_scan_resolve(DastOptions::Call call, const char* query,
                                                 DastQualityCache* cache, int force_exact,
                                                 int empty_quality,
                                                 AceReporter* rep) const override;
  // One plain query (no parts) of a field without aliases or instant additions.
  [[nodiscard]] int unhit_quality(DastOptions::Call call, const char* query, int kept, int floor,
                                  AceReporter* rep) const override;
  int64_t unhit_cost() const override { return method_ ? method_->unhit_cost() : 0; }
  // The method's graph of `query` (unresolved): null without SCANNABLE or on failure. An
  // unescaped "|" separates parts ("\" escapes); `empty_quality` adds base id 0.
  [[nodiscard]] TeraScanGraph* full_scan(const char* query, DastOptions::Call call,
                                         int empty_quality, AceReporter* rep) const;
  [[nodiscard]] TeraScanGraph* multi_parts_scan(const char* query, DastOptions::Call call,
                                                AceReporter* rep) const;
  // Resolves every edge result in place: 0, or -1 (reported).
  [[nodiscard]] int resolve(TeraScanGraph* graph, DastQualityCache* cache, uint32_t offset) const;
  // `result` resolved in place, or a new result (the caller replaces the old one).
  [[nodiscard]] TeraResult* resolve_basic(TeraResult* result) const;
  // A new result; `cache` holds the base ids' qualities of this resolution.
  [[nodiscard]] TeraResult* resolve_advanced(TeraResult* result,
                                             AVLMap<DastCacheElement>* cache) const;
  // Free-form resolution of one method result `*result`, replaced by the resolved result (the
  // input's arena merged into it, the input deleted). The qualities of the base ids reached go
  // to `flex` as hits over the query positions [start, end): for an advanced field those of
  // the resolution, for a basic one the method's qualities unless `skip_primary`. 0, or -1
  // (reported; `*result` is then still a valid result the caller owns).
  [[nodiscard]] int fs_resolve(TeraResult** result, DastFlexCache* flex, int start, int end,
                               int skip_primary) const override;
  // The same with the base ids raised by `offset` in the flex cache.
  [[nodiscard]] int fs_resolve_internal(TeraResult** result, DastFlexCache* flex, int start,
                                        int end, int skip_primary, uint32_t offset) const;
  // Candidates over `max_length` records become frequent; the number marked.
  int make_partial(TeraScanGraph* graph, int max_length) const;
  int make_partial(TeraResult* result, int max_length) const;
  // The representative text of a method candidate in `arena` (its own text without one).
  const char* find_cand_rep(const TeraCand* cand, const TeraResult* result, AceAttach* arena) const;
  [[nodiscard]] TeraScanGraph* detect(const char* query, DastOptions::Call call,
                                      AceReporter* rep) const override;
  [[nodiscard]] TeraScanGraph* detect_single(const char* query, DastOptions::Call call,
                                             AceReporter* rep) const;
  // The method's query for `query`; with `force_exact` only the byte-equal string stays 255.
  [[nodiscard]] TeraQueryRef eval(const char* query, DastOptions::Call call, int force_exact,
                                  AceReporter* rep) const override;
  TeraQuery* create_amortized_query(DastOptions::Call call,
                                    const TeraScanGraph* graph) const override;
  // --- end of recall ------------------------------------------------------------------------
  // Field lookups (dast_field_lookup.cpp): ids and strings, context values, limits, widening,
  // record lists and hit lists. Strings and id lists live in the caller's arena or buffer
  // unless they point into the field's own maps.

  // Base id 0 is ""; without string storage null; an alias string of an advanced field null.
  [[nodiscard]] const char* get_string_by_baseid(uint32_t base_id, AceAttach* arena) const override;
  // The strings of the entry's base ids (artificial aliases included), non-null ones joined
  // with "|"; null when none has one.
  [[nodiscard]] const char* get_string_by_entry_id(uint32_t entry, AceAttach* arena) const;
  // The record's value under an alias display of `DastOptions` (1 ALL .. 6 HIT), with the
  // records [from, to) of its entry when both outputs are given.
  [[nodiscard]] const char* get_string_by_recordid(uint32_t record, uint32_t* from, uint32_t* to,
                                                   AceAttach* arena, int display) const override;
  // The value shown for a record's `n` base ids under `display` (not NONE), as above.
  [[nodiscard]] const char* get_string_by_base_ids(int n, const uint32_t* ids, AceAttach* arena,
                                                   int display) const;
  // The string of b, then "|" and the string of a when a has one; null when b has none.
  [[nodiscard]] const char* get_alias_string(uint32_t a, uint32_t b, AceAttach* arena) const;
  // The base id's string, or for an alias id the string of its first global alias.
  [[nodiscard]] const char* get_base_alias_string(uint32_t base_id, AceAttach* arena) const;
  // The base ids of the record's entry (`get_base_ids_by_entry_id`), with the entry's records.
  int get_base_ids(uint32_t record, const uint32_t** ids, AceAttach* arena, uint32_t* buffer,
                   int capacity, uint32_t* from, uint32_t* to, bool skip_artificial) const override;
  // The entry-to-base map's first words of the records' built entries (an advanced field's).
  uint32_t load_base_ids(const uint32_t* records, int n) const override;
  // The entry-to-base map's list of the record's built entry.
  int peek_base_ids(uint32_t record, const uint32_t** ids) const override;
  // The string table's slots and bytes of built base ids.
  uint32_t load_strings(const uint32_t* ids, int n, int step) const override;
  // The record's entry through the info map; the record itself without one.
  uint32_t get_entry_id_by_rec_id(uint32_t record) const override;
  // The entry that holds `record` through `map` and the records [from, to) it covers: an
  // interval field's map knows the range, other maps give the first entry and the record
  // alone; without map the record itself.
  static uint32_t entry_of_record(const DastInfoMap* map, uint32_t record, uint32_t* from,
                                  uint32_t* to);
  // The entry's base ids: their number, -1 for a field neither advanced nor basic. A list that
  // is copied goes to `buffer` when `capacity` suffices, else to `arena`, else it is cut to
  // `capacity`. Artificial aliases are appended unless skipped, at most 256 ids in all.
  [[nodiscard]] int get_base_ids_by_entry_id(uint32_t entry, const uint32_t** ids, AceAttach* arena,
                                             uint32_t* buffer, int capacity,
                                             bool skip_artificial) const;
  // Basic field: the entry, then E + k for every position k of the alias array holding it; -1
  // when the array is empty or lacks the entry.
  [[nodiscard]] int get_base_ids_by_entry_basic(uint32_t entry, const uint32_t** ids, int capacity,
                                                uint32_t* buffer, AceAttach* arena) const;
  // The same into `array` of `n` ids, stopping when it is full; the entry alone without alias
  // bit, -1 when marked but absent.
  [[nodiscard]] int get_base_ids_arr_basic(uint32_t entry, int n, uint32_t* array) const;
  // The entry-to-base list (at most `n`), or `get_base_ids_arr_basic` without that map.
  int get_base_ids_arr_int(uint32_t entry, int n, uint32_t* array) const;
  // The base id's entries; without base-to-entry map the one entry it stands for.
  int get_entry_ids(uint32_t base_id, const uint32_t** ids, AceAttach* arena) const;
  // The artificial aliases of the base id; 0 without the list.
  int get_artificial_aliases(uint32_t base_id, const uint32_t** ids) const;
  bool is_empty_string(uint32_t record) const override;
  bool is_empty_string_by_entry_id(uint32_t entry) const;
  // The records of the exact value; -1 with a warning event unless the field has a
  // base-to-entry map and string storage.
  [[nodiscard]] int64_t get_total_count(const char* query, AceReporter* rep) const override;
  bool can_sort() const override;
  bool can_count() const override;

  // Flags of `get_cands` and `add_base_cands`.
  static constexpr int kEmptySkipped = 0x1;
  static constexpr int kMaximumReached = 0x2;
  // Evaluates the values present in the context against the result's query (every part
  // between `separator`s on its own), at most `n` of them; the flags above.
  [[nodiscard]] int get_cands(DastInfoListCache* context, int n, TeraResult* result,
                              bool keep_empty, char separator) const override;
  // Every (B / n)-th real base id's string as a candidate at 255 (info 0); flags | 0x2.
  int add_base_cands(int n, TeraResult* result, bool keep_empty, int flags) const;
  // Distinct entries of the context; -1 for a context the field cannot count.
  [[nodiscard]] int64_t get_num_entries(DastInfoListCache* context) const override;
  // One step of `get_cands`: 1 when the entry's string was evaluated, 0 when skipped (empty).
  int add_cand(uint32_t entry, TeraResult* result, TeraQualSet* set, bool keep_empty,
               char separator, int* flags) const;
  // The base id's string at 255: 1 when added, 0 when skipped.
  int add_base_cand(uint32_t base_id, TeraResult* result, bool keep_empty, int* flags) const;
  // Appends the entry at array[*index] when one of its base ids lies in [from, to).
  bool add_hit(uint32_t* array, int* index, uint32_t entry, uint32_t from, uint32_t to) const;

  // Parses the limit items of `query` into the container (see dast_field_lookup.h); their
  // number.
  int get_limits(LimitsContainer* container, const char* query, AceAttach* arena) const override;
  // The item's [from_id, to_id) (advanced fields; others leave the item as it is).
  void limit_query(LimitStruct* item) const;
  // The same for one string: "a-b", ">a", "<b" or one value.
  void limit_query(const char* text, uint32_t* from, uint32_t* to) const;
  // The base id of `text` among the sorted values; else with direction -1 the last below it,
  // with 1 the first above it; -1 otherwise.
  [[nodiscard]] int64_t get_limit_item(const char* text, int direction, int flag) const override;
  // The base ids [from, to) of the values equal to `text` or beginning with it: 1, 0 without
  // string storage, -1 for null or a field that is not advanced.
  [[nodiscard]] int get_initial_range(const char* text, uint32_t* from, uint32_t* to) const;
  [[nodiscard]] int get_initial_ranges(const char* text, uint32_t** from, uint32_t** to,
                                       AceAttach* arena) const override;
  // A candidate over the context's entries that have a base id inside the item's range (ids
  // in `arena`, text the item's); null for a field that is not advanced or an empty context.
  [[nodiscard]] TeraCand* limit_cand(DastInfoListCache* context, const LimitStruct* item,
                                     AceAttach* arena) const override;

  // Widens the context behind `hit` (its values' base ids) to every record sharing them: a
  // full entry scan into one "WIDEN" candidate when the values hold a tenth of the `entries`
  // or more, else their resolution; `out` gets a query that accepts everything. Throws
  // AceException without base-to-entry and entry-to-base maps.
  [[nodiscard]] int widen(TeraResult* out, TeraResult* hit, int64_t entries, bool unroll) const;
  // Every entry below `limit` with a base id set in `bits`, as one candidate "WIDEN" at 255.
  int collect_widened_records(const AceFlags& bits, TeraResult* result, uint32_t limit) const;

  // The candidate's records in `arena`; null after an error line for infos the field cannot
  // map.
  [[nodiscard]] DastInfoList* get_info_list(const TeraCand* cand, AceAttach* arena) const override;
  DastInfoIterator* create_info_iterator(const TeraCand* cand, AceAttach* arena) const override;
  // The candidate's hit list (`HitList::make_hit_iterator` over the field's info map); its
  // number of infos goes to `count`, null for none.
  [[nodiscard]] HitList* create_hitlist(int* count, const TeraCand* cand, int quality, int weight,
                                        uint64_t mask, int slot, int order_key, int order_key2,
                                        int point_mode = 0,
                                        bool force_events = false) const override;
  // The same without info map.
  [[nodiscard]] static HitList* create_hitlist_static(int* count, const TeraCand* cand, int quality,
                                                      int weight, uint64_t mask, int slot,
                                                      int order_key, int order_key2,
                                                      int point_mode = 0,
                                                      bool force_events = false);

  // --- Cross counts (dast_count_iterator.cpp) ----------------------------------------------
  // A new count iterator over this field's values (the caller's): restricted to the limits of
  // `query` when given, or to the values the result's query accepts when it has one.
  CountIterator* create_iterator(const char* query, TeraResult* result) const;
  // The number of value ids a count array holds.
  int get_count_size() const;
  // The base ids of an entry (built or instant, without artificial aliases) through `out`;
  // their number, 0 and null without entry-to-base map.
  [[nodiscard]] int get_count_aliases(uint32_t entry, const uint32_t** out, AceAttach* arena) const;

  // --- Sort keys (dast_sort_keys.cpp) -------------------------------------------------------
  // The sort key of the ascending `records` in `arena`: by the entries' first base ids, or
  // through a context sorter (`sorter`, or one made for the abstraction sort `mode` over
  // `context_map`) into a key table over the records' span. Null for no records, a field that
  // cannot sort, or a level map that needs a sorter when neither one nor a FIRST, MIN or MAX
  // mode is given.
  [[nodiscard]] DastSortKey* get_sort_key(const uint32_t* records, int count, AceAttach* arena,
                                          int mode, ContextSorter* sorter,
                                          const DastContextMap* context_map,
                                          AceReporter* rep) const;
  // The same key wrapped as a comparison in `arena`; null as above.
  [[nodiscard]] AceCompareFunction* get_compare_function(const uint32_t* records, int count,
                                                         AceAttach* arena, int mode,
                                                         ContextSorter* sorter,
                                                         const DastContextMap* context_map,
                                                         AceReporter* rep) const override;
  // A new sorter for FIRST, MIN or MAX; null for another mode.
  [[nodiscard]] ContextSorter* get_context_sorter(int mode) const;
  // Gives the sorter this field's level map, entry-to-base map and method, and `mapping`
  // (taken over).
  void init_context_sorter(ContextSorter* sorter, AbstractionsMapping* mapping) const;
  // The sort key of a base id.
  [[nodiscard]] uint32_t get_lexicographic_sort_key(uint32_t base_id) const;
  // The instant strings in the field's sort order, forwarded to the extension: the first
  // (then the next) one's base id, the built base id it sorts after (its main position) into
  // `main_position`; kNone after the last, without instant update on and without the
  // extension's string index. Built base ids are in sort order already: an instant id goes
  // after the built ids up to its main position. `walk` as the extension takes it.
  [[nodiscard]] uint32_t get_first_sort_ids(uint32_t* main_position,
                                            AceInstantSortCursor* walk = nullptr) const;
  [[nodiscard]] uint32_t get_next_sort_ids(uint32_t* main_position,
                                           AceInstantSortCursor* walk = nullptr) const;
  // The sort key of a record: its entry's first base id (the method's first item, else the
  // entry, without entry-to-base map); the entry's records [from, to) into the outputs.
  [[nodiscard]] virtual uint32_t get_lexicographic_sort_key(uint32_t record, uint32_t* from,
                                                            uint32_t* to, AceAttach* arena,
                                                            AceReporter* rep) const;
  // The first base id of a record's entry (the entry itself without entry-to-base map).
  uint32_t get_first_base_id(uint32_t record) const;
  // Two records by their first base ids, and two base ids: -1, 0 or 1.
  int compare_lexicographic(uint32_t a, uint32_t b) const override;
  int comp_lex_by_base_id(uint32_t b, uint32_t c) const;

  // Parts, for the base and its tests.
  unsigned int partial_freq() const { return partial_freq_; }
  const char* collation() const { return collation_.c_str(); }
  DastBaseMethod* method() const { return method_.get(); }
  const AceIdMap* base_to_entry() const { return base_to_entry_.get(); }
  const AceIdMap* entry_to_base() const { return entry_to_base_.get(); }
  const AceIdMap* alias_map() const { return alias_map_.get(); }
  const AceIdMap* reverse_alias_map() const { return reverse_alias_.get(); }
  const AceIdMap* artificial_aliases() const { return artificial_.get(); }
  const AceFlags* alias_mask() const { return alias_mask_.get(); }
  const AceBits* alias_array() const { return alias_array_.get(); }
  const DastStringStorage* string_storage() const { return storage_.get(); }
  const AliasGenConfig* alias_gen() const { return alias_gen_.get(); }
  DastInfoMap* info_map() const { return info_map_; }
  const AceFile* access_file() const { return access_file_.get(); }
  bool is_mapped() const { return mapped_ != 0; }
  // The presence mask `save` writes.
  int presence_mask() const;

 private:
  // Back to the state after construction; a method is kept (emptied) when `keep_method`.
  void reset(bool keep_method);
  [[nodiscard]] int read_sections(AceFile* file);
  // The maps a read block holds stay within the counts that size them: 0, or -1 (reported).
  [[nodiscard]] int check_counts() const;
  // Entries of the records of `n` entry ids, ascending, as records in `arena`.
  [[nodiscard]] int entries_to_records(int n, const uint32_t* entries, uint32_t** records,
                                       AceAttach* arena) const;
  void release_info_map();
  // Build steps behind `compile_stats` and `terminate`.
  [[nodiscard]] int prepare_string_storage(EntryState* state, DastBaseStats::Field* stats,
                                           AceReporter* rep);
  [[nodiscard]] int prepare_numeric_storage(DastBaseStats::Field* stats, int64_t size);
  [[nodiscard]] int terminate_advanced(EntryState* state, AceReporter* rep);

  std::string name_;
  unsigned int partial_freq_ = 0;
  uint32_t type_ = 0;
  std::string collation_;
  unsigned int num_entry_ids_ = 0;
  unsigned int num_base_ids_ = 0;
  unsigned int num_all_base_ids_ = 0;
  std::shared_ptr<TeraAliasReader> global_alias_;
  std::shared_ptr<TeraAliasReader> anti_alias_;
  std::unique_ptr<AliasGenConfig> alias_gen_;
  std::shared_ptr<AceFlags> alias_mask_;
  std::shared_ptr<AceBits> alias_array_;
  std::shared_ptr<AceIdMap> base_to_entry_;
  std::shared_ptr<AceIdMap> entry_to_base_;
  std::shared_ptr<AceIdMap> alias_map_;
  std::shared_ptr<AceIdMap> reverse_alias_;
  std::shared_ptr<AceIdMap> artificial_;
  std::shared_ptr<DastStringStorage> storage_;
  DastInfoMap* info_map_ = nullptr;  // one reference held
  std::shared_ptr<DastBaseMethod> method_;
  std::shared_ptr<AceFile> access_file_;
  // The method was handed over by `reconfigure`, not made by a read: configuration that a later
  // read uses and a failed read keeps.
  bool method_configured_ = false;
  uint8_t mapped_ = 0;
  bool instant_enabled_ = false;
  // Shared rather than unique so that the field's own translation units need not see it.
  std::shared_ptr<DastInstantFieldExt> instant_ext_;
};
