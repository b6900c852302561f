#pragma once
// Scores records through a field logic: the tree becomes a flat array of slots, one per node
// that a taking-part field needs, and every candidate record interval carries one value per
// slot plus a marker word (a caller's array of `num_values()` values). A FIELD slot holds the
// field's weighted quality, or its base value while the field is unknown for the record; an
// inner slot holds the combination of its children; slot 0 holds the total.
//
//   FIELD     its value
//   AND       the sum of the children
//   OR        the best child normalised to the OR's weight: child * weight / child weight
//   PLUS_AND  P% of the best child and (100 - P)% of the weighted average, P the plus weight
//   NOT       255 * weight - child
//
// Updates touch only the path from the changed FIELD to the root (an OR rescans its children
// only when its best child drops), since they run once per field and candidate interval.
// Values are 64-bit: fields that must not count carry weight * -1000000, and a sum of a few
// of them would wrap 32 bits into a winning total.
//
// Built once per evaluation (`build`, `init_slot` per field, `calc_node_weights`,
// `compute_reeval_order`), then read-only: any number of threads may use one evaluator, each
// on value arrays of its own. Nothing allocates after the build.

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "kernel/dast/frame/dast_grand_mask.h"

class DareLogicConfig;

// Nothing throws but allocation; failures come back by value.
class DareLogicEval {
 public:
  using Value = int64_t;

  enum Flag : int32_t {
    kCounted = 0x01,        // the field takes part
    kIntervals = 0x02,      // its base field stores intervals
    kByArray = 0x04,        // its base field re-evaluates by array
    kPlain = 0x08,          // neither 0x10 nor 0x04
    kReevalOnly = 0x10,     // known only by re-evaluation
    kGraph = 0x40,          // hits come from a scan graph
    kSecondaryOnly = 0x80,  // empty query: evaluated in the secondary-only pass
    kCached = 0x100,        // re-evaluation mode CACHED
  };

  struct Slot {
    int32_t type;  // node type (DareLogicConfig::Type)
    int32_t logic_id;
    int32_t num_children;
    int32_t first_child;  // -1 for a FIELD; children are consecutive slots
    int32_t parent;       // -1 for slot 0
    int32_t flags;
    int32_t weight;
    Value base_value;  // -1 until the field is initialised; 0 under a NOT
  };

  DareLogicEval() = default;
  DareLogicEval(const DareLogicEval&) = default;
  DareLogicEval& operator=(const DareLogicEval&) = default;
  DareLogicEval* clone() const { return new DareLogicEval(*this); }

  // Slots for the FIELDs of `fields` and the nodes above them. With `compress`, an inner
  // slot with one child slot is merged with it (never a NOT, a PLUS_AND or a PLUS_OR; never
  // the root). 0.
  [[nodiscard]] int build(const DareLogicConfig& tree, const GrandMask& fields,
                          bool compress = true);
  // Base value (0 under a NOT), weight and the flags whose condition holds; -1 for an id
  // without a FIELD slot, nothing changed.
  [[nodiscard]] int init_slot(int logic_id, Value base_value, int32_t weight, bool reeval_only,
                              bool counted, bool intervals, bool cached, bool by_array, bool plain,
                              bool graph, bool secondary_only);
  // Inner weights; the root's weight through `total`. 0, or -1 for an INVALID inner slot.
  [[nodiscard]] int calc_node_weights(int32_t* total);
  // The primary and secondary-only re-evaluation orders (`reeval_before`). 0.
  int compute_reeval_order();
  // The primary order again, the value of `keys` (logic id, value) taking the place of the
  // weight and the base value: a lower value first. Ids without a key keep their place among
  // those that have none.
  void order_primary_by(const std::vector<std::pair<int32_t, Value>>& keys);
  // Whether `a` is re-evaluated before `b`: intervals, then CACHED, then not only by
  // re-evaluation, then by array, then a weight more than 10 higher, then a higher base value.
  static bool reeval_before(const Slot& a, const Slot& b);

  // Values per set: one per slot and the marker word.
  int num_values() const { return num_slots() + 1; }
  // Every slot from the base values; the marker cleared. The total.
  Value init_slots(Value* values) const;
  Value get_total_value(const Value* values) const { return slots_.empty() ? 0 : values[0]; }
  // The field's value becomes `value` (base value + 1 when it equals the base value, so a
  // known field never looks unknown); -1 for an id without a FIELD slot.
  [[nodiscard]] int update_leaf(Value* values, int logic_id, Value value) const;
  // Back to the base value; -1 for an id without a FIELD slot.
  [[nodiscard]] int reset_leaf(Value* values, int logic_id) const;
  // `reset_leaf` of ids[i] for every bit i of `mask` below `count`.
  void reset_singles(Value* values, uint64_t mask, const int* ids, int count) const;
  // Once per value set: the secondary-only fields back to their base values. 1 when it
  // reset, 0 when the pass had begun.
  int reset_secondary_only(Value* values) const;
  // The first primary field still at its base value; -1.
  [[nodiscard]] int choose_reeval_field(const Value* values) const;
  // The first secondary-only field at its base value; else -1 before the secondary-only
  // pass and -2 once it has begun.
  [[nodiscard]] int get_next_sec_only(const Value* values) const;
  // Every inner slot recomputed from the FIELD slots as the updates compute it (a sum, the
  // best child, a PLUS group), children first; the total. For the bounds of the evaluation:
  // with the two-step PLUS update or a NOT the caller must not rely on it.
  Value total_from_leaves(Value* values) const;
  // The slot's value; 0 for an id without a slot.
  Value get_val_by_logic_id(const Value* values, int logic_id) const;
  bool slot_is_set(int slot, const Value* values) const {
    return values[slot] != slots_[slot].base_value;
  }

