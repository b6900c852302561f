/*
 * Turns a logic string into a tree of operator and field nodes, then combines per-field record
 * lists through that tree. `parse` has the nested Parser fill a fresh tree, numbers it and swaps
 * it in, so a refused string leaves the old tree in place. From then on the logic id ties the
 * parts together: `by_id_`, the caller's `lists` array and the masks are indexed by it. `select`
 * recomputes the inner lists from the leaves up, while `narrow` and `release` change one leaf and
 * let `propagate` carry the change to the root.
 */
#include "kernel/dare/model/dare_logic.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"

namespace {

// Set by the faces, read by every tree that is built; trees keep their copy.
std::atomic<int32_t> g_plus_weight{80};

// The table is indexed by the numeric values of DareLogicConfig::Type, so a new or moved
// enumerator needs the labels and the upper bound 6 changed with it.
const char* type_label(int32_t type) {
  static const char* const kLabels[] = {"INVALID", "FIELD",    "AND", "OR",
                                        "PLUS_OR", "PLUS_AND", "NOT"};
  return type >= 0 && type <= 6 ? kLabels[type] : "???";
}

// Walks a sibling chain in a loop and recurses only into children, so the recursion is as deep as
// the tree, not as long as a chain. Names are attached to `arena`, which must be the one of the
// tree that will own the copy.
std::unique_ptr<DareLogicConfig::Node> copy_nodes(const DareLogicConfig::Node* src,
                                                  DareLogicConfig::Node* parent, AceAttach* arena) {
  std::unique_ptr<DareLogicConfig::Node> head;
  // `tail` is the address of the owning link that is still empty: first `head`, then the `next` of
  // the node just stored. This keeps the order of the siblings without a special case for the
  // first.
  std::unique_ptr<DareLogicConfig::Node>* tail = &head;
  for (; src; src = src->next.get()) {
    auto n = std::make_unique<DareLogicConfig::Node>();
    n->type = src->type;
    n->num_children = src->num_children;
    n->parent = parent;
    n->name = arena->attach(src->name);
    n->logic_id = src->logic_id;
    n->first_child = copy_nodes(src->first_child.get(), n.get(), arena);
    *tail = std::move(n);
    tail = &(*tail)->next;
  }
  return head;
}

// Keeps the link, the `parent` pointer and `num_children` in step. It gives no logic id and does
// not touch the tree's node count; both are left to the caller.
void append_child(DareLogicConfig::Node* parent, std::unique_ptr<DareLogicConfig::Node> child) {
  std::unique_ptr<DareLogicConfig::Node>* tail = &parent->first_child;
  while (*tail) tail = &(*tail)->next;
  // Has to come before the move, which leaves `child` empty.
  child->parent = parent;
  *tail = std::move(child);
  parent->num_children++;
}

}  // namespace

// ---- numbering and walking -------------------------------------------------------------

int DareLogicConfig::Node::set_logic_id(int first, Node* parent_node) {
  // For ((A|B)&(C|D)) the root gets 0, the two groups 1 and 2, then C and D get 3 and 4, and A and
  // B get 5 and 6; the call on the root returns 7, the node count.
  int id = first;
  // The chain links forward only, so the siblings are collected to be able to go through their
  // subtrees from the last one back.
  std::vector<Node*> siblings;
  for (Node* s = this; s; s = s->next.get()) {
    s->logic_id = id++;
    s->parent = parent_node;
    siblings.push_back(s);
  }
  for (auto it = siblings.rbegin(); it != siblings.rend(); ++it)
    if ((*it)->first_child) id = (*it)->first_child->set_logic_id(id, *it);
  return id;
}

DareLogicConfig::NodeIterator::NodeIterator(const Node* root) {
  if (root) stack_.push_back(root);
}

// Only children are pushed, so siblings of the start node are not visited: an iterator on an inner
// node covers just its subtree.
const DareLogicConfig::Node* DareLogicConfig::NodeIterator::next() {
  if (stack_.empty()) return nullptr;
  const Node* n = stack_.back();
  stack_.pop_back();
  for (const Node* c = n->first_child.get(); c; c = c->next.get()) stack_.push_back(c);
  return n;
}

// ---- construction ----------------------------------------------------------------------

