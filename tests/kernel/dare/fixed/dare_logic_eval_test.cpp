/*
 * Checks DareLogicEval, which keeps its node values in an array and updates them leaf by leaf,
 * against PlainEval, a reference that works on the parsed tree by logic id. The random tests parse
 * a generated logic, pick a subset of its fields, build and weigh the evaluation, and then send
 * the same updates and resets to both sides, comparing after each step. Further tests compare a
 * compressed evaluation with a full one and work single cases out by hand. The plus weight and the
 * two-step trace are global settings, so the tests that change them put them back.
 */
#include "kernel/dare/fixed/dare_logic_eval.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/model/dare_logic.h"
#include "testing/dare_logic_trees.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using Value = DareLogicEval::Value;
using Node = DareLogicConfig::Node;

// A field with weight 0 or with `counted` off is ignored by OR and PLUS groups, but an AND still
// adds its value to the sum.
struct FieldSetup {
  Value base = 0;
  int32_t weight = 0;
  bool counted = true;
  bool secondary = false;
};

// A void function because ASSERT_EQ returns from the function it stands in. A failure ends this
// loop while the caller carries on.
void init_fields(DareLogicEval* eval, const std::map<int, FieldSetup>& fields) {
  for (const auto& [id, f] : fields)
    ASSERT_EQ(eval->init_slot(id, f.base, f.weight, false, f.counted, false, false, false, true,
                              true, f.secondary),
              0);
}

GrandMask mask_of(const std::map<int, FieldSetup>& fields) {
  GrandMask m;
  for (const auto& entry : fields) m.set(entry.first);
  return m;
}

// The evaluation written out over the tree itself: every node computed from its children by
// the formulas, NOT and PLUS groups in their update form once an update has reached them,
// and the two-step PLUS_AND moved by the change of its operands.
class PlainEval {
 public:
  // Keeps references to the tree and the field map, so both must outlive it.
  PlainEval(const DareLogicConfig& tree, const std::map<int, FieldSetup>& fields, bool two_step)
      : tree_(tree),
        fields_(fields),
        p_(tree.plus_weight()),
        two_step_(two_step),
        n_(tree.num_nodes()),
        used_(n_),
        weight_(n_),
        sum_(n_),
        val_(n_),
        touched_(n_) {
    // Marking comes first because kids(), which weigh() relies on, skips unmarked nodes. The root
    // is marked even when none of its fields is in use, so that the total can still be compared.
    mark_used(tree.root());
    used_[0] = true;
    weigh(tree.root());
  }

  bool used(int id) const { return used_[id]; }
  Value value(int id) const { return val_[id]; }
  int32_t weight(int id) const { return weight_[id]; }

  Value init() {
    std::fill(touched_.begin(), touched_.end(), false);
    return init_node(tree_.root());
  }
  void update(int id, Value v) {
    // A field set to exactly its base value is moved up by one, which keeps it distinguishable
    // from a field that was not set.
    if (v == base(id)) ++v;
    change(id, v);
  }
  void reset(int id) { change(id, base(id)); }
  Value base(int id) const {
    // One NOT anywhere above the field is enough to make its base 0, whatever was configured.
    for (const Node* a = tree_.node(id)->parent; a; a = a->parent)
      if (a->type == DareLogicConfig::kNot) return 0;
    return fields_.at(id).base;
  }

