#pragma once
// Field logic trees for tests: a tree written back as text ("AND(A,NOT(B))"), and random
// logic strings of AND, OR, PLUS and NOT groups over fields F0, F1, ... that parse strictly.

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernel/dare/model/dare_logic.h"

namespace dare_trees {

inline const char* type_name(int32_t type) {
  static const char* const kNames[] = {"INVALID", "FIELD",    "AND", "OR",
                                       "PLUS_OR", "PLUS_AND", "NOT"};
  return type >= 0 && type <= 6 ? kNames[type] : "?";
}

// FIELDs as their names, other nodes as TYPE(children).
inline std::string show(const DareLogicConfig::Node* n) {
  if (!n) return "-";
  if (n->type == DareLogicConfig::kField) return n->name ? n->name : "?";
  std::string out = std::string(type_name(n->type)) + "(";
  for (const DareLogicConfig::Node* c = n->first_child.get(); c; c = c->next.get())
    out += (c == n->first_child.get() ? "" : ",") + show(c);
  return out + ")";
}

inline std::string show(const DareLogicConfig& tree) {
  return show(tree.root());
}

// A random logic of about `budget` nodes. Groups have two to four operands; every field name
// is new. The result parses strictly: an outermost OR or PLUS group is wrapped once more.
class LogicMaker {
 public:
  explicit LogicMaker(uint32_t seed) : rng_(seed) {}

  std::string make(int budget) {
    fields_ = 0;
    int kind = 0;
    std::string body = node(budget, &kind);
    // kind: 0 field, 1 AND group, 2 OR or PLUS group, 3 NOT.
    return kind == 1 ? body : "(" + body + ")";
  }
  int fields() const { return fields_; }
  std::mt19937& rng() { return rng_; }

 private:
  std::string node(int budget, int* kind) {
    if (budget <= 1 || rng_() % 5 == 0) {
      *kind = 0;
      return "F" + std::to_string(fields_++);
    }
    int pick = static_cast<int>(rng_() % 7);
    if (pick == 0) {
      int inner = 0;
      std::string child = node(budget - 1, &inner);
      *kind = 3;
      return "!" + child;
    }
    const char op = pick <= 2 ? '&' : pick <= 4 ? '|' : ':';
    *kind = op == '&' ? 1 : 2;
    int n = 2 + static_cast<int>(rng_() % 3);
    int share = std::max(1, (budget - 1 - (op == ':')) / n);
    std::string out = "(";
    for (int i = 0; i < n; ++i) {
      int inner = 0;
      if (i) out += op;
      out += node(1 + static_cast<int>(rng_() % share), &inner);
    }
    return out + ")";
  }

  std::mt19937 rng_;
  int fields_ = 0;
};

}  // namespace dare_trees
