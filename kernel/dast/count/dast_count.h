#pragma once
// Context counting (facets): which values a field takes within a record set and how often,
// optionally the minimum, maximum or sum of a related numeric field instead of the number of
// records, or the number of distinct related values; turned into count candidates, grouped
// into ranges on request. The same walks deduplicate a context (the first record of every
// value) and widen it. Built on the stack for one call; read-only on the base.
//
//   DastCount count(field, &context, base->get_num_records(), false, DastOptions::EXACT,
//                   true /*group*/, ...);
//   int n = count.count_context(result, reporter);
//
// Records below the field's main record count take their values from the field's maps,
// records from there on from the instant extension. Value ids are the field's base ids; a
// value id at or past the table's size (a value the walk cannot place) is not counted.

#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/frame/dast_options.h"

class AceReporter;
class DastBaseField;
class FullCountWorker;
class MinimalCountWorker;
class TeraResult;
struct DastInfoList;
struct LimitsContainer;

// Throws AceException: `dedup_context`; the rest fails by value.
class DastCount {
 public:
  enum RelatedAction : int { SUM = 0, MIN = 1, MAX = 2, DEDUP = 3 };

  // Flags of a count.
  static constexpr uint32_t kUtf8 = 0x1;
  static constexpr uint32_t kKeepHits = 0x2;
  static constexpr uint32_t kGroup = 0x4;
  static constexpr uint32_t kDisableBlank = 0x8;
  static constexpr uint32_t kKeepFirst = 0x10;
  static constexpr uint32_t kValueIds = 0x20;
  static constexpr uint32_t kEquidistant = 0x40;
  static constexpr uint32_t kCombined = 0x80;  // with kValueIds
  static constexpr uint32_t kDedup = 0x100;
  static constexpr uint32_t kCollapse = 0x200;
  static constexpr uint32_t kEnforceGroups = 0x400;
  static constexpr uint32_t kRemoveEmpty = 0x800;
  // At most this many limit groups.
  static constexpr int kMaxLimitGroups = 64;

  struct Config {
    Config();
    ~Config();
    int32_t dense = 1;
    DastOptions::Call mode = DastOptions::EXACT;
    uint32_t flags = 0;
    RelatedAction action = SUM;
    int32_t rel_index = -1;
    const DastBaseField* related = nullptr;
    const char* query = nullptr;
    std::unique_ptr<LimitsContainer> limits;  // mode ARRAYOP: the value-id ranges
    int32_t limit_count = 0;
    const char** limit_strings = nullptr;
    // Bit i: limit group i is the last group of its piece of the limit string.
    uint64_t limit_incl = 0;
    AceAttach arena;  // limit texts and limits, for the count's life
  };

  DastCount(const DastBaseField* field, const DastInfoList* context, int num_records, bool utf8,
            DastOptions::Call mode, bool group, bool disable_blank, bool dedup_aliases,
            bool group_equidistant, bool collapse, int enforce_groups, bool remove_empty,
            const char* query, RelatedAction action, int rel_index, const DastBaseField* related);
  ~DastCount();
  DastCount(const DastCount&) = delete;
  DastCount& operator=(const DastCount&) = delete;

  // Counts the context into candidates of `result`: the number of values counted or of groups
  // made, 0 when nothing was counted.
  int count_context(TeraResult* result, AceReporter* reporter);
  // One candidate "DEDUP" at 255 with the first record of every value of the context (of the
  // whole base when it is unrestricted). Throws AceException on an interval field.
  int dedup_context(TeraResult* result);
  // The field's widening of `result` over the values counted in the context, or 0.
  int widen_context(TeraResult* result, int level, AceReporter* reporter);

  // Feeds `count`(key, or the record for a negative key, value, weight) for each of the
  // record's values: built records through the field's maps, instant ones through the
  // extension. The number of values.
  int add_count(uint32_t record, MinimalCountWorker* worker, int weight, int64_t key) const;
  int add_count_ext(uint32_t record, MinimalCountWorker* worker, int weight, int64_t key) const;
  // Splits the count query into limit groups (and, in limit mode, limit ranges); whether the
  // string was taken.
  int parse_limit_string(bool limit_mode, TeraResult* result, AceAttach* arena);

  // The value ids (at most 256) of a record's entry, built or instant, into `out`, with the
  // entry and its records [from, to); their number (0, entry kNone, for none).
  static int record_values(const DastBaseField* field, uint32_t record, std::vector<uint32_t>* out,
                           uint32_t* entry, uint32_t* from, uint32_t* to);

  // The size of the count table: the field's value ids plus one (with instant update on, the
  // extension's).
  int64_t table_size() const;
  Config* config() const { return config_.get(); }

  int32_t num_records;
  const DastBaseField* field;
  const DastInfoList* context;

 private:
  // `primary`: the values a full scan of the count query found (null: none searched).
  FullCountWorker* create_count_worker(TeraResult* result, bool method, int64_t size,
                                       const TeraResult* primary = nullptr);
  void walk(MinimalCountWorker* worker, bool related_walk, bool dedup_walk) const;
  void walk_intervals(MinimalCountWorker* worker, bool related_walk) const;

  std::unique_ptr<Config> config_;
};