 private:
  std::vector<const Node*> kids(const Node* n) const {
    std::vector<const Node*> out;
    for (const Node* c = n->first_child.get(); c; c = c->next.get())
      if (used_[c->logic_id]) out.push_back(c);
    return out;
  }
  bool mark_used(const Node* n) {
    bool u = false;
    if (n->type == DareLogicConfig::kField) {
      u = fields_.count(n->logic_id) > 0;
    } else {
      // The |= does not short-circuit, so later children are marked too after one has been found
      // in use.
      for (const Node* c = n->first_child.get(); c; c = c->next.get()) u |= mark_used(c);
    }
    used_[n->logic_id] = u;
    return u;
  }
  bool counts(const Node* n) const {
    // A group counts by its own weight, so its weight must be known before this is asked; weigh()
    // therefore goes down into a child first.
    return n->type == DareLogicConfig::kField ? fields_.at(n->logic_id).counted
                                              : weight_[n->logic_id] > 0;
  }
  void weigh(const Node* n) {
    const int id = n->logic_id;
    if (n->type == DareLogicConfig::kField) {
      weight_[id] = fields_.count(id) ? fields_.at(id).weight : 0;
      return;
    }
    int64_t most = 0, sum = 0;
    for (const Node* c : kids(n)) {
      weigh(c);
      if (!counts(c)) continue;
      most = std::max<int64_t>(most, weight_[c->logic_id]);
      sum += weight_[c->logic_id];
    }
    sum_[id] = static_cast<int32_t>(sum);
    switch (n->type) {
      case DareLogicConfig::kAnd:
        weight_[id] = static_cast<int32_t>(sum);
        break;
      case DareLogicConfig::kPlusAnd: {
        // The weight mixes the best operand's weight with the average one. With a plus weight of
        // 80 and operands of 100 and 50 it is (80 * 100 + 75 * 20) / 100 = 95. The average is
        // itself truncated, and without a counting operand the weight is 0.
        const Node* x = kids(n)[0];
        int64_t k = 0, s = 0;
        for (const Node* c : kids(x))
          if (counts(c)) ++k, s += weight_[c->logic_id];
        weight_[id] =
            k ? static_cast<int32_t>((p_ * weight_[x->logic_id] + (s / k) * (100 - p_)) / 100) : 0;
        break;
      }
      default:
        weight_[id] = static_cast<int32_t>(most);
    }
  }
  // The best counting child normalised to `w`.
  Value best(const Node* n, Value w) const {
    bool any = false;
    Value b = 0;
    for (const Node* c : kids(n)) {
      if (!counts(c) || weight_[c->logic_id] <= 0) continue;
      // Multiplies before dividing so that little is lost: 12750 at weight 50, normalised to 100,
      // gives 25500. `any` lets a negative value win when there is nothing better, and without a
      // counting child the result is 0.
      Value v = val_[c->logic_id] * w / weight_[c->logic_id];
      if (!any || v > b) b = v;
      any = true;
    }
    return b;
  }
  bool plus_child(const Node* n) const {
    return n->type == DareLogicConfig::kPlusOr && n->parent &&
           n->parent->type == DareLogicConfig::kPlusAnd;
  }
  Value group(const Node* x) const {
    // Normalises to the weight of the PLUS_AND above, not to that of the PLUS_OR itself, because
    // the result is stored in both nodes.
    const Value w = weight_[x->parent->logic_id];
    bool any = false;
    Value b = 0, s = 0, ws = 0;
    for (const Node* c : kids(x)) {
      const int32_t cw = weight_[c->logic_id];
      if (!counts(c) || cw <= 0) continue;
      Value v = w * val_[c->logic_id] / cw;
      if (!any || v > b) b = v;
      any = true;
      s += val_[c->logic_id];
      ws += cw;
    }
    return ws <= 0 ? 0 : (p_ * b + (w * s / ws) * (100 - p_)) / 100;
  }
  Value not_value(const Node* n) const {
    const Value w = weight_[n->logic_id];
    const Value c = val_[kids(n)[0]->logic_id];
    // Before any update reaches the NOT, its value is simply 255 * w - c. Afterwards a non-zero
    // child adds 1 and a negative one counts as no hit at all. With w = 10, a child of 1000 gives
    // 2550 - 1000 + 1 = 1551, and one of -50 gives 2550.
    if (!touched_[n->logic_id]) return 255 * w - c;
    return c < 0 ? 255 * w : 255 * w - c + (c != 0);
  }
  Value init_node(const Node* n) {
    const int id = n->logic_id;
    Value v = 0;
    switch (n->type) {
      case DareLogicConfig::kField:
        v = base(id);
        break;
      case DareLogicConfig::kAnd:
        for (const Node* c : kids(n)) v += init_node(c);
        break;
      case DareLogicConfig::kOr:
      case DareLogicConfig::kPlusOr:
        for (const Node* c : kids(n)) init_node(c);
        v = best(n, weight_[id]);
        break;
      case DareLogicConfig::kNot:
        init_node(kids(n)[0]);
        v = not_value(n);
        break;
      case DareLogicConfig::kPlusAnd: {
        const Node* x = kids(n)[0];
        const Value vx = init_node(x), wx = weight_[x->logic_id];
        Value s = 0, ws = 0;
        for (const Node* c : kids(x))
          if (counts(c) && weight_[c->logic_id] > 0)
            s += val_[c->logic_id], ws += weight_[c->logic_id];
        // Both shares are brought over a common denominator and divided once, whereas group()
        // truncates at each step, so the first update may shift the value by rounding alone. If
        // the operands have no weight, the value stays 0.
        if (ws * wx != 0)
          v = ((p_ * vx) * ws + wx * ((100 - p_) * s)) * weight_[id] / (ws * wx * 100);
        break;
      }
      default:
        break;
    }
    return val_[id] = v;
  }
  void change(int id, Value v) {
    if (val_[id] == v) return;
    // A snapshot of all nodes, because the OR shortcut and the two-step form below need the values
    // from before the change, also for nodes rewritten on the way up.
    const std::vector<Value> old = val_;
    val_[id] = v;
    const Node* x = tree_.node(id);
    for (const Node* a = x->parent; a; x = a, a = a->parent) {
      const int ai = a->logic_id, xi = x->logic_id;
      switch (a->type) {
        case DareLogicConfig::kAnd: {
          Value s = 0;
          for (const Node* c : kids(a)) s += val_[c->logic_id];
          val_[ai] = s;
          break;
        }
        case DareLogicConfig::kNot:
          // Set before the call, since not_value() picks its formula by this flag.
          touched_[ai] = true;
          val_[ai] = not_value(a);
          break;
        case DareLogicConfig::kOr:
        case DareLogicConfig::kPlusOr: {
          // A child that does not count cannot move the group, so nothing above it is recomputed
          // and a NOT further up keeps its initial form.
          if (!counts(x) || weight_[xi] <= 0) return;
          // In one step the group's value goes into the PLUS_OR and the PLUS_AND alike. Moving `a`
          // to the PLUS_AND makes the loop go on with that node's parent.
          if (plus_child(a) && !two_step_) {
            val_[ai] = val_[a->parent->logic_id] = group(a);
            a = a->parent;
            break;
          }
          // If the changed child now equals the OR's old value, the OR has not moved: the other
          // children were no higher than that. Ending here also leaves a NOT above untouched,
          // which matters because its update form differs by 1.
          if (!plus_child(a) && val_[xi] * weight_[ai] / weight_[xi] == old[ai]) return;
          val_[ai] = best(a, weight_[ai]);
          if (plus_child(a)) {
            const Node* pa = a->parent;
            // Moves the PLUS_AND by the change of the child and of the best value, each division
            // truncating separately. With plus weight 80 and operand weights 100 and 50, raising
            // the first from 0 to 20000 while the other is 0 gives avg = 20000 * 20 / 150 = 2666
            // and top = 80 * 20000 / 100 = 16000. At weight 95 the sum grows by 2532 + 15200 =
            // 17732.
            const Value w = weight_[pa->logic_id], t = sum_[ai];
            const Value avg = t ? (val_[xi] - old[xi]) * (100 - p_) / t : 0;
            const Value top = weight_[ai] ? p_ * (val_[ai] - old[ai]) / weight_[ai] : 0;
            val_[pa->logic_id] += w * avg / 100 + top * w / 100;
            a = pa;
          }
          break;
        }
        default:
          return;
      }
    }
  }

