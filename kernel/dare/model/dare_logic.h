#pragma once
// The field logic of a fixed-form combination: a logic string such as
// ((NAME&FIRSTNAME)&(STREET|POBOX)) parsed into a tree whose leaves name session fields. The
// tree is read by two users: a session's record context combines per-field record lists
// through it (`narrow`, `release`, `select`), and the multi-field evaluation turns it into a
// slot array (`DareLogicEval`).
//
// Grammar. "(" opens a group, ")" closes it; "&", "|" and ":" separate the operands of an
// AND, an OR and a PLUS group; "!" negates the one operand after it; any other character
// starts a field name, which runs (blanks included) up to the next "(", ")", "&", "|", ":"
// or the end. The root group is an AND from the start, so an outermost OR or PLUS group
// needs a second pair of parentheses; a group with one operand is replaced by it. The first
// ":" in an untyped group makes it a PLUS_AND named "<PLUS_AND>" over one PLUS_OR named
// "<PLUS_OR>" that holds the operands. Mixing operators in one group fails a strict parse
// and makes the last operator win in a permissive one, which also reads the string inside
// one more pair of parentheses. Text after the outermost group is ignored.
//
// Numbering. The root is 0; the children of a node take consecutive ids in their order, all
// siblings before any of their subtrees, and the subtrees are numbered from the last
// sibling's back to the first's. So the children of any node carry consecutive ids, and a
// node's id is below its children's. Masks (`GrandMask`) index by logic id, so a tree holds
// at most 128 nodes.
//
// A tree is built by one parse and then only read; any number of threads may read it.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/frame/dast_grand_mask.h"
#include "kernel/dast/records/dast_info_list.h"

class AceReporter;

// Nothing throws but allocation; failures come back by value.
class DareLogicConfig {
 public:
  enum Type : int32_t {
    kInvalid = 0,  // not yet typed, or an operand never filled
    kField = 1,
    kAnd = 2,
    kOr = 3,
    kPlusOr = 4,  // the operands of a PLUS group, the one child of its PLUS_AND
    kPlusAnd = 5,
    kNot = 6,
  };
  static constexpr int kMaxNodes = GrandMask::kBits;

  struct Node {
    // Numbers this node and its following siblings from `first`, then their subtrees from
    // the last sibling's back; sets the parents below `parent`. The next free id.
    int set_logic_id(int first, Node* parent_node);

    int32_t type = kInvalid;
    int32_t num_children = 0;
    Node* parent = nullptr;
    std::unique_ptr<Node> next;  // next sibling
    std::unique_ptr<Node> first_child;
    const char* name = nullptr;  // in the tree's arena
    int32_t logic_id = -1;
  };

  // Every node once, from the root, depth first through an explicit stack: taking a node
  // pushes its children, so the last child comes next.
  class NodeIterator {
   public:
    explicit NodeIterator(const Node* root);
    // The next node, null at the end.
    [[nodiscard]] const Node* next();

   private:
    std::vector<const Node*> stack_;
  };

  // A root named "root" of type INVALID, one node.
  DareLogicConfig();
  DareLogicConfig(const DareLogicConfig& other);
  DareLogicConfig& operator=(const DareLogicConfig&) = delete;
  ~DareLogicConfig();

  // Frees this tree and makes it a deep copy of `other`.
  void copy(const DareLogicConfig& other);
  // No root, no nodes, the current process plus weight. 0.
  int clear();

  // 0, or -1 with the previous tree kept. Refused: fewer than 3 characters (silently), mixed
  // operators in a strict parse, a "," anywhere a name or operator may stand, a "!" in a
  // group that already has operands, more than 128 nodes, a "(" never closed, an operand
  // never filled ("(A&)"), and in a strict parse an operator after a field outside
  // parentheses ("A&B", whose "&B" would be dropped) (each with a message, kept as the
  // thread's failure; mixed operators also with what to write instead). A failure gives one
  // error line however deep in the string it lies.
  [[nodiscard]] int parse(const char* logic, bool permissive, AceReporter* reporter);