  // Debug dump of one record: "record_<id>.dot" and a one-line "record_<id>.sh" that renders
  // it, in the working directory. Files are created exclusively: an existing file is left
  // alone, as one that cannot be opened is. Nothing in the library calls it.
  void graphviz(uint32_t record, const Value* values) const;
  [[nodiscard]] int graphviz_write(FILE* file, const Value* values) const;

  // Truncating division by a fixed positive divisor as a multiply and shifts, exact for
  // every dividend (one per slot, by its weight).
  struct Divider {
    static Divider of(int32_t d);
    Value divide(Value a) const {
      const uint64_t n = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
      const uint64_t t = static_cast<uint64_t>((static_cast<unsigned __int128>(magic) * n) >> 64);
      const uint64_t q = (t + ((n - t) >> shift1)) >> shift2;
      return a < 0 ? -static_cast<Value>(q) : static_cast<Value>(q);
    }
    uint64_t magic = 0;
    uint8_t shift1 = 0;
    uint8_t shift2 = 0;
  };

  int num_slots() const { return static_cast<int>(slots_.size()); }
  const Slot& slot(int i) const { return slots_[i]; }
  // The slot of a logic id, -1 for none.
  [[nodiscard]] int slot_of(int logic_id) const {
    return logic_id >= 0 && logic_id < static_cast<int>(map_.size()) ? map_[logic_id] : -1;
  }
  int32_t child_weight_sum(int slot) const { return weight_sums_[slot]; }
  int32_t plus_weight() const { return plus_weight_; }
  bool two_step() const { return two_step_; }
  // Logic ids, ending with -1.
  const std::vector<int>& primary_order() const { return primary_; }
  const std::vector<int>& secondary_order() const { return secondary_; }

 private:
  Value divide(Value a, int slot) const { return dividers_[slot].divide(a); }
  bool counts(const Slot& s) const {
    return s.type == 1 /* FIELD */ ? (s.flags & kCounted) != 0 : s.weight > 0;
  }
  [[nodiscard]] int32_t calc_weight(int slot);
  Value init_value(int slot, Value* values) const;
  // The best counting child of `slot` normalised to `weight`; 0 when none has a positive
  // weight. Init and update take the same children, so an update equals a fresh init.
  Value best_child(int slot, const Value* values, Value weight) const;
  // The default update of a PLUS group from the children of its PLUS_OR.
  Value plus_group(int plus_or, const Value* values) const;
  // Carries the change of `child` (formerly `old_child`) up to the root.
  void propagate(Value* values, int child, Value old_child) const;
  // What a change of each slot does to its parent, from the types, weights and flags.
  enum Step : uint8_t { kStepEnd, kStepSum, kStepNot, kStepMax, kStepPlus, kStepTwoStep };
  // Also the PLUS groups' members, set whenever weights or flags change.
  void set_parent_ops();
  // The counting children of a PLUS_OR with a positive weight (`members_[begin, end)`), the
  // sum of their weights as a divider, and whether each weighs what the group does (a child
  // then normalises to itself). The group's update runs once per field and candidate.
  struct PlusMembers {
    int32_t begin = 0;
    int32_t end = 0;
    bool same = false;
    int64_t total = 0;  // the weights' sum
    Divider weights;    // by `total`, when it fits 32 bits
  };
  int leaf_slot(int logic_id) const;

  std::vector<Slot> slots_;
  std::vector<int32_t> weight_sums_;
  std::vector<Divider> dividers_;    // per slot, by its weight
  std::vector<uint8_t> parent_ops_;  // per slot, a Step
  std::vector<PlusMembers> plus_;    // per slot; empty ranges but for a PLUS_OR
  std::vector<int32_t> members_;
  std::vector<int32_t> map_;  // logic id -> slot, -1
  int32_t max_logic_id_ = -1;
  int32_t num_nodes_ = 0;
  int32_t plus_weight_ = 80;
  bool two_step_ = false;
  std::vector<int> primary_{-1};
  std::vector<int> secondary_{-1};
};
