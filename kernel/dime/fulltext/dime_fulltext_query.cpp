/*
 * Cuts a query into signed and quoted parts, blanks out separators inside a part, and reads a
 * word's search mode from its marks. The three functions share no state. Both split and
 * choose_mode edit the string they are given, and choose_mode treats it as one word.
 */
#include "kernel/dime/fulltext/dime_fulltext_query.h"

#include <cstring>

#include "kernel/tera/score/tera_eval.h"

std::vector<FulltextQueryPart> DimeFulltextQuery::parse(const char* query) {
  std::vector<FulltextQueryPart> parts;
  if (!query) return parts;
  const char* p = query;
  while (*p && static_cast<int>(parts.size()) < kMaxParts) {
    while (*p == ' ') ++p;
    if (!*p) break;
    FulltextQueryPart part;
    if (*p == '+' || *p == '-') part.sign = *p++ == '+' ? 1 : -1;
    if (*p == '"') {
      part.quoted = true;
      const char* end = std::strchr(++p, '"');
      // An unclosed quote takes the rest of the query.
      if (!end) end = p + std::strlen(p);
      part.text.assign(p, end);
      p = *end ? end + 1 : end;
    } else {
      // A double quote ends the word and opens a quoted part.
      const char* end = p;
      while (*end && *end != ' ' && *end != '"') ++end;
      part.text.assign(p, end);
      p = end;
    }
    parts.push_back(std::move(part));
  }
  if (!parts.empty() && parts.back().text.empty()) parts.pop_back();
  return parts;
}

void DimeFulltextQuery::split(std::string* part, const unsigned char* split_table,
                              const char* add_sep, int add_len) {
  size_t last = 0;  // the last byte turned into a blank
  for (size_t j = 0; j < part->size(); ++j) {
    auto c = static_cast<unsigned char>((*part)[j]);
    bool blank = split_table && split_table[c];
    // With add_len 2, the dash in "ab-cd" stays (2 - 0 - 1 = 1), while in "abc-d" it becomes a
    // blank (3 - 0 - 1 = 2).
    if (!blank && add_sep && c && std::strchr(add_sep, static_cast<char>(c)))
      blank = static_cast<long long>(j) - static_cast<long long>(last) - 1 >= add_len;
    if (blank) {
      (*part)[j] = ' ';
      last = j;
    }
  }
}

int DimeFulltextQuery::choose_mode(std::string* word, bool backward) {
  if (word->empty()) return TeraEval::EXACT;
  // The first matching mark wins, so "=ab*" is exact and keeps its star.
  if ((*word)[0] == '=') {
    word->erase(0, 1);
    return TeraEval::EXACT;
  }
  if ((*word)[0] == '*' && backward) {
    word->erase(0, 1);
    return TeraEval::SUFFIX;
  }
  if (word->back() == '*') {
    word->pop_back();
    return word->empty() ? TeraEval::EXACT : TeraEval::PREFIX;
  }
  return TeraEval::LEVENSHTEIN;
}
