/*
 * Turns a logic tree into a flat array of slots, children after their parent, and computes
 * weighted totals over value arrays that the caller owns. The order of calls is build, init_slot
 * for the fields, calc_node_weights, then compute_reeval_order; after that init_slots fills a
 * value array with start values. From then on a changed leaf is carried up to slot 0 by propagate,
 * which looks up one precomputed step per slot. That step table and the dividers derive from the
 * weights, so they must be rebuilt whenever a weight changes. A value array has one entry per slot
 * and a last one that marks whether the secondary fields were reset.
 */
#include "kernel/dare/fixed/dare_logic_eval.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_logic.h"

namespace {

using Node = DareLogicConfig::Node;
using Value = DareLogicEval::Value;

constexpr int32_t kField = DareLogicConfig::kField;
constexpr int32_t kAnd = DareLogicConfig::kAnd;
constexpr int32_t kOr = DareLogicConfig::kOr;
constexpr int32_t kPlusOr = DareLogicConfig::kPlusOr;
constexpr int32_t kPlusAnd = DareLogicConfig::kPlusAnd;
constexpr int32_t kNot = DareLogicConfig::kNot;

// A NOT, a PLUS_AND and a PLUS_OR keep their slot even over a single child: their value is
// not their child's.
bool keeps_slot(int32_t type) {
  return type == kNot || type == kPlusAnd || type == kPlusOr;
}

}  // namespace

// Division by a fixed positive divisor as a multiply and shifts (exact for every 64-bit
// dividend): the inner loop divides by child weights, and a hardware division costs more
// than the rest of an update.
DareLogicEval::Divider DareLogicEval::Divider::of(int32_t d) {
  Divider out;
  // A divisor of zero or less leaves the default divider. Code that may meet such a weight has to
  // skip the slot first, as best_child does.
  if (d <= 0) return out;
  // l becomes the smallest power with 2^l >= d. For d = 10 it is 4, so the magic is 6 * 2^64 / 10
  // rounded down, plus 1, with shifts 1 and 3. For d = 1 it is 0, which gives magic 1 and no
  // shifts.
  int l = 0;
  while ((uint64_t{1} << l) < static_cast<uint64_t>(d)) ++l;
  // The product needs 128 bits. Since 2^l - d is smaller than d, the quotient fits in 64 bits even
  // after the 1 is added, so a built magic is never 0 and plus_group can use 0 to mean that there
  // is no divider.
  const unsigned __int128 num =
      (static_cast<unsigned __int128>(1) << 64) * ((uint64_t{1} << l) - static_cast<uint64_t>(d));
  out.magic = static_cast<uint64_t>(num / static_cast<uint64_t>(d)) + 1;
  out.shift1 = l > 0 ? 1 : 0;
  out.shift2 = static_cast<uint8_t>(l > 0 ? l - 1 : 0);
  return out;
}

namespace {

// Opens `path` for writing only when no such file exists yet.
FILE* create_exclusive(const char* path) {
  // O_EXCL makes the existence test and the creation one step, so a file that is already there is
  // never truncated; the caller just gets null.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, "w");
  // Without a stream nobody else would close the descriptor, so it is closed here.
  if (!f) ::close(fd);
  return f;
}

}  // namespace

// ---- building --------------------------------------------------------------------------