  const DareLogicConfig& tree_;
  const std::map<int, FieldSetup>& fields_;
  int32_t p_;
  bool two_step_;
  // Must stay declared before the vectors below: members are initialised in declaration order, and
  // the vectors are sized by it.
  int n_;
  std::vector<char> used_;
  std::vector<int32_t> weight_, sum_;
  std::vector<Value> val_;
  std::vector<char> touched_;
};

struct TwoStep {
  // Has to exist before the evaluation is built, and lasts to the end of the scope. The destructor
  // sets the trace to 0, not to an earlier value.
  explicit TwoStep(bool on) { AceTracer::set("TWO_STEP_PLUS_LOGIC", on); }
  ~TwoStep() { AceTracer::set("TWO_STEP_PLUS_LOGIC", 0); }
};

// With `one_weight` every field weighs the same (a PLUS group's operands then count as
// themselves), else each its own.
std::map<int, FieldSetup> random_fields(const DareLogicConfig& tree, std::mt19937& rng, bool plain,
                                        bool one_weight = false) {
  std::map<int, FieldSetup> fields;
  std::vector<int> all;
  for (int id = 0; id < tree.num_nodes(); ++id)
    if (tree.node(id)->type == DareLogicConfig::kField) all.push_back(id);
  // The first field is taken whatever the draw, so a tree with a field never yields an empty map;
  // the callers index into the map and use its first and last entries.
  for (int id : all)
    if (rng() % (plain ? 2 : 4) != 0 || fields.empty()) {
      FieldSetup f;
      f.weight = plain            ? 1 + static_cast<int32_t>(rng() % 120)
                 : rng() % 8 == 0 ? 0
                                  : static_cast<int32_t>(rng() % 120);
      if (one_weight && f.weight > 0) f.weight = 57;
      // Bases run from -20 to 279 times the weight, so negative ones and ones above the usual 255
      // are covered too.
      f.base = f.weight * (static_cast<Value>(rng() % 300) - 20);
      f.counted = plain || rng() % 10 != 0;
      f.secondary = rng() % 3 == 0;
      fields[id] = f;
    }
  return fields;
}

Value random_value(const FieldSetup& f, std::mt19937& rng) {
  // Favours the special cases: the base value itself, which gets moved up by one, a huge negative
  // value, and 0.
  switch (rng() % 8) {
    case 0:
      return f.base;
    case 1:
      return f.weight * Value{-1000000};
    case 2:
      return 0;
    default:
      return f.weight * static_cast<Value>(rng() % 256);
  }
}

// Runs random updates and resets on `eval` and hands every state to `check`.
template <class Step, class Check>
void random_steps(const std::map<int, FieldSetup>& fields, std::mt19937& rng, Step&& step,
                  Check&& check) {
  std::vector<int> ids;
  // `step` changes both sides and `check` compares them. The operation is drawn here as 0 to 9, so
  // the caller sets the odds by how it splits that range.
  for (const auto& entry : fields) ids.push_back(entry.first);
  for (int s = 0; s < 60; ++s) {
    const int id = ids[rng() % ids.size()];
    const int op = static_cast<int>(rng() % 10);
    step(op, id, rng);
    check(op, id);
  }
}

