#pragma once
// The answer of a word-index lookup: candidates in quality groups (one per distinct quality
// 0..255) under four limits that are applied while the result is filled, so a producer may offer
// any number of candidates and only the best survive. The list runs lowest first while filling;
// `high_first` reverses it for readers.

#include <cstdint>
#include <new>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/tera_query.h"
#include "kernel/tera/tera_result_flags.h"

// Shown, joined and keyed in place of a null or an empty candidate string.
inline constexpr const char* kTeraUndefString = "%%%UNDEF%%%";
inline constexpr const char* kTeraBlankString = "-BLANK-";

// Candidates and groups come from the kernel allocator one by one.
struct TeraAllocated {
  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept;
};

class TeraCand : public TeraAllocated {
 public:
  // Listed: `count` ids behind `ids` (not owned).
  TeraCand(int count, const uint32_t* ids, const char* text);
  // Single: one id inline.
  TeraCand(uint32_t id, const char* text);
  // Copy of every field but `next`.
  explicit TeraCand(const TeraCand& other);
  TeraCand& operator=(const TeraCand&) = delete;

  // Stands for "too many records to list": one inline id 0xFFFFFFFF.
  static TeraCand* create_frequent_cand(const char* text);
  // Artificial collection of n ids (inline when n is 1).
  static TeraCand* create_collection_cand(const char* text, int n, const uint32_t* ids);
  static TeraCand* create_null_cand(const char* text);
  // Ids 0, 1, 0xFFFFFFFF from one shared static list.
  static TeraCand* create_always_hits_cand(const char* text);
  // Unresolved: no string, `num` = entry.
  static TeraCand* create_entry_cand(int entry);

  bool is_inline() const { return num == -1; }
  bool is_unresolved() const { return infos == nullptr && num != -1; }
  bool is_frequent() const { return num == -1 && info == 0xFFFFFFFFu; }
  // The text as shown: null and empty strings by their placeholders.
  const char* shown_string() const;

  // Number of ids and `*out` at them; `num` and null for an unresolved candidate.
  int get(const uint32_t** out) const;
  bool has_info(uint32_t id) const;
  uint32_t get_resolved() const { return (num == 0 || !infos ? 0xFFFFFFFFu : infos[0]) + incr_shift; }
  int set(int count, const uint32_t* ids, const char* text);
  int set(uint32_t id, const char* text);
  int set_info(int count, const uint32_t* ids);
  int set_info(uint32_t id);
  int sub_info(const TeraCand& other, const char* text);
  int skip_char();
  int skip_info();
  int set_entry(int entry);

  // Same string, num, flags, incr_shift and ids; `extra` takes no part.
  static int equals(const TeraCand* a, const TeraCand* b);

  // Cursor over the ids.
  class Info {
   public:
    explicit Info(const TeraCand& cand);
    Info(int count, const uint32_t* ids) : pos_(ids), left_(ids && count > 0 ? count : 0) {}
    uint32_t get() const { return left_ > 0 ? *pos_ : 0xFFFFFFFFu; }
    int next();

   private:
    const uint32_t* pos_;
    int left_;
  };

  TeraCand* next = nullptr;
  const char* string = nullptr;
  // Points at `info` for an inline id; null for an unresolved candidate.
  const uint32_t* infos = nullptr;
  int32_t num = 0;
  uint16_t flags = 0;
  uint16_t extra = 0;
  uint32_t incr_shift = 0;
  uint32_t info = 0;

 private:
  TeraCand() = default;
};

class TeraCandGroup : public TeraAllocated {
 public:
  TeraCandGroup() = default;
  explicit TeraCandGroup(int quality) : qual(static_cast<uint8_t>(quality)) {}
  TeraCandGroup(const TeraCandGroup&) = delete;
  TeraCandGroup& operator=(const TeraCandGroup&) = delete;
  ~TeraCandGroup();

  // At the head of the list.
  void add_cand(TeraCand* cand);
  TeraCand* detach_cand_list();
  TeraCand* detach_duplicate(int entry);
  // Sets `num_better` of `first` and the groups after it from those after each; the total.
  static uint32_t recount_low_first(TeraCandGroup* first);
  // `num_better` as the running total of the groups before, starting at `start`.
  static void recount_high_first(TeraCandGroup* first, uint32_t start);
  int64_t get_num_infos() const;