int DareLogicEval::build(const DareLogicConfig& tree, const GrandMask& fields, bool compress) {
  ACE_TRACE(two_step_logic, "TWO_STEP_PLUS_LOGIC");
  plus_weight_ = tree.plus_weight();
  num_nodes_ = tree.num_nodes();
  // The trace setting is read once per build. set_parent_ops turns it into the step kind of the
  // PLUS_OR children, so switching the trace later has no effect until the next build.
  two_step_ = AceTracer::load(two_step_logic) != 0;
  slots_.clear();
  weight_sums_.clear();
  dividers_.clear();
  parent_ops_.clear();
  map_.assign(std::max(num_nodes_, 0), -1);
  max_logic_id_ = -1;
  // Both orders start as the bare terminator, so the loops that choose a field end at once if no
  // order was computed yet.
  primary_.assign(1, -1);
  secondary_.assign(1, -1);
  // With no field or no root the slot array stays empty and this still counts as success. The
  // total is then 0.
  if (!fields.any() || !tree.root()) return 0;

  // Used: the root, the FIELDs of the mask and every inner node above one of them. Children
  // carry higher ids than their parent, so one pass from the last id settles every node.
  std::vector<char> used(num_nodes_, 0);
  std::vector<int> used_children(num_nodes_, 0);
  for (int id = num_nodes_ - 1; id >= 0; --id) {
    const Node* n = tree.node(id);
    if (!n) continue;
    if (n->type == kField) {
      used[id] = fields.test(id);
    } else {
      for (const Node* c = n->first_child.get(); c; c = c->next.get())
        used_children[id] += used[c->logic_id];
      used[id] = used_children[id] > 0;
    }
  }
  // The root gets slot 0 even if no field of the mask lies below it, because the totals are read
  // from there.
  used[0] = 1;

  // A node merged into its parent's slot: the only used child of a used inner node that is
  // not the root and keeps no slot of its own. The slot of a chain of such nodes stands for
  // the chain's last node.
  auto absorbed = [&](const Node* n) {
    // The test on p->parent keeps the root's children out, so the root is never merged with its
    // only child.
    const Node* p = n->parent;
    return compress && p && p->parent && !keeps_slot(p->type) && p->type != kField &&
           used_children[p->logic_id] == 1;
  };
  std::vector<int> slot_of_node(num_nodes_, -1);
  std::vector<const Node*> rep;
  for (int id = 0; id < num_nodes_; ++id) {
    const Node* n = tree.node(id);
    if (!n || !used[id]) continue;
    if (absorbed(n)) {
      // Parents have lower ids, so the parent's slot is already known here, also when the parent
      // was itself merged.
      slot_of_node[id] = slot_of_node[n->parent->logic_id];
      continue;
    }
    slot_of_node[id] = static_cast<int>(rep.size());
    // Follows the single used children down to the node that the slot stands for. For root 0 over
    // OR 1 over FIELD 2, with only that field used, slot 1 is opened at node 1 but represents node
    // 2, and node 2 then counts as absorbed.
    const Node* r = n;
    while (compress && r->parent && r->type != kField && !keeps_slot(r->type) &&
           used_children[r->logic_id] == 1) {
      const Node* c = r->first_child.get();
      while (!used[c->logic_id]) c = c->next.get();
      r = c;
    }
    rep.push_back(r);
  }
  slots_.resize(rep.size());
  weight_sums_.assign(rep.size(), 0);
  dividers_.assign(rep.size(), Divider());
  for (size_t s = 0; s < rep.size(); ++s) {
    const Node* r = rep[s];
    Slot& x = slots_[s];
    x.type = r->type;
    x.logic_id = r->logic_id;
    x.num_children = 0;
    x.first_child = -1;
    x.flags = 0;
    x.weight = 0;
    // Weight 0 and base value -1 hold until init_slot sets the field; inner slots get their weight
    // from calc_node_weights.
    x.base_value = -1;
    x.parent = -1;
    for (const Node* c = r->first_child.get(); c; c = c->next.get()) {
      if (!used[c->logic_id]) continue;
      // Only the first child's slot is stored and the rest are reached by adding to it. This
      // relies on siblings having consecutive ids, so that their slots are consecutive too.
      if (x.first_child < 0) x.first_child = slot_of_node[c->logic_id];
      x.num_children++;
    }
    // Only the represented node is mapped. Nodes merged above it keep -1 and cannot be looked up
    // by their id.
    map_[r->logic_id] = static_cast<int32_t>(s);
    max_logic_id_ = std::max(max_logic_id_, r->logic_id);
  }
  for (size_t s = 0; s < rep.size(); ++s)
    for (int c = 0; c < slots_[s].num_children; ++c)
      slots_[slots_[s].first_child + c].parent = static_cast<int32_t>(s);
  set_parent_ops();
  return 0;
}