DareLogicConfig::DareLogicConfig()
    : root_(std::make_unique<Node>()), num_nodes_(1), plus_weight_(get_process_plus_weight()) {
  root_->name = arena_.attach("root");
  root_->logic_id = 0;
  by_id_.assign(1, root_.get());
}

DareLogicConfig::DareLogicConfig(const DareLogicConfig& other) {
  copy(other);
}

DareLogicConfig::~DareLogicConfig() = default;

void DareLogicConfig::copy(const DareLogicConfig& other) {
  // Without this test `clear` would destroy the source before it is copied.
  if (&other == this) return;
  clear();
  root_ = copy_nodes(other.root_.get(), nullptr, &arena_);
  num_nodes_ = other.num_nodes_;
  plus_weight_ = other.plus_weight_;
  // The index must point at this tree's own nodes, so it is rebuilt by walking the copy. Nodes
  // without an id yet (-1, added but not renumbered) are left out.
  by_id_.assign(other.by_id_.size(), nullptr);
  for (NodeIterator it(root_.get()); const Node* n = it.next();)
    if (n->logic_id >= 0 && n->logic_id < static_cast<int>(by_id_.size())) by_id_[n->logic_id] = n;
}

int DareLogicConfig::clear() {
  // The nodes go before the arena that holds their names. Afterwards `root_` is null, which
  // `renumber`, `get_logic_id`, `get_slots_needed` and `lists_usable` test for.
  root_.reset();
  by_id_.clear();
  num_nodes_ = 0;
  plus_weight_ = get_process_plus_weight();
  arena_.release();
  return 0;
}

// The arena chain must travel with the nodes, whose names point into it. The pointers in `by_id_`
// stay valid, because the nodes themselves do not move in memory.
void DareLogicConfig::swap(DareLogicConfig& other) {
  std::swap(arena_.chain, other.arena_.chain);
  std::swap(root_, other.root_);
  std::swap(num_nodes_, other.num_nodes_);
  std::swap(plus_weight_, other.plus_weight_);
  std::swap(by_id_, other.by_id_);
}

// A value outside 0 .. 100 changes nothing: after 80 is stored, a call with 120 returns 80. Trees
// that exist already keep the weight they copied.
int32_t DareLogicConfig::set_plus_weight(int32_t weight) {
  if (weight >= 0 && weight <= 100) {
    // Relaxed order is enough, as the weight is a single number and no other data is published
    // through it.
    g_plus_weight.store(weight, std::memory_order_relaxed);
    return weight;
  }
  return get_process_plus_weight();
}

int32_t DareLogicConfig::get_process_plus_weight() {
  return g_plus_weight.load(std::memory_order_relaxed);
}

// The new node has id -1 and is not in `by_id_`, while `num_nodes_` already counts it. Call
// `renumber` after the last addition and before `select`, which indexes `by_id_` up to
// `num_nodes_` - 1.
DareLogicConfig::Node* DareLogicConfig::add_child(Node* parent, const char* name) {
  if (!parent || num_nodes_ >= kMaxNodes) return nullptr;
  if (name)
    for (NodeIterator it(root_.get()); const Node* n = it.next();)
      if (n->name && std::strcmp(n->name, name) == 0) return nullptr;
  auto child = std::make_unique<Node>();
  child->name = arena_.attach(name);
  Node* raw = child.get();
  append_child(parent, std::move(child));
  num_nodes_++;
  return raw;
}

int DareLogicConfig::renumber() {
  by_id_.clear();
  if (!root_) return num_nodes_ = 0;
  // The count is taken from the numbering itself, and the ids are dense from 0, so each node has
  // its own slot in `by_id_` below.
  num_nodes_ = root_->set_logic_id(0, nullptr);
  by_id_.assign(num_nodes_, nullptr);
  for (NodeIterator it(root_.get()); const Node* n = it.next();) by_id_[n->logic_id] = n;
  return num_nodes_;
}

// ---- parsing ---------------------------------------------------------------------------

// One recursive descent over the working text. Positions in messages are those of the
// caller's string (1-based), so the permissive working copy's extra "(" is taken off.
class DareLogicConfig::Parser {
 public:
  Parser(DareLogicConfig* tree, const char* text, int offset, const char* logic, bool permissive,
         AceReporter* reporter)
      : tree_(tree),
        text_(text),
        offset_(offset),
        logic_(logic),
        permissive_(permissive),
        reporter_(AceReporter::of(reporter)) {}

