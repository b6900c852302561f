#pragma once
// The admissible tag sequences of street names, in order of preference. A rule lists the tags
// of a reading's edges (STEM, AFFIX, ...; separators and connections are passed over) and is
// closed by END; the first rule that some reading matches decides the parse. Read from a text
// file (one rule per line, "STEM AFFIX") or from the grammar block of the parser that owns it,
// then shared read-only.
//
//   TeraStreetGrammar grammar;
//   grammar.read_from_file("de/street_grammar.txt");
//   const StreetEdgePath* best = grammar.get_best_path(paths, count);

#include <cstdint>
#include <vector>

#include "kernel/tera/street/tera_street_graph.h"

class AceFile;
class AceReporter;

// Nothing throws but allocation; `read_from_file` and `read` catch what the file throws and fail by
// value.
class TeraStreetGrammar {
 public:
  // Outside input is held to these: tags of a rule, bytes of a grammar file's line.
  static constexpr int kMaxRuleTags = 255;
  static constexpr int kMaxLine = 10000;
  static constexpr int kMaxRules = 1 << 20;

  // Appends the rules of a grammar file; all or nothing: on -1 (reported: a token other than
  // STEM, AFFIX, SEPARATOR, too many tokens, a line too long, a file that cannot be read) the
  // grammar is as before the call. 0.
  [[nodiscard]] int read_from_file(const char* path, AceReporter* reporter = nullptr);
  // Appends a rule of `n` tags (END is added); -1 for a bad count or tag.
  [[nodiscard]] int add_rule(int n, const StreetTag* tags);
  [[nodiscard]] int add_rule(std::initializer_list<StreetTag> tags);
  // The grammar block: rule count, then per rule its tag count and tags. `read` appends the
  // rules; a bad count or tag, or a short block, gives -1 (reported) and leaves the grammar as
  // before the call.
  [[nodiscard]] int save(AceFile* file) const;
  [[nodiscard]] int read(AceFile* file);
  // Drops the rules; the affix flags stay.
  void clean() { rules_.clear(); }

  int get_num_rules() const { return static_cast<int>(rules_.size()); }
  // Some rule begins with AFFIX.
  bool has_prefix_affixes() const { return prefix_affixes_; }
  // Some rule ends with AFFIX.
  bool has_suffix_affixes() const { return suffix_affixes_; }
  // Rule `i`, closed by END.
  const StreetTag* get_rule(int i) const { return rules_[i].data(); }

  // The path's tags, separators and connections passed over, are `tags` up to END.
  static bool is_valid(const StreetEdgePath* path, const StreetTag* tags);
  // The first path that matches `tags`, or null.
  [[nodiscard]] static const StreetEdgePath* get_valid_path(const StreetEdgePath* paths, int count,
                                                            const StreetTag* tags);
  // Rules in order, paths in order: the first match, or null.
  [[nodiscard]] const StreetEdgePath* get_best_path(const StreetEdgePath* paths, int count) const;

 private:
  using Rules = std::vector<std::vector<StreetTag>>;
  // Appends `rules` and sets the affix flags from them.
  void append(Rules* rules);
  static bool rule_tag(int32_t value) { return value >= 1 && value <= 7; }

  Rules rules_;
  bool prefix_affixes_ = false;
  bool suffix_affixes_ = false;
};