int DareLogicEval::leaf_slot(int logic_id) const {
  // Inner nodes are refused as well as unknown ids, so a caller can never overwrite a computed
  // value through the leaf methods.
  int s = slot_of(logic_id);
  return s >= 0 && slots_[s].type == kField ? s : -1;
}

int DareLogicEval::init_slot(int logic_id, Value base_value, int32_t weight, bool reeval_only,
                             bool counted, bool intervals, bool cached, bool by_array, bool plain,
                             bool graph, bool secondary_only) {
  int s = leaf_slot(logic_id);
  if (s < 0) return -1;
  Slot& x = slots_[s];
  // A field with a NOT anywhere above it starts at 0, whatever base value was passed. The NOT
  // subtracts its child from the full value, so it starts from the top and can only be lowered by
  // a match.
  for (int p = x.parent; p >= 0; p = slots_[p].parent)
    if (slots_[p].type == kNot) base_value = 0;
  x.base_value = base_value;
  x.weight = weight;
  dividers_[s] = Divider::of(weight);
  set_parent_ops();
  x.flags = (reeval_only ? kReevalOnly : 0) | (counted ? kCounted : 0) |
            (intervals ? kIntervals : 0) | (cached ? kCached : 0) | (by_array ? kByArray : 0) |
            (plain ? kPlain : 0) | (graph ? kGraph : 0) | (secondary_only ? kSecondaryOnly : 0);
  return 0;
}

// Works from the leaves up: the children's weights are settled before the node's own. An unknown
// type below gives -1, but the walk still finishes the other nodes. Field weights stay as
// init_slot set them.
int32_t DareLogicEval::calc_weight(int s) {
  Slot& x = slots_[s];
  if (x.type == kField) return 0;
  int32_t rc = 0;
  int64_t most = 0, sum = 0;
  for (int c = x.first_child; c >= 0 && c < x.first_child + x.num_children; ++c) {
    if (calc_weight(c) < 0) rc = -1;
    if (!counts(slots_[c])) continue;
    most = std::max<int64_t>(most, slots_[c].weight);
    sum += slots_[c].weight;
  }
  // The sum is kept for each inner type, because the two-step update divides by the sum of a
  // PLUS_OR, whose own weight is only the maximum.
  weight_sums_[s] = static_cast<int32_t>(sum);
  switch (x.type) {
    case kAnd:
      x.weight = static_cast<int32_t>(sum);
      break;
    case kOr:
    case kPlusOr:
    case kNot:
      x.weight = static_cast<int32_t>(most);
      break;
    case kPlusAnd: {
      // From the operands of the PLUS_OR: P% of the best weight, (100 - P)% of the mean.
      const Slot* inner = x.num_children > 0 && slots_[x.first_child].type == kPlusOr
                              ? &slots_[x.first_child]
                              : nullptr;
      // With a plus weight of 40 and operand weights 10 and 30, the best is 30 and the mean 20, so
      // the weight is (40 * 30 + 20 * 60) / 100 = 24. The mean is cut to a whole number before it
      // is mixed in.
      int64_t n = 0, s_inner = 0;
      if (inner)
        for (int c = inner->first_child; c < inner->first_child + inner->num_children; ++c)
          if (counts(slots_[c])) {
            ++n;
            s_inner += slots_[c].weight;
          }
      x.weight = n == 0 ? 0
                        : static_cast<int32_t>((plus_weight_ * int64_t{inner->weight} +
                                                (s_inner / n) * (100 - plus_weight_)) /
                                               100);
      break;
    }
    default:
      return -1;
  }
  return rc;
}

int DareLogicEval::calc_node_weights(int32_t* total) {
  if (slots_.empty()) {
    if (total) *total = 0;
    return 0;
  }
  int32_t rc = calc_weight(0);
  // Dividers and steps both depend on the weights just computed, so they are refreshed even if
  // calc_weight failed; the total is stored in that case too.
  for (int s = 0; s < num_slots(); ++s) dividers_[s] = Divider::of(slots_[s].weight);
  set_parent_ops();
  if (slots_[0].type == kField) {
    weight_sums_[0] = 0;
  }
  if (total) *total = slots_[0].weight;
  return rc < 0 ? ACE_ERROR("calc_weight(0)", rc, -1) : 0;
}