  // Fills `node` from text_[pos]; the characters consumed, or -1.
  int read(Node* node, int pos) {
    // `i` is an absolute index into `text_`, while the return value is a length counted from
    // `pos`. A caller that handed over position i + 1 therefore goes on at i + 1 + r, the 1 being
    // its own "(" or operator.
    int i = pos;
    for (;;) {
      const char c = text_[i];
      switch (c) {
        case '\0':
          return i - pos;
        case ' ':
          ++i;
          continue;
        case '(': {
          // A failure is reported where it happens and once by `parse`: a line per level
          // would give as many lines as the string nests.
          int r = read_operand(node, i + 1);
          // Here the group's first operand has been read and `node` is the group. In "(A&B)" the
          // root reads "(" and its child takes "A" (r = 1), so the root goes on at index 2, the
          // "&".
          if (r < 0) return -1;
          i += 1 + r;
          continue;
        }
        case '&':
        case '|':
        case ':': {
          if (set_group_type(node, c == '&' ? kAnd : c == '|' ? kOr : kPlusOr) < 0) return -1;
          // Operands of a PLUS group live in its PLUS_OR.
          Node* group = node->type == kPlusAnd ? node->first_child.get() : node;
          int r = read_operand(group, i + 1);
          if (r < 0) return -1;
          i += 1 + r;
          continue;
        }
        case ')':
          // The ")" belongs to the node whose operands were being read. For "(A&)" that is the
          // still empty operand: it takes the ")" itself and keeps the type kInvalid, which
          // `parse` looks for afterwards.
          collapse(node);
          return i + 1 - pos;
        case '!': {
          // "!" is not among the characters that end a name, so "(A!B)" is one field called "A!B".
          // This case needs an operand closed by a parenthesis before it, as in "((A)!B)".
          if (node->num_children > 0) {
            say("Negation after operands at position %d of logic string '%s'. Please check "
                "your logic string.\n",
                i + 1 - offset_, logic_);
            return -1;
          }
          node->type = kNot;
          int r = read_operand(node, i + 1);
          if (r < 0) return -1;
          // Returns right after its one operand and leaves a following ")" or operator to the
          // enclosing group. In "(A&!B)" the NOT starts at 3 and consumes 2 characters, so the
          // root sees the ")" at 5.
          return i + 1 + r - pos;
        }
        case ',':
          // A comma ends a name but is no operator: nothing can follow it.
          say("Unexpected ',' at position %d of logic string '%s'. Please check your logic "
              "string.\n",
              i + 1 - offset_, logic_);
          return -1;
        default: {
          // Leading blanks were skipped by the loop, but blanks before the terminator stay in the
          // name: "( A &B)" gives the field "A ".
          int end = i + static_cast<int>(std::strcspn(text_ + i, "(),&|:"));
          node->type = kField;
          node->name = tree_->arena_.attach(text_ + i, end - i);
          return end - pos;
        }
      }
    }
  }

  // The first refusal's text (without its line end), for the thread's failure.
  const char* first_message() const { return first_; }

 private:
  // One message line on the reporter; the first is kept.
  void say(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[kFailureMessage];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The finished line goes through "%s", as it may quote a logic string that contains percent
    // signs.
    reporter_->ev_wprintf("%s", line);
    // Later lines reach the reporter only. For mixed operators the kept text is thus the refusal,
    // not the hint that follows it.
    if (said_) return;
    said_ = true;
    std::snprintf(first_, sizeof first_, "%.*s", static_cast<int>(std::strcspn(line, "\n")), line);
  }

  // A new last child of `parent`, read from `pos`; -1 when the tree is full or it fails.
  int read_operand(Node* parent, int pos) {
    Node* child = new_child(parent, nullptr);
    if (!child) return -1;
    return read(child, pos);
  }

  // Room for one more node; every mask indexes by logic id, so a tree stops at 128.
  bool room() {
    // Each level of the descent makes its node first, so this limit also bounds the recursion
    // depth. The root counts as one, which leaves room for 127 more.
    if (live_ < kMaxNodes) return true;
    if (!full_reported_)
      say("Logic refused: it has more than %d nodes (fields and operators), and a session "
          "holds its fields' restrictions in masks of %d bits\n",
          kMaxNodes, kMaxNodes);
    full_reported_ = true;
    return false;
  }