void run_against_plain(uint32_t seed, bool two_step, bool one_weight = false) {
  dare_trees::LogicMaker maker(seed);
  std::mt19937& rng = maker.rng();
  for (int round = 0; round < 200; ++round) {
    // The tree keeps the plus weight in force when it was made, so the setting can go back to 80
    // right after parsing without affecting this round.
    DareLogicConfig::set_plus_weight(static_cast<int32_t>(rng() % 101));
    const std::string logic = maker.make(2 + round % 30);
    DareLogicConfig tree;
    ASSERT_EQ(tree.parse(logic.c_str(), false, nullptr), 0) << logic;
    DareLogicConfig::set_plus_weight(80);
    const auto fields = random_fields(tree, rng, false, one_weight);
    TwoStep trace(two_step);
    DareLogicEval eval;
    // Built without compression, so that each node in use can be compared and not just the total.
    ASSERT_EQ(eval.build(tree, mask_of(fields), false), 0);
    ASSERT_EQ(eval.two_step(), two_step);
    init_fields(&eval, fields);
    int32_t total_weight = -1;
    ASSERT_EQ(eval.calc_node_weights(&total_weight), 0) << logic;
    ASSERT_EQ(eval.compute_reeval_order(), 0);
    PlainEval plain(tree, fields, two_step);
    ASSERT_EQ(total_weight, plain.weight(0)) << logic;
    std::vector<Value> values(eval.num_values());
    ASSERT_EQ(eval.init_slots(values.data()), plain.init()) << logic;
    auto step = [&](int op, int id, std::mt19937& r) {
      if (op < 5) {
        const Value v = random_value(fields.at(id), r);
        EXPECT_SETUP(eval.update_leaf(values.data(), id, v));
        plain.update(id, v);
      } else if (op < 7) {
        EXPECT_SETUP(eval.reset_leaf(values.data(), id));
        plain.reset(id);
      } else if (op == 7) {
        // The three ids may coincide, which also tries resetting one field twice. Bit i selects
        // ids[i]: bits = 5 resets the first and the last.
        const int ids[3] = {id, fields.begin()->first, fields.rbegin()->first};
        const uint64_t bits = r() % 8;
        eval.reset_singles(values.data(), bits, ids, 3);
        for (int i = 0; i < 3; ++i)
          if ((bits >> i) & 1) plain.reset(ids[i]);
      } else if (op == 8) {
        // The last element of the values serves as a mark that the secondary reset was done. While
        // it is 0 the call resets the secondary fields and returns 1; after that it changes
        // nothing and returns 0.
        const bool first = values.back() == 0;
        EXPECT_EQ(eval.reset_secondary_only(values.data()), first ? 1 : 0);
        if (first)
          for (int sec : eval.secondary_order())
            if (sec >= 0) plain.reset(sec);
      } else {
        EXPECT_EQ(eval.init_slots(values.data()), plain.init());
      }
    };
    auto check = [&](int op, int id) {
      for (int n = 0; n < tree.num_nodes(); ++n) {
        if (!plain.used(n)) continue;
        ASSERT_EQ(eval.get_val_by_logic_id(values.data(), n), plain.value(n))
            << logic << " P " << tree.plus_weight() << " op " << op << " on " << id << " node "
            << n;
      }
      ASSERT_EQ(eval.get_total_value(values.data()), plain.value(0));
    };
    random_steps(fields, rng, step, check);
  }
}

TEST(DareLogicEval, AgreesWithPlainEvaluation) {
  run_against_plain(3, false);
}

// In this mode truncated differences pile up, so a value depends on the path of updates and not
// just on the current leaves. The reference therefore carries its state along from step to step.
TEST(DareLogicEval, TwoStepPlusAgreesWithPlainEvaluation) {
  run_against_plain(4, true);
}

TEST(DareLogicEval, OneWeightAgreesWithPlainEvaluation) {
  run_against_plain(5, false, true);
}

// The evaluation's bounds recompute a total from the leaves alone: once every leaf was
// updated, that is the total the updates reached, and raising a leaf never lowers it (without
// a NOT, which the bounds leave alone).
TEST(DareLogicEval, TotalFromLeavesIsTheUpdatedTotalAndRises) {
  dare_trees::LogicMaker maker(11);
  std::mt19937& rng = maker.rng();
  int checked = 0;
  for (int round = 0; round < 300; ++round) {
    DareLogicConfig::set_plus_weight(static_cast<int32_t>(rng() % 101));
    const std::string logic = maker.make(2 + round % 20);
    DareLogicConfig tree;
    ASSERT_EQ(tree.parse(logic.c_str(), false, nullptr), 0) << logic;
    DareLogicConfig::set_plus_weight(80);
    const auto fields = random_fields(tree, rng, false, round % 3 == 0);
    DareLogicEval eval;
    ASSERT_EQ(eval.build(tree, mask_of(fields), round % 2 == 0), 0);
    init_fields(&eval, fields);
    ASSERT_EQ(eval.calc_node_weights(nullptr), 0) << logic;
    bool has_not = false;
    for (int sl = 0; sl < eval.num_slots(); ++sl)
      has_not |= eval.slot(sl).type == DareLogicConfig::kNot;
    if (has_not) continue;
    std::vector<Value> values(eval.num_values()), copy;
    eval.init_slots(values.data());
    for (const auto& [id, f] : fields)
      EXPECT_SETUP(eval.update_leaf(values.data(), id, f.weight * static_cast<Value>(rng() % 256)));
    for (int step = 0; step < 40; ++step) {
      const auto it = std::next(fields.begin(), static_cast<long>(rng() % fields.size()));
      EXPECT_SETUP(eval.update_leaf(values.data(), it->first, random_value(it->second, rng)));
      // Works on a copy, so that neither recomputing the total nor raising the leaf disturbs the
      // values the next step starts from.
      copy = values;
      ASSERT_EQ(eval.total_from_leaves(copy.data()), eval.get_total_value(values.data())) << logic;
      const int s = eval.slot_of(it->first);
      copy[static_cast<size_t>(s)] += 1 + static_cast<Value>(rng() % 500);
      ASSERT_GE(eval.total_from_leaves(copy.data()), eval.get_total_value(values.data())) << logic;
      ++checked;
    }
  }
  // Trees with a NOT are skipped and each of the others adds 40 checks, so at least 26 of them
  // must have got through.
  EXPECT_GT(checked, 1000);
}

