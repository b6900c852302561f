/*
 * Checks DareLogicConfig, which parses a logic string into a tree of fields and operators and
 * combines the fields' record lists up that tree. The parser tests compare trees in the text form
 * of show() and look for reporter lines; most parse into a tree that already holds a logic, so a
 * refusal must leave that one in place. The later tests build on the logic ids given by the parse:
 * they index the masks, the slots and the arrays of record lists. The last test drives narrow,
 * release and select at random and compares each node with a plain set model recomputed from the
 * leaves.
 */
#include "kernel/dare/model/dare_logic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "testing/capture_reporter.h"
#include "testing/dare_logic_trees.h"
#include "testing/dast_info_sets.h"
#include "testing/succeeded.h"

namespace {

using dare_trees::show;
using Node = DareLogicConfig::Node;

// Counts the captured lines that contain the text, not its occurrences: a line holding it twice
// adds one.
int count_lines(const CaptureReporter& r, const std::string& part) {
  int n = 0;
  for (const auto& l : r.lines) n += l.text.find(part) != std::string::npos;
  return n;
}

// One row for each logic string, parsed strictly or permissively over a tree that already holds
// OLD. The row's tree shows both outcomes: the new tree after 0, or OLD after -1.
TEST(DareLogicParse, Table) {
  struct Case {
    const char* logic;
    bool permissive;
    int rc;
    const char* tree;     // after the parse; the previous tree "(OLD)" on failure
    const char* message;  // a line the reporter must get once, or none
  };
  // The outermost parentheses are the root, which takes AND operands. So strict parsing refuses
  // '(A|B)' but accepts '((A|B))': the inner pair makes an OR node, and the root with this one
  // operand collapses into it. Permissive parsing changes the root's type instead. Positions in
  // messages count from 1, so the comma of '(A,B)' is at 3. Blanks before a name are dropped and
  // those after it are kept: '(A& B )' names its second field 'B '.
  const Case cases[] = {
      {"(A)", false, 0, "A", nullptr},
      {"((A|B))", false, 0, "OR(A,B)", nullptr},
      {"(A|B)", false, -1, "OLD", "Type of node changed while parsing logic string '(A|B)'"},
      {"(A|B)", true, 0, "OR(A,B)", nullptr},
      {"A|B", true, 0, "OR(A,B)", "Type of node changed"},
      {"(A:B:C)", false, -1, "OLD", "Type of node changed"},
      {"((A:B:C))", false, 0, "PLUS_AND(PLUS_OR(A,B,C))", nullptr},
      {"A:B:C", true, 0, "PLUS_OR(A,B,C)", "Type of node changed"},
      {"(A&!B&C)", false, 0, "AND(A,NOT(B),C)", nullptr},
      {"(A&!(B|C))", false, 0, "AND(A,NOT(OR(B,C)))", nullptr},
      {"(A&B|C)", true, 0, "OR(A,B,C)", "Type of node changed"},
      {"(A &B)", false, 0, "AND(A ,B)", nullptr},
      {"(A&B)(C)", false, 0, "AND(A,B)", nullptr},
      {"((NAME&FIRSTNAME)&(STREET|POBOX))", false, 0, "AND(AND(NAME,FIRSTNAME),OR(STREET,POBOX))",
       nullptr},
      {"NAME", false, 0, "NAME", nullptr},
      {"(!A)", false, 0, "NOT(A)", nullptr},
      {"(A&)", false, -1, "OLD", "Missing operand in logic string '(A&)'"},
      {"( )", false, -1, "OLD", "Missing operand"},
      {"((A(B)))", false, -1, "OLD", "Missing operand"},
      {"(A!B)", false, 0, "A!B", nullptr},
      {"((A&B)", false, -1, "OLD",
       "The '(' at position 1 of logic string '((A&B)' is never closed"},
      {"(FIRST&", false, -1, "OLD",
       "The '(' at position 1 of logic string '(FIRST&' is never closed"},
      {"((((", false, -1, "OLD", "never closed"},
      {"(FIRST&", true, -1, "OLD", "never closed"},
      {"FIRST&NOSUCH", false, -1, "OLD", "Operator at position 6 of logic string 'FIRST&NOSUCH'"},
      {"(a+b)", false, 0, "a+b", nullptr},
      {"(A& B )", false, 0, "AND(A,B )", nullptr},
      {"((A:B)&C)", false, 0, "AND(PLUS_AND(PLUS_OR(A,B)),C)", nullptr},
      // Refused without touching the previous tree.
      {"AB", false, -1, "OLD", nullptr},
      {"(A,B)", false, -1, "OLD", "Unexpected ',' at position 3 of logic string '(A,B)'"},
      {"A,B", true, -1, "OLD", "Unexpected ',' at position 2 of logic string 'A,B'"},
      {"((A|B),C)", false, -1, "OLD", "Unexpected ',' at position 7"},
      {"((A)!B)", false, -1, "OLD", "Negation after operands at position 5"},
  };
  for (const auto& c : cases) {
    CaptureDefault errors;  // the error lines of a failing parse
    DareLogicConfig tree;
    // This seeding parse gets no reporter, so the lines checked below come from the parse under
    // test alone.
    ASSERT_EQ(tree.parse("(OLD)", false, nullptr), 0);
    CaptureReporter messages;
    // The failure text outlives a call, so without this a message left by an earlier parse could
    // satisfy the check below.
    ace_clear_failure();
    EXPECT_EQ(tree.parse(c.logic, c.permissive, &messages), c.rc) << c.logic;
    // A refusal with a message keeps it as the thread's failure, for the host.
    if (c.rc < 0 && c.message)
      EXPECT_NE(std::string(ace_failure_message()).find(c.message), std::string::npos)
          << c.logic << ": " << ace_failure_message();
    ace_clear_failure();
    EXPECT_EQ(show(tree), c.tree) << c.logic << (c.permissive ? " permissive" : " strict");
    // A row without a message demands silence, also on a refusal: 'AB' returns -1 and the reporter
    // gets no line.
    if (c.message)
      EXPECT_EQ(count_lines(messages, c.message), 1) << c.logic << ": " << messages.all();
    else
      EXPECT_TRUE(messages.lines.empty()) << c.logic << ": " << messages.all();
  }
}

// A refused strict parse tells what to write, and a failure deep inside the string costs a
// line or two, not one per level.
TEST(DareLogicParse, RefusalsSayWhatToWriteInFewLines) {
  // The logic is a std::string here because some rows are built at run time; the other tables hold
  // literals.
  struct Case {
    std::string logic;
    const char* hint;  // a line the reporter must get, "" for none asked
  };
  // The parentheses are balanced, so the refusal has to come from the node limit and not from an
  // unclosed '('.
  const std::string deep = std::string(10000, '(') + "A" + std::string(10000, ')');
  const std::string deep_or = std::string(10000, '(') + "A|B" + std::string(10000, ')');
  const Case cases[] = {
      {"(GIVEN:SURNAME)", "write '((GIVEN:SURNAME))'"},
      {"(A|B)", "write '((A|B))'"},
      {"(A&B|C)", "put the '|' operands in parentheses of their own"},
      {"((A:B&C))", "put the '&' operands in parentheses of their own"},
      {deep, "Logic refused: it has more than 128 nodes"},
      {deep_or, "Logic refused: it has more than 128 nodes"},
      {std::string(10000, '!') + "A", "Logic refused: it has more than 128 nodes"},
  };
  // Only the first 40 characters of a logic go into the failure output, as the deep ones run to
  // over 20000.
  for (const auto& c : cases) {
    CaptureDefault errors;
    CaptureReporter messages;
    DareLogicConfig tree;
    EXPECT_EQ(tree.parse(c.logic.c_str(), false, &messages), -1) << c.logic.substr(0, 40);
    // A find for an empty hint succeeds at position 0, so such a row would check only the return
    // code and the line counts.
    EXPECT_NE(messages.all().find(c.hint), std::string::npos)
        << c.logic.substr(0, 40) << ": " << messages.all();
    // The limit of two lines holds for each channel on its own: the reporter passed in and the
    // default one that catches the error lines.
    EXPECT_LE(messages.lines.size(), 2u) << c.logic.substr(0, 40) << ": " << messages.all();
    EXPECT_LE(errors.lines.size(), 2u) << c.logic.substr(0, 40) << ": " << errors.all();
  }
}

// Operator nodes have names too, and get_logic_id finds them like fields. In '((A:B:C))' the
// PLUS_AND takes the root's place with id 0, which puts its PLUS_OR at id 1.
TEST(DareLogicParse, NamesOfPlusGroupAndCollapsedRoot) {
  DareLogicConfig tree;
  ASSERT_EQ(tree.parse("((A:B:C))", false, nullptr), 0);
  EXPECT_STREQ(tree.root()->name, "<PLUS_AND>");
  EXPECT_STREQ(tree.root()->first_child->name, "<PLUS_OR>");
  EXPECT_EQ(tree.get_logic_id("<PLUS_OR>"), 1);
  // With two operands the root does not collapse, so it keeps the name 'root' and its AND type.
  ASSERT_EQ(tree.parse("(A&B)", false, nullptr), 0);
  EXPECT_STREQ(tree.root()->name, "root");
  EXPECT_EQ(tree.root()->type, DareLogicConfig::kAnd);
  // A one-operand root takes its operand's name.
  ASSERT_EQ(tree.parse("(A)", false, nullptr), 0);
  EXPECT_STREQ(tree.root()->name, "A");
  EXPECT_EQ(tree.num_nodes(), 1);
}

// All children of a node get their ids before any grandchild does. In '((A|B)&C)' the root is 0,
// its children OR and C are 1 and 2, and only then come A and B with 3 and 4.
TEST(DareLogicParse, IdsNumberSiblingsBeforeSubtrees) {
  DareLogicConfig tree;
  ASSERT_EQ(tree.parse("((A|B)&C)", false, nullptr), 0);
  EXPECT_EQ(tree.num_nodes(), 5);
  EXPECT_EQ(tree.node(0), tree.root());
  EXPECT_EQ(tree.node(1)->type, DareLogicConfig::kOr);
  EXPECT_EQ(tree.get_logic_id("C"), 2);
  EXPECT_EQ(tree.get_logic_id("A"), 3);
  EXPECT_EQ(tree.get_logic_id("B"), 4);
  EXPECT_EQ(tree.get_logic_id("D"), -1);
  EXPECT_EQ(tree.node(3)->parent, tree.node(1));
  // The subtrees go from the last sibling's back: (B&C)'s children before (A|D)'s.
  ASSERT_EQ(tree.parse("((A|D)&(B&C))", false, nullptr), 0);
  // The root's children are the OR with 1 and the inner AND with 2. The AND's subtree is numbered
  // first, giving B 3 and C 4, and then the OR's, giving A 5 and D 6.
  EXPECT_EQ(tree.get_logic_id("B"), 3);
  EXPECT_EQ(tree.get_logic_id("C"), 4);
  EXPECT_EQ(tree.get_logic_id("A"), 5);
  EXPECT_EQ(tree.get_logic_id("D"), 6);
}

// Checks the numbering rules on 300 generated logics. The maker has a fixed seed, so a failing
// round comes back on the next run.
TEST(DareLogicParse, ChildrenCarryConsecutiveIdsAboveTheirParent) {
  dare_trees::LogicMaker maker(11);
  for (int round = 0; round < 300; ++round) {
    std::string logic = maker.make(2 + round % 40);
    DareLogicConfig tree;
    ASSERT_EQ(tree.parse(logic.c_str(), false, nullptr), 0) << logic;
    std::set<int> ids;
    for (auto it = tree.get_node_iter(); const Node* n = it.next();) {
      ids.insert(n->logic_id);
      EXPECT_EQ(tree.node(n->logic_id), n);
      // -1 marks the first child, which has no earlier sibling to follow; from the second on, an
      // id must be the previous one plus 1.
      int expect = -1;
      for (const Node* c = n->first_child.get(); c; c = c->next.get()) {
        EXPECT_EQ(c->parent, n) << logic;
        EXPECT_GT(c->logic_id, n->logic_id) << logic;
        if (expect >= 0) {
          EXPECT_EQ(c->logic_id, expect) << logic;
        }
        expect = c->logic_id + 1;
      }
    }
    // As many distinct ids as nodes, with num_nodes() - 1 the largest, means that the ids leave no
    // gap. Arrays of num_nodes() entries can therefore be indexed by logic id, as the record list
    // test does.
    EXPECT_EQ(static_cast<int>(ids.size()), tree.num_nodes()) << logic;
    EXPECT_EQ(*ids.rbegin(), tree.num_nodes() - 1) << logic;
    // A copy must keep the ids as well as the shape, or masks and lists made for the source would
    // not fit it.
    DareLogicConfig copy(tree);
    EXPECT_EQ(show(copy), show(tree));
    EXPECT_EQ(copy.num_nodes(), tree.num_nodes());
    for (int id = 0; id < tree.num_nodes(); ++id)
      EXPECT_EQ(copy.node(id)->type, tree.node(id)->type);
  }
}

// Builds an AND of numbered fields: 2 fields give '(F0&F1)', and nested adds a pair of parentheses
// around it, '((F0&F1))'.
std::string nodes_logic(int fields, bool nested) {
  std::string s = "(";
  for (int i = 0; i < fields; ++i) s += (i ? "&" : "") + ("F" + std::to_string(i));
  if (nested) s = "(" + s + ")";
  return s + ")";
}

// Accepts a logic of exactly 128 nodes, then feeds oversized strings into the same tree; each must
// fail with one line and leave those 128 nodes standing.
TEST(DareLogicParse, NodeLimitAndHostileStringsEndPromptly) {
  CaptureDefault errors;
  DareLogicConfig tree;
  CaptureReporter messages;
  // 127 fields and the root are 128 nodes, the most a mask can index.
  ASSERT_EQ(tree.parse(nodes_logic(127, false).c_str(), false, &messages), 0);
  EXPECT_EQ(tree.num_nodes(), 128);
  EXPECT_TRUE(messages.lines.empty());
  // Each string grows in another direction: siblings, siblings inside a nested group, open
  // parentheses, negations and stray commas.
  const std::string hostile[] = {
      nodes_logic(128, false),  // 129 nodes
      nodes_logic(200, true),
      std::string(100000, '('),  // nesting without end
      "(" + std::string(50000, '!') + "A)",
      "(A" + std::string(100000, ',') + ")",
  };
  for (const std::string& logic : hostile) {
    // Clearing at the start of a round leaves the last string's lines in place after the loop,
    // where the comma check reads them: 100000 commas give a single complaint.
    messages.clear();
    EXPECT_EQ(tree.parse(logic.c_str(), false, &messages), -1) << logic.substr(0, 20);
    EXPECT_EQ(tree.num_nodes(), 128) << "the previous tree stays";
    EXPECT_EQ(messages.lines.size(), 1u) << messages.all();
  }
  EXPECT_EQ(count_lines(messages, "Unexpected ','"), 1);
  messages.clear();
  (void)tree.parse(nodes_logic(128, false).c_str(), false, &messages);
  EXPECT_EQ(count_lines(messages,
                        "Logic refused: it has more than 128 nodes (fields and operators), and a "
                        "session holds its fields' restrictions in masks of 128 bits"),
            1);
}

// A new config has one root node of type kInvalid, while clear() leaves no root at all. Code that
// walks a cleared tree must therefore expect a null root.
TEST(DareLogicConfig, ClearCopyAndAddChild) {
  DareLogicConfig fresh;
  EXPECT_EQ(fresh.num_nodes(), 1);
  EXPECT_STREQ(fresh.root()->name, "root");
  EXPECT_EQ(fresh.root()->type, DareLogicConfig::kInvalid);
  DareLogicConfig tree;
  ASSERT_EQ(tree.parse("((A|B)&C)", false, nullptr), 0);
  // get_logic_id finds nodes by name, so a second A would be ambiguous; add_child refuses it with
  // null, even under another parent.
  EXPECT_EQ(tree.add_child(tree.root(), "A"), nullptr) << "names are unique";
  Node* d = tree.add_child(tree.root(), "D");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(tree.num_nodes(), 6);
  // A child added by hand gets its place in the numbering here. D becomes the third child of the
  // root with id 3, ahead of A and B, which sit one level deeper. The return value is the node
  // count.
  EXPECT_EQ(tree.renumber(), 6);
  EXPECT_EQ(tree.get_logic_id("D"), 3);
  EXPECT_EQ(tree.clear(), 0);
  EXPECT_EQ(tree.root(), nullptr);
  EXPECT_EQ(tree.num_nodes(), 0);
  EXPECT_EQ(tree.get_logic_id("A"), -1);
  // Copying also works into a cleared tree and gives it a root again.
  tree.copy(fresh);
  EXPECT_EQ(show(tree), "INVALID()");
}

// The weight is a setting shared by all configs, and a config takes its value when it is
// constructed and again at each parse. Values such as 101 and -1 are refused: the setter returns
// the weight still in force, here 80.
TEST(DareLogicConfig, PlusWeightIsCopiedWhenBuilt) {
  EXPECT_EQ(DareLogicConfig::set_plus_weight(101), 80);
  EXPECT_EQ(DareLogicConfig::set_plus_weight(-1), 80);
  DareLogicConfig before;
  EXPECT_EQ(DareLogicConfig::set_plus_weight(30), 30);
  DareLogicConfig after;
  EXPECT_EQ(before.plus_weight(), 80);
  EXPECT_EQ(after.plus_weight(), 30);
  // This config was constructed under 80; the parse makes it pick up the current 30.
  ASSERT_EQ(before.parse("(A&B)", false, nullptr), 0);
  EXPECT_EQ(before.plus_weight(), 30);
  DareLogicConfig copy(before);
  // Restores the value the first lines of this test expect, since the setting outlives the test.
  // It also shows that the copy holds its own 30.
  DareLogicConfig::set_plus_weight(80);
  EXPECT_EQ(copy.plus_weight(), 30);
}

// Checks what a set of restricted fields needs in storage: each field and the nodes on its way up
// to the root.
TEST(DareLogicConfig, LogicFieldsAndSlotsNeeded) {
  DareLogicConfig tree;
  ASSERT_EQ(tree.parse("((NAME&FIRSTNAME)&(STREET|POBOX))", false, nullptr), 0);
  // ids: root 0, AND 1, OR 2, STREET 3, POBOX 4, NAME 5, FIRSTNAME 6
  const char* names[16];
  // Fields are listed by rising id, not in the order of the string, so STREET with id 3 comes
  // before NAME with id 5.
  ASSERT_EQ(tree.get_logic_fields(names), 4);
  EXPECT_STREQ(names[0], "STREET");
  EXPECT_STREQ(names[1], "POBOX");
  EXPECT_STREQ(names[2], "NAME");
  EXPECT_STREQ(names[3], "FIRSTNAME");
  auto mask = [](std::initializer_list<int> ids) {
    GrandMask m;
    for (int id : ids) m.set(id);
    return m;
  };
  struct Case {
    std::initializer_list<int> fields;
    int slots;
    std::initializer_list<int> used;
  };
  // The slot count is the number of used nodes, with a minimum of 1 for no fields. For fields 3
  // and 5 the paths are 3, 2, 0 and 5, 1, 0, so the used ids are 0, 1, 2, 3 and 5, which makes 5
  // slots.
  const Case cases[] = {
      {{}, 1, {}},
      {{3}, 3, {0, 2, 3}},
      {{3, 4}, 4, {0, 2, 3, 4}},
      {{3, 5}, 5, {0, 1, 2, 3, 5}},
      {{3, 4, 5, 6}, 7, {0, 1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    GrandMask used;
    EXPECT_EQ(tree.get_slots_needed(mask(c.fields), &used), c.slots);
    EXPECT_EQ(used, mask(c.used));
  }
}

// For a set of fields, get_select_fields returns all leaves of the top-level groups they lie in.
// The output argument gets the id of the one top-level node concerned, 0 if there are several, or
// -1 for an empty set.
TEST(DareLogicConfig, SelectFieldsOfGroups) {
  DareLogicConfig tree;
  // Top-level nodes: A, an OR, a NOT and a PLUS group.
  ASSERT_EQ(tree.parse("(A&(B|(C&D))&!(E&F)&(G:H))", false, nullptr), 0);
  auto id = [&](const char* n) { return tree.get_logic_id(n); };
  auto mask = [&](std::initializer_list<const char*> ns) {
    GrandMask m;
    for (const char* n : ns) m.set(id(n));
    return m;
  };
  // Inner nodes are found by climbing from a leaf. E has the AND and then the NOT above it, and G
  // has the PLUS_OR and then the PLUS_AND, hence two steps for these.
  const int or_node = tree.node(id("B"))->parent->logic_id;
  const int not_node = tree.node(id("E"))->parent->parent->logic_id;
  const int plus_node = tree.node(id("G"))->parent->parent->logic_id;
  struct Case {
    std::initializer_list<const char*> fields;
    std::initializer_list<const char*> group;
    int top;
  };
  const Case cases[] = {
      {{}, {}, -1},
      {{"A"}, {}, id("A")},  // a top-level FIELD contributes nothing
      {{"B"}, {"B", "C", "D"}, or_node},
      {{"B", "D"}, {"B", "C", "D"}, or_node},
      {{"E"}, {"E", "F"}, not_node},
      {{"H"}, {"G", "H"}, plus_node},
      {{"A", "C"}, {"B", "C", "D"}, 0},
      {{"C", "E"}, {"B", "C", "D", "E", "F"}, 0},
  };
  for (const auto& c : cases) {
    // -5 is none of the expected results, so a call that left the argument unwritten would fail
    // the check.
    int top = -5;
    EXPECT_EQ(tree.get_select_fields(mask(c.fields), &top), mask(c.group));
    EXPECT_EQ(top, c.top);
  }
  // Leaves reached through AND nodes only take no part in a group.
  ASSERT_EQ(tree.parse("((A&(B&C))&D)", false, nullptr), 0);
  int top = -5;
  // The group is empty, yet the top-level node is still reported: B lies below the AND with id 1.
  EXPECT_FALSE(tree.get_select_fields(GrandMask::of(tree.get_logic_id("B")), &top).any());
  EXPECT_EQ(top, 1);
}

// Writes the tree as Graphviz node and link lines, with operators as boxes and fields as circles.
// A node is identified by its address in decimal, and a quote inside a field name must come out
// escaped.
TEST(DareLogicConfig, GraphDumpLines) {
  DareLogicConfig tree;
  ASSERT_EQ(tree.parse("((A|B\"x)&!C)", false, nullptr), 0);
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  ASSERT_EQ(DareLogicConfig::graphviz_write_nodes(f, tree.root()), 0);
  ASSERT_EQ(DareLogicConfig::graphviz_write_links(f, tree.root()), 0);
  // The stream's buffer and size are only guaranteed to be current after a flush or close, so this
  // has to come before the string is built. The buffer then belongs to the caller, who frees it.
  std::fclose(f);
  std::string out(text, size);
  free(text);
  const auto id = [](const Node* n) { return std::to_string(reinterpret_cast<intptr_t>(n)); };
  const Node* a = tree.node(tree.get_logic_id("A"));
  EXPECT_NE(out.find(id(tree.root()) + " [shape=box, label=\"AND\"];\n"), std::string::npos);
  EXPECT_NE(out.find(id(a) + " [shape=circle, label=\"A\"];\n"), std::string::npos);
  EXPECT_NE(out.find("[shape=circle, label=\"B\\\"x\"];\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[shape=box, label=\"NOT\"];\n"), std::string::npos);
  EXPECT_NE(out.find(id(a->parent) + " -> " + id(a) + ";\n"), std::string::npos);
  // Six nodes (AND, OR, NOT and three fields) give six lines, and each node but the root has one
  // link from its parent, which gives five more.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6 + 5);
}

// ---- record lists against a full recomputation ------------------------------------------

using dast_sets::Model;
using dast_sets::Universe;

// The combination rule over a model of leaf restrictions, NOT taking the complement below
// the record count.
Universe combine_model(const Node* n, const std::vector<Universe>& leaves, uint32_t records,
                       std::vector<Universe>* out) {
  // An empty optional means the node is not restricted, which differs from an empty set, where no
  // record is left.
  Universe result;
  if (n->type == DareLogicConfig::kField) {
    result = leaves[n->logic_id];
  } else {
    // Unrestricted children are left out, not read as all records: an OR of A = {1,2} and an
    // unrestricted B gives {1,2}. If no child is restricted, the node is not either, and that goes
    // for NOT as well.
    std::vector<Model> parts;
    for (const Node* c = n->first_child.get(); c; c = c->next.get()) {
      Universe u = combine_model(c, leaves, records, out);
      if (u) parts.push_back(*u);
    }
    if (!parts.empty()) {
      Model m = parts[0];
      const bool unite = n->type == DareLogicConfig::kOr || n->type == DareLogicConfig::kPlusOr;
      // Folds the parts one by one. From {1,2} and {2,3}, uniting gives {1,2,3} and the other
      // types give the intersection {2}.
      for (size_t i = 1; i < parts.size(); ++i) {
        Model next;
        for (uint32_t id : unite ? parts[i] : m)
          if (unite || parts[i].count(id)) next.insert(id);
        if (unite) next.insert(m.begin(), m.end());
        m = next;
      }
      if (n->type == DareLogicConfig::kNot) {
        // Record ids run from 1 to records - 1, so with 5 records the complement of {2} is
        // {1,3,4}.
        Model all;
        for (uint32_t id = 1; id < records; ++id)
          if (!m.count(id)) all.insert(id);
        m = all;
      }
      result = m;
    }
  }
  (*out)[n->logic_id] = result;
  return result;
}

// Makes 40 random changes to each of 150 generated trees. After each change the lists and the mask
// must equal a recomputation from the leaves, so an update that misses an ancestor shows up at
// that very step.
TEST(DareLogicLists, NarrowReleaseSelectEqualFullRecomputation) {
  CaptureDefault quiet;
  dare_trees::LogicMaker maker(5);
  for (int round = 0; round < 150; ++round) {
    const uint32_t records = 20 + round % 30;
    dast_sets::SetMaker sets(1000 + round, records);
    std::string logic = maker.make(2 + round % 30);
    DareLogicConfig tree;
    ASSERT_EQ(tree.parse(logic.c_str(), false, nullptr), 0) << logic;
    const int nodes = tree.num_nodes();
    std::vector<int> fields;
    for (int id = 0; id < nodes; ++id)
      if (tree.node(id)->type == DareLogicConfig::kField) fields.push_back(id);
    // Declared before the lists, the arena is destroyed after them.
    AceAttach arena;
    // The lists under test and the model's leaves are both indexed by logic id, one entry for each
    // node; only the entries of fields are used in leaves.
    std::vector<DastInfoList> lists(nodes);
    std::vector<Universe> leaves(nodes);
    GrandMask mask;
    std::mt19937& rng = sets.rng();
    for (int step = 0; step < 40; ++step) {
      const int field = fields[rng() % fields.size()];
      std::string what;
      // Three of the six outcomes narrow a field, and one each goes to release, select and a
      // narrow that must have no effect.
      switch (rng() % 6) {
        case 0:
        case 1:
        case 2: {
          DastInfoList list = sets.make_any();
          what = "narrow " + std::to_string(field) + " " + dast_sets::show(list);
          mask = tree.narrow(lists.data(), mask, field, list, records, &arena);
          // The new list replaces the field's earlier restriction; the two are not intersected.
          leaves[field] = dast_sets::records_of(list);
          break;
        }
        case 3:
          what = "release " + std::to_string(field);
          mask = tree.release(lists.data(), mask, field, records, &arena);
          leaves[field].reset();
          break;
        case 4: {
          // Preselected leaves, and stale inner lists that the select must overwrite.
          what = "select";
          GrandMask pre;
          // Each slot gets a list, whether its id is taken or not. A field left out of the mask
          // must end up unrestricted despite the list in its slot, and a bit set for an inner node
          // must not count, since the model looks at the leaves alone.
          for (int id = 0; id < nodes; ++id) {
            DastInfoList list = sets.make_any();
            lists[id] = list;
            const bool take = rng() % 2 == 0;
            if (take) pre.set(id);
            if (tree.node(id)->type == DareLogicConfig::kField)
              leaves[id] = take ? dast_sets::records_of(list) : std::nullopt;
          }
          mask = tree.select(lists.data(), pre, records, &arena);
          if (!pre.any()) {
            // An empty mask returns at once: start again from nothing.
            for (auto& l : lists) l.reset();
            for (auto& l : leaves) l.reset();
          }
          break;
        }
        default: {
          // Ids that name no FIELD change nothing.
          what = "narrow of an inner node";
          // Ends as the largest id that is no field. If the tree has no such node, nodes + 3 is
          // passed, an id past its end.
          int inner = -1;
          for (int id = 0; id < nodes; ++id)
            if (tree.node(id)->type != DareLogicConfig::kField) inner = id;
          GrandMask before = mask;
          mask = tree.narrow(lists.data(), mask, inner < 0 ? nodes + 3 : inner,
                             sets.make_restricted(), records, &arena);
          EXPECT_EQ(mask, before);
        }
      }
      std::vector<Universe> expect(nodes);
      combine_model(tree.root(), leaves, records, &expect);
      // All nodes are compared, not only the changed path. A mask bit must be set exactly when its
      // node is restricted, which includes a restriction to no records.
      for (int id = 0; id < nodes; ++id) {
        ASSERT_EQ(dast_sets::records_of(lists[id]), expect[id])
            << logic << " step " << step << " (" << what << ") node " << id;
        ASSERT_EQ(mask.test(id), expect[id].has_value()) << logic << " " << what << " node " << id;
      }
    }
  }
}

}  // namespace