  Node* new_child(Node* parent, const char* name) {
    if (!room()) return nullptr;
    // Counted while the node is being parsed; `collapse` takes one off again when a group is
    // replaced by its operand. The limit thus applies to the nodes alive at that moment, and a
    // deeply nested "(((...A...)))" can reach it although little would remain.
    ++live_;
    auto child = std::make_unique<Node>();
    child->name = name;
    Node* raw = child.get();
    append_child(parent, std::move(child));
    return raw;
  }

  // Returns 0 when the operator fits or is accepted, -1 on refusal. For an untyped "(A:B" the
  // first ":" moves A below a new PLUS_OR, and `read` then adds B there as well.
  int set_group_type(Node* node, int32_t wanted) {
    if (wanted == kPlusOr && node->type == kInvalid) {
      // The first ':' of an untyped group: PLUS_AND over a PLUS_OR holding the operands.
      if (!room()) return -1;
      ++live_;
      auto plus_or = std::make_unique<Node>();
      plus_or->type = kPlusOr;
      plus_or->name = tree_->arena_.attach("<PLUS_OR>");
      plus_or->first_child = std::move(node->first_child);
      plus_or->num_children = node->num_children;
      // The operands changed owner, so their `parent` must follow: `propagate` and
      // `get_select_fields` climb through these pointers.
      for (Node* c = plus_or->first_child.get(); c; c = c->next.get()) c->parent = plus_or.get();
      // Reset before `append_child` adds the PLUS_OR, so that the PLUS_AND ends up with a count of
      // 1.
      node->num_children = 0;
      node->type = kPlusAnd;
      node->name = tree_->arena_.attach("<PLUS_AND>");
      append_child(node, std::move(plus_or));
      return 0;
    }
    // A further ":" finds the node already turned into a PLUS_AND, which has to count as the same
    // operator and must keep its type.
    const bool same = node->type == wanted || (wanted == kPlusOr && node->type == kPlusAnd);
    if (node->type == kInvalid || same) {
      if (!same) node->type = wanted;
      return 0;
    }
    say("Type of node changed while parsing logic string '%s'. Please check your logic "
        "string.\n",
        logic_);
    // A permissive parse has now only warned and goes on with the new type; a strict one adds a
    // hint and stops.
    if (!permissive_) {
      hint_mixed(node, wanted);
      return -1;
    }
    node->type = wanted;
    return 0;
  }

  // What to write instead of a group that mixes operators. The root is an AND group from the
  // start, so an outermost OR or PLUS group needs a pair of parentheses of its own.
  void hint_mixed(const Node* node, int32_t wanted) {
    const char op = wanted == kAnd ? '&' : wanted == kOr ? '|' : ':';
    // With at most one operand, the operator met is the root's first and clashes only with its
    // preset AND. For "(A|B)" the advice is therefore "((A|B))"; "(A&B|C)" has two operands by
    // then and gets the general one.
    if (node == tree_->root_.get() && node->num_children <= 1) {
      say("An outermost group of '%c' needs a second pair of parentheses: write '(%s)'.\n", op,
          logic_);
      return;
    }
    say("A group takes one kind of operator: put the '%c' operands in parentheses of their own, "
        "as in '(A&(B|C))'.\n",
        op);
  }

  // A group of one operand becomes that operand, unless it is a PLUS_AND or a NOT.
  void collapse(Node* node) {
    // A PLUS_AND has its PLUS_OR as its single child by construction, and a NOT with one operand
    // is complete, so neither is redundant.
    if (node->num_children != 1 || node->type == kPlusAnd || node->type == kNot) return;
    // The operand is held in a local so that it outlives the transfer of its type, name and
    // children. `node` keeps its address, so the link from its own parent stays valid.
    std::unique_ptr<Node> operand = std::move(node->first_child);
    node->type = operand->type;
    node->num_children = operand->num_children;
    node->name = operand->name;
    node->first_child = std::move(operand->first_child);
    for (Node* c = node->first_child.get(); c; c = c->next.get()) c->parent = node;
    --live_;
  }

  DareLogicConfig* tree_;
  const char* text_;
  int offset_;
  const char* logic_;
  bool permissive_;
  AceReporter* reporter_;
  int live_ = 1;  // the root
  bool full_reported_ = false;
  bool said_ = false;
  char first_[kFailureMessage] = "Logic string refused.";
};