TEST(DareLogicEval, CompressionKeepsTheTotal) {
  dare_trees::LogicMaker maker(21);
  std::mt19937& rng = maker.rng();
  int merged = 0;
  for (int round = 0; round < 200; ++round) {
    const std::string logic = maker.make(2 + round % 30);
    DareLogicConfig tree;
    ASSERT_EQ(tree.parse(logic.c_str(), false, nullptr), 0) << logic;
    // With `plain` set, all fields count and have a weight of at least 1.
    const auto fields = random_fields(tree, rng, true);
    DareLogicEval full, packed;
    ASSERT_EQ(full.build(tree, mask_of(fields), false), 0);
    ASSERT_EQ(packed.build(tree, mask_of(fields), true), 0);
    merged += full.num_slots() - packed.num_slots();
    for (DareLogicEval* e : {&full, &packed}) {
      init_fields(e, fields);
      int32_t w = 0;
      ASSERT_EQ(e->calc_node_weights(&w), 0);
      e->compute_reeval_order();
    }
    // Children stay consecutive and point back at their parent.
    for (int s = 0; s < packed.num_slots(); ++s)
      for (int c = 0; c < packed.slot(s).num_children; ++c)
        ASSERT_EQ(packed.slot(packed.slot(s).first_child + c).parent, s) << logic;
    // Cloned after weighing and ordering and not set up again, so the copy has to carry the
    // weights, base values and order with it.
    std::unique_ptr<DareLogicEval> copy(packed.clone());
    std::vector<Value> a(full.num_values()), b(packed.num_values()), c(copy->num_values());
    ASSERT_EQ(full.init_slots(a.data()), packed.init_slots(b.data())) << logic;
    copy->init_slots(c.data());
    auto step = [&](int op, int id, std::mt19937& r) {
      if (op < 7) {
        const Value v = random_value(fields.at(id), r);
        EXPECT_SETUP(full.update_leaf(a.data(), id, v));
        EXPECT_SETUP(packed.update_leaf(b.data(), id, v));
        EXPECT_SETUP(copy->update_leaf(c.data(), id, v));
      } else {
        EXPECT_SETUP(full.reset_leaf(a.data(), id));
        EXPECT_SETUP(packed.reset_leaf(b.data(), id));
        EXPECT_SETUP(copy->reset_leaf(c.data(), id));
      }
    };
    auto check = [&](int op, int id) {
      ASSERT_EQ(full.get_total_value(a.data()), packed.get_total_value(b.data()))
          << logic << " op " << op << " on " << id;
      ASSERT_EQ(copy->get_total_value(c.data()), packed.get_total_value(b.data()));
      // Returns a logic id, not a slot number, so the answer can be compared across the two
      // layouts.
      ASSERT_EQ(full.choose_reeval_field(a.data()), packed.choose_reeval_field(b.data()));
    };
    random_steps(fields, rng, step, check);
  }
  EXPECT_GT(merged, 30) << "the trees should give compression something to do";
}

TEST(DareLogicEval, DividerMatchesTruncatingDivision) {
  std::mt19937_64 rng(9);
  std::vector<int32_t> divisors = {1, 2, 3, 7, 10, 64, 100, 255, 1000, 65535, 0x7FFFFFFF};
  for (int i = 0; i < 200; ++i) divisors.push_back(1 + static_cast<int32_t>(rng() % 0x7FFFFFFF));
  for (int32_t d : divisors) {
    const DareLogicEval::Divider div = DareLogicEval::Divider::of(d);
    // C++ division truncates towards zero, so -7 / 2 is -3 where an arithmetic shift would give
    // -4. Values next to the divisor and at the ends of the range are where a replacement for
    // division is most easily off by one.
    std::vector<Value> as = {0, 1, -1, d, -Value{d}, d - 1, Value{d} + 1, INT64_MAX, -INT64_MAX};
    for (int i = 0; i < 200; ++i) {
      as.push_back(static_cast<Value>(rng() >> (rng() % 64)));
      // Shifting by at least 1 clears the top bit, so the value fits the signed type and can be
      // negated without overflow.
      as.push_back(-static_cast<Value>(rng() >> (1 + rng() % 63)));
    }
    for (Value a : as) ASSERT_EQ(div.divide(a), a / d) << a << " / " << d;
  }
}

// ---- the cases of the evaluation ---------------------------------------------------------

struct Fixture {
  explicit Fixture(const char* logic) { EXPECT_EQ(tree.parse(logic, false, nullptr), 0); }
  int id(const char* name) const { return tree.get_logic_id(name); }
  // Builds over the named fields and initialises each with (base, weight).
  void build(std::initializer_list<std::tuple<const char*, Value, int32_t>> fields,
             bool secondary = false) {
    GrandMask m;
    for (const auto& f : fields) m.set(id(std::get<0>(f)));
    ASSERT_EQ(eval.build(tree, m), 0);
    for (const auto& f : fields)
      ASSERT_EQ(eval.init_slot(id(std::get<0>(f)), std::get<1>(f), std::get<2>(f), false, true,
                               false, false, false, true, true, secondary),
                0);
    ASSERT_EQ(eval.calc_node_weights(&total_weight), 0);
    ASSERT_EQ(eval.compute_reeval_order(), 0);
    // Filled with -7 rather than 0, so a test notices if init_slots leaves a value it needs unset.
    values.assign(eval.num_values(), -7);
  }
  DareLogicConfig tree;
  DareLogicEval eval;
  int32_t total_weight = 0;
  std::vector<Value> values;
};

