#pragma once
// The field-level part of instant update: the values of records added to a loaded base. New
// strings get new base ids, new records get entries, and the relations of the built field
// (entry to base ids, base id to entries, record to entry and back) are kept for the new ids in
// the base's file-mapped shared memory. Owned by its base field, which asks it for every id past
// the built counts.
//
//   DastInstantFieldExt ext(&mem, &field, records, entries, base_ids, collation);
//   mem.attached() ? ext.load() : ext.create();
//   ext.append_entry(record, "Miller|Muller", rep);   // under the memory's writer lock
//
// Instant ids continue the field's id spaces: the first instant record id is the base's number
// of built records, the first entry id the field's number of entries, the first base id the
// field's number of base ids. Without intervals an entry id is its record id.
//
// Shared items, in chain order (only those the field's kind needs): the string index's, the
// relations base-to-entry and entry-to-base (advanced fields), the array roots of entry-to-alias
// and alias-to-entry (basic fields) and of record-to-entry and entry-to-record (interval
// fields), then "BIDCN" and "HDLSS", then (with an alias generator configuration) the alias
// set's, the alias pairs' and the entries' aliases'. Every append requires the memory's writer
// lock, held by the caller; readers read under the limits of their activated snapshot and
// from-limit.

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_inst_info.h"
#include "kernel/ace/ace_inst_sort_tree.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/alias/dast_alias_gen.h"
#include "kernel/dast/frame/dast_options.h"

class AceReporter;
class DastBaseField;
class DastDetector;
class DastInstantIndex;
class InstantAliasSet;
struct LimitStruct;
struct LimitsContainer;
class TeraCollation;
class TeraScanGraph;

// The "BIDCN" item: the last base id handed out.
struct BaseIdCountShare : FileMapItem {
  static constexpr const char* kTag = "BIDCN";
  uint32_t lastBaseId;
};

// The "HDLSS" item: whether some non-empty value was appended.
struct HasDataLoadedShare : FileMapItem {
  static constexpr const char* kTag = "HDLSS";
  uint8_t hasDataLoaded;
  uint8_t padding[3];
};

// Nothing throws but allocation; failures come back by value.
class DastInstantFieldExt : public AceSnapshotInterface {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint32_t kBlock = 1024;
  // The most base ids one entry gives.
  static constexpr uint32_t kMaxValues = 256;

  // Touches no shared memory. `collation` (not owned) may be null: byte order.
  DastInstantFieldExt(AceFileMapMem* map, DastBaseField* field, uint32_t first_record_id,
                      uint32_t first_entry_id, uint32_t first_base_id, TeraCollation* collation);
  ~DastInstantFieldExt() override;
  DastInstantFieldExt(const DastInstantFieldExt&) = delete;
  DastInstantFieldExt& operator=(const DastInstantFieldExt&) = delete;

  // The field's items: 0, or -1 with an error line. A failed load names the member and leaves
  // the object as after construction.
  [[nodiscard]] int create();
  [[nodiscard]] int load();

  // Appends one record's value (several separated by "|"): 1 when the record got a new entry,
  // 0 when it joined the previous interval entry, -1 for a null string (reported) or a failed
  // shared append. Records come in ascending order, one writer at a time.
  [[nodiscard]] int append_entry(uint32_t record, const char* text, AceReporter* rep);
  // The detectors fed with new strings; the new count.
  int add_detector(DastDetector* detector);
  // The next base id (compare-and-swap); kNone when they ran out.
  [[nodiscard]] uint32_t get_next_base_id();

  // The from-limit: the first visible instant record id (kNone: none visible).
  void set_from_limit(uint32_t record);

  // The visible base ids of an instant entry, oldest first, then (unless skipped) its
  // generated aliases' ids, into `out`; their number (0 for an entry that is not visible).
  int get_base_ids(uint32_t entry, std::vector<uint32_t>* out, bool skip_artificial = false);
  // The (alias id, penalty) pairs generated for the instant string `base_id`, as alternating
  // values; their number of pairs, 0 without aliases.
  int get_alias(uint32_t base_id, std::vector<uint32_t>* out);
  // Whether new strings get aliases: the field has a generator configuration that could be
  // made (a scripted one read from a file only while scripts are trusted).
  bool generates_aliases() const { return aliasGenerator != nullptr; }
  // The visible instant entries of a base id (built or instant) into `out`, ascending: advanced
  // fields through base-to-entry, basic fields the one entry an instant base id stands for.
  int get_entry_ids(uint32_t base_id, std::vector<uint32_t>* out);
  // The visible instant string's base id, kNone when absent or without string index.
  [[nodiscard]] uint32_t get_base_id(const char* text);
  // The string of a visible instant base id: the string index's, else the method's; null when
  // not visible.
  [[nodiscard]] const char* get_string(uint32_t base_id, AceAttach* arena);
  // The entry's strings joined with "|"; null when it has none.
  [[nodiscard]] const char* get_entry_string(uint32_t entry, AceAttach* arena);
  // The entry of an instant record, kNone when not visible; with both outputs its records
  // clamped to [fromRecordId, toRecordId).
  [[nodiscard]] uint32_t get_entry_id_ext(uint32_t record, uint32_t* from, uint32_t* to);

  // The records [start, end) of a visible instant entry, clamped to the visible records; both
  // kNone for an entry that is not visible.
  [[nodiscard]] uint32_t get_start_record_id(uint32_t entry);
  [[nodiscard]] uint32_t get_end_record_id(uint32_t entry);

  // End (exclusive) of the visible ids.
  uint32_t get_num_entry_ids();
  uint32_t get_num_base_ids();
  uint32_t get_num_record_ids();
  bool has_data_loaded() const;