namespace {

// Where the text stops being a logic the parser reads whole: the position (0-based) of a
// "(" left open at the end, or of the operator after a bare field name that the parser would
// drop with what follows; -1 when there is none. What follows a closed outermost group is
// ignored, as the parser ignores it. A permissive parse reads the text inside one more pair of
// parentheses, so a bare operator is no loss there.
int unread_position(const char* logic, bool permissive, bool* unclosed) {
  // `opened_at` remembers only the outermost "(". For "(A&(B|C)" the result is 0 with `unclosed`
  // set, reported as position 1; a strict "A&B" gives 1 and is reported as position 2.
  int depth = 0, opened_at = -1;
  for (int i = 0; logic[i]; ++i) {
    const char c = logic[i];
    if (c == '(') {
      if (depth++ == 0) opened_at = i;
    } else if (c == ')') {
      // The outermost group has closed, or a ")" came with none open; the scan need not look
      // further. `unclosed` is not written on this path, so the caller initializes it.
      if (depth == 0 || --depth == 0) return -1;
    } else if (!permissive && depth == 0 && opened_at < 0 && std::strchr("&|:", c)) {
      *unclosed = false;
      return i;
    }
  }
  *unclosed = depth > 0;
  return depth > 0 ? opened_at : -1;
}

}  // namespace

int DareLogicConfig::parse(const char* logic, bool permissive, AceReporter* reporter) {
  AceReporter* rep = AceReporter::of(reporter);
  // The shortest logic is a group of one field, "(A)".
  if (!logic || std::strlen(logic) < 3)
    return ace_note_failure(-1,
                            "Logic string '%.40s' is too short: a logic is a group of fields "
                            "in parentheses, as in '(A&B)' or '(A)'",
                            logic ? logic : "");
  bool unclosed = false;
  if (int at = unread_position(logic, permissive, &unclosed); at >= 0) {
    const char* what = unclosed ? "The '(' at position %d of logic string '%s' is never closed."
                                : "Operator at position %d of logic string '%s' after a field "
                                  "outside parentheses: put the group in parentheses, as in "
                                  "'(A&B)'.";
    char reason[kFailureMessage];
    std::snprintf(reason, sizeof reason, what, at + 1, logic);
    rep->ev_wprintf("%s\n", reason);
    return ace_note_failure(-1, "%s", reason);
  }
  // All work happens on a tree of its own. The early returns below simply drop it, and after the
  // final swap it holds the previous tree and frees it on return.
  DareLogicConfig fresh;
  fresh.root_->type = kAnd;
  AceAttach scratch;
  const char* text = logic;
  if (permissive) {
    size_t n = std::strlen(logic);
    // Three extra bytes: the two parentheses and the terminator. "A&B" becomes "(A&B)" in 6 bytes,
    // and the offset of 1 passed to the Parser brings reported positions back to the caller's
    // text.
    char* work = static_cast<char*>(scratch.alloc(static_cast<int64_t>(n) + 3));
    work[0] = '(';
    std::memcpy(work + 1, logic, n);
    work[n + 1] = ')';
    work[n + 2] = '\0';
    text = work;
  }
  Parser parser(&fresh, text, permissive ? 1 : 0, logic, permissive, reporter);
  int r = parser.read(fresh.root_.get(), 0);
  if (r < 0) {
    ace_note_failure(-1, "%s", parser.first_message());
    return ACE_ERROR("parser.read(root)", r, -1);
  }
  // Must come before the swap: the Parser leaves the ids at -1 and does not update `num_nodes_` or
  // `by_id_`.
  fresh.renumber();
  // An operand never filled ("(A&)", "()") would reach the evaluation as a node of no type.
  for (NodeIterator it(fresh.root_.get()); const Node* n = it.next();)
    if (n->type == kInvalid) {
      char reason[kFailureMessage];
      std::snprintf(reason, sizeof reason, "Missing operand in logic string '%s'.", logic);
      rep->ev_wprintf("%s\n", reason);
      return ace_note_failure(-1, "%s", reason);
    }
  swap(fresh);
  return 0;
}

// ---- reading ---------------------------------------------------------------------------