// Compares key by key, and a later key counts only when all earlier ones tie: intervals, cached,
// not reeval-only, by array, weight, base value. Weights must differ by more than 10 to decide:
// 100 ties with 92 and 92 with 84, yet 100 goes before 84.
bool DareLogicEval::reeval_before(const Slot& a, const Slot& b) {
  auto first = [](bool x, bool y) { return x == y ? 0 : x ? 1 : -1; };
  int k = first(a.flags & kIntervals, b.flags & kIntervals);
  if (!k) k = first(a.flags & kCached, b.flags & kCached);
  if (!k) k = first(!(a.flags & kReevalOnly), !(b.flags & kReevalOnly));
  if (!k) k = first(a.flags & kByArray, b.flags & kByArray);
  if (!k) k = a.weight > b.weight + 10 ? 1 : b.weight > a.weight + 10 ? -1 : 0;
  if (k) return k > 0;
  return a.base_value > b.base_value;
}

int DareLogicEval::compute_reeval_order() {
  std::vector<int> primary, secondary;
  for (const Slot& x : slots_)
    if (x.type == kField)
      (x.flags & kSecondaryOnly ? secondary : primary).push_back(static_cast<int>(&x - &slots_[0]));
  // Insertion sort: the weight key is no strict weak order, which a library sort may not be
  // given; the orders hold a few fields.
  auto order = [&](std::vector<int>& v, std::vector<int>* out) {
    for (size_t i = 1; i < v.size(); ++i)
      for (size_t j = i; j > 0 && reeval_before(slots_[v[j]], slots_[v[j - 1]]); --j)
        std::swap(v[j], v[j - 1]);
    out->clear();
    for (int s : v) out->push_back(slots_[s].logic_id);
    // The readers stop at the first negative id, so the terminator is needed even for an empty
    // list.
    out->push_back(-1);
  };
  order(primary, &primary_);
  order(secondary, &secondary_);
  return 0;
}

// Re-sorts the order that compute_reeval_order made, so it has to run after it. The flag keys
// still come first; within a tie the smaller key goes ahead. An id without a key ties with its
// neighbours, and a keyed field does not move past it on key alone.
void DareLogicEval::order_primary_by(const std::vector<std::pair<int32_t, Value>>& keys) {
  auto key_of = [&](int id, Value* key) {
    for (const auto& [k, v] : keys)
      if (k == id) {
        *key = v;
        return true;
      }
    return false;
  };
  auto first = [](bool x, bool y) { return x == y ? 0 : x ? 1 : -1; };
  auto before = [&](int a, int b) {
    const Slot& x = slots_[map_[a]];
    const Slot& y = slots_[map_[b]];
    int k = first(x.flags & kIntervals, y.flags & kIntervals);
    if (!k) k = first(x.flags & kCached, y.flags & kCached);
    if (!k) k = first(!(x.flags & kReevalOnly), !(y.flags & kReevalOnly));
    if (!k) k = first(x.flags & kByArray, y.flags & kByArray);
    if (k) return k > 0;
    Value ka = 0, kb = 0;
    return key_of(a, &ka) && key_of(b, &kb) && ka < kb;
  };
  // Insertion sort, stable: the ids end with -1.
  for (size_t i = 1; i + 1 < primary_.size(); ++i)
    for (size_t j = i; j > 0 && before(primary_[j], primary_[j - 1]); --j)
      std::swap(primary_[j], primary_[j - 1]);
}

// ---- values ----------------------------------------------------------------------------

Value DareLogicEval::best_child(int s, const Value* values, Value weight) const {
  // Children have different weights, so each value is scaled to the given weight before comparing.
  // At weight 30, a value of 510 with child weight 10 becomes 1530 and beats 900 with child weight
  // 30. The result is 0 when no child counts.
  const Slot& x = slots_[s];
  bool any = false;
  Value best = 0;
  for (int c = x.first_child; c >= 0 && c < x.first_child + x.num_children; ++c) {
    const Slot& y = slots_[c];
    if (!counts(y) || y.weight <= 0) continue;
    Value v = divide(values[c] * weight, c);
    // The flag lets the first counting child replace the initial 0 even when its scaled value is
    // lower.
    if (!any || v > best) best = v;
    any = true;
  }
  return best;
}