  TeraCandGroup* next = nullptr;
  uint8_t qual = 0;
  uint32_t num_better = 0;
  uint32_t num = 0;
  TeraCand* cands = nullptr;
};

class TeraResult {
 public:
  // Takes over the caller's reference to `query` (may be null).
  TeraResult(const char* query_string, int min_value, int num_cands, int max_dist, TeraQuery* query);
  // Empty result with the limits and settings of `other`.
  TeraResult(const char* query_string, const TeraResult& other);
  TeraResult(const TeraResult&) = delete;
  TeraResult& operator=(const TeraResult&) = delete;
  ~TeraResult();

  bool accept(int q);
  int allow(int q, int n);
  int cut(int q);
  int update_min_value(int best) { return cut(best - max_dist); }
  // Keeps at 255 only candidates whose text equals the query string; the number moved to 254.
  int force_exact();

  // 1 when kept, 0 when refused (and freed).
  int add(int q, TeraCand* cand);
  int add(int q, int entry);
  // 0 refused, 1 only group, 2 new lowest, 3 new group above the lowest, 4 joined a group.
  int add_cand_group(TeraCandGroup* g);

  int high_first();
  int low_first();
  // 0 nothing, 1 rotates, 2 shuffles (seeded by SEQUENCING_RANDOM_SEED) each group's list.
  int randomize_groups(int type);
  // Stable sort of each group's list; `compare` < 0 puts its first argument first.
  int sort_entries(int (*compare)(const TeraCand*, const TeraCand*, void*), void* context);
  // Orders each group by `num` descending (values 0..255 only, else -1 and nothing changes),
  // keeping at most `biggest_group` candidates; with `clear` candidates holding ids get num 0.
  int sort_entries(bool clear);

  // The number of candidates (the field `num_cands` is the limit).
  int get_num_cands() const;
  int64_t get_num_infos() const;
  int get_max_value() const;
  int get_max_value_with_hitlist() const;
  uint32_t get_first_info() const;
  bool has_special_cands_only() const;
  TeraCandGroup* get_best_group() const;
  TeraCand* get_best_cand() const;
  template <class Pick>
  TeraCand* get_best_cand(Pick pick) const {
    TeraCandGroup* g = get_best_group();
    if (!g || !g->cands) return nullptr;
    TeraCand* best = g->cands;
    for (TeraCand* c = best->next; c; c = c->next) best = pick(best, c);
    return best;
  }
  template <class Test>
  TeraCand* find_any(Test test) const {
    for (TeraCandGroup* g = groups; g; g = g->next)
      for (TeraCand* c = g->cands; c; c = c->next)
        if (test(static_cast<int>(g->qual), c)) return c;
    return nullptr;
  }
  TeraCand* get_cand(const char* text, int q) const;
  bool equal_cands(TeraResult* other);
  int remove_no_info_cands();
  int expand();

  int add_query(TeraQuery* q, int replace);
  TeraQuery* detach_query();
  TeraCandGroup* detach_group_list();
  void set_info_mode(int mode) { info_mode = mode; }
  void set_flags(const TeraResult& other) { flags = other.flags; }
  void set_incr_shift(uint32_t shift);
  void truncate_query(char c);

  static int set_alias_overlap(int p);
  static int get_alias_overlap();

  AceMerge arena;
  int32_t min_value = 0;
  int32_t best_rejected = 0;
  int32_t max_dist = 255;
  int32_t num_cands = 1;
  int32_t biggest_group = 10000;
  int32_t info_mode = 1;
  uint32_t flags = 0;
  TeraCandGroup* groups = nullptr;
  char* query_string = nullptr;
  TeraQuery* query = nullptr;
  TeraCand* summary_cand = nullptr;
  uint32_t* summary_ids = nullptr;
  uint8_t* summary_quals = nullptr;
  int32_t summary_len = 0;
  uint8_t summary_flags = 0;
  int32_t frequent_max = 0;

 private:
  void free_group(TeraCandGroup* g);
  void recount();
  // Raises `min_value` to `limit` and frees the lowest groups below it (list lowest first).
  void raise_min(int limit);
  void note_rejected(int q) {
    if (q > best_rejected) best_rejected = q;
  }
};