namespace {

// A node is compared before its children, and its subtree before the next sibling. Since a string
// may name a field twice, the first one in reading order is found.
int find_name(const DareLogicConfig::Node* n, const char* name) {
  for (; n; n = n->next.get()) {
    if (n->name && std::strcmp(n->name, name) == 0) return n->logic_id;
    int id = find_name(n->first_child.get(), name);
    if (id >= 0) return id;
  }
  return -1;
}

bool is_group_operator(int32_t type) {
  return type == DareLogicConfig::kOr || type == DareLogicConfig::kPlusOr ||
         type == DareLogicConfig::kPlusAnd || type == DareLogicConfig::kNot;
}

// `under` turns true at the first OR, PLUS or NOT on the way down and stays so below it. Fields
// reached through AND nodes alone are not added.
void add_group_fields(const DareLogicConfig::Node* n, bool under, GrandMask* out) {
  if (n->type == DareLogicConfig::kField) {
    if (under) out->set(n->logic_id);
    return;
  }
  under = under || is_group_operator(n->type);
  for (const DareLogicConfig::Node* c = n->first_child.get(); c; c = c->next.get())
    add_group_fields(c, under, out);
}

// An inner node costs one slot of its own, but only if a wanted field lies below it. (A|B) with
// only A wanted costs 2: A and the OR.
int slots_below(const DareLogicConfig::Node* n, const GrandMask& fields, GrandMask* used) {
  if (n->type == DareLogicConfig::kField) return fields.test(n->logic_id) ? 1 : 0;
  int s = 0;
  for (const DareLogicConfig::Node* c = n->first_child.get(); c; c = c->next.get())
    s += slots_below(c, fields, used);
  if (s > 0) {
    used->set(n->logic_id);
    ++s;
  }
  return s;
}

}  // namespace

int DareLogicConfig::refuse_unknown(const char* name, const char* text, AceReporter* reporter) {
  char reason[kFailureMessage];
  std::snprintf(reason, sizeof reason,
                "Unknown field '%.64s' in the logic '%.200s': the logic may name only the "
                "session fields",
                name ? name : "", text ? text : "");
  AceReporter::of(reporter)->ev_wprintf("%s\n", reason);
  return ace_note_failure(-1, "%s", reason);
}

int DareLogicConfig::get_logic_id(const char* name) const {
  if (!name || !root_) return -1;
  return find_name(root_.get(), name);
}

int DareLogicConfig::get_logic_fields(const char** names) const {
  int n = 0;
  for (const Node* node : by_id_)
    if (node && node->type == kField) names[n++] = node->name;
  return n;
}

// In ((A|B)&C) the ids are 1 for the OR, 2 for C, 3 for A and 4 for B. Given A the result is {3,4}
// with group 1; given C it is empty with group 2; given A and C it is {3,4} with group 0.
GrandMask DareLogicConfig::get_select_fields(const GrandMask& fields, int* group) const {
  GrandMask out;
  int top_id = -1;
  for (const Node* leaf : by_id_) {
    if (!leaf || leaf->type != kField || !fields.test(leaf->logic_id)) continue;
    const Node* top = leaf;
    while (top->parent && top->parent->parent) top = top->parent;
    add_group_fields(top, false, &out);
    // -1 means no field met yet. Once two different top nodes have turned the value into 0 it
    // stays 0, because a node below the root never has that id.
    top_id = top_id == -1 || top_id == top->logic_id ? top->logic_id : 0;
  }
  if (group) *group = top_id;
  return out;
}

int DareLogicConfig::get_slots_needed(const GrandMask& fields, GrandMask* used) const {
  if (!root_) return 0;
  GrandMask local;
  GrandMask* out = used ? used : &local;
  // The root's slot is counted even when `fields` is empty; `used` is left alone in that case. For
  // ((A|B)&C) with only A wanted the sum is 1 + 2 = 3.
  int s = 1;
  if (root_->type != kField)
    for (const Node* c = root_->first_child.get(); c; c = c->next.get())
      s += slots_below(c, fields, out);
  if (fields.any()) {
    out->set(0);
    *out |= fields;
  }
  return s;
}

// ---- record lists ----------------------------------------------------------------------