TEST(DareLogicEvalCases, OrNormalisesToItsWeight) {
  Fixture f("((A|B))");
  f.build({{"A", 0, 100}, {"B", 0, 50}});
  EXPECT_EQ(f.total_weight, 100);
  f.eval.init_slots(f.values.data());
  EXPECT_SETUP(f.eval.update_leaf(f.values.data(), f.id("A"), 100 * 200));
  // B becomes 12750 * 100 / 50 = 25500 at the OR's weight and beats A's 20000, although its raw
  // value is lower. At 50 * 100 it comes to 10000 and A wins again.
  EXPECT_SETUP(f.eval.update_leaf(f.values.data(), f.id("B"), 50 * 255));
  EXPECT_EQ(f.eval.get_val_by_logic_id(f.values.data(), f.id("A")), 20000);
  EXPECT_EQ(f.eval.get_val_by_logic_id(f.values.data(), f.id("B")), 12750);
  EXPECT_EQ(f.eval.get_total_value(f.values.data()), 25500);
  // The best child drops: the OR looks at all of them again.
  EXPECT_SETUP(f.eval.update_leaf(f.values.data(), f.id("B"), 50 * 100));
  EXPECT_EQ(f.eval.get_total_value(f.values.data()), 20000);
}

TEST(DareLogicEvalCases, SlotLayouts) {
  struct Case {
    const char* logic;
    std::vector<const char*> fields;
    std::string slots;  // slot types in order
  };
  // A group with a single used child gives way to that child, even through several levels, as the
  // sixth case shows. The root OR of the last case stays, and so do a NOT and the PLUS_AND and
  // PLUS_OR pair.
  const Case cases[] = {
      {"(A&(B|C))", {"A", "B"}, "AND FIELD FIELD"},
      {"(A&(B|C))", {"A", "B", "C"}, "AND FIELD OR FIELD FIELD"},
      {"((A:B))", {"A"}, "PLUS_AND PLUS_OR FIELD"},
      {"(X&(A:B))", {"X", "A"}, "AND FIELD PLUS_AND PLUS_OR FIELD"},
      {"(A&!(B|C))", {"A", "B"}, "AND FIELD NOT FIELD"},
      {"(A&((B&(C|D))|E))", {"A", "C"}, "AND FIELD FIELD"},
      {"(A)", {"A"}, "FIELD"},
      {"((A|B))", {"B"}, "OR FIELD"},
  };
  for (const auto& c : cases) {
    Fixture f(c.logic);
    GrandMask m;
    for (const char* n : c.fields) m.set(f.id(n));
    ASSERT_EQ(f.eval.build(f.tree, m), 0);
    std::string got;
    for (int s = 0; s < f.eval.num_slots(); ++s)
      got += (s ? " " : "") + std::string(dare_trees::type_name(f.eval.slot(s).type));
    EXPECT_EQ(got, c.slots) << c.logic;
    for (const char* n : c.fields) {
      const int s = f.eval.slot_of(f.id(n));
      ASSERT_GE(s, 0) << n;
      EXPECT_EQ(f.eval.slot(s).logic_id, f.id(n));
    }
  }
  Fixture empty("(A&B)");
  ASSERT_EQ(empty.eval.build(empty.tree, GrandMask()), 0);
  EXPECT_EQ(empty.eval.num_slots(), 0);
  // Without any slot there is still a values array to initialise, and the total is 0.
  std::vector<Value> one(empty.eval.num_values());
  EXPECT_EQ(empty.eval.init_slots(one.data()), 0);
}