// Fills the values of the whole subtree and returns the node's own. The recursion must reach each
// child even where its result is ignored, since best_child and later updates read the array.
Value DareLogicEval::init_value(int s, Value* values) const {
  const Slot& x = slots_[s];
  Value v = 0;
  const int end = x.first_child + x.num_children;
  switch (x.type) {
    case kField:
      v = x.base_value;
      break;
    case kAnd:
      for (int c = x.first_child; c >= 0 && c < end; ++c) v += init_value(c, values);
      break;
    case kOr:
    case kPlusOr:
      for (int c = x.first_child; c >= 0 && c < end; ++c) init_value(c, values);
      v = best_child(s, values, x.weight);
      break;
    case kPlusAnd: {
      if (x.num_children < 1) break;
      const int inner = x.first_child;
      const Value best = init_value(inner, values);
      const Slot& y = slots_[inner];
      Value sum = 0, weights = 0;
      for (int c = y.first_child; c >= 0 && c < y.first_child + y.num_children; ++c)
        if (counts(slots_[c]) && slots_[c].weight > 0) {
          sum += values[c];
          weights += slots_[c].weight;
        }
      // Both shares are put over one denominator, so there is a single division at the end. With
      // plus weight 40, operand weights 10 and 30, values 100 and 600 and own weight 24, best is
      // 600 and sum 700. That makes num 2220000 and den 1200, and the result 444.
      const Value den = weights * y.weight;
      if (den != 0) {
        const Value num = (plus_weight_ * best) * weights + y.weight * ((100 - plus_weight_) * sum);
        v = num * x.weight / (den * 100);
      }
      break;
    }
    case kNot:
      // The full value is 255 per unit of weight, and the child's value is taken off it.
      v = Value{255} * x.weight - (x.num_children > 0 ? init_value(x.first_child, values) : 0);
      break;
    default:
      for (int c = x.first_child; c >= 0 && c < end; ++c) init_value(c, values);
      break;
  }
  values[s] = v;
  return v;
}

Value DareLogicEval::init_slots(Value* values) const {
  // The array must have room for one value more than there are slots. A cleared marker means that
  // the secondary fields have not been reset for this array yet.
  values[num_slots()] = 0;
  if (slots_.empty()) return 0;
  return init_value(0, values);
}

// Gives the mix of best and mean directly in the PLUS_AND's weight. For operand weights 10 and 30,
// values 100 and 600, weight 24 and plus weight 40, best is 480 and mean 420, so the result is
// 444, as init_value finds for the same leaves.
Value DareLogicEval::plus_group(int plus_or, const Value* values) const {
  const PlusMembers& m = plus_[plus_or];
  // An empty group has no first member to read and a weight total of 0, so it must leave here.
  if (m.begin == m.end) return 0;
  const Value w = slots_[slots_[plus_or].parent].weight;
  const int32_t* c = members_.data() + m.begin;
  const int32_t* const end = members_.data() + m.end;
  Value sum = values[*c];
  // When each member weighs as much as the PLUS_AND, scaling would multiply and divide by the same
  // number, so the plain values are compared.
  Value best = m.same ? sum : divide(w * sum, *c);
  if (m.same) {
    for (++c; c < end; ++c) {
      const Value v = values[*c];
      best = std::max(best, v);
      sum += v;
    }
  } else {
    for (++c; c < end; ++c) {
      best = std::max(best, divide(w * values[*c], *c));
      sum += values[*c];
    }
  }
  // A weight total too large for a 32-bit divisor has no divider and falls back to an ordinary
  // division.
  const Value mean = m.weights.magic ? m.weights.divide(w * sum) : w * sum / m.total;
  return (plus_weight_ * best + mean * (100 - plus_weight_)) / 100;
}