bool DareLogicConfig::combine(const Node* n, DastInfoList* lists, GrandMask* mask,
                              uint32_t num_records, AceAttach* arena) const {
  // One entry per possible logic id, so `k` cannot run past the end while the tree keeps to
  // kMaxNodes; `lists_usable` checks this before the public callers get here.
  std::array<DastInfoList*, kMaxNodes> parts;
  int k = 0;
  for (const Node* c = n->first_child.get(); c; c = c->next.get())
    if (mask->test(c->logic_id) && !lists[c->logic_id].is_unrestricted())
      parts[k++] = &lists[c->logic_id];
  DastInfoList& out = lists[n->logic_id];
  int rc = 0;
  if (k == 0) {
    out.reset();
  } else if (n->type == kNot) {
    // The intersection is built in a local, because the child's entry in `lists` must remain the
    // child's own restriction.
    DastInfoList source = *parts[0];
    if (k > 1) rc = source.intersect_lists(k, parts.data(), arena);
    if (rc >= 0) rc = out.invert(source, num_records, arena);
  } else if (k == 1) {
    out = *parts[0];
  } else if (n->type == kOr || n->type == kPlusOr) {
    rc = out.union_lists(k, parts.data(), arena);
  } else {
    rc = out.intersect_lists(k, parts.data(), arena);
  }
  if (rc < 0) {
    ACE_ERROR("combine(children)", rc, 0);
    // A failed combination leaves the node unrestricted, and its mask bit is cleared below, so its
    // parent leaves it out of its own combination.
    out.reset();
  }
  const bool restricted = !out.is_unrestricted();
  if (restricted)
    mask->set(n->logic_id);
  else
    mask->clear(n->logic_id);
  return restricted;
}

// `lists` and `mask` must already hold the leaf's new state, while `was` and `change` describe the
// step from the old one. Each round updates one ancestor and then treats it as the changed child
// of the next; a leaf that is itself the root needs no round.
void DareLogicConfig::propagate(const Node* leaf, bool was, Change change, DastInfoList* lists,
                                GrandMask* mask, uint32_t num_records, AceAttach* arena) const {
  const Node* child = leaf;
  bool child_was = was;
  Change ch = change;
  for (const Node* p = child->parent; p; child = p, p = p->parent) {
    // A mask bit without a list (the mask a transformed context keeps) restricts nothing.
    const bool child_now = mask->test(child->logic_id) && !lists[child->logic_id].is_unrestricted();
    // Read before the parent is updated, since both the shortcut and the next round need its
    // former state.
    const bool p_was = mask->test(p->logic_id) && !lists[p->logic_id].is_unrestricted();
    const bool both = child_was && child_now;
    const bool joined = !child_was && child_now;
    const bool left = child_was && !child_now;
    // PLUS_AND belongs to neither group: it is always recombined, and a change of its PLUS_OR
    // passes through with its direction unchanged.
    const bool cuts = p->type == kAnd || p->type == kInvalid;
    const bool unites = p->type == kOr || p->type == kPlusOr;
    DastInfoList& pl = lists[p->logic_id];
    const DastInfoList& cl = lists[child->logic_id];
    // Where the child can only have shrunk (AND) or grown (OR), the old combination and the
    // child's new list give the new combination without visiting the other children.
    bool done = false;
    // Take an AND over {1,2,3} and {2,3,5}, holding {2,3}. If the first shrinks to {2},
    // intersecting {2,3} with {2} is exact. If it grows to include 5, the old result no longer has
    // the 5, so `combine` must read both children again.
    if (p_was && child_now) {
      if (cuts && (joined || ch == kNarrowed))
        done = pl.intersect_with(cl, arena) >= 0;
      else if (unites && (joined || ch == kWidened))
        done = pl.union_with(cl, arena) >= 0;
    }
    // Also reached when the in-place operation returned a negative value; the parent's list is
    // then built anew from its children.
    if (!done) combine(p, lists, mask, num_records, arena);
    // Translates the change for the next ancestor. kChanged promises no direction, so a parent
    // restricted on both sides of the change is recombined. A child joining an OR that was
    // restricted widens it, whereas one joining an AND narrows it.
    Change next = kChanged;
    if (cuts) {
      if (left || (both && ch == kWidened))
        next = kWidened;
      else if (joined || (both && ch == kNarrowed))
        next = kNarrowed;
    } else if (unites) {
      if (left || (both && ch == kNarrowed))
        next = kNarrowed;
      else if (joined || (both && ch == kWidened))
        next = kWidened;
    } else if (both && p->type == kNot) {
      // The complement reverses the direction: fewer records in the operand mean more in the NOT.
      next = ch == kNarrowed ? kWidened : ch == kWidened ? kNarrowed : kChanged;
    } else if (both) {
      next = ch;
    }
    child_was = p_was;
    ch = next;
  }
}

