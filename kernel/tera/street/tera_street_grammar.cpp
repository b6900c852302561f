/*
 * Holds street-name rules as tag lists closed by END and matches readings against them. Text
 * files, stored blocks and direct calls first build their rules in a local list and hand it to
 * append once it is complete, so a failed load changes nothing. Lookup goes through the rules in
 * stored order, which makes that order the ranking of the parses.
 */
#include "kernel/tera/street/tera_street_grammar.h"

#include <cstring>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/street/tera_street_lines.h"

// The rules are moved out, so the caller's list is left with hollow entries. The flags are set
// here and not lowered by a later rule that lacks an affix.
void TeraStreetGrammar::append(Rules* rules) {
  for (auto& rule : *rules) {
    // rule holds at least END; a rule of tags has them before it.
    if (rule.size() >= 2) {
      // A rule of one affix, stored as {AFFIX, END}, sets both flags, since its front is also the
      // element at size - 2.
      if (rule.front() == StreetTag::AFFIX) prefix_affixes_ = true;
      if (rule[rule.size() - 2] == StreetTag::AFFIX) suffix_affixes_ = true;
    }
    rules_.push_back(std::move(rule));
  }
}

// With n == 0 the rule is END alone, which matches a reading made up of separators and
// connections.
int TeraStreetGrammar::add_rule(int n, const StreetTag* tags) {
  if (n < 0 || n > kMaxRuleTags || (n > 0 && !tags))
    return ACE_ERROR("add_rule: 0 <= n <= kMaxRuleTags", n, -1);
  Rules one(1);
  for (int i = 0; i < n; ++i) {
    if (!rule_tag(static_cast<int32_t>(tags[i])))
      return ACE_ERROR("add_rule: rule_tag(tags[i])", static_cast<int>(tags[i]), -1);
    one[0].push_back(tags[i]);
  }
  one[0].push_back(StreetTag::END);
  append(&one);
  return 0;
}

int TeraStreetGrammar::add_rule(std::initializer_list<StreetTag> tags) {
  return add_rule(static_cast<int>(tags.size()), tags.begin());
}

int TeraStreetGrammar::read_from_file(const char* path, AceReporter* reporter) {
  AceReporter* rep = reporter ? reporter : AceReporter::use_default();
  std::vector<std::string> lines;
  if (street_read_lines(path, kMaxLine, &lines, rep) < 0)
    return ACE_ERROR("street_read_lines(path, kMaxLine, &lines, rep)", -1, -1);
  Rules rules;
  for (const std::string& line : lines) {
    std::vector<StreetTag> rule;
    size_t pos = 0;
    while (pos < line.size()) {
      if (line[pos] == ' ') {
        ++pos;
        continue;
      }
      size_t end = line.find(' ', pos);
      if (end == std::string::npos) end = line.size();
      const std::string token = line.substr(pos, end - pos);
      pos = end;
      StreetTag tag;
      if (token == "STEM") {
        tag = StreetTag::STEM;
      } else if (token == "AFFIX") {
        tag = StreetTag::AFFIX;
      } else if (token == "SEPARATOR") {
        tag = StreetTag::SEPARATOR;
      } else {
        rep->printf("Unknown token '%s' in street grammar file '%s'\n", token.c_str(), path);
        return ACE_ERROR("read_from_file: a known token", -1, -1);
      }
      // Tested before the push, so 255 tags pass and the 256th fails the whole file.
      if (static_cast<int>(rule.size()) >= kMaxRuleTags) {
        rep->printf("More than %d tokens in a rule of street grammar file '%s'\n", kMaxRuleTags,
                    path);
        return ACE_ERROR("read_from_file: tokens <= kMaxRuleTags", -1, -1);
      }
      rule.push_back(tag);
    }
    // A line of blanks alone is no rule: it would match only an empty reading.
    if (rule.empty()) continue;
    rule.push_back(StreetTag::END);
    rules.push_back(std::move(rule));
  }
  // The first touch of the grammar itself; each error return above leaves it as it was.
  append(&rules);
  return 0;
}

// END is left out of the count and the tags, and read puts it back: {STEM, AFFIX, END} is written
// as 2, 1, 2.
int TeraStreetGrammar::save(AceFile* file) const {
  file->put_int(static_cast<int>(rules_.size()));
  for (const auto& rule : rules_) {
    file->put_int(static_cast<int>(rule.size()) - 1);
    for (size_t i = 0; i + 1 < rule.size(); ++i) file->put_int(static_cast<int>(rule[i]));
  }
  return 0;
}

int TeraStreetGrammar::read(AceFile* file) {
  Rules rules;
  try {
    const int count = file->get_int();
    // The count comes from the file, so it is bounded before it drives the loop.
    if (count < 0 || count > kMaxRules)
      return ACE_ERROR("read: 0 <= rules <= kMaxRules", count, -1);
    for (int r = 0; r < count; ++r) {
      const int n = file->get_int();
      if (n < 0 || n > kMaxRuleTags) return ACE_ERROR("read: 0 <= tags <= kMaxRuleTags", n, -1);
      std::vector<StreetTag> rule;
      for (int i = 0; i < n; ++i) {
        const int t = file->get_int();
        if (!rule_tag(t)) return ACE_ERROR("read: rule_tag(tag)", t, -1);
        rule.push_back(static_cast<StreetTag>(t));
      }
      rule.push_back(StreetTag::END);
      rules.push_back(std::move(rule));
    }
  } catch (const AceException& e) {
    e.print(AceReporter::use_default());
    return ACE_ERROR("read: the grammar block is whole", -1, -1);
  }
  append(&rules);
  return 0;
}

// Index k advances only on a matched tag. For STEM SEPARATOR AFFIX against {STEM, AFFIX, END}, k
// goes 0, 1, stays 1 at the separator, then reaches END at 2 and the path fits.
bool TeraStreetGrammar::is_valid(const StreetEdgePath* path, const StreetTag* tags) {
  int k = 0;
  for (int i = 0; i < path->count; ++i) {
    const StreetTag tag = path->edges[i]->tag;
    if (tag == StreetTag::SEPARATOR || tag == StreetTag::CONNECTION) continue;
    // A path with more tags than the rule stops here at END, so k does not run past the closing
    // tag.
    if (tags[k] == StreetTag::END || tags[k] != tag) return false;
    ++k;
  }
  return tags[k] == StreetTag::END;
}

const StreetEdgePath* TeraStreetGrammar::get_valid_path(const StreetEdgePath* paths, int count,
                                                        const StreetTag* tags) {
  for (int i = 0; i < count; ++i)
    if (is_valid(&paths[i], tags)) return &paths[i];
  return nullptr;
}

// Rules form the outer loop: a late path that fits rule 0 beats the first path if that one fits
// just rule 1.
const StreetEdgePath* TeraStreetGrammar::get_best_path(const StreetEdgePath* paths,
                                                       int count) const {
  for (const auto& rule : rules_)
    if (const StreetEdgePath* p = get_valid_path(paths, count, rule.data())) return p;
  return nullptr;
}