// Walks from a changed slot to the root. The caller has already stored the new value and passes
// the old one, which the sum step needs for its difference and the maximum step to see whether
// this child was the best.
void DareLogicEval::propagate(Value* __restrict values, int child, Value old_child) const {
  // Local views: the value array never aliases the evaluator's own arrays.
  const Slot* __restrict slots = slots_.data();
  const uint8_t* __restrict ops = parent_ops_.data();
  for (;;) {
    const int p = slots[child].parent;
    if (p < 0) return;
    const Slot& x = slots[p];
    const Value now = values[child];
    const Value old_p = values[p];
    switch (ops[child]) {
      case kStepSum:
        values[p] = old_p + now - old_child;
        break;
      case kStepNot:
        // Any nonzero child adds 1 back: at weight 10 a child of 2550 leaves 1, while a child of 0
        // leaves the full 2550. A negative child also counts as full.
        values[p] = now < 0 ? Value{255} * x.weight : Value{255} * x.weight - now + (now != 0);
        break;
      case kStepMax: {
        const Value n = divide(now * x.weight, child);
        // An unchanged maximum means that nothing above can change, so the walk ends early.
        if (n == old_p) return;
        if (n > old_p)
          values[p] = n;
        else if (old_p == divide(old_child * x.weight, child))
          values[p] = best_child(p, values, x.weight);
        break;
      }
      case kStepPlus: {
        const int pa = x.parent;
        const Value old_pa = values[pa];
        const Value g = plus_group(p, values);
        // Both slots of the pair get the same value and the walk goes on from the PLUS_AND, whose
        // old value had to be read before it was overwritten.
        values[p] = g;
        values[pa] = g;
        child = pa;
        old_child = old_pa;
        continue;
      }
      case kStepTwoStep: {
        // The PLUS_OR keeps its maximum, the PLUS_AND moves by the change of the average
        // and of the maximum.
        const Value n = divide(now * x.weight, child);
        if (n > old_p)
          values[p] = n;
        else if (n < old_p && old_p == divide(old_child * x.weight, child))
          values[p] = best_child(p, values, x.weight);
        const int pa = x.parent;
        const Value w = slots[pa].weight;
        const Value t = weight_sums_[p];
        // Take plus weight 40, weight sum 40, PLUS_OR weight 30 and PLUS_AND weight 24. A child of
        // weight 10 going from 0 to 400 lifts the maximum by 1200, so avg is 600, top is 1600 and
        // the PLUS_AND gains 144 + 384 = 528. Each division truncates, so rounding can make the
        // result differ slightly from plus_group.
        const Value avg = t ? (now - old_child) * (100 - plus_weight_) / t : 0;
        const Value top = x.weight ? plus_weight_ * (values[p] - old_p) / x.weight : 0;
        const Value old_pa = values[pa];
        values[pa] = old_pa + w * avg / 100 + top * w / 100;
        child = pa;
        old_child = old_pa;
        continue;
      }
      default:
        // A child that does not count never moves an OR; a PLUS_AND changes only through
        // its PLUS_OR; FIELD and INVALID end the walk.
        return;
    }
    child = p;
    old_child = old_p;
  }
}