GrandMask DareLogicConfig::narrow(DastInfoList* lists, GrandMask mask, int field_id,
                                  const DastInfoList& list, uint32_t num_records,
                                  AceAttach* arena) const {
  const Node* leaf = node(field_id);
  if (!lists_usable() || !leaf || leaf->type != kField) return mask;
  if (list.is_unrestricted()) return release(lists, mask, field_id, num_records, arena);
  TimerScope section("SELECT");
  // Has to be taken before the new list is stored. A mask bit whose list is unrestricted counts as
  // not restricted.
  const bool was = mask.test(field_id) && !lists[field_id].is_unrestricted();
  lists[field_id] = list;
  mask.set(field_id);
  // A replaced restriction may have moved anywhere; a new one can only narrow.
  propagate(leaf, was, was ? kChanged : kNarrowed, lists, &mask, num_records, arena);
  return mask;
}

GrandMask DareLogicConfig::release(DastInfoList* lists, GrandMask mask, int field_id,
                                   uint32_t num_records, AceAttach* arena) const {
  const Node* leaf = node(field_id);
  if (!lists_usable() || !leaf || leaf->type != kField || !mask.test(field_id)) return mask;
  TimerScope section("SELECT");
  const bool was = !lists[field_id].is_unrestricted();
  lists[field_id].reset();
  mask.clear(field_id);
  propagate(leaf, was, kWidened, lists, &mask, num_records, arena);
  return mask;
}

GrandMask DareLogicConfig::select(DastInfoList* lists, GrandMask mask, uint32_t num_records,
                                  AceAttach* arena) const {
  // With an empty mask the lists are not touched, so stale entries stay in the array; the returned
  // mask is what tells which lists count.
  if (!mask.any() || !lists_usable()) return mask;
  TimerScope section("SELECT");
  // Children carry higher ids than their parent: from the last id down, every child is done
  // before its parent.
  for (int id = num_nodes_ - 1; id >= 0; --id) {
    const Node* n = by_id_[id];
    if (!n) continue;
    if (n->type == kField) {
      // Brings mask and list of a field into agreement: unless both say restricted, both are
      // cleared. Leftover lists of unmasked fields thus cannot enter a parent.
      if (!mask.test(id) || lists[id].is_unrestricted()) {
        lists[id].reset();
        mask.clear(id);
      }
    } else {
      combine(n, lists, &mask, num_records, arena);
    }
  }
  return mask;
}

// ---- graph dumps -----------------------------------------------------------------------

int DareLogicConfig::graphviz_write_nodes(FILE* file, const Node* node) {
  if (!file) return -1;
  for (NodeIterator it(node); const Node* n = it.next();) {
    const bool field = n->type == kField;
    std::string label;
    // A field without a name falls back to the label of its type. Quotes and backslashes are
    // escaped because the label is written inside double quotes.
    for (const char* p = field && n->name ? n->name : type_label(n->type); *p; ++p) {
      if (*p == '"' || *p == '\\') label += '\\';
      label += *p;
    }
    // Node addresses serve as identifiers, so node and link lines match only when both are written
    // from the same living tree.
    std::fprintf(file, "%lld [shape=%s, label=\"%s\"];\n",
                 static_cast<long long>(reinterpret_cast<intptr_t>(n)), field ? "circle" : "box",
                 label.c_str());
  }
  return 0;
}

int DareLogicConfig::graphviz_write_links(FILE* file, const Node* node) {
  if (!file) return -1;
  // Writes one line per parent and child pair: a subtree of 5 nodes gives 4 links, and a single
  // leaf gives none. The enclosing graph statement is not written here.
  for (NodeIterator it(node); const Node* n = it.next();)
    for (const Node* c = n->first_child.get(); c; c = c->next.get())
      std::fprintf(file, "%lld -> %lld;\n", static_cast<long long>(reinterpret_cast<intptr_t>(n)),
                   static_cast<long long>(reinterpret_cast<intptr_t>(c)));
  return 0;
}
