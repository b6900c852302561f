#pragma once
// Instant aliases of a field: every distinct pair of alias string and penalty that instant
// update generates gets a base id of its own (an alias id). `InstantAliasSet` keeps the pairs in
// the base's file-mapped shared memory, with a process-local lookup tree over them, so that a
// pair that reappears, in this process or in another, reuses its alias id.
//
//   InstantAliasSet set(&mem);
//   mem.attached() ? set.load() : set.create();
//   uint32_t c = set.add_alias(&field_side, entry, "Bill", 2, reporter);  // under the writer lock
//
// Shared items, in chain order: the alias strings (a DastFileMapIndex: first id 0, step 64,
// byte order), then `penaltyIDs`, string position -> penalty, alias id, penalty, alias id, ...
// in the order added. All writes require the memory's writer lock, held by the caller.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_inst_info.h"
#include "kernel/dast/alias/dast_alias_gen.h"
#include "kernel/dast/instant/dast_instant_strings.h"

class AceReporter;

// An alias string with its penalty.
struct AliasEntry {
  const char* string;
  int32_t penalty;

  // Strings by strcmp, equal strings by the penalties.
  static int compare(const AliasEntry& a, const AliasEntry& b);
};

// The alias result handed to a generator for a new record's value: each alias is copied into
// the generator's arena and put in front of the list.
// Nothing throws but allocation; failures come back by value.
class DastAliasGenResult : public DastAliasResult {
 public:
  explicit DastAliasGenResult(DastAliasGenerator* generator) : generator_(generator) {}
  [[nodiscard]] int add_alias(const char* alias, int32_t penalty) override;

 private:
  DastAliasGenerator* generator_;
};

// What adding an alias asks of the field it belongs to (the field's instant extension).
// Nothing throws but allocation; failures come back by value.
class DastInstantAliasOwner {
 public:
  virtual ~DastInstantAliasOwner() = default;
  // The field's instant base id of `s`; kNone when it has none.
  [[nodiscard]] virtual uint32_t get_base_id(const char* s) = 0;
  // A new base id for `s` from the field's counter, `s` entered into the field's strings when
  // it keeps them; kNone on failure.
  [[nodiscard]] virtual uint32_t new_base_id(const char* s) = 0;
  // Whether the field is scanned by a method, and the method's instant insertion (0 or -1).
  virtual bool has_method() const = 0;
  virtual int add_method_item(uint32_t base_id, const char* s) = 0;
  // Links entry -> alias id, alias id -> entry, base id -> (alias id, penalty): 0 or -1.
  [[nodiscard]] virtual int link_alias(uint32_t entry, uint32_t base_id, uint32_t alias_id,
                                       int32_t penalty) = 0;
  virtual const char* field_name() const = 0;
};

// Nothing throws but allocation; failures come back by value.
class InstantAliasSet {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint64_t kStep = 64;

  explicit InstantAliasSet(AceFileMapMem* map);
  ~InstantAliasSet();
  InstantAliasSet(const InstantAliasSet&) = delete;
  InstantAliasSet& operator=(const InstantAliasSet&) = delete;

  // Creates / attaches the shared items; load also rebuilds the lookup tree. 0, or -1 with an
  // error line; a failed load leaves the object as after construction.
  [[nodiscard]] int create();
  [[nodiscard]] int load();

  // The alias id of (s, p), or kNone. A pair that another process added after this one
  // attached is found in the shared items and entered into the tree.
  [[nodiscard]] uint32_t getID(const char* s, int32_t p);
  // Records a new pair (writer lock required): 0, or -1 with an error line.
  [[nodiscard]] int addAlias(const char* s, int32_t p, uint32_t id);

  // Adds alias (s, p) of the new record's entry `entry` of `owner`'s field: base ids for a new
  // string and a new pair, the method's insertion for a new pair, and the links. The alias id,
  // or kNone with an error line (writer lock required). A failing method insertion is reported
  // through `rep` and keeps the links.
  [[nodiscard]] uint32_t add_alias(DastInstantAliasOwner* owner, uint32_t entry, const char* s,
                                   int32_t p, AceReporter* rep);

  // The distinct alias strings, and the (penalty, alias id) pairs of string `position` as
  // alternating values in an `arena` array; the number of pairs.
  uint32_t get_num_strings() { return stringIndex->count(); }
  int get_pairs(uint32_t position, uint32_t** values, AceAttach* arena);
  DastFileMapIndex& strings() { return *stringIndex; }
  AceInstMultiInfo& penalties() { return *penaltyIDs; }
  // Pairs in this process's lookup tree.
  size_t local_pairs() const { return tree.size(); }

 private:
  struct Less {
    bool operator()(const std::pair<std::string, int32_t>& a,
                    const std::pair<std::string, int32_t>& b) const;
  };
  using Tree = std::map<std::pair<std::string, int32_t>, uint32_t, Less>;

  void make_parts();
  // The alias id of (s, p) among the shared pairs of string `position`; kNone when absent.
  [[nodiscard]] uint32_t shared_id(uint32_t position, int32_t p);
  Tree::iterator remember(const char* s, int32_t p, uint32_t id);

  AceFileMapMem* mapMem;
  std::unique_ptr<DastFileMapIndex> stringIndex;
  std::unique_ptr<AceInstMultiInfo> penaltyIDs;
  Tree tree;
  Tree::iterator cursor;  // tree.end(): none
};