// Derives the member lists and the step per slot from types, weights and flags, so that propagate
// needs no such tests in its loop. Members of all groups share one array, each group holding its
// range in it.
void DareLogicEval::set_parent_ops() {
  plus_.assign(slots_.size(), PlusMembers());
  members_.clear();
  for (int s = 0; s < num_slots(); ++s) {
    const Slot& y = slots_[s];
    if (y.type != kPlusOr || y.parent < 0) continue;
    PlusMembers& m = plus_[s];
    m.begin = static_cast<int32_t>(members_.size());
    m.same = true;
    int64_t weights = 0;
    for (int c = y.first_child; c < y.first_child + y.num_children; ++c) {
      const Slot& z = slots_[c];
      // Leaving out weights of zero or less keeps plus_group from dividing by them.
      if (!counts(z) || z.weight <= 0) continue;
      members_.push_back(c);
      weights += z.weight;
      m.same = m.same && z.weight == slots_[y.parent].weight;
    }
    m.end = static_cast<int32_t>(members_.size());
    m.total = weights;
    if (weights > 0 && weights <= std::numeric_limits<int32_t>::max())
      m.weights = Divider::of(static_cast<int32_t>(weights));
  }
  parent_ops_.assign(slots_.size(), kStepEnd);
  for (int s = 1; s < num_slots(); ++s) {
    const Slot& c = slots_[s];
    if (c.parent < 0) continue;
    const Slot& x = slots_[c.parent];
    // A PLUS_OR counts as half of a pair only directly under a PLUS_AND; anywhere else it is
    // updated like a plain OR.
    const bool plus = x.type == kPlusOr && x.parent >= 0 && slots_[x.parent].type == kPlusAnd;
    switch (x.type) {
      case kAnd:
        parent_ops_[s] = kStepSum;
        break;
      case kNot:
        parent_ops_[s] = kStepNot;
        break;
      case kOr:
      case kPlusOr:
        if (!counts(c) || c.weight <= 0)
          parent_ops_[s] = kStepEnd;
        else
          parent_ops_[s] = !plus ? kStepMax : two_step_ ? kStepTwoStep : kStepPlus;
        break;
      default:
        parent_ops_[s] = kStepEnd;
    }
  }
}

int DareLogicEval::update_leaf(Value* values, int logic_id, Value value) const {
  const int s = leaf_slot(logic_id);
  if (s < 0) return -1;
  // A leaf at its base value means not yet evaluated. A result that happens to equal it is raised
  // by one, for example 40 to 41, or choose_reeval_field would offer the same field again.
  if (value == slots_[s].base_value) ++value;
  if (values[s] == value) return 0;
  const Value old = values[s];
  values[s] = value;
  propagate(values, s, old);
  return 0;
}

// Puts the leaf back to its base value, which also makes it open for evaluation again.
int DareLogicEval::reset_leaf(Value* values, int logic_id) const {
  const int s = leaf_slot(logic_id);
  if (s < 0) return -1;
  if (values[s] == slots_[s].base_value) return 0;
  const Value old = values[s];
  values[s] = slots_[s].base_value;
  propagate(values, s, old);
  return 0;
}

void DareLogicEval::reset_singles(Value* values, uint64_t mask, const int* ids, int count) const {
  // Bit i of the mask belongs to ids[i]. The limit of 64 keeps the shift within the width of the
  // mask.
  for (int i = 0; i < count && i < 64; ++i)
    if ((mask >> i) & 1u) (void)reset_leaf(values, ids[i]);  // no FIELD slot: nothing to reset
}

// Works once per value array: the first call resets the secondary fields and returns 1, later ones
// return 0 until init_slots clears the marker.
int DareLogicEval::reset_secondary_only(Value* values) const {
  Value& marker = values[num_slots()];
  if (marker) return 0;
  for (int id : secondary_)
    if (id >= 0) (void)reset_leaf(values, id);  // no FIELD slot: nothing to reset
  marker = 1;
  return 1;
}

// Returns the first field in primary order that still has its base value, or -1 when all have been
// evaluated.
int DareLogicEval::choose_reeval_field(const Value* values) const {
  for (int id : primary_) {
    if (id < 0) break;
    const int s = map_[id];
    if (values[s] == slots_[s].base_value) return id;
  }
  return -1;
}

int DareLogicEval::get_next_sec_only(const Value* values) const {
  for (int id : secondary_) {
    if (id < 0) break;
    const int s = map_[id];
    if (values[s] == slots_[s].base_value) return id;
  }
  // With no open field left, -2 says that the secondary reset has been done and -1 that it has
  // not.
  return values[num_slots()] ? -2 : -1;
}