TEST(DareLogicEvalCases, BaseValuesAndUnknownIds) {
  Fixture f("(A&!B)");
  f.build({{"A", 700, 10}, {"B", 500, 10}});
  EXPECT_EQ(f.eval.slot(f.eval.slot_of(f.id("A"))).base_value, 700);
  EXPECT_EQ(f.eval.slot(f.eval.slot_of(f.id("B"))).base_value, 0) << "a FIELD under a NOT";
  f.eval.init_slots(f.values.data());
  EXPECT_EQ(f.eval.get_total_value(f.values.data()), 700 + 2550);
  // Set to exactly its base value, a field is known: base + 1.
  EXPECT_SETUP(f.eval.update_leaf(f.values.data(), f.id("A"), 700));
  EXPECT_EQ(f.eval.get_val_by_logic_id(f.values.data(), f.id("A")), 701);
  EXPECT_TRUE(f.eval.slot_is_set(f.eval.slot_of(f.id("A")), f.values.data()));
  // The NOT adds 1 on updates: 2550 - 1 + 1.
  EXPECT_SETUP(f.eval.update_leaf(f.values.data(), f.id("B"), 0));
  EXPECT_EQ(f.eval.get_val_by_logic_id(f.values.data(), f.id("B")), 1);
  EXPECT_EQ(f.eval.get_total_value(f.values.data()), 701 + 2550);
  EXPECT_SETUP(f.eval.update_leaf(f.values.data(), f.id("B"), 1000));
  EXPECT_EQ(f.eval.get_total_value(f.values.data()), 701 + 2550 - 1000 + 1);
  // A child below zero leaves the NOT at its full 2550; the plain formula would overshoot to 2601.
  EXPECT_SETUP(f.eval.update_leaf(f.values.data(), f.id("B"), -50));
  EXPECT_EQ(f.eval.get_total_value(f.values.data()), 701 + 2550);
  // Ids without a FIELD slot change nothing.
  const std::vector<Value> before = f.values;
  // Id 0 is the root group, so it has a slot but is no field; 99 and -1 belong to no node at all.
  EXPECT_EQ(f.eval.init_slot(0, 1, 1, false, true, false, false, false, true, true, false), -1);
  EXPECT_EQ(f.eval.init_slot(99, 1, 1, false, true, false, false, false, true, true, false), -1);
  EXPECT_EQ(f.eval.reset_leaf(f.values.data(), 0), -1);
  EXPECT_EQ(f.eval.reset_leaf(f.values.data(), 99), -1);
  EXPECT_EQ(f.eval.update_leaf(f.values.data(), -1, 5), -1);
  EXPECT_EQ(f.values, before);
  EXPECT_EQ(f.eval.get_val_by_logic_id(f.values.data(), 99), 0);
}

TEST(DareLogicEvalCases, InvalidSlotCountsNothing) {
  // An untyped group of two operands: the parser refuses one ("((A(B)))" has no operator), so
  // the tree is made one by hand, as a damaged tree would hold it.
  Fixture f("((A&B))");
  f.tree.root()->type = DareLogicConfig::kInvalid;
  GrandMask m;
  m.set(f.id("A"));
  m.set(f.id("B"));
  ASSERT_EQ(f.eval.build(f.tree, m), 0);
  EXPECT_SETUP(
      f.eval.init_slot(f.id("A"), 5, 10, false, true, false, false, false, true, true, false));
  EXPECT_SETUP(
      f.eval.init_slot(f.id("B"), 5, 10, false, true, false, false, false, true, true, false));
  int32_t total = -3;
  EXPECT_EQ(f.eval.calc_node_weights(&total), -1);
  std::vector<Value> values(f.eval.num_values());
  EXPECT_EQ(f.eval.init_slots(values.data()), 0);
  EXPECT_SETUP(f.eval.update_leaf(values.data(), f.id("A"), 100));
  EXPECT_EQ(f.eval.get_total_value(values.data()), 0);
}

TEST(DareLogicEvalCases, SecondaryOnlyPass) {
  Fixture f("(A&B)");
  f.build({{"A", 3, 10}, {"B", 4, 10}});
  f.eval.init_slots(f.values.data());
  // With no secondary field left to set, the answer is -1 before the secondary reset and -2 after
  // it. The evaluation `g` further down shows that an unset secondary field takes precedence over
  // both, even after the reset.
  EXPECT_EQ(f.eval.get_next_sec_only(f.values.data()), -1);
  EXPECT_EQ(f.eval.reset_secondary_only(f.values.data()), 1);
  EXPECT_EQ(f.eval.get_next_sec_only(f.values.data()), -2);
  EXPECT_EQ(f.eval.reset_secondary_only(f.values.data()), 0);
  const int first = f.eval.choose_reeval_field(f.values.data());
  ASSERT_GE(first, 0);
  EXPECT_SETUP(f.eval.update_leaf(f.values.data(), first, 50));
  const int second = f.eval.choose_reeval_field(f.values.data());
  EXPECT_NE(second, first);
  EXPECT_SETUP(f.eval.update_leaf(f.values.data(), second, 50));
  EXPECT_EQ(f.eval.choose_reeval_field(f.values.data()), -1);

  Fixture g("(A&B&C)");
  GrandMask m;
  for (const char* n : {"A", "B", "C"}) m.set(g.id(n));
  ASSERT_EQ(g.eval.build(g.tree, m), 0);
  EXPECT_SETUP(
      g.eval.init_slot(g.id("A"), 1, 10, false, true, false, false, false, true, true, false));
  EXPECT_SETUP(
      g.eval.init_slot(g.id("B"), 2, 10, false, true, false, false, false, true, true, true));
  EXPECT_SETUP(
      g.eval.init_slot(g.id("C"), 3, 10, false, true, false, false, false, true, true, true));
  EXPECT_SETUP(g.eval.calc_node_weights(nullptr));
  g.eval.compute_reeval_order();
  std::vector<Value> v(g.eval.num_values());
  g.eval.init_slots(v.data());
  EXPECT_EQ(g.eval.get_next_sec_only(v.data()), g.id("C")) << "higher base value first";
  EXPECT_SETUP(g.eval.update_leaf(v.data(), g.id("C"), 70));
  EXPECT_SETUP(g.eval.update_leaf(v.data(), g.id("B"), 70));
  EXPECT_EQ(g.eval.get_next_sec_only(v.data()), -1);
  EXPECT_EQ(g.eval.get_total_value(v.data()), 1 + 70 + 70);
  EXPECT_EQ(g.eval.reset_secondary_only(v.data()), 1);
  // The reset brings B and C back to 2 and 3; A is not secondary and had kept its base value of 1
  // throughout.
  EXPECT_EQ(g.eval.get_total_value(v.data()), 1 + 2 + 3);
  EXPECT_EQ(g.eval.get_next_sec_only(v.data()), g.id("C"));
}