  // Refuses a tree that names a field `known` does not take: the warning "Unknown field
  // '<name>' in the logic '<text>': the logic may name only the session fields" on `reporter`,
  // kept as the thread's failure, and -1; else 0.
  template <class Known>
  [[nodiscard]] int refuse_unknown_fields(const char* text, Known known,
                                          AceReporter* reporter) const {
    for (NodeIterator it(root()); const Node* n = it.next();)
      if (n->type == kField && !known(n->name)) return refuse_unknown(n->name, text, reporter);
    return 0;
  }

  // The first node in depth-first order (node before children) named exactly `name`; -1.
  [[nodiscard]] int get_logic_id(const char* name) const;
  // The FIELD names by ascending logic id into `names` (room for the node count); their number.
  int get_logic_fields(const char** names) const;
  // All FIELD leaves of the groups the FIELDs of `fields` belong to (see the source). With
  // `group`: -1 when no FIELD was given, the top-level node when all lie under one, else 0.
  GrandMask get_select_fields(const GrandMask& fields, int* group) const;
  // Evaluation slots that the FIELD leaves of `fields` need; the nodes that get one are
  // added to `used`.
  int get_slots_needed(const GrandMask& fields, GrandMask* used) const;

  // Record lists, one per logic id in `lists`; the mask holds exactly the ids whose list is a
  // restriction, and the root's list is the combination. An inner node combines its
  // restricted children: none, unrestricted; one, a copy (NOT: its complement below
  // `num_records`); several, intersected (AND) or united (OR, PLUS_OR). Each returns the new
  // mask. `narrow` makes `list` (kept as it is) the FIELD's restriction; an unrestricted
  // list releases it. Ids that name no FIELD change nothing.
  GrandMask narrow(DastInfoList* lists, GrandMask mask, int field_id, const DastInfoList& list,
                   uint32_t num_records, AceAttach* arena) const;
  GrandMask release(DastInfoList* lists, GrandMask mask, int field_id, uint32_t num_records,
                    AceAttach* arena) const;
  // Recomputes every inner list from the FIELD lists whose ids are in `mask`.
  GrandMask select(DastInfoList* lists, GrandMask mask, uint32_t num_records,
                   AceAttach* arena) const;

  // Appends an untyped node named `name` as the last child of `parent`; null when a node of
  // that name exists already, or when the tree is full. Ids are given by `renumber`.
  [[nodiscard]] Node* add_child(Node* parent, const char* name);
  // Numbers the nodes again; the node count.
  int renumber();
  NodeIterator get_node_iter() const { return NodeIterator(root_.get()); }

  // Graph dumps into an open file: one node line or one link line per node of the subtree.
  [[nodiscard]] static int graphviz_write_nodes(FILE* file, const Node* node);
  [[nodiscard]] static int graphviz_write_links(FILE* file, const Node* node);

  // The process-wide plus weight (a percentage, initially 80) that trees copy when they are
  // built, cleared or parsed. A weight of 0 .. 100 is stored; the weight in force is returned.
  static int32_t set_plus_weight(int32_t weight);
  static int32_t get_process_plus_weight();

  const Node* root() const { return root_.get(); }
  Node* root() { return root_.get(); }
  int32_t num_nodes() const { return num_nodes_; }
  int32_t plus_weight() const { return plus_weight_; }
  // The node of a logic id, null outside the tree.
  [[nodiscard]] const Node* node(int logic_id) const {
    return logic_id >= 0 && logic_id < static_cast<int>(by_id_.size()) ? by_id_[logic_id] : nullptr;
  }

 private:
  class Parser;
  static int refuse_unknown(const char* name, const char* text, AceReporter* reporter);
  enum Change : int32_t { kNarrowed, kWidened, kChanged };

  void swap(DareLogicConfig& other);
  // Recomputes node `n`'s list from its restricted children; whether it is restricted.
  bool combine(const Node* n, DastInfoList* lists, GrandMask* mask, uint32_t num_records,
               AceAttach* arena) const;
  // Carries a change of `leaf` (restricted before: `was`; how: `change`) up to the root.
  void propagate(const Node* leaf, bool was, Change change, DastInfoList* lists, GrandMask* mask,
                 uint32_t num_records, AceAttach* arena) const;
  bool lists_usable() const { return root_ && num_nodes_ <= kMaxNodes; }

  AceAttach arena_;  // the names
  std::unique_ptr<Node> root_;
  int32_t num_nodes_ = 0;
  int32_t plus_weight_ = 80;
  std::vector<const Node*> by_id_;
};