// Recomputes the AND, OR and plus slots in one pass, which suits a caller that has changed several
// leaves without a walk to the root for each.
Value DareLogicEval::total_from_leaves(Value* values) const {
  // Children lie after their parent, so one pass from the last slot settles every node.
  for (int s = num_slots() - 1; s >= 0; --s) {
    const Slot& x = slots_[s];
    const int end = x.first_child + x.num_children;
    switch (x.type) {
      case kAnd: {
        Value v = 0;
        for (int c = x.first_child; c >= 0 && c < end; ++c) v += values[c];
        values[s] = v;
        break;
      }
      case kOr:
      case kPlusOr:
        // The PLUS_AND has a lower slot and is reached later in this pass, where it is left as set
        // here.
        if (x.type == kPlusOr && x.parent >= 0 && slots_[x.parent].type == kPlusAnd) {
          // The group's update sets the PLUS_OR and its PLUS_AND alike.
          values[s] = values[x.parent] = plus_group(s, values);
        } else {
          values[s] = best_child(s, values, x.weight);
        }
        break;
      default:
        break;  // a FIELD; a PLUS_AND is set by its PLUS_OR
    }
  }
  return slots_.empty() ? 0 : values[0];
}

Value DareLogicEval::get_val_by_logic_id(const Value* values, int logic_id) const {
  const int s = slot_of(logic_id);
  // An id without a slot gives 0, which the caller cannot tell from a real value of 0.
  return s < 0 ? 0 : values[s];
}

// ---- graph dump ------------------------------------------------------------------------

int DareLogicEval::graphviz_write(FILE* file, const Value* values) const {
  if (!file) return -1;
  std::fprintf(file, "digraph Boolean_Logic {\n");
  char label[1000];
  for (int s = 0; s < num_slots(); ++s) {
    const Slot& x = slots_[s];
    // With values given, slots without weight are left out. The edge loop below applies the same
    // test to both ends, since dot would otherwise draw a box for an undeclared slot.
    if (values && x.weight <= 0) continue;
    const char* kind = x.type == kField                          ? "FIELD"
                       : x.type == kAnd                          ? "AND"
                       : x.type == kOr                           ? "OR"
                       : x.type == kPlusOr || x.type == kPlusAnd ? "HALF_OR"
                       : x.type == kNot                          ? "NOT"
                                                                 : "INVALID";
    if (x.type == kField && values)
      std::snprintf(label, sizeof label,
                    "FIELD/slot(%i)/field(%i)/value(%lld)/base-value(%lld)/weight(%i)", s,
                    x.logic_id, static_cast<long long>(values[s]),
                    static_cast<long long>(x.base_value), x.weight);
    else if (x.type == kField)
      std::snprintf(label, sizeof label, "FIELD/slot(%i)/field(%i)", s, x.logic_id);
    else if (values && x.type != DareLogicConfig::kInvalid)
      std::snprintf(label, sizeof label, "%s/slot(%i)/value(%lld)/weight(%i)", kind, s,
                    static_cast<long long>(values[s]), x.weight);
    else
      std::snprintf(label, sizeof label, "%s/slot(%i)", kind, s);
    std::fprintf(file, "%i [shape=box, label=\"%s\"];\n", s, label);
  }
  for (int s = 1; s < num_slots(); ++s) {
    const Slot& x = slots_[s];
    if (x.parent < 0) continue;
    if (values && (x.weight <= 0 || slots_[x.parent].weight <= 0)) continue;
    std::fprintf(file, "%i -> %i;\n", x.parent, s);
  }
  std::fprintf(file, "}\n");
  return 0;
}

// Writes into the current directory, for record 7 as record_7.dot and record_7.sh. Files that
// already exist are kept, so the first dump of a record stays.
void DareLogicEval::graphviz(uint32_t record, const Value* values) const {
  char dot[64], script[64];
  std::snprintf(dot, sizeof dot, "record_%u.dot", record);
  std::snprintf(script, sizeof script, "record_%u.sh", record);
  if (FILE* f = create_exclusive(dot)) {
    (void)graphviz_write(f, values);  // a trace file: a short one harms nothing
    std::fclose(f);
  }
  if (FILE* f = create_exclusive(script)) {
    // The -O option makes dot name the picture after its input, here record_7.dot.png. The script
    // is created without execute permission and has to be passed to a shell.
    std::fprintf(f, "dot -Tpng -O %s\n", dot);
    std::fclose(f);
  }
}