TEST(DareLogicEvalCases, ReevaluationOrderKeys) {
  auto slot = [](int32_t flags, int32_t weight, Value base) {
    DareLogicEval::Slot s{};
    s.type = DareLogicConfig::kField;
    s.flags = flags;
    s.weight = weight;
    s.base_value = base;
    return s;
  };
  struct Case {
    const char* key;
    DareLogicEval::Slot first, second;
  };
  // Each row lets the first slot win on the named key while the second is better on later ones,
  // which proves the order of the keys. Weights 21 and 10 differ by 11 and decide; 20 and 10
  // differ by exactly 10, so the base value does.
  const Case cases[] = {
      {"intervals", slot(0x02 | 0x10, 0, 0), slot(0x100 | 0x04, 90, 9)},
      {"cached", slot(0x100 | 0x10, 0, 0), slot(0x04, 90, 9)},
      {"not only by re-evaluation", slot(0, 0, 0), slot(0x10 | 0x04, 90, 9)},
      {"by array", slot(0x04, 0, 0), slot(0, 90, 9)},
      {"weight more than 10 higher", slot(0, 21, 0), slot(0, 10, 9)},
      {"higher base value", slot(0, 20, 5), slot(0, 10, 4)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(DareLogicEval::reeval_before(c.first, c.second)) << c.key;
    EXPECT_FALSE(DareLogicEval::reeval_before(c.second, c.first)) << c.key;
  }
  // Equal slots must not come before each other, as a sort needs a strict order.
  EXPECT_FALSE(DareLogicEval::reeval_before(slot(0, 5, 1), slot(0, 5, 1)));
}

TEST(DareLogicEvalCases, PlusGroupValues) {
  DareLogicConfig::set_plus_weight(60);
  Fixture f("((A:B))");
  DareLogicConfig::set_plus_weight(80);
  f.build({{"A", 0, 100}, {"B", 0, 50}});
  // (60 * 100 + (150 / 2) * 40) / 100
  EXPECT_EQ(f.total_weight, 90);
  f.eval.init_slots(f.values.data());
  EXPECT_SETUP(f.eval.update_leaf(f.values.data(), f.id("A"), 100 * 200));
  EXPECT_SETUP(f.eval.update_leaf(f.values.data(), f.id("B"), 50 * 250));
  // best 90 * 12500 / 50 = 22500; average part 90 * 32500 / 150 = 19500.
  EXPECT_EQ(f.eval.get_total_value(f.values.data()), (60 * 22500 + 19500 * 40) / 100);
}

TEST(DareLogicEvalCases, GraphDumpNeverOverwrites) {
  TempDir dir;
  char* old = getcwd(nullptr, 0);
  // The dump goes to the working directory under fixed names, so the test moves into a temporary
  // one and returns at the end.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  Fixture f("((A|B)&!C)");
  f.build({{"A", 0, 100}, {"B", 0, 0}, {"C", 0, 30}});
  f.eval.init_slots(f.values.data());
  {
    std::ofstream keep("record_7.dot");
    keep << "mine\n";
  }
  // The two files are checked separately: the .dot file exists and is kept, while the missing .sh
  // file is still written.
  f.eval.graphviz(7, f.values.data());
  f.eval.graphviz(8, f.values.data());
  f.eval.graphviz(8, nullptr);  // both files exist now: nothing is written
  auto read = [](const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_EQ(read("record_7.dot"), "mine\n");
  EXPECT_EQ(read("record_7.sh"), "dot -Tpng -O record_7.dot\n");
  const std::string dot = read("record_8.dot");
  EXPECT_EQ(dot.rfind("digraph Boolean_Logic {\n", 0), 0u);
  EXPECT_NE(dot.find("0 [shape=box, label=\"AND/slot(0)/value("), std::string::npos) << dot;
  EXPECT_NE(dot.find("FIELD/slot(3)/field(3)/value(0)/base-value(0)/weight(30)"), std::string::npos)
      << dot;
  EXPECT_NE(dot.find("NOT/slot("), std::string::npos) << dot;
  EXPECT_EQ(dot.find("/weight(0)"), std::string::npos) << "weightless slots are left out";
  EXPECT_EQ(dot.substr(dot.size() - 2), "}\n");
  char* text = nullptr;
  size_t size = 0;
  FILE* mem = open_memstream(&text, &size);
  EXPECT_SETUP(f.eval.graphviz_write(mem, nullptr));
  // The buffer and its size are final once the stream is closed, and the buffer then belongs to
  // the caller, who frees it.
  std::fclose(mem);
  std::string plain(text, size);
  free(text);
  EXPECT_NE(plain.find("1 [shape=box, label=\"OR/slot(1)\"];\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("0 -> 1;\n"), std::string::npos);
  ASSERT_EQ(chdir(old), 0);
  free(old);
}

}  // namespace