  // Sort keys of base ids: a built string m has m * kSortStep, a visible instant string the
  // string index's key from its main position; kNoKey without string index or not visible.
  static constexpr uint64_t kSortStep = 64;
  static constexpr uint64_t kNoKey = ~uint64_t{0};
  uint64_t get_lexicographic_sort_key(uint32_t base_id);
  static uint64_t get_sort_key_from_main_bid(uint32_t base_id) { return base_id * kSortStep; }
  // The built base id a visible instant string was placed after (its own when it equals one);
  // -1 without string index or not visible.
  [[nodiscard]] int64_t get_main_index_pos(uint32_t base_id);
  // The first base id of a visible instant entry; kNone otherwise.
  [[nodiscard]] uint32_t get_first_base_id(uint32_t entry);
  // The visible instant strings in sort order: the smallest one's base id (then the next
  // one's), its main position into `main_position` when given; kNone after the last and
  // without string index. Equal strings come oldest first. `walk` (null: the extension's own,
  // for one thread) holds the walk's state.
  [[nodiscard]] uint32_t get_first_base_id_ext(uint32_t* main_position,
                                               AceInstantSortCursor* walk = nullptr);
  [[nodiscard]] uint32_t get_next_base_id_ext(uint32_t* main_position,
                                              AceInstantSortCursor* walk = nullptr);

  // Limit items for the visible instant strings in [item's lower, upper] (one per string, ids
  // [b, b + 1)): by the string index, or by the method's strings. The number added; -1 when a
  // base id has no string.
  [[nodiscard]] int limit_query_string(LimitsContainer* container, const LimitStruct* item);
  [[nodiscard]] int limit_query_method(LimitsContainer* container, const LimitStruct* item);

  // Adds the visible instant strings that the query of each edge result scores above 0 and
  // the result accepts (base id, the string). A result without query takes the field's query
  // for `call`. 0, or -1.
  [[nodiscard]] int scan(TeraScanGraph* graph, DastOptions::Call call, AceReporter* rep);

  // Words: hasDataLoaded, toRecordId, numBaseIds, then base-to-entry's (2), entry-to-base's (2),
  // the string index's (3), the alias pairs' (2) and the entries' aliases' (2), each when
  // present.
  uint32_t snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  [[nodiscard]] int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

  uint32_t first_record_id() const { return firstRecordId; }
  uint32_t first_entry_id() const { return firstEntryId; }
  uint32_t first_base_id() const { return firstBaseId; }
  uint32_t from_record_id() const { return fromRecordId; }
  uint32_t from_entry_id() const { return fromEntryId; }
  uint32_t from_base_id() const { return fromBaseId; }
  uint32_t to_record_id() const { return toRecordId; }
  // The last base id handed out, as this process sees it now.
  uint32_t last_base_id() const;
  DastInstantIndex* string_index() const { return stringIndex.get(); }
  AceInstMultiInfo* base_to_entry() const { return baseToEntry.get(); }

 private:
  // Back to the state after construction (a failed load).
  void reset_members();
  bool advanced() const;
  bool intervals() const;
  // The published end of the record ids (without snapshot).
  uint32_t live_record_end() const;
  // Base id and entry bookkeeping of one value.
  [[nodiscard]] int insert_basic(uint32_t entry, const char* value, bool first, AceReporter* rep);
  [[nodiscard]] int insert_advanced(uint32_t entry, const char* value, AceReporter* rep);
  // Hands a new string to the method and the detectors; failures are reported, not returned.
  void feed(uint32_t base_id, const char* value, AceReporter* rep);
  // The generated aliases of the new string `base` (and the global aliases of those that are
  // built strings) as aliases of `entry`, their pairs kept under `base`; failures are reported,
  // not returned.
  void add_generated_aliases(uint32_t entry, uint32_t base, const char* value, AceReporter* rep);
  class AliasOwner;
  void trace(const char* operation) const;

  DastBaseField* field;
  uint32_t firstRecordId;
  uint32_t firstEntryId;
  uint32_t firstBaseId;
  uint32_t fromRecordId = 0;
  uint32_t fromEntryId;
  uint32_t fromBaseId;
  uint32_t toRecordId = kSnapshotNoLimit;
  uint32_t numBaseIds = kSnapshotNoLimit;
  bool hasDataLoaded = false;
  AceFileMapMem* mapMem;
  TeraCollation* collation;
  std::unique_ptr<DastInstantIndex> stringIndex;
  std::unique_ptr<AceInstMultiInfo> baseToEntry;
  std::unique_ptr<AceInstMultiInfo> entryToBase;
  std::unique_ptr<AceFileMapArray<unsigned int>> entryToAlias;
  std::unique_ptr<AceFileMapArray<unsigned int>> aliasToEntry;
  std::unique_ptr<AceFileMapArray<unsigned int>> recordToEntry;
  std::unique_ptr<AceFileMapArray<unsigned int>> entryToRecord;
  BaseIdCountShare* sharedItem = nullptr;
  HasDataLoadedShare* sharedDataLoad = nullptr;
  std::vector<DastDetector*> detectors;
  // With an alias generator configuration (whether or not it could be made, so that every
  // process attaches the same items).
  std::unique_ptr<DastAliasGenerator> aliasGenerator;
  std::unique_ptr<InstantAliasSet> aliasSet;
  std::unique_ptr<AceInstMultiInfo> aliasArray;
  std::unique_ptr<AceInstMultiInfo> artificialAlias;
  std::unique_ptr<AliasOwner> aliasOwner;
  AceInstantSortCursor sortWalk;
};

static_assert(sizeof(BaseIdCountShare) == file_map_item_size("BIDCN"));
static_assert(sizeof(HasDataLoadedShare) == file_map_item_size("HDLSS"));
